// Shapes, clears and the free-form vertex list on the recording device: where
// each shape puts its vertices (the (1, 1) offset, the 0.01 on whole right and
// bottom edges), how many it writes of which kind, the circle table, the
// colours and alpha they take, what the clears send, and the limits and
// texture checks of the vertex list. Then the draw colour, alpha and colour
// arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "RecordedFrame.h"
#include "support/CaptureConsoles.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace primitive_test {

constexpr float kDepth = 7.0f;

// A recorded vertex of either built-in format.
struct Vert {
  float x, y, z;
  uint32_t colour;
  float u = 0, v = 0;
};

// One draw: its kind, stride, texture and vertices.
struct Drawn {
  int kind;
  int stride;
  GPUTextureId texture;
  std::vector<Vert> verts;
};

class Primitives : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    Graphics_SetDrawDepth(kDepth);
    GR_Draw_Set_Alpha(1);
    GR_Draw_Set_Colour(0x123456);
    GR_Draw_InitCircleTable();
    // The circles' own vertices; the quads that stand in for one-colour
    // filled circles have their own test below.
    VertexBuilder_SetCircleQuads(false);
  }
  void TearDown() override {
    VertexBuilder_SetCircleQuads(true);
    for (int32_t slot : m_slots) Texture_Free(slot);
    GR_Draw_Set_Alpha(1);
    GR_Draw_Set_Colour(0xFFFFFF);
    Graphics_SetDrawDepth(0);
    GR_Draw_InitCircleTable();
    RecordedFrame::TearDown();
  }

  // What was queued so far, draw by draw (the batch flushed first); the
  // recording is cleared so the next call sees only its own draws.
  std::vector<Drawn> Take() {
    VertexBuilder_Flush();
    std::vector<Drawn> out;
    for (const GPURecordedDraw& d : rec->Draws()) {
      Drawn drawn{int(d.primitive), d.stride, d.textures[0], {}};
      for (uint32_t i = 0; i < d.count; ++i) {
        const uint8_t* p = d.vertices.data() + size_t(i) * size_t(d.stride);
        float f[6];
        uint32_t c;
        Vert v{};
        if (d.stride == 16) {
          std::memcpy(f, p, 12);
          std::memcpy(&c, p + 12, 4);
          v = Vert{f[0], f[1], f[2], c};
        } else {
          std::memcpy(f, p, 8);
          std::memcpy(&c, p + 8, 4);
          std::memcpy(f + 2, p + 12, 12);
          v = Vert{f[2], f[3], f[4], c, f[0], f[1]};
        }
        drawn.verts.push_back(v);
      }
      out.push_back(std::move(drawn));
    }
    rec->ClearRecording();
    return out;
  }
  // A shape's draws as "kind:count" pairs, "4:72 1:4".
  std::string Shape(const std::function<void()>& draw) {
    draw();
    std::string text;
    for (const Drawn& d : Take()) text += (text.empty() ? "" : " ") + std::to_string(d.kind) + ":" + std::to_string(d.verts.size());
    return text;
  }
  GPUTextureId WhiteId() const { return GR_D3D_GetWhiteTexture()->gpu->texture; }

  int32_t MakeSlot(int32_t w, int32_t h) {
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4, 0xFF);
    const int32_t slot = Texture_CreateFromPixels(w, h, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    if (slot >= 0) m_slots.push_back(slot);
    return slot;
  }

 private:
  std::vector<int32_t> m_slots;
};

void ExpectCorners(const std::vector<Vert>& v, const std::vector<std::pair<float, float>>& corners, const char* what) {
  ASSERT_EQ(v.size(), corners.size()) << what;
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_FLOAT_EQ(v[i].x, corners[i].first) << what << " vertex " << i;
    EXPECT_FLOAT_EQ(v[i].y, corners[i].second) << what << " vertex " << i;
    EXPECT_EQ(v[i].z, kDepth) << what << " vertex " << i;
  }
}

// ---------------------------------------------------------------------------
// Shapes

TEST_F(Primitives, RectanglesOffsetTheSecondCornerThenOrderAndNudgeWholeEdges) {
  struct Case {
    float x1, y1, x2, y2;
    float left, top, right, bottom;
  };
  const Case cases[] = {
      {0, 0, 10, 10, 0, 0, 11.01f, 11.01f},
      // The offset lands on the corner passed second, here the top-left.
      {10, 10, 0, 0, 1, 1, 10.01f, 10.01f},
      // Edges that are not whole are left alone.
      {0.5f, 2, 3.25f, 4.5f, 0.5f, 2, 4.25f, 5.5f},
      {2, 3, 2, 3, 2, 3, 3.01f, 4.01f},
  };
  for (const Case& c : cases) {
    GR_Draw_Rectangle(c.x1, c.y1, c.x2, c.y2, 0);
    const std::vector<Drawn> d = Take();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].kind, ePrim_TriangleList);
    EXPECT_EQ(d[0].stride, 24);
    EXPECT_EQ(d[0].texture, WhiteId());
    ExpectCorners(d[0].verts,
                  {{c.left, c.top}, {c.right, c.top}, {c.right, c.bottom}, {c.right, c.bottom}, {c.left, c.bottom},
                   {c.left, c.top}},
                  "filled");
    for (const Vert& v : d[0].verts) EXPECT_EQ(v.colour, 0xFF123456u);
  }
}

