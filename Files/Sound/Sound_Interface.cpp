// The audio script interface: the "-noaudio" gate, play requests, audio
// group files, the per-frame step with its asynchronous events, and the
// operations that only forward to the sound system.
#include "Sound/Sound_Interface.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_EngineServices.h"
#include "Base/Base_SaveArea.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "DataFile/DataFile_GameFile.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Sound/Sound_BusStructs.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_System.h"
#include "Support/Support_Data_Structures.h"

// When set, the calls below give fixed answers such as -1, 0 or false instead of entering the
// sound system. Audio_ListAssets and Audio_CountEmitters forward regardless of it.
bool g_NoAudio = false;

// Names kept apart from the sound system's, which shares a unity batch.
namespace {

// While this is null, plays go straight to Sound_Play.
TAudioPlayHandler s_interfacePlayHandler = nullptr;
// Streamed sounds whose file has been found once; never looked up again.
std::set<int32_t> s_interfaceStreamFilesFound;
// Listeners that hear new voices by default (the interface's own word).
int32_t s_interfaceListenerMask = 1;

constexpr const char* kInterfaceNoName = "<undefined>";
constexpr uint32_t kInterfaceDebugFlags = 0x40000010u;
constexpr uint32_t kInterfaceSyncDebugFlags = 0x40000020u;

// The byte layout of a group file: the "AUDO" chunk's id, size and list.
constexpr size_t kGroupFileChunkId = 8;
constexpr size_t kGroupFileChunkSize = 12;
// The list follows two 4-byte words at offsets 8 and 12, so a file shorter than 16 bytes cannot
// hold a complete header.
constexpr size_t kGroupFileList = 16;

}  // namespace

// ---------------------------------------------------------------------------
// Play requests

void Audio_SetPlayHandler(TAudioPlayHandler handler) { s_interfacePlayHandler = handler; }

int32_t AudioPlayParams::Play() const {
  if (g_NoAudio) return -1;
  // A null path means there is no separate file to look for. The set is keyed by sound index, so
  // after one successful check further plays of that sound skip the file system.
  if (const char* file = Sound_GetFilePath(sound); file && !s_interfaceStreamFilesFound.count(sound)) {
    if (!LoadSave_FileExists(file)) {
      Runtime_Error("Failed to find streamed sound with path '%s'\n", file);
      return -1;
    }
    // Entered only after the file was found; a missing file is therefore looked up, and reported,
    // again at the next play.
    s_interfaceStreamFilesFound.insert(sound);
  }
  // An installed handler takes over the whole request, and its result is returned as the play's
  // id.
  return s_interfacePlayHandler ? s_interfacePlayHandler(*this) : Sound_Play(*this);
}

namespace {

// The property's value when the struct has it.
const RValue* InterfaceProperty(TGObjectBase* object, const char* name) {
  // Null stands for both a missing object and a missing property, which lets the callers keep
  // their default in either case.
  return object && object->HasVar(name) ? object->FindVarByName(name) : nullptr;
}

}  // namespace

// Begins with the defaults of AudioPlayParams and overwrites just the fields whose property
// exists, so an empty or null struct yields a default request.
AudioPlayParams AudioPlayParams_FromStruct(TGObjectBase* options) {
  AudioPlayParams p;
  if (const RValue* v = InterfaceProperty(options, "sound")) {
    // A reference value carries the asset index inside it and needs its own extraction; other
    // kinds are converted as numbers.
    p.sound = RValue_GetKind(v) == VALUE_REF ? RValue_RefIndex(v) : RValue_ToInt32(v);
  }
  if (const RValue* v = InterfaceProperty(options, "priority")) p.priority = RValue_ToReal(v);
  if (const RValue* v = InterfaceProperty(options, "loop")) p.loop = RValue_ToBool(v);
  if (const RValue* v = InterfaceProperty(options, "gain")) p.gain = RValue_ToReal(v);
  if (const RValue* v = InterfaceProperty(options, "offset")) p.offset = RValue_ToReal(v);
  if (const RValue* v = InterfaceProperty(options, "pitch")) p.pitch = RValue_ToReal(v);
  if (const RValue* v = InterfaceProperty(options, "listener_mask")) p.listener_mask = RValue_ToInt32(v);
  if (const RValue* position = InterfaceProperty(options, "position")) {
    // Mode 1 is a play at a position, mode 2 a play on an emitter. A position takes precedence:
    // when both properties are given, the emitter is not read.
    p.play_mode = 1;
    TGObjectBase* at = RValue_GetObject(position);
    struct Field {
      const char* name;
      float* out;
    };
    // Pairs each property name with the float it fills, so the six share one conversion. Those
    // absent from the position struct keep their defaults, and a null struct leaves all six alone.
    const Field fields[] = {{"x", &p.x},
                            {"y", &p.y},
                            {"z", &p.z},
                            {"falloff_ref", &p.falloff_ref},
                            {"falloff_max", &p.falloff_max},
                            {"falloff_fac", &p.falloff_fac}};
    for (const Field& f : fields) {
      if (const RValue* v = InterfaceProperty(at, f.name)) *f.out = static_cast<float>(RValue_ToReal(v));
    }
  } else if (const RValue* v = InterfaceProperty(options, "emitter")) {
    p.play_mode = 2;
    p.emitter = RValue_ToInt32(v);
  }
  return p;
}

