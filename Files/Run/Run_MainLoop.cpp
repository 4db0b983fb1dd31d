// The main loop pass, the frame and its pieces.
#include "Time/Time_Frame.h"
#include "Run/Run_MainLoop.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Base_CommandLine.h"
#include "Base/Base_ErrorReport.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Nursery.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Debug/Debug_Main.h"
#include "Debug/Debug_Profiler.h"
#include "Desktop/Desktop.h"
#include "Draw/Draw_Colour.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Pacing.h"
#include "IO/IO_Input.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"
#include "Mutex/Mutex.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Function/Function_Platform.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Room/Room_Driver.h"
#include "Room/Room_GameState.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Base/Base_EngineServices.h"
#include "Run/Run_Update.h"
#include "Runner/Runner_Load.h"
#include "Sound/Sound_Main.h"
#include "Time/Time_Source.h"
#include "Timing/FrameTimer.h"
#include "Timing/Timing.h"
#include "Wallpaper/Wallpaper_Main.h"

namespace {

// Overlay colours of the frame's timed scopes.
constexpr uint32_t kColour_TimingWait = 0xff804040u;
constexpr uint32_t kColour_GarbageCollector = 0xffff0000u;
constexpr uint32_t kColour_Input = 0xff00ff00u;
constexpr uint32_t kColour_Draw = 0xff00ffffu;
constexpr uint32_t kColour_Scroll = 0xff008080u;

// Profiler section of the wait.
constexpr int kProfilerId_TimingWait = 20;

constexpr int32_t kDefaultGameSpeed = 60;
constexpr int64_t kMicrosecondsPerSecond = 1000000;

struct RunFrameHookContext {
  void* userData = nullptr;
};

// The frame's state is Time's (Time/Time_Frame.h).
RunFrameState& s_frame = g_RunFrameState;
RunFrameHook s_frameHook = nullptr;
RunFrameHookContext s_hookContext;

// Counts the frame into the frames-per-second figure: a new whole second of
// the clock publishes the count of the one before.
void CountFrameStart(int64_t frameStart) {
  RunFrameState& s = s_frame;
  s.secondStart = std::min(s.secondStart, frameStart);
  if (frameStart / kMicrosecondsPerSecond > s.secondStart / kMicrosecondsPerSecond) {
    s.fps = s.framesThisSecond;
    s.secondStart = frameStart;
    s.framesThisSecond = 0;
  }
  ++s.framesThisSecond;
}

// What main-thread jobs and deferred destructions may take of a pass whose
// frame time the present waits out (see Renderer_Pacing.h).
constexpr int64_t kPresentPacedJobsMicroseconds = 1000;

// Spends the budget: main-thread jobs, then deferred destructions, then
// (with `sleep`) the precise sleep.
void Wait(int64_t budget, bool sleep = true) {
  OverlayScope overlay(kColour_TimingWait, "TimingWait");
  ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_TimingWait);
  if (g_pJobManager) budget = g_pJobManager->RunMainThreadJobs(budget);
  if (budget > 0) budget = DeferredDestroy_RunFor(budget);
  if (sleep) Clock_Wait(budget, true);
}

// The frame, presentation and the room change. True when the game ended.
bool RunFrame() {
  Audio_Update();
  // Held by the debugger: no update, drawing, present or room change; the
  // pass still waits its frame time and ticks the link.
  if (g_Runner.debuggerWait || g_DebugPaused) return false;
  Window_RunResizeCountDown();
  Start_Frame();
  if (g_ProfilerOn) Profiler_StartStep();
  DoAStep();
  if (g_ProfilerOn) Profiler_EndStep();
  // Nothing is shown of a frame that ends in a switch to another room.
  s_frame.framePresented = New_Room < 0 && g_RunState.drawEnabled;
  Run_Services().VirtualKey_Draw();
  End_Frame(s_frame.framePresented);
  return Run_ProcessRoomChange();
}

}  // namespace

// ---------------------------------------------------------------------------

bool Run_IsRunning() { return g_Runner.running; }
void Run_SetRunning(bool running) { g_Runner.running = running; }
bool Run_WasQuitReceived() { return g_Runner.quitReceived; }

void Run_ResetFrameClocks() {
  const int64_t now = Clock_GetMicroseconds();
  s_frame.passTime = now;
  s_frame.frameStart = now;
  s_frame.previousPassTime = now;
  s_frame.secondStart = now;
  s_frame.framesThisSecond = 0;
  s_frame.deltaBase = now;
  s_frame.deltaTime = 0;
  s_frame.passCounter = 0;
}

