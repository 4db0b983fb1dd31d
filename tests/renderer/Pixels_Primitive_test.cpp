// Filled rectangles on headless OpenGL, and draw_getpixel reading them back: with the (1, 1) offset on the corner
// passed second and 0.01 on whole right and bottom edges, a rectangle covers
// exactly the pixels from its first corner to its second, both included, when
// passed top-left first; passed the other way round it loses a pixel on each
// side. Then filled circles drawn as quads against the fans of triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Code/Code_Function.h"
#include "DeviceFixture.h"
#include "Function/Function_Graphics.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"
#include "functions/BuiltinFixture.h"

namespace pixels_primitive_test {

[[maybe_unused]] const bool kPrimitiveRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 16, kHeight = 16;

class PrimitivePixels : public devicefixture::Renderer {
 protected:
  void TearDown() override {
    GR_Draw_Set_Colour(0xFFFFFF);
    devicefixture::Renderer::TearDown();
  }
  static std::vector<uint32_t> ScreenPixels(int w = kWidth, int h = kHeight) {
    return devicefixture::Renderer::ScreenPixels(w, h);
  }
};

TEST_F(PrimitivePixels, FilledRectanglesCoverExactlyTheirPixels) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Start(GPUBackendKind::GL, kWidth, kHeight)) GTEST_SKIP() << "no OpenGL device";
  Start_Frame();
  ASSERT_NE(g_ScreenTarget, nullptr);
  GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
  Graphics_SetDrawDepth(0);
  GR_Draw_Set_Alpha(1);

  struct Case {
    float x1, y1, x2, y2;
    int first, last;  // pixels covered on both axes
  };
  const Case cases[] = {{0, 0, 9, 9, 0, 9}, {9, 9, 0, 0, 1, 8}, {3, 3, 3, 3, 3, 3}};
  for (const Case& c : cases) {
    GR_Draw_Clear(0xFF000000u);
    GR_Draw_Set_Colour(0x0000FF);
    GR_Draw_Rectangle(c.x1, c.y1, c.x2, c.y2, 0);
    VertexBuilder_Flush();
    const std::vector<uint32_t> pixels = ScreenPixels();
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool inside = x >= c.first && x <= c.last && y >= c.first && y <= c.last;
        ASSERT_EQ(pixels[size_t(y * kWidth + x)], inside ? 0xFF0000FFu : 0xFF000000u)
            << "(" << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2 << ") at " << x << ", " << y;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The built-ins: a clear with alpha read back under room coordinates (no
// room: rounded to the nearest pixel), the colour alone and with its alpha.

using builtintest::Value;

// Registers a family unless one of its names is already there.
void RegisterFamily(const char* name, void (*registerFamily)()) {
  int32_t id = -1;
  if (!Function_Find(name, &id)) registerFamily();
}

double CallNumber(const char* name, std::vector<Value> args) {
  Value result;
  int32_t id = -1;
  if (!Function_Find(name, &id)) {
    ADD_FAILURE() << "no built-in named " << name;
    return -1;
  }
  std::vector<RValue*> argv;
  for (Value& v : args) argv.push_back(v.Raw());
  Function_CallByIndex(nullptr, nullptr, result.Raw(), int32_t(argv.size()), id, argv.data());
  return result.Kind() == VALUE_REAL ? result.Number() : -1;
}

TEST_F(PrimitivePixels, ClearAlphaThenGetPixel) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Start(GPUBackendKind::GL, kWidth, kHeight)) GTEST_SKIP() << "no OpenGL device";
  RegisterFamily("draw_getpixel", GraphicsGetPixel_RegisterFunctions);
  RegisterFamily("draw_clear", GraphicsShape_RegisterFunctions);
  RegisterFamily("draw_set_colour", GraphicsColour_RegisterFunctions);
  Start_Frame();
  GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
  Graphics_SetDrawDepth(0);
  CallNumber("draw_set_alpha", {1});
  CallNumber("draw_clear_alpha", {0x336699, 0.5});
  CallNumber("draw_set_colour", {0xFF0000});
  CallNumber("draw_rectangle", {3, 3, 3, 3, Value::Bool(false)});
  const struct {
    const char* name;
    double x, y;
    double pixel;
  } cases[] = {
      {"draw_getpixel", 8, 8, 0x336699},
      {"draw_getpixel_ext", 8, 8, double(0x7F336699u)},
      {"draw_getpixel", 3, 3, 0xFF0000},
      {"draw_getpixel", 2.6, 3.4, 0xFF0000},
      {"draw_getpixel_ext", 3, 3, double(0xFFFF0000u)},
      {"draw_getpixel", 4, 3, 0x336699},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallNumber(c.name, {c.x, c.y}), c.pixel) << c.name << " " << c.x << ", " << c.y;
  }
  GR_Draw_Set_Alpha(1);
}

