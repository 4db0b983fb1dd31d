// The game as a player sees it: build/data.win run through the game tests'
// harness in a 1280 x 720 SDL window on the display DISPLAY names (Xvfb),
// drawn by OpenGL (llvmpipe without a GPU), on the system clock, so the main
// loop paces and presents every frame as the runner does. Each benchmark is
// one run of CORVID_WINDOW_SECONDS seconds (default 30) after two seconds
// to settle, with the frames it showed as counters:
// - fps: frames shown per second;
// - late_pct: frames shown more than 17.5 ms after the one before;
// - interval_p50_ms, interval_p99_ms, interval_max_ms: time between shows;
// - work_p50_ms, work_p99_ms: the main thread's own time of a frame (from
//   the frame's start to the present's wait, drawing handed to the device);
//   work_over_pct: frames whose work alone was over the 16.7 ms period;
// - wait_p50_ms: the present's wait for the frame's due time;
// - present_p50_ms, present_p99_ms: the show itself after the wait (the
//   rasteriser finishing and the picture copied to the X server).
// A frame whose work and present fit in the period should be shown on time:
// fit_pct is the share of frames that fit, fit_late_pct the share of those
// shown late (late by the pacing, not by their work).
//
// BM_WindowTitle: the title (its menu, the background's circles);
// BM_WindowGameRoom: area 2's first stage in play with multi-ball, the
// game's own division effect (an item's set_divball) giving 8 balls that are
// kept in flight: a ball low on the field is sent back up, and lost ones are
// made again by another division; the stage's clear share is put out of
// reach so that the run stays in play.
//
// CORVID_WINDOW_FRAME_LOG=<file> writes each shown frame as a line: its end,
// interval, work, wait and present, in microseconds. bench/window-fps runs
// both under an Xvfb of its own on the cores it is given.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GameResources.h"
#include "Renderer/Renderer_Pacing.h"
#include "Time/Time_Frame.h"
#include "Timing/Timing.h"
#include "game/GameHarness.h"
#include "game/InGame_Fixture.h"

namespace game_window_bench {
namespace {

using gameharness::Game;

constexpr int64_t kPeriodUs = 16667;
constexpr int64_t kLateUs = 17500;
constexpr int64_t kSettleUs = 2000000;
constexpr int kBalls = 8;

struct ShownFrame {
  int64_t end, interval, work, wait, present;
};

double Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return static_cast<double>(v[i]) / 1000.0;
}

int64_t RunSeconds() {
  const char* text = std::getenv("CORVID_WINDOW_SECONDS");
  const int64_t seconds = text ? std::atoll(text) : 30;
  return std::clamp<int64_t>(seconds, 1, 3600) * 1000000;
}

bool StartGame(benchmark::State& state, Game& game) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display (DISPLAY is not set)");
    return false;
  }
  gameharness::GameSetup setup;
  setup.dataFile = CORVID_BENCH_DATA_FILE;
  setup.gpu = "gl";
  setup.window = "sdl";
  setup.realClock = true;
  setup.arguments = {"-noaudio"};
  if (!game.Start(setup)) {
    state.SkipWithError(game.Error().c_str());
    return false;
  }
  return true;
}

