// The frame's timing state (see Time_Frame.h).
#include "Time/Time_Frame.h"

#include "Renderer/Renderer_Pacing.h"

// Keeps the one frame-state record, which the getters read directly, and forwards the timing
// method to the renderer's pacing state, so that no second copy of it has to be kept in step here.
RunFrameState g_RunFrameState;

RunFrameState& Run_GetFrameState() { return g_RunFrameState; }
int32_t Run_GetGameSpeed() { return g_RunFrameState.gameSpeed; }
int32_t Run_GetFPS() { return g_RunFrameState.fps; }
int64_t Run_GetDeltaTime() { return g_RunFrameState.deltaTime; }

void Run_SetTimingMethod(int32_t method) {
  if (method == kTimingMethod_Sleep || method == kTimingMethod_VBlank || method == kTimingMethod_NoWait) {
    GR_GetPacingState().timingMethod = method;
  }
}
int32_t Run_GetTimingMethod() { return GR_GetPacingState().timingMethod; }
