// gui_stageselect_btn: a lower button of the stage select (help, option,
// back to the title; its children give the pictures). Shown from its Create,
// it grows under the pointer to 1.1 x 1.05; its fade-in is prepared but the
// screen never starts it.
#include "scenes/Scenes_Script.h"

namespace gui_stageselect_btn {
namespace {

constexpr char kCreate[] = "csl_Object_gui_stageselect_btn_Create_0";
constexpr char kStep[] = "csl_Object_gui_stageselect_btn_Step_0";
constexpr char kDraw[] = "csl_Object_gui_stageselect_btn_Draw_0";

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
}  // namespace gui_stageselect_btn

GameCodeList Scenes_StageSelectButtonCode() {
  using namespace gui_stageselect_btn;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}
