// Sounds made at run time and sound captured: buffer sounds that play a
// script buffer's bytes in place, play queues that play such blocks one after
// another and record each played block for the scripts, streams of Ogg Vorbis
// files, and recorders over the mixer's capture devices.
//
// Sections: buffer sounds; play queues; streams; recording.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <queue>
#include <unordered_map>

#include "Buffer/Buffer_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Ogg.h"

using namespace mixer;

namespace Sound_Buffers {
namespace {

constexpr int32_t kBufferSoundBase = 100000;
constexpr int32_t kQueueBase = 200000;
constexpr int32_t kStreamBase = 300000;

std::deque<AudioQueueEvent> s_queueEvents;

// The empty slots of each table (buffer sounds, queues, streams), lowest
// first, so that taking the first empty slot does not walk the table: a play
// queue of 100,000 blocks makes and frees as many buffer sounds. Entries are
// checked when taken (a slot may have been taken since, or the table emptied
// at shutdown).
std::priority_queue<size_t, std::vector<size_t>, std::greater<size_t>> s_freeSlots[3];
// Buffer sounds by their mixer buffer, so that a played block's sound is found
// at once (checked against the table when used).
std::unordered_map<int32_t, size_t> s_bufferSoundSlots;

// The blocks of freed queues, the oldest queue first, each queue's in its
// order, let go a frame's share at a time (letting go of 100,000 at once took
// 10 to 17 ms, and their events as much again), with what this frame may still
// let go. A freed queue's slot is taken again only after its last block, so
// that one queue id's events all come from one queue. The mixer never gives a
// buffer's name to another while the context lives, so a name still finds its
// block's sound (or none, if the script freed it meanwhile).
struct ReleasingQueue {
  int32_t queueId;
  size_t queueSlot;
  bool reports;
  std::vector<ALuint> blocks;
  size_t next = 0;
};
std::deque<ReleasingQueue> s_releasing;
int64_t s_releasingBlocks = 0;
int32_t s_releaseBudget = kQueueReleasesPerFrame;

auto& FreeSlots(const std::vector<AudioSound*>& table) {
  if (&table == &Sound_Table(2)) return s_freeSlots[1];
  if (&table == &Sound_Table(3)) return s_freeSlots[2];
  return s_freeSlots[0];
}

// The first empty slot of a table, else a new one at its end.
size_t TakeSlot(std::vector<AudioSound*>& table) {
  auto& free = FreeSlots(table);
  while (!free.empty()) {
    const size_t slot = free.top();
    free.pop();
    if (slot < table.size() && !table[slot]) return slot;
  }
  table.push_back(nullptr);
  return table.size() - 1;
}

// The index is wide: ids come from scripts, and an id near the bottom of the
// integer range less a table's base must not wrap.
AudioSound* Entry(std::vector<AudioSound*>& table, int64_t index) {
  if (index < 0 || static_cast<size_t>(index) >= table.size()) return nullptr;
  return table[static_cast<size_t>(index)];
}

void FreeRecord(std::vector<AudioSound*>& table, size_t slot, bool slotFree = true) {
  AudioSound* s = table[slot];
  table[slot] = nullptr;
  if (slotFree) FreeSlots(table).push(slot);
  if (!s) return;
  if (&table == &Sound_Table(1)) s_bufferSoundSlots.erase(s->mixerBuffer);
  s->DeleteBuffer();
  BufferSound_DropHold(s);
  FadeList_Remove(&s->gain);
  delete s;
}

void StopVoicesOf(int32_t id) {
  for (AudioVoice* v : Voice_Table())
    if (v && static_cast<int32_t>(v->soundId) == id) v->Stop(true);
}

// Unqueues one processed buffer of the source and frees the buffer sound
// playing it; the buffer index that sound played (-1 when none did).
int32_t UnqueueOne(ALuint source) {
  ALuint buffer = 0;
  alSourceUnqueueBuffers(source, 1, &buffer);
  if (buffer == 0) return -1;
  const auto it = s_bufferSoundSlots.find(static_cast<int32_t>(buffer));
  if (it == s_bufferSoundSlots.end()) return -1;
  const AudioSound* sound = Entry(Sound_Table(1), static_cast<int64_t>(it->second));
  if (!sound || sound->mixerBuffer != static_cast<int32_t>(buffer)) return -1;
  return Audio_FreeBufferSound(kBufferSoundBase + static_cast<int32_t>(it->second));
}

// Lets go of the oldest block of the freed queues: its buffer sound and its
// event; the queue's slot after its last block.
void ReleaseOne() {
  ReleasingQueue& queue = s_releasing.front();
  const ALuint buffer = queue.blocks[queue.next++];
  --s_releasingBlocks;
  int32_t bufferIndex = -1;
  const auto it = buffer ? s_bufferSoundSlots.find(static_cast<int32_t>(buffer)) : s_bufferSoundSlots.end();
  if (it != s_bufferSoundSlots.end()) {
    const AudioSound* sound = Entry(Sound_Table(1), static_cast<int64_t>(it->second));
    if (sound && sound->mixerBuffer == static_cast<int32_t>(buffer))
      bufferIndex = Audio_FreeBufferSound(kBufferSoundBase + static_cast<int32_t>(it->second));
  }
  if (queue.reports) s_queueEvents.push_back({queue.queueId, bufferIndex, true});
  if (queue.next == queue.blocks.size()) {
    FreeSlots(Sound_Table(2)).push(queue.queueSlot);
    s_releasing.pop_front();
  }
}

void ReleaseBlocks() {
  for (; s_releaseBudget > 0 && !s_releasing.empty(); --s_releaseBudget) ReleaseOne();
}

bool Reports(int32_t queueId) {
  if (queueId < kQueueBase || queueId >= kStreamBase) return false;
  const AudioSound* queue = Entry(Sound_Table(2), int64_t(queueId) - kQueueBase);
  return queue && queue->queueReports;
}

}  // namespace
}  // namespace Sound_Buffers

