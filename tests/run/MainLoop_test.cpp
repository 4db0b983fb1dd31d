// Frame pacing on a test clock: the wait budget, frames back to back,
// main-thread jobs and deferred destruction inside the wait.
#include <cstdint>
#include <cmath>
#include <gtest/gtest.h>

#include <algorithm>

#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Pacing.h"

#include <string>
#include <vector>

#include "FakeWorld.h"
#include "Debug/Debug_Main.h"
#include "Room/Room_Current.h"
#include "Code/Code_Object.h"
#include "JobManager/JobManager.h"
#include "Time/Time_Frame.h"
#include "Run/Run_MainLoop.h"
#include "Room/Room_Current.h"
#include "Run/Run_Main.h"
#include "Run/Run_Room.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Timing/FrameTimer.h"
#include "Option/Option_Main.h"
#include "Renderer/Renderer_RenderState.h"
#include "Timing/ManualClock.h"
#include "GPU/GPU.h"
#include "Window/null/Window_Null.h"

namespace {

constexpr int64_t kStart = 1000000;  // the clock starts on a whole second

ManualClock* s_clock = nullptr;
int64_t s_work = 0;
int s_frames = 0;

// Stands in for the frame: counts it and lets the clock run for its work.
void WorkingFrame(void*) {
  ++s_frames;
  s_clock->Advance(s_work);
}

class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest() : m_scope(&m_clock) {
    s_clock = &m_clock;
    ResetWorld();
    FrameTimer::SetFPS(60);
    Run_ResetFrameClocks();
    Run_SetRunning(true);
    Run_SetFrameHook(WorkingFrame);
    // The sleep paces these passes (the vertical-blank method is a case of
    // its own), with no device left by an earlier case to present to.
    GR_D3D_Shutdown();
    GR_D3D_ResetPacing();
    Run_SetTimingMethod(kTimingMethod_Sleep);
    s_work = 0;
    s_frames = 0;
  }
  ~MainLoopTest() override { ResetWorld(); }

  // Runs one pass; returns the microseconds it slept.
  int64_t Pass() {
    const int64_t before = m_clock.SleptMicroseconds();
    m_lastResult = Mainloop_Process();
    return m_clock.SleptMicroseconds() - before;
  }

  ManualClock m_clock{kStart};
  ScopedClockSource m_scope;
  int32_t m_lastResult = 0;
};

TEST(FrameBudget, Table) {
  struct Case {
    bool fixed;
    int32_t speed;
    int64_t used;
    int64_t budget;
  } cases[] = {
      {true, 60, 5000, 11666},    // the rest of a 16,666.7 us frame, truncated
      {true, 60, 0, 16666},
      {true, 60, 16666, 0},       // a fraction of a microsecond left truncates to 0
      {true, 60, 20000, 0},       // a late frame does not wait
      {true, 30, 1000, 32333},
      {true, 1, -5000000, 1000000},  // never more than a second
      {false, 60, 0, 0},          // no fixed rate: frames run back to back
      {true, 0, 0, 1000000},      // a rate below 1 fps waits the longest budget
      {true, -3, 0, 1000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run_FrameBudget(c.fixed, c.speed, c.used), c.budget)
        << "fixed " << c.fixed << " speed " << c.speed << " used " << c.used;
  }
}

TEST(FrameBudget, VerticalBlankPacingTable) {
  struct Case {
    float refresh;
    int32_t speed;
    bool paces;
    int32_t interval;
  } cases[] = {
      {120.0f, 60, true, 2},  {60.0f, 60, true, 1},   {59.94f, 60, true, 1}, {144.0f, 60, false, 0},
      {75.0f, 60, false, 0},  {240.0f, 60, true, 4},  {300.0f, 60, false, 0},  // five blanks: sleep instead
      {0.0f, 60, false, 0},   // an unknown rate never paces
      {60.0f, 0, false, 0},
  };
  for (const Case& c : cases) {
    int32_t interval = 0;
    EXPECT_EQ(Run_VBlankPaces(c.refresh, c.speed, &interval), c.paces) << c.refresh << " Hz at " << c.speed;
    EXPECT_EQ(interval, c.interval) << c.refresh << " Hz at " << c.speed;
  }
}

