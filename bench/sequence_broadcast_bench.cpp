// Broadcast messages of one step: a message keyframe holding N texts, met
// once, delivered to a room with one sequence element. With the third
// argument 1 the element's sequence listens with a method that does nothing,
// so what is timed is the engine's own share of each broadcast (the event
// map made and freed, the room's sequences asked, the listener lists
// walked, the call); with 0 no one listens. The second argument is how many
// ds_maps the game holds meanwhile (the event map takes a slot beside them).
// The counter gives the time per message, which stays flat over N when the
// share is linear.
//
//   build/bench/corvid_bench --benchmark_filter='BM_SequenceBroadcasts'
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "MemoryManager/MemoryManager.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Frame.h"

namespace sequence_broadcast_bench {
namespace {

RValue* Nothing(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

void BM_SequenceBroadcasts(benchmark::State& state) {
  const int32_t texts = int32_t(state.range(0));
  const int32_t heldMaps = int32_t(state.range(1));
  const bool listening = state.range(2) != 0;
  const bool saved = g_GCActive;
  g_GCActive = false;
  g_RunFrameState.gameSpeed = 60;
  Layer_InitPools();
  CRoom room;
  CRoom* savedRoom = Run_Room;
  Run_Room = &room;
  CLayer* layer = Layer_Create(&room, 0, "Sequences");
  CSequence* q = SequenceManager_CreateSequence();
  q->m_length = 60;
  auto* key = new CMessageEventKey();
  key->m_eventCount = texts;
  key->m_ppEvents = static_cast<char**>(MemoryManager_Alloc(sizeof(char*) * size_t(texts), __FILE__, __LINE__, true));
  for (int32_t i = 0; i < texts; ++i) key->m_ppEvents[i] = Sequence_CopyText(("message " + std::to_string(i)).c_str());
  auto* channels = new ChannelMap(1);
  channels->Insert(0, key);
  q->m_pMessageEventKeyframes->AddKeyframe(0, 0, false, false, channels);
  CKeyframeBase* keyframe = q->m_pMessageEventKeyframes->At(0);
  if (listening) {
    RValue method;
    method.flags = 0;
    RValue_InitUndefined(&method);
    RValue_InitMethod(&method, Nothing, nullptr);
    q->SetProp("event_broadcast_message", &method, 0);
    RValue_Free(&method);
  }
  auto* e = Layer_Take<CLayerSequenceElement>();
  Layer_AddElement(&room, layer, e, false);
  room.AddSequenceElement(e->id);
  CSequenceInstance* instance = SequenceManager_CreateInstance();
  instance->m_sequenceIndex = q->m_index;
  e->instance_index = instance->m_index;
  std::vector<int32_t> maps;
  for (int32_t i = 0; i < heldMaps; ++i) maps.push_back(DsMap_CreateWithValues(0));
  for (auto _ : state) {
    g_SequenceMessageQueue.count = 0;
    g_SequenceMessageQueue.Append(keyframe, e->id);
    Sequence_DispatchMessageEvents();
  }
  g_SequenceMessageQueue.count = 0;
  state.counters["ns_per_message"] =
      benchmark::Counter(double(state.iterations()) * texts, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (int32_t m : maps) DsMap_Destroy(m);
  Layer_ClearRoom(&room);
  Run_Room = savedRoom;
  g_GCActive = saved;
}
BENCHMARK(BM_SequenceBroadcasts)
    ->Args({1000, 0, 1})
    ->Args({10000, 0, 1})
    ->Args({100000, 0, 1})
    ->Args({100000, 1000, 1})
    ->Args({100000, 10000, 1})
    ->Args({100000, 0, 0})
    ->Args({100000, 10000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sequence_broadcast_bench
