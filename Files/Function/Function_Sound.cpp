// The audio built-ins: each reads its arguments, calls one operation of the
// audio script interface (Sound/Sound_Interface.h) and sets its result with a
// fixed kind. Audio switched off ("-noaudio") is the interface's business;
// here are only argument handling, result kinds, the argument-count checks,
// the deprecated music functions and the live-wallpaper guard of recording.
#include <cmath>
#include <cstdint>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_System.h"
#include "Support/Support_Data_Structures.h"

// Nested so that the names stay apart from the other families in a unity build.
namespace {
namespace audio_builtins {

// Typed reference code of sounds.
constexpr int32_t kRefSound = 0x1000002;

// ---------------------------------------------------------------------------
// Result kinds beyond what F_Call sets.

// An int32 result (kind 7), not a number.
struct Int32 {
  // A plain aggregate, so the adaptors below can build it with `return {value}`. Being its own
  // type and not a bare int32_t, it selects the SetResult overload that follows and with it the
  // int32 kind.
  int32_t n;
};
// Sits in the same namespace as Int32, so argument-dependent lookup can find it from a template
// defined earlier in another header. The old value is freed before any field is overwritten,
// because its payload and kind are needed to release it.
void SetResult(RValue* result, Int32 value) {
  RValue_Free(result);
  // Clears the whole 64-bit payload before the low 32 bits are stored, so no upper half of the
  // previous value survives. The order matters: zeroing v64 afterwards would wipe the number.
  result->v64 = 0;
  result->v32 = value.n;
  result->flags = 0;
  result->kind = VALUE_INT32;
}
// For handlers that write a result or an array element themselves instead of returning an Int32
// through Call.
void SetInt32(RValue* result, int32_t n) { SetResult(result, Int32{n}); }

// Frees the old value first, then rebuilds it as a typed reference. The index is stored as given
// with no check here, so whatever number a create call returns ends up inside the reference.
void SetRef(RValue* result, int32_t typeCode, int32_t index) {
  RValue_Free(result);
  result->flags = 0;
  RValue_InitRef(result, typeCode, index);
}

// A struct result; no object leaves the result undefined.
void SetObject(RValue* result, TGObjectBase* object) {
  // Returns before RValue_Free, so the result stays exactly as it was passed in; it reads as
  // undefined only because the caller supplies it that way.
  if (!object) return;
  RValue_Free(result);
  result->flags = 0;
  RValue_InitObject(result, object);
}

// Sound arguments of the play functions and audio_exists: a sound reference
// or a number. Validated ones must name a sound (not checked with audio off,
// where no sound exists and every call answers neutrally).
bool SoundExists(int32_t id) { return Audio_Exists(id); }
// `validate` decides whether SoundExists is handed over as the check or no check at all.
// audio_exists passes validate false and quiet true, since a missing sound is a normal answer
// there, while audio_play_sound, audio_play_sound_at and the sync group call ask for validation.
int32_t ReadSound(RValue* args, int32_t i, bool validate, bool quiet) {
  return Arg_GetRefValidated(args, i, kRefSound, validate ? SoundExists : nullptr, g_NoAudio, quiet);
}

// Narrows first and tests the float that is actually returned: -0.5 gives 0, 0.25 stays 0.25, and
// a positive double too small for a float, such as 1e-60, has already become 0.
float NonNegative(double x) {
  const float f = static_cast<float>(x);
  return f > 0.0f ? f : 0.0f;  // NaN becomes 0 too
}

// ---------------------------------------------------------------------------
// Playing

// The optional gain, offset, pitch and listener mask after `required`
// arguments: read only when one to four of them are given; an undefined one
// keeps its default.
void ReadPlayOptions(RValue* args, int32_t argc, int32_t required, AudioPlayParams* p) {
  // With audio_play_sound, required is 3: five arguments give extra = 2, so args[3] is the gain
  // and args[4] the offset, while pitch and mask keep their defaults. Eight arguments give extra =
  // 5, and then none of the options is read, not even the first four.
  const int32_t extra = argc - required;
  if (extra < 1 || extra > 4) return;
  // The test k < extra must come first, as it keeps args from being indexed past argc. Skipping by
  // undefined works per position: (sound, 1, false, undefined, 2.5) leaves the gain alone and sets
  // the offset to 2.5.
  auto given = [&](int32_t k) { return k < extra && RValue_GetKind(&args[required + k]) != VALUE_UNDEFINED; };
  if (given(0)) p->gain = NonNegative(Arg_GetReal(args, required));
  if (given(1)) p->offset = NonNegative(Arg_GetReal(args, required + 1));
  if (given(2)) p->pitch = NonNegative(Arg_GetReal(args, required + 2));
  // Read as unsigned so that a mask using the top bit fits, then stored with the same bits:
  // 0xFFFFFFFF becomes -1, which still has all 32 bits set.
  if (given(3)) p->listener_mask = static_cast<int32_t>(Arg_GetUInt32(args, required + 3));
}

// Must run before the first read of args, because the handlers index args directly afterwards. On
// false the caller has to return at once; the error is already raised and the result has not been
// touched. With n = 3 the text ends in "at least 3 arguments", with n = 1 the plural s is dropped.
bool RequireArgs(int32_t argc, int32_t n, const char* name) {
  if (argc >= n) return true;
  Runtime_Error("%s requires at least %d argument%s", name, static_cast<int>(n), n == 1 ? "" : "s");
  return false;
}

// The pattern of the positional play functions: start from a default AudioPlayParams, overwrite
// the fields the arguments name, let ReadPlayOptions add the optional ones, then return what
// Play() gives as a real. play_mode is not set here, so its default applies.
void F_AudioPlaySound(BUILTIN_PARAMS) {
  if (!RequireArgs(argc, 3, "audio_play_sound")) return;
  AudioPlayParams p;
  p.sound = ReadSound(args, 0, true, false);
  p.priority = Arg_GetReal(args, 1);
  p.loop = Arg_GetBool(args, 2);
  ReadPlayOptions(args, argc, 3, &p);
  RValue_SetReal(result, p.Play());
}

// The argument order differs from audio_play_sound: the emitter comes first, and loop comes before
// priority (indices 2 and 3), where audio_play_sound takes priority at 1 and loop at 2.
void F_AudioPlaySoundOn(BUILTIN_PARAMS) {
  if (!RequireArgs(argc, 4, "audio_play_sound_on")) return;
  AudioPlayParams p;
  // Mode 2 goes with the emitter field, mode 1 in audio_play_sound_at with the position and
  // falloff fields. Mode and fields have to be changed together.
  p.play_mode = 2;
  p.emitter = Arg_GetInt32(args, 0);
  // Read without the existence check that the other two positional play functions use, so the id
  // reaches Play() as converted.
  p.sound = ReadSound(args, 1, false, false);
  p.loop = Arg_GetBool(args, 2);
  p.priority = Arg_GetReal(args, 3);
  ReadPlayOptions(args, argc, 4, &p);
  RValue_SetReal(result, p.Play());
}

// Nine fixed arguments: the sound, three coordinates, three falloff values, then loop before
// priority. The optional ones therefore start at index 9, and a call with all of them has 13
// arguments.
void F_AudioPlaySoundAt(BUILTIN_PARAMS) {
  if (!RequireArgs(argc, 9, "audio_play_sound_at")) return;
  AudioPlayParams p;
  p.play_mode = 1;
  p.sound = ReadSound(args, 0, true, false);
  p.x = Arg_GetFloat(args, 1);
  p.y = Arg_GetFloat(args, 2);
  p.z = Arg_GetFloat(args, 3);
  p.falloff_ref = Arg_GetFloat(args, 4);
  p.falloff_max = Arg_GetFloat(args, 5);
  p.falloff_fac = Arg_GetFloat(args, 6);
  p.loop = Arg_GetBool(args, 7);
  p.priority = Arg_GetReal(args, 8);
  ReadPlayOptions(args, argc, 9, &p);
  RValue_SetReal(result, p.Play());
}

void F_AudioPlaySoundExt(BUILTIN_PARAMS) {
  // The argc test keeps args[0] from being read in a call without arguments. A missing argument
  // and one that yields no struct both end as null and share the error below.
  TGObjectBase* options = argc >= 1 ? Arg_GetStruct(args, 0) : nullptr;
  if (!options) {
    Runtime_Error("Error: audio_play_sound_ext -> argument must be a struct");
    return;
  }
  RValue_SetReal(result, AudioPlayParams_FromStruct(options).Play());
}

// An id that names no sound yields 0 and not an error, because ReadSound is called here without
// validation. The answer is a real 1 or 0, not a bool.
void F_AudioExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Audio_Exists(ReadSound(args, 0, false, true)) ? 1.0 : 0.0);
}

