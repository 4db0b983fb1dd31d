// The update phase of a frame and the pending lists.
#include "Run/Run_Update.h"

#include "Object/Object_Pending.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/ProfilerScope.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"
#include "Debug/Debug_Main.h"
#include "IO/IO_Input.h"
#include "Network/Network_Main.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Particle/Particle_System.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Sequence/Sequence_Main.h"
#include "Sound/Sound_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Time/Time_Source.h"
#include "TimeLine/TimeLine_Main.h"
#include "Run/Run_Services.h"

namespace {

constexpr uint32_t kColour_Update = 0xff0000ffu;
constexpr int kProfilerCategory_Frame = 6;
constexpr int kProfilerId_Movement = 5;
constexpr int kProfilerId_ActiveLists = 7;

std::vector<int32_t> s_depthChangeList;
bool s_resizeEventPending = false;

// Applies the pending lists; true when a room change is pending afterwards
// (the update then returns at once).
bool Check() {
  UpdateActiveLists();
  return New_Room != kNewRoom_None;
}

void RemoveDestroyed() {
  if (g_CurrentRoom) CRoom_RemoveDestroyedInstances(g_CurrentRoom, false);
}

class OverlayScope {
 public:
  OverlayScope(uint32_t colour, const char* name) { Run_Services().DebugOverlay_BeginScope(colour, name); }
  ~OverlayScope() { Run_Services().DebugOverlay_EndScope(); }
  OverlayScope(const OverlayScope&) = delete;
  OverlayScope& operator=(const OverlayScope&) = delete;
};

}  // namespace

void Run_Update() {
  OverlayScope overlay(kColour_Update, "Update");
  CRoom* room = g_CurrentRoom;

  // 1. The window was resized: Draw 65 on every instance.
  if (s_resizeEventPending) {
    s_resizeEventPending = false;
    RemoveDestroyed();
    Run_Services().PerformEventAll(kEvent_Draw, kDraw_WindowResize);
    UpdateActiveLists();
    RemoveDestroyed();
  }

  // 2. Previous positions and sprite animation.
  bool anyTimelineRunning = false;
  bool anyOnPath = false;
  Run_Services().Instance_SavePreviousAndAnimateAll(&anyTimelineRunning, &anyOnPath);

  // 3. Sprite layer elements and the sequences' begin step.
  if (room) {
    Run_Services().CRoom_StepSpriteElements(room);
    Run_Services().SequenceManager_PerformRoomEvent(room, kStep_Begin);
  }

  // 4 to 11.
  Run_Services().HandleStep(kStep_Begin);
  if (Check()) return;
  Run_Services().Network_Update();
  if (Check()) return;
  if (anyTimelineRunning) {
    Run_Services().Timeline_Step();
    if (Check()) return;
  }
  Run_Services().TimeSource_Step();
  if (Check()) return;
  Run_Services().HandleAlarm();
  if (Check()) return;
  Run_Services().Keyboard_HandleEvents();
  if (Check()) return;
  Run_Services().Joystick_HandleEvents();
  if (Check()) return;
  Run_Services().HandleMouse();
  if (Check()) return;

  // 12. Layer scripts, sequence instances and the sequences' step.
  if (room) {
    Run_Services().Layer_RunScriptElements(room);
    Run_Services().SequenceManager_UpdateAll(room);
    Run_Services().SequenceManager_PerformRoomEvent(room, kStep_Normal);
  }

  // 13, 14.
  Run_Services().HandleStep(kStep_Normal);
  if (Check()) return;
  Run_Services().Sprite_DispatchMessageEvents();
  Run_Services().Sprite_ResetMessageQueue();

  // 15. Movement: the physics world steps the room when it has one.
  {
    ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_Movement);
    if (room && CRoom_HasPhysicsWorld(room)) {
      Run_Services().PhysicsWorldUpdate(room, Run_GetGameSpeed(), anyOnPath);
    } else {
      Run_Services().Instance_MoveAll();
    }
  }
  if (Check()) return;

  // 16 to 19.
  Run_Services().HandleOther();
  if (Check()) return;
  Run_Services().AsyncRequest_Pump();
  if (Check()) return;
  if (!(room && CRoom_HasPhysicsWorld(room))) {
    Run_Services().HandleCollision();
    if (Check()) return;
  }
  if (room) Run_Services().SequenceManager_PerformRoomEvent(room, kStep_End);
  Run_Services().HandleStep(kStep_End);
  if (Check()) return;

  // 20.
  Run_Services().ParticleSystem_UpdateAll();
}

