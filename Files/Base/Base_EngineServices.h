// The services of the engine's subsystems that the main loop, the frame
// update, the room change driver, the rooms, the layers, the window code and
// the built-ins call, one function pointer each. The table is declared here,
// below the subsystems, so that calling through it includes none of them.
// It starts with neutral entries (each does nothing and answers "none"), so
// the lower layers link and run alone; start-up installs the subsystems' own
// functions (Run_InstallServices in Run/Run_Services.h), and test and
// benchmark programs do the same. A test world that plays those subsystems,
// or the fixture game that runs its Step events as the step pass, installs
// its own table at run time with Run_SetServices. No definition is replaced
// at link time.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;
class CRoom;
class CSequence;
class CSequenceInstance;
class CSkeletonInstance;
class CSprite;
struct CLayerParticleElement;
struct CLayerSpriteElement;
struct RValue;
struct RoomView;
struct VertexBufferRecord;

struct RunServices {
  // Instances and events.
  void (*HandleStep)(int32_t subtype);
  void (*HandleAlarm)();
  void (*Keyboard_HandleEvents)();
  void (*HandleMouse)();
  void (*HandleOther)();
  void (*HandleCollision)();
  void (*Timeline_Step)();
  void (*TimeSource_TickAll)();
  void (*PerformEventAll)(int32_t type, int32_t subtype);
  // The asynchronous event of that subtype on every instance (the async
  // requests' deliveries).
  void (*HandleAsyncEvent)(int32_t subtype);
  void (*Instance_SavePreviousAndAnimateAll)(bool* anyTimelineRunning, bool* anyOnPath);
  void (*Instance_MoveAll)();
  void (*CInstance_ApplyObjectChange)(CInstance* instance);
  // Instances as sprite drawing reads them: the image index an instance
  // draws (rescaled when its skeleton's frame count changed) and its
  // skeleton's pose state (made on first use; null for other sprites).
  float (*Instance_GetImageIndex)(CInstance* instance);
  CSkeletonInstance* (*Instance_GetSkeletonInstance)(CInstance* instance);

  // Rooms, layers, effects and cameras.
  void (*EffectsManager_Init)();
  // The layer effects' step (the current room when null).
  void (*EffectsManager_Step)(CRoom* room);
  void (*Layer_CopyRoomLayers)(CRoom* destination, const CRoom* source);
  void (*Layer_UpdateInstanceDepth)(CRoom* room, CInstance* instance);
  void (*CRoom_UpdateLayers)(CRoom* room);
  // A view camera whose rectangle changed since its matrices were built runs
  // its update (script or following) first.
  void (*Camera_UpdateIfDirty)(int32_t cameraId);
  bool (*Camera_GetViewProjMat)(int32_t cameraId, float out[16]);
  bool (*Camera_GetInvViewProjMat)(int32_t cameraId, float out[16]);
  // The rooms' cameras (Room/Room_Camera.h): one made from a room view of
  // the data file and a room-owned clone (-1 when none is made), the end of
  // the room chunk, and a definition copied at run time.
  int32_t (*CCameraManager_CreateFromRoomView)(const RoomView& view);
  int32_t (*CCameraManager_CloneCamera)(int32_t cameraId);
  void (*CCameraManager_RoomsRead)();
  void (*CCameraManager_AdoptDefinitionCameras)(CRoom* room);
  // True when a layer's effect value is an effect instance.
  bool (*FX_IsEffectInstance)(const RValue& value);

  // Drawing.
  void (*DrawRoom)();
  void (*VirtualKey_Draw)();
  void (*DebugOverlay_BeginScope)(uint32_t colour, const char* name);
  void (*DebugOverlay_EndScope)();
  // The overlay's switches (g_DebugOverlayFlags), which the sound system's
  // debug built-ins set.
  void (*DebugOverlay_SetFlags)(uint32_t flags);
  // The overlay's screen pass, in which the virtual keys draw, and the
  // characters typed into its windows.
  void (*DebugOverlay_BeginScreenDraw)();
  void (*DebugOverlay_EndScreenDraw)();
  void (*DebugOverlay_OnChar)(uint32_t character);

  // Input.
  void (*IO_OnKeyDown)(int32_t virtualKey, uint32_t modifiers, bool repeat);
  void (*IO_OnKeyUp)(int32_t virtualKey, uint32_t modifiers);
  void (*IO_OnWheelUp)();
  void (*IO_OnWheelDown)();
  void (*IO_ResetKeyboard)();
  // Pumps the window messages already waiting (the input-clearing built-ins
  // consume them first, so they cannot come back at the next step).
  void (*ProcessMessages)();
  void (*Joystick_HandleEvents)();
  // The window as input sees it: focus, client size, the mouse lock and
  // warp, and the mouse in room coordinates (through the views).
  bool (*Window_HasFocus)();
  int32_t (*Window_GetClientWidth)();
  int32_t (*Window_GetClientHeight)();
  bool (*Window_GetMouseLocked)();
  void (*Window_SetMousePos)(int32_t x, int32_t y);
  int32_t (*Mouse_GetRoomX)(int32_t device);
  int32_t (*Mouse_GetRoomY)(int32_t device);

