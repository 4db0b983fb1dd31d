// The miss and game-over banners and the resume countdown's digit: pictures
// of the widget kit that fade, slide or scale in, wait, and destroy
// themselves. The controller waits for a banner to be gone; it keeps no
// handle on a digit.
#include "ingame/InGame_Script.h"

namespace ingame_banner {
namespace {

using gs::Value;

// What both banners share ---------------------------------------------------

// The kit's updates first, then the banner's phase.
void BannerStep(const gs::Ctx& c) {
  // Fades and slide advance before the phase runs, so its is_ended_ tests see this step's
  // progress.
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
  c.CallMethod(GS_VAR("_slidein_update"));
  // `phase_func` holds the current phase as a method value. A phase moves on by storing another
  // one there, which first runs in the next step.
  c.CallMethod(GS_VAR("phase_func"));
}

// A left click or the end of the wait starts the fade-out; the test comes
// before the decrement.
void WaitInput(const gs::Ctx& c) {
  // From 180, the first call sees 180, the 181st sees 0 and the 182nd sees -1, which starts the
  // fade-out if no click came earlier.
  if (c.Call(GS_FN("mouse_check_button_pressed"), 1).Truth() || c.Get(GS_VAR("_waitFrame")) < Value(0)) {
    c.CallMethod(GS_VAR("fadeout_start"));
    // Leaving this phase at once keeps a second click from starting the fade-out again.
    c.Set(GS_VAR("phase_func"), c.Get(GS_VAR("phase_destroy")));
  }
  c.Set(GS_VAR("_waitFrame"), c.Get(GS_VAR("_waitFrame")) - Value(1));
}

// Polled every step of the last phase; the instance stays alive and drawn until its fade-out has
// ended.
void DestroyWhenFaded(const gs::Ctx& c) {
  if (c.CallMethod(GS_VAR("is_ended_fadeout")).Truth()) c.Destroy(c.Get(GS_VAR("id")));
}

// Only the slide's length differs between the banners. The slide covers y from 288 to 308, so y
// belongs to it, while each Create sets x itself.
void BannerSetUp(const gs::Ctx& c, int slideCount) {
  c.CallMethod(GS_VAR("setup_fadein"), 10, 2);
  c.CallMethod(GS_VAR("setup_fadeout"), 6, 2);
  c.CallMethod(GS_VAR("setup_slidein_y"), 288, 308, slideCount, 2);
}

// Scale 1 and 16777215 (white) leave the picture's size and colours unchanged; its opacity is read
// from `image_alpha`.
void BannerDraw(const gs::Ctx& c, const Value& angle) {
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), 1, 1,
         angle, 16777215, c.Get(GS_VAR("image_alpha")));
}

// ui_game_miss --------------------------------------------------------------

#define INGAME_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_game_miss_Create_0"
constexpr char kMissCreate[] = "csl_Object_ui_game_miss_Create_0";
constexpr char kMissStep[] = "csl_Object_ui_game_miss_Step_0";
constexpr char kMissDraw[] = "csl_Object_ui_game_miss_Draw_0";
// Both banners use the same script names for their phases, so the C++ identifiers carry a prefix
// to stay apart in this namespace.
#define MISS_METHODS(X)                          \
  X(MissPerfome, 44, "phase_perfome")            \
  X(MissWaitInput, 190, "phase_wait_input")      \
  X(MissDestroy, 420, "phase_destroy")
MISS_METHODS(INGAME_NAME_CONSTANT)
#undef INGAME_ANON

GS_SCRIPT(MissPerfome, MissPerfome_Name) {
  // Clicks are tested only in the wait phase, so one made during the slide-in doesn't dismiss the
  // banner.
  if (c.CallMethod(GS_VAR("is_ended_slidein")).Truth()) c.Set(GS_VAR("phase_func"), c.Get(GS_VAR("phase_wait_input")));
  return Value();
}
GS_SCRIPT(MissWaitInput, MissWaitInput_Name) {
  WaitInput(c);
  return Value();
}
GS_SCRIPT(MissDestroy, MissDestroy_Name) {
  DestroyWhenFaded(c);
  return Value();
}

GS_EVENT(MissCreate, kMissCreate) {
  c.Inherited();
  // The bindings must come before the end of this event, where `phase_perfome` is read back to
  // become the first phase.
  MISS_METHODS(INGAME_BIND)
  c.Set(GS_VAR("_waitFrame"), 180);
  // The curves are set up before fadein_start and start_slidein set them going.
  BannerSetUp(c, 20);
  c.CallMethod(GS_VAR("fadein_start"));
  c.CallMethod(GS_VAR("start_slidein"));
  c.Set(GS_VAR("x"), 493);
  c.Set(GS_VAR("phase_func"), c.Get(GS_VAR("phase_perfome")));
}
GS_EVENT(MissStep, kMissStep) { BannerStep(c); }
GS_EVENT(MissDraw, kMissDraw) { BannerDraw(c, 0); }

// ui_game_gameover ------------------------------------------------------------

#define INGAME_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_game_gameover_Create_0"
constexpr char kOverCreate[] = "csl_Object_ui_game_gameover_Create_0";
constexpr char kOverStep[] = "csl_Object_ui_game_gameover_Step_0";
constexpr char kOverDraw[] = "csl_Object_ui_game_gameover_Draw_0";
#define OVER_METHODS(X)                          \
  X(OverPerfome, 70, "phase_perfome")            \
  X(OverPerfome2, 260, "phase_perfome2")         \
  X(OverWaitInput, 480, "phase_wait_input")      \
  X(OverDestroy, 710, "phase_destroy")
OVER_METHODS(INGAME_NAME_CONSTANT)
#undef INGAME_ANON