using namespace Sound_Buffers;

// ---------------------------------------------------------------------------
// [Buffer sounds]

int32_t Audio_CreateBufferSound(IBuffer* buffer, int32_t bufferIndex, int32_t bytesPerSample, int32_t rate,
                                int32_t offset, int32_t length, int32_t channels) {
  std::vector<AudioSound*>& table = Sound_Table(1);
  const size_t slot = TakeSlot(table);
  auto* sound = new AudioSound;
  table[slot] = sound;
  ALuint name = 0;
  alGenBuffers(1, &name);
  if (Sound_CheckError("Audio_CreateBufferSound(1)") != AL_NO_ERROR || name == 0) {
    FreeRecord(table, slot);
    return -1;
  }
  sound->mixerBuffer = static_cast<int32_t>(name);
  s_bufferSoundSlots[sound->mixerBuffer] = slot;
  const bool stereo = channels == 1;
  ALenum format = bytesPerSample == 1 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
  if (stereo) format = bytesPerSample == 1 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
  const uint8_t* data = buffer ? buffer->GetData() : nullptr;
  alBufferData(name, format, data ? data + offset : nullptr, length, rate);
  if (Sound_CheckError("Audio_CreateBufferSound(2)") != AL_NO_ERROR) {
    FreeRecord(table, slot);
    std::printf("audio_create_buffer_sound: can't create buffer from this data - please check the parameters");
    return -1;
  }
  sound->channels = stereo ? 2 : 1;
  sound->rate = rate;
  const int32_t frames = length / (bytesPerSample * sound->channels);
  sound->length = static_cast<float>(frames) / static_cast<float>(rate);
  sound->bufferIndex = static_cast<uint32_t>(bufferIndex);
  // The mixer reads the script buffer's bytes where they are: held so that
  // deleting it waits and resizing it is refused while the sound exists.
  sound->scriptBuffer = buffer;
  if (buffer) {
    BufferManager_AddRef(buffer);
    buffer->m_PinCount.fetch_add(1);
  }
  return kBufferSoundBase + static_cast<int32_t>(slot);
}

void BufferSounds_ForgetSlots() {
  for (auto& free : s_freeSlots) free = {};
  s_bufferSoundSlots.clear();
  // The blocks' buffer sounds went with the tables, all at once.
  s_releasing.clear();
  s_releasingBlocks = 0;
  s_releaseBudget = kQueueReleasesPerFrame;
}

void BufferSound_DropHold(AudioSound* sound) {
  if (!sound || !sound->scriptBuffer) return;
  IBuffer* buffer = sound->scriptBuffer;
  sound->scriptBuffer = nullptr;
  buffer->m_PinCount.fetch_sub(1);
  BufferManager_Release(buffer);
}

