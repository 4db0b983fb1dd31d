// uc_bar: the horizontal slider. A value between MIN_VALUE and MAX_VALUE,
// set with the wheel over the bar (5 % of the maximum a notch), by holding
// the left button over it (the pointer's place across the sprite), or by
// holding it just past either end (4 pixels right, 8 left). Deriving bars
// call _change_value from their Step events and draw themselves; the bar
// never rounds the value.
#include "ui/UI_Kit.h"
#include "ui/UI_Script.h"

namespace ui_bar {
namespace {

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_uc_bar_Create_0"

constexpr char kCreate[] = "csl_Object_uc_bar_Create_0";

#define BAR_METHODS(X)                                   \
  X(SetupBar, 191, "setup_bar")                          \
  X(GetValue, 288, "get_value")                          \
  X(SetValue, 342, "set_value")                          \
  X(ChangeValue, 549, "_change_value")                   \
  X(ChangeValueWheel, 652, "_change_value_wheel")        \
  X(ChangeValueMouse, 1105, "_change_value_mouse")

BAR_METHODS(UI_NAME_CONSTANT)

GS_SCRIPT(SetupBar, SetupBar_Name) {
  c.Set(GS_VAR("MAX_VALUE"), a[0]);
  c.Set(GS_VAR("MIN_VALUE"), a[1]);
  return gs::Value();
}
GS_SCRIPT(GetValue, GetValue_Name) {
  return c.Get(GS_VAR("_value"));
}
// Clamped to the bounds; while they are undefined neither comparison holds
// and the value is stored as given.
GS_SCRIPT(SetValue, SetValue_Name) {
  const gs::Value max = c.Get(GS_VAR("MAX_VALUE"));
  const gs::Value min = c.Get(GS_VAR("MIN_VALUE"));
  if (max < a[0]) {
    c.Set(GS_VAR("_value"), max);
  } else if (min > a[0]) {
    c.Set(GS_VAR("_value"), min);
  } else {
    c.Set(GS_VAR("_value"), a[0]);
  }
  return gs::Value();
}
GS_SCRIPT(ChangeValue, ChangeValue_Name) {
  c.CallMethod(GS_VAR("_change_value_wheel"));
  c.CallMethod(GS_VAR("_change_value_mouse"));
  return gs::Value();
}
// Over the bar only; one step up wins over one down in the same step. The
// value is written back also when the wheel did not move.
GS_SCRIPT(ChangeValueWheel, ChangeValueWheel_Name) {
  if (!c.CallMethod(GS_VAR("is_hover")).Truth()) return gs::Value();
  gs::Value v = c.Get(GS_VAR("_value"));
  const gs::Value max = c.Get(GS_VAR("MAX_VALUE"));
  const gs::Value step = max / gs::Value(100) * gs::Value(5);
  if (c.Call(GS_FN("mouse_wheel_up")).Truth()) {
    v = v + step;
    if (max < v) v = max;
  } else if (c.Call(GS_FN("mouse_wheel_down")).Truth()) {
    v = v - step;
    const gs::Value min = c.Get(GS_VAR("MIN_VALUE"));
    if (min > v) v = min;
  }
  c.Set(GS_VAR("_value"), v);
  return gs::Value();
}
// The end zones (strict bounds, within the bar's height, the left button
// held, the pointer need not be over the bar), then the drag over the bar,
// which maps the left edge to 0 and the right edge to MAX_VALUE.
GS_SCRIPT(ChangeValueMouse, ChangeValueMouse_Name) {
  const gs::Value x = c.Get(GS_VAR("x"));
  const gs::Value y = c.Get(GS_VAR("y"));
  const gs::Value mouseX = ui_kit::BuiltinGlobal(c, "mouse_x");
  const gs::Value mouseY = ui_kit::BuiltinGlobal(c, "mouse_y");
  const gs::Value right = x + c.Get(GS_VAR("sprite_width"));
  auto withinHeight = [&] { return y < mouseY && mouseY < y + c.Get(GS_VAR("sprite_height")); };
  auto held = [&] { return c.Call(GS_FN("mouse_check_button"), 1).Truth(); };
  if (withinHeight() && right < mouseX && mouseX < right + gs::Value(4) && held()) {
    c.CallMethod(GS_VAR("set_value"), c.Get(GS_VAR("MAX_VALUE")));
  } else if (withinHeight() && x - gs::Value(8) < mouseX && mouseX < x && held()) {
    c.CallMethod(GS_VAR("set_value"), c.Get(GS_VAR("MIN_VALUE")));
  }
  if (c.CallMethod(GS_VAR("is_press"), 1).Truth()) {
    const gs::Value v = c.Get(GS_VAR("MAX_VALUE")) * ((mouseX - x) / c.Get(GS_VAR("sprite_width")));
    c.CallMethod(GS_VAR("set_value"), v);
  }
  return gs::Value();
}

GS_EVENT(Create, kCreate) {
  c.Inherited();
  for (gs::VarSite* var : {&GS_VAR("MAX_VALUE"), &GS_VAR("MIN_VALUE"), &GS_VAR("_value"), &GS_VAR("_xBG"),
                           &GS_VAR("_yBG"), &GS_VAR("_sprBG")}) {
    c.Set(*var, gs::Value());
  }
  BAR_METHODS(UI_BIND)
}

}  // namespace
}  // namespace ui_bar

GameCodeList UI_BarCode() {
  using namespace ui_bar;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), BAR_METHODS(UI_CODE_ENTRY)};
  return GameCode_List(kEntries);
}

#undef UI_ANON
