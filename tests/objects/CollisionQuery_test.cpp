// The collision query cores: tree or list walk, lazy insertion into the
// collision tree, the place tests, the hit lists and the geometric helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Object/Object_BoundingBox.h"
#include "objects/CollisionFixtures.h"

namespace {

using collisiontest::CollisionTest;
using collisiontest::kCoinObject;
using collisiontest::kEnemyObject;
using collisiontest::kGemObject;
using collisiontest::kGhostObject;
using collisiontest::kWallObject;

using QueryCoreTest = CollisionTest;

TEST_F(QueryCoreTest, PointQueryFindsSelfUnlessNotmeAndWalksInListOrder) {
  CInstance* self = Place(kCoinObject, 0, 0);
  CInstance* second = Place(kCoinObject, 8, 8);
  EXPECT_EQ(Collision_QueryPoint(self, 4, 4, self->id, true, false, nullptr), self);
  EXPECT_EQ(Collision_QueryPoint(self, 4, 4, self->id, true, true, nullptr), nullptr);
  // The list walk gives the first hit in list order; notme skips self.
  EXPECT_EQ(Collision_QueryPoint(self, 10, 10, kCoinObject, true, false, nullptr), self);
  EXPECT_EQ(Collision_QueryPoint(self, 10, 10, kCoinObject, true, true, nullptr), second);
  EXPECT_EQ(Collision_QueryPoint(self, 10, 10, TARGET_ALL, true, true, nullptr), second);
  EXPECT_EQ(Collision_QueryPoint(self, 100, 100, TARGET_ALL, true, false, nullptr), nullptr);
  // A struct running a method is never "me".
  auto* method = reinterpret_cast<CInstance*>(NewStruct());
  EXPECT_EQ(Collision_QueryPoint(method, 4, 4, kCoinObject, true, true, nullptr), self);
}

// The point queries take their candidates from the collision tree but must
// answer as a walk over the target's list does: the first hit in list order,
// or every hit in list order. The reference below is that walk.
namespace pointtree {

std::vector<CInstance*> WalkedHits(CRoom& room, float x, float y, int32_t target, bool precise,
                                   const CInstance* skip) {
  std::vector<CInstance*> hits;
  auto consider = [&](CInstance* i) {
    if (i->IsAlive() && i != skip && i->CollisionPoint(x, y, precise)) hits.push_back(i);
  };
  if (target == TARGET_ALL) {
    for (CInstance* i = room.m_Active.m_pFirst; i; i = i->m_pNext) consider(i);
  } else {
    for (auto* node = Object_Get(target)->m_allInstances.m_pHead; node; node = node->m_pNext) {
      consider(node->m_pValue);
    }
  }
  return hits;
}

std::vector<CInstance*> ListedHits(const CDS_List& list) {
  std::vector<CInstance*> hits;
  for (int32_t i = 0; i < list.Size(); ++i) hits.push_back(static_cast<CInstance*>(list.GetItem(i)->ptr));
  return hits;
}

}  // namespace pointtree

TEST_F(QueryCoreTest, PointQueriesThroughTheTreeAnswerAsTheListWalk) {
  // Overlapping coins and gems (a coin's child) laid so that the tree's
  // order differs from the lists': later instances first on the left, some
  // moved after they entered the tree, one put at the head of the room's
  // list, one changed to another object and back (to the lists' tails).
  std::vector<CInstance*> all;
  for (int i = 0; i < 40; ++i) {
    const int32_t object = i % 3 == 0 ? kGemObject : kCoinObject;
    all.push_back(Place(object, float((40 - i) * 5 % 70), float(i * 7 % 45)));
  }
  all.push_back(Place(kEnemyObject, 20, 20));
  all.push_back(Place(kWallObject, 30, 10));
  // The first queries put the coins, then everything, into the tree.
  Collision_QueryPoint(nullptr, 0, 0, kCoinObject, false, false, nullptr);
  Collision_QueryPoint(nullptr, 0, 0, TARGET_ALL, false, false, nullptr);
  ASSERT_TRUE(InTree(all[0]));
  all[3]->SetPosition(12.5f, 3.25f);  // pending on the moved list
  all[5]->m_instFlags |= INSTANCE_DESTROYED;
  all[6]->m_instFlags |= INSTANCE_PENDING_DESTROY;
  all[8]->SetImageXScale(-1.5f);
  all[9]->SetImageAngle(30);
  room.m_Active.Remove(all[10]);
  room.m_Active.Prepend(all[10]);
  all[11]->ChangeObject(kEnemyObject);
  all[11]->ApplyObjectChange();
  all[11]->ChangeObject(kCoinObject);
  all[11]->ApplyObjectChange();
  g_PendingObjectChangeList.Clear();
  CInstance* self = all[12];

  for (const int32_t target : {int32_t(kCoinObject), int32_t(kGemObject), int32_t(TARGET_ALL)}) {
    for (const bool precise : {false, true}) {
      for (float y = -2; y < 70; y += 3.5f) {
        for (float x = -2; x < 90; x += 2.75f) {
          SCOPED_TRACE(testing::Message() << "target " << target << " precise " << precise << " at " << x << ","
                                          << y);
          for (CInstance* notme : {static_cast<CInstance*>(nullptr), self}) {
            const auto want = pointtree::WalkedHits(room, x, y, target, precise, notme);
            CInstance* first = Collision_QueryPoint(self, x, y, target, precise, notme != nullptr, nullptr);
            EXPECT_EQ(first, want.empty() ? nullptr : want.front());
            CDS_List list;
            EXPECT_EQ(Collision_QueryPoint(self, x, y, target, precise, notme != nullptr, &list), nullptr);
            EXPECT_EQ(pointtree::ListedHits(list), want);
          }
          const auto atPosition = pointtree::WalkedHits(room, x, y, target, true, nullptr);
          EXPECT_EQ(Instance_AtPosition(x, y, target, nullptr), atPosition.empty() ? nullptr : atPosition.front());
          CDS_List list;
          Instance_AtPosition(x, y, target, &list);
          EXPECT_EQ(pointtree::ListedHits(list), atPosition);
        }
      }
    }
  }
}

TEST_F(QueryCoreTest, PointQueriesFindWhatTheTreeCannotHold) {
  CInstance* first = Place(kCoinObject, 0, 0);
  CInstance* second = Place(kCoinObject, 4, 4);
  EXPECT_EQ(Collision_QueryPoint(nullptr, 6, 6, kCoinObject, false, false, nullptr), first);
  ASSERT_TRUE(InTree(first));
  // The first on the list stays the answer after the tree re-files it.
  first->SetPosition(1, 1);
  EXPECT_EQ(Collision_QueryPoint(nullptr, 6, 6, kCoinObject, false, false, nullptr), first);
  EXPECT_EQ(Instance_AtPosition(6, 6, kCoinObject, nullptr), first);

  // While an object change waits, the instance is still on its old object's
  // list and is found there, though its new object keeps it out of the tree.
  second->ChangeObject(kGhostObject);
  second->SetSpriteIndex(collisiontest::kQueryBoxSprite);
  CollisionTree_ProcessMoved();
  EXPECT_FALSE(InTree(second));
  EXPECT_EQ(Collision_QueryPoint(nullptr, 19, 19, kCoinObject, false, false, nullptr), second);
  second->ApplyObjectChange();
  g_PendingObjectChangeList.Clear();
  EXPECT_EQ(Collision_QueryPoint(nullptr, 19, 19, kCoinObject, false, false, nullptr), nullptr);
  EXPECT_EQ(Collision_QueryPoint(nullptr, 19, 19, kGhostObject, false, false, nullptr), second);

  // A box that overflows to infinity stays out of the tree, yet holds every
  // point right of its left edge.
  CInstance* huge = Place(kCoinObject, 200, 0);
  huge->SetImageXScale(1e38f);
  CollisionTree_ProcessMoved();
  EXPECT_FALSE(InTree(huge));
  EXPECT_EQ(Collision_QueryPoint(nullptr, 5000, 8, kCoinObject, false, false, nullptr), huge);
  EXPECT_EQ(Collision_QueryPoint(nullptr, 5000, 8, TARGET_ALL, false, false, nullptr), huge);
  huge->SetImageXScale(1);
  CollisionTree_ProcessMoved();
  EXPECT_TRUE(InTree(huge));
  EXPECT_EQ(Collision_QueryPoint(nullptr, 5000, 8, kCoinObject, false, false, nullptr), nullptr);

  // A point that is not a number meets nothing.
  EXPECT_EQ(Collision_QueryPoint(nullptr, std::nanf(""), 6, kCoinObject, false, false, nullptr), nullptr);
}

TEST_F(QueryCoreTest, ObjectTargetsTakeDescendantsAndSkipDeadInstances) {
  CInstance* gem = Place(kGemObject, 0, 0);
  CInstance* coin = Place(kCoinObject, 0, 0);
  EXPECT_EQ(Collision_QueryRectangle(nullptr, 0, 0, 4, 4, kCoinObject, false, false, nullptr) != nullptr, true);
  CDS_List hits;
  Collision_QueryRectangle(nullptr, 0, 0, 4, 4, kCoinObject, false, false, &hits);
  EXPECT_EQ(hits.Size(), 2);
  EXPECT_EQ(Collision_QueryRectangle(nullptr, 0, 0, 4, 4, kGemObject, false, false, nullptr), gem);
  for (uint32_t flag : {INSTANCE_DESTROYED, INSTANCE_DEACTIVATED, INSTANCE_PENDING_DESTROY}) {
    gem->m_instFlags |= flag;
    EXPECT_EQ(Collision_QueryRectangle(nullptr, 0, 0, 4, 4, kGemObject, false, false, nullptr), nullptr) << flag;
    EXPECT_EQ(Collision_QueryPoint(nullptr, 2, 2, kGemObject, false, false, nullptr), nullptr) << flag;
    EXPECT_EQ(Collision_QueryRectangle(nullptr, 0, 0, 4, 4, kCoinObject, false, false, nullptr), coin) << flag;
    gem->m_instFlags &= ~flag;
  }
}

TEST_F(QueryCoreTest, PrepareChoosesTheTreeTheListsOrNothing) {
  CInstance* coin = Place(kCoinObject, 0, 0);
  Place(kGemObject, 40, 0);
  CObject* object = nullptr;
  EXPECT_EQ(CollisionTree_PrepareQuery(coin->id, &object), 2);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CollisionTree_PrepareQuery(kGhostObject, &object), -1);  // no instances
  EXPECT_EQ(object, Object_Get(kGhostObject));
  EXPECT_EQ(CollisionTree_PrepareQuery(77, nullptr), -1);      // no such object
  EXPECT_EQ(CollisionTree_PrepareQuery(TARGET_SELF, nullptr), -1);

