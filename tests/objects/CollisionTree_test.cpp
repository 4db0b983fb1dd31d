// The collision tree over a room's instances: which instances it holds, how
// entries follow moves, stale and non-finite boxes, managed instances during a
// rollback session, rebuilds, resets and object changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Object/Object_BoundingBox.h"
#include "Object/Object_RTree.h"
#include "Rollback/Rollback_Main.h"
#include "objects/InstanceFixtures.h"

namespace {

using objtest::Ev;
using objtest::InstanceTest;

constexpr int32_t kHit = 0;      // collision event with kOther
constexpr int32_t kOther = 1;    // named by kHit's collision event
constexpr int32_t kWall = 2;     // solid
constexpr int32_t kPlain = 3;    // no collision events, not solid
constexpr int32_t kManaged = 4;  // managed, solid
constexpr int32_t kMissing = 50;

ObjectChunkFields TreeObjects() {
  ObjectChunkFields f;
  auto& hit = f.add("o_hit");
  hit.sprite = 0;
  hit.events = {Ev(4, kOther)};
  f.add("o_other").sprite = 0;
  auto& wall = f.add("o_wall");
  wall.sprite = 0;
  wall.solid = true;
  f.add("o_plain").sprite = 0;
  auto& managed = f.add("o_managed");
  managed.sprite = 0;
  managed.solid = true;
  managed.managed = true;
  return f;
}

class CollisionTreeTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    LoadObjects(TreeObjects());
    sprite.m_width = sprite.m_height = 16;
    sprite.m_bboxRight = sprite.m_bboxBottom = 15;
    Sprite_SetSlot(0, &sprite);
    CollisionTree_Free();
  }
  void TearDown() override {
    g_RollbackActive = false;
    g_CollisionTreeExcludeMask = kCollisionTreeDefaultExcludeMask;
    CollisionTree_Free();
    InstanceTest::TearDown();
  }

  // An instance made and entered the way room start and creation do it.
  CInstance* Add(int32_t object, float x, float y) {
    CInstance* i = Make(object, x, y);
    CollisionTree_AddInstance(i);
    return i;
  }

  static std::vector<CInstance*> Found(float x1, float y1, float x2, float y2) {
    std::vector<CInstance*> hits;
    if (!Run_CollisionTree) return hits;
    const float min[2] = {x1, y1};
    const float max[2] = {x2, y2};
    Run_CollisionTree->Search(
        min, max,
        [](CInstance* i, void* context) {
          // Reading the instance is what a dangling entry would fail under the
          // address sanitizer.
          if (i->id >= 100000) static_cast<std::vector<CInstance*>*>(context)->push_back(i);
          return true;
        },
        &hits);
    std::sort(hits.begin(), hits.end());
    return hits;
  }
  static std::vector<CInstance*> All() {
    const float big = 1e30f;
    return Found(-big, -big, big, big);
  }
  static bool InTree(const CInstance* i) { return (i->m_instFlags & INSTANCE_IN_COLLISION_TREE) != 0; }
  static std::vector<CInstance*> Sorted(std::vector<CInstance*> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  // Spreads filler instances so that the tree has inner nodes and a stale box
  // leads the removal into the wrong branches.
  void Crowd() {
    for (int k = 0; k < 40; ++k) Add(kWall, float(k % 8) * 100, float(k / 8) * 100);
    ASSERT_GE(Run_CollisionTree->RootLevel(), 1);
  }

  CSprite sprite;
};

