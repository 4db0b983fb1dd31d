// Present and frame pacing.
//
// At the end of every main-loop pass End_Frame either presents the frame or
// only paces it. Presenting copies the screen target onto the back buffer and
// shows it. Pacing keeps the frame rate at the game speed: with the default
// vertical-blank timing method the renderer would sleep until shortly before
// the frame is due and then wait for the display's vertical blank itself;
// the device layer has no wait for one output's vertical blank, so the first
// such wait reports it and falls back to sleeping, and the main loop's sleep
// paces the frames (the swap interval follows the vertical-sync flag). With
// the other timing methods the driver's vertical sync paces.
//
// A frame paced by sleeping is shown at its due time: the present hands the
// frame's drawing, and the pass that copies the picture to the window, to the
// device, then waits (a plain sleep, leaving the processors to a software
// rasteriser's threads, spinning only its last kPresentSpinMicroseconds)
// until one frame period after the last present was due, and only then shows
// it; the main loop's sleep before the next frame is then left out. A frame
// whose work fits in the period is thus shown on time however long its work
// took (a sleep before the work would show it as late as the work ran
// long), and a late frame is shown at once with the next one still due a
// period after the late one was due, so the rate catches up; a frame more
// than a period late starts the count again.
//
// The pacing state is shared with the main loop (Run_MainLoop.h), which
// writes the game speed and the vertical-blank interval count every pass.
//
// Main thread only.
#pragma once

#include <cstdint>

constexpr int32_t kTiming_Sleep = 0;
constexpr int32_t kTiming_VBlank = 1;
constexpr int32_t kTiming_NoWait = 2;
constexpr int kVBlankRingSize = 60;
// The end of the present's wait for its due time that is spun.
constexpr int64_t kPresentSpinMicroseconds = 1000;

struct GRPacingState {
  int32_t timingMethod = kTiming_VBlank;
  bool vsync = true;
  int32_t intervalCount = 0;  // vertical blanks per game frame, 0: do not sync
  int32_t gameSpeed = 60;
  float compositorRate = 60.0f, effectiveRate = 60.0f;
  int64_t lastEndTime = -1, previousEndTime = -1;
  int64_t timingError = 0;  // clamped to plus or minus one refresh period
  int64_t waits[kVBlankRingSize] = {};
  int32_t writeIndex = 0, readIndex = 0, longWaits = 0;
  bool sleepFallback = false;
  int32_t monitor = -1;  // the display the window was last on
  int64_t vblankWait = 0;   // what the last present waited for the vertical blank or its due time
  int64_t presentTime = 0;  // the last present's time less that wait
  bool firstPresentPending = true;
  int64_t presents = 0;
  // Presents paced by sleeping: the period (written by the main loop every
  // pass; 0 when the present does not pace), when the next present is due
  // (-1: the next one is shown at once), and whether the last frame's
  // present waited for its due time (false after a frame not presented).
  int64_t presentPeriod = 0;
  int64_t presentDue = -1;
  bool presentPaced = false;
};
GRPacingState& GR_GetPacingState();
// Whether frames are paced by the vertical-blank method (timing method 1 and
// no sleep fallback).
bool GR_D3D_VBlankPacing();
// Back to the state of a fresh start (the first present pending again).
void GR_D3D_ResetPacing();

// Copies the screen target to the back buffer and presents. Returns true.
bool GR_D3D_Present();
// Paces the frame; true when no vertical-blank wait was made.
bool GR_D3D_WaitForFrame();
// Draws the screen target over the whole back buffer.
void GR_D3D_BlitScreenTarget();
void GR_D3D_SetVSync(bool on);
