// Motion-planning grids and time sources:
// - BM_MpGridPath256: mp_grid_path's search, walk back and path writing on a
//   256 x 256 grid with walls, corner to corner; the baseline
//   BM_PlainBfs256 is a plain breadth-first search with walk back over
//   std::vector on the same cells. Target: within 1.5x of the baseline.
// - BM_TimeSourceTick10000: one update's tick of 10,000 active sources that
//   do not fire, and BM_TimeSourceTickFiring10000 with every one firing its
//   (empty) callback. Target: the quiet tick under 1 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_RValue.h"
#include "Motion/Motion_Grid.h"
#include "Path/Path_Class.h"
#include "Time/Time_Source.h"

namespace motion_time_bench {
namespace {

constexpr int32_t kSide = 256;

// Vertical walls every 16 columns, each open at alternate ends, so the route
// snakes through the whole grid.
bool Blocked(int32_t h, int32_t v) {
  if (h % 16 != 8) return false;
  const bool openAtTop = (h / 16) % 2 == 0;
  return openAtTop ? v > 1 : v < kSide - 2;
}

void BM_MpGridPath256(benchmark::State& state) {
  MotionGrid_FreeAll();
  const int32_t id = MPGrid_Create(0, 0, kSide, kSide, 4, 4);
  for (int32_t h = 0; h < kSide; ++h) {
    for (int32_t v = 0; v < kSide; ++v) {
      if (Blocked(h, v)) MPGrid_AddCell(id, h, v);
    }
  }
  CPath path;
  for (auto _ : state) {
    const bool found = MPGrid_Path(id, &path, 1, 1, kSide * 4 - 2, kSide * 4 - 2, true);
    benchmark::DoNotOptimize(found);
  }
  state.counters["points"] = path.GetCount();
  MotionGrid_FreeAll();
}
BENCHMARK(BM_MpGridPath256)->Unit(benchmark::kMicrosecond);

// The same search done the plain way: a distance per cell in a vector, a
// vector as the queue, the route walked back into a vector of points.
void BM_PlainBfs256(benchmark::State& state) {
  std::vector<int32_t> blocked(size_t(kSide) * kSide);
  for (int32_t h = 0; h < kSide; ++h) {
    for (int32_t v = 0; v < kSide; ++v) blocked[size_t(h) * kSide + v] = Blocked(h, v);
  }
  std::vector<int32_t> dist(blocked.size());
  std::vector<int32_t> queue;
  queue.reserve(blocked.size());
  std::vector<float> route;
  const int32_t start = 0, goal = kSide * kSide - 1;
  for (auto _ : state) {
    std::fill(dist.begin(), dist.end(), 0);
    queue.clear();
    dist[start] = 1;
    queue.push_back(start);
    for (size_t head = 0; head < queue.size(); ++head) {
      const int32_t p = queue[head];
      if (p == goal) break;
      const int32_t h = p / kSide, v = p % kSide;
      const int32_t n = dist[p] + 1;
      const bool l = h > 0 && !blocked[p - kSide] && !dist[p - kSide];
      const bool r = h + 1 < kSide && !blocked[p + kSide] && !dist[p + kSide];
      const bool u = v > 0 && !blocked[p - 1] && !dist[p - 1];
      const bool d = v + 1 < kSide && !blocked[p + 1] && !dist[p + 1];
      auto open = [&](int32_t c) {
        dist[c] = n;
        queue.push_back(c);
      };
      if (l) open(p - kSide);
      if (r) open(p + kSide);
      if (u) open(p - 1);
      if (d) open(p + 1);
      if (l && d && !blocked[p - kSide + 1] && !dist[p - kSide + 1]) open(p - kSide + 1);
      if (l && u && !blocked[p - kSide - 1] && !dist[p - kSide - 1]) open(p - kSide - 1);
      if (r && d && !blocked[p + kSide + 1] && !dist[p + kSide + 1]) open(p + kSide + 1);
      if (r && u && !blocked[p + kSide - 1] && !dist[p + kSide - 1]) open(p + kSide - 1);
    }
    route.clear();
    for (int32_t p = goal; p != start;) {
      const int32_t want = dist[p] - 1;
      const int32_t h = p / kSide, v = p % kSide;
      const int32_t candidates[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
      int32_t next = -1;
      for (const auto& c : candidates) {
        const int32_t nh = h + c[0], nv = v + c[1];
        if (nh < 0 || nv < 0 || nh >= kSide || nv >= kSide) continue;
        if (dist[size_t(nh) * kSide + nv] == want) {
          next = nh * kSide + nv;
          break;
        }
      }
      if (next < 0) break;
      route.push_back(float(next / kSide) * 4 + 2);
      route.push_back(float(next % kSide) * 4 + 2);
      p = next;
    }
    benchmark::DoNotOptimize(route.data());
  }
  state.counters["points"] = double(route.size() / 2);
}
BENCHMARK(BM_PlainBfs256)->Unit(benchmark::kMicrosecond);

RValue* Nothing(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

// 10,000 started sources under the real-time root; the callback is one
// shared method.
void TickBench(benchmark::State& state, double period) {
  g_GCActive = true;
  TimeSource_FreeAll();
  RValue callback;
  callback.flags = 0;
  RValue_MakeMethod(&callback, Nothing, nullptr);
  for (int i = 0; i < 10000; ++i) {
    TimeSource_Start(TimeSource_Create(0, period, TIMESOURCE_UNITS_SECONDS, &callback, nullptr, -1,
                                       TIMESOURCE_EXPIRY_AFTER));
  }
  for (auto _ : state) {
    TimeSource_AddRootTime(16667);
    TimeSource_TickAll(16667);
  }
  TimeSource_FreeAll();
  RValue_Free(&callback);
  GC_CollectAll();
}

void BM_TimeSourceTick10000(benchmark::State& state) { TickBench(state, 1e9); }
BENCHMARK(BM_TimeSourceTick10000)->Unit(benchmark::kMicrosecond);

void BM_TimeSourceTickFiring10000(benchmark::State& state) { TickBench(state, 0.001); }
BENCHMARK(BM_TimeSourceTickFiring10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace motion_time_bench
