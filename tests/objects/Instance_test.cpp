// The instance record: construction, setters and their side effects, the id
// map, object changes and copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Draw/Draw_Depth.h"
#include "objects/InstanceFixtures.h"

namespace {

using objtest::Ev;
using objtest::InstanceTest;

// 0 o_wall: solid, invisible, persistent, managed, sprite 1, mask 2, depth -7,
//   takes part in collisions (o_ball collides with it)
// 1 o_ball: collision event with 0, sprite 3
// 2 o_plain: nothing
// 3 o_plain_child: child of 2
ObjectChunkFields InstanceObjects() {
  ObjectChunkFields f;
  ObjectEntryFields& wall = f.add("o_wall");
  wall.solid = true;
  wall.visible = false;
  wall.persistent = true;
  wall.managed = true;
  wall.sprite = 1;
  wall.mask = 2;
  wall.depth = -7;
  ObjectEntryFields& ball = f.add("o_ball");
  ball.sprite = 3;
  ball.events = {Ev(EVENT_COLLISION, 0, 1)};
  f.add("o_plain");
  f.add("o_plain_child").parent = 2;
  return f;
}

class InstanceRecordTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    sprites[1].m_numb = 4;
    sprites[3].m_numb = 8;
    sprites[4].m_numb = 2;
    sprites[5].m_numb = 2;
    sprites[5].m_hasFrameTrack = true;
    sprites[5].m_firstFrameKeyStart = 12.5f;
    for (int i = 1; i < 6; ++i) Sprite_SetSlot(i, &sprites[i]);
    LoadObjects(InstanceObjects());
  }
  CSprite sprites[6];
};

TEST_F(InstanceRecordTest, NewInstanceStartsWithTheRecordDefaults) {
  Dispatch_Stamp = 41;
  CInstance* i = Make(2, 10.5f, -3);
  EXPECT_EQ(i->m_kind, OBJECT_KIND_INSTANCE);
  ASSERT_NE(i->m_pPrototype, nullptr);
  EXPECT_STREQ(i->m_pPrototype->m_pClassName, "[[Instance]]");
  EXPECT_EQ(Make(2)->m_pPrototype, i->m_pPrototype);  // one shared prototype
  EXPECT_GE(i->m_slot, 0);
  EXPECT_EQ(i->m_creationStamp, 41);
  for (int a = 0; a < kInstanceAlarmCount; ++a) EXPECT_EQ(i->GetAlarm(a), -1);
  EXPECT_EQ(i->gravity_direction, 270.0f);
  EXPECT_EQ(i->image_blend, 0xffffffu);
  EXPECT_TRUE(i->m_instFlags & INSTANCE_DRAWN_BY_SEQUENCE);
  EXPECT_EQ(i->layer, -1);
  EXPECT_EQ(i->x, 10.5f);
  EXPECT_EQ(i->xstart, 10.5f);
  EXPECT_EQ(i->yprevious, -3.0f);
  EXPECT_EQ(i->m_hoverState, HOVER_NOT_OVER);
  EXPECT_EQ(i->m_collisionPassStamp, -1);
  EXPECT_EQ(i->m_lastImageNumber, -1.0f);
  // No path and timeline state yet.
  EXPECT_EQ(i->m_pPathTimeline, nullptr);
  EXPECT_EQ(i->GetPathIndex(), -1);
  EXPECT_EQ(i->GetPathScale(), 1.0f);
  EXPECT_EQ(i->GetTimelinePosition(), -1.0f);
  EXPECT_EQ(i->GetTimelineSpeed(), -1.0f);
  i->SetPathSpeed(2);
  ASSERT_NE(i->m_pPathTimeline, nullptr);
  // The scale reads 1 before and after the state exists.
  EXPECT_EQ(i->GetPathScale(), 1.0f);
  EXPECT_EQ(i->GetTimelineSpeed(), 1.0f);
  EXPECT_EQ(i->GetTimelineIndex(), -1);
  EXPECT_EQ(i->GetPathIndex(), -1);
}

