// The game room's costs in the running game (the game tests' harness, in
// this process, with the whole game behind the controller):
// - BM_InGameFrameArea2: one whole frame (input, every object's Step, the
//   room's drawing, the HUD) of area 2's first stage, 921 blocks, with three
//   balls in flight and 3,000 circles on the stage (1,000 reveal and 2,000
//   damage circles), drawn at 1280 x 720 on OpenGL (llvmpipe without a
//   GPU), a pixel read back so the drawing is finished. Target: 60 fps,
//   16.7 ms a frame. BM_InGameFrameArea2NullDevice is the same frame on the
//   null graphics device: the scripts' and the engine's own share.
//   BM_InGameFrameArea2Window is the same frame played in a 1280 x 720 SDL
//   window on the display DISPLAY names (Xvfb), each frame presented into
//   the window and nothing read back: the game as a player sees it. It is
//   skipped without a display. BM_InGameFrameArea2Shortcuts/N is the
//   offscreen frame with the draw phase's two shortcuts chosen by N's bits
//   (Graphics_Draw.h), so that each is measured alone.
// - BM_InGameReplayHeadless: the checked-in recording of area 0's first stage
//   (11,245 frames, 187 s of play) played back with "-playback" on the null
//   devices without sound, from the game room's start to the stage clear
//   (the start-up is not timed).
//   Its counter realtime_x is seconds of play per second taken; target: 20.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "GameResources.h"
#include "GPU/GPU.h"
#include "Graphics/Graphics_Draw.h"
#include "Renderer/Renderer_Device.h"
#include "IO/IO_Record.h"
#include "game/GameHarness.h"
#include "game/InGame_Fixture.h"
#include "game/Stage_Fixture.h"
#include "library/GameScript.h"

namespace game_ingame_bench {
namespace {

using gameharness::Game;
using gameharness::Value;
using ingamefixture::Phase;
using stagefixture::FillCircles;

[[maybe_unused]] const bool kOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

void Aim(Game& game, int32_t ball, double degree) {
  game.Set(ball, "_degree", degree);
  game.Set(ball, "_radian", game.Builtin("degtorad", {degree}));
}

// Keeps three balls in flight: a ball low on the field is sent back up, a
// lost one replaced.
void KeepThreeBalls(Game& game) {
  int n = static_cast<int>(game.Builtin("instance_number", {kObj_o_ball}).Real());
  for (int i = 0; i < n; ++i) {
    const int32_t ball = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_ball, i}).Real());
    const double degree = game.Get(ball, "_degree").Real();
    if (game.BuiltinVariable("y", ball).Real() > 560 && degree > 0 && degree < 180) Aim(game, ball, 360 - degree);
  }
  for (; n < 3; ++n) Aim(game, game.Create(kObj_o_ball, 500 + 90 * n, 560, -6000), 250 + 20 * n);
}

void Frame(benchmark::State& state, const char* gpu, bool window = false) {
  if (window && !std::getenv("DISPLAY")) {
    state.SkipWithError("no display (DISPLAY is not set)");
    return;
  }
  Game game;
  gameharness::GameSetup setup = ingamefixture::RealGameSetup(45, {"-noaudio"});
  setup.gpu = gpu;
  if (window) setup.window = "sdl";
  const int32_t ctrl = ingamefixture::EnterGameRoom(game, setup, 2);
  if (ctrl < 0) {
    state.SkipWithError("the game did not start (no OpenGL device?)");
    return;
  }
  if (!ingamefixture::RunTo(game, ctrl, "phase_main", 400)) {
    state.SkipWithError("no play phase");
    return;
  }
  const int32_t stage = static_cast<int32_t>(game.Get(ctrl, "_stage").Real());
  const int32_t first = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_ball, 0}).Real());
  game.Call(first, "_launch_ball");
  Aim(game, first, 270);
  KeepThreeBalls(game);
  FillCircles(game, stage, 1000, 2000);
  if (!window) game.MouseMove(640, 600);  // input reaches only the null window
  game.Frames(1);
  const double blocks = game.Call(stage, "get_block_num").Real();
  const Value surface = game.BuiltinVariable("application_surface");
  IGPUDevice* device = GR_D3D_GetDevice();
  const uint64_t draws = device ? device->GetStats().draws : 0;
  for (auto _ : state) {
    game.Frames(1);
    // In a window the present waits for the picture; offscreen a pixel read
    // back does.
    if (!window) benchmark::DoNotOptimize(game.Builtin("surface_getpixel", {surface, 640, 360}).Real());
    state.PauseTiming();
    KeepThreeBalls(game);
    state.ResumeTiming();
  }
  if (Phase(game, ctrl) != "phase_main") state.SkipWithError(("left play: " + Phase(game, ctrl)).c_str());
  state.counters["blocks_at_start"] = blocks;
  if (device) state.counters["draws/frame"] = double(device->GetStats().draws - draws) / double(state.iterations());
  state.counters["blocks_at_end"] = game.Call(stage, "get_block_num").Real();
  state.counters["balls"] = game.Builtin("instance_number", {kObj_o_ball}).Real();
}