TEST_F(Primitives, OutlinesLightTheirCornersWithPointsInEachCornersColour) {
  GR_Draw_Set_Alpha(0.5f);
  GR_Draw_RectangleColour(0, 0, 4, 2, 0xFF000001, 0x02, 0x03, 0x04, 1);
  const std::vector<Drawn> d = Take();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].kind, ePrim_LineStrip);
  ExpectCorners(d[0].verts, {{0, 0}, {5.01f, 0}, {5.01f, 3.01f}, {0, 3.01f}, {0, 0}}, "strip");
  EXPECT_EQ(d[1].kind, ePrim_PointList);
  ExpectCorners(d[1].verts, {{0, 0}, {5.01f, 0}, {5.01f, 3.01f}, {0, 3.01f}}, "points");
  // The given colours' own alpha bytes give way to the current alpha.
  const uint32_t strip[5] = {0x7F000001u, 0x7F000002u, 0x7F000003u, 0x7F000004u, 0x7F000001u};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(d[0].verts[i].colour, strip[i]) << i;
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(d[1].verts[i].colour, strip[i]) << i;
  // Only exactly 1 is an outline.
  EXPECT_EQ(Shape([] { GR_Draw_Rectangle(0, 0, 4, 2, 2); }), "4:6");
}

TEST_F(Primitives, EachShapeWritesItsKindsAndCountsAtPrecision24) {
  struct Case {
    const char* name;
    std::function<void()> draw;
    const char* drawn;
  };
  const Case cases[] = {
      {"point", [] { GR_Draw_Point(1, 2); }, "1:1"},
      {"line", [] { GR_Draw_Line(0, 0, 10, 0); }, "2:2"},
      {"wide line", [] { GR_Draw_LineWidth(0, 0, 10, 0, 2); }, "4:6"},
      {"arrow", [] { GR_Draw_Arrow(0, 0, 10, 0, 3); }, "2:2 4:3"},
      {"filled circle", [] { GR_Draw_Circle(10, 10, 5, 0); }, "4:72"},
      {"circle outline", [] { GR_Draw_Circle(10, 10, 5, 1); }, "3:25"},
      {"filled ellipse", [] { GR_Draw_Ellipse(0, 0, 20, 10, 0); }, "4:72"},
      {"filled rounded rectangle", [] { GR_Draw_RoundRect(0, 0, 40, 20, 10, 10, 0); }, "4:84"},
      {"rounded rectangle outline", [] { GR_Draw_RoundRect(0, 0, 40, 20, 10, 10, 1); }, "3:29"},
      {"filled triangle", [] { GR_Draw_Triangle(0, 0, 5, 0, 0, 5, 0); }, "4:3"},
      {"triangle outline", [] { GR_Draw_Triangle(0, 0, 5, 0, 0, 5, 1); }, "3:4"},
      // Two bevel triangles and the face share one batch.
      {"button", [] { GR_Draw_Button(0, 0, 20, 10, 1); }, "4:12"},
      // Filled shapes of one format join one draw call.
      {"ten circles", [] { for (int i = 0; i < 10; ++i) GR_Draw_Circle(float(i), 0, 3, 0); }, "4:720"},
      {"a hundred rectangles", [] { for (int i = 0; i < 100; ++i) GR_Draw_Rectangle(float(i), 0, 5, 5, 0); }, "4:600"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shape(c.draw), c.drawn) << c.name;
}

// Circles of radius 10 at (x1, y1) and (x2, y2), with render state `state`
// set to `between` before the second and to `after` once it is drawn.
std::function<void()> TwoCirclesWithStateBetween(float x1, float y1, float x2, float y2, int state,
                                                 uint32_t between, uint32_t after) {
  return [=] {
    GR_Draw_Circle(x1, y1, 10, 0);
    g_RenderStateManager.SetRenderState(state, between);
    GR_Draw_Circle(x2, y2, 10, 0);
    g_RenderStateManager.SetRenderState(state, after);
  };
}

// In a 640 x 480 view: circles that may reach past its edges are batched
// apart from those inside, and any state change still splits a batch.
TEST_F(Primitives, CirclesAcrossTheViewEdgeDrawApartAndStateChangesStillSplit) {
  GR_D3D_SetView(0, 0, 640, 480, 0);
  struct Case {
    const char* name;
    std::function<void()> draw;
    const char* drawn;
  };
  const Case cases[] = {
      {"three inside", [] { for (int i = 0; i < 3; ++i) GR_Draw_Circle(100 + 30 * float(i), 100, 10, 0); }, "4:216"},
      {"inside, across the top, inside",
       [] {
         GR_Draw_Circle(100, 100, 10, 0);
         GR_Draw_Circle(200, 5, 10, 0);
         GR_Draw_Circle(300, 100, 10, 0);
       },
       "4:72 4:72 4:72"},
      {"two across the right edge", [] { GR_Draw_Circle(635, 100, 10, 0); GR_Draw_Circle(635, 200, 10, 0); },
       "4:144"},
      {"an ellipse across the bottom edge after a circle inside",
       [] { GR_Draw_Circle(100, 100, 10, 0); GR_Draw_Ellipse(10, 470, 50, 490, 0); }, "4:72 4:72"},
      {"a rounded rectangle across the left edge between circles inside",
       [] {
         GR_Draw_Circle(100, 100, 10, 0);
         GR_Draw_Circle(100, 130, 10, 0);
         GR_Draw_RoundRect(-10, 10, 30, 30, 10, 10, 0);
         GR_Draw_Circle(100, 160, 10, 0);
       },
       "4:144 4:84 4:72"},
      {"inside with a colour-write change between",
       TwoCirclesWithStateBetween(100, 100, 130, 100, eRS_ColourWriteEnable, 8, 15), "4:72 4:72"},
      {"inside with blending switched off between",
       TwoCirclesWithStateBetween(100, 100, 130, 100, eRS_AlphaBlendEnable, 0, 1), "4:72 4:72"},
      {"across the edge with blending switched off between",
       TwoCirclesWithStateBetween(0, 100, 0, 130, eRS_AlphaBlendEnable, 0, 1), "4:72 4:72"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shape(c.draw), c.drawn) << c.name;
  // The split changes no vertex: the second case's middle draw is the whole
  // circle, from its centre round from the right.
  GR_Draw_Circle(100, 100, 10, 0);
  GR_Draw_Circle(200, 5, 10, 0);
  const std::vector<Drawn> d = Take();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_FLOAT_EQ(d[1].verts[0].x, 201);
  EXPECT_FLOAT_EQ(d[1].verts[0].y, 6);
  EXPECT_FLOAT_EQ(d[1].verts[1].x, 211);
  EXPECT_FLOAT_EQ(d[1].verts[1].y, 6);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrices(identity, identity, identity);
}

TEST_F(Primitives, LinesTakeTheOffsetAndWideLinesSpanTheirWidth) {
  GR_Draw_LineColour(0, 0, 10, 0, 0xAA, 0xBB);
  std::vector<Drawn> d = Take();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].stride, 16);
  ExpectCorners(d[0].verts, {{1, 1}, {11, 1}}, "line");
  EXPECT_EQ(d[0].verts[0].colour, 0xFF0000AAu);
  EXPECT_EQ(d[0].verts[1].colour, 0xFF0000BBu);

  GR_Draw_LineWidthColour(0, 0, 10, 0, 2, 0xAA, 0xBB);
  d = Take();
  ASSERT_EQ(d.size(), 1u);
  ExpectCorners(d[0].verts, {{1, 2}, {11, 2}, {11, 0}, {11, 0}, {1, 0}, {1, 2}}, "wide line");
  const uint32_t ends[6] = {0xAA, 0xBB, 0xBB, 0xBB, 0xAA, 0xAA};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(d[0].verts[i].colour, 0xFF000000u | ends[i]) << i;

  // The head of an arrow 3 long and 2 wide, its point at the line's end.
  GR_Draw_Arrow(0, 0, 10, 0, 3);
  d = Take();
  ASSERT_EQ(d.size(), 2u);
  ExpectCorners(d[1].verts, {{8, 2}, {11, 1}, {8, 0}}, "arrow head");

  // Zero length: nothing, whatever the width or size.
  EXPECT_EQ(Shape([] { GR_Draw_LineWidth(3, 3, 3, 3, 5); }), "");
  EXPECT_EQ(Shape([] { GR_Draw_LineWidthColour(3, 3, 3, 3, 5, 0, 0); }), "");
  EXPECT_EQ(Shape([] { GR_Draw_Arrow(3, 3, 3, 3, 5); }), "");
}

