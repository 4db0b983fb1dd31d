// Track evaluation: the step's sequence update over 1,000 elements whose
// sequence has a group track of 10 real parameter sub-tracks (the head moves
// every step, so every node refills), beside as many bare EvaluateChannel
// calls (target: within 3x), with the update's heap calls per step (target:
// none besides instance-key paths; this sequence has no instance track). And
// one channel's value from its row beside std::upper_bound and a lerp over
// the same points. On a shared machine compare instruction counts:
//   valgrind --tool=callgrind --callgrind-out-file=cg.out build/bench/corvid_bench_heap
//     --benchmark_filter='BM_(SequenceTracksUpdateAll|BareChannels)$' --benchmark_min_time=0.5
//   callgrind_annotate --inclusive=yes cg.out | grep -E 'SequenceManager_UpdateAll|BareChannelStep'
// and divide by the calls of each (callgrind_annotate --tree=caller).
//
//   build/bench/corvid_bench_heap --benchmark_filter='BM_(SequenceTracks|BareChannels|EvaluateChannel|UpperBoundLerp)'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Code/Code_GC.h"
#include "HeapCounter.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Time/Time_Frame.h"

namespace sequence_tracks_bench {
namespace {

constexpr int32_t kElements = 1000;
constexpr int32_t kLength = 120;
// Ten one-channel real parameters: gain, pitch, falloff, rotation, the three
// spacings, thickness, glow start and end.
constexpr int32_t kParams[] = {5, 6, 7, 8, 21, 22, 23, 24, 26, 27};

CSequenceRealTrack* Ramp(int32_t id, int32_t keys) {
  auto* t = new CSequenceRealTrack();
  t->m_subType = id;
  t->m_interpolation = 1;
  for (int32_t k = 0; k < keys; ++k) {
    auto* key = new CRealTrackKey();
    key->m_value = float((k * 7 + id) % 13);
    auto* map = new ChannelMap(1);
    map->Insert(0, key);
    t->m_pKeyframeStore->AddKeyframe(float(k * kLength / keys), 1, false, false, map);
  }
  return t;
}

struct Fixture {
  CRoom room;
  CSequence* sequence = nullptr;
  std::vector<CSequenceRealTrack*> tracks;

  Fixture() {
    const bool saved = g_GCActive;
    g_GCActive = false;
    g_RunFrameState.gameSpeed = 60;
    Layer_InitPools();
    CLayer* layer = Layer_Create(&room, 0, "Sequences");
    sequence = SequenceManager_CreateSequence();
    sequence->m_length = kLength;
    sequence->m_loopMode = 1;
    sequence->m_playbackSpeed = 60;
    auto* group = new CSequenceGroupTrack();
    for (int32_t id : kParams) {
      tracks.push_back(Ramp(id, 8));
      group->PushFrontSubTrack(tracks.back());
    }
    sequence->PushFrontTrack(group);
    for (int32_t i = 0; i < kElements; ++i) {
      auto* e = Layer_Take<CLayerSequenceElement>();
      Layer_AddElement(&room, layer, e, false);
      room.AddSequenceElement(e->id);
      CSequenceInstance* instance = SequenceManager_CreateInstance();
      instance->m_sequenceIndex = sequence->m_index;
      instance->m_headPosition = float(i % kLength);
      e->instance_index = instance->m_index;
    }
    g_GCActive = saved;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_SequenceTracksUpdateAll(benchmark::State& state) {
  Fixture& f = Shared();
  SequenceManager_UpdateAll(&f.room);  // nodes and rows are made once
  const uint64_t heapBefore = g_heapCalls.load();
  for (auto _ : state) SequenceManager_UpdateAll(&f.room);
  state.counters["heap_calls_per_step"] = double(g_heapCalls.load() - heapBefore) / double(state.iterations());
  state.counters["channels_per_step"] = double(kElements * int32_t(std::size(kParams)));
}
BENCHMARK(BM_SequenceTracksUpdateAll);

// The same channel reads with the same head movement, straight on the
// tracks. One step in a function of its own, so that an instruction count
// (callgrind's, by function) can put it beside SequenceManager_UpdateAll.
__attribute__((noinline)) float BareChannelStep(Fixture& f, std::vector<float>& heads) {
  float sum = 0;
  for (float& h : heads) {
    h += 1.0f;
    if (h >= float(kLength)) h -= float(kLength);
    for (CSequenceRealTrack* t : f.tracks) {
      float v = 0;
      t->EvaluateChannel(0, h, float(kLength), &v);
      sum += v;
    }
  }
  return sum;
}

void BM_BareChannels(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<float> heads(kElements);
  for (int32_t i = 0; i < kElements; ++i) heads[size_t(i)] = float(i % kLength);
  float sum = 0;
  for (auto _ : state) {
    sum += BareChannelStep(f, heads);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BareChannels);

// One channel of 64 points read at positions spread over it.
struct RowFixture {
  CSequenceRealTrack* track = Ramp(5, 64);
  std::vector<CSequenceParameterTrack::Point> points;
  std::vector<float> at;
  RowFixture() {
    float v = 0;
    track->EvaluateChannel(0, 0, float(kLength), &v);
    int32_t n = 0;
    const CSequenceParameterTrack::Point* row = track->Row(0, &n);
    points.assign(row, row + n);
    for (int32_t i = 0; i < 1024; ++i) at.push_back(float((i * 37) % (kLength * 10)) / 10.0f);
  }
};

RowFixture& Row() {
  static RowFixture fixture;
  return fixture;
}

void BM_EvaluateChannel(benchmark::State& state) {
  RowFixture& f = Row();
  float sum = 0;
  for (auto _ : state) {
    for (float t : f.at) {
      float v = 0;
      f.track->EvaluateChannel(0, t, float(kLength), &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(f.at.size()));
}
BENCHMARK(BM_EvaluateChannel);

void BM_UpperBoundLerp(benchmark::State& state) {
  RowFixture& f = Row();
  const auto& p = f.points;
  float sum = 0;
  for (auto _ : state) {
    for (float t : f.at) {
      auto it = std::upper_bound(p.begin(), p.end(), t,
                                 [](float v, const CSequenceParameterTrack::Point& q) { return v < q.frame; });
      float v;
      if (it == p.begin()) {
        v = p.front().value;
      } else if (it == p.end()) {
        v = p.back().value;
      } else {
        const auto& a = it[-1];
        const auto& b = *it;
        const float dx = b.frame - a.frame;
        const float g = dx > 0 ? (t - a.frame) / dx : 0;
        v = (1 - g) * a.value + g * b.value;
      }
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(f.at.size()));
}
BENCHMARK(BM_UpperBoundLerp);

}  // namespace
}  // namespace sequence_tracks_bench
