// fill_stageselect_front: the stage select's cover over everything but the
// dialogs: clears in 60 steps, closes in 15.
#include "scenes/Scenes_Script.h"

namespace fill_stageselect_front {
namespace {

constexpr char kCreate[] = "csl_Object_fill_stageselect_front_Create_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  scenes::FaderSetup(c, 1, 15, 0, 60, 0);
}

}  // namespace
}  // namespace fill_stageselect_front

GameCodeList Scenes_FillFrontCode() {
  using namespace fill_stageselect_front;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create)};
  return GameCode_List(kEntries);
}
