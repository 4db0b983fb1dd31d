// Drawing shape particles through the vertex builder on OpenGL (Mesa's
// llvmpipe, headless EGL).
//
// - BM_ParticleShapes: a frame of 10,000 disk particles of 16 x 16 pixels
//   (the 64 x 64 shape at a quarter scale) scattered over 1280 x 720 as
//   BM_BuilderQuads (renderer_bench.cpp) scatters its quads, drawn with
//   ParticleSystem_Draw and finished by a one-pixel read-back. Run it beside
//   BM_BuilderQuads/10000, its baseline:
//     --benchmark_filter='BM_(ParticleShapes|BuilderQuads/10000)'
// Skips when no headless OpenGL context can be made.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "BenchDevice.h"
#include "GPU/GPU.h"
#include "Particle/Particle_Main.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"

namespace particle_draw_bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

void BM_ParticleShapes(benchmark::State& state) {
  if (!GPU_GLCanStart()) {
    state.SkipWithError("no headless OpenGL context");
    return;
  }
  if (!BenchDevice_Start("gl", kWidth, kHeight)) {
    state.SkipWithError("the OpenGL device does not start");
    return;
  }
  GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
  EmbeddedImage_InitTable();
  Particle_CreateShapeTextures();
  Layer_InitPools();
  CRoom room;
  CRoom* saved = g_CurrentRoom;
  g_CurrentRoom = &room;
  Particle_Reset();
  const int32_t system = ParticleSystem_CreateOnLayer(-1, true);
  const int32_t emitter = ParticleEmitter_Create(system);
  const int32_t type = ParticleType_Create();
  ParticleType_SetShape(type, 1);
  ParticleType_SetSize(type, 0.25f, 0.25f, 0, 0);
  ParticleType_SetLife(type, 1000, 1000);
  const int quads = int(state.range(0));
  for (int q = 0; q < quads; ++q) {
    const float x = float((q * 37) % (kWidth - 16)), y = float((q * 53) % (kHeight - 16));
    Particle_Create(system, emitter, x + 8, y + 8, type, 1, true, 0xFFFFFF);
  }
  IGPUDevice* device = GR_D3D_GetDevice();
  uint64_t batches = 0;
  const auto frame = [&] {
    GR_D3D_Clear(0xFF000000u, 1.0f, 1);
    const uint32_t before = g_VertexBuilderStats.batches;
    ParticleSystem_Draw(system, 0xFFFFFF, 0.75f);
    VertexBuilder_Flush();
    uint8_t pixel[4];
    device->ReadPixels({}, 0, 0, 1, 1, pixel, 4);
    benchmark::DoNotOptimize(pixel);
    VertexBuilder_EndFrame();
    batches += g_VertexBuilderStats.batches - before;
  };
  for (int i = 0; i < 3; ++i) frame();
  batches = 0;
  for (auto _ : state) frame();
  state.counters["draws/frame"] = double(batches) / double(state.iterations());
  state.counters["quads/frame"] = quads;
  state.SetItemsProcessed(state.iterations() * quads);
  Particle_Reset();
  Layer_ClearRoom(&room);
  g_CurrentRoom = saved;
  Particle_FreeShapeTextures();
  VertexBuilder_Flush();
  VertexBuilder_ReleaseAll();
  GR_Texture_FreeBuiltins();
  GR_D3D_Shutdown();
}
BENCHMARK(BM_ParticleShapes)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace particle_draw_bench
