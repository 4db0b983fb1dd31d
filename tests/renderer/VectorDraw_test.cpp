// Vector sprites drawn on the recording device: vertex counts and formats
// with and without the fringe, colours, frame wrapping, the stencil states of
// clip masks and the states put back afterwards, the too-many-points rule;
// then a masked frame's pixels on headless OpenGL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "DataFile/VectorData.h"
#include "DeviceFixture.h"
#include "Draw/Draw_Depth.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "MemoryManager/MemoryManager.h"
#include "RecordedFrame.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_Uniforms.h"
#include "ShaderFixtures.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Vector.h"
#include "support/CaptureConsoles.h"

namespace vector_draw_test {

struct ColourVertex {
  float x, y, z;
  uint32_t colour;
};

// A square of `size` pixels at (x, y).
VectorPolygonSpec Square(float x, float y, float size, int32_t fill = 0) {
  return {{x, y, x + size, y, x + size, y + size, x, y + size}, fill};
}

// One shape per colour, each a square; frames as given.
struct Fixture {
  VectorDataSpec spec;
  explicit Fixture(const std::vector<uint32_t>& colours, float size = 10) {
    spec.version = 8;
    for (size_t i = 0; i < colours.size(); ++i) {
      VectorShapeSpec& s = spec.shape(int32_t(i + 1));
      s.fills = {VectorFillSpec::Solid(colours[i])};
      s.polygons.push_back(Square(0, 0, size));
    }
  }
};

struct DrawRecord {
  int stride;
  uint32_t count;
  GPUDepthStencilState ds;
  uint8_t writeMask;
  std::vector<ColourVertex> vertices;  // 16-byte draws only
};

class VectorDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, 640, 480, 0);
    g_SwfAntiAlias = false;
    g_SwfAntiAliasLevel = 1.0f;
    rec->ClearRecording();
  }
  void TearDown() override {
    g_SwfAntiAlias = false;
    sprite.FreeVectorData();
    GR_D3D_Shutdown();
  }
  void Load(const VectorDataSpec& spec) {
    const std::vector<uint8_t> bytes = makeVectorData(spec);
    ASSERT_TRUE(sprite.LoadVectorData(bytes.data(), bytes.size(), 0, 0)) << Sprite_VectorLoadError();
    sprite.m_type = SPRITE_TYPE_VECTOR;
  }
  std::vector<DrawRecord> Draws() {
    VertexBuilder_Flush();
    std::vector<DrawRecord> out;
    for (const GPURecordedDraw& d : rec->Draws()) {
      DrawRecord r{d.stride, d.count, d.depthStencil, d.blend.writeMask, {}};
      if (d.stride == 16) {
        r.vertices.resize(d.count);
        std::memcpy(r.vertices.data(), d.vertices.data(), size_t(d.count) * 16);
      }
      out.push_back(std::move(r));
    }
    return out;
  }
  void Draw(int32_t frame, uint32_t colour = 0xFFFFFF, float alpha = 1.0f) {
    sprite.DrawVector(frame, 0, 0, 100, 100, 1, 1, 0, colour, alpha);
  }
  GPURecording* rec = nullptr;
  CSprite sprite;
};

TEST_F(VectorDrawing, FillVerticesWithAndWithoutTheFringe) {
  Fixture f({0xFF0000FFu});
  f.spec.frames.push_back({{VectorEntrySpec{}}});
  Load(f.spec);
  Draw(0);
  std::vector<DrawRecord> draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].stride, 16);
  ASSERT_EQ(draws[0].count, 6u);
  // Twips back to pixels, placed at (100, 100).
  EXPECT_FLOAT_EQ(draws[0].vertices[1].x, 110.0f);
  EXPECT_FLOAT_EQ(draws[0].vertices[1].y, 100.0f);
  // Each channel is scaled by the draw colour as (c × d) >> 8: 255 gives 254.
  for (const ColourVertex& v : draws[0].vertices) EXPECT_EQ(v.colour, 0xFE0000FEu);

  rec->ClearRecording();
  g_SwfAntiAlias = true;
  Draw(0);
  draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_EQ(draws[0].count, 24u + 6u);
  // Fringe quads first: inner, inner, fringe, fringe, inner, fringe.
  const bool fringe[6] = {false, false, true, true, false, true};
  for (size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(draws[0].vertices[i].colour, fringe[i % 6] ? 0x000000FEu : 0xFE0000FEu) << i;
  }
  // The fringe reaches one screen pixel (the level) out of the corner,
  // along the diagonal.
  const ColourVertex& corner = draws[0].vertices[2];
  EXPECT_NEAR(corner.x, 100.0f - 0.7071f, 0.01f);
  EXPECT_NEAR(corner.y, 100.0f - 0.7071f, 0.01f);
  for (size_t i = 24; i < 30; ++i) EXPECT_EQ(draws[0].vertices[i].colour, 0xFE0000FEu);
}