int64_t Run_FrameBudget(bool fixedRate, int32_t gameSpeed, int64_t usedMicroseconds) {
  if (!fixedRate) return 0;
  constexpr float kLongest = static_cast<float>(kMicrosecondsPerSecond);
  // A fixed rate below one frame per second truncates to a speed of 0: wait
  // the longest budget rather than divide by zero.
  if (gameSpeed <= 0) return kMicrosecondsPerSecond;
  const float budget = kLongest / static_cast<float>(gameSpeed) - static_cast<float>(usedMicroseconds);
  if (!(budget > 0.0f)) return 0;
  if (budget >= kLongest) return kMicrosecondsPerSecond;
  return static_cast<int64_t>(budget);
}

bool Run_VBlankPaces(float refreshRate, int32_t gameSpeed, int32_t* presentInterval) {
  if (gameSpeed <= 0) return false;
  const double ratio = static_cast<double>(refreshRate) / gameSpeed;
  const double whole = std::floor(ratio);
  const double nearest = ratio - whole > 0.5 ? whole + 1.0 : whole;
  const double distance = std::fabs(ratio - nearest);
  // An unknown refresh rate (0) would make 0 look like a near multiple and
  // run frames unpaced; presentation paces only at one blank or more.
  if (distance < 0.1 && nearest >= 1.0 && nearest < 5.0) {
    *presentInterval = std::max(*presentInterval, static_cast<int32_t>(nearest));
    return true;
  }
  return false;
}

int64_t DeferredDestroy_RunLists(const DeferredDestroyLists& lists, int64_t budget) {
  if (!lists.heads || lists.count <= 0 || !lists.next || !lists.destroy) return budget;
  const int64_t start = Clock_GetMicroseconds();
  int64_t destroyedTotal = 0;
  for (int32_t i = 0; i < lists.count; ++i) {
    void* object = lists.heads[i];
    int32_t destroyed = 0;
    while (object) {
      void* next = lists.next(object);
      lists.destroy(object);
      ++destroyedTotal;
      object = next;
      if (++destroyed % 8 != 0) continue;
      const int64_t elapsed = Clock_GetMicroseconds() - start;
      if (elapsed > budget) {
        lists.heads[i] = object;
        if (object && lists.clearPrevious) lists.clearPrevious(object);
        return std::max<int64_t>(0, budget - elapsed);
      }
    }
    lists.heads[i] = nullptr;
  }
  if (destroyedTotal == 0) return budget;
  return std::max<int64_t>(0, budget - (Clock_GetMicroseconds() - start));
}

int64_t DeferredDestroy_RunFor(int64_t budget) {
  void* heads[kObjectKindCount];
  for (int32_t i = 0; i < kObjectKindCount; ++i) heads[i] = g_ObjectFreeLists[i];
  DeferredDestroyLists lists;
  lists.heads = heads;
  lists.count = kObjectKindCount;
  lists.next = [](void* o) -> void* { return static_cast<TGObjectBase*>(o)->m_pNextObject; };
  lists.clearPrevious = [](void* o) { static_cast<TGObjectBase*>(o)->m_pPrevObject = nullptr; };
  lists.destroy = [](void* o) { delete static_cast<TGObjectBase*>(o); };
  const int64_t left = DeferredDestroy_RunLists(lists, budget);
  for (int32_t i = 0; i < kObjectKindCount; ++i) g_ObjectFreeLists[i] = static_cast<TGObjectBase*>(heads[i]);
  return left;
}

// ---------------------------------------------------------------------------
// Live wallpaper: frame timer and cover test.

namespace {

struct WallpaperLoop {
  bool armed = false;
  int64_t due = 0;
  uint64_t passes = 0;
  bool covered = false;
};
WallpaperLoop s_wallpaperLoop;

int64_t FramePeriod() {
  const double fps = FrameTimer::GetFPS();
  return fps >= 1.0 ? static_cast<int64_t>(1000000.0 / fps) : 1000000 / kDefaultGameSpeed;
}

// Waits for the frame timer, a slice of at most 33 ms at a time, with the
// window's messages and the desktop mouse handled in between.
void WaitForFrameTimer() {
  WallpaperLoop& t = s_wallpaperLoop;
  for (;;) {
    Wallpaper_FeedDesktopMouse(t.covered);
    const int64_t now = Clock_GetMicroseconds();
    if (now >= t.due) {
      t.due += FramePeriod();
      if (t.due <= now) t.due = now + FramePeriod();  // far behind: no burst of frames
      return;
    }
    Clock_SleepMicroseconds(std::min<int64_t>(t.due - now, kWallpaperMaxWait), false);
    ProcessMessages();
    if (!g_Runner.running) return;
  }
}

// The parts of the screen the wallpaper shows: its window cut to each monitor.
bool DesktopCoversWallpaper() {
  const WindowState& w = Window_GetState();
  if (!w.backend) return false;
  DesktopRect window;
  w.backend->GetPosition(&window.x, &window.y);
  window.width = w.clientWidth;
  window.height = w.clientHeight;
  std::vector<DesktopRect> shown;
  if (w.monitors.empty()) shown.push_back(window);
  for (const DisplayInfo& m : w.monitors) {
    const int left = std::max(window.x, m.x), top = std::max(window.y, m.y);
    const int right = std::min(window.x + window.width, m.x + m.width);
    const int bottom = std::min(window.y + window.height, m.y + m.height);
    if (left < right && top < bottom) shown.push_back({left, top, right - left, bottom - top});
  }
  return Desktop_Get().IsCovered(shown);
}

}  // namespace