TEST_F(InstanceRecordTest, ObjectGivesFlagsSpriteMaskAndDepth) {
  CInstance* wall = Make(0);
  EXPECT_EQ(wall->m_pObject, Object_Get(0));
  EXPECT_EQ(wall->object_index, 0);
  EXPECT_EQ(wall->m_instFlags & (INSTANCE_SOLID | INSTANCE_VISIBLE | INSTANCE_PERSISTENT | INSTANCE_MANAGED),
            INSTANCE_SOLID | INSTANCE_PERSISTENT | INSTANCE_MANAGED);
  EXPECT_TRUE(wall->m_instFlags & INSTANCE_BBOX_DIRTY);
  EXPECT_EQ(wall->sprite_index, 1);
  EXPECT_EQ(wall->mask_index, 2);
  EXPECT_EQ(wall->depth, -7.0f);
  EXPECT_TRUE(Object_Get(0)->m_directInstances.Contains(wall));
  // A solid instance is marked for the collision update.
  EXPECT_EQ(wall->m_movedLink.m_pList, &g_CollisionMovedList);

  CInstance* child = Make(3);
  EXPECT_TRUE(Object_Get(2)->m_allInstances.Contains(child));
  EXPECT_FALSE(Object_Get(2)->m_directInstances.Contains(child));
  EXPECT_TRUE(child->m_instFlags & INSTANCE_VISIBLE);
  EXPECT_EQ(child->m_movedLink.m_pList, nullptr);  // neither solid nor in collisions

  auto* loose = new CInstance(0, 0, 7, 2, false);  // not added to the lists
  EXPECT_FALSE(Object_Get(2)->m_directInstances.Contains(loose));
  delete loose;
}

TEST_F(InstanceRecordTest, IndexThatNamesNoObjectLeavesTheInstanceWithoutOne) {
  CInstance* i = Make(-1);
  EXPECT_EQ(i->m_pObject, nullptr);
  // Kept as given: the instance does not read as an instance of object 0.
  EXPECT_EQ(i->object_index, -1);
  EXPECT_EQ(i->sprite_index, -1);
  EXPECT_EQ(i->mask_index, -1);
  i->SetObjectIndex(99, true);
  EXPECT_EQ(i->object_index, 99);
  EXPECT_EQ(i->m_pObject, nullptr);
  i->SetObjectIndex(2, true);
  EXPECT_TRUE(Object_Get(2)->m_directInstances.Contains(i));
  i->SetObjectIndex(3, true);  // leaves 2's lists, joins 3's and its parent's
  EXPECT_FALSE(Object_Get(2)->m_directInstances.Contains(i));
  EXPECT_TRUE(Object_Get(2)->m_allInstances.Contains(i));
  EXPECT_EQ(Object_Get(2)->m_allInstances.Count(), 1);
}

TEST_F(InstanceRecordTest, PathPositionsAreClamped) {
  CInstance* i = Make(2);
  struct Case {
    float in;
    float out;
  };
  for (Case c : {Case{1.5f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.25f, 0.25f}}) {
    i->SetPathPosition(c.in);
    i->SetPathPositionPrevious(c.in);
    EXPECT_EQ(i->GetPathPosition(), c.out) << c.in;
    EXPECT_EQ(i->GetPathPositionPrevious(), c.out) << c.in;
  }
}

TEST_F(InstanceRecordTest, ScaleSettersMarkOnlyOnChangeAndKeepTheSimpleDrawFlag) {
  CInstance* i = Make(0);
  i->UpdateSimpleDrawFlag();
  EXPECT_TRUE(i->m_instFlags & INSTANCE_SIMPLE_DRAW);
  InstanceLinkList_Unlink(i, &CInstance::m_movedLink);
  i->m_instFlags &= ~INSTANCE_BBOX_DIRTY;

  i->SetImageXScale(1);  // unchanged: nothing
  EXPECT_EQ(i->m_movedLink.m_pList, nullptr);
  EXPECT_FALSE(i->m_instFlags & INSTANCE_BBOX_DIRTY);

  i->SetImageXScale(2);
  EXPECT_FALSE(i->m_instFlags & INSTANCE_SIMPLE_DRAW);
  EXPECT_TRUE(i->m_instFlags & INSTANCE_BBOX_DIRTY);
  EXPECT_EQ(i->m_movedLink.m_pList, &g_CollisionMovedList);
  i->SetImageXScale(1);
  EXPECT_TRUE(i->m_instFlags & INSTANCE_SIMPLE_DRAW);
  i->SetImageAngle(90);
  EXPECT_FALSE(i->m_instFlags & INSTANCE_SIMPLE_DRAW);
  i->SetImageAngle(0);
  i->image_alpha = 0.5f;
  i->UpdateSimpleDrawFlag();
  EXPECT_FALSE(i->m_instFlags & INSTANCE_SIMPLE_DRAW);
}

