// The sound system's records, shared by its own files and its tests: gains
// with fades, sounds, voices, audio groups and the tracker of ended plays.
// Everything outside Files/Sound goes through Sound_System.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Sound/Sound_System.h"

struct Thread;
struct AudioEmitter;
struct AudioVoice;
class AudioBus;
class IBuffer;

// ---------------------------------------------------------------------------
// Gains

// The audio clock in nanoseconds (the engine clock, so tests can drive it).
int64_t Audio_NowNanoseconds();

// A gain that is steady or fades linearly over a time.
struct GainRamp {
  float current = 1.0f;
  float start = 1.0f;
  float target = 1.0f;
  float delta = 0.0f;
  int64_t startTime = 0;
  int64_t endTime = 0;
  float rate = 0.0f;

  GainRamp() = default;
  explicit GainRamp(float v) : current(v), start(v), target(v) {}
  // A positive time starts a fade (the ramp joins the fade list); otherwise
  // the value is taken at once.
  void Set(float value, int32_t timeMs);
  // Advances a fade to now: true while it is still fading.
  bool Update();
};

// The fading ramps, newest first. Removing a ramp drops all its entries.
void FadeList_Add(GainRamp* ramp);
void FadeList_Remove(GainRamp* ramp);
void FadeList_Update();  // advances every entry, drops finished ones
int32_t FadeList_Count();
void FadeList_Clear();

// ---------------------------------------------------------------------------
// Sounds

// Sound entry kinds of the "SOND" chunk.
constexpr int32_t kSoundKind_Streamed = 100;
constexpr int32_t kSoundKind_Wav = 101;
constexpr int32_t kSoundKind_Compressed = 102;
constexpr int32_t kSoundKind_DecodeOnLoad = 103;

struct AudioSound {
  std::string name;
  GainRamp gain{1.0f};
  float pitch = 1.0f;
  double loopStart = 0;
  double loopEnd = 0;
  const uint8_t* data = nullptr;  // {uint32 length, bytes}; never owned
  uint32_t bufferIndex = 0;
  uint32_t dataIndex = 0;
  int32_t mixerBuffer = -1;  // 0 or -1: none
  bool streamFromFile = false;
  bool compressed = false;
  bool decodeOnLoad = false;
  bool destroyed = false;
  const uint8_t* oggData = nullptr;
  uint32_t oggDataLength = 0;
  std::string filePath;
  float length = 0;
  int32_t rate = 0;
  int32_t channels = 1;
  int64_t totalSamples = 0;
  float trackPosition = 0;
  uint32_t audioGroup = 0;
  bool isQueue = false;
  // Buffer sounds: the script buffer the mixer buffer plays from in place,
  // held (reference and pin) while the sound exists.
  IBuffer* scriptBuffer = nullptr;
  // Play queues.
  int32_t queueBytesPerSample = 2;
  int32_t queueChannels = 0;  // 0 mono, 1 stereo, 2 3d
  AudioVoice* queueVoice = nullptr;
  bool queueReports = true;

  bool PlaysThroughPlayer() const { return streamFromFile || compressed; }
  // Makes the mixer buffer from the data (WAV, or a whole Ogg decode).
  void CreateBuffer();
  void DeleteBuffer();
};

// The sound of an id (asset, buffer sound, queue, stream), or null.
AudioSound* Sound_Get(int32_t id);
// One "SOND" entry.
struct SoundEntry {
  int32_t kind = kSoundKind_Wav;
  const char* fileName = nullptr;
  float volume = 1.0f;
  int32_t audioGroup = 0;
  int32_t dataIndex = 0;
};
int32_t Sound_Add(const SoundEntry& entry);
// `data` points at {uint32 length, bytes}, or null.
void Sound_AttachData(int32_t group, int32_t dataIndex, const uint8_t* data);
int32_t Sound_AssetCount();  // slots of the asset table

// ---------------------------------------------------------------------------
// Voices

