// What the main loop, the frame update, the room change driver and the window
// code call in the other subsystems. Each function is named after the service
// it stands for; Run_UpdateStubs.cpp gives each one a weak, empty (or neutral)
// body so that the shell links and runs before those subsystems exist. The
// subsystem that owns a service defines it for real and its strong definition
// replaces the weak one at link time; the stand-in can then be deleted here.
//
// Owners, by section: instances and events; rooms, layers and cameras; the
// renderer and drawing state; input; audio; sequences and particles; physics;
// networking; the script-object layer and collector; debugging and profiling;
// extensions and platform built-ins.
#pragma once

#include <cstdint>

#include "Room/Room_Driver.h"
#include "Room/Room_Main.h"

class CInstance;
class CRoom;
class Mutex;

// ---------------------------------------------------------------------------
// Instances and events.

// Event types and subtypes the shell fires.
constexpr int32_t kEvent_Create = 0;
constexpr int32_t kEvent_Step = 3;
constexpr int32_t kEvent_Other = 7;
constexpr int32_t kEvent_Draw = 8;
constexpr int32_t kEvent_CleanUp = 12;
constexpr int32_t kEvent_PreCreate = 14;
constexpr int32_t kStep_Normal = 0;
constexpr int32_t kStep_Begin = 1;
constexpr int32_t kStep_End = 2;
constexpr int32_t kOther_GameStart = 2;
constexpr int32_t kOther_GameEnd = 3;
constexpr int32_t kOther_RoomStart = 4;
constexpr int32_t kOther_RoomEnd = 5;
constexpr int32_t kOther_AnimationEnd = 7;
constexpr int32_t kOther_EndOfPath = 8;
constexpr int32_t kDraw_WindowResize = 65;

// Instance flags the shell reads.
constexpr uint32_t kInstanceFlag_Destroyed = 0x1;
constexpr uint32_t kInstanceFlag_Deactivated = 0x2;
constexpr uint32_t kInstanceFlag_Persistent = 0x40;
constexpr uint32_t kInstanceFlag_AlreadyCreated = 0x100;
constexpr uint32_t kInstanceFlag_PendingObjectChange = 0x40000;
constexpr uint32_t kInstanceFlag_PendingDestroy = 0x100000;

// Step passes (subtype 0 Step, 1 Begin Step, 2 End Step) and the other event passes.
void HandleStep(int32_t subtype);
void HandleAlarm();
void Keyboard_HandleEvents();
void HandleMouse();
void HandleOther();
void HandleCollision();
void Timeline_Step();
void TimeSource_Step();
// Adds elapsed microseconds to the two root time sources (CTimeSource::AddTime).
void TimeSource_AddRootTime(int64_t elapsedMicroseconds);
// Performs the event on every active instance of the current room.
void PerformEventAll(int32_t type, int32_t subtype);
void ObjectLists_Build();
void CollisionTree_Reset();
// Builds the collision tree when none exists.
void CollisionTree_EnsureBuilt();
// Clears the two event-phase flags (sets them to 1) at room end.
void Event_ResetPhaseFlags();

// For every active instance of the current room: previous position and
// previous path position saved, then Instance_AnimateSprite. Tells whether an
// instance has a running timeline (flag 0x800) and whether one is on a path.
void Instance_SavePreviousAndAnimateAll(bool* anyTimelineRunning, bool* anyOnPath);
// Plain movement of one update: the dispatch stamp advanced by one, then for
// every active instance friction and gravity, path advance (End Of Path fired
// when the path ended and the instance is not newer than the stamp) and
// position plus speed.
void Instance_MoveAll();
// Moves the instance from its previous object's lists to its current object's
// and clears its pending-object-change flag.
void CInstance_ApplyObjectChange(CInstance* instance);
// The carry of persistent instances (the rooms', Room/Room_Persistent.cpp).
// At room end: for every active instance the physics body is destroyed and
// each persistent one that is neither destroyed, deactivated nor pending
// destruction is handed to Run_CarryInstance with its layer's name (null for
// none or for a layer made automatically for a depth).
void Instance_CollectCarried(CRoom* room);
// At room start: a carried instance joins the new room (merged into the
// instance of the same id when the room already holds one), is placed on the
// layer of that name (created at its depth when missing; by its depth when
// there is no name) and flagged as already created.
void Instance_PlaceCarried(CRoom* room, CInstance* instance, const char* layerName);
// At game restart the carried instances are dropped.
void Instance_DropCarried(CInstance* instance);

// ---------------------------------------------------------------------------
// Rooms, layers and cameras.

// The room table and order (Room/Room_Main.h) and the room operations the
// driver calls (Room/Room_Driver.h) are the rooms' own; what follows stands in
// for the layers and cameras.
void CRoom_StepSpriteElements(CRoom* room);
void Layer_MoveInstance(CRoom* room, CInstance* instance);
void Layer_RunScriptElements(CRoom* room);
void Layer_ShutdownRoomElements();
// A camera's view-projection matrix and its inverse (16 floats, row-vector
// form, brought up to date first); false when the camera does not exist.
bool Camera_GetViewProjMat(int32_t cameraId, float out[16]);
bool Camera_GetInvViewProjMat(int32_t cameraId, float out[16]);
void CCameraManager_RoomEnd(CRoom* room);
void CCameraManager_RoomStart(CRoom* room);
void GameState_ApplyQueuedLoad();

