// Blending set through the gpu_* built-ins, on headless OpenGL: the four
// blend modes and a multiply at alpha 0 and 1; the game's reveal mask (cloth,
// an alpha-only mask of damage and reveal circles, the base blended by the
// destination alpha with the alpha test on); and a quad lit by the light
// built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "Function/Function_Families.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Renderer/Renderer_Lights.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"
#include "functions/BuiltinFixture.h"

namespace pixels_blend_test {

[[maybe_unused]] const bool kBlendRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

using builtintest::CallWithConsoles;
using builtintest::Value;

constexpr int kWidth = 48, kHeight = 16;

struct Rgba {
  int r, g, b, a;
};

Rgba Unpack(uint32_t c) { return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), int(c >> 24)}; }

uint32_t Pack(int r, int g, int b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }

void Gpu(const char* name, const std::vector<Value>& args) {
  EXPECT_EQ(CallWithConsoles(name, args).errors, "") << name;
}

class BlendPixels : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      GPU_RegisterFunctions();
      return true;
    }();
    (void)registered;
  }
  void TearDown() override {
    Lights_Reset();
    GR_Draw_Set_Colour(0xFFFFFF);
    GR_Draw_Set_Alpha(1.0f);
    devicefixture::Renderer::TearDown();
  }

  // A started frame over a cleared screen, or false (the case skips).
  bool StartFrame(uint32_t clear) {
    if (!GPU_GLCanStart() || !Start(GPUBackendKind::GL, kWidth, kHeight)) return false;
    Start_Frame();
    GR_D3D_Clear(clear, 1.0f, 3);
    GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
    Graphics_SetDrawDepth(0);
    return g_ScreenTarget != nullptr;
  }

  std::vector<uint32_t> Screen() {
    VertexBuilder_Flush();
    return ScreenPixels(kWidth, kHeight);
  }
  static Rgba At(const std::vector<uint32_t>& pixels, int x, int y) { return Unpack(pixels[size_t(y * kWidth + x)]); }
};

// Colour channels within 1.
void ExpectNear(const Rgba& got, const Rgba& want, const std::string& what) {
  EXPECT_NEAR(got.r, want.r, 1) << what;
  EXPECT_NEAR(got.g, want.g, 1) << what;
  EXPECT_NEAR(got.b, want.b, 1) << what;
}

// Each case draws the source over its own 4-pixel column of a destination
// cleared to one colour.
TEST_F(BlendPixels, BlendModesCombineSourceAndDestination) {
  const Rgba d = {200, 100, 50, 255};
  const Rgba s = {60, 120, 240, 0};
  if (!StartFrame(0xFF000000u | Pack(d.r, d.g, d.b))) GTEST_SKIP() << "no headless OpenGL device";
  const auto channel = [](int src, int dst, float a, int mode) {
    const float sf = float(src) / 255.0f, df = float(dst) / 255.0f;
    float out = 0.0f;
    switch (mode) {
      case 0: out = sf * a + df * (1.0f - a); break;
      case 1: out = sf * a + df; break;
      case 2: out = sf * a + df * (1.0f - sf); break;
      case 3: out = df * (1.0f - sf); break;
      default: out = sf * df; break;  // (destination colour, zero): multiply
    }
    return int(std::lround(std::fmin(out, 1.0f) * 255.0f));
  };
  struct Case {
    int mode;  // 4: gpu_set_blendmode_ext (9, 1)
    float alpha;
  };
  std::vector<Case> cases;
  for (int mode = 0; mode <= 4; ++mode) {
    for (float alpha : {0.0f, 1.0f}) cases.push_back({mode, alpha});
  }
  GR_Draw_Set_Colour(Pack(s.r, s.g, s.b));
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].mode < 4) {
      Gpu("gpu_set_blendmode", {cases[i].mode});
    } else {
      Gpu("gpu_set_blendmode_ext", {9, 1});
    }
    GR_Draw_Set_Alpha(cases[i].alpha);
    GR_Draw_Rectangle(float(4 * i), 0, float(4 * i + 3), kHeight - 1, 0);  // pixels 4i .. 4i + 3
  }
  Gpu("gpu_set_blendmode", {0});
  const std::vector<uint32_t> pixels = Screen();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Rgba want = {channel(s.r, d.r, c.alpha, c.mode), channel(s.g, d.g, c.alpha, c.mode),
                       channel(s.b, d.b, c.alpha, c.mode), 0};
    ExpectNear(At(pixels, int(4 * i + 1), 8), want, "mode " + std::to_string(c.mode) + " alpha " +
                                                        std::to_string(c.alpha));
  }
}

