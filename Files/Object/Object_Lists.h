// Per-event object lists and the collision pair set.
//
// At game start ObjectLists_Build records, for each event type and subtype,
// the indexes of the objects whose prepared event table holds that event, so a
// frame pass walks only those objects (and each one's direct instances)
// instead of every object. CreateColPairs marks the objects that take part in
// collision events and, when the game uses physics or managed objects,
// collects the pairs of objects with a collision event between them.
#pragma once

#include <cstdint>

#include "Hash/Hash_RobinHood.h"

constexpr int32_t kObjectListTypes = 15;
constexpr int32_t kObjectListSubtypes = 256;

// One list: ascending object indexes. Grows by 5 entries when full.
struct ObjectEventList {
  int32_t m_capacity;
  int32_t* m_pObjects;
};

struct ObjectListTable {
  int32_t m_count[kObjectListTypes][kObjectListSubtypes];
  ObjectEventList m_list[kObjectListTypes][kObjectListSubtypes];
};
extern ObjectListTable ObjectLists;

// Number of objects listed for (type, subtype); 0 outside the table.
inline int32_t ObjectLists_Count(int32_t type, int32_t subtype) {
  if (static_cast<uint32_t>(type) >= kObjectListTypes || static_cast<uint32_t>(subtype) >= kObjectListSubtypes) {
    return 0;
  }
  return ObjectLists.m_count[type][subtype];
}
// The object indexes listed for (type, subtype); only the first
// ObjectLists_Count entries are meaningful.
inline const int32_t* ObjectLists_Objects(int32_t type, int32_t subtype) {
  return ObjectLists.m_list[type][subtype].m_pObjects;
}

// Builds every list (types 0-3, 5-10, 13 and 14; collision and clean-up lists
// stay empty), then calls CreateColPairs. Called at every game start.
void ObjectLists_Build();
// Zeroes the counts of a type and fills subtypes 0..lastSubtype: an object is
// listed when its map holds the event with code (for alarms, with or without).
void ObjectLists_BuildType(int32_t type, int32_t lastSubtype);
// Frees every list and empties g_CollisionPairSet (shutdown).
void ObjectLists_Free();

// The collision pair set: key (max(a, b) << 32) | min(a, b).
struct CollisionPairTraits {
  using Key = uint64_t;
  using Value = uint8_t;
  static constexpr bool kHasReplaceCallback = false;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(uint64_t key) { return static_cast<uint32_t>((key * 0x9E3779B97F4A7C55ull) >> 32) + 1u; }
  static bool Equal(uint64_t a, uint64_t b) { return a == b; }
};
using CollisionPairSet = RobinHoodMap<CollisionPairTraits>;
extern CollisionPairSet g_CollisionPairSet;

inline uint64_t CollisionPair_Key(uint32_t a, uint32_t b) {
  const uint64_t hi = a > b ? a : b;
  const uint64_t lo = a > b ? b : a;
  return (hi << 32) | lo;
}
inline bool CollisionPair_Contains(uint32_t a, uint32_t b) {
  return g_CollisionPairSet.Contains(CollisionPair_Key(a, b));
}

// Flags the objects that take part in collision events and collects the pairs
// when the game has managed or physics objects or the header's feature word
// (g_HeaderFeatureFlags) has bit 57.
void CreateColPairs();