// ---------------------------------------------------------------------------
// Adaptors for F_Call: int32 results, float arguments read as reals and
// narrowed, listener 0 of the listener-less forms.

template <auto Op>
constexpr TBuiltinFunction Call = F_Call<Op>;

// The return type of an adaptor determines the kind of its result, so the bool is turned into a
// double here to give scripts the number 1 or 0.
double IsPlaying(int32_t id) { return Audio_IsPlaying(id) ? 1.0 : 0.0; }
double IsPaused(int32_t id) { return Audio_IsPaused(id) ? 1.0 : 0.0; }
// Registered as audio_sound_is_playable. It asks the same question as audio_exists, but its id
// arrives as a plain int32 through Call and does not pass through ReadSound.
double Exists(int32_t id) { return Audio_Exists(id) ? 1.0 : 0.0; }
// Supplies the interface's fixed argument, so that the script function itself takes none.
void StopAll() { Audio_StopAll(false); }
Int32 SoundGetGroup(int32_t id) { return {Audio_SoundGetGroup(id)}; }

// The gain is only narrowed here, not clamped as in the play options, so a negative value is
// passed on unchanged.
void SoundGain(int32_t id, double gain, int32_t timeMs) { Audio_SoundSetGain(id, float(gain), timeMs); }
double SoundGetGain(int32_t id) { return Audio_SoundGetGain(id); }
void SoundPitch(int32_t id, double pitch) { Audio_SoundSetPitch(id, float(pitch)); }
double SoundGetPitch(int32_t id) { return Audio_SoundGetPitch(id); }
void SetTrackPosition(int32_t id, double seconds) { Audio_SetTrackPosition(id, float(seconds)); }
double GetTrackPosition(int32_t id) { return Audio_SoundGetTrackPosition(id); }
Int32 SoundGetListenerMask(int32_t id) { return {Audio_SoundGetListenerMask(id)}; }