// ---------------------------------------------------------------------------
// Renderer and drawing state.

// Start_Frame and End_Frame (present) come with the renderer's stand-ins in
// Run_Stubs.h.
bool Start_Frame();
bool End_Frame(bool present);
void DrawRoom();
void RenderStateManager_ApplyAll();
void RenderStateManager_SetDefaults();
void RenderStateManager_PopPush();
void EffectsManager_Init();
void Effects_CallLayerMethod(CRoom* room, const char* method);
void Effects_FreeLayerState();
void GR_UpdateScreenSizeForRoom();
// The render side of a window resize and of a window-mode switch (the window
// itself is sized and switched by the window code).
void GR_D3D_ApplyWindowSize();
void GR_D3D_ChangeWindowMode();
void Text_ResetDrawState();
void GR_Draw_SetDefaultColour();
void GR_SetTextureFilteringFromOptions();
void TextureLoadManager_Update();
void Video_Update();

// ---------------------------------------------------------------------------
// Input.

struct IO_TouchRecord {
  uint32_t state;     // 0 free, 0x80000003 pressed, 0x80000002 held
  int32_t x, y;
  int32_t unused;
  int32_t pointerId;  // -1 free
};
constexpr int kIO_TouchRecordCount = 128;
constexpr int kIO_MouseDeviceCount = 10;
constexpr uint32_t kTouch_Pressed = 0x80000003u;
constexpr uint32_t kTouch_Held = 0x80000002u;

// The input record the window code writes and the input update takes over.
struct IO_PendingInputRecord {
  int32_t mouseX, mouseY;
  IO_TouchRecord touches[kIO_TouchRecordCount];
  int32_t deviceX[kIO_MouseDeviceCount];
  int32_t deviceY[kIO_MouseDeviceCount];
  bool deviceButtonDown[kIO_MouseDeviceCount];
};
IO_PendingInputRecord* IO_GetPendingInput();
// Window positions of mouse devices 0 to 9 as of the last input update.
int32_t IO_GetMouseDeviceX(int32_t device);
int32_t IO_GetMouseDeviceY(int32_t device);

void IO_Update();
void IO_Clear();
void IO_OnKeyDown(int32_t virtualKey, uint32_t modifiers, bool repeat);
void IO_OnKeyUp(int32_t virtualKey, uint32_t modifiers);
void IO_OnChar(uint32_t character);
void IO_OnMouseDown(int32_t button, int32_t x, int32_t y);
void IO_OnMouseUp(int32_t button, int32_t x, int32_t y);
void IO_OnWheelUp();
void IO_OnWheelDown();
void IO_ResetKeyboard();
void IO_ResetMouseDevice(int32_t device);
void Joystick_HandleEvents();
void Joystick_Refresh();
void Gamepad_XInputRescan();
void Gamepad_DirectInputRescan();
void Gamepad_PostDiscovered();
void VirtualKey_Draw();
void VirtualKey_ClearAll();
// The locked mouse (window_mouse_set_locked): movement since the last update.
int32_t MouseLock_GetDeltaX();
int32_t MouseLock_GetDeltaY();
// Starts the input code's count-down of 10 after a lock change.
void MouseLock_StartCountDown();

// ---------------------------------------------------------------------------
// Audio.

void Audio_Update();
void Audio_StopAll();
void Audio_ApplyPendingCommands();

// ---------------------------------------------------------------------------
// Sequences and particles.

// The sequences' step events on the room's sequence instances (subtype 1
// begin, 0 step, 2 end).
void SequenceManager_PerformRoomEvent(CRoom* room, int32_t subtype);
void SequenceManager_UpdateAll(CRoom* room);
void Sprite_DispatchMessageEvents();
void Sprite_ResetMessageQueue();
void ParticleSystem_UpdateAll();
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
void ParticleSystem_ApplyDepthChange(int32_t system);
void Particle_ClearEffectSystems();

// ---------------------------------------------------------------------------
// Physics.

void PhysicsWorldUpdate(CRoom* room, int32_t gameSpeed, bool anyOnPath);

// ---------------------------------------------------------------------------
// Networking and asynchronous requests.

void Network_Update();
void AsyncRequest_Pump();

// ---------------------------------------------------------------------------
// Buffers and error reports.

// The frame's buffer lock (g_pBufferMutex), null until buffers create it.
Mutex* Buffer_GetFrameMutex();

// An exception that left a main-loop pass, handed to the unhandled-exception
// report.
void Exception_ReportUnhandledInPass();

// ---------------------------------------------------------------------------
// Debugging and profiling.

void Profiler_BeginFrame();
void Profiler_EndFrame();
void Profiler_StartStep();
void Profiler_EndStep();
// The profiler's own overhead in the last frame (microseconds).
int64_t Profiler_GetLastOverhead();
void DebugOverlay_BeginScope(uint32_t colour, const char* name);
void DebugOverlay_EndScope();
void TickDebugger();
void Debug_AddMessage(const char* text);
void Debug_ResetGameEndHold();
// True when a debugger is expected to start the game.
bool Debug_IsStartPending();
void MemoryManager_CountFrame();

// ---------------------------------------------------------------------------
// Extensions and platform built-ins.

bool Extension_Initialize();
bool Extension_Finalize();
// The pause event's per-frame bookkeeping, and its registration when the
// game window is deactivated.
void PauseEvent_Update();
void PauseEvent_Register();
