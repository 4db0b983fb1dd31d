// The services of other subsystems that the main loop, the frame update, the
// room change driver, the rooms and the window code call, one function
// pointer each. The table starts as those subsystems' own functions (or their
// stand-ins until they land); a test world that plays those subsystems, or
// the fixture game that runs its Step events as the step pass, installs its
// own table at run time with Run_SetServices. No definition is replaced at
// link time.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;
class CSequence;
class CSequenceInstance;
struct CLayerParticleElement;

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
  void (*Instance_SavePreviousAndAnimateAll)(bool* anyTimelineRunning, bool* anyOnPath);
  void (*Instance_MoveAll)();
  void (*CInstance_ApplyObjectChange)(CInstance* instance);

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

  // Drawing.
  void (*DrawRoom)();
  void (*VirtualKey_Draw)();
  void (*DebugOverlay_BeginScope)(uint32_t colour, const char* name);
  void (*DebugOverlay_EndScope)();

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
  void (*PhysicsWorldUpdate)(CRoom* room, int32_t gameSpeed, bool anyOnPath);
  void (*Network_Update)();
  void (*AsyncRequest_Pump)();
  void (*Audio_ApplyPendingCommands)();

  // Extensions and platform built-ins.
  bool (*Extension_Initialize)();
  void (*Pause_Register)();
};

// The subsystems' own functions.
RunServices Run_DefaultServices();
// The table in force.
const RunServices& Run_Services();
// Installs a copy of `services`; null puts the subsystems' own back.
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
