// The lookup tables of the sequence code, all over the engine's Robin Hood
// map (Hash/Hash_RobinHood.h): a keyframe's channels, the global track
// registry, a track's tags and a sequence instance's per-path tables, with the
// sequence path that keys the last ones.
#pragma once

#include <cstdint>

#include "Hash/Hash_RobinHood.h"

class CTrackKeyBase;
class CSequenceBaseTrack;
class TrackTag;

// A copy of the sequence path stack: the chain of sequences, tracks and keys
// that led to one track. Plain data so that map slots can move it as bytes;
// whoever holds a path frees it (Free), a path-keyed map frees the paths it
// holds.
struct SequencePath {
  int32_t count = 0;
  void** items = nullptr;

  // h = 0; for item t: k = (t + 7) & 31, a = low 32 bits of item t,
  // h ^= (a << (31 - k)) | (a >> k). The shift is by 31 - k, not 32 - k: the
  // term is not a rotation of a.
  uint32_t Hash() const {
    uint32_t h = 0;
    for (int32_t t = 0; t < count; ++t) {
      const uint32_t k = static_cast<uint32_t>(t + 7) & 31u;
      const auto a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(items[t]));
      h ^= (a << (31u - k)) | (a >> k);
    }
    return h;
  }
  // The same objects in the same order (two empty paths are equal).
  bool operator==(const SequencePath& other) const {
    if (count != other.count) return false;
    for (int32_t i = 0; i < count; ++i)
      if (items[i] != other.items[i]) return false;
    return true;
  }
  // Frees the array and leaves the path empty.
  void Free();
  // Frees this path's array and takes a copy of the other's items (nothing
  // when assigning a path to itself).
  void Assign(const SequencePath& other);
};

// The global stack of sequence objects being walked: pushed and popped in
// pairs around each walk that needs per-path identity.
struct SequencePathStack {
  int32_t count = 0;
  int32_t capacity = 0;
  void** items = nullptr;

  // Appends; a full array doubles (1 when empty).
  void Push(void* object);
  // Removes the top entry; nothing on an empty stack.
  void Pop();
  // A new path holding the stack's items (out's old array freed first).
  SequencePath* Copy(SequencePath* out) const;
  void Free();
};
extern SequencePathStack g_SequenceTrackPath;

// Channel number -> key; one slot to start with, as a keyframe's map.
struct ChannelMapTraits {
  using Key = int32_t;
  using Value = CTrackKeyBase*;
  static constexpr bool kHasReplaceCallback = false;
  static constexpr bool kFindReturnsEntry = false;
  static constexpr int32_t kMinCapacity = 1;
  static uint32_t Hash(int32_t key) { return Hash_IntKey(key); }
  static bool Equal(int32_t a, int32_t b) { return a == b; }
};
using ChannelMap = RobinHoodMap<ChannelMapTraits>;

// Tag type -> tag (the track owns the tags).
struct TrackTagMapTraits {
  using Key = int32_t;
  using Value = TrackTag*;
  static constexpr bool kHasReplaceCallback = false;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(int32_t key) { return Hash_IntKey(key); }
  static bool Equal(int32_t a, int32_t b) { return a == b; }
};
using TrackTagMap = RobinHoodMap<TrackTagMapTraits>;

// Track id -> track: g_TrackRegistry.
struct TrackRegistryTraits {
  using Key = int32_t;
  using Value = CSequenceBaseTrack*;
  static constexpr bool kHasReplaceCallback = false;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(int32_t key) { return Hash_IntKey(key); }
  static bool Equal(int32_t a, int32_t b) { return a == b; }
};
using TrackRegistryMap = RobinHoodMap<TrackRegistryTraits>;
extern TrackRegistryMap g_TrackRegistry;

// Sequence path -> record. The map owns the arrays of its keys: Insert takes
// the caller's path over (the caller's path is left empty), and a replaced or
// removed entry's path is freed.
//
// The path's hash is mixed before the map takes its low bits for the home
// slot: a path's items are heap addresses a few bytes apart, which the path
// hash leaves in its high bits, so unmixed paths of one walk would all share
// a home slot.
inline uint32_t SequencePath_MixHash(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

template <typename Record>
struct TrackPathMapTraits {
  using Key = SequencePath;
  using Value = Record;
  static constexpr bool kHasReplaceCallback = true;
  static constexpr bool kFindReturnsEntry = true;
  static uint32_t Hash(const SequencePath& path) { return SequencePath_MixHash(path.Hash()); }
  static bool Equal(const SequencePath& a, const SequencePath& b) { return a == b; }
};

template <typename Record>
class TrackPathMap : public RobinHoodMap<TrackPathMapTraits<Record>> {
 public:
  using Base = RobinHoodMap<TrackPathMapTraits<Record>>;
  TrackPathMap() { Base::SetReplaceCallback(&FreeKey); }
  explicit TrackPathMap(int32_t capacity) : TrackPathMap() { Base::Init(capacity); }

  // Adds or replaces the record under the path, taking its array over.
  bool InsertPath(SequencePath* path, const Record& record) {
    if (!Base::Insert(*path, record)) return false;
    *path = SequencePath{};
    return true;
  }

 private:
  static void FreeKey(SequencePath* key, typename Base::Entry*) { key->Free(); }
};