int32_t Audio_FreeBufferSound(int32_t id) {
  const int64_t index = int64_t(id) - kBufferSoundBase;
  std::vector<AudioSound*>& table = Sound_Table(1);
  if (index < 0 || !Entry(table, index)) return -1;
  StopVoicesOf(id);
  const int32_t bufferIndex = static_cast<int32_t>(table[static_cast<size_t>(index)]->bufferIndex);
  FreeRecord(table, static_cast<size_t>(index));
  return bufferIndex;
}

// ---------------------------------------------------------------------------
// [Play queues]

int32_t SoundQueue_Create(int32_t bytesPerSample, int32_t rate, int32_t channels, bool reports) {
  std::vector<AudioSound*>& table = Sound_Table(2);
  const size_t slot = TakeSlot(table);
  auto* queue = new AudioSound;
  queue->mixerBuffer = -1;
  queue->channels = 1;
  queue->length = 0;
  queue->rate = rate;
  queue->queueBytesPerSample = bytesPerSample;
  queue->queueChannels = channels;
  queue->isQueue = true;
  queue->queueReports = reports;
  table[slot] = queue;
  const int32_t id = kQueueBase + static_cast<int32_t>(slot);
  std::printf("create queue %d\n", id);
  return id;
}

int32_t SoundQueue_QueueBuffer(int32_t queueId, IBuffer* buffer, int32_t bufferIndex, int32_t offset,
                               int32_t length) {
  AudioSound* queue = queueId >= kQueueBase ? Entry(Sound_Table(2), int64_t(queueId) - kQueueBase) : nullptr;
  if (!queue) {
    std::printf("audio_queue_buffer_sound: Invalid queue id: %d\n", queueId);
    return -1;
  }
  const int32_t block = Audio_CreateBufferSound(buffer, bufferIndex, queue->queueBytesPerSample, queue->rate, offset,
                                                length, queue->queueChannels);
  AudioSound* blockSound = Sound_Get(block);
  if (!blockSound) {
    std::printf("audio_queue_buffer_sound: Invalid buffer sound id: %d\n", block);
    return -1;
  }
  AudioVoice* v = queue->queueVoice;
  if (!v || v->Fading() || static_cast<int32_t>(v->soundId) != queueId) {
    v = Voice_SetupForQueue(queueId);
    if (!v) {
      std::printf("audio_queue_buffer_sound: Failed to find free voice\n");
      Audio_FreeBufferSound(block);
      return -1;
    }
    queue->queueVoice = v;
  }
  const ALuint name = static_cast<ALuint>(blockSound->mixerBuffer);
  alSourceQueueBuffers(v->Source(), 1, &name);
  Sound_CheckError("audio_queue_buffer_sound (queueing buffer)");
  alSourcei(v->Source(), AL_LOOPING, 0);
  return static_cast<int32_t>(v->voiceId);
}

void Voice_ReleaseProcessedBuffers(AudioVoice* voice, int32_t queueId, bool shutdown) {
  if (!voice || voice->sourceIndex < 0) return;
  const ALuint source = voice->Source();
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  const bool reports = Reports(static_cast<int32_t>(voice->soundId));
  for (ALint i = 0; i < processed; ++i) {
    const int32_t bufferIndex = UnqueueOne(source);
    if (reports) s_queueEvents.push_back({queueId, bufferIndex, shutdown});
  }
}

void SoundQueues_Tick() {
  s_releaseBudget = kQueueReleasesPerFrame;
  ReleaseBlocks();
  std::vector<AudioSound*>& table = Sound_Table(2);
  for (size_t i = 0; i < table.size(); ++i) {
    AudioSound* queue = table[i];
    if (queue && queue->queueVoice) {
      Voice_ReleaseProcessedBuffers(queue->queueVoice, kQueueBase + static_cast<int32_t>(i), false);
    }
  }
}