TEST_F(MainLoopTest, PassSleepsTheRestOfTheFramePeriod) {
  EXPECT_EQ(Pass(), 16666);  // nothing used yet
  EXPECT_EQ(s_frames, 1);

  struct Case {
    int64_t work;
    int64_t slept;
  } cases[] = {{5000, 11666}, {0, 16666}, {16000, 666}, {20000, 0}, {5000, 11666}};
  for (const Case& c : cases) {
    s_work = c.work;
    Pass();  // runs a frame that takes c.work
    s_work = 0;
    // The next pass measures from the start of that frame.
    const int sleepsBefore = m_clock.SleepCalls();
    const int64_t slept = Pass();
    EXPECT_EQ(slept, c.slept) << "after a frame of " << c.work << " us";
    EXPECT_EQ(m_clock.SleepCalls() - sleepsBefore, c.slept > 0 ? 1 : 0);
    EXPECT_TRUE(m_clock.LastSleepPrecise());
    EXPECT_EQ(m_lastResult, 60);
  }
}

TEST_F(MainLoopTest, FramesRunBackToBackAtTheGameSpeed) {
  s_work = 5000;
  std::vector<int64_t> frameStarts;
  for (int i = 0; i < 10; ++i) {
    Pass();
    frameStarts.push_back(Run_GetFrameState().frameStart);
  }
  EXPECT_EQ(s_frames, 10);
  for (size_t i = 1; i < frameStarts.size(); ++i) EXPECT_EQ(frameStarts[i] - frameStarts[i - 1], 16666);
  EXPECT_EQ(Run_GetFrameState().passCounter, 10u);
}

TEST_F(MainLoopTest, FpsChangesOnlyWhenANewWholeSecondBegins) {
  s_work = 1000;
  for (int i = 0; i < 60; ++i) Pass();
  // 60 frames started within the second that began at kStart.
  EXPECT_EQ(Run_GetFPS(), 0);
  EXPECT_LT(Run_GetFrameState().frameStart, 2 * kStart);
  Pass();
  EXPECT_GE(Run_GetFrameState().frameStart, 2 * kStart);
  EXPECT_EQ(Run_GetFPS(), 60);
}

TEST_F(MainLoopTest, WithoutAFixedRateFramesDoNotWait) {
  FrameTimer::SetFPS(0);
  s_work = 4000;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(m_clock.SleepCalls(), 0);
  EXPECT_EQ(Run_GetGameSpeed(), 60);
  EXPECT_EQ(s_frames, 5);
}

// game_set_speed takes any positive rate: one past the integers runs the
// game as fast as it goes, at the largest speed, not a wrapped one.
TEST_F(MainLoopTest, RatesPastTheIntegersHoldTheSpeedAtTheLargest) {
  for (double rate : {3.0e9, 9.3e18, 1e300, double(INFINITY)}) {
    FrameTimer::SetFPS(rate);
    EXPECT_EQ(Pass(), 0) << rate;
    EXPECT_EQ(Run_GetGameSpeed(), INT32_MAX) << rate;
  }
}

TEST_F(MainLoopTest, TimingMethods) {
  Run_SetTimingMethod(kTimingMethod_NoWait);
  EXPECT_EQ(Pass(), 0);

  // Presentation paces a 120 Hz display at 60 fps: no sleep, two blanks per frame.
  Run_SetTimingMethod(kTimingMethod_VBlank);
  GR_GetPacingState().effectiveRate = 120.0f;
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(GR_GetPacingState().intervalCount, 2);
  EXPECT_EQ(GR_GetPacingState().gameSpeed, 60);

  // 75 Hz is no near multiple of 60: the sleep paces.
  GR_GetPacingState().effectiveRate = 75.0f;
  GR_GetPacingState().vsync = false;
  EXPECT_GT(Pass(), 0);
  EXPECT_EQ(GR_GetPacingState().intervalCount, 0);

  // Unusable vertical-blank timing falls back to sleeping.
  GR_GetPacingState().effectiveRate = 120.0f;
  GR_GetPacingState().sleepFallback = true;
  EXPECT_GT(Pass(), 0);

  Run_SetTimingMethod(7);  // not a method: unchanged
  EXPECT_EQ(Run_GetTimingMethod(), kTimingMethod_VBlank);
}

