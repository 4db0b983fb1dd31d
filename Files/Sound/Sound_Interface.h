// The audio script interface: the one layer through which the built-ins, the
// sequence player, the asset lookups and the main loop reach audio.
//
// Conventions:
// - Every operation first tests g_NoAudio; while it is set the operation
//   touches nothing and answers its neutral value (nothing, -1, 0, 1, false,
//   negative infinity, "<undefined>", no object or an empty list), so a game
//   runs unchanged, only silent. Audio_GetSystem, Audio_CountEmitters and
//   Audio_ListAssets are not gated: they only read tables that stay empty
//   when audio never started.
// - Sound arguments are sound ids or voice ids as Sound_System.h numbers
//   them, passed through unchanged; the sound system tells them apart.
// - Checks the sound system does not make are made here, with script errors
//   (Runtime_Error) that name the built-in.
// - Work that finishes later (ended voices, loaded groups) reaches the
//   scripts only through Audio_Update, once per frame, as asynchronous events
//   with a ds_map.
// - Main thread only.
//
#pragma once

#include <cstdint>
#include <vector>

#include "Base/Base_DebugText.h"
#include "Sound/Sound_Main.h"

class TGObjectBase;
struct AudioPlayParams;

// Asynchronous event kinds posted by Audio_Update and Audio_PostSystemStatus.
constexpr int32_t kAudioEvent_Playback = 'P';    // 80: a voice ended
constexpr int32_t kAudioEvent_Queue = 'J';       // 74: a queued buffer played out
constexpr int32_t kAudioEvent_Group = 'H';       // 72: an audio group loaded
constexpr int32_t kAudioEvent_Recording = 'I';   // 73: captured data
constexpr int32_t kAudioEvent_System = 'K';      // 75: the audio system's status

// Where play requests go: the sound system (Sound_Play) unless replaced; null
// puts the sound system back. For tools and tests that look at the requests
// the built-ins make.
using TAudioPlayHandler = int32_t (*)(const AudioPlayParams& params);
void Audio_SetPlayHandler(TAudioPlayHandler handler);

// An option struct read as a play request (audio_play_sound_ext): defaults,
// then "sound", "priority", "loop", "gain", "offset", "pitch",
// "listener_mask" where present; a "position" struct makes it positioned
// (mode 1, "x", "y", "z", "falloff_ref", "falloff_max", "falloff_fac"), else
// an "emitter" puts it on that emitter (mode 2). Nothing is clamped.
AudioPlayParams AudioPlayParams_FromStruct(TGObjectBase* options);

// ---------------------------------------------------------------------------
// Sounds and voices.

void Audio_StopSound(int32_t id);
void Audio_StopAll(bool immediate);  // immediate: hard stop (game end); else soft stops
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);
bool Audio_Exists(int32_t id);
const char* Audio_GetName(int32_t id);  // "<undefined>" for no sound
int32_t Audio_GetType(int32_t id);      // 1 streamed, 0 other sounds, -1 none
double Audio_SoundLength(int32_t id);   // seconds, -1 none
int32_t Audio_SoundGetGroup(int32_t id);
int32_t Audio_FindByName(const char* name);
// Every live sound id: assets, then buffer sounds, queues and streams.
void Audio_ListAssets(std::vector<int32_t>* out);

void Audio_SoundSetGain(int32_t id, float gain, int32_t timeMs);  // below 0 (or NaN) becomes 0
float Audio_SoundGetGain(int32_t id);
void Audio_SoundSetPitch(int32_t id, float pitch);
float Audio_SoundGetPitch(int32_t id);
void Audio_SetTrackPosition(int32_t id, float seconds);
float Audio_SoundGetTrackPosition(int32_t id);
void Audio_SoundSetLoop(int32_t id, bool loop);
bool Audio_SoundGetLoop(int32_t id);
void Audio_SoundSetLoopStart(int32_t id, double seconds);
double Audio_SoundGetLoopStart(int32_t id);
void Audio_SoundSetLoopEnd(int32_t id, double seconds);
double Audio_SoundGetLoopEnd(int32_t id);
void Audio_SoundSetListenerMask(int32_t id, uint32_t mask);
int32_t Audio_SoundGetListenerMask(int32_t id);

// ---------------------------------------------------------------------------
// System.

int32_t Audio_GetSystem();  // always 1
bool Audio_IsAvailable();
void Audio_SetChannelCount(int32_t count);
// Replaces the whole debug flags word: 0x40000010 on, 0 off.
void Audio_SetDebug(bool on);
double Audio_LinToDb(double x);
double Audio_DbToLin(double db);

// ---------------------------------------------------------------------------
// Listeners: one listener, index 0. The listener mask is the interface's own.

int32_t Audio_GetListenerCount();
int32_t Audio_GetListenerMask();
void Audio_SetListenerMask(uint32_t mask);
// A new ds_map {"name": "default", "mask", "index"} for index 0, else -1.
int32_t Audio_GetListenerInfo(int32_t index);
void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z);
void Audio_ListenerSetVelocity(int32_t listener, float x, float y, float z);
void Audio_ListenerSetOrientation(int32_t listener, float lookX, float lookY, float lookZ, float upX, float upY,
                                  float upZ);