TEST_F(Primitives, CirclesRunClockwiseFromTheRightAroundTheOffsetCentre) {
  GR_Draw_Set_Alpha(0.5f);
  GR_Draw_CircleColour(10, 20, 5, 0x0000FF, 0x00FF00, 0);
  std::vector<Drawn> d = Take();
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].verts.size(), 72u);
  const std::vector<Vert>& v = d[0].verts;
  // Triangle k: centre, point k, point k + 1; a quarter is 6 steps.
  EXPECT_FLOAT_EQ(v[0].x, 11);
  EXPECT_FLOAT_EQ(v[0].y, 21);
  EXPECT_FLOAT_EQ(v[1].x, 16);
  EXPECT_FLOAT_EQ(v[1].y, 21);
  EXPECT_NEAR(v[3 * 6 + 1].x, 11, 1e-5);
  EXPECT_FLOAT_EQ(v[3 * 6 + 1].y, 26);
  EXPECT_NEAR(v[71].x, 16, 1e-5);
  EXPECT_NEAR(v[71].y, 21, 1e-5);
  EXPECT_EQ(v[0].colour, 0x7F0000FFu);
  EXPECT_EQ(v[1].colour, 0x7F00FF00u);
  EXPECT_EQ(v[2].colour, 0x7F00FF00u);

  // An ellipse takes its radii from the box and the current colour.
  GR_Draw_Ellipse(0, 0, 20, 10, 1);
  d = Take();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_FLOAT_EQ(d[0].verts[0].x, 21);
  EXPECT_FLOAT_EQ(d[0].verts[0].y, 6);
  EXPECT_FLOAT_EQ(d[0].verts[6].y, 11);
  EXPECT_EQ(d[0].verts[0].colour, 0x7F123456u);
}

