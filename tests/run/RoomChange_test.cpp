// The update order and the room change driver, logged through the services
// the fake world stands in for.
#include <gtest/gtest.h>

#include <string>

#include "FakeWorld.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Run/Run_Main.h"
#include "Time/Time_Frame.h"
#include "Run/Run_MainLoop.h"
#include "Room/Room_Persistent.h"
#include "Run/Run_Room.h"
#include "Run/Run_Update.h"
#include "Sequence/Sequence_Track.h"
#include "Sprite/Sprite_Animation.h"
#include "Timing/FrameTimer.h"
#include "Timing/ManualClock.h"

namespace {

// The frame starts with the collector's marker ("GC"), then the update.
const char* const kFullUpdate =
    "GC, Update Layers, Sequences Begin Step, Begin Step, Networking, Time Sources, Alarms, Keyboard, Joystick, "
    "Mouse, Effects Step, Sequence Instances, Sequences Step, Step, Sprite Messages, Movement, Other, Async, "
    "Collision, Sequences End Step, End Step, Particles";

class RoomChangeTest : public ::testing::Test {
 protected:
  RoomChangeTest() : m_scope(&m_clock) { ResetWorld(); }
  ~RoomChangeTest() override { ResetWorld(); }

  // Starts the game as the start-up sequence does.
  void StartGame() {
    Run_SetRunning(true);
    Run_StartGame();
    Run_ResetFrameClocks();
  }

  // One main-loop pass; the log it wrote.
  std::string Pass() {
    const size_t from = World().log.size();
    m_result = Mainloop_Process();
    return World().Since(from);
  }

  // A script requests `room` when the named event runs.
  static void RequestOn(const std::string& event, int32_t room) {
    World().onEvent = [event, room](const std::string& entry) {
      if (entry == event) {
        New_Room = room;
        World().onEvent = nullptr;
      }
    };
  }

