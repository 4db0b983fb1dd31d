// Stand-ins for the services of other subsystems that the shell calls (see
// Run_UpdateStubs.h). Every definition is weak: the owning subsystem's strong
// definition replaces it at link time, and tests may give their own. Bodies
// are empty or return the neutral answer (no rooms, nothing to do).
#include "Run/Run_UpdateStubs.h"


#include "Base/Base_Console.h"
#include "Room/Room_Class.h"
#include "Run/Run_Room.h"
#include "Run/Run_Stubs.h"

// The attribute goes on the definition, so two strong definitions of one function still clash. The
// parameter types must match the owner's exactly, since they are part of a C++ symbol name: a
// strong version with another list is a separate overload, and callers of the old one keep the
// empty body without a link error. An object in a static library isn't pulled in merely to replace
// a weak definition that already resolves the call.
#define CORVID_STUB __attribute__((weak))

// Instances and events.
CORVID_STUB void HandleStep(int32_t) {}
CORVID_STUB void HandleAlarm() {}
CORVID_STUB void Keyboard_HandleEvents() {}
CORVID_STUB void HandleMouse() {}
CORVID_STUB void HandleOther() {}
CORVID_STUB void HandleCollision() {}
CORVID_STUB void Timeline_Step() {}
CORVID_STUB void TimeSource_Step() {}
CORVID_STUB void TimeSource_AddRootTime(int64_t) {}
CORVID_STUB void ObjectLists_Build() {}
CORVID_STUB void CollisionTree_Reset() {}
CORVID_STUB void CollisionTree_EnsureBuilt() {}
CORVID_STUB void Event_ResetPhaseFlags() {}
// Both flags are written rather than left alone, so a stale true in the caller can't trigger work.
// Run_Update runs its timeline pass only on the first and hands the second to the physics step.
// Either pointer may be null.
CORVID_STUB void Instance_SavePreviousAndAnimateAll(bool* anyTimelineRunning, bool* anyOnPath) {
  if (anyTimelineRunning) *anyTimelineRunning = false;
  if (anyOnPath) *anyOnPath = false;
}
CORVID_STUB void Instance_MoveAll() {}
CORVID_STUB void CInstance_ApplyObjectChange(CInstance*) {}

// Rooms, layers and cameras.
CORVID_STUB void CRoom_StepSpriteElements(CRoom*) {}
CORVID_STUB void Layer_MoveInstance(CRoom*, CInstance*) {}
CORVID_STUB void Layer_RunScriptElements(CRoom*) {}
CORVID_STUB void Layer_ShutdownRoomElements() {}
// The matrix is left unwritten, so the caller must test the result before reading the floats.
CORVID_STUB bool Camera_GetViewProjMat(int32_t, float*) { return false; }
CORVID_STUB bool Camera_GetInvViewProjMat(int32_t, float*) { return false; }
CORVID_STUB void CCameraManager_RoomEnd(CRoom*) {}
CORVID_STUB void CCameraManager_RoomStart(CRoom*) {}
CORVID_STUB void GameState_ApplyQueuedLoad() {}

// Renderer and drawing state.
// Until the renderer draws rooms, a frame shows the running room's
// background colour when the room draws it.
CORVID_STUB void DrawRoom() {
  const CRoom* room = g_CurrentRoom;
  // With no room, or one that doesn't draw its colour, nothing is cleared here and the target
  // keeps its contents.
  if (!room || !room->m_showColour) return;
  const uint32_t bgr = room->m_colour;  // 0x00BBGGRR
  // Red and blue swap places, green stays, and alpha is forced to opaque, dropping whatever the
  // top byte held. For example 0x00112233 gives 0x330000, 0x2200 and 0x11, which join to
  // 0xFF332211.
  GR_Draw_Clear(0xFF000000u | (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF));
}
CORVID_STUB void RenderStateManager_ApplyAll() {}
CORVID_STUB void RenderStateManager_SetDefaults() {}
CORVID_STUB void RenderStateManager_PopPush() {}
CORVID_STUB void EffectsManager_Init() {}
CORVID_STUB void Effects_CallLayerMethod(CRoom*, const char*) {}
CORVID_STUB void Effects_FreeLayerState() {}
CORVID_STUB void GR_UpdateScreenSizeForRoom() {}
CORVID_STUB void GR_D3D_ApplyWindowSize() {}
CORVID_STUB void GR_D3D_ChangeWindowMode() {}
CORVID_STUB void Text_ResetDrawState() {}
CORVID_STUB void GR_Draw_SetDefaultColour() {}
CORVID_STUB void GR_SetTextureFilteringFromOptions() {}
CORVID_STUB void TextureLoadManager_Update() {}
CORVID_STUB void Video_Update() {}

