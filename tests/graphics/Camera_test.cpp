// Cameras: the follow step (borders, room clamp, speeds), the orthographic
// and perspective builds and which one a rebuild keeps, the 2D test, the
// inverses, the projection the renderer is given, and a camera destroyed by
// its own script.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Base/Base_Matrix.h"
#include "Graphics/Graphics_Camera.h"
#include "Renderer/Renderer_Matrix.h"
#include "renderer/RecordedFrame.h"

namespace {

// (x, y, z, 1) x m, divided by w.
void Transform(const float m[16], const float p[3], float out[3]) {
  float v[4];
  // The point is a row vector, so element 4 * r + c is row r, column c. Elements 12 to 14 hold the
  // translation, and column 3 yields the w that the next loop divides by.
  for (int c = 0; c < 4; ++c) v[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + m[12 + c];
  for (int c = 0; c < 3; ++c) out[c] = v[c] / v[3];
}

// One axis of a follow. A speed of -1 sets no limit, 0 holds the view still, and a positive speed
// is the longest step one call may take.
struct FollowCase {
  const char* name;
  float viewX, width, border, speed;
  int32_t roomWidth;  // -1: no room
  float targetX;
  float expectX;
};

TEST(CameraFollow, BordersRoomClampAndSpeedsOnEachAxis) {
  // Border rows: target 190 + border 32 = 222, 22 past the right edge at 200, so x becomes 22; to
  // the left, 110 - 32 = 78. Room rows: 299 + 32 - 200 = 131 is cut to 300 - 200 = 100. In a room
  // of 100 the right-edge limit wins over the limit at 0, giving 100 - 200 = -100. The limit at 0
  // applies even without a room: 10 - 32 = -22 ends at 0.
  const FollowCase cases[] = {
      {"inside the borders stays", 0, 200, 32, -1, -1, 100, 0},
      {"past the right border moves to keep the border", 0, 200, 32, -1, -1, 190, 22},
      {"the target's position is floored first", 0, 200, 32, -1, -1, 190.9f, 22},
      {"past the left border at the room edge stays at 0", 0, 200, 32, -1, -1, 10, 0},
      {"past the left border moves left", 100, 200, 32, -1, -1, 110, 78},
      {"the room's right edge limits", 0, 200, 32, -1, 300, 299, 100},
      {"borders of half the width centre the view", 0, 64, 32, -1, -1, 100, 68},
      {"borders above half the width centre the view", 0, 64, 40, -1, -1, 100, 68},
      {"a view wider than the room ends at a negative x", 0, 200, 32, -1, 100, 50, -100},
      {"speed 0 keeps the view still", 0, 200, 32, 0, -1, 190, 0},
      {"a speed limits the step right", 0, 200, 32, 5, -1, 190, 5},
      {"a speed limits the step left", 100, 200, 32, 5, -1, 10, 95},
      {"a step within the speed is taken whole", 0, 200, 32, 30, -1, 190, 22},
  };
  for (const FollowCase& c : cases) {
    // The x case as given; the same on y with the axes swapped.
    for (int axis = 0; axis < 2; ++axis) {
      // A new camera for each axis, since Follow starts from the current view position and would
      // carry the last result into the next run.
      CCamera camera;
      const bool onX = axis == 0;
      camera.SetViewX(onX ? c.viewX : 0);
      camera.SetViewY(onX ? 0 : c.viewX);
      // The idle axis gets a view of 100, no border and a target at 50, well inside the view, so
      // it has no reason to move.
      camera.SetViewWidth(onX ? c.width : 100);
      camera.SetViewHeight(onX ? 100 : c.width);
      camera.SetBorder(onX ? c.border : 0, onX ? 0 : c.border);
      camera.SetSpeed(onX ? c.speed : -1, onX ? -1 : c.speed);
      const int32_t room = c.roomWidth;
      camera.Follow(onX ? c.targetX : 50, onX ? 50 : c.targetX, onX ? room : -1, onX ? -1 : room);
      const float got = onX ? camera.GetViewX() : camera.GetViewY();
      EXPECT_FLOAT_EQ(got, c.expectX) << c.name << (onX ? " (x)" : " (y)");
      // Follow must return with its matrices up to date, whether or not the view moved.
      EXPECT_FALSE(camera.IsDirty()) << c.name;
    }
  }
}

TEST(CameraFollow, TheMatricesFollowTheNewRectangle) {
  CCamera camera;
  camera.SetViewWidth(200);
  camera.SetViewHeight(100);
  camera.SetSpeed(-1, -1);
  // Half of 200 x 100 on each axis leaves no free zone, so the view lands at (400, 250) and its
  // centre at (500, 300). No SetDirty follows: Follow itself has to refresh the matrices.
  camera.SetBorder(100, 50);
  camera.Follow(500, 300, -1, -1);
  // Centred (borders of half the size): the view centre is the target.
  float vp[16], clip[3];
  camera.GetViewProjMat(vp);
  const float centre[3] = {500, 300, 0};
  Transform(vp, centre, clip);
  EXPECT_NEAR(clip[0], 0, 1e-5);
  EXPECT_NEAR(clip[1], 0, 1e-5);
}

// The tests below rely on the numbers Place sets: the view spans x 40 to 360 and y 60 to 260, with
// its centre at (200, 160).
class CameraMatrices : public ::testing::Test {
 protected:
  // A 320 x 200 view at (40, 60).
  void Place(CCamera& camera, float angle = 0) {
    camera.SetViewX(40);
    camera.SetViewY(60);
    camera.SetViewWidth(320);
    camera.SetViewHeight(200);
    camera.SetViewAngle(angle);
    // Marks the matrices stale, so the next matrix getter or RebuildMatrices derives them from
    // this rectangle and angle.
    camera.SetDirty(true);
  }
};

// The corners of the view rectangle reach the clip corners, for both builds.
// Before the renderer's y flip the orthographic room top is clip y -1; the
// perspective build's negative height runs y the other way.
TEST_F(CameraMatrices, BothBuildsShowTheViewRectangleAtZ0) {
  for (const bool perspective : {false, true}) {
    CCamera camera;
    Place(camera);
    // Both builds take the view centre, not its corner: 40 + 320 / 2 = 200 and 60 + 200 / 2 = 160.
    if (perspective) {
      camera.BuildPerspectiveMatrices(200, 160);
    } else {
      camera.BuildOrthoMatrices(200, 160);
    }
    // Place left the flag set. The build has to clear it, or the getter below would rebuild
    // instead of returning the matrices just made.
    EXPECT_FALSE(camera.IsDirty());
    float vp[16];
    camera.GetViewProjMat(vp);
    struct Corner {
      float x, y, cx, cy;
    };
    for (const Corner k : {Corner{40, 60, -1, -1}, Corner{360, 260, 1, 1}, Corner{200, 160, 0, 0}}) {
      const float p[3] = {k.x, k.y, 0};
      float clip[3];
      Transform(vp, p, clip);
      EXPECT_NEAR(clip[0], k.cx, 1e-4) << (perspective ? "perspective " : "ortho ") << k.x;
      EXPECT_NEAR(clip[1], perspective ? -k.cy : k.cy, 1e-4) << (perspective ? "perspective " : "ortho ") << k.y;
    }
  }
}

TEST_F(CameraMatrices, OrthographicProjectionOfTheViewSize) {
  CCamera camera;
  Place(camera);
  float proj[16];
  camera.GetProjMat(proj);  // rebuilds: dirty
  EXPECT_FALSE(camera.IsDirty());
  // Clip space is 2 units wide, so 320 room units scale by 2 / 320. Element 10 scales depth in the
  // same way, over a range of 32000.
  EXPECT_FLOAT_EQ(proj[0], 2.0f / 320);
  EXPECT_FLOAT_EQ(proj[5], 2.0f / 200);
  EXPECT_FLOAT_EQ(proj[10], 1.0f / 32000);
  // Element 11 carries z into w. At 0 there is no perspective divide; a perspective projection has
  // 1 here.
  EXPECT_EQ(proj[11], 0.0f);
}

TEST_F(CameraMatrices, APerspectiveProjectionIsKeptWhenThePositionChanges) {
  for (const bool viaSetter : {false, true}) {
    CCamera camera;
    Place(camera);
    if (viaSetter) {
      float proj[16];
      // The 4 x 3 shape is deliberately unrelated to the camera's rectangle: only the kind of
      // projection should survive the rebuild, not these numbers.
      Matrix_BuildPerspective(proj, 4, 3, 1, 100);
      camera.SetProjMat(proj);
    } else {
      camera.BuildPerspectiveMatrices(200, 160);
    }
    // Only x changes, so the new centre is 1000 + 160 = 1160 across and still 60 + 100 = 160 down.
    camera.SetViewX(1000);
    camera.SetDirty(true);
    float proj[16];
    camera.GetProjMat(proj);
    EXPECT_EQ(proj[11], 1.0f) << viaSetter;
    EXPECT_FALSE(camera.Is2D()) << viaSetter;
    // Rebuilt as the perspective of this rectangle, around the new position.
    float vp[16], clip[3];
    camera.GetViewProjMat(vp);
    const float centre[3] = {1160, 160, 0};
    Transform(vp, centre, clip);
    EXPECT_NEAR(clip[0], 0, 1e-4) << viaSetter;
    EXPECT_NEAR(clip[1], 0, 1e-4) << viaSetter;
  }
}

TEST_F(CameraMatrices, TheTwoDTest) {
  // Each row disturbs at most one matrix element and states whether the camera still counts as 2D.
  // Translation in the projection and view [2][0] may be nonzero; the other elements listed may
  // not.
  struct Case {
    const char* name;
    int element;  // projection element made nonzero, -1 none; 16 + n: view
                  // element n
    float angle;
    bool perspective;
    bool expect2D;
  };
  const Case cases[] = {
      {"orthographic", -1, 0, false, true},
      {"orthographic at an angle", -1, 33, false, true},
      {"perspective", -1, 0, true, false},
      {"projection [0][1]", 1, 0, false, false},
      {"projection [1][0]", 4, 0, false, false},
      {"projection [2][0]", 8, 0, false, false},
      {"projection [2][3]", 11, 0, false, false},
      {"projection [3][0] is a translation", 12, 0, false, true},
      {"view [0][2]: a tilted view", 16 + 2, 0, false, false},
      {"view [1][2]", 16 + 6, 0, false, false},
      {"view [2][0]", 16 + 8, 0, false, true},
  };
  for (const Case& c : cases) {
    CCamera camera;
    Place(camera, c.angle);
    // Rebuilding first clears the dirty flag, so the element changed below is not overwritten by a
    // later rebuild.
    camera.RebuildMatrices();
    if (c.perspective) camera.BuildPerspectiveMatrices(200, 160);
    if (c.element >= 0) {
      float m[16];
      if (c.element >= 16) {
        camera.GetViewMat(m);
        // Index 16 + 6, for example, becomes view element 6, which is row 1, column 2.
        m[c.element - 16] += 0.25f;
        camera.SetViewMat(m);
      } else {
        camera.GetProjMat(m);
        m[c.element] += 0.25f;
        camera.SetProjMat(m);
      }
    }
    EXPECT_EQ(camera.Is2D(), c.expect2D) << c.name;
  }
}

TEST_F(CameraMatrices, InversesRoundTripAndASingularMatrixIsKept) {
  for (const float angle : {0.0f, 30.0f, -135.0f}) {
    CCamera camera;
    Place(camera, angle);
    camera.RebuildMatrices();
    float vp[16], inv[16];
    camera.GetViewProjMat(vp);
    camera.GetInvViewProjMat(inv);
    float product[16], identity[16];
    // A matrix times its inverse is the identity. The tolerance absorbs float rounding, which
    // differs with the angle.
    Matrix_Multiply(product, vp, inv);
    Matrix_Identity(identity);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], identity[i], 1e-4) << angle << " element " << i;
    // A room point through the matrix and back.
    const float p[3] = {123, 77, 0};
    float clip[3], back[3];
    Transform(vp, p, clip);
    Transform(inv, clip, back);
    EXPECT_NEAR(back[0], 123, 1e-2) << angle;
    EXPECT_NEAR(back[1], 77, 1e-2) << angle;
  }
  CCamera camera;
  // With a single nonzero element the determinant is 0 and no inverse exists. The camera then
  // hands back the projection itself as its inverse.
  float singular[16] = {};
  singular[0] = 1;
  camera.SetProjMat(singular);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(camera.InverseProj()[i], singular[i]) << i;
}

