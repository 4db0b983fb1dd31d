// The modal dialogs in the running game (the game tests' harness: the game's
// code and objects, a 1280 x 720 room, the null window, graphics and audio
// devices), one whole frame per iteration beside the same room's frame
// without the dialog: the open option dialog (its main phase pushes the
// volumes every step; its 30 parts step and draw), and the help dialog
// turning a page on every other frame (a click, then a slide step). A 60 fps
// frame is 16.7 ms; the budget for either is 1 % of it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "GameResources.h"
#include "HeapCounter.h"
#include "game/GameHarness.h"
#include "library/GameScript.h"

namespace dialogs_bench {
namespace {

// The harness's data file has no sounds: a quiet stand-in for the system
// singleton's play_se serves the buttons' clicks.
// Its settings answer the defaults and setters store nothing, so the
// option dialog's own work can be told from the singleton's audio work.
GS_SCRIPT(QuietPlaySe, "csl_Script_anon@10@csl_Object_bench_quiet_system_Create_0") { return gs::Value(); }
GS_SCRIPT(QuietVolume, "csl_Script_anon@20@csl_Object_bench_quiet_system_Create_0") { return gs::Value(0.8); }
GS_SCRIPT(QuietZero, "csl_Script_anon@30@csl_Object_bench_quiet_system_Create_0") { return gs::Value(0); }
GS_EVENT(QuietSystemCreate, "csl_Object_bench_quiet_system_Create_0") {
  for (gs::VarSite* v : {&GS_VAR("play_se"), &GS_VAR("set_volume_master"), &GS_VAR("set_volume_bgm"),
                         &GS_VAR("set_volume_se"), &GS_VAR("change_volume_bgm"), &GS_VAR("set_screen_mode"),
                         &GS_VAR("set_screen_resolution"), &GS_VAR("save_data")}) {
    c.Bind(*v, QuietPlaySe);
  }
  for (gs::VarSite* v : {&GS_VAR("get_volume_master"), &GS_VAR("get_volume_bgm"), &GS_VAR("get_volume_se")}) {
    c.Bind(*v, QuietVolume);
  }
  c.Bind(GS_VAR("get_screen_mode"), QuietZero);
  c.Bind(GS_VAR("get_screen_resolution"), QuietZero);
}

bool StartGame(gameharness::Game& game, benchmark::State& state, bool quietSystem = false) {
  gameharness::GameSetup setup;
  if (quietSystem) {
    setup.testObjects = {{"bench_quiet_system"}};
    setup.testCode = {NativeCode_Event("csl_Object_bench_quiet_system_Create_0", QuietSystemCreate),
                      NativeCode_Script("csl_Script_anon@10@csl_Object_bench_quiet_system_Create_0", QuietPlaySe),
                      NativeCode_Script("csl_Script_anon@20@csl_Object_bench_quiet_system_Create_0", QuietVolume),
                      NativeCode_Script("csl_Script_anon@30@csl_Object_bench_quiet_system_Create_0", QuietZero)};
  }
  if (!game.Start(setup)) {
    state.SkipWithError(game.Error().c_str());
    return false;
  }
  if (quietSystem) game.Builtin("variable_global_set", {"System", game.Create(game.TestObject(0), 0, 0)});
  return true;
}

void BM_EmptyRoomFrame(benchmark::State& state) {
  gameharness::Game game;
  if (!StartGame(game, state)) return;
  for (auto _ : state) game.Frames(1);
}
BENCHMARK(BM_EmptyRoomFrame);

// range(0): 1 with the game's system singleton, 0 with the quiet stand-in.
void BM_OptionDialogOpenFrame(benchmark::State& state) {
  gameharness::Game game;
  if (!StartGame(game, state, state.range(0) == 0)) return;
  const int32_t d = game.Create(kObj_modal_option, 0, 0, -10000);
  game.Call(d, "enable_option");
  game.Frames(15);  // faded in: the main phase runs every step
  for (auto _ : state) game.Frames(1);
}
BENCHMARK(BM_OptionDialogOpenFrame)->Arg(1)->Arg(0);

// Two frames per iteration: the next-page arrow pressed (a page turn), then
// released (the pages slide one step).
void BM_HelpPageTurnTwoFrames(benchmark::State& state) {
  gameharness::Game game;
  if (!StartGame(game, state, true)) return;
  const int32_t d = game.Create(kObj_modal_help, 0, 0, -10000);
  game.Call(d, "start");
  game.Frames(40);  // opened: the buttons are polled
  game.MouseMove(1207, 366);
  game.Frames(1);
  for (auto _ : state) {
    game.MouseDown(1);
    game.Frames(1);
    game.MouseUp(1);
    game.Frames(1);
  }
  if (!game.Running()) state.SkipWithError(game.Output().c_str());
}
BENCHMARK(BM_HelpPageTurnTwoFrames);

}  // namespace
}  // namespace dialogs_bench
