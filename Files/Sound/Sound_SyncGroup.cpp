// Sync groups: compressed sounds ("tracks") played in lockstep on one mixer
// source of the group's own. One thread per group decodes every track with
// Tremor every 16 ms, adds them sample by sample into one 16-bit block with a
// gain ramp per track (sums held within -32767 .. 32767) and feeds the block
// through two alternating mixer buffers over the two halves of its mix block.
//
// Commands from the main thread (start, stop, pause, resume) wait in one
// slot that the group's thread takes at its next pass, so a later command
// replaces an earlier one that has not run yet. The group's lock guards the
// command, the state, the tracks' requests and gains, and the error text; the
// thread decodes and mixes outside it.
//
// Sections: the group record; decoding and mixing; the group's pass; the
// main thread's operations; the debug text.
#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Ogg.h"
#include "Thread/Thread.h"

using namespace mixer;

namespace Sound_SyncGroup {

// Tremor reading from a sound's data in memory.
struct SyncMemory {
  // The bytes belong to the sound, not to this struct. `cursor` never passes `size`, because reads
  // take only what is left and seeks beyond the end are refused, so `size - cursor` in SyncRead
  // cannot wrap below zero.
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  uint32_t cursor = 0;
};

namespace {

constexpr int32_t kSyncHalfBytes = COggAudio::kBlockBytes;
// A half holds 16384 / 2 = 8192 16-bit samples counted over all channels: 8192 frames in mono,
// 4096 in stereo. Positions and lengths of tracks are in frames, so code that goes from one to the
// other divides by the channel count.
constexpr int32_t kSyncHalfSamples = kSyncHalfBytes / 2;
// A stereo half at 44100 Hz lasts 4096 / 44100 s, about 93 ms, so several 16 ms passes fall within
// one block and a single late pass does not drain the two queued buffers.
constexpr int64_t kSyncPassNanoseconds = 16000000;

enum GroupState : int32_t { kSyncStopped = 0, kSyncPlaying = 1, kSyncPaused = 2 };
enum GroupCommand : int32_t { kSyncNone = 0, kSyncStop = 1, kSyncStart = 2, kSyncPause = 3, kSyncResume = 4 };
enum TrackState : int32_t { kSyncTrackIdle = 0, kSyncTrackPlaying = 3, kSyncTrackLooping = 4 };

// Follows fread: only whole items are copied and their count is returned. With 10 bytes left,
// items of 4 bytes and a count of 5, it copies 2 items (8 bytes). A return of 0 is what Tremor
// takes as the end of the data.
size_t SyncRead(void* out, size_t size, size_t count, void* source) {
  auto* m = static_cast<SyncMemory*>(source);
  if (size == 0) return 0;
  const size_t left = m->size - m->cursor;
  const size_t n = std::min(count, left / size);
  std::memcpy(out, m->data + m->cursor, n * size);
  m->cursor += static_cast<uint32_t>(n * size);
  return n;
}

// Any other `whence` counts from the start. A target equal to `size` is accepted, since Tremor
// seeks to the end and asks SyncTell for the offset to learn the length. A refused seek leaves the
// cursor where it was.
int SyncSeek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<SyncMemory*>(source);
  int64_t base = 0;
  if (whence == SEEK_CUR) base = m->cursor;
  if (whence == SEEK_END) base = m->size;
  const int64_t at = base + offset;
  if (at < 0 || at > m->size) return -1;
  m->cursor = static_cast<uint32_t>(at);
  return 0;
}

// Nothing to close: ov_clear calls this for in-memory tracks, and the data stays with its sound.
int SyncClose(void*) { return 0; }
long SyncTell(void* source) { return static_cast<long>(static_cast<SyncMemory*>(source)->cursor); }

const ov_callbacks kSyncCallbacks = {SyncRead, SyncSeek, SyncClose, SyncTell};

}  // namespace

// The main thread reaches a track through `requested` and `gain`; the decoder and its progress are
// worked on by the group's pass. An open decoder keeps a pointer to `memory`, so a track must stay
// at one address, which is why the group holds its tracks by unique_ptr.
struct SyncTrack {
  AudioSound* sound = nullptr;
  AudioSound* requested = nullptr;  // under the lock
  std::atomic<float> gain{1.0f};    // the sound's gain, copied each tick
  OggVorbis_File vf{};
  bool decoderOpen = false;
  SyncMemory memory;
  // The sound whose in-memory data the open decoder reads (under
  // Sound_DataLock): its audio group's block stays until this is cleared.
  const AudioSound* holding = nullptr;
  int32_t state = kSyncTrackIdle;
  // Says the track should still be mixed, which is not the same as having an open decoder: it
  // turns true when a request is taken, while the decoder opens only when a start command runs.
  bool active = false;
  // The gain the last block ended on. The next block ramps from here to the current `gain`, so a
  // gain change does not click.
  float previousGain = 1.0f;
  // Frames mixed so far, not frames heard: it runs ahead of the speaker by the blocks still
  // queued. It is wrapped at `length` in a looping group.
  int64_t position = 0;
  int64_t length = 0;
  int32_t completed = 0;
  std::vector<int16_t> decoded = std::vector<int16_t>(kSyncHalfSamples);
};

}  // namespace Sound_SyncGroup

