// The physics world's frame over 1,000 boxes piling up in a walled pit, with
// a Collision event between boxes: PhysicsWorldUpdate (the library's step,
// the contact stack, the instance sync and the events) against a plain
// library step of a twin world built the same way, in the same run, frame by
// frame in turn, each timed in thread CPU time. Target: the update within
// 1.3x of the plain step.
#include <benchmark/benchmark.h>

#include <time.h>

#include <utility>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Physics/Physics_Fixture.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

#include "BenchObjects.h"

namespace physics_bench {
namespace {

int64_t g_events = 0;
void Count(CInstance*, CInstance*) { ++g_events; }
const NativeCodeEntry kEntries[] = {NativeCode_Event("csl_Object_bench_physics_0", Count)};
const NativeCodeTable kTable{kEntries, 1};

constexpr int kBoxes = 1000;
constexpr int kFrames = 240;
constexpr float kScale = 0.1f;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Object 0 is a box with a Collision event with boxes and walls; object 1 a
// wall. Each room gets a pit (floor and two walls) and 1,000 boxes in rows
// above it.
class Scene {
 public:
  Scene() {
    g_GCActive = true;
    Code_SetNativeTable(&kTable);
    Code_CreateNativeLink();
    ObjectChunkFields objects;
    ObjectEntryFields& box = objects.add("o_box");
    box.usesPhysics = true;
    box.events = {ObjectEventFields{EVENT_COLLISION, 0, 0, 1}, ObjectEventFields{EVENT_COLLISION, 1, 0, 1}};
    objects.add("o_wall").usesPhysics = true;
    LoadBenchObjects(&m_image, objects);
    Fill(&m_engine);
    Fill(&m_library);
    Run_Room = &m_engine;
  }
  ~Scene() {
    for (CRoom* r : {&m_engine, &m_library}) {
      PhysicsWorld_Destroy(r->m_pPhysicsWorld);
      r->m_pPhysicsWorld = nullptr;
    }
    for (auto [room, i] : m_instances) {
      room->m_Active.Remove(i);
      delete i;
    }
    Run_Room = nullptr;
    ObjectLists_Free();
    Object_FreeAll();
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
  }
  CRoom* Engine() { return &m_engine; }
  CPhysicsWorld* Library() { return m_library.m_pPhysicsWorld; }

 private:
  void Bind(CRoom* room, int32_t object, float x, float y, float hw, float hh, float density) {
    auto* i = new CInstance(x, y, 100000 + static_cast<int32_t>(m_instances.size()), object, true);
    room->m_Active.Append(i);
    m_instances.emplace_back(room, i);
    CPhysicsFixture* f = PhysicsFixture_Create();
    PhysicsFixture_SetBoxShape(f, hw * kScale, hh * kScale);
    f->density = density;
    f->friction = 0.5f;
    PhysicsWorld_BindFixture(room->m_pPhysicsWorld, f, i, 0, 0, false);
    PhysicsFixture_Delete(f->id);
  }
  void Fill(CRoom* room) {
    Run_Room = room;
    room->m_pPhysicsWorld = PhysicsWorld_Init(kScale, 60, 0, 10);
    Bind(room, 1, 400, 1010, 420, 10, 0);
    Bind(room, 1, -10, 500, 10, 520, 0);
    Bind(room, 1, 810, 500, 10, 520, 0);
    for (int k = 0; k < kBoxes; ++k) {
      const float x = 20.0f + static_cast<float>(k % 38) * 20.0f + static_cast<float>((k / 38) % 2) * 5.0f;
      const float y = 900.0f - static_cast<float>(k / 38) * 22.0f;
      Bind(room, 0, x, y, 8, 8, 1);
    }
  }

  GameImage m_image;
  CRoom m_engine;
  CRoom m_library;
  std::vector<std::pair<CRoom*, CInstance*>> m_instances;
};

void BM_PhysicsWorldUpdate1000Boxes(benchmark::State& state) {
  double engine = 0, library = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    static DummyConsole quiet;
    tagIConsole* debug = g_pDebugConsole;
    g_pDebugConsole = &quiet;
    {
      Scene scene;
      state.ResumeTiming();
      for (int f = 0; f < kFrames; ++f) {
        double t0 = ThreadSeconds();
        PhysicsWorldUpdate(scene.Engine(), 60, false);
        double t1 = ThreadSeconds();
        engine += t1 - t0;
        t0 = ThreadSeconds();
        PhysicsWorld_StepLibraryOnly(scene.Library(), 1.0f / 60.0f);
        t1 = ThreadSeconds();
        library += t1 - t0;
      }
      frames += kFrames;
      state.PauseTiming();
    }
    g_pDebugConsole = debug;
    state.ResumeTiming();
  }
  state.counters["update_us_per_frame"] = engine / static_cast<double>(frames) * 1e6;
  state.counters["library_us_per_frame"] = library / static_cast<double>(frames) * 1e6;
  state.counters["ratio"] = library > 0 ? engine / library : 0;
  state.counters["events_per_frame"] = static_cast<double>(g_events) / static_cast<double>(frames);
}
BENCHMARK(BM_PhysicsWorldUpdate1000Boxes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace physics_bench