TEST_F(InstanceRecordTest, PositionMarksTheInstanceOnlyWhenItMoves) {
  CInstance* ball = Make(1, 5, 5);
  InstanceLinkList_Unlink(ball, &CInstance::m_movedLink);
  InstanceLinkList_Unlink(ball, &CInstance::m_candidateLink);
  ball->SetPosition(5, 5);
  EXPECT_EQ(ball->m_movedLink.m_pList, nullptr);
  ball->SetPosition(6, 5);
  EXPECT_EQ(ball->x, 6.0f);
  // Its object has collision events: moved and candidate.
  EXPECT_EQ(ball->m_movedLink.m_pList, &g_CollisionMovedList);
  EXPECT_EQ(ball->m_candidateLink.m_pList, &g_CollisionCandidates);
  EXPECT_EQ(g_CollisionMovedList.m_pHead, ball);  // marked at the head
}

TEST_F(InstanceRecordTest, SpriteChangeKeepsOrResetsTheFrame) {
  CInstance* i = Make(2);
  i->SetSpriteIndex(3);  // 8 frames
  i->image_index = 5;
  i->SetSpriteIndex(1);  // 4 frames: 5 is past the end
  EXPECT_EQ(i->image_index, 0.0f);
  i->image_index = 1.5f;
  i->SetSpriteIndex(3);  // more frames: kept
  EXPECT_EQ(i->image_index, 1.5f);
  i->image_index = 3;
  i->SetSpriteIndex(5);  // 2 frames, timed by its own frame track
  EXPECT_EQ(i->image_index, 0.0f);
  EXPECT_EQ(i->m_sequenceHeadPosition, 12.5f);
  i->image_index = 1;
  i->SetSpriteIndex(-1);  // no sprite: no frames
  EXPECT_EQ(i->image_index, 0.0f);
  EXPECT_EQ(i->GetImageNumber(), 0.0f);
  i->SetSpriteIndex(3);
  EXPECT_EQ(i->GetImageNumber(), 8.0f);
  EXPECT_EQ(CInstance::GetImageIndex(i), 0.0f);
}

TEST_F(InstanceRecordTest, SpeedAndDirectionStayConsistent) {
  CInstance* i = Make(2);
  i->SetSpeed(2);
  i->SetDirection(-90);
  EXPECT_EQ(i->direction, 270.0f);
  EXPECT_EQ(i->hspeed, 0.0f);
  EXPECT_EQ(i->vspeed, 2.0f);

  CInstance* j = Make(2);
  j->SetVspeed(4);
  EXPECT_EQ(j->direction, 270.0f);
  EXPECT_EQ(j->speed, 4.0f);
  j->SetHspeed(3);
  EXPECT_EQ(j->speed, 5.0f);
  EXPECT_NEAR(j->direction, 306.87f, 0.005f);
  j->SetDirection(720 + 45);
  EXPECT_EQ(j->direction, 45.0f);
  EXPECT_NEAR(j->hspeed, 3.5355f, 1e-4f);
  EXPECT_NEAR(j->vspeed, -3.5355f, 1e-4f);
}

TEST_F(InstanceRecordTest, AlarmIndexesOutsideTheTwelveAreIgnored) {
  CInstance* i = Make(2);
  i->SetAlarm(11, 3);
  i->SetAlarm(12, 9);
  i->SetAlarm(-1, 9);
  EXPECT_EQ(i->GetAlarm(11), 3);
  EXPECT_EQ(i->GetAlarm(12), -1);
  EXPECT_EQ(i->GetAlarm(-1), -1);
  for (int a = 0; a < 11; ++a) EXPECT_EQ(i->GetAlarm(a), -1);
}

