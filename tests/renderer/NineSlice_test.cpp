// Nine-slice drawing on the recording device: border fitting, mirrored
// layouts, placement and colour, trimmed frames, tiled patches and their
// cache; the settings object's script properties and its life under the
// collector; and one layout drawn into an rgba8 surface on headless OpenGL,
// read back pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Variable.h"
#include "DeviceFixture.h"
#include "Draw/Draw_Bitmap.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "RecordedFrame.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_NineSlice.h"
#include "objects/InstanceFixtures.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace nineslice_test {

constexpr int kPage = 64;  // the page is 64 x 64; the frame its top-left 32 x 32

// One drawn quad: its edges, and the texture coordinates (in page texels) at
// its left, right, top and bottom edges.
struct Quad {
  float x0, x1, y0, y1;
  float uL, uR, vT, vB;
};

std::vector<Quad> QuadsOf(const std::vector<RecordedTexVertex>& v) {
  std::vector<Quad> out;
  for (size_t q = 0; q + 6 <= v.size(); q += 6) {
    Quad d{v[q].x, v[q].x, v[q].y, v[q].y, 0, 0, 0, 0};
    for (size_t i = q; i < q + 6; ++i) {
      d.x0 = std::min(d.x0, v[i].x);
      d.x1 = std::max(d.x1, v[i].x);
      d.y0 = std::min(d.y0, v[i].y);
      d.y1 = std::max(d.y1, v[i].y);
    }
    for (size_t i = q; i < q + 6; ++i) {
      if (v[i].x == d.x0) d.uL = v[i].u * kPage;
      if (v[i].x == d.x1) d.uR = v[i].u * kPage;
      if (v[i].y == d.y0) d.vT = v[i].v * kPage;
      if (v[i].y == d.y1) d.vB = v[i].v * kPage;
    }
    out.push_back(d);
  }
  return out;
}

// A 32 x 32 frame at the top-left of a 64 x 64 page with borders of 8 on
// every side, enabled; origin (0, 0) unless a case sets one.
class NineSliceDrawing : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    std::vector<uint8_t> pixels(kPage * kPage * 4, 0xFF);
    page = Texture_CreateFromPixels(kPage, kPage, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    ASSERT_GE(page, 0);
    entry = TexturePageEntry{0, 0, 32, 32, 0, 0, 32, 32, 32, 32, int16_t(page)};
    sprite.m_ppTPE.push_back(&entry);
    sprite.m_numb = 1;
    sprite.m_width = sprite.m_height = 32;
    sprite.m_index = 3;
    nine = new CNineSliceData(8, 8, 8, 8, true, nullptr);
    sprite.SetNineSlice(nine);
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, 640, 480, 0);
    rec->ClearRecording();
    m_debug.Clear();
  }
  void TearDown() override {
    sprite.SetNineSlice(nullptr);  // before the collector frees every object
    sprite.m_ppTPE.clear();
    if (page >= 0) Texture_Free(page);
    StopRecordedRenderer();
    InstanceTest::TearDown();
  }

  std::vector<RecordedTexVertex> Drawn() {
    std::vector<RecordedTexVertex> out = RecordedTexturedVertices(rec);
    rec->ClearRecording();
    return out;
  }
  // The layout drawn stretched with its top-left corner at (0, 0).
  std::vector<Quad> Layout(float width, float height) {
    sprite.DrawNineSlice(0, 0, width, height, 0, 0xFFFFFF, 1, 0, true);
    return QuadsOf(Drawn());
  }

  GPURecording* rec = nullptr;
  int32_t page = -1;
  TexturePageEntry entry{};
  CSprite sprite;
  CNineSliceData* nine = nullptr;
};

// ---------------------------------------------------------------------------
// The stretch path