// One-colour filled circles and ellipses as one quad each: its corners a
// 256th of the radii past the box about the offset centre, its texture
// coordinates the corners in radii. Gradients, outlines and empty shapes keep
// their own vertices; a precision change splits the quads' batch (their
// program follows the table), the view's edge still does.
TEST_F(Primitives, OneColourFilledCirclesAreOneQuadEach) {
  VertexBuilder_SetCircleQuads(true);
  GR_D3D_SetView(0, 0, 640, 480, 0);
  GR_Draw_Set_Alpha(0.5f);
  GR_Draw_Ellipse(0, 0, 20, 10, 0);
  std::vector<Drawn> d = Take();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].kind, 4);
  EXPECT_EQ(d[0].stride, 24);
  constexpr float kReach = 1.0f + 1.0f / 256.0f;
  const float left = 11 - 10 * kReach, right = 11 + 10 * kReach, top = 6 - 5 * kReach, bottom = 6 + 5 * kReach;
  ExpectCorners(d[0].verts, {{left, top}, {right, top}, {right, bottom}, {right, bottom}, {left, bottom}, {left, top}},
                "quad");
  const float us[6] = {-kReach, kReach, kReach, kReach, -kReach, -kReach};
  const float vs[6] = {-kReach, -kReach, kReach, kReach, kReach, -kReach};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(d[0].verts[i].u, us[i]) << i;
    EXPECT_FLOAT_EQ(d[0].verts[i].v, vs[i]) << i;
    EXPECT_EQ(d[0].verts[i].colour, 0x7F123456u) << i;
  }
  EXPECT_EQ(d[0].texture, WhiteId());

  struct Case {
    const char* name;
    std::function<void()> draw;
    const char* drawn;
  };
  const Case cases[] = {
      {"ten circles", [] { for (int i = 0; i < 10; ++i) GR_Draw_Circle(100 + float(i), 100, 3, 0); }, "4:60"},
      {"one-colour circle", [] { GR_Draw_CircleColour(100, 100, 5, 0xFF, 0xFF, 0); }, "4:6"},
      {"gradient circle", [] { GR_Draw_CircleColour(100, 100, 5, 0xFF, 0xFF00, 0); }, "4:72"},
      {"outline", [] { GR_Draw_Circle(100, 100, 5, 1); }, "3:25"},
      {"no radius", [] { GR_Draw_Circle(100, 100, 0, 0); }, "4:72"},
      {"no height", [] { GR_Draw_Ellipse(100, 100, 120, 100, 0); }, "4:72"},
      {"a quad, a fan, a quad", [] {
         GR_Draw_Circle(100, 100, 5, 0);
         GR_Draw_CircleColour(100, 100, 5, 0xFF, 0xFF00, 0);
         GR_Draw_Circle(100, 100, 5, 0);
       }, "4:6 4:72 4:6"},
      {"a precision change between", [] {
         GR_Draw_Circle(100, 100, 5, 0);
         GR_Draw_SetCirclePrecision(32);
         GR_Draw_Circle(120, 100, 5, 0);
         GR_Draw_Circle(140, 100, 5, 0);
         GR_Draw_InitCircleTable();
       }, "4:6 4:12"},
      {"inside, across the top, inside", [] {
         GR_Draw_Circle(100, 100, 10, 0);
         GR_Draw_Circle(200, 5, 10, 0);
         GR_Draw_Circle(300, 100, 10, 0);
       }, "4:6 4:6 4:6"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shape(c.draw), c.drawn) << c.name;

  // Into a multisampled surface the fan, whose edges are sampled four times
  // a pixel; into a plain one the quad.
  for (const int samples : {4, 0}) {
    GR_D3D_SetMSAALevel(samples);
    D3DTexture* surface = GR_Texture_CreateRecord(64, 64, 0, kD3DCreate_RenderTarget, eSurfaceFormat_RGBA8);
    ASSERT_TRUE(GR_D3D_PushRenderTargets());
    GR_D3D_SetRenderTarget(0, surface);
    EXPECT_EQ(Shape([] { GR_Draw_Circle(30, 30, 10, 0); }), samples ? "4:72" : "4:6") << samples;
    GR_D3D_PopRenderTargets();
    GR_Texture_Free(surface);
  }
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrices(identity, identity, identity);
}

