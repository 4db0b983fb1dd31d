// The running event's data map (event_data).
#include "Object/Object_Events.h"

namespace {
int32_t s_eventDataMap = -1;
}  // namespace

int32_t Event_GetDataMapIndex() { return s_eventDataMap; }
void Event_SetDataMapIndex(int32_t map) { s_eventDataMap = map; }