void MainLoop_StartTimer() {
  if (!Wallpaper_MouseHooked()) return;
  g_Runner.loopWait = true;
  s_frame.waitEnabled = false;  // the timer paces the frames
  s_wallpaperLoop.armed = true;
  s_wallpaperLoop.due = Clock_GetMicroseconds() + FramePeriod();
}

bool MainLoop_TimerArmed() { return s_wallpaperLoop.armed; }

void MainLoop_StopTimer() {
  if (s_wallpaperLoop.armed) {
    g_Runner.loopWait = false;
    s_frame.waitEnabled = true;
  }
  s_wallpaperLoop = WallpaperLoop{};
}

bool Run_WallpaperCoverStep(uint64_t pass, bool* covered, bool (*test)()) {
  if (*covered ? pass % 10 != 0 : pass % 60 != 0) return *covered;
  *covered = test();
  return *covered;
}

bool Run_WallpaperCovered() { return s_wallpaperLoop.covered; }

int32_t Mainloop_Process() {
  RunFrameState& s = s_frame;
  Nursery_Reset();
  Profiler_BeginFrame();
  MemoryManager_CountFrame();

  s.passTime = Clock_GetMicroseconds();
  s.frameStart = std::min(s.frameStart, s.passTime);
  TimeSource_AddRootTime(std::max<int64_t>(0, s.passTime - s.previousPassTime));
  s.previousPassTime = s.passTime;

  s.gameSpeed = kDefaultGameSpeed;
  FrameTimer::Tick();
  const bool fixedRate = FrameTimer::GetFixedRate() > 0.0;
  // A rate past the integers (game_set_speed of infinity or 1e300) holds the
  // speed at the largest; a plain cast of it is undefined.
  if (fixedRate) s.gameSpeed = Double_SaturateToInt32(FrameTimer::GetFPS());

  int64_t used = s.passTime - s.frameStart;
  if (g_ProfilerOn) used -= static_cast<int64_t>(g_ProfilerLastOverhead);
  int64_t budget = Run_FrameBudget(fixedRate, s.gameSpeed, used);

  GRPacingState& pacing = GR_GetPacingState();
  pacing.gameSpeed = s.gameSpeed;
  pacing.presentPeriod = 0;
  // Only the frame just before this pass waited in its present: a pass that
  // shows nothing (held by the debugger, say) sleeps its frame time again.
  const bool presentPaced = pacing.presentPaced;
  pacing.presentPaced = false;
  if (s.waitEnabled && pacing.timingMethod != kTimingMethod_NoWait) {
    bool sleep = true;
    if (GR_D3D_VBlankPacing()) {
      // The present waits for the vertical blank: the interval count is the
      // vertical-sync flag, raised to a whole ratio of refresh rate to game
      // speed; when there is one, the present paces instead of this sleep.
      pacing.intervalCount = pacing.vsync ? 1 : 0;
      if (fixedRate && Run_VBlankPaces(pacing.effectiveRate, s.gameSpeed, &pacing.intervalCount)) budget = 0;
    } else if (fixedRate) {
      // Sleep pacing: a presented frame waits for its due time in the
      // present, so that it is shown on time however long its work took;
      // after such a frame this sleep is left out.
      pacing.presentPeriod = kMicrosecondsPerSecond / std::max<int32_t>(s.gameSpeed, 1);
      if (presentPaced) {
        budget = kPresentPacedJobsMicroseconds;
        sleep = false;
      }
    }
    s.lastBudget = sleep ? budget : 0;
    Wait(budget, sleep);
  } else {
    s.lastBudget = budget;
  }

  if (!g_Runner.running) {
    Profiler_EndFrame();
    return kDefaultGameSpeed;
  }

  // A live wallpaper that nobody can see runs no frame.
  if (g_CommandLine.wallpaper &&
      Run_WallpaperCoverStep(++s_wallpaperLoop.passes, &s_wallpaperLoop.covered, DesktopCoversWallpaper)) {
    Profiler_EndFrame();
    return kDefaultGameSpeed;
  }

  // The virtual keys read this pass's touch points from a copy they consume.
  std::memcpy(g_TouchSnapshot, g_Touches, sizeof g_TouchSnapshot);
  s.frameStart = Clock_GetMicroseconds();
  CountFrameStart(s.frameStart);

  {
    MutexGuard frameLock(Buffer_GetFrameMutex());
    try {
      // The pass whose room change ends the loop is not counted.
      if (RunFrame()) return kDefaultGameSpeed;
      Profiler_EndFrame();
      TickDebugger();
    } catch (...) {
      Exception_ReportUnhandledInPass();
      g_Runner.running = false;
      Profiler_EndFrame();
      return kDefaultGameSpeed;
    }
  }
  ++s.passCounter;
  return Double_SaturateToInt32(FrameTimer::GetFPS());
}