  // The first query of an object without collision events makes it and its
  // descendants collision targets and puts their instances in the tree.
  EXPECT_FALSE(InTree(coin));
  EXPECT_EQ(CollisionTree_PrepareQuery(kCoinObject, &object), 1);
  EXPECT_EQ(object, Object_Get(kCoinObject));
  EXPECT_TRUE(Object_Get(kCoinObject)->m_flags & OBJECT_COLLISION_TARGET);
  EXPECT_TRUE(Object_Get(kGemObject)->m_flags & OBJECT_COLLISION_TARGET);
  EXPECT_FALSE(Object_Get(kWallObject)->m_flags & OBJECT_COLLISION_TARGET);
  EXPECT_TRUE(InTree(coin));
  EXPECT_FALSE(g_CollisionAllInTree);

  // A managed object is walked while a rollback game runs.
  Object_Get(kCoinObject)->m_flags |= OBJECT_MANAGED;
  g_RollbackGameActive = true;
  EXPECT_EQ(CollisionTree_PrepareQuery(kCoinObject, nullptr), 2);
  g_RollbackGameActive = false;
  EXPECT_EQ(CollisionTree_PrepareQuery(kCoinObject, nullptr), 1);
}

TEST_F(QueryCoreTest, FirstQueryOfAllInstancesPutsEveryEligibleInstanceInTheTree) {
  CInstance* coin = Place(kCoinObject, 100, 100);
  CInstance* ghost = Place(kGhostObject, 100, 100);  // no mask: stays out
  CInstance* wall = Place(kWallObject, 0, 0);        // solid: in the tree already
  EXPECT_FALSE(InTree(coin));
  EXPECT_TRUE(InTree(wall));
  EXPECT_EQ(Collision_QueryRectangle(nullptr, 0, 0, 4, 4, TARGET_ALL, false, false, nullptr), wall);
  EXPECT_TRUE(g_CollisionAllInTree);
  EXPECT_TRUE(InTree(coin));
  EXPECT_FALSE(InTree(ghost));
  EXPECT_TRUE(Object_Get(kCoinObject)->m_flags & OBJECT_COLLISION_TARGET);
  // Never solid and without collision events, the coin is found from now on,
  // and so is one made later.
  EXPECT_EQ(Collision_QueryRectangle(nullptr, 98, 98, 102, 102, TARGET_ALL, false, false, nullptr), coin);
  CInstance* later = Place(kEnemyObject, 300, 300);
  EXPECT_EQ(Collision_QueryRectangle(nullptr, 301, 301, 302, 302, TARGET_ALL, false, false, nullptr), later);
  EXPECT_EQ(Collision_QueryRectangle(nullptr, 500, 500, 600, 600, TARGET_ALL, false, false, nullptr), nullptr);
}