TEST_F(InstanceRecordTest, ActivationChangesAreQueuedOnceAndMarkTheCachedListsStale) {
  CInstance* i = Make(0);
  g_ActiveListStale = g_DeactivatedListStale = false;
  i->Deactivate();
  i->Deactivate();
  EXPECT_TRUE(i->m_instFlags & INSTANCE_DEACTIVATED);
  EXPECT_EQ(g_PendingActivationList.Count(), 1);
  EXPECT_TRUE(g_ActiveListStale && g_DeactivatedListStale);

  // Moved to the deactivated list by the room: activation queues it again.
  g_PendingActivationList.Clear();
  i->m_instFlags |= INSTANCE_ON_DEACTIVATED_LIST;
  g_ActiveListStale = g_DeactivatedListStale = false;
  InstanceLinkList_Unlink(i, &CInstance::m_movedLink);
  i->Activate();
  EXPECT_FALSE(i->m_instFlags & INSTANCE_DEACTIVATED);
  EXPECT_EQ(g_PendingActivationList.Count(), 1);
  EXPECT_TRUE(g_ActiveListStale);
  EXPECT_EQ(i->m_movedLink.m_pList, &g_CollisionMovedList);

  g_ActiveListStale = false;
  i->SetDeactivated(false);  // no change: the lists stay fresh
  EXPECT_FALSE(g_ActiveListStale);
  i->SetDeactivated(true);
  EXPECT_TRUE(g_ActiveListStale);
}

TEST_F(InstanceRecordTest, IdMapFindsInstancesById) {
  CInstance* a = Make(2);
  CInstance* b = Make(2);
  EXPECT_EQ(Instance_FindById(a->id), a);
  EXPECT_EQ(Instance_FindById(b->id), b);
  EXPECT_EQ(Instance_FindById(-5), nullptr);
  EXPECT_EQ(Instance_FindById(123), nullptr);
  a->AddToIdMap();  // a second entry of the same instance is not made
  EXPECT_EQ(Instance_IdMap.m_count, 2);
  a->RemoveFromIdMap();
  EXPECT_EQ(Instance_FindById(a->id), nullptr);
  // Same id, another instance: the first entered wins.
  auto* twin = new CInstance(0, 0, b->id, 2, false);
  twin->AddToIdMap();
  EXPECT_EQ(Instance_FindById(b->id), b);
  twin->RemoveFromIdMap();
  delete twin;
}

// The map grows with the instances, so a lookup by id walks a chain of one
// node however many there are (ids come in order); an id entered twice
// before the map grew is still found as the first instance entered.
TEST_F(InstanceRecordTest, IdMapChainsStayShortAsInstancesAreAdded) {
  const auto longestChain = [] { return Instance_IdMap.LongestChain(); };
  CInstance* first = Make(2);
  auto* twin = new CInstance(0, 0, first->id, 2, false);
  twin->AddToIdMap();
  std::vector<CInstance*> made{first};
  for (const int32_t count : {kInstanceIdMapBuckets, 4 * kInstanceIdMapBuckets, 8 * kInstanceIdMapBuckets + 3}) {
    SCOPED_TRACE(count);
    while (int32_t(made.size()) < count) made.push_back(Make(2));
    EXPECT_GE(Instance_IdMap.BucketCount(), Instance_IdMap.m_count);
    EXPECT_LE(longestChain(), 2);  // the twin shares its first's bucket
    EXPECT_EQ(Instance_FindById(first->id), first);
    for (CInstance* i : made) ASSERT_EQ(Instance_FindById(i->id), i);
  }
  twin->RemoveFromIdMap();
  delete twin;
  EXPECT_EQ(Instance_FindById(first->id), first);
  EXPECT_EQ(longestChain(), 1);
  for (CInstance* i : made) i->RemoveFromIdMap();
  EXPECT_EQ(Instance_IdMap.m_count, 0);
}