int32_t Audio_GetListenerData(int32_t listener);  // a new ds_map, or -1
void Audio_SetMasterGain(int32_t listener, float gain);
float Audio_GetMasterGain(int32_t listener);
void Audio_SetFalloffModel(int32_t model);

// ---------------------------------------------------------------------------
// Audio groups ("audiogroup%d.dat" beside the program; group 0 always loaded).

bool Audio_GroupLoad(int32_t group);
bool Audio_GroupUnload(int32_t group);
bool Audio_GroupIsLoaded(int32_t group);
double Audio_GroupLoadProgress(int32_t group);
const char* Audio_GroupName(int32_t group);
void Audio_GroupStopAll(int32_t group);
void Audio_GroupSetGain(int32_t group, float gain, int32_t timeMs);
double Audio_GroupGetGain(int32_t group);
void Audio_GroupGetAssets(int32_t group, std::vector<int32_t>* out);

// ---------------------------------------------------------------------------
// Emitters: an index that names no emitter is the script error
// "Audio emitter with index %d does not exist!".

int32_t Audio_EmitterCreate();
void Audio_EmitterFree(int32_t emitter);
bool Audio_EmitterExists(int32_t emitter);
void Audio_EmitterSetPosition(int32_t emitter, float x, float y, float z);
void Audio_EmitterGetPosition(int32_t emitter, float* x, float* y, float* z);
void Audio_EmitterSetVelocity(int32_t emitter, float x, float y, float z);
void Audio_EmitterGetVelocity(int32_t emitter, float* x, float* y, float* z);
void Audio_EmitterSetFalloff(int32_t emitter, float ref, float max, float factor);
void Audio_EmitterSetGain(int32_t emitter, float gain);
float Audio_EmitterGetGain(int32_t emitter);
void Audio_EmitterSetPitch(int32_t emitter, float pitch);
float Audio_EmitterGetPitch(int32_t emitter);
void Audio_EmitterSetListenerMask(int32_t emitter, uint32_t mask);
int32_t Audio_EmitterGetListenerMask(int32_t emitter);
void Audio_EmitterSetBus(int32_t emitter, TGObjectBase* bus);
TGObjectBase* Audio_EmitterGetBus(int32_t emitter);  // null: no object

// ---------------------------------------------------------------------------
// Buffer sounds, play queues, streams and recording.

int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
bool Audio_BufferSoundFree(int32_t sound);
int32_t Audio_QueueCreate(int32_t format, int32_t rate, int32_t channels);
int32_t Audio_QueueSound(int32_t queue, int32_t buffer, int32_t offset, int32_t length);
bool Audio_QueueFree(int32_t queue);
int32_t Audio_StreamCreate(const char* fileName);
int32_t Audio_StreamDestroy(int32_t stream);
int32_t Audio_GetRecorderCount();
int32_t Audio_GetRecorderInfo(int32_t device);  // a new ds_map, or -1
int32_t Audio_StartRecording(int32_t device);
int32_t Audio_StopRecording(int32_t slot);
// The played-block events ('J'), every one waiting, in order.
void Audio_PostQueueEvents();
// The captured-data events ('I'): one new fast buffer per recorder slot with
// data waiting.
void Audio_PostRecordings();

// ---------------------------------------------------------------------------
// Sync groups.

int32_t Audio_SyncGroupCreate(bool looping);
void Audio_SyncGroupDestroy(int32_t group);
int32_t Audio_SyncGroupPlay(int32_t group, int32_t sound);
void Audio_SyncGroupStart(int32_t group);
void Audio_SyncGroupPause(int32_t group);
void Audio_SyncGroupResume(int32_t group);
void Audio_SyncGroupStop(int32_t group);
double Audio_SyncGroupGetTrackPos(int32_t group);
void Audio_SyncGroupDebug(int32_t group);
bool Audio_SyncGroupIsPlaying(int32_t group);
bool Audio_SyncGroupIsPaused(int32_t group);
// The debug overlay's sync group text (each overlay frame while its flag is
// set): the group Audio_SyncGroupDebug chose, its queued buffers and tracks,
// drawn with the overlay's own text and rectangle calls.
void Audio_DebugDraw(const DebugTextPainter& painter);

// ---------------------------------------------------------------------------
// Buses and effects (structs; null: no object).

TGObjectBase* Audio_CreateBus();
TGObjectBase* Audio_CreateEffect(int32_t type, TGObjectBase* params);
void Audio_BusGetEmitters(TGObjectBase* bus, std::vector<double>* out);
void Audio_BusClearEmitters(TGObjectBase* bus);
// A bus struct's engine bus: parameter 0 bypass (0 or 1), 1 gain; 0 when
// the bus is gone. Any value but exactly 0 turns bypass on.
double Audio_BusGetParam(TGObjectBase* bus, int32_t index);
void Audio_BusSetParam(TGObjectBase* bus, int32_t index, double value);
// A bus struct going: its engine bus (never bus 0) and registry entry.
void Audio_BusRelease(TGObjectBase* bus);
