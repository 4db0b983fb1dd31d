#include "FakeWorld.h"

#include <thread>

#include "Graphics/Graphics_Window.h"
#include "Graphics/Win32/Graphics_WindowM.h"
#include "Run/Run_Main.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"
#include "Run/Run_Update.h"
#include "Timing/FrameTimer.h"

namespace {

FakeWorld* s_world = new FakeWorld();
char s_instances[64];

void Log(std::string entry) {
  FakeWorld& w = World();
  w.log.push_back(entry);
  if (w.onEvent) w.onEvent(entry);
}

FakeRoom* Room(CRoom* room) { return reinterpret_cast<FakeRoom*>(room); }

std::string RoomName(CRoom* room) {
  const int32_t i = FakeRoomIndex(room);
  return i >= 0 ? Room_GetName(i) : std::string("<none>");
}

int InstanceNumber(CInstance* instance) {
  return static_cast<int>(reinterpret_cast<char*>(instance) - s_instances);
}

}  // namespace

std::string FakeWorld::Since(size_t from) const {
  std::string out;
  for (size_t i = from; i < log.size(); ++i) {
    if (!out.empty()) out += ", ";
    out += log[i];
  }
  return out;
}

FakeWorld& World() { return *s_world; }

void ResetWorld() {
  Run_ResetRoomState();
  g_Runner.running = false;
  g_Runner.quitReceived = false;
  g_Runner.quitPending = false;
  g_Runner.debuggerWait = false;
  g_Runner.mainThread = std::this_thread::get_id();
  Run_SetFrameHook(nullptr);
  Window_Destroy();
  Window_GetState().optionShowCursor = true;
  Window_GetState().optionAltEnterFullscreen = false;
  Window_GetLetterboxSettings() = WindowLetterboxSettings{};
  ViewPortMap_Init();
  Run_GetFrameState() = RunFrameState{};
  g_RunState = RunGameState{};
  FrameTimer::SetFPS(60);
  IO_PendingInputRecord* input = IO_GetPendingInput();
  *input = IO_PendingInputRecord{};
  for (IO_TouchRecord& t : input->touches) t.pointerId = -1;
  *s_world = FakeWorld{};
}

int32_t FakeRoomIndex(CRoom* room) { return room ? Room(room)->index : -1; }
CInstance* FakeInstance(int n) { return reinterpret_cast<CInstance*>(s_instances + n); }

// ---------------------------------------------------------------------------
// Instances and events.

void HandleStep(int32_t subtype) {
  Log(subtype == kStep_Begin ? "Begin Step" : subtype == kStep_End ? "End Step" : "Step");
}
void HandleAlarm() { Log("Alarms"); }
void Keyboard_HandleEvents() { Log("Keyboard"); }
void HandleMouse() { Log("Mouse"); }
void HandleOther() { Log("Other"); }
void HandleCollision() { Log("Collision"); }
void Timeline_Step() { Log("Timelines"); }
void TimeSource_Step() { Log("Time Sources"); }
void PerformEventAll(int32_t type, int32_t subtype) {
  if (type == kEvent_Other && subtype == kOther_GameStart) return Log("Game Start");
  if (type == kEvent_Other && subtype == kOther_GameEnd) return Log("Game End");
  if (type == kEvent_Other && subtype == kOther_RoomStart) return Log("Room Start");
  if (type == kEvent_Other && subtype == kOther_RoomEnd) return Log("Room End");
  if (type == kEvent_Draw && subtype == kDraw_WindowResize) return Log("Window Resize");
  Log("Event " + std::to_string(type) + "/" + std::to_string(subtype));
}
void Instance_SavePreviousAndAnimateAll(bool* anyTimelineRunning, bool* anyOnPath) {
  *anyTimelineRunning = World().anyTimelineRunning;
  *anyOnPath = false;
}
void Instance_MoveAll() { Log("Movement"); }
void CInstance_ApplyObjectChange(CInstance* instance) { Log("Object Change #" + std::to_string(InstanceNumber(instance))); }
void Instance_PlaceCarried(CRoom*, CInstance* instance, const char* layerName) {
  Log("Place #" + std::to_string(InstanceNumber(instance)) + " on " + (layerName ? layerName : "<depth>"));
}
void Instance_CollectCarried(CRoom* room) {
  if (World().collectCarried) World().collectCarried(room);
}
void Instance_DropCarried(CInstance* instance) { Log("Drop #" + std::to_string(InstanceNumber(instance))); }

// ---------------------------------------------------------------------------
// Rooms.