TEST_F(VectorDrawing, ColoursTakeTheDrawColourAlphaAndEntryTransform) {
  Fixture f({0xFF80FF40u});
  VectorEntrySpec e;
  e.mult = {256, 128, 256, 256};
  e.add = {0, 0, 10, 0};
  f.spec.frames.push_back({{e}});
  Load(f.spec);
  struct Case {
    uint32_t colour;
    float alpha;
    uint32_t vertex;
  } const cases[] = {
      // Each channel (c × d) >> 8, then × multiplier >> 8, plus the addition:
      // red 0x40 -> 63, green 0xFF -> 254 halved, blue 0x80 -> 127 + 10.
      {0xFFFFFF, 1.0f, 0xFE897F3Fu},
      {0xFFFFFF, 0.5f, 0x7E897F3Fu},  // alpha byte 127
      {0xFFFFFF, 2.0f, 0xFE897F3Fu},
      {0x0000FF, 1.0f, 0xFE0A003Fu},
  };
  for (const Case& c : cases) {
    rec->ClearRecording();
    Draw(0, c.colour, c.alpha);
    const std::vector<DrawRecord> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertices[0].colour, c.vertex) << std::hex << c.colour << " " << c.alpha;
  }
}

TEST_F(VectorDrawing, FramesWrapBothWays) {
  Fixture f({0xFF000040u, 0xFF000080u, 0xFF0000C0u});  // drawn as 63, 127, 191
  for (int32_t i = 0; i < 3; ++i) {
    VectorEntrySpec e;
    e.item = i;
    f.spec.frames.push_back({{e}});
  }
  Load(f.spec);
  const struct {
    int32_t frame;
    uint32_t red;
  } cases[] = {{0, 63}, {2, 191}, {-1, 191}, {-3, 63}, {4, 127}};
  for (const auto& c : cases) {
    rec->ClearRecording();
    Draw(c.frame);
    const std::vector<DrawRecord> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].vertices[0].colour & 0xFF, c.red) << c.frame;
  }
}

