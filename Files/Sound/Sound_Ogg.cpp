// The Ogg Vorbis player over Tremor: whole decodes into one mixer buffer
// (DecompressOgg), sound information (Ogg_ReadSoundInfo), and streamed voices
// (COggAudio) decoded in 16 KiB blocks on four threads into two buffers kept
// queued on each voice's source.
//
// Sections: memory reading and error texts; channels (open, fill, service,
// release); decoding threads and their step; the player's main-thread calls;
// whole decodes and sound information.
#include "Sound/Sound_Ogg.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Base/Base_SaveArea.h"
#include "Code/Code_Convert.h"
#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Sound_Internal.h"
#include "Thread/Thread.h"

using namespace mixer;

// ---------------------------------------------------------------------------
// [Memory reading and error texts]

// In-memory Ogg data read through Tremor's callbacks.
struct OggMemory {
  // Borrowed from the sound, not copied: the bytes must stay in place for as long as a decoder
  // reads through this struct.
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  // Stays within 0..size: reads advance it by no more than what remains and seeks refuse anything
  // outside, so size - cursor cannot wrap around.
  uint32_t cursor = 0;
};

namespace {

// Copies what is left, up to the request, and answers in bytes rather than in items as fread does;
// the two agree for an item size of 1. With 100 bytes left, a request for 1 x 4096 gives 100 and
// the next one gives 0, which the decoder takes as the end of the data.
size_t MemRead(void* destination, size_t size, size_t count, void* source) {
  OggMemory* m = static_cast<OggMemory*>(source);
  const size_t remaining = m->size - m->cursor;
  size_t want = size * count;
  if (count != 0 && want / count != size) want = remaining;  // overflow: as much as there is
  const size_t n = std::min(remaining, want);
  if (n) std::memcpy(destination, m->data + m->cursor, n);
  m->cursor += static_cast<uint32_t>(n);
  return n;
}

// Seeks like fseek, except that a target outside the data also moves the cursor to the end, so a
// read after a failed seek gives 0 bytes. For a size of 1000, SEEK_END with -100 lands on 900;
// exactly 1000 is still valid, 1001 is not.
int MemSeek(void* source, ogg_int64_t offset, int origin) {
  OggMemory* m = static_cast<OggMemory*>(source);
  int64_t base;
  switch (origin) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = m->cursor;
      break;
    case SEEK_END:
      base = m->size;
      break;
    default:
      return -1;
  }
  const int64_t at = base + offset;
  if (at < 0 || at > static_cast<int64_t>(m->size)) {
    m->cursor = m->size;
    return -1;
  }
  m->cursor = static_cast<uint32_t>(at);
  return 0;
}

// ov_clear calls this when a decoder closes. The memory belongs to the sound, so there is nothing
// to free here.
int MemClose(void*) { return 0; }
long MemTell(void* source) { return static_cast<long>(static_cast<OggMemory*>(source)->cursor); }

const ov_callbacks kMemoryCallbacks = {MemRead, MemSeek, MemClose, MemTell};

}  // namespace

// Texts for Tremor's negative result codes. The strings are literals, so callers may keep them and
// must not free them. The code -131 is also passed in directly when a sound has no data at all.
const char* Ogg_ErrorText(int32_t code) {
  switch (code) {
    case -138: return "Bitstream is not seekable.";
    case -137: return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.";
    case -136: return "Invalid packet submitted to vorbis_synthesis.";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.";
    case -134: return "Vorbis version mismatch.";
    case -133: return "Invalid Vorbis bitstream header.";
    case -132: return "Bitstream/page/packet is not Vorbis data.";
    case -131: return "Invalid argument value.";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.";
    case -128: return "A read from media returned an error.";
    case -3:
      return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
             "recapture, or a corrupt page)";
    case -1: return "The call returned a 'false' status.";
    default: return "Unknown return/error code.";
  }
}

// ---------------------------------------------------------------------------
// [Channels]

namespace {

constexpr int32_t kHalfBytes = COggAudio::kBlockBytes;
// The period of a decoding step, 16 ms. It has to stay well below the playing time of one buffer,
// or both buffers could run out between two steps.
constexpr int64_t kStepNanoseconds = 16000000;
// The largest whole decode: 512 MiB, about 50 minutes of 44.1 kHz stereo.
constexpr int64_t kMaxDecodedBytes = int64_t{512} << 20;

// A play goes kIdle, kOpening, kOpened, then kPlaying or kLooping. kDraining means that a refill
// gave nothing more while buffers already queued may still be sounding; once the source stops, the
// channel returns to kIdle.
enum ChannelState : int32_t { kIdle = 0, kOpening = 1, kOpened = 2, kPlaying = 3, kLooping = 4, kDraining = 5 };
// Bits that gather in a channel's command until the next step takes them. A looping play with a
// start offset is 0x01 | 0x02 | 0x10 = 0x13.
enum Command : uint8_t { kCmdPlay = 0x01, kCmdLoop = 0x02, kCmdPauseFirst = 0x04, kCmdStop = 0x08, kCmdSeek = 0x10 };

}  // namespace

// One pair of a buffer position map.
struct OggMarker {
  int64_t frame;     // within the buffer
  int64_t position;  // in the stream
};