int32_t Room_Count() { return static_cast<int32_t>(World().roomNames.size()); }
bool Room_Exists(int32_t index) { return index >= 0 && index < Room_Count(); }
const char* Room_GetName(int32_t index) {
  return Room_Exists(index) ? World().roomNames[static_cast<size_t>(index)].c_str() : "<undefined>";
}
int32_t Room_First() { return World().firstRoom; }
CRoom* Room_BuildObject(int32_t index) {
  FakeRoom* room = new FakeRoom();
  room->index = index;
  room->persistent = static_cast<size_t>(index) < World().persistent.size() && World().persistent[static_cast<size_t>(index)];
  room->physics = World().physicsWorld;
  room->width = 1280;
  room->height = 720;
  Log("Build " + std::string(Room_GetName(index)));
  return reinterpret_cast<CRoom*>(room);
}
void Room_FreeObject(CRoom* room) {
  if (!room) return;
  Log("Free " + RoomName(room));
  delete Room(room);
}
bool CRoom_IsPersistent(CRoom* room) { return room && Room(room)->persistent; }
bool CRoom_HasPhysicsWorld(CRoom* room) { return room && Room(room)->physics; }
void CRoom_ApplyActivation(CRoom*) { Log("Apply Activation"); }
void CRoom_ScrollBackgrounds(CRoom*) { Log("Scroll"); }
void CRoom_StepSpriteElements(CRoom*) { Log("Sprite Elements"); }
void CRoom_Suspend(CRoom* room) { Log("Suspend " + RoomName(room)); }
void CRoom_Resume(CRoom* room) { Log("Resume " + RoomName(room)); }
void CRoom_CreateInstances(CRoom* room) { Log("Create " + RoomName(room)); }
void CRoom_RunCreationCode(CRoom* room) { Log("Creation Code " + RoomName(room)); }
void Layer_MoveInstance(CRoom*, CInstance* instance) { Log("Layer Move #" + std::to_string(InstanceNumber(instance))); }
void Layer_RunScriptElements(CRoom*) { Log("Layer Scripts"); }
void CRoom_GetSize(CRoom* room, int32_t* width, int32_t* height) {
  *width = room ? Room(room)->width : 0;
  *height = room ? Room(room)->height : 0;
}
bool CRoom_IsViewOnScreen(CRoom* room, int32_t view) { return room && view >= 0 && view < 8 && Room(room)->viewOnScreen[view]; }
bool Camera_GetInvViewProjMat(int32_t cameraId, float out[16]) {
  if (cameraId != 0 || !World().cameraInverse) return false;
  for (int i = 0; i < 16; ++i) out[i] = World().cameraInverse[i];
  return true;
}
bool Camera_GetViewProjMat(int32_t cameraId, float out[16]) {
  if (cameraId != 0 || !World().cameraForward) return false;
  for (int i = 0; i < 16; ++i) out[i] = World().cameraForward[i];
  return true;
}

// ---------------------------------------------------------------------------
// Renderer, input, sequences, particles, physics, networking.

// The virtual keys are drawn last before the frame ends: the entry tells
// whether the frame is about to be shown.
void VirtualKey_Draw() {
  const bool present = Run_GetFrameState().framePresented;
  World().presents.push_back(present);
  Log(present ? "Present" : "No Present");
}
void DrawRoom() { Log("Draw"); }
void IO_OnKeyDown(int32_t vk, uint32_t modifiers, bool repeat) { World().keys.push_back({true, vk, modifiers, repeat}); }
void IO_OnKeyUp(int32_t vk, uint32_t modifiers) { World().keys.push_back({false, vk, modifiers, false}); }
void IO_OnWheelUp() { ++World().wheelUp; }
void IO_OnWheelDown() { ++World().wheelDown; }
void IO_ResetKeyboard() { ++World().keyboardResets; }
void Joystick_HandleEvents() { Log("Joystick"); }
void SequenceManager_PerformRoomEvent(CRoom*, int32_t subtype) {
  Log(subtype == kStep_Begin ? "Sequences Begin Step" : subtype == kStep_End ? "Sequences End Step" : "Sequences Step");
}
void SequenceManager_UpdateAll(CRoom*) { Log("Sequence Instances"); }
void Sprite_DispatchMessageEvents() { Log("Sprite Messages"); }
void ParticleSystem_UpdateAll() { Log("Particles"); }
void ParticleSystem_ApplyDepthChange(int32_t system) { Log("Depth Change " + std::to_string(system)); }
void PhysicsWorldUpdate(CRoom*, int32_t, bool) { Log("Physics"); }
void Network_Update() { Log("Networking"); }
void AsyncRequest_Pump() { Log("Async"); }
void DebugOverlay_BeginScope(uint32_t, const char* name) {
  if (std::string(name) == "Garbage Collector") Log("GC");
}
bool Extension_Initialize() { return World().extensionsOk; }
void PauseEvent_Register() { ++World().pauseEventsRegistered; }