using namespace Sound_SyncGroup;

// ---------------------------------------------------------------------------
// [The group record]

struct OggSyncGroup {
  std::string errorText;
  bool errorPending = false;
  // Set when a track cannot be opened at a start. Pass then refuses to run, which ends the thread,
  // and SyncGroups_Update destroys the group.
  bool failed = false;
  std::atomic<bool> stopRequested{false};
  // Stays false in polling mode, where SyncGroups_StepAll runs the passes, and when the thread
  // could not be created. It decides whether there is anything to join.
  bool threadStarted = false;
  std::vector<std::unique_ptr<SyncTrack>> tracks;
  int32_t trackCapacity = 0;
  int32_t trackCount = 0;
  int32_t index = 0;
  // Frames decoded by the furthest track, capped at the longest length. SyncGroup_GetTrackPos
  // subtracts what is still queued from it to get the heard position.
  int64_t decodePosition = 0;
  int32_t restartCount = 0;
  int32_t rate = 0;
  ALenum format = 0;
  std::mutex lock;
  int32_t state = kSyncStopped;
  int32_t command = kSyncNone;
  bool looping = false;
  int16_t* mix = nullptr;  // two halves
  ALuint buffers[2] = {0, 0};
  // The half, and the buffer of the same index, that is refilled next. It must keep step with the
  // order in which the source finishes its buffers.
  int32_t half = 0;
  ALuint source = 0;
  int32_t stoppedPasses = 0;
  int32_t passTracks = 0;  // the tracks this pass works on (taken under the lock)
  Thread thread;

  ~OggSyncGroup();
  void AppendError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Gives 0 until the first track has set the format, so callers that divide by it clamp it to at
  // least 1 or return early.
  int32_t Channels() const { return format == AL_FORMAT_MONO16 ? 1 : format == AL_FORMAT_STEREO16 ? 2 : 0; }
  int16_t* Half(int32_t h) { return mix + h * kSyncHalfSamples; }
  bool OpenTrack(SyncTrack* t);
  void ReleaseTrack(SyncTrack* t);
  // Decodes one block of the track and adds it into half h; false when the
  // track gave nothing.
  bool AddTrackBlock(SyncTrack* t, int32_t h);
  void MixBlock(int32_t h);
  void UpdateDecodePosition();
  void LoadAndQueue(int32_t h);
  void UnqueueAll();
  // Tracks whose sound's data is going (its audio group is being unloaded)
  // stop, whatever commands came since: the group's block is freed once none
  // holds it.
  void ReleaseRetiredTracks();
  bool Pass();
};

// Takes the group's lock, which is not recursive, so it must not be called with that lock held.
void OggSyncGroup::AppendError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  {
    std::lock_guard<std::mutex> guard(lock);
    Ogg_AppendErrorText(&errorText, format, args);
    errorPending = true;
  }
  va_end(args);
}

// The order matters: the thread is joined before anything it uses is released, and the source is
// stopped before its queue is emptied because only finished buffers can be unqueued. The buffers
// go after the source, since a buffer still queued on a source cannot be deleted.
OggSyncGroup::~OggSyncGroup() {
  stopRequested.store(true);
  if (threadStarted) thread.Join();
  for (auto& t : tracks) ReleaseTrack(t.get());
  if (source != 0) {
    alSourceStop(source);
    UnqueueAll();
    alDeleteSources(1, &source);
  }
  if (buffers[0] != 0) alDeleteBuffers(2, buffers);
  Audio_AlignedFree(mix);
}

// ---------------------------------------------------------------------------
// [Decoding and mixing]

bool OggSyncGroup::OpenTrack(SyncTrack* t) {
  AudioSound* s = t->sound;
  if (!s) return false;
  // Starts negative so that a sound with no data in memory, where no open is tried, ends in the
  // failure branch below.
  int rc = -131;
  if (s->streamFromFile) {
    // Only a regular file, opened without waiting: a pipe put in the file's
    // place would hold this thread, and the main thread that joins it, for good.
    FILE* f = LoadSave_OpenFile(s->filePath.c_str(), "rb");
    rc = f ? ov_open(f, &t->vf, nullptr, 0) : -128;
    // Once ov_open succeeds the decoder owns the file and ov_clear closes it. After a failed open
    // it is still ours to close.
    if (f && rc < 0) std::fclose(f);
  } else {
    {
      // The data pointer is read and `holding` is set under one lock, so the sound's block cannot
      // be released between the two. From then on `holding` keeps the block in place while Tremor
      // reads it without the lock.
      std::lock_guard<std::mutex> guard(Sound_DataLock());
      if (s->oggData) {
        t->memory = {s->oggData, s->oggDataLength, 0};
        t->holding = s;
      }
    }
    if (t->holding) {
      rc = ov_open_callbacks(&t->memory, &t->vf, nullptr, 0, kSyncCallbacks);
      if (rc < 0) {
        std::lock_guard<std::mutex> guard(Sound_DataLock());
        t->holding = nullptr;
      }
    }
  }
  if (rc < 0) {
    AppendError("failed to open stream file!");
    return false;
  }
  t->decoderOpen = true;
  return true;
}

