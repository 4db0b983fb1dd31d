// Live rooms built from definitions, the room order, the per-frame room work
// and the game and room built-ins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Function/Function_Game.h"
#include "Object/Object_Commands.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Main.h"
#include "Room/Room_Persistent.h"
#include "Run/Run_Main.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"
#include "support/RoomFixtures.h"

namespace {

using objtest::Ev;
using objtest::InstanceTest;

TEST(RoomOrder, NextAndPreviousFollowTheOrder) {
  struct Case {
    std::vector<int32_t> order;
    int32_t room, next, previous;
  } cases[] = {
      {{3, 5, 7}, 5, 7, 3},
      {{3, 5, 7}, 7, 5, 5},   // only last: entry 1; previous of 7 is 5
      {{3, 5, 7}, 3, 5, 5},   // previous of the first: entry count - 2
      {{3, 5, 7}, 9, 5, 5},   // not in the order
      {{4}, 4, -1, -1},       // fewer than two entries
      {{2, 6, 2, 8}, 2, 8, 6},
      {{}, 0, -1, -1},
  };
  for (const Case& c : cases) {
    Room_LoadOrder(c.order.data(), static_cast<int32_t>(c.order.size()));
    EXPECT_EQ(Room_Next(c.room), c.next) << c.room;
    EXPECT_EQ(Room_Previous(c.room), c.previous) << c.room;
  }
  EXPECT_EQ(Room_First(), -1);
  EXPECT_EQ(Room_Last(), -1);
  const int32_t order[] = {3, 5, 7};
  Room_LoadOrder(order, 3);
  EXPECT_EQ(Room_First(), 3);
  EXPECT_EQ(Room_Last(), 7);
  Room_ResetTable();
}

class LiveRoomTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    ObjectChunkFields objects;
    ObjectEntryFields& probe = objects.add("o_probe");
    probe.depth = 40;
    probe.events = {Ev(EVENT_CREATE, 0, 0), Ev(EVENT_PRE_CREATE, 0, 1), Ev(EVENT_CLEANUP, 0, 2)};
    LoadObjects(objects);
    On(0, [this](CInstance* self, CInstance*) { log.push_back("Create " + std::to_string(self->id)); });
    On(1, [this](CInstance* self, CInstance*) { log.push_back("Pre Create " + std::to_string(self->id)); });
    On(2, [this](CInstance* self, CInstance*) { log.push_back("Clean Up " + std::to_string(self->id)); });
    On(3, [this](CInstance* self, CInstance*) { log.push_back("Creation Code " + std::to_string(self->id)); });
  }
  void TearDown() override {
    delete live;
    live = nullptr;
    Room_FreeAll();
    Run_Room = &room;  // the fixture's room, which the instance test tears down
    InstanceTest::TearDown();
    Code_FreeTable();
    g_DestroyedCount = 0;
  }

  // One room of three placed instances: 100001 on layer 7 (depth 20), 100002
  // of no object, 100003 whose object does not exist, 100004 plain.
  void LoadRoom(bool persistent = false) {
    RoomChunkFields rooms;
    RoomEntryFields& r = rooms.add("rm_live");
    r.persistent = persistent;
    RoomInstanceFields a = RoomInstanceFields::Placed(0, 100001, 10, 20);
    a.creationCode = 3;
    a.xscale = 2;
    a.imageIndex = 3;
    a.colour = 0x80102030;
    a.angle = 90;
    RoomInstanceFields none = a;
    none.object = -1;
    none.id = 100002;
    RoomInstanceFields missing = a;
    missing.object = 50;
    missing.id = 100003;
    r.instances = {a, none, missing, RoomInstanceFields::Placed(0, 100004)};
    r.layers = {RoomLayerFields::Instances("Instances", 7, 20, {100001})};
    RoomBackgroundFields b;
    b.hspeed = 3;
    b.vspeed = -1;
    r.backgrounds = {b};
    ASSERT_EQ(roomfixtures::LoadRooms(rooms, {0}), "");
  }

  CRoom* Build() {
    live = Room_BuildObject(0);
    Run_Room = live;
    return live;
  }

  std::vector<std::string> log;
  CRoom* live = nullptr;
};

