// MatrixViews, the 2D view, the cull rectangle, frustum planes and the inverse.
// Points are taken through world x view x projection to clip space as the
// device sees them (x, y in [-w, w] with y up, z in [0, w]).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Base/Base_Matrix.h"
#include "Renderer/Renderer_Matrix.h"
#include "RecordedFrame.h"

namespace {

// Sets views and matrices through the renderer's calls, then checks the state that follows from
// them: the matrix products, g_CullRect, g_ViewRect, the frustum planes and the pending vertex
// batch. MtxToClip reads the current combined matrix on each call, so a test has to set its view
// before it converts a point. The result is not yet divided by w; callers divide for x and y, or
// compare z with w directly. That state is global, so the fixture puts identity matrices back
// after each of its tests. The last two tests need no recording device: one is plain matrix
// arithmetic, the other shuts the renderer down first.
struct MtxClip {
  float x, y, z, w;
};

// Treats the point as a row vector with w = 1 multiplied from the left, so the translation sits in
// m[12] to m[14] and each output component reads one column.
MtxClip MtxToClip(float x, float y, float z) {
  const float* m = GR_D3D_GetMatrixPtr(eMatrix_WorldViewProjection);
  MtxClip c;
  c.x = x * m[0] + y * m[4] + z * m[8] + m[12];
  c.y = x * m[1] + y * m[5] + z * m[9] + m[13];
  c.z = x * m[2] + y * m[6] + z * m[10] + m[14];
  c.w = x * m[3] + y * m[7] + z * m[11] + m[15];
  return c;
}

// Resets the matrices before the base teardown, because matrix changes are ignored once the device
// is gone.
class MatrixViews : public RecordedFrame {
 protected:
  void TearDown() override {
    float identity[16];
    Matrix_Identity(identity);
    GR_D3D_SetMatrices(identity, identity, identity);
    RecordedFrame::TearDown();
  }
};

TEST_F(MatrixViews, TheRoomViewPutsTheRoomOnTheViewportTopLeftFirst) {
  GR_D3D_SetView(0, 0, 640, 480, 0);
  struct Case {
    float x, y;
    float cx, cy;  // expected clip position
  };
  for (const Case c : {Case{0, 0, -1, 1}, Case{640, 480, 1, -1}, Case{320, 240, 0, 0}, Case{640, 0, 1, 1}}) {
    const MtxClip p = MtxToClip(c.x, c.y, 0);
    EXPECT_NEAR(p.x / p.w, c.cx, 1e-5) << c.x << ", " << c.y;
    EXPECT_NEAR(p.y / p.w, c.cy, 1e-5) << c.x << ", " << c.y;
  }
  // An unturned view is widened by 0.999 on each side for culling: 0 - 0.999 on the left, 640 +
  // 0.999 on the right. g_ViewRect keeps the plain size.
  EXPECT_FLOAT_EQ(g_CullRect.left, -0.999f);
  EXPECT_FLOAT_EQ(g_CullRect.top, -0.999f);
  EXPECT_FLOAT_EQ(g_CullRect.right, 640.999f);
  EXPECT_FLOAT_EQ(g_CullRect.bottom, 480.999f);
  EXPECT_EQ(g_ViewRect.width, 640.0f);
}

TEST_F(MatrixViews, DrawDepthsInsideTheNearPlaneAreDrawnAndMinus16000IsClipped) {
  GR_D3D_SetView(0, 0, 640, 480, 0);
  struct Case {
    float z;
    bool inside;  // 0 <= z <= w
  };
  // The last two depths bracket the near plane: it lies somewhere between -15000 and -16000.
  for (const Case c : {Case{0, true}, Case{16000, true}, Case{-15000, true}, Case{-16000, false}}) {
    const MtxClip p = MtxToClip(100, 100, c.z);
    EXPECT_EQ(p.z >= 0.0f && p.z <= p.w, c.inside) << "depth " << c.z << " -> " << p.z;
  }
}

TEST_F(MatrixViews, TurnedViewsCullTheirBoundingBox) {
  struct Case {
    float x, y, w, h, angle;
    CullRect expected;
  };
  // A quarter turn about the centre (320, 240) swaps the half sizes, giving x 320 - 240 = 80 to
  // 560 and y 240 - 320 = -80 to 560. Turned views get no 0.999 margin. An angle as small as
  // 0.0005 counts as unturned, so the margin is back: 10 - 0.999 = 9.001.
  const Case cases[] = {
      {0, 0, 640, 480, 90, {80, -80, 560, 560}},
      {0, 0, 640, 480, 180, {0, 0, 640, 480}},
      {10, 20, 100, 100, 0.0005f, {9.001f, 19.001f, 110.999f, 120.999f}},
  };
  for (const Case& c : cases) {
    GR_SetCullRect(c.x, c.y, c.w, c.h, c.angle);
    EXPECT_NEAR(g_CullRect.left, c.expected.left, 1e-3) << c.angle;
    EXPECT_NEAR(g_CullRect.top, c.expected.top, 1e-3) << c.angle;
    EXPECT_NEAR(g_CullRect.right, c.expected.right, 1e-3) << c.angle;
    EXPECT_NEAR(g_CullRect.bottom, c.expected.bottom, 1e-3) << c.angle;
  }
  // A view turned by 90 degrees has the room's +x direction at the top of the
  // screen: (centre x + half the height, centre y) lies on the top edge.
  GR_D3D_SetView(0, 0, 640, 480, 90);
  const MtxClip top = MtxToClip(320 + 240, 240, 0);
  EXPECT_NEAR(top.x / top.w, 0.0f, 1e-4);
  EXPECT_NEAR(top.y / top.w, 1.0f, 1e-4);
}

TEST_F(MatrixViews, ProductsFollowWhatWasGiven) {
  float world[16], view[16], projection[16];
  Matrix_BuildRotationZ(world, 30);
  GR_D3D_SetView(0, 0, 200, 100, 0);
  GR_D3D_GetMatrix(eMatrix_View, view);
  GR_D3D_SetMatrix(eMatrix_World, world);
  float wv[16], expected[16];
  // With row vectors the world matrix comes first; swapping the operands would give another
  // product.
  Matrix_Multiply(expected, world, view);
  GR_D3D_GetMatrix(eMatrix_WorldView, wv);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(wv[i], expected[i]) << i;

  // Only a projection: world-view stays, world-view-projection follows.
  Matrix_BuildOrtho(projection, 50, 50, 1, 100);
  GR_D3D_SetMatrices(nullptr, nullptr, projection);
  float wvAfter[16], wvp[16];
  GR_D3D_GetMatrix(eMatrix_WorldView, wvAfter);
  // Compared byte for byte, since a null world and view must leave the earlier product untouched.
  EXPECT_EQ(std::memcmp(wv, wvAfter, sizeof wv), 0);
  Matrix_Multiply(expected, wv, projection);
  GR_D3D_GetMatrix(eMatrix_WorldViewProjection, wvp);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(wvp[i], expected[i]) << i;
}

TEST_F(MatrixViews, AMatrixChangeDrawsTheQueuedVerticesFirst) {
  // Three vertices of 16 bytes fill the 48 bytes cleared below. They were queued under the old
  // matrix, so they must be drawn before the new one takes hold; a batch type of -1 means nothing
  // is pending.
  uint8_t* p = VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, 16, 3);
  std::memset(p, 0, 48);
  float identity[16];
  Matrix_Identity(identity);
  GR_D3D_SetMatrix(eMatrix_World, identity);
  EXPECT_EQ(rec->Draws().size(), 1u);
  EXPECT_EQ(g_VertexBatch.type, -1);
}

