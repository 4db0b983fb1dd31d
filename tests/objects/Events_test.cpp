// Event dispatch: handlers found through the prepared tables, the current-event
// globals, the room-change gate and the nesting limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Code/Code_Runtime.h"
#include "objects/InstanceFixtures.h"

namespace {

using objtest::Ev;
using objtest::InstanceTest;

// Code indexes: 1 base Step, 2 base Draw, 3 child Draw, 4 recursion, 5 the
// gate's probe (every event type), 6 Clean Up.
// 0 o_base: Step (1), Draw (2), Other 10 (4), Destroy without code
// 1 o_child: child of 0, own Draw (3)
// 2 o_probe: types 0..14 subtype 0 with code 5 (Clean Up: 6)
// 3 o_silent: nothing
ObjectChunkFields EventObjects() {
  ObjectChunkFields f;
  ObjectEntryFields& base = f.add("o_base");
  base.events = {Ev(EVENT_STEP, 0, 1), Ev(EVENT_DRAW, 0, 2), Ev(EVENT_OTHER, 10, 4), Ev(EVENT_DESTROY, 0, -1)};
  ObjectEntryFields& child = f.add("o_child");
  child.parent = 0;
  child.events = {Ev(EVENT_DRAW, 0, 3)};
  ObjectEntryFields& probe = f.add("o_probe");
  for (int32_t t = 0; t < kEventTypeCount; ++t) probe.events.push_back(Ev(t, 0, t == EVENT_CLEANUP ? 6 : 5));
  f.add("o_silent");
  return f;
}

struct Call {
  int code;
  CInstance* self;
  CInstance* other;
  int32_t type;
  int32_t number;
  int32_t object;
  bool relative;
};

class DispatchTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    LoadObjects(EventObjects());
    for (int code : {1, 2, 3, 5, 6}) {
      On(code, [this, code](CInstance* self, CInstance* other) {
        calls.push_back(Call{code, self, other, Event_CurrentType, Event_CurrentNumber, Event_CurrentObject,
                             g_ArgumentRelative});
      });
    }
  }
  std::vector<Call> calls;
};

TEST_F(DispatchTest, HandlerRunsWithTheCurrentEventSetAndRestoredAfterwards) {
  CInstance* a = Make(0);
  CInstance* b = Make(3);
  g_ArgumentRelative = true;
  PerformEvent(a, b, 0, EVENT_STEP, 0);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 1);
  EXPECT_EQ(calls[0].self, a);
  EXPECT_EQ(calls[0].other, b);
  EXPECT_EQ(calls[0].type, EVENT_STEP);
  EXPECT_EQ(calls[0].number, 0);
  EXPECT_EQ(calls[0].object, 0);
  EXPECT_FALSE(calls[0].relative);  // argument_relative reads false in every event
  EXPECT_TRUE(g_ArgumentRelative);
  EXPECT_EQ(Event_CurrentType, 0);
  EXPECT_EQ(Event_CurrentNumber, 0);
  EXPECT_EQ(Event_CurrentObject, -1);
  EXPECT_EQ(Event_Nesting, 0);
  g_ArgumentRelative = false;
}

TEST_F(DispatchTest, InheritedEventNamesTheObjectThatDefinesIt) {
  CInstance* c = Make(1);
  PerformInstanceEvent(c, c, EVENT_STEP, 0);
  PerformInstanceEvent(c, c, EVENT_DRAW, 0);
  // event_inherited's form: the parent's table.
  PerformEvent(c, c, 0, EVENT_DRAW, 0);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].code, 1);
  EXPECT_EQ(calls[0].object, 0);  // the ancestor, not the instance's object
  EXPECT_EQ(calls[1].code, 3);
  EXPECT_EQ(calls[1].object, 1);
  EXPECT_EQ(calls[2].code, 2);
  EXPECT_EQ(calls[2].object, 0);
}

