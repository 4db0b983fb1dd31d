// The title screen drawn for real: the whole title in its menu (the scene
// controller and everything it makes, with the scenes tests' stand-in for the
// system singleton) in the game tests' harness, drawn by OpenGL on Mesa's
// software rasteriser (llvmpipe) through headless EGL, while the background's
// colour changes so every step recolours its 531 circles. One whole frame
// (steps and draws) per iteration, finished by reading a pixel of the
// application surface back, so the rasteriser's work is inside the time. A
// 60 fps frame is 16.7 ms.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "GameResources.h"
#include "game/GameHarness.h"
#include "game/ScenesFixture.h"

namespace game_title_bench {
namespace {

void BM_TitleFrameDrawnOnLlvmpipe(benchmark::State& state) {
  gameharness::Game game;
  gameharness::GameSetup setup = scenestest::ScenesSetup();
  setup.gpu = "gl";
  if (!game.Start(setup)) {
    state.SkipWithError(game.Error().c_str());
    return;
  }
  const int32_t system = game.Create(game.TestObject(0), 0, 0);
  game.Builtin("variable_global_set", {"System", system});
  const int32_t title = game.Create(kObj_scn_title, 0, 0);
  game.Frames(302);  // the background's first changing step, well inside the menu
  const int32_t bg = static_cast<int32_t>(game.Get(title, "bg").Real());
  const gameharness::Value surface = game.BuiltinVariable("application_surface");
  for (auto _ : state) {
    if (!game.Get(bg, "_isChangeColor").Truth()) {
      state.PauseTiming();
      game.Set(bg, "_isChangeColor", true);  // keep it changing
      state.ResumeTiming();
    }
    game.Frames(1);
    benchmark::DoNotOptimize(game.Builtin("surface_getpixel", {surface, 640, 172}).Real());
  }
  if (!game.Running()) state.SkipWithError(game.Error().c_str());
}
// The CPU column is the whole process's: the rasteriser's threads draw.
BENCHMARK(BM_TitleFrameDrawnOnLlvmpipe)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace game_title_bench
