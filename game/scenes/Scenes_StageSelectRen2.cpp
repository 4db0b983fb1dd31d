// btn_stageselect_ren2: Ren's second area (1): always dark, never marked; it
// is entered from the next-stage dialog, not from here.
#include "scenes/Scenes_Script.h"

namespace btn_stageselect_ren2 {
namespace {

constexpr char kCreate[] = "csl_Object_btn_stageselect_ren2_Create_0";
constexpr char kStep[] = "csl_Object_btn_stageselect_ren2_Step_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.Set(GS_VAR("_areaIndex"), 1);
  c.Set(GS_VAR("_color"), 4210752);
}

// Replaces the picture's Step: the colour never follows the pointer.
GS_EVENT(Step, kStep) {
  c.CallMethod(GS_VAR("is_update"));
}

}  // namespace
}  // namespace btn_stageselect_ren2

GameCodeList Scenes_StageSelectRen2Code() {
  using namespace btn_stageselect_ren2;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create),
                                             NativeCode_Event(kStep, Step)};
  return GameCode_List(kEntries);
}
