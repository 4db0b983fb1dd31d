// The frame's event passes (see Object_Events.h) and the instance work of the
// update around them: previous positions and sprite animation before the
// passes, plain movement after Step, object changes between passes.
//
// Sections: the walker; Step and alarms; keyboard; mouse; asynchronous
// events; the update's instance work.
#include "Code/Code_Runtime.h"
#include "Debug/Debug_Main.h"
#include "IO/IO_Input.h"
#include "Network/Network_Main.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Object/Object_Passes.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Base/Base_EngineServices.h"
#include "Sequence/Sequence_Main.h"
#include "Sprite/Sprite_Animation.h"

namespace {

constexpr int kProfilerId_HandleStep = 4;
constexpr int kProfilerId_HandleAlarm = 8;
constexpr int kProfilerId_HandleMouse = 9;

// The mouse position in the room, as the mouse pass last read it.
int32_t s_mouseX = 0;
int32_t s_mouseY = 0;
int32_t s_mousePreviousX = 0;
int32_t s_mousePreviousY = 0;

int64_t TakeStamp() { return Dispatch_Stamp++; }


// The plain walker: one stamp, the event on every eligible instance.
void Walk(int32_t type, int32_t subtype) {
  const int64_t stamp = TakeStamp();
  Pass_ForEachListed(type, subtype, [&](CInstance* instance) {
    if (Pass_Eligible(instance, stamp)) PerformInstanceEvent(instance, instance, type, subtype);
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Step and alarms.

void HandleStep(int32_t subtype) {
  ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_HandleStep);
  Walk(EVENT_STEP, subtype);
}

void HandleAlarm() {
  ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_HandleAlarm);
  const int64_t stamp = TakeStamp();
  for (int32_t i = 0; i < kInstanceAlarmCount; ++i) {
    Pass_ForEachListed(EVENT_ALARM, i, [&](CInstance* instance) {
      if (!Pass_Eligible(instance, stamp)) return;
      int32_t& alarm = instance->alarm[i];
      if (alarm >= 0) --alarm;
      // The handler sees 0 and may set the alarm again.
      if (alarm == 0) PerformInstanceEvent(instance, instance, EVENT_ALARM, i);
    });
  }
}

// ---------------------------------------------------------------------------
// Keyboard.

void PerformKeyboardEvent(int32_t key) { Walk(EVENT_KEYBOARD, key); }
void PerformKeyPressEvent(int32_t key) { Walk(EVENT_KEYPRESS, key); }
void PerformKeyReleaseEvent(int32_t key) { Walk(EVENT_KEYRELEASE, key); }

void HandleKeyboard() {
  if (DebugOverlay_WantsKeyboard()) return;
  const IO_InputReads& input = IO_Reads();
  bool anyHeld = input.AnyDownRecorded();
  bool anyPressed = input.AnyPressedRecorded();
  bool anyReleased = input.AnyReleasedRecorded();
  for (int32_t key = 8; key <= 255; ++key) {
    const bool pressed = input.KeyPressed(key);
    if (pressed || input.KeyDown(key)) {
      PerformKeyboardEvent(key);
      anyHeld = true;
      if (pressed) {
        PerformKeyPressEvent(key);
        anyPressed = true;
      }
    }
    if (input.KeyReleased(key)) {
      PerformKeyReleaseEvent(key);
      anyReleased = true;
    }
  }
  PerformKeyboardEvent(anyHeld ? kKey_Any : kKey_None);
  PerformKeyPressEvent(anyPressed ? kKey_Any : kKey_None);
  PerformKeyReleaseEvent(anyReleased ? kKey_Any : kKey_None);
}

// ---------------------------------------------------------------------------
// Mouse.

void PerformMouseEvent(int32_t subtype) { Walk(EVENT_MOUSE, subtype); }

void HandleMouseInstance(int32_t subtype) {
  const int64_t stamp = TakeStamp();
  const float mx = static_cast<float>(s_mouseX);
  const float my = static_cast<float>(s_mouseY);
  Pass_ForEachListed(EVENT_MOUSE, subtype, [&](CInstance* instance) {
    if (Pass_Eligible(instance, stamp) && instance->CollisionPoint(mx, my, true)) {
      PerformInstanceEvent(instance, instance, EVENT_MOUSE, subtype);
    }
  });
}

void HandleMouseEnterLeave() {
  // Hover update. The creation stamp doubles as a visited mark, so an
  // instance whose object listens for both Enter and Leave is updated once.
  const int64_t stamp = TakeStamp();
  const float mx = static_cast<float>(s_mouseX);
  const float my = static_cast<float>(s_mouseY);
  auto update = [&](CInstance* instance) {
    if ((instance->m_instFlags & INSTANCE_NOT_ALIVE) != 0 || instance->m_creationStamp >= stamp) return;
    instance->m_creationStamp = stamp;
    const uint16_t c = instance->CollisionPoint(mx, my, true) ? HOVER_OVER : HOVER_NOT_OVER;
    instance->m_hoverState = static_cast<uint16_t>((((instance->m_hoverState & 3) ^ c) << 2) | c);
  };
  Pass_ForEachListed(EVENT_MOUSE, kMouse_Enter, update);
  if (ObjectLists_Count(EVENT_MOUSE, kMouse_Leave) != 0) Pass_ForEachListed(EVENT_MOUSE, kMouse_Leave, update);

  const int64_t enterStamp = TakeStamp();
  Pass_ForEachListed(EVENT_MOUSE, kMouse_Enter, [&](CInstance* instance) {
    const uint16_t entered = HOVER_ENTERED | HOVER_OVER;
    if (Pass_Eligible(instance, enterStamp) && (instance->m_hoverState & entered) == entered) {
      PerformInstanceEvent(instance, instance, EVENT_MOUSE, kMouse_Enter);
    }
  });
  const int64_t leaveStamp = TakeStamp();
  Pass_ForEachListed(EVENT_MOUSE, kMouse_Leave, [&](CInstance* instance) {
    const uint16_t left = HOVER_LEFT | HOVER_NOT_OVER;
    if (Pass_Eligible(instance, leaveStamp) && (instance->m_hoverState & left) == left) {
      PerformInstanceEvent(instance, instance, EVENT_MOUSE, kMouse_Leave);
    }
  });
}

void HandleMouse() {
  if (DebugOverlay_WantsMouse()) return;
  ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_HandleMouse);
  Gesture_ProcessTouches();
  const IO_InputReads& input = IO_Reads();
  s_mousePreviousX = s_mouseX;
  s_mousePreviousY = s_mouseY;
  s_mouseX = input.MouseRoomX(0);
  s_mouseY = input.MouseRoomY(0);

  // Buttons 1..3 (left, right, middle): pressed, then held (or pressed),
  // then released.
  for (int32_t b = 1; b <= 3; ++b) {
    if (!input.ButtonPressed(b, 0)) continue;
    HandleMouseInstance(b + 3);
    PerformMouseEvent(kMouse_AnyPressed);
    PerformMouseEvent(b + 52);
  }
  bool anyDown = false;
  for (int32_t b = 1; b <= 3; ++b) {
    if (!input.ButtonDown(b, 0) && !input.ButtonPressed(b, 0)) continue;
    anyDown = true;
    HandleMouseInstance(b - 1);
    PerformMouseEvent(b + 49);
  }
  if (!anyDown) HandleMouseInstance(kMouse_NoButton);
  for (int32_t b = 1; b <= 3; ++b) {
    if (!input.ButtonReleased(b, 0)) continue;
    HandleMouseInstance(b + 6);
    PerformMouseEvent(kMouse_AnyReleased);
    PerformMouseEvent(b + 55);
  }
  HandleMouseEnterLeave();
  if (input.WheelUp(0)) PerformMouseEvent(kMouse_WheelUp);
  if (input.WheelDown(0)) PerformMouseEvent(kMouse_WheelDown);
}

int32_t Passes_MouseX() { return s_mouseX; }
int32_t Passes_MouseY() { return s_mouseY; }

// ---------------------------------------------------------------------------
// Asynchronous events.

void HandleAsyncEvent(int32_t subtype) {
  if (subtype < 60 || subtype > 80 || subtype == 65 || (subtype >= 76 && subtype <= 79)) return;
  // The room's sequences first (only the system event has a sequence method).
  SequenceManager_PerformRoomEvent(Run_Room, kEvent_Other, subtype);
  const int64_t stamp = TakeStamp();
  Pass_ForEachListed(EVENT_OTHER, subtype, [&](CInstance* instance) {
    if (!Pass_Eligible(instance, stamp)) return;
    // No room-change gate: the result arrives whatever the room is doing. A
    // script exception is reported as for any other event, with the request
    // lock released first when the pump delivers the event.
    try {
      PerformEventNoChecks(instance, instance, instance->object_index, EVENT_OTHER, subtype);
    } catch (const TGCSLException& exception) {
      AsyncEvent_ReportException(exception);
    }
  });
}

// ---------------------------------------------------------------------------
// The update's instance work.

void Instance_SavePreviousAndAnimateAll(bool* anyTimelineRunning, bool* anyOnPath) {
  bool timeline = false;
  bool onPath = false;
  if (Run_Room) {
    for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance;) {
      CInstance* next = instance->m_pNext;
      instance->xprevious = instance->x;
      instance->yprevious = instance->y;
      if (PathTimelineState* state = instance->m_pPathTimeline) {
        state->path_positionprevious = state->path_position;
        if (state->path_index >= 0) onPath = true;
      }
      if (instance->m_instFlags & INSTANCE_TIMELINE_RUNNING) timeline = true;
      Instance_AnimateSprite(instance);
      instance = next;
    }
  }
  if (anyTimelineRunning) *anyTimelineRunning = timeline;
  if (anyOnPath) *anyOnPath = onPath;
}

void HandleInstanceMovement() {
  if (!Run_Room) return;
  const int64_t stamp = TakeStamp();
  for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance;) {
    CInstance* next = instance->m_pNext;
    instance->ApplyFrictionGravity();
    if (instance->AdvancePath() && instance->m_creationStamp <= stamp) {
      PerformInstanceEvent(instance, instance, EVENT_OTHER, EVENT_OTHER_END_OF_PATH);
    }
    instance->SetPosition(instance->x + instance->hspeed, instance->y + instance->vspeed);
    instance = next;
  }
}

void CInstance_ApplyObjectChange(CInstance* instance) {
  if (!instance) return;
  instance->ApplyObjectChange();
  instance->m_instFlags &= ~INSTANCE_OBJECT_CHANGE_PENDING;
}
