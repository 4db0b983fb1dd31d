// Particle types that multiply over steps: a type of life 1 whose death
// makes two of a second type, whose death (life 2) makes two of the first,
// so the particles double every step from one; each iteration runs that many
// steps of ParticleSystem_UpdateAll from a fresh system (its making left out
// of the timing). The counters give the particles at the end, the bytes
// they hold then, and the memory manager's peak over the bytes in use before
// the run (the peak is the process's: run one argument a process for it).
// Run beside the previous main's build of this same source (there only up
// to the steps its memory allows):
//
//   for n in 10 16 20 22 60; do
//     build/bench/corvid_bench --benchmark_filter="BM_ParticleChain/$n\$"; done
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "Base/Base_Random.h"
#include "MemoryManager/MemoryManager.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"

namespace particle_chain_bench {
namespace {

void BM_ParticleChain(benchmark::State& state) {
  const int64_t steps = state.range(0);
  Layer_InitPools();
  CRoom room;
  CRoom* saved = g_CurrentRoom;
  g_CurrentRoom = &room;
  int64_t particles = 0, peakGrowth = 0, held = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Particle_Reset();
    Random_SetSeed(1);
    const int32_t system = ParticleSystem_CreateOnLayer(-1, true);
    const int32_t emitter = ParticleEmitter_Create(system);
    ParticleEmitter_Get(system, emitter)->interval = 1e300;  // no stream
    const int32_t a = ParticleType_Create(), b = ParticleType_Create();
    ParticleType_SetLife(a, 1, 1);
    ParticleType_SetLife(b, 2, 2);
    ParticleType_SetDeath(a, 2, b);
    ParticleType_SetDeath(b, 2, a);
    Particle_Create(system, emitter, 0, 0, a, 1, false, 0);
    int64_t inUse = 0, peak = 0, inUseAfter = 0, peakAfter = 0;
    int32_t blocks = 0;
    MemoryManager_GetLargeStats(&inUse, &peak, &blocks);
    state.ResumeTiming();
    for (int64_t s = 0; s < steps; ++s) ParticleSystem_UpdateAll();
    state.PauseTiming();
    MemoryManager_GetLargeStats(&inUseAfter, &peakAfter, &blocks);
    peakGrowth = std::max<int64_t>(peakGrowth, peakAfter > peak ? peakAfter - inUse : 0);
    held = inUseAfter - inUse;
    particles = ParticleSystem_CountParticles(system);
    state.ResumeTiming();
  }
  state.counters["particles"] = double(particles);
  state.counters["held_MB"] = double(held) / 1e6;
  state.counters["peak_MB"] = double(peakGrowth) / 1e6;
  Particle_Reset();
  Layer_ClearRoom(&room);
  g_CurrentRoom = saved;
}
BENCHMARK(BM_ParticleChain)->Arg(10)->Arg(16)->Arg(20)->Arg(22)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace particle_chain_bench
