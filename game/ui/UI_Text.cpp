// base_ui_text: one string drawn at the instance's position in a font, a
// colour and an opacity of its own (`_alpha`), optionally with a border of
// eight offset copies and a drop shadow, through the library's text-drawing
// scripts. It carries the picture's slide and fade kit; the fades drive
// `_alpha`, and a fade-in's start writes nothing.
#include "ui/UI_Kit.h"
#include "library/Library.h"
#include "ui/UI_Script.h"

namespace ui_text {
namespace {

// Keeps a text's style and animation state in instance variables and draws the string from them.
// Create clears the variables, binds the methods and sets the defaults; setters and setups then
// fill in the style and the curves. Slides write `x` and `y` and fades write `_alpha`, each
// through the shared steps of ui_kit, and `draw` reads the results. An animation needs its setup,
// then its start, then one call of its update method for every step it is to advance.
#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_base_ui_text_Create_0"

constexpr char kCreate[] = "csl_Object_base_ui_text_Create_0";

// The entries' order is also their order in the code list at the end, so a new method in the
// middle shifts the index of those after it.
#define TEXT_STYLE(X)                                  \
  X(SetFont, 512, "set_font")                          \
  X(SetAlpha, 575, "set_alpha")                        \
  X(SetColor, 640, "set_color")                        \
  X(SetText, 705, "set_text")                          \
  X(EnableBorder, 768, "enable_border")                \
  X(DisableBorder, 831, "disable_border")              \
  X(SetBorderWidth, 896, "set_border_width")           \
  X(SetBorderAlpha, 971, "set_border_alpha")           \
  X(SetBorderColor, 1046, "set_border_color")          \
  X(EnableShadow, 1121, "enable_shadow")               \
  X(DisableShadow, 1184, "disable_shadow")             \
  X(SetShadowAlpha, 1249, "set_shadow_alpha")          \
  X(SetShadowColor, 1324, "set_shadow_color")          \
  X(SetShadowXoffset, 1399, "set_shadow_xoffset")      \
  X(SetShadowYoffset, 1478, "set_shadow_yoffset")
// The check and per-axis update names must match the strings in ui_kit's SlideIn and SlideOut,
// because the shared steps find these methods by name.
#define TEXT_SLIDES(X)                                 \
  X(IsEndedSlidein, 1580, "is_ended_slidein")          \
  X(SetupSlideinX, 1699, "setup_slidein_x")            \
  X(SetupSlideinY, 1816, "setup_slidein_y")            \
  X(StartSlidein, 1933, "start_slidein")               \
  X(SlideinReset, 2020, "slidein_reset")               \
  X(SlideinUpdate, 2149, "_slidein_update")            \
  X(CheckEndedSlideinX, 2276, "_check_ended_slidein_x") \
  X(CheckEndedSlideinY, 2403, "_check_ended_slidein_y") \
  X(SlideinXUpdate, 2530, "_slidein_x_update")         \
  X(SlideinYUpdate, 2709, "_slidein_y_update")         \
  X(IsEndedSlideout, 2888, "is_ended_slideout")        \
  X(SetupSlideoutX, 3009, "setup_slideout_x")          \
  X(SetupSlideoutY, 3128, "setup_slideout_y")          \
  X(StartSlideout, 3247, "start_slideout")             \
  X(SlideoutReset, 3336, "slideout_reset")             \
  X(SlideoutUpdate, 3467, "_slideout_update")          \
  X(CheckEndedSlideoutX, 3596, "_check_ended_slideout_x") \
  X(CheckEndedSlideoutY, 3725, "_check_ended_slideout_y") \
  X(SlideoutXUpdate, 3854, "_slideout_x_update")       \
  X(SlideoutYUpdate, 4035, "_slideout_y_update")
#define TEXT_FADES(X)                                  \
  X(IsEndedFadein, 4216, "is_ended_fadein")            \
  X(SetupFadein, 4313, "setup_fadein")                 \
  X(FadeinReset, 4405, "fadein_reset")                 \
  X(FadeinStart, 4478, "fadein_start")                 \
  X(FadeinUpdate, 4531, "_fadein_update")              \
  X(IsEndedFadeout, 4706, "is_ended_fadeout")          \
  X(SetupFadeout, 4805, "setup_fadeout")               \
  X(FadeoutReset, 4899, "fadeout_reset")               \
  X(FadeoutStart, 4974, "fadeout_start")               \
  X(FadeoutUpdate, 5029, "_fadeout_update")            \
  X(Draw, 5208, "draw")

// These constants have to come before the scripts, which are defined under them, and after
// UI_ANON, which builds their text.
TEXT_STYLE(UI_NAME_CONSTANT)
TEXT_SLIDES(UI_NAME_CONSTANT)
TEXT_FADES(UI_NAME_CONSTANT)

using ui_kit::SlideIn;
using ui_kit::SlideOut;

// ---------------------------------------------------------------------------
// Style: each setter stores its argument unchanged (undefined when missing).

#define TEXT_SETTER(fn, var)  \
  GS_SCRIPT(fn, fn##_Name) {  \
    c.Set(GS_VAR(var), a[0]); \
    return gs::Value();       \
  }
// The value is fixed by the macro, so any argument passed to these methods is ignored.
#define TEXT_SWITCH(fn, var, on) \
  GS_SCRIPT(fn, fn##_Name) {     \
    c.Set(GS_VAR(var), on);      \
    return gs::Value();          \
  }

TEXT_SETTER(SetFont, "_font")
TEXT_SETTER(SetAlpha, "_alpha")
TEXT_SETTER(SetColor, "_color")
TEXT_SETTER(SetText, "_text")
TEXT_SWITCH(EnableBorder, "_isBorder", true)
TEXT_SWITCH(DisableBorder, "_isBorder", false)
TEXT_SETTER(SetBorderWidth, "_widthBorder")
TEXT_SETTER(SetBorderAlpha, "_alphaBorder")
TEXT_SETTER(SetBorderColor, "_colorBorder")
TEXT_SWITCH(EnableShadow, "_isShadow", true)
TEXT_SWITCH(DisableShadow, "_isShadow", false)
TEXT_SETTER(SetShadowAlpha, "_alphaShadow")
TEXT_SETTER(SetShadowColor, "_colorShadow")
TEXT_SETTER(SetShadowXoffset, "_xShadowOffset")
TEXT_SETTER(SetShadowYoffset, "_yShadowOffset")

#undef TEXT_SETTER
#undef TEXT_SWITCH

// ---------------------------------------------------------------------------
// Slides: as the picture's.

GS_SCRIPT(IsEndedSlidein, IsEndedSlidein_Name) {
  // Asks the two check methods below through the instance, so it is true at once when neither axis
  // has a curve.
  return ui_kit::SlideEnded(c, SlideIn());
}
GS_SCRIPT(SetupSlideinX, SetupSlideinX_Name) {
  // Arguments are start, end, count and curve kind. The new curve replaces the old one, but the
  // flag and the current `x` stay as they are.
  ui_kit::SetupCurve(c, SlideIn().curveX, a);
  return gs::Value();
}
GS_SCRIPT(SetupSlideinY, SetupSlideinY_Name) {
  ui_kit::SetupCurve(c, SlideIn().curveY, a);
  return gs::Value();
}
GS_SCRIPT(StartSlidein, StartSlidein_Name) {
  // Turns on both axes, even when only one has a curve; the other's update then does nothing.
  ui_kit::SlideStart(c, SlideIn());
  return gs::Value();
}
GS_SCRIPT(SlideinReset, SlideinReset_Name) {
  // Rewinds both curves without moving the text, which jumps near the start of the slide only at
  // the next update.
  ui_kit::SlideReset(c, SlideIn());
  return gs::Value();
}
GS_SCRIPT(SlideinUpdate, SlideinUpdate_Name) {
  // One call advances each flagged axis by one point: it runs `_slidein_x_update` and
  // `_slidein_y_update`, which in turn run the check methods to clear their flags.
  ui_kit::SlideUpdate(c, SlideIn());
  return gs::Value();
}
GS_SCRIPT(CheckEndedSlideinX, CheckEndedSlideinX_Name) {
  // Answers true for an axis without a curve, so that a slide along one axis can still end as a
  // whole.
  return ui_kit::CurveEnded(c, SlideIn().curveX);
}
GS_SCRIPT(CheckEndedSlideinY, CheckEndedSlideinY_Name) {
  return ui_kit::CurveEnded(c, SlideIn().curveY);
}
GS_SCRIPT(SlideinXUpdate, SlideinXUpdate_Name) {
  // The curve's values are written to `x` as they are, so they are absolute positions and not
  // offsets from where the text stood.
  ui_kit::SlideAxisUpdate(c, SlideIn().curveX, SlideIn().flagX, SlideIn().checkX, GS_VAR("x"));
  return gs::Value();
}
GS_SCRIPT(SlideinYUpdate, SlideinYUpdate_Name) {
  ui_kit::SlideAxisUpdate(c, SlideIn().curveY, SlideIn().flagY, SlideIn().checkY, GS_VAR("y"));
  return gs::Value();
}
GS_SCRIPT(IsEndedSlideout, IsEndedSlideout_Name) {
  return ui_kit::SlideEnded(c, SlideOut());
}
GS_SCRIPT(SetupSlideoutX, SetupSlideoutX_Name) {
  ui_kit::SetupCurve(c, SlideOut().curveX, a);
  return gs::Value();
}
GS_SCRIPT(SetupSlideoutY, SetupSlideoutY_Name) {
  ui_kit::SetupCurve(c, SlideOut().curveY, a);
  return gs::Value();
}
GS_SCRIPT(StartSlideout, StartSlideout_Name) {
  // The slide-in flags are not cleared. If both slides are on, both write `x` and `y`, and the
  // update called last decides where the text is drawn.
  ui_kit::SlideStart(c, SlideOut());
  return gs::Value();
}
GS_SCRIPT(SlideoutReset, SlideoutReset_Name) {
  // Needed before a second slide-out with the same curves: at their end they would write the final
  // position once more and stop.
  ui_kit::SlideReset(c, SlideOut());
  return gs::Value();
}
GS_SCRIPT(SlideoutUpdate, SlideoutUpdate_Name) {
  ui_kit::SlideUpdate(c, SlideOut());
  return gs::Value();
}
GS_SCRIPT(CheckEndedSlideoutX, CheckEndedSlideoutX_Name) {
  // Looks at the slide-out curve alone; a slide-in still running on the same axis does not affect
  // the answer.
  return ui_kit::CurveEnded(c, SlideOut().curveX);
}
GS_SCRIPT(CheckEndedSlideoutY, CheckEndedSlideoutY_Name) {
  return ui_kit::CurveEnded(c, SlideOut().curveY);
}
GS_SCRIPT(SlideoutXUpdate, SlideoutXUpdate_Name) {
  ui_kit::SlideAxisUpdate(c, SlideOut().curveX, SlideOut().flagX, SlideOut().checkX, GS_VAR("x"));
  return gs::Value();
}
GS_SCRIPT(SlideoutYUpdate, SlideoutYUpdate_Name) {
  ui_kit::SlideAxisUpdate(c, SlideOut().curveY, SlideOut().flagY, SlideOut().checkY, GS_VAR("y"));
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Fades of `_alpha`: a fade-in to a target, a fade-out from a start; both
// starts only set their flags.

GS_SCRIPT(IsEndedFadein, IsEndedFadein_Name) {
  // True when no fade-in was set up, so waiting on a text that has none does not block.
  return ui_kit::CurveEnded(c, GS_VAR("_fadeIn"));
}
GS_SCRIPT(SetupFadein, SetupFadein_Name) {
  // Arguments are target opacity, count and curve kind; the start is fixed at 0. With the Easing
  // in UI_TempEasing.cpp, a target of 0.8 and count 4 give the table 0, 0.35, 0.6, 0.8.
  c.Set(GS_VAR("_fadeIn"), c.New(GS_VAR("Easing"), 0, a[0], a[1], a[2]));
  return gs::Value();
}
GS_SCRIPT(FadeinReset, FadeinReset_Name) {
  // Rewinds the curve only: `_alpha` keeps its value, so a visible text stays visible until the
  // first update.
  ui_kit::CurveCall(c, GS_VAR("_fadeIn"), GS_VAR("reset"));
  return gs::Value();
}
GS_SCRIPT(FadeinStart, FadeinStart_Name) {
  // Does not rewind, so a fade that has already ended needs `fadein_reset` before this to play
  // again.
  c.Set(GS_VAR("_isFadeIn"), true);
  return gs::Value();
}
GS_SCRIPT(FadeinUpdate, FadeinUpdate_Name) {
  // The cursor moves before the value is read, so the table's first entry is not written: the 0.8
  // example gives `_alpha` 0.35, 0.6, 0.8, 0.8, and the fourth update clears the flag.
  ui_kit::FadeUpdate(c, GS_VAR("_fadeIn"), GS_VAR("_isFadeIn"), GS_VAR("is_ended_fadein"), GS_VAR("_alpha"));
  return gs::Value();
}
GS_SCRIPT(IsEndedFadeout, IsEndedFadeout_Name) {
  return ui_kit::CurveEnded(c, GS_VAR("_fadeOut"));
}
GS_SCRIPT(SetupFadeout, SetupFadeout_Name) {
  // Here the first argument is the starting opacity and the end is fixed at 0. From 1 with count 4
  // the same Easing gives 1, 0.5625, 0.25, 0.
  c.Set(GS_VAR("_fadeOut"), c.New(GS_VAR("Easing"), a[0], 0, a[1], a[2]));
  return gs::Value();
}
GS_SCRIPT(FadeoutReset, FadeoutReset_Name) {
  ui_kit::CurveCall(c, GS_VAR("_fadeOut"), GS_VAR("reset"));
  return gs::Value();
}
GS_SCRIPT(FadeoutStart, FadeoutStart_Name) {
  // Leaves `_isFadeIn` as it is; while both fades are on they write the same `_alpha`, and the
  // later update wins.
  c.Set(GS_VAR("_isFadeOut"), true);
  return gs::Value();
}
GS_SCRIPT(FadeoutUpdate, FadeoutUpdate_Name) {
  // The end test goes through the bound `is_ended_fadeout`, so rebinding that method changes when
  // the fade stops.
  ui_kit::FadeUpdate(c, GS_VAR("_fadeOut"), GS_VAR("_isFadeOut"), GS_VAR("is_ended_fadeout"), GS_VAR("_alpha"));
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Drawing. Border and shadow go through the library's scripts (left- and
// top-aligned, their defaults for undefined values); the plain path draws
// the string itself with whatever alignment the drawing state holds. Every
// path ends on the default font.

GS_SCRIPT(Draw, Draw_Name) {
  const gs::Value font = c.Get(GS_VAR("_font"));
  c.Call(GS_FN("draw_set_font"), font);
  const bool border = c.Get(GS_VAR("_isBorder")).Truth();
  // True only with a border as well, which selects the combined script; a shadow alone is tested
  // again in its own branch further down.
  const bool shadow = border && c.Get(GS_VAR("_isShadow")).Truth();
  const gs::Value alpha = c.Get(GS_VAR("_alpha"));
  // Left undefined and passed for the trailing arguments, so that the library scripts use their
  // defaults.
  const gs::Value none;
  if (border && shadow) {
    // The border and shadow opacities are scaled by the text's own, so all three fade together: at
    // `_alpha` 0.5 the default shadow opacity of 0.5 becomes 0.25.
    c.Run(csl_Script_draw_text_deco, font, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("_text")),
           c.Get(GS_VAR("_color")), alpha, c.Get(GS_VAR("_widthBorder")), c.Get(GS_VAR("_colorBorder")),
           alpha * c.Get(GS_VAR("_alphaBorder")), c.Get(GS_VAR("_xShadowOffset")), c.Get(GS_VAR("_yShadowOffset")),
           c.Get(GS_VAR("_colorShadow")), alpha * c.Get(GS_VAR("_alphaShadow")), none, none);
  } else if (border) {
    c.Run(csl_Script_draw_text_with_border, font, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("_text")),
           c.Get(GS_VAR("_color")), alpha, c.Get(GS_VAR("_widthBorder")), c.Get(GS_VAR("_colorBorder")), alpha, none,
           none);
  } else if (c.Get(GS_VAR("_isShadow")).Truth()) {
    c.Run(csl_Script_draw_text_with_shadow, font, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("_text")),
           c.Get(GS_VAR("_color")), alpha, c.Get(GS_VAR("_xShadowOffset")), c.Get(GS_VAR("_yShadowOffset")),
           c.Get(GS_VAR("_colorShadow")), alpha, none, none);
  } else {
    // Unlike the scripts, draw_text takes no opacity or colour, so both have to be in the drawing
    // state before the call.
    c.Call(GS_FN("draw_set_alpha"), alpha);
    c.Call(GS_FN("draw_set_colour"), c.Get(GS_VAR("_color")));
    c.Call(GS_FN("draw_text"), c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("_text")));
    // The drawing state outlasts this call; without going back to opaque white, whatever is drawn
    // next would take on this text's opacity and colour.
    c.Call(GS_FN("draw_set_alpha"), 1);
    c.Call(GS_FN("draw_set_colour"), 0xFFFFFF);
  }
  c.Call(GS_FN("draw_set_font"), -1);
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Create: every style variable undefined and the kit's variables at rest,
// the methods, then the style defaults a derived Create finds.

GS_EVENT(Create, kCreate) {
  c.Inherited();
  // Five of these get a default at the end of this event; the other eight, among them the font,
  // text and colour, stay undefined until a setter is called.
  for (gs::VarSite* var : {&GS_VAR("_alpha"), &GS_VAR("_font"), &GS_VAR("_text"), &GS_VAR("_color"),
                           &GS_VAR("_isBorder"), &GS_VAR("_widthBorder"), &GS_VAR("_colorBorder"),
                           &GS_VAR("_alphaBorder"), &GS_VAR("_isShadow"), &GS_VAR("_alphaShadow"),
                           &GS_VAR("_colorShadow"), &GS_VAR("_xShadowOffset"), &GS_VAR("_yShadowOffset")}) {
    c.Set(*var, gs::Value());
  }
  // With no curves and all flags off, the update methods do nothing until a setup and a start have
  // been called.
  ui_kit::SlideAtRest(c, SlideIn());
  ui_kit::SlideAtRest(c, SlideOut());
  c.Set(GS_VAR("_fadeIn"), gs::Value());
  c.Set(GS_VAR("_isFadeIn"), false);
  c.Set(GS_VAR("_fadeOut"), gs::Value());
  c.Set(GS_VAR("_isFadeOut"), false);
  // Bound after the inherited event, so these replace any method of the same name that it bound.
  TEXT_STYLE(UI_BIND)
  TEXT_SLIDES(UI_BIND)
  TEXT_FADES(UI_BIND)
  c.Set(GS_VAR("_alpha"), 1);
  // The defaults must follow the clearing loop above, which would otherwise wipe them.
  c.Set(GS_VAR("_alphaBorder"), 1);
  c.Set(GS_VAR("_alphaShadow"), 0.5);
  c.Set(GS_VAR("_isBorder"), false);
  c.Set(GS_VAR("_isShadow"), false);
}

}  // namespace
}  // namespace ui_text

GameCodeList UI_TextCode() {
  using namespace ui_text;
  // There are no commas between the lists because UI_CODE_ENTRY ends each entry with its own.
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), TEXT_STYLE(UI_CODE_ENTRY)
                                                 TEXT_SLIDES(UI_CODE_ENTRY) TEXT_FADES(UI_CODE_ENTRY)};
  return GameCode_List(kEntries);
}

#undef UI_ANON
