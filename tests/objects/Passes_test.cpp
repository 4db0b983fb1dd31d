// The frame's event passes: which instances each pass reaches and in which
// order, the alarms' count-down, the keyboard and mouse passes on a fake input
// state, asynchronous events and the deferred callbacks, and one whole update
// through Run_Update.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "IO/IO_Input.h"
#include "Network/Network_Main.h"
#include "Object/Object_Lists.h"
#include "Time/Time_Frame.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Services.h"
#include "Run/Run_Update.h"
#include "objects/InstanceFixtures.h"

// Named, so the file-local names stay apart from other test files built in
// the same unity batch.
namespace passes_test {
namespace {

using objtest::Ev;

// The input state the passes read through the test seam.
struct FakeInput {
  std::set<int32_t> down, pressed, released;
  std::set<int32_t> buttonsDown, buttonsPressed, buttonsReleased;
  bool wheelUp = false;
  int32_t mouseX = -1000, mouseY = -1000;
};
FakeInput& Input() {
  static FakeInput s_input;
  return s_input;
}
IO_InputReads FakeReads() {
  IO_InputReads r{};
  r.KeyDown = [](int32_t k) { return Input().down.count(k) != 0; };
  r.KeyPressed = [](int32_t k) { return Input().pressed.count(k) != 0; };
  r.KeyReleased = [](int32_t k) { return Input().released.count(k) != 0; };
  r.AnyDownRecorded = [] { return false; };
  r.AnyPressedRecorded = [] { return false; };
  r.AnyReleasedRecorded = [] { return false; };
  r.ButtonDown = [](int32_t b, int32_t) { return Input().buttonsDown.count(b) != 0; };
  r.ButtonPressed = [](int32_t b, int32_t) { return Input().buttonsPressed.count(b) != 0; };
  r.ButtonReleased = [](int32_t b, int32_t) { return Input().buttonsReleased.count(b) != 0; };
  r.WheelUp = [](int32_t) { return Input().wheelUp; };
  r.WheelDown = [](int32_t) { return false; };
  r.MouseRoomX = [](int32_t) { return Input().mouseX; };
  r.MouseRoomY = [](int32_t) { return Input().mouseY; };
  return r;
}

constexpr int32_t kBoxSprite = 0;

class PassesTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Input() = FakeInput{};
    const IO_InputReads reads = FakeReads();
    IO_SetTestReads(&reads);
    box.m_width = box.m_height = 16;
    box.m_bboxRight = box.m_bboxBottom = 15;
    Sprite_SetSlot(kBoxSprite, &box);
  }
  void TearDown() override {
    Run_ClearDeferredCallbacks();
    IO_SetTestReads(nullptr);
    InstanceTest::TearDown();
  }

  // Handler `code` logs "<what> #<n>", n the instance's place in creation order.
  void Logs(int code, const std::string& what) {
    On(code, [this, what](CInstance* self, CInstance*) { log.push_back(what + " #" + std::to_string(self->id - 100000)); });
  }
  std::string Joined() const {
    std::string out;
    for (const std::string& l : log) out += (out.empty() ? "" : ", ") + l;
    return out;
  }

  CSprite box;
  std::vector<std::string> log;
};

// Begin Step, Step and End Step in object-index then instance order; a
// destroyed or deactivated instance is skipped, and an instance made in Begin
// Step gets that step's Step and End Step but not its Begin Step.
TEST_F(PassesTest, StepPassesWalkListedObjectsAndSkipNewAndDeadInstances) {
  ObjectChunkFields f;
  ObjectEntryFields& a = f.add("o_a");
  a.events = {Ev(EVENT_STEP, EVENT_STEP_BEGIN, 0), Ev(EVENT_STEP, EVENT_STEP_NORMAL, 1), Ev(EVENT_STEP, EVENT_STEP_END, 2)};
  f.add("o_quiet");
  f.add("o_b").events = {Ev(EVENT_STEP, EVENT_STEP_NORMAL, 3)};
  LoadObjects(f);
  CInstance* b0 = Make(2);  // #0: object o_b, made first
  Make(0);                  // #1
  Make(1);                  // #2: no Step
  CInstance* dead = Make(0);  // #3
  dead->m_instFlags |= INSTANCE_DESTROYED;
  Make(0)->m_instFlags |= INSTANCE_DEACTIVATED;  // #4
  (void)b0;
  bool made = false;
  On(0, [&](CInstance* self, CInstance*) {
    log.push_back("Begin Step #" + std::to_string(self->id - 100000));
    if (!made) Make(0);  // #5, during the pass
    made = true;
  });
  Logs(1, "Step");
  Logs(2, "End Step");
  Logs(3, "Step b");
  HandleStep(EVENT_STEP_BEGIN);
  HandleStep(EVENT_STEP_NORMAL);
  HandleStep(EVENT_STEP_END);
  EXPECT_EQ(Joined(), "Begin Step #1, Step #1, Step #5, Step b #0, End Step #1, End Step #5");
}