// Borders keep their pixels while they fit, the middle takes the rest; a
// destination narrower than the borders cuts the right border, then the left
// one. Borders that cover the whole frame leave the middle out rather than
// dividing by its zero (or negative) width.
TEST_F(NineSliceDrawing, BordersAreFittedAndTheMiddleStretched) {
  struct Case {
    const char* name;
    int32_t border;  // left and right
    float width;
    float d[4];  // destination column edges
    float s[4];  // source column edges (page texels)
  };
  const Case cases[] = {
      {"64 wide", 8, 64, {0, 8, 56, 64}, {0, 8, 24, 32}},
      {"10 wide: right border shows 2 pixels", 8, 10, {0, 8, 8, 10}, {0, 8, 24, 26}},
      {"5 wide: only the left border's first 5", 8, 5, {0, 5, 5, 5}, {0, 5, 21, 21}},
      {"borders cover the frame", 16, 64, {0, 16, 16, 32}, {0, 16, 16, 32}},
      {"borders overlap", 20, 64, {0, 20, 20, 40}, {0, 20, 12, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nine->m_left = nine->m_right = c.border;
    const std::vector<Quad> q = Layout(c.width, 48);
    ASSERT_EQ(q.size(), 9u);
    for (int col = 0; col < 3; ++col) {
      for (int row = 0; row < 3; ++row) {
        const Quad& p = q[size_t(row * 3 + col)];
        EXPECT_FLOAT_EQ(p.x0, c.d[col]) << col;
        EXPECT_FLOAT_EQ(p.x1, c.d[col + 1]) << col;
        if (p.x1 > p.x0) {
          EXPECT_FLOAT_EQ(p.uL, c.s[col]) << col;
          EXPECT_FLOAT_EQ(p.uR, c.s[col + 1]) << col;
        }
      }
    }
    // Rows: 48 high is 8, 32 (16 source rows doubled) and 8.
    const float rows[4] = {0, 8, 40, 48}, sourceRows[4] = {0, 8, 24, 32};
    for (int row = 0; row < 3; ++row) {
      const Quad& p = q[size_t(row * 3)];
      EXPECT_FLOAT_EQ(p.y0, rows[row]);
      EXPECT_FLOAT_EQ(p.y1, rows[row + 1]);
      EXPECT_FLOAT_EQ(p.vT, sourceRows[row]);
      EXPECT_FLOAT_EQ(p.vB, sourceRows[row + 1]);
    }
  }
}

// A layout mirrored on one axis takes the second vertex order, so every
// triangle keeps the winding of the upright layout.
TEST_F(NineSliceDrawing, MirroredLayoutsKeepTheirWinding) {
  const auto winding = [](const std::vector<RecordedTexVertex>& v, size_t i) {
    const float ax = v[i + 1].x - v[i].x, ay = v[i + 1].y - v[i].y;
    const float bx = v[i + 2].x - v[i].x, by = v[i + 2].y - v[i].y;
    const float cross = ax * by - ay * bx;
    return cross > 0 ? 1 : (cross < 0 ? -1 : 0);
  };
  struct Case {
    float width, height;
    float first[6][2];  // the top-left patch's six vertices
  };
  const Case cases[] = {
      {64, 48, {{0, 0}, {8, 0}, {0, 8}, {0, 8}, {8, 0}, {8, 8}}},
      {-64, 48, {{0, 8}, {-8, 0}, {0, 0}, {-8, 8}, {-8, 0}, {0, 8}}},
      {64, -48, {{0, -8}, {8, 0}, {0, 0}, {8, -8}, {8, 0}, {0, -8}}},
      {-64, -48, {{0, 0}, {-8, 0}, {0, -8}, {0, -8}, {-8, 0}, {-8, -8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    sprite.DrawNineSlice(0, 0, c.width, c.height, 0, 0xFFFFFF, 1, 0, true);
    const std::vector<RecordedTexVertex> v = Drawn();
    ASSERT_EQ(v.size(), 54u);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_FLOAT_EQ(v[i].x, c.first[i][0]) << i;
      EXPECT_FLOAT_EQ(v[i].y, c.first[i][1]) << i;
    }
    for (size_t t = 0; t < v.size(); t += 3) {
      const int w = winding(v, t);
      EXPECT_TRUE(w == 0 || w == 1) << "triangle " << t / 3;
    }
  }
}

// The sprite draws place the origin scaled to the drawn size (mirrored with
// a negative scale) on the position and turn about it; the stretched draw
// ignores the origin. The colour word is alpha x 255 toward zero, clamped.
TEST_F(NineSliceDrawing, OriginAngleAndColourPlaceTheLayout) {
  sprite.m_xOrigin = 16;
  sprite.m_yOrigin = 8;
  struct Case {
    const char* name;
    std::function<void()> draw;
    size_t corner;  // the vertex of the layout's corner (0, 0): 2 when x is mirrored
    float x, y;     // where it lands
    uint32_t colour;
  };
  const Case cases[] = {
      {"origin (32, 12) at 64 x 48", [&] { SpriteDraw(&sprite, 0, 100, 50, 2, 1.5f, 0, 0x123456, 0.5f); }, 0, 68, 38,
       0x7F123456u},
      {"mirrored origin", [&] { SpriteDraw(&sprite, 0, 100, 50, -2, 1.5f, 0, 0x123456, 1.5f); }, 2, 132, 38,
       0xFF123456u},
      {"a quarter turn", [&] { SpriteDraw(&sprite, 0, 100, 50, 2, 1.5f, 90, 0xFFFFFF, -1); }, 0, 88, 82,
       0x00FFFFFFu},
      {"stretched: no origin", [&] { sprite.DrawStretched(0, 100, 50, 64, 48, 0x0000FF, 1); }, 0, 100, 50,
       0xFF0000FFu},
  };
  for (const Case& c : cases) {
    c.draw();
    const std::vector<RecordedTexVertex> v = Drawn();
    ASSERT_EQ(v.size(), 54u) << c.name;
    const RecordedTexVertex& corner = v[c.corner];
    EXPECT_NEAR(corner.x, c.x, 1e-3) << c.name;
    EXPECT_NEAR(corner.y, c.y, 1e-3) << c.name;
    EXPECT_EQ(corner.colour, c.colour) << c.name;
  }
}

// A trimmed frame's transparent margins stay empty: the patches are cut to
// the trimmed rectangle with their destinations moved in proportion, on the
// stretch path and on the cached one alike.
TEST_F(NineSliceDrawing, TrimmedFramesKeepTheirMarginsEmpty) {
  // Columns 2 .. 30 of the frame are on the page at 0 .. 28.
  entry = TexturePageEntry{0, 0, 28, 32, 2, 0, 28, 32, 32, 32, int16_t(page)};
  for (int32_t centreMode : {NINESLICE_STRETCH, NINESLICE_SINGLE}) {
    SCOPED_TRACE(centreMode);
    nine->m_tileModes[NINESLICE_CENTRE] = centreMode;
    nine->m_rebuild = true;
    const std::vector<Quad> q = Layout(64, 48);
    ASSERT_GE(q.size(), 3u);
    const float x[3][2] = {{2, 8}, {8, 56}, {56, 62}};
    const float u[3][2] = {{0, 6}, {6, 22}, {22, 28}};
    for (size_t col = 0; col < 3; ++col) {
      EXPECT_FLOAT_EQ(q[col].x0, x[col][0]) << col;
      EXPECT_FLOAT_EQ(q[col].x1, x[col][1]) << col;
      EXPECT_FLOAT_EQ(q[col].uL, u[col][0]) << col;
      EXPECT_FLOAT_EQ(q[col].uR, u[col][1]) << col;
    }
  }
}

// ---------------------------------------------------------------------------
// Tiled patches and their cache

// Tiles keep the source size: repeat cuts the last one (and its texture
// range) at the patch edge, mirror flips every other column and row, single
// draws one tile at the top-left, hidden draws nothing, and an unknown mode
// counts as single.
TEST_F(NineSliceDrawing, TiledCentresKeepTheSourceSize) {
  struct Case {
    const char* name;
    int32_t mode;
    float width;
    size_t quads;
    std::vector<Quad> centre;  // the centre's first quads, in order
  };
  const Case cases[] = {
      {"repeat over 40 x 32",
       NINESLICE_REPEAT,
       56,
       14,
       {{8, 24, 8, 24, 8, 24, 8, 24}, {24, 40, 8, 24, 8, 24, 8, 24}, {40, 48, 8, 24, 8, 16, 8, 24},
        {8, 24, 24, 40, 8, 24, 8, 24}}},
      {"mirror over 40 x 32",
       NINESLICE_MIRROR,
       56,
       14,
       {{8, 24, 8, 24, 8, 24, 8, 24}, {24, 40, 8, 24, 24, 8, 8, 24}, {40, 48, 8, 24, 8, 16, 8, 24},
        {8, 24, 24, 40, 8, 24, 24, 8}}},
      {"single", NINESLICE_SINGLE, 64, 9, {{8, 24, 8, 24, 8, 24, 8, 24}}},
      {"unknown mode 7", 7, 64, 9, {{8, 24, 8, 24, 8, 24, 8, 24}}},
      {"hidden", NINESLICE_HIDDEN, 64, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nine->m_tileModes[NINESLICE_CENTRE] = c.mode;
    nine->m_rebuild = true;
    const std::vector<Quad> q = Layout(c.width, 48);
    ASSERT_EQ(q.size(), c.quads);
    // Top row and left edge first (four quads), then the centre.
    for (size_t i = 0; i < c.centre.size(); ++i) {
      const Quad& got = q[4 + i];
      const Quad& want = c.centre[i];
      const float g[8] = {got.x0, got.x1, got.y0, got.y1, got.uL, got.uR, got.vT, got.vB};
      const float w[8] = {want.x0, want.x1, want.y0, want.y1, want.uL, want.uR, want.vT, want.vB};
      for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(g[k], w[k]) << "centre quad " << i << ", value " << k;
    }
  }
  nine->m_tileModes[NINESLICE_CENTRE] = NINESLICE_REPEAT;
}

// The cache is replayed while its key holds: "enabled" leaves it, a border
// write rebuilds it even with the same value, and so does a new size. A cache
// built while the page was missing is built again once the page is there.
TEST_F(NineSliceDrawing, TheCacheIsReplayedUntilItsKeyOrLayoutChanges) {
  const int32_t left = Variable_FindOrAddInstanceName("left");
  const int32_t enabled = Variable_FindOrAddInstanceName("enabled");
  nine->m_tileModes[NINESLICE_CENTRE] = NINESLICE_REPEAT;
  ASSERT_EQ(Layout(64, 48).size(), 14u);  // 8 patches and 3 x 2 centre tiles

  // Mark the cache: a replay shows the mark, a rebuild does not.
  const auto markCache = [&] { nine->m_pPositions[0].x = 999; };
  RValue one;
  one.flags = 0;
  RValue_InitReal(&one, 1);
  RValue eight;
  eight.flags = 0;
  RValue_InitReal(&eight, 8);

  markCache();
  ASSERT_TRUE(Variable_SetOnObject(nine, enabled, kArrayIndexNone, &one));
  EXPECT_EQ(Layout(64, 48)[0].x1, 999) << "\"enabled\" keeps the cache";
  ASSERT_TRUE(Variable_SetOnObject(nine, left, kArrayIndexNone, &eight));
  EXPECT_EQ(Layout(64, 48)[0].x1, 8) << "\"left\" rebuilds it";
  markCache();
  EXPECT_EQ(Layout(56, 48)[0].x1, 8) << "a new size rebuilds it";

  // The page is missing while the cache is built: nothing is drawn, and the
  // first draw after the page comes back shows the layout.
  entry.texture = -1;
  EXPECT_TRUE(Layout(60, 48).empty());
  entry.texture = int16_t(page);
  EXPECT_EQ(Layout(60, 48).size(), 14u);
}

// A cache larger than one batch is replayed in several, every vertex of it.
TEST_F(NineSliceDrawing, LargeCachesAreReplayedInBatches) {
  nine->m_tileModes[NINESLICE_CENTRE] = NINESLICE_REPEAT;
  // A centre of 1,600 x 1,600 units in 16 x 16 tiles: 10,000 tiles.
  const size_t tiles = 100 * 100;
  sprite.DrawNineSlice(0, 0, 1616, 1616, 0, 0xFFFFFF, 1, 0, true);
  const std::vector<RecordedTexVertex> v = Drawn();
  EXPECT_EQ(v.size(), (8 + tiles) * 6);
  EXPECT_EQ(nine->m_vertexCount, int32_t(v.size()));
  EXPECT_GT(v.size(), size_t(VertexBuilder_MaxVerts()));
}

// ---------------------------------------------------------------------------
// Script properties

// Reads and writes as script code makes them (through the class's accessors
// on its prototype), with their conversions, errors and warnings.
TEST_F(NineSliceDrawing, PropertiesReadWriteAndReport) {
  EXPECT_EQ(nine->m_kind, OBJECT_KIND_NINESLICE);
  EXPECT_STREQ(nine->m_pClassName, "NineSlice");
  ASSERT_NE(nine->m_pPrototype, nullptr);
  EXPECT_STREQ(nine->m_pPrototype->m_pClassName, "NineSlicePrototype");

  const auto id = [](const char* name) { return Variable_FindOrAddInstanceName(name); };
  const auto number = [](double x) {
    RValue v;
    v.flags = 0;
    RValue_InitReal(&v, x);
    return v;
  };
  const auto read = [&](const char* name, int32_t index) {
    RValue out;
    out.flags = 0;
    RValue_InitUndefined(&out);
    Variable_GetFromObject(nine, id(name), index, &out, false, false);
    return out;
  };
  const auto write = [&](const char* name, int32_t index, RValue value) {
    Variable_SetOnObject(nine, id(name), index, &value);
    RValue_Free(&value);
  };
  const auto array = [](std::vector<double> values) {
    RValue v;
    v.flags = 0;
    RValue_InitUndefined(&v);
    Array_CreateFromReals(&v, int32_t(values.size()), values.data());
    return v;
  };
  const auto modes = [&] {
    return std::vector<int32_t>(nine->m_tileModes, nine->m_tileModes + NINESLICE_MODE_COUNT);
  };

  // Borders: numbers out, int32 in, a rebuild either way.
  nine->m_rebuild = false;
  write("top", kArrayIndexNone, number(3.9));
  EXPECT_EQ(nine->m_top, 3);
  EXPECT_TRUE(nine->m_rebuild);
  EXPECT_EQ(read("top", kArrayIndexNone).val, 3.0);
  nine->m_rebuild = false;
  write("enabled", kArrayIndexNone, number(0));
  EXPECT_FALSE(nine->m_enabled);
  EXPECT_FALSE(nine->m_rebuild);
  EXPECT_EQ(read("enabled", kArrayIndexNone).val, 0.0);

  // Tile modes: the whole array or one element.
  RValue all = read("tilemode", kArrayIndexNone);
  ASSERT_EQ(RValue_GetKind(&all), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(all.pRefArray->m_length, 5);
  RValue_Free(&all);
  write("tilemode", kArrayIndexNone, array({1, 1, 1, 1, 9}));
  EXPECT_EQ(modes(), (std::vector<int32_t>{1, 1, 1, 1, 0}));
  EXPECT_TRUE(m_debug.Contains(
      "Invalid mode (9) passed to tilemode property in nineslice, defaulting to stretch mode\n"));
  write("tilemode", 2, number(7));
  EXPECT_EQ(modes(), (std::vector<int32_t>{1, 1, 7, 1, 0}));
  EXPECT_EQ(read("tilemode", 2).val, 7.0);
  write("tilemode", kArrayIndexNone, number(4));  // not an array: ignored
  EXPECT_EQ(modes(), (std::vector<int32_t>{1, 1, 7, 1, 0}));
  EXPECT_EQ(m_errors.Text(), "");

  struct Failure {
    std::function<void()> access;
    const char* message;
  };
  const Failure failures[] = {
      {[&] { read("left", 0); }, "trying to index a property which is not an array"},
      {[&] { write("enabled", 1, number(1)); }, "trying to index a property which is not an array"},
      {[&] { read("tilemode", 5); }, "trying to access index 5 from an array with 5 elements"},
      {[&] { write("tilemode", 6, number(1)); }, "trying to access index 6 from an array with 5 elements"},
      {[&] { write("tilemode", kArrayIndexNone, array({1, 2})); },
       "Array passed to tilemode property is too small - should have 5 elements"},
  };
  for (const Failure& f : failures) {
    m_errors.Clear();
    f.access();
    EXPECT_TRUE(m_errors.Contains(f.message)) << f.message << " / got: " << m_errors.Text();
  }
  EXPECT_EQ(modes(), (std::vector<int32_t>{1, 1, 7, 1, 0}));
}

// Under the collector the sprite's proxy keeps its nine-slice object alive
// while attached; once detached the object is collected. With the collector
// off the sprite deletes the object it replaces.
TEST_F(NineSliceDrawing, TheSpriteKeepsItsNineSliceAlive) {
  GC_CollectAll();
  EXPECT_TRUE(IsLive(nine));
  ASSERT_NE(sprite.m_pProxy, nullptr);
  EXPECT_EQ(sprite.m_pProxy->m_kind, OBJECT_KIND_CONTAINER);
  sprite.SetNineSlice(nullptr);
  EXPECT_EQ(sprite.m_pProxy, nullptr);
  GC_CollectAll();
  EXPECT_FALSE(IsLive(nine));

  g_GCActive = false;
  auto* first = new CNineSliceData();
  sprite.SetNineSlice(first);
  EXPECT_EQ(sprite.m_pProxy, nullptr);
  sprite.SetNineSlice(new CNineSliceData());
  EXPECT_FALSE(IsLive(first));
  sprite.SetNineSlice(nullptr);
  g_GCActive = true;
  nine = nullptr;
}

// ---------------------------------------------------------------------------
// Pixels on headless OpenGL

[[maybe_unused]] const bool kNineSliceRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

// Texel (x, y) of the 32 x 32 frame: red 2 + 4x, green 2 + 4y.
uint32_t Texel(int x, int y) { return 0xFF800000u | uint32_t(2 + 4 * y) << 8 | uint32_t(2 + 4 * x); }

class NineSlicePixels : public devicefixture::Renderer {
 protected:
  void TearDown() override {
    Surface_ResetTargets();
    Surface_FreeAll();
    if (page >= 0) Texture_Free(page);
    g_CameraManager.StaticRelease();
    devicefixture::Renderer::TearDown();
  }
  int32_t page = -1;
};

// Frame 32 x 32 with borders 8 drawn at 64 x 48 into an rgba8 surface: the
// borders land texel for texel, the middle shows each texel three columns
// wide and two rows high.
TEST_F(NineSlicePixels, ALayoutFillsItsSurfaceTexelForTexel) {
  constexpr int kW = 64, kH = 48;
  if (!GPU_GLCanStart() || !Start(GPUBackendKind::GL, kW, kH)) GTEST_SKIP() << "no headless OpenGL context";
  Start_Frame();
  g_CameraManager.StaticInit();
  GR_InitDefaultViewCamera();
  GR_ResetCameraCache();
  Surface_ResetTargets();
  GR_D3D_SetLinearFiltering(false);
  Graphics_SetDrawDepth(0);

  std::vector<uint32_t> texels(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) texels[size_t(y * 32 + x)] = Texel(x, y);
  page = Texture_CreateFromPixels(32, 32, texels.data(), uint32_t(texels.size() * 4), eSurfaceFormat_RGBA8);
  ASSERT_GE(page, 0);
  TexturePageEntry entry{0, 0, 32, 32, 0, 0, 32, 32, 32, 32, int16_t(page)};

  const bool collector = g_GCActive;
  g_GCActive = false;  // the sprite deletes its own nine-slice object
  CSprite sprite;
  sprite.m_ppTPE.push_back(&entry);
  sprite.m_numb = 1;
  sprite.m_width = sprite.m_height = 32;
  sprite.SetNineSlice(new CNineSliceData(8, 8, 8, 8, true, nullptr));

  const int32_t surface = Surface_Create(kW, kH, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(surface, 0);
  ASSERT_TRUE(Surface_SetTarget(0, surface));
  GR_D3D_Clear(0xFF000000u, 1.0f, 3);
  sprite.DrawStretched(0, 0, 0, kW, kH, 0xFFFFFF, 1);
  VertexBuilder_Flush();
  ASSERT_TRUE(Surface_ResetTarget());
  sprite.m_ppTPE.clear();
  sprite.SetNineSlice(nullptr);
  g_GCActive = collector;

  std::unique_ptr<TBitmap> bitmap = GR_Surface_Screenshot_Part(surface, 0, 0, kW, kH);
  ASSERT_NE(bitmap, nullptr);
  int32_t pitch = 0;
  const uint8_t* rows = bitmap->Lock(0, &pitch);
  // Destination pixel to frame texel: borders 1:1, the middle 3 x 2 per texel.
  const auto column = [](int x) { return x < 8 ? x : x < 56 ? 8 + (x - 8) / 3 : 24 + (x - 56); };
  const auto row = [](int y) { return y < 8 ? y : y < 40 ? 8 + (y - 8) / 2 : 24 + (y - 40); };
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, rows + size_t(y) * size_t(pitch) + size_t(x) * 4, 4);
      ASSERT_EQ(pixel, Texel(column(x), row(y))) << x << ", " << y;
    }
  }
}

}  // namespace nineslice_test
