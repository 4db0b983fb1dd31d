// The engine's services table and its neutral entries.
#include "Base/Base_EngineServices.h"

namespace Base_EngineServices {
namespace {

// Every neutral entry: does nothing and answers zero, false or null.
template <typename Result, typename... Args>
Result Nothing(Args...) {
  // Value initialisation gives 0, 0.0f, false or null depending on the type, and the expression is
  // also valid when Result is void.
  return Result();
}
// No extension to start is not a failure.
bool NoExtensions() { return true; }
// No scheduler resolution is in force.
int32_t NoSchedulerResolution() { return -1; }
// No camera is made.
int32_t NoCamera() { return -1; }

RunServices Neutral() {
  // Callers such as OverlayScope call through the table without testing for null, so no pointer
  // may keep the null it gets here. A new entry needs its own assignment below as well as a higher
  // count in the size check.
  RunServices s{};
  // Assigning to a typed pointer makes the compiler deduce Result and Args from it: here
  // Nothing<void, int32_t>. An entry whose signature changes therefore needs no edit.
  s.HandleStep = &Nothing;
  s.HandleAlarm = &Nothing;
  s.Keyboard_HandleEvents = &Nothing;
  s.HandleMouse = &Nothing;
  s.HandleOther = &Nothing;
  s.HandleCollision = &Nothing;
  s.Timeline_Step = &Nothing;
  s.TimeSource_TickAll = &Nothing;
  s.PerformEventAll = &Nothing;
  s.HandleAsyncEvent = &Nothing;
  // The two flags are not written through their pointers, so a caller has to initialise them
  // before the call.
  s.Instance_SavePreviousAndAnimateAll = &Nothing;
  s.Instance_MoveAll = &Nothing;
  s.CInstance_ApplyObjectChange = &Nothing;
  s.Instance_GetImageIndex = &Nothing;
  s.Instance_GetSkeletonInstance = &Nothing;
  s.EffectsManager_Init = &Nothing;
  s.Layer_CopyRoomLayers = &Nothing;
  s.Layer_UpdateInstanceDepth = &Nothing;
  s.EffectsManager_Step = &Nothing;
  s.CRoom_UpdateLayers = &Nothing;
  s.Camera_UpdateIfDirty = &Nothing;
  // Returns false and leaves the matrix untouched, so the caller must test the result before
  // reading `out`. The inverse below behaves the same way.
  s.Camera_GetViewProjMat = &Nothing;
  s.Camera_GetInvViewProjMat = &Nothing;
  // Zero would not do as the neutral answer here, because the table reports a missing camera as
  // -1. The lambdas capture nothing and so convert to plain function pointers.
  s.CCameraManager_CreateFromRoomView = [](const RoomView&) { return NoCamera(); };
  s.CCameraManager_CloneCamera = [](int32_t) { return NoCamera(); };
  s.CCameraManager_RoomsRead = &Nothing;
  s.CCameraManager_AdoptDefinitionCameras = &Nothing;
  s.FX_IsEffectInstance = [](const RValue&) { return false; };
  s.DrawRoom = &Nothing;
  s.VirtualKey_Draw = &Nothing;
  s.DebugOverlay_BeginScope = &Nothing;
  s.DebugOverlay_EndScope = &Nothing;
  s.DebugOverlay_SetFlags = &Nothing;
  s.DebugOverlay_BeginScreenDraw = &Nothing;
  s.DebugOverlay_EndScreenDraw = &Nothing;
  s.DebugOverlay_OnChar = &Nothing;
  s.IO_OnKeyDown = &Nothing;
  s.IO_OnKeyUp = &Nothing;
  s.IO_OnWheelUp = &Nothing;
  s.IO_OnWheelDown = &Nothing;
  s.IO_ResetKeyboard = &Nothing;
  s.ProcessMessages = &Nothing;
  s.Joystick_HandleEvents = &Nothing;
  s.Window_HasFocus = &Nothing;
  s.Window_GetClientWidth = &Nothing;
  s.Window_GetClientHeight = &Nothing;
  s.Window_GetMouseLocked = &Nothing;
  s.Window_SetMousePos = &Nothing;
  s.Mouse_GetRoomX = &Nothing;
  s.Mouse_GetRoomY = &Nothing;
  s.SequenceManager_PerformRoomEvent = &Nothing;
  s.SequenceManager_UpdateAll = &Nothing;
  s.Sprite_DispatchMessageEvents = &Nothing;
  s.Sprite_ResetMessageQueue = &Nothing;
  s.ParticleSystem_UpdateAll = &Nothing;
  s.ParticleSystem_Relayer = &Nothing;
  s.SequenceManager_CreateInstance = &Nothing;
  s.SequenceManager_GetSequence = &Nothing;
  s.SequenceManager_GetInstance = &Nothing;
  s.SequenceManager_PerformInstanceEvent = &Nothing;
  s.SequenceManager_DestroyInstance = &Nothing;
  s.CSequenceInstance_Pause = &Nothing;
  s.CSequenceInstance_Play = &Nothing;
  s.ParticleSystem_CreateFromAsset = &Nothing;
  s.SequenceManager_AddRoomSequenceLayer = [](CRoom*, const std::vector<int32_t>&) {};
  s.Sequence_AnimateSpriteElement = &Nothing;
  s.PhysicsWorldUpdate = &Nothing;
  s.Network_Update = &Nothing;
  s.AsyncRequest_Pump = &Nothing;
  s.Pause_Register = &Nothing;
  // The general neutral entry would answer false, which reads as a failed start.
  s.Extension_Initialize = NoExtensions;
  s.Surface_Exists = &Nothing;
  s.Surface_GetTexture = &Nothing;
  s.Surface_GetWidth = &Nothing;
  s.Surface_GetHeight = &Nothing;
  s.Surface_GetBytesPerPixel = &Nothing;
  s.GR_Texture_HasNative = &Nothing;
  s.GR_Texture_GetFormat = &Nothing;
  // Answers null, the same as for a texture without pixels, so there is nothing for the caller to
  // free.
  s.GR_Texture_ReadPixels = &Nothing;
  s.GR_Texture_WritePixels = &Nothing;
  s.VertexBuffer_Get = &Nothing;
  s.Runner_SetExitCode = &Nothing;
  s.Runner_GetExitCode = &Nothing;
  s.Runner_GameChange = &Nothing;
  s.Run_WasQuitReceived = &Nothing;
  s.Timer_SetSchedulerResolution = &Nothing;
  s.Timer_GetSchedulerResolution = NoSchedulerResolution;
  s.Run_SetFrameHook = &Nothing;
  s.Step_Begin = &Nothing;
  s.Step_PollInput = &Nothing;
  s.Run_RollbackUpdate = &Nothing;
  s.Step_Draw = &Nothing;
  s.Step_CollectGarbage = &Nothing;
  // False means that the game does not have to end.
  s.Run_ProcessRoomChange = &Nothing;
  s.Run_SwitchRoom = &Nothing;
  return s;
}

// A new entry must get its neutral form above.
static_assert(sizeof(RunServices) == 95 * sizeof(void (*)()), "every entry has a neutral form");

RunServices& Current() {
  // Built on the first call, so code that runs during static initialisation, before main, already
  // finds a filled table.
  static RunServices s_services = Neutral();
  return s_services;
}

}  // namespace
}  // namespace Base_EngineServices

// Returns a separate copy: a test can replace a few entries in it and hand the result to
// Run_SetServices, leaving the rest neutral.
RunServices EngineServices_Neutral() { return Base_EngineServices::Neutral(); }

// The reference is to the one shared table, so it shows later installs too; a function pointer
// copied out of it does not.
const RunServices& Run_Services() { return Base_EngineServices::Current(); }

void Run_SetServices(const RunServices* services) {
  // Replaces the whole table and merges nothing, so a null entry in `services` stays null.
  // Swapping while an OverlayScope is alive would begin the scope through one table and end it
  // through another.
  Base_EngineServices::Current() = services ? *services : Base_EngineServices::Neutral();
}
