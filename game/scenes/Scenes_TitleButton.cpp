// o_title_btn: a title menu button (its five children give the entries'
// labels): slides in from x 620 to 640 while it fades in over 30 steps, and
// grows under the pointer to 1.2 x 1.1.
#include "scenes/Scenes_Script.h"

namespace o_title_btn {
namespace {

constexpr char kCreate[] = "csl_Object_o_title_btn_Create_0";
constexpr char kStep[] = "csl_Object_o_title_btn_Step_0";
constexpr char kDraw[] = "csl_Object_o_title_btn_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_slidein_x"), 620, 640, 30, 2);
  c.CallMethod(GS_VAR("setup_fadein"), 30, 8);
  c.CallMethod(GS_VAR("setup_scale"), 1.0, 1.2, 15, 23, 1.0, 1.1, 15, 22);
  c.CallMethod(GS_VAR("disable"));
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  scenes::HoverScale(c);
  c.CallMethod(GS_VAR("_scale_change_update"));
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_slidein_update"));
}

GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace o_title_btn

GameCodeList Scenes_TitleButtonCode() {
  using namespace o_title_btn;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}
