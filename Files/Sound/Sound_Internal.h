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
struct AudioEmitter;  // emitters come with the positional sound work; none exist yet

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

// No emitters yet: every index gives none.
AudioEmitter* Emitter_Get(int32_t index);

// ---------------------------------------------------------------------------
// Play tracker: each play's end is reported exactly once.

class AudioPlayTracker {
 public:
  void Register(uint32_t source, int32_t voiceId, int32_t soundId);
  void Stopped(uint32_t source);
  void Ended(const uint32_t* sources, int32_t count);
  void Tick();
  void Flush();
  bool PopEnded(AudioPlayRecord* out);
  void Clear();

 private:
  int32_t CountEnded(uint32_t source) const;

  std::mutex m_mutex;
  std::map<uint32_t, std::deque<AudioPlayRecord>> m_perSource;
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

// Asset and sound tables at shutdown.
void Sound_FreeAllSounds();

// ---------------------------------------------------------------------------
// Shared values

// True between Audio_Init and Audio_Quit.
extern bool g_AudioInitialised;
