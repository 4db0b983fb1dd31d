// ui_fill_screen: a flat colour over the whole room at a variable opacity,
// with an eased fade-in (0 to a target) and fade-out (a start to 0). The
// scenes' black covers and the dialogs' dimmers derive from it.
#include "ui/UI_Kit.h"
#include "library/Library.h"
#include "ui/UI_Script.h"

namespace ui_fill_screen {
namespace {

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_fill_screen_Create_0"

constexpr char kCreate[] = "csl_Object_ui_fill_screen_Create_0";
constexpr char kStep[] = "csl_Object_ui_fill_screen_Step_0";
constexpr char kDrawEvent[] = "csl_Object_ui_fill_screen_Draw_0";

#define FILL_METHODS(X)                            \
  X(SetAlpha, 142, "set_alpha")                    \
  X(SetColor, 195, "set_color")                    \
  X(IsEndedFadein, 250, "is_ended_fadein")         \
  X(SetupFadein, 347, "setup_fadein")              \
  X(FadeinReset, 445, "fadein_reset")              \
  X(FadeinStart, 518, "fadein_start")              \
  X(FadeinEnded, 611, "fadein_ended")              \
  X(FadeinUpdate, 689, "_fadein_update")           \
  X(IsEndedFadeout, 862, "is_ended_fadeout")       \
  X(SetupFadeout, 961, "setup_fadeout")            \
  X(FadeoutReset, 1061, "fadeout_reset")           \
  X(FadeoutStart, 1136, "fadeout_start")           \
  X(FadeoutEnded, 1232, "fadeout_ended")           \
  X(FadeoutUpdate, 1312, "_fadeout_update")

FILL_METHODS(UI_NAME_CONSTANT)

// Kept as the game has it: whatever it is given, the cover becomes opaque.
GS_SCRIPT(SetAlpha, SetAlpha_Name) {
  c.Set(GS_VAR("_alpha"), 1);
  return gs::Value();
}
GS_SCRIPT(SetColor, SetColor_Name) {
  c.Set(GS_VAR("_color"), a[0]);
  return gs::Value();
}

// A start shows the entry under the cursor at once; an end moves the
// cursor to the last entry and stops, leaving `_alpha` as it is. Without a
// curve (never set up) only the flag changes.
void Start(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& flag) {
  c.Set(flag, true);
  const gs::Value held = c.Get(curve);
  if (!held.IsUndefined()) c.Set(GS_VAR("_alpha"), held.CallMethod(c, GS_VAR("get_value")));
}

GS_SCRIPT(IsEndedFadein, IsEndedFadein_Name) {
  return ui_kit::CurveEnded(c, GS_VAR("_fadeIn"));
}
GS_SCRIPT(SetupFadein, SetupFadein_Name) {
  c.Set(GS_VAR("_fadeIn"), c.New(GS_VAR("Easing"), 0, a[0], a[1], a[2]));
  return gs::Value();
}
GS_SCRIPT(FadeinReset, FadeinReset_Name) {
  ui_kit::CurveCall(c, GS_VAR("_fadeIn"), GS_VAR("reset"));
  return gs::Value();
}
GS_SCRIPT(FadeinStart, FadeinStart_Name) {
  Start(c, GS_VAR("_fadeIn"), GS_VAR("_isFadeIn"));
  return gs::Value();
}
GS_SCRIPT(FadeinEnded, FadeinEnded_Name) {
  c.Set(GS_VAR("_isFadeIn"), false);
  ui_kit::CurveCall(c, GS_VAR("_fadeIn"), GS_VAR("last"));
  return gs::Value();
}
GS_SCRIPT(FadeinUpdate, FadeinUpdate_Name) {
  ui_kit::FadeUpdate(c, GS_VAR("_fadeIn"), GS_VAR("_isFadeIn"), GS_VAR("is_ended_fadein"), GS_VAR("_alpha"));
  return gs::Value();
}

GS_SCRIPT(IsEndedFadeout, IsEndedFadeout_Name) {
  return ui_kit::CurveEnded(c, GS_VAR("_fadeOut"));
}
GS_SCRIPT(SetupFadeout, SetupFadeout_Name) {
  c.Set(GS_VAR("_fadeOut"), c.New(GS_VAR("Easing"), a[0], 0, a[1], a[2]));
  return gs::Value();
}
GS_SCRIPT(FadeoutReset, FadeoutReset_Name) {
  ui_kit::CurveCall(c, GS_VAR("_fadeOut"), GS_VAR("reset"));
  return gs::Value();
}
GS_SCRIPT(FadeoutStart, FadeoutStart_Name) {
  Start(c, GS_VAR("_fadeOut"), GS_VAR("_isFadeOut"));
  return gs::Value();
}
GS_SCRIPT(FadeoutEnded, FadeoutEnded_Name) {
  ui_kit::CurveCall(c, GS_VAR("_fadeOut"), GS_VAR("last"));
  c.Set(GS_VAR("_isFadeOut"), false);
  return gs::Value();
}
GS_SCRIPT(FadeoutUpdate, FadeoutUpdate_Name) {
  ui_kit::FadeUpdate(c, GS_VAR("_fadeOut"), GS_VAR("_isFadeOut"), GS_VAR("is_ended_fadeout"), GS_VAR("_alpha"));
  return gs::Value();
}

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.Set(GS_VAR("_alpha"), 0);
  c.Set(GS_VAR("_color"), 0);
  c.Set(GS_VAR("_fadeIn"), gs::Value());
  c.Set(GS_VAR("_isFadeIn"), false);
  c.Set(GS_VAR("_fadeOut"), gs::Value());
  c.Set(GS_VAR("_isFadeOut"), false);
  FILL_METHODS(UI_BIND)
}

// The fade-out runs second, so with both running its value is the one drawn.
GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}

GS_EVENT(DrawEvent, kDrawEvent) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  c.Run(csl_Script_draw_rectangle_simple, 0, 0, c.BuiltinVar(GS_VAR("room_width")),
         c.BuiltinVar(GS_VAR("room_height")),
         c.Get(GS_VAR("_color")), c.Get(GS_VAR("_alpha")), false);
}

}  // namespace
}  // namespace ui_fill_screen

GameCodeList UI_FillScreenCode() {
  using namespace ui_fill_screen;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDrawEvent, DrawEvent), FILL_METHODS(UI_CODE_ENTRY)};
  return GameCode_List(kEntries);
}

#undef UI_ANON