  ManualClock m_clock{1000000};
  ScopedClockSource m_scope;
  int32_t m_result = 0;
};

TEST_F(RoomChangeTest, GameStartBuildsTheFirstRoomInCreationOrder) {
  StartGame();
  EXPECT_EQ(World().All(),
            "Build rm_title, Create rm_title, Game Start, Creation Code rm_title, Room Start");
  EXPECT_EQ(g_CurrentRoomIndex, 0);
  EXPECT_TRUE(Run_IsGameRunning());
  EXPECT_TRUE(Run_HasRoomStarted());
  EXPECT_EQ(New_Room, kNewRoom_None);
}

TEST_F(RoomChangeTest, AFrameRunsTheUpdateInOrderThenDrawsAndCollects) {
  StartGame();
  EXPECT_EQ(Pass(), std::string(kFullUpdate) + ", Draw, GC, Present");
  EXPECT_EQ(g_RunState.frameCounter, 1);
  // The backgrounds scroll after the room is drawn.
  EXPECT_EQ(World().drawnBackgroundX, 0.0f);
  EXPECT_EQ(Run_Room->m_pBackgrounds[0]->x, 1.0f);
}

TEST_F(RoomChangeTest, TimelinesRunOnlyWhenAnInstanceHasOne) {
  StartGame();
  World().anyTimelineRunning = true;
  EXPECT_NE(Pass().find("Networking, Timelines, Time Sources"), std::string::npos);
}

TEST_F(RoomChangeTest, APhysicsWorldMovesTheRoomAndTakesOverCollisions) {
  World().physicsWorld = true;
  StartGame();
  const std::string frame = Pass();
  EXPECT_NE(frame.find("Sprite Messages, Physics, Other, Async, Sequences End Step"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("Movement"), std::string::npos);
  EXPECT_EQ(frame.find("Collision"), std::string::npos);
}

TEST_F(RoomChangeTest, RoomGotoInStepEndsTheUpdateAndChangesRoomAtTheEndOfTheFrame) {
  StartGame();
  RequestOn("Step", 1);
  EXPECT_EQ(Pass(),
            "GC, Update Layers, Sequences Begin Step, Begin Step, Networking, Time Sources, Alarms, Keyboard, "
            "Joystick, Mouse, Effects Step, Sequence Instances, Sequences Step, Step, "
            // nothing drawn, no collector step (no second "GC"), nothing shown
            "No Present, "
            // the room change: the old room ends, the new one starts without Game Start
            "Room End, Free rm_title, Build rm_select, Create rm_select, Creation Code rm_select, Room Start");
  EXPECT_EQ(g_CurrentRoomIndex, 1);
  EXPECT_EQ(Run_GetRoomSlot(0), nullptr);
  EXPECT_EQ(g_RunState.frameCounter, 0);
  EXPECT_EQ(m_result, 60);
  // The next frame is a whole one again.
  EXPECT_EQ(Pass(), std::string(kFullUpdate) + ", Draw, GC, Present");
}

TEST_F(RoomChangeTest, EveryCheckPointStopsTheUpdate) {
  const char* checkpoints[] = {"Begin Step", "Networking", "Time Sources", "Alarms", "Keyboard", "Joystick",
                               "Mouse",      "Step",       "Movement",     "Other",  "Async",    "Collision",
                               "End Step"};
  for (const char* point : checkpoints) {
    ResetWorld();
    StartGame();
    RequestOn(point, 2);
    const std::string frame = Pass();
    const std::string expectedEnd = std::string(point) + ", No Present, Room End";
    EXPECT_NE(frame.find(expectedEnd), std::string::npos) << point << ": " << frame;
    EXPECT_EQ(g_CurrentRoomIndex, 2) << point;
  }
}

TEST_F(RoomChangeTest, RoomGotoDuringTheFirstRoomsCreateSwitchesRightAfterItsStart) {
  RequestOn("Create rm_title", 2);
  StartGame();
  EXPECT_EQ(World().All(),
            "Build rm_title, Create rm_title, Game Start, Creation Code rm_title, Room Start, "
            "Room End, Free rm_title, Build rm_game, Create rm_game, Creation Code rm_game, Room Start");
  EXPECT_EQ(g_CurrentRoomIndex, 2);
}

TEST_F(RoomChangeTest, GameEndStopsTheLoopAndEndGameRunsRoomEndThenGameEnd) {
  StartGame();
  RequestOn("Step", kNewRoom_EndGame);
  const std::string frame = Pass();
  // Ending the game is no switch to another room: the frame is shown.
  EXPECT_NE(frame.find("Step, Present"), std::string::npos) << frame;
  EXPECT_FALSE(Run_IsRunning());
  EXPECT_EQ(m_result, 60);

  const size_t from = World().log.size();
  Run_EndGame();
  EXPECT_EQ(World().Since(from), "Room End, Game End, Free rm_title");
  EXPECT_FALSE(Run_IsGameRunning());
  EXPECT_EQ(g_CurrentRoom, nullptr);
  EXPECT_EQ(Run_GetRoomTableSize(), 0);
}

TEST_F(RoomChangeTest, RestartEndsAndStartsTheGameInsideTheLoop) {
  StartGame();
  RequestOn("End Step", kNewRoom_Restart);
  const std::string frame = Pass();
  EXPECT_NE(frame.find("End Step, Present, Room End, Game End, Free rm_title, Build rm_title, Create "
                       "rm_title, Game Start, Creation Code rm_title, Room Start"),
            std::string::npos)
      << frame;
  EXPECT_TRUE(Run_IsRunning());
  EXPECT_EQ(New_Room, kNewRoom_None);
}

TEST_F(RoomChangeTest, APersistentRoomIsKeptAndRevisitedWithoutCreation) {
  World().persistent = {false, true, false};
  StartGame();
  New_Room = 1;
  ASSERT_FALSE(Run_ProcessRoomChange());
  New_Room = 2;
  size_t from = World().log.size();
  Run_ProcessRoomChange();
  // The persistent room is kept without Clean Up; its instance leaves the id map.
  EXPECT_EQ(World().Since(from), "Room End, Build rm_game, Create rm_game, Creation Code rm_game, Room Start");
  CRoom* kept = Run_GetRoomSlot(1);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->m_Active.m_count, 1);
  EXPECT_EQ(Instance_FindById(ProbeId(1)), nullptr);

  New_Room = 1;
  from = World().log.size();
  Run_ProcessRoomChange();
  // Entered again: the same live room, no build and no creation, its instance back.
  EXPECT_EQ(World().Since(from), "Room End, Free rm_game, Room Start");
  EXPECT_EQ(g_CurrentRoomIndex, 1);
  EXPECT_EQ(g_CurrentRoom, kept);
  EXPECT_EQ(Instance_FindById(ProbeId(1)), kept->m_Active.m_pFirst);
}

TEST_F(RoomChangeTest, CarriedInstancesKeepTheirLayerNamesIntoTheNextRoom) {
  World().keepers = true;
  StartGame();
  CInstance* onLayer = Instance_FindById(kKeeperId);
  CInstance* onNone = Instance_FindById(kKeeperId + 1);
  ASSERT_NE(onLayer, nullptr);
  EXPECT_EQ(onLayer->layer, 1);
  New_Room = 1;
  const size_t from = World().log.size();
  Run_ProcessRoomChange();
  // The keepers get no creation events in the new room.
  EXPECT_EQ(World().Since(from), "Room End, Free rm_title, Build rm_select, Create rm_select, "
                                 "Creation Code rm_select, Room Start");
  EXPECT_EQ(Run_GetCarriedCount(), 0);
  // The same instances, at the head of the new room's list, in the id map.
  EXPECT_EQ(Instance_FindById(kKeeperId), onLayer);
  EXPECT_EQ(Instance_FindById(kKeeperId + 1), onNone);
  EXPECT_EQ(Run_Room->m_Active.m_count, 3);
  EXPECT_EQ(Run_Room->m_Active.m_pLast, Instance_FindById(ProbeId(1)));
  // The named layer is made in the room that has none; the other stays on none.
  const CLayer* layer = Layer_FindByID(Run_Room, onLayer->layer);
  ASSERT_NE(layer, nullptr);
  EXPECT_STREQ(layer->name, "Instances");
  // The one carried off an auto-created layer goes to the auto-created layer
  // of its depth.
  const CLayer* own = Layer_FindByID(Run_Room, onNone->layer);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->autoCreated);
  EXPECT_TRUE(onLayer->m_instFlags & INSTANCE_SKIP_ROOM_START_CREATE);  // the carried-over mark
}

