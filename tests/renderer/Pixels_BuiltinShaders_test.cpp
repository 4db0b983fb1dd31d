// The built-in shaders and the device state objects on the OpenGL device
// (headless, llvmpipe), pixel for pixel: blending with every alpha factor at
// alpha 0 and 1, colour write masks, the alpha test, fog, lighting and
// texturing. The quads are given in clip space (identity matrices). Every case
// runs twice: with each kind's general program, and with the program the
// draws take for the state (a variant with the alpha test and fog compiled in
// or out, or the colour left out when only alpha is written), which must give
// the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DeviceFixture.h"
#include "Renderer/Renderer_BuiltinShaders.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_StateObjects.h"

namespace {

using devicefixture::FloatBits;

[[maybe_unused]] const bool kOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kPixelsSize = 16;

struct Pixel {
  uint8_t r, g, b, a;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", " << int(p.a) << ")";
}

struct Vertex16 {
  float x, y, z;
  Pixel colour;
};
struct Vertex24 {
  float u, v;
  Pixel colour;
  float x, y, z;
};
struct Vertex36 {
  float x, y, z;
  float nx, ny, nz;
  Pixel colour;
  float u, v;
};
static_assert(sizeof(Vertex16) == 16 && sizeof(Vertex24) == 24 && sizeof(Vertex36) == 36);

const GPUVertexElement kElements16[] = {{GPUSemantic::Position, 0, GPUElementType::Float3, 0},
                                        {GPUSemantic::Colour, 0, GPUElementType::Colour, 12}};
const GPUVertexElement kElements24[] = {{GPUSemantic::TexCoord, 0, GPUElementType::Float2, 0},
                                        {GPUSemantic::Colour, 0, GPUElementType::Colour, 8},
                                        {GPUSemantic::Position, 0, GPUElementType::Float3, 12}};
const GPUVertexElement kElements36[] = {{GPUSemantic::Position, 0, GPUElementType::Float3, 0},
                                        {GPUSemantic::Normal, 0, GPUElementType::Float3, 12},
                                        {GPUSemantic::Colour, 0, GPUElementType::Colour, 24},
                                        {GPUSemantic::TexCoord, 0, GPUElementType::Float2, 28}};

// Two clockwise triangles over clip x0..x1, y0..y1 (y up) with whatever
// per-vertex fields `make` fills in from (x, y, u, v).
template <class V, class Make>
std::vector<V> Quad(float x0, float y0, float x1, float y1, Make make) {
  const V tl = make(x0, y1, 0.0f, 0.0f), tr = make(x1, y1, 1.0f, 0.0f);
  const V bl = make(x0, y0, 0.0f, 1.0f), br = make(x1, y0, 1.0f, 1.0f);
  return {tl, tr, bl, bl, tr, br};
}

class BuiltinPixels : public devicefixture::Renderer, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context on this machine (EGL cannot start)";
    ASSERT_TRUE(Start(GPUBackendKind::GL, kPixelsSize, kPixelsSize));
    gpu = GR_D3D_GetDevice();
    ASSERT_TRUE(BuiltinShaders_Create());
    layout16 = gpu->CreateVertexLayout({kElements16, 2, 16});
    layout24 = gpu->CreateVertexLayout({kElements24, 3, 24});
    layout36 = gpu->CreateVertexLayout({kElements36, 4, 36});
    buffer = gpu->CreateVertexBuffer(64 * 1024, GPUBufferUsage::Dynamic, nullptr);
    ASSERT_TRUE(layout16 && layout24 && layout36 && buffer);
    static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GR_D3D_SetMatrices(kIdentity, kIdentity, kIdentity);
    gpu->SetRenderTargets(nullptr, 0, GPUTextureId{});
    GPUViewport viewport;
    viewport.width = viewport.height = kPixelsSize;
    gpu->SetViewport(viewport);
    gpu->SetScissor({0, 0, kPixelsSize, kPixelsSize});
    // The fixed-function defaults with blending, depth test and culling off.
    StateManager::Init();
    StateManager::SetRenderState(12, 0);
    StateManager::SetRenderState(1, 0);
    StateManager::SetRenderState(21, 0);
    StateManager::MarkDirty(kDirty_All);
  }

  void ClearTo(Pixel c) {
    const float rgba[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    gpu->Clear(GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL, rgba, 1.0f, 0);
  }

  template <class V>
  void Draw(const std::vector<V>& vertices, GPULayoutId layout, BuiltinShader shader) {
    ASSERT_TRUE(gpu->WriteVertexBuffer(buffer, 0, vertices.data(), static_cast<uint32_t>(vertices.size() * sizeof(V)),
                                       GPUWriteMode::Discard));
    const DeviceStateBlock& state = StateManager::GetBlock();
    gpu->SetShader(GetParam() ? BuiltinShaders_Select(shader, state.alphaTestEnable, state.fogEnable, true,
                                                      state.colourWriteMask)
                              : BuiltinShaders_Get(shader));
    gpu->SetVertexBuffer(buffer, layout, 0);
    StateManager::Apply(true);
    gpu->Draw(GPUPrimitive::TriangleList, 0, static_cast<uint32_t>(vertices.size()));
  }

  // A quad of one colour over the whole target at depth z.
  void Fill(Pixel colour, float z = 0.5f) {
    Draw(Quad<Vertex16>(-1, -1, 1, 1, [&](float x, float y, float, float) { return Vertex16{x, y, z, colour}; }),
         layout16, BuiltinShader::Untextured);
  }

  Pixel At(int x, int y) {
    Pixel p{};
    EXPECT_TRUE(gpu->ReadPixels(GPUTextureId{}, x, y, 1, 1, &p, 4));
    return p;
  }

  IGPUDevice* gpu = nullptr;
  GPULayoutId layout16, layout24, layout36;
  GPUBufferId buffer;
};

