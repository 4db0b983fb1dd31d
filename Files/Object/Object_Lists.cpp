// Per-event object lists and the collision pair set.
#include "Object/Object_Lists.h"

#include "Base/Base_Console.h"
#include "Object/Object_Class.h"
#include "Room/Room_Current.h"
#include "Timing/Timing.h"

// Collects, for each event type and subtype, the indexes of the objects that hold the event, and
// marks the objects that take part in collisions. Counts and arrays are kept apart: a rebuild
// resets the counts and refills the arrays it already has, so a capacity may exceed its count. The
// pair set is emptied and filled again on each build.
ObjectListTable ObjectLists = {};
CollisionPairSet g_CollisionPairSet;

namespace {

constexpr int32_t kListGrowth = 5;

// count is the matching cell of m_count. The array grows 0, 5, 10 and so on; if memory runs out,
// the list keeps its old pointer, capacity and count.
bool Append(ObjectEventList& list, int32_t& count, int32_t objectIndex) {
  if (count >= list.m_capacity) {
    const int32_t capacity = list.m_capacity + kListGrowth;
    auto* grown = static_cast<int32_t*>(MemRealloc(list.m_pObjects, sizeof(int32_t) * static_cast<size_t>(capacity)));
    if (!grown) return false;
    list.m_pObjects = grown;
    list.m_capacity = capacity;
  }
  list.m_pObjects[count++] = objectIndex;
  return true;
}

}  // namespace

void ObjectLists_BuildType(int32_t type, int32_t lastSubtype) {
  // The unsigned cast turns a negative type into a huge number, so one test rejects both ends.
  if (static_cast<uint32_t>(type) >= kObjectListTypes) return;
  if (lastSubtype >= kObjectListSubtypes) lastSubtype = kObjectListSubtypes - 1;
  for (int32_t s = 0; s < kObjectListSubtypes; ++s) ObjectLists.m_count[type][s] = 0;
  // One walk over each object's map in ascending object order lists the
  // objects of every subtype in ascending order.
  for (int32_t i = 0; i < g_ObjectCount; ++i) {
    CObject* o = Object_Get(i);
    if (!o) continue;
    o->m_events.ForEach([&](EventMap::Entry& e) {
      if (Event_KeyType(e.key) != type) return;
      const int32_t s = Event_KeySubtype(e.key);
      if (s < 0 || s > lastSubtype) return;
      // HandleAlarm counts alarms down only for listed objects, so an alarm event without code
      // must still be listed or its alarm would stand still.
      if (!e.value->m_pCode && type != EVENT_ALARM) return;
      Append(ObjectLists.m_list[type][s], ObjectLists.m_count[type][s], i);
    });
  }
}

void ObjectLists_Build() {
  ObjectLists_BuildType(EVENT_CREATE, 0);
  ObjectLists_BuildType(EVENT_DESTROY, 0);
  ObjectLists_BuildType(EVENT_ALARM, 12);
  ObjectLists_BuildType(EVENT_STEP, 16);
  for (int32_t s = 0; s < kObjectListSubtypes; ++s) ObjectLists.m_count[EVENT_COLLISION][s] = 0;
  ObjectLists_BuildType(EVENT_KEYBOARD, 128);
  ObjectLists_BuildType(EVENT_MOUSE, 128);
  ObjectLists_BuildType(EVENT_OTHER, 128);
  ObjectLists_BuildType(EVENT_DRAW, 77);
  ObjectLists_BuildType(EVENT_KEYPRESS, 128);
  ObjectLists_BuildType(EVENT_KEYRELEASE, 128);
  ObjectLists_BuildType(EVENT_GESTURE, 128);
  ObjectLists_BuildType(EVENT_PRE_CREATE, 0);
  CreateColPairs();
}

void ObjectLists_Free() {
  for (int32_t t = 0; t < kObjectListTypes; ++t) {
    for (int32_t s = 0; s < kObjectListSubtypes; ++s) {
      ObjectEventList& list = ObjectLists.m_list[t][s];
      // Capacity becomes nonzero only after a successful Append, so it tells whether there is an
      // array to free.
      if (list.m_capacity != 0) MemFree(list.m_pObjects);
      list.m_capacity = 0;
      list.m_pObjects = nullptr;
      ObjectLists.m_count[t][s] = 0;
    }
  }
  g_CollisionPairSet.Clear();
}

void CreateColPairs() {
  const int64_t t0 = Clock_GetMicroseconds();
  g_CollisionPairSet.Clear();
  bool usePairs = g_ManagedObjectsPresent;
  for (int32_t i = 0; !usePairs && i < g_ObjectCount; ++i) {
    CObject* o = Object_Get(i);
    if (o && o->m_usesPhysics) usePairs = true;
  }
  const bool collectPairs = ((static_cast<uint64_t>(g_HeaderFeatureFlags) >> 57) & 1) != 0 || usePairs;

  int32_t withEvents = 0;
  for (int32_t i = 0; i < g_ObjectCount; ++i) {
    CObject* o = Object_Get(i);
    if (!o) continue;
    bool counted = false;
    o->m_events.ForEach([&](EventMap::Entry& e) {
      if (Event_KeyType(e.key) != EVENT_COLLISION) return;
      o->m_flags |= OBJECT_COLLISION_EVENTS;
      if (collectPairs && !counted) {
        counted = true;
        ++withEvents;
      }
      // The subtype of a collision event is the index of the object collided with. That object is
      // flagged too, even if it has no collision event of its own.
      const int32_t otherIndex = Event_KeySubtype(e.key);
      CObject* other = Object_Get(otherIndex);
      if (!other) return;
      other->m_flags |= OBJECT_COLLISION_EVENTS;
      if (collectPairs) {
        // The key ignores order: an event of 3 against 7 and one of 7 against 3 both give (7 <<
        // 32) | 3.
        g_CollisionPairSet.Insert(
            CollisionPair_Key(static_cast<uint32_t>(i), static_cast<uint32_t>(otherIndex)), 1);
      }
    });
  }
  const int64_t t1 = Clock_GetMicroseconds();
  const int64_t took = t1 - t0;
  g_pOutputConsole->Output(
      "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final size "
      "%d\n",
      static_cast<double>(took / 1000) / 1000.0, static_cast<long long>(took), g_ObjectCount, 0, withEvents, 0,
      g_CollisionPairSet.Count());
}
