// The keyframe crossing query that the sequence update asks of every message
// and moment store each step, against its peer: the two std::lower_bound
// searches over the same store's keyframes (by their frames) that find one
// pass's index range. Both walk
// the same precomputed head movements over a store of 64 keyframes; the
// crossing query also reports its heap calls per query (target: 0).
//
//   build/bench/corvid_bench_heap --benchmark_filter='BM_(GetCrossedKeyframes|TwoLowerBounds)'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "BenchObjects.h"
#include "Code/Code_GC.h"
#include "HeapCounter.h"
#include "Sequence/Sequence_Class.h"

namespace sequence_crossing_bench {
namespace {

constexpr int32_t kKeyframes = 64;
constexpr float kLength = kKeyframes * 4.0f;
constexpr int32_t kMoves = 1024;

struct Move {
  float from;
  float to;
};

// One store of keyframes every 4 frames (length 1), made once and kept.
struct Fixture {
  CKeyFrameStoreBase* store = nullptr;
  std::vector<Move> moves;

  Fixture() {
    const bool saved = g_GCActive;
    g_GCActive = false;
    store = new CKeyFrameStore<CMessageEventKey*>();
    for (int32_t i = 0; i < kKeyframes; ++i) {
      store->AddKeyframe(float(i) * 4.0f, 1.0f, false, false, new ChannelMap(1));
    }
    g_GCActive = saved;
    // A step of one to three frames from anywhere in the sequence, as a
    // playing head makes.
    BenchRandom random(7);
    for (int32_t i = 0; i < kMoves; ++i) {
      const float from = std::floor(random.Next(kLength - 4.0f));
      moves.push_back({from, from + 1.0f + std::floor(random.Next(3.0f))});
    }
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_GetCrossedKeyframes(benchmark::State& state) {
  Fixture& f = Shared();
  CrossedKeyframes out;
  size_t i = 0;
  int64_t met = 0;
  const uint64_t heapBefore = g_heapCalls.load();
  for (auto _ : state) {
    const Move& m = f.moves[i++ & (kMoves - 1)];
    met += f.store->GetCrossedKeyframes(0, 1.0f, kLength, m.from, m.to, 1.0f, &out, true, false) ? 1 : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["heap_calls_per_query"] = double(g_heapCalls.load() - heapBefore) / double(state.iterations());
  benchmark::DoNotOptimize(met);
}
BENCHMARK(BM_GetCrossedKeyframes);

// The peer: the first keyframe not before the pass's start, the first not
// before its end.
void BM_TwoLowerBounds(benchmark::State& state) {
  Fixture& f = Shared();
  size_t i = 0;
  int64_t met = 0;
  for (auto _ : state) {
    const Move& m = f.moves[i++ & (kMoves - 1)];
    CKeyframeBase* const* begin = f.store->m_ppKeyframes;
    CKeyframeBase* const* end = begin + f.store->m_count;
    const auto before = [](const CKeyframeBase* k, float frame) { return k->m_frame < frame; };
    const auto first = std::lower_bound(begin, end, m.from, before);
    const auto last = std::lower_bound(begin, end, m.to, before);
    met += last - first;
    benchmark::DoNotOptimize(met);
  }
}
BENCHMARK(BM_TwoLowerBounds);

}  // namespace
}  // namespace sequence_crossing_bench
