// Stand-ins for the built-in families and the shell's own calls whose owners
// are not built yet. Each goes when its owner's real definition lands, in the
// same change.
#include "Run/Run_Stubs.h"

#include "Run/Run_Main.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"

// ---------------------------------------------------------------------------
// Built-in families.
void Graphics_RegisterFunctions() {}
void Resource_RegisterFunctions() {}
void GPU_RegisterFunctions() {}
void VertexFormat_RegisterFunctions() {}
void Particle_RegisterFunctions() {}
void Time_RegisterFunctions() {}
void DataStructures_RegisterFunctions() {}
void Sound_RegisterFunctions() {}
void Physics_RegisterFunctions() {}
void Gamepad_RegisterFunctions() {}
void VertexBuffer_RegisterFunctions() {}
void Network_RegisterFunctions() {}
void Shader_RegisterFunctions() {}
// The platform family ends with the script-support helpers
// (Function_RegisterRuntimeHelpers of the function registry).
void Platform_RegisterFunctions() {}
void Win8_RegisterFunctions() {}
void Layer_RegisterFunctions() {}
void Rollback_RegisterFunctions() {}
void Wallpaper_RegisterFunctions() {}
void Camera_RegisterFunctions() {}

// ---------------------------------------------------------------------------
// The shell's own: no live-wallpaper timer, no queued game load, no pooled
// objects and no room-change lists to set up.
void MainLoop_StartTimer() {}
void GameState_ApplyQueuedLoad() {}
void RoomChange_StaticInit() {}
void RoomChange_StaticRelease() {}
void Run_FreeObjectPools() {}
