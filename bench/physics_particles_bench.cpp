// A tank of 40,000 water particles with a box floating on it: one world
// frame (PhysicsWorldUpdate: the library's step and the particle solver's,
// pressure, damping and the swept test against the tank and the box), once
// the water has settled and every buffer has grown. Reports the time per
// frame and the heap calls per frame (target: 0 once warm).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "Code/Code_GC.h"
#include "HeapCounter.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Physics/Physics_Fixture.h"
#include "Physics/Physics_Particles.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

#include "BenchObjects.h"

namespace physics_particles_bench {
namespace {

constexpr int kWarmFrames = 240;

// A room of physics objects (a pixel is a metre, gravity 10 m/s² down) whose
// world and bodies go with it: boxes of the objects loaded, each an
// instance bound to one box fixture.
class PhysicsRoom {
 public:
  explicit PhysicsRoom(const std::vector<const char*>& objectNames) {
    g_GCActive = false;
    ObjectChunkFields objects;
    for (const char* name : objectNames) objects.add(name).usesPhysics = true;
    LoadBenchObjects(&m_image, objects);
    m_room.m_pPhysicsWorld = PhysicsWorld_Init(1.0f, 60, 0, 10);
  }
  ~PhysicsRoom() {
    PhysicsWorld_Destroy(m_room.m_pPhysicsWorld);
    m_room.m_pPhysicsWorld = nullptr;
    for (CInstance* i : m_instances) {
      m_room.m_Active.Remove(i);
      delete i;
    }
    ObjectLists_Free();
    Object_FreeAll();
  }
  CRoom* Room() { return &m_room; }
  CPhysicsWorld* Physics() { return m_room.m_pPhysicsWorld; }

 protected:
  // A box of half sizes (hw, hh) centred on (x, y), an instance of `object`;
  // density 0 makes it static.
  void Box(int32_t object, float x, float y, float hw, float hh, float density) {
    auto* i = new CInstance(x, y, 100000 + static_cast<int32_t>(m_instances.size()), object, true);
    m_room.m_Active.Append(i);
    m_instances.push_back(i);
    CPhysicsFixture* f = PhysicsFixture_Create();
    PhysicsFixture_SetBoxShape(f, hw, hh);
    f->density = density;
    PhysicsWorld_BindFixture(m_room.m_pPhysicsWorld, f, i, 0, 0, false);
    PhysicsFixture_Delete(f->id);
  }