// The decoder is cleared before `holding` is dropped, because after that the data it reads may be
// freed. It can be called on a track that is already released. It takes Sound_DataLock, and the
// group's thread calls it without the group's lock, so the two are not nested there.
void OggSyncGroup::ReleaseTrack(SyncTrack* t) {
  if (t->decoderOpen) ov_clear(&t->vf);
  if (t->holding) {
    std::lock_guard<std::mutex> guard(Sound_DataLock());
    t->holding = nullptr;
  }
  t->decoderOpen = false;
  t->state = kSyncTrackIdle;
  t->completed = 0;
}

// Fills `decoded` with up to one half, then adds it to what earlier tracks left in the mix half.
// The caller must have zeroed that half before its first track. False means the track ended or
// failed, and the caller releases it.
bool OggSyncGroup::AddTrackBlock(SyncTrack* t, int32_t h) {
  if (!t->decoderOpen) return false;
  const int32_t channels = std::max(Channels(), 1);
  char* out = reinterpret_cast<char*>(t->decoded.data());
  int32_t bytes = 0;
  // ov_read hands out at most one decoded packet at a time, so a half takes many calls.
  while (bytes < kSyncHalfBytes) {
    int bitstream = 0;
    const long got = ov_read(&t->vf, out + bytes, kSyncHalfBytes - bytes, &bitstream);
    // Any negative code ends the track, and what this call had already decoded is not mixed.
    if (got < 0) {
      AppendError("ov_read returned %d -> %s\n", static_cast<int>(got), Ogg_ErrorText(static_cast<int32_t>(got)));
      return false;
    }
    if (got == 0) {
      if (!looping || t->length <= 0) break;
      // At the end of the data a looping track goes on from its start within the same block. With
      // a length of 10000 frames and a stereo block begun at 8192, the data ends after 1808 frames
      // (7232 bytes), and (8192 + 1808) % 10000 = 0 is the frame to seek to. The length check
      // above also keeps the modulo from dividing by zero.
      const int rc = ov_pcm_seek(&t->vf, (t->position + bytes / (2 * channels)) % t->length);
      if (rc != 0) {
        AppendError("ov_pcm_seek returned %d -> %s\n", rc, Ogg_ErrorText(rc));
        break;
      }
      continue;
    }
    bytes += static_cast<int32_t>(got);
  }
  // Drops a trailing partial frame: 5 samples in stereo become 4. A track that ends early mixes
  // only what it has, and the rest of the half keeps the other tracks or silence.
  const int32_t samples = bytes / 2 - (bytes / 2) % channels;
  if (samples <= 0) return false;
  const float target = t->gain.load(std::memory_order_relaxed);
  const float from = t->previousGain;
  const float step = (target - from) / static_cast<float>(samples);
  int16_t* mixTo = Half(h);
  for (int32_t i = 0; i < samples; ++i) {
    // The ramp reaches `target` one step after the last sample, which is where the next block
    // begins. Going from 1.0 to 0.5, the first sample is scaled by 1.0, the last by just over 0.5,
    // and the next block starts at exactly 0.5.
    const float g = from + step * static_cast<float>(i);
    const float sum = std::trunc(static_cast<float>(mixTo[i]) + static_cast<float>(t->decoded[i]) * g);
    // The limit applies after each track, not once at the end: 30000 plus 10000 at gain 0.5 gives
    // 35000 and is stored as 32767, and the next track adds to that limited value.
    mixTo[i] = static_cast<int16_t>(std::min(std::max(sum, -32767.0f), 32767.0f));
  }
  t->previousGain = target;
  t->position += samples / channels;
  if (looping && t->length > 0) t->position %= t->length;
  return true;
}

void OggSyncGroup::UpdateDecodePosition() {
  int64_t longest = 0, furthest = 0;
  for (int32_t i = 0; i < passTracks; ++i) {
    longest = std::max(longest, tracks[static_cast<size_t>(i)]->length);
    furthest = std::max(furthest, tracks[static_cast<size_t>(i)]->position);
  }
  std::lock_guard<std::mutex> guard(lock);
  decodePosition = std::min(longest, furthest);
}

// Adds one block of each active track into half h, which the caller has zeroed. Tracks that give
// nothing are released here, and once none is active Pass lets the queue run out.
void OggSyncGroup::MixBlock(int32_t h) {
  for (int32_t i = 0; i < passTracks; ++i) {
    SyncTrack* t = tracks[static_cast<size_t>(i)].get();
    if (!t->active) continue;
    ++t->completed;
    // `position` decides where a block starts, and the decoder is moved only when it disagrees. A
    // loop of 10000 frames that ends exactly on a block boundary has wrapped to position 0 while
    // the decoder still stands at 10000, so it is sent back here.
    if (t->decoderOpen && ov_pcm_tell(&t->vf) != t->position && t->length >= t->position) {
      ov_pcm_seek(&t->vf, t->position);
    }
    // A track without an open decoder also lands here. One added while the group is playing is
    // therefore silent until a later start opens it.
    if (!AddTrackBlock(t, h)) {
      ReleaseTrack(t);
      t->active = false;
    }
  }
  UpdateDecodePosition();
}