// ---------------------------------------------------------------------------
// Sounds and voices

void Audio_StopSound(int32_t id) {
  if (!g_NoAudio) Sound_Stop(id);
}
void Audio_StopAll(bool immediate) {
  if (!g_NoAudio) Sound_StopAll(immediate);
}
void Audio_PauseSound(int32_t id) {
  if (!g_NoAudio) Sound_Pause(id);
}
void Audio_ResumeSound(int32_t id) {
  if (!g_NoAudio) Sound_Resume(id);
}
void Audio_PauseAll() {
  if (!g_NoAudio) Sound_PauseAll();
}
void Audio_ResumeAll() {
  if (!g_NoAudio) Sound_ResumeAll();
}
bool Audio_IsPlaying(int32_t id) { return !g_NoAudio && Sound_IsPlaying(id); }
bool Audio_IsPaused(int32_t id) { return !g_NoAudio && Sound_IsPaused(id); }
bool Audio_Exists(int32_t id) { return !g_NoAudio && Sound_Exists(id); }
const char* Audio_GetName(int32_t id) {
  const char* name = g_NoAudio ? nullptr : Sound_GetName(id);
  // Callers get a printable text even for an unknown sound or without audio, so they need no null
  // check.
  return name ? name : kInterfaceNoName;
}
int32_t Audio_GetType(int32_t id) { return g_NoAudio ? -1 : Sound_GetType(id); }
double Audio_SoundLength(int32_t id) { return g_NoAudio ? -1.0 : Sound_GetLength(id); }
int32_t Audio_SoundGetGroup(int32_t id) { return g_NoAudio ? -1 : Sound_GetGroup(id); }
// A null name answers -1 here and is not passed on to the lookup.
int32_t Audio_FindByName(const char* name) { return g_NoAudio || !name ? -1 : Sound_FindByName(name); }
void Audio_ListAssets(std::vector<int32_t>* out) { Sound_ListAll(out); }

void Audio_SoundSetGain(int32_t id, float gain, int32_t timeMs) {
  if (g_NoAudio) return;
  // NaN fails the comparison and becomes 0 too.
  Sound_SetGain(id, gain > 0.0f ? gain : 0.0f, timeMs);
}
float Audio_SoundGetGain(int32_t id) { return g_NoAudio ? 0.0f : Sound_GetGain(id); }
void Audio_SoundSetPitch(int32_t id, float pitch) {
  if (!g_NoAudio) Sound_SetPitch(id, pitch);
}
// 1 is the neutral pitch, as pitches are combined by multiplication.
float Audio_SoundGetPitch(int32_t id) { return g_NoAudio ? 1.0f : Sound_GetPitch(id); }
void Audio_SetTrackPosition(int32_t id, float seconds) {
  if (!g_NoAudio) Sound_SetTrackPosition(id, seconds);
}
float Audio_SoundGetTrackPosition(int32_t id) { return g_NoAudio ? 0.0f : Sound_GetTrackPosition(id); }
void Audio_SoundSetLoop(int32_t id, bool loop) {
  if (!g_NoAudio) Sound_SetLoop(id, loop);
}
bool Audio_SoundGetLoop(int32_t id) { return !g_NoAudio && Sound_GetLoop(id); }
void Audio_SoundSetLoopStart(int32_t id, double seconds) {
  if (!g_NoAudio) Sound_SetLoopStart(id, seconds);
}
double Audio_SoundGetLoopStart(int32_t id) { return g_NoAudio ? 0.0 : Sound_GetLoopStart(id); }
void Audio_SoundSetLoopEnd(int32_t id, double seconds) {
  if (!g_NoAudio) Sound_SetLoopEnd(id, seconds);
}
double Audio_SoundGetLoopEnd(int32_t id) { return g_NoAudio ? 0.0 : Sound_GetLoopEnd(id); }
void Audio_SoundSetListenerMask(int32_t id, uint32_t mask) {
  if (!g_NoAudio) Sound_SetListenerMask(id, mask);
}
int32_t Audio_SoundGetListenerMask(int32_t id) {
  // Without audio the mask is 0, meaning no listeners, while the sound system's own fallback for
  // an unknown voice is 1.
  return g_NoAudio ? 0 : static_cast<int32_t>(Sound_GetListenerMask(id));
}