 private:
  GameImage m_image;
  CRoom m_room;
  std::vector<CInstance*> m_instances;
};

// A tank 150 m wide filled 150 m deep (200 x 200 particles of the default
// radius, 0.75 m apart), and a 4 m box of density 0.3 on it.
class Tank : public PhysicsRoom {
 public:
  Tank() : PhysicsRoom({"o_wall", "o_box"}) {
    Box(0, 0, 2, 79, 2, 0);
    Box(0, -77, -80, 2, 82, 0);
    Box(0, 77, -80, 2, 82, 0);
    PhysicsWorld_BeginParticleGroup(Physics(), 0, 0, 0, -75, 0, 0, 0, 0, 0xFF8040, 1, 1, 0);
    PhysicsWorld_SetGroupBox(Physics(), 75, 75);
    PhysicsWorld_EndParticleGroup(Physics());
    Box(1, 0, -153, 2, 2, 0.3f);
  }
  int32_t Particles() { return PhysicsWorld_GetParticleCount(Physics()); }
  // Iterations the last step made (more while the water is deep).
  int32_t Iterations() { return PhysicsWorld_Particles(Physics())->system.GetIterationCount(); }
};

void BM_ParticleTankStep(benchmark::State& state) {
  Tank tank;
  for (int f = 0; f < kWarmFrames; ++f) PhysicsWorldUpdate(tank.Room(), 60, false);
  const uint64_t heapBefore = g_heapCalls.load(std::memory_order_relaxed);
  for (auto _ : state) PhysicsWorldUpdate(tank.Room(), 60, false);
  const uint64_t heapCalls = g_heapCalls.load(std::memory_order_relaxed) - heapBefore;
  const double frames = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["heap calls/frame"] = static_cast<double>(heapCalls) / frames;
  state.counters["particles"] = tank.Particles();
  state.counters["iterations"] = tank.Iterations();
}
BENCHMARK(BM_ParticleTankStep)->Unit(benchmark::kMillisecond)->Iterations(60);

// A world as a script makes it, a floor and two walls round a tank
// `halfWidth` metres wide each way and `height` tall.
class World : public PhysicsRoom {
 public:
  World(float halfWidth, float height) : PhysicsRoom({"o_wall"}) {
    Box(0, 0, 2, halfWidth + 4, 2, 0);
    Box(0, -halfWidth - 2, -height / 2, 2, height / 2 + 4, 0);
    Box(0, halfWidth + 2, -height / 2, 2, height / 2 + 4, 0);
  }
  int64_t FrameWork() {
    int64_t sum = 0;
    for (int64_t w : PhysicsWorld_LastParticleStepWork(Physics())) sum += w;
    return sum;
  }
};

// The first frame after a script made the most particles a world holds
// (262,144) one by one at one spot above the floor: every particle on one
// cell of the neighbour search. Reports the frame's particle work.
void BM_ParticlesAtOneSpotFirstFrame(benchmark::State& state) {
  int64_t work = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<World>(40, 40);
    for (int32_t k = 0; k < PhysicsParticleSystem::kCeiling; ++k) {
      PhysicsWorld_CreateParticle(world->Physics(), 0, 0, -20, 0, 0, 0xFFFFFF, 1, 0);
    }
    state.ResumeTiming();
    PhysicsWorldUpdate(world->Room(), 60, false);
    state.PauseTiming();
    work = world->FrameWork();
    world.reset();
    state.ResumeTiming();
  }
  state.counters["work"] = static_cast<double>(work);
}
BENCHMARK(BM_ParticlesAtOneSpotFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// The frames of the first two seconds of a square block of water of
// range(0) particles let go in a tank as wide as it (0.75 m apart), as it
// falls, spreads and settles.
void BM_SettlingBlock(benchmark::State& state) {
  const int32_t side = static_cast<int32_t>(std::lround(std::sqrt(double(state.range(0)))));
  const float half = 0.375f * float(side);
  World world(half, 2.5f * half);
  PhysicsWorld_BeginParticleGroup(world.Physics(), 0, 0, 0, -half - 0.5f, 0, 0, 0, 0, 0xFF8040, 1, 1, 0);
  PhysicsWorld_SetGroupBox(world.Physics(), half, half);
  PhysicsWorld_EndParticleGroup(world.Physics());
  for (auto _ : state) PhysicsWorldUpdate(world.Room(), 60, false);
  state.counters["particles"] = PhysicsWorld_GetParticleCount(world.Physics());
  state.counters["iterations"] = PhysicsWorld_Particles(world.Physics())->system.GetIterationCount();
}
BENCHMARK(BM_SettlingBlock)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(120);

// The frames of the first two seconds of a square block of water of
// range(0) particles let go against the left wall of a tank 1.25 times as
// wide as it, as it falls, runs to the other wall and up it.
void BM_BlockBesideAWall(benchmark::State& state) {
  const int32_t side = static_cast<int32_t>(std::lround(std::sqrt(double(state.range(0)))));
  const float half = 0.375f * float(side), halfWidth = 1.25f * half;
  World world(halfWidth, 4.0f * half);
  PhysicsWorld_BeginParticleGroup(world.Physics(), 0, 0, -halfWidth + half, -half, 0, 0, 0, 0, 0xFF8040, 1, 1, 0);
  PhysicsWorld_SetGroupBox(world.Physics(), half, half);
  PhysicsWorld_EndParticleGroup(world.Physics());
  for (auto _ : state) PhysicsWorldUpdate(world.Room(), 60, false);
  state.counters["particles"] = PhysicsWorld_GetParticleCount(world.Physics());
}
BENCHMARK(BM_BlockBesideAWall)->Arg(5000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Iterations(120);

// The frames of the first two seconds of fine water (a radius of 0.1 m,
// 0.15 m apart) filled 20 m deep (100 diameters) in a tank 6 m wide: 5,320
// particles, stepped with the iterations its depth asks.
void BM_DeepFineWater(benchmark::State& state) {
  World world(3, 24);
  PhysicsWorld_SetParticleRadius(world.Physics(), 0.1f);
  PhysicsWorld_BeginParticleGroup(world.Physics(), 0, 0, 0, -10, 0, 0, 0, 0, 0xFF8040, 1, 1, 0);
  PhysicsWorld_SetGroupBox(world.Physics(), 3, 10);
  PhysicsWorld_EndParticleGroup(world.Physics());
  for (auto _ : state) PhysicsWorldUpdate(world.Room(), 60, false);
  state.counters["particles"] = PhysicsWorld_GetParticleCount(world.Physics());
  state.counters["iterations"] = PhysicsWorld_Particles(world.Physics())->system.GetIterationCount();
}
BENCHMARK(BM_DeepFineWater)->Unit(benchmark::kMillisecond)->Iterations(120);

// The frames of the first two seconds of the finest water (a radius of
// 0.05 m, 0.075 m apart) filled range(0) metres deep in a tank 6 m wide:
// 5,334 particles 5 m deep, 21,334 20 m deep (200 diameters), stepped with
// the iterations its depth asks.
void BM_FinestWater(benchmark::State& state) {
  const float depth = float(state.range(0));
  World world(3, depth + 4);
  PhysicsWorld_SetParticleRadius(world.Physics(), 0.05f);
  PhysicsWorld_BeginParticleGroup(world.Physics(), 0, 0, 0, -depth / 2, 0, 0, 0, 0, 0xFF8040, 1, 1, 0);
  PhysicsWorld_SetGroupBox(world.Physics(), 3, depth / 2);
  PhysicsWorld_EndParticleGroup(world.Physics());
  for (auto _ : state) PhysicsWorldUpdate(world.Room(), 60, false);
  state.counters["particles"] = PhysicsWorld_GetParticleCount(world.Physics());
  state.counters["iterations"] = PhysicsWorld_Particles(world.Physics())->system.GetIterationCount();
}
BENCHMARK(BM_FinestWater)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(120);

// The frames of the first two seconds of water drawn as two touching
// groups, as a designer who draws it as more than one shape makes it: a
// layer 3 m deep on 12 m of water (a radius of 0.25 m) in a tank 30 m wide,
// 3,202 particles.
void BM_TwoGroupWater(benchmark::State& state) {
  World world(15, 20);
  PhysicsWorld_SetParticleRadius(world.Physics(), 0.25f);
  PhysicsWorld_BeginParticleGroup(world.Physics(), 0, 0, 0, -6, 0, 0, 0, 0, 0xFF8040, 1, 1, 0);
  PhysicsWorld_SetGroupBox(world.Physics(), 15, 6);
  PhysicsWorld_EndParticleGroup(world.Physics());
  PhysicsWorld_BeginParticleGroup(world.Physics(), 0, 0, 0, -13.5f, 0, 0, 0, 0, 0x4080FF, 1, 1, 0);
  PhysicsWorld_SetGroupBox(world.Physics(), 15, 1.5f);
  PhysicsWorld_EndParticleGroup(world.Physics());
  for (auto _ : state) PhysicsWorldUpdate(world.Room(), 60, false);
  state.counters["particles"] = PhysicsWorld_GetParticleCount(world.Physics());
  state.counters["iterations"] = PhysicsWorld_Particles(world.Physics())->system.GetIterationCount();
}
BENCHMARK(BM_TwoGroupWater)->Unit(benchmark::kMillisecond)->Iterations(120);

// A box group centred on (x, y), water unless group flags are given.
void BoxGroup(CPhysicsWorld* w, float x, float y, float hw, float hh, uint32_t groupFlags = 0) {
  PhysicsWorld_BeginParticleGroup(w, 0, groupFlags, x, y, 0, 0, 0, 0, 0xFF8040, 1, 1, 0);
  PhysicsWorld_SetGroupBox(w, hw, hh);
  PhysicsWorld_EndParticleGroup(w);
}

// Times `draw` on a world `make` made, each iteration on a new one; reports
// the particles drawn and the spring pairs and elastic triads made for them.
template <typename Make, typename Draw>
void TimeDrawing(benchmark::State& state, Make&& make, Draw&& draw) {
  int32_t particles = 0, connections = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<World> world = make();
    state.ResumeTiming();
    draw(world->Physics());
    state.PauseTiming();
    particles = PhysicsWorld_GetParticleCount(world->Physics());
    const PhysicsParticleSystem& system = PhysicsWorld_Particles(world->Physics())->system;
    connections = system.GetPairCount() + system.GetTriadCount();
    world.reset();
    state.ResumeTiming();
  }
  state.counters["particles"] = particles;
  state.counters["connections"] = connections;
}

// Drawing water as tiles: the 20 groups of a tank 10 m wide and 10 m deep
// drawn as tiles two across and ten high (a radius of range(0) cm), as a
// level designer draws it at a room's start: the time of the 20 groups'
// fills (each fill's particles made, moved off the walls).
void BM_DrawWaterAsTiles(benchmark::State& state) {
  const float radius = float(state.range(0)) / 100.0f;
  TimeDrawing(
      state,
      [&] {
        auto world = std::make_unique<World>(5, 12);
        PhysicsWorld_SetParticleRadius(world->Physics(), radius);
        return world;
      },
      [](CPhysicsWorld* w) {
        for (int32_t row = 9; row >= 0; --row) {
          for (float x : {-2.5f, 2.5f}) BoxGroup(w, x, -0.5f - float(row), 2.5f, 0.5f);
        }
      });
}
BENCHMARK(BM_DrawWaterAsTiles)->Arg(25)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(30);

// A rigid box group of 2 m drawn into water that has stepped for a second
// (a radius of 0.25 m) in a tank range(0) metres wide and deep, its middle
// a quarter of the depth above the floor: the time of the group's making,
// the water in its way moved out of it (the 30 m tank holds 6,400).
void BM_RigidGroupDrawnIntoWater(benchmark::State& state) {
  const float size = float(state.range(0));
  TimeDrawing(
      state,
      [&] {
        auto world = std::make_unique<World>(size / 2, size + 4);
        PhysicsWorld_SetParticleRadius(world->Physics(), 0.25f);
        BoxGroup(world->Physics(), 0, -size / 2, size / 2, size / 2);
        for (int32_t frame = 0; frame < 60; ++frame) PhysicsWorldUpdate(world->Room(), 60, false);
        return world;
      },
      [&](CPhysicsWorld* w) { BoxGroup(w, 0, -size / 4, 1, 1, kParticleGroupRigid); });
}
BENCHMARK(BM_RigidGroupDrawnIntoWater)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(10);

// Water drawn as range(0) boxes stacked in a tank, range(1) particles in
// all (a radius of 0.5 m, 0.75 m apart, the tank as wide as it is deep), as
// a level designer draws a pool in pieces: the time of all the pieces'
// fills.
void BM_DrawWaterInPieces(benchmark::State& state) {
  const int32_t pieces = static_cast<int32_t>(state.range(0));
  const float half = 0.375f * float(std::sqrt(double(state.range(1))));
  TimeDrawing(
      state, [&] { return std::make_unique<World>(half, 2.5f * half); },
      [&](CPhysicsWorld* w) {
        const float piece = 2.0f * half / float(pieces);
        for (int32_t k = 0; k < pieces; ++k) BoxGroup(w, 0, -(float(k) + 0.5f) * piece, half, 0.5f * piece);
      });
}
BENCHMARK(BM_DrawWaterInPieces)
    ->Args({20, 5000})
    ->Args({20, 40000})
    ->Args({100, 40000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// A rigid box group of 961 particles (31 x 31, a radius of 0.25 m) drawn
// into 40,000 particles of water that has stepped for a second in a tank
// 75 m wide and deep, its middle 25 m under the water's top: the time of
// the group's making, the water in its way moved out of it.
void BM_LargeRigidGroupDrawnIntoDeepWater(benchmark::State& state) {
  TimeDrawing(
      state,
      [&] {
        auto world = std::make_unique<World>(37.5f, 80);
        PhysicsWorld_SetParticleRadius(world->Physics(), 0.25f);
        BoxGroup(world->Physics(), 0, -37.5f, 37.5f, 37.5f);
        for (int32_t frame = 0; frame < 60; ++frame) PhysicsWorldUpdate(world->Room(), 60, false);
        return world;
      },
      [&](CPhysicsWorld* w) { BoxGroup(w, 0, -50, 5.8f, 5.8f, kParticleGroupRigid); });
}
BENCHMARK(BM_LargeRigidGroupDrawnIntoDeepWater)->Unit(benchmark::kMillisecond)->Iterations(5);

// Water poured for a minute: a 1 m box of water (radius 0.1 m) drawn at a
// tap every third frame, 1,200 groups in 3,600 frames, every other group
// deleted at 1.5 s old and the rest as they fall out of the world 20 m
// below; the processor time of a frame (the draw, the deletes and the step)
// on average and at the worst, and the most particles and groups alive.
double ThreadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

void BM_WaterPouredForAMinute(benchmark::State& state) {
  constexpr int32_t kFrames = 3600, kEvery = 3, kLifetime = 90;
  double worst = 0, total = 0;
  int32_t mostAlive = 0, mostGroups = 0;
  for (auto _ : state) {
    World world(1, 1);  // its small tank out of the water's way
    CPhysicsWorld* w = world.Physics();
    PhysicsWorld_SetParticleRadius(w, 0.1f);
    std::vector<std::pair<int32_t, int32_t>> aging;
    for (int32_t frame = 0; frame < kFrames; ++frame) {
      const double start = ThreadMs();
      if (frame % kEvery == 0) {
        PhysicsWorld_BeginParticleGroup(w, 0, 0, 50, 0, 0, 0, 0, 0, 0xFF8040, 1, 1, 0);
        PhysicsWorld_SetGroupBox(w, 0.5f, 0.5f);
        const int32_t slot = PhysicsWorld_EndParticleGroup(w);
        if ((frame / kEvery) % 2 == 0) aging.emplace_back(slot, frame);
      }
      while (!aging.empty() && frame - aging.front().second >= kLifetime) {
        PhysicsWorld_DeleteParticleGroup(w, aging.front().first);
        aging.erase(aging.begin());
      }
      PhysicsWorld_DeleteParticlesInBox(w, 0, 1020, 1000, 1000);
      PhysicsWorldUpdate(world.Room(), 60, false);
      const double ms = ThreadMs() - start;
      total += ms;
      worst = std::max(worst, ms);
      mostAlive = std::max(mostAlive, PhysicsWorld_GetParticleCount(w));
      mostGroups = std::max(mostGroups, PhysicsWorld_Particles(w)->system.GetGroupCount());
    }
  }
  state.counters["frame ms"] = total / (double(kFrames) * double(state.iterations()));
  state.counters["worst frame ms"] = worst;
  state.counters["most alive"] = mostAlive;
  state.counters["most groups"] = mostGroups;
}
BENCHMARK(BM_WaterPouredForAMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace physics_particles_bench