void OggSyncGroup::LoadAndQueue(int32_t h) {
  // The full half is loaded even when the tracks filled only part of it. The zeroed remainder
  // plays as silence, so buffers have one fixed length and the position arithmetic in
  // SyncGroup_GetTrackPos holds.
  alBufferData(buffers[h], format, Half(h), kSyncHalfBytes, rate);
  alSourceQueueBuffers(source, 1, &buffers[h]);
}

// The source must be stopped first, as buffers still waiting or playing cannot be unqueued. The
// closing alGetError clears any error left behind, so that a later check does not report it.
void OggSyncGroup::UnqueueAll() {
  ALint queued = 0;
  alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
  for (ALint i = 0; i < queued; ++i) {
    ALuint b = 0;
    alSourceUnqueueBuffers(source, 1, &b);
  }
  alGetError();
}

void OggSyncGroup::ReleaseRetiredTracks() {
  for (int32_t i = 0; i < passTracks; ++i) {
    SyncTrack* t = tracks[static_cast<size_t>(i)].get();
    bool retired;
    {
      std::lock_guard<std::mutex> guard(Sound_DataLock());
      // A sound that has lost its data pointer while `holding` is still set is being unloaded. The
      // answer is copied out of the locked block because ReleaseTrack takes the same non-recursive
      // lock.
      retired = t->holding && !t->holding->oggData;
    }
    if (!retired) continue;
    ReleaseTrack(t);
    t->active = false;
  }
}

// ---------------------------------------------------------------------------
// [The group's pass]

bool OggSyncGroup::Pass() {
  int32_t cmd;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (stopRequested.load() || failed) return false;
    cmd = command;
    command = kSyncNone;
    // Requests and the command are taken under one lock, so tracks added before a start was posted
    // are part of that start.
    for (int32_t i = 0; i < trackCount; ++i) {
      SyncTrack* t = tracks[static_cast<size_t>(i)].get();
      if (t->requested) {
        t->sound = t->requested;
        t->requested = nullptr;
        t->active = true;
        t->position = 0;
      }
    }
    // The pass works with this count instead of `trackCount`, so a track added by the main thread
    // halfway through is left alone until the next pass.
    passTracks = trackCount;
  }
  ReleaseRetiredTracks();
  ALint sourceState = AL_INITIAL;
  alGetSourcei(source, AL_SOURCE_STATE, &sourceState);
  switch (cmd) {
    case kSyncStart: {
      // A start is dropped while the source is playing or paused; the group has to be stopped or
      // played out first.
      if (sourceState != AL_INITIAL && sourceState != AL_STOPPED) break;
      // Blocks are added into the mix, so both halves must begin as silence.
      std::memset(mix, 0, 2 * kSyncHalfBytes);
      {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& t : tracks) t->position = 0;
        decodePosition = 0;
      }
      half = 0;
      bool opened = true;
      for (int32_t i = 0; i < passTracks && opened; ++i) {
        SyncTrack* t = tracks[static_cast<size_t>(i)].get();
        // Starting the ramp at the current gain gives the first block a constant gain instead of a
        // fade from an old value.
        t->previousGain = t->gain.load(std::memory_order_relaxed);
        if (!OpenTrack(t)) {
          opened = false;
          break;
        }
        t->state = looping ? kSyncTrackLooping : kSyncTrackPlaying;
        t->active = true;
        t->completed = 0;
        t->length = ov_pcm_total(&t->vf, -1);
        if (!AddTrackBlock(t, 0)) {
          ReleaseTrack(t);
          t->active = false;
        }
      }
      if (!opened) {
        // One track that cannot be opened fails the whole group, not just itself.
        std::lock_guard<std::mutex> guard(lock);
        failed = true;
        return false;
      }
      if (passTracks > 0 && tracks[0]->decoderOpen) {
        if (const vorbis_info* info = ov_info(&tracks[0]->vf, -1)) {
          std::lock_guard<std::mutex> guard(lock);
          // The first decoder's own header replaces the values SyncGroup_AddTrack took from the
          // sound. This has to come before LoadAndQueue, which passes format and rate to the
          // mixer.
          format = info->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
          rate = static_cast<int32_t>(info->rate);
        }
      }
      UpdateDecodePosition();
      LoadAndQueue(0);
      MixBlock(1);
      LoadAndQueue(1);
      // Buffer 0 was queued first and finishes first, so refilling begins with half 0.
      half = 0;
      // SyncGroup_Create leaves the source at gain 0, so the group becomes audible here. Track
      // gains are already in the mixed samples, and the source itself stays at 1.
      alSourcef(source, AL_GAIN, 1.0f);
      alSourcePlay(source);
      stoppedPasses = 0;
      std::lock_guard<std::mutex> guard(lock);
      state = kSyncPlaying;
      break;
    }
    case kSyncStop: {
      alSourceStop(source);
      UnqueueAll();
      for (auto& t : tracks) {
        // Tracks are released before the group's lock is taken, since ReleaseTrack needs
        // Sound_DataLock.
        ReleaseTrack(t.get());
        t->active = false;
      }
      std::lock_guard<std::mutex> guard(lock);
      for (auto& t : tracks) t->position = 0;
      decodePosition = 0;
      state = kSyncStopped;
      break;
    }
    case kSyncPause: {
      if (sourceState == AL_PLAYING) alSourcePause(source);
      std::lock_guard<std::mutex> guard(lock);
      state = kSyncPaused;
      break;
    }
    case kSyncResume: {
      if (sourceState == AL_PAUSED) alSourcePlay(source);
      std::lock_guard<std::mutex> guard(lock);
      state = kSyncPlaying;
      break;
    }
    default: break;
  }
  int32_t current;
  {
    std::lock_guard<std::mutex> guard(lock);
    current = state;
  }
  if (current != kSyncPlaying) return true;
  bool anyActive = false;
  for (int32_t i = 0; i < passTracks; ++i) anyActive = anyActive || tracks[static_cast<size_t>(i)]->active;
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  if (anyActive) {
    // Both buffers may have finished by now, and then both are refilled in this pass. Buffers
    // leave the queue in the order they entered it, so the one unqueued is the one that goes with
    // `half` and its returned name is not needed.
    for (ALint i = 0; i < processed; ++i) {
      ALuint b = 0;
      alSourceUnqueueBuffers(source, 1, &b);
      std::memset(Half(half), 0, kSyncHalfBytes);
      MixBlock(half);
      LoadAndQueue(half);
      half ^= 1;
    }
    alGetSourcei(source, AL_SOURCE_STATE, &sourceState);
    // The source stopped because its buffers ran out before this refill, so it is started again.
    // `stoppedPasses` is reset only by a start, and the first such pass is not counted: three of
    // them after one start add 2 to `restartCount`.
    if (sourceState != AL_PLAYING) {
      alSourcePlay(source);
      if (++stoppedPasses >= 2) {
        std::lock_guard<std::mutex> guard(lock);
        ++restartCount;
      }
    }
  } else {
    // Every track has ended, so nothing is decoded any more. Finished buffers are only taken off,
    // and the group counts as stopped once the last queued block has been heard.
    for (ALint i = 0; i < processed; ++i) {
      ALuint b = 0;
      alSourceUnqueueBuffers(source, 1, &b);
    }
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    if (queued == 0) {
      std::lock_guard<std::mutex> guard(lock);
      state = kSyncStopped;
    }
  }
  return true;
}