// After the slide-in, a pause of 30 steps before the tilt.
GS_SCRIPT(OverPerfome, OverPerfome_Name) {
  if (!c.CallMethod(GS_VAR("is_ended_slidein")).Truth()) return Value();
  // Decrement first, then test: from 30, the first call leaves 29 and the 30th leaves 0, which
  // lets the tilt begin.
  c.Set(GS_VAR("_waitFrame"), c.Get(GS_VAR("_waitFrame")) - Value(1));
  if (c.Get(GS_VAR("_waitFrame")) > Value(0)) return Value();
  c.Set(GS_VAR("phase_func"), c.Get(GS_VAR("phase_perfome2")));
  return Value();
}
// Value first, then move on: the tilt shows all of its values.
GS_SCRIPT(OverPerfome2, OverPerfome2_Name) {
  const Value ease = c.Get(GS_VAR("easeRotate"));
  if (ease.CallMethod(c, GS_VAR("is_last")).Truth()) {
    // The counter is used twice. The pause has left it at 0, and without this reload the wait
    // would run out on its second call.
    c.Set(GS_VAR("_waitFrame"), 180);
    c.Set(GS_VAR("phase_func"), c.Get(GS_VAR("phase_wait_input")));
  } else {
    c.Set(GS_VAR("_rot"), ease.CallMethod(c, GS_VAR("get_value")));
    ease.CallMethod(c, GS_VAR("next"));
  }
  return Value();
}
GS_SCRIPT(OverWaitInput, OverWaitInput_Name) {
  WaitInput(c);
  return Value();
}
GS_SCRIPT(OverDestroy, OverDestroy_Name) {
  DestroyWhenFaded(c);
  return Value();
}

GS_EVENT(OverCreate, kOverCreate) {
  c.Inherited();
  c.Set(GS_VAR("_waitFrame"), 30);
  c.Set(GS_VAR("_rot"), 0);
  OVER_METHODS(INGAME_BIND)
  BannerSetUp(c, 60);
  // The tilt goes from 0 to -2 degrees in 15 counts; in GameMaker a negative angle turns
  // clockwise.
  c.Set(GS_VAR("easeRotate"), c.New(GS_VAR("Easing"), 0, -2, 15, 28));
  c.CallMethod(GS_VAR("fadein_start"));
  c.CallMethod(GS_VAR("start_slidein"));
  c.Set(GS_VAR("x"), 295);
  c.Set(GS_VAR("phase_func"), c.Get(GS_VAR("phase_perfome")));
}
GS_EVENT(OverStep, kOverStep) { BannerStep(c); }
// `_rot` stays 0 until phase_perfome2 changes it, so the banner slides in upright.
GS_EVENT(OverDraw, kOverDraw) { BannerDraw(c, c.Get(GS_VAR("_rot"))); }

// ui_game_continue_count (and the countdown digits, which run its events) ----

constexpr char kCountCreate[] = "csl_Object_ui_game_continue_count_Create_0";
constexpr char kCountStep[] = "csl_Object_ui_game_continue_count_Step_0";
constexpr char kCountDraw[] = "csl_Object_ui_game_continue_count_Draw_0";

GS_EVENT(CountCreate, kCountCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 12, 19);
  c.CallMethod(GS_VAR("setup_scale"), 1.6, 1, 15, 16, 1.3, 1, 15, 16);
  // The angle the digit has at creation is where its turn ends: one created at 0 swings from -20
  // to 0. Step overwrites `image_angle`, so an angle assigned after Create is lost.
  const Value angle = c.Get(GS_VAR("image_angle"));
  c.Set(GS_VAR("angleEase"), c.New(GS_VAR("Easing"), angle - Value(20), angle, 15, 16));
  c.Set(GS_VAR("_lifeFrame"), 60);
  c.CallMethod(GS_VAR("fadein_start"));
  c.CallMethod(GS_VAR("scale_change_start"));
}

GS_EVENT(CountStep, kCountStep) {
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_scale_change_update"));
  const Value ease = c.Get(GS_VAR("angleEase"));
  // The turn has 15 counts but the digit lives for about 60 steps, so this relies on a finished
  // curve staying at its end value.
  ease.CallMethod(c, GS_VAR("next"));
  c.Set(GS_VAR("image_angle"), ease.CallMethod(c, GS_VAR("get_value")));
  // Test before decrement: from 60, the 61st step sees 0 and the 62nd sees -1 and destroys the
  // digit. No input shortens this.
  if (c.Get(GS_VAR("_lifeFrame")) < Value(0)) {
    c.Destroy(c.Get(GS_VAR("id")));
  } else {
    c.Set(GS_VAR("_lifeFrame"), c.Get(GS_VAR("_lifeFrame")) - Value(1));
  }
}

GS_EVENT(CountDraw, kCountDraw) { c.CallMethod(GS_VAR("draw")); }

}  // namespace
}  // namespace ingame_banner

GameCodeList InGame_BannerCode() {
  using namespace ingame_banner;
  // The phase scripts are listed beside their object's events; a method bound in Create but left
  // out here would have no native entry in this list.
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kMissCreate, MissCreate), NativeCode_Event(kMissStep, MissStep),
      NativeCode_Event(kMissDraw, MissDraw),     MISS_METHODS(INGAME_CODE_ENTRY)
      NativeCode_Event(kOverCreate, OverCreate), NativeCode_Event(kOverStep, OverStep),
      NativeCode_Event(kOverDraw, OverDraw),     OVER_METHODS(INGAME_CODE_ENTRY)
      NativeCode_Event(kCountCreate, CountCreate), NativeCode_Event(kCountStep, CountStep),
      NativeCode_Event(kCountDraw, CountDraw)};
  return GameCode_List(kEntries);
}
