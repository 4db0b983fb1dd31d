// The title screen's heaviest step, in the running game (the game tests'
// harness: the game's code and objects, a 1280 x 720 room, the null window
// and audio device): the title background with its real grid of 531 circles
// while its colour changes, so every step recolours every circle; one whole
// frame (steps and draws) per iteration, on the null graphics device (the
// scripts' and the engine's share of the frame). A 60 fps frame is 16.7 ms.
// The whole title drawn by OpenGL is BM_TitleFrameDrawnOnLlvmpipe
// (game_title_bench.cpp).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "GameResources.h"
#include "HeapCounter.h"
#include "game/GameHarness.h"

namespace game_scenes_bench {
namespace {

void BM_TitleBackgroundColourChangeFrame(benchmark::State& state) {
  gameharness::Game game;
  if (!game.Start({})) {
    state.SkipWithError(game.Error().c_str());
    return;
  }
  const int32_t bg = game.Create(kObj_o_title_bg, 0, 0, -1000);
  game.Frames(302);  // the first changing step
  uint64_t heap = 0;
  for (auto _ : state) {
    if (!game.Get(bg, "_isChangeColor").Truth()) {
      state.PauseTiming();
      game.Set(bg, "_isChangeColor", true);  // keep it changing
      state.ResumeTiming();
    }
    const uint64_t before = g_heapCalls.load(std::memory_order_relaxed);
    game.Frames(1);
    heap += g_heapCalls.load(std::memory_order_relaxed) - before;
  }
  state.counters["heap calls/frame"] = static_cast<double>(heap) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TitleBackgroundColourChangeFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace game_scenes_bench
