// One step's sequence update of an element whose sequence shares its
// sub-sequences: sequence k holds sequence k + 1 twice (two sequence tracks,
// each a key over the whole length), not a loop, and the last holds a
// graphic track, so a depth of d reaches 2^d paths to the bottom. The first
// update (the set-up walks with it) is left out of the timing; the counters
// give the evaluation nodes the element has after it and the heap calls a
// step makes; the first-step benchmark times the update that sets an element
// up. Run beside the previous main's build of this same source:
//
//   build/bench/corvid_bench_heap --benchmark_filter='BM_SharedSubSequences'
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "Code/Code_GC.h"
#include "HeapCounter.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Time/Time_Frame.h"

namespace sequence_nesting_bench {
namespace {

CSequence* MakeSequence() {
  CSequence* q = SequenceManager_CreateSequence();
  q->m_length = 120;
  q->m_loopMode = 1;
  q->m_playbackSpeed = 60;
  return q;
}

CSequenceSequenceTrack* Nest(const CSequence* nested) {
  auto* t = new CSequenceSequenceTrack();
  auto* key = new CSequenceTrackKey();
  key->m_sequenceIndex = nested->m_index;
  auto* channels = new ChannelMap(1);
  channels->Insert(0, key);
  t->m_pKeyframeStore->AddKeyframe(0, 120, false, false, channels);
  return t;
}

int64_t CountNodes(const TrackEvalNode* n) {
  int64_t count = 0;
  for (; n; n = n->m_pNext) count += 1 + CountNodes(n->m_pActiveTracks);
  return count;
}

struct Fixture {
  CRoom room;
  CLayerSequenceElement* element = nullptr;

  explicit Fixture(int32_t depth) {
    g_RunFrameState.gameSpeed = 60;
    Layer_InitPools();
    CLayer* layer = Layer_Create(&room, 0, "Sequences");
    CSequence* inner = MakeSequence();
    inner->PushFrontTrack(new CSequenceGraphicTrack());
    for (int32_t level = 0; level < depth; ++level) {
      CSequence* outer = MakeSequence();
      outer->PushFrontTrack(Nest(inner));
      outer->PushFrontTrack(Nest(inner));
      inner = outer;
    }
    element = Layer_Take<CLayerSequenceElement>();
    Layer_AddElement(&room, layer, element, false);
    room.AddSequenceElement(element->id);
    CSequenceInstance* instance = SequenceManager_CreateInstance();
    instance->m_sequenceIndex = inner->m_index;
    element->instance_index = instance->m_index;
  }
};

void BM_SharedSubSequences(benchmark::State& state) {
  const bool saved = g_GCActive;
  g_GCActive = false;
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  auto& f = fixtures[state.range(0)];
  if (!f) {
    f = std::make_unique<Fixture>(int32_t(state.range(0)));
    SequenceManager_UpdateAll(&f->room);  // the set-up walks and the first nodes
  }
  const uint64_t heapBefore = g_heapCalls.load();
  for (auto _ : state) SequenceManager_UpdateAll(&f->room);
  state.counters["heap_calls_per_step"] = double(g_heapCalls.load() - heapBefore) / double(state.iterations());
  const CSequenceInstance* instance = SequenceManager_GetInstance(f->element->instance_index);
  state.counters["nodes"] = double(instance ? CountNodes(instance->m_pActiveTracks) : 0);
  g_GCActive = saved;
}
BENCHMARK(BM_SharedSubSequences)->DenseRange(10, 20, 2)->Unit(benchmark::kMillisecond);

// The first step of a new element of the same nesting: the set-up walks
// (instance and audio records by path) and the nodes made. Three iterations
// only: with the collector off what each makes stays.
void BM_SharedSubSequencesFirstStep(benchmark::State& state) {
  const bool saved = g_GCActive;
  g_GCActive = false;
  int64_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* f = new Fixture(int32_t(state.range(0)));
    state.ResumeTiming();
    SequenceManager_UpdateAll(&f->room);
    state.PauseTiming();
    const CSequenceInstance* instance = SequenceManager_GetInstance(f->element->instance_index);
    nodes = instance ? CountNodes(instance->m_pActiveTracks) : 0;
    state.ResumeTiming();
  }
  state.counters["nodes"] = double(nodes);
  g_GCActive = saved;
}
BENCHMARK(BM_SharedSubSequencesFirstStep)->DenseRange(10, 20, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sequence_nesting_bench