TEST_F(CameraMatrices, AZeroSizedViewGivesIdentityProjectionAndFiniteMatrices) {
  CCamera camera;
  // A new camera starts clean, so without this the getters would not rebuild and the zero size
  // would go untested. A scale of 2 / 0 would be infinite; the identity stands in for it.
  camera.SetDirty(true);
  float proj[16], inv[16], identity[16];
  camera.GetProjMat(proj);
  camera.GetInvViewProjMat(inv);
  Matrix_Identity(identity);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(proj[i], identity[i]) << i;
    EXPECT_TRUE(std::isfinite(inv[i])) << i;
  }
}

TEST_F(CameraMatrices, CopyFromTakesMatricesAndRectangleOnly) {
  CCamera from;
  Place(from, 15);
  from.RebuildMatrices();
  // Speed and target are set on the source only, so the copy must still show its defaults of 0 and
  // -1 at the end.
  from.SetSpeed(3, 4);
  from.SetTarget(100001);
  CCamera to;
  to.CopyFrom(from);
  float a[16], b[16];
  from.GetInvViewProjMat(a);
  to.GetInvViewProjMat(b);
  // Compared byte for byte: the inverse is copied, or recomputed to exactly the same floats.
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(to.GetViewX(), 40);
  EXPECT_EQ(to.GetViewAngle(), 15);
  EXPECT_EQ(to.GetSpeedX(), 0);
  EXPECT_EQ(to.GetTarget(), -1);
}