// In a window, with the frames paced by sleeping: a frame is shown when it is
// due (one period after the last one was due), however long its work took,
// and not at the end of its work; a late frame is shown at once, the frames
// after it keep the old count; one more than a period late starts it anew.
TEST_F(MainLoopTest, PresentsKeepTheGameSpeedWhateverTheWorkOfEachFrame) {
  auto backend = std::make_unique<WindowNull>();
  ASSERT_TRUE(Window_CreateWithBackend(std::move(backend), 64, 32, 0, true));
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Recording);
  ASSERT_TRUE(GR_D3D_Init(Window_GetBackend(), 64, 32, 0));
  g_RunState.drawEnabled = true;
  New_Room = kNewRoom_None;
  struct Case {
    int64_t work;
    int64_t shownAfter;  // since the previous frame was shown
  };
  const Case cases[] = {
      {3000, 16666},  {12000, 16666}, {1000, 16666}, {15000, 16666}, {6000, 16666},
      {16000, 16666}, {21000, 21000}, {5000, 12332},  // late by 4,334 us, then back on the count
      {9000, 16666},  {40000, 40000}, {4000, 16666},  // more than a period late: a new count
  };
  Pass();  // the first frame is shown at once and starts the count
  int64_t shown = m_clock.Peek();
  for (const Case& c : cases) {
    s_work = c.work;
    const int64_t slept = m_clock.SleptMicroseconds(), spun = m_clock.PreciseSleptMicroseconds();
    Pass();
    EXPECT_EQ(m_clock.Peek() - shown, c.shownAfter) << "a frame of " << c.work << " us";
    // A frame that waited for its time sleeps plainly and hands the spinning
    // sleep only the wait's last stretch: the device's threads finish drawing
    // it meanwhile.
    const int64_t wait = std::max<int64_t>(0, c.shownAfter - c.work);
    const int64_t spin = std::min(wait, kPresentSpinMicroseconds);
    EXPECT_EQ(m_clock.PreciseSleptMicroseconds() - spun, spin) << "a frame of " << c.work << " us";
    EXPECT_EQ(m_clock.SleptMicroseconds() - slept - spin, wait - spin) << "a frame of " << c.work << " us";
    shown = m_clock.Peek();
  }
  EXPECT_TRUE(GR_GetPacingState().presentPaced);
  // A pass held by the debugger shows nothing: the one after it sleeps its
  // frame time again.
  g_DebugPaused = true;
  s_work = 0;
  EXPECT_EQ(Pass(), 0);
  EXPECT_EQ(Pass(), 16666);
  g_DebugPaused = false;
  GR_D3D_Shutdown();
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
  Window_Destroy();
}

TEST_F(MainLoopTest, NoFrameOnceTheGameStopsRunning) {
  Run_SetRunning(false);
  Pass();
  EXPECT_EQ(m_lastResult, 60);
  EXPECT_EQ(s_frames, 0);
  EXPECT_EQ(Run_GetFrameState().passCounter, 0u);
}

TEST_F(MainLoopTest, MainThreadJobsSpendTheBudgetFirst) {
  JobManager manager;
  manager.Init(1);
  JobManager* previous = g_pJobManager;
  g_pJobManager = &manager;
  static ManualClock* clock;
  clock = &m_clock;
  manager.AddJob([](void*) { clock->Advance(3000); }, 0, nullptr, -1, nullptr, 0, true);
  manager.AddJob([](void*) { clock->Advance(2000); }, 0, nullptr, -1, nullptr, 0, true);
  EXPECT_EQ(Pass(), 16666 - 5000);
  g_pJobManager = previous;
  manager.Shutdown();
}

// ---------------------------------------------------------------------------
// Deferred destruction.