Int32 EmitterCreate() { return {Audio_EmitterCreate()}; }
// Coordinates are held as floats from here on, so whole numbers are exact only up to 16777216;
// 16777217 arrives as 16777216.
void EmitterPosition(int32_t e, double x, double y, double z) {
  Audio_EmitterSetPosition(e, float(x), float(y), float(z));
}
void EmitterVelocity(int32_t e, double x, double y, double z) {
  Audio_EmitterSetVelocity(e, float(x), float(y), float(z));
}
// The interface delivers the three coordinates in one call, while scripts ask for one at a time.
// Axis picks the slot at compile time, and the table instantiates it with 0, 1 and 2 for x, y and
// z.
template <int Axis>
double EmitterPositionAxis(int32_t e) {
  float v[3];
  Audio_EmitterGetPosition(e, &v[0], &v[1], &v[2]);
  return v[Axis];
}
// Same scheme as EmitterPositionAxis, used for the vx, vy and vz getters.
template <int Axis>
double EmitterVelocityAxis(int32_t e) {
  float v[3];
  Audio_EmitterGetVelocity(e, &v[0], &v[1], &v[2]);
  return v[Axis];
}
void EmitterFalloff(int32_t e, double ref, double max, double factor) {
  Audio_EmitterSetFalloff(e, float(ref), float(max), float(factor));
}
void EmitterGain(int32_t e, double gain) { Audio_EmitterSetGain(e, float(gain)); }
double EmitterGetGain(int32_t e) { return Audio_EmitterGetGain(e); }
void EmitterPitch(int32_t e, double pitch) { Audio_EmitterSetPitch(e, float(pitch)); }
double EmitterGetPitch(int32_t e) { return Audio_EmitterGetPitch(e); }
Int32 EmitterGetListenerMask(int32_t e) { return {Audio_EmitterGetListenerMask(e)}; }