// Runs frames for the settling time and then the measured time, calling
// `between` after each; records every frame that was shown.
template <class Between>
void Measure(benchmark::State& state, Game& game, Between&& between) {
  const GRPacingState& pacing = GR_GetPacingState();
  std::vector<ShownFrame> frames;
  const int64_t length = RunSeconds();
  for (auto _ : state) {
    const int64_t settleEnd = Clock_GetMicroseconds() + kSettleUs;
    while (game.Running() && Clock_GetMicroseconds() < settleEnd) {
      game.Frames(1);
      between();
    }
    int64_t last = Clock_GetMicroseconds();
    const int64_t end = last + length;
    while (game.Running() && last < end) {
      const int64_t presents = pacing.presents;
      game.Frames(1);
      const int64_t now = Clock_GetMicroseconds();
      if (pacing.presents != presents) {
        const int64_t wait = pacing.vblankWait, present = pacing.presentTime;
        const int64_t work = std::max<int64_t>(0, now - g_RunFrameState.frameStart - wait - present);
        frames.push_back({now, now - last, work, wait, present});
        last = now;
      }
      between();
    }
  }
  if (!game.Running() || frames.empty()) {
    state.SkipWithError(("the game stopped: " + game.Error()).c_str());
    return;
  }
  std::vector<int64_t> intervals, works, waits, presents;
  int late = 0, workOver = 0, fitting = 0, lateFitting = 0;
  for (const ShownFrame& f : frames) {
    intervals.push_back(f.interval);
    works.push_back(f.work);
    waits.push_back(f.wait);
    presents.push_back(f.present);
    if (f.work > kPeriodUs) ++workOver;
    const bool fits = f.work + f.present <= kPeriodUs;
    fitting += fits ? 1 : 0;
    if (f.interval > kLateUs) {
      ++late;
      lateFitting += fits ? 1 : 0;
    }
  }
  const double n = static_cast<double>(frames.size());
  const double span = static_cast<double>(frames.back().end - frames.front().end + frames.front().interval);
  state.counters["fps"] = n * 1e6 / span;
  state.counters["frames"] = n;
  state.counters["late_pct"] = 100.0 * late / n;
  state.counters["fit_pct"] = 100.0 * fitting / n;
  state.counters["fit_late_pct"] = fitting > 0 ? 100.0 * lateFitting / fitting : 0.0;
  state.counters["interval_p50_ms"] = Percentile(intervals, 0.5);
  state.counters["interval_p99_ms"] = Percentile(intervals, 0.99);
  state.counters["interval_max_ms"] = Percentile(intervals, 1.0);
  state.counters["work_p50_ms"] = Percentile(works, 0.5);
  state.counters["work_p99_ms"] = Percentile(works, 0.99);
  state.counters["work_over_pct"] = 100.0 * workOver / n;
  state.counters["wait_p50_ms"] = Percentile(waits, 0.5);
  state.counters["present_p50_ms"] = Percentile(presents, 0.5);
  state.counters["present_p99_ms"] = Percentile(presents, 0.99);
  if (const char* path = std::getenv("CORVID_WINDOW_FRAME_LOG")) {
    if (FILE* out = std::fopen(path, "w")) {
      std::fprintf(out, "end_us interval_us work_us wait_us present_us\n");
      for (const ShownFrame& f : frames) {
        std::fprintf(out, "%lld %lld %lld %lld %lld\n", static_cast<long long>(f.end),
                     static_cast<long long>(f.interval), static_cast<long long>(f.work),
                     static_cast<long long>(f.wait), static_cast<long long>(f.present));
      }
      std::fclose(out);
    }
  }
}

void BM_WindowTitle(benchmark::State& state) {
  Game game;
  if (!StartGame(state, game)) return;
  game.Builtin("room_goto", {kRoom_r_title});
  Measure(state, game, [] {});
}
BENCHMARK(BM_WindowTitle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void Aim(Game& game, int32_t ball, double degree) {
  game.Set(ball, "_degree", degree);
  game.Set(ball, "_radian", game.Builtin("degtorad", {degree}));
}

// The game's own multi-ball: an item's division effect on the balls in play.
void Divide(Game& game) {
  const int32_t item = game.Create(kObj_o_item, 640, -100, -7000);
  game.Call(item, "set_divball");
  game.Destroy(item);
}

int Balls(Game& game) { return static_cast<int>(game.Builtin("instance_number", {kObj_o_ball}).Real()); }

// Sends the balls low on the field back up; divides again when balls were
// lost (the last one lost would cost a life).
void KeepBalls(Game& game) {
  const int n = Balls(game);
  for (int i = 0; i < n; ++i) {
    const int32_t ball = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_ball, i}).Real());
    const double degree = game.Get(ball, "_degree").Real();
    if (game.BuiltinVariable("y", ball).Real() > 560 && degree > 0 && degree < 180) Aim(game, ball, 360 - degree);
  }
  if (n > 0 && n < kBalls / 2) Divide(game);
}

void BM_WindowGameRoom(benchmark::State& state) {
  Game game;
  if (!StartGame(state, game)) return;
  // What the stage select does for area 2.
  game.Builtin("variable_global_set", {"AreaSelectedIndex", 2});
  game.Builtin("room_goto", {kRoom_r_game});
  game.Frames(2);
  const int32_t ctrl = game.Find("scn_game");
  if (ctrl < 0 || !ingamefixture::RunTo(game, ctrl, "phase_main", 600)) {
    state.SkipWithError("no play phase");
    return;
  }
  // The stage is never cleared, so that the run stays in play however many
  // blocks the balls break.
  game.Set(ctrl, "_clearRequirementBreakPercent", 101);
  const int32_t first = static_cast<int32_t>(game.Builtin("instance_find", {kObj_o_ball, 0}).Real());
  game.Call(first, "_launch_ball");
  Aim(game, first, 250);
  while (Balls(game) < kBalls && game.Running()) {
    game.Frames(1);
    Divide(game);
  }
  Measure(state, game, [&] { KeepBalls(game); });
  state.counters["balls"] = Balls(game);
  state.counters["in_play"] = ingamefixture::Phase(game, ctrl) == "phase_main" ? 1 : 0;
}
BENCHMARK(BM_WindowGameRoom)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace game_window_bench