struct AudioVoice {
  bool active = false;
  int32_t stopCountdown = 0;
  bool compressed = false;
  bool stoppedByCall = false;
  int32_t sourceIndex = -1;
  uint32_t voiceId = 0;
  uint32_t soundId = 0;
  float priority = 1.0f;
  bool loop = false;
  GainRamp gain{1.0f};
  float startOffset = 0;
  float pitch = 1.0f;
  uint32_t listenerMask = 1;
  AudioEmitter* emitter = nullptr;
  double loopStart = 0;
  double loopEnd = 0;

  bool Fading() const { return stopCountdown > 0; }
  uint32_t Source() const;  // the mixer source name of the voice's slot
  void Stop(bool hard);
  void Reset();
  void Pause();
  void Resume();
  bool IsPlaying();  // active, not fading, playing or paused
  float EffectiveGain() const;
  float EffectivePitch() const;
  float StartOffset() const;
};

// The mixer source of voice slot `slot` (0 outside the table).
uint32_t Sound_SourceName(int32_t slot);
AudioVoice* Voice_Find(int32_t voiceId);  // active, not fading
// The voice table (for the Ogg player and tests).
std::vector<AudioVoice*>& Voice_Table();
// Finds or steals a voice for a play.
AudioVoice* Voice_Alloc(int32_t soundId, float priority);
// A voice set up (not started) for a play queue, priority 10; null when none.
AudioVoice* Voice_SetupForQueue(int32_t queueId);

// ---------------------------------------------------------------------------
// Emitters, the listener and falloff (Sound_Emitters.cpp)

// A point in space that voices play on; its voices follow it every tick.
struct AudioEmitter {
  float x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;
  bool active = false;
  float falloffRef = 100.0f;
  float falloffMax = 100000.0f;
  float falloffFactor = 1.0f;
  float gain = 1.0f;
  float pitch = 1.0f;
  uint32_t listenerMask = 1;
  std::vector<AudioVoice*> voices;  // slots may be empty
  AudioBus* bus = nullptr;          // the main bus once routed

  // The first empty slot or one holding an inactive voice takes it, else it
  // is appended; the slot.
  int32_t AddVoice(AudioVoice* voice);
  // Empties the voice's slot and clears the voice's emitter.
  void RemoveVoice(AudioVoice* voice);
  // Called by the bus manager while routing: every voice follows.
  void SetBus(AudioBus* newBus);
};

// "fails" below: the call answers 1 and changes nothing; 0 is success.
int32_t Emitter_Create();
// -1 gives none silently; past the table: a warning and none; inactive: none.
AudioEmitter* Emitter_Get(int32_t index);
bool Emitter_Exists(int32_t index);
int32_t Emitter_Free(int32_t index);
int32_t Emitter_SetPosition(int32_t index, float x, float y, float z);
int32_t Emitter_SetVelocity(int32_t index, float vx, float vy, float vz);
int32_t Emitter_SetFalloff(int32_t index, float ref, float max, float factor);
int32_t Emitter_SetGain(int32_t index, float gain);
int32_t Emitter_SetPitch(int32_t index, float pitch);
int32_t Emitter_SetListenerMask(int32_t index, uint32_t mask);
int32_t Emitter_SetBus(int32_t index, int32_t busId);
int32_t Emitter_GetPosition(int32_t index, float out[3]);
int32_t Emitter_GetVelocity(int32_t index, float out[3]);
int32_t Emitter_GetGain(int32_t index, float* out);
int32_t Emitter_GetPitch(int32_t index, float* out);
int32_t Emitter_GetListenerMask(int32_t index, uint32_t* out);
int32_t Emitter_GetBus(int32_t index, int32_t* out);
// Active emitters; the highest index holding a record (-1 none); table size.
int32_t Emitter_Count(int32_t* lastIndex, int32_t* tableSize);
// Records creates have looked at since start-up (one each when none was
// left by a free that has since been taken).
int64_t Emitter_SlotsLooked();
// The tick's step: playing voices follow their emitter, ended ones leave.
void Emitters_Tick();
// Shutdown: every record deleted.
void Emitters_Destroy();
// The records in index order, free ones included.
std::vector<AudioEmitter*>& Emitter_Table();