TEST_F(LiveRoomTest, BuildingMakesThePlacedInstancesAndStartRunsTheirEventsInRoomOrder) {
  LoadRoom();
  CaptureConsoles consoles;
  CRoom* r = Build();
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, Room_Get(0));  // a copy: the definition is never played
  EXPECT_TRUE(consoles.text.find("names no object (50)") != std::string::npos) << consoles.text;
  ASSERT_EQ(r->m_Active.m_count, 2);
  EXPECT_TRUE(log.empty());  // no events while building

  CInstance* a = Instance_FindById(100001);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, r->m_Active.m_pFirst);
  EXPECT_EQ(a->x, 10.0f);
  EXPECT_EQ(a->image_xscale, 2.0f);
  EXPECT_EQ(a->image_index, 3.0f);
  EXPECT_EQ(a->image_blend, 0x102030u);
  EXPECT_NEAR(a->image_alpha, 128.0f / 255.0f, 1e-6);
  EXPECT_EQ(a->image_angle, 90.0f);
  EXPECT_EQ(a->layer, 7);  // on its instance layer, at the layer's depth
  EXPECT_EQ(a->depth, 20.0f);
  CInstance* plain = Instance_FindById(100004);
  EXPECT_EQ(plain->depth, 40.0f);  // no layer lists it: the object's depth
  EXPECT_EQ(r->m_createdIds, (std::vector<int32_t>{100001, 100004}));

  CRoom_CreateInstances(r);
  EXPECT_EQ(log, (std::vector<std::string>{"Pre Create 100001", "Create 100001", "Creation Code 100001",
                                           "Pre Create 100004", "Create 100004"}));
  EXPECT_TRUE(r->m_createdIds.empty());
  EXPECT_TRUE(a->m_instFlags & INSTANCE_CREATED);

  // Teardown: Clean Up on what was not destroyed, nothing left in the id map.
  log.clear();
  a->m_instFlags |= INSTANCE_DESTROYED;
  delete live;
  live = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"Clean Up 100004"}));
  EXPECT_EQ(Instance_FindById(100004), nullptr);
}

// A header whose last instance id lies below an id the rooms place: the
// load raises the counter above every placed id, so an instance made at run
// time neither takes an id already placed nor leaves the layers.
TEST_F(LiveRoomTest, ALastInstanceIdBelowAPlacedOneIsRaisedAtLoad) {
  Room_SetLastInstanceID(100000);
  CaptureConsoles consoles;
  LoadRoom();
  EXPECT_EQ(g_LastInstanceID, 100004);
  EXPECT_NE(consoles.text.find("The last instance id 100000 lies below instance 100004 placed in room rm_live"),
            std::string::npos)
      << consoles.text;
  CRoom* r = Build();
  CInstance* placed = Instance_FindById(100001);
  ASSERT_NE(placed, nullptr);
  CInstance* made = Room_CreateInstanceAtDepth(r, 0, 0, 5, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->id, 100005);
  EXPECT_EQ(Instance_FindById(100005), made);
  EXPECT_EQ(Instance_FindById(100001), placed);
  EXPECT_TRUE(made->m_instFlags & INSTANCE_ON_LAYER);

  // A counter already above the placed ids stays where it is.
  Room_SetLastInstanceID(200000);
  LoadRoom();
  EXPECT_EQ(g_LastInstanceID, 200000);
}

TEST_F(LiveRoomTest, APlacedIdOfTheLargestIntegerIsRefused) {
  RoomChunkFields rooms;
  rooms.add("rm_full").instances = {RoomInstanceFields::Placed(0, INT32_MAX)};
  const std::string error = roomfixtures::LoadRooms(rooms, {0});
  EXPECT_NE(error.find("places instance id 2147483647, which leaves no id"), std::string::npos) << error;
  EXPECT_EQ(Room_Get(0), nullptr);
}

// room_instance_add: the entry takes the next instance id and no code, even
// though slot 0 of the code table holds the first placed instance's
// creation code.
TEST_F(LiveRoomTest, AddedInstanceEntriesBecomeInstancesWithoutCode) {
  LoadRoom();
  CRoom* definition = Room_Get(0);
  ASSERT_NE(Code_Get(0), nullptr);
  g_LastInstanceID = 100100;
  EXPECT_EQ(definition->AddInstanceEntry(5.9f, -2.5f, 0), 100101);
  EXPECT_EQ(g_LastInstanceID, 100101);
  const RoomInstanceEntry& e = definition->m_instanceEntries.back();
  EXPECT_EQ(e.x, 5);
  EXPECT_EQ(e.y, -2);
  EXPECT_EQ(e.creation_code, -1);
  EXPECT_EQ(e.pre_creation_code, -1);
  EXPECT_EQ(e.colour, 0xFFFFFFFFu);
  CRoom* r = Build();
  ASSERT_NE(Instance_FindById(100101), nullptr);
  CRoom_CreateInstances(r);
  EXPECT_EQ(log, (std::vector<std::string>{"Pre Create 100001", "Create 100001", "Creation Code 100001",
                                           "Pre Create 100004", "Create 100004", "Pre Create 100101",
                                           "Create 100101"}));
  definition->ClearInstanceEntries();
  EXPECT_TRUE(definition->m_instanceEntries.empty());
  EXPECT_FALSE(definition->m_hasInstanceEntries);
}

