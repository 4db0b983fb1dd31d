// The room and view boundary pass (HandleOther): Outside Room latches until
// the instance is back inside, Intersect Boundary fires every step, and the
// view events test the view's rectangle and, with a camera, its quad.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Object/Object_RTree.h"
#include "Run/Run_Services.h"
#include "objects/InstanceFixtures.h"

namespace {

enum : int32_t { kPointObject = 0, kBoxObject = 1 };
constexpr int32_t kBoundaryBoxSprite = 0;
constexpr int32_t kRoomSize = 100;

// The inverse view-projection the test's camera 0 gives; none when unset.
const float* g_boundaryCameraInverse = nullptr;

bool BoundaryCameraInverse(int32_t cameraId, float out[16]) {
  if (cameraId != 0 || !g_boundaryCameraInverse) return false;
  for (int i = 0; i < 16; ++i) out[i] = g_boundaryCameraInverse[i];
  return true;
}

// Row-vector inverse matrices: room x = u * m0 + v * m4 + m12, room y =
// u * m1 + v * m5 + m13 for a point (u, v) of normalised device space.
// The view (0, 0) to (50, 40), not rotated.
const float kAlignedView[16] = {25, 0, 0, 0, 0, 20, 0, 0, 0, 0, 1, 0, 25, 20, 0, 1};
// A view turned by 45 degrees around (50, 50): the diamond (10, 50),
// (50, 90), (90, 50), (50, 10) inside the rectangle (10, 10) to (90, 90).
const float kDiamondView[16] = {20, 20, 0, 0, -20, 20, 0, 0, 0, 0, 1, 0, 50, 50, 0, 1};

using Fired = std::vector<std::pair<int32_t, int32_t>>;  // (instance id, subtype)

class BoundaryTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    box.m_width = box.m_height = 16;
    box.m_bboxRight = box.m_bboxBottom = 15;
    Sprite_SetSlot(kBoundaryBoxSprite, &box);
    ObjectChunkFields f;
    const std::vector<ObjectEventFields> events = {objtest::Ev(kEvent_Other, 0, 0), objtest::Ev(kEvent_Other, 1, 0),
                                                   objtest::Ev(kEvent_Other, 40, 0), objtest::Ev(kEvent_Other, 50, 0)};
    f.add("o_point").events = events;
    ObjectEntryFields& boxed = f.add("o_box");
    boxed.sprite = kBoundaryBoxSprite;
    boxed.events = events;
    LoadObjects(f);
    On(0, [this](CInstance* self, CInstance* other) {
      EXPECT_EQ(self, other);
      fired.emplace_back(self->id, Event_CurrentNumber);
    });
    room.m_width = room.m_height = kRoomSize;
    RunServices services = Run_DefaultServices();
    services.Camera_GetInvViewProjMat = BoundaryCameraInverse;
    Run_SetServices(&services);
    g_boundaryCameraInverse = nullptr;
  }

  void TearDown() override {
    Run_InstallServices();
    g_boundaryCameraInverse = nullptr;
    CollisionTree_Free();
    InstanceTest::TearDown();
  }

  // View 0 visible with views enabled, shown by camera 0 (which exists only
  // when the test gives it a matrix).
  void UseView(const float* inverse) {
    room.m_enableViews = true;
    room.m_pViews[0]->visible = true;
    room.m_pViews[0]->cameraID = 0;
    g_boundaryCameraInverse = inverse;
  }

  // One pass; what it fired, in order.
  Fired Pass() {
    fired.clear();
    HandleOther();
    return fired;
  }
  // One pass; the view events it fired, in order.
  Fired ViewPass() {
    Fired views;
    for (const auto& f : Pass()) {
      if (f.second >= 40) views.push_back(f);
    }
    return views;
  }

  CSprite box;
  Fired fired;
};

TEST_F(BoundaryTest, OutsideRoomFiresOnceUntilTheInstanceComesBack) {
  CInstance* point = Make(kPointObject, -1, 50);
  const int32_t id = point->id;
  EXPECT_EQ(Pass(), (Fired{{id, 0}, {id, 1}}));
  // Still outside: only Intersect Boundary.
  EXPECT_EQ(Pass(), (Fired{{id, 1}}));
  point->SetPosition(50, 50);
  EXPECT_EQ(Pass(), Fired{});
  point->SetPosition(50, kRoomSize + 1);
  EXPECT_EQ(Pass(), (Fired{{id, 0}, {id, 1}}));
  // The room's edges themselves are inside.
  point->SetPosition(kRoomSize, 0);
  EXPECT_EQ(Pass(), Fired{});
}

