// The physics world's particles.
//
// - BM_ParticleWaterStep: 10,000 water particles poured into a walled pit,
//   one world frame each (PhysicsWorldUpdate: the library's step of the
//   three walls and the particle step), against the library's plain step of
//   a twin pit holding 10,000 circle bodies of the particles' diameter,
//   frame by frame in turn, each timed in thread CPU time. Target: ratio
//   (particles / bodies) at most 0.5.
// - BM_ParticleDraw: the plain and the ext draw of 10,000 particles on the
//   null device, the batches flushed each pass; items are particles, to set
//   beside BM_QuadCopy's quads (bench/quad_bench.cpp). Target: at most 1.25x
//   its time per quad.
// - BM_ParticleDrawGL: a frame of 10,000 particles drawn as 16 x 16 quads on
//   OpenGL (llvmpipe), cleared and read back as BM_BuilderQuads/10000 does
//   (bench/renderer_bench.cpp). Target: within 1.25x of it. Skips without a
//   headless OpenGL context.
#include <benchmark/benchmark.h>

#include <time.h>

#include <utility>
#include <vector>

#include "BenchDevice.h"
#include "Code/Code_GC.h"
#include "GPU/GPU.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Physics/Physics_Fixture.h"
#include "Physics/Physics_Particles.h"
#include "Physics/Physics_World.h"
#include "Renderer/Renderer_Matrix.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"

#include "BenchObjects.h"

namespace particle_bench {
namespace {

constexpr float kScale = 0.1f;  // 10 pixels a metre; particles 1 m across
constexpr int kCount = 10000;
constexpr int kFrames = 120;

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Two pits 80 m wide and 200 m deep: one holds a 75 m square of water, the
// other 10,000 circle bodies of 1 m a metre apart.
class Pits {
 public:
  Pits() {
    g_GCActive = false;
    ObjectChunkFields objects;
    objects.add("o_wall").usesPhysics = true;
    objects.add("o_ball").usesPhysics = true;
    LoadBenchObjects(&m_image, objects);
    for (CRoom* r : {&m_water, &m_bodies}) {
      r->m_pPhysicsWorld = PhysicsWorld_Init(kScale, 60, 0, 10);
      Box(r, 0, 400, 2010, 420, 10, 0);
      Box(r, 0, -10, 1000, 10, 1020, 0);
      Box(r, 0, 810, 1000, 10, 1020, 0);
    }
    PhysicsWorld_BeginParticleGroup(m_water.m_pPhysicsWorld, 0, 0, 400, 1625, 0, 0, 0, 0, 0xFF8040, 1, 1, 0);
    PhysicsWorld_SetGroupBox(m_water.m_pPhysicsWorld, 375, 375);
    PhysicsWorld_EndParticleGroup(m_water.m_pPhysicsWorld);
    for (int k = 0; k < kCount; ++k) Ball(&m_bodies, 15.0f + float(k % 78) * 10.0f, 1995.0f - float(k / 78) * 10.0f);
  }
  ~Pits() {
    for (CRoom* r : {&m_water, &m_bodies}) {
      PhysicsWorld_Destroy(r->m_pPhysicsWorld);
      r->m_pPhysicsWorld = nullptr;
    }
    for (auto [room, i] : m_instances) {
      room->m_Active.Remove(i);
      delete i;
    }
    ObjectLists_Free();
    Object_FreeAll();
  }
  CRoom* Water() { return &m_water; }
  CPhysicsWorld* Bodies() { return m_bodies.m_pPhysicsWorld; }
  int32_t Particles() { return PhysicsWorld_GetParticleCount(m_water.m_pPhysicsWorld); }
  // Iterations the water's last step made (more while it is deep).
  int32_t Iterations() { return PhysicsWorld_Particles(m_water.m_pPhysicsWorld)->system.GetIterationCount(); }

 private:
  CInstance* Add(CRoom* room, int32_t object, float x, float y) {
    auto* i = new CInstance(x, y, 100000 + static_cast<int32_t>(m_instances.size()), object, true);
    room->m_Active.Append(i);
    m_instances.emplace_back(room, i);
    return i;
  }
  void Box(CRoom* room, int32_t object, float x, float y, float hw, float hh, float density) {
    CPhysicsFixture* f = PhysicsFixture_Create();
    PhysicsFixture_SetBoxShape(f, hw * kScale, hh * kScale);
    f->density = density;
    PhysicsWorld_BindFixture(room->m_pPhysicsWorld, f, Add(room, object, x, y), 0, 0, false);
    PhysicsFixture_Delete(f->id);
  }
  void Ball(CRoom* room, float x, float y) {
    CPhysicsFixture* f = PhysicsFixture_Create();
    PhysicsFixture_SetCircleShape(f, 0.5f);
    f->density = 1;
    PhysicsWorld_BindFixture(room->m_pPhysicsWorld, f, Add(room, 1, x, y), 0, 0, false);
    PhysicsFixture_Delete(f->id);
  }