// Input.
CORVID_STUB IO_PendingInputRecord* IO_GetPendingInput() {
  // The lambda runs once, on the first call, so later calls don't reset the record. It has static
  // storage: callers share it and must not free it.
  static IO_PendingInputRecord* record = [] {
    static IO_PendingInputRecord r{};
    // Zero-initialisation would leave id 0 in each slot; -1 keeps an untouched slot distinct from
    // a pointer numbered 0.
    for (IO_TouchRecord& t : r.touches) t.pointerId = -1;
    return &r;
  }();
  return record;
}
CORVID_STUB int32_t IO_GetMouseDeviceX(int32_t device) {
  // The range test guards the array index. An unknown device reads as 0, which a caller can't tell
  // from a real position at the left edge.
  return device >= 0 && device < kIO_MouseDeviceCount ? IO_GetPendingInput()->deviceX[device] : 0;
}
CORVID_STUB int32_t IO_GetMouseDeviceY(int32_t device) {
  return device >= 0 && device < kIO_MouseDeviceCount ? IO_GetPendingInput()->deviceY[device] : 0;
}
CORVID_STUB void IO_Update() {
  // Until the input layer exists, device 0 follows the window's mouse.
  IO_PendingInputRecord* p = IO_GetPendingInput();
  // This is a copy, so the device position stays at the old value until the next IO_Update, even
  // if mouseX changes in between. Entries above 0 aren't touched.
  p->deviceX[0] = p->mouseX;
  p->deviceY[0] = p->mouseY;
}
CORVID_STUB void IO_Clear() {}
CORVID_STUB void IO_OnKeyDown(int32_t, uint32_t, bool) {}
CORVID_STUB void IO_OnKeyUp(int32_t, uint32_t) {}
CORVID_STUB void IO_OnChar(uint32_t) {}
CORVID_STUB void IO_OnMouseDown(int32_t, int32_t, int32_t) {}
CORVID_STUB void IO_OnMouseUp(int32_t, int32_t, int32_t) {}
CORVID_STUB void IO_OnWheelUp() {}
CORVID_STUB void IO_OnWheelDown() {}
CORVID_STUB void IO_ResetKeyboard() {}
CORVID_STUB void IO_ResetMouseDevice(int32_t) {}
CORVID_STUB void Joystick_HandleEvents() {}
CORVID_STUB void Joystick_Refresh() {}
CORVID_STUB void Gamepad_XInputRescan() {}
CORVID_STUB void Gamepad_DirectInputRescan() {}
CORVID_STUB void Gamepad_PostDiscovered() {}
CORVID_STUB void VirtualKey_Draw() {}
CORVID_STUB void VirtualKey_ClearAll() {}
CORVID_STUB int32_t MouseLock_GetDeltaX() { return 0; }
CORVID_STUB int32_t MouseLock_GetDeltaY() { return 0; }
CORVID_STUB void MouseLock_StartCountDown() {}

// Audio.
CORVID_STUB void Audio_Update() {}
CORVID_STUB void Audio_StopAll() {}
CORVID_STUB void Audio_ApplyPendingCommands() {}

// Sequences and particles.
CORVID_STUB void SequenceManager_PerformRoomEvent(CRoom*, int32_t) {}
CORVID_STUB void SequenceManager_UpdateAll(CRoom*) {}
CORVID_STUB void Sprite_DispatchMessageEvents() {}
// Run_Update calls this straight after the dispatch, but skips both when a room change is pending
// after the Step pass, so queued messages then outlive that update.
CORVID_STUB void Sprite_ResetMessageQueue() {}
CORVID_STUB void ParticleSystem_UpdateAll() {}
CORVID_STUB void ParticleSystem_RoomEnd() {}
CORVID_STUB void ParticleSystem_RoomStart() {}
CORVID_STUB void ParticleSystem_ApplyDepthChange(int32_t) {}
CORVID_STUB void Particle_ClearEffectSystems() {}

// Physics.
CORVID_STUB void PhysicsWorldUpdate(CRoom*, int32_t, bool) {}

// Networking.
CORVID_STUB void Network_Update() {}
CORVID_STUB void AsyncRequest_Pump() {}

// Buffers and error reports.
CORVID_STUB Mutex* Buffer_GetFrameMutex() { return nullptr; }

// Debugging and profiling.
CORVID_STUB void Profiler_BeginFrame() {}
CORVID_STUB void Profiler_EndFrame() {}
CORVID_STUB void Profiler_StartStep() {}
CORVID_STUB void Profiler_EndStep() {}
CORVID_STUB int64_t Profiler_GetLastOverhead() { return 0; }
CORVID_STUB void DebugOverlay_BeginScope(uint32_t, const char*) {}
CORVID_STUB void DebugOverlay_EndScope() {}
CORVID_STUB void TickDebugger() {}
CORVID_STUB void Debug_AddMessage(const char*) {}
CORVID_STUB void Debug_ResetGameEndHold() {}
// False lets Run_Start go on without pausing for a debugger.
CORVID_STUB bool Debug_IsStartPending() { return false; }
CORVID_STUB void MemoryManager_CountFrame() {}

// Extensions and platform built-ins.
CORVID_STUB bool Extension_Initialize() { return true; }
CORVID_STUB bool Extension_Finalize() { return true; }
CORVID_STUB void PauseEvent_Update() {}
CORVID_STUB void PauseEvent_Register() {}