// Factors that are 0 or 1 at alpha 0 and 1, so every result is exact.
float Factor(uint32_t code, float srcAlpha, float dstAlpha) {
  switch (code) {
    case 1: return 0.0f;
    case 2: return 1.0f;
    case 5: return srcAlpha;
    case 6: return 1.0f - srcAlpha;
    case 7: return dstAlpha;
    case 8: return 1.0f - dstAlpha;
    default: return -1.0f;
  }
}

TEST_P(BuiltinPixels, BlendPairsAtAlphaZeroAndOne) {
  const Pixel dst = {200, 100, 50, 0}, src = {40, 80, 120, 0};
  struct Pair {
    uint32_t src, dst;
  };
  const Pair pairs[] = {{5, 6}, {5, 2}, {2, 1}, {1, 2}, {7, 8}, {8, 7}, {2, 7}, {8, 2}, {6, 5}};
  for (const Pair pair : pairs) {
    for (const uint8_t srcAlpha : {uint8_t{0}, uint8_t{255}}) {
      for (const uint8_t dstAlpha : {uint8_t{0}, uint8_t{255}}) {
        StateManager::SetRenderState(12, 0);
        StateManager::SetRenderState(24, 15);
        ClearTo({dst.r, dst.g, dst.b, dstAlpha});
        StateManager::SetRenderState(12, 1);
        for (uint32_t id : {6u, 34u}) StateManager::SetRenderState(id, pair.src);
        for (uint32_t id : {7u, 35u}) StateManager::SetRenderState(id, pair.dst);
        Fill({src.r, src.g, src.b, srcAlpha});
        const float sa = srcAlpha / 255.0f, da = dstAlpha / 255.0f;
        const float fs = Factor(pair.src, sa, da), fd = Factor(pair.dst, sa, da);
        const auto mix = [&](uint8_t s, uint8_t d) {
          return static_cast<uint8_t>(std::min(255.0f, s * fs + d * fd));
        };
        const Pixel expected = {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), mix(srcAlpha, dstAlpha)};
        EXPECT_EQ(At(7, 7), expected) << "factors " << pair.src << ", " << pair.dst << ", source alpha "
                                      << int(srcAlpha) << ", target alpha " << int(dstAlpha);
      }
    }
  }
}

