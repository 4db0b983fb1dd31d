// o_title_bg_heroin: a heroine's picture on the title (its children
// o_title_bg_ren and o_title_bg_kotone give the pictures). It fades in over
// 30 steps; a scale swing, once started, runs for ever between 1 and
// (1.005, 1.01), 300 steps each way (the title never starts it).
#include "scenes/Scenes_Script.h"

namespace o_title_bg_heroin {
namespace {

constexpr char kCreate[] = "csl_Object_o_title_bg_heroin_Create_0";
constexpr char kStep[] = "csl_Object_o_title_bg_heroin_Step_0";
constexpr char kDraw[] = "csl_Object_o_title_bg_heroin_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 30, 2);
  c.CallMethod(GS_VAR("setup_scale"), 1.0, 1.005, 300, 20, 1.0, 1.01, 300, 2);
  c.CallMethod(GS_VAR("disable"));
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  if (!c.Get(GS_VAR("_isScaleChange")).Truth()) return;
  c.CallMethod(GS_VAR("_scale_change_update"));
  if (!c.CallMethod(GS_VAR("is_ended_scale")).Truth()) return;
  if (c.Get(GS_VAR("_isReverse")).Truth()) {
    c.CallMethod(GS_VAR("scale_change_reset"));
    c.CallMethod(GS_VAR("scale_change_start"));
  } else {
    c.CallMethod(GS_VAR("scale_change_last"));
    c.CallMethod(GS_VAR("scale_change_reverse"));
  }
}

GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace o_title_bg_heroin

GameCodeList Scenes_TitleHeroineCode() {
  using namespace o_title_bg_heroin;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}
