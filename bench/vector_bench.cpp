// Vector sprites on the null device: the engine's cost of turning a frame's
// shapes into vertices. Items are fill triangles.
//
// - BM_VectorVerticesCopy: the baseline, the same number of finished
//   vertices (10,000 fill triangles and the fringe quads of their outlines)
//   copied into the batch in the largest chunks it takes.
// - BM_VectorDrawAntiAliased: CSprite::DrawVector of one frame of 100
//   convex polygons of 102 points (10,000 triangles, 10,200 fringe quads),
//   anti-aliasing on: points transformed, fringe width from three projected
//   points, colours, vertices written.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "BenchDevice.h"
#include "DataFile/VectorData.h"
#include "Draw/Draw_Depth.h"
#include "Renderer/Renderer_Matrix.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Vector.h"

namespace vector_bench {
namespace {

constexpr int kPolygons = 100, kPoints = 102;
constexpr int kTriangles = kPolygons * (kPoints - 2);
constexpr int kQuads = kPolygons * kPoints;

class Renderer {
 public:
  bool Start() {
    if (!BenchDevice_Start("null", 1280, 720)) return false;
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, 1280, 720, 0);
    return true;
  }
  ~Renderer() {
    VertexBuilder_Flush();
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }
};

void BM_VectorVerticesCopy(benchmark::State& state) {
  Renderer r;
  if (!r.Start()) return state.SkipWithError("the null device does not start");
  const size_t vertices = size_t(kTriangles) * 3 + size_t(kQuads) * 6;
  std::vector<uint8_t> source(vertices * 16, 0x3F);
  const size_t chunk = size_t(VertexBuilder_MaxVerts() / 6 * 6);
  for (auto _ : state) {
    for (size_t at = 0; at < vertices; at += chunk) {
      const size_t n = std::min(chunk, vertices - at);
      uint8_t* out = VertexBuilder_AllocVerts(4, GR_D3D_GetWhiteTexture(), eVertexFormat_Colour, int(n));
      std::memcpy(out, source.data() + at * 16, n * 16);
    }
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_VectorVerticesCopy);

void BM_VectorDrawAntiAliased(benchmark::State& state) {
  Renderer r;
  if (!r.Start()) return state.SkipWithError("the null device does not start");
  VectorDataSpec spec;
  VectorShapeSpec& shape = spec.shape(1);
  shape.fills = {VectorFillSpec::Solid(0xFF336699u)};
  for (int p = 0; p < kPolygons; ++p) {
    VectorPolygonSpec poly;
    const float cx = float(40 + (p % 10) * 60), cy = float(40 + (p / 10) * 60);
    for (int i = 0; i < kPoints; ++i) {
      const float a = float(i) * 6.2831853f / kPoints;
      poly.points.push_back(cx + 25.0f * std::cos(a));
      poly.points.push_back(cy + 25.0f * std::sin(a));
    }
    shape.polygons.push_back(poly);
  }
  spec.frames.push_back({{VectorEntrySpec{}}});
  const std::vector<uint8_t> bytes = makeVectorData(spec);
  CSprite sprite;
  if (!sprite.LoadVectorData(bytes.data(), bytes.size(), 0, 0)) return state.SkipWithError("vector data refused");
  g_SwfAntiAlias = true;
  for (auto _ : state) {
    sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    VertexBuilder_Flush();
  }
  g_SwfAntiAlias = false;
  state.SetItemsProcessed(state.iterations() * kTriangles);
}
BENCHMARK(BM_VectorDrawAntiAliased);

}  // namespace
}  // namespace vector_bench
