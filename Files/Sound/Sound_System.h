// The sound system as the rest of the engine calls it: start-up, the frame
// tick and shutdown, playing, stopping, pausing and querying sounds and voices,
// their gains, pitch, positions and loop points, the chunk readers of the data
// file and the audio groups.
//
// Conventions:
// - Ids: one int32 space for everything playable. 0..99999 sound assets,
//   100000.. buffer sounds, 200000.. play queues, 300000.. streams (id div
//   100000 picks the table), 400000 and up voice ids, one per play from
//   400001 and never reused within a run. Calls taking "id" accept both kinds
//   and split at 400000.
// - Main thread only, unless said otherwise. Problems are printed on standard
//   output and answered with a neutral value (-1, 0, false or nothing).
// - Nothing here may run before Audio_Init; the calls are safe (and neutral)
//   after Audio_Quit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct GameChunk;
class GameImage;
struct GameFileError;

// One play request (the script interface fills it from a built-in's
// arguments; defaults as a new request has them).
struct AudioPlayParams {
  int32_t play_mode = 0;  // 0 plain; 1 at a position (x, y, z, falloff); 2 on an emitter
  int32_t sound = -1;     // sound id (asset, buffer sound, queue or stream)
  double priority = 0;
  bool loop = false;
  double gain = 1.0;
  double offset = -1.0;  // seconds; exactly -1: the sound's own track position
  double pitch = 1.0;
  int32_t listener_mask = 1;
  float x = 0, y = 0, z = 0;
  float falloff_ref = 0;
  float falloff_max = 0;
  float falloff_fac = 1.0f;
  int32_t emitter = -1;

  // Plays the request through the script interface (Sound_Interface.cpp):
  // the voice id, or -1 (also with audio off).
  int32_t Play() const;
};

// One ended play, for the ended-sound event ("sound_id" = voiceId,
// "asset_id" = soundId, "was_stopped").
struct AudioPlayRecord {
  int32_t voiceId = 0;
  int32_t soundId = 0;
  bool wasStopped = false;
};

// First voice id of a run; ids at or above kVoiceIdBase are voice ids.
constexpr int32_t kVoiceIdBase = 400000;
constexpr int32_t kFirstVoiceId = 400001;

// ---------------------------------------------------------------------------
// Start-up, frame, shutdown.

// Opens the output device and the mixer context, makes the sources (128) and
// the mixer buffers of group 0's sounds.
void Audio_Init();
// Once per frame: device check, ended plays, groups, the Ogg player, fades,
// voice gains and soft-stop countdowns.
void Audio_Tick();
// Stops everything and frees every record, the sources and the context.
void Audio_Quit();
// True once Audio_Init has run (and Audio_Quit has not).
bool Audio_IsInitialised();

// ---------------------------------------------------------------------------
// Playing and controlling (sound ids and voice ids as above).

// Plays the request: the voice id, or -1 (the reason printed).
int32_t Sound_Play(const AudioPlayParams& params);
void Sound_Stop(int32_t id);            // soft stop: muted now, the source stops two ticks later
void Sound_StopAll(bool hard);
void Sound_Pause(int32_t id);
void Sound_PauseAll();
void Sound_Resume(int32_t id);
void Sound_ResumeAll();
bool Sound_IsPlaying(int32_t id);
bool Sound_IsPaused(int32_t id);
bool Sound_Exists(int32_t id);
int32_t Sound_GetType(int32_t id);      // 1 streamed from a file, 0 other sounds, -1 none
int32_t Sound_GetGroup(int32_t id);     // -1 for none
const char* Sound_GetName(int32_t id);  // asset name, or null
int32_t Sound_FindByName(const char* name);  // last asset of that name, -1 none
int32_t Sound_CountAll();
void Sound_ListAll(std::vector<int32_t>* out);
bool Sound_IsAvailable();
// max(count, 2) rounded up to a multiple of 4; a change stops every voice.
void Sound_SetChannelCount(int32_t count);
int32_t Sound_GetChannelCount();
// Reads and clears the mixer's error; prints it with the label when set.
int32_t Sound_CheckError(const char* label);
// The file a streamed sound plays from, or null.
const char* Sound_GetFilePath(int32_t id);

