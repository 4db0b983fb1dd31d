// o_option_btn: a push button (a uc_button) that fades in and out over 16
// steps and widens to 1.2 times its width while the pointer is over it. The
// dialogs' own buttons, btn_dialog_yes, btn_dialog_no, btn_screen_illust and
// btn_return_title, are its children without events of their own, so they
// are created disabled with both fades ready, as their dialogs expect.
#include "dialogs/Dialogs.h"

namespace dialogs_option_btn {
namespace {

constexpr char kCreate[] = "csl_Object_o_option_btn_Create_0";
constexpr char kStep[] = "csl_Object_o_option_btn_Step_0";
constexpr char kDraw[] = "csl_Object_o_option_btn_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 16, 8);
  c.CallMethod(GS_VAR("setup_fadeout"), 16, 8);
  // Width 1.0 to 1.2 in-out-back; the height pair 1.0 to 1.0 builds no curve.
  c.CallMethod(GS_VAR("setup_scale"), 1.0, 1.2, 15, 23, 1.0, 1.0, 15, 22);
  c.CallMethod(GS_VAR("disable"));
}

// Onto the button: the widening restarts from width 1.0 when it was playing
// back; off it: the widening plays back from where it stands.
GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  if (c.CallMethod(GS_VAR("is_hover")).Truth()) {
    if (c.Get(GS_VAR("_isReverse")).Truth()) {
      c.CallMethod(GS_VAR("scale_change_reset"));
      c.CallMethod(GS_VAR("scale_change_start"));
    }
  } else if (!c.Get(GS_VAR("_isReverse")).Truth()) {
    c.CallMethod(GS_VAR("scale_change_reverse"));
  }
  c.CallMethod(GS_VAR("_scale_change_update"));
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}

GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace dialogs_option_btn

GameCodeList Dialogs_OptionBtnCode() {
  using namespace dialogs_option_btn;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kCreate, Create),
      NativeCode_Event(kStep, Step),
      NativeCode_Event(kDraw, Draw),
  };
  return GameCode_List(kEntries);
}