TEST_F(CollisionTreeTest, OnlyInstancesThatTakePartInCollisionsEnterUntilAQueryWantsAll) {
  struct Case {
    const char* name;
    int32_t object;
    bool entersAtOnce;
  };
  const Case cases[] = {
      {"collision events", kHit, true},
      {"named by a collision event", kOther, true},
      {"solid", kWall, true},
      {"plain", kPlain, false},
  };
  std::vector<CInstance*> made;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* i = Add(c.object, float(made.size()) * 50, 0);
    made.push_back(i);
    EXPECT_EQ(InTree(i), c.entersAtOnce);
    EXPECT_EQ(Found(i->x + 1, 1, i->x + 2, 2).size(), c.entersAtOnce ? 1u : 0u);
  }
  CInstance* plain = made[3];
  plain->SetPosition(160, 0);
  CollisionTree_ProcessMoved();
  EXPECT_FALSE(InTree(plain));  // still not, however it moves

  g_CollisionAllInTree = true;  // a query against all instances was made
  plain->SetPosition(170, 0);
  Compute_BoundingBox(plain, true);
  EXPECT_TRUE(InTree(plain));
  EXPECT_EQ(Found(171, 1, 172, 2), std::vector<CInstance*>{plain});

  // An object kept out of collisions altogether never enters.
  Object_Get(kPlain)->m_flags &= ~OBJECT_COLLISION_ENABLED;
  CInstance* disabled = Add(kPlain, 300, 0);
  EXPECT_FALSE(InTree(disabled));
  // Neither does a destroyed instance, nor one without a mask sprite.
  CInstance* destroyed = Make(kWall, 400, 0);
  destroyed->m_instFlags |= INSTANCE_DESTROYED;
  CollisionTree_AddInstance(destroyed);
  EXPECT_FALSE(InTree(destroyed));
  Sprite_SetSlot(0, nullptr);
  CInstance* spriteless = Add(kWall, 500, 0);
  EXPECT_FALSE(InTree(spriteless));
}

TEST_F(CollisionTreeTest, MovedInstancesFollowTheirBoxesWhenTheMovedListIsProcessed) {
  Crowd();
  CInstance* a = Add(kHit, 20, 20);
  EXPECT_EQ(g_CollisionCandidates.m_pHead, a);  // collision events: a candidate
  a->SetPosition(1000, 1000);
  EXPECT_EQ(g_CollisionMovedList.m_pHead, a);
  EXPECT_EQ(Found(21, 21, 22, 22), std::vector<CInstance*>{a});  // not yet
  CollisionTree_ProcessMoved();
  EXPECT_EQ(g_CollisionMovedList.m_count, 0);
  EXPECT_TRUE(Found(21, 21, 22, 22).empty());
  EXPECT_EQ(Found(1001, 1001, 1002, 1002), std::vector<CInstance*>{a});
  // A destroyed instance on the moved list is dropped without a recompute.
  a->SetPosition(2000, 2000);
  a->m_instFlags |= INSTANCE_DESTROYED;
  CollisionTree_ProcessMoved();
  EXPECT_EQ(g_CollisionMovedList.m_count, 0);
  EXPECT_EQ(Found(1001, 1001, 1002, 1002), std::vector<CInstance*>{a});
  EXPECT_EQ(All().size(), 41u);
}

TEST_F(CollisionTreeTest, RemovalFindsAnEntryWhoseBoxChangedWithoutATreeUpdate) {
  Crowd();
  CInstance* a = Add(kWall, 50, 50);
  // The box moves far off without the tree hearing of it.
  a->x = 5000;
  Compute_BoundingBox(a, false);
  ASSERT_EQ(a->bbox_left, 5000);
  CollisionTree_RemoveInstance(a);
  EXPECT_FALSE(InTree(a));
  EXPECT_TRUE(Found(51, 51, 52, 52).empty());
  EXPECT_EQ(All().size(), 40u);
  EXPECT_EQ(a->m_movedLink.m_pList, nullptr);
  EXPECT_EQ(a->m_candidateLink.m_pList, nullptr);
  room.m_Active.Remove(a);
  a->RemoveFromIdMap();
  delete a;
  EXPECT_EQ(All().size(), 40u);
}

