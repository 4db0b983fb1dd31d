// o_intro_fill_screen: the intro's black cover: clears in 60 steps, closes in
// 90.
#include "scenes/Scenes_Script.h"

namespace o_intro_fill_screen {
namespace {

constexpr char kCreate[] = "csl_Object_o_intro_fill_screen_Create_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  scenes::FaderSetup(c, 1, 90, 0, 60, 0);
}

}  // namespace
}  // namespace o_intro_fill_screen

GameCodeList Scenes_IntroFillScreenCode() {
  using namespace o_intro_fill_screen;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create)};
  return GameCode_List(kEntries);
}