// One voice slot's stream. The main thread leaves its wishes in command and the requested fields
// under the thread's lock; Step copies them into sound, voice and requestedOffsetMs, and the
// decoding side works from those copies.
struct SOggChannel {
  OggVorbis_File vf{};
  bool decoderOpen = false;
  int32_t channels = 0;
  int32_t rate = 0;
  // Two halves, filled in turn; `half` says which one the next fill writes.
  std::unique_ptr<uint8_t[]> block{new uint8_t[2 * kHalfBytes]};
  int32_t half = 0;
  ALuint buffers[2] = {0, 0};
  // Borrowed from the sound system through Sound_SourceName. The two buffers above are the
  // channel's own and are deleted in Reset; the source is not.
  ALuint source = 0;
  int32_t slot = -1;
  AudioSound* sound = nullptr;
  AudioVoice* voice = nullptr;
  OggMemory memory;
  // The sound whose in-memory data the open decoder reads (under
  // Sound_DataLock): its audio group's block stays until this is cleared,
  // even when the voice has gone on to another sound (a stolen voice's
  // decoder reads on until its thread's next step).
  const AudioSound* holding = nullptr;
  int32_t state = kIdle;
  bool loop = false;
  int32_t startOffsetMs = 0;
  // The stream frame at which the next fill begins, kept up to date after seeks and fills.
  int64_t decodePosition = 0;
  int64_t length = 0;
  int64_t loopStart = 0;
  // The first frame after the loop; 0 stands for the stream's length.
  int64_t loopEnd = 0;
  // One map per filled buffer, oldest first. FillBuffer adds at the back and Service removes from
  // the front as it unqueues, so the order must match the source's queue, or VoicePosition reads
  // the wrong map.
  std::deque<std::vector<OggMarker>> markers;
  // Set by PlaySound and cleared by Deactivate. Update takes a cleared flag as the sign that the
  // voice's play has ended.
  bool active = false;
  uint8_t command = 0;
  AudioSound* requestedSound = nullptr;
  AudioVoice* requestedVoice = nullptr;
  uint32_t listenerMask = 1;
  int32_t buffersCompleted = 0;
  float requestedOffset = 0;
  int32_t requestedOffsetMs = 0;
};

// One decoding thread with its share of the channels. If the thread could not be started, the main
// thread runs the same Step instead.
struct OggVoiceThread {
  int64_t lastPoll = 0;
  std::string errorText;
  bool errorPending = false;
  std::atomic<bool> stopRequested{false};
  bool started = false;
  std::vector<std::unique_ptr<SOggChannel>> channels;
  int32_t threadIndex = 0;
  // The commands taken in the current step, by channel index. StartThread gives it the same size
  // as `channels`.
  std::vector<uint8_t> snapshot;
  // Guards the requests, the marker maps and the error text shared with the main thread. Decoding
  // itself runs outside it, so a slow ov_read does not hold up the game.
  std::recursive_mutex lock;
  Thread thread;
  bool threadRunning = false;

  void AppendError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Step();
};

// Appends one formatted message, cut to 255 characters, and keeps the whole text within 2047. With
// 2000 characters already stored, 47 more fit and the rest is dropped.
void Ogg_AppendErrorText(std::string* text, const char* format, va_list args) {
  char piece[256];
  std::vsnprintf(piece, sizeof piece, format, args);
  const size_t room = text->size() < 2047 ? 2047 - text->size() : 0;
  text->append(piece, std::min(room, std::strlen(piece)));
}

// Collects messages from the decoding side. Update prints and clears them on the main thread, so
// several errors may come out in one go.
void OggVoiceThread::AppendError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  {
    std::lock_guard<std::recursive_mutex> guard(lock);
    Ogg_AppendErrorText(&errorText, format, args);
    errorPending = true;
  }
  va_end(args);
}