void BM_InGameFrameArea2(benchmark::State& state) { Frame(state, "gl"); }
BENCHMARK(BM_InGameFrameArea2)->Unit(benchmark::kMillisecond);
// The same with the draw phase's shortcuts chosen by the argument's bits:
// 1 the deferred clear's colour skipped under the covering copy, 2 the
// application surface copied by the device; 0 is the frame without them.
void BM_InGameFrameArea2Shortcuts(benchmark::State& state) {
  GR_SetDrawPhaseShortcuts(DrawPhaseShortcuts{(state.range(0) & 1) != 0, (state.range(0) & 2) != 0});
  Frame(state, "gl");
  GR_SetDrawPhaseShortcuts(DrawPhaseShortcuts{});
}
BENCHMARK(BM_InGameFrameArea2Shortcuts)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
void BM_InGameFrameArea2NullDevice(benchmark::State& state) { Frame(state, "null"); }
BENCHMARK(BM_InGameFrameArea2NullDevice)->Unit(benchmark::kMillisecond);
void BM_InGameFrameArea2Window(benchmark::State& state) { Frame(state, "gl", true); }
// The X server copies the picture in a process of its own: wall-clock time.
BENCHMARK(BM_InGameFrameArea2Window)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InGameReplayHeadless(benchmark::State& state) {
  std::ifstream in(CORVID_BENCH_REPLAY_FILE, std::ios::binary);
  std::ostringstream packed;
  packed << in.rdbuf();
  std::string raw;
  if (!ingamefixture::UnpackRecording(packed.str(), &raw)) {
    state.SkipWithError("no recording at " CORVID_BENCH_REPLAY_FILE);
    return;
  }
  // A file of this run's own: the runner reads the frame file record by
  // record as it plays, so a run elsewhere rewriting a shared name would
  // cut this one's input short.
  std::string file = (std::filesystem::temp_directory_path() / "corvid-replay-bench-XXXXXX").string();
  const int fd = ::mkstemp(file.data());
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  ::close(fd);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(raw.data(), static_cast<std::streamsize>(raw.size()));
  // The harness's own two frames (its start and the room change) are records too.
  const int frames = static_cast<int>(raw.size() / kIO_FrameRecordSize) - 2;
  bool cleared = true;
  for (auto _ : state) {
    state.PauseTiming();
    Game game;
    const int32_t ctrl =
        ingamefixture::EnterGameRoom(game, ingamefixture::RealGameSetup(4545, {"-noaudio", "-playback", file}), 0);
    if (ctrl < 0) {
      state.SkipWithError("the game did not start");
      break;
    }
    state.ResumeTiming();
    game.Frames(frames);
    state.PauseTiming();
    cleared = cleared && Phase(game, ctrl) == "phase_setup_stageclear";
    game.Stop();
    state.ResumeTiming();
  }
  std::filesystem::remove(file);
  if (!cleared) state.SkipWithError("the replay did not reach the stage clear");
  state.counters["frames"] = frames;
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(frames) / 60.0 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InGameReplayHeadless)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace game_ingame_bench
