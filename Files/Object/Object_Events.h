// Event dispatch: every event that runs on an instance passes through
// PerformEvent, which decides whether the event may run now (the room-change
// gate), finds the handler in the object's prepared table, guards against
// runaway nesting and exposes the running event through the current-event
// globals (event_type, event_number, event_object).
#pragma once

#include <cstdint>

#include "Base/Base_ErrorReport.h"

class CInstance;

// The running event: type, subtype and the object that defines its handler
// (an ancestor for an inherited event). -1 object outside any event.
extern int32_t Event_CurrentType;
extern int32_t Event_CurrentNumber;
extern int32_t Event_CurrentObject;
// PerformEvent calls whose handler was found and that have not returned.
extern int32_t Event_Nesting;
// Read by argument_relative; false while any event's code runs.
extern bool g_ArgumentRelative;

// The current-event globals set for a scope (a layer's or camera's script, a
// room's teardown) and restored however the scope is left (a script error may
// throw). An error raised in the scope names this event, not the engine's
// work around it.
class EventContextScope {
 public:
  EventContextScope(int32_t object, int32_t type, int32_t number)
      : m_object(Event_CurrentObject), m_type(Event_CurrentType), m_number(Event_CurrentNumber), m_work(nullptr) {
    Event_CurrentObject = object;
    Event_CurrentType = type;
    Event_CurrentNumber = number;
  }
  ~EventContextScope() {
    Event_CurrentObject = m_object;
    Event_CurrentType = m_type;
    Event_CurrentNumber = m_number;
  }
  EventContextScope(const EventContextScope&) = delete;
  EventContextScope& operator=(const EventContextScope&) = delete;

 private:
  int32_t m_object, m_type, m_number;
  ScopedErrorActivity m_work;
};

// The dispatch stamp: every pass takes one, and an instance takes the current
// value as its creation stamp, so an instance made during a pass first takes
// part in the next one.
extern int64_t Dispatch_Stamp;

// Deeper nesting is refused with a run-time error.
constexpr int32_t kEventNestingLimit = 32;

// Bit mask over event types 0..14 of the events that may run on a persistent
// instance (or in a persistent room) while a room change is pending: Create,
// Destroy, Alarm, Other and Pre Create.
constexpr uint32_t kEventsDuringRoomChange = 0x4087;

// Runs event (type, subtype) of object `objectIndex` on `instance` as self
// with `other` as other. Nothing without a current room, for an object
// without the event, or when the room-change gate holds the event back.
void PerformEvent(CInstance* instance, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);
// PerformEvent with the instance's own object; nothing for a null instance.
void PerformInstanceEvent(CInstance* instance, CInstance* other, int32_t type, int32_t subtype);
// The event on every alive instance of the current room's active list, in
// list order; nothing while a room change is pending or without a room.
void PerformEventAll(int32_t type, int32_t subtype);
// The core of event_inherited: the running event (type and number) of the
// parent of the object that defines the running handler, on self with other.
// A chain of calls climbs one ancestor per call. Outside an event: the
// non-instance error.
void PerformEventInherited(CInstance* self, CInstance* other);
// PerformEvent without the instance check, the room and the room-change gate
// (asynchronous events).
void PerformEventNoChecks(CInstance* instance, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype);

// ---------------------------------------------------------------------------
// Event passes of the frame (Object_Passes.cpp; HandleOther stands in until
// the boundary events land). Each pass takes one dispatch stamp, walks the
// objects listed for its event (ObjectLists) and, for each, the object's
// direct instances, skipping instances that are not alive or were made after
// the stamp was taken; the event runs through PerformInstanceEvent with the
// instance as self and other.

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

// Keyboard subtypes below the key codes.
constexpr int32_t kKey_None = 0;
constexpr int32_t kKey_Any = 1;
// Mouse subtypes.
constexpr int32_t kMouse_NoButton = 3;
constexpr int32_t kMouse_Enter = 10;
constexpr int32_t kMouse_Leave = 11;
constexpr int32_t kMouse_AnyPressed = 12;
constexpr int32_t kMouse_AnyReleased = 13;
constexpr int32_t kMouse_WheelUp = 60;
constexpr int32_t kMouse_WheelDown = 61;
// Hover-state bits set in the step the mouse came over or left the instance.
constexpr uint16_t HOVER_ENTERED = 4;
constexpr uint16_t HOVER_LEFT = 8;

// Step events of subtype 0 Step, 1 Begin Step or 2 End Step.
void HandleStep(int32_t subtype);
// The twelve alarms, one stamp for all: each alarm at or above 0 counts down
// and fires when it reaches 0.
void HandleAlarm();
// Keyboard, Key Press and Key Release for the keys 8..255 held, pressed or
// released this step, then the any-key (1) or no-key (0) subtypes. Nothing
// while the debug overlay takes the keyboard.
void HandleKeyboard();
// The mouse: the instance events of the buttons on the instances under the
// mouse, the global button events, Enter and Leave, the wheel. Nothing while
// the debug overlay takes the mouse.
void HandleMouse();
void HandleOther();
void HandleCollision();

// The plain walkers of one list (each takes its own stamp).
void PerformKeyboardEvent(int32_t key);
void PerformKeyPressEvent(int32_t key);
void PerformKeyReleaseEvent(int32_t key);
void PerformMouseEvent(int32_t subtype);
// The walker on (6, subtype) that fires only on instances containing the
// mouse position that HandleMouse last read.
void HandleMouseInstance(int32_t subtype);
// Updates every listening instance's hover state, then fires Mouse Enter and
// Mouse Leave where it changed.
void HandleMouseEnterLeave();
// An asynchronous event (Other 60..80 but 65 and 76..79; others are ignored)
// on every instance listening for it, without the room-change gate; a script
// exception leaving it is reported as for other events. Called by the
// subsystems that deliver asynchronous results, after setting async_load.
void HandleAsyncEvent(int32_t subtype);
// The mouse position in the room that HandleMouse last read, and the one
// before it.
int32_t Passes_MouseX();
int32_t Passes_MouseY();

// The ds_map index of the running event's data (event_data: skeleton
// animation, sequence and gesture events); -1 when none. The dispatch of such
// events sets it around each delivery and puts -1 back.
int32_t Event_GetDataMapIndex();
void Event_SetDataMapIndex(int32_t map);