namespace {

// Loop points in samples from seconds (nothing before a stream is open).
void ChannelSetLoopStart(SOggChannel* c, double seconds) {
  if (!c->decoderOpen || c->rate <= 0) return;
  const int64_t b = Double_SaturateToInt64(std::floor(c->rate * seconds));
  const int64_t end = c->loopEnd > 0 ? c->loopEnd : c->length;
  // Keeps the start at least one frame before the end. At 44100 Hz, 2.5 s is frame 110250; with an
  // end at 88200 it becomes 88199. Callers hold the thread's lock.
  c->loopStart = std::min(std::max<int64_t>(b, 0), std::max<int64_t>(end - 1, 0));
}

void ChannelSetLoopEnd(SOggChannel* c, double seconds) {
  if (!c->decoderOpen || c->rate <= 0) return;
  int64_t b = Double_SaturateToInt64(std::floor(c->rate * seconds));
  // Zero seconds means the end of the stream. Otherwise the end is kept past the start and within
  // the length: with a start at 88200, a wish for 1.0 s at 44100 Hz (frame 44100) becomes 88201.
  if (b == 0) b = c->length;
  c->loopEnd = std::min(c->length, std::max(b, std::min(c->length, c->loopStart + 1)));
}

// Both callers stop the source first. Under OpenAL's rules only processed buffers can be unqueued,
// and a stop marks the whole queue as processed.
void UnqueueAll(SOggChannel* c) {
  ALint queued = 0;
  alGetSourcei(c->source, AL_BUFFERS_QUEUED, &queued);
  for (ALint i = 0; i < queued; ++i) {
    ALuint b = 0;
    alSourceUnqueueBuffers(c->source, 1, &b);
  }
  alGetError();
}

// The decoder is closed: the data it read may go.
void LetGoOfData(SOggChannel* c) {
  if (!c->holding) return;
  std::lock_guard<std::mutex> guard(Sound_DataLock());
  c->holding = nullptr;
}

// Brings a channel back to kIdle; calling it again on an idle channel does no harm, which Reset
// relies on. The decoder is cleared before its data is let go, since it reads that data in place.
// The active flag is left alone: a play that replaces another must stay active, and callers that
// end a voice also call Deactivate.
void Release(OggVoiceThread* t, SOggChannel* c) {
  if (c->state != kIdle && c->slot >= 0) {
    std::lock_guard<std::recursive_mutex> guard(t->lock);
    alSourceStop(c->source);
    UnqueueAll(c);
    c->markers.clear();
  }
  if (c->decoderOpen) ov_clear(&c->vf);
  c->decoderOpen = false;
  LetGoOfData(c);
  c->state = kIdle;
  c->buffersCompleted = 0;
}

// Tells the main thread that the play is over. When a voice ends, this comes after Release, so its
// source is already stopped by the time Update frees the voice.
void Deactivate(OggVoiceThread* t, SOggChannel* c) {
  std::lock_guard<std::recursive_mutex> guard(t->lock);
  c->active = false;
}

// A requested position in whole milliseconds, defined for every value a
// script can pass: NaN and negatives give 0, and anything past the 32-bit
// range stops there (every stream is shorter; the seek clamps to its length).
int32_t OffsetMilliseconds(float seconds) {
  // Written as a negated comparison because a NaN compares false with everything and so lands here
  // too.
  if (!(seconds > 0.0f)) return 0;
  constexpr float kLimitSeconds = 2147483.0f;  // 2^31 - 1 ms, less the float's rounding
  if (seconds >= kLimitSeconds) return INT32_MAX;
  return static_cast<int32_t>(seconds * 1000.0f);
}

// Seeks to `ms`, clamped to the stream's length: false when that is its end,
// where nothing is left to decode.
bool SeekMilliseconds(OggVorbis_File* vf, int64_t ms) {
  // Tremor counts time in whole milliseconds. For a stream of 5000 ms, a request for 7000 is
  // clamped to 5000, which is not below the total, so the answer is false. A negative total, which
  // is an error, ends the same way.
  const int64_t total = ov_time_total(vf, -1);
  const int64_t offset = std::min<int64_t>(std::max<int64_t>(ms, 0), std::max<int64_t>(total, 0));
  if (offset < total) {
    ov_time_seek(vf, offset);
    return true;
  }
  // Whatever the decoder's last page still holds after a seek to the end of
  // the data, nothing is played from there.
  ov_raw_seek(vf, ov_raw_total(vf, -1));
  return false;
}

// Opens the channel's sound: its own file, or its in-memory data.
bool Open(OggVoiceThread* t, SOggChannel* c) {
  AudioSound* s = c->sound;
  if (!s) return false;
  int rc;
  if (s->streamFromFile) {
    // Only a regular file, opened without waiting: a pipe put in the file's
    // place would hold the decoding thread, and the main thread that joins it.
    FILE* f = LoadSave_OpenFile(s->filePath.c_str(), "rb");
    if (!f) {
      t->AppendError("Could not open Ogg file %s\n", s->filePath.c_str());
      return false;
    }
    rc = ov_open(f, &c->vf, nullptr, 0);
    if (rc < 0) {
      // After a failed ov_open the file is still the caller's to close. After a successful one the
      // decoder owns it, and ov_clear closes it.
      std::fclose(f);
      t->AppendError("ov_open returned %d -> %s\n", rc, Ogg_ErrorText(rc));
      return false;
    }
  } else {
    {
      // The play's audio group is loaded; its data is read where it lies.
      std::lock_guard<std::mutex> guard(Sound_DataLock());
      // Kept in the channel and not in a local, because the decoder holds this address until
      // ov_clear. The cursor starts at 0 for each new play.
      c->memory = {s->oggData, s->oggDataLength, 0};
      // Set under the same lock as the read of the pointer, and before the decoder opens, so
      // HoldsAudioGroupData already reports the group when decoding starts.
      if (c->memory.data) c->holding = s;
    }
    if (!c->memory.data) {
      t->AppendError("ov_open_callbacks returned %d -> %s\n", -131, Ogg_ErrorText(-131));
      return false;
    }
    rc = ov_open_callbacks(&c->memory, &c->vf, nullptr, 0, kMemoryCallbacks);
    if (rc < 0) {
      LetGoOfData(c);
      t->AppendError("ov_open_callbacks returned %d -> %s\n", rc, Ogg_ErrorText(rc));
      return false;
    }
  }
  c->decoderOpen = true;
  const vorbis_info* info = ov_info(&c->vf, -1);
  c->channels = info ? info->channels : 0;
  c->rate = info ? static_cast<int32_t>(info->rate) : 0;
  if (c->channels < 1 || c->channels > 2 || c->rate <= 0) {
    // Only mono and stereo streams play; the buffers hold 16-bit mono or stereo.
    t->AppendError("ov_open returned %d -> %s\n", -130, Ogg_ErrorText(-130));
    ov_clear(&c->vf);
    c->decoderOpen = false;
    LetGoOfData(c);
    return false;
  }
  c->state = kOpened;
  return true;
}

// Decodes at most one half block into the current half and hands it to
// `buffer`: the bytes decoded (0: nothing queued).
int32_t FillBuffer(OggVoiceThread* t, SOggChannel* c, ALuint buffer, bool looping) {
  // Two bytes a frame for mono, four for stereo; Open lets nothing else through.
  const int32_t frameBytes = c->channels * 2;
  int64_t s, e;
  {
    // The main thread may move the loop points at any moment. One copy taken under the lock keeps
    // the pair consistent for the whole fill.
    std::lock_guard<std::recursive_mutex> guard(t->lock);
    s = c->loopStart;
    e = c->loopEnd > 0 ? c->loopEnd : c->length;
  }
  int64_t p = c->decodePosition;
  // The buffer's first frame is at stream position p. Every jump back to the loop start adds
  // another pair.
  std::vector<OggMarker> list{{0, p}};
  char* out = reinterpret_cast<char*>(c->block.get()) + c->half * kHalfBytes;
  int32_t bytes = 0;
  while (bytes < kHalfBytes) {
    const bool within = p >= s && p < e;
    // True also ahead of the loop start, so an intro runs on into the loop. A position already at
    // or past the loop end does not wrap and plays on to the end of the stream.
    const bool before = p < e;
    int32_t ask = kHalfBytes - bytes;
    if (looping && within) {
      // Cuts the request so that the read does not run past the loop end. With 1000 stereo frames
      // left before it, 4000 bytes are asked for instead of a whole half block.
      const int64_t frames = std::min<int64_t>(ask / frameBytes, e - p);
      ask = static_cast<int32_t>(frames * frameBytes);
      if (ask <= 0) ask = frameBytes;
    }
    int bitstream = 0;
    // ov_read may give less than asked, often a single packet's worth, so the loop goes on until
    // the half is full or the stream ends.
    const long got = ov_read(&c->vf, out + bytes, ask, &bitstream);
    // An error discards what this call has decoded so far. The result 0 tells the caller to queue
    // nothing, and no marker map is added.
    if (got < 0) {
      t->AppendError("ov_read returned %d -> %s\n", static_cast<int>(got), Ogg_ErrorText(static_cast<int32_t>(got)));
      c->half ^= 1;
      return 0;
    }
    if (got == 0) {
      // At the end of the stream a normal play leaves with what it has, and a partly filled buffer
      // is still queued. A loop that reaches the end of the data before its loop end goes back to
      // the start instead.
      if (!looping || !within) break;
      const int rc = ov_pcm_seek(&c->vf, s);
      if (rc != 0) {
        t->AppendError("ov_raw_seek returned %d -> %s\n", rc, Ogg_ErrorText(rc));
        break;
      }
      p = ov_pcm_tell(&c->vf);
      list.push_back({bytes / frameBytes, p});
      continue;
    }
    bytes += static_cast<int32_t>(got);
    p = ov_pcm_tell(&c->vf);
    // The read reached the loop end: decoding continues from the loop start within the same
    // buffer, so the loop has no gap. If the jump comes after 4000 stereo bytes and the start is
    // frame 0, the new pair is {1000, 0}.
    if (looping && before && p >= e) {
      const int rc = ov_pcm_seek(&c->vf, s);
      if (rc != 0) {
        t->AppendError("ov_pcm_seek returned %d -> %s\n", rc, Ogg_ErrorText(rc));
        break;
      }
      p = ov_pcm_tell(&c->vf);
      list.push_back({bytes / frameBytes, p});
    }
  }
  bytes -= bytes % frameBytes;
  // The map is added only along with samples, so the maps and the filled buffers stay one to one.
  if (bytes > 0) {
    std::lock_guard<std::recursive_mutex> guard(t->lock);
    alBufferData(buffer, c->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, out, bytes, c->rate);
    c->decodePosition = ov_pcm_tell(&c->vf);
    c->markers.push_back(std::move(list));
  }
  // The next fill writes the other half.
  c->half ^= 1;
  return bytes;
}

// Fills both buffers from the current position and plays: false when the
// first fill gave nothing.
bool QueueAndPlay(OggVoiceThread* t, SOggChannel* c, bool looping, bool pauseAfter) {
  c->half = 0;
  if (FillBuffer(t, c, c->buffers[0], looping) == 0) return false;
  const int32_t second = FillBuffer(t, c, c->buffers[1], looping);
  // A stream that fits into the first buffer leaves the second empty, and only the filled one is
  // queued. Service then refills that one, gets nothing and lets the voice drain.
  alSourceQueueBuffers(c->source, second > 0 ? 2 : 1, c->buffers);
  alSetPlayListenerMask(c->listenerMask);
  alSourcePlay(c->source);
  // Pausing takes effect on a playing source, so it is started first. ResumeSound later looks for
  // exactly this paused state.
  if (pauseAfter) alSourcePause(c->source);
  return true;
}

// Needs a freshly opened decoder. The order matters: the seek sets the position, then length and
// loop points follow, and only then the first fill, which uses them all. A start at or past the
// end, or an empty first fill, ends the voice at once.
void StartPlayback(OggVoiceThread* t, SOggChannel* c, bool startPaused) {
  c->state = c->loop ? kLooping : kPlaying;
  c->buffersCompleted = 0;
  // A source with a single buffer attached cannot take a queue, so whatever was attached is
  // removed first.
  alSourcei(c->source, AL_BUFFER, 0);
  if (ALenum e = alGetError()) t->AppendError("AL Error %x detaching buffer", static_cast<unsigned>(e));
  // Looping is done by FillBuffer through seeks. If the source looped by itself, it would repeat
  // its queue and its buffers would not come back for refilling.
  alSourcei(c->source, AL_LOOPING, 0);
  if (ALenum e = alGetError()) t->AppendError("AL Error %x set looping to false", static_cast<unsigned>(e));
  if (c->startOffsetMs > 0 && !SeekMilliseconds(&c->vf, c->startOffsetMs)) {
    Release(t, c);
    Deactivate(t, c);
    return;
  }
  c->decodePosition = ov_pcm_tell(&c->vf);
  c->length = std::max<int64_t>(ov_pcm_total(&c->vf, -1), 0);
  {
    std::lock_guard<std::recursive_mutex> guard(t->lock);
    c->loopStart = 0;
    // The whole stream first: ChannelSetLoopStart clamps against this end, so it has to be valid
    // before the voice's own points are applied.
    c->loopEnd = c->length;
    if (c->voice) {
      ChannelSetLoopStart(c, c->voice->loopStart);
      ChannelSetLoopEnd(c, c->voice->loopEnd);
    }
  }
  if (!QueueAndPlay(t, c, c->state == kLooping, startPaused)) {
    Release(t, c);
    Deactivate(t, c);
  }
}

// Refills the buffers the source has finished and notices when it has stopped. At the end of a
// stream, one buffer comes back, its refill gives 0 and the state becomes kDraining; the other
// buffer plays out, the source stops, and the channel is released.
void Service(OggVoiceThread* t, SOggChannel* c, bool looping) {
  ALint processed = 0;
  alGetSourcei(c->source, AL_BUFFERS_PROCESSED, &processed);
  for (ALint i = 0; i < processed; ++i) {
    ALuint b = 0;
    {
      // Unqueuing and dropping the map happen under one lock, because VoicePosition uses the
      // processed count as an index into the maps.
      std::lock_guard<std::recursive_mutex> guard(t->lock);
      alSourceUnqueueBuffers(c->source, 1, &b);
      if (!c->markers.empty()) c->markers.pop_front();
    }
    ++c->buffersCompleted;
    // While draining, finished buffers are only taken off the queue; there is nothing left to
    // decode.
    if (c->state == kDraining || b == 0) continue;
    if (FillBuffer(t, c, b, looping) == 0) c->state = kDraining;
    else alSourceQueueBuffers(c->source, 1, &b);
  }
  ALint state = AL_INITIAL;
  alGetSourcei(c->source, AL_SOURCE_STATE, &state);
  if (state != AL_STOPPED) return;
  // Stopped without draining means the source ran dry before the refill arrived. The newly queued
  // buffers are started again, so a late step costs a gap and not the voice.
  if (c->state != kDraining) {
    alSetPlayListenerMask(c->listenerMask);
    alSourcePlay(c->source);
    return;
  }
  Release(t, c);
  Deactivate(t, c);
}

}  // namespace