namespace Sound_SyncGroup {
namespace {

std::vector<std::unique_ptr<OggSyncGroup>> s_groups;
// The empty slots, lowest first: a new group takes the lowest without walking
// the table. Entries are checked when taken.
std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> s_freeGroupSlots;
bool s_polling = false;
int32_t s_debugGroup = -1;

int SyncThreadMain(Thread* thread) {
  auto* g = static_cast<OggSyncGroup*>(thread->GetArgument());
  using Clock = std::chrono::steady_clock;
  while (true) {
    const auto begin = Clock::now();
    if (!g->Pass()) break;
    // The sleep is measured from the start of the pass, so decoding time does not stretch the 16
    // ms period. After a pass that took longer, the next begins at once.
    std::this_thread::sleep_until(begin + std::chrono::nanoseconds(kSyncPassNanoseconds));
  }
  // The loop's end: nothing left playing or queued, every track let go.
  ALint state = AL_INITIAL;
  alGetSourcei(g->source, AL_SOURCE_STATE, &state);
  if (state == AL_PLAYING || state == AL_PAUSED) alSourceStop(g->source);
  g->UnqueueAll();
  for (auto& t : g->tracks) g->ReleaseTrack(t.get());
  return 0;
}

// Null for an index out of range and for a slot whose group was destroyed. The pointer is good
// until SyncGroup_Destroy.
OggSyncGroup* Group(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= s_groups.size()) return nullptr;
  return s_groups[static_cast<size_t>(index)].get();
}

void Post(int32_t index, int32_t command) {
  OggSyncGroup* g = Group(index);
  // A group without a mix block is one whose thread could not be created; nothing would run its
  // commands.
  if (!g || !g->mix) return;
  std::lock_guard<std::mutex> guard(g->lock);
  if (command == kSyncStart && g->trackCount == 0) return;
  g->command = command;
}

void PrintError(OggSyncGroup* g) {
  std::lock_guard<std::mutex> guard(g->lock);
  if (!g->errorPending) return;
  std::printf("Error (thread index %d): %s", g->index, g->errorText.c_str());
  g->errorText.clear();
  g->errorPending = false;
}

}  // namespace
}  // namespace Sound_SyncGroup

// ---------------------------------------------------------------------------
// [The main thread's operations]

