// The engine's open-addressing hash maps with Robin Hood probing, and the small
// integer and pointer hashes they use.
//
// One template serves every key and value type. A map is a plain record: the
// capacity (a power of two), the count of live entries, the mask, the growth
// threshold (capacity * 0.6 in single precision, truncated), the entry array
// and, except for property maps, a replace callback. Each entry keeps its
// value, its key and its stored hash, so probing and rehashing never hash a
// key again. A stored hash of 0 marks an empty slot; entries with a negative
// hash count as absent everywhere.
//
// Stored hashes are the key's hash with bit 31 cleared. A key whose cleared
// hash comes out as 0 is stored under hash 1 instead, so that no key can ever
// look like an empty slot (the empty text, property id -1 and one int key in
// every 2^31 would otherwise vanish on insert). Lookups always compare the key
// as well as the stored hash: two keys with the same 31-bit hash stay apart.
//
// The map never shrinks on its own; owners that want a smaller table call
// Rehash with the capacity they have computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "MemoryManager/MemoryManager.h"

struct RValue;

// ---------------------------------------------------------------------------
// Hash functions (32-bit, wrapping). Callers clear bit 31 themselves.

// Golden-ratio multiplicative hash of an int key: k * 0x9E3779B1 + 1.
inline uint32_t Hash_IntKey(int32_t key) {
  return static_cast<uint32_t>(key) * 0x9E3779B1u + 1u;
}

// Same hash under the name the tag tables use.
inline uint32_t Hash_Int32(int32_t key) { return Hash_IntKey(key); }

inline bool IntKeyEquals(int32_t a, int32_t b) { return a == b; }

// ---------------------------------------------------------------------------
// Key traits. Each gives the key and value types, the raw hash of a key, key
// equality, and whether the map carries a replace callback.

// Object properties: variable id -> value slot. Ids hash as id + 1.
struct PropertyMapTraits {
  using Key = int32_t;
  using Value = RValue*;
  static constexpr bool kHasReplaceCallback = false;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(int32_t id) { return static_cast<uint32_t>(id) + 1u; }
  static bool Equal(int32_t a, int32_t b) { return a == b; }
};

// Object pointer -> pointer. Hash (p >> 6) * 7 + 1 on the low 32 bits.
template <typename KeyPtr, typename ValueType>
struct PtrKeyTraits {
  static_assert(std::is_pointer_v<KeyPtr>, "PtrKeyTraits needs a pointer key");
  using Key = KeyPtr;
  using Value = ValueType;
  static constexpr bool kHasReplaceCallback = true;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(KeyPtr p) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) >> 6) * 7u + 1u);
  }
  static bool Equal(KeyPtr a, KeyPtr b) { return a == b; }
};

// Native function pointer -> record. Hash (p >> 8) + 1; used by the lookup of
// scripts by their compiled function.
template <typename KeyPtr, typename ValueType>
struct FunctionKeyTraits {
  static_assert(std::is_pointer_v<KeyPtr>, "FunctionKeyTraits needs a pointer key");
  using Key = KeyPtr;
  using Value = ValueType;
  static constexpr bool kHasReplaceCallback = true;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(KeyPtr p) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(p) >> 8) + 1u);
  }
  static bool Equal(KeyPtr a, KeyPtr b) { return a == b; }
};

// int32 -> value, hashed with Hash_IntKey.
template <typename ValueType>
struct IntKeyTraits {
  using Key = int32_t;
  using Value = ValueType;
  static constexpr bool kHasReplaceCallback = true;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(int32_t key) { return Hash_IntKey(key); }
  static bool Equal(int32_t a, int32_t b) { return IntKeyEquals(a, b); }
};

// Zero-terminated text -> int32. The map keeps the caller's pointer; it never
// copies or frees the text. Hash: MurmurHash3 (x86, 32-bit, seed 0) of the
// bytes without the terminator. A null key is refused.
struct StringKeyTraits {
  using Key = const char*;
  using Value = int32_t;
  static constexpr bool kHasReplaceCallback = true;
  static constexpr bool kFindReturnsEntry = true;
  static uint32_t Hash(const char* text);
  static bool Equal(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }
  static bool IsValid(const char* text) { return text != nullptr; }
};