TEST_F(BoundaryTest, ABoxAcrossTheBorderIntersectsButIsNotOutside) {
  CInstance* across = Make(kBoxObject, -8, 50);
  CInstance* beyond = Make(kBoxObject, -20, 50);
  ASSERT_LT(beyond->GetBBoxRight(), 0);
  ASSERT_GT(across->GetBBoxRight(), 0);
  for (int step = 0; step < 2; ++step) {
    const Fired got = Pass();
    EXPECT_EQ(got.size(), step == 0 ? 3u : 2u);
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(across->id, 1)), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(across->id, 0)), 0);
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(beyond->id, 1)), 1);
  }
}

TEST_F(BoundaryTest, NothingWithoutARoom) {
  Make(kPointObject, -1, 50);
  Run_Room = nullptr;
  const int64_t stamp = Dispatch_Stamp;
  EXPECT_EQ(Pass(), Fired{});
  EXPECT_EQ(Dispatch_Stamp, stamp);
  Run_Room = &room;
}

TEST_F(BoundaryTest, SkipsInstancesThatAreNotAliveOrNewerThanThePass) {
  CInstance* gone = Make(kPointObject, -1, 50);
  gone->m_instFlags |= INSTANCE_DEACTIVATED;
  CInstance* late = Make(kPointObject, -1, 50);
  // Made after this pass began: each of the pass's four phases skips it.
  late->m_creationStamp = Dispatch_Stamp + 4;
  EXPECT_EQ(Pass(), Fired{});
  // The next pass's stamps reach the late one.
  const Fired next = Pass();
  EXPECT_EQ(next, (Fired{{late->id, 0}, {late->id, 1}}));
}

TEST_F(BoundaryTest, NoViewEventsWhileViewsAreDisabledOrTheViewHidden) {
  Make(kPointObject, 60, 60);
  Make(kBoxObject, 40, 30);
  UseView(kAlignedView);
  room.m_enableViews = false;
  EXPECT_EQ(Pass(), Fired{});
  room.m_enableViews = true;
  room.m_pViews[0]->visible = false;
  EXPECT_EQ(Pass(), Fired{});
}

TEST_F(BoundaryTest, AViewWithoutACameraIsTheRectangleAtTheOrigin) {
  UseView(nullptr);
  CInstance* origin = Make(kPointObject, 0, 0);
  CInstance* elsewhere = Make(kPointObject, 1, 0);
  CInstance* touching = Make(kBoxObject, 0, 0);     // box from (0, 0): on the boundary
  CInstance* offside = Make(kBoxObject, 1, 0);      // box from (1, 0): beyond the rectangle
  const Fired got = Pass();
  EXPECT_EQ(got, (Fired{{elsewhere->id, 40}, {offside->id, 40}, {touching->id, 50}}));
  (void)origin;
}

TEST_F(BoundaryTest, AlignedViewSeesPositionsAndBoxesAgainstItsRectangle) {
  UseView(kAlignedView);  // (0, 0) to (50, 40)
  struct Case {
    int32_t object;
    float x, y;
    Fired want;  // ids filled in below: 0 means this instance
  };
  const Case cases[] = {
      {kPointObject, 25, 20, {}},
      {kPointObject, 50, 40, {}},           // the rectangle's corner is inside
      {kPointObject, 51, 20, {{0, 40}}},
      {kPointObject, 25, -1, {{0, 40}}},
      {kBoxObject, 10, 10, {}},             // wholly inside
      {kBoxObject, 40, 10, {{0, 50}}},      // crosses the right edge
      {kBoxObject, 60, 10, {{0, 40}}},      // wholly right of the view
      {kBoxObject, 10, 30, {{0, 50}}},      // crosses the bottom edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "object " << c.object << " at (" << c.x << ", " << c.y << ")");
    CInstance* instance = Make(c.object, c.x, c.y);
    Fired want = c.want;
    for (auto& w : want) w.first = instance->id;
    EXPECT_EQ(ViewPass(), want);
    instance->m_instFlags |= INSTANCE_DESTROYED;
  }
}

TEST_F(BoundaryTest, ARotatedViewTestsItsQuadInsideTheRectangle) {
  UseView(kDiamondView);  // diamond inside (10, 10) to (90, 90)
  struct Case {
    int32_t object;
    float x, y;
    Fired want;
  };
  const Case cases[] = {
      {kPointObject, 50, 50, {}},
      {kPointObject, 12, 12, {{0, 40}}},   // in the rectangle's corner, outside the diamond
      {kPointObject, 95, 50, {{0, 40}}},   // outside the rectangle
      {kBoxObject, 42, 42, {}},            // well inside the diamond
      {kBoxObject, 10, 10, {{0, 40}}},     // in the corner, wholly beyond one edge: outside, not on the boundary
      {kBoxObject, 14, 42, {{0, 50}}},     // across the diamond's upper left edge
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "object " << c.object << " at (" << c.x << ", " << c.y << ")");
    CInstance* instance = Make(c.object, c.x, c.y);
    Fired want = c.want;
    for (auto& w : want) w.first = instance->id;
    EXPECT_EQ(ViewPass(), want);
    instance->m_instFlags |= INSTANCE_DESTROYED;
  }
}

}  // namespace
