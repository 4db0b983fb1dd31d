#include "FakeWorld.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ObjectChunk.h"
#include "DataFile/RoomChunk.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"
#include "Time/Time_Frame.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"
#include "Run/Run_Services.h"
#include "Run/Run_Update.h"
#include "Timing/FrameTimer.h"

namespace {

FakeWorld* s_world = new FakeWorld();

void Log(std::string entry) {
  FakeWorld& w = World();
  w.log.push_back(entry);
  if (w.onEvent) w.onEvent(entry);
}

// Fake instances: zero-filled records the size of an instance, told apart by
// their number.
constexpr int kFakeInstances = 16;
alignas(CInstance) char s_instances[kFakeInstances * sizeof(CInstance)];

int InstanceNumber(CInstance* instance) {
  return static_cast<int>((reinterpret_cast<char*>(instance) - s_instances) / static_cast<long>(sizeof(CInstance)));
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

namespace {

// After the last test: no rooms left behind.
class WorldRelease : public ::testing::Environment {
 public:
  void TearDown() override {
    ResetWorld();
    Room_FreeAll();
  }
};
[[maybe_unused]] ::testing::Environment* const s_release = ::testing::AddGlobalTestEnvironment(new WorldRelease);

}  // namespace

void InstallWorldServices();

void ResetWorld() {
  InstallWorldServices();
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
  IO_ResetState();
  *s_world = FakeWorld{};
  // Instances need a root container to stay alive under the collector. The
  // probe's code is linked when a game starts: a linked game turns script
  // errors into exceptions, which the window tests do not expect.
  if (!g_GlobalObject) GC_RememberRoot(Variable_CreateGlobalObject(0));
  Room_ResetTable();
  Code_FreeNativeLink();
  Instance_InitIdMap();
}

CInstance* FakeInstance(int n) {
  return reinterpret_cast<CInstance*>(s_instances + static_cast<size_t>(n) * sizeof(CInstance));
}

// The services the world plays, installed in place of the subsystems' own
// by ResetWorld.
namespace fake {

// ---------------------------------------------------------------------------
// Instances and events.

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

// ---------------------------------------------------------------------------
// Rooms: real room definitions, read from a data file written for the world.

std::string RoomOfProbe(CInstance* self) {
  return self ? Room_GetName(self->id - ProbeId(0)) : std::string("<none>");
}
void ProbeCreate(CInstance* self, CInstance*) { Log("Create " + RoomOfProbe(self)); }
void ProbeCleanUp(CInstance* self, CInstance*) { Log("Free " + RoomOfProbe(self)); }
void KeeperCreate(CInstance* self, CInstance*) { Log("Create keeper " + std::to_string(self->id)); }
void RoomCreationCode(CInstance*, CInstance*) { Log(std::string("Creation Code ") + Room_GetName(Run_RoomIndex)); }
// The probe's events of the real frame passes. Its Create sets alarm 0 to 1
// and its alarm sets it again, so the alarm fires every step; the world's
// input holds no key (Keyboard 0, no key, every step) and the left mouse
// button (Global Left Button every step).
void ProbeCreateArmed(CInstance* self, CInstance* other) {
  self->SetAlarm(0, 1);
  ProbeCreate(self, other);
}
void ProbeBeginStep(CInstance*, CInstance*) { Log("Begin Step"); }
void ProbeStep(CInstance*, CInstance*) { Log("Step"); }
void ProbeEndStep(CInstance*, CInstance*) { Log("End Step"); }
void ProbeAlarm(CInstance* self, CInstance*) {
  self->SetAlarm(0, 1);
  Log("Alarms");
}
void ProbeNoKey(CInstance*, CInstance*) { Log("Keyboard"); }
void ProbeGlobalLeftButton(CInstance*, CInstance*) { Log("Mouse"); }

const NativeCodeTable& ProbeCode() {
  static const NativeCodeEntry entries[] = {
      NativeCode_Event("csl_Object_o_probe_Create_0", ProbeCreateArmed),
      NativeCode_Event("csl_Object_o_probe_CleanUp_0", ProbeCleanUp),
      NativeCode_Event("csl_Room_Create", RoomCreationCode),
      NativeCode_Event("csl_Object_o_keeper_Create_0", KeeperCreate),
      NativeCode_Event("csl_Object_o_probe_Step_1", ProbeBeginStep),
      NativeCode_Event("csl_Object_o_probe_Step_0", ProbeStep),
      NativeCode_Event("csl_Object_o_probe_Step_2", ProbeEndStep),
      NativeCode_Event("csl_Object_o_probe_Alarm_0", ProbeAlarm),
      NativeCode_Event("csl_Object_o_probe_Keyboard_0", ProbeNoKey),
      NativeCode_Event("csl_Object_o_probe_Mouse_50", ProbeGlobalLeftButton),
  };
  static const NativeCodeTable table{entries, static_cast<uint32_t>(sizeof entries / sizeof entries[0])};
  return table;
}

// The objects and rooms of the world as a data file, read through the
// runner's readers.
void LoadWorldData() {
  Code_SetNativeTable(&ProbeCode());
  if (!g_pNativeCodeLink) Code_CreateNativeLink();
  const FakeWorld& w = World();
  DataFileWriter writer;
  GameHeaderFields header;
  writeGameHeader(writer, header);
  ObjectChunkFields objects;
  ObjectEntryFields& probe = objects.add("o_probe");
  probe.events = {{EVENT_CREATE, 0, 0, 1},
                  {EVENT_CLEANUP, 0, 1, 1},
                  {EVENT_STEP, EVENT_STEP_BEGIN, 4, 1},
                  {EVENT_STEP, EVENT_STEP_NORMAL, 5, 1},
                  {EVENT_STEP, EVENT_STEP_END, 6, 1},
                  {EVENT_ALARM, 0, 7, 1},
                  {EVENT_KEYBOARD, kKey_None, 8, 1},
                  {EVENT_MOUSE, 50, 9, 1}};
  ObjectEntryFields& keeper = objects.add("o_keeper");
  keeper.persistent = true;
  keeper.events = {{EVENT_CREATE, 0, 3, 1}};
  writeObjectChunk(writer, objects, 15);
  RoomChunkFields rooms;
  for (size_t i = 0; i < w.roomNames.size(); ++i) {
    RoomEntryFields& r = rooms.add(w.roomNames[i]);
    r.width = 1280;
    r.height = 720;
    r.persistent = i < w.persistent.size() && w.persistent[i];
    r.physicsWorld = w.physicsWorld;
    r.creationCode = 2;
    RoomBackgroundFields scrolling;
    scrolling.hspeed = 1;
    r.backgrounds = {scrolling};
    r.instances = {RoomInstanceFields::Placed(0, ProbeId(static_cast<int32_t>(i)))};
    if (i == 0 && w.keepers) {
      // Two persistent instances: one on the layer "Instances", one on none.
      r.instances.push_back(RoomInstanceFields::Placed(1, kKeeperId));
      r.instances.push_back(RoomInstanceFields::Placed(1, kKeeperId + 1));
      r.layers = {RoomLayerFields::Instances("Instances", 1, 0, {kKeeperId})};
    }
  }
  writeRoomChunk(writer, rooms, 15);
  writer.addStringTable();
  const std::vector<uint8_t> bytes = writer.build();

  GameImage image;
  GameFileError error;
  image.LoadBytes(bytes.data(), bytes.size(), "world.win", &error);
  GameChunkWalker walker(image);
  GameChunk chunk;
  while (walker.Next(&chunk)) {
    // The objects are the same in every world: read once, so that instances
    // of an earlier game never outlive their object.
    if (chunk.Is("OBJT") && !Object_Get(0)) {
      Object_InitTable();
      Object_Load(image, chunk, 15, &error);
    } else if (chunk.Is("ROOM")) {
      Room_LoadChunk(image, chunk, 15, &error);
    }
  }
  std::vector<int32_t> order;
  if (!w.roomNames.empty()) order.push_back(w.firstRoom);
  for (int32_t i = 0; i < static_cast<int32_t>(w.roomNames.size()); ++i) {
    if (i != w.firstRoom) order.push_back(i);
  }
  Room_LoadOrder(order.data(), static_cast<int32_t>(order.size()));
  // Rooms and objects borrow texts (layer names among them) from the image,
  // as they do from the game's image in the runner: every world's image
  // stays for the rest of the run (each is a few kilobytes).
  static std::vector<GameImage> s_images;
  s_images.push_back(std::move(image));
}

// The game's start loads the world's data (the first thing Run_StartGame does).
void EffectsManager_Init() { LoadWorldData(); }
// A live room is built from its definition, layers and all.
void Layer_CopyRoomLayers(CRoom* destination, const CRoom* source) {
  if (source) Log("Build " + source->m_name);
  ::Layer_CopyRoomLayers(destination, source);
}
void Layer_UpdateInstanceDepth(CRoom*, CInstance* instance) {
  Log("Layer Move #" + std::to_string(InstanceNumber(instance)));
}
void EffectsManager_Step(CRoom*) { Log("Effects Step"); }
void CRoom_UpdateLayers(CRoom*) { Log("Update Layers"); }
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
void DrawRoom() {
  World().drawnBackgroundX = Run_Room ? Run_Room->m_pBackgrounds[0]->x : -1.0f;
  Log("Draw");
}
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
void ParticleSystem_Relayer(int32_t system) { Log("Depth Change " + std::to_string(system)); }
void PhysicsWorldUpdate(CRoom*, int32_t, bool) { Log("Physics"); }
void Network_Update() { Log("Networking"); }
void AsyncRequest_Pump() { Log("Async"); }
void DebugOverlay_BeginScope(uint32_t, const char* name) {
  if (std::string(name) == "Garbage Collector") Log("GC");
}
bool Extension_Initialize() { return World().extensionsOk; }
void Pause_Register() { ++World().pauseEventsRegistered; }

}  // namespace fake

int32_t ProbeId(int32_t index) { return 100001 + index; }

void InstallWorldServices() {
  RunServices s = Run_DefaultServices();
  // Step, alarms, keyboard and mouse are the real passes (the probe's events
  // log them), on an input that holds the left mouse button.
  IO_InputReads reads = IO_DefaultReads();
  reads.ButtonDown = [](int32_t button, int32_t device) { return button == 1 && device == 0; };
  IO_SetTestReads(&reads);
  s.HandleOther = fake::HandleOther;
  s.HandleCollision = fake::HandleCollision;
  s.Timeline_Step = fake::Timeline_Step;
  s.TimeSource_TickAll = fake::TimeSource_Step;
  s.PerformEventAll = fake::PerformEventAll;
  s.Instance_SavePreviousAndAnimateAll = fake::Instance_SavePreviousAndAnimateAll;
  s.Instance_MoveAll = fake::Instance_MoveAll;
  s.CInstance_ApplyObjectChange = fake::CInstance_ApplyObjectChange;
  s.EffectsManager_Init = fake::EffectsManager_Init;
  s.Layer_CopyRoomLayers = fake::Layer_CopyRoomLayers;
  s.Layer_UpdateInstanceDepth = fake::Layer_UpdateInstanceDepth;
  s.EffectsManager_Step = fake::EffectsManager_Step;
  s.CRoom_UpdateLayers = fake::CRoom_UpdateLayers;
  s.Camera_GetViewProjMat = fake::Camera_GetViewProjMat;
  s.Camera_GetInvViewProjMat = fake::Camera_GetInvViewProjMat;
  s.DrawRoom = fake::DrawRoom;
  s.VirtualKey_Draw = fake::VirtualKey_Draw;
  s.DebugOverlay_BeginScope = fake::DebugOverlay_BeginScope;
  s.IO_OnKeyDown = fake::IO_OnKeyDown;
  s.IO_OnKeyUp = fake::IO_OnKeyUp;
  s.IO_OnWheelUp = fake::IO_OnWheelUp;
  s.IO_OnWheelDown = fake::IO_OnWheelDown;
  s.IO_ResetKeyboard = fake::IO_ResetKeyboard;
  s.Joystick_HandleEvents = fake::Joystick_HandleEvents;
  s.SequenceManager_PerformRoomEvent = fake::SequenceManager_PerformRoomEvent;
  s.SequenceManager_UpdateAll = fake::SequenceManager_UpdateAll;
  s.Sprite_DispatchMessageEvents = fake::Sprite_DispatchMessageEvents;
  s.ParticleSystem_UpdateAll = fake::ParticleSystem_UpdateAll;
  s.ParticleSystem_Relayer = fake::ParticleSystem_Relayer;
  s.PhysicsWorldUpdate = fake::PhysicsWorldUpdate;
  s.Network_Update = fake::Network_Update;
  s.AsyncRequest_Pump = fake::AsyncRequest_Pump;
  s.Extension_Initialize = fake::Extension_Initialize;
  s.Pause_Register = fake::Pause_Register;
  Run_SetServices(&s);
}