TEST_P(BuiltinPixels, ColourWriteMasksKeepTheChannelsTheyLeaveOut) {
  struct Case {
    uint32_t mask;
    Pixel expected;
  };
  const Case cases[] = {
      {15, {200, 210, 220, 230}}, {8, {10, 20, 30, 230}},  {7, {200, 210, 220, 40}},
      {1, {200, 20, 30, 40}},     {6, {10, 210, 220, 40}}, {0, {10, 20, 30, 40}},
  };
  for (const Case& c : cases) {
    StateManager::SetRenderState(24, 15);
    StateManager::Apply(true);
    ClearTo({10, 20, 30, 40});
    StateManager::SetRenderState(24, c.mask);
    Fill({200, 210, 220, 230});
    EXPECT_EQ(At(3, 12), c.expected) << "mask " << c.mask;
  }
}

TEST_P(BuiltinPixels, TheAlphaTestDiscardsWhenTheReferenceIsNotBelowTheAlpha) {
  struct Case {
    uint32_t reference;
    uint8_t alpha;
    bool drawn;
  };
  const Case cases[] = {{0, 0, false},    {0, 1, true},     {0, 255, true},  {255, 255, false},
                        {255, 254, false}, {100, 50, false}, {100, 200, true}};
  StateManager::SetRenderState(5, 1);
  for (const Case& c : cases) {
    ClearTo({0, 0, 255, 255});
    StateManager::SetRenderState(10, c.reference);
    Fill({255, 0, 0, c.alpha});
    const Pixel expected = c.drawn ? Pixel{255, 0, 0, c.alpha} : Pixel{0, 0, 255, 255};
    EXPECT_EQ(At(8, 8), expected) << "reference " << c.reference << ", alpha " << int(c.alpha);
  }
}

// The switches change from draw to draw: each draw follows the state it is
// made under, whichever program drew before it.
TEST_P(BuiltinPixels, AlphaTestAndFogSwitchesFollowEachDraw) {
  struct Case {
    bool alphaTest, fog;
    Pixel expected;
  };
  // Alpha 100 against the reference 150: discarded under the alpha test. Fog
  // (all of it, green) recolours what is drawn.
  const Case cases[] = {
      {true, false, {0, 0, 255, 255}},  {false, false, {255, 0, 0, 100}}, {true, true, {0, 0, 255, 255}},
      {false, true, {0, 255, 0, 100}},  {true, false, {0, 0, 255, 255}},  {false, true, {0, 255, 0, 100}},
      {false, false, {255, 0, 0, 100}},
  };
  StateManager::SetRenderState(10, 150);
  StateManager::SetRenderState(15, 0x0000FF00u);
  StateManager::SetRenderState(17, FloatBits(0.0f));
  StateManager::SetRenderState(18, FloatBits(0.1f));
  for (const Case& c : cases) {
    ClearTo({0, 0, 255, 255});
    StateManager::SetRenderState(5, c.alphaTest ? 1 : 0);
    StateManager::SetRenderState(13, c.fog ? 1 : 0);
    Fill({255, 0, 0, 100}, 0.5f);
    EXPECT_EQ(At(4, 11), c.expected) << "alpha test " << c.alphaTest << ", fog " << c.fog;
  }
}

// Fog runs from the fog start to the fog end along the view-space z and never
// touches alpha.
TEST_P(BuiltinPixels, FogMixesTowardsTheFogColourByDepth) {
  struct Case {
    float start, end, z;
    Pixel expected;
  };
  const Case cases[] = {
      {0.2f, 1.0f, 0.1f, {255, 0, 0, 128}},   // before the start: none
      {0.0f, 0.5f, 0.9f, {0, 255, 0, 128}},   // past the end: all fog
      {0.0f, 1.0f, 0.25f, {191, 64, 0, 128}}, // a quarter of the way
      {0.5f, 0.5f, 0.75f, {191, 64, 0, 128}}, // an empty range counts 1: (0.75 - 0.5) x 1
  };
  StateManager::SetRenderState(13, 1);
  StateManager::SetRenderState(15, 0x0000FF00u);  // green
  for (const Case& c : cases) {
    ClearTo({0, 0, 0, 0});
    StateManager::SetRenderState(17, FloatBits(c.start));
    StateManager::SetRenderState(18, FloatBits(c.end));
    Fill({255, 0, 0, 128}, c.z);
    EXPECT_EQ(At(5, 5), c.expected) << c.start << " .. " << c.end << " at z " << c.z;
  }
}