// An alarm set to n fires in the n-th pass; 0 becomes -1 without firing; -1
// stays; an alarm whose event has no code still counts down.
TEST_F(PassesTest, AlarmsCountDownAndFireAtZero) {
  ObjectChunkFields f;
  f.add("o_a").events = {Ev(EVENT_ALARM, 0, 0), Ev(EVENT_ALARM, 3, -1)};
  LoadObjects(f);
  struct Case {
    int32_t set;
    int32_t firesInPass;  // 0: never
    int32_t after3Passes;
  } cases[] = {{1, 1, -1}, {0, 0, -1}, {-1, 0, -1}, {3, 3, 0}, {5, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    CInstance* i = Make(0);
    i->SetAlarm(0, c.set);
    i->SetAlarm(3, c.set);
    int32_t fired = 0;
    int32_t pass = 0;
    On(0, [&](CInstance* self, CInstance*) {
      EXPECT_EQ(self->alarm[0], 0);
      fired = pass;
    });
    for (pass = 1; pass <= 3; ++pass) HandleAlarm();
    EXPECT_EQ(fired, c.firesInPass);
    EXPECT_EQ(i->alarm[0], c.after3Passes);
    EXPECT_EQ(i->alarm[3], c.after3Passes) << "an alarm without code counts down too";
    i->m_instFlags |= INSTANCE_DESTROYED;
  }
}

// Key 65 pressed then held, then released, then no key.
TEST_F(PassesTest, KeyboardEventsFollowTheKeyState) {
  ObjectChunkFields f;
  f.add("o_a").events = {Ev(EVENT_KEYBOARD, 65, 0), Ev(EVENT_KEYBOARD, 1, 1), Ev(EVENT_KEYBOARD, 0, 2),
                         Ev(EVENT_KEYPRESS, 65, 3), Ev(EVENT_KEYPRESS, 1, 4), Ev(EVENT_KEYPRESS, 0, 5),
                         Ev(EVENT_KEYRELEASE, 65, 6), Ev(EVENT_KEYRELEASE, 1, 7), Ev(EVENT_KEYRELEASE, 0, 8)};
  LoadObjects(f);
  Make(0);
  const char* names[] = {"K65", "K1", "K0", "P65", "P1", "P0", "R65", "R1", "R0"};
  for (int k = 0; k < 9; ++k) Logs(k, names[k]);
  struct Step {
    std::set<int32_t> down, pressed, released;
    const char* want;
  } steps[] = {
      {{65}, {65}, {}, "K65 #0, P65 #0, K1 #0, P1 #0, R0 #0"},
      {{65}, {}, {}, "K65 #0, K1 #0, P0 #0, R0 #0"},
      {{}, {}, {65}, "R65 #0, K0 #0, P0 #0, R1 #0"},
      {{}, {}, {}, "K0 #0, P0 #0, R0 #0"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.want);
    log.clear();
    Input().down = s.down;
    Input().pressed = s.pressed;
    Input().released = s.released;
    HandleKeyboard();
    EXPECT_EQ(Joined(), s.want);
  }
}

// The left button over an instance: pressed, held, released, then nothing;
// the instance events only on the instance under the mouse.
TEST_F(PassesTest, MouseButtonSequenceOnTheInstanceUnderTheMouse) {
  ObjectChunkFields f;
  ObjectEntryFields& a = f.add("o_a");
  a.sprite = kBoxSprite;
  a.events = {Ev(EVENT_MOUSE, 0, 0),  Ev(EVENT_MOUSE, 3, 1),  Ev(EVENT_MOUSE, 4, 2),  Ev(EVENT_MOUSE, 7, 3),
              Ev(EVENT_MOUSE, 12, 4), Ev(EVENT_MOUSE, 13, 5), Ev(EVENT_MOUSE, 50, 6), Ev(EVENT_MOUSE, 53, 7),
              Ev(EVENT_MOUSE, 56, 8), Ev(EVENT_MOUSE, 60, 9)};
  LoadObjects(f);
  Make(0, 100, 100);  // #0, under the mouse
  Make(0, 300, 100);  // #1, away from it
  const char* names[] = {"Left", "None", "LeftPressed", "LeftReleased", "AnyPressed",
                         "AnyReleased", "GlobLeft", "GlobLeftPressed", "GlobLeftReleased", "WheelUp"};
  for (int k = 0; k < 10; ++k) Logs(k, names[k]);
  Input().mouseX = 105;
  Input().mouseY = 105;
  struct Step {
    std::set<int32_t> down, pressed, released;
    bool wheel;
    const char* want;
  } steps[] = {
      {{1}, {1}, {}, false,
       "LeftPressed #0, AnyPressed #0, AnyPressed #1, GlobLeftPressed #0, GlobLeftPressed #1, Left #0, GlobLeft #0, "
       "GlobLeft #1"},
      {{1}, {}, {}, false, "Left #0, GlobLeft #0, GlobLeft #1"},
      {{}, {}, {1}, true,
       "None #0, LeftReleased #0, AnyReleased #0, AnyReleased #1, GlobLeftReleased #0, GlobLeftReleased #1, "
       "WheelUp #0, WheelUp #1"},
      {{}, {}, {}, false, "None #0"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.want);
    log.clear();
    Input().buttonsDown = s.down;
    Input().buttonsPressed = s.pressed;
    Input().buttonsReleased = s.released;
    Input().wheelUp = s.wheel;
    HandleMouse();
    EXPECT_EQ(Joined(), s.want);
  }
}

// An instance moving under a still mouse: Enter once, Leave once.
TEST_F(PassesTest, MouseEnterAndLeaveFireOnceEach) {
  ObjectChunkFields f;
  ObjectEntryFields& a = f.add("o_a");
  a.sprite = kBoxSprite;
  a.events = {Ev(EVENT_MOUSE, kMouse_Enter, 0), Ev(EVENT_MOUSE, kMouse_Leave, 1)};
  LoadObjects(f);
  CInstance* i = Make(0, 0, 100);
  Logs(0, "Enter");
  Logs(1, "Leave");
  Input().mouseX = 105;
  Input().mouseY = 105;
  const float xs[] = {0, 50, 95, 100, 105, 150, 200};
  std::string seen;
  for (float x : xs) {
    log.clear();
    i->SetPosition(x, 100);
    HandleMouse();
    seen += "[" + Joined() + "]";
  }
  EXPECT_EQ(seen, "[][][Enter #0][][][Leave #0][]");
}

// Subtypes outside 60..80, 65 and 76..79 are ignored; the rest reach the
// instances even while a room change is pending.
TEST_F(PassesTest, AsyncEventsRunOnlyForTheirSubtypesWhateverTheRoomDoes) {
  ObjectChunkFields f;
  f.add("o_a").events = {Ev(EVENT_OTHER, 62, 0), Ev(EVENT_OTHER, 65, 1), Ev(EVENT_OTHER, 77, 2),
                         Ev(EVENT_OTHER, 59, 3), Ev(EVENT_OTHER, 80, 4)};
  LoadObjects(f);
  Make(0);
  Logs(0, "62");
  Logs(1, "65");
  Logs(2, "77");
  Logs(3, "59");
  Logs(4, "80");
  Run_PendingRoom = 3;
  for (int32_t s : {59, 62, 65, 77, 80}) HandleAsyncEvent(s);
  EXPECT_EQ(Joined(), "62 #0, 80 #0");
}

// A script exception leaving an asynchronous event ends the program through
// the unhandled-exception report, as for other events, and the pump's request
// lock is released before the report runs.
TEST_F(PassesTest, AnAsyncEventExceptionIsReportedWithTheRequestLockReleased) {
  struct ExitCalled {
    int32_t code;
  };
  ObjectChunkFields f;
  f.add("o_a").events = {Ev(EVENT_OTHER, 62, 0)};
  LoadObjects(f);
  Make(0);
  On(0, [](CInstance*, CInstance*) {
    RValue ex;
    TGCSLException_Create(&ex, "thrown in HTTP", "thrown in HTTP (long)\n", "gml_Object_o_a_Other_62", 1, nullptr, 0);
    throw TGCSLException{ex};
  });
  static bool s_lockFree;
  s_lockFree = false;
  Runtime_SetExitHook([](int32_t code) {
    s_lockFree = AsyncRequest_Lock().try_lock();
    if (s_lockFree) AsyncRequest_Lock().unlock();
    throw ExitCalled{code};
  });
  RValue callback;
  RValue_MakeMethod(&callback, [](CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
    HandleAsyncEvent(62);
    return result;
  }, nullptr);
  Run_QueueDeferredCallback(&callback, nullptr);
  int32_t code = -1;
  try {
    AsyncRequest_Pump();
  } catch (const ExitCalled& e) {
    code = e.code;
  }
  Runtime_SetExitHook(nullptr);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(s_lockFree);
  EXPECT_TRUE(m_errors.Contains("thrown in HTTP (long)")) << m_errors.Text();
  EXPECT_TRUE(AsyncRequest_Lock().try_lock()) << "the lock is free after the pump";
  AsyncRequest_Lock().unlock();
}

// Deferred callbacks run oldest first, with the global object as self and the
// number 0 as argument when queued without a text; the queue is then empty.
TEST_F(PassesTest, DeferredCallbacksRunOldestFirstOnTheGlobalObject) {
  static std::vector<std::string>* s_log;
  s_log = &log;
  RValue first, second;
  RValue_MakeMethod(&first, [](CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** args) {
    const bool global = reinterpret_cast<TGObjectBase*>(self) == g_GlobalObject &&
                        reinterpret_cast<TGObjectBase*>(other) == g_GlobalObject;
    s_log->push_back(std::string("first ") + (global ? "global " : "not global ") + std::to_string(argc) + " " +
                     std::to_string(static_cast<int>(args[0]->val)));
    return result;
  }, nullptr);
  RValue_MakeMethod(&second, [](CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
    s_log->push_back("second");
    return result;
  }, nullptr);
  Run_QueueDeferredCallback(&first, nullptr);
  Run_QueueDeferredCallback(&second, nullptr);
  EXPECT_EQ(Run_DeferredCallbackCount(), 2);
  AsyncRequest_Pump();
  EXPECT_EQ(Joined(), "first global 1 0, second");
  EXPECT_EQ(Run_DeferredCallbackCount(), 0);
  AsyncRequest_Pump();
  EXPECT_EQ(log.size(), 2u);
}

// One update through the shell: every pass in its place, the input, a
// deferred callback that posts an asynchronous event, and the movement and
// previous positions around the Step events.
TEST_F(PassesTest, OneUpdateRunsThePassesInOrder) {
  static std::vector<std::string>* s_log;
  s_log = &log;
  ObjectChunkFields f;
  ObjectEntryFields& a = f.add("o_a");
  a.sprite = kBoxSprite;
  a.events = {Ev(EVENT_STEP, EVENT_STEP_BEGIN, 0), Ev(EVENT_ALARM, 0, 1),      Ev(EVENT_KEYBOARD, 65, 2),
              Ev(EVENT_MOUSE, 4, 3),               Ev(EVENT_STEP, EVENT_STEP_NORMAL, 4), Ev(EVENT_OTHER, 62, 5),
              Ev(EVENT_STEP, EVENT_STEP_END, 6),   Ev(EVENT_KEYPRESS, 65, 7),  Ev(EVENT_MOUSE, 12, 8)};
  LoadObjects(f);
  CInstance* i = Make(0, 100, 100);
  i->SetAlarm(0, 1);
  i->SetHspeed(3);
  const char* names[] = {"Begin Step", "Alarm 0", "Keyboard 65", "Left Pressed", "Step", "Async 62", "End Step",
                         "Key Press 65", "Any Pressed"};
  for (int k = 0; k < 9; ++k) Logs(k, names[k]);
  On(4, [&](CInstance* self, CInstance*) {
    log.push_back("Step x " + std::to_string(static_cast<int>(self->x)));
  });
  On(6, [&](CInstance* self, CInstance*) {
    log.push_back("End Step x " + std::to_string(static_cast<int>(self->x)) + " xprevious " +
                  std::to_string(static_cast<int>(self->xprevious)));
  });
  Input().down = Input().pressed = {65};
  Input().buttonsDown = Input().buttonsPressed = {1};
  Input().mouseX = Input().mouseY = 105;
  RValue callback;
  RValue_MakeMethod(&callback, [](CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
    s_log->push_back("Deferred");
    HandleAsyncEvent(62);
    return result;
  }, nullptr);
  Run_QueueDeferredCallback(&callback, nullptr);
  Run_InstallServices();
  Run_Update();
  EXPECT_EQ(Joined(),
            "Begin Step #0, Alarm 0 #0, Keyboard 65 #0, Key Press 65 #0, Left Pressed #0, Any Pressed #0, Step x 100, "
            "Deferred, Async 62 #0, End Step x 103 xprevious 100");
}

// An object change is applied between passes: the instance leaves its old
// object's lists and the pending flag is cleared.
TEST_F(PassesTest, ObjectChangesAreAppliedBetweenPasses) {
  ObjectChunkFields f;
  f.add("o_a").events = {Ev(EVENT_STEP, EVENT_STEP_BEGIN, 0)};
  f.add("o_b").events = {Ev(EVENT_STEP, EVENT_STEP_NORMAL, 1)};
  LoadObjects(f);
  CInstance* i = Make(0);
  On(0, [](CInstance* self, CInstance*) { self->ChangeObject(1); });
  Logs(1, "Step b");
  HandleStep(EVENT_STEP_BEGIN);
  EXPECT_NE(i->m_instFlags & INSTANCE_OBJECT_CHANGE_PENDING, 0u);
  UpdateActiveLists();
  EXPECT_EQ(i->m_instFlags & INSTANCE_OBJECT_CHANGE_PENDING, 0u);
  EXPECT_FALSE(Object_Get(0)->m_directInstances.Contains(i));
  HandleStep(EVENT_STEP_NORMAL);
  EXPECT_EQ(Joined(), "Step b #0");
}

// The update's first loop: previous positions and path position saved, the
// timeline and path flags reported, the sprite animated with Animation End
// (Other 7) on a wrap; an instance a sequence drives is left alone.
TEST_F(PassesTest, FirstLoopSavesPreviousStateAndAnimates) {
  // The sprite record's speed kind: 0 frames per second, 1 frames per game frame.
  CSprite four = box;
  four.m_numb = 4;
  four.m_playbackSpeedType = 1;
  four.m_playbackSpeed = 1;
  CSprite perSecond = four;
  perSecond.m_playbackSpeedType = 0;
  perSecond.m_playbackSpeed = 30;
  CSprite twoPerFrame = four;
  twoPerFrame.m_playbackSpeed = 2;
  Sprite_SetSlot(1, &four);
  Sprite_SetSlot(2, &perSecond);
  Sprite_SetSlot(3, &twoPerFrame);
  ObjectChunkFields f;
  f.add("o_a").events = {Ev(EVENT_OTHER, kOther_AnimationEnd, 0)};
  LoadObjects(f);
  Logs(0, "Animation End");
  Run_GetFrameState().gameSpeed = 60;
  struct Case {
    const char* what;
    int32_t sprite;
    float imageSpeed, index;
    bool sequenceDriven;
    float wantIndex;
    bool wantEnd;
  } cases[] = {
      {"steps by image_speed", 1, 1.0f, 1.0f, false, 2.0f, false},
      {"wraps past the last frame", 1, 1.5f, 3.0f, false, 0.5f, true},
      {"wraps below 0", 1, -1.0f, 0.0f, false, 3.0f, true},
      {"frames per second: 30 / 60", 2, 1.0f, 1.0f, false, 1.5f, false},
      {"frames per second at half speed", 2, 0.5f, 1.0f, false, 1.25f, false},
      {"frames per second wraps once", 2, 1.0f, 3.75f, false, 0.25f, true},
      {"two frames per game frame", 3, 1.0f, 1.0f, false, 3.0f, false},
      {"two frames per game frame at half speed", 3, 0.5f, 1.0f, false, 2.0f, false},
      {"two frames per game frame wraps once", 3, 1.0f, 3.0f, false, 1.0f, true},
      {"a sequence drives it", 1, 1.0f, 3.5f, true, 3.5f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    CInstance* i = Make(0, 10, 20);
    i->SetSpriteIndex(c.sprite);
    i->image_speed = c.imageSpeed;
    i->image_index = c.index;
    if (c.sequenceDriven) i->m_instFlags |= INSTANCE_SEQUENCE_DRIVEN;
    i->SetPosition(15, 25);
    bool timeline = true, onPath = true;
    Instance_SavePreviousAndAnimateAll(&timeline, &onPath);
    EXPECT_EQ(i->xprevious, 15.0f);
    EXPECT_EQ(i->yprevious, 25.0f);
    EXPECT_FALSE(timeline);
    EXPECT_FALSE(onPath);
    EXPECT_FLOAT_EQ(i->image_index, c.wantIndex);
    EXPECT_EQ(Joined(), c.wantEnd ? "Animation End #" + std::to_string(i->id - 100000) : "");
    i->m_instFlags |= INSTANCE_DESTROYED;
    room.m_Active.Remove(i);
  }

  // Path and timeline state.
  CInstance* i = Make(0);
  i->SetSpriteIndex(1);
  i->SetPathIndex(3);
  i->SetPathPosition(0.25f);
  i->m_instFlags |= INSTANCE_TIMELINE_RUNNING;
  bool timeline = false, onPath = false;
  Instance_SavePreviousAndAnimateAll(&timeline, &onPath);
  EXPECT_TRUE(timeline);
  EXPECT_TRUE(onPath);
  EXPECT_EQ(i->GetPathPositionPrevious(), 0.25f);
  Sprite_ClearSlots();
}

}  // namespace
}  // namespace passes_test