int32_t SyncGroup_Create(bool looping) {
  size_t slot = s_groups.size();
  while (!s_freeGroupSlots.empty()) {
    const size_t free = s_freeGroupSlots.top();
    s_freeGroupSlots.pop();
    if (free < s_groups.size() && !s_groups[free]) {
      slot = free;
      break;
    }
  }
  if (slot == s_groups.size()) s_groups.emplace_back();
  auto group = std::make_unique<OggSyncGroup>();
  OggSyncGroup* g = group.get();
  g->index = static_cast<int32_t>(slot);
  g->looping = looping;
  // An equal share of the channels, at least one: 128 channels give 32 tracks. All are created
  // now, so the vector never grows while the group's thread walks it. Each brings its own 16 KiB
  // decode buffer.
  g->trackCapacity = std::max(Sound_GetChannelCount() / COggAudio::kThreadCount, 1);
  for (int32_t i = 0; i < g->trackCapacity; ++i) g->tracks.push_back(std::make_unique<SyncTrack>());
  g->mix = static_cast<int16_t*>(Audio_AlignedAlloc(2 * kSyncHalfBytes, 128));
  alGenSources(1, &g->source);
  alSourcef(g->source, AL_GAIN, 0.0f);
  alSourcei(g->source, AL_DISTANCE_MODEL, 0);
  alSourcei(g->source, AL_SOURCE_NON_POSITIONAL, 1);
  alGenBuffers(2, g->buffers);
  s_groups[slot] = std::move(group);
  if (!s_polling) {
    // Everything the thread uses is ready before it starts. Moving the unique_ptr into the table
    // did not move the group, so `g` is still good.
    g->threadStarted = g->thread.Start(SyncThreadMain, g, "OggSyncGroup", kThreadPriorityNormal);
    if (!g->threadStarted) {
      std::printf("Error: Ogg sync thread was not created\n");
      // An inert group keeps the slot until it is destroyed.
      alDeleteSources(1, &g->source);
      g->source = 0;
      alDeleteBuffers(2, g->buffers);
      g->buffers[0] = g->buffers[1] = 0;
      Audio_AlignedFree(g->mix);
      g->mix = nullptr;
    }
  }
  return g->index;
}

// The join waits for a running pass or the rest of its sleep. Errors are printed after it, so
// messages from the last pass are not lost. The slot becomes empty but the table keeps its size,
// which leaves the other indices valid and lets SyncGroups_Update destroy groups while it loops.
void SyncGroup_Destroy(int32_t index) {
  OggSyncGroup* g = Group(index);
  if (!g) return;
  g->stopRequested.store(true);
  if (g->threadStarted) g->thread.Join();
  g->threadStarted = false;
  PrintError(g);
  if (s_debugGroup == index) s_debugGroup = -1;
  s_groups[static_cast<size_t>(index)].reset();
  s_freeGroupSlots.push(static_cast<size_t>(index));
}

void SyncGroups_DestroyAll() {
  for (size_t i = 0; i < s_groups.size(); ++i) SyncGroup_Destroy(static_cast<int32_t>(i));
  s_groups.clear();
  s_freeGroupSlots = {};
  s_debugGroup = -1;
}

// Returns the track's index in the group, 0 for the first, or -1. The sound is only noted here:
// the next pass picks it up, and a start opens it.
int32_t SyncGroup_AddTrack(int32_t index, AudioSound* sound) {
  OggSyncGroup* g = Group(index);
  if (!g || !sound) return -1;
  std::lock_guard<std::mutex> guard(g->lock);
  if (g->trackCount >= g->trackCapacity) {
    std::printf("Warning: Audio sync groups cannot contain more than %d tracks.\n", g->trackCapacity);
    return -1;
  }
  SyncTrack* t = g->tracks[static_cast<size_t>(g->trackCount)].get();
  t->requested = sound;
  t->gain.store(sound->gain.current);
  // The first track sets the group's rate and format, which TGAL_SyncGroupPlay compares later
  // sounds with.
  if (g->trackCount == 0) {
    g->rate = sound->rate;
    g->format = sound->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
  }
  return g->trackCount++;
}

void SyncGroup_Start(int32_t index) { Post(index, kSyncStart); }
void SyncGroup_Stop(int32_t index) { Post(index, kSyncStop); }
void SyncGroup_Pause(int32_t index) { Post(index, kSyncPause); }
void SyncGroup_Resume(int32_t index) { Post(index, kSyncResume); }

// A paused group counts as playing. The state changes when the group's pass runs the command, so
// right after SyncGroup_Start this can still be false.
bool SyncGroup_IsPlaying(int32_t index) {
  OggSyncGroup* g = Group(index);
  if (!g) return false;
  std::lock_guard<std::mutex> guard(g->lock);
  return g->state == kSyncPlaying || g->state == kSyncPaused;
}

bool SyncGroup_IsPaused(int32_t index) {
  OggSyncGroup* g = Group(index);
  if (!g) return false;
  std::lock_guard<std::mutex> guard(g->lock);
  return g->state == kSyncPaused;
}

// Returns -1 for no such group and 0 for one without tracks; TGAL_SyncGroupPlay treats both as
// having no rate to match.
int32_t SyncGroup_GetRate(int32_t index) {
  OggSyncGroup* g = Group(index);
  if (!g) return -1;
  std::lock_guard<std::mutex> guard(g->lock);
  return g->trackCount > 0 ? g->rate : 0;
}