TEST_F(DispatchTest, InheritedCallsClimbOneAncestorPerCall) {
  // A grandchild of o_base (through o_child) with its own Draw; each Draw
  // handler calls the inherited one.
  std::vector<int32_t> owners;
  for (int code : {2, 3, 7}) {
    On(code, [&](CInstance* self, CInstance* other) {
      owners.push_back(Event_CurrentObject);
      PerformEventInherited(self, other);
    });
  }
  ObjectLists_Free();
  Object_FreeAll();
  ObjectChunkFields f = EventObjects();
  ObjectEntryFields& grandchild = f.add("o_grandchild");
  grandchild.parent = 1;
  grandchild.events = {Ev(EVENT_DRAW, 0, 7)};
  LoadObjects(f);
  CInstance* g = Make(4);
  PerformInstanceEvent(g, g, EVENT_DRAW, 0);
  EXPECT_EQ(owners, (std::vector<int32_t>{4, 1, 0}));
  EXPECT_EQ(Event_CurrentObject, -1);
  // Outside any event there is nothing to inherit from.
  PerformEventInherited(g, g);
  EXPECT_TRUE(m_errors.Contains("Attempt to dispatch event on non-instance object")) << m_errors.Text();
}

TEST_F(DispatchTest, MissingObjectsEventsAndRoomDoNothing) {
  CInstance* a = Make(0);
  PerformEvent(a, a, 99, EVENT_STEP, 0);     // no such object
  PerformEvent(a, a, 0, EVENT_STEP, 1);      // no such event
  PerformEvent(nullptr, a, 0, EVENT_STEP, 0);
  PerformInstanceEvent(nullptr, a, EVENT_STEP, 0);
  Run_Room = nullptr;
  PerformEvent(a, a, 0, EVENT_STEP, 0);      // no current room
  Run_Room = &room;
  EXPECT_TRUE(calls.empty());
  // An event without code is found and runs nothing.
  PerformEvent(a, a, 0, EVENT_DESTROY, 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Event_Nesting, 0);
}

// The gate while a room change is pending: which event types run, for every
// combination of persistent instance and persistent room.
TEST_F(DispatchTest, PendingRoomChangeLetsOnlyTheRoomChangeEventsOfPersistentInstancesOrRoomsThrough) {
  const std::vector<int32_t> allowedTypes = {EVENT_CREATE, EVENT_DESTROY, EVENT_ALARM, EVENT_OTHER,
                                             EVENT_PRE_CREATE};
  for (int32_t pending : {3, kNewRoom_EndGame, kNewRoom_Restart}) {
    for (bool persistentInstance : {false, true}) {
      for (bool persistentRoom : {false, true}) {
        CInstance* p = Make(2);
        if (persistentInstance) p->m_instFlags |= INSTANCE_PERSISTENT;
        room.m_persistent = persistentRoom;
        Run_PendingRoom = pending;
        for (int32_t t = 0; t < kEventTypeCount; ++t) {
          calls.clear();
          PerformInstanceEvent(p, p, t, 0);
          bool expected;
          if (t == EVENT_CLEANUP) {
            expected = true;
          } else {
            const bool allowed = std::find(allowedTypes.begin(), allowedTypes.end(), t) != allowedTypes.end();
            expected = allowed && (persistentInstance || persistentRoom);
          }
          EXPECT_EQ(calls.size(), expected ? 1u : 0u)
              << "type " << t << " pending " << pending << " instance " << persistentInstance << " room "
              << persistentRoom;
        }
        Run_PendingRoom = kNewRoom_None;
        room.m_persistent = false;
      }
    }
  }
  // Without a pending change every type runs.
  CInstance* p = Make(2);
  calls.clear();
  for (int32_t t = 0; t < kEventTypeCount; ++t) PerformInstanceEvent(p, p, t, 0);
  EXPECT_EQ(calls.size(), static_cast<size_t>(kEventTypeCount));
}

TEST_F(DispatchTest, CleanUpWaitsWhileAnErrorIsPending) {
  CInstance* p = Make(2);
  g_RuntimePendingError = true;
  PerformInstanceEvent(p, p, EVENT_CLEANUP, 0);
  PerformInstanceEvent(p, p, EVENT_STEP, 0);  // other events are not held back by it
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].type, EVENT_STEP);
  g_RuntimePendingError = false;
  PerformInstanceEvent(p, p, EVENT_CLEANUP, 0);
  EXPECT_EQ(calls.size(), 2u);
}

