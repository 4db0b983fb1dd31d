// o_title_bg_circle: one circle of the title's grid: pulses from radius 0
// to 36 over 360 steps (in-out quint), holding 120 steps at each end; its
// grid places its pulse and recolours it.
#include "scenes/Scenes_Script.h"

namespace o_title_bg_circle {
namespace {

constexpr char kCreate[] = "csl_Object_o_title_bg_circle_Create_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("initialize"), 0, 36, 360, 14, 120);
}

}  // namespace
}  // namespace o_title_bg_circle

GameCodeList Scenes_TitleBackgroundCircleCode() {
  using namespace o_title_bg_circle;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create)};
  return GameCode_List(kEntries);
}