TEST_F(MatrixViews, TheViewIsRecoveredFromACamerasMatrices) {
  struct Case {
    float x, y, w, h, angle;
  };
  for (const Case c : {Case{0, 0, 640, 480, 0}, Case{100, 50, 320, 240, 0}, Case{100, 50, 320, 240, 90},
                       Case{-20, 30, 400, 300, 30}}) {
    GR_D3D_SetView(c.x, c.y, c.w, c.h, c.angle);
    float view[16], projection[16];
    GR_D3D_GetMatrix(eMatrix_View, view);
    GR_D3D_GetMatrix(eMatrix_Projection, projection);
    // Cleared because GR_D3D_SetView has just dealt with the same view; otherwise leftover values
    // could pass for recovered ones.
    g_ViewRect = ViewRect{};
    GR_SetCullRectFromMatrices(view, projection, nullptr, nullptr, 1.0f, 1.0f);
    EXPECT_NEAR(g_ViewRect.x, c.x, 1e-2) << c.angle;
    EXPECT_NEAR(g_ViewRect.y, c.y, 1e-2) << c.angle;
    EXPECT_NEAR(g_ViewRect.width, c.w, 1e-2) << c.angle;
    EXPECT_NEAR(g_ViewRect.height, c.h, 1e-2) << c.angle;
    // Angles are compared modulo 360, so a recovered -330 would match 30.
    EXPECT_NEAR(std::fmod(g_ViewRect.angle + 360.0f, 360.0f), std::fmod(c.angle + 360.0f, 360.0f), 1e-2);
  }
}

