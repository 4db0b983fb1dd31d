// Event and alarm built-ins (see Function_Event.h).
#include "Function/Function_Event.h"

#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Network/Network_Main.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"

// The dispatcher's PerformEventInherited with the object lookup inlined: this
// runs at the top of nearly every handler, so it keeps to one table lookup
// and one dispatch call.
void Event_Inherited_Fast(CInstance* self, CInstance* other) {
  CObject* object = Object_Table ? Object_Table->Find(Event_CurrentObject) : nullptr;
  if (!object) {
    Runtime_Error("Attempt to dispatch event on non-instance object");
    return;
  }
  PerformEvent(self, other, object->m_parentIndex, Event_CurrentType, Event_CurrentNumber);
}

namespace {

// User event n is Other event n + 10.
constexpr int32_t kUserEventBase = 10;

// self as an instance, or null when the caller runs on something else (a
// struct's method, or no self at all).
CInstance* SelfInstance(CInstance* self) {
  return self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE ? self : nullptr;
}

void F_EventInherited(BUILTIN_PARAMS) { Event_Inherited_Fast(self, other); }

void F_EventPerform(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t type = Arg_GetInt32(args, 0);
  const int32_t number = Arg_GetInt32(args, 1);
  PerformInstanceEvent(self, other, type, number);
}

void F_EventPerformObject(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t object = Arg_GetInt32(args, 0);
  const int32_t type = Arg_GetInt32(args, 1);
  const int32_t number = Arg_GetInt32(args, 2);
  PerformEvent(self, other, object, type, number);
}

void F_EventUser(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Summed wide: a number near the top of the range names no event.
  const int64_t number = int64_t(Arg_GetInt32(args, 0)) + kUserEventBase;
  if (number > INT32_MAX) return;
  PerformInstanceEvent(self, other, kEvent_Other, int32_t(number));
}

// Nothing runs now: the map is delivered as the event of that code at the
// next pump, and destroyed after it.
void F_EventPerformAsync(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t kind = Arg_GetInt32(args, 0);
  const int32_t map = Arg_GetInt32(args, 1);
  CreateAsyncEventWithDSMap(map, kind);
}

void F_AlarmSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t index = Arg_GetInt32(args, 0);
  const int32_t value = Arg_GetInt32(args, 1);
  if (CInstance* instance = SelfInstance(self)) instance->SetAlarm(index, value);
}

void F_AlarmGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t index = Arg_GetInt32(args, 0);
  CInstance* instance = SelfInstance(self);
  RValue_SetReal(result, instance ? instance->GetAlarm(index) : -1);
}

const BuiltinFunctionEntry kEventBuiltins[] = {
    {"event_inherited", F_EventInherited, 0},
    {"event_perform", F_EventPerform, 2},
    {"event_perform_async", F_EventPerformAsync, 2},
    {"event_user", F_EventUser, 1},
    {"event_perform_object", F_EventPerformObject, 3},
};

const BuiltinFunctionEntry kAlarmBuiltins[] = {
    {"alarm_set", F_AlarmSet, 2},
    {"alarm_get", F_AlarmGet, 1},
};

}  // namespace

void Event_RegisterFunctions() { Function_AddTable(kEventBuiltins); }
void Alarm_RegisterFunctions() { Function_AddTable(kAlarmBuiltins); }
