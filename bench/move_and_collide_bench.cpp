// move_and_collide through the registry, in a 1024 x 1024 room of 400
// scattered 16 x 16 solid blocks: a game's usual call beside the worst calls
// a script can make (the most iterations the integer range holds, infinite
// moves), each of which must end within a frame.
//
// The worst call's time is the figure to watch: before the call bounded its
// iterations, (1, 0, obj, 2147483647) walked 2^31 steps and took 43 s on a
// quiet machine.
//
// Measured (8-core machine shared with other builds, 2026-12-17):
//   usual 3.3 us; most iterations: open 79 us, blocked 127 us, no slide
//   77 us; infinite move 61 us. The same calls before the bound, one run
//   each on that machine: open 110 s, blocked 96 s, no slide 110 s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Game.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"

#include "BenchBoxObjects.h"
#include "BenchObjects.h"

namespace move_and_collide_bench {
namespace {

constexpr int32_t kBlock = 0;
constexpr int32_t kMover = 1;
constexpr float kRoomSize = 1024;
constexpr int kBlocks = 400;

class World {
 public:
  World() {
    g_GCActive = true;
    SetBenchBoxSprite(&m_sprite);
    ObjectChunkFields f;
    ObjectEntryFields& block = f.add("o_block");
    block.sprite = 0;
    block.solid = true;
    f.add("o_mover").sprite = 0;
    LoadBenchObjects(&m_image, f);
    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    int32_t id = 100000;
    BenchRandom random(777);
    for (int k = 0; k < kBlocks; ++k) {
      const float x = random.Next(kRoomSize - 16), y = random.Next(kRoomSize - 16);
      // The mover's start and the block in its way are kept clear of the rest.
      if (std::fabs(x - 500) < 64 && std::fabs(y - 500) < 64) continue;
      Add(new CInstance(x, y, id++, kBlock, true));
    }
    // A wall right of the mover's start, so every step ahead is blocked.
    Add(new CInstance(517, 500, id++, kBlock, true));
    m_mover = Add(new CInstance(500, 500, id++, kMover, true));
    int32_t index = -1;
    if (!Function_Find("move_and_collide", &index)) Game_RegisterFunctions();
    Function_Find("move_and_collide", &m_function);
    CollisionTree_ProcessMoved();
  }

  ~World() {
    CollisionTree_Free();
    for (CInstance* i : m_instances) {
      m_room.m_Active.Remove(i);
      delete i;
    }
    FreeBenchObjects();
  }

  // One call from the start; the number of hits it listed.
  int32_t Call(const std::vector<double>& numbers) {
    m_mover->SetPosition(500, 500);
    std::vector<RValue> args(numbers.size());
    std::vector<RValue*> argv;
    for (size_t i = 0; i < numbers.size(); ++i) {
      RValue_InitReal(&args[i], numbers[i]);
      argv.push_back(&args[i]);
    }
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    Function_CallByIndex(m_mover, nullptr, &result, int32_t(argv.size()), m_function, argv.data());
    const int32_t hits = RValue_GetKind(&result) == VALUE_ARRAY && result.pRefArray ? result.pRefArray->Length() : 0;
    RValue_Free(&result);
    return hits;
  }

 private:
  CInstance* Add(CInstance* instance) {
    m_room.m_Active.Append(instance);
    m_instances.push_back(instance);
    return instance;
  }

  CSprite m_sprite;
  GameImage m_image;
  CRoom m_room;
  std::vector<CInstance*> m_instances;
  CInstance* m_mover = nullptr;
  int32_t m_function = -1;
};

void Run(benchmark::State& state, const std::vector<double>& numbers) {
  World world;
  int64_t hits = 0;
  for (auto _ : state) hits += world.Call(numbers);
  state.counters["hits"] = double(hits) / double(state.iterations());
}

constexpr double kBlockObject = kBlock;
constexpr double kMostIterations = 2147483647.0;

// The usual call: a few pixels, 4 iterations, into the wall.
void BM_MoveAndCollideUsual(benchmark::State& state) { Run(state, {8, 2, kBlockObject}); }
BENCHMARK(BM_MoveAndCollideUsual)->Unit(benchmark::kMicrosecond);

// The most iterations, away from the wall: every step free.
void BM_MoveAndCollideMostIterationsOpen(benchmark::State& state) {
  Run(state, {-1, 0, kBlockObject, kMostIterations});
}
BENCHMARK(BM_MoveAndCollideMostIterationsOpen)->Unit(benchmark::kMicrosecond);

// The most iterations into the wall: the slide search at its longest.
void BM_MoveAndCollideMostIterationsBlocked(benchmark::State& state) {
  Run(state, {40, 0, kBlockObject, kMostIterations});
}
BENCHMARK(BM_MoveAndCollideMostIterationsBlocked)->Unit(benchmark::kMicrosecond);

// The same with slide offsets straight back into the wall: every slide fails.
void BM_MoveAndCollideMostIterationsNoSlide(benchmark::State& state) {
  Run(state, {40, 0, kBlockObject, kMostIterations, 1, 0});
}
BENCHMARK(BM_MoveAndCollideMostIterationsNoSlide)->Unit(benchmark::kMicrosecond);

// An infinite move across the room and past it.
void BM_MoveAndCollideInfiniteMove(benchmark::State& state) {
  Run(state, {-INFINITY, INFINITY, kBlockObject, kMostIterations});
}
BENCHMARK(BM_MoveAndCollideInfiniteMove)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace move_and_collide_bench