  // Sequences, sprites, particles, physics, networking, audio.
  void (*SequenceManager_PerformRoomEvent)(CRoom* room, int32_t subtype);
  void (*SequenceManager_UpdateAll)(CRoom* room);
  void (*Sprite_DispatchMessageEvents)();
  void (*Sprite_ResetMessageQueue)();
  void (*ParticleSystem_UpdateAll)();
  void (*ParticleSystem_Relayer)(int32_t system);
  // Sequence instances and particle systems of layer elements.
  CSequenceInstance* (*SequenceManager_CreateInstance)();
  CSequence* (*SequenceManager_GetSequence)(int32_t index);
  CSequenceInstance* (*SequenceManager_GetInstance)(int32_t index);
  void (*SequenceManager_PerformInstanceEvent)(CSequenceInstance* instance, int32_t type, int32_t subtype);
  void (*SequenceManager_DestroyInstance)(CSequenceInstance* instance);
  void (*CSequenceInstance_Pause)(CSequenceInstance* instance);
  void (*CSequenceInstance_Play)(CSequenceInstance* instance);
  void (*ParticleSystem_CreateFromAsset)(int32_t ps, CLayerParticleElement* element);
  // The room's sequence list (read with the room) handed to the sequence
  // manager, which puts a "Sequence" layer in the room.
  void (*SequenceManager_AddRoomSequenceLayer)(CRoom* room, const std::vector<int32_t>& sequences);
  // A layer's sprite element whose sprite has a frame sequence of its own
  // steps by it (fps: the game speed in frames per second).
  void (*Sequence_AnimateSpriteElement)(CLayerSpriteElement* element, const CSprite* sprite, double fps);
  void (*PhysicsWorldUpdate)(CRoom* room, int32_t gameSpeed, bool anyOnPath);
  void (*Network_Update)();
  void (*AsyncRequest_Pump)();

  // Extensions and platform built-ins.
  bool (*Extension_Initialize)();
  void (*Pause_Register)();

  // Surfaces, textures and vertex buffers, for the buffers' copies of their
  // bytes (buffer_get_surface, buffer_set_surface, the vertex buffer
  // built-ins).
  bool (*Surface_Exists)(int32_t surface);
  int32_t (*Surface_GetTexture)(int32_t surface);
  int32_t (*Surface_GetWidth)(int32_t surface);
  int32_t (*Surface_GetHeight)(int32_t surface);
  int32_t (*Surface_GetBytesPerPixel)(int32_t format);
  bool (*GR_Texture_HasNative)(int32_t texture);
  int32_t (*GR_Texture_GetFormat)(int32_t texture);
  // A copy of the rectangle's pixels (MemoryManager_Free it); null when the
  // texture has none.
  void* (*GR_Texture_ReadPixels)(int32_t texture, int32_t x, int32_t y, int32_t w, int32_t h);
  void (*GR_Texture_WritePixels)(const void* pixels, int32_t texture, int32_t x, int32_t y, int32_t w, int32_t h);
  VertexBufferRecord* (*VertexBuffer_Get)(int32_t index);

  // The process, which the shell owns: the exit code (game_end), handing
  // over to another game (game_change) and the scheduler resolution.
  void (*Runner_SetExitCode)(int32_t code);
  int32_t (*Runner_GetExitCode)();
  void (*Runner_GameChange)(const char* executable, const char* parameters, const char* workingDir);
  // The window asked to quit (a paused debugger stops waiting).
  bool (*Run_WasQuitReceived)();
  void (*Timer_SetSchedulerResolution)(int32_t ms);
  // -1 when none is in force.
  int32_t (*Timer_GetSchedulerResolution)();

  // The main loop's frame pieces, in the order a frame runs them, for a
  // rollback session's frame hook (which replaces the frame while set; null
  // removes it) to call in its own order.
  void (*Run_SetFrameHook)(void (*hook)(void* context));
  void (*Step_Begin)();
  void (*Step_PollInput)();
  void (*Run_RollbackUpdate)();
  void (*Step_Draw)();
  void (*Step_CollectGarbage)();
  // Applies a pending room change; true when the game must end.
  bool (*Run_ProcessRoomChange)();
  void (*Run_SwitchRoom)(int32_t index);
};

// The neutral table: every entry does nothing and answers "none".
RunServices EngineServices_Neutral();
// The table in force.
const RunServices& Run_Services();
// Installs a copy of `services`; null puts the neutral table back.
void Run_SetServices(const RunServices* services);

// The profiler's category of the frame's sections.
inline constexpr int kProfilerCategory_Frame = 6;

// Opens a timed scope of the debug overlay for the life of the object.
class OverlayScope {
 public:
  OverlayScope(uint32_t colour, const char* name) { Run_Services().DebugOverlay_BeginScope(colour, name); }
  ~OverlayScope() { Run_Services().DebugOverlay_EndScope(); }
  OverlayScope(const OverlayScope&) = delete;
  OverlayScope& operator=(const OverlayScope&) = delete;
};