struct Node {
  Node* next = nullptr;
  Node* previous = nullptr;
  bool destroyed = false;
};

struct DeferredFixture {
  explicit DeferredFixture(std::vector<int> sizes) {
    for (size_t l = 0; l < sizes.size(); ++l) {
      lists.emplace_back(static_cast<size_t>(sizes[l]));
      std::vector<Node>& nodes = lists.back();
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (i + 1 < nodes.size()) nodes[i].next = &nodes[i + 1];
        if (i > 0) nodes[i].previous = &nodes[i - 1];
      }
      heads.push_back(nodes.empty() ? nullptr : &nodes[0]);
    }
    d.heads = heads.data();
    d.count = static_cast<int32_t>(heads.size());
    d.next = [](void* o) -> void* { return static_cast<Node*>(o)->next; };
    d.clearPrevious = [](void* o) { static_cast<Node*>(o)->previous = nullptr; };
    d.destroy = [](void* o) { static_cast<Node*>(o)->destroyed = true; };
  }
  int Destroyed(size_t list) const {
    int n = 0;
    for (const Node& node : lists[list]) n += node.destroyed;
    return n;
  }
  std::vector<std::vector<Node>> lists;
  std::vector<void*> heads;
  DeferredDestroyLists d;
};

TEST(DeferredDestroy, ReadsTheClockEveryEighthObjectAndStopsPastTheBudget) {
  ManualClock clock(0);
  ScopedClockSource scope(&clock);
  clock.SetStepPerRead(100);  // every read costs 100 us
  DeferredFixture f({20, 5});
  // Start read, then reads after objects 8 (100 us passed) and 16 (200 us > 150).
  EXPECT_EQ(DeferredDestroy_RunLists(f.d, 150), 0);
  EXPECT_EQ(f.Destroyed(0), 16);
  EXPECT_EQ(f.Destroyed(1), 0);
  EXPECT_EQ(f.heads[0], &f.lists[0][16]);
  EXPECT_EQ(f.lists[0][16].previous, nullptr);
  EXPECT_EQ(clock.Peek(), 300);

  // The next batch carries on where it stopped.
  clock.SetStepPerRead(0);
  EXPECT_EQ(DeferredDestroy_RunLists(f.d, 1000), 1000);
  EXPECT_EQ(f.Destroyed(0), 20);
  EXPECT_EQ(f.Destroyed(1), 5);
  EXPECT_EQ(f.heads[0], nullptr);
  EXPECT_EQ(f.heads[1], nullptr);
}

TEST(DeferredDestroy, TheCountStartsAgainInEachList) {
  ManualClock clock(0);
  ScopedClockSource scope(&clock);
  clock.SetStepPerRead(10);
  DeferredFixture f({7, 7, 9});
  // 7 + 7 objects never reach 8 in one list; the third list's 8th object reads.
  const int64_t left = DeferredDestroy_RunLists(f.d, 1000);
  EXPECT_EQ(f.Destroyed(0) + f.Destroyed(1) + f.Destroyed(2), 23);
  EXPECT_EQ(clock.Peek(), 30);  // start, the 8th of list 2, the final read
  EXPECT_EQ(left, 1000 - 20);
}

TEST(DeferredDestroy, NothingToDoKeepsTheBudget) {
  DeferredDestroyLists none;
  EXPECT_EQ(DeferredDestroy_RunLists(none, 500), 500);
  DeferredFixture f({0, 0});
  EXPECT_EQ(DeferredDestroy_RunLists(f.d, 500), 500);
}

// Puts n distinct released plain structs on their kind's free list, where
// they wait for reuse; returns how many the list holds.
int ReleaseNewStructs(int n) {
  std::vector<TGObjectBase*> objects;
  for (int i = 0; i < n; ++i) objects.push_back(TGObjectBase::Alloc(0, VALUE_UNDEFINED, 0, false));
  for (TGObjectBase* o : objects) o->Release();
  int count = 0;
  for (TGObjectBase* o = g_ObjectFreeLists[0]; o; o = o->m_pNextObject) ++count;
  return count;
}