TEST_P(BuiltinPixels, LitQuadsAddTheirLightsToTheAmbientColour) {
  GRLightSet& lights = GR_GetLightSet();
  const GRLightSet saved = lights;
  lights = GRLightSet{};
  lights.ambient[0] = 0.25f;
  lights.lights[1] = {true, 0, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f};    // along +z, green
  lights.lights[4] = {true, 1, 0.0f, 0.0f, -1.0f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f};  // point out of reach, blue
  StateManager::MarkDirty(kDirty_Lights);
  // The format-36 programs sample stage 0: white there, as the stage fallback.
  GPUTextureDesc desc;
  desc.width = desc.height = 1;
  const GPUTextureId white = gpu->CreateTexture(desc);
  const Pixel whiteTexel = {255, 255, 255, 255};
  ASSERT_TRUE(gpu->UpdateTexture(white, 0, 0, 0, 1, 1, &whiteTexel, 4));
  gpu->SetTexture(0, white);
  struct Case {
    bool lighting;
    float nz;  // the quads' normal (0, 0, nz)
    Pixel expected;
  };
  const Case cases[] = {
      {true, -1.0f, {64, 255, 0, 200}},     // facing the light: ambient + green
      {true, 1.0f, {64, 0, 0, 200}},        // facing away: ambient only
      {false, -1.0f, {255, 255, 255, 200}}, // lighting off: the vertex colour
  };
  for (const Case& c : cases) {
    ClearTo({0, 0, 0, 0});
    StateManager::SetRenderState(21, c.lighting ? 1 : 0);
    const BuiltinShader shader = BuiltinShaders_ForFormat(36, c.lighting);
    Draw(Quad<Vertex36>(-1, -1, 1, 1,
                        [&](float x, float y, float u, float v) {
                          return Vertex36{x, y, 0.5f, 0.0f, 0.0f, c.nz, {255, 255, 255, 200}, u, v};
                        }),
         layout36, shader);
    EXPECT_EQ(At(9, 4), c.expected) << "lighting " << c.lighting << ", normal z " << c.nz;
  }
  lights = saved;
}

// Stage 0 is sampled at the texture coordinate, row 0 on top, and multiplied
// by the vertex colour.
TEST_P(BuiltinPixels, TexturedQuadsSampleStageZeroTimesTheVertexColour) {
  GPUTextureDesc desc;
  desc.width = desc.height = 2;
  const GPUTextureId texture = gpu->CreateTexture(desc);
  const Pixel texels[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  ASSERT_TRUE(gpu->UpdateTexture(texture, 0, 0, 0, 2, 2, texels, 8));
  gpu->SetTexture(0, texture);
  StateManager::SetSamplerState(0, 0, 0);  // point sampling
  StateManager::SetSamplerState(0, 1, 0);
  StateManager::SetSamplerState(0, 4, 0);
  StateManager::MarkDirty(kDirty_Sampler0);
  ClearTo({0, 0, 0, 0});
  for (const BuiltinShader shader : {BuiltinShader::Textured, BuiltinShader::Unlit}) {
    if (shader == BuiltinShader::Textured) {
      Draw(Quad<Vertex24>(-1, -1, 1, 1,
                          [](float x, float y, float u, float v) {
                            return Vertex24{u, v, {255, 255, 128, 255}, x, y, 0.5f};
                          }),
           layout24, shader);
    } else {
      Draw(Quad<Vertex36>(-1, -1, 1, 1,
                          [](float x, float y, float u, float v) {
                            return Vertex36{x, y, 0.5f, 0, 0, -1, {255, 255, 128, 255}, u, v};
                          }),
           layout36, shader);
    }
    EXPECT_EQ(At(2, 2), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(At(13, 2), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(At(2, 13), (Pixel{0, 0, 128, 255}));
    EXPECT_EQ(At(13, 13), (Pixel{255, 255, 128, 255}));
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, BuiltinPixels, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "ChosenForTheState" : "General";
                         });

}  // namespace
