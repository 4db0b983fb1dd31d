// The update phase of a frame. Run_Update runs its
// passes in a fixed order, each named where it runs.
#include "Run/Run_Update.h"

#include "Base/Base_CommandLine.h"
#include "Base/Base_ErrorReport.h"
#include "Graphics/Graphics_Window.h"
#include "Object/Object_Events.h"
#include "Object/Object_Pending.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Main.h"
#include "Time/Time_Frame.h"
#include "Run/Run_MainLoop.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Base/Base_EngineServices.h"
#include "Wallpaper/Wallpaper_Main.h"

namespace {

constexpr uint32_t kColour_Update = 0xff0000ffu;
constexpr int kProfilerId_Movement = 5;


// Applies the pending lists; true when a room change is pending afterwards
// (the update then returns at once).
bool Check() {
  UpdateActiveLists();
  return New_Room != kNewRoom_None;
}

void RemoveDestroyed() {
  if (g_CurrentRoom) CRoom_RemoveDestroyedInstances(g_CurrentRoom, false);
}

}  // namespace

void Run_Update() {
  OverlayScope overlay(kColour_Update, "Update");
  ScopedErrorActivity stepping("the room's step");
  const RunServices& services = Run_Services();
  CRoom* room = g_CurrentRoom;

  // Window resize: the window was resized since the last update, so Draw 65
  // runs on every instance first.
  if (Window_TakeResizeEventPending()) {
    RemoveDestroyed();
    services.PerformEventAll(kEvent_Draw, kDraw_WindowResize);
    UpdateActiveLists();
    RemoveDestroyed();
  }

  // Previous positions and sprite animation.
  bool anyTimelineRunning = false;
  bool anyOnPath = false;
  services.Instance_SavePreviousAndAnimateAll(&anyTimelineRunning, &anyOnPath);

  // Layer offsets and element animation, then the sequences' Begin Step.
  if (room) {
    services.CRoom_UpdateLayers(room);
    services.SequenceManager_PerformRoomEvent(room, kStep_Begin);
  }

  // Begin Step, networking, timelines (only while one runs), time sources,
  // alarms, keyboard, gamepads and mouse: one pass each, the pending lists
  // applied after each.
  services.HandleStep(kStep_Begin);
  if (Check()) return;
  services.Network_Update();
  if (Check()) return;
  if (anyTimelineRunning) {
    services.Timeline_Step();
    if (Check()) return;
  }
  services.TimeSource_TickAll();
  if (Check()) return;
  services.HandleAlarm();
  if (Check()) return;
  services.Keyboard_HandleEvents();
  if (Check()) return;
  services.Joystick_HandleEvents();
  if (Check()) return;
  services.HandleMouse();
  if (Check()) return;

  // Layer effects, sequence instances and the sequences' Step.
  if (room) {
    services.EffectsManager_Step(room);
    services.SequenceManager_UpdateAll(room);
    services.SequenceManager_PerformRoomEvent(room, kStep_Normal);
  }

  // Step, then the sprite messages of this update.
  services.HandleStep(kStep_Normal);
  if (Check()) return;
  services.Sprite_DispatchMessageEvents();
  services.Sprite_ResetMessageQueue();

  // Movement: the physics world steps the room when it has one, else plain
  // movement.
  {
    ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_Movement);
    if (room && CRoom_HasPhysicsWorld(room)) {
      services.PhysicsWorldUpdate(room, Run_GetGameSpeed(), anyOnPath);
    } else {
      services.Instance_MoveAll();
    }
  }
  if (Check()) return;

  // Other events, asynchronous results, collisions (left to the physics world
  // when the room has one), then the sequences' End Step and End Step.
  services.HandleOther();
  if (Check()) return;
  services.AsyncRequest_Pump();
  if (Check()) return;
  if (!(room && CRoom_HasPhysicsWorld(room))) {
    services.HandleCollision();
    if (Check()) return;
  }
  if (room) services.SequenceManager_PerformRoomEvent(room, kStep_End);
  services.HandleStep(kStep_End);
  if (Check()) return;

  // Particles.
  services.ParticleSystem_UpdateAll();

  // The live wallpaper's companion link, last.
  if (g_CommandLine.wallpaper) Wallpaper_Process();
}

void Run_ClearUpdateQueues() {
  Run_ClearPendingLists();
  g_PendingActivationList.Clear();
  Run_ClearPendingDepthChanges();
  Window_ClearResizeEventPending();
}

int32_t Run_GetPendingActivationCount() { return g_PendingActivationList.Count(); }
int32_t Run_GetPendingObjectChangeCount() { return g_PendingObjectChangeList.Count(); }
int32_t Run_GetPendingLayerMoveCount() { return g_PendingLayerMoves.Count(); }
