// o_title_logo: the title's logo: fades in over 25 steps while it grows from
// 0.6 x 0.4 of its size to full size over 30 steps (in-out back, so it
// overshoots slightly before settling).
#include "scenes/Scenes_Script.h"

namespace o_title_logo {
namespace {

constexpr char kCreate[] = "csl_Object_o_title_logo_Create_0";
constexpr char kStep[] = "csl_Object_o_title_logo_Step_0";
constexpr char kDraw[] = "csl_Object_o_title_logo_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_scale"), 0.6, 1.0, 30, 23, 0.4, 1.0, 30, 23);
  c.CallMethod(GS_VAR("setup_fadein"), 25, 2);
  c.CallMethod(GS_VAR("disable"));
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_scale_change_update"));
  c.CallMethod(GS_VAR("_fadein_update"));
}

GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace o_title_logo

GameCodeList Scenes_TitleLogoCode() {
  using namespace o_title_logo;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}