// The one listener (index 0, "default", mask 1).
struct AudioListener {
  float x = 0, y = 0, z = 0;
  float vx = 0, vy = 0, vz = 0;
  float orientation[6] = {0, 0, -1, 0, 1, 0};
  float masterGain = 1.0f;
  bool changed = true;

  // Hands position, velocity and orientation to the mixer (every tick).
  void Apply();
};
AudioListener& Sound_Listener();
int32_t Listener_SetPosition(int32_t index, float x, float y, float z);
int32_t Listener_SetVelocity(int32_t index, float vx, float vy, float vz);
int32_t Listener_SetOrientation(int32_t index, const float orientation[6]);
int32_t Listener_SetMasterGain(int32_t index, float gain);
float Listener_GetMasterGain(int32_t index);
// Position, velocity, orientation: 12 floats.
int32_t Listener_GetData(int32_t index, float out[12]);

// The falloff model of positional plays (0..8; 0 at start).
void Sound_SetFalloffModel(int32_t model);
int32_t Sound_GetFalloffModel();
// Start-up: the stored model back to 0, the mixer's own model left alone.
void Sound_ResetFalloffModel();
// The mixer's distance-model constant of the stored model; -1 for an unknown one.
int32_t Sound_FalloffModelToAL();

// ---------------------------------------------------------------------------
// Play tracker: each play's end is reported exactly once.
//
// A play through the Ogg player (`streamed`) ends when its channel does, which
// the player reports with PlayerEnded: its source stopping in the mixer is
// not its end, as a decoder that falls behind (a busy machine) lets the
// source run dry and then plays it on.

class AudioPlayTracker {
 public:
  void Register(uint32_t source, int32_t voiceId, int32_t soundId, bool streamed = false);
  void Stopped(uint32_t source);
  // From the mixer thread: sources that ran out of data while playing.
  void Ended(const uint32_t* sources, int32_t count);
  // From the Ogg player: the channel of the play on `source` has ended.
  void PlayerEnded(uint32_t source);
  void Tick();
  void Flush();
  bool PopEnded(AudioPlayRecord* out);
  void Clear();

 private:
  struct Entry {
    AudioPlayRecord record;
    bool streamed;
  };
  int32_t CountEnded(uint32_t source) const;

  std::mutex m_mutex;
  std::map<uint32_t, std::deque<Entry>> m_perSource;
  std::vector<uint32_t> m_ended;
  std::deque<AudioPlayRecord> m_output;
};
AudioPlayTracker& Sound_Tracker();

// ---------------------------------------------------------------------------
// Audio groups

enum AudioGroupState : uint32_t { kGroupUnloaded = 0, kGroupLoading = 1, kGroupLoaded = 2, kGroupUnloading = 3 };

struct AudioGroup {
  uint32_t state = kGroupUnloaded;
  uint32_t id = 0;
  uint32_t reserved = 0;
  std::atomic<uint32_t> progress{0};
  bool loadThreadStarted = false;
  std::atomic<bool> loadFinished{false};
  uint8_t* groupData = nullptr;
  std::string name;
  Thread* loadThread = nullptr;
  std::vector<AudioSound*> sounds;
  GainRamp gain{1.0f};

  void AddSound(AudioSound* sound);
  void SetState(uint32_t newState);
};
AudioGroup* AudioGroup_Get(int32_t id);
void AudioGroups_Tick();
void AudioGroups_Destroy();  // shutdown: waits for load threads, frees every group and group block
// Group data blocks handed back: what AudioGroup_PopFreeBlock gives.
void AudioGroup_QueueFreeBlock(uint8_t* block);

// Guards where sounds' audio data lies (`data`, `oggData`, `oggDataLength`)
// against the threads that open it (load, decoding and sync-group threads):
// a reader takes the pointer under it, and a decoder (a voice's channel, a
// sync-group track) records under it which sound's data it holds open, so that
// an audio group's block is freed only once no decoder holds it. Taken alone
// (no other lock is taken under it).
std::mutex& Sound_DataLock();