int32_t SyncGroup_GetChannels(int32_t index) {
  OggSyncGroup* g = Group(index);
  if (!g) return -1;
  std::lock_guard<std::mutex> guard(g->lock);
  return g->trackCount > 0 ? g->Channels() : 0;
}

double SyncGroup_GetTrackPos(int32_t index) {
  OggSyncGroup* g = Group(index);
  if (!g || !g->mix) return -1.0;
  std::lock_guard<std::mutex> guard(g->lock);
  const int32_t channels = g->Channels();
  if (g->trackCount == 0 || g->rate <= 0 || channels <= 0) return -1.0;
  ALint queued = 0, processed = 0, offset = 0;
  alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
  alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
  alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
  // Takes the unfinished blocks off the decoded frames and adds the offset into the playing one.
  // Stereo, just started: 8192 decoded, 2 queued, none processed, offset 1000 gives 8192 + 1000 -
  // 2 * 4096 = 1000 frames, about 0.023 s at 44100 Hz. In a loop of 10000 frames, a third block
  // wraps the decoded position to 2288; at offset 0 that gives -5904, and adding the loop length
  // gives 4096, the start of the second block.
  int64_t position = g->decodePosition + offset;
  if (queued - processed >= 1) position -= static_cast<int64_t>(queued - processed) * (8192 / channels);
  int64_t longest = 0;
  for (int32_t i = 0; i < g->trackCount; ++i) longest = std::max(longest, g->tracks[static_cast<size_t>(i)]->length);
  while (g->looping && position < 0 && longest > 0) position += longest;
  return static_cast<double>(position) / g->rate;
}

void SyncGroups_Update() {
  for (size_t i = 0; i < s_groups.size(); ++i) {
    OggSyncGroup* g = s_groups[i].get();
    if (!g) continue;
    PrintError(g);
    bool failed;
    {
      std::lock_guard<std::mutex> guard(g->lock);
      failed = g->failed;
      // The tracks follow their sounds' gains from the next block on.
      for (int32_t k = 0; k < g->trackCount; ++k) {
        SyncTrack* t = g->tracks[static_cast<size_t>(k)].get();
        // A sound still waiting to be taken comes first, because it is the one the track will
        // play.
        const AudioSound* sound = t->requested ? t->requested : t->sound;
        if (sound) t->gain.store(sound->gain.current, std::memory_order_relaxed);
      }
    }
    // The flag was copied out so that the lock is free here: destroying the group locks it again
    // to print errors and then frees the mutex itself.
    if (failed) SyncGroup_Destroy(static_cast<int32_t>(i));
  }
}

void SyncGroup_SetPolling(bool polling) { s_polling = polling; }

void SyncGroups_StepAll() {
  // Skips groups that have their own thread, so a group's pass is never run from two threads, and
  // groups left inert by a failed thread start.
  for (auto& g : s_groups)
    if (g && g->mix && !g->threadStarted && !g->stopRequested.load()) g->Pass();
}

// Counts slots, including those emptied by SyncGroup_Destroy, so it is an upper bound for indices
// and not the number of live groups.
int32_t SyncGroup_Count() { return static_cast<int32_t>(s_groups.size()); }

// Takes no lock itself. `holding` is guarded by Sound_DataLock, so the caller must hold that lock
// for the answer to stay true while it acts on it.
bool SyncGroups_HoldAudioGroupData(uint32_t audioGroup) {
  for (auto& g : s_groups) {
    if (!g) continue;
    for (auto& t : g->tracks)
      if (t->holding && t->holding->audioGroup == audioGroup) return true;
  }
  return false;
}

bool SyncGroups_UseSound(const AudioSound* sound) {
  for (auto& g : s_groups) {
    if (!g) continue;
    std::lock_guard<std::mutex> guard(g->lock);
    for (int32_t k = 0; k < g->trackCount; ++k) {
      const SyncTrack* t = g->tracks[static_cast<size_t>(k)].get();
      // A track keeps its sound pointer after it ends or the group stops, so a sound counts as
      // used until the group is destroyed.
      if (t->sound == sound || t->requested == sound) return true;
    }
  }
  return false;
}

int32_t SyncGroup_RestartCount(int32_t index) {
  OggSyncGroup* g = Group(index);
  if (!g) return 0;
  std::lock_guard<std::mutex> guard(g->lock);
  return g->restartCount;
}

// ---------------------------------------------------------------------------
// [The debug text]

void SyncGroup_SetDebugGroup(int32_t index) { s_debugGroup = index; }
int32_t SyncGroup_GetDebugGroup() { return s_debugGroup; }

