// Collision queries among N instances of 16 x 16 boxes scattered over a
// 4096 x 4096 room: a 64 x 64 collision_rectangle and an instance_place-style
// place test, each through the collision tree and through the list walk.
//
// The list walk is the queries' own other path: while a rollback game runs, a
// query of a managed object walks the object's instance list instead of
// searching the tree, so the same call measures both.
//
// Measured (8-core machine shared with other builds):
//   rectangle  100: tree 30 ns, walk 1.11 us;  10,000: tree 92 ns, walk 33 us (360x)
//   place      100: tree 56 ns, walk 1.35 us;  10,000: tree 156 ns, walk 100 us (640x)
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Code/Code_GC.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_CollisionQuery.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Object/Object_RTree.h"
#include "Rollback/Rollback_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"

#include "BenchBoxObjects.h"
#include "BenchObjects.h"

namespace collision_query_bench {
namespace {

constexpr int32_t kBlock = 0;   // managed, N instances
constexpr int32_t kPlayer = 1;  // the place tests' self
constexpr float kRoomSize = 4096;
constexpr int kQueryPoints = 1024;


class World {
 public:
  explicit World(int instances) {
    g_GCActive = true;
    SetBenchBoxSprite(&m_sprite);
    ObjectChunkFields f;
    ObjectEntryFields& block = f.add("o_block");
    block.sprite = 0;
    block.managed = true;
    f.add("o_player").sprite = 0;
    LoadBenchObjects(&m_image, f);
    Run_Room = &m_room;
    Run_PendingRoom = kNewRoom_None;
    BenchRandom random(12345);
    int32_t id = 100000;
    for (int k = 0; k < instances; ++k) {
      const float x = random.Next(kRoomSize - 16);
      const float y = random.Next(kRoomSize - 16);
      m_instances.push_back(Add(new CInstance(x, y, id++, kBlock, true)));
    }
    m_player = Add(new CInstance(0, 0, id++, kPlayer, true));
    for (int k = 0; k < kQueryPoints; ++k) {
      const float x = random.Next(kRoomSize - 64);
      m_points.push_back({x, random.Next(kRoomSize - 64)});
    }
    // The first query puts the blocks in the tree.
    Collision_QueryRectangle(nullptr, 0, 0, 1, 1, kBlock, false, false, nullptr);
  }

  ~World() {
    CollisionTree_Free();
    g_CollisionAllInTree = false;
    g_RollbackGameActive = false;
    for (CInstance* i : m_instances) Remove(i);
    Remove(m_player);
    FreeBenchObjects();
  }

  struct Point {
    float x, y;
  };
  const Point& At(int64_t k) const { return m_points[size_t(k) % m_points.size()]; }
  CInstance* Player() const { return m_player; }

 private:
  CInstance* Add(CInstance* instance) {
    m_room.m_Active.Append(instance);
    return instance;
  }
  void Remove(CInstance* instance) {
    m_room.m_Active.Remove(instance);
    delete instance;
  }

  CSprite m_sprite;
  GameImage m_image;
  CRoom m_room;
  std::vector<CInstance*> m_instances;
  CInstance* m_player = nullptr;
  std::vector<Point> m_points;
};

// collision_rectangle (64 x 64) against the blocks; `walk` takes the list path.
void RectangleQuery(benchmark::State& state, bool walk) {
  World world(static_cast<int>(state.range(0)));
  g_RollbackGameActive = walk;
  int64_t k = 0, hits = 0;
  for (auto _ : state) {
    const World::Point& p = world.At(k++);
    hits += Collision_QueryRectangle(nullptr, p.x, p.y, p.x + 64, p.y + 64, kBlock, false, false, nullptr) != nullptr;
  }
  state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}

// Whether the player would meet a block at a place (instance_place).
void PlaceQuery(benchmark::State& state, bool walk) {
  World world(static_cast<int>(state.range(0)));
  g_RollbackGameActive = walk;
  CInstance* player = world.Player();
  int64_t k = 0, hits = 0;
  for (auto _ : state) {
    const World::Point& p = world.At(k++);
    hits += CInstance::InstancePlace(player, p.x, p.y, kBlock, nullptr) != nullptr;
  }
  state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}

void BM_RectangleTree(benchmark::State& state) { RectangleQuery(state, false); }
void BM_RectangleWalk(benchmark::State& state) { RectangleQuery(state, true); }
void BM_PlaceTree(benchmark::State& state) { PlaceQuery(state, false); }
void BM_PlaceWalk(benchmark::State& state) { PlaceQuery(state, true); }

BENCHMARK(BM_RectangleTree)->Arg(100)->Arg(10000);
BENCHMARK(BM_RectangleWalk)->Arg(100)->Arg(10000);
BENCHMARK(BM_PlaceTree)->Arg(100)->Arg(10000);
BENCHMARK(BM_PlaceWalk)->Arg(100)->Arg(10000);

}  // namespace

}  // namespace collision_query_bench
