// The mouse-aware pictures: base_usercontrols (is the pointer over me, was a
// button pressed or released over me), uc_button (a left press over me plays
// the click and answers true) and uc_check_button (an on/off mark drawn only
// while on). The queries are polled by the owners; they do not look at the
// switches, so a disabled control still answers and still clicks.
#include "GameResources.h"
#include "ui/UI_Kit.h"
#include "ui/UI_Script.h"

namespace ui_controls {
namespace {

constexpr char kControlsCreate[] = "csl_Object_base_usercontrols_Create_0";
constexpr char kButtonCreate[] = "csl_Object_uc_button_Create_0";
constexpr char kCheckCreate[] = "csl_Object_uc_check_button_Create_0";
constexpr char kCheckStep[] = "csl_Object_uc_check_button_Step_0";
constexpr char kCheckDraw[] = "csl_Object_uc_check_button_Draw_0";

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_base_usercontrols_Create_0"
#define CONTROLS_METHODS(X)                 \
  X(IsHover, 38, "is_hover")                \
  X(IsPressed, 151, "is_pressed")           \
  X(IsPress, 296, "is_press")               \
  X(IsReleased, 432, "is_released")
CONTROLS_METHODS(UI_NAME_CONSTANT)
#undef UI_ANON

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_uc_button_Create_0"
#define BUTTON_METHODS(X) X(IsClick, 38, "is_click")
BUTTON_METHODS(UI_NAME_CONSTANT)
#undef UI_ANON

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_uc_check_button_Create_0"
#define CHECK_METHODS(X)                    \
  X(TurnOn, 60, "turn_on")                  \
  X(TurnOff, 113, "turn_off")               \
  X(IsChecked, 168, "is_checked")
CHECK_METHODS(UI_NAME_CONSTANT)
#undef UI_ANON

// ---------------------------------------------------------------------------
// base_usercontrols

// The pointer's room position lies on this instance's mask.
GS_SCRIPT(IsHover, IsHover_Name) {
  const gs::Value found = c.Call(GS_FN("instance_position"), ui_kit::BuiltinGlobal(c, "mouse_x"),
                                 ui_kit::BuiltinGlobal(c, "mouse_y"), c.Get(GS_VAR("id")));
  return gs::Value(found.Truth());
}

// The button's state and then, only when it holds, the pointer.
gs::Value ButtonOverMe(const gs::Ctx& c, gs::FnSite& check, const gs::Value& button) {
  if (c.Call(check, button).Truth() && c.CallMethod(GS_VAR("is_hover")).Truth()) return gs::Value(true);
  return gs::Value(false);
}

GS_SCRIPT(IsPressed, IsPressed_Name) {
  return ButtonOverMe(c, GS_FN("mouse_check_button_pressed"), a[0]);
}
GS_SCRIPT(IsPress, IsPress_Name) {
  return ButtonOverMe(c, GS_FN("mouse_check_button"), a[0]);
}
GS_SCRIPT(IsReleased, IsReleased_Name) {
  return ButtonOverMe(c, GS_FN("mouse_check_button_released"), a[0]);
}

GS_EVENT(ControlsCreate, kControlsCreate) {
  c.Inherited();
  CONTROLS_METHODS(UI_BIND)
}

// ---------------------------------------------------------------------------
// uc_button

// A left press over the button: the click sound through the system
// singleton, and true.
GS_SCRIPT(IsClick, IsClick_Name) {
  if (!c.CallMethod(GS_VAR("is_pressed"), 1).Truth()) return gs::Value(false);
  c.Global(GS_VAR("System")).CallMethod(c, GS_VAR("play_se"), kSnd_click);
  return gs::Value(true);
}

GS_EVENT(ButtonCreate, kButtonCreate) {
  c.Inherited();
  BUTTON_METHODS(UI_BIND)
}

// ---------------------------------------------------------------------------
// uc_check_button

GS_SCRIPT(TurnOn, TurnOn_Name) {
  c.Set(GS_VAR("_isCheck"), true);
  return gs::Value();
}
GS_SCRIPT(TurnOff, TurnOff_Name) {
  c.Set(GS_VAR("_isCheck"), false);
  return gs::Value();
}
GS_SCRIPT(IsChecked, IsChecked_Name) {
  return c.Get(GS_VAR("_isCheck"));
}

// Created unchecked, neither updated nor drawn.
GS_EVENT(CheckCreate, kCheckCreate) {
  c.Inherited();
  c.Set(GS_VAR("_isCheck"), false);
  CHECK_METHODS(UI_BIND)
  c.CallMethod(GS_VAR("disable"));
}

GS_EVENT(CheckStep, kCheckStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}

// The mark of the selected state: drawn only while checked.
GS_EVENT(CheckDraw, kCheckDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth() && c.CallMethod(GS_VAR("is_checked")).Truth()) {
    c.CallMethod(GS_VAR("draw"));
  }
}

}  // namespace
}  // namespace ui_controls

GameCodeList UI_ControlsCode() {
  using namespace ui_controls;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kControlsCreate, ControlsCreate), CONTROLS_METHODS(UI_CODE_ENTRY)
      NativeCode_Event(kButtonCreate, ButtonCreate),     BUTTON_METHODS(UI_CODE_ENTRY)
      NativeCode_Event(kCheckCreate, CheckCreate),       CHECK_METHODS(UI_CODE_ENTRY)
      NativeCode_Event(kCheckStep, CheckStep),
      NativeCode_Event(kCheckDraw, CheckDraw),
  };
  return GameCode_List(kEntries);
}