// ---------------------------------------------------------------------------
// System and listeners

int32_t Audio_GetSystem() { return 1; }
bool Audio_IsAvailable() { return !g_NoAudio; }
void Audio_SetChannelCount(int32_t count) {
  if (!g_NoAudio) Sound_SetChannelCount(count);
}
void Audio_SetDebug(bool on) {
  if (!g_NoAudio) Run_Services().DebugOverlay_SetFlags(on ? kInterfaceDebugFlags : 0);
}
double Audio_LinToDb(double x) {
  // Amplitude ratio to decibels: 1 gives 0, 0.5 about -6.02, and 0 gives minus infinity, the same
  // answer as without audio. A negative ratio gives NaN.
  return g_NoAudio ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(x);
}
// The inverse of Audio_LinToDb: -20 dB gives 0.1. The 0 returned without audio matches its minus
// infinity.
double Audio_DbToLin(double db) { return g_NoAudio ? 0.0 : std::pow(10.0, db / 20.0); }

int32_t Audio_GetListenerCount() { return g_NoAudio ? 0 : 1; }
int32_t Audio_GetListenerMask() { return g_NoAudio ? 0 : s_interfaceListenerMask; }
void Audio_SetListenerMask(uint32_t mask) {
  // The bits are kept unchanged in a signed word, so a mask with the top bit set reads back as a
  // negative number.
  if (!g_NoAudio) s_interfaceListenerMask = static_cast<int32_t>(mask);
}
int32_t Audio_GetListenerInfo(int32_t index) {
  // There is a single listener, index 0, so the mask entry below is always 1 << 0 = 1.
  if (g_NoAudio || index != 0) return -1;
  // Each entry is a key, a number and a text; a null text marks the number as the value, as for
  // mask and index.
  return DsMap_CreateWithValues(3, "name", 0.0, "default", "mask", static_cast<double>(1u << index), nullptr, "index",
                                static_cast<double>(index), nullptr);
}

void Audio_ListenerSetPosition(int32_t listener, float x, float y, float z) {
  if (!g_NoAudio) Listener_SetPosition(listener, x, y, z);
}
void Audio_ListenerSetVelocity(int32_t listener, float x, float y, float z) {
  if (!g_NoAudio) Listener_SetVelocity(listener, x, y, z);
}
void Audio_ListenerSetOrientation(int32_t listener, float lookX, float lookY, float lookZ, float upX, float upY,
                                  float upZ) {
  // The look direction comes first and the up direction second, the same order in which
  // Audio_GetListenerData names them.
  const float orientation[6] = {lookX, lookY, lookZ, upX, upY, upZ};
  if (!g_NoAudio) Listener_SetOrientation(listener, orientation);
}
int32_t Audio_GetListenerData(int32_t listener) {
  float v[12];
  // A result other than 0 means the listener's data could not be read. Leaving before the map is
  // created means a failed call leaves no map behind.
  if (g_NoAudio || Listener_GetData(listener, v) != 0) return -1;
  // Names the 12 floats by position: location, velocity, look direction, up direction. The order
  // has to match what Listener_GetData writes, as the loop pairs them by index.
  static const char* const kKeys[12] = {"x",        "y",        "z",        "vx",   "vy",   "vz",
                                        "lookat_x", "lookat_y", "lookat_z", "up_x", "up_y", "up_z"};
  const int32_t map = DsMap_CreateWithValues(0);
  for (int i = 0; i < 12; ++i) DsMap_AddReal(map, kKeys[i], v[i]);
  return map;
}
void Audio_SetMasterGain(int32_t listener, float gain) {
  if (!g_NoAudio) Listener_SetMasterGain(listener, gain);
}
float Audio_GetMasterGain(int32_t listener) { return g_NoAudio ? 0.0f : Listener_GetMasterGain(listener); }
void Audio_SetFalloffModel(int32_t model) {
  if (!g_NoAudio) Sound_SetFalloffModel(model);
}