bool SoundQueue_Free(int32_t id) {
  const int64_t index = int64_t(id) - kQueueBase;
  std::vector<AudioSound*>& table = Sound_Table(2);
  AudioSound* queue = index >= 0 ? Entry(table, index) : nullptr;
  if (!queue) return false;
  bool holdSlot = false;
  if (AudioVoice* v = queue->queueVoice) {
    const ALuint source = v->Source();
    // Played and stopped: every queued block counts as processed.
    alSourcePlay(source);
    alSourceStop(source);
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    const bool reports = Reports(static_cast<int32_t>(v->soundId));
    if (processed > 0) {
      ReleasingQueue released{id, static_cast<size_t>(index), reports, std::vector<ALuint>(size_t(processed))};
      alSourceUnqueueBuffers(source, processed, released.blocks.data());
      s_releasingBlocks += processed;
      s_releasing.push_back(std::move(released));
      holdSlot = true;
    }
    if (static_cast<int32_t>(v->soundId) == id) v->Stop(true);
    queue->queueVoice = nullptr;
  }
  FreeRecord(table, static_cast<size_t>(index), !holdSlot);
  ReleaseBlocks();
  return true;
}

int64_t SoundQueue_CountReleasing() { return s_releasingBlocks; }

void SoundQueue_TakeEvents(std::vector<AudioQueueEvent>* out) {
  out->assign(s_queueEvents.begin(), s_queueEvents.end());
  s_queueEvents.clear();
}

int32_t SoundQueue_CountEvents() { return static_cast<int32_t>(s_queueEvents.size()); }

// ---------------------------------------------------------------------------
// [Streams]

int32_t SoundStream_Create(const char* path) {
  std::vector<AudioSound*>& table = Sound_Table(3);
  const size_t slot = TakeSlot(table);
  auto* stream = new AudioSound;
  stream->mixerBuffer = 0;
  stream->channels = 1;
  stream->length = 0;
  stream->streamFromFile = true;
  stream->compressed = true;
  stream->name = path ? path : "";
  stream->filePath = stream->name;
  table[slot] = stream;
  return kStreamBase + static_cast<int32_t>(slot);
}

int32_t SoundStream_Destroy(int32_t id) {
  if (id < kStreamBase || id >= kStreamBase + 100000) {
    std::printf("audio_destroy_stream : Invalid stream id: %d\n", id);
    return -1;
  }
  AudioSound* stream = Entry(Sound_Table(3), int64_t(id) - kStreamBase);
  if (!stream || stream->destroyed) return -1;
  StopVoicesOf(id);
  stream->destroyed = true;
  return 1;
}

void SoundStreams_Collect() {
  std::vector<AudioSound*>& table = Sound_Table(3);
  for (size_t i = 0; i < table.size(); ++i) {
    if (!table[i] || !table[i]->destroyed) continue;
    const int32_t id = kStreamBase + static_cast<int32_t>(i);
    bool playing = false;
    for (const AudioVoice* v : Voice_Table()) {
      if (v && v->active && static_cast<int32_t>(v->soundId) == id) playing = true;
      if (v && static_cast<int32_t>(v->soundId) == id && Ogg_Player().ChannelActive(v->sourceIndex)) playing = true;
    }
    // A sync group's track keeps the record it plays, and may play again.
    if (!playing && !SyncGroups_UseSound(table[i])) FreeRecord(table, i);
  }
}

// ---------------------------------------------------------------------------
// [Recording]

namespace Sound_Buffers {
namespace {

struct AudioRecorder {
  uint32_t rate = 16000;
  uint32_t format = AL_FORMAT_MONO16;
  std::string name;
  bool recording = false;
  ALCdevice* device = nullptr;
};

std::vector<std::string> s_captureDevices;
std::string s_captureListCache;
bool s_captureListKnown = false;
std::vector<AudioRecorder*> s_recorders;

// The whole NUL-separated list, closing empty name included.
std::string CaptureListText(const char* list) {
  if (!list) return std::string(1, '\0');
  const char* p = list;
  while (*p) p += std::strlen(p) + 1;
  return std::string(list, static_cast<size_t>(p - list) + 1);
}

AudioRecorder* Recording(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= s_recorders.size()) return nullptr;
  AudioRecorder* r = s_recorders[static_cast<size_t>(index)];
  return r && r->recording ? r : nullptr;
}

}  // namespace
}  // namespace Sound_Buffers

