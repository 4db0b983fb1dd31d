// Textured quads on the null device: the engine's cost of writing quads into
// the batch, 1,000 quads of one page per iteration, the batch submitted each
// time. Items are quads.
//
// - BM_QuadCopy: the baseline, six finished vertices copied into the batch
//   per quad; no primitive can write a quad for less.
// - BM_QuadEntryExt: TPE_DrawExt at angle 0 (below the threshold: no sine or
//   cosine) and at 0.5 radians.
// - BM_QuadEntryGeneral: TPE_DrawGeneral with a part that is trimmed.
// - BM_QuadTiledFill: TPE_DrawTiled of a 32 x 32 entry over a 1280 x 720
//   view, 42 x 25 tiles written in one allocation; items are the tiles.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchDevice.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Quad.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_VertexBuilder.h"

namespace quad_bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kQuads = 1000;

// The null device with a 256 x 256 page and a trimmed 32 x 32 entry on it.
class QuadRenderer {
 public:
  bool Start() {
    if (!BenchDevice_Start("null", kWidth, kHeight)) return false;
    std::vector<uint8_t> pixels(256 * 256 * 4, 0x80);
    m_page = Texture_CreateFromPixels(256, 256, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    if (m_page < 0) return false;
    entry = TexturePageEntry{32, 64, 30, 28, 1, 2, 30, 28, 32, 32, int16_t(m_page)};
    texture = Texture_Get(m_page)->texture;
    Graphics_SetDrawDepth(0);
    return true;
  }
  ~QuadRenderer() {
    VertexBuilder_Flush();
    if (m_page >= 0) Texture_Free(m_page);
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }
  TexturePageEntry entry{};
  D3DTexture* texture = nullptr;

 private:
  int32_t m_page = -1;
};

struct Vertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

void BM_QuadCopy(benchmark::State& state) {
  QuadRenderer r;
  if (!r.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  const Vertex quad[6] = {{0, 0, ~0u, 0, 0, 0},   {1, 0, ~0u, 32, 0, 0}, {1, 1, ~0u, 32, 32, 0},
                          {1, 1, ~0u, 32, 32, 0}, {0, 1, ~0u, 0, 32, 0}, {0, 0, ~0u, 0, 0, 0}};
  for (auto _ : state) {
    for (int i = 0; i < kQuads; ++i) {
      uint8_t* v = VertexBuilder_AllocVerts(ePrim_TriangleList, r.texture, eVertexFormat_TexColour, 6);
      std::memcpy(v, quad, sizeof quad);
    }
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_QuadCopy);

void BM_QuadEntryExt(benchmark::State& state) {
  QuadRenderer r;
  if (!r.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  const float angle = float(state.range(0)) / 10.0f;
  for (auto _ : state) {
    for (int i = 0; i < kQuads; ++i)
      TPE_DrawExt(&r.entry, 16, 16, float(i % 40) * 32, float(i / 40) * 32, 1, 1, angle, 0xFFFFFF, 1);
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_QuadEntryExt)->Arg(0)->Arg(5);

void BM_QuadEntryGeneral(benchmark::State& state) {
  QuadRenderer r;
  if (!r.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kQuads; ++i)
      TPE_DrawGeneral(&r.entry, 0, 0, 16, 16, float(i % 40) * 32, float(i / 40) * 32, 1, 1, 0, 0xFF, 0xFF00,
                      0xFF0000, 0xFFFFFF, 1);
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kQuads);
}
BENCHMARK(BM_QuadEntryGeneral);

void BM_QuadTiledFill(benchmark::State& state) {
  QuadRenderer r;
  if (!r.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  g_CullRect = CullRect{0, 0, float(kWidth), float(kHeight)};
  // ((1280 + 31) / 32 + 2) = 42 columns, ((720 + 31) / 32 + 2) = 25 rows.
  for (auto _ : state) {
    TPE_DrawTiled(&r.entry, 0, 0, 5, 7, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1);
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * 42 * 25);
}
BENCHMARK(BM_QuadTiledFill);

}  // namespace

}  // namespace quad_bench