// The passes' form: a script exception leaving a handler ends the program
// through the unhandled-exception report; the plain form lets it through.
TEST_F(DispatchTest, InstanceEventReportsAnEscapingScriptExceptionAndEndsTheProgram) {
  struct ExitCalled {
    int32_t code;
  };
  CInstance* a = Make(0);
  On(1, [](CInstance*, CInstance*) {
    RValue ex;
    TGCSLException_Create(&ex, "thrown in Step", "thrown in Step (long)\n", "gml_Object_o_base_Step_0", 3, nullptr,
                          0);
    TGCSLException thrown{ex};
    throw thrown;
  });
  EXPECT_THROW(PerformEvent(a, a, 0, EVENT_STEP, 0), TGCSLException);

  Runtime_SetExitHook([](int32_t code) { throw ExitCalled{code}; });
  int32_t code = -1;
  try {
    PerformInstanceEvent(a, a, EVENT_STEP, 0);
  } catch (const ExitCalled& e) {
    code = e.code;
  }
  Runtime_SetExitHook(nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(m_errors.Contains("thrown in Step (long)")) << m_errors.Text();
}

TEST_F(DispatchTest, ThirtyThirdNestedEventIsRefusedWithTheRecursionError) {
  CInstance* a = Make(0);
  int deepest = 0;
  int runs = 0;
  On(4, [&](CInstance* self, CInstance* other) {
    ++runs;
    deepest = std::max(deepest, Event_Nesting);
    PerformEvent(self, other, 0, EVENT_OTHER, 10);
  });
  PerformEvent(a, a, 0, EVENT_OTHER, 10);
  EXPECT_EQ(runs, 32);
  EXPECT_EQ(deepest, 32);
  EXPECT_EQ(Event_Nesting, 0);
  EXPECT_EQ(Event_CurrentObject, -1);
  EXPECT_TRUE(m_errors.Contains(
      "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting"))
      << m_errors.Text();
  // The error is fatal: the game is asked to end after it.
  EXPECT_EQ(Run_PendingRoom, -400);
  // The limit holds per chain: once the request is withdrawn the next
  // dispatch runs normally.
  Run_PendingRoom = kNewRoom_None;
  m_errors.Clear();
  runs = 0;
  On(4, [&](CInstance*, CInstance*) { ++runs; });
  PerformEvent(a, a, 0, EVENT_OTHER, 10);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(m_errors.Text().empty());
}

TEST_F(DispatchTest, NestedEventsSeeTheirOwnGlobalsAndRestoreTheOuterOnes) {
  CInstance* a = Make(0);
  CInstance* c = Make(1);
  std::vector<int32_t> seen;
  On(4, [&](CInstance*, CInstance*) {
    PerformInstanceEvent(c, a, EVENT_DRAW, 0);
    seen.push_back(Event_CurrentType);
    seen.push_back(Event_CurrentNumber);
    seen.push_back(Event_CurrentObject);
  });
  PerformInstanceEvent(a, a, EVENT_OTHER, 10);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].type, EVENT_DRAW);
  EXPECT_EQ(calls[0].object, 1);
  EXPECT_EQ(seen, (std::vector<int32_t>{EVENT_OTHER, 10, 0}));
}

TEST_F(DispatchTest, SelfThatIsNoInstanceIsRefused) {
  TGObjectBase* s = NewStruct();
  auto* self = reinterpret_cast<CInstance*>(s);
  PerformEvent(self, self, 0, EVENT_STEP, 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(m_errors.Contains("Attempt to dispatch event on non-instance object")) << m_errors.Text();
}

TEST_F(DispatchTest, EventAllWalksTheLiveInstancesOfTheActiveListInOrder) {
  CInstance* a = Make(0);
  CInstance* b = Make(1);
  CInstance* dead = Make(0);
  CInstance* off = Make(1);
  CInstance* pending = Make(0);
  CInstance* d = Make(0);
  dead->m_instFlags |= INSTANCE_DESTROYED;
  off->m_instFlags |= INSTANCE_DEACTIVATED;
  pending->m_instFlags |= INSTANCE_PENDING_DESTROY;
  PerformEventAll(EVENT_STEP, 0);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].self, a);
  EXPECT_EQ(calls[0].other, a);
  EXPECT_EQ(calls[1].self, b);
  EXPECT_EQ(calls[2].self, d);

  calls.clear();
  a->m_instFlags |= INSTANCE_PERSISTENT;
  Run_PendingRoom = 2;
  PerformEventAll(EVENT_OTHER, 10);  // nothing while a room change is pending
  EXPECT_TRUE(calls.empty());
  Run_PendingRoom = kNewRoom_None;
}

TEST_F(DispatchTest, NoChecksFormIgnoresTheRoomAndTheGate) {
  CInstance* a = Make(0);
  Run_PendingRoom = 4;
  Run_Room = nullptr;
  PerformEventNoChecks(a, a, a->object_index, EVENT_STEP, 0);
  Run_Room = &room;
  Run_PendingRoom = kNewRoom_None;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].type, EVENT_STEP);
}

}  // namespace