// ---------------------------------------------------------------------------
// [Decoding threads and their step]

void OggVoiceThread::Step() {
  bool stop;
  {
    // Takes the requests of all channels in one short hold of the lock. Clearing each command here
    // means it is acted on once; anything the main thread asks from now on waits for the next
    // step.
    std::lock_guard<std::recursive_mutex> guard(lock);
    stop = stopRequested.load();
    for (size_t i = 0; i < channels.size(); ++i) {
      SOggChannel* c = channels[i].get();
      snapshot[i] = c->command;
      c->command = 0;
      c->sound = c->requestedSound;
      c->voice = c->requestedVoice;
      c->requestedOffsetMs = OffsetMilliseconds(c->requestedOffset);
    }
  }
  // Shutdown: every busy channel is released, and commands taken just now are dropped.
  if (stop) {
    for (auto& c : channels)
      if (c->state != kIdle) {
        Release(this, c.get());
        Deactivate(this, c.get());
      }
    return;
  }
  for (size_t i = 0; i < channels.size(); ++i) {
    SOggChannel* c = channels[i].get();
    const uint8_t d = snapshot[i];
    if (c->state == kOpening) continue;
    if (c->state == kOpened) {
      StartPlayback(this, c, false);
      continue;
    }
    // A play replaces whatever the channel was doing, so the old stream is released first. Only a
    // stop also clears the active flag; for a play it already belongs to the new voice.
    if ((d != 0 && (d & kCmdPlay)) || d == kCmdStop) {
      if (c->state != kIdle) Release(this, c);
      if (d == kCmdStop) Deactivate(this, c);
    }
    if (d == 0 && c->state == kIdle) continue;
    if (d & kCmdPlay) {
      c->state = kOpening;
      c->loop = (d & kCmdLoop) != 0;
      // A seek that comes along with a play is its start offset, not a second seek.
      c->startOffsetMs = (d & kCmdSeek) ? c->requestedOffsetMs : 0;
      if (Open(this, c) && c->state == kOpened) {
        // A pause that came before the decoder took the request starts the voice paused.
        StartPlayback(this, c, (d & kCmdPauseFirst) != 0);
      } else {
        c->state = kIdle;
        Deactivate(this, c);
      }
    } else if ((d & kCmdSeek) && c->state != kIdle) {
      // Read before the stop below, which would wipe out the paused state. A voice that was paused
      // is then paused again at its new position.
      ALint sourceState = AL_INITIAL;
      alGetSourcei(c->source, AL_SOURCE_STATE, &sourceState);
      const bool paused = sourceState == AL_PAUSED;
      {
        // Old samples and their maps go together, so a position asked for in between finds no map
        // and reads 0 instead of a stale place.
        std::lock_guard<std::recursive_mutex> guard(lock);
        alSourceStop(c->source);
        UnqueueAll(c);
        c->markers.clear();
        c->buffersCompleted = 0;
      }
      // A seek to or past the end ends the voice, as a play from there does.
      const bool within = SeekMilliseconds(&c->vf, c->requestedOffsetMs);
      c->decodePosition = ov_pcm_tell(&c->vf);
      if (!within || !QueueAndPlay(this, c, c->state == kLooping, paused)) {
        Release(this, c);
        Deactivate(this, c);
        continue;
      }
      alSourcef(c->source, AL_SAMPLE_OFFSET, 0);
    }
    // Also runs for a voice started in this very step.
    if (c->state != kIdle) Service(this, c, c->state == kLooping);
  }
}

