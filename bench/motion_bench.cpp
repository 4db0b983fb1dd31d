// Motion and timelines over 10,000 instances.
// - The movement pass (HandleInstanceMovement) with friction and gravity on
//   every instance: target under 2 ms.
// - The timeline pass with every instance running a looping timeline that
//   has a moment at every step, against a Step pass whose event does the same
//   work: target within 2x of the Step pass.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/TimelineChunk.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "TimeLine/TimeLine_Main.h"

#include "BenchObjects.h"

namespace motion_bench {
namespace {

int64_t g_moments = 0;

void Count(CInstance* self, CInstance*) { g_moments += self->id & 1; }

const NativeCodeEntry kEntries[] = {NativeCode_Event("csl_Object_bench_motion_0", Count)};
const NativeCodeTable kTable{kEntries, 1};

constexpr int kInstances = 10000;
constexpr int kMoments = 60;

// One object with a Step event; timeline 0 with a moment at every step
// 0 .. 59, each running the same code as the Step event.
class World {
 public:
  World() {
    g_GCActive = true;
    Code_SetNativeTable(&kTable);
    Code_CreateNativeLink();
    static DummyConsole quiet;
    tagIConsole* output = g_pOutputConsole;
    g_pOutputConsole = &quiet;
    ObjectChunkFields objects;
    objects.add("o_mover").events = {ObjectEventFields{EVENT_STEP, EVENT_STEP_NORMAL, 0, 1}};
    TimelineChunkFields timelines;
    TimelineEntryFields& t = timelines.add("tl_every_step");
    for (int32_t step = 0; step < kMoments; ++step) t.moments.push_back({step, 0, 1});
    DataFileWriter w;
    writeGameHeader(w, GameHeaderFields{});
    writeObjectChunk(w, objects, 15);
    writeTimelineChunk(w, timelines);
    w.addStringTable();
    const std::vector<uint8_t> bytes = w.build();
    GameFileError error;
    m_image.LoadBytes(bytes.data(), bytes.size(), "bench.win", &error);
    GameChunkWalker walker(m_image);
    GameChunk chunk;
    while (walker.Next(&chunk)) {
      if (chunk.Is("OBJT")) {
        Object_InitTable();
        Object_Load(m_image, chunk, 15, &error);
      } else if (chunk.Is("TMLN")) {
        TimeLine_Load(m_image, chunk, &error);
      }
    }
    ObjectLists_Build();
    g_pOutputConsole = output;

    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    BenchRandom random(7);
    for (int k = 0; k < kInstances; ++k) {
      auto* instance = new CInstance(random.Next(1000), random.Next(1000), 100000 + k, 0, true);
      m_room.m_Active.Append(instance);
      m_instances.push_back(instance);
    }
  }
  ~World() {
    for (CInstance* i : m_instances) {
      m_room.m_Active.Remove(i);
      delete i;
    }
    Run_Room = nullptr;
    TimeLine_FreeAll();
    ObjectLists_Free();
    Object_FreeAll();
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
  }

  const std::vector<CInstance*>& Instances() const { return m_instances; }

 private:
  GameImage m_image;
  CRoom m_room;
  std::vector<CInstance*> m_instances;
};

void BM_Movement10kFrictionGravity(benchmark::State& state) {
  World world;
  BenchRandom random(11);
  for (CInstance* i : world.Instances()) {
    i->SetDirection(random.Next(360));
    i->SetSpeed(random.Next(8));
    i->friction = 0.05f;
    i->gravity = 0.2f;
    i->gravity_direction = 270;
  }
  for (auto _ : state) HandleInstanceMovement();
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_Movement10kFrictionGravity)->Unit(benchmark::kMicrosecond);

void BM_TimelinePass10k(benchmark::State& state) {
  World world;
  for (CInstance* i : world.Instances()) {
    i->SetTimelineIndex(0);
    i->SetTimelineSpeed(1);
    i->m_instFlags |= INSTANCE_TIMELINE_RUNNING | INSTANCE_TIMELINE_LOOP;
  }
  for (auto _ : state) HandleTimeLines();
  benchmark::DoNotOptimize(g_moments);
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_TimelinePass10k)->Unit(benchmark::kMicrosecond);

// The baseline: one Step pass running the same code once per instance.
void BM_StepPass10k(benchmark::State& state) {
  World world;
  for (auto _ : state) HandleStep(kStep_Normal);
  benchmark::DoNotOptimize(g_moments);
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_StepPass10k)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace motion_bench
