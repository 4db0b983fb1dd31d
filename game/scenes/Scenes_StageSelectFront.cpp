// ui_stageselect_front: the stage select's front decoration, a still
// picture drawn once its controller enables it.
#include "scenes/Scenes_Script.h"

namespace ui_stageselect_front {
namespace {

constexpr char kDraw[] = "csl_Object_ui_stageselect_front_Draw_0";

GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace ui_stageselect_front

GameCodeList Scenes_StageSelectFrontCode() {
  using namespace ui_stageselect_front;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}