void F_AudioEmitterBus(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // Read into a local so that argument 0 is converted before argument 1. C++ leaves the evaluation
  // order of call arguments open, so nesting both reads in the call would not guarantee it.
  const int32_t emitter = Arg_GetInt32(args, 0);
  Audio_EmitterSetBus(emitter, Arg_GetStruct(args, 1));
}
// If the interface returns no bus, SetObject leaves the result alone.
void F_AudioEmitterGetBus(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetObject(result, Audio_EmitterGetBus(Arg_GetInt32(args, 0)));
}

void ListenerPosition(double x, double y, double z) { Audio_ListenerSetPosition(0, float(x), float(y), float(z)); }
void ListenerVelocity(double x, double y, double z) { Audio_ListenerSetVelocity(0, float(x), float(y), float(z)); }
void ListenerOrientation(double lx, double ly, double lz, double ux, double uy, double uz) {
  Audio_ListenerSetOrientation(0, float(lx), float(ly), float(lz), float(ux), float(uy), float(uz));
}
void ListenerSetPosition(int32_t l, double x, double y, double z) {
  Audio_ListenerSetPosition(l, float(x), float(y), float(z));
}
void ListenerSetVelocity(int32_t l, double x, double y, double z) {
  Audio_ListenerSetVelocity(l, float(x), float(y), float(z));
}
void ListenerSetOrientation(int32_t l, double lx, double ly, double lz, double ux, double uy, double uz) {
  Audio_ListenerSetOrientation(l, float(lx), float(ly), float(lz), float(ux), float(uy), float(uz));
}
Int32 ListenerGetData(int32_t l) { return {Audio_GetListenerData(l)}; }
Int32 GetListenerMask() { return {Audio_GetListenerMask()}; }
double GetListenerCount() { return Audio_GetListenerCount(); }
// Clamps through NonNegative, unlike the form that takes a listener index: a gain of -1 becomes 0
// here, while SetMasterGain passes -1 on.
void MasterGain(double gain) { Audio_SetMasterGain(0, NonNegative(gain)); }
void SetMasterGain(int32_t l, double gain) { Audio_SetMasterGain(l, float(gain)); }
double GetMasterGain(int32_t l) { return Audio_GetMasterGain(l); }

void F_AudioGetListenerInfo(BUILTIN_PARAMS) {
  if (!RequireArgs(argc, 1, "audio_get_listener_info")) return;
  RValue_SetReal(result, Audio_GetListenerInfo(Arg_GetInt32(args, 0)));
}

Int32 System() { return {Audio_GetSystem()}; }
// Constant, so it holds with audio switched off too; audio_system_is_available is the one that
// asks the interface.
bool IsInitialised() { return true; }

// Deprecated music functions: a line on the debug console, nothing else.
template <const char* Name>
void F_Deprecated(BUILTIN_PARAMS) {
  // Ignores the arguments and leaves the result as it was passed in.
  g_pDebugConsole->Output("%s :: deprecated function\n", Name);
}
// Named arrays are needed because a string literal cannot be a template argument. Each array
// yields its own instantiation of F_Deprecated, which prints that name.
constexpr char kPlayMusic[] = "audio_play_music";
constexpr char kStopMusic[] = "audio_stop_music";
constexpr char kPauseMusic[] = "audio_pause_music";
constexpr char kResumeMusic[] = "audio_resume_music";
constexpr char kMusicGain[] = "audio_music_gain";
// Kept apart from F_Deprecated because a query needs an answer: scripts that test it get a real
// false.
void F_AudioMusicIsPlaying(BUILTIN_PARAMS) {
  g_pDebugConsole->Output("audio_music_is_playing :: deprecated function\n");
  RValue_SetBool(result, false);
}