namespace {

int DecoderThreadMain(Thread* thread) {
  OggVoiceThread* t = static_cast<OggVoiceThread*>(thread->GetArgument());
  using Clock = std::chrono::steady_clock;
  while (true) {
    const auto begin = Clock::now();
    // Read before the step, not after it: the loop ends only after a Step that itself saw the stop
    // request and released its channels. A request that arrives in the middle of a step gets one
    // more pass.
    const bool stop = t->stopRequested.load();
    t->Step();
    if (stop) break;
    // Counted from the start of the step, so the work is part of the period: a step of 5 ms sleeps
    // about 11, and one longer than 16 ms is followed by the next at once.
    std::this_thread::sleep_until(begin + std::chrono::nanoseconds(kStepNanoseconds));
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// [The player's main-thread calls]

COggAudio::COggAudio() = default;
COggAudio::~COggAudio() { Reset(); }

COggAudio& Ogg_Player() {
  static COggAudio player;
  return player;
}

// Only prepares the thread records; a thread and its channels start when one of its slots is first
// used.
void COggAudio::Init(int32_t threadCount, int32_t voiceCount) {
  Reset();
  m_threadCount = threadCount > 0 ? threadCount : kThreadCount;
  m_voiceCount = voiceCount;
  // Rounded down to whole rounds of threads. With 30 voices and 4 threads there are 28 channels,
  // and slots 28 and 29 have none.
  m_channelCount = voiceCount / m_threadCount * m_threadCount;
  for (int32_t i = 0; i < m_threadCount; ++i) {
    auto t = std::make_unique<OggVoiceThread>();
    t->threadIndex = i;
    m_threads.push_back(std::move(t));
  }
}

// Each thread is joined before its channels are touched, so nothing decodes while they are torn
// down; without a thread, one Step here does the same work. Release comes before alDeleteBuffers
// because a buffer still queued on a source cannot be deleted.
void COggAudio::Reset() {
  for (auto& t : m_threads) {
    if (!t->started) continue;
    t->stopRequested.store(true);
    if (t->threadRunning) {
      t->thread.Join();
    } else {
      t->Step();
    }
    for (auto& c : t->channels) {
      Release(t.get(), c.get());
      alDeleteBuffers(2, c->buffers);
    }
    alGetError();
  }
  m_threads.clear();
}

bool COggAudio::StartThread(OggVoiceThread* t) {
  const int32_t n = m_channelCount / m_threadCount;
  // Refuses when there is no channel per thread or when the highest slot would pass the voice
  // count. With 28 channels on 4 threads, n is 7 and thread 3 ends at slot 3 + 4 * 6 = 27.
  if (n <= 0 || t->threadIndex + m_threadCount * (n - 1) >= m_voiceCount) return false;
  for (int32_t i = 0; i < n; ++i) {
    auto c = std::make_unique<SOggChannel>();
    c->slot = t->threadIndex + m_threadCount * i;
    c->source = Sound_SourceName(c->slot);
    Sound_CheckError("SOggChannel before alGenBuffers");
    alGenBuffers(2, c->buffers);
    Sound_CheckError("SOggChannel alGenBuffers");
    t->channels.push_back(std::move(c));
  }
  // Channels and snapshot must be complete before the thread starts, since its first Step goes
  // through both at once.
  t->snapshot.assign(static_cast<size_t>(n), 0);
  if (!m_polling) {
    t->threadRunning = t->thread.Start(DecoderThreadMain, t, "OggDecoder", kThreadPriorityNormal);
    if (!t->threadRunning) {
      std::printf("Error: Ogg thread was not created, swapping to main thread polling\n");
      // Stays set, so threads wanted later are not created either and are stepped by Update or
      // StepAll.
      m_polling = true;
    }
  }
  t->started = true;
  return true;
}

// Slots are dealt out in turn: with 4 threads, slot 13 belongs to thread 13 % 4 = 1 and is its
// channel 13 / 4 = 3. Starts the thread on first use, and gives null for a slot without a channel.
OggVoiceThread* COggAudio::GetVoiceThread(int32_t slot) {
  if (slot < 0 || m_threads.empty() || slot >= m_channelCount) return nullptr;
  OggVoiceThread* t = m_threads[static_cast<size_t>(slot % m_threadCount)].get();
  if (!t->started && !StartThread(t)) return nullptr;
  return t;
}

SOggChannel* COggAudio::FindChannel(int32_t slot) {
  OggVoiceThread* t = GetVoiceThread(slot);
  if (!t) return nullptr;
  const size_t index = static_cast<size_t>(slot / m_threadCount);
  return index < t->channels.size() ? t->channels[index].get() : nullptr;
}

// Runs `change` on the slot's channel under its thread's lock. Without a channel it is not run and
// the answer is false. The decoding thread waits meanwhile, so `change` should be short.
template <typename Change>
bool COggAudio::WithChannel(int32_t slot, Change&& change) {
  OggVoiceThread* t = GetVoiceThread(slot);
  SOggChannel* c = FindChannel(slot);
  if (!t || !c) return false;
  std::lock_guard<std::recursive_mutex> guard(t->lock);
  change(c);
  return true;
}

// Leaves a request and returns; the file is opened and decoded in the thread's next step. A
// failure there shows up later as an error text and a cleared active flag, not in this result. The
// result is the channel's index within its thread (slot 13 of 4 threads gives 3), or -1 if nothing
// was requested.
int32_t COggAudio::PlaySound(AudioSound* sound, AudioVoice* voice, int32_t group) {
  if (group >= 0) return -1;  // sync groups come with the sync-group work
  if (sound->streamFromFile && sound->filePath.empty()) {
    std::printf("COggAudio::PlaySound- could not find audio file for sound %s\n", sound->name.c_str());
    return -1;
  }
  OggVoiceThread* t = GetVoiceThread(voice->sourceIndex);
  SOggChannel* c = FindChannel(voice->sourceIndex);
  if (!t || !c) return -1;
  {
    std::lock_guard<std::recursive_mutex> guard(t->lock);
    // An assignment, so that anything still pending from the slot's earlier use is dropped. The
    // seek and loop bits are added after it.
    c->command = kCmdPlay;
    c->listenerMask = voice->listenerMask;
    c->requestedOffset = voice->StartOffset();
    if (c->requestedOffset > 0) c->command |= kCmdSeek;
    if (voice->loop) c->command |= kCmdLoop;
    c->requestedSound = sound;
    c->requestedVoice = voice;
    // Set here and not by the decoding thread: otherwise an Update before the next step would take
    // the new voice for one that has ended.
    c->active = true;
    c->buffersCompleted = 0;
    alBufferName(c->buffers[0], sound->name.c_str());
    alBufferName(c->buffers[1], sound->name.c_str());
  }
  return voice->sourceIndex / m_threadCount;
}

// A source that is not playing yet cannot be paused, so a play still waiting for its step is
// marked to start paused.
void COggAudio::PauseSound(int32_t slot) {
  WithChannel(slot, [](SOggChannel* c) {
    ALint state = AL_INITIAL;
    alGetSourcei(c->source, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING) alSourcePause(c->source);
    else if (state != AL_PAUSED && (c->command & kCmdPlay)) c->command |= kCmdPauseFirst;
  });
}

void COggAudio::ResumeSound(int32_t slot, AudioVoice* voice) {
  WithChannel(slot, [voice](SOggChannel* c) {
    ALint state = AL_INITIAL;
    alGetSourcei(c->source, AL_SOURCE_STATE, &state);
    if (state == AL_PAUSED) {
      alSetPlayListenerMask(voice ? voice->listenerMask : c->listenerMask);
      alSourcePlay(c->source);
    } else if (state != AL_PLAYING) {
      c->command &= static_cast<uint8_t>(~kCmdPauseFirst);
    }
  });
}

// Overwrites the command, so a play that no step has taken yet is cancelled without a sound.
void COggAudio::StopSound(int32_t slot) {
  WithChannel(slot, [](SOggChannel* c) { c->command = kCmdStop; });
}

// Added to the pending command: together with a waiting play it becomes the start offset, and on a
// running voice it makes the next step refill both buffers from the new place.
void COggAudio::SetTrackPosition(int32_t slot, float seconds) {
  WithChannel(slot, [seconds](SOggChannel* c) {
    c->command |= kCmdSeek;
    c->requestedOffset = seconds;
  });
}

// Has no effect until the stream is open; StartPlayback then applies the voice's own loop points.
void COggAudio::SetLoopStart(int32_t slot, double seconds) {
  WithChannel(slot, [seconds](SOggChannel* c) { ChannelSetLoopStart(c, seconds); });
}

void COggAudio::SetLoopEnd(int32_t slot, double seconds) {
  WithChannel(slot, [seconds](SOggChannel* c) { ChannelSetLoopEnd(c, seconds); });
}

// Takes effect at the next refill. Buffers already queued play as they were decoded, so a loop
// switched off late may still go round once more.
void COggAudio::SetLoop(int32_t slot, bool loop) {
  WithChannel(slot, [loop](SOggChannel* c) {
    c->loop = loop;
    if (c->state == kPlaying && loop) c->state = kLooping;
    else if (c->state == kLooping && !loop) c->state = kPlaying;
  });
}

// While this is true, a decoder reads the group's data in place and the block must not be freed.
// It takes no lock itself; `holding` changes under Sound_DataLock, so a caller needs that lock for
// an answer that lasts.
bool COggAudio::HoldsAudioGroupData(uint32_t audioGroup) const {
  for (const auto& t : m_threads) {
    if (!t->started) continue;
    for (const auto& c : t->channels)
      if (c->holding && c->holding->audioGroup == audioGroup) return true;
  }
  return false;
}

bool COggAudio::ChannelActive(int32_t slot) {
  bool active = false;
  WithChannel(slot, [&active](SOggChannel* c) { active = c->active; });
  return active;
}

float COggAudio::VoicePosition(int32_t slot, int32_t rate) {
  OggVoiceThread* t = GetVoiceThread(slot);
  SOggChannel* c = FindChannel(slot);
  if (!t || !c || rate <= 0) return 0.0f;
  std::deque<std::vector<OggMarker>> maps;
  ALint offset = 0, processed = 0;
  {
    std::lock_guard<std::recursive_mutex> guard(t->lock);
    // Maps, offset and processed count are taken under one lock, so no refill can shift them
    // against each other.
    maps = c->markers;
    alGetSourcei(c->source, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(c->source, AL_BUFFERS_PROCESSED, &processed);
  }
  if (maps.empty()) return 0.0f;
  // Finished buffers that Service has not removed yet still have their maps in front, so the one
  // now playing is at index `processed`.
  const std::vector<OggMarker>& map =
      static_cast<size_t>(processed) < maps.size() ? maps[static_cast<size_t>(processed)] : maps.back();
  OggMarker m{0, 0};
  // The last pair at or before the offset applies. With {0, 87200} and {1000, 0}, offset 1500 lies
  // 500 frames after the jump to 0, so the position is frame 500, not 88700.
  for (const OggMarker& pair : map)
    if (pair.frame <= offset) m = pair;
  return static_cast<float>(offset - m.frame + m.position) / static_cast<float>(rate);
}

// Steps the threads that the main thread has to run itself; those with a running thread are left
// alone.
void COggAudio::StepAll() {
  for (auto& t : m_threads)
    if (t->started && !t->threadRunning) t->Step();
}

void COggAudio::Update(std::vector<AudioVoice*>& voices) {
  const int64_t now = Audio_NowNanoseconds();
  for (auto& t : m_threads) {
    if (!t->started) continue;
    {
      std::lock_guard<std::recursive_mutex> guard(t->lock);
      if (t->errorPending) {
        std::printf("Error (thread index %d): %s", t->threadIndex, t->errorText.c_str());
        t->errorText.clear();
        t->errorPending = false;
      }
    }
    // Gives a record without a running thread the same 16 ms period that DecoderThreadMain keeps.
    if (!t->threadRunning && now - t->lastPoll > 15999999) {
      t->lastPoll = now;
      t->Step();
    }
    for (auto& c : t->channels) {
      // Slots rise along the channels, so the first one past the list ends the search.
      if (c->slot >= static_cast<int32_t>(voices.size())) break;
      AudioVoice* v = voices[static_cast<size_t>(c->slot)];
      bool channelActive;
      {
        std::lock_guard<std::recursive_mutex> guard(t->lock);
        channelActive = c->active;
      }
      // The voice has ended: its play is over and the voice free again.
      if (v->active && v->compressed && !channelActive) {
        Sound_Tracker().PlayerEnded(v->Source());
        v->active = false;
        // The emitter drops the voice before the voice forgets its emitter.
        if (v->emitter) v->emitter->RemoveVoice(v);
        v->emitter = nullptr;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// [Whole decodes and sound information]

int32_t DecompressOgg(AudioSound* sound) {
  // Gives the name of a new mixer buffer holding the whole sound, or 0 on failure. The sound's
  // rate, channels and sample count are written only on success.
  std::printf("Decoding ogg %s ...\n", sound->name.c_str());
  OggMemory memory{sound->oggData, sound->oggDataLength, 0};
  OggVorbis_File vf;
  const int rc = sound->oggData ? ov_open_callbacks(&memory, &vf, nullptr, 0, kMemoryCallbacks) : -131;
  if (rc < 0) {
    std::printf("Error %d opening ogg stream for %s\n", rc, sound->name.c_str());
    return 0;
  }
  const vorbis_info* info = ov_info(&vf, -1);
  const int32_t channels = info ? info->channels : 0;
  const int32_t rate = info ? static_cast<int32_t>(info->rate) : 0;
  const int64_t total = ov_pcm_total(&vf, -1);
  // Only mono and stereo 16-bit buffers exist. A negative total is refused;
  // so is one past kMaxDecodedBytes (which also keeps the byte count inside
  // the buffer's 32-bit size), rather than wrapped or allocated blindly.
  if (channels < 1 || channels > 2 || rate <= 0 || total < 0) {
    std::printf("Error %d opening ogg stream for %s\n", channels > 2 ? -130 : -131, sound->name.c_str());
    ov_clear(&vf);
    return 0;
  }
  // Two bytes a sample: one minute of 44.1 kHz stereo is 2646000 frames, or 10584000 bytes. An
  // empty stream gives size 0 and is refused below along with the oversized ones.
  const int64_t size = total * (channels == 1 ? 2 : 4);
  uint8_t* samples = size > 0 && size <= kMaxDecodedBytes
                         ? static_cast<uint8_t*>(Audio_AlignedAlloc(static_cast<size_t>(size), 16))
                         : nullptr;
  if (!samples) {
    std::printf("ERROR: failed to allocate buffer of %lld bytes for sound %s\n", static_cast<long long>(size),
                sound->name.c_str());
    ov_clear(&vf);
    return 0;
  }
  int64_t decoded = 0;
  while (decoded < size) {
    int bitstream = 0;
    const int ask = static_cast<int>(std::min<int64_t>(size - decoded, 65536));
    const long got = ov_read(&vf, reinterpret_cast<char*>(samples + decoded), ask, &bitstream);
    if (got < 0) std::printf("ov_read error: %d\n", static_cast<int>(got));
    // Ends at the stream's end or at an error; what was decoded until then is still used.
    if (got <= 0) break;
    decoded += got;
  }
  if (decoded != size)
    std::printf("Ogg unexpected decompressed size: %d (expected: %lld)\n", static_cast<int>(decoded),
                static_cast<long long>(size));
  ov_clear(&vf);
  const int32_t frameBytes = channels * 2;
  // A buffer has to hold whole frames, so a torn last one is cut off.
  decoded -= decoded % frameBytes;
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  if (decoded <= 0 || buffer == 0) {
    if (buffer) alDeleteBuffers(1, &buffer);
    Audio_AlignedFree(samples);
    alGetError();
    return 0;
  }
  alBufferData(buffer, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, samples,
               static_cast<ALsizei>(decoded), rate);
  if (Sound_CheckError("DecompressOgg: alBufferData") != AL_NO_ERROR) {
    alDeleteBuffers(1, &buffer);
    Audio_AlignedFree(samples);
    return 0;
  }
  // From here on the samples belong to the mixer buffer. That is why the failure paths above free
  // them and this one does not.
  alBufferOwnData(buffer);
  sound->rate = rate;
  sound->channels = channels;
  sound->totalSamples = total;
  return static_cast<int32_t>(buffer);
}

// Fills in rate, channels, sample count and length without decoding any audio. If the stream
// cannot be opened, the sound's fields stay as they were.
void Ogg_ReadSoundInfo(AudioSound* sound) {
  if (sound->streamFromFile && sound->filePath.empty()) {
    std::printf("Warning: No path found for asset '%s'\n", sound->name.c_str());
    return;
  }
  OggVorbis_File vf;
  OggMemory memory;
  {
    std::lock_guard<std::mutex> guard(Sound_DataLock());
    memory = {sound->oggData, sound->oggDataLength, 0};
  }
  if (sound->streamFromFile) {
    // A regular file only, never waited for: the game's thread asks this.
    FILE* f = LoadSave_OpenFile(sound->filePath.c_str(), "rb");
    if (!f) return;
    if (ov_open(f, &vf, nullptr, 0) < 0) {
      std::fclose(f);
      return;
    }
  } else {
    if (!memory.data || ov_open_callbacks(&memory, &vf, nullptr, 0, kMemoryCallbacks) < 0) return;
  }
  const vorbis_info* info = ov_info(&vf, -1);
  sound->rate = info ? static_cast<int32_t>(info->rate) : 0;
  sound->channels = info ? info->channels : 0;
  const int64_t total = ov_pcm_total(&vf, -1);
  sound->totalSamples = total;
  // 110250 samples at 44100 Hz give 2.5 s. A negative total, Tremor's error answer, gives length
  // 0.
  sound->length = total >= 0 && sound->rate > 0 ? static_cast<float>(total) / static_cast<float>(sound->rate) : 0.0f;
  // Also closes the file, which the decoder took over when ov_open succeeded.
  ov_clear(&vf);
}