TEST_F(QueryCoreTest, LineQueriesWalkTheTreeAlongTheSegmentEitherWay) {
  CInstance* enemy = Place(kEnemyObject, 100, 100);  // box 100..116
  struct Case {
    float x1, y1, x2, y2;
    bool hit;
  };
  const Case cases[] = {
      {0, 0, 200, 200, true},      // the diagonal through the box
      {200, 200, 0, 0, true},      // the same, right to left
      {216, 0, 0, 216, true},      // the other diagonal
      {0, 108, 99, 108, false},    // stops short of the box
      {0, 0, 200, 50, false},      // passes above it
      {108, 0, 108, 300, true},    // vertical through it
      {120, 0, 120, 300, false},   // vertical beside it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Collision_QueryLine(nullptr, c.x1, c.y1, c.x2, c.y2, kEnemyObject, false, false, nullptr) == enemy, c.hit)
        << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
  }
}

TEST_F(QueryCoreTest, SegmentAgainstNodeBoxes) {
  struct Case {
    float x0, y0, w, h;
    bool hit;
  };
  // Box (10, 10) to (20, 20); it reaches to 21 on the right and bottom.
  const Case cases[] = {
      {0, 15, 30, 0, true},     // straight across
      {20.5f, 15, 5, 0, true},  // starts inside the extra pixel column
      {21, 15, 5, 0, false},    // starts past it
      {0, 15, 9.5f, 0, false},  // ends before the box
      {0, 0, 30, 5, false},     // above
      {0, 0, 30, 30, true},     // the diagonal
      {0, 30, 30, -30, true},   // the other diagonal, rising
      {0, 21, 30, 0, false},    // along the row below the extra one
      {15, 0, 0, 30, true},     // vertical
      {0, 25, 30, 10, false},   // below and falling
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Segment_HitsNodeBox(c.x0, c.y0, c.w, c.h, 10, 10, 20, 20), c.hit)
        << c.x0 << "," << c.y0 << " + " << c.w << "," << c.h;
  }
}

