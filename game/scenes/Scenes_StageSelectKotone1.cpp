// btn_stageselect_kotone1: Kotone's first area (2), selectable; marked when
// both its stages are cleared.
#include "scenes/Scenes_Script.h"

namespace btn_stageselect_kotone1 {
namespace {

constexpr char kCreate[] = "csl_Object_btn_stageselect_kotone1_Create_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.Set(GS_VAR("_areaIndex"), 2);
  const gs::Value state =
      c.Global(GS_VAR("System")).CallMethod(c, GS_VAR("get_clear_state"), c.Get(GS_VAR("_areaIndex")));
  c.Set(GS_VAR("_isCleared"), state);
}

}  // namespace
}  // namespace btn_stageselect_kotone1

GameCodeList Scenes_StageSelectKotone1Code() {
  using namespace btn_stageselect_kotone1;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create)};
  return GameCode_List(kEntries);
}
