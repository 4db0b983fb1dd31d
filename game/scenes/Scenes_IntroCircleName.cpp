// o_intro_circlename: a circle's name on the intro (its five children give
// the names): fades in over 30 steps while it unfolds in height from 0 over
// 45 (out-back: a little past full height and back), later slides 30 pixels
// down over 45.
#include "scenes/Scenes_Script.h"

namespace o_intro_circlename {
namespace {

constexpr char kCreate[] = "csl_Object_o_intro_circlename_Create_0";
constexpr char kStep[] = "csl_Object_o_intro_circlename_Step_0";
constexpr char kDraw[] = "csl_Object_o_intro_circlename_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 30, 0);
  const gs::Value y = c.Get(GS_VAR("y"));
  c.CallMethod(GS_VAR("setup_slideout_y"), y, y + gs::Value(30), 45, 2);
  // No x group: the width keeps its scale of 1.
  c.CallMethod(GS_VAR("setup_scale"), gs::Value(), gs::Value(), gs::Value(), gs::Value(), 0, 1, 45, 22);
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_slideout_update"));
  c.CallMethod(GS_VAR("_scale_change_update"));
}

GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace o_intro_circlename

GameCodeList Scenes_IntroCircleNameCode() {
  using namespace o_intro_circlename;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}