void GroupSetGain(int32_t group, double gain, int32_t timeMs) { Audio_GroupSetGain(group, float(gain), timeMs); }
void F_AudioGroupGetAssets(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  std::vector<int32_t> sounds;
  // The ids are gathered in a vector first and the result is built afterwards. A group that adds
  // no sounds gives an empty array, not undefined.
  Audio_GroupGetAssets(Arg_GetInt32(args, 0), &sounds);
  RValue_Free(result);
  result->flags = 0;
  RValue_InitArray(result);
  for (size_t i = 0; i < sounds.size(); ++i) {
    // Elements are written as int32 values, not as sound references. An index for which no
    // writable element is returned is skipped.
    if (RValue* element = Array_GetWritableElement(result, static_cast<int32_t>(i))) SetInt32(element, sounds[i]);
  }
}

// Buffer sounds, queues, streams and recording.
void F_AudioCreateBufferSound(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  int32_t a[6];
  // The loop converts the arguments in the order 0 to 5; six reads nested in the call below could
  // run in any order.
  for (int32_t i = 0; i < 6; ++i) a[i] = Arg_GetInt32(args, i);
  // Tagged with the code ReadSound expects, so the new sound can be passed straight to the play
  // functions.
  SetRef(result, kRefSound, Audio_BufferSoundCreate(a[0], a[1], a[2], a[3], a[4], a[5]));
}
Int32 QueueCreate(int32_t format, int32_t rate, int32_t channels) {
  return {Audio_QueueCreate(format, rate, channels)};
}
Int32 QueueSound(int32_t queue, int32_t buffer, int32_t offset, int32_t length) {
  return {Audio_QueueSound(queue, buffer, offset, length)};
}
// Answers with a bool kind, unlike the queue functions above, which return int32 values.
void F_AudioFreePlayQueue(BUILTIN_PARAMS) {
  if (!RequireArgs(argc, 1, "audio_free_play_queue")) return;
  RValue_SetBool(result, Audio_QueueFree(Arg_GetInt32(args, 0)));
}
// A stream comes back as a sound reference, the same kind as a buffer sound, and so is accepted
// wherever ReadSound reads an argument.
void F_AudioCreateStream(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetRef(result, kRefSound, Audio_StreamCreate(Arg_GetString(args, 0)));
}
double StreamDestroy(int32_t stream) { return Audio_StreamDestroy(stream); }

// False means the error has already been raised, and the caller must return without touching the
// recorder. The handlers call it before they convert their argument.
bool RecordingAllowed(const char* name) {
  if (!g_CommandLine.wallpaper) return true;
  Runtime_Error("Error :: %s invalid in a Live Wallpaper\n", name);
  return false;
}
// Does not raise an error in a live wallpaper but reports 0 recorders, so a script that loops over
// the count never reaches the functions that would. The interface is not asked in that case.
void F_AudioGetRecorderCount(BUILTIN_PARAMS) {
  SetInt32(result, g_CommandLine.wallpaper ? 0 : Audio_GetRecorderCount());
}
void F_AudioGetRecorderInfo(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (!RecordingAllowed("audio_get_recorder_info")) return;
  // The interface returns the index of a map, which goes out as a typed map reference and not as a
  // bare number.
  SetRef(result, REFTYPE_DS_MAP, Audio_GetRecorderInfo(Arg_GetInt32(args, 0)));
}
// The guard comes before the interface call, so in a live wallpaper no recording is started and
// the result stays untouched.
void F_AudioStartRecording(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (!RecordingAllowed("audio_start_recording")) return;
  SetInt32(result, Audio_StartRecording(Arg_GetInt32(args, 0)));
}
void F_AudioStopRecording(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (!RecordingAllowed("audio_stop_recording")) return;
  SetInt32(result, Audio_StopRecording(Arg_GetInt32(args, 0)));
}

