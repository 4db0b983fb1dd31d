// The event and alarm built-ins: the parent's version of the running event,
// another event of self's object or of any object, user events, events
// delivered later through the asynchronous request pump, and self's alarms.
// Everything runs through the event dispatcher (Object/Object_Events.h),
// which owns inheritance lookup, the nesting limit and the running-event
// globals.
#pragma once

class CInstance;

// event_inherited as compiled scripts call it directly, nearly first in every
// event handler: the running event of the parent of the object that defines
// the running handler, on self with other. One lookup of that object and one
// dispatch; it allocates nothing. Outside an event: "Attempt to dispatch
// event on non-instance object".
void Event_Inherited_Fast(CInstance* self, CInstance* other);

// Registers the event built-ins (event_inherited, event_perform,
// event_perform_async, event_user, event_perform_object), in that order.
void Event_RegisterFunctions();
// Registers alarm_set and alarm_get.
void Alarm_RegisterFunctions();