// The smallest table of a map: 8, unless the traits name their own
// (`kMinCapacity`, a power of two), as the one-slot channel maps of keyframes do.
template <typename Traits>
constexpr int32_t RobinHoodMinCapacity() {
  if constexpr (requires { Traits::kMinCapacity; }) {
    return Traits::kMinCapacity;
  } else {
    return 8;
  }
}

// ---------------------------------------------------------------------------

template <typename Traits>
class RobinHoodMap {
 public:
  using Key = typename Traits::Key;
  using Value = typename Traits::Value;

  struct Entry {
    Value value;
    Key key;
    int32_t hash;  // 0: empty slot; stored hashes are 1 .. 0x7fffffff
  };
  static_assert(std::is_trivially_copyable_v<Entry>, "map entries are moved as raw bytes");

  // Called as callback(&entry->key, entry) before a value is overwritten,
  // before an entry is removed, for each entry moved by Rehash and for each
  // live entry when the map is cleared or destroyed.
  using ReplaceCallback = void (*)(Key* key, Entry* entry);

  static constexpr int32_t kMinCapacity = RobinHoodMinCapacity<Traits>();
  static constexpr int32_t kMaxCapacity = 1 << 30;

  int32_t m_capacity = 0;
  int32_t m_count = 0;
  int32_t m_mask = 0;
  int32_t m_growThreshold = 0;
  Entry* m_entries = nullptr;

 private:
  struct NoCallback {};
  [[no_unique_address]] std::conditional_t<Traits::kHasReplaceCallback, ReplaceCallback, NoCallback>
      m_replaceCallback{};

 public:
  RobinHoodMap() = default;
  explicit RobinHoodMap(int32_t capacity) { Init(capacity); }
  ~RobinHoodMap() { Destroy(); }
  RobinHoodMap(const RobinHoodMap&) = delete;
  RobinHoodMap& operator=(const RobinHoodMap&) = delete;

  // The hash stored for a key: bit 31 cleared, 0 moved to 1.
  static int32_t HashOf(Key key) {
    uint32_t h = Traits::Hash(key) & 0x7fffffffu;
    return h != 0 ? static_cast<int32_t>(h) : 1;
  }

  // Growth threshold of a capacity: capacity * 0.6 in single precision, truncated.
  static int32_t ThresholdFor(int32_t capacity) {
    return static_cast<int32_t>(static_cast<float>(capacity) * 0.6f);
  }

  // A usable capacity: a power of two, at least kMinCapacity (8 unless the
  // traits say otherwise), at most kMaxCapacity.
  static int32_t RoundCapacity(int32_t capacity) {
    int32_t c = kMinCapacity;
    while (c < capacity && c < kMaxCapacity) c *= 2;
    return c;
  }

  void SetReplaceCallback(ReplaceCallback callback) requires(Traits::kHasReplaceCallback) {
    m_replaceCallback = callback;
  }
  ReplaceCallback GetReplaceCallback() const requires(Traits::kHasReplaceCallback) {
    return m_replaceCallback;
  }

  // Makes an empty table of the capacity held in m_capacity (rounded up to a
  // power of two of at least kMinCapacity). Any previous table is destroyed first.
  bool Init() {
    if (m_entries) Destroy();
    return MakeTable(RoundCapacity(m_capacity));
  }
  bool Init(int32_t capacity) {
    m_capacity = capacity;
    return Init();
  }

  // Adds the key or overwrites its value. False only when the key is refused
  // (a null text) or no memory could be had for the table.
  bool Insert(Key key, Value value) {
    if (!KeyIsValid(key)) return false;
    if (!m_entries && !Init()) return false;
    if (m_count > m_growThreshold) {
      // With a failed growth the old table still has room, as long as one
      // slot stays free for the probe to end on.
      const bool grown = m_capacity < kMaxCapacity && Resize(m_capacity * 2, false);
      if (!grown && m_count + 1 >= m_capacity) return false;
    }
    Place(Entry{value, key, HashOf(key)});
    return true;
  }

