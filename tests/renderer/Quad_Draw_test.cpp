// The textured quads on the recording device: where each primitive puts its
// corners and texture coordinates and in which vertex order, the alpha byte
// each one makes, the angle below which a quad is not turned, trimming of
// page-entry parts, the corner numbers shaders read, what a missing page or
// entry draws, the two tiled fills, and that draws of one page share a batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Quad.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "RecordedFrame.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace quad_draw_test {

struct Vertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(Vertex) == 24);

constexpr float kDepth = 5.0f;

// A 64 x 32 page and an entry on it: the 20 x 10 source rectangle at (8, 4)
// shows the crop rectangle at (3, 2) of a 26 x 14 image.
class QuadDraw : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    page = MakeSlot(64, 32);
    other = MakeSlot(16, 16);
    entry = TexturePageEntry{8, 4, 20, 10, 3, 2, 20, 10, 26, 14, int16_t(page)};
    Graphics_SetDrawDepth(kDepth);
    GR_Draw_Set_Alpha(1);
    g_ShaderCornerIds = false;
  }
  void TearDown() override {
    VertexBuilder_Flush();
    g_ShaderCornerIds = false;
    GR_Draw_Set_Alpha(1);
    Graphics_SetDrawDepth(0);
    for (int32_t slot : m_slots) Texture_Free(slot);
    RecordedFrame::TearDown();
  }

  int32_t MakeSlot(int32_t w, int32_t h) {
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4, 0xFF);
    const int32_t slot = Texture_CreateFromPixels(w, h, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    EXPECT_GE(slot, 0);
    m_slots.push_back(slot);
    return slot;
  }

  // Every vertex drawn so far, in order (the batch is flushed first).
  std::vector<Vertex> Drawn() {
    VertexBuilder_Flush();
    std::vector<Vertex> out;
    for (const GPURecordedDraw& d : rec->Draws()) {
      EXPECT_EQ(d.stride, 24);
      const size_t start = out.size();
      out.resize(start + d.count);
      std::memcpy(out.data() + start, d.vertices.data(), size_t(d.count) * 24);
    }
    return out;
  }

  int32_t page = -1, other = -1;
  TexturePageEntry entry{};

 private:
  std::vector<int32_t> m_slots;
};

// A quad as its corners top-left, top-right, bottom-right, bottom-left and
// the texture rectangle.
struct Quad {
  float x[4], y[4];
  float ul, vt, ur, vb;
};

// Checks six vertices against a quad in the order the corners are listed.
void ExpectVertices(const Vertex* v, const Quad& q, const int (&order)[6]) {
  const float us[4] = {q.ul, q.ur, q.ur, q.ul}, vs[4] = {q.vt, q.vt, q.vb, q.vb};
  for (int i = 0; i < 6; ++i) {
    const int k = order[i];
    EXPECT_FLOAT_EQ(v[i].x, q.x[k]) << "vertex " << i;
    EXPECT_FLOAT_EQ(v[i].y, q.y[k]) << "vertex " << i;
    EXPECT_FLOAT_EQ(v[i].u, us[k]) << "vertex " << i;
    EXPECT_FLOAT_EQ(v[i].v, vs[k]) << "vertex " << i;
    EXPECT_EQ(v[i].z, kDepth) << "vertex " << i;
  }
}

// top-left, top-right, bottom-right, bottom-right, bottom-left, top-left
constexpr int kStandard[6] = {0, 1, 2, 2, 3, 0};
// Split along the other diagonal: top-left, top-right, bottom-left,
// top-right, bottom-right, bottom-left.
constexpr int kPartOrder[6] = {0, 1, 3, 1, 2, 3};

// ---------------------------------------------------------------------------
// Placement, texture coordinates and vertex order