// [mask A (depth 1, clip 3), B (2), C (3), D (4)]: A increments, B and C
// test against 1, A is drawn again to decrement before D, D draws with the
// stencil off. A mask still in force at the end is drawn again with
// decrement. The requested states are those of before afterwards.
TEST_F(VectorDrawing, ClipMasksKeepTheStencilAndStatesComeBack) {
  Fixture f({0xFF000010u, 0xFF000020u, 0xFF000030u, 0xFF000040u});  // drawn as 15, 31, 47, 63
  VectorEntrySpec a{.item = 0, .depth = 1, .clipDepth = 3};
  VectorEntrySpec b{.item = 1, .depth = 2};
  VectorEntrySpec c{.item = 2, .depth = 3};
  VectorEntrySpec d{.item = 3, .depth = 4};
  VectorEntrySpec open{.item = 0, .depth = 1, .clipDepth = 9};
  f.spec.frames.push_back({{a, b, c, d}});
  f.spec.frames.push_back({{open, b}});
  Load(f.spec);
  RenderStateManager& rs = g_RenderStateManager;
  rs.SetRenderState(eRS_ColourWriteEnable, 0xF);
  const uint32_t before[] = {rs.GetRenderState(eRS_StencilEnable), rs.GetRenderState(eRS_StencilFunc),
                             rs.GetRenderState(eRS_StencilPass), rs.GetRenderState(eRS_StencilRef),
                             rs.GetRenderState(eRS_ColourWriteEnable), rs.GetRenderState(eRS_ZWriteEnable),
                             rs.GetSamplerState(0, eSS_AddressU)};

  struct Want {
    uint32_t red;
    bool stencil;
    GPUCompare func;
    GPUStencilOp pass;
    uint8_t ref;
    bool writesColour;
  };
  const auto check = [&](const std::vector<Want>& wants) {
    const std::vector<DrawRecord> draws = Draws();
    ASSERT_EQ(draws.size(), wants.size());
    for (size_t i = 0; i < wants.size(); ++i) {
      SCOPED_TRACE(i);
      const Want& w = wants[i];
      EXPECT_EQ(draws[i].vertices[0].colour & 0xFF, w.red);
      EXPECT_EQ(draws[i].ds.stencil, w.stencil);
      if (!w.stencil) continue;
      EXPECT_EQ(draws[i].ds.stencilFunc, w.func);
      EXPECT_EQ(draws[i].ds.stencilPass, w.pass);
      if (w.func == GPUCompare::Equal) {
        EXPECT_EQ(draws[i].ds.stencilRef, w.ref);
      }
      EXPECT_EQ(draws[i].writeMask != 0, w.writesColour);
      EXPECT_EQ(draws[i].ds.depthWrite, w.writesColour);
    }
  };
  Draw(0);
  check({{15, true, GPUCompare::Always, GPUStencilOp::Incr, 0, false},
         // B and C share their states, so one draw holds both.
         {31, true, GPUCompare::Equal, GPUStencilOp::Keep, 1, true},
         {15, true, GPUCompare::Always, GPUStencilOp::Decr, 0, false},
         {63, false, GPUCompare::Always, GPUStencilOp::Keep, 0, true}});
  rec->ClearRecording();
  Draw(1);
  check({{15, true, GPUCompare::Always, GPUStencilOp::Incr, 0, false},
         {31, true, GPUCompare::Equal, GPUStencilOp::Keep, 1, true},
         {15, true, GPUCompare::Always, GPUStencilOp::Decr, 0, false}});
  const uint32_t after[] = {rs.GetRenderState(eRS_StencilEnable), rs.GetRenderState(eRS_StencilFunc),
                            rs.GetRenderState(eRS_StencilPass), rs.GetRenderState(eRS_StencilRef),
                            rs.GetRenderState(eRS_ColourWriteEnable), rs.GetRenderState(eRS_ZWriteEnable),
                            rs.GetSamplerState(0, eSS_AddressU)};
  for (size_t i = 0; i < std::size(before); ++i) EXPECT_EQ(after[i], before[i]) << i;
}

TEST_F(VectorDrawing, GradientFillsUseTheirTextureWithClampedAddressing) {
  VectorDataSpec spec;
  spec.version = 8;
  VectorShapeSpec& s = spec.shape(1);
  VectorFillSpec g;
  g.kind = 2;
  g.entries = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
  s.fills = {g};
  s.polygons.push_back(Square(0, 0, 10));
  spec.frames.push_back({{VectorEntrySpec{}}});
  Load(spec);
  const VectorFillStyle& fill = sprite.m_pVectorShapes->items[0].styleGroups[0].fillStyles[0];
  ASSERT_GE(fill.textureSlot, 0);
  rec->ClearRecording();
  Draw(0, 0xFFFFFF, 1.0f);
  VertexBuilder_Flush();
  const std::vector<RecordedTexVertex> v = RecordedTexturedVertices(rec);
  ASSERT_EQ(v.size(), 6u);
  // Identity gradient transform: twips / 32768 + 0.5.
  EXPECT_FLOAT_EQ(v[0].u, 0.5f);
  EXPECT_FLOAT_EQ(v[1].u, 0.5f + 200.0f / 32768.0f);
  EXPECT_EQ(v[0].colour, 0xFFFFFFFFu);
  ASSERT_EQ(rec->Draws().size(), 1u);
  EXPECT_EQ(rec->Draws()[0].samplers[0].addressU, GPUAddress::Clamp);
}