TEST_F(Primitives, RoundedRectangleArcsHaveHalfTheCornerSizeAsRadius) {
  GR_Draw_RoundRectColour(0, 0, 39, 19, 10, 8, 0x01, 0x02, 1);
  const std::vector<Drawn> d = Take();
  ASSERT_EQ(d.size(), 1u);
  const std::vector<Vert>& v = d[0].verts;
  ASSERT_EQ(v.size(), 29u);
  // Box (1, 1)-(40.01, 20.01) about (20.505, 10.505); arcs of radius 5 by 4.
  // The first arc (bottom right) starts at its right end and its last point
  // shares its angle with the next arc's first: the bottom edge.
  EXPECT_NEAR(v[0].x, 40.01f, 1e-4);
  EXPECT_NEAR(v[0].y, 16.01f, 1e-4);
  EXPECT_NEAR(v[6].y, 20.01f, 1e-4);
  EXPECT_NEAR(v[7].y, 20.01f, 1e-4);
  EXPECT_NEAR(v[6].x - v[7].x, 39.01f - 10, 1e-4);
  EXPECT_EQ(v[28].x, v[0].x);
  EXPECT_EQ(v[28].y, v[0].y);
  for (const Vert& p : v) EXPECT_EQ(p.colour, 0xFF000002u);
  // A corner larger than the box is cut to the box.
  GR_Draw_RoundRect(0, 0, 9, 9, 100, 100, 0);
  const std::vector<Drawn> filled = Take();
  ASSERT_EQ(filled.size(), 1u);
  for (const Vert& p : filled[0].verts) {
    EXPECT_LE(std::fabs(p.x - 5.505f), 4.5051f);
    EXPECT_LE(std::fabs(p.y - 5.505f), 4.5051f);
  }
}

TEST_F(Primitives, CirclePrecisionIsAMultipleOfFourFrom4To64) {
  const std::pair<int32_t, int32_t> cases[] = {{2, 4}, {-7, 4}, {4, 4}, {30, 28}, {63, 60}, {64, 64}, {100, 64}};
  for (const auto& [asked, kept] : cases) {
    GR_Draw_SetCirclePrecision(asked);
    EXPECT_EQ(GR_Draw_GetCirclePrecision(), kept) << asked;
    EXPECT_EQ(Shape([] { GR_Draw_Circle(0, 0, 3, 0); }), "4:" + std::to_string(3 * kept)) << asked;
    // The table closes on its first entry.
    EXPECT_NEAR(GR_Draw_CircleCos(kept), 1, 1e-6) << asked;
    EXPECT_NEAR(GR_Draw_CircleSin(kept), 0, 1e-6) << asked;
    EXPECT_NEAR(GR_Draw_CircleSin(kept / 4), 1, 1e-6) << asked;
  }
  GR_Draw_InitCircleTable();
  EXPECT_EQ(GR_Draw_GetCirclePrecision(), 24);
}

TEST_F(Primitives, ButtonsBevelLightOverDarkAroundAFaceInTheDrawColour) {
  GR_Draw_Set_Alpha(0.5f);
  for (const uint8_t up : {uint8_t(1), uint8_t(0), uint8_t(2)}) {
    GR_Draw_Button(0, 0, 20, 10, up);
    const std::vector<Drawn> d = Take();
    ASSERT_EQ(d.size(), 1u);
    const std::vector<Vert>& v = d[0].verts;
    ASSERT_EQ(v.size(), 12u);
    const uint32_t light = up == 1 ? 0x7FFFFFFFu : 0x7F808080u, dark = up == 1 ? 0x7F808080u : 0x7FFFFFFFu;
    EXPECT_EQ(v[0].colour, light) << int(up);
    EXPECT_EQ(v[3].colour, dark) << int(up);
    EXPECT_EQ(v[6].colour, 0x7F123456u) << int(up);
    ExpectCorners({v[6], v[8]}, {{2, 2}, {19.01f, 9.01f}}, "face");
  }
}

