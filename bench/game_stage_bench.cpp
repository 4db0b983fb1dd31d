// The stage object's costs in the running game (the game tests' harness, in
// this process), against a 60 fps frame of 16.7 ms:
// - BM_StageDrawCircles: the stage's Draw event with 900 reveal and 5,000
//   damage circles, drawn into the 1280 x 720 application surface on OpenGL
//   (llvmpipe without a GPU), a pixel read back so the drawing is finished;
//   BM_StageDrawNoCircles, the same event with empty circle lists (the two
//   pictures), is its baseline. The target: within a quarter of a frame.
// - BM_StageBallHit: one damage_block on a full neighbourhood with the
//   recount of the whole grid that ends it (target: under 1 % of a frame).
// - BM_StageCreateAndLayout: the stage object's Create (the table of eight
//   2,520-cell grids) and set_stage_data(2, 0), 921 blocks (target: inside
//   one frame).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "GPU/GPU.h"
#include "Renderer/Renderer_Device.h"
#include "game/GameHarness.h"
#include "game/Stage_Fixture.h"
#include "library/GameScript.h"
#include "stage/Stage_Functions.h"

namespace game_stage_bench {
namespace {

using namespace stagefixture;

[[maybe_unused]] const bool kOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

void DrawFrames(benchmark::State& state, int reveal, int damage, const char* gpu = "gl") {
  Game game;
  GameSetup setup = StageSetup();
  setup.gpu = gpu;
  if (!game.Start(setup)) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  Prepare(game);
  const int32_t stage = CreateStage(game);
  game.Call(stage, "set_stage_data", {0, 0});
  FillCircles(game, stage, reveal, damage);
  game.Frames(1);  // the application surface is made by the first frame
  const HValue surface = game.BuiltinVariable("application_surface");
  CInstance* self = game.Instance(stage);
  IGPUDevice* device = GR_D3D_GetDevice();
  const uint64_t draws = device ? device->GetStats().draws : 0;
  // The Draw event alone, into the application surface as the room's
  // drawing does; the read-back waits for the rasteriser. Each pass ends a
  // frame as the main loop does (without presenting), so the vertex ring
  // reuses its buffers as it does in the game.
  for (auto _ : state) {
    Start_Frame();
    game.Builtin("surface_set_target", {surface});
    csl_Object_o_stage_data_Draw_0(self, self);
    game.Builtin("surface_reset_target");
    benchmark::DoNotOptimize(game.Builtin("surface_getpixel", {surface, 640, 360}).Real());
    End_Frame(false);
  }
  state.counters["circles"] = reveal + damage;
  if (device) state.counters["draws/frame"] = double(device->GetStats().draws - draws) / double(state.iterations());
}

void BM_StageDrawCircles(benchmark::State& state) { DrawFrames(state, 900, 5000); }
BENCHMARK(BM_StageDrawCircles)->Unit(benchmark::kMillisecond);
// The same on the null device: the script's and the engine's own share.
void BM_StageDrawCirclesNullDevice(benchmark::State& state) { DrawFrames(state, 900, 5000, "null"); }
BENCHMARK(BM_StageDrawCirclesNullDevice)->Unit(benchmark::kMillisecond);
void BM_StageDrawNoCircles(benchmark::State& state) { DrawFrames(state, 0, 0); }
BENCHMARK(BM_StageDrawNoCircles)->Unit(benchmark::kMillisecond);

void BM_StageBallHit(benchmark::State& state) {
  Game game;
  if (!Start(game, StageSetup())) {
    state.SkipWithError("the game did not start");
    return;
  }
  const int32_t stage = CreateStage(game);
  game.Call(stage, "set_stage_data", {0, 0});
  // Blocks that never break: every hit damages the nine of the neighbourhood.
  for (int n = 0; n < 902; ++n) {
    const double block = game.Builtin("instance_find", {kObj_o_mask_block, n}).Real();
    game.Call(static_cast<int32_t>(block), "set_hit_point", {1e9});
  }
  for (auto _ : state) game.Call(stage, "damage_block", {20, 16, 631, 199});
}
BENCHMARK(BM_StageBallHit)->Unit(benchmark::kMicrosecond);

// The recount alone: 2,520 cells, 902 blocks.
void BM_StageRecount(benchmark::State& state) {
  Game game;
  if (!Start(game, StageSetup())) {
    state.SkipWithError("the game did not start");
    return;
  }
  const int32_t stage = CreateStage(game);
  game.Call(stage, "set_stage_data", {0, 0});
  for (auto _ : state) game.Call(stage, "update_block_num");
}
BENCHMARK(BM_StageRecount)->Unit(benchmark::kMicrosecond);

void BM_StageCreateAndLayout(benchmark::State& state) {
  Game game;
  if (!Start(game, StageSetup())) {
    state.SkipWithError("the game did not start");
    return;
  }
  for (auto _ : state) {
    const int32_t stage = CreateStage(game);
    game.Call(stage, "set_stage_data", {2, 0});
    state.PauseTiming();
    game.Call(stage, "destroy_block_all");
    game.Destroy(stage);
    game.Frames(1);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StageCreateAndLayout)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace game_stage_bench