TEST_F(QueryCoreTest, InstancePlaceFindsWhatSelfWouldMeetAndPutsSelfBack) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  CInstance* coin = Place(kCoinObject, 40, 0);  // box 40..56
  CInstance* wall = Place(kWallObject, 60, 0);  // box 60..76
  struct Case {
    float x;
    int32_t target;
    CInstance* want;
  };
  const Case cases[] = {
      {36, kCoinObject, coin},  {36, TARGET_ALL, coin}, {36, coin->id, coin}, {36, kWallObject, nullptr},
      {70, kWallObject, wall},  {70, TARGET_ALL, wall}, {0, self->id, nullptr},  // never meets itself
      {0, kEnemyObject, nullptr}, {200, TARGET_ALL, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CInstance::InstancePlace(self, c.x, 0, c.target, nullptr), c.want) << c.x << " " << c.target;
    EXPECT_EQ(self->x, 0.0f);
    if (self->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(self, true);
    EXPECT_EQ(self->bbox_left, 0.0f);
  }
  EXPECT_TRUE(CInstance::PlaceMeetingBool(self, kCoinObject, 36, 0));
  EXPECT_FALSE(CInstance::PlaceMeetingBool(self, kCoinObject, 0, 0));
  CDS_List hits;
  EXPECT_EQ(CInstance::InstancePlace(self, 48, 0, TARGET_ALL, &hits), nullptr);
  EXPECT_EQ(hits.Size(), 2);
  EXPECT_FALSE(m_errors.Contains("current self is not an instance"));
}

