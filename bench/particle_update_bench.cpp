// The particle update against a plain loop doing the same arithmetic.
//
// - BM_ParticleUpdateAll: ParticleSystem_UpdateAll over one system of 10,000
//   particles that move with speed, gravity and both wiggles, grow, change
//   colour over their life and fade (they live longer than any run), with the
//   heap calls a step makes as a counter (none once the arrays are grown).
// - BM_ParticleArithmetic: the baseline, the same per-step arithmetic (age,
//   speed and direction increments, gravity, wiggles and move, size, colour
//   merge, alpha) on 10,000 plain structs in one array.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Base/Base_Random.h"
#include "Draw/Draw_Colour.h"
#include "HeapCounter.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"

namespace particle_update_bench {
namespace {

constexpr int32_t kParticles = 10000;

// The type both benchmarks follow.
void SetUpType(int32_t type) {
  ParticleType_SetLife(type, 100000000, 100000000);
  ParticleType_SetSpeed(type, 1, 3, -0.001f, 0.5f);
  ParticleType_SetDirection(type, 0, 360, 0.5f, 10);
  ParticleType_SetGravity(type, 0.05f, 270);
  ParticleType_SetSize(type, 0.5f, 1, 0.001f, 0.1f);
  ParticleType_SetColour2(type, 0xFF0000, 0x0000FF);
  ParticleType_SetAlpha3(type, 1, 0.5f, 0);
}

void BM_ParticleUpdateAll(benchmark::State& state) {
  Layer_InitPools();
  CRoom room;
  CRoom* saved = g_CurrentRoom;
  g_CurrentRoom = &room;
  Particle_Reset();
  Random_SetSeed(1);
  const int32_t system = ParticleSystem_CreateOnLayer(-1, true);
  const int32_t emitter = ParticleEmitter_Create(system);
  const int32_t type = ParticleType_Create();
  SetUpType(type);
  Particle_Create(system, emitter, 640, 360, type, kParticles, false, 0);
  ParticleEmitter_Get(system, emitter)->interval = 1e300;  // no stream
  ParticleSystem_UpdateAll();  // warm
  const uint64_t before = g_heapCalls.load(std::memory_order_relaxed);
  for (auto _ : state) ParticleSystem_UpdateAll();
  const uint64_t calls = g_heapCalls.load(std::memory_order_relaxed) - before;
  state.counters["heap calls/iter"] = double(calls) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetItemsProcessed(state.iterations() * kParticles);
  Particle_Reset();
  Layer_ClearRoom(&room);
  g_CurrentRoom = saved;
}
BENCHMARK(BM_ParticleUpdateAll);

struct PlainParticle {
  int32_t age, life, seed;
  float x, y, xprevious, yprevious, speed, direction, angle, xsize, ysize, alpha;
  uint32_t color;
};

float Fold(float t) { return (t > 2 ? 4 - t : t) - 1; }

void BM_ParticleArithmetic(benchmark::State& state) {
  const float speedIncr = -0.001f, speedWiggle = 0.5f, dirIncr = 0.5f, dirWiggle = 10, grav = 0.05f, gravDir = 270;
  const float sizeIncr = 0.001f, alpha1 = 1, alpha2 = 0.5f, alpha3 = 0;
  const uint32_t colour1 = 0xFF0000, colour2 = 0x0000FF;
  constexpr float kPi = 3.1415927f;
  std::vector<PlainParticle> ps(kParticles);
  Random_SetSeed(1);
  for (PlainParticle& p : ps) {
    p = PlainParticle{};
    p.life = 100000000;
    p.x = 640;
    p.y = 360;
    p.speed = float(1 + 2 * Random_Real(1.0));
    p.direction = float(360 * Random_Real(1.0));
    p.xsize = p.ysize = 0.75f;
    p.seed = int32_t(Random_Int(100000));
  }
  for (auto _ : state) {
    for (PlainParticle& p : ps) {
      ++p.age;
      p.xprevious = p.x;
      p.yprevious = p.y;
      p.speed = std::max(0.0f, p.speed + speedIncr);
      p.direction += dirIncr;
      const float d = p.direction * kPi / 180, g = gravDir * kPi / 180;
      const float vx = std::cos(d) * p.speed + std::cos(g) * grav;
      const float vy = -std::sin(d) * p.speed - std::sin(g) * grav;
      const float a = std::atan2(vy, vx) * 180 / kPi;
      p.direction = a <= 0 ? -a : 360 - a;
      p.direction -= std::floor(p.direction / 360) * 360;
      p.speed = std::sqrt(vx * vx + vy * vy);
      const int64_t age = p.age, seed = p.seed;
      const float wp = Fold(float((age + 3 * seed) % 24) / 6), wq = Fold(float((age + 4 * seed) % 20) / 5);
      const float D = (wp * dirWiggle + p.direction) * kPi / 180, S = wq * speedWiggle + p.speed;
      p.x += std::cos(D) * S;
      p.y -= std::sin(D) * S;
      p.xsize = std::max(0.0f, p.xsize + sizeIncr);
      p.ysize = std::max(0.0f, p.ysize + sizeIncr);
      p.color = Colour_Merge(colour1, colour2, std::min(1.0f, float(p.age) / float(p.life)));
      const float e = 2.0f * float(p.age) / float(p.life);
      p.alpha = e < 1 ? (1 - e) * alpha1 + e * alpha2 : (e - 1) * alpha3 + (2 - e) * alpha2;
    }
    benchmark::DoNotOptimize(ps.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_ParticleArithmetic);

}  // namespace
}  // namespace particle_update_bench