void UpdateActiveLists() {
  ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_ActiveLists);
  Run_ApplyActivationChanges();
  // Entries added while a list is applied are applied in the same pass.
  for (int32_t i = 0; i < g_PendingObjectChangeList.Count(); ++i) Run_Services().CInstance_ApplyObjectChange(g_PendingObjectChangeList[i]);
  g_PendingObjectChangeList.Clear();
  for (int32_t i = 0; i < g_PendingLayerMoves.Count(); ++i) Run_Services().Layer_MoveInstance(g_CurrentRoom, g_PendingLayerMoves[i]);
  g_PendingLayerMoves.Clear();
  for (size_t i = 0; i < s_depthChangeList.size(); ++i) Run_Services().ParticleSystem_ApplyDepthChange(s_depthChangeList[i]);
  s_depthChangeList.clear();
  Run_Services().Audio_ApplyPendingCommands();
}

void Run_ApplyActivationChanges() {
  if (g_PendingActivationList.Count() == 0) return;
  if (g_CurrentRoom) CRoom_ApplyActivation(g_CurrentRoom);
  g_PendingActivationList.Clear();
}

void Run_ClearActivationList() { g_PendingActivationList.Clear(); }

void Run_ClearUpdateQueues() {
  Run_ClearPendingLists();
  g_PendingActivationList.Clear();
  s_depthChangeList.clear();
  s_resizeEventPending = false;
}

void Run_AddPendingDepthChange(int32_t particleSystem) { s_depthChangeList.push_back(particleSystem); }
int32_t Run_GetPendingActivationCount() { return g_PendingActivationList.Count(); }
int32_t Run_GetPendingObjectChangeCount() { return g_PendingObjectChangeList.Count(); }
int32_t Run_GetPendingLayerMoveCount() { return g_PendingLayerMoves.Count(); }
int32_t Run_GetPendingDepthChangeCount() { return static_cast<int32_t>(s_depthChangeList.size()); }

void Run_SetWindowResizeEventPending() { s_resizeEventPending = true; }
bool Run_IsWindowResizeEventPending() { return s_resizeEventPending; }

// ---------------------------------------------------------------------------

SpriteAnimation Instance_AdvanceImageIndex(float imageIndex, float loopOffset, float imageSpeed, bool hasSprite,
                                           int32_t frameCount, SpriteSpeedType speedType, float spriteSpeed,
                                           int32_t gameSpeed) {
  SpriteAnimation a;
  a.imageIndex = imageIndex;
  a.loopOffset = loopOffset;
  if (!hasSprite) {
    a.imageIndex += imageSpeed;
    frameCount = 0;
  } else if (speedType == SpriteSpeedType::FramesPerGameFrame) {
    a.imageIndex += imageSpeed * spriteSpeed;
  } else if (gameSpeed != 0) {
    a.imageIndex += spriteSpeed / static_cast<float>(gameSpeed) * imageSpeed;
  }
  const float n = static_cast<float>(frameCount);
  if (a.imageIndex >= n) {
    a.imageIndex -= n;
    a.loopOffset += n;
    a.animationEnd = true;
  } else if (a.imageIndex < 0.0f) {
    a.imageIndex += n;
    a.loopOffset -= n;
    a.animationEnd = true;
  }
  return a;
}

double Sequence_HeadForImageIndex(float imageIndex, int32_t frameCount, int32_t keyframeCount,
                                  const float* keyframePositions, const float* keyframeLengths, double epsilon) {
  if (frameCount <= 0 || keyframeCount <= 0 || !keyframePositions || !keyframeLengths) return 0.0;
  double f = static_cast<double>(imageIndex) / frameCount;
  f -= std::trunc(f);
  if (f < 0.0) f += 1.0;
  const double h = f * keyframeCount;
  int32_t k = static_cast<int32_t>(h);
  double r = h - k;
  if (r + epsilon >= 1.0) {
    ++k;
    r = 0.0;
  }
  k = std::clamp(k, 0, keyframeCount - 1);
  return keyframePositions[k] + r * keyframeLengths[k];
}