  Entry* FindEntry(Key key) const {
    if (!m_entries || !KeyIsValid(key)) return nullptr;
    const int32_t h = HashOf(key);
    int32_t index = h & m_mask;
    for (int32_t distance = 0;; ++distance) {
      Entry* slot = &m_entries[index];
      if (slot->hash == h && Traits::Equal(slot->key, key)) return slot;
      if (slot->hash == 0 || DistanceAt(slot, index) < distance) return nullptr;
      index = (index + 1) & m_mask;
    }
  }

  // Text-keyed maps give the entry; the others give the value, or value-initialised
  // (null, 0) when the key is absent.
  auto Find(Key key) const {
    if constexpr (Traits::kFindReturnsEntry) {
      return FindEntry(key);
    } else {
      const Entry* entry = FindEntry(key);
      return entry ? entry->value : Value{};
    }
  }

  bool Contains(Key key) const { return FindEntry(key) != nullptr; }

  // Removes the key when present, shifting the entries behind it back by one
  // slot so that no tombstone is left.
  bool Remove(Key key) {
    Entry* found = FindEntry(key);
    if (!found) return false;
    NotifyReplace(found);
    int32_t index = static_cast<int32_t>(found - m_entries);
    for (;;) {
      const int32_t next = (index + 1) & m_mask;
      Entry* nextSlot = &m_entries[next];
      if (nextSlot->hash == 0 || DistanceAt(nextSlot, next) == 0) break;
      m_entries[index] = *nextSlot;
      index = next;
    }
    m_entries[index] = Entry{};
    --m_count;
    return true;
  }

  // Re-creates the table at a capacity the owner chose (growing or
  // shrinking), raised when needed so that the live entries stay below the
  // growth threshold. The replace callback sees each entry before it moves.
  bool Rehash(int32_t capacity) {
    if (!m_entries) return Init(capacity);
    int32_t c = RoundCapacity(capacity);
    while (m_count > ThresholdFor(c) && c < kMaxCapacity) c *= 2;
    return Resize(c, true);
  }

  // Empties the map, keeping its table.
  void Clear() {
    if (!m_entries) return;
    NotifyAllLive();
    std::memset(static_cast<void*>(m_entries), 0, sizeof(Entry) * static_cast<size_t>(m_capacity));
    m_count = 0;
  }

  // Frees the table. The capacity is kept, so a later Insert starts a fresh
  // table of the same size.
  void Destroy() {
    if (!m_entries) return;
    NotifyAllLive();
    MemoryManager_Free(m_entries);
    m_entries = nullptr;
    m_count = 0;
    m_mask = 0;
    m_growThreshold = 0;
  }

  int32_t Count() const { return m_count; }
  int32_t Capacity() const { return m_capacity; }

  // Visits every live entry once, in slot order.
  template <typename Visitor>
  void ForEach(Visitor&& visit) {
    int32_t left = m_count;
    for (int32_t i = 0; left > 0 && i < (m_entries ? m_capacity : 0); ++i) {
      if (m_entries[i].hash > 0) {
        --left;
        visit(m_entries[i]);
      }
    }
  }

  class Iterator {
   public:
    Iterator(Entry* at, Entry* end) : m_at(at), m_end(end) { Skip(); }
    Entry& operator*() const { return *m_at; }
    Entry* operator->() const { return m_at; }
    Iterator& operator++() {
      ++m_at;
      Skip();
      return *this;
    }
    bool operator==(const Iterator& other) const { return m_at == other.m_at; }

   private:
    void Skip() {
      while (m_at != m_end && m_at->hash <= 0) ++m_at;
    }
    Entry* m_at;
    Entry* m_end;
  };
  Iterator begin() { return Iterator(m_entries, m_entries ? m_entries + m_capacity : nullptr); }
  Iterator end() {
    Entry* e = m_entries ? m_entries + m_capacity : nullptr;
    return Iterator(e, e);
  }