// Sync groups.
Int32 SyncGroupCreate(int32_t looping) { return {Audio_SyncGroupCreate(looping > 0)}; }
void F_AudioPlayInSyncGroup(BUILTIN_PARAMS) {
  if (!RequireArgs(argc, 2, "audio_play_in_sync_group")) return;
  // Converted before the sound, so the arguments are handled in script order. The sound is then
  // validated as in audio_play_sound, before the group sees it.
  const int32_t group = Arg_GetInt32(args, 0);
  SetInt32(result, Audio_SyncGroupPlay(group, ReadSound(args, 1, true, false)));
}
// The interface call gives nothing back, so the explicit 0.0 makes the script's result a number.
double SyncGroupDebug(int32_t group) {
  Audio_SyncGroupDebug(group);
  return 0.0;
}

// Buses and effects.
void F_AudioBusCreate(BUILTIN_PARAMS) { SetObject(result, Audio_CreateBus()); }
void F_AudioEffectCreate(BUILTIN_PARAMS) {
  if (!RequireArgs(argc, 1, "audio_effect_create")) return;
  const int32_t type = Arg_GetInt32(args, 0);
  // The struct is optional: args[1] is looked at only when it was passed, otherwise null goes to
  // the interface. An effect that could not be made leaves the result alone, through SetObject.
  SetObject(result, Audio_CreateEffect(type, argc >= 2 ? Arg_GetStruct(args, 1) : nullptr));
}
// Built like the array of audio_group_get_assets, but the emitters arrive as doubles and are
// stored as reals, not as int32 values. A bus without emitters gives an empty array.
void F_AudioBusGetEmitters(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  std::vector<double> emitters;
  Audio_BusGetEmitters(Arg_GetStruct(args, 0), &emitters);
  RValue_Free(result);
  result->flags = 0;
  RValue_InitArray(result);
  for (size_t i = 0; i < emitters.size(); ++i) {
    if (RValue* element = Array_GetWritableElement(result, static_cast<int32_t>(i))) {
      RValue_SetReal(element, emitters[i]);
    }
  }
}
void F_AudioBusClearEmitters(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Audio_BusClearEmitters(Arg_GetStruct(args, 0));
}

// ---------------------------------------------------------------------------
// The table, in registration order (-1: any number of arguments).

