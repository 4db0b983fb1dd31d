// Animation-curve evaluation and the per-path table lookup of the sequence
// code, each against its peer:
//   BM_ChannelEvaluate     a 64-point channel evaluated at scattered positions
//   BM_UpperBoundLerp      std::upper_bound over the same points and a lerp
//   BM_TrackPathMapFind    a path of three objects found among 256 paths
//   BM_UnorderedMapFind    the same in a std::unordered_map keyed by the path
//
//   build/bench/corvid_bench --benchmark_filter='BM_(ChannelEvaluate|UpperBoundLerp|TrackPathMapFind|UnorderedMapFind)'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "BenchObjects.h"
#include "Code/Code_GC.h"
#include "Sequence/Sequence_Class.h"

namespace sequence_curve_bench {
namespace {

// Two fixtures, one for curves and one for paths, are each built on first use and then shared by a
// pair of benchmarks. Both sides of a pair walk the same pre-drawn inputs in the same order, so a
// difference in time comes from the search itself. Set-up and random draws happen before the timed
// loops.
constexpr int32_t kPoints = 64;
// Must stay a power of two: the loops wrap their index with & (kPositions - 1), so 1024 gives the
// mask 1023.
constexpr int32_t kPositions = 1024;

struct CurveFixture {
  CAnimCurveChannel* channel = nullptr;
  std::vector<std::pair<float, float>> points;
  std::vector<float> positions;

  CurveFixture() {
    const bool saved = g_GCActive;
    g_GCActive = false;
    channel = new CAnimCurveChannel();
    std::vector<CCurvePoint*> made;
    for (int32_t i = 0; i < kPoints; ++i) {
      made.push_back(new CCurvePoint());
      // Runs from 0 to 1 in strictly ascending steps of 1/63, the order std::upper_bound relies on
      // and the reason no segment has zero width.
      made.back()->m_posx = float(i) / float(kPoints - 1);
      made.back()->m_value = float((i * 37) % 11);
      points.emplace_back(made.back()->m_posx, made.back()->m_value);
    }
    channel->SetPoints(made.data(), kPoints);
    channel->Evaluate(0);  // builds the evaluated points
    g_GCActive = saved;
    BenchRandom random(11);
    for (int32_t i = 0; i < kPositions; ++i) positions.push_back(random.Next());
  }
};

CurveFixture& Curve() {
  static CurveFixture fixture;
  return fixture;
}

void BM_ChannelEvaluate(benchmark::State& state) {
  CurveFixture& f = Curve();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.channel->Evaluate(f.positions[i++ & (kPositions - 1)]));
}
BENCHMARK(BM_ChannelEvaluate);

void BM_UpperBoundLerp(benchmark::State& state) {
  CurveFixture& f = Curve();
  size_t i = 0;
  for (auto _ : state) {
    // For x = 0.5 the search lands on point 32, so a is point 31 (value 3), b is point 32 (value
    // 7), and halfway between them gives about 5.
    const float x = std::clamp(f.positions[i++ & (kPositions - 1)], 0.0f, 1.0f);
    auto at = std::upper_bound(f.points.begin(), f.points.end(), x,
                               [](float v, const std::pair<float, float>& p) { return v < p.first; });
    if (at == f.points.begin()) ++at;
    // At x = 1 no point lies beyond x; stepping back makes the last segment, points 62 to 63,
    // answer with its end value.
    if (at == f.points.end()) --at;
    const auto& a = *(at - 1);
    const auto& b = *at;
    benchmark::DoNotOptimize((x - a.first) / (b.first - a.first) * (b.second - a.second) + a.second);
  }
}
BENCHMARK(BM_UpperBoundLerp);

constexpr int32_t kPaths = 256;

// The standard library has no hash for a vector of pointers. Multiplying before each xor makes the
// order of the objects count.
struct PathHash {
  size_t operator()(const std::vector<void*>& path) const {
    size_t h = 0;
    for (void* p : path) h = h * 1000003u ^ std::hash<void*>()(p);
    return h;
  }
};

struct PathFixture {
  // Only the addresses serve, as path items. The highest index used is 2 + 255 = 257, hence kPaths
  // + 2; resizing would leave the stored paths dangling.
  std::vector<int64_t> objects = std::vector<int64_t>(kPaths + 2);
  std::vector<std::vector<void*>> paths;
  TrackPathMap<int32_t> map{8};
  std::unordered_map<std::vector<void*>, int32_t, PathHash> peer;
  std::vector<SequencePath> lookups;

  PathFixture() {
    // A sequence, a track and a key per path, as a nested walk pushes them.
    for (int32_t i = 0; i < kPaths; ++i) {
      // The last object differs for each i, which keeps the paths distinct though 16 middle
      // objects are shared: i = 20 gives objects 0, 5 and 22.
      paths.push_back({&objects[0], &objects[1 + (i % 16)], &objects[2 + i]});
      SequencePath path{3, paths.back().data()};
      SequencePath copy;
      copy.Assign(path);
      map.InsertPath(&copy, i);
      peer.emplace(paths.back(), i);
    }
    BenchRandom random(5);
    // Lookups borrow the buffers inside paths, so paths must stay unchanged from here on. The
    // modulo keeps the index below 256, and every lookup is a hit.
    for (int32_t i = 0; i < kPositions; ++i)
      lookups.push_back(SequencePath{3, paths[size_t(random.Next(float(kPaths))) % kPaths].data()});
  }
};

PathFixture& Paths() {
  static PathFixture fixture;
  return fixture;
}

void BM_TrackPathMapFind(benchmark::State& state) {
  PathFixture& f = Paths();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.map.Find(f.lookups[i++ & (kPositions - 1)]));
}
BENCHMARK(BM_TrackPathMapFind);

void BM_UnorderedMapFind(benchmark::State& state) {
  PathFixture& f = Paths();
  std::vector<std::vector<void*>> keys;
  // The peer's find needs a vector as key; building these beforehand keeps their allocations out
  // of the timing.
  for (const SequencePath& p : f.lookups) keys.emplace_back(p.items, p.items + p.count);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.peer.find(keys[i++ & (kPositions - 1)]));
}
BENCHMARK(BM_UnorderedMapFind);

}  // namespace
}  // namespace sequence_curve_bench