// A persistent room left and entered again with its persistent instances:
// the room keeps its layers, the keeper on the named layer takes its old
// element back, the one from an auto-created layer gets one element on the
// auto-created layer of its depth, and the room's own instance is bound again.
TEST_F(RoomChangeTest, PersistentInstancesComeBackToTheLayersOfAPersistentRoom) {
  World().keepers = true;
  World().persistent = {true, false, false};
  StartGame();
  CRoom* kept = Run_Room;
  CInstance* onLayer = Instance_FindById(kKeeperId);
  CInstance* onNone = Instance_FindById(kKeeperId + 1);
  CInstance* probe = Instance_FindById(ProbeId(0));
  ASSERT_NE(probe, nullptr);
  const int32_t element = kept->m_InstanceElementLookup.Find(kKeeperId)->id;
  const int32_t layers = kept->m_Layers.count;
  New_Room = 1;
  Run_ProcessRoomChange();
  New_Room = 0;
  Run_ProcessRoomChange();
  ASSERT_EQ(Run_Room, kept);
  EXPECT_EQ(kept->m_Layers.count, layers);
  EXPECT_EQ(onLayer->layer, 1);
  const CLayerInstanceElement* e = kept->m_InstanceElementLookup.Find(kKeeperId);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->id, element);
  EXPECT_EQ(e->instance, onLayer);
  EXPECT_EQ(Layer_FindByID(kept, 1)->elements.count, 1);
  const CLayer* own = Layer_FindByID(kept, onNone->layer);
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->autoCreated);
  EXPECT_EQ(kept->m_InstanceElementLookup.Find(onNone->id)->instance, onNone);
  EXPECT_EQ(kept->m_InstanceElementLookup.Find(probe->id)->instance, probe);
  EXPECT_TRUE(probe->m_instFlags & INSTANCE_ON_LAYER);
  // Every instance element of the room holds its instance.
  for (const CLayer* l = kept->m_Layers.first; l; l = l->next) {
    for (const CLayerElement* x = l->elements.first; x; x = x->next) {
      if (x->type == LAYER_ELEMENT_INSTANCE) {
        EXPECT_NE(static_cast<const CLayerInstanceElement*>(x)->instance, nullptr);
      }
    }
  }
}

TEST_F(RoomChangeTest, CarryListsStartAtTenAndGrowByFive) {
  StartGame();
  New_Room = 2;
  Run_ProcessRoomChange();
  EXPECT_EQ(Run_GetCarryCapacity(), 10);
  for (int i = 0; i < 12; ++i) Run_CarryInstance(FakeInstance(i), "L");
  EXPECT_EQ(Run_GetCarryCapacity(), 15);
  EXPECT_EQ(Run_GetCarriedCount(), 12);
  EXPECT_STREQ(Run_GetCarriedLayerName(11), "L");
  EXPECT_EQ(Run_GetCarriedInstance(12), nullptr);
  Run_FreeCarryLists();
}