// Asset and sound tables at shutdown.
void Sound_FreeAllSounds();
// The table of buffer sounds (1), play queues (2) or streams (3), by id div
// 100000; empty slots are null.
std::vector<AudioSound*>& Sound_Table(int32_t kind);

// ---------------------------------------------------------------------------
// Buffer sounds, play queues, streams and recording (Sound_Buffers.cpp)

// A sound over bytes offset .. offset + length of the buffer, played in place
// (the buffer is held, and refuses to move, until the sound is freed).
// Bytes per sample 1 or 2; channels 0 mono, 1 stereo, 2 3d (played as mono).
// The id (100000 + slot), or -1.
int32_t Audio_CreateBufferSound(IBuffer* buffer, int32_t bufferIndex, int32_t bytesPerSample, int32_t rate,
                                int32_t offset, int32_t length, int32_t channels);
// Stops its voices, frees it; the buffer index it played, or -1 for no such sound.
int32_t Audio_FreeBufferSound(int32_t id);
// Lets go of the script buffer a sound holds (shutdown, after its mixer buffer).
void BufferSound_DropHold(AudioSound* sound);
// The tables of run-time sounds emptied (shutdown): their slot indexes go too.
void BufferSounds_ForgetSlots();

struct AudioQueueEvent {
  int32_t queueId = 0;
  int32_t bufferIndex = -1;
  bool shutdown = false;
};
int32_t SoundQueue_Create(int32_t bytesPerSample, int32_t rate, int32_t channels, bool reports);
// Queues a block on the queue's voice (set up, not started): the voice id, or -1.
int32_t SoundQueue_QueueBuffer(int32_t queueId, IBuffer* buffer, int32_t bufferIndex, int32_t offset,
                               int32_t length);
// Stops the queue and unqueues its blocks; they are let go (their buffer
// sounds freed, their script buffers released, their events recorded) at most
// kQueueReleasesPerFrame a frame with those of other freed queues, the first
// at once. The queue's id is not given to a new queue until its last block is.
bool SoundQueue_Free(int32_t id);
constexpr int32_t kQueueReleasesPerFrame = 8192;
// Blocks of freed queues still to be let go.
int64_t SoundQueue_CountReleasing();
// Unqueues the played blocks of the voice's source, frees their buffer sounds
// and records them for the queue's events.
void Voice_ReleaseProcessedBuffers(AudioVoice* voice, int32_t queueId, bool shutdown);
// The tick's step: a frame's share of the freed queues' blocks, then every
// queue's played blocks.
void SoundQueues_Tick();
void SoundQueue_TakeEvents(std::vector<AudioQueueEvent>* out);
int32_t SoundQueue_CountEvents();

int32_t SoundStream_Create(const char* path);
int32_t SoundStream_Destroy(int32_t id);  // 1, or -1
// The tick's step: destroyed streams no voice plays any more are freed.
void SoundStreams_Collect();

int32_t Recorder_CountDevices();     // after a refresh of the device table
int32_t Recorder_DeviceTableSize();  // no refresh
// 0 with the device's name, or 1 (printed why).
int32_t Recorder_GetInfo(int32_t device, std::string* name);
int32_t Recorder_Start(int32_t device);  // recorder index, or -1
int32_t Recorder_Stop(int32_t recorder);  // 0, or -1
int32_t Recorder_TableSize();
int32_t Recorder_AvailableBytes(int32_t recorder);
void Recorder_Read(int32_t recorder, void* destination, int32_t bytes);
// Shutdown: every recorder stopped, the device table emptied.
void Recorders_StopAll();

// ---------------------------------------------------------------------------
// Buses and effects as the sound system offers them (Sound_Buses.cpp): thin
// calls on the bus manager; ids are bus ids and effect ids.