TEST_F(Primitives, HealthBarsFillFromTheirSideInAColourBetweenMinMidAndMax) {
  struct Case {
    float amount;
    int32_t direction;
    bool back, border;
    const char* drawn;
    uint32_t barColour;
    float left, top, right, bottom;  // of the bar, as drawn
  };
  constexpr uint32_t kMin = 0x0000FF, kMid = 0x00FFFF, kMax = 0x00FF00;
  const Case cases[] = {
      {0, 0, false, false, "", 0, 0, 0, 0, 0},
      {0, 0, true, true, "4:6 3:5 1:4", 0, 0, 0, 0, 0},
      {150, 0, false, false, "4:6", kMax, 0, 0, 101.01f, 11.01f},
      {50, 0, false, false, "4:6", kMid, 0, 0, 51.01f, 11.01f},
      {25, 0, false, false, "4:6", Colour_Merge(kMin, kMid, 0.5f), 0, 0, 26.01f, 11.01f},
      {25, 1, false, false, "4:6", Colour_Merge(kMin, kMid, 0.5f), 75, 0, 101.01f, 11.01f},
      {40, 2, false, false, "4:6", Colour_Merge(kMin, kMid, 0.8f), 0, 0, 101.01f, 5.01f},
      {40, 3, false, false, "4:6", Colour_Merge(kMin, kMid, 0.8f), 0, 6, 101.01f, 11.01f},
      {75, 9, false, false, "4:6", Colour_Merge(kMid, kMax, 0.5f), 0, 0, 76.01f, 11.01f},
      // The border goes round the bar, not the whole rectangle.
      {50, 0, false, true, "4:6 3:5 1:4", kMid, 0, 0, 51.01f, 11.01f},
  };
  for (const Case& c : cases) {
    GR_Draw_Healthbar(0, 0, 100, 10, c.amount, 0x333333, kMin, kMid, kMax, c.direction, c.back, c.border);
    const std::vector<Drawn> d = Take();
    std::string drawn;
    for (const Drawn& one : d) drawn += (drawn.empty() ? "" : " ") + std::to_string(one.kind) + ":" + std::to_string(one.verts.size());
    EXPECT_EQ(drawn, c.drawn) << c.amount << " " << c.direction;
    if (c.drawn[0] == '\0' || c.back) continue;
    const std::vector<Vert>& bar = d[0].verts;
    EXPECT_EQ(bar[0].colour, 0xFF000000u | c.barColour) << c.amount << " " << c.direction;
    EXPECT_FLOAT_EQ(bar[0].x, c.left) << c.amount << " " << c.direction;
    EXPECT_FLOAT_EQ(bar[0].y, c.top) << c.amount << " " << c.direction;
    EXPECT_FLOAT_EQ(bar[2].x, c.right) << c.amount << " " << c.direction;
    EXPECT_FLOAT_EQ(bar[2].y, c.bottom) << c.amount << " " << c.direction;
    if (c.border) {
      EXPECT_EQ(d[1].verts[0].colour, 0xFF000000u);
      EXPECT_FLOAT_EQ(d[1].verts[2].x, c.right);
    }
  }
}

// ---------------------------------------------------------------------------
// Clears

TEST_F(Primitives, ClearsDrawWhatWasQueuedFirstAndKeepTheAlphaTheyAreGiven) {
  GR_Draw_Rectangle(0, 0, 4, 4, 0);
  GR_Draw_ClearAlpha(0x0000FF, 0.5f);
  // The colour is not masked: its own alpha bits stay.
  GR_Draw_ClearAlpha(0x40FF0000, 0.0f);
  GR_Draw_Clear(0x8000FF00);
  const std::vector<GPURecordedCall>& calls = rec->Calls();
  size_t draw = calls.size(), clear = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call == GPUCall::Draw && draw == calls.size()) draw = i;
    if (calls[i].call == GPUCall::Clear && clear == calls.size()) clear = i;
  }
  EXPECT_LT(draw, clear);
  const std::vector<GPURecordedClear>& clears = rec->Clears();
  ASSERT_EQ(clears.size(), 3u);
  const float expected[3][4] = {{1, 0, 0, 127 / 255.0f}, {0, 0, 1, 64 / 255.0f}, {0, 1, 0, 128 / 255.0f}};
  for (size_t i = 0; i < 3; ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(clears[i].rgba[k], expected[i][k]) << i << " " << k;
    EXPECT_EQ(clears[i].depth, 1.0f);
    EXPECT_EQ(clears[i].stencil, 0);
  }
}

// ---------------------------------------------------------------------------
// The free-form vertex list

