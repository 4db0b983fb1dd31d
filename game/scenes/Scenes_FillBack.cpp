// fill_stageselect_back: the stage select's cover over its background alone
// (below the front panel): clears in 60 steps; its 30-step close is never
// started.
#include "scenes/Scenes_Script.h"

namespace fill_stageselect_back {
namespace {

constexpr char kCreate[] = "csl_Object_fill_stageselect_back_Create_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  scenes::FaderSetup(c, 1, 30, 0, 60, 0);
}

}  // namespace
}  // namespace fill_stageselect_back

GameCodeList Scenes_FillBackCode() {
  using namespace fill_stageselect_back;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create)};
  return GameCode_List(kEntries);
}