TEST_F(QueryCoreTest, PlaceEmptyTestsAllInstancesAndPlaceFreeOnlySolidOnes) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  Place(kCoinObject, 40, 0);
  Place(kWallObject, 80, 0);
  struct Case {
    float x;
    bool empty, free;
  };
  const Case cases[] = {{0, true, true}, {36, false, true}, {76, false, false}, {200, true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(CInstance::PlaceEmpty(self, c.x, 0, TARGET_ALL), c.empty) << c.x;
    EXPECT_EQ(CInstance::PlaceFree(self, c.x, 0), c.free) << c.x;
    EXPECT_EQ(self->x, 0.0f);
  }
  EXPECT_FALSE(CInstance::PlaceEmpty(self, 36, 0, kCoinObject));
  EXPECT_TRUE(CInstance::PlaceEmpty(self, 36, 0, kWallObject));
  EXPECT_TRUE(CInstance::PlaceEmpty(self, 0, 0, self->id));
  // While a rollback game runs place_free walks the room's active list.
  g_RollbackGameActive = true;
  EXPECT_FALSE(CInstance::PlaceFree(self, 76, 0));
  EXPECT_TRUE(CInstance::PlaceFree(self, 36, 0));
}

TEST_F(QueryCoreTest, PlaceTestsNeedAnInstanceAsSelf) {
  Place(kCoinObject, 0, 0);
  auto* method = reinterpret_cast<CInstance*>(NewStruct());
  EXPECT_EQ(CInstance::InstancePlace(method, 0, 0, kCoinObject, nullptr), nullptr);
  EXPECT_TRUE(CInstance::PlaceEmpty(method, 0, 0, kCoinObject));
  EXPECT_TRUE(CInstance::PlaceFree(method, 0, 0));
  EXPECT_FALSE(CInstance::PlaceMeetingBool(method, kCoinObject, 0, 0));
  RValue target{};
  RValue_InitReal(&target, kCoinObject);
  EXPECT_EQ(CInstance::PlaceHandle(method, 0, 0, &target), kCollisionNoHit);
  size_t count = 0;
  for (size_t at = 0; (at = m_errors.Text().find("current self is not an instance", at)) != std::string::npos; ++at) {
    ++count;
  }
  EXPECT_EQ(count, 5u) << m_errors.Text();
}