void Run_MainLoop() {
  while (g_Runner.running) {
    if (g_CommandLine.wallpaper && !s_wallpaperLoop.armed && Wallpaper_MouseHooked()) MainLoop_StartTimer();
    if (s_wallpaperLoop.armed) {
      WaitForFrameTimer();
      if (!g_Runner.running) break;
    }
    Mainloop_Process();
    ProcessMessages();
  }
}

// ---------------------------------------------------------------------------
// The frame.

void DoAStep() {
  if (s_frameHook) {
    s_frameHook(&s_hookContext);
    return;
  }
  Step_Begin();
  {
    ScopedErrorActivity loading("the load of a saved game");
    GameState_ApplyQueuedLoad();
  }
  Step_PollInput();
  if (s_frame.pauseWhenInactive && !Window_HasFocus()) return;
  Run_Update();
  if (New_Room != kNewRoom_None) return;
  Step_Draw();
  Step_CollectGarbage();
}

void Step_Begin() {
  const int64_t now = Clock_GetMicroseconds();
  s_frame.deltaTime = now - s_frame.deltaBase;
  s_frame.deltaBase = now;
  { OverlayScope gc(kColour_GarbageCollector, "Garbage Collector"); }
  RenderStateManager_ApplyAll();
}

void Step_PollInput() {
  OverlayScope overlay(kColour_Input, "IO&Tanager");
  ScopedErrorActivity polling("the frame's input");
  IO_Update();
  Pause_Update();
}

void Run_RollbackUpdate() { Run_Update(); }

void Step_Draw() {
  if (New_Room != kNewRoom_None) return;
  ScopedErrorActivity drawing("the room's drawing");
  {
    OverlayScope overlay(kColour_Draw, "Draw");
    TextureLoadManager_Update();
    if (g_CurrentRoom) CRoom_RemoveDestroyedInstances(g_CurrentRoom, false);
    if (g_RunState.drawEnabled) {
      Run_Services().DrawRoom();
      UpdateActiveLists();
    }
  }
  OverlayScope overlay(kColour_Scroll, "Scroll");
  if (g_CurrentRoom) CRoom_ScrollBackgrounds(g_CurrentRoom);
  Video_Update();
  UpdateActiveLists();
  ++g_RunState.frameCounter;
}

void Step_CollectGarbage() {
  if (New_Room != kNewRoom_None) return;
  OverlayScope overlay(kColour_GarbageCollector, "Garbage Collector");
  ScopedErrorActivity collecting("the collector's step");
  GC_Step(-1);
}

bool Step_ProcessRoomChange() { return Run_ProcessRoomChange(); }

void Run_SetFrameHook(RunFrameHook hook) { s_frameHook = hook; }
void* Run_GetFrameHookContext() { return &s_hookContext; }

// ---------------------------------------------------------------------------

void Game_Prepare(double gameSpeed) {
  GR_Draw_SetDefaultColour();
  FrameTimer::SetFPS(gameSpeed > 0.0 ? gameSpeed : kDefaultGameSpeed);
  g_RunState.lives = -1;
  g_RunState.score = 0;
  g_RunState.frameCounter = 0;
  g_RunState.transitionKind = 0;
  g_RunState.cursorSprite = -1;
  Window_SetCursor(Window_GetState().optionShowCursor ? 0 : -1);
  GR_SetTextureFilteringFromOptions();
  GR_ResetApplicationSurface(int32_t(g_GameHeader.windowWidth), int32_t(g_GameHeader.windowHeight),
                             (GR_D3D_GetDisplayFlags() & kDisplay_KeepAspect) != 0);
  GR_ResetGUISettings();
}
