// o_intro_logo: the intro's logo: fades in over 60 steps, later slides 40
// pixels up over 45.
#include "scenes/Scenes_Script.h"

namespace o_intro_logo {
namespace {

// The logo prepares its fade and its slide once in Create and then waits: Step advances both only
// while the instance is enabled, and the intro's controller starts each one when its phase comes.
constexpr char kCreate[] = "csl_Object_o_intro_logo_Create_0";
constexpr char kStep[] = "csl_Object_o_intro_logo_Step_0";
constexpr char kDraw[] = "csl_Object_o_intro_logo_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 60, 0);
  const gs::Value y = c.Get(GS_VAR("y"));
  // The slide is fixed from the position at creation: placed at y 329, the logo ends at 289.
  // Moving it later would not move these end points.
  c.CallMethod(GS_VAR("setup_slideout_y"), y, y - gs::Value(40), 45, 2);
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_slideout_update"));
}

GS_EVENT(Draw, kDraw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

}  // namespace
}  // namespace o_intro_logo

GameCodeList Scenes_IntroLogoCode() {
  using namespace o_intro_logo;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}
