// btn_back: the gallery's back button (the help dialog's close button): it
// fades in over 30 steps and grows under the pointer, wider than tall. It
// has no fade-out: an owner fading a group of buttons out sees it end at
// once, still drawn until the owner disables it.
#include "scenes/Scenes_Script.h"

namespace btn_back {
namespace {

constexpr char kCreate[] = "csl_Object_btn_back_Create_0";
constexpr char kStep[] = "csl_Object_btn_back_Step_0";
constexpr char kDraw[] = "csl_Object_btn_back_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 30, 8);
  c.CallMethod(GS_VAR("setup_scale"), 1.0, 1.1, 15, 23, 1.0, 1.05, 15, 22);
  c.CallMethod(GS_VAR("enable"));
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  scenes::HoverScale(c);
  c.CallMethod(GS_VAR("_scale_change_update"));
  c.CallMethod(GS_VAR("_fadein_update"));
}

GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace btn_back

GameCodeList Scenes_BtnBackCode() {
  using namespace btn_back;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}