TEST_F(MatrixViews, APerspectiveCameraSeesTheWholeRoom) {
  float view[16], projection[16];
  Matrix_Identity(view);
  Matrix_BuildPerspectiveFov(projection, 1.0f, 1.5f, 1.0f, 1000.0f);
  GR_SetCullRectFromMatrices(view, projection, nullptr, nullptr, 1.0f, 1.0f);
  // No room runs here: a 1 x 1 room.
  EXPECT_EQ(g_ViewRect.x, 0.0f);
  EXPECT_EQ(g_ViewRect.width, 1.0f);
  EXPECT_EQ(g_ViewRect.height, 1.0f);
  // The room's width of 1 plus the 0.999 margin.
  EXPECT_FLOAT_EQ(g_CullRect.right, 1.999f);
}

TEST_F(MatrixViews, FrustumPlanesKeepTheViewInsideAndFollowViewChanges) {
  GR_D3D_SetView(0, 0, 640, 480, 0);
  // A point is inside when it is on the positive side of all six planes, with 0.001 of slack for
  // rounding. The planes are fetched on each call, so the same lambda sees the new view after the
  // second GR_D3D_SetView.
  auto inside = [](float x, float y, float z) {
    for (int i = 0; i < 6; ++i) {
      const FrustumPlane& p = GR_GetFrustumPlanes()[i];
      if (p.a * x + p.b * y + p.c * z + p.d < -1e-3f) return false;
    }
    return true;
  };
  EXPECT_TRUE(inside(320, 240, 0));
  EXPECT_TRUE(inside(1, 1, 100));
  EXPECT_FALSE(inside(-10, 240, 0));
  EXPECT_FALSE(inside(320, 500, 0));
  EXPECT_FALSE(inside(320, 240, -16000));  // before the near plane
  GR_D3D_SetView(1000, 0, 640, 480, 0);
  EXPECT_FALSE(inside(320, 240, 0));
  // 1320 is 1000 + 320, the centre of the moved view.
  EXPECT_TRUE(inside(1320, 240, 0));
  const FrustumPlane& left = GR_GetFrustumPlanes()[0];
  // The normal has unit length, so a plane's value at a point is a true distance.
  EXPECT_NEAR(left.a * left.a + left.b * left.b + left.c * left.c, 1.0f, 1e-4);
}

// Matrix_Invert works in place and reports failure through its result, so a caller that ignores
// the result keeps the original matrix.
TEST(MatrixInvert, SingularMatricesAreLeftAloneAndOthersInvert) {
  float zero[16] = {};
  EXPECT_FALSE(Matrix_Invert(zero));
  for (float v : zero) EXPECT_EQ(v, 0.0f);
  float flat[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};  // two equal rows but for a factor
  float copy[16];
  std::memcpy(copy, flat, sizeof flat);
  EXPECT_FALSE(Matrix_Invert(flat));
  EXPECT_EQ(std::memcmp(flat, copy, sizeof flat), 0);

  float m[16], rot[16], inv[16], product[16];
  Matrix_BuildRotationZ(rot, 37);
  const float eye[3] = {5, -3, -100}, target[3] = {5, -3, 0}, up[3] = {0, 1, 0};
  Matrix_BuildLookAt(m, eye, target, up);
  Matrix_Multiply(m, rot, m);
  // A non-zero last column means an inverse that assumes 0, 0, 0, 1 there would fail the product
  // check.
  m[3] = 0.25f;  // not affine either
  std::memcpy(inv, m, sizeof m);
  ASSERT_TRUE(Matrix_Invert(inv));
  Matrix_Multiply(product, m, inv);
  // Indices 0, 5, 10 and 15 are the diagonal, so the product has to be the identity.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-4) << i;
}

TEST(MatricesWithoutDevice, ChangesAreIgnored) {
  GR_D3D_Shutdown();
  float before[16], after[16], scaled[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  GR_D3D_GetMatrix(eMatrix_World, before);
  // The scaling differs from an identity world matrix, so a change that got through would show in
  // the comparison.
  GR_D3D_SetMatrix(eMatrix_World, scaled);
  GR_D3D_SetMatrices(scaled, scaled, scaled);
  GR_D3D_GetMatrix(eMatrix_World, after);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
}

}  // namespace
