// Shapes on the null device: the engine's cost of writing shapes into the
// batch, 1,000 shapes per iteration, the batch submitted each time. Items are
// shapes.
//
// - BM_RectangleCopy: the baseline, six finished vertices copied into the
//   batch per rectangle; no shape can write a rectangle for less.
// - BM_RectangleFilled: GR_Draw_Rectangle, filled, in the current colour.
// - BM_RectangleColourOutline: GR_Draw_RectangleColour as an outline (a
//   strip and four points, two allocations that never share a batch).
// - BM_CircleFilled: GR_Draw_Circle at precision 24 (72 vertices).
// - BM_RoundRectFilled: GR_Draw_RoundRect at precision 24 (84 vertices).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "BenchDevice.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Renderer/Renderer_VertexBuilder.h"

namespace primitive_bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kShapes = 1000;

class ShapeRenderer {
 public:
  bool Start() {
    if (!BenchDevice_Start("null", kWidth, kHeight)) return false;
    Graphics_SetDrawDepth(0);
    GR_Draw_InitCircleTable();
    GR_Draw_Set_Colour(0x336699);
    GR_Draw_Set_Alpha(1);
    return true;
  }
  ~ShapeRenderer() {
    VertexBuilder_Flush();
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }
};

struct Vertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

template <typename Draw>
void RunShapes(benchmark::State& state, Draw draw) {
  ShapeRenderer r;
  if (!r.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kShapes; ++i) draw(float(i % 640), float(i % 360));
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kShapes);
}

void BM_RectangleCopy(benchmark::State& state) {
  const Vertex quad[6] = {{0, 0, ~0u, 0, 0, 0},   {0, 0, ~0u, 32, 0, 0}, {0, 0, ~0u, 32, 32, 0},
                          {0, 0, ~0u, 32, 32, 0}, {0, 0, ~0u, 0, 32, 0}, {0, 0, ~0u, 0, 0, 0}};
  RunShapes(state, [&](float, float) {
    uint8_t* v = VertexBuilder_AllocVerts(ePrim_TriangleList, GR_D3D_GetWhiteTexture(), eVertexFormat_TexColour, 6);
    std::memcpy(v, quad, sizeof quad);
  });
}
BENCHMARK(BM_RectangleCopy);

void BM_RectangleFilled(benchmark::State& state) {
  RunShapes(state, [](float x, float y) { GR_Draw_Rectangle(x, y, x + 31, y + 31, 0); });
}
BENCHMARK(BM_RectangleFilled);

void BM_RectangleColourOutline(benchmark::State& state) {
  RunShapes(state, [](float x, float y) {
    GR_Draw_RectangleColour(x, y, x + 31, y + 31, 0xFF, 0xFF00, 0xFF0000, 0xFFFFFF, 1);
  });
}
BENCHMARK(BM_RectangleColourOutline);

void BM_CircleFilled(benchmark::State& state) {
  RunShapes(state, [](float x, float y) { GR_Draw_Circle(x, y, 16, 0); });
}
BENCHMARK(BM_CircleFilled);

void BM_RoundRectFilled(benchmark::State& state) {
  RunShapes(state, [](float x, float y) { GR_Draw_RoundRect(x, y, x + 40, y + 20, 10, 10, 0); });
}
BENCHMARK(BM_RoundRectFilled);

}  // namespace

}  // namespace primitive_bench
