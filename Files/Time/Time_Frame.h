// The frame's timing: the game speed, the frames counted each second, the
// time between steps and the timing method. The main loop's pass writes
// them; the built-in variables, sprite animation and the display built-ins
// read them here.
#pragma once

#include <cstdint>

// Timing methods of display_set_timing_method. The timing method, the
// vertical-sync flag, the sleep fallback, the refresh rate and the
// vertical-blank interval count are the renderer's pacing state
// (GR_GetPacingState, Renderer/Renderer_Pacing.h), shared with the
// pass: each pass writes the game speed into it and, while frames are paced
// by the vertical blank, the interval count.
constexpr int32_t kTimingMethod_Sleep = 0;
constexpr int32_t kTimingMethod_VBlank = 1;
constexpr int32_t kTimingMethod_NoWait = 2;

struct RunFrameState {
  int64_t passTime = 0;
  int64_t frameStart = 0;
  int64_t previousPassTime = 0;
  int32_t gameSpeed = 60;
  int64_t secondStart = 0;
  int32_t framesThisSecond = 0;
  int32_t fps = 0;
  int64_t deltaTime = 0;
  int64_t deltaBase = 0;
  uint64_t passCounter = 0;
  int64_t lastBudget = 0;  // the wait budget computed by the last pass (before jobs)
  bool framePresented = false;  // the last frame was handed to presentation
  bool waitEnabled = true;
  // The option that skips update and draw while the window is not active.
  bool pauseWhenInactive = false;
};
// The frame's state, written by the main loop's pass (Run/Run_MainLoop.cpp).
extern RunFrameState g_RunFrameState;
RunFrameState& Run_GetFrameState();

int32_t Run_GetGameSpeed();
int32_t Run_GetFPS();
int64_t Run_GetDeltaTime();
// display_set_timing_method: 0, 1 or 2 (1 at start); other values change nothing.
void Run_SetTimingMethod(int32_t method);
int32_t Run_GetTimingMethod();