TEST_F(Primitives, VertexListsDrawEveryVertexOfWholePrimitivesAndStayOpen) {
  struct Case {
    int32_t kind;
    int vertices;
    int drawn;  // vertices submitted, 0 for none
  };
  const Case cases[] = {
      {ePrim_PointList, 1, 1},      {ePrim_LineList, 1, 0},     {ePrim_LineList, 3, 3},
      {ePrim_LineStrip, 1, 0},      {ePrim_TriangleList, 2, 0}, {ePrim_TriangleList, 4, 4},
      {ePrim_TriangleStrip, 3, 3},  {ePrim_TriangleFan, 2, 0},  {7, 6, 0},
      {ePrim_TriangleList, 1500, 1001},
  };
  for (const Case& c : cases) {
    GR_Draw_PrimitiveBegin(c.kind, -1);
    for (int i = 0; i < c.vertices; ++i) GR_Draw_Vertex(float(i), 2);
    EXPECT_EQ(GR_Draw_PrimitiveCount(), std::min(c.vertices, kPrimitiveListMax));
    GR_Draw_PrimitiveEnd();
    const std::vector<Drawn> d = Take();
    if (c.drawn == 0) {
      EXPECT_TRUE(d.empty()) << c.kind << " x " << c.vertices;
      continue;
    }
    ASSERT_EQ(d.size(), 1u) << c.kind << " x " << c.vertices;
    EXPECT_EQ(d[0].stride, 24);
    EXPECT_EQ(int(d[0].verts.size()), c.drawn) << c.kind << " x " << c.vertices;
    // Not offset; the current colour and the draw depth.
    EXPECT_EQ(d[0].verts.back().x, float(c.drawn - 1));
    EXPECT_EQ(d[0].verts.back().y, 2.0f);
    EXPECT_EQ(d[0].verts.back().z, kDepth);
    EXPECT_EQ(d[0].verts.back().colour, 0xFF123456u);
  }
  // The list stays after its end; vertices without a begin join it.
  GR_Draw_PrimitiveBegin(ePrim_PointList, -1);
  GR_Draw_VertexColour(1, 1, 0xFF0000AA, 0.5f);
  GR_Draw_PrimitiveEnd();
  GR_Draw_VertexTextureColour(2, 2, 0.25f, 0.75f, 0xBB, 2.0f);
  GR_Draw_PrimitiveEnd();
  const std::vector<Drawn> d = Take();
  ASSERT_EQ(d.size(), 1u);
  ASSERT_EQ(d[0].verts.size(), 3u);
  EXPECT_EQ(d[0].verts[0].colour, 0x7F0000AAu);
  EXPECT_EQ(d[0].verts[2].colour, 0xFF0000BBu);
  EXPECT_EQ(d[0].verts[2].u, 0.25f);
  EXPECT_EQ(d[0].verts[2].v, 0.75f);
}