TEST_F(QueryCoreTest, QueriesFindNothingWithoutARoom) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  Place(kCoinObject, 0, 0);
  Run_Room = nullptr;
  EXPECT_EQ(Collision_QueryPoint(self, 2, 2, TARGET_ALL, false, false, nullptr), nullptr);
  EXPECT_EQ(Collision_QueryRectangle(self, 0, 0, 4, 4, TARGET_ALL, false, false, nullptr), nullptr);
  EXPECT_EQ(CInstance::InstancePlace(self, 0, 0, TARGET_ALL, nullptr), nullptr);
  EXPECT_TRUE(CInstance::PlaceEmpty(self, 0, 0, TARGET_ALL));
  EXPECT_FALSE(Instance_IsAtPosition(2, 2, TARGET_ALL));
  Run_Room = &room;
}

TEST_F(QueryCoreTest, PlaceHandleResolvesArraysAndReportsForeignHandles) {
  CInstance* self = Place(kEnemyObject, 0, 0);
  CInstance* coin = Place(kCoinObject, 40, 0);
  RValue array{};
  RefArray* elements = RValue_InitArray(&array);
  elements->Resize(2);
  RValue_InitReal(elements->ElementAt(0), kWallObject);
  RValue_InitReal(elements->ElementAt(1), kCoinObject);
  const int64_t coinRef = (int64_t(REFTYPE_INSTANCE) << 32) | coin->id;
  EXPECT_EQ(CInstance::PlaceHandle(self, 36, 0, &array), coinRef);
  EXPECT_EQ(CInstance::PlaceHandle(self, 0, 0, &array), kCollisionNoHit);
  RValue_Free(&array);

  RValue foreign{};
  RValue_InitRef(&foreign, REFTYPE_DS_LIST, kCoinObject);
  EXPECT_EQ(CInstance::PlaceHandle(self, 36, 0, &foreign), coinRef);  // then used as a number
  EXPECT_TRUE(m_errors.Contains("Collision test being called with handle that isn't a tilemap, instance or object " +
                                std::to_string(REFTYPE_DS_LIST) + "\n"))
      << m_errors.Text();
}

TEST_F(QueryCoreTest, EllipseListQueryCountsHitsAndOrdersThemFromTheCentre) {
  // Distances from the centre (50, 8) to the instances' origins: 10, 20, 50;
  // measured to the boxes the third would tie with the second.
  CInstance* far = Place(kCoinObject, 0, 0);
  far->SetSpriteIndex(collisiontest::kQueryOffsetSprite);  // box 30..46, origin at 0
  CInstance* near = Place(kCoinObject, 40, 0);
  CInstance* middle = Place(kCoinObject, 30, 0);
  CollisionTree_ProcessMoved();
  RValue target{}, result{};
  RValue_InitReal(&target, kCoinObject);
  CDS_List out;
  RValue old{};
  RValue_InitReal(&old, 7);
  out.Add(&old);
  CInstance::CollisionEllipseListQuery(nullptr, 0, 0, 100, 16, &target, false, false, &result, &out, true);
  EXPECT_EQ(RValue_GetKind(&result), uint32_t(VALUE_REAL));
  EXPECT_EQ(result.val, 3);
  ASSERT_EQ(out.Size(), 4);
  EXPECT_EQ(out.GetItem(0)->val, 7);
  EXPECT_EQ(RValue_RefIndex(out.GetItem(1)), near->id);
  EXPECT_EQ(RValue_RefIndex(out.GetItem(2)), middle->id);
  EXPECT_EQ(RValue_RefIndex(out.GetItem(3)), far->id);

  CInstance::CollisionEllipseQuery(nullptr, 0, 0, 100, 16, &target, false, false, &result);
  EXPECT_EQ(RValue_GetKind(&result), uint32_t(VALUE_REF));
  RValue_InitReal(&target, kWallObject);
  CInstance::CollisionEllipseQuery(nullptr, 0, 0, 100, 16, &target, false, false, &result);
  EXPECT_EQ(RValue_GetKind(&result), uint32_t(VALUE_REAL));
  EXPECT_EQ(result.val, -4);
}