TEST_F(RoomChangeTest, ARestartDropsTheCarriedInstances) {
  World().keepers = true;
  StartGame();
  New_Room = kNewRoom_Restart;
  const size_t from = World().log.size();
  Run_ProcessRoomChange();
  const std::string log = World().Since(from);
  // The keepers are made anew (with Create), not carried into the new game.
  EXPECT_NE(log.find("Room End, Game End, Free rm_title, Build rm_title, Create rm_title, Create keeper 200001, "
                     "Create keeper 200002, Game Start"),
            std::string::npos)
      << log;
  int sameId = 0;
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) sameId += i->id == kKeeperId ? 1 : 0;
  EXPECT_EQ(sameId, 1);
}

TEST_F(RoomChangeTest, RequestsThatNameNoRoom) {
  StartGame();
  New_Room = -5;  // not a request
  EXPECT_FALSE(Run_ProcessRoomChange());
  EXPECT_EQ(New_Room, kNewRoom_None);
  EXPECT_EQ(g_CurrentRoomIndex, 0);

  New_Room = 9;  // no such room: the game ends as after an error
  EXPECT_TRUE(Run_ProcessRoomChange());
  EXPECT_EQ(New_Room, kNewRoom_EndAfterError);
  EXPECT_FALSE(Run_IsRunning());
  EXPECT_EQ(g_CurrentRoomIndex, 0);
}

TEST_F(RoomChangeTest, GameEndedBeforeTheFirstRoom) {
  New_Room = kNewRoom_EndGame;
  StartGame();
  EXPECT_FALSE(Run_IsRunning());
  EXPECT_EQ(World().All().find("Build"), std::string::npos);

  ResetWorld();
  World().roomNames.clear();  // no room at all
  StartGame();
  EXPECT_FALSE(Run_IsRunning());
  EXPECT_EQ(g_CurrentRoom, nullptr);
}

TEST_F(RoomChangeTest, AFailingExtensionStartStartsNoRoom) {
  World().extensionsOk = false;
  StartGame();
  EXPECT_EQ(World().All(), "");
  EXPECT_EQ(g_CurrentRoom, nullptr);
}

TEST_F(RoomChangeTest, PendingListsAreAppliedInOrderAfterEveryPass) {
  StartGame();
  static bool activationAppliedBeforeObjectChanges;
  activationAppliedBeforeObjectChanges = false;
  World().onEvent = [](const std::string& entry) {
    if (entry == "Object Change #4") {
      activationAppliedBeforeObjectChanges = Run_Room->m_Deactive.m_count == 1;
    }
    if (entry != "Begin Step") return;
    Run_AddPendingLayerMove(FakeInstance(5));
    Run_AddPendingDepthChange(7);
    Run_AddPendingObjectChange(FakeInstance(4));
    Instance_FindById(ProbeId(0))->Deactivate();  // the room moves it to its deactivated list
  };
  const std::string frame = Pass();
  EXPECT_NE(frame.find("Begin Step, Object Change #4, Layer Move #5, Depth Change 7, Networking"), std::string::npos)
      << frame;
  EXPECT_TRUE(activationAppliedBeforeObjectChanges);
  EXPECT_EQ(Run_Room->m_Active.m_count, 0);
  EXPECT_EQ(Run_GetPendingActivationCount() + Run_GetPendingObjectChangeCount() + Run_GetPendingLayerMoveCount() +
                Run_GetPendingDepthChangeCount(),
            0);
}

TEST_F(RoomChangeTest, DestroyedInstancesLeaveThePendingLists) {
  Run_AddPendingObjectChange(FakeInstance(1));
  Run_AddPendingObjectChange(FakeInstance(2));
  Run_AddPendingLayerMove(FakeInstance(1));
  Run_RemoveFromPendingLists(FakeInstance(1));
  EXPECT_EQ(Run_GetPendingObjectChangeCount(), 1);
  EXPECT_EQ(Run_GetPendingLayerMoveCount(), 0);
  Run_ClearUpdateQueues();
}

