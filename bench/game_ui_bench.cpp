// The widget kit in the running game (the game tests' harness: the game's
// code and objects, a 1280 x 720 room, the null window, graphics and audio
// devices): the per-step kit updates of a picture with every animation
// running (time and heap calls per step: the curves are built at setup, so a
// step allocates nothing), and the title's backdrop with 531 circles stepped
// and drawn, one whole frame per iteration (the budget is 2 ms a frame),
// beside the same discs drawn by built-in calls from one Draw event.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "GameResources.h"
#include "HeapCounter.h"
#include "game/GameHarness.h"
#include "library/GameScript.h"

namespace game_ui_bench {
namespace {

constexpr int kEntries = 200000;  // long curves: a run outlasts the measurement

// One step of a picture's kit, as a derived widget's Step event makes it.
void KitStep(const gs::Ctx& c) {
  c.CallMethod(GS_VAR("_slidein_update"));
  c.CallMethod(GS_VAR("_slideout_update"));
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
  c.CallMethod(GS_VAR("_scale_change_update"));
}

void StartAll(gameharness::Game& game, int32_t id) {
  for (const char* call : {"slidein_reset", "fadein_reset", "scale_change_reset", "start_slidein", "fadein_start",
                           "scale_change_start"}) {
    game.Call(id, call);
  }
}

void BM_KitStep(benchmark::State& state) {
  gameharness::Game game;
  if (!game.Start({})) {
    state.SkipWithError(game.Error().c_str());
    return;
  }
  const int32_t id = game.Create(kObj_base_ui_image, 100, 100);
  game.Call(id, "setup_slidein_x", {-300, 640, kEntries, 4});
  game.Call(id, "setup_slidein_y", {800, 360, kEntries, 4});
  game.Call(id, "setup_fadein", {kEntries, 2});
  game.Call(id, "setup_scale", {0.5, 1, kEntries, 7, 0.5, 1, kEntries, 7});
  StartAll(game, id);
  const gs::Ctx c(game.Instance(id), game.Instance(id));
  KitStep(c);  // the call sites find their ids
  int steps = 1;
  uint64_t heap = 0;
  for (auto _ : state) {
    if (++steps == kEntries) {
      state.PauseTiming();
      StartAll(game, id);
      steps = 1;
      state.ResumeTiming();
    }
    const uint64_t before = g_heapCalls.load(std::memory_order_relaxed);
    KitStep(c);
    heap += g_heapCalls.load(std::memory_order_relaxed) - before;
  }
  state.counters["heap calls/step"] = static_cast<double>(heap) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KitStep);

// The title's backdrop: 531 circles on a slanted grid, pulsing from spread
// starting points, recoloured by the backdrop while its colour changes.
void BM_Backdrop531CirclesFrame(benchmark::State& state) {
  gameharness::Game game;
  if (!game.Start({})) {
    state.SkipWithError(game.Error().c_str());
    return;
  }
  const int32_t bg = game.Create(kObj_common_ui_bg, 0, 0, 100);
  game.Call(bg, "initialize", {0, -100, -100, 80, 0, 40, 70, 0.001});
  const gs::Ctx c(game.Instance(bg), game.Instance(bg));
  gs::Value circles = c.Array({});
  for (int i = 0; i < 531; ++i) {
    const int32_t circle = game.Create(kObj_common_ui_bg_circle, -100 + (i % 27) * 50 + (i / 27) * 20, -100 + (i / 27) * 45, 90);
    game.Call(circle, "initialize", {8, 26, 60, 1, 30});
    game.Call(circle, "set_anim_index", {i % 59});
    circles.SetAt(i, gs::Value(circle));
  }
  c.Set(GS_VAR("_colorCircle"), circles);
  game.Frames(2);  // into the first colour change
  uint64_t heap = 0;
  for (auto _ : state) {
    const uint64_t before = g_heapCalls.load(std::memory_order_relaxed);
    game.Frames(1);
    heap += g_heapCalls.load(std::memory_order_relaxed) - before;
  }
  state.counters["heap calls/frame"] = static_cast<double>(heap) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Backdrop531CirclesFrame)->Unit(benchmark::kMillisecond);

// The baseline: the same 531 discs and the room-sized rectangle drawn by one
// Draw event calling the drawing built-ins directly, without the objects'
// steps and scripts.
GS_EVENT(BaselineDraw, "csl_Object_bench_discs_Draw_0") {
  c.Call(GS_FN("draw_set_colour"), 12302570);
  c.Call(GS_FN("draw_rectangle"), 0, 0, 1280, 720, false);
  c.Call(GS_FN("draw_set_colour"), 10525921);
  for (int i = 0; i < 531; ++i) {
    c.Call(GS_FN("draw_circle"), -100 + (i % 27) * 50 + (i / 27) * 20, -100 + (i / 27) * 45, 8 + i % 19, false);
  }
  c.Call(GS_FN("draw_set_colour"), 0xFFFFFF);
}

void BM_Baseline531DiscsByBuiltinsFrame(benchmark::State& state) {
  gameharness::GameSetup setup;
  setup.testObjects = {{"bench_discs"}};
  setup.testCode = {NativeCode_Event("csl_Object_bench_discs_Draw_0", BaselineDraw)};
  gameharness::Game game;
  if (!game.Start(setup)) {
    state.SkipWithError(game.Error().c_str());
    return;
  }
  game.Create(game.TestObject(0), 0, 0);
  game.Frames(2);
  for (auto _ : state) game.Frames(1);
}
BENCHMARK(BM_Baseline531DiscsByBuiltinsFrame)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace game_ui_bench
