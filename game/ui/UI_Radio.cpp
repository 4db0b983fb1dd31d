// uc_radio_button: a row of check buttons that the group creates itself and
// of which it keeps only the selected one checked. It fades and switches its
// buttons as a group, and while enabled selects the first unchecked button
// clicked. It has no Draw event: its buttons are what shows.
#include "ui/UI_Script.h"

namespace ui_radio {
namespace {

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_uc_radio_button_Create_0"

constexpr char kCreate[] = "csl_Object_uc_radio_button_Create_0";
constexpr char kStep[] = "csl_Object_uc_radio_button_Step_0";

#define RADIO_METHODS(X)                                  \
  X(AddButton, 88, "add_button")                          \
  X(SetupBtnFadein, 291, "setup_btn_fadein")              \
  X(SetupBtnFadeout, 454, "setup_btn_fadeout")            \
  X(StartFadein, 619, "start_fadein")                     \
  X(StartFadeout, 781, "start_fadeout")                   \
  X(EnableBtn, 945, "enable_btn")                         \
  X(DisableBtn, 1066, "disable_btn")                      \
  X(GetSelectedIndex, 1189, "get_selected_index")         \
  X(SetSelectedIndex, 1260, "set_selected_index")         \
  X(UpdateSelectedIndex, 1488, "_update_selected_index")

RADIO_METHODS(UI_NAME_CONSTANT)

// The number of buttons, taken once before a loop: 0 while `_btn` is
// undefined.
int32_t ButtonCount(const gs::Ctx& c) {
  return c.Call(GS_FN("array_length"), c.Get(GS_VAR("_btn"))).Int();
}

// Calls `method` with the arguments on every button in turn.
void EachButton(const gs::Ctx& c, gs::VarSite& method, std::initializer_list<gs::Value> args = {}) {
  const int32_t n = ButtonCount(c);
  for (int32_t i = 0; i < n; ++i) c.Get(GS_VAR("_btn")).At(i).CallMethodList(c, method, args);
}

// The new button is appended at the group's own depth; it has run its
// Create event, so it starts unchecked and disabled.
GS_SCRIPT(AddButton, AddButton_Name) {
  if (c.Get(GS_VAR("_btn")).IsUndefined()) c.Set(GS_VAR("_btn"), c.Array({}));
  const gs::Value button = c.CreateDepth(a[1], a[2], c.Get(GS_VAR("depth")), a[0]);
  c.SetAt(GS_VAR("_btn"), ButtonCount(c), button);
  return gs::Value();
}
GS_SCRIPT(SetupBtnFadein, SetupBtnFadein_Name) {
  EachButton(c, GS_VAR("setup_fadein"), {a[0], a[1]});
  return gs::Value();
}
GS_SCRIPT(SetupBtnFadeout, SetupBtnFadeout_Name) {
  EachButton(c, GS_VAR("setup_fadeout"), {a[0], a[1]});
  return gs::Value();
}
GS_SCRIPT(StartFadein, StartFadein_Name) {
  const int32_t n = ButtonCount(c);
  for (int32_t i = 0; i < n; ++i) {
    c.Get(GS_VAR("_btn")).At(i).CallMethod(c, GS_VAR("fadein_reset"));
    c.Get(GS_VAR("_btn")).At(i).CallMethod(c, GS_VAR("fadein_start"));
  }
  return gs::Value();
}
GS_SCRIPT(StartFadeout, StartFadeout_Name) {
  const int32_t n = ButtonCount(c);
  for (int32_t i = 0; i < n; ++i) {
    c.Get(GS_VAR("_btn")).At(i).CallMethod(c, GS_VAR("fadeout_reset"));
    c.Get(GS_VAR("_btn")).At(i).CallMethod(c, GS_VAR("fadeout_start"));
  }
  return gs::Value();
}
GS_SCRIPT(EnableBtn, EnableBtn_Name) {
  EachButton(c, GS_VAR("enable"));
  return gs::Value();
}
GS_SCRIPT(DisableBtn, DisableBtn_Name) {
  EachButton(c, GS_VAR("disable"));
  return gs::Value();
}
GS_SCRIPT(GetSelectedIndex, GetSelectedIndex_Name) {
  return c.Get(GS_VAR("_selectedIndex"));
}
// The index is stored as given, even when no button has it; the button at
// that index is checked and every other one unchecked.
GS_SCRIPT(SetSelectedIndex, SetSelectedIndex_Name) {
  c.Set(GS_VAR("_selectedIndex"), a[0]);
  const int32_t n = ButtonCount(c);
  for (int32_t i = 0; i < n; ++i) {
    if (gs::Value(i) == a[0]) {
      c.Get(GS_VAR("_btn")).At(i).CallMethod(c, GS_VAR("turn_on"));
    } else {
      c.Get(GS_VAR("_btn")).At(i).CallMethod(c, GS_VAR("turn_off"));
    }
  }
  return gs::Value();
}
// The first button that answers is_click decides: an unchecked one becomes
// the selection, a checked one ends the search with nothing changed. The
// buttons after it are not asked.
GS_SCRIPT(UpdateSelectedIndex, UpdateSelectedIndex_Name) {
  const int32_t n = ButtonCount(c);
  gs::Value selected;
  for (int32_t i = 0; i < n; ++i) {
    const gs::Value button = c.Get(GS_VAR("_btn")).At(i);
    if (!button.CallMethod(c, GS_VAR("is_click")).Truth()) continue;
    if (button.CallMethod(c, GS_VAR("is_checked")).Truth()) return gs::Value();
    selected = gs::Value(i);
    break;
  }
  if (!selected.IsUndefined()) c.CallMethod(GS_VAR("set_selected_index"), selected);
  return gs::Value();
}

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.Set(GS_VAR("_btn"), gs::Value());
  c.Set(GS_VAR("_selectedIndex"), gs::Value());
  RADIO_METHODS(UI_BIND)
}

GS_EVENT(Step, kStep) {
  if (c.CallMethod(GS_VAR("is_update")).Truth()) c.CallMethod(GS_VAR("_update_selected_index"));
}

}  // namespace
}  // namespace ui_radio

GameCodeList UI_RadioCode() {
  using namespace ui_radio;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             RADIO_METHODS(UI_CODE_ENTRY)};
  return GameCode_List(kEntries);
}

#undef UI_ANON