// Gains (time in milliseconds; 0 sets at once), pitch, listener mask.
void Sound_SetGain(int32_t id, float gain, int32_t timeMs);
float Sound_GetGain(int32_t id);
void Sound_SetPitch(int32_t id, float pitch);
float Sound_GetPitch(int32_t id);
void Sound_SetListenerMask(int32_t id, uint32_t mask);
uint32_t Sound_GetListenerMask(int32_t id);
// Lengths and positions in seconds.
float Sound_GetLength(int32_t id);
void Sound_SetTrackPosition(int32_t id, float seconds);
float Sound_GetTrackPosition(int32_t id);
void Sound_SetLoopStart(int32_t id, double seconds);
void Sound_SetLoopEnd(int32_t id, double seconds);
double Sound_GetLoopStart(int32_t id);
double Sound_GetLoopEnd(int32_t id);
void Sound_SetLoop(int32_t id, bool loop);
bool Sound_GetLoop(int32_t id);

// Takes the oldest ended play: true with `out` filled, false when none.
bool Sound_PopEndedPlay(AudioPlayRecord* out);

// One mixer source as the debug overlay's audio window shows it.
struct AudioDebugVoice {
  int32_t sourceId = 0;
  int32_t bufferId = -1;          // -1 without a buffer
  std::string bufferName;         // "none" without a buffer
  int32_t buffersProcessed = 0;
  int32_t buffersQueued = 0;
  int32_t gain = 0;               // the gain times 65535, truncated
  int32_t position = 0;           // frame within the buffer
  float progress = 0;             // position / the buffer's frames; 0 without a buffer
  int32_t state = 0;              // 0 initial, 1 playing, 2 paused, 3 stopped
};
// One record per mixer source, in the mixer's order: 0, or 1 (nothing
// written) without a mixer context.
int32_t Sound_DebugSnapshot(std::vector<AudioDebugVoice>* out);
int32_t Sound_DebugSourceCount();  // 0 without a mixer context
// One recent output block of the mixer as the audio window plots it: a copy
// of its interleaved samples (16-bit integers or floats).
struct AudioDebugBlock {
  std::vector<uint8_t> samples;  // empty: nothing mixed at this position yet
  int32_t frames = 0;
  int32_t channels = 0;
  int32_t bytesPerSample = 0;
};
// The last block mixed at each position of the mixer's recent-block list (as
// many as that list has ever held). Any thread; the first call starts the
// mixer keeping copies, so it gives nothing until the next block. `out`
// keeps its storage between calls.
void Sound_DebugRecentBlocks(std::vector<AudioDebugBlock>* out);

// ---------------------------------------------------------------------------
// Chunk readers (false and nothing read with audio off or for a damaged
// chunk, the error then filled).

bool Sound_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// The "AUDO" list: `base`..`end` is the image the offsets count from.
bool AudioData_Load(const uint8_t* base, const uint8_t* end, size_t listOffset, int32_t groupId,
                    GameFileError* error);
bool AudioGroup_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// Reads the kept "SOND", "AGRP" and "AUDO" chunks of the loaded data file.
bool Sound_PrepareFromDataFile();
// The switch: readers read nothing while audio is off ("-noaudio").
void Sound_SetAudioEnabled(bool enabled);

// ---------------------------------------------------------------------------
// Audio groups.

int32_t AudioGroup_Create(const char* name);
// `block` holds the group file ("audiogroup%d.dat") whose list the sounds'
// data already points into; the group owns it while loaded.
bool AudioGroup_BeginLoad(int32_t id, uint8_t* block);
bool AudioGroup_BeginUnload(int32_t id);
bool AudioGroup_IsLoaded(int32_t id);
bool AudioGroup_IsUnloaded(int32_t id);
void AudioGroup_SetGain(int32_t id, float gain, int32_t timeMs);
float AudioGroup_GetGain(int32_t id);
const char* AudioGroup_GetName(int32_t id);
double AudioGroup_GetProgress(int32_t id);
int32_t AudioGroup_Count();
int32_t AudioGroup_CountSounds(int32_t id);
void AudioGroup_ListSounds(int32_t id, std::vector<int32_t>* out);
void AudioGroup_StopAll(int32_t id);
int32_t AudioGroup_PopLoaded();   // oldest loaded group id, -1 none
uint8_t* AudioGroup_PopFreeBlock();  // oldest group block to free (with operator delete[]), or null
// Attaches a group file's audio data (the image `base`..`end`, the list at
// `listOffset`) to the group's sounds; false with the error for a damaged list.
bool AudioGroup_AttachFile(int32_t id, const uint8_t* base, const uint8_t* end, size_t listOffset,
                           GameFileError* error);