TEST_F(RoomChangeTest, AWindowResizeEventComesFirstInTheNextUpdate) {
  StartGame();
  Run_SetWindowResizeEventPending();
  EXPECT_EQ(Pass().rfind("GC, Window Resize, Update Layers, Sequences Begin Step, Begin Step", 0), 0u);
  EXPECT_FALSE(Run_IsWindowResizeEventPending());
}

TEST_F(RoomChangeTest, WithDrawingDisabledTheFrameIsNeitherDrawnNorShown) {
  StartGame();
  g_RunState.drawEnabled = false;
  const std::string frame = Pass();
  EXPECT_EQ(frame.find("Draw"), std::string::npos);
  EXPECT_NE(frame.find("End Step, Particles, GC, No Present"), std::string::npos) << frame;
  EXPECT_EQ(Run_Room->m_pBackgrounds[0]->x, 1.0f);  // the backgrounds still scroll
}

TEST_F(RoomChangeTest, PauseWhileInactiveSkipsUpdateAndDraw) {
  StartGame();
  Run_GetFrameState().pauseWhenInactive = true;  // there is no window, so it is not active
  EXPECT_EQ(Pass(), "GC, Present");
}

// ---------------------------------------------------------------------------
// Sprite animation.

TEST(SpriteAnimation, AdvanceAndWrapTable) {
  using T = SpriteSpeedType;
  struct Case {
    float index, offset, imageSpeed;
    bool hasSprite;
    int32_t frames;
    T type;
    float spriteSpeed;
    int32_t gameSpeed;
    float wantIndex, wantOffset;
    bool wantEnd;
  } cases[] = {
      {0.0f, 0, 1.0f, true, 4, T::FramesPerGameFrame, 1.0f, 60, 1.0f, 0, false},
      {3.5f, 0, 1.0f, true, 4, T::FramesPerGameFrame, 1.0f, 60, 0.5f, 4, true},    // wraps forward
      {0.25f, 8, -0.5f, true, 4, T::FramesPerGameFrame, 1.0f, 60, 3.75f, 4, true},  // wraps backward
      {1.0f, 0, 1.0f, true, 4, T::FramesPerGameFrame, 0.5f, 60, 1.5f, 0, false},   // sprite speed scales
      {0.0f, 0, 1.0f, true, 10, T::FramesPerSecond, 30.0f, 60, 0.5f, 0, false},    // 30 fps sprite at 60 fps
      {2.0f, 0, 1.0f, true, 10, T::FramesPerSecond, 30.0f, 0, 2.0f, 0, false},     // game speed 0: no change
      {5.0f, 0, 0.5f, false, 0, T::FramesPerGameFrame, 1.0f, 60, 5.5f, 0, true},   // no sprite: end every update
      {-1.0f, 0, 0.0f, false, 0, T::FramesPerGameFrame, 1.0f, 60, -1.0f, 0, true},
  };
  for (const Case& c : cases) {
    const SpriteAnimation a = Sprite_AdvanceImageIndex(c.index, c.offset, c.imageSpeed, c.hasSprite, c.frames,
                                                         c.type, c.spriteSpeed, c.gameSpeed);
    EXPECT_FLOAT_EQ(a.imageIndex, c.wantIndex) << c.index << " + " << c.imageSpeed;
    EXPECT_FLOAT_EQ(a.loopOffset, c.wantOffset) << c.index << " + " << c.imageSpeed;
    EXPECT_EQ(a.animationEnd, c.wantEnd) << c.index << " + " << c.imageSpeed;
  }
}

TEST(SpriteAnimation, SequenceHeadForAScriptSetImageIndex) {
  const float positions[] = {0, 10, 20, 30};
  const float lengths[] = {10, 10, 10, 10};
  struct Case {
    float index;
    double head;
  } cases[] = {
      {0.0f, 0.0},   {1.0f, 10.0},  {2.5f, 25.0}, {-1.0f, 30.0},  // negative wraps from the end
      {5.0f, 10.0},  // beyond the frame count wraps
      {3.99999f, 30.0},  // within epsilon of the end: moves on and is clamped to the last keyframe
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(Sequence_HeadForImageIndex(c.index, 4, 4, positions, lengths, 0.0001), c.head, 1e-3) << c.index;
  }
  // Two keyframes over four frames: frame 3 lies halfway into the second keyframe.
  EXPECT_NEAR(Sequence_HeadForImageIndex(3.0f, 4, 2, positions, lengths, 0.0001), 15.0, 1e-6);
}

}  // namespace
