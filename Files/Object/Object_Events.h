// Event dispatch: every event that runs on an instance passes through
// PerformEvent, which decides whether the event may run now (the room-change
// gate), finds the handler in the object's prepared table, guards against
// runaway nesting and exposes the running event through the current-event
// globals (event_type, event_number, event_object).
#pragma once

#include <cstdint>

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
// Event passes of the frame (stand-ins in Object_Stubs.cpp until the event
// passes land).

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

// Step passes (subtype 0 Step, 1 Begin Step, 2 End Step) and the other event passes.
void HandleStep(int32_t subtype);
void HandleAlarm();
void Keyboard_HandleEvents();
void HandleMouse();
void HandleOther();
void HandleCollision();
// Mouse event (6, subtype) on every eligible instance of the objects listed
// for it, with one pass stamp (the plain walker).
void PerformMouseEvent(int32_t subtype);

// Clears the two event-phase flags (sets them to 1) at room end.
void Event_ResetPhaseFlags();
