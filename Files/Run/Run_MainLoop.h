// The main loop: one pass paces the game to its speed and runs one frame.
//
// A pass measures how long the last frame took, spends the rest of the frame
// period on queued main-thread jobs and on destroying script objects whose
// destruction was deferred, sleeps what is left with the precise sleep, then
// runs the frame (DoAStep) under the frame's buffer lock, presents it and
// applies a pending room change. DoAStep is the frame itself: input, the
// update, drawing, scrolling and one garbage-collector step. A rollback
// session may replace DoAStep by a frame hook that calls the frame's pieces
// in its own order.
//
// Time comes from Clock_GetMicroseconds, so a test clock (ManualClock) runs
// passes back to back. Main thread only.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Passes.

// One pass; returns the game speed in frames per second (60 when the pass
// ended the game or ran no frame).
int32_t Mainloop_Process();
// Runs passes, pumping the window's messages after each, while the running
// flag is set; returns when the game ends (game end request, close, quit)
// for the shutdown that follows.
void Run_MainLoop();
// One frame.
void DoAStep();

// The runner's running flag (g_Runner.running): true while the main loop
// should go on. Set when the game starts; cleared by a game end and by a quit
// message.
bool Run_IsRunning();
void Run_SetRunning(bool running);
// Set when a quit message ended the loop (g_Runner.quitReceived).
bool Run_WasQuitReceived();

// Resets the frame clocks to now (frame start, the frames-per-second second,
// the delta base and the previous pass) and zeroes the pass counter.
void Run_ResetFrameClocks();

// ---------------------------------------------------------------------------
// Frame budget.

// The wait budget of a pass: 0 without a fixed rate; otherwise, in single
// precision, 1,000,000 / gameSpeed - used, at least 0, truncated and at most
// 1,000,000. A game speed of 0 or less with a fixed rate (a rate below one
// frame per second truncates to 0) waits the longest budget.
int64_t Run_FrameBudget(bool fixedRate, int32_t gameSpeed, int64_t usedMicroseconds);

// Vertical-blank pacing (timing method 1): when the refresh rate is within
// 0.1 of a multiple N < 5 of the game speed, the present interval becomes
// max(interval, N) and presentation paces the frame (true: no sleep).
bool Run_VBlankPaces(float refreshRate, int32_t gameSpeed, int32_t* presentInterval);

// Lists of objects waiting to be destroyed: `heads[i]` is the first object of
// list i; `next` gives an object's successor, `clearPrevious` clears its back
// link, `destroy` runs its deleting destructor.
struct DeferredDestroyLists {
  void** heads = nullptr;
  int32_t count = 0;
  void* (*next)(void* object) = nullptr;
  void (*clearPrevious)(void* object) = nullptr;
  void (*destroy)(void* object) = nullptr;
};

// Destroys objects of the lists within the budget: walks the lists in order,
// reads the clock after every 8th destruction within a list and stops when
// more than the budget has passed, leaving the rest of that list (its new
// head's back link cleared). Returns the budget left (never below 0).
int64_t DeferredDestroy_RunLists(const DeferredDestroyLists& lists, int64_t budgetMicroseconds);
// The same over the script objects' thirty per-kind lists of recycled
// objects (g_ObjectFreeLists), which the spare time of a frame empties.
int64_t DeferredDestroy_RunFor(int64_t budgetMicroseconds);

// ---------------------------------------------------------------------------
// Frame pieces (DoAStep runs them in this order; a frame hook calls them).
void Step_Begin();
void Step_PollInput();
void Run_RollbackUpdate();
void Step_Draw();
void Step_CollectGarbage();
// Run_ProcessRoomChange; true when the game must end.
bool Step_ProcessRoomChange();

// Frame hook: replaces DoAStep while installed; null removes it.
using RunFrameHook = void (*)(void* context);
void Run_SetFrameHook(RunFrameHook hook);
// The context record handed to the hook.
void* Run_GetFrameHookContext();

// ---------------------------------------------------------------------------
// Game preparation: the frame timer runs at the header's game speed (60 for
// 0 or less: a header that carries none), the game counters of g_RunState are
// reset, the cursor follows the options and the drawing defaults are applied.
void Game_Prepare(double gameSpeed);

// ---------------------------------------------------------------------------
// Published state.

// The frame's timing state (game speed, frames per second, delta time, the
// timing method) is Time's: Time/Time_Frame.h.

// ---------------------------------------------------------------------------
// Live wallpaper.
//
// Once the scripts subscribe to the desktop mouse, a frame timer paces the
// loop instead of its own wait: between passes it waits at most 33 ms at a
// time, handling window messages and the desktop mouse, until the next frame
// is due (one frame period after the last). MainLoop_StartTimer arms it
// (nothing until the subscription exists).
void MainLoop_StartTimer();
bool MainLoop_TimerArmed();
// Disarms it and forgets the cover state (the loop paces itself again).
void MainLoop_StopTimer();
constexpr int64_t kWallpaperMaxWait = 33000;  // microseconds

// The cover test of each pass in live-wallpaper mode: while shown, the
// desktop is tested every 60th pass; while covered, every 10th, and the
// other passes run no frame. `test` answers whether the desktop covers the
// wallpaper now. Returns whether this pass runs no frame.
bool Run_WallpaperCoverStep(uint64_t pass, bool* covered, bool (*test)());
// Whether the last cover test found the wallpaper covered.
bool Run_WallpaperCovered();
