// The update phase of a frame and the pending lists.
#include "Run/Run_Update.h"

#include "Object/Object_Pending.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Platform/ProfilerScope.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"
#include "Run/Run_UpdateStubs.h"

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
  OverlayScope(uint32_t colour, const char* name) { DebugOverlay_BeginScope(colour, name); }
  ~OverlayScope() { DebugOverlay_EndScope(); }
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
    PerformEventAll(kEvent_Draw, kDraw_WindowResize);
    UpdateActiveLists();
    RemoveDestroyed();
  }

  // 2. Previous positions and sprite animation.
  bool anyTimelineRunning = false;
  bool anyOnPath = false;
  Instance_SavePreviousAndAnimateAll(&anyTimelineRunning, &anyOnPath);

  // 3. Sprite layer elements and the sequences' begin step.
  if (room) {
    CRoom_StepSpriteElements(room);
    SequenceManager_PerformRoomEvent(room, kStep_Begin);
  }

  // 4 to 11.
  HandleStep(kStep_Begin);
  if (Check()) return;
  Network_Update();
  if (Check()) return;
  if (anyTimelineRunning) {
    Timeline_Step();
    if (Check()) return;
  }
  TimeSource_Step();
  if (Check()) return;
  HandleAlarm();
  if (Check()) return;
  Keyboard_HandleEvents();
  if (Check()) return;
  Joystick_HandleEvents();
  if (Check()) return;
  HandleMouse();
  if (Check()) return;

  // 12. Layer scripts, sequence instances and the sequences' step.
  if (room) {
    Layer_RunScriptElements(room);
    SequenceManager_UpdateAll(room);
    SequenceManager_PerformRoomEvent(room, kStep_Normal);
  }

  // 13, 14.
  HandleStep(kStep_Normal);
  if (Check()) return;
  Sprite_DispatchMessageEvents();
  Sprite_ResetMessageQueue();

  // 15. Movement: the physics world steps the room when it has one.
  {
    ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_Movement);
    if (room && CRoom_HasPhysicsWorld(room)) {
      PhysicsWorldUpdate(room, Run_GetGameSpeed(), anyOnPath);
    } else {
      Instance_MoveAll();
    }
  }
  if (Check()) return;

  // 16 to 19.
  HandleOther();
  if (Check()) return;
  AsyncRequest_Pump();
  if (Check()) return;
  if (!(room && CRoom_HasPhysicsWorld(room))) {
    HandleCollision();
    if (Check()) return;
  }
  if (room) SequenceManager_PerformRoomEvent(room, kStep_End);
  HandleStep(kStep_End);
  if (Check()) return;

  // 20.
  ParticleSystem_UpdateAll();
}

void UpdateActiveLists() {
  ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_ActiveLists);
  Run_ApplyActivationChanges();
  // Entries added while a list is applied are applied in the same pass.
  for (int32_t i = 0; i < g_PendingObjectChangeList.Count(); ++i) CInstance_ApplyObjectChange(g_PendingObjectChangeList[i]);
  g_PendingObjectChangeList.Clear();
  for (int32_t i = 0; i < g_PendingLayerMoves.Count(); ++i) Layer_MoveInstance(g_CurrentRoom, g_PendingLayerMoves[i]);
  g_PendingLayerMoves.Clear();
  for (size_t i = 0; i < s_depthChangeList.size(); ++i) ParticleSystem_ApplyDepthChange(s_depthChangeList[i]);
  s_depthChangeList.clear();
  Audio_ApplyPendingCommands();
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