TEST_F(InstanceRecordTest, FreeAllDeletesEveryInstanceOfTheIdMap) {
  CInstance* a = Make(0);
  Make(3);
  room.m_Active.Remove(a);
  Instance_FreeAll();
  EXPECT_EQ(Instance_IdMap.m_count, 0);
  EXPECT_EQ(Object_Get(0)->m_allInstances.Count(), 0);
  EXPECT_EQ(Object_Get(2)->m_allInstances.Count(), 0);
  EXPECT_EQ(room.m_Active.m_count, 0);  // the destructors left the room's lists
}

TEST_F(InstanceRecordTest, ObjectChangeMovesTheListsOnlyWhenApplied) {
  CInstance* i = Make(2);
  i->ChangeObject(0);
  EXPECT_EQ(i->object_index, 0);
  EXPECT_EQ(i->m_pObject, Object_Get(0));
  EXPECT_EQ(i->m_pPreviousObject, Object_Get(2));
  EXPECT_TRUE(i->m_instFlags & INSTANCE_OBJECT_CHANGE_PENDING);
  EXPECT_TRUE(i->m_instFlags & INSTANCE_SOLID);
  EXPECT_EQ(i->sprite_index, 1);
  EXPECT_EQ(i->mask_index, 2);
  EXPECT_EQ(g_PendingObjectChangeList.Count(), 1);
  EXPECT_TRUE(Object_Get(2)->m_directInstances.Contains(i));  // not yet moved
  EXPECT_FALSE(Object_Get(0)->m_directInstances.Contains(i));
  i->ChangeObject(1);  // a second change keeps the first previous object
  EXPECT_EQ(i->m_pPreviousObject, Object_Get(2));
  EXPECT_EQ(g_PendingObjectChangeList.Count(), 1);

  i->ApplyObjectChange();
  EXPECT_EQ(i->m_pPreviousObject, nullptr);
  EXPECT_FALSE(Object_Get(2)->m_directInstances.Contains(i));
  EXPECT_TRUE(Object_Get(1)->m_directInstances.Contains(i));

  // To an object that does not exist: no object, still pending.
  g_PendingObjectChangeList.Clear();
  i->ChangeObject(50);
  EXPECT_EQ(i->m_pObject, nullptr);
  EXPECT_EQ(i->object_index, 50);
  EXPECT_EQ(g_PendingObjectChangeList.Count(), 1);
}

TEST_F(InstanceRecordTest, InstanceFreedBeforeItsObjectChangeIsAppliedLeavesNoListEntryBehind) {
  CInstance* i = Make(2);
  i->ChangeObject(1);
  room.m_Active.Remove(i);
  i->RemoveFromIdMap();
  delete i;
  EXPECT_EQ(Object_Get(2)->m_allInstances.Count(), 0);
  EXPECT_EQ(Object_Get(2)->m_directInstances.Count(), 0);
  EXPECT_EQ(g_PendingObjectChangeList.Count(), 0);
}

