// The system singleton (options, progress, the save file, screen mode and
// window size, music and sound effects), Object189 and the six rooms'
// creation code.
//
// Where this differs from the game it follows, and why:
// - load_data clamps what it loads: volumes to 0..1, the screen mode to 0 or
//   1, the resolution to 0..4 and to the largest size the display holds; an
//   entry that is no number already gives its default (safe_ini_read_real).
// - Music: the sound's gain carries bgm x master, set at once before the
//   voice starts at gain 1, so the piece plays at the product and not at its
//   square.
// - play_bgm of the piece stop_bgm stopped starts it again; change_volume_bgm
//   before any music and set_screen_resolution outside 0..4 do nothing.
#include "library/Library.h"
#include "GameResources.h"

namespace {

using gs::Value;

// Each site carries the exact script-side name, and a change to the string changes which member is
// read or written. The m_ sites below serve both to bind a method in the Create event and to call
// it by name, so those two uses cannot drift apart.
gs::VarSite v_isFirstRun{"_isFirstRun"};
gs::VarSite v_clearState{"_clearState"};
gs::VarSite v_screenMode{"_screenMode"};
gs::VarSite v_screenResolution{"_screenResolution"};
gs::VarSite v_volumeBGM{"_volumeBGM"};
gs::VarSite v_volumeSE{"_volumeSE"};
gs::VarSite v_volumeMASTER{"_volumeMASTER"};
gs::VarSite v_isUnlockRenCG{"_isUnlockRenCG"};
gs::VarSite v_isUnlockKotoneCG{"_isUnlockKotoneCG"};
gs::VarSite v_isUnlockRenProf{"_isUnlockRenProf"};
gs::VarSite v_isUnlockKotoneProf{"_isUnlockKotoneProf"};
gs::VarSite v_isUnlockComic{"_isUnlockComic"};
gs::VarSite v_isPlayBGM{"_isPlayBGM"};
gs::VarSite v_currentBGM{"_currentBGM"};
gs::VarSite v_currentSE{"_currentSE"};
gs::VarSite v_priorityBGM{"SOUND_PRIORITY_BGM"};
gs::VarSite v_prioritySE{"SOUND_PRIORITY_SE"};
gs::VarSite v_baseDelay{"BASE_DELEY_FRAME"};
// This one is reached through the global calls (GlobalIfSet, SetGlobal, Global), not as a member
// of the instance. It holds the id of the live singleton.
gs::VarSite g_System{"System"};

// The methods, by name.
gs::VarSite m_initialize{"initialize"};
gs::VarSite m_loadData{"load_data"};
gs::VarSite m_saveData{"save_data"};
gs::VarSite m_getOptionKey{"__get_option_key"};
gs::VarSite m_isFirstRun{"is_first_run"};
gs::VarSite m_endedFirstRun{"ended_first_run"};
gs::VarSite m_getClearState{"get_clear_state"};
gs::VarSite m_getVolumeMaster{"get_volume_master"};
gs::VarSite m_getVolumeBGM{"get_volume_bgm"};
gs::VarSite m_getVolumeSE{"get_volume_se"};
gs::VarSite m_getScreenMode{"get_screen_mode"};
gs::VarSite m_getScreenResolution{"get_screen_resolution"};
gs::VarSite m_setScreenMode{"set_screen_mode"};
gs::VarSite m_setScreenResolution{"set_screen_resolution"};
gs::VarSite m_isUnlockRenCG{"is_unlock_ren_cg"};
gs::VarSite m_isUnlockKotoneCG{"is_unlock_kotone_cg"};
gs::VarSite m_isUnlockRenProf{"is_unlock_ren_prof"};
gs::VarSite m_isUnlockKotoneProf{"is_unlock_kotone_prof"};
gs::VarSite m_isUnlockComic{"is_unlock_comic"};
gs::VarSite m_playBGMNow{"__play_bgm"};
gs::VarSite m_changeVolumeBGM{"change_volume_bgm"};

// The window sizes by resolution index.
constexpr int32_t kResolutions[][2] = {{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
// Must equal the number of rows in kResolutions: load_data clamps its index to this count less
// one, and set_screen_resolution loops up to it. A larger number would read past the table.
constexpr int32_t kResolutionCount = 5;

// The clear-state keys of areas 0 to 3.
const char* const kClearStateKeys[] = {"clearstateren1", "clearstateren2", "clearstatekotone1", "clearstatekotone2"};

// Takes a list because the ini scripts differ in argument count: open gets two, read and write
// three, close none.
Value SafeIni(const gs::Ctx& c, PFUNC_Script fn, std::initializer_list<Value> args) { return c.RunList(fn, args); }

void Debug(const gs::Ctx& c, const Value& text) { c.Call(GS_FN("show_debug_message"), text); }

// v clamped to lo..hi with the runtime's comparisons.
Value Clamp(const Value& v, const Value& lo, const Value& hi) {
  // Needs lo <= hi. A value equal to a bound passes unchanged; with 0..1, 1.7 gives 1 and -0.2
  // gives 0.
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Methods.

GS_SCRIPT(csl_Script_anon_system_initialize, "csl_Script_anon@1123@csl_Object_singleton_system_Create_0") {
  // Sets the members only: no file is written and no window call is made. The same defaults stand
  // as fallbacks in load_data; keep the two in step, or a reset and a save file without entries
  // would give different settings.
  c.Set(v_isFirstRun, true);
  // -1 lies below every stage number from 0 up, so the first set_clear_state of an area with such
  // a stage is accepted.
  for (int32_t area = 0; area < 4; ++area) c.SetAt(v_clearState, area, -1);
  c.Set(v_screenMode, Value::Int64(0));
  c.Set(v_screenResolution, 0);
  c.Set(v_volumeBGM, 0.8);
  c.Set(v_volumeSE, 0.8);
  c.Set(v_volumeMASTER, 0.8);
  c.Set(v_isUnlockRenCG, false);
  c.Set(v_isUnlockKotoneCG, false);
  c.Set(v_isUnlockRenProf, false);
  c.Set(v_isUnlockKotoneProf, false);
  c.Set(v_isUnlockComic, false);
  return Value();
}

// Works in three stages: read every entry between open and close, bring the screen and volume
// values into range, then apply mode and size through the setters. The range checks must come
// before the setters, which store whatever they are given.
GS_SCRIPT(csl_Script_anon_system_load_data, "csl_Script_anon@1666@csl_Object_singleton_system_Create_0") {
  const Value key = c.CallMethod(m_getOptionKey);
  SafeIni(c, csl_Script_safe_ini_open, {key.At(0), key.At(1)});
  // Every entry lives in the section "save" and is read as a real, flags included, so callers test
  // a loaded flag for truth. The fallback is what the member receives when the entry gives no
  // number.
  auto read = [&c](const char* name, const Value& fallback) {
    return SafeIni(c, csl_Script_safe_ini_read_real, {Value("save"), Value(name), fallback});
  };
  c.Set(v_isFirstRun, read("isFirstRun", true));
  c.Set(v_volumeMASTER, read("volmaster", 0.8));
  c.Set(v_volumeBGM, read("volbgm", 0.8));
  c.Set(v_volumeSE, read("volse", 0.8));
  c.Set(v_screenMode, read("screenMode", 0));
  c.Set(v_screenResolution, read("screenResolution", 0));
  // The area number is the index into both the key table and _clearState: area 2 is read from
  // "clearstatekotone1". Reordering the table would hand existing progress to other areas.
  for (int32_t area = 0; area < 4; ++area) c.SetAt(v_clearState, area, read(kClearStateKeys[area], -1));
  c.Set(v_isUnlockRenCG, read("isUnlockRenCG", false));
  c.Set(v_isUnlockKotoneCG, read("isUnlockKotoneCG", false));
  c.Set(v_isUnlockRenProf, read("isUnlockRenProf", false));
  c.Set(v_isUnlockKotoneProf, read("isUnlockKotoneProf", false));
  c.Set(v_isUnlockComic, read("isUnlockComic", false));
  // Everything needed is in members by now, so the file is closed before the checks and the window
  // calls.
  SafeIni(c, csl_Script_safe_ini_close, {});

  // What a damaged or hand-edited file holds is brought into range.
  for (gs::VarSite* volume : {&v_volumeMASTER, &v_volumeBGM, &v_volumeSE}) {
    // A stored 1.5 becomes 1 and a stored -3 becomes 0, the same range the volume setters keep.
    c.Set(*volume, Clamp(c.Get(*volume), 0, 1));
  }
  const Value mode = c.Get(v_screenMode);
  // Only the two exact values pass, so 0.5 is replaced as well as 7. The mode goes through
  // string() because it is joined to text for the message.
  if (mode != Value(0) && mode != Value(1)) {
    Debug(c, Value("System: screen mode ") + c.Call(GS_FN("string"), mode) + Value(" is not 0 or 1; window mode"));
    c.Set(v_screenMode, 0);
  }
  // Clamped first and then floored, so the result is a whole index inside the table: 7 gives 4,
  // 2.6 gives 2, -1 gives 0. The row lookup in the loop below depends on this.
  Value resolution = c.Call(GS_FN("floor"), Clamp(c.Get(v_screenResolution), 0, kResolutionCount - 1));
  // No larger than the display: the largest size that fits, else the first.
  const Value displayWidth = c.Call(GS_FN("display_get_width"));
  const Value displayHeight = c.Call(GS_FN("display_get_height"));
  // Index 0 ends the loop without being tested, so the smallest size is the last resort on any
  // display. On a 1920 x 1080 display a saved 4 steps down past 3840 and 2560 and stops at 2.
  while (resolution > Value(0)) {
    const int32_t* size = kResolutions[resolution.Int()];
    // Both dimensions must fit, and an exact match counts as fitting. On a 1920 x 1000 display
    // index 2 fails on height alone, and 1600 x 900 is taken.
    if (!(Value(size[0]) > displayWidth) && !(Value(size[1]) > displayHeight)) break;
    resolution -= Value(1);
  }
  // Also stores the floored index when the saved one had a fraction; set_screen_resolution
  // compares with whole numbers and would match no row otherwise.
  if (resolution != c.Get(v_screenResolution)) c.Set(v_screenResolution, resolution);

  // Both setters run even when all values are defaults, so the window gets its size at every start
  // and not only after a change in the options.
  c.CallMethod(m_setScreenMode, c.Get(v_screenMode));
  c.CallMethod(m_setScreenResolution, c.Get(v_screenResolution));
  return Value();
}

// Writes the whole state each time, through the getters. The entry names must match those in
// load_data: a new setting needs a line in both, or it falls back to its default at the next
// start. The other setters do not save, so a caller must call this to keep a change.
GS_SCRIPT(csl_Script_anon_system_save_data, "csl_Script_anon@3062@csl_Object_singleton_system_Create_0") {
  const Value key = c.CallMethod(m_getOptionKey);
  SafeIni(c, csl_Script_safe_ini_open, {key.At(0), key.At(1)});
  auto write = [&c](const char* name, const Value& value) {
    SafeIni(c, csl_Script_safe_ini_write_real, {Value("save"), Value(name), value});
  };
  write("isFirstRun", c.CallMethod(m_isFirstRun));
  write("volmaster", c.CallMethod(m_getVolumeMaster));
  write("volbgm", c.CallMethod(m_getVolumeBGM));
  write("volse", c.CallMethod(m_getVolumeSE));
  write("screenMode", c.CallMethod(m_getScreenMode));
  write("screenResolution", c.CallMethod(m_getScreenResolution));
  // The names come from the table load_data reads with, so the two sides agree by construction.
  for (int32_t area = 0; area < 4; ++area) write(kClearStateKeys[area], c.CallMethod(m_getClearState, area));
  write("isUnlockRenCG", c.CallMethod(m_isUnlockRenCG));
  write("isUnlockKotoneCG", c.CallMethod(m_isUnlockKotoneCG));
  write("isUnlockRenProf", c.CallMethod(m_isUnlockRenProf));
  write("isUnlockKotoneProf", c.CallMethod(m_isUnlockKotoneProf));
  write("isUnlockComic", c.CallMethod(m_isUnlockComic));
  SafeIni(c, csl_Script_safe_ini_close, {});
  return Value();
}

// Builds both arguments of safe_ini_open in one place. load_data and save_data each take them from
// here, so what one writes the other reads back.
GS_SCRIPT(csl_Script_anon_system___get_option_key, "csl_Script_anon@4298@csl_Object_singleton_system_Create_0") {
  return c.Array({Value("save"), Value(GameLibrary_SaveKey())});
}

// Resets the members alone. The save file keeps its old contents until save_data runs, and the
// window keeps its present mode and size until the screen setters are called. _isFirstRun becomes
// true again.
GS_SCRIPT(csl_Script_anon_system_reset_data, "csl_Script_anon@4376@csl_Object_singleton_system_Create_0") {
  c.CallMethod(m_initialize);
  return Value();
}

// Changes the member only; the first room calls save_data straight after so that the next start
// sees it.
GS_SCRIPT(csl_Script_anon_system_ended_first_run, "csl_Script_anon@4428@csl_Object_singleton_system_Create_0") {
  c.Set(v_isFirstRun, false);
  return Value();
}

GS_SCRIPT(csl_Script_anon_system_is_first_run, "csl_Script_anon@4482@csl_Object_singleton_system_Create_0") {
  return c.Get(v_isFirstRun);
}

// The argument is an area index in the order of kClearStateKeys; -1 means nothing has been
// recorded for that area.
GS_SCRIPT(csl_Script_anon_system_get_clear_state, "csl_Script_anon@4555@csl_Object_singleton_system_Create_0") {
  return c.Get(v_clearState).At(a[0]);
}

// The state only rises.
GS_SCRIPT(csl_Script_anon_system_set_clear_state, "csl_Script_anon@4639@csl_Object_singleton_system_Create_0") {
  const Value area = a[0], stage = a[1];
  // With 0 stored, a stage of 1 replaces it; with 1 stored, 0 or 1 changes nothing. Only
  // initialize and load_data, which write the array directly, can lower a state.
  if (c.Get(v_clearState).At(area) < stage) c.SetAt(v_clearState, area.Int(), stage);
  return Value();
}

// Tests for equality with 1, so -1, 0 and values above 1 all give false.
GS_SCRIPT(csl_Script_anon_system_is_area_cleared, "csl_Script_anon@4814@csl_Object_singleton_system_Create_0") {
  return Value(c.Get(v_clearState).At(a[0]) == Value(1));
}

// Defines one setter and one getter over the same member. The setter takes no argument and can
// only turn the flag on; turning it off is left to initialize and load_data. The offsets are
// pasted as text into the registered name, so 4954 gives
// "csl_Script_anon@4954@csl_Object_singleton_system_Create_0".
#define SYSTEM_FLAG_METHODS(setter, getter, setOffset, getOffset, member)                                    \
  GS_SCRIPT(csl_Script_anon_system_##setter, "csl_Script_anon@" #setOffset "@csl_Object_singleton_system_Create_0") { \
    c.Set(member, true);                                                                                   \
    return Value();                                                                                        \
  }                                                                                                        \
  GS_SCRIPT(csl_Script_anon_system_##getter, "csl_Script_anon@" #getOffset "@csl_Object_singleton_system_Create_0") { \
    return c.Get(member);                                                                                  \
  }

// The setter comes first here, in names and offsets alike, while SYSTEM_VOLUME_METHODS takes the
// getter first. Swapped names would still compile, but each name would then get the other's
// behaviour.
SYSTEM_FLAG_METHODS(set_unlock_ren_prof, is_unlock_ren_prof, 4954, 5273, v_isUnlockRenProf)
SYSTEM_FLAG_METHODS(set_unlock_ren_cg, is_unlock_ren_cg, 5017, 5335, v_isUnlockRenCG)
SYSTEM_FLAG_METHODS(set_unlock_kotone_prof, is_unlock_kotone_prof, 5082, 5399, v_isUnlockKotoneProf)
SYSTEM_FLAG_METHODS(set_unlock_kotone_cg, is_unlock_kotone_cg, 5149, 5466, v_isUnlockKotoneCG)
SYSTEM_FLAG_METHODS(set_unlock_comic, is_unlock_comic, 5211, 5528, v_isUnlockComic)

#define SYSTEM_VOLUME_METHODS(getter, setter, getOffset, setOffset, member)                                  \
  GS_SCRIPT(csl_Script_anon_system_##getter, "csl_Script_anon@" #getOffset "@csl_Object_singleton_system_Create_0") { \
    return c.Get(member);                                                                                  \
  }                                                                                                        \
  GS_SCRIPT(csl_Script_anon_system_##setter, "csl_Script_anon@" #setOffset "@csl_Object_singleton_system_Create_0") { \
    Value v = a[0];                                                                                        \
    if (v > Value(1)) v = Value(1);                                                                        \
    if (v < Value(0)) v = Value(0);                                                                        \
    c.Set(member, v);                                                                                      \
    return Value();                                                                                        \
  }

SYSTEM_VOLUME_METHODS(get_volume_master, set_volume_master, 5606, 5672, v_volumeMASTER)
SYSTEM_VOLUME_METHODS(get_volume_bgm, set_volume_bgm, 5836, 5898, v_volumeBGM)
SYSTEM_VOLUME_METHODS(get_volume_se, set_volume_se, 6058, 6118, v_volumeSE)

GS_SCRIPT(csl_Script_anon_system_get_screen_mode, "csl_Script_anon@6277@csl_Object_singleton_system_Create_0") {
  return c.Get(v_screenMode);
}

// 0 window, 1 borderless full screen; any other value is kept and changes
// nothing. Leaving full screen leaves the borderless setting on.
GS_SCRIPT(csl_Script_anon_system_set_screen_mode, "csl_Script_anon@6341@csl_Object_singleton_system_Create_0") {
  const Value mode = a[0];
  c.Set(v_screenMode, mode);
  if (mode == Value(0)) {
    // The present state is asked first, so setting the mode already in force makes no window
    // change, as when load_data applies the saved mode at start.
    if (c.Call(GS_FN("window_get_fullscreen")).Truth()) c.Call(GS_FN("window_set_fullscreen"), false);
  } else if (mode == Value(1)) {
    if (!c.Call(GS_FN("window_get_fullscreen")).Truth()) {
      // Must precede the switch, because this setting decides which kind of full screen the next
      // call enters.
      c.Call(GS_FN("window_enable_borderless_fullscreen"), true);
      c.Call(GS_FN("window_set_fullscreen"), true);
    }
  }
  return Value();
}

GS_SCRIPT(csl_Script_anon_system_get_screen_resolution,
          "csl_Script_anon@6749@csl_Object_singleton_system_Create_0") {
  return c.Get(v_screenResolution);
}

GS_SCRIPT(csl_Script_anon_system_set_screen_resolution,
          "csl_Script_anon@6823@csl_Object_singleton_system_Create_0") {
  const Value index = a[0];
  // Stored before the table is searched, so an index that matches no row leaves the window alone
  // but is still returned by the getter and written by save_data. load_data brings it into range
  // at the next start.
  c.Set(v_screenResolution, index);
  for (int32_t k = 0; k < kResolutionCount; ++k) {
    // The index is compared, not used as a subscript, so a negative, fractional or too large value
    // cannot read outside the table. Index 1 gives 1600 x 900.
    if (index == Value(k)) {
      c.Call(GS_FN("window_set_size"), kResolutions[k][0], kResolutions[k][1]);
      // Comes after the resize, since the centred position depends on the new size.
      c.Call(GS_FN("window_center"));
      break;
    }
  }
  return Value();
}

// A piece already playing plays on unbroken; any other (or the one stop_bgm
// stopped) starts.
GS_SCRIPT(csl_Script_anon_system_play_bgm, "csl_Script_anon@7302@csl_Object_singleton_system_Create_0") {
  const Value sound = a[0];
  // stop_bgm clears this flag but leaves _currentBGM set, so a matching sound alone does not show
  // that the piece is still heard. Both are needed to tell "already playing" from "stopped
  // earlier".
  const bool playing = c.Get(v_isPlayBGM).Truth();
  if (sound == c.Get(v_currentBGM)) {
    if (playing) return Value();
  } else if (playing) {
    c.CallMethod(m_changeVolumeBGM);
  }
  c.CallMethod(m_playBGMNow, sound);
  return Value();
}

GS_SCRIPT(csl_Script_anon_system___play_bgm, "csl_Script_anon@7469@csl_Object_singleton_system_Create_0") {
  const Value sound = a[0];
  // Two factors in 0..1 keep the product in 0..1: the defaults give 0.8 x 0.8 = 0.64. Passing the
  // product as the voice's gain as well would leave 0.64 x 0.64, about 0.41.
  const Value gain = c.Get(v_volumeBGM) * c.Get(v_volumeMASTER);
  // The sound's gain carries the volume; the voice starts at 1.
  c.Call(GS_FN("audio_sound_gain"), sound, gain, 0);
  c.Call(GS_FN("audio_play_sound"), sound, c.Get(v_priorityBGM), true, 1);
  // Must be set before change_volume_bgm is called, which takes its target from _currentBGM and
  // would otherwise adjust the previous piece, or return at once if there was none.
  c.Set(v_currentBGM, sound);
  c.CallMethod(m_changeVolumeBGM, c.Get(v_baseDelay));
  c.Set(v_isPlayBGM, true);
  return Value();
}

GS_SCRIPT(csl_Script_anon_system_play_se, "csl_Script_anon@7692@csl_Object_singleton_system_Create_0") {
  c.Set(v_currentSE, a[0]);
  // Unlike music, an effect carries its volume in its own voice: 0.5 for effects and 0.8 for
  // master give 0.4. It is fixed when the effect starts, so a later volume change is heard from
  // the next effect on.
  const Value gain = c.Get(v_volumeSE) * c.Get(v_volumeMASTER);
  c.Call(GS_FN("audio_play_sound"), c.Get(v_currentSE), c.Get(v_prioritySE), false, gain);
  return Value();
}

// A second call in a row does nothing. _currentBGM holds the sound asset, not the voice that
// audio_play_sound returns, so the stop applies to the asset. It stays set afterwards, which lets
// play_bgm recognise the piece and start it again.
GS_SCRIPT(csl_Script_anon_system_stop_bgm, "csl_Script_anon@7874@csl_Object_singleton_system_Create_0") {
  if (c.Get(v_isPlayBGM).Truth()) {
    c.Call(GS_FN("audio_stop_sound"), c.Get(v_currentBGM));
    c.Set(v_isPlayBGM, false);
  }
  return Value();
}

// The volume setters only store their value; music already playing follows once this is called. A
// piece stopped by stop_bgm still counts as current, so its gain is set too.
GS_SCRIPT(csl_Script_anon_system_change_volume_bgm, "csl_Script_anon@7991@csl_Object_singleton_system_Create_0") {
  const Value current = c.Get(v_currentBGM);
  if (current.IsUndefined()) return Value();  // no music yet
  // play_bgm calls this without an argument and gets 10. audio_sound_gain counts its time in
  // milliseconds, so the change is practically immediate.
  const Value time = a[0].IsUndefined() ? Value(10) : a[0];
  c.Call(GS_FN("audio_sound_gain"), current, c.Get(v_volumeBGM) * c.Get(v_volumeMASTER), time);
  return Value();
}

// ---------------------------------------------------------------------------
// Events.

GS_EVENT(csl_Object_singleton_system_Create_0, "csl_Object_singleton_system_Create_0") {
  // System is set to undefined by the first room before it creates the
  // singleton; never set at all counts the same.
  if (!c.Call(GS_FN("is_undefined"), c.GlobalIfSet(g_System)).Truth()) {
    // Returning here matters as much as the destruction: going on would overwrite System with the
    // id of the instance being removed and load the save file a second time.
    c.Destroy(c.Get(GS_VAR("id")));  // a singleton is already there
    return;
  }
  // The first room reads this global right after creating the object, so it has to be set within
  // this event.
  c.SetGlobal(g_System, c.Get(GS_VAR("id")));
  c.Set(v_isFirstRun, Value());
  // initialize fills this array by index, so it must exist before that call.
  c.Set(v_clearState, c.Array({}));
  for (gs::VarSite* member :
       {&v_screenMode, &v_screenResolution, &v_volumeBGM, &v_volumeSE, &v_volumeMASTER, &v_isUnlockRenCG,
        &v_isUnlockKotoneCG, &v_isUnlockRenProf, &v_isUnlockKotoneProf, &v_isUnlockComic, &v_isPlayBGM,
        &v_currentBGM, &v_currentSE}) {
    // For _currentBGM undefined is a meaningful state: change_volume_bgm takes it as "no music
    // yet". The two _current members and _isPlayBGM are not touched by initialize, so reset_data
    // leaves the music state alone.
    c.Set(*member, Value());
  }
  // A higher number wins when the voices run out, so effects at 10 take precedence over music at
  // 1.
  c.Set(v_priorityBGM, 1);
  c.Set(v_prioritySE, 10);
  c.Set(v_baseDelay, 10);
  // All methods are bound before the first call, because load_data reaches __get_option_key and
  // the two screen setters by name. The compiler does not notice a missing binding, so each new
  // method needs its line here.
  c.Bind(m_initialize, csl_Script_anon_system_initialize);
  c.Bind(m_loadData, csl_Script_anon_system_load_data);
  c.Bind(m_saveData, csl_Script_anon_system_save_data);
  c.Bind(m_getOptionKey, csl_Script_anon_system___get_option_key);
  c.Bind(GS_VAR("reset_data"), csl_Script_anon_system_reset_data);
  c.Bind(m_endedFirstRun, csl_Script_anon_system_ended_first_run);
  c.Bind(m_isFirstRun, csl_Script_anon_system_is_first_run);
  c.Bind(m_getClearState, csl_Script_anon_system_get_clear_state);
  c.Bind(GS_VAR("set_clear_state"), csl_Script_anon_system_set_clear_state);
  c.Bind(GS_VAR("is_area_cleared"), csl_Script_anon_system_is_area_cleared);
  c.Bind(GS_VAR("set_unlock_ren_prof"), csl_Script_anon_system_set_unlock_ren_prof);
  c.Bind(GS_VAR("set_unlock_ren_cg"), csl_Script_anon_system_set_unlock_ren_cg);
  c.Bind(GS_VAR("set_unlock_kotone_prof"), csl_Script_anon_system_set_unlock_kotone_prof);
  c.Bind(GS_VAR("set_unlock_kotone_cg"), csl_Script_anon_system_set_unlock_kotone_cg);
  c.Bind(GS_VAR("set_unlock_comic"), csl_Script_anon_system_set_unlock_comic);
  c.Bind(m_isUnlockRenProf, csl_Script_anon_system_is_unlock_ren_prof);
  c.Bind(m_isUnlockRenCG, csl_Script_anon_system_is_unlock_ren_cg);
  c.Bind(m_isUnlockKotoneProf, csl_Script_anon_system_is_unlock_kotone_prof);
  c.Bind(m_isUnlockKotoneCG, csl_Script_anon_system_is_unlock_kotone_cg);
  c.Bind(m_isUnlockComic, csl_Script_anon_system_is_unlock_comic);
  c.Bind(m_getVolumeMaster, csl_Script_anon_system_get_volume_master);
  c.Bind(GS_VAR("set_volume_master"), csl_Script_anon_system_set_volume_master);
  c.Bind(m_getVolumeBGM, csl_Script_anon_system_get_volume_bgm);
  c.Bind(GS_VAR("set_volume_bgm"), csl_Script_anon_system_set_volume_bgm);
  c.Bind(m_getVolumeSE, csl_Script_anon_system_get_volume_se);
  c.Bind(GS_VAR("set_volume_se"), csl_Script_anon_system_set_volume_se);
  c.Bind(m_getScreenMode, csl_Script_anon_system_get_screen_mode);
  c.Bind(m_setScreenMode, csl_Script_anon_system_set_screen_mode);
  c.Bind(m_getScreenResolution, csl_Script_anon_system_get_screen_resolution);
  c.Bind(m_setScreenResolution, csl_Script_anon_system_set_screen_resolution);
  c.Bind(GS_VAR("play_bgm"), csl_Script_anon_system_play_bgm);
  c.Bind(m_playBGMNow, csl_Script_anon_system___play_bgm);
  c.Bind(GS_VAR("play_se"), csl_Script_anon_system_play_se);
  c.Bind(GS_VAR("stop_bgm"), csl_Script_anon_system_stop_bgm);
  c.Bind(m_changeVolumeBGM, csl_Script_anon_system_change_volume_bgm);
  // Must come first: it gives _clearState its four entries and every setting a value. load_data
  // then sets each of these members again from the file or its fallbacks.
  c.CallMethod(m_initialize);
  c.CallMethod(m_loadData);
}

GS_EVENT(csl_Object_Object189_Create_0, "csl_Object_Object189_Create_0") { c.Inherited(); }

// ---------------------------------------------------------------------------
// Rooms' creation code.

// The globals, the singleton (which loads the save file), then the intro on
// the first run (the flag is cleared and saved before it shows) or the title.
GS_EVENT(csl_Room_r_initialize_Create, "csl_Room_r_initialize_Create") {
  // Has to run before the singleton is created: with an old id still in System, the new instance
  // would take itself for a duplicate and destroy itself.
  c.Run(csl_Script_define_global_variable_project);
  c.CreateDepth(0, 0, 1000, kObj_singleton_system);
  const Value system = c.Global(g_System);
  if (system.CallMethod(c, m_isFirstRun).Truth()) {
    system.CallMethod(c, m_endedFirstRun);
    // save_data writes what is_first_run returns, so the flag must be cleared before this line. A
    // player who quits during the intro then starts at the title next time.
    system.CallMethod(c, m_saveData);
    c.Call(GS_FN("room_goto"), kRoom_r_intro);
  } else {
    c.Call(GS_FN("room_goto"), kRoom_r_title);
  }
}

GS_EVENT(csl_Room_r_intro_Create, "csl_Room_r_intro_Create") { c.CreateDepth(0, 0, 0, kObj_scn_intro); }
GS_EVENT(csl_Room_r_title_Create, "csl_Room_r_title_Create") { c.CreateDepth(0, 0, 0, kObj_scn_title); }
GS_EVENT(csl_Room_r_stageselect_Create, "csl_Room_r_stageselect_Create") {
  // Lower depths are drawn in front, so at -1000 this scene object lies before anything at depth
  // 0.
  c.CreateDepth(0, 0, -1000, kObj_scn_stageselect);
}
GS_EVENT(csl_Room_r_game_Create, "csl_Room_r_game_Create") { c.CreateDepth(0, 0, 0, kObj_scn_game); }
// Creates nothing and goes straight on to r_game, whose creation code then runs again and makes a
// new kObj_scn_game.
GS_EVENT(csl_Room_r_nextstage_Create, "csl_Room_r_nextstage_Create") { c.Call(GS_FN("room_goto"), kRoom_r_game); }
