// The animation kit's shared steps (UI_Kit.h).
#include "ui/UI_Kit.h"

#include "Code/Code_Variable.h"
#include "Variable/Variable_BuiltIn.h"

namespace ui_kit {

gs::Value BuiltinGlobal(const gs::Ctx& c, const char* name) {
  gs::Value out;
  Variable_BuiltIn_Get(c.self, Variable_BuiltIn_Find(name), kArrayIndexNone, out.Raw());
  if (out.Kind() == VALUE_UNSET) return gs::Value();
  return out;
}

const SlideNames& SlideIn() {
  static const SlideNames s_names{GS_VAR("_slideInX"),  GS_VAR("_slideInY"),
                                  GS_VAR("_isSlideInX"), GS_VAR("_isSlideInY"),
                                  GS_VAR("_check_ended_slidein_x"), GS_VAR("_check_ended_slidein_y"),
                                  GS_VAR("_slidein_x_update"), GS_VAR("_slidein_y_update")};
  return s_names;
}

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
  if (!held.IsUndefined()) held.CallMethod(c, method);
}

gs::Value CurveEnded(const gs::Ctx& c, gs::VarSite& curve) {
  const gs::Value held = c.Get(curve);
  if (held.IsUndefined()) return gs::Value(true);
  return held.CallMethod(c, GS_VAR("is_last"));
}

void SlideStart(const gs::Ctx& c, const SlideNames& n) {
  c.Set(n.flagX, true);
  c.Set(n.flagY, true);
}

void SlideReset(const gs::Ctx& c, const SlideNames& n) {
  CurveCall(c, n.curveX, GS_VAR("reset"));
  CurveCall(c, n.curveY, GS_VAR("reset"));
}

void SlideLast(const gs::Ctx& c, const SlideNames& n) {
  CurveCall(c, n.curveX, GS_VAR("last"));
  CurveCall(c, n.curveY, GS_VAR("last"));
}

gs::Value SlideEnded(const gs::Ctx& c, const SlideNames& n) {
  if (c.CallMethod(n.checkX).Truth() && c.CallMethod(n.checkY).Truth()) return gs::Value(true);
  return gs::Value(false);
}

void SlideUpdate(const gs::Ctx& c, const SlideNames& n) {
  if (c.Get(n.flagX).Truth()) c.CallMethod(n.updateX);
  if (c.Get(n.flagY).Truth()) c.CallMethod(n.updateY);
}

void SlideAxisUpdate(const gs::Ctx& c, gs::VarSite& curve, gs::VarSite& flag, gs::VarSite& check,
                     gs::VarSite& position) {
  const gs::Value held = c.Get(curve);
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
  if (c.CallMethod(isEnded).Truth()) c.Set(flag, false);
}

}  // namespace ui_kit