TEST_F(MainLoopTest, RecycledScriptObjectsAreDestroyedInTheWait) {
  TGObjectBase::FreeAllPools();
  ASSERT_EQ(ReleaseNewStructs(40), 40);

  m_clock.SetStepPerRead(1000);  // each clock read (one per 8 objects) costs 1 ms
  const int64_t slept = Pass();
  EXPECT_EQ(g_ObjectFreeLists[0], nullptr);  // 40 objects fit in the 16.7 ms budget
  EXPECT_LT(slept, 16666);                   // and the sleep got what they left

  // After a late frame there is no budget: nothing is destroyed.
  m_clock.SetStepPerRead(0);
  s_work = 20000;
  Pass();
  s_work = 0;
  ReleaseNewStructs(3);
  Pass();
  int left = 0;
  for (TGObjectBase* o = g_ObjectFreeLists[0]; o; o = o->m_pNextObject) ++left;
  EXPECT_EQ(left, 3);
  TGObjectBase::FreeAllPools();
}

TEST_F(MainLoopTest, AFrameHookReplacesTheFrame) {
  ResetWorld();
  Run_SetRunning(true);
  static int hooked = 0;
  hooked = 0;
  Run_SetFrameHook([](void* context) {
    ++hooked;
    EXPECT_EQ(context, Run_GetFrameHookContext());
  });
  Pass();
  EXPECT_EQ(hooked, 1);
  // No room here, so no instance events: the networking step marks the update.
  EXPECT_EQ(World().Since(0).find("Networking"), std::string::npos);
  Run_SetFrameHook(nullptr);
  Pass();
  EXPECT_EQ(hooked, 1);
  EXPECT_NE(World().All().find("Networking"), std::string::npos);
}

TEST_F(MainLoopTest, GamePrepareTakesTheHeaderSpeedAndResetsTheCounters) {
  g_RunState.score = 12;
  g_RunState.lives = 3;
  g_RunState.frameCounter = 99;
  g_RunState.cursorSprite = 4;
  Window_GetState().optionShowCursor = false;
  Game_Prepare(30.0);
  EXPECT_EQ(FrameTimer::GetFixedRate(), 30.0);
  EXPECT_EQ(g_RunState.score, 0);
  EXPECT_EQ(g_RunState.lives, -1);
  EXPECT_EQ(g_RunState.frameCounter, 0);
  EXPECT_EQ(g_RunState.cursorSprite, -1);
  EXPECT_EQ(Window_GetCursor(), -1);

  Game_Prepare(0.0);  // a header without a game speed
  EXPECT_EQ(FrameTimer::GetFixedRate(), 60.0);
  Pass();
  EXPECT_EQ(Run_GetGameSpeed(), 60);
}

// The options' interpolation flag decides the filtering the game starts
// with, whatever the filtering was before.
TEST_F(MainLoopTest, GamePrepareFiltersTexturesAsTheOptionsSay) {
  const uint64_t flags = g_Options.flags;
  struct Case {
    bool before, interpolate;
  } const cases[] = {{false, true}, {true, false}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " " + std::to_string(c.interpolate));
    GR_D3D_SetLinearFiltering(c.before);
    g_Options.flags = c.interpolate ? (flags | kOption_Interpolate) : (flags & ~kOption_Interpolate);
    Game_Prepare(30.0);
    EXPECT_EQ(GR_D3D_GetLinearFiltering(), c.interpolate);
  }
  g_Options.flags = flags;
  GR_D3D_SetLinearFiltering(false);
}

TEST_F(MainLoopTest, APassHeldByTheDebuggerWaitsButRunsNoFrameOrRoomChange) {
  g_DebugPaused = true;
  Run_PendingRoom = 3;
  EXPECT_EQ(Pass(), 16666);
  EXPECT_EQ(Pass(), 16666);
  EXPECT_EQ(s_frames, 0);
  EXPECT_EQ(Run_PendingRoom, 3);  // the room change waits too
  g_DebugPaused = false;
  Run_PendingRoom = -1;
  Pass();
  EXPECT_EQ(s_frames, 1);
}

}  // namespace
