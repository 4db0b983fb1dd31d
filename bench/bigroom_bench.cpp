// Rooms of many instances: 1,000, 10,000 and 100,000 plain instances made
// with instance_create_depth's core (each on its depth's layer, in the id map
// and the object lists), every one of them found by id, the room's records
// saved and read back into a fresh room, and the room left (its layer
// elements shut down, then every instance taken off its layer, out of the id
// map and deleted). The cost per instance should not grow with the room: the
// items-per-second figures of the three sizes compare.
//
// One object with the 16 x 16 box sprite and no events; the collector is off,
// so leaving deletes the instances as it takes them out.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Buffer/IBuffer.h"
#include "Code/Code_GC.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Create.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_GameState.h"
#include "Room/Room_Layer.h"
#include "Sprite/Sprite_Class.h"

#include "BenchBoxObjects.h"
#include "BenchObjects.h"

namespace bigroom_bench {
namespace {

constexpr int32_t kFirstId = 100000;

class BigRoom {
 public:
  BigRoom() {
    m_savedGC = g_GCActive;
    g_GCActive = false;
    LoadBenchBoxObjects(&m_image, &m_sprite, 1, [](ObjectEntryFields&, int) {});
    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    CollisionTree_Reset();
  }
  ~BigRoom() {
    Leave();
    CollisionTree_Free();
    FreeBenchObjects();
    g_GCActive = m_savedGC;
  }

  void Fill(int32_t n) {
    g_LastInstanceID = kFirstId;
    for (int32_t k = 0; k < n; ++k) Command_InstanceCreateDepth(0, float(k % 640), float((k / 640) % 480), 0, nullptr, nullptr);
  }

  // What leaving a room that is not persistent does to its instances.
  void Leave() {
    Layer_ShutdownRoomElements(&m_room);
    m_room.ClearActiveInstances();
    CollisionTree_Reset();
  }

  int32_t Count() const { return m_room.m_Active.m_count; }
  CRoom& Room() { return m_room; }

 private:
  GameImage m_image;
  CSprite m_sprite;
  CRoom m_room;
  bool m_savedGC = false;
};

void BM_BigRoomCreate(benchmark::State& state) {
  const auto n = int32_t(state.range(0));
  BigRoom room;
  for (auto _ : state) {
    room.Fill(n);
    state.PauseTiming();
    if (room.Count() != n) state.SkipWithError("not every instance was made");
    room.Leave();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BigRoomCreate)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BigRoomFindById(benchmark::State& state) {
  const auto n = int32_t(state.range(0));
  BigRoom room;
  room.Fill(n);
  for (auto _ : state) {
    int64_t found = 0;
    for (int32_t id = kFirstId + 1; id <= kFirstId + n; ++id) found += Instance_FindById(id) != nullptr;
    if (found != n) state.SkipWithError("an instance was not found by its id");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BigRoomFindById)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The room's records written, then read into a fresh room (each record
// checked, each instance made).
void BM_BigRoomSaveAndLoad(benchmark::State& state) {
  const auto n = int32_t(state.range(0));
  BigRoom room;
  room.Fill(n);
  IBuffer buffer(kGameState_BufferSize, eBuffer_Grow, 1);
  for (auto _ : state) {
    buffer.Seek(eBufferSeek_Start, 0);
    SaveWriter w(&buffer);
    room.Room().SaveState(w);
    buffer.Seek(eBufferSeek_Start, 0);
    auto* loaded = new CRoom();
    SaveReader r(&buffer);
    if (!loaded->LoadState(r, nullptr)) state.SkipWithError("the saved room did not load");
    state.PauseTiming();
    while (CInstance* i = loaded->m_Active.m_pFirst) {
      loaded->m_Active.Unlink(i);
      delete i;
    }
    loaded->m_Active = CInstanceList{};
    loaded->m_quietTeardown = true;
    delete loaded;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BigRoomSaveAndLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BigRoomLeave(benchmark::State& state) {
  const auto n = int32_t(state.range(0));
  BigRoom room;
  for (auto _ : state) {
    state.PauseTiming();
    room.Fill(n);
    state.ResumeTiming();
    room.Leave();
    if (room.Count() != 0) state.SkipWithError("instances left after leaving");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BigRoomLeave)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bigroom_bench
