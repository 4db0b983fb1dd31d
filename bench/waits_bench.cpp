// How long the engine's waits take to end, the figures their tests leave to
// this program (the tests see only how a wait ended, which no busy machine
// changes):
//   BM_ClockWaitWokenByTheMove   a thread waiting on a test's clock for a due
//                                time, with an hour's real limit: from the
//                                clock's move to the due time to the
//                                thread's return
//   BM_ClockWaitCutAtItsLimit    a wait on the real clock for an hour, cut at
//                                its 3 ms limit (the figure: the time over
//                                the limit)
//   BM_NamedPipeIsRefused        GameImage::LoadFile of a named pipe with no
//                                writer: refused at once
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "DataFile/DataFile_GameFile.h"
#include "Timing/ManualClock.h"
#include "Timing/Timing.h"

namespace waits_bench {
namespace {

constexpr int64_t kHourUs = 60 * 60 * 1000000LL;

void BM_ClockWaitWokenByTheMove(benchmark::State& state) {
  ManualClock clock(1000);
  ScopedClockSource useClock(&clock);
  int64_t due = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    due += 1000;
    std::atomic<bool> back{false};
    std::thread waiter([&] {
      Clock_WaitUntil(due, kHourUs);
      back = true;
    });
    clock.WaitForWaiters(1, kHourUs);
    state.ResumeTiming();
    clock.Set(due);
    waiter.join();
    benchmark::DoNotOptimize(back.load());
  }
}

void BM_ClockWaitCutAtItsLimit(benchmark::State& state) {
  Clock_Init();
  for (auto _ : state) Clock_WaitUntil(Clock_GetMicroseconds() + kHourUs, 3000);
}

void BM_NamedPipeIsRefused(benchmark::State& state) {
  const std::string fifo = "/tmp/corvid-waits-bench-" + std::to_string(::getpid()) + ".win";
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    state.SkipWithError("mkfifo failed");
    return;
  }
  GameImage image;
  for (auto _ : state) {
    GameFileError error;
    benchmark::DoNotOptimize(image.LoadFile(fifo, &error));
  }
  std::remove(fifo.c_str());
}

BENCHMARK(BM_ClockWaitWokenByTheMove)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ClockWaitCutAtItsLimit)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_NamedPipeIsRefused)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace waits_bench