TEST_F(InstanceRecordTest, CopyTakesStateAndVariablesButNotIdentityOfTheRecord) {
  CInstance* source = Make(1, 3, 4);
  source->SetImageXScale(2);
  source->SetAlarm(4, 9);
  source->SetPathPosition(0.5f);
  source->SetPathXOrigin(7);
  source->SetTimelineSpeed(3);
  source->layer = 12;
  source->m_hoverState = HOVER_OVER;
  const int64_t sourceStamp = source->m_creationStamp;
  Store(source, "score", Real(42));
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, "hello");
  Store(source, "name", text);
  RValue_Free(&text);
  Dispatch_Stamp = 5;

  CInstance* copy = Make(2);
  Store(copy, "old", Real(1));
  copy->CopyFrom(source, true);
  EXPECT_EQ(copy->id, source->id);
  EXPECT_EQ(copy->x, 3.0f);
  EXPECT_EQ(copy->image_xscale, 2.0f);
  EXPECT_EQ(copy->GetAlarm(4), 9);
  EXPECT_EQ(copy->m_pObject, Object_Get(1));
  EXPECT_TRUE(Object_Get(1)->m_directInstances.Contains(copy));
  EXPECT_FALSE(Object_Get(2)->m_directInstances.Contains(copy));
  EXPECT_EQ(copy->m_instFlags, source->m_instFlags);
  EXPECT_EQ(copy->layer, 12);
  EXPECT_EQ(copy->GetPathPosition(), 0.5f);
  EXPECT_EQ(copy->GetTimelineSpeed(), 3.0f);
  EXPECT_EQ(copy->m_pPathTimeline->path_xorigin, 0.0f);  // the path origin is not copied
  EXPECT_NE(copy->m_pPathTimeline, source->m_pPathTimeline);
  // Not copied: creation stamp and hover state.
  EXPECT_EQ(copy->m_creationStamp, 5);
  EXPECT_NE(sourceStamp, 5);
  EXPECT_EQ(copy->m_hoverState, HOVER_NOT_OVER);
  // Variables: copies, strings shared by reference; the copy's own are gone.
  RValue* score = copy->FindVarByName("score");
  ASSERT_NE(score, nullptr);
  EXPECT_EQ(score->val, 42.0);
  RValue* name = copy->FindVarByName("name");
  ASSERT_NE(name, nullptr);
  ASSERT_EQ(RValue_GetKind(name), VALUE_STRING);
  EXPECT_EQ(name->pRefString, source->FindVarByName("name")->pRefString);
  EXPECT_EQ(name->pRefString->m_refCount, 2);
  EXPECT_FALSE(copy->HasVar("old"));
  EXPECT_TRUE(copy->HasVar("score"));
  EXPECT_EQ(copy->m_pPrototype, source->m_pPrototype);
  EXPECT_NE(copy->FindVarByName("score"), source->FindVarByName("score"));
}

TEST_F(InstanceRecordTest, SelfThatIsNoInstanceReadsNeutralValues) {
  TGObjectBase* s = NewStruct();
  auto* self = reinterpret_cast<CInstance*>(s);
  Graphics_SetDrawDepth(-20000);
  EXPECT_EQ(CInstance::GetDepth(self), -16000.0f);
  EXPECT_EQ(CInstance::GetImageIndex(self), 0.0f);
  Graphics_SetDrawDepth(0);
  CInstance* i = Make(0);
  EXPECT_EQ(CInstance::GetDepth(i), -7.0f);
}

TEST_F(InstanceRecordTest, CollectorFreesAnInstanceAndItsWeakReferencesLoseTheTarget) {
  CInstance* i = Make(1);
  auto* weak = new CWeakRef();
  weak->SetTarget(i);
  i->AddWeakRef(weak);
  room.m_Active.Remove(i);
  i->RemoveFromIdMap();
  i->ClearWeakRefs();
  EXPECT_EQ(weak->m_pTarget, nullptr);
  EXPECT_EQ(i->m_pObject, nullptr);  // the engine links are gone too
  EXPECT_FALSE(Object_Get(1)->m_directInstances.Contains(i));
  EXPECT_EQ(i->m_candidateLink.m_pList, nullptr);
  i->FreeNow();
}

// An instance freed whole (as the collection at the end of the game frees
// what is left, with no ClearWeakRefs first): its weak references read as
// gone, and letting them go afterwards (here, and in the collector's final
// sweep at the fixture's end) touches nothing of the instance.
TEST_F(InstanceRecordTest, WeakReferencesOutliveAnInstanceFreedWithoutClearing) {
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order == 0 ? "weak reference freed after" : "two weak references, one freed before");
    CInstance* i = Make(1);
    auto* kept = new CWeakRef();
    kept->SetTarget(i);
    i->AddWeakRef(kept);
    if (order == 1) {
      auto* early = new CWeakRef();
      early->SetTarget(i);
      i->AddWeakRef(early);
      early->ClearWeakRefs();
      EXPECT_EQ(i->m_numWeakRefs, 1);
    }
    room.m_Active.Remove(i);
    i->RemoveFromIdMap();
    i->FreeNow();
    EXPECT_EQ(kept->m_pTarget, nullptr);
    kept->ClearWeakRefs();
  }
}

}  // namespace
