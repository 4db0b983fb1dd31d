// Instance iteration over targets and its phases.
#include <gtest/gtest.h>

#include <vector>

#include "Code/Code_HelperServices.h"
#include "Object/Object_Iterator.h"
#include "objects/InstanceFixtures.h"

namespace {

using objtest::InstanceTest;

// 0 o_a, 1 o_b, 2 o_c (child of 1), 3 o_d (child of 2)
ObjectChunkFields IteratorObjects() {
  ObjectChunkFields f;
  f.add("o_a");
  f.add("o_b");
  f.add("o_c").parent = 1;
  f.add("o_d").parent = 2;
  return f;
}

class IteratorTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    LoadObjects(IteratorObjects());
  }

  std::vector<CInstance*> Walk(int32_t target, CInstance* self = nullptr, CInstance* other = nullptr,
                               bool includeDeactivated = false) {
    std::vector<CInstance*> out;
    InstanceIterator it;
    InstanceIterator_Init(&it, target, self, other, includeDeactivated);
    for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr && out.size() < 100; InstanceIterator_Next(&it)) {
      out.push_back(i);
    }
    return out;
  }

  // What the room does when it applies a deactivation: the instance moves to
  // the deactivated list and leaves its object's lists.
  void MoveToDeactivatedList(CInstance* i) {
    room.m_Active.Remove(i);
    room.m_Deactive.Append(i);
    Object_RemoveInstance(i->m_pObject, i);
    i->m_instFlags |= INSTANCE_ON_DEACTIVATED_LIST | INSTANCE_DEACTIVATED;
  }
};

using List = std::vector<CInstance*>;

TEST_F(IteratorTest, SingleTargets) {
  CInstance* a = Make(0);
  CInstance* b = Make(1);
  EXPECT_EQ(Walk(TARGET_SELF, a, b), List{a});
  EXPECT_EQ(Walk(TARGET_OTHER, a, b), List{b});
  EXPECT_EQ(Walk(TARGET_SELF, nullptr, b), List{});
  EXPECT_EQ(Walk(b->id), List{b});
  EXPECT_EQ(Walk(123456), List{});
  EXPECT_EQ(Walk(TARGET_NOONE), List{});
  EXPECT_EQ(Walk(77), List{});  // an object index that names no object
  EXPECT_EQ(Walk(TARGET_GLOBAL), List{reinterpret_cast<CInstance*>(g_GlobalObject)});
  // Self may be a struct running a method.
  auto* s = reinterpret_cast<CInstance*>(NewStruct());
  EXPECT_EQ(Walk(TARGET_SELF, s, a), List{s});
}

TEST_F(IteratorTest, AllWalksTheActiveListWithoutFiltering) {
  CInstance* a = Make(0);
  CInstance* b = Make(2);
  CInstance* c = Make(1);
  b->m_instFlags |= INSTANCE_DESTROYED;
  EXPECT_EQ(Walk(TARGET_ALL), (List{a, b, c}));
  Run_Room = nullptr;
  EXPECT_EQ(Walk(TARGET_ALL), List{});
  Run_Room = &room;
}

TEST_F(IteratorTest, ObjectTargetIncludesDescendantsInTheOrderTheyWereAdded) {
  CInstance* c1 = Make(2);
  CInstance* b1 = Make(1);
  CInstance* d1 = Make(3);
  CInstance* a1 = Make(0);
  EXPECT_EQ(Walk(1), (List{c1, b1, d1}));
  EXPECT_EQ(Walk(2), (List{c1, d1}));
  EXPECT_EQ(Walk(3), (List{d1}));
  EXPECT_EQ(Walk(0), (List{a1}));
}

TEST_F(IteratorTest, InstanceChangedIntoTheObjectThisStepIsFoundBeforeTheListsAreUpdated) {
  CInstance* b1 = Make(1);
  CInstance* a1 = Make(0);
  CInstance* a2 = Make(0);
  a1->ChangeObject(3);  // into a descendant of 1
  EXPECT_EQ(Walk(1), (List{b1, a1}));
  EXPECT_EQ(Walk(2), (List{a1}));
  // Still in its old object's list too, until the change is applied.
  EXPECT_EQ(Walk(0), (List{a1, a2}));
  a1->ApplyObjectChange();
  g_PendingObjectChangeList.Clear();
  EXPECT_EQ(Walk(1), (List{b1, a1}));
  EXPECT_EQ(Walk(0), (List{a2}));
}

TEST_F(IteratorTest, ActivatedInstanceStillOnTheDeactivatedListIsFound) {
  CInstance* b1 = Make(1);
  CInstance* c1 = Make(2);
  CInstance* b2 = Make(1);
  MoveToDeactivatedList(c1);
  MoveToDeactivatedList(b2);
  g_PendingActivationList.Clear();
  // Deactivated: only with include deactivated.
  EXPECT_EQ(Walk(1), (List{b1}));
  EXPECT_EQ(Walk(1, nullptr, nullptr, true), (List{b1, c1, b2}));
  EXPECT_EQ(Walk(2, nullptr, nullptr, true), (List{c1}));
  // c1 activated this step: found at once, though the room has not moved it.
  c1->Activate();
  ASSERT_EQ(g_PendingActivationList.Count(), 1);
  EXPECT_EQ(Walk(1), (List{b1, c1}));
  // With include deactivated it comes twice: pending and still listed.
  EXPECT_EQ(Walk(1, nullptr, nullptr, true), (List{b1, c1, c1, b2}));
  // An instance deactivated this step, still on the active list, is in the
  // pending list without the deactivated-list flag: found through its object.
  b1->Deactivate();
  EXPECT_EQ(Walk(1), (List{b1, c1}));
}

TEST_F(IteratorTest, ObjectWithoutInstancesStillSeesPendingOnes) {
  CInstance* a1 = Make(0);
  EXPECT_EQ(Walk(1), List{});
  a1->ChangeObject(1);
  EXPECT_EQ(Walk(1), (List{a1}));
  // Pending changes that do not match are passed over.
  CInstance* a2 = Make(0);
  a2->ChangeObject(0);
  EXPECT_EQ(Walk(1), (List{a1}));
}

TEST_F(IteratorTest, FirstInstanceOfATargetForTheScriptHelpers) {
  CInstance* c1 = Make(2);
  CInstance* b1 = Make(1);
  EXPECT_EQ(InstanceIterator_First(1, nullptr, nullptr), c1);  // a descendant, made first
  EXPECT_EQ(InstanceIterator_First(2, nullptr, nullptr), c1);
  EXPECT_EQ(InstanceIterator_First(TARGET_ALL, nullptr, nullptr), c1);
  EXPECT_EQ(InstanceIterator_First(b1->id, nullptr, nullptr), b1);
  EXPECT_EQ(InstanceIterator_First(TARGET_OTHER, c1, b1), b1);
  EXPECT_EQ(InstanceIterator_First(TARGET_GLOBAL, c1, b1), g_GlobalObject);
  EXPECT_EQ(InstanceIterator_First(0, nullptr, nullptr), nullptr);
}

TEST_F(IteratorTest, DeactivatedPhaseWithoutARoomEnds) {
  CInstance* b1 = Make(1);
  MoveToDeactivatedList(b1);
  Run_Room = nullptr;
  EXPECT_EQ(Walk(1, nullptr, nullptr, true), List{});
  Run_Room = &room;
}

}  // namespace