TEST(CameraScripts, DefaultsAreNoScriptAndRunNothing) {
  CCamera camera;
  EXPECT_FALSE(camera.RunBeginScript());
  EXPECT_FALSE(camera.RunEndScript());
  EXPECT_EQ(camera.GetTarget(), -1);
  EXPECT_EQ(camera.GetID(), -1);
  EXPECT_TRUE(camera.Is2D());
  EXPECT_FALSE(camera.IsDirty());
}

// Scopes nest. Destroy inside one only marks the camera, and the free waits for the outermost
// scope to close.
TEST(CameraScripts, ADestroyInsideAScriptScopeFreesAtTheOutermostEnd) {
  // Under the sanitizers a use after the free shows here.
  auto* camera = new CCamera;
  {
    CCamera::ScriptScope outer(camera);
    {
      CCamera::ScriptScope inner(camera);
      CCamera::Destroy(camera);
    }
    // The inner scope has ended, but the outer one still holds the camera, so reading it here is
    // valid. After the outer block closes the pointer must not be used.
    EXPECT_TRUE(camera->IsDestroyPending());
    // A pending camera runs no more scripts.
    RValue script;
    script.flags = 0;
    RValue_InitReal(&script, 3);
    // The same kind of value, a real number, is accepted as a script reference by the setters;
    // here the pending destroy makes the run return false.
    EXPECT_FALSE(camera->RunScript(script));
    camera->Update();
  }
}