TEST_F(QueryCoreTest, AppendHitsTurnsPointersIntoReferencesAndSkipsOtherValues) {
  CInstance* a = Make(kCoinObject, 10, 0);
  CInstance* b = Make(kCoinObject, 2, 0);
  CDS_List source, destination;
  RValue v{};
  auto addPtr = [&](CInstance* instance) {
    v.kind = VALUE_PTR;
    v.ptr = instance;
    source.Add(&v);
  };
  addPtr(a);
  addPtr(nullptr);
  RValue_InitReal(&v, 5);  // not a hit: skipped
  source.Add(&v);
  RValue_InitRef(&v, REFTYPE_INSTANCE, 4242);
  source.Add(&v);
  addPtr(b);
  source.AppendHits(&destination, 0, 0, false);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < destination.Size(); ++i) {
    ASSERT_EQ(RValue_GetKind(destination.GetItem(i)), uint32_t(VALUE_REF));
    ids.push_back(RValue_RefIndex(destination.GetItem(i)));
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{a->id, -1, 4242, b->id}));

  CDS_List ordered;
  source.AppendHits(&ordered, 0, 0, true);
  ASSERT_EQ(ordered.Size(), 4);
  EXPECT_EQ(RValue_RefIndex(ordered.GetItem(2)), b->id);
  EXPECT_EQ(RValue_RefIndex(ordered.GetItem(3)), a->id);

  CDS_List empty, untouched;
  empty.AppendHits(&untouched, 0, 0, true);
  EXPECT_EQ(untouched.Size(), 0);
}

TEST_F(QueryCoreTest, BoxDistanceIsTheGapBetweenBoxes) {
  CInstance* self = Place(kCoinObject, 0, 0);  // box 0..16
  struct Case {
    float x, y, want;
  };
  const Case cases[] = {
      {16, 0, 0},    // touching
      {8, 8, 0},     // overlapping
      {19, 20, 5},   // 3 right and 4 below
      {-19, -20, 5}, // 3 left and 4 above
      {0, 26, 10},
  };
  for (const Case& c : cases) {
    CInstance* other = Place(kCoinObject, c.x, c.y);
    EXPECT_FLOAT_EQ(Instance_BoxDistance(other, self), c.want) << c.x << "," << c.y;
    other->m_instFlags |= INSTANCE_DEACTIVATED;
    EXPECT_EQ(Instance_BoxDistance(other, self), 1000000.0f);
  }
  EXPECT_EQ(Instance_BoxDistance(self, self), 1000000.0f);
  EXPECT_EQ(Instance_BoxDistance(nullptr, self), 1000000.0f);
}

TEST(PointInTriangle, EdgesThroughTheFirstVertexAreInsideTheThirdIsNot) {
  struct Case {
    float px, py;
    bool inside;
  };
  // (0, 0), (10, 0), (0, 10)
  const Case cases[] = {
      {2, 2, true},  {0, 0, true},  {5, 0, true},   {0, 5, true},  // the first vertex's edges
      {5, 5, false},                                               // on the third edge
      {6, 6, false}, {-1, 1, false}, {4.9f, 4.9f, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Point_InTriangle(c.px, c.py, 0, 0, 10, 0, 0, 10), c.inside) << c.px << "," << c.py;
  }
  EXPECT_FALSE(Point_InTriangle(1, 1, 0, 0, 5, 5, 10, 10));  // degenerate
  EXPECT_FALSE(Point_InTriangle(0, 0, 0, 0, 0, 0, 0, 0));
}

}  // namespace