// The stage picture: the cloth everywhere, the base where the mask lets it
// through. Damage circles (0.33) at x 8 and 16 overlap; reveal circles at
// x 20 (over the second damage circle) and 36.
TEST_F(BlendPixels, RevealMaskShowsTheBaseThroughTheDestinationAlpha) {
  const Rgba cloth = {40, 160, 220, 255}, base = {250, 60, 10, 255};
  if (!StartFrame(0xFF000000u)) GTEST_SKIP() << "no headless OpenGL device";
  GR_Draw_Set_Colour(Pack(cloth.r, cloth.g, cloth.b));
  GR_Draw_Set_Alpha(1.0f);
  GR_Draw_Rectangle(0, 0, kWidth - 1, kHeight - 1, 0);

  // The mask: blending off, alpha alone written, cleared to 0, then the
  // circles in the order of the hits.
  Gpu("gpu_set_blendenable", {0});
  Gpu("gpu_set_colourwriteenable", {Value::Bool(false), Value::Bool(false), Value::Bool(false), Value::Bool(true)});
  GR_Draw_Set_Alpha(0.0f);
  GR_Draw_Rectangle(0, 0, kWidth - 1, kHeight - 1, 0);
  GR_Draw_Set_Alpha(0.33f);
  GR_Draw_Circle(8, 8, 6, 0);
  GR_Draw_Circle(16, 8, 6, 0);
  GR_Draw_Set_Alpha(1.0f);
  GR_Draw_Circle(20, 8, 2.5f, 0);
  GR_Draw_Circle(36, 8, 5, 0);
  Gpu("gpu_set_blendenable", {1});
  Gpu("gpu_set_colourwriteenable", {1, 1, 1, 1});

  const struct {
    int x, y;
    int alpha;
  } mask[] = {{8, 8, 84}, {12, 8, 84}, {16, 4, 84}, {20, 8, 255}, {36, 8, 255}, {1, 1, 0}, {28, 8, 0}, {45, 14, 0}};
  const std::vector<uint32_t> masked = Screen();
  for (const auto& m : mask) {
    const Rgba p = At(masked, m.x, m.y);
    EXPECT_EQ(p.a, m.alpha) << m.x << ", " << m.y;
    ExpectNear(p, cloth, "colours untouched at " + std::to_string(m.x));
  }

  // The base through the mask: source x destination alpha, destination x
  // its inverse; the alpha test drops what would add nothing.
  Gpu("gpu_set_blendmode_ext", {7, 8});
  Gpu("gpu_set_alphatestenable", {Value::Bool(true)});
  GR_Draw_Set_Colour(Pack(base.r, base.g, base.b));
  GR_Draw_Rectangle(0, 0, kWidth - 1, kHeight - 1, 0);
  Gpu("gpu_set_alphatestenable", {Value::Bool(false)});
  Gpu("gpu_set_blendmode", {0});

  const std::vector<uint32_t> pixels = Screen();
  const auto mix = [](int b, int c) { return b * 84.0 / 255.0 + c * 171.0 / 255.0; };
  const Rgba damaged = {int(std::lround(mix(base.r, cloth.r))), int(std::lround(mix(base.g, cloth.g))),
                        int(std::lround(mix(base.b, cloth.b))), 0};
  for (const auto& m : mask) {
    const Rgba want = m.alpha == 255 ? base : (m.alpha == 0 ? cloth : damaged);
    const Rgba got = At(pixels, m.x, m.y);
    if (m.alpha == 84) {
      ExpectNear(got, want, "damaged at " + std::to_string(m.x));
    } else {
      EXPECT_EQ(got.r, want.r) << m.x;
      EXPECT_EQ(got.g, want.g) << m.x;
      EXPECT_EQ(got.b, want.b) << m.x;
    }
  }
}

// A 36-byte quad facing a directional light: ambient plus the light's colour
// while lighting is on, the vertex colour alone while it is off.
TEST_F(BlendPixels, LightBuiltinsLightThirtySixByteVertices) {
  if (!StartFrame(0xFF000000u)) GTEST_SKIP() << "no headless OpenGL device";
  Gpu("draw_light_define_ambient", {0x000040});
  Gpu("draw_light_define_direction", {1, 0, 0, 3, 0x00FF00});  // along +z, green
  Gpu("draw_light_enable", {1, Value::Bool(true)});
  Gpu("draw_light_define_point", {4, 0, 0, -100, 1, 0xFF0000});  // out of reach, blue
  Gpu("draw_light_enable", {4, Value::Bool(true)});
  struct Case {
    bool lighting;
    float nz;
    Rgba want;
  };
  const Case cases[] = {
      {true, -1.0f, {64, 255, 0, 0}},    // facing the light
      {true, 1.0f, {64, 0, 0, 0}},       // facing away: ambient only
      {false, -1.0f, {255, 255, 255, 0}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Gpu("draw_set_lighting", {Value::Bool(c.lighting)});
    uint8_t* v = VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, eVertexFormat_NormalTexColour, 6);
    const float x0 = float(8 * i), x1 = x0 + 8;
    const float corners[6][2] = {{x0, 0}, {x1, 0}, {x1, kHeight}, {x0, 0}, {x1, kHeight}, {x0, kHeight}};
    for (int k = 0; k < 6; ++k) {
      const float head[6] = {corners[k][0], corners[k][1], 0.0f, 0.0f, 0.0f, c.nz};
      const uint32_t white = 0xFFFFFFFFu;
      const float uv[2] = {0.5f, 0.5f};
      std::memcpy(v + 36 * k, head, 24);
      std::memcpy(v + 36 * k + 24, &white, 4);
      std::memcpy(v + 36 * k + 28, uv, 8);
    }
    VertexBuilder_Flush();
  }
  Gpu("draw_set_lighting", {Value::Bool(false)});
  const std::vector<uint32_t> pixels = Screen();
  for (size_t i = 0; i < std::size(cases); ++i) {
    ExpectNear(At(pixels, int(8 * i + 4), 8), cases[i].want,
               "lighting " + std::to_string(cases[i].lighting) + ", normal z " + std::to_string(cases[i].nz));
  }
}

}  // namespace pixels_blend_test
