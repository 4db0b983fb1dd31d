// A frame of a sync-test rollback session beside the same room's ordinary
// frame, same run: 1,000 managed instances of 10 variables each (numbers and
// texts). Once the session runs, each of its frames saves the state, loads
// the one before, simulates the frame again and saves and checksums it once
// more; the ordinary frame runs the passes once.
//
// Cases:
// - OrdinaryFrame: begin, input, update, draw and the collector's step.
// - SyncTestFrame: the rollback frame hook over the same room.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "Object/Object_Instance.h"
#include "Rollback/Rollback_Frame.h"
#include "Rollback/Rollback_Main.h"
#include "Rollback/Rollback_Session.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Update.h"

#include "BenchObjects.h"
#include "BenchRollbackSession.h"

namespace rollback_session_bench {
namespace {

constexpr int kInstances = 1000;
constexpr int kVariables = 10;

class World {
 public:
  World() {
    // The instances are the bench's own: the collector stays out of it.
    GC_SetEnabled(false);
    m_debug = g_pDebugConsole;
    g_pDebugConsole = nullptr;
    ObjectChunkFields f;
    f.add("o_bench").managed = true;
    LoadBenchObjects(&m_image, f);
    Run_Room = &m_room;
    Layer_Create(&m_room, 0, "Instances");
    for (int k = 0; k < kInstances; ++k) {
      auto* instance = new CInstance(float(k), float(k * 2), 100000 + k, 0, true);
      m_room.m_Active.Append(instance);
      instance->AddToIdMap();
      for (int i = 0; i < kVariables; ++i) {
        const std::string name = "v" + std::to_string(i);
        if (i % 3 == 2) {
          instance->SetPropString(name.c_str(), ("text" + std::to_string(k)).c_str(), 0);
        } else {
          instance->SetPropReal(name.c_str(), k * 0.5 + i, 0);
        }
      }
      instances.push_back(instance);
    }
  }
  ~World() {
    if (g_RollbackSession) Rollback_ResetSession();
    for (CInstance* instance : instances) {
      instance->RemoveFromIdMap();
      m_room.m_Active.Remove(instance);
      instance->FreeNow();
    }
    Run_Room = nullptr;
    Object_FreeAll();
    g_pDebugConsole = m_debug;
    GC_SetEnabled(true);
  }

  // A one-player sync test over the room, running.
  void StartSession() { StartBenchSyncTest(); }

  std::vector<CInstance*> instances;

 private:
  GameImage m_image;
  CRoom m_room;
  tagIConsole* m_debug = nullptr;
};

void BM_OrdinaryFrame(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    Step_Begin();
    Step_PollInput();
    Run_Update();
    Step_Draw();
    Step_CollectGarbage();
  }
}
BENCHMARK(BM_OrdinaryFrame)->Unit(benchmark::kMicrosecond);

void BM_SyncTestFrame(benchmark::State& state) {
  World world;
  world.StartSession();
  for (auto _ : state) Rollback_FrameHook(Run_GetFrameHookContext());
  state.counters["frame"] = double(RollbackState.currentFrame);
}
BENCHMARK(BM_SyncTestFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rollback_session_bench