// A script set x to NaN: such a box must not be stored, and the instance must
// leave the tree, so that freeing it leaves no entry behind.
TEST_F(CollisionTreeTest, NonFiniteBoxesStayOutOfTheTree) {
  Crowd();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    float x;
    float xscale;
  };
  const Case cases[] = {{"NaN x", nan, 1}, {"infinite x", inf, 1}, {"infinite scale", 50, inf}, {"NaN scale", 50, nan}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CInstance* a = Add(kHit, 50, 50);
    ASSERT_TRUE(InTree(a));
    a->SetImageXScale(c.xscale);
    a->SetPosition(c.x, 50);
    CollisionTree_ProcessMoved();
    EXPECT_FALSE(InTree(a));
    EXPECT_EQ(All().size(), 40u);
    // Back to an ordinary box: back in.
    a->SetImageXScale(1);
    a->SetPosition(55, 50);
    CollisionTree_ProcessMoved();
    EXPECT_TRUE(InTree(a));
    EXPECT_EQ(Found(56, 51, 57, 52), std::vector<CInstance*>{a});
    // Out again, then freed: every later search and update stays on live
    // instances.
    a->SetPosition(c.x, 50);
    CollisionTree_ProcessMoved();
    room.m_Active.Remove(a);
    a->RemoveFromIdMap();
    delete a;
    EXPECT_EQ(All().size(), 40u);
  }
  // A query may insert a NaN box's instance directly: it is refused too.
  CInstance* plain = Make(kPlain, nan, 0);
  CollisionTree_InsertForQuery(plain);
  EXPECT_FALSE(InTree(plain));
  EXPECT_EQ(All().size(), 40u);
  EXPECT_EQ(Run_CollisionTree->CheckStructure(), nullptr);
}

TEST_F(CollisionTreeTest, QueryInsertionTakesAnyInstanceOnceWithItsCurrentBox) {
  CInstance* plain = Make(kPlain, 60, 70);
  ASSERT_TRUE(plain->m_instFlags & INSTANCE_BBOX_DIRTY);
  CollisionTree_InsertForQuery(plain);  // creates the tree too
  ASSERT_NE(Run_CollisionTree, nullptr);
  EXPECT_TRUE(InTree(plain));
  EXPECT_FALSE(plain->m_instFlags & INSTANCE_BBOX_DIRTY);
  EXPECT_EQ(plain->bbox_right, 76);
  CollisionTree_InsertForQuery(plain);  // no second entry
  EXPECT_EQ(Found(61, 71, 62, 72), std::vector<CInstance*>{plain});
  CollisionTree_RemoveInstance(plain);
  EXPECT_TRUE(All().empty());
}

TEST_F(CollisionTreeTest, ManagedInstancesLeaveTheTreeWhileARollbackSessionRuns) {
  CInstance* managed = Add(kManaged, 0, 0);
  CInstance* wall = Add(kWall, 100, 0);
  ASSERT_TRUE(managed->m_instFlags & INSTANCE_MANAGED);
  EXPECT_EQ(Sorted(All()), Sorted({managed, wall}));

  g_RollbackActive = true;
  CollisionTree_ExcludeManaged();
  EXPECT_TRUE(g_CollisionTreeExcludeMask & INSTANCE_MANAGED);
  EXPECT_EQ(All(), std::vector<CInstance*>{wall});
  EXPECT_FALSE(InTree(managed));
  managed->SetPosition(10, 10);  // moves do not bring it back
  CollisionTree_ProcessMoved();
  EXPECT_EQ(All(), std::vector<CInstance*>{wall});

  g_RollbackActive = false;
  CollisionTree_IncludeManaged();
  EXPECT_EQ(g_CollisionTreeExcludeMask, kCollisionTreeDefaultExcludeMask);
  EXPECT_EQ(Sorted(All()), Sorted({managed, wall}));
  EXPECT_EQ(Found(11, 11, 12, 12), std::vector<CInstance*>{managed});
}