const BuiltinFunctionEntry kSoundBuiltins[] = {
    {"audio_listener_position", Call<ListenerPosition>, 3},
    {"audio_listener_velocity", Call<ListenerVelocity>, 3},
    {"audio_listener_orientation", Call<ListenerOrientation>, 6},
    {"audio_emitter_create", Call<EmitterCreate>, 0},
    {"audio_emitter_free", Call<Audio_EmitterFree>, 1},
    {"audio_emitter_exists", Call<Audio_EmitterExists>, 1},
    {"audio_emitter_get_x", Call<EmitterPositionAxis<0>>, 1},
    {"audio_emitter_get_y", Call<EmitterPositionAxis<1>>, 1},
    {"audio_emitter_get_z", Call<EmitterPositionAxis<2>>, 1},
    {"audio_emitter_position", Call<EmitterPosition>, 4},
    {"audio_emitter_get_vx", Call<EmitterVelocityAxis<0>>, 1},
    {"audio_emitter_get_vy", Call<EmitterVelocityAxis<1>>, 1},
    {"audio_emitter_get_vz", Call<EmitterVelocityAxis<2>>, 1},
    {"audio_emitter_velocity", Call<EmitterVelocity>, 4},
    {"audio_emitter_falloff", Call<EmitterFalloff>, 4},
    {"audio_emitter_get_gain", Call<EmitterGetGain>, 1},
    {"audio_emitter_gain", Call<EmitterGain>, 2},
    {"audio_emitter_get_pitch", Call<EmitterGetPitch>, 1},
    {"audio_emitter_pitch", Call<EmitterPitch>, 2},
    {"audio_emitter_get_listener_mask", Call<EmitterGetListenerMask>, 1},
    {"audio_emitter_set_listener_mask", Call<Audio_EmitterSetListenerMask>, 2},
    {"audio_emitter_get_bus", F_AudioEmitterGetBus, 1},
    {"audio_emitter_bus", F_AudioEmitterBus, 2},
    {"audio_system", Call<System>, 0},
    {"audio_play_sound", F_AudioPlaySound, -1},
    {"audio_play_sound_on", F_AudioPlaySoundOn, -1},
    {"audio_play_sound_at", F_AudioPlaySoundAt, -1},
    {"audio_play_sound_ext", F_AudioPlaySoundExt, 1},
    {"audio_falloff_set_model", Call<Audio_SetFalloffModel>, 1},
    {"audio_stop_sound", Call<Audio_StopSound>, 1},
    {"audio_pause_sound", Call<Audio_PauseSound>, 1},
    {"audio_resume_sound", Call<Audio_ResumeSound>, 1},
    {"audio_pause_all", Call<Audio_PauseAll>, 0},
    {"audio_resume_all", Call<Audio_ResumeAll>, 0},
    {"audio_is_playing", Call<IsPlaying>, 1},
    {"audio_is_paused", Call<IsPaused>, 1},
    {"audio_exists", F_AudioExists, 1},
    {"audio_system_is_available", Call<Audio_IsAvailable>, 0},
    {"audio_system_is_initialised", Call<IsInitialised>, 0},
    {"audio_sound_is_playable", Call<Exists>, 1},
    {"audio_master_gain", Call<MasterGain>, 1},
    {"audio_get_type", Call<Audio_GetType>, 1},
    {"audio_channel_num", Call<Audio_SetChannelCount>, 1},
    {"audio_play_music", F_Deprecated<kPlayMusic>, 2},
    {"audio_stop_music", F_Deprecated<kStopMusic>, 0},
    {"audio_pause_music", F_Deprecated<kPauseMusic>, 0},
    {"audio_resume_music", F_Deprecated<kResumeMusic>, 0},
    {"audio_music_is_playing", F_AudioMusicIsPlaying, 0},
    {"audio_music_gain", F_Deprecated<kMusicGain>, 2},
    {"audio_sound_gain", Call<SoundGain>, 3},
    {"audio_sound_pitch", Call<SoundPitch>, 2},
    {"audio_stop_all", Call<StopAll>, 0},
    {"audio_sound_length", Call<Audio_SoundLength>, 1},
    {"audio_listener_set_position", Call<ListenerSetPosition>, 4},
    {"audio_listener_set_velocity", Call<ListenerSetVelocity>, 4},
    {"audio_listener_set_orientation", Call<ListenerSetOrientation>, 7},
    {"audio_listener_get_data", Call<ListenerGetData>, 1},
    {"audio_set_master_gain", Call<SetMasterGain>, 2},
    {"audio_get_master_gain", Call<GetMasterGain>, 1},
    {"audio_sound_get_gain", Call<SoundGetGain>, 1},
    {"audio_sound_get_pitch", Call<SoundGetPitch>, 1},
    {"audio_get_name", Call<Audio_GetName>, 1},
    {"audio_sound_set_track_position", Call<SetTrackPosition>, 2},
    {"audio_sound_get_track_position", Call<GetTrackPosition>, 1},
    {"audio_sound_loop", Call<Audio_SoundSetLoop>, 2},
    {"audio_sound_get_loop", Call<Audio_SoundGetLoop>, 1},
    {"audio_sound_loop_start", Call<Audio_SoundSetLoopStart>, 2},
    {"audio_sound_get_loop_start", Call<Audio_SoundGetLoopStart>, 1},
    {"audio_sound_loop_end", Call<Audio_SoundSetLoopEnd>, 2},
    {"audio_sound_get_loop_end", Call<Audio_SoundGetLoopEnd>, 1},
    {"audio_group_load", Call<Audio_GroupLoad>, 1},
    {"audio_group_unload", Call<Audio_GroupUnload>, 1},
    {"audio_group_is_loaded", Call<Audio_GroupIsLoaded>, 1},
    {"audio_group_load_progress", Call<Audio_GroupLoadProgress>, 1},
    {"audio_group_name", Call<Audio_GroupName>, 1},
    {"audio_group_stop_all", Call<Audio_GroupStopAll>, 1},
    {"audio_group_set_gain", Call<GroupSetGain>, 3},
    {"audio_group_get_gain", Call<Audio_GroupGetGain>, 1},
    {"audio_group_get_assets", F_AudioGroupGetAssets, 1},
    {"audio_sound_get_audio_group", Call<SoundGetGroup>, 1},
    {"audio_create_buffer_sound", F_AudioCreateBufferSound, 6},
    {"audio_free_buffer_sound", Call<Audio_BufferSoundFree>, 1},
    {"audio_create_play_queue", Call<QueueCreate>, 3},
    {"audio_free_play_queue", F_AudioFreePlayQueue, 0},
    {"audio_queue_sound", Call<QueueSound>, 4},
    {"audio_start_recording", F_AudioStartRecording, 1},
    {"audio_stop_recording", F_AudioStopRecording, 1},
    {"audio_get_recorder_count", F_AudioGetRecorderCount, 0},
    {"audio_get_recorder_info", F_AudioGetRecorderInfo, 1},
    {"audio_sound_get_listener_mask", Call<SoundGetListenerMask>, 1},
    {"audio_sound_set_listener_mask", Call<Audio_SoundSetListenerMask>, 2},
    {"audio_get_listener_mask", Call<GetListenerMask>, 0},
    {"audio_set_listener_mask", Call<Audio_SetListenerMask>, 1},
    {"audio_get_listener_info", F_AudioGetListenerInfo, 0},
    {"audio_get_listener_count", Call<GetListenerCount>, 0},
    {"audio_create_sync_group", Call<SyncGroupCreate>, 1},
    {"audio_destroy_sync_group", Call<Audio_SyncGroupDestroy>, 1},
    {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 4},
    {"audio_start_sync_group", Call<Audio_SyncGroupStart>, 1},
    {"audio_pause_sync_group", Call<Audio_SyncGroupPause>, 1},
    {"audio_resume_sync_group", Call<Audio_SyncGroupResume>, 1},
    {"audio_stop_sync_group", Call<Audio_SyncGroupStop>, 1},
    {"audio_sync_group_get_track_pos", Call<Audio_SyncGroupGetTrackPos>, 1},
    {"audio_sync_group_debug", Call<SyncGroupDebug>, 1},
    {"audio_sync_group_is_playing", Call<Audio_SyncGroupIsPlaying>, 1},
    {"audio_sync_group_is_paused", Call<Audio_SyncGroupIsPaused>, 1},
    {"audio_create_stream", F_AudioCreateStream, 1},
    {"audio_destroy_stream", Call<StreamDestroy>, 1},
    {"audio_bus_create", F_AudioBusCreate, 0},
    {"audio_effect_create", F_AudioEffectCreate, -1},
    {"audio_bus_get_emitters", F_AudioBusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_AudioBusClearEmitters, 1},
    {"audio_debug", Call<Audio_SetDebug>, 1},
    {"lin_to_db", Call<Audio_LinToDb>, 1},
    {"db_to_lin", Call<Audio_DbToLin>, 1},
};
// The quotient is the number of table entries, so adding or dropping one stops the build until the
// count here is changed as well.
static_assert(sizeof kSoundBuiltins / sizeof kSoundBuiltins[0] == 115, "the audio family has 115 built-ins");

}  // namespace audio_builtins
}  // namespace

// The one function here with external linkage; the rest sits in the unnamed namespace and is
// reachable only through the table. The table has static storage, so its entries remain valid
// after this call.
void Sound_RegisterFunctions() { Function_AddTable(audio_builtins::kSoundBuiltins); }
