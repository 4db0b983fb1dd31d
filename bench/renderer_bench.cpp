// The vertex builder, the path every sprite and glyph takes.
//
// - BM_AllocVerts: VertexBuilder_AllocVerts on the null device, one textured
//   quad (6 vertices) a call: its common case (same texture, type and format,
//   nothing pending, room left), and the whole per-quad cost with the quad
//   written and the batches submitted.
// - BM_BuilderQuads: a frame of textured 16 x 16 quads at 1280 x 720 through
//   the builder on OpenGL (Mesa's llvmpipe, headless EGL): every quad asked for
//   and written, the batches submitted through the ring, the frame finished by
//   a one-pixel read-back so the rasteriser's work is really done. Counters:
//   draw calls a frame and quads a frame.
// - BM_OneBufferQuads: the baseline, the same vertices drawn from one buffer
//   filled once, with the same shader, layout, texture and states, one draw a
//   frame.
// Both OpenGL benchmarks skip when no headless OpenGL context can be made.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchDevice.h"
#include "GPU/GPU.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"

namespace renderer_bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct QuadVertex {  // format 24
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// The renderer started on one device kind, with the room view of the whole
// back buffer and a 16 x 16 sprite texture; stopped at the end.
class Renderer {
 public:
  bool Start(const char* kind) {
    if (!BenchDevice_Start(kind, kWidth, kHeight)) return false;
    GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
    std::vector<uint8_t> pixels(16 * 16 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    m_texture = GR_Texture_CreateFromPixels(pixels.data(), int32_t(pixels.size()), 16, 16, nullptr,
                                            eSurfaceFormat_RGBA8);
    GR_Texture_Prefetch(m_texture);
    return true;
  }
  ~Renderer() {
    VertexBuilder_Flush();
    GR_Texture_Free(m_texture);
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }
  D3DTexture* Texture() const { return m_texture; }

 private:
  D3DTexture* m_texture = nullptr;
};

// Quad q of a frame: 16 x 16 pixels, scattered over the screen.
void WriteQuad(QuadVertex* v, int q) {
  const float x = float((q * 37) % (kWidth - 16)), y = float((q * 53) % (kHeight - 16));
  const uint32_t c = 0xC0FFFFFFu;
  const QuadVertex tl{0, 0, c, x, y, 0}, tr{1, 0, c, x + 16, y, 0};
  const QuadVertex bl{0, 1, c, x, y + 16, 0}, br{1, 1, c, x + 16, y + 16, 0};
  v[0] = tl;
  v[1] = tr;
  v[2] = bl;
  v[3] = bl;
  v[4] = tr;
  v[5] = br;
}

// Argument 0: the common path alone: the batch never fills (the vertices are
// given back every 1000 quads), nothing is written. Argument 1: each quad
// written, the batches submitted when they fill and a frame ended every
// 2000 quads, so the submission's share is counted too.
void BM_AllocVerts(benchmark::State& state) {
  Renderer renderer;
  if (!renderer.Start("null")) {
    state.SkipWithError("the null device does not start");
    return;
  }
  D3DTexture* texture = renderer.Texture();
  const bool whole = state.range(0) != 0;
  int q = 0;
  for (auto _ : state) {
    uint8_t* p = VertexBuilder_AllocVerts(ePrim_TriangleList, texture, 24, 6);
    if (whole) WriteQuad(reinterpret_cast<QuadVertex*>(p), q);
    benchmark::DoNotOptimize(p);
    if (++q == (whole ? 2000 : 1000)) {
      q = 0;
      if (whole) {
        VertexBuilder_Flush();
        VertexBuilder_EndFrame();
      } else {
        VertexBuilder_UnallocVerts(6000);
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A frame finished: what was queued is drawn and the device has done it.
void FinishFrame(IGPUDevice* device) {
  VertexBuilder_Flush();
  uint8_t pixel[4];
  device->ReadPixels({}, 0, 0, 1, 1, pixel, 4);
  benchmark::DoNotOptimize(pixel);
  VertexBuilder_EndFrame();
}

void BM_BuilderQuads(benchmark::State& state) {
  if (!GPU_GLCanStart()) {
    state.SkipWithError("no headless OpenGL context");
    return;
  }
  Renderer renderer;
  if (!renderer.Start("gl")) {
    state.SkipWithError("the OpenGL device does not start");
    return;
  }
  IGPUDevice* device = GR_D3D_GetDevice();
  D3DTexture* texture = renderer.Texture();
  const int quads = int(state.range(0));
  uint64_t batches = 0;
  const auto frame = [&] {
    GR_D3D_Clear(0xFF000000u, 1.0f, 1);
    const uint32_t before = g_VertexBuilderStats.batches;
    for (int q = 0; q < quads; ++q)
      WriteQuad(reinterpret_cast<QuadVertex*>(VertexBuilder_AllocVerts(ePrim_TriangleList, texture, 24, 6)), q);
    FinishFrame(device);
    batches += g_VertexBuilderStats.batches - before;
  };
  for (int i = 0; i < 3; ++i) frame();  // buffers grow, the driver compiles its variants
  batches = 0;
  for (auto _ : state) frame();
  state.counters["draws/frame"] = double(batches) / double(state.iterations());
  state.counters["quads/frame"] = quads;
  state.SetItemsProcessed(state.iterations() * quads);
}

void BM_OneBufferQuads(benchmark::State& state) {
  if (!GPU_GLCanStart()) {
    state.SkipWithError("no headless OpenGL context");
    return;
  }
  Renderer renderer;
  if (!renderer.Start("gl")) {
    state.SkipWithError("the OpenGL device does not start");
    return;
  }
  IGPUDevice* device = GR_D3D_GetDevice();
  const int quads = int(state.range(0));
  std::vector<QuadVertex> vertices(size_t(quads) * 6);
  for (int q = 0; q < quads; ++q) WriteQuad(&vertices[size_t(q) * 6], q);
  const uint32_t bytes = uint32_t(vertices.size() * sizeof(QuadVertex));
  const GPUBufferId buffer = device->CreateVertexBuffer(bytes, GPUBufferUsage::Static, vertices.data());
  GR_Texture_SetStage(0, renderer.Texture());
  const auto frame = [&] {
    GR_D3D_Clear(0xFF000000u, 1.0f, 1);
    GR_D3D_Draw(ePrim_TriangleList, int(vertices.size()), 0, 24, buffer);
    FinishFrame(device);
  };
  for (int i = 0; i < 3; ++i) frame();
  for (auto _ : state) frame();
  state.counters["draws/frame"] = 1;
  state.counters["quads/frame"] = quads;
  state.SetItemsProcessed(state.iterations() * quads);
  device->DestroyVertexBuffer(buffer);
}

BENCHMARK(BM_AllocVerts)->Arg(0)->Arg(1);
// The rasteriser works on threads of its own: wall-clock time.
BENCHMARK(BM_BuilderQuads)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneBufferQuads)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace renderer_bench