TEST_F(LiveRoomTest, DestroyedInstancesLeaveAtTheRemovalPassAndActivationMovesBetweenLists) {
  LoadRoom();
  CRoom* r = Build();
  CInstance* a = Instance_FindById(100001);
  CInstance* b = Instance_FindById(100004);

  b->Deactivate();
  CRoom_ApplyActivation(r);
  EXPECT_EQ(r->m_Active.m_count, 1);
  EXPECT_EQ(r->m_Deactive.m_pFirst, b);
  EXPECT_TRUE(b->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST);
  b->Activate();
  CRoom_ApplyActivation(r);
  EXPECT_EQ(r->m_Active.m_pLast, b);
  EXPECT_FALSE(b->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST);

  g_DestroyedCount = 0;
  a->m_instFlags |= INSTANCE_DESTROYED;
  CRoom_RemoveDestroyedInstances(r, false);  // the count says nothing was destroyed: nothing walks
  EXPECT_EQ(r->m_Active.m_count, 2);
  g_DestroyedCount = 1;
  CRoom_RemoveDestroyedInstances(r, false);
  EXPECT_EQ(r->m_Active.m_count, 1);
  EXPECT_EQ(r->m_Active.m_pFirst, b);
  EXPECT_EQ(Instance_FindById(100001), nullptr);
  EXPECT_EQ(g_DestroyedCount, 0);
}

TEST_F(LiveRoomTest, BackgroundsScrollByTheirSpeedsWithoutWrapping) {
  LoadRoom();
  CRoom* r = Build();
  for (int i = 0; i < 100; ++i) CRoom_ScrollBackgrounds(r);
  EXPECT_EQ(r->m_pBackgrounds[0]->x, 300.0f);
  EXPECT_EQ(r->m_pBackgrounds[0]->y, -100.0f);
  EXPECT_EQ(r->m_pBackgrounds[1]->x, 0.0f);
}

TEST_F(LiveRoomTest, APersistentRoomSuspendedAndResumedKeepsItsInstances) {
  LoadRoom(true);
  CRoom* r = Build();
  EXPECT_TRUE(CRoom_IsPersistent(r));
  CInstance* a = Instance_FindById(100001);
  CRoom_Suspend(r);
  EXPECT_EQ(Instance_FindById(100001), nullptr);
  EXPECT_EQ(r->m_Active.m_count, 2);
  CRoom_Resume(r);
  EXPECT_EQ(Instance_FindById(100001), a);
}

TEST_F(LiveRoomTest, ACarriedInstanceIsTakenOutWithoutBeingDeleted) {
  LoadRoom();
  CRoom* r = Build();
  CInstance* a = Instance_FindById(100001);
  g_GCActive = false;  // without the collector a removal deletes: a detach must not
  CRoom_TakeOutInstance(r, a);
  g_GCActive = true;
  EXPECT_EQ(r->m_Active.m_count, 1);
  EXPECT_EQ(Instance_FindById(100001), nullptr);
  EXPECT_EQ(a->id, 100001);
  EXPECT_NE(a->m_pObject, nullptr);  // it keeps its object for the next room
}

// ---------------------------------------------------------------------------
// The built-ins.

class GameBuiltinsTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    int32_t id;
    if (!Function_Find("room_goto", &id)) Game_RegisterFunctions();
    ASSERT_EQ(roomfixtures::LoadPlainRooms(4, {2, 0, 3}), "");
    Run_RoomIndex = 0;
    g_Runner.exitCode = 0;
  }
  void TearDown() override {
    Room_FreeAll();
    g_Runner.exitCode = 0;
    InstanceTest::TearDown();
  }
  double Call(const char* name, std::vector<double> args = {}) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<RValue> argv(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      argv[i].flags = 0;
      RValue_InitReal(&argv[i], args[i]);
    }
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    std::vector<RValue*> pointers;
    for (RValue& v : argv) pointers.push_back(&v);
    Function_CallByIndex(nullptr, nullptr, &result, static_cast<int32_t>(argv.size()), id, pointers.data());
    const double value = result.kind == VALUE_REAL ? result.val : -999;
    RValue_Free(&result);
    return value;
  }
};