TEST_F(CollisionTreeTest, RebuildTakesTheActiveListAndResetsTargets) {
  CInstance* hit = Add(kHit, 0, 0);
  CInstance* wall = Add(kWall, 100, 0);
  CInstance* plain = Add(kPlain, 200, 0);
  CInstance* destroyed = Add(kWall, 300, 0);
  destroyed->m_instFlags |= INSTANCE_DESTROYED;
  CInstance* asleep = Make(kWall, 400, 0);
  room.m_Active.Remove(asleep);
  room.m_Deactive.Append(asleep);
  asleep->m_instFlags |= INSTANCE_DEACTIVATED | INSTANCE_IN_COLLISION_TREE;
  Object_Get(kPlain)->m_flags |= OBJECT_COLLISION_TARGET;  // a query named it
  g_CollisionMovedList = InstanceLinkList{};
  for (CInstance* i : {hit, wall, plain, destroyed, asleep}) InstanceLink_Init(&i->m_movedLink, i);

  CollisionTree_Rebuild(false);
  EXPECT_EQ(Sorted(All()), Sorted({hit, wall, plain}));
  EXPECT_FALSE(InTree(destroyed));
  EXPECT_FALSE(InTree(asleep));
  EXPECT_EQ(g_CollisionMovedList.m_count, 4);  // hit, wall, plain, destroyed: all take part
  EXPECT_EQ(hit->m_candidateLink.m_pList, &g_CollisionCandidates);

  CollisionTree_Rebuild(true);  // the target mark goes: plain drops out
  EXPECT_FALSE(Object_Get(kPlain)->m_flags & OBJECT_COLLISION_TARGET);
  EXPECT_EQ(Sorted(All()), Sorted({hit, wall}));
  EXPECT_FALSE(InTree(plain));

  // Without a room the tree is only made anew, empty.
  Run_Room = nullptr;
  CollisionTree_Rebuild(true);
  EXPECT_TRUE(All().empty());
  Run_Room = &room;
  CollisionTree_EnsureBuilt();  // a tree exists: nothing happens
  EXPECT_TRUE(All().empty());
  CollisionTree_Free();
  CollisionTree_EnsureBuilt();
  EXPECT_EQ(Sorted(All()), Sorted({hit, wall}));
}

TEST_F(CollisionTreeTest, ResetEmptiesTheTreeAndBothLists) {
  CInstance* a = Add(kHit, 0, 0);
  a->SetPosition(5, 5);
  ASSERT_EQ(g_CollisionMovedList.m_count, 1);
  ASSERT_EQ(g_CollisionCandidates.m_count, 1);
  CollisionTree_Reset();
  ASSERT_NE(Run_CollisionTree, nullptr);
  EXPECT_TRUE(All().empty());
  EXPECT_EQ(g_CollisionMovedList.m_pHead, nullptr);
  EXPECT_EQ(g_CollisionCandidates.m_count, 0);
  EXPECT_EQ(a->m_movedLink.m_pList, nullptr);
  EXPECT_EQ(a->m_candidateLink.m_pNext, a);
  // Its in-tree flag is stale now; the next update still leaves one entry.
  a->SetPosition(50, 50);
  CollisionTree_ProcessMoved();
  EXPECT_EQ(All(), std::vector<CInstance*>{a});
}