std::vector<SyncGroupDebugLine> SyncGroup_DebugLines() {
  std::vector<SyncGroupDebugLine> lines;
  char text[512];
  OggSyncGroup* g = Group(s_debugGroup);
  const int32_t slots = SyncGroup_Count();
  if (!g) {
    std::snprintf(text, sizeof text, "Audio Sync Count %d", slots);
    lines.push_back({10, 100, 0xffffffffu, text, 0});
    return lines;
  }
  std::lock_guard<std::mutex> guard(g->lock);
  std::snprintf(text, sizeof text, "Audio Sync Count %d Debug %d, %d channels, %d fails", slots, g->index,
                g->trackCount, g->restartCount);
  lines.push_back({10, 100, 0xffffffffu, text, 0});
  ALint queued = 0, state = AL_INITIAL, offset = 0;
  alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
  alGetSourcei(g->source, AL_SOURCE_STATE, &state);
  alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
  const int32_t channels = std::max(g->Channels(), 1);
  // The play offset in units of one half: in stereo an offset of 2048 frames is 2048 / 4096 = 0.5.
  // Audio_DebugDraw turns it into the marker's place on the boxes.
  const float played = static_cast<float>(offset) / static_cast<float>(kSyncHalfSamples / channels);
  std::snprintf(text, sizeof text, "%d buffers queued", static_cast<int>(queued));
  lines.push_back({10, 128, 0xffffffffu, text, static_cast<int32_t>(queued), played});
  for (int32_t i = 0; i < g->trackCount; ++i) {
    const SyncTrack* t = g->tracks[static_cast<size_t>(i)].get();
    const AudioSound* s = t->requested ? t->requested : t->sound;
    // The source is shared, so its state colours every track's line alike. Only when none of those
    // states applies does a track with zero gain get a colour of its own.
    uint32_t colour = 0xff0000ffu;
    if (state == AL_INITIAL) colour = 0xff00ffffu;
    else if (state == AL_PAUSED) colour = 0xffff0000u;
    else if (state == AL_STOPPED) colour = 0xffff00ffu;
    else if (s && s->gain.current == 0.0f) colour = 0xff00ff00u;
    std::snprintf(text, sizeof text, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", i,
                  s ? s->name.c_str() : "NULL", static_cast<long long>(state == AL_INITIAL || !s ? 0 : s->totalSamples),
                  s ? s->channels : 1, s ? s->rate : 44100, static_cast<long long>(t->length),
                  static_cast<long long>(g->decodePosition));
    lines.push_back({10, 156 + 14 * i, colour, text, 0});
  }
  return lines;
}

void Audio_DebugDraw(const DebugTextPainter& painter) {
  for (const SyncGroupDebugLine& line : SyncGroup_DebugLines()) {
    // Only the line about queued buffers has boxes, one per buffer, 100 wide and 105 apart. A
    // `played` of 0.5 puts the marker at 10 + 50 = 60, the middle of the first box.
    if (line.boxes > 0) {
      for (int32_t b = 0; b < line.boxes; ++b) painter.fillRect(10.0f + 105.0f * b, 128.0f, 100.0f, 14.0f, 0xffffffffu);
      painter.fillRect(10.0f + 100.0f * line.played, 128.0f, 1.0f, 14.0f, 0xff0000ffu);
    }
    painter.drawOutlined(static_cast<float>(line.x), static_cast<float>(line.y), 0xff000000u, line.colour,
                         line.text.c_str());
  }
}

// ---------------------------------------------------------------------------
// [The sound system's checks]

int32_t TGAL_SyncGroupCreate(bool looping) {
  const int32_t index = SyncGroup_Create(looping);
  Sound_CheckError("TGAL_SyncGroupCreate");
  return index;
}

// Adds the sound to the group as a track and returns its index, or -1 with the reason printed;
// nothing is heard until SyncGroup_Start. All tracks are summed sample by sample into one block,
// so a sound with another rate or channel count has to be turned away here, as SyncGroup_AddTrack
// does not check.
int32_t TGAL_SyncGroupPlay(int32_t group, int32_t soundId) {
  AudioSound* sound = Sound_Get(soundId);
  if (!sound) {
    std::printf("Error: no sound exists for soundid %d\n", soundId);
    return -1;
  }
  if (!sound->PlaysThroughPlayer()) {
    std::printf("Error: cannot play uncompressed sounds in a sync group\n");
    return -1;
  }
  const char* name = Sound_GetName(soundId);
  if (!name) name = sound->name.c_str();
  if (!AudioGroup_IsLoaded(static_cast<int32_t>(sound->audioGroup))) {
    std::printf("%s: Audio Group %d is not loaded\n", name, static_cast<int32_t>(sound->audioGroup));
    return -1;
  }
  const int32_t groupRate = SyncGroup_GetRate(group);
  // The sound's rate may not be known yet, and the comparisons below need it, so the data is
  // opened once to read it.
  if (sound->rate <= 0) Ogg_ReadSoundInfo(sound);
  if (groupRate > 0 && groupRate != sound->rate) {
    std::printf(
        "Error: Cannot mix assets of differing sample rates in a sync group.\nNote: Sync group %d uses assets with a "
        "sample rate of %dHz, but asset %s has a sample rate of %dHz\n",
        group, groupRate, name, sound->rate);
    return -1;
  }
  const int32_t groupChannels = SyncGroup_GetChannels(group);
  if (groupChannels > 0 && groupChannels != sound->channels) {
    std::printf(
        "Error: Cannot mix assets of differing channel formats in a sync group.\nNote: Sync group %d uses assets with "
        "%d channel(s), but asset %s has %d channel(s)\n",
        group, groupChannels, name, sound->channels);
    return -1;
  }
  return SyncGroup_AddTrack(group, sound);
}
