// Temporary: the widget kit's text, base_ui_text, reduced to what the option
// dialog's texts use (text, font, colour, border settings, the fades on
// `_alpha` and a plain draw), until the widget kit lands its own (this file
// and its line in Dialogs_Code.cpp go then).
#include "dialogs/Dialogs.h"
#include "ui/UI_Kit.h"

namespace dialogs_temp_text {
namespace {

// The same scheme as the fader's, with this object's event in the name: offset 400 gives
// "csl_Script_anon@400@csl_Object_base_ui_text_Create_0".
#define DLG_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_base_ui_text_Create_0"
// The identifiers are C++ names, the strings are what scripts call. The list feeds the name
// constants, the bindings in Create and the code entries, so a row without a GS_SCRIPT body of
// that identifier does not build.
#define TEXT_METHODS(X)                            \
  X(SetText, 400, "set_text")                      \
  X(SetFont, 460, "set_font")                      \
  X(SetColor, 520, "set_color")                    \
  X(EnableBorder, 580, "enable_border")            \
  X(SetBorderWidth, 640, "set_border_width")       \
  X(SetBorderColor, 700, "set_border_color")       \
  X(IsEndedFadein, 760, "is_ended_fadein")         \
  X(IsEndedFadeout, 860, "is_ended_fadeout")       \
  X(SetupFadein, 960, "setup_fadein")              \
  X(SetupFadeout, 1080, "setup_fadeout")           \
  X(FadeinReset, 1200, "fadein_reset")             \
  X(FadeoutReset, 1280, "fadeout_reset")           \
  X(FadeinStart, 1360, "fadein_start")             \
  X(FadeoutStart, 1420, "fadeout_start")           \
  X(FadeinUpdate, 1480, "_fadein_update")          \
  X(FadeoutUpdate, 1700, "_fadeout_update")        \
  X(Draw, 1920, "draw")
TEXT_METHODS(DLG_NAME_CONSTANT)
#undef DLG_ANON

constexpr char kCreate[] = "csl_Object_base_ui_text_Create_0";

// Each use defines one script that stores its first argument unchanged: SETTER(SetText, "_text")
// makes SetText, registered under SetText_Name, which writes a[0] to `_text`.
#define SETTER(fn, var)               \
  GS_SCRIPT(fn, fn##_Name) {          \
    c.Set(GS_VAR(var), a[0]);         \
    return gs::Value();               \
  }
SETTER(SetText, "_text")
SETTER(SetFont, "_font")
SETTER(SetColor, "_color")
SETTER(SetBorderWidth, "_widthBorder")
SETTER(SetBorderColor, "_colorBorder")
#undef SETTER
GS_SCRIPT(EnableBorder, EnableBorder_Name) {
  // A one-way switch: no method here sets it back to false.
  c.Set(GS_VAR("_isBorder"), true);
  return gs::Value();
}
GS_SCRIPT(IsEndedFadein, IsEndedFadein_Name) { return ui_kit::CurveEnded(c, GS_VAR("_fadeIn")); }
GS_SCRIPT(IsEndedFadeout, IsEndedFadeout_Name) { return ui_kit::CurveEnded(c, GS_VAR("_fadeOut")); }
GS_SCRIPT(SetupFadein, SetupFadein_Name) {
  // From 0 up to a[0], with a[1] as count and a[2] as kind. A second call replaces the curve, and
  // with it any progress made.
  c.Set(GS_VAR("_fadeIn"), c.New(GS_VAR("Easing"), 0, a[0], a[1], a[2]));
  return gs::Value();
}
GS_SCRIPT(SetupFadeout, SetupFadeout_Name) {
  c.Set(GS_VAR("_fadeOut"), c.New(GS_VAR("Easing"), a[0], 0, a[1], a[2]));
  return gs::Value();
}
GS_SCRIPT(FadeinReset, FadeinReset_Name) {
  // Only the curve is told to reset; this method leaves `_isFadeIn` and `_alpha` as they are.
  ui_kit::CurveCall(c, GS_VAR("_fadeIn"), GS_VAR("reset"));
  return gs::Value();
}
GS_SCRIPT(FadeoutReset, FadeoutReset_Name) {
  ui_kit::CurveCall(c, GS_VAR("_fadeOut"), GS_VAR("reset"));
  return gs::Value();
}
GS_SCRIPT(FadeinStart, FadeinStart_Name) {
  // Raises the flag alone. `_alpha` keeps its value, 1 after Create, until an update writes it.
  c.Set(GS_VAR("_isFadeIn"), true);
  return gs::Value();
}
GS_SCRIPT(FadeoutStart, FadeoutStart_Name) {
  c.Set(GS_VAR("_isFadeOut"), true);
  return gs::Value();
}
GS_SCRIPT(FadeinUpdate, FadeinUpdate_Name) {
  // The helper gets the curve, the flag, the end test and the target by name, so both fades share
  // one routine. The entries below hold no Step event: the updates advance only when something
  // calls them.
  ui_kit::FadeUpdate(c, GS_VAR("_fadeIn"), GS_VAR("_isFadeIn"), GS_VAR("is_ended_fadein"), GS_VAR("_alpha"));
  return gs::Value();
}
GS_SCRIPT(FadeoutUpdate, FadeoutUpdate_Name) {
  ui_kit::FadeUpdate(c, GS_VAR("_fadeOut"), GS_VAR("_isFadeOut"), GS_VAR("is_ended_fadeout"), GS_VAR("_alpha"));
  return gs::Value();
}
GS_SCRIPT(Draw, Draw_Name) {
  // draw_text takes font, colour and alpha from the global draw state, so all three are set before
  // it. Alignment is not set here, so the text uses whatever is in force.
  c.Call(GS_FN("draw_set_font"), c.Get(GS_VAR("_font")));
  c.Call(GS_FN("draw_set_colour"), c.Get(GS_VAR("_color")));
  c.Call(GS_FN("draw_set_alpha"), c.Get(GS_VAR("_alpha")));
  c.Call(GS_FN("draw_text"), c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("_text")));
  // Restored so that later drawing isn't faded along with this text.
  c.Call(GS_FN("draw_set_alpha"), 1);
  return gs::Value();
}

GS_EVENT(Create, kCreate) {
  c.Inherited();
  // The loop takes the address of each variable's site and empties all seven. Text, font and
  // colour therefore have to come from the setters before the first draw.
  for (gs::VarSite* v : {&GS_VAR("_font"), &GS_VAR("_text"), &GS_VAR("_color"), &GS_VAR("_widthBorder"),
                         &GS_VAR("_colorBorder"), &GS_VAR("_fadeIn"), &GS_VAR("_fadeOut")}) {
    c.Set(*v, gs::Value());
  }
  c.Set(GS_VAR("_isFadeIn"), false);
  c.Set(GS_VAR("_isFadeOut"), false);
  // Bound after Inherited, so that methods the parent's Create sets under the same names don't
  // replace these.
  TEXT_METHODS(DLG_BIND)
  c.Set(GS_VAR("_alpha"), 1);
  c.Set(GS_VAR("_isBorder"), false);
}

}  // namespace
}  // namespace dialogs_temp_text

GameCodeList Dialogs_TempG44_UITextCode() {
  using namespace dialogs_temp_text;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), TEXT_METHODS(DLG_CODE_ENTRY)};
  return GameCode_List(kEntries);
}