TEST_F(Primitives, VertexListTexturesAreSlotsOrLivePageEntriesAndNothingElse) {
  const int32_t page = MakeSlot(64, 32);
  ASSERT_GE(page, 0);
  D3DTexture* pageTexture = g_Textures[page]->texture;
  // The 20 x 10 image at (8, 4) of the page.
  const TexturePageEntry entry{8, 4, 20, 10, 0, 0, 20, 10, 20, 10, int16_t(page)};
  const TexturePageEntry gone{8, 4, 20, 10, 0, 0, 20, 10, 20, 10, int16_t(page)};
  const TextureHandle handle = TextureEntry_Register(&entry);
  const TextureHandle stale = TextureEntry_Register(&gone);
  TextureEntry_Unregister(&gone);

  struct Case {
    int64_t texture;
    bool error;
    bool textured;
    float u, v;  // of the vertex (0.5, 0.5)
  };
  const Case cases[] = {
      {-1, false, false, 0.5f, 0.5f},
      {page, false, true, 0.5f, 0.5f},
      {handle, false, true, (20 * 0.5f + 8) / 64, (10 * 0.5f + 4) / 32},
      {stale, true, false, 0.5f, 0.5f},
      {-2, true, false, 0.5f, 0.5f},
      {16384, true, false, 0.5f, 0.5f},
      {int64_t(1) << 40, true, false, 0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    CaptureConsoles capture;
    GR_Draw_PrimitiveBegin(ePrim_PointList, c.texture);
    EXPECT_EQ(capture.text.find("Illegal texture supplied.") != std::string::npos, c.error) << c.texture;
    GR_Draw_VertexTexture(0, 0, 0.5f, 0.5f);
    GR_Draw_PrimitiveEnd();
    const std::vector<Drawn> d = Take();
    ASSERT_EQ(d.size(), 1u) << c.texture;
    EXPECT_FLOAT_EQ(d[0].verts[0].u, c.u) << c.texture;
    EXPECT_FLOAT_EQ(d[0].verts[0].v, c.v) << c.texture;
    // Untextured lists sample the stage's white fallback, not the page.
    const bool textured = pageTexture->gpu && d[0].texture == pageTexture->gpu->texture;
    EXPECT_EQ(textured, c.textured) << c.texture;
  }
  TextureEntry_Unregister(&entry);
}

// ---------------------------------------------------------------------------
// Draw colour, alpha and colour arithmetic

TEST(DrawColour, AlphaIsATruncatedByteThatTheColourKeeps) {
  const std::pair<float, int32_t> alphas[] = {{0.5f, 127}, {2.0f, 255}, {-1.0f, 0}, {1.0f, 255}, {std::nanf(""), 0}};
  for (const auto& [alpha, byte] : alphas) {
    GR_Draw_Set_Alpha(alpha);
    EXPECT_EQ(g_DrawAlpha, byte) << alpha;
    EXPECT_EQ(g_DrawColour >> 24, uint32_t(byte)) << alpha;
    EXPECT_EQ(GR_Draw_Get_Alpha(), float(byte) / 255.0f) << alpha;
  }
  GR_Draw_Set_Alpha(0);
  GR_Draw_Set_Colour(0xFF123456);
  EXPECT_EQ(GR_Draw_Get_Colour(), 0x00123456u);

  // The default colour: set by the options, brought back at game start with
  // the alpha kept.
  Draw_SetDefaultColour(0x0000FF);
  EXPECT_EQ(GR_Draw_Get_Colour(), 0x000000FFu);
  GR_Draw_Set_Alpha(1);
  GR_Draw_Set_Colour(0x00FF00);
  GR_Draw_SetDefaultColour();
  EXPECT_EQ(GR_Draw_Get_Colour(), 0xFF0000FFu);
  Draw_SetDefaultColour(0xFFFFFF);
}

TEST(ColourArithmetic, MergeMultiplyAndPacking) {
  struct Merge {
    uint32_t a, b;
    float amount;
    uint32_t merged;
  };
  const Merge merges[] = {
      {0x000000, 0xFFFFFF, 0.5f, 0x808080},  // 127.5 to even: 128
      {0x000000, 0xFFFFFF, 0.25f, 0x404040},
      {0x000001, 0x000002, 0.5f, 0x000002},  // 1.5 to even: 2
      {0x000003, 0x000004, 0.5f, 0x000004},  // 3.5 to even: 4
      {0xFF102030, 0x00405060, 0.0f, 0x102030},
      {0x000000, 0xFFFFFF, 2.0f, 0xFEFEFE},  // 510 keeps its low byte
      {0x000000, 0x000001, -1.0f, 0x0000FF},
      {0x000000, 0xFFFFFF, std::nanf(""), 0x000000},
      {0x000000, 0xFFFFFF, 1e30f, 0xFFFFFF},
  };
  for (const Merge& m : merges) EXPECT_EQ(Colour_Merge(m.a, m.b, m.amount), m.merged) << m.amount;

  EXPECT_EQ(Colour_Multiply(0xFF8040, 0x80FF80), 0x808020u);
  EXPECT_EQ(Colour_Multiply(0xFFFFFFFF, 0x00FFFFFF), 0xFFFFFFu);
  EXPECT_EQ(Colour_FromBytes(0x112, 0x34, -1), 0xFF3412u);
  EXPECT_EQ(Colour_SetAlpha(0xAA123456, 0x7F), 0x7F123456u);
  const ColourRGB rgb = ColourRGB_Set(1, 2, 3);
  EXPECT_EQ(rgb.blue, 3);
  EXPECT_EQ(rgb.red, 1);
  EXPECT_EQ(ColourRGB_ToColour(rgb), 0x030201u);
}

TEST(ColourArithmetic, HueSaturationAndValueOnA255Scale) {
  struct Read {
    uint32_t colour;
    float hue, saturation, value;
  };
  const Read reads[] = {
      {0x00FF00, 85, 255, 255},   {0xFF0000, 170, 255, 255},         {0x0000FF, 0, 255, 255},
      {0xFFFFFF, 0, 0, 255},      {0x000000, 0, 0, 0},               {0xFF00FF, 255 * 300 / 360.0f, 255, 255},
      {0x808080, 0, 0, 128},      {0x8080FF, 0, 127, 255},
  };
  for (const Read& r : reads) {
    const ColourHSV hsv = ColourHSV_FromRGB(r.colour);
    EXPECT_FLOAT_EQ(hsv.hue, r.hue) << std::hex << r.colour;
    EXPECT_FLOAT_EQ(hsv.saturation, r.saturation) << std::hex << r.colour;
    EXPECT_FLOAT_EQ(hsv.value, r.value) << std::hex << r.colour;
  }

  struct Make {
    float h, s, v;
    uint32_t colour;
  };
  const Make makes[] = {
      {255, 255, 255, 0x0000FF},  // hue 255 is 360 degrees, which wraps to 0
      {0, 0, 255, 0xFFFFFF},      {85, 255, 255, 0x00FF00},  {170, 255, 255, 0xFF0000},
      {0, 255, 128, 0x000080},    {300, -5, 999, 0xFFFFFF},  // clamped first
      {std::nanf(""), 255, 255, 0x0000FF},
  };
  for (const Make& m : makes) {
    EXPECT_EQ(ColourHSV_ToRGB(ColourHSV_Set(m.h, m.s, m.v)), m.colour) << m.h << " " << m.s << " " << m.v;
  }
  // Every sector converts back to the colour it was read from.
  for (uint32_t colour : {0x0000FFu, 0x00FFFFu, 0x00FF00u, 0xFFFF00u, 0xFF0000u, 0xFF00FFu, 0x336699u}) {
    EXPECT_EQ(ColourHSV_ToRGB(ColourHSV_FromRGB(colour)), colour) << std::hex << colour;
  }
}

}  // namespace primitive_test