// ---------------------------------------------------------------------------
// Filled circles drawn as quads whose pixels the circle program keeps inside
// the fan's polygon, against the fans: rows of circles at centres stepping
// through quarter and odd fractions of a pixel, in sizes, precisions, alphas
// and the states the built-in shaders handle. A pixel may differ only where
// its centre lies within the rasteriser's sub-pixel step (1/256 pixel) of the
// polygon's edge, where the fan's snapped corners and the quad's exact
// polygon may fall on different sides; gradient circles are drawn as fans.

constexpr int kCircleArea = 256;

struct CircleCase {
  const char* what;
  float rx, ry;
  int32_t precision;
  double alpha;
  uint32_t edgeColour;  // the centre colour is white
  int state;            // 0 none, 1 fog, 2 alpha test, 3 a rotated and scaled world
};

// The centres of a case's circles: a grid over the area, each centre moved
// by its own fraction of a pixel.
std::vector<std::pair<float, float>> CircleCentres(const CircleCase& c) {
  std::vector<std::pair<float, float>> centres;
  const float stepX = 2 * c.rx + 5, stepY = 2 * c.ry + 5;
  int i = 0;
  for (float y = c.ry + 2; y + c.ry + 4 < kCircleArea; y += stepY) {
    for (float x = c.rx + 2; x + c.rx + 4 < kCircleArea; x += stepX, ++i) {
      const float fractions[] = {0.0f, 0.5f, 0.25f, 0.75f, 0.125f, 0.37f, 0.61f, 0.9f};
      centres.emplace_back(std::floor(x) + fractions[i % 8], std::floor(y) + fractions[(i / 8 + i) % 8]);
    }
  }
  return centres;
}

// The world matrix of state 3: 0.8 times a turn by 20 degrees about the
// area's centre (rows as the engine stores them, p x M).
void RotatedWorld(float m[16]) {
  const float a = 20.0f * 3.1415927f / 180.0f, s = 0.8f * std::sin(a), k = 0.8f * std::cos(a);
  const float h = kCircleArea / 2.0f;
  const float rows[16] = {k, s, 0, 0, -s, k, 0, 0, 0, 0, 1, 0, h - k * h + s * h, h - s * h - k * h, 0, 1};
  std::copy(rows, rows + 16, m);
}

class CirclePixels : public PrimitivePixels {
 protected:
  void TearDown() override {
    VertexBuilder_SetCircleQuads(true);
    GR_Draw_InitCircleTable();
    GR_Draw_Set_Alpha(1);
    PrimitivePixels::TearDown();
  }

  // The case's circles drawn as quads or as fans, read back; `queued` gets
  // the vertices sent.
  std::vector<uint32_t> Draw(const CircleCase& c, bool quads, uint32_t* queued) {
    VertexBuilder_SetCircleQuads(quads);
    GR_Draw_SetCirclePrecision(c.precision);
    GR_Draw_Clear(0xFF000000u);
    if (c.state == 1) {
      g_RenderStateManager.SetRenderState(eRS_FogEnable, 1);
      g_RenderStateManager.SetRenderState(eRS_FogColour, 0x0000FFu);
      g_RenderStateManager.SetRenderStateFloat(eRS_FogStart, -1.0f);
      g_RenderStateManager.SetRenderStateFloat(eRS_FogEnd, 1.0f);
    } else if (c.state == 2) {
      g_RenderStateManager.SetRenderState(eRS_AlphaTestEnable, 1);
      g_RenderStateManager.SetRenderState(eRS_AlphaRef, 100);
    } else if (c.state == 3) {
      float world[16];
      RotatedWorld(world);
      GR_D3D_SetMatrix(eMatrix_World, world);
    }
    GR_Draw_Set_Alpha(c.alpha);
    VertexBuilder_Flush();
    const uint32_t before = g_VertexBuilderStats.vertices;
    for (const auto& [x, y] : CircleCentres(c)) {
      GR_Draw_EllipseColour(x - c.rx, y - c.ry, x + c.rx, y + c.ry, 0xFFFFFF, c.edgeColour, 0);
    }
    VertexBuilder_Flush();
    *queued = g_VertexBuilderStats.vertices - before;
    g_RenderStateManager.SetRenderState(eRS_FogEnable, 0);
    g_RenderStateManager.SetRenderState(eRS_AlphaTestEnable, 0);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GR_D3D_SetMatrix(eMatrix_World, kIdentity);
    VertexBuilder_Flush();
    return ScreenPixels(kCircleArea, kCircleArea);
  }
};