TEST_F(VectorDrawing, TooManyFillPointsDropTheSubShapeOnce) {
  VectorDataSpec spec;
  spec.version = 8;
  VectorShapeSpec& s = spec.shape(1);
  s.fills = {VectorFillSpec::Solid(0xFFFFFFFFu)};
  VectorPolygonSpec big;
  big.fringe = false;
  for (int i = 0; i < 65537; ++i) {
    const float a = float(i) * 6.2831853f / 65537.0f;
    big.points.push_back(50.0f + 40.0f * std::cos(a));
    big.points.push_back(50.0f + 40.0f * std::sin(a));
  }
  s.polygons.push_back(big);
  s.polygons.push_back(Square(0, 0, 5));
  spec.frames.push_back({{VectorEntrySpec{}}});
  Load(spec);
  TextConsole console;
  tagIConsole* saved = g_pDebugConsole;
  g_pDebugConsole = &console;
  Draw(0);
  g_pDebugConsole = saved;
  EXPECT_EQ(console.text, "SWF subshape has too many verts!!");
  const std::vector<DrawRecord> draws = Draws();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].count, 6u);
}

// Under a game shader the sprite's first page is bound: solid fills and lines
// write the 24-byte format with that page's corner as (u, v) in every vertex,
// their colours as in the untextured form. Without a shader, or without a
// page, the 16-byte format.
TEST_F(VectorDrawing, TexturedModeUnderAGameShader) {
  ShaderChunkFields fields;
  shaderfixture::AddInverting(fields, "sh_game");
  GameImage image;
  ASSERT_EQ(shaderfixture::Load(image, shaderfixture::Write(fields).bytes), "");
  Fixture f({0xFF0080FFu});
  f.spec.frames.push_back({{VectorEntrySpec{}}});
  Load(f.spec);
  std::vector<uint8_t> pixels(64 * 32 * 4, 0xFF);
  const int32_t texture =
      Texture_CreateFromPixels(64, 32, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
  ASSERT_GE(texture, 0);
  TexturePageEntry entry{};
  entry.x = 16;
  entry.y = 8;
  entry.width = entry.height = 8;
  entry.texture = int16_t(texture);
  const struct {
    bool shader, page;
    int stride;
  } cases[] = {{true, true, 24}, {false, true, 16}, {true, false, 16}};
  for (const auto& c : cases) {
    sprite.m_ppTPE.clear();
    if (c.page) sprite.m_ppTPE.push_back(&entry);
    Shader_SetPending(c.shader ? Shader_Get(0) : nullptr);
    Shader_ApplyPending();
    rec->ClearRecording();
    Draw(0, 0xFFFFFF, 1.0f);
    VertexBuilder_Flush();
    ASSERT_EQ(rec->Draws().size(), 1u);
    EXPECT_EQ(rec->Draws()[0].stride, c.stride) << c.shader << c.page;
    if (c.stride != 24) continue;
    const std::vector<RecordedTexVertex> v = RecordedTexturedVertices(rec);
    ASSERT_EQ(v.size(), 6u);
    for (const RecordedTexVertex& p : v) {
      EXPECT_FLOAT_EQ(p.u, 0.25f);
      EXPECT_FLOAT_EQ(p.v, 0.25f);
      EXPECT_EQ(p.colour, 0xFE007FFEu);  // each channel (c × d) >> 8
    }
  }
  sprite.m_ppTPE.clear();
  Shader_ResetUse();
  Shader_FreeAll();
  image.Free();
  Texture_Free(texture);
}

// A sub-shape larger than one vertex-builder run is written in several runs,
// each within the builder's limit and never cutting a triangle or a fringe
// quad: every vertex is drawn, the quads keep their order of inner and
// fringe vertices across the runs.
TEST_F(VectorDrawing, LargeSubShapesAreSplitIntoWholeRuns) {
  VectorDataSpec spec;
  spec.version = 8;
  VectorShapeSpec& s = spec.shape(1);
  s.fills = {VectorFillSpec::Solid(0xFF0000FFu)};
  VectorPolygonSpec big;
  const int points = 6000;  // 5,998 triangles and 6,000 fringe quads
  for (int i = 0; i < points; ++i) {
    const float a = float(i) * 6.2831853f / float(points);
    big.points.push_back(200.0f + 150.0f * std::cos(a));
    big.points.push_back(200.0f + 150.0f * std::sin(a));
  }
  s.polygons.push_back(big);
  spec.frames.push_back({{VectorEntrySpec{}}});
  Load(spec);
  g_SwfAntiAlias = true;
  Draw(0);
  const std::vector<DrawRecord> draws = Draws();
  std::vector<ColourVertex> all;
  for (const DrawRecord& d : draws) {
    EXPECT_EQ(d.count % 3, 0u);
    all.insert(all.end(), d.vertices.begin(), d.vertices.end());
  }
  const size_t quadVertices = size_t(points) * 6, triangleVertices = size_t(points - 2) * 3;
  ASSERT_EQ(all.size(), quadVertices + triangleVertices);
  EXPECT_GT(quadVertices, size_t(VertexBuilder_MaxVerts()));
  const bool fringe[6] = {false, false, true, true, false, true};
  size_t broken = 0;
  for (size_t i = 0; i < quadVertices; ++i) {
    if ((all[i].colour == 0xFE0000FEu) == fringe[i % 6]) ++broken;
  }
  EXPECT_EQ(broken, 0u);
  for (size_t i = quadVertices; i < all.size(); ++i) ASSERT_EQ(all[i].colour, 0xFE0000FEu) << i;
}

// ---------------------------------------------------------------------------
// Headless OpenGL: a red square masked by a smaller one shows only inside
// the mask; a blue square after the mask's depth covers its own area.

[[maybe_unused]] const bool kRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

class VectorPixels : public devicefixture::Renderer {
 protected:
  void TearDown() override {
    sprite.FreeVectorData();
    devicefixture::Renderer::TearDown();
  }
  CSprite sprite;
};

TEST_F(VectorPixels, MaskedEntriesShowOnlyInsideTheirMask) {
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context";
  if (!Start(GPUBackendKind::GL, 16, 16)) GTEST_SKIP() << "no OpenGL device";
  Start_Frame();
  GR_D3D_SetView(0, 0, 16, 16, 0);
  Graphics_SetDrawDepth(0);
  VectorDataSpec spec;
  spec.version = 8;
  VectorShapeSpec& mask = spec.shape(1);
  mask.fills = {VectorFillSpec::Solid(0xFFFFFFFFu)};
  mask.polygons.push_back(Square(0, 0, 8));
  VectorShapeSpec& red = spec.shape(2);
  red.fills = {VectorFillSpec::Solid(0xFF0000FFu)};
  red.polygons.push_back(Square(0, 0, 16));
  VectorShapeSpec& blue = spec.shape(3);
  blue.fills = {VectorFillSpec::Solid(0xFFFF0000u)};
  blue.polygons.push_back(Square(12, 12, 4));
  spec.frames.push_back({{VectorEntrySpec{.item = 0, .depth = 1, .clipDepth = 2},
                          VectorEntrySpec{.item = 1, .depth = 2}, VectorEntrySpec{.item = 2, .depth = 3}}});
  const std::vector<uint8_t> bytes = makeVectorData(spec);
  ASSERT_TRUE(sprite.LoadVectorData(bytes.data(), bytes.size(), 0, 0));
  GR_D3D_Clear(0xFF000000u, 1.0f, 3);
  sprite.DrawVector(0, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1.0f);
  VertexBuilder_Flush();
  void* block = GR_Texture_ReadPixels(g_ScreenTarget, 0, 0, 16, 16);
  ASSERT_NE(block, nullptr);
  std::vector<uint32_t> pixels(16 * 16);
  std::memcpy(pixels.data(), block, pixels.size() * 4);
  MemoryManager_Free(block);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Red and blue (drawn at alpha 254, so blended to 253), or black.
      const char want = x >= 12 && y >= 12 ? 'b' : (x < 8 && y < 8 ? 'r' : '-');
      const uint32_t p = pixels[size_t(y * 16 + x)];
      const char got = (p & 0xFFFFFF) == 0xFD0000u ? 'b' : ((p & 0xFFFFFF) == 0x0000FDu ? 'r' : ((p & 0xFFFFFF) == 0 ? '-' : '?'));
      ASSERT_EQ(got, want) << x << ", " << y << ": " << std::hex << p;
    }
  }
}

}  // namespace vector_draw_test