TEST_F(CollisionTreeTest, ObjectChangesMoveTheInstanceInAndOutOfTheTree) {
  Crowd();
  CInstance* a = Add(kHit, 50, 50);
  a->ChangeObject(kPlain);  // does not qualify: out at once, off both lists
  EXPECT_FALSE(InTree(a));
  EXPECT_EQ(a->m_candidateLink.m_pList, nullptr);
  EXPECT_EQ(a->m_movedLink.m_pList, nullptr);
  EXPECT_EQ(All().size(), 40u);

  a->ChangeObject(kWall);  // solid: marked, and back in with the next update
  EXPECT_TRUE(a->m_instFlags & INSTANCE_SOLID);
  EXPECT_EQ(a->m_movedLink.m_pList, &g_CollisionMovedList);
  CollisionTree_ProcessMoved();
  EXPECT_EQ(Found(51, 51, 52, 52), std::vector<CInstance*>{a});

  // To an object that does not exist: no object, still pending, and the
  // entry is still removed when the instance goes.
  a->ChangeObject(kMissing);
  EXPECT_EQ(a->m_pObject, nullptr);
  EXPECT_EQ(a->object_index, kMissing);
  EXPECT_TRUE(Run_PendingListContains(g_PendingObjectChangeList, a));
  EXPECT_TRUE(a->m_instFlags & INSTANCE_OBJECT_CHANGE_PENDING);
  room.m_Active.Remove(a);
  a->RemoveFromIdMap();
  delete a;
  EXPECT_EQ(All().size(), 40u);
  EXPECT_FALSE(Run_PendingListContains(g_PendingObjectChangeList, a));
}

// A few thousand random creations, moves (NaN and infinite positions and
// scales among them), object changes, frees and searches. After the moved
// list is processed the tree must hold exactly the live instances that take
// part in collisions and have finite boxes; every search is checked against
// them, and its callback reads each hit, which the address sanitizer turns
// into a failure for an entry left behind by a freed instance.
TEST_F(CollisionTreeTest, RandomRunMatchesTheLiveInstances) {
  std::mt19937 rng(1213);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const int32_t objects[] = {kHit, kWall, kPlain};
  auto coord = [&] {
    switch (rng() % 50) {
      case 0: return nan;
      case 1: return inf;
      case 2: return -inf;
      default: return float(rng() % 2000);
    }
  };
  auto scale = [&] {
    switch (rng() % 20) {
      case 0: return nan;
      case 1: return inf;
      case 2: return -2.0f;
      default: return float(rng() % 3 + 1) / 2.0f;
    }
  };
  std::vector<CInstance*> live;
  int32_t searches = 0;
  for (int step = 0; step < 4000; ++step) {
    const unsigned op = rng() % 12;
    if (op < 3 || live.empty()) {
      if (live.size() < 150) live.push_back(Add(objects[rng() % 3], coord(), coord()));
    } else if (op < 6) {
      CInstance* i = live[rng() % live.size()];
      if (rng() % 3 == 0) i->SetImageXScale(scale());
      i->SetPosition(coord(), coord());
    } else if (op < 7) {
      live[rng() % live.size()]->ChangeObject(objects[rng() % 3]);
    } else if (op < 9) {
      const size_t k = rng() % live.size();
      CInstance* i = live[k];
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
      room.m_Active.Remove(i);
      i->RemoveFromIdMap();
      delete i;
    } else {
      CollisionTree_ProcessMoved();
      const float x = float(rng() % 2000);
      const float y = float(rng() % 2000);
      const float w = float(rng() % 200);
      std::vector<CInstance*> expected;
      for (CInstance* i : live) {
        const float l = std::min(i->bbox_left, i->bbox_right);
        const float r = std::max(i->bbox_left, i->bbox_right);
        const float t = std::min(i->bbox_top, i->bbox_bottom);
        const float b = std::max(i->bbox_top, i->bbox_bottom);
        const bool takesPart = i->object_index != kPlain;
        const bool finite = std::isfinite(l) && std::isfinite(r) && std::isfinite(t) && std::isfinite(b);
        ASSERT_EQ(InTree(i), takesPart && finite) << "step " << step;
        if (takesPart && finite && !(l > x + w || x > r || t > y + w || y > b)) expected.push_back(i);
      }
      ASSERT_EQ(Found(x, y, x + w, y + w), Sorted(expected)) << "step " << step;
      ++searches;
    }
  }
  EXPECT_GT(searches, 500);
  EXPECT_EQ(Run_CollisionTree->CheckStructure(), nullptr);
}

}  // namespace
