// Temporary: the widget kit's full-screen fader, ui_fill_screen, until the
// widget kit lands its own (this file and its line in Dialogs_Code.cpp go
// then). A black rectangle over the room at `_alpha`, faded by two curves.
#include "dialogs/Dialogs.h"
#include "ui/UI_Kit.h"

namespace dialogs_temp_fill {
namespace {

// With offset 60 this gives "csl_Script_anon@60@csl_Object_ui_fill_screen_Create_0". The names are
// needed just for the constants below, so the macro is undefined straight after them.
#define DLG_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_fill_screen_Create_0"
// One list drives three expansions: the name constants, the bindings in Create and the code
// entries at the end. A new method needs a row here and a GS_SCRIPT body with the same identifier.
#define FILL_METHODS(X)                           \
  X(IsEndedFadein, 60, "is_ended_fadein")         \
  X(IsEndedFadeout, 160, "is_ended_fadeout")      \
  X(SetupFadein, 262, "setup_fadein")             \
  X(SetupFadeout, 380, "setup_fadeout")           \
  X(FadeinReset, 498, "fadein_reset")             \
  X(FadeoutReset, 572, "fadeout_reset")           \
  X(FadeinStart, 648, "fadein_start")             \
  X(FadeoutStart, 752, "fadeout_start")           \
  X(FadeinUpdate, 858, "_fadein_update")          \
  X(FadeoutUpdate, 1080, "_fadeout_update")
FILL_METHODS(DLG_NAME_CONSTANT)
#undef DLG_ANON

constexpr char kCreate[] = "csl_Object_ui_fill_screen_Create_0";
constexpr char kStep[] = "csl_Object_ui_fill_screen_Step_0";
constexpr char kDraw[] = "csl_Object_ui_fill_screen_Draw_0";

GS_SCRIPT(IsEndedFadein, IsEndedFadein_Name) { return ui_kit::CurveEnded(c, GS_VAR("_fadeIn")); }
GS_SCRIPT(IsEndedFadeout, IsEndedFadeout_Name) { return ui_kit::CurveEnded(c, GS_VAR("_fadeOut")); }
GS_SCRIPT(SetupFadein, SetupFadein_Name) {
  // The curve runs from 0 to a[0]; a[1] is its count and a[2] its kind. So setup_fadein(0.5, 10,
  // 2) climbs from 0 to 0.5 in 10 counts.
  c.Set(GS_VAR("_fadeIn"), c.New(GS_VAR("Easing"), 0, a[0], a[1], a[2]));
  return gs::Value();
}
GS_SCRIPT(SetupFadeout, SetupFadeout_Name) {
  // Mirrored: a[0] is the alpha the curve starts from, and it ends at 0.
  c.Set(GS_VAR("_fadeOut"), c.New(GS_VAR("Easing"), a[0], 0, a[1], a[2]));
  return gs::Value();
}
GS_SCRIPT(FadeinReset, FadeinReset_Name) {
  ui_kit::CurveCall(c, GS_VAR("_fadeIn"), GS_VAR("reset"));
  return gs::Value();
}
GS_SCRIPT(FadeoutReset, FadeoutReset_Name) {
  ui_kit::CurveCall(c, GS_VAR("_fadeOut"), GS_VAR("reset"));
  return gs::Value();
}
GS_SCRIPT(FadeinStart, FadeinStart_Name) {
  // Needs setup_fadein first, since Create leaves `_fadeIn` empty and the curve is asked for its
  // value here. Taking that value at once lets a draw before the next update already show the
  // fade's own alpha.
  c.Set(GS_VAR("_isFadeIn"), true);
  c.Set(GS_VAR("_alpha"), c.Get(GS_VAR("_fadeIn")).CallMethod(c, GS_VAR("get_value")));
  return gs::Value();
}
GS_SCRIPT(FadeoutStart, FadeoutStart_Name) {
  // Nothing here rewinds the curve, so a repeated fade-out has to go through fadeout_reset first.
  c.Set(GS_VAR("_isFadeOut"), true);
  c.Set(GS_VAR("_alpha"), c.Get(GS_VAR("_fadeOut")).CallMethod(c, GS_VAR("get_value")));
  return gs::Value();
}
GS_SCRIPT(FadeinUpdate, FadeinUpdate_Name) {
  ui_kit::FadeUpdate(c, GS_VAR("_fadeIn"), GS_VAR("_isFadeIn"), GS_VAR("is_ended_fadein"), GS_VAR("_alpha"));
  return gs::Value();
}
GS_SCRIPT(FadeoutUpdate, FadeoutUpdate_Name) {
  ui_kit::FadeUpdate(c, GS_VAR("_fadeOut"), GS_VAR("_isFadeOut"), GS_VAR("is_ended_fadeout"), GS_VAR("_alpha"));
  return gs::Value();
}

GS_EVENT(Create, kCreate) {
  c.Inherited();
  // Set after Inherited, so the parent's Create can't overwrite these. Alpha 0 keeps the room
  // visible until a fade starts.
  c.Set(GS_VAR("_alpha"), 0);
  c.Set(GS_VAR("_color"), 0);
  c.Set(GS_VAR("_fadeIn"), gs::Value());
  c.Set(GS_VAR("_fadeOut"), gs::Value());
  c.Set(GS_VAR("_isFadeIn"), false);
  c.Set(GS_VAR("_isFadeOut"), false);
  FILL_METHODS(DLG_BIND)
}
GS_EVENT(Step, kStep) {
  // Both fades stand still while is_update is false; they then go on from where they stopped.
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}
GS_EVENT(Draw, kDraw) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  c.Call(GS_FN("draw_set_alpha"), c.Get(GS_VAR("_alpha")));
  c.Call(GS_FN("draw_set_colour"), c.Get(GS_VAR("_color")));
  // The last argument is the outline flag: false fills the rectangle.
  c.Call(GS_FN("draw_rectangle"), 0, 0, ui_kit::BuiltinGlobal(c, "room_width"),
         ui_kit::BuiltinGlobal(c, "room_height"), false);
  // The draw alpha is global state in GameMaker; left at the fader's value, it would dim whatever
  // is drawn next.
  c.Call(GS_FN("draw_set_alpha"), 1);
}

}  // namespace
}  // namespace dialogs_temp_fill

GameCodeList Dialogs_TempG44_UIFillScreenCode() {
  using namespace dialogs_temp_fill;
  // No comma follows FILL_METHODS because each expanded entry brings its own.
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create), FILL_METHODS(DLG_CODE_ENTRY) NativeCode_Event(kStep, Step),
      NativeCode_Event(kDraw, Draw),
  };
  return GameCode_List(kEntries);
}
