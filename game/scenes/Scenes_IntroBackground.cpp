// o_intro_bg: the intro's background picture. Unlike the other pictures it
// updates and draws from its creation on, whatever its switches say; its
// two-value fade-in takes it from 0 to opaque in one step.
#include "scenes/Scenes_Script.h"

namespace o_intro_bg {
namespace {

constexpr char kCreate[] = "csl_Object_o_intro_bg_Create_0";
constexpr char kStep[] = "csl_Object_o_intro_bg_Step_0";
constexpr char kDraw[] = "csl_Object_o_intro_bg_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 2, 0);
}

GS_EVENT(Step, kStep) {
  c.CallMethod(GS_VAR("_fadein_update"));
}

GS_EVENT(Draw, kDraw) {
  c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace o_intro_bg

GameCodeList Scenes_IntroBackgroundCode() {
  using namespace o_intro_bg;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}