int32_t Recorder_CountDevices() {
  const std::string list = CaptureListText(alcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER));
  if (s_captureListKnown && list == s_captureListCache) return static_cast<int32_t>(s_captureDevices.size());
  s_captureListCache = list;
  s_captureListKnown = true;
  s_captureDevices.clear();
  for (const char* p = list.c_str(); *p; p += std::strlen(p) + 1) s_captureDevices.emplace_back(p);
  return static_cast<int32_t>(s_captureDevices.size());
}

int32_t Recorder_DeviceTableSize() { return static_cast<int32_t>(s_captureDevices.size()); }

int32_t Recorder_GetInfo(int32_t device, std::string* name) {
  Recorder_CountDevices();
  if (device < 0 || static_cast<size_t>(device) >= s_captureDevices.size()) {
    std::printf("audio_get_recorder_info: device %d does not exist\n", device);
    return 1;
  }
  if (s_captureDevices[static_cast<size_t>(device)].empty()) {
    std::printf("audio_get_recorder_info: device %d no longer attached\n", device);
    return 1;
  }
  if (name) *name = s_captureDevices[static_cast<size_t>(device)];
  return 0;
}

int32_t Recorder_Start(int32_t device) {
  Recorder_CountDevices();
  if (device < 0 || static_cast<size_t>(device) >= s_captureDevices.size()) {
    std::printf("audio_start_recording: device %d does not exist\n", device);
    return -1;
  }
  const std::string& name = s_captureDevices[static_cast<size_t>(device)];
  if (name.empty()) {
    std::printf("audio_start_recording: device %d not available\n", device);
    return -1;
  }
  AudioRecorder* recorder = nullptr;
  for (AudioRecorder* r : s_recorders)
    if (r && r->name == name) {
      recorder = r;
      break;
    }
  if (!recorder) {
    size_t slot = s_recorders.size();
    for (size_t i = 0; i < s_recorders.size(); ++i)
      if (!s_recorders[i]) {
        slot = i;
        break;
      }
    ALCdevice* capture = alcCaptureOpenDevice(name.c_str(), 16000, AL_FORMAT_MONO16, 32000);
    Sound_CheckError("alcCaptureOpenDevice");
    if (!capture) {
      std::printf("audio_start_recording : Unable to open recording device '%s'\n", name.c_str());
      return -1;
    }
    recorder = new AudioRecorder;
    recorder->device = capture;
    recorder->name = name;
    if (slot == s_recorders.size()) s_recorders.push_back(nullptr);
    s_recorders[slot] = recorder;
  } else if (recorder->recording) {
    std::printf("audio_start_recording: device %d already recording\n", device);
    return -1;
  }
  alcCaptureStart(recorder->device);
  Sound_CheckError("alcCaptureStart");
  recorder->recording = true;
  for (size_t i = 0; i < s_recorders.size(); ++i)
    if (s_recorders[i] == recorder) return static_cast<int32_t>(i);
  std::printf("audio_start_recording: error finding recording device\n");
  return -1;
}

int32_t Recorder_Stop(int32_t index) {
  AudioRecorder* r = Recording(index);
  if (!r) {
    std::printf("audio_stop_recording : recorder %d is not currently recording\n", index);
    return -1;
  }
  alcCaptureStop(r->device);
  alcCaptureCloseDevice(r->device);
  delete r;
  s_recorders[static_cast<size_t>(index)] = nullptr;
  return 0;
}

int32_t Recorder_TableSize() { return static_cast<int32_t>(s_recorders.size()); }

int32_t Recorder_AvailableBytes(int32_t index) {
  AudioRecorder* r = Recording(index);
  if (!r) return 0;
  ALCint samples = 0;
  alcGetIntegerv(r->device, ALC_CAPTURE_SAMPLES, 1, &samples);
  return samples * 2;
}

void Recorder_Read(int32_t index, void* destination, int32_t bytes) {
  if (AudioRecorder* r = Recording(index)) alcCaptureSamples(r->device, destination, bytes / 2);
}

void Recorders_StopAll() {
  for (size_t i = 0; i < s_recorders.size(); ++i)
    if (Recording(static_cast<int32_t>(i))) Recorder_Stop(static_cast<int32_t>(i));
  for (AudioRecorder* r : s_recorders) {
    if (r && r->device) alcCaptureCloseDevice(r->device);
    delete r;
  }
  s_recorders.clear();
  s_captureDevices.clear();
  s_captureListCache.clear();
  s_captureListKnown = false;
}
