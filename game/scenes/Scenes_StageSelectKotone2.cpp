// btn_stageselect_kotone2: Kotone's second area (3): always dark, never
// marked; it is entered from the next-stage dialog, not from here.
#include "scenes/Scenes_Script.h"

namespace btn_stageselect_kotone2 {
namespace {

constexpr char kCreate[] = "csl_Object_btn_stageselect_kotone2_Create_0";
constexpr char kStep[] = "csl_Object_btn_stageselect_kotone2_Step_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.Set(GS_VAR("_color"), 4210752);
  c.Set(GS_VAR("_areaIndex"), 3);
}

// Replaces the picture's Step: the colour never follows the pointer.
GS_EVENT(Step, kStep) {
  c.CallMethod(GS_VAR("is_update"));
}

}  // namespace
}  // namespace btn_stageselect_kotone2

GameCodeList Scenes_StageSelectKotone2Code() {
  using namespace btn_stageselect_kotone2;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create),
                                             NativeCode_Event(kStep, Step)};
  return GameCode_List(kEntries);
}
