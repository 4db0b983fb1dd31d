// ui_game_fill_front and ui_game_fill_back: the scene's black curtains, the
// widget kit's fader set up to cover in 30 steps and uncover in 60, enabled
// and transparent from creation. They run the fader's Step and Draw.
#include "ingame/InGame_Script.h"

namespace ingame_fill {
namespace {

constexpr char kFrontCreate[] = "csl_Object_ui_game_fill_front_Create_0";
constexpr char kBackCreate[] = "csl_Object_ui_game_fill_back_Create_0";

void SetUp(const gs::Ctx& c) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadein"), 1, 30, 0);
  c.CallMethod(GS_VAR("setup_fadeout"), 1, 60, 0);
  c.CallMethod(GS_VAR("enable"));
}

GS_EVENT(FrontCreate, kFrontCreate) { SetUp(c); }
GS_EVENT(BackCreate, kBackCreate) { SetUp(c); }

}  // namespace
}  // namespace ingame_fill

GameCodeList InGame_FillCode() {
  using namespace ingame_fill;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kFrontCreate, FrontCreate),
                                             NativeCode_Event(kBackCreate, BackCreate)};
  return GameCode_List(kEntries);
}
