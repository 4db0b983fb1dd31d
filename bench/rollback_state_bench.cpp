// A large rollback state beside copying and hashing its own bytes, same run:
// one managed instance whose variable holds either a 1 MB text or an array
// of 50,000 reals. A sync-test session saves, restores and checksums the
// state every frame, so each of these should cost close to what copying and
// hashing the encoded bytes costs.
//
// Cases, each /0 for the text and /1 for the array:
// - StateCopyAndHash: the encoded bytes copied into a new block and
//   checksummed as the session checksums a saved frame (the peer).
// - StateSave: the session's save of the state (the instance section
//   written, the image copied into the block the session keeps).
// - StateRestore: the session's load of that state into the room.
// - StateCompare: the comparison of two equal states (the sync test's
//   report when a checksum differs).
// - StateSyncTestFrame: a whole frame of a one-player sync test over that
//   room, the collector on (two saves, a restore, two checksums, its step).
// Each case but the last reports "bytes", the size of the encoded state.
// What a restore or a comparison leaves for the collector is collected
// outside the timed part (a game's collector frees it in its own steps, which
// the last case includes), so that each round starts from the same heap.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Object/Object_Instance.h"
#include "Rollback/Core/Rollback_Core.h"
#include "Rollback/Rollback_SavedState.h"
#include "Rollback/Rollback_Session.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"

#include "BenchObjects.h"
#include "BenchRoots.h"
#include "BenchRollbackSession.h"

namespace rollback_state_bench {
namespace {

constexpr size_t kTextBytes = 1 << 20;
constexpr int32_t kReals = 50000;

class World {
 public:
  explicit World(bool text) {
    // Roots, so that the collector can free what a restore replaces (those
    // of another benchmark of the run, when it has made them).
    if (!GC_GetRootContainer()) Bench_MakeCollectorRoots();
    GC_SetEnabled(false);
    m_debug = g_pDebugConsole;
    g_pDebugConsole = &m_quiet;
    ObjectChunkFields f;
    f.add("o_state").managed = true;
    LoadBenchObjects(&m_image, f);
    Run_Room = &m_room;
    Layer_Create(&m_room, 0, "Instances");
    m_instance = new CInstance(1, 2, 100000, 0, true);
    m_room.m_Active.Append(m_instance);
    m_instance->AddToIdMap();
    // Rooted, so that the collector can free what a restore replaces.
    GC_AddToRoot(m_instance);
    if (text) {
      std::string value(kTextBytes, 'a');
      for (size_t i = 0; i < value.size(); i += 97) value[i] = char('a' + i % 26);
      m_instance->SetPropString("payload", value.c_str(), 0);
    } else {
      RValue array;
      array.flags = 0;
      RefArray* elements = RValue_InitArray(&array);
      elements->Resize(kReals);
      for (int32_t i = 0; i < kReals; ++i) RValue_InitReal(&elements->m_pElements[i], i * 0.25 + 1.0 / (i + 1));
      m_instance->SetProp("payload", &array, 0);
      RValue_Free(&array);
    }
    m_instance->SetPropReal("hp", 3, 0);
  }
  ~World() {
    if (GCObjectContainer* root = GC_GetRootContainer()) root->m_map.Remove(m_instance);
    m_instance->RemoveFromIdMap();
    m_room.m_Active.Remove(m_instance);
    m_instance->FreeNow();
    Run_Room = nullptr;
    Object_FreeAll();
    g_pDebugConsole = m_debug;
    GC_SetEnabled(true);
  }
  // One saved state: the image and the id list.
  void Save(uint8_t** state, int32_t* size, uint8_t** aux, int32_t* auxSize) {
    m_listener.SaveState(state, size, aux, auxSize);
  }
  Rollback::CVSessionListener& Listener() { return m_listener; }

 private:
  GameImage m_image;
  CRoom m_room;
  CInstance* m_instance = nullptr;
  DummyConsole m_quiet;
  tagIConsole* m_debug = nullptr;
  Rollback::CVSessionListener m_listener;
};

struct Saved {
  explicit Saved(World& world) : m_world(world) { world.Save(&state, &size, &aux, &auxSize); }
  ~Saved() {
    m_world.Listener().FreeBuffer(state);
    m_world.Listener().FreeBuffer(aux);
  }
  World& m_world;
  uint8_t* state = nullptr;
  uint8_t* aux = nullptr;
  int32_t size = 0;
  int32_t auxSize = 0;
};

void BM_StateCopyAndHash(benchmark::State& state) {
  World world(state.range(0) == 0);
  Saved saved(world);
  for (auto _ : state) {
    uint8_t* copy = world.Listener().AllocBuffer(uint32_t(saved.size));
    std::memcpy(copy, saved.state, size_t(saved.size));
    benchmark::DoNotOptimize(FrameChecksum(copy, saved.size));
    world.Listener().FreeBuffer(copy);
  }
  state.counters["bytes"] = saved.size;
}
BENCHMARK(BM_StateCopyAndHash)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_StateSave(benchmark::State& state) {
  World world(state.range(0) == 0);
  int32_t size = 0;
  for (auto _ : state) {
    uint8_t* block = nullptr;
    uint8_t* aux = nullptr;
    int32_t auxSize = 0;
    world.Save(&block, &size, &aux, &auxSize);
    world.Listener().FreeBuffer(block);
    world.Listener().FreeBuffer(aux);
  }
  state.counters["bytes"] = size;
}
BENCHMARK(BM_StateSave)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Rounds of `step` over the saved state; what a round leaves for the
// collector is collected outside the timed part.
template <typename Step>
void CollectedRounds(benchmark::State& state, Step step) {
  World world(state.range(0) == 0);
  Saved saved(world);
  for (auto _ : state) {
    step(world.Listener(), saved);
    state.PauseTiming();
    GC_CollectAll();
    state.ResumeTiming();
  }
  state.counters["bytes"] = saved.size;
}

void BM_StateRestore(benchmark::State& state) {
  CollectedRounds(state, [](Rollback::CVSessionListener& listener, const Saved& saved) {
    listener.LoadState(saved.state, saved.size, saved.aux, saved.auxSize);
  });
}
BENCHMARK(BM_StateRestore)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_StateCompare(benchmark::State& state) {
  CollectedRounds(state, [](Rollback::CVSessionListener& listener, const Saved& saved) {
    listener.CompareStates(saved.state, saved.size, saved.state, saved.size);
  });
}
BENCHMARK(BM_StateCompare)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_StateSyncTestFrame(benchmark::State& state) {
  World world(state.range(0) == 0);
  // The collector runs as in a game: each frame's hook steps it, and it
  // frees what the frame's restore replaced.
  GC_SetEnabled(true);
  StartBenchSyncTest();
  for (auto _ : state) Rollback_FrameHook(Run_GetFrameHookContext());
  Rollback_ResetSession();
  GC_SetEnabled(false);
}
BENCHMARK(BM_StateSyncTestFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rollback_state_bench