  GameImage m_image;
  CRoom m_water;
  CRoom m_bodies;
  std::vector<std::pair<CRoom*, CInstance*>> m_instances;
};

void BM_ParticleWaterStep(benchmark::State& state) {
  double water = 0, bodies = 0;
  int64_t frames = 0;
  int32_t particles = 0, iterations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Pits pits;
      particles = pits.Particles();
      state.ResumeTiming();
      for (int f = 0; f < kFrames; ++f) {
        double t0 = ThreadSeconds();
        PhysicsWorldUpdate(pits.Water(), 60, false);
        double t1 = ThreadSeconds();
        water += t1 - t0;
        t0 = ThreadSeconds();
        PhysicsWorld_StepLibraryOnly(pits.Bodies(), 1.0f / 60.0f);
        t1 = ThreadSeconds();
        bodies += t1 - t0;
      }
      frames += kFrames;
      iterations = pits.Iterations();
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["particles"] = particles;
  state.counters["iterations"] = iterations;
  state.counters["particles_us_per_frame"] = water / double(frames) * 1e6;
  state.counters["bodies_us_per_frame"] = bodies / double(frames) * 1e6;
  state.counters["ratio"] = bodies > 0 ? water / bodies : 0;
}
BENCHMARK(BM_ParticleWaterStep)->Unit(benchmark::kMillisecond)->Iterations(2);

// A world of 10,000 particles scattered over 1280 x 720 and a sprite of one
// 16 x 16 frame, origin at its centre, on the started device.
class DrawScene {
 public:
  bool Start(const char* device) {
    if (!BenchDevice_Start(device, 1280, 720)) return false;
    GR_D3D_SetView(0, 0, 1280, 720, 0);
    std::vector<uint8_t> pixels(16 * 16 * 4, 0xC0);
    m_page = Texture_CreateFromPixels(16, 16, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    if (m_page < 0) return false;
    m_entry = TexturePageEntry{0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(m_page)};
    sprite.m_ppTPE.push_back(&m_entry);
    sprite.m_numb = 1;
    sprite.m_width = sprite.m_height = 16;
    sprite.m_xOrigin = sprite.m_yOrigin = 8;
    Graphics_SetDrawDepth(0);
    world = PhysicsWorld_Init(1.0f, 60, 0, 0);
    for (int q = 0; q < kCount; ++q) {
      PhysicsWorld_CreateParticle(world, 0, float(8 + (q * 37) % (1280 - 16)), float(8 + (q * 53) % (720 - 16)), 0, 0,
                                  0xFFFFFF, 0.75f, 0);
    }
    return true;
  }
  ~DrawScene() {
    VertexBuilder_Flush();
    PhysicsWorld_Destroy(world);
    sprite.m_ppTPE.clear();
    if (m_page >= 0) Texture_Free(m_page);
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }
  CSprite sprite;
  CPhysicsWorld* world = nullptr;

 private:
  TexturePageEntry m_entry{};
  int32_t m_page = -1;
};

// Argument 0: the plain draw; 1: the ext draw, scaled and turned.
void BM_ParticleDraw(benchmark::State& state) {
  DrawScene scene;
  if (!scene.Start("null")) {
    state.SkipWithError("the null device does not start");
    return;
  }
  const bool ext = state.range(0) != 0;
  for (auto _ : state) {
    if (ext) {
      PhysicsWorld_DrawParticlesExt(scene.world, 0, 0, &scene.sprite, 0, 1.5f, 1.5f, 0.5f, 0xFFFFFF, 1);
    } else {
      PhysicsWorld_DrawParticles(scene.world, 0, 0, &scene.sprite, 0);
    }
    VertexBuilder_Flush();
    VertexBuilder_EndFrame();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ParticleDraw)->Arg(0)->Arg(1);

void BM_ParticleDrawGL(benchmark::State& state) {
  if (!GPU_GLCanStart()) {
    state.SkipWithError("no headless OpenGL context");
    return;
  }
  DrawScene scene;
  if (!scene.Start("gl")) {
    state.SkipWithError("the OpenGL device does not start");
    return;
  }
  IGPUDevice* device = GR_D3D_GetDevice();
  const auto frame = [&] {
    GR_D3D_Clear(0xFF000000u, 1.0f, 1);
    PhysicsWorld_DrawParticles(scene.world, 0, 0, &scene.sprite, 0);
    VertexBuilder_Flush();
    uint8_t pixel[4];
    device->ReadPixels({}, 0, 0, 1, 1, pixel, 4);
    benchmark::DoNotOptimize(pixel);
    VertexBuilder_EndFrame();
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
  state.counters["quads/frame"] = kCount;
  state.SetItemsProcessed(state.iterations() * kCount);
}
// The rasteriser works on threads of its own: wall-clock time.
BENCHMARK(BM_ParticleDrawGL)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace particle_bench