// ---------------------------------------------------------------------------
// Emitters: an index that names no emitter is a script error.

namespace {

bool InterfaceEmitterCheck(int32_t result, int32_t emitter) {
  // The emitter calls return 0 on success; any other result is reported to the script as an index
  // without an emitter.
  if (result == 0) return true;
  Runtime_Error("Audio emitter with index %d does not exist!\n", emitter);
  return false;
}

// An emitter's position or velocity: zeros without audio or an emitter.
void GetEmitterVector(int32_t (*get)(int32_t, float[3]), int32_t emitter, float* x, float* y, float* z) {
  // Preset so that the three outputs are written with defined values even when the getter is not
  // called.
  float v[3] = {0, 0, 0};
  if (!g_NoAudio) InterfaceEmitterCheck(get(emitter, v), emitter);
  *x = v[0];
  *y = v[1];
  *z = v[2];
}

}  // namespace

int32_t Audio_CountEmitters(int32_t* lastIndex, int32_t* allocated) { return Emitter_Count(lastIndex, allocated); }

int32_t Audio_EmitterCreate() { return g_NoAudio ? -1 : Emitter_Create(); }
void Audio_EmitterFree(int32_t emitter) {
  if (!g_NoAudio) InterfaceEmitterCheck(Emitter_Free(emitter), emitter);
}
bool Audio_EmitterExists(int32_t emitter) { return !g_NoAudio && Emitter_Exists(emitter); }
void Audio_EmitterSetPosition(int32_t emitter, float x, float y, float z) {
  if (!g_NoAudio) InterfaceEmitterCheck(Emitter_SetPosition(emitter, x, y, z), emitter);
}
void Audio_EmitterGetPosition(int32_t emitter, float* x, float* y, float* z) {
  // The getter is handed over as a function pointer, so position and velocity share the same gate,
  // error report and zero defaults.
  GetEmitterVector(Emitter_GetPosition, emitter, x, y, z);
}
void Audio_EmitterSetVelocity(int32_t emitter, float x, float y, float z) {
  if (!g_NoAudio) InterfaceEmitterCheck(Emitter_SetVelocity(emitter, x, y, z), emitter);
}
void Audio_EmitterGetVelocity(int32_t emitter, float* x, float* y, float* z) {
  GetEmitterVector(Emitter_GetVelocity, emitter, x, y, z);
}
void Audio_EmitterSetFalloff(int32_t emitter, float ref, float max, float factor) {
  if (!g_NoAudio) InterfaceEmitterCheck(Emitter_SetFalloff(emitter, ref, max, factor), emitter);
}
void Audio_EmitterSetGain(int32_t emitter, float gain) {
  if (!g_NoAudio) InterfaceEmitterCheck(Emitter_SetGain(emitter, gain), emitter);
}
float Audio_EmitterGetGain(int32_t emitter) {
  // The preset value is what the caller gets without audio: 0 for gain, and in the same way 1 for
  // pitch and for the listener mask below.
  float gain = 0.0f;
  if (!g_NoAudio) InterfaceEmitterCheck(Emitter_GetGain(emitter, &gain), emitter);
  return gain;
}
void Audio_EmitterSetPitch(int32_t emitter, float pitch) {
  if (!g_NoAudio) InterfaceEmitterCheck(Emitter_SetPitch(emitter, pitch), emitter);
}
float Audio_EmitterGetPitch(int32_t emitter) {
  float pitch = 1.0f;
  if (!g_NoAudio) InterfaceEmitterCheck(Emitter_GetPitch(emitter, &pitch), emitter);
  return pitch;
}
void Audio_EmitterSetListenerMask(int32_t emitter, uint32_t mask) {
  if (!g_NoAudio) InterfaceEmitterCheck(Emitter_SetListenerMask(emitter, mask), emitter);
}
int32_t Audio_EmitterGetListenerMask(int32_t emitter) {
  uint32_t mask = 1;
  if (!g_NoAudio) InterfaceEmitterCheck(Emitter_GetListenerMask(emitter, &mask), emitter);
  return static_cast<int32_t>(mask);
}