TEST_F(QuadDraw, EachPrimitivePlacesItsCornersAndTextureRectangle) {
  struct Case {
    const char* name;
    std::function<bool()> draw;
    Quad quad;
    const int (&order)[6];
  };
  // Texture rectangle of the whole entry on the 64 x 32 page.
  const float eu0 = 8.0f / 64, ev0 = 4.0f / 32, eu1 = 28.0f / 64, ev1 = 14.0f / 32;
  const Case cases[] = {
      {"whole slot", [&] { return Texture_Draw(page, 10, 20); },
       {{10, 74, 74, 10}, {20, 20, 52, 52}, 0, 0, 1, 1}, kStandard},
      {"whole entry at its crop offset", [&] { return TPE_Draw(&entry, 10, 20); },
       {{13, 33, 33, 13}, {22, 22, 32, 32}, eu0, ev0, eu1, ev1}, kStandard},
      {"slot about its origin, scaled",
       [&] { return Texture_DrawExt(page, 4, 2, 100, 50, 2, 0.5f, 0, 0xFFFFFF, 1); },
       {{92, 220, 220, 92}, {49, 49, 65, 65}, 0, 0, 1, 1}, kStandard},
      // Origin (0, 0): the crop offset 3 lands 3 x x scale right of x.
      {"entry with origin 0 moves by its offset times the scale",
       [&] { return TPE_DrawExt(&entry, 0, 0, 100, 50, 2, 1, 0, 0xFFFFFF, 1); },
       {{106, 146, 146, 106}, {52, 52, 62, 62}, eu0, ev0, eu1, ev1}, kStandard},
      {"entry with origin inside the image, mirrored",
       [&] { return TPE_DrawExt(&entry, 13, 7, 100, 50, -1, 1, 0, 0xFFFFFF, 1); },
       {{110, 90, 90, 110}, {45, 45, 55, 55}, eu0, ev0, eu1, ev1}, kStandard},
      {"part of a slot", [&] { return Texture_DrawPart(page, 16, 8, 8, 4, 10, 20, 2, 3, 0, 0xFFFFFF, 1); },
       {{10, 26, 26, 10}, {20, 20, 32, 32}, 0.25f, 0.25f, 0.375f, 0.375f}, kStandard},
      {"general part of a slot",
       [&] { return Texture_DrawGeneral(page, 16, 8, 8, 4, 10, 20, 2, 3, 0, 0, 0, 0, 0, 1); },
       {{10, 26, 26, 10}, {20, 20, 32, 32}, 0.25f, 0.25f, 0.375f, 0.375f}, kStandard},
      // Inside the crop rectangle: image (5, 4) is page (8 + 2, 4 + 2).
      {"general part of an entry",
       [&] { return TPE_DrawGeneral(&entry, 5, 4, 6, 3, 10, 20, 1, 1, 0, 0, 0, 0, 0, 1); },
       {{10, 16, 16, 10}, {20, 20, 23, 23}, 10.0f / 64, 6.0f / 32, 16.0f / 64, 9.0f / 32}, kStandard},
      {"part of an entry", [&] { return TPE_DrawPart(&entry, 5, 4, 6, 3, 10, 20, 2, 1, 0, 0xFFFFFF, 1); },
       {{10, 22, 22, 10}, {20, 20, 23, 23}, 10.0f / 64, 6.0f / 32, 16.0f / 64, 9.0f / 32}, kPartOrder},
      {"entry on four points",
       [&] { return TPE_DrawPos(&entry, 1, 2, 30, 4, 28, 40, -3, 35, 0xFFFFFF, 1); },
       {{1, 30, 28, -3}, {2, 4, 40, 35}, eu0, ev0, eu1, ev1}, kStandard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    EXPECT_TRUE(c.draw());
    const std::vector<Vertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    ExpectVertices(v.data(), c.quad, c.order);
  }
}

TEST_F(QuadDraw, ASlotWithoutSizeDrawsAndStaysEightByEight) {
  CTexture* t = Texture_Get(other);
  t->width = 0;
  EXPECT_TRUE(Texture_DrawExt(other, 0, 0, 10, 20, 1, 1, 0, 0xFFFFFF, 1));
  const std::vector<Vertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  ExpectVertices(v.data(), {{10, 18, 18, 10}, {20, 20, 28, 28}, 0, 0, 1, 1}, kStandard);
  EXPECT_EQ(t->width, 8);
  EXPECT_EQ(t->height, 8);
  EXPECT_EQ(t->invGpuWidth, 0.125f);
  EXPECT_EQ(t->gpuWidth, 8);
}

// ---------------------------------------------------------------------------
// Turning

TEST_F(QuadDraw, EachPrimitiveTurnsOnlyFromItsThreshold) {
  struct Case {
    const char* name;
    std::function<bool(float angle)> draw;
    float threshold;
  };
  // Each draws a quad whose top-left corner sits at (10, 20) and whose top
  // edge runs 8 pixels right when unturned.
  const Case cases[] = {
      {"slot, scaled", [&](float a) { return Texture_DrawExt(other, 0, 0, 10, 20, 0.5f, 1, a, 0xFFFFFF, 1); }, 0.001f},
      {"entry, scaled", [&](float a) { return TPE_DrawExt(&entry, 3, 2, 10, 20, 0.4f, 1, a, 0xFFFFFF, 1); }, 0.001f},
      {"slot part", [&](float a) { return Texture_DrawPart(page, 0, 0, 8, 4, 10, 20, 1, 1, a, 0xFFFFFF, 1); },
       0.001f},
      {"entry part", [&](float a) { return TPE_DrawPart(&entry, 3, 2, 8, 4, 10, 20, 1, 1, a, 0xFFFFFF, 1); },
       0.001f},
      {"general slot part",
       [&](float a) { return Texture_DrawGeneral(page, 0, 0, 8, 4, 10, 20, 1, 1, a, 0, 0, 0, 0, 1); }, 0.0001f},
      {"general entry part",
       [&](float a) { return TPE_DrawGeneral(&entry, 3, 2, 8, 4, 10, 20, 1, 1, a, 0, 0, 0, 0, 1); }, 0.0001f},
  };
  const float pi = 3.14159265f;
  for (const Case& c : cases) {
    for (const float angle : {0.0005f, pi / 2}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(angle));
      rec->ClearRecording();
      ASSERT_TRUE(c.draw(angle));
      const std::vector<Vertex> v = Drawn();
      ASSERT_EQ(v.size(), 6u);
      EXPECT_FLOAT_EQ(v[0].x, 10);
      EXPECT_FLOAT_EQ(v[0].y, 20);
      // The top-right corner is the second vertex in every order.
      if (angle < c.threshold) {
        EXPECT_EQ(v[1].x, 18.0f);
        EXPECT_EQ(v[1].y, 20.0f);
      } else {
        // x + 8 cos a, y - 8 sin a: a positive angle turns up the screen.
        EXPECT_NEAR(v[1].x, 10 + 8 * std::cos(angle), 1e-4);
        EXPECT_NEAR(v[1].y, 20 - 8 * std::sin(angle), 1e-4);
        EXPECT_NE(v[1].y, 20.0f);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Colour and alpha

TEST_F(QuadDraw, EachPrimitiveTruncatesOrRoundsItsAlpha) {
  struct Case {
    const char* name;
    std::function<bool(float alpha)> draw;
    bool rounded;
  };
  const uint32_t colour = 0x123456;
  const Case cases[] = {
      {"slot, scaled", [&](float a) { return Texture_DrawExt(page, 0, 0, 0, 0, 1, 1, 0, colour, a); }, false},
      {"entry, scaled", [&](float a) { return TPE_DrawExt(&entry, 0, 0, 0, 0, 1, 1, 0, colour, a); }, false},
      {"slot part", [&](float a) { return Texture_DrawPart(page, 0, 0, 8, 8, 0, 0, 1, 1, 0, colour, a); }, false},
      {"entry part", [&](float a) { return TPE_DrawPart(&entry, 3, 2, 8, 8, 0, 0, 1, 1, 0, colour, a); }, false},
      {"general slot part",
       [&](float a) { return Texture_DrawGeneral(page, 0, 0, 8, 8, 0, 0, 1, 1, 0, colour, colour, colour, colour, a); },
       false},
      {"general entry part",
       [&](float a) {
         return TPE_DrawGeneral(&entry, 3, 2, 8, 8, 0, 0, 1, 1, 0, colour, colour, colour, colour, a);
       },
       true},
      {"entry on four points", [&](float a) { return TPE_DrawPos(&entry, 0, 0, 1, 0, 1, 1, 0, 1, colour, a); }, false},
      {"tiled slot",
       [&](float a) { return Texture_DrawTiled(page, 0, 0, 0, 0, 1, 1, false, false, 0, 0, 0, 0, colour, a); },
       true},
      {"tiled entry",
       [&](float a) { return TPE_DrawTiled(&entry, 0, 0, 0, 0, 1, 1, false, false, 0, 0, 0, 0, colour, a); },
       false},
  };
  struct AlphaCase {
    float alpha;
    uint32_t truncated, rounded;
  };
  const AlphaCase alphas[] = {{0.5f, 127, 128}, {0.999f, 254, 255}, {1.5f, 255, 255}, {-0.25f, 0, 0}};
  for (const Case& c : cases) {
    for (const AlphaCase& a : alphas) {
      SCOPED_TRACE(std::string(c.name) + " at alpha " + std::to_string(a.alpha));
      rec->ClearRecording();
      ASSERT_TRUE(c.draw(a.alpha));
      const std::vector<Vertex> v = Drawn();
      ASSERT_FALSE(v.empty());
      const uint32_t want = ((c.rounded ? a.rounded : a.truncated) << 24) | colour;
      for (const Vertex& p : v) EXPECT_EQ(p.colour, want);
    }
  }
}

TEST_F(QuadDraw, UntransformedDrawsAreWhiteAtTheDrawAlpha) {
  GR_Draw_Set_Colour(0x00FF00);  // the draw colour is not theirs
  GR_Draw_Set_Alpha(0.5f);
  EXPECT_TRUE(Texture_Draw(page, 0, 0));
  EXPECT_TRUE(TPE_Draw(&entry, 0, 0));
  const std::vector<Vertex> v = Drawn();
  ASSERT_EQ(v.size(), 12u);
  // The byte 127, read as 127 / 255 and made a byte again.
  for (const Vertex& p : v) EXPECT_EQ(p.colour, 0x7FFFFFFFu);
  GR_Draw_Set_Colour(0xFFFFFF);
}

// Corner n carries n & 1 in red's lowest bit and n >> 1 in blue's.
int CornerCode(uint32_t colour) { return int(colour & 1) | int((colour >> 16) & 1) << 1; }

// The screen corner of a vertex within its quad: 0 top-left, 1 top-right,
// 2 bottom-right, 3 bottom-left.
int ScreenCorner(const Vertex* quad, int n, const Vertex& p) {
  float minX = quad[0].x, minY = quad[0].y;
  for (int i = 0; i < n; ++i) minX = std::min(minX, quad[i].x), minY = std::min(minY, quad[i].y);
  const bool left = p.x == minX, top = p.y == minY;
  return top ? (left ? 0 : 1) : (left ? 3 : 2);
}

TEST_F(QuadDraw, CornerIdsFollowEachPrimitivesNumbering) {
  g_ShaderCornerIds = true;
  g_CullRect = CullRect{0, 0, 20, 10};
  struct Case {
    const char* name;
    std::function<bool(uint32_t colour)> draw;
    // The corner code shown at the top-left, top-right, bottom-right and
    // bottom-left corner; -1: no coding (one colour as given).
    int codes[4];
    bool white = false;  // white at the draw alpha whatever the colour
  };
  const Case cases[] = {
      {"whole slot", [&](uint32_t) { return Texture_Draw(page, 0, 0); }, {0, 1, 2, 3}, true},
      {"whole entry", [&](uint32_t) { return TPE_Draw(&entry, 0, 0); }, {0, 1, 2, 3}, true},
      {"entry, scaled", [&](uint32_t c) { return TPE_DrawExt(&entry, 0, 0, 0, 0, 1, 1, 0, c, 1); }, {0, 1, 2, 3}},
      {"entry part", [&](uint32_t c) { return TPE_DrawPart(&entry, 3, 2, 8, 8, 0, 0, 1, 1, 0, c, 1); },
       {0, 1, 2, 3}},
      {"general entry part",
       [&](uint32_t c) { return TPE_DrawGeneral(&entry, 3, 2, 8, 8, 0, 0, 1, 1, 0, c, c, c, c, 1); },
       {0, 1, 2, 3}},
      {"entry on four points", [&](uint32_t c) { return TPE_DrawPos(&entry, 0, 0, 9, 0, 9, 9, 0, 9, c, 1); },
       {0, 1, 2, 3}},
      // The one draw numbered from the bottom-left.
      {"tiled entry",
       [&](uint32_t c) { return TPE_DrawTiled(&entry, 0, 0, 0, 0, 1, 1, true, false, 0, 0, 0, 0, c, 1); },
       {1, 2, 3, 0}},
      {"slot, scaled", [&](uint32_t c) { return Texture_DrawExt(page, 0, 0, 0, 0, 1, 1, 0, c, 1); },
       {-1, -1, -1, -1}},
      {"slot part", [&](uint32_t c) { return Texture_DrawPart(page, 0, 0, 8, 8, 0, 0, 1, 1, 0, c, 1); },
       {-1, -1, -1, -1}},
      {"general slot part",
       [&](uint32_t c) { return Texture_DrawGeneral(page, 0, 0, 8, 8, 0, 0, 1, 1, 0, c, c, c, c, 1); },
       {-1, -1, -1, -1}},
      {"tiled slot",
       [&](uint32_t c) { return Texture_DrawTiled(page, 0, 0, 0, 0, 1, 1, false, false, 0, 0, 0, 0, c, 1); },
       {-1, -1, -1, -1}},
  };
  // White comes from the cache, other colours from the shared array.
  for (const uint32_t colour : {0xFFFFFFu, 0x123456u}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (colour == 0xFFFFFF ? " in white" : " in colour"));
      rec->ClearRecording();
      ASSERT_TRUE(c.draw(colour));
      const std::vector<Vertex> v = Drawn();
      ASSERT_GE(v.size(), 6u);
      const int n = 6;
      const uint32_t drawnColour = c.white ? 0xFFFFFFu : colour;
      for (int i = 0; i < n; ++i) {
        const int at = ScreenCorner(v.data(), n, v[i]);
        const int code = c.codes[at];
        if (code < 0) {
          EXPECT_EQ(v[i].colour, 0xFF000000u | colour) << "vertex " << i;
        } else {
          EXPECT_EQ(CornerCode(v[i].colour), code) << "vertex " << i;
          EXPECT_EQ(v[i].colour & 0xFFFEFFFEu, (0xFF000000u | drawnColour) & 0xFFFEFFFEu) << "vertex " << i;
        }
      }
    }
  }
}

TEST(QuadColours, WhiteIsCachedPerAlphaAndOtherColoursShareOneArray) {
  g_ShaderCornerIds = true;
  const uint32_t* w = GR_GetQuadColours(0xFFFFFF, 1.0f);
  EXPECT_EQ(std::vector<uint32_t>(w, w + 4),
            (std::vector<uint32_t>{0xFFFEFFFEu, 0xFFFEFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}));
  // Within 0.0001 of the cached alpha the cache is kept.
  w = GR_GetQuadColours(0xFFFFFF, 1.00005f);
  EXPECT_EQ(w[0], 0xFFFEFFFEu);
  w = GR_GetQuadColours(0xFFFFFF, 0.5f);
  EXPECT_EQ(w[0], 0x7FFEFFFEu);
  g_ShaderCornerIds = false;
  w = GR_GetQuadColours(0xFFFFFF, 0.5f);
  EXPECT_EQ(std::vector<uint32_t>(w, w + 4), std::vector<uint32_t>(4, 0x7FFFFFFFu));
  const uint32_t* c = GR_GetQuadColours(0x00123457, 2.0f);
  EXPECT_EQ(std::vector<uint32_t>(c, c + 4), std::vector<uint32_t>(4, 0xFF123457u));
  c = GR_GetQuadColours(0x00123457, std::nanf(""));
  EXPECT_EQ(c[0], 0x00123457u);
  GR_GetQuadColours(0xFFFFFF, 1.0f);
}

// ---------------------------------------------------------------------------
// Trimming of entry parts

TEST_F(QuadDraw, EntryPartsAreCutToTheCropRectangle) {
  struct Case {
    const char* name;
    float left, top, width, height, xscale, yscale;
    bool drawn;
    // Top-left corner, size on screen, texture rectangle.
    float x, y, w, h, ul, vt, ur, vb;
  };
  // The crop rectangle is image (3, 2) to (23, 12), page (8, 4) to (28, 14).
  const Case cases[] = {
      {"inside", 5, 4, 6, 3, 1, 1, true, 100, 50, 6, 3, 10, 6, 16, 9},
      // 3 pixels of transparent margin: the quad moves 3 x 2 right and loses
      // them, likewise 2 x 3 down.
      {"from the image corner", 0, 0, 10, 5, 2, 3, true, 106, 56, 14, 9, 8, 4, 15, 7},
      {"past the crop's right and bottom", 20, 10, 10, 10, 1, 1, true, 100, 50, 3, 2, 25, 12, 28, 14},
      {"entirely in the right margin", 23, 2, 3, 3, 1, 1, false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"entirely in the top margin", 3, 0, 5, 2, 1, 1, false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"of no width", 5, 4, 0, 3, 1, 1, false, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool general : {false, true}) {
      SCOPED_TRACE(general ? "general" : "part");
      rec->ClearRecording();
      const bool ok =
          general ? TPE_DrawGeneral(&entry, c.left, c.top, c.width, c.height, 100, 50, c.xscale, c.yscale, 0, 0, 0,
                                    0, 0, 1)
                  : TPE_DrawPart(&entry, c.left, c.top, c.width, c.height, 100, 50, c.xscale, c.yscale, 0, 0, 1);
      EXPECT_TRUE(ok);
      const std::vector<Vertex> v = Drawn();
      if (!c.drawn) {
        EXPECT_TRUE(v.empty());
        continue;
      }
      ASSERT_EQ(v.size(), 6u);
      const Quad q{{c.x, c.x + c.w, c.x + c.w, c.x},
                   {c.y, c.y, c.y + c.h, c.y + c.h},
                   c.ul / 64,
                   c.vt / 32,
                   c.ur / 64,
                   c.vb / 32};
      ExpectVertices(v.data(), q, general ? kStandard : kPartOrder);
    }
  }
}

TEST_F(QuadDraw, APartOfAScaledEntryMapsThroughItsPageToCropRatio) {
  // The 20 x 10 crop rectangle comes from a 10 x 20 page rectangle.
  entry.width = 10;
  entry.height = 20;
  EXPECT_TRUE(TPE_DrawPart(&entry, 7, 4, 4, 5, 0, 0, 1, 1, 0, 0xFFFFFF, 1));
  const std::vector<Vertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  // Crop (4, 2) size 4 x 5 is page (8 + 2, 4 + 4) size 2 x 10.
  ExpectVertices(v.data(), {{0, 4, 4, 0}, {0, 0, 5, 5}, 10.0f / 64, 8.0f / 32, 12.0f / 64, 18.0f / 32}, kPartOrder);
}

// ---------------------------------------------------------------------------
// Missing pages and entries

TEST_F(QuadDraw, RawDrawsSkipAMissingPageAndEntryDrawsShowTheFallback) {
  const int32_t missing = Texture_CreateFromPageImage(nullptr, 0, false);
  ASSERT_GE(missing, 0);
  CTexture* m = Texture_Get(missing);
  m->width = m->gpuWidth = 64;
  m->height = m->gpuHeight = 32;
  m->invGpuWidth = 1.0f / 64;
  m->invGpuHeight = 1.0f / 32;
  static TexturePageEntry fallback{};
  fallback.texture = int16_t(other);
  g_EmbeddedImages = {{"fallbacktexture", &fallback}};
  Texture_FindFallback();
  TexturePageEntry onMissing = entry;
  onMissing.texture = int16_t(missing);

  struct Case {
    const char* name;
    std::function<bool()> draw;
    bool drawn;
  };
  const Case cases[] = {
      {"whole slot", [&] { return Texture_Draw(missing, 0, 0); }, false},
      {"slot, scaled", [&] { return Texture_DrawExt(missing, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1); }, false},
      {"slot part", [&] { return Texture_DrawPart(missing, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 1); }, false},
      {"general slot part",
       [&] { return Texture_DrawGeneral(missing, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1); }, false},
      {"tiled slot",
       [&] { return Texture_DrawTiled(missing, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1); },
       false},
      {"whole entry", [&] { return TPE_Draw(&onMissing, 0, 0); }, true},
      {"entry, scaled", [&] { return TPE_DrawExt(&onMissing, 0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1); }, true},
      {"entry part", [&] { return TPE_DrawPart(&onMissing, 3, 2, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 1); }, true},
      {"general entry part",
       [&] { return TPE_DrawGeneral(&onMissing, 3, 2, 4, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1); }, true},
      {"entry on four points", [&] { return TPE_DrawPos(&onMissing, 0, 0, 1, 0, 1, 1, 0, 1, 0xFFFFFF, 1); }, true},
      {"tiled entry",
       [&] { return TPE_DrawTiled(&onMissing, 0, 0, 0, 0, 1, 1, false, false, 0, 0, 0, 0, 0xFFFFFF, 1); }, true},
  };
  D3DTexture* const lent = Texture_Get(other)->texture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    EXPECT_EQ(c.draw(), c.drawn);
    VertexBuilder_Flush();
    const std::vector<GPURecordedDraw>& draws = rec->Draws();
    EXPECT_EQ(draws.size(), c.drawn ? 1u : 0u);
    if (c.drawn) {
      EXPECT_TRUE(Texture_Get(missing)->borrowed);
      EXPECT_EQ(Texture_Get(missing)->texture, lent);
      // Stretched over the entry's source rectangle of the page.
      const std::vector<Vertex> v = Drawn();
      ASSERT_FALSE(v.empty());
      EXPECT_FLOAT_EQ(v[0].u, 8.0f / 64);
      EXPECT_FLOAT_EQ(v[0].v, 4.0f / 32);
    }
  }
  g_EmbeddedImages.clear();
  Texture_FindFallback();
  Texture_Free(missing);
}

TEST_F(QuadDraw, AMissingEntryDrawsNothing) {
  g_CullRect = CullRect{0, 0, 100, 100};
  const std::function<bool()> draws[] = {
      [] { return TPE_Draw(nullptr, 0, 0); },
      [] { return TPE_DrawExt(nullptr, 0, 0, 0, 0, 1, 1, 0, 0, 1); },
      [] { return TPE_DrawPart(nullptr, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0, 1); },
      [] { return TPE_DrawGeneral(nullptr, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1); },
      [] { return TPE_DrawPos(nullptr, 0, 0, 1, 0, 1, 1, 0, 1, 0, 1); },
      [] { return TPE_DrawTiled(nullptr, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0, 1); },
      [] { return Texture_Draw(-1, 0, 0); },
      [] { return Texture_DrawExt(g_TextureCount + 5, 0, 0, 0, 0, 1, 1, 0, 0, 1); },
  };
  for (size_t i = 0; i < std::size(draws); ++i) EXPECT_FALSE(draws[i]()) << i;
  EXPECT_TRUE(Drawn().empty());
}

// ---------------------------------------------------------------------------
// Tiled fills

TEST_F(QuadDraw, ARawTiledFillStartsAtTheLastWholeTileBeforeTheArea) {
  struct Case {
    const char* name;
    float x, y, xscale;
    bool htiled, vtiled;
    float areaLeft, areaTop, areaWidth, areaHeight;
    std::vector<float> columns, rows;  // tile starts (origin 0)
  };
  // The 64 x 32 slot at x scale 0.5: 32-pixel tiles across, 32 down.
  const Case cases[] = {
      {"from -5", -5, 0, 0.5f, true, false, 0, 0, 100, 0, {-5, 27, 59, 91}, {0}},
      {"from 40: one tile back", 40, 0, 0.5f, true, false, 0, 0, 100, 0, {-24, 8, 40, 72}, {0}},
      {"area far to the right", -5, 0, 0.5f, true, false, 200, 0, 100, 0, {187, 219, 251, 283}, {0}},
      {"down as well", -5, 10, 0.5f, true, true, 0, 0, 40, 40, {-5, 27}, {-22, 10}},
      // Untiled axes keep the given coordinate, rounded half to even.
      {"untiled at 12.5", 12.5f, 13.5f, 0.5f, false, false, 500, 500, 10, 10, {12}, {14}},
      {"down only", 12.5f, 40, 0.5f, false, true, 0, 0, 0, 64, {12}, {-24, 8, 40}},
      // A 38.4-pixel tile steps by 38 and draws 38.4 wide.
      {"fractional tile", 0, 0, 0.6f, true, false, 0, 0, 80, 0, {0, 38, 76}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    EXPECT_TRUE(Texture_DrawTiled(page, 0, 0, c.x, c.y, c.xscale, 1, c.htiled, c.vtiled, c.areaLeft, c.areaTop,
                                  c.areaWidth, c.areaHeight, 0xFFFFFF, 1));
    VertexBuilder_Flush();
    // One fan of four vertices per tile (top-left, top-right, bottom-right,
    // bottom-left; drawn as the triangles 0 1 2 and 0 2 3), columns outside,
    // rows inside.
    std::vector<std::pair<float, float>> seen, want;
    for (const GPURecordedDraw& d : rec->Draws()) {
      ASSERT_EQ(d.count, 6u);
      Vertex v[6];
      std::memcpy(v, d.vertices.data(), sizeof v);
      seen.emplace_back(v[0].x, v[0].y);
      const float w = 64 * c.xscale;
      EXPECT_FLOAT_EQ(v[1].x - v[0].x, w);
      EXPECT_EQ(v[2].x, v[1].x);
      EXPECT_EQ(v[2].y - v[1].y, 32.0f);
      EXPECT_EQ(v[5].x, v[0].x);
      EXPECT_EQ(v[5].y, v[2].y);
      EXPECT_EQ(v[2].u, 1.0f);
      EXPECT_EQ(v[2].v, 1.0f);
    }
    for (float cx : c.columns)
      for (float cy : c.rows) want.emplace_back(cx, cy);
    EXPECT_EQ(seen, want);
  }
}

TEST_F(QuadDraw, ARawTiledFillPlacesTheOriginAndRefusesTilesUnderAPixel) {
  EXPECT_TRUE(Texture_DrawTiled(other, 4, 2, 0, 0, 2, 1, false, false, 0, 0, 0, 0, 0xFFFFFF, 1));
  const std::vector<Vertex> v = Drawn();
  ASSERT_EQ(v.size(), 6u);
  EXPECT_EQ(v[0].x, -8.0f);
  EXPECT_EQ(v[0].y, -2.0f);
  rec->ClearRecording();
  // 16 x 0.05 = 0.8: a tile of no whole pixel.
  EXPECT_FALSE(Texture_DrawTiled(other, 0, 0, 0, 0, 0.05f, 1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1));
  EXPECT_FALSE(Texture_DrawTiled(other, 0, 0, 0, 0, 1, -1, true, true, 0, 0, 100, 100, 0xFFFFFF, 1));
  // 1-pixel tiles over 4,000 x 2,000: 8 million, past what a fill writes.
  EXPECT_FALSE(Texture_DrawTiled(other, 0, 0, 0, 0, 0.0625f, 0.0625f, true, true, 0, 0, 4000, 2000, 0xFFFFFF, 1));
  // An endless area has nothing sensible to fill.
  EXPECT_TRUE(Texture_DrawTiled(other, 0, 0, 0, 0, 1, 1, true, false, 0, 0, INFINITY, 0, 0xFFFFFF, 1));
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(QuadDraw, AnEntryTiledFillCoversTheVisibleRectangleRowByRow) {
  g_CullRect = CullRect{0, 0, 100, 50};
  EXPECT_TRUE(TPE_DrawTiled(&entry, 7, 7, 10, 5, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
  const std::vector<Vertex> v = Drawn();
  // Steps 26 x 14: ((100 + 25) / 26 + 2) columns = 6, ((50 + 13) / 14 + 2) rows = 6.
  ASSERT_EQ(v.size(), 6u * 6u * 6u);
  // Starts one step before: 10 - 26 and 5 - 14; then the crop offset.
  const float x0 = -16 + 3, y0 = -9 + 2;
  for (int r = 0; r < 6; ++r) {
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(k));
      const Vertex* q = &v[size_t(r * 6 + k) * 6];
      const float l = x0 + 26.0f * float(k), t = y0 + 14.0f * float(r);
      // bottom-left, top-left, top-right, top-right, bottom-right, bottom-left
      const Quad quad{{l, l + 20, l + 20, l}, {t, t, t + 10, t + 10}, 8.0f / 64, 4.0f / 32, 28.0f / 64, 14.0f / 32};
      ExpectVertices(q, quad, {3, 0, 1, 1, 2, 3});
    }
  }
}

TEST_F(QuadDraw, AnEntryTiledFillMirrorsNegativeScalesAndTilesOneAxis) {
  g_CullRect = CullRect{0, 0, 100, 50};
  // Across only, mirrored: steps 52 wide, each tile from its left edge back.
  EXPECT_TRUE(TPE_DrawTiled(&entry, 0, 0, 10, 5, -2, 1, true, false, 0, 0, 0, 0, 0xFFFFFF, 1));
  const std::vector<Vertex> v = Drawn();
  // ((100 + 51) / 52 + 2) = 4.9 columns: 4; one row at y.
  ASSERT_EQ(v.size(), 4u * 6u);
  for (int k = 0; k < 4; ++k) {
    const float l = 10 - 52 + 6 + 52.0f * float(k);
    EXPECT_FLOAT_EQ(v[size_t(k) * 6 + 1].x, l) << k;      // top-left
    EXPECT_FLOAT_EQ(v[size_t(k) * 6 + 2].x, l - 40) << k; // top-right
    EXPECT_FLOAT_EQ(v[size_t(k) * 6 + 1].y, 7) << k;
  }
}

TEST_F(QuadDraw, AnEntryTiledFillDrawsOnceUntiledOrUnderA3DCamera) {
  g_CullRect = CullRect{0, 0, 100, 50};
  CCamera* camera = g_CameraManager.CreateCamera();
  ASSERT_NE(camera, nullptr);
  const int32_t id = camera->GetID();
  float projection[16];
  Matrix_BuildPerspectiveFov(projection, 1.0f, 1.5f, 1.0f, 1000.0f);
  camera->SetProjMat(projection);
  ASSERT_FALSE(camera->Is2D());
  struct Case {
    const char* name;
    bool camera3D, htiled, vtiled;
    size_t vertices;
  };
  const Case cases[] = {
      {"untiled", false, false, false, 6},
      {"tiled under a 3D camera", true, true, true, 6},
      {"tiled, no camera", false, true, true, 6 * 6 * 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec->ClearRecording();
    g_CameraManager.SetActiveCamera(c.camera3D ? id : -1);
    EXPECT_TRUE(TPE_DrawTiled(&entry, 7, 7, 10, 5, 1, 1, c.htiled, c.vtiled, 0, 0, 0, 0, 0xFFFFFF, 1));
    const std::vector<Vertex> v = Drawn();
    EXPECT_EQ(v.size(), c.vertices);
    if (c.vertices == 6) {
      // As the scaled entry draw: origin used, standard order.
      ExpectVertices(v.data(), {{6, 26, 26, 6}, {0, 0, 10, 10}, 8.0f / 64, 4.0f / 32, 28.0f / 64, 14.0f / 32},
                     kStandard);
    }
  }
  g_CameraManager.SetActiveCamera(-1);
  g_CameraManager.DestroyCamera(id);
}

TEST_F(QuadDraw, AnEntryTiledFillWithoutAStepDrawsNothing) {
  g_CullRect = CullRect{0, 0, 100, 50};
  struct Case {
    const char* name;
    int16_t untrimmedWidth, untrimmedHeight;
    float xscale, yscale;
  };
  const Case cases[] = {
      {"no untrimmed width", 0, 14, 1, 1},
      {"no untrimmed height", 26, 0, 1, 1},
      {"x scale under 0.0001", 26, 14, 0.00005f, 1},
      {"y scale under 0.0001", 26, 14, 1, -0.00005f},
      // Steps of 0.0052 x 0.0028 pixels over 100 x 50: some 300 million
      // tiles, each far under a pixel.
      {"steps far under a pixel", 26, 14, 0.0002f, 0.0002f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TexturePageEntry e = entry;
    e.untrimmedWidth = c.untrimmedWidth;
    e.untrimmedHeight = c.untrimmedHeight;
    EXPECT_FALSE(TPE_DrawTiled(&e, 0, 0, 10, 5, c.xscale, c.yscale, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
  }
  EXPECT_TRUE(Drawn().empty());
}

TEST_F(QuadDraw, AnEntryTiledFillIsWrittenInRunsTheBuilderCanTake) {
  // 100 x 100 tiles of 1 pixel: 10,000 quads, 2,730 to a run.
  entry.untrimmedWidth = entry.untrimmedHeight = 1;
  g_CullRect = CullRect{0, 0, 98, 98};
  const uint32_t before = g_VertexBuilderStats.allocCalls;
  EXPECT_TRUE(TPE_DrawTiled(&entry, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
  const int runs = (10000 + VertexBuilder_MaxVerts() / 6 - 1) / (VertexBuilder_MaxVerts() / 6);
  EXPECT_EQ(g_VertexBuilderStats.allocCalls - before, uint32_t(runs));
  const std::vector<Vertex> v = Drawn();
  ASSERT_EQ(v.size(), 60000u);
  // The last tile: row 99, column 99, one step before the rectangle.
  EXPECT_EQ(v.back().x, -1 + 99 + 3);
  EXPECT_EQ(v.back().y, -1 + 99 + 2 + 10);
}

// ---------------------------------------------------------------------------
// Batching

TEST_F(QuadDraw, DrawsOfOnePageShareOneBatch) {
  g_CullRect = CullRect{0, 0, 40, 20};
  const auto drawAll = [&] {
    Texture_Draw(page, 0, 0);
    TPE_Draw(&entry, 0, 0);
    Texture_DrawExt(page, 0, 0, 0, 0, 1, 1, 0.5f, 0xFFFFFF, 1);
    TPE_DrawExt(&entry, 0, 0, 0, 0, 1, 1, 0.5f, 0xFFFFFF, 1);
    Texture_DrawPart(page, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    TPE_DrawPart(&entry, 3, 2, 4, 4, 0, 0, 1, 1, 0, 0xFFFFFF, 1);
    Texture_DrawGeneral(page, 0, 0, 4, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1);
    TPE_DrawGeneral(&entry, 3, 2, 4, 4, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1);
    TPE_DrawPos(&entry, 0, 0, 1, 0, 1, 1, 0, 1, 0xFFFFFF, 1);
    TPE_DrawTiled(&entry, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1);
  };
  drawAll();
  VertexBuilder_Flush();
  ASSERT_EQ(rec->Draws().size(), 1u);
    // ((40 + 25) / 26 + 2) = 4.5 columns and ((20 + 13) / 14 + 2) = 4.4 rows.
  EXPECT_EQ(rec->Draws()[0].count, 9u * 6u + 4u * 4u * 6u);
  // Another page in between splits the run.
  rec->ClearRecording();
  Texture_Draw(page, 0, 0);
  Texture_Draw(other, 0, 0);
  TPE_Draw(&entry, 0, 0);
  VertexBuilder_Flush();
  EXPECT_EQ(rec->Draws().size(), 3u);
}

}  // namespace quad_draw_test
