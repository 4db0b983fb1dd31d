// base_ui_image: a sprite drawn at the instance with its scale, angle and
// opacity, and the animation kit that slides, fades and scales it. Every
// animation is an Easing curve set up once; each update moves its cursor one
// entry (forwards, or backwards for a reversed scale change) and writes the
// entry into the variable it drives. Derived objects call the updates from
// their Step events and `draw` from their Draw events; owners set up, start
// and poll.
#include "ui/UI_Kit.h"
#include "ui/UI_Script.h"

namespace ui_image {
namespace {

// The number is turned into text and joined with its neighbours, so UI_ANON(212) spells
// "csl_Script_anon@212@csl_Object_base_ui_image_Create_0". It is part of the script's name, so
// changing a number in the lists below renames that script. The macro stays defined to the end of
// the file, because the lists are expanded again in Create and in the entry table.
#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_base_ui_image_Create_0"

constexpr char kCreate[] = "csl_Object_base_ui_image_Create_0";

// Each row ties a handler, its number and the name scripts call it by. The same list is expanded
// for the name constants, for the binding in Create and for the entry table, so a new method needs
// one row and one GS_SCRIPT body. Row order is also table order, and a row put in the middle
// shifts the entries after it.
#define IMAGE_SLIDEIN(X)                                            \
  X(IsEndedSlidein, 212, "is_ended_slidein")                        \
  X(SetupSlideinX, 331, "setup_slidein_x")                          \
  X(SetupSlideinY, 448, "setup_slidein_y")                          \
  X(StartSlidein, 565, "start_slidein")                             \
  X(SlideinReset, 652, "slidein_reset")                             \
  X(SlideinLast, 781, "slidein_last")                               \
  X(SlideinUpdate, 906, "_slidein_update")                          \
  X(CheckEndedSlideinX, 1033, "_check_ended_slidein_x")             \
  X(CheckEndedSlideinY, 1160, "_check_ended_slidein_y")             \
  X(SlideinXUpdate, 1287, "_slidein_x_update")                      \
  X(SlideinYUpdate, 1466, "_slidein_y_update")
#define IMAGE_SLIDEOUT(X)                                           \
  X(IsEndedSlideout, 1778, "is_ended_slideout")                     \
  X(SetupSlideoutX, 1899, "setup_slideout_x")                       \
  X(SetupSlideoutY, 2018, "setup_slideout_y")                       \
  X(StartSlideout, 2137, "start_slideout")                          \
  X(SlideoutReset, 2226, "slideout_reset")                          \
  X(SlideoutLast, 2357, "slideout_last")                            \
  X(SlideoutUpdate, 2484, "_slideout_update")                       \
  X(CheckEndedSlideoutX, 2613, "_check_ended_slideout_x")           \
  X(CheckEndedSlideoutY, 2742, "_check_ended_slideout_y")           \
  X(SlideoutXUpdate, 2871, "_slideout_x_update")                    \
  X(SlideoutYUpdate, 3052, "_slideout_y_update")
#define IMAGE_FADEIN(X)                                             \
  X(IsEndedFadein, 3295, "is_ended_fadein")                         \
  X(SetupFadein, 3392, "setup_fadein")                              \
  X(FadeinReset, 3478, "fadein_reset")                              \
  X(FadeinStart, 3551, "fadein_start")                              \
  X(FadeinLast, 3650, "fadein_last")                                \
  X(FadeinUpdate, 3721, "_fadein_update")
// The one animation family without a method that jumps to the last entry; slides, fade-in and
// scale each have one.
#define IMAGE_FADEOUT(X)                                            \
  X(IsEndedFadeout, 3951, "is_ended_fadeout")                       \
  X(SetupFadeout, 4050, "setup_fadeout")                            \
  X(FadeoutReset, 4138, "fadeout_reset")                            \
  X(FadeoutStart, 4213, "fadeout_start")                            \
  X(FadeoutUpdate, 4264, "_fadeout_update")
#define IMAGE_SCALE(X)                                              \
  X(IsEndedScale, 4573, "is_ended_scale")                           \
  X(EnableReverse, 4672, "enable_reverse")                          \
  X(DisableReverse, 4730, "disable_reverse")                        \
  X(SetupScale, 4790, "setup_scale")                                \
  X(ScaleChangeReset, 5301, "scale_change_reset")                   \
  X(ScaleChangeLast, 5432, "scale_change_last")                     \
  X(ScaleChangeStart, 5561, "scale_change_start")                   \
  X(ScaleChangeReverse, 5808, "scale_change_reverse")               \
  X(ScaleChangeUpdate, 6056, "_scale_change_update")                \
  X(CheckEndedXscale, 6248, "_check_ended_xscale")                  \
  X(CheckEndedYscale, 6440, "_check_ended_yscale")                  \
  X(XscaleUpdate, 6632, "_xscale_update")                           \
  X(YscaleUpdate, 6851, "_yscale_update")
#define IMAGE_FRAME(X)                                              \
  X(SetAnimationIndex, 7140, "set_animation_index")                 \
  X(EnableAutoAnimation, 7214, "enable_auto_animation")             \
  X(DisableAutoAnimation, 7285, "disable_auto_animation")           \
  X(SetAlpha, 7357, "set_alpha")                                    \
  X(SetXscale, 7417, "set_xscale")                                  \
  X(SetYscale, 7479, "set_yscale")                                  \
  X(Draw, 7541, "draw")

// These expansions must stand before the handlers, since each GS_SCRIPT below takes its _Name
// constant as second argument.
IMAGE_SLIDEIN(UI_NAME_CONSTANT)
IMAGE_SLIDEOUT(UI_NAME_CONSTANT)
IMAGE_FADEIN(UI_NAME_CONSTANT)
IMAGE_FADEOUT(UI_NAME_CONSTANT)
IMAGE_SCALE(UI_NAME_CONSTANT)
IMAGE_FRAME(UI_NAME_CONSTANT)

using ui_kit::SlideIn;
using ui_kit::SlideOut;

// ---------------------------------------------------------------------------
// Slide-in and slide-out

GS_SCRIPT(IsEndedSlidein, IsEndedSlidein_Name) {
  // Slide-in and slide-out run the same ui_kit code. What differs is the record handed over,
  // SlideIn() or SlideOut(), which names the curve, flag and check variables of each axis.
  return ui_kit::SlideEnded(c, SlideIn());
}
GS_SCRIPT(SetupSlideinX, SetupSlideinX_Name) {
  // The arguments go on whole, so the caller chooses both ends of the movement, whereas
  // setup_fadein and setup_fadeout fix the ends and take only the last two curve arguments.
  ui_kit::SetupCurve(c, SlideIn().curveX, a);
  return gs::Value();
}
GS_SCRIPT(SetupSlideinY, SetupSlideinY_Name) {
  ui_kit::SetupCurve(c, SlideIn().curveY, a);
  return gs::Value();
}
GS_SCRIPT(StartSlidein, StartSlidein_Name) {
  ui_kit::SlideStart(c, SlideIn());
  return gs::Value();
}
GS_SCRIPT(SlideinReset, SlideinReset_Name) {
  ui_kit::SlideReset(c, SlideIn());
  return gs::Value();
}
GS_SCRIPT(SlideinLast, SlideinLast_Name) {
  ui_kit::SlideLast(c, SlideIn());
  return gs::Value();
}
GS_SCRIPT(SlideinUpdate, SlideinUpdate_Name) {
  ui_kit::SlideUpdate(c, SlideIn());
  return gs::Value();
}
GS_SCRIPT(CheckEndedSlideinX, CheckEndedSlideinX_Name) {
  return ui_kit::CurveEnded(c, SlideIn().curveX);
}
GS_SCRIPT(CheckEndedSlideinY, CheckEndedSlideinY_Name) {
  return ui_kit::CurveEnded(c, SlideIn().curveY);
}
GS_SCRIPT(SlideinXUpdate, SlideinXUpdate_Name) {
  // Slide-in and slide-out both drive the instance's own x, so if both run in one step, the update
  // called last decides where the sprite stands.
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
  ui_kit::SlideStart(c, SlideOut());
  return gs::Value();
}
GS_SCRIPT(SlideoutReset, SlideoutReset_Name) {
  ui_kit::SlideReset(c, SlideOut());
  return gs::Value();
}
GS_SCRIPT(SlideoutLast, SlideoutLast_Name) {
  ui_kit::SlideLast(c, SlideOut());
  return gs::Value();
}
GS_SCRIPT(SlideoutUpdate, SlideoutUpdate_Name) {
  ui_kit::SlideUpdate(c, SlideOut());
  return gs::Value();
}
GS_SCRIPT(CheckEndedSlideoutX, CheckEndedSlideoutX_Name) {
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
// Fade-in (image_alpha 0 to 1) and fade-out (1 to 0)

GS_SCRIPT(IsEndedFadein, IsEndedFadein_Name) {
  return ui_kit::CurveEnded(c, GS_VAR("_fadeIn"));
}
GS_SCRIPT(SetupFadein, SetupFadein_Name) {
  // setup_fadein(30, k) builds Easing(0, 1, 30, k). The new curve replaces the old one, but
  // _isFadeIn is left alone, so a setup during a running fade carries on with the new curve.
  c.Set(GS_VAR("_fadeIn"), c.New(GS_VAR("Easing"), 0, 1, a[0], a[1]));
  return gs::Value();
}
GS_SCRIPT(FadeinReset, FadeinReset_Name) {
  ui_kit::CurveCall(c, GS_VAR("_fadeIn"), GS_VAR("reset"));
  return gs::Value();
}
// Shows the entry under the cursor at once (0 after a reset). Without a
// curve only the flag is set; the first update then stops at its test.
GS_SCRIPT(FadeinStart, FadeinStart_Name) {
  c.Set(GS_VAR("_isFadeIn"), true);
  const gs::Value curve = c.Get(GS_VAR("_fadeIn"));
  // Nothing here rewinds the cursor. A curve left on its last entry starts from there, so call
  // fadein_reset first to play the fade again.
  if (!curve.IsUndefined()) c.Set(GS_VAR("image_alpha"), curve.CallMethod(c, GS_VAR("get_value")));
  return gs::Value();
}
GS_SCRIPT(FadeinLast, FadeinLast_Name) {
  ui_kit::CurveCall(c, GS_VAR("_fadeIn"), GS_VAR("last"));
  return gs::Value();
}
GS_SCRIPT(FadeinUpdate, FadeinUpdate_Name) {
  // The end test is handed over as the variable holding is_ended_fadein, not as a C++ function, so
  // it belongs to the instance like the other bound methods.
  ui_kit::FadeUpdate(c, GS_VAR("_fadeIn"), GS_VAR("_isFadeIn"), GS_VAR("is_ended_fadein"), GS_VAR("image_alpha"));
  return gs::Value();
}

GS_SCRIPT(IsEndedFadeout, IsEndedFadeout_Name) {
  return ui_kit::CurveEnded(c, GS_VAR("_fadeOut"));
}
GS_SCRIPT(SetupFadeout, SetupFadeout_Name) {
  c.Set(GS_VAR("_fadeOut"), c.New(GS_VAR("Easing"), 1, 0, a[0], a[1]));
  return gs::Value();
}
GS_SCRIPT(FadeoutReset, FadeoutReset_Name) {
  ui_kit::CurveCall(c, GS_VAR("_fadeOut"), GS_VAR("reset"));
  return gs::Value();
}
// The flag only: image_alpha keeps its value until the first update.
GS_SCRIPT(FadeoutStart, FadeoutStart_Name) {
  c.Set(GS_VAR("_isFadeOut"), true);
  return gs::Value();
}
GS_SCRIPT(FadeoutUpdate, FadeoutUpdate_Name) {
  // Both fades write image_alpha. With both flags set, whichever update the Step event calls last
  // gives the opacity that is drawn.
  ui_kit::FadeUpdate(c, GS_VAR("_fadeOut"), GS_VAR("_isFadeOut"), GS_VAR("is_ended_fadeout"),
                     GS_VAR("image_alpha"));
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Scale change: image_xscale and image_yscale, forwards or backwards

// An axis's end: no curve, or the cursor at the end the run goes to.
gs::Value ScaleAxisEnded(const gs::Ctx& c, gs::VarSite& curve) {
  const gs::Value held = c.Get(curve);
  // An axis without a curve counts as ended so that it cannot hold up the other one. After a setup
  // that animates x alone, the end of the whole change depends on x only.
  if (held.IsUndefined()) return gs::Value(true);
  // The direction is read at the time of the call, so the same cursor can give different answers:
  // on the last entry of a longer curve a forward run has ended, while a backward run is only
  // about to begin.
  if (c.Get(GS_VAR("_isReverse")).Truth()) return held.CallMethod(c, GS_VAR("is_first"));
  return held.CallMethod(c, GS_VAR("is_last"));
}

void ScaleAxisUpdate(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& scale) {
  const gs::Value held = c.Get(curve);
  if (held.IsUndefined()) return;
  // The cursor moves before the value is read. The start has already shown the entry under the
  // cursor, so from entry 4 the first update shows entry 5 going forwards or entry 3 going
  // backwards, and no entry is shown twice.
  if (c.Get(GS_VAR("_isReverse")).Truth()) {
    held.CallMethod(c, GS_VAR("prev"));
  } else {
    held.CallMethod(c, GS_VAR("next"));
  }
  c.Set(scale, held.CallMethod(c, GS_VAR("get_value")));
}

// The common tail of a forward and a backward start: the flag, then each
// scale jumps to the entry under its curve's cursor.
void ScaleRunFromCursor(const gs::Ctx& c) {
  // With neither axis having a curve the flag is still set; the first _scale_change_update then
  // finds both axes ended and clears it.
  c.Set(GS_VAR("_isScaleChange"), true);
  const gs::Value x = c.Get(GS_VAR("_xScale"));
  // An axis without a curve keeps whatever scale the instance has now; it is not put back to 1.
  if (!x.IsUndefined()) c.Set(GS_VAR("image_xscale"), x.CallMethod(c, GS_VAR("get_value")));
  const gs::Value y = c.Get(GS_VAR("_yScale"));
  if (!y.IsUndefined()) c.Set(GS_VAR("image_yscale"), y.CallMethod(c, GS_VAR("get_value")));
}

GS_SCRIPT(IsEndedScale, IsEndedScale_Name) {
  // Looks at the cursors, not at _isScaleChange. It is true when no curve was set up, and false
  // after a reset of a longer curve in the forward direction even though nothing is running.
  const bool ended =
      c.CallMethod(GS_VAR("_check_ended_xscale")).Truth() && c.CallMethod(GS_VAR("_check_ended_yscale")).Truth();
  return gs::Value(ended);
}
GS_SCRIPT(EnableReverse, EnableReverse_Name) {
  // Only the direction changes. During a run the next update turns round at the current entry,
  // without a jump.
  c.Set(GS_VAR("_isReverse"), true);
  return gs::Value();
}
GS_SCRIPT(DisableReverse, DisableReverse_Name) {
  c.Set(GS_VAR("_isReverse"), false);
  return gs::Value();
}
// Up to eight arguments: x start, x end, x count, x kind, then the same for
// y. Missing or undefined start and end values are 1; an axis whose start
// and end both equal 1 gets no curve.
GS_SCRIPT(SetupScale, SetupScale_Name) {
  const gs::Value one(1);
  // Tests for undefined, not for truth, so an explicit 0 is kept and a sprite can grow from
  // nothing.
  auto orOne = [&](int32_t i) { return a[i].IsUndefined() ? one : a[i]; };
  const gs::Value xFrom = orOne(0), xTo = orOne(1), yFrom = orOne(4), yTo = orOne(5);
  // For setup_scale(0, 1, 20, k) x gets Easing(0, 1, 20, k), while y falls back to 1 and 1 and has
  // its curve removed. Passing 1 and 1 is therefore also the way to drop an earlier curve. An axis
  // from 2 to 2 still gets one.
  if (xFrom == one && xTo == one) {
    c.Set(GS_VAR("_xScale"), gs::Value());
  } else {
    // The count and the kind have no default; they are passed on as given, even when undefined.
    c.Set(GS_VAR("_xScale"), c.New(GS_VAR("Easing"), xFrom, xTo, a[2], a[3]));
  }
  if (yFrom == one && yTo == one) {
    c.Set(GS_VAR("_yScale"), gs::Value());
  } else {
    c.Set(GS_VAR("_yScale"), c.New(GS_VAR("Easing"), yFrom, yTo, a[6], a[7]));
  }
  return gs::Value();
}
GS_SCRIPT(ScaleChangeReset, ScaleChangeReset_Name) {
  ui_kit::CurveCall(c, GS_VAR("_xScale"), GS_VAR("reset"));
  ui_kit::CurveCall(c, GS_VAR("_yScale"), GS_VAR("reset"));
  return gs::Value();
}
GS_SCRIPT(ScaleChangeLast, ScaleChangeLast_Name) {
  // Puts both cursors at the end from which a full backward run starts. Calling
  // scale_change_reverse with the cursors still on the first entry leaves nothing to play back.
  ui_kit::CurveCall(c, GS_VAR("_xScale"), GS_VAR("last"));
  ui_kit::CurveCall(c, GS_VAR("_yScale"), GS_VAR("last"));
  return gs::Value();
}
GS_SCRIPT(ScaleChangeStart, ScaleChangeStart_Name) {
  // Sets the direction before the run is flagged, because a preceding backward run leaves
  // _isReverse on. The cursors are not rewound, so a replay from the beginning needs
  // scale_change_reset first.
  c.CallMethod(GS_VAR("disable_reverse"));
  ScaleRunFromCursor(c);
  return gs::Value();
}
GS_SCRIPT(ScaleChangeReverse, ScaleChangeReverse_Name) {
  // Runs back from wherever the cursors stand. A growth interrupted at entry 6 continues with 5, 4
  // and so on down to the first, so an enlargement can be undone halfway.
  c.CallMethod(GS_VAR("enable_reverse"));
  ScaleRunFromCursor(c);
  return gs::Value();
}
GS_SCRIPT(ScaleChangeUpdate, ScaleChangeUpdate_Name) {
  if (!c.Get(GS_VAR("_isScaleChange")).Truth()) return gs::Value();
  c.CallMethod(GS_VAR("_xscale_update"));
  c.CallMethod(GS_VAR("_yscale_update"));
  // Tested after both axes have moved, so the flag falls in the same step that writes the final
  // scales. Both must have ended: with 10 entries on x and 20 on y, the run lasts until y is done,
  // and _xscale_update is still called meanwhile.
  if (c.CallMethod(GS_VAR("_check_ended_xscale")).Truth() && c.CallMethod(GS_VAR("_check_ended_yscale")).Truth()) {
    c.Set(GS_VAR("_isScaleChange"), false);
  }
  return gs::Value();
}
GS_SCRIPT(CheckEndedXscale, CheckEndedXscale_Name) {
  return ScaleAxisEnded(c, GS_VAR("_xScale"));
}
GS_SCRIPT(CheckEndedYscale, CheckEndedYscale_Name) {
  return ScaleAxisEnded(c, GS_VAR("_yScale"));
}
GS_SCRIPT(XscaleUpdate, XscaleUpdate_Name) {
  // Does not test _isScaleChange; only _scale_change_update does. Calling this directly moves the
  // cursor even when no run is active.
  ScaleAxisUpdate(c, GS_VAR("_xScale"), GS_VAR("image_xscale"));
  return gs::Value();
}
GS_SCRIPT(YscaleUpdate, YscaleUpdate_Name) {
  ScaleAxisUpdate(c, GS_VAR("_yScale"), GS_VAR("image_yscale"));
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Frame, direct setters and drawing

GS_SCRIPT(SetAnimationIndex, SetAnimationIndex_Name) {
  // Takes effect only while auto animation is off, since draw otherwise uses image_index.
  c.Set(GS_VAR("_animationIndex"), a[0]);
  return gs::Value();
}
GS_SCRIPT(EnableAutoAnimation, EnableAutoAnimation_Name) {
  c.Set(GS_VAR("_isAutoAnimation"), true);
  return gs::Value();
}
GS_SCRIPT(DisableAutoAnimation, DisableAutoAnimation_Name) {
  c.Set(GS_VAR("_isAutoAnimation"), false);
  return gs::Value();
}
GS_SCRIPT(SetAlpha, SetAlpha_Name) {
  // Written straight to the variable the fades drive, so the next update of a running fade
  // replaces it. The two scale setters below stand in the same relation to a running scale change.
  c.Set(GS_VAR("image_alpha"), a[0]);
  return gs::Value();
}
GS_SCRIPT(SetXscale, SetXscale_Name) {
  c.Set(GS_VAR("image_xscale"), a[0]);
  return gs::Value();
}
GS_SCRIPT(SetYscale, SetYscale_Name) {
  c.Set(GS_VAR("image_yscale"), a[0]);
  return gs::Value();
}
// The sprite with the instance's frame (auto animation) or the fixed one,
// its position, scales, angle and alpha, untinted. Draws whatever is_draw
// says: hiding is the Draw event's business.
GS_SCRIPT(Draw, Draw_Name) {
  const gs::Value frameIndex =
      c.Get(GS_VAR("_isAutoAnimation")).Truth() ? c.Get(GS_VAR("image_index")) : c.Get(GS_VAR("_animationIndex"));
  // The slides, fades and scale changes leave their results in these instance variables, so
  // drawing needs to know nothing about which animation is running.
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), frameIndex, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")),
         c.Get(GS_VAR("image_xscale")), c.Get(GS_VAR("image_yscale")), c.Get(GS_VAR("image_angle")), 0xFFFFFF,
         c.Get(GS_VAR("image_alpha")));
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Create: the entity first, then each family's variables and its methods.

GS_EVENT(Create, kCreate) {
  // Must come first. base_entity binds its own empty draw hook, and IMAGE_FRAME below binds the
  // real one over it; in the opposite order the empty hook would win and nothing would appear.
  c.Inherited();
  ui_kit::SlideAtRest(c, SlideIn());
  IMAGE_SLIDEIN(UI_BIND)
  ui_kit::SlideAtRest(c, SlideOut());
  IMAGE_SLIDEOUT(UI_BIND)
  c.Set(GS_VAR("_fadeIn"), gs::Value());
  c.Set(GS_VAR("_isFadeIn"), false);
  IMAGE_FADEIN(UI_BIND)
  c.Set(GS_VAR("_fadeOut"), gs::Value());
  c.Set(GS_VAR("_isFadeOut"), false);
  IMAGE_FADEOUT(UI_BIND)
  c.Set(GS_VAR("_xScale"), gs::Value());
  // Undefined stands for "never set up": the scale updates skip such an axis and its end test
  // answers true.
  c.Set(GS_VAR("_yScale"), gs::Value());
  c.Set(GS_VAR("_isReverse"), false);
  c.Set(GS_VAR("_isScaleChange"), false);
  IMAGE_SCALE(UI_BIND)
  c.Set(GS_VAR("_isAutoAnimation"), false);
  // With auto animation off, frame 0 is drawn until set_animation_index picks another.
  c.Set(GS_VAR("_animationIndex"), 0);
  IMAGE_FRAME(UI_BIND)
}

}  // namespace
}  // namespace ui_image

GameCodeList UI_ImageCode() {
  using namespace ui_image;
  // Static because the returned list refers to its entries by pointer and count, and the caller
  // reads them after this function has returned. The lists follow one another without commas here,
  // so UI_CODE_ENTRY has to supply the comma after each entry.
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create),
      IMAGE_SLIDEIN(UI_CODE_ENTRY) IMAGE_SLIDEOUT(UI_CODE_ENTRY) IMAGE_FADEIN(UI_CODE_ENTRY)
          IMAGE_FADEOUT(UI_CODE_ENTRY) IMAGE_SCALE(UI_CODE_ENTRY) IMAGE_FRAME(UI_CODE_ENTRY)};
  return GameCode_List(kEntries);
}

#undef UI_ANON