// ---------------------------------------------------------------------------
// Audio groups

bool Audio_GroupLoad(int32_t group) {
  // Group 0 is refused because it has no file to load here; Audio_GroupLoadProgress reports it as
  // complete from the start.
  if (g_NoAudio || group <= 0 || group >= AudioGroup_Count()) return false;
  // A group that is loaded, or still on its way in or out, is refused, so a second block is not
  // attached over one in use.
  if (!AudioGroup_IsUnloaded(group)) {
    const char* name = AudioGroup_GetName(group);
    g_pDebugConsole->Output("audio_group_load() -> Group '%s' is not unloaded\n", name ? name : "");
    return false;
  }
  char fileName[128];
  // Group 3, for instance, is read from audiogroup3.dat.
  std::snprintf(fileName, sizeof fileName, "audiogroup%d.dat", static_cast<int>(group));
  int size = 0;
  void* file = LoadSave_ReadBundleFile(fileName, &size);
  if (!file) {
    std::printf("Failed to load %s\n", fileName);
    return false;
  }
  // The sound system frees a group's block with delete[] when it unloads.
  auto* block = new uint8_t[static_cast<size_t>(size) + 1];
  std::memcpy(block, file, static_cast<size_t>(size));
  // The contents now live in the new[] copy and the original goes back to the allocator it came
  // from. From here on, each failure path has to delete the copy itself.
  MemoryManager_Free(file);
  const size_t bytes = static_cast<size_t>(size);

  // Each word is read only if the file reaches past it, and is 0 otherwise so the message below
  // can still print it. A 14-byte file gives its real id but a size of 0.
  const uint32_t id = bytes >= kGroupFileChunkSize ? GameFile_ReadU32(block + kGroupFileChunkId) : 0;
  const uint32_t chunkSize = bytes >= kGroupFileList ? GameFile_ReadU32(block + kGroupFileChunkSize) : 0;
  // The length test comes first so that memcmp is not reached for a file too short to hold the id.
  if (bytes < kGroupFileList || std::memcmp(block + kGroupFileChunkId, "AUDO", 4) != 0 || chunkSize == 0) {
    std::printf("Format error loading %s, id=%08x, size=%08x\n", fileName, id, chunkSize);
    delete[] block;
    return false;
  }
  // A group without sounds would never finish loading, so it gets no event:
  // refused before anything points into the block.
  if (AudioGroup_CountSounds(group) == 0) {
    std::printf("Audio group %d has no sounds to load from %s\n", static_cast<int>(group), fileName);
    delete[] block;
    return false;
  }
  GameFileError error;
  error.file = fileName;
  // Ties the group's sounds to the data in the block, with kGroupFileList as the place where the
  // list starts. A malformed list comes back as false with the reason in error.
  if (!AudioGroup_AttachFile(group, block, block + bytes, kGroupFileList, &error)) {
    std::printf("%s\n", error.Text().c_str());
    delete[] block;
    return false;
  }
  if (!AudioGroup_BeginLoad(group, block)) {
    delete[] block;
    return false;
  }
  // The block now belongs to the sound system and returns through AudioGroup_PopFreeBlock. True
  // means that loading has begun; its completion is announced by an event from Audio_Update.
  return true;
}

// Only starts the unload; the group's memory is deleted later by Audio_Update, once the sound
// system hands the block back.
bool Audio_GroupUnload(int32_t group) { return !g_NoAudio && AudioGroup_BeginUnload(group); }
bool Audio_GroupIsLoaded(int32_t group) { return !g_NoAudio && AudioGroup_IsLoaded(group); }
double Audio_GroupLoadProgress(int32_t group) {
  if (g_NoAudio) return 0.0;
  // Group 0 counts as complete without a load, in line with Audio_GroupLoad refusing it.
  if (group == 0 || AudioGroup_IsLoaded(group)) return 100.0;
  return AudioGroup_GetProgress(group);
}
const char* Audio_GroupName(int32_t group) {
  const char* name = g_NoAudio ? nullptr : AudioGroup_GetName(group);
  return name ? name : kInterfaceNoName;
}
void Audio_GroupStopAll(int32_t group) {
  if (!g_NoAudio) AudioGroup_StopAll(group);
}
void Audio_GroupSetGain(int32_t group, float gain, int32_t timeMs) {
  if (!g_NoAudio) AudioGroup_SetGain(group, gain, timeMs);
}
double Audio_GroupGetGain(int32_t group) { return g_NoAudio ? 0.0 : AudioGroup_GetGain(group); }
void Audio_GroupGetAssets(int32_t group, std::vector<int32_t>* out) {
  // Cleared before the gate, so without audio the caller sees an empty list and not its earlier
  // contents.
  out->clear();
  if (!g_NoAudio) AudioGroup_ListSounds(group, out);
}