  // Probe distance of the entry in slot `index` from its home slot.
  int32_t DistanceAt(const Entry* slot, int32_t index) const {
    return (index + m_capacity - (slot->hash & m_mask)) & m_mask;
  }

 private:
  static bool KeyIsValid(Key key) {
    if constexpr (requires { Traits::IsValid(key); }) {
      return Traits::IsValid(key);
    } else {
      (void)key;
      return true;
    }
  }

  void NotifyReplace(Entry* entry) {
    if constexpr (Traits::kHasReplaceCallback) {
      if (m_replaceCallback) m_replaceCallback(&entry->key, entry);
    } else {
      (void)entry;
    }
  }

  void NotifyAllLive() {
    if constexpr (Traits::kHasReplaceCallback) {
      if (!m_replaceCallback) return;
      for (int32_t i = 0; i < m_capacity; ++i) {
        if (m_entries[i].hash > 0) m_replaceCallback(&m_entries[i].key, &m_entries[i]);
      }
    }
  }

  bool MakeTable(int32_t capacity) {
    auto* entries = static_cast<Entry*>(MemoryManager_Alloc(
        sizeof(Entry) * static_cast<size_t>(capacity), __FILE__, __LINE__, true));
    if (!entries) return false;
    m_entries = entries;
    m_capacity = capacity;
    m_mask = capacity - 1;
    m_count = 0;
    m_growThreshold = ThresholdFor(capacity);
    return true;
  }

  // Moves every live entry, in old slot order, into a new table.
  bool Resize(int32_t capacity, bool notify) {
    if (capacity > kMaxCapacity) return false;
    Entry* old = m_entries;
    const int32_t oldCapacity = m_capacity;
    if (!MakeTable(capacity)) return false;  // the old table is left as it was
    for (int32_t i = 0; i < oldCapacity; ++i) {
      if (old[i].hash > 0) {
        if (notify) NotifyReplace(&old[i]);
        Place(old[i]);
      }
    }
    MemoryManager_Free(old);
    return true;
  }

  // Robin Hood placement: the carried entry takes the slot of any resident
  // that sits closer to its home than the carried one does, and that resident
  // is carried on. An entry with the same key at the same distance is
  // overwritten in place.
  void Place(Entry carried) {
    ++m_count;
    int32_t index = carried.hash & m_mask;
    for (int32_t distance = 0;; ++distance) {
      Entry* slot = &m_entries[index];
      if (slot->hash == 0) {
        *slot = carried;
        return;
      }
      const int32_t resident = DistanceAt(slot, index);
      if (resident < distance) {
        std::swap(*slot, carried);
        distance = resident;
      } else if (resident == distance && slot->hash == carried.hash &&
                 Traits::Equal(slot->key, carried.key)) {
        NotifyReplace(slot);
        *slot = carried;
        --m_count;
        return;
      }
      index = (index + 1) & m_mask;
    }
  }
};

// ---------------------------------------------------------------------------
// The instantiations.

// Properties of one script object: variable id -> value slot.
using PropertyMap = RobinHoodMap<PropertyMapTraits>;

// Pointer-keyed maps; PtrHashMap holds untyped object pointers.
template <typename KeyPtr, typename ValueType>
using PtrMap = RobinHoodMap<PtrKeyTraits<KeyPtr, ValueType>>;
using PtrHashMap = PtrMap<void*, void*>;

// int32 -> int32.
using IntHashMap = RobinHoodMap<IntKeyTraits<int32_t>>;

// int32 -> object pointer (the method prototypes cached per script).
using MethodCacheMap = RobinHoodMap<IntKeyTraits<void*>>;

// Native function pointer -> record pointer (scripts found by their function).
using FunctionPtrMap = RobinHoodMap<FunctionKeyTraits<const void*, void*>>;

// Name -> int32.
using StringIndexMap = RobinHoodMap<StringKeyTraits>;

// Allocates the entry table for the capacity already stored in the map.
bool IntHashMap_Init(IntHashMap* map);
// Adds or overwrites key -> value.
bool IntHashMap_Insert(IntHashMap* map, int32_t key, int32_t value);
