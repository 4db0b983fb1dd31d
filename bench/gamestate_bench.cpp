// Saved games: a room of 10,000 instances with 10 variables each written
// (CRoom::SaveState) and read back into a fresh room (CRoom::LoadState, each
// record checked and each instance made), against the baseline of writing
// and reading the same values one by one with the buffer's typed write and
// read (what buffer_write and buffer_read do).
//
// Measured (8-core machine shared with other helpers' builds, one run pinned
// to one core, 10,000 instances):
//   SaveRoom                 10.6 ms   (1.2x the baseline write)
//   LoadRoom                 14.2 ms   (2.7x the baseline read; it also makes
//                                      every instance and checks each record)
//   BaselineBufferWrite       8.9 ms
//   BaselineBufferRead        5.2 ms
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Buffer/IBuffer.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_GameState.h"

#include "BenchObjects.h"

namespace gamestate_bench {
namespace {

constexpr int kInstances = 10000;
constexpr int kVariables = 10;
// Fixed four-byte fields of an instance record (no path state).
constexpr int kRecordWords = 46;

class SaveWorld {
 public:
  SaveWorld() {
    ObjectChunkFields f;
    f.add("o_thing");
    LoadBenchObjects(&m_image, f);
    for (int v = 0; v < kVariables; ++v) m_ids.push_back(Variable_FindOrAddInstanceName(("v" + std::to_string(v)).c_str()));
    // Names of the game's code, saved by id.
    Variable_MarkGameNames();
    for (int k = 0; k < kInstances; ++k) {
      auto* i = new CInstance(float(k % 640), float(k / 640), 100000 + k, 0, false);
      for (int v = 0; v < kVariables; ++v) {
        RValue* slot = i->FindOrAllocSlot(m_ids[size_t(v)]);
        RValue_Free(slot);
        RValue_InitReal(slot, k * 0.5 + v);
      }
      i->m_instFlags &= ~INSTANCE_BBOX_DIRTY;
      m_room.m_Active.Append(i);
    }
  }
  ~SaveWorld() {
    FreeInstances(&m_room);
    ObjectLists_Free();
    Object_FreeAll();
  }
  static void FreeInstances(CRoom* room) {
    while (CInstance* i = room->m_Active.m_pFirst) {
      room->m_Active.Unlink(i);
      delete i;
    }
    room->m_Active = CInstanceList{};
  }

  GameImage m_image;
  CRoom m_room;
  std::vector<int32_t> m_ids;
};

void BM_GameStateSaveRoom(benchmark::State& state) {
  SaveWorld world;
  IBuffer buffer(kGameState_BufferSize, eBuffer_Grow, 1);
  for (auto _ : state) {
    buffer.Seek(eBufferSeek_Start, 0);
    SaveWriter w(&buffer);
    world.m_room.SaveState(w);
    benchmark::DoNotOptimize(w.ok);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_GameStateSaveRoom)->Unit(benchmark::kMillisecond);

void BM_GameStateLoadRoom(benchmark::State& state) {
  SaveWorld world;
  IBuffer buffer(kGameState_BufferSize, eBuffer_Grow, 1);
  SaveWriter w(&buffer);
  world.m_room.SaveState(w);
  for (auto _ : state) {
    buffer.Seek(eBufferSeek_Start, 0);
    auto* room = new CRoom();
    SaveReader r(&buffer);
    const bool ok = room->LoadState(r, nullptr);
    benchmark::DoNotOptimize(ok);
    state.PauseTiming();
    SaveWorld::FreeInstances(room);
    room->m_quietTeardown = true;
    delete room;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_GameStateLoadRoom)->Unit(benchmark::kMillisecond);

// The baseline: the same values through the typed write, one call each.
void WriteSameValues(IBuffer* buffer) {
  RValue v;
  v.flags = 0;
  for (int k = 0; k < kInstances; ++k) {
    for (int f = 0; f < kRecordWords; ++f) {
      RValue_InitReal(&v, f);
      buffer->Write(f < 4 ? eBuffer_S32 : eBuffer_F32, &v);
    }
    RValue_InitReal(&v, kVariables);
    buffer->Write(eBuffer_S32, &v);
    for (int var = 0; var < kVariables; ++var) {
      RValue_InitReal(&v, 100000 + var);
      buffer->Write(eBuffer_S32, &v);
      RValue_InitReal(&v, 0);
      buffer->Write(eBuffer_U32, &v);
      RValue_InitReal(&v, k * 0.5 + var);
      buffer->Write(eBuffer_F64, &v);
    }
  }
}

void BM_GameStateBaselineBufferWrite(benchmark::State& state) {
  IBuffer buffer(kGameState_BufferSize, eBuffer_Grow, 1);
  for (auto _ : state) {
    buffer.Seek(eBufferSeek_Start, 0);
    WriteSameValues(&buffer);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_GameStateBaselineBufferWrite)->Unit(benchmark::kMillisecond);

void BM_GameStateBaselineBufferRead(benchmark::State& state) {
  IBuffer buffer(kGameState_BufferSize, eBuffer_Grow, 1);
  WriteSameValues(&buffer);
  RValue v;
  v.flags = 0;
  for (auto _ : state) {
    buffer.Seek(eBufferSeek_Start, 0);
    double sum = 0;
    for (int k = 0; k < kInstances; ++k) {
      for (int f = 0; f < kRecordWords; ++f) {
        buffer.Read(f < 4 ? eBuffer_S32 : eBuffer_F32, &v);
        sum += v.val;
      }
      buffer.Read(eBuffer_S32, &v);
      for (int var = 0; var < kVariables; ++var) {
        buffer.Read(eBuffer_S32, &v);
        buffer.Read(eBuffer_U32, &v);
        buffer.Read(eBuffer_F64, &v);
        sum += v.val;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_GameStateBaselineBufferRead)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace gamestate_bench