// ---------------------------------------------------------------------------
// Sync groups

int32_t Audio_SyncGroupCreate(bool looping) { return g_NoAudio ? -1 : TGAL_SyncGroupCreate(looping); }
void Audio_SyncGroupDestroy(int32_t group) {
  if (!g_NoAudio) SyncGroup_Destroy(group);
}
int32_t Audio_SyncGroupPlay(int32_t group, int32_t sound) { return g_NoAudio ? -1 : TGAL_SyncGroupPlay(group, sound); }
void Audio_SyncGroupStart(int32_t group) {
  if (!g_NoAudio) SyncGroup_Start(group);
}
void Audio_SyncGroupPause(int32_t group) {
  if (!g_NoAudio) SyncGroup_Pause(group);
}
void Audio_SyncGroupResume(int32_t group) {
  if (!g_NoAudio) SyncGroup_Resume(group);
}
void Audio_SyncGroupStop(int32_t group) {
  if (!g_NoAudio) SyncGroup_Stop(group);
}
double Audio_SyncGroupGetTrackPos(int32_t group) { return g_NoAudio ? 0.0 : SyncGroup_GetTrackPos(group); }
void Audio_SyncGroupDebug(int32_t group) {
  if (g_NoAudio) return;
  // -1 switches the sync group display off; any other index selects the group to show.
  Run_Services().DebugOverlay_SetFlags(group == -1 ? 0 : kInterfaceSyncDebugFlags);
  SyncGroup_SetDebugGroup(group);
}
bool Audio_SyncGroupIsPlaying(int32_t group) { return !g_NoAudio && SyncGroup_IsPlaying(group); }
bool Audio_SyncGroupIsPaused(int32_t group) { return !g_NoAudio && SyncGroup_IsPaused(group); }

// ---------------------------------------------------------------------------
// Start-up, frame, shutdown

void Audio_InitInterface() {
  if (g_NoAudio) return;
  // The sound system has to be up before the main bus struct is made; Audio_Shutdown goes the
  // opposite way.
  Audio_Init();
  AudioBusStruct::CreateMain();
}

void Audio_PostSystemStatus() {
  // Not gated by g_NoAudio, because the event is also how a script learns that audio is
  // unavailable.
  const int32_t map = DsMap_CreateWithValues(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                             g_NoAudio ? "unavailable" : "available");
  CreateAsyncEventWithDSMap(map, kAudioEvent_System);
}

void Audio_Update() {
  if (g_NoAudio) return;
  // Runs before the queues are drained, so what this step finishes can be announced in the same
  // frame.
  Audio_Tick();
  AudioPlayRecord ended;
  // Drains the whole queue, so several plays that ended since the last frame each get an event of
  // their own. was_stopped separates a stopped play (1) from one that ran out (0).
  while (Sound_PopEndedPlay(&ended)) {
    const int32_t map = DsMap_CreateWithValues(3, "sound_id", static_cast<double>(ended.voiceId), nullptr, "asset_id",
                                               static_cast<double>(ended.soundId), nullptr, "was_stopped",
                                               ended.wasStopped ? 1.0 : 0.0, nullptr);
    CreateAsyncEventWithDSMap(map, kAudioEvent_Playback);
  }
  Audio_PostQueueEvents();
  // -1 marks the end of the finished groups; since it is not a valid group index, it cannot hide a
  // real one.
  for (int32_t group = AudioGroup_PopLoaded(); group != -1; group = AudioGroup_PopLoaded()) {
    const int32_t map = DsMap_CreateWithValues(2, "type", 0.0, "audiogroup_load", "group_id",
                                               static_cast<double>(group), nullptr);
    CreateAsyncEventWithDSMap(map, kAudioEvent_Group);
  }
  while (uint8_t* block = AudioGroup_PopFreeBlock()) delete[] block;
  Audio_PostRecordings();
}

void Audio_Shutdown() {
  if (g_NoAudio) return;
  // The bus structs are let go while the sound system still exists; Audio_Quit then takes it down.
  AudioBusStruct::ForgetAll();
  Audio_Quit();
}