int32_t Bus_Create();
void Bus_Destroy(int32_t busId);          // never bus 0
void Bus_ClearEmitters(int32_t busId);    // its active emitters back to the main bus
void Bus_ListEmitters(int32_t busId, std::vector<int32_t>* out);  // active ones, in index order
int32_t Bus_CountEmitters(int32_t busId); // its list, freed emitters included
int32_t Bus_GetParam(int32_t busId, int32_t parameter, double* out);  // 0, or 1 for an unknown bus
void Bus_SetParam(int32_t busId, int32_t parameter, double value);
int32_t Bus_SetEffect(int32_t busId, int32_t slot, int32_t effectId);  // non-zero: no bus or effect
int32_t Bus_TakeEffect(int32_t busId, int32_t slot);  // the id that was there, or -1
int32_t Sound_CreateEffect(int32_t type, const std::vector<double>& values);
void Sound_FreeEffect(int32_t effectId);
void Sound_SetEffectParam(int32_t effectId, int32_t parameter, double value);
void Sound_LinkEqBand(int32_t eqId, int32_t band, int32_t effectId);
int32_t Sound_GetDeviceRate();  // 0 without a device
double Sound_DbToLinear(double db);
double Sound_LinearToDb(double x);

// ---------------------------------------------------------------------------
// Sync groups (Sound_SyncGroup.cpp): tracks played in lockstep on one source.
// A group index that names no group is ignored (-1, false or 0 answered).

int32_t SyncGroup_Create(bool looping);
void SyncGroup_Destroy(int32_t index);
// Every group stopped and freed (shutdown, a change of the voice count).
void SyncGroups_DestroyAll();
// The track index, or -1 (a full group prints the track-limit warning).
int32_t SyncGroup_AddTrack(int32_t index, AudioSound* sound);
// Commands the group's thread carries out at its next pass; a later command
// replaces one not yet taken. Start needs a track.
void SyncGroup_Start(int32_t index);
void SyncGroup_Stop(int32_t index);
void SyncGroup_Pause(int32_t index);
void SyncGroup_Resume(int32_t index);
bool SyncGroup_IsPlaying(int32_t index);  // playing or paused
bool SyncGroup_IsPaused(int32_t index);
int32_t SyncGroup_GetRate(int32_t index);      // 0 before the first track
int32_t SyncGroup_GetChannels(int32_t index);  // 1 mono, 2 stereo, 0 before the first track
double SyncGroup_GetTrackPos(int32_t index);   // seconds, -1 when not known
int32_t SyncGroup_RestartCount(int32_t index);
int32_t SyncGroup_Count();                     // slots
// True while a track holds the data of a sound of the audio group open; the
// caller holds Sound_DataLock.
bool SyncGroups_HoldAudioGroupData(uint32_t audioGroup);
// True while a track of some group plays, or may play again, the sound (a
// destroyed stream's record waits for it).
bool SyncGroups_UseSound(const AudioSound* sound);
// The tick's step: the groups' errors printed, failed groups destroyed, the
// tracks' gains handed to the groups' threads.
void SyncGroups_Update();
// Tests: groups made from now on start no thread; StepAll runs one pass of each.
void SyncGroup_SetPolling(bool polling);
void SyncGroups_StepAll();
void SyncGroup_SetDebugGroup(int32_t index);
int32_t SyncGroup_GetDebugGroup();

// The sound system's checked operations (script interface).
int32_t TGAL_SyncGroupCreate(bool looping);
int32_t TGAL_SyncGroupPlay(int32_t group, int32_t soundId);

// One line of the sync group debug text, with the queued-buffer boxes drawn
// under the line that has them.
struct SyncGroupDebugLine {
  int32_t x = 10;
  int32_t y = 100;
  uint32_t colour = 0xffffffffu;
  std::string text;
  int32_t boxes = 0;
  float played = 0;
};
std::vector<SyncGroupDebugLine> SyncGroup_DebugLines();

// ---------------------------------------------------------------------------
// Shared values

// True between Audio_Init and Audio_Quit.
extern bool g_AudioInitialised;
