// The step's sequence update over a room of 1,000 sequence elements, each
// playing a looping sequence with message and moment keyframes (without
// texts or methods, so nothing is delivered), beside its peer: the same
// heads moved and wrapped by hand with the store's crossing query, without
// the room's element lookups, the queues or the instance table. The update
// also reports its heap calls per step (target: 0 once the queues have grown).
//
//   build/bench/corvid_bench_heap --benchmark_filter='BM_(SequenceUpdateAll|BareHeadSteps)'
#include <benchmark/benchmark.h>

#include <vector>

#include "Code/Code_GC.h"
#include "HeapCounter.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Time/Time_Frame.h"

namespace sequence_update_bench {
namespace {

constexpr int32_t kElements = 1000;

struct Fixture {
  CRoom room;
  CSequence* sequence = nullptr;
  std::vector<CLayerSequenceElement*> elements;

  Fixture() {
    const bool saved = g_GCActive;
    g_GCActive = false;
    g_RunFrameState.gameSpeed = 60;
    Layer_InitPools();
    CLayer* layer = Layer_Create(&room, 0, "Sequences");
    sequence = SequenceManager_CreateSequence();
    sequence->m_length = 120;
    sequence->m_loopMode = 1;
    sequence->m_playbackSpeed = 60;
    for (int32_t i = 0; i < 120; i += 8) {
      sequence->m_pMessageEventKeyframes->AddKeyframe(float(i), 0, false, false, new ChannelMap(1));
      sequence->m_pMomentKeyframes->AddKeyframe(float(i + 4), 0, false, false, new ChannelMap(1));
    }
    for (int32_t i = 0; i < kElements; ++i) {
      auto* e = Layer_Take<CLayerSequenceElement>();
      Layer_AddElement(&room, layer, e, false);
      room.AddSequenceElement(e->id);
      CSequenceInstance* instance = SequenceManager_CreateInstance();
      instance->m_sequenceIndex = sequence->m_index;
      instance->m_headPosition = float(i % 120);
      e->instance_index = instance->m_index;
      elements.push_back(e);
    }
    g_GCActive = saved;
  }
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_SequenceUpdateAll(benchmark::State& state) {
  Fixture& f = Shared();
  SequenceManager_UpdateAll(&f.room);  // the queues grow once
  const uint64_t heapBefore = g_heapCalls.load();
  for (auto _ : state) SequenceManager_UpdateAll(&f.room);
  state.counters["heap_calls_per_step"] = double(g_heapCalls.load() - heapBefore) / double(state.iterations());
}
BENCHMARK(BM_SequenceUpdateAll);

void BM_BareHeadSteps(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<float> heads(kElements);
  for (int32_t i = 0; i < kElements; ++i) heads[size_t(i)] = float(i % 120);
  CrossedKeyframes out;
  int64_t met = 0;
  for (auto _ : state) {
    for (float& h : heads) {
      const float from = h;
      float d = 1;
      bool finished = false, wrapped = false;
      h += 1.0f;
      CSequence::WrapHeadPosition(f.sequence, &h, &d, &finished, &wrapped);
      met += f.sequence->m_pMessageEventKeyframes->GetCrossedKeyframes(1, 1.0f, 120, from, h, d, &out, true, wrapped);
      met += f.sequence->m_pMomentKeyframes->GetCrossedKeyframes(1, 1.0f, 120, from, h, d, &out, true, wrapped);
    }
    benchmark::DoNotOptimize(met);
  }
}
BENCHMARK(BM_BareHeadSteps);

}  // namespace
}  // namespace sequence_update_bench
