// Event dispatch.
#include "Object/Object_Events.h"

#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

int32_t Event_CurrentType = 0;
int32_t Event_CurrentNumber = 0;
int32_t Event_CurrentObject = -1;
int32_t Event_Nesting = 0;
bool g_ArgumentRelative = false;
int64_t Dispatch_Stamp = 0;

namespace {

// Holds one nesting level and the current-event globals for the duration of
// a handler. Both are restored however the handler is left, so a script
// exception that an outer handler survives does not leave the nesting count
// raised or the globals naming an event that is no longer running. An error
// the handler raises names its event, not the engine's work that runs it.
class EventScope {
 public:
  EventScope()
      : m_type(Event_CurrentType), m_number(Event_CurrentNumber), m_object(Event_CurrentObject), m_work(nullptr) {
    ++Event_Nesting;
  }
  ~EventScope() {
    Event_CurrentType = m_type;
    Event_CurrentNumber = m_number;
    Event_CurrentObject = m_object;
    --Event_Nesting;
  }
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;

 private:
  int32_t m_type;
  int32_t m_number;
  int32_t m_object;
  ScopedErrorActivity m_work;
};

// Finds the handler and runs it under the nesting limit.
void RunEvent(CInstance* instance, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
  CObject* object = Object_Get(objectIndex);
  if (!object) return;
  CEvent* event = object->FindEvent(type, subtype);
  if (!event) return;
  EventScope scope;
  if (Event_Nesting > kEventNestingLimit) {
    Runtime_Error("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
    return;
  }
  Event_CurrentType = type;
  Event_CurrentObject = event->m_owner;
  Event_CurrentNumber = subtype;
  if (event->m_pCode) CEvent::Execute(event, instance, other);
}

}  // namespace

void PerformEvent(CInstance* instance, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
  if (!instance) return;
  if (Instance_KindOf(instance) != OBJECT_KIND_INSTANCE) {
    // Reading the instance fields of a struct would read past it: the event
    // is not dispatched, even when the error is only flagged.
    Runtime_Error("Attempt to dispatch event on non-instance object");
    return;
  }
  if (!Run_Room) return;
  if (type == EVENT_CLEANUP) {
    if (g_RuntimePendingError) return;
  } else if (Run_PendingRoom != kNewRoom_None) {
    const bool persistent = (instance->m_instFlags & INSTANCE_PERSISTENT) != 0 || Run_Room->m_persistent;
    const bool allowed = static_cast<uint32_t>(type) < kEventTypeCount && ((kEventsDuringRoomChange >> type) & 1) != 0;
    if (!persistent || !allowed) return;
  }
  RunEvent(instance, other, objectIndex, type, subtype);
}

void PerformInstanceEvent(CInstance* instance, CInstance* other, int32_t type, int32_t subtype) {
  if (!instance) return;
  // A script exception leaving the handler ends the program through the
  // unhandled-exception report (the script's own handler first, when set).
  try {
    PerformEvent(instance, other, instance->object_index, type, subtype);
  } catch (const TGCSLException& exception) {
    Exception_ReportUnhandled(exception);
  }
}

void PerformEventAll(int32_t type, int32_t subtype) {
  if (Run_PendingRoom != kNewRoom_None || !Run_Room) return;
  for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance;) {
    CInstance* next = instance->m_pNext;
    if (instance->IsAlive()) PerformEvent(instance, instance, instance->object_index, type, subtype);
    instance = next;
  }
}

void PerformEventInherited(CInstance* self, CInstance* other) {
  CObject* object = Object_Get(Event_CurrentObject);
  if (!object) {
    Runtime_Error("Attempt to dispatch event on non-instance object");
    return;
  }
  PerformEvent(self, other, object->m_parentIndex, Event_CurrentType, Event_CurrentNumber);
}

void PerformEventNoChecks(CInstance* instance, CInstance* other, int32_t objectIndex, int32_t type, int32_t subtype) {
  RunEvent(instance, other, objectIndex, type, subtype);
}
