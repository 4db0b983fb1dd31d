// The animation kit's shared steps (UI_Kit.h).
#include "ui/UI_Kit.h"

namespace ui_kit {


// Moves widgets along Easing curves held in instance variables. For a slide or a fade, setup
// stores the curve, a flag turns its updates on, and each update advances the curve, writes the
// new value and lets the end test clear the flag. One SlideNames lets the same slide steps serve
// both directions, calling the family's methods by name on the instance, so a rebound method takes
// effect. The circle steps instead share `_ease_radius`, `phase` and `_wait_frame`, and need
// CircleInitialize before the radius can move.
const SlideNames& SlideIn() {
  static const SlideNames s_names{GS_VAR("_slideInX"),  GS_VAR("_slideInY"),
                                  GS_VAR("_isSlideInX"), GS_VAR("_isSlideInY"),
                                  GS_VAR("_check_ended_slidein_x"), GS_VAR("_check_ended_slidein_y"),
                                  GS_VAR("_slidein_x_update"), GS_VAR("_slidein_y_update")};
  return s_names;
}

// The braces fill SlideNames by position, so two swapped names would exchange axes or roles and
// still compile.
const SlideNames& SlideOut() {
  static const SlideNames s_names{GS_VAR("_slideOutX"),  GS_VAR("_slideOutY"),
                                  GS_VAR("_isSlideOutX"), GS_VAR("_isSlideOutY"),
                                  GS_VAR("_check_ended_slideout_x"), GS_VAR("_check_ended_slideout_y"),
                                  GS_VAR("_slideout_x_update"), GS_VAR("_slideout_y_update")};
  return s_names;
}

void SetupCurve(const gs::Ctx& c, gs::VarSite& curve, const gs::Args& a) {
  c.Set(curve, c.New(GS_VAR("Easing"), a[0], a[1], a[2], a[3]));
}

void CurveCall(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& method) {
  const gs::Value held = c.Get(curve);
  // Without a curve the call has no effect, so a reset may come before any setup.
  if (!held.IsUndefined()) held.CallMethod(c, method);
}

gs::Value CurveEnded(const gs::Ctx& c, gs::VarSite& curve) {
  const gs::Value held = c.Get(curve);
  if (held.IsUndefined()) return gs::Value(true);
  return held.CallMethod(c, GS_VAR("is_last"));
}

// Must run before the family's curves are set up, since it drops both of them.
void SlideAtRest(const gs::Ctx& c, const SlideNames& n) {
  c.Set(n.curveX, gs::Value());
  c.Set(n.curveY, gs::Value());
  c.Set(n.flagX, false);
  c.Set(n.flagY, false);
}

// Leaves the cursors where they are: a finished slide needs SlideReset first to run again.
void SlideStart(const gs::Ctx& c, const SlideNames& n) {
  c.Set(n.flagX, true);
  c.Set(n.flagY, true);
}

// Moves the cursors only; the position changes at the next axis update.
void SlideReset(const gs::Ctx& c, const SlideNames& n) {
  CurveCall(c, n.curveX, GS_VAR("reset"));
  CurveCall(c, n.curveY, GS_VAR("reset"));
}

void SlideLast(const gs::Ctx& c, const SlideNames& n) {
  CurveCall(c, n.curveX, GS_VAR("last"));
  CurveCall(c, n.curveY, GS_VAR("last"));
}

// An axis without a curve counts as ended, and the flags are not consulted: a slide set up but
// never started reports false.
gs::Value SlideEnded(const gs::Ctx& c, const SlideNames& n) {
  if (c.CallMethod(n.checkX).Truth() && c.CallMethod(n.checkY).Truth()) return gs::Value(true);
  return gs::Value(false);
}

void SlideUpdate(const gs::Ctx& c, const SlideNames& n) {
  if (c.Get(n.flagX).Truth()) c.CallMethod(n.updateX);
  if (c.Get(n.flagY).Truth()) c.CallMethod(n.updateY);
}

// Does not test the flag, which is SlideUpdate's part; a direct call moves the axis even while its
// flag is off.
void SlideAxisUpdate(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& flag, gs::VarSite& check,
                     gs::VarSite& position) {
  const gs::Value held = c.Get(curve);
  // The flag stays on for an axis without a curve, so a curve set up later starts moving at once.
  if (held.IsUndefined()) return;
  held.CallMethod(c, GS_VAR("next"));
  c.Set(position, held.CallMethod(c, GS_VAR("get_value")));
  if (c.CallMethod(check).Truth()) c.Set(flag, false);
}

void FadeUpdate(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& flag, gs::VarSite& isEnded,
                gs::VarSite& target) {
  const gs::Value held = c.Get(curve);
  if (held.IsUndefined()) return;
  if (!c.Get(flag).Truth()) return;
  held.CallMethod(c, GS_VAR("next"));
  c.Set(target, held.CallMethod(c, GS_VAR("get_value")));
  // Tested after the write, so the curve's final value has reached the target before the fade
  // stops.
  if (c.CallMethod(isEnded).Truth()) c.Set(flag, false);
}

void CircleVariables(const gs::Ctx& c) {
  c.Set(GS_VAR("_RADIUS_MAX"), gs::Value());
  c.Set(GS_VAR("_RADIUS_MIN"), gs::Value());
  c.Set(GS_VAR("_radius"), gs::Value());
  c.Set(GS_VAR("_color"), 8421504);
  c.Set(GS_VAR("_ease_radius"), gs::Value());
  c.Set(GS_VAR("_wait_max_frame"), gs::Value());
  c.Set(GS_VAR("_wait_frame"), gs::Value());
  c.Set(GS_VAR("phase"), 0);
}

void CircleInitialize(const gs::Ctx& c, const gs::Args& a) {
  c.Set(GS_VAR("_RADIUS_MAX"), a[1]);
  c.Set(GS_VAR("_RADIUS_MIN"), a[0]);
  // The phase is left alone here, so initializing again in mid-cycle carries on in the current
  // phase.
  c.Set(GS_VAR("_radius"), c.Get(GS_VAR("_RADIUS_MIN")));
  c.Set(GS_VAR("_ease_radius"),
        c.New(GS_VAR("Easing"), c.Get(GS_VAR("_RADIUS_MIN")), c.Get(GS_VAR("_RADIUS_MAX")), a[2], a[3]));
  c.Set(GS_VAR("_wait_max_frame"), a[4]);
  c.Set(GS_VAR("_wait_frame"), c.Get(GS_VAR("_wait_max_frame")));
}

void CircleSetAnimIndex(const gs::Ctx& c, const gs::Args& a) {
  const gs::Value curve = c.Get(GS_VAR("_ease_radius"));
  if (curve.IsUndefined()) return;
  curve.CallMethod(c, GS_VAR("set_index"), a[0]);
  c.Set(GS_VAR("_radius"), curve.CallMethod(c, GS_VAR("get_value")));
}

void CircleRadiusStep(const gs::Ctx& c) {
  // An undefined radius marks a circle not yet initialized, whose curve is undefined too and could
  // not take the calls below.
  if (c.Get(GS_VAR("_radius")).IsUndefined()) return;
  const gs::Value phase = c.Get(GS_VAR("phase"));
  const gs::Value curve = c.Get(GS_VAR("_ease_radius"));
  if (phase == gs::Value(0)) {
    curve.CallMethod(c, GS_VAR("next"));
    c.Set(GS_VAR("_radius"), curve.CallMethod(c, GS_VAR("get_value")));
    if (curve.CallMethod(c, GS_VAR("is_last")).Truth()) {
      c.Set(GS_VAR("phase"), 1);
      c.Set(GS_VAR("_wait_frame"), c.Get(GS_VAR("_wait_max_frame")));
      curve.CallMethod(c, GS_VAR("last"));
    }
  } else if (phase == gs::Value(1)) {
    // A wait of 2 counts 1, 0, -1 and so holds for three steps.
    c.Set(GS_VAR("_wait_frame"), c.Get(GS_VAR("_wait_frame")) - gs::Value(1));
    if (c.Get(GS_VAR("_wait_frame")) < gs::Value(0)) {
      c.Set(GS_VAR("phase"), 2);
      c.Set(GS_VAR("_radius"), curve.CallMethod(c, GS_VAR("get_value")));
    }
  } else if (phase == gs::Value(2)) {
    curve.CallMethod(c, GS_VAR("prev"));
    c.Set(GS_VAR("_radius"), curve.CallMethod(c, GS_VAR("get_value")));
    if (curve.CallMethod(c, GS_VAR("is_first")).Truth()) {
      c.Set(GS_VAR("phase"), 3);
      c.Set(GS_VAR("_wait_frame"), c.Get(GS_VAR("_wait_max_frame")));
      // Stepping back with the Easing in UI_TempEasing.cpp leaves its end mark set; without this
      // reset the next growth would end on its first step.
      curve.CallMethod(c, GS_VAR("reset"));
    }
  } else if (phase == gs::Value(3)) {
    c.Set(GS_VAR("_wait_frame"), c.Get(GS_VAR("_wait_frame")) - gs::Value(1));
    if (c.Get(GS_VAR("_wait_frame")) < gs::Value(0)) {
      c.Set(GS_VAR("_radius"), curve.CallMethod(c, GS_VAR("get_value")));
      c.Set(GS_VAR("phase"), 0);
    }
  }
}

}  // namespace ui_kit