TEST_F(GameBuiltinsTest, RoomNextAndPreviousGiveMinusOneAtTheEndsAndForMissingRooms) {
  EXPECT_EQ(Call("room_next", {2}), 0);
  EXPECT_EQ(Call("room_next", {0}), 3);
  EXPECT_EQ(Call("room_next", {3}), -1);  // the last
  EXPECT_EQ(Call("room_next", {9}), -1);  // no such room
  EXPECT_EQ(Call("room_previous", {3}), 0);
  EXPECT_EQ(Call("room_previous", {2}), -1);  // the first
  EXPECT_EQ(Call("room_previous", {-1}), -1);
}

TEST_F(GameBuiltinsTest, RoomRequestsGoToThePendingRoom) {
  Call("room_goto", {3});
  EXPECT_EQ(Run_PendingRoom, 3);
  Call("room_restart");
  EXPECT_EQ(Run_PendingRoom, 0);
  Call("room_goto_next");
  EXPECT_EQ(Run_PendingRoom, 3);
  Call("room_goto_previous");
  EXPECT_EQ(Run_PendingRoom, 2);
  Call("game_restart");
  EXPECT_EQ(Run_PendingRoom, kNewRoom_Restart);
}

TEST_F(GameBuiltinsTest, GameEndTakesTheExitCodeAndAnnouncesIt) {
  CaptureConsoles consoles;
  Call("game_end", {2.7});
  EXPECT_EQ(g_Runner.exitCode, 2);
  EXPECT_EQ(Run_PendingRoom, kNewRoom_EndGame);
  EXPECT_NE(consoles.text.find("###game_end###2\n"), std::string::npos) << consoles.text;
  Call("room_goto", {3});  // the end goes ahead
  EXPECT_EQ(Run_PendingRoom, kNewRoom_EndGame);
}

}  // namespace

namespace {

TEST_F(LiveRoomTest, ACarriedInstanceJoinsTheNextRoomOnItsNamedLayer) {
  LoadRoom();
  CRoom* r = Build();
  // Carried without a twin in the room: to the head of the list, on the
  // named layer, marked as already created.
  auto* carried = new CInstance(5, 6, 100050, 0, false);
  carried->depth = 55;
  Instance_PlaceCarried(r, carried, "instances");  // names compare without case
  EXPECT_EQ(r->m_Active.m_pFirst, carried);
  EXPECT_EQ(Instance_FindById(100050), carried);
  EXPECT_EQ(carried->layer, 7);
  EXPECT_EQ(carried->depth, 20.0f);
  EXPECT_TRUE(carried->m_instFlags & INSTANCE_SKIP_ROOM_START_CREATE);

  // A name the room has no layer for makes that layer at the instance's depth.
  auto* other = new CInstance(0, 0, 100051, 0, false);
  other->depth = 70;
  Instance_PlaceCarried(r, other, "Elsewhere");
  const CLayer* made = Layer_FindByID(r, other->layer);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->name, "Elsewhere");
  EXPECT_EQ(made->depth, 70);
  EXPECT_EQ(other->depth, 70.0f);

  // A twin of the same id takes over the carried state; the carried record goes.
  auto* twin = new CInstance(99, 98, 100004, 0, false);
  twin->m_instFlags |= INSTANCE_PERSISTENT;
  CInstance* resident = Instance_FindById(100004);
  const int32_t before = r->m_Active.m_count;
  Instance_PlaceCarried(r, twin, nullptr);
  EXPECT_EQ(r->m_Active.m_count, before);
  EXPECT_EQ(Instance_FindById(100004), resident);
  EXPECT_EQ(resident->x, 99.0f);
  EXPECT_TRUE(resident->m_instFlags & INSTANCE_PERSISTENT);
  // Carried without a layer name: on the auto-created layer of its depth.
  const CLayer* own = Layer_FindByID(r, resident->layer);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->autoCreated);
}

TEST_F(LiveRoomTest, RoomEndCollectsThePersistentInstancesWithTheirLayerNames) {
  LoadRoom();
  CRoom* r = Build();
  CInstance* a = Instance_FindById(100001);
  CInstance* b = Instance_FindById(100004);
  a->m_instFlags |= INSTANCE_PERSISTENT;
  b->m_instFlags |= INSTANCE_PERSISTENT | INSTANCE_DEACTIVATED;  // deactivated: stays
  Run_FreeCarryLists();
  Instance_CollectCarried(r);
  ASSERT_EQ(Run_GetCarriedCount(), 1);
  EXPECT_EQ(Run_GetCarriedInstance(0), a);
  EXPECT_STREQ(Run_GetCarriedLayerName(0), "Instances");
  Run_FreeCarryLists();
  b->m_instFlags &= ~INSTANCE_DEACTIVATED;
}

}  // namespace