// The distance from a point to the nearest edge of a case's polygons, on the
// screen.
double DistanceToEdge(const CircleCase& c, double px, double py) {
  float world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  if (c.state == 3) RotatedWorld(world);
  const auto onScreen = [&world](double x, double y) {
    return std::pair<double, double>{x * world[0] + y * world[4] + world[12], x * world[1] + y * world[5] + world[13]};
  };
  double best = 1e9;
  const int32_t n = GR_Draw_GetCirclePrecision();
  for (const auto& [x, y] : CircleCentres(c)) {
    const double cx = double(x) + 1.0, cy = double(y) + 1.0;  // the primitive offset
    for (int32_t k = 0; k < n; ++k) {
      const auto [ax, ay] = onScreen(cx + c.rx * double(GR_Draw_CircleCos(k)), cy + c.ry * double(GR_Draw_CircleSin(k)));
      const auto [bx, by] =
          onScreen(cx + c.rx * double(GR_Draw_CircleCos(k + 1)), cy + c.ry * double(GR_Draw_CircleSin(k + 1)));
      const double dx = bx - ax, dy = by - ay;
      const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      best = std::min(best, std::hypot(px - (ax + t * dx), py - (ay + t * dy)));
    }
  }
  return best;
}

TEST_F(CirclePixels, QuadsGiveTheFansPixelsButWithinASubPixelStepOfTheEdge) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Start(GPUBackendKind::GL, kCircleArea, kCircleArea)) GTEST_SKIP() << "no OpenGL device";
  Start_Frame();
  ASSERT_NE(g_ScreenTarget, nullptr);
  GR_D3D_SetView(0, 0, kCircleArea, kCircleArea, 0);
  Graphics_SetDrawDepth(0);

  const CircleCase cases[] = {
      {"r 10 at alpha 0.33 (the game's damage circles)", 10, 10, 24, 0.33, 0xFFFFFF, 0},
      {"r 12", 12, 12, 24, 1, 0xFFFFFF, 0},
      {"r 16", 16, 16, 24, 1, 0xFFFFFF, 0},
      {"r 3", 3, 3, 24, 1, 0xFFFFFF, 0},
      {"r 1.5", 1.5f, 1.5f, 24, 1, 0xFFFFFF, 0},
      {"r 10, precision 4", 10, 10, 4, 1, 0xFFFFFF, 0},
      {"r 10.5, precision 8 at alpha 0.5", 10.5f, 10.5f, 8, 0.5, 0xFFFFFF, 0},
      {"r 40, precision 32", 40, 40, 32, 1, 0xFFFFFF, 0},
      {"r 40, precision 64", 40, 40, 64, 1, 0xFFFFFF, 0},
      {"r 100", 100, 100, 24, 1, 0xFFFFFF, 0},
      {"an ellipse 30 by 12", 30, 12, 24, 1, 0xFFFFFF, 0},
      {"r 10 under fog", 10, 10, 24, 1, 0xFFFFFF, 1},
      {"r 10 at alpha 0.6 under the alpha test", 10, 10, 24, 0.6, 0xFFFFFF, 2},
      {"r 10 at alpha 0.2 under the alpha test (all discarded)", 10, 10, 24, 0.2, 0xFFFFFF, 2},
      {"r 10 in a turned and scaled world", 10, 10, 24, 1, 0xFFFFFF, 3},
      {"r 10, white to green (fans both ways)", 10, 10, 24, 1, 0x00FF00, 0},
  };
  for (const CircleCase& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t fanVertices = 0, quadVertices = 0;
    const std::vector<uint32_t> fans = Draw(c, false, &fanVertices);
    const std::vector<uint32_t> quads = Draw(c, true, &quadVertices);
    const size_t circles = CircleCentres(c).size();
    EXPECT_EQ(fanVertices, circles * 3 * uint32_t(c.precision));
    EXPECT_EQ(quadVertices, c.edgeColour == 0xFFFFFF ? circles * 6 : fanVertices);
    int lit = 0, differing = 0;
    double farthest = 0;
    for (int y = 0; y < kCircleArea; ++y) {
      for (int x = 0; x < kCircleArea; ++x) {
        const size_t i = size_t(y) * kCircleArea + x;
        lit += fans[i] != 0xFF000000u;
        if (fans[i] == quads[i]) continue;
        ++differing;
        const double d = DistanceToEdge(c, x + 0.5, y + 0.5);
        farthest = std::max(farthest, d);
        EXPECT_LT(d, 1.0 / 256) << "pixel " << x << ", " << y << ": " << std::hex << quads[i] << " not " << fans[i];
      }
    }
    std::printf("[ circles  ] %s: %zu circles, %d pixels lit, %d differ, the farthest %.5f px from the edge\n", c.what,
                circles, lit, differing, farthest);
  }
}

}  // namespace pixels_primitive_test