// Apply writes to the renderer's shared matrices, so the teardown puts identities back before the
// base class finishes, and later tests do not inherit this camera.
class CameraApply : public RecordedFrame {
 protected:
  void TearDown() override {
    float identity[16];
    Matrix_Identity(identity);
    GR_D3D_SetMatrices(identity, identity, identity);
    RecordedFrame::TearDown();
  }
};

TEST_F(CameraApply, TheProjectionSentHasItsYColumnNegated) {
  for (const bool perspective : {false, true}) {
    CCamera camera;
    camera.SetViewWidth(320);
    camera.SetViewHeight(200);
    camera.SetDirty(true);
    // The perspective pass builds here; the orthographic pass stays dirty, so Apply has to do the
    // rebuild itself.
    if (perspective) camera.BuildPerspectiveMatrices(160, 100);
    camera.Apply();
    EXPECT_FALSE(camera.IsDirty());
    float stored[16], sent[16], view[16], sentView[16];
    camera.GetProjMat(stored);
    camera.GetViewMat(view);
    GR_D3D_GetMatrix(eMatrix_Projection, sent);
    GR_D3D_GetMatrix(eMatrix_View, sentView);
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        // Column 1 (elements 1, 5, 9 and 13) produces clip y, so negating it flips the picture
        // vertically. The camera's stored projection keeps its sign; only the sent copy changes.
        EXPECT_EQ(sent[4 * r + c], c == 1 ? -stored[4 * r + c] : stored[4 * r + c]) << perspective << r << c;
      }
    }
    if (!perspective) {
      EXPECT_FLOAT_EQ(sent[5], -2.0f / 200);
    }
    EXPECT_EQ(std::memcmp(view, sentView, sizeof view), 0);
    // The perspective build already runs y the other way, so the corner expected below holds for
    // the orthographic pass alone.
    if (perspective) continue;
    // Top-left of the room rectangle at the screen's top left.
    float wvp[16], clip[3];
    GR_D3D_GetMatrix(eMatrix_WorldViewProjection, wvp);
    // The view starts at (0, 0). This corner is at clip y -1 in the stored matrices and at 1, the
    // top of the screen, after the flip.
    const float p[3] = {0, 0, 0};
    Transform(wvp, p, clip);
    EXPECT_NEAR(clip[0], -1, 1e-4) << perspective;
    EXPECT_NEAR(clip[1], 1, 1e-4) << perspective;
  }
}

}  // namespace
