// The engine-side data-structure containers: ds_list, ds_map, ds_grid,
// ds_stack, ds_queue and ds_priority.
//
// Ownership: every slot holds one RValue. Storing a string, array or object
// copies it with an added reference, and the container owns exactly that one
// reference: overwriting, removing or clearing releases it, and operations
// that hand a value to their caller (pop, dequeue, delete max/min) pass the
// reference on instead. A container only meets the collector once it holds a
// collector-managed value (array, object, accessor): then it gets a
// `DS_GCProxy`, a collected object kept in the root container that greys the
// container's values while marking.
//
// Nesting: bit 31 of a value's kind word marks a number as the index of a
// nested ds_map, bit 30 as a nested ds_list. Clearing or destroying a map or
// list destroys the structures its marked values name, recursively, each at
// most once; a chain that comes back to a structure being cleared or
// destroyed leaves it alone.
//
// Every container lives in the slot table of its kind (Support_DsSlots.cpp)
// and scripts see it as a typed reference (type code << 32 | index).
//
// Threads: `DsMutex` guards the ds_map and ds_list tables, map and list
// clears and the map services other threads call (asynchronous event maps are
// built on worker threads). Everything else is used from the game thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Hash/ChainedHash.h"

class CStream;

// ---------------------------------------------------------------------------
// Common pieces.

// ds type numbers (ds_exists, and the proxy's owner type).
enum : int32_t {
  DS_TYPE_MAP = 1,
  DS_TYPE_LIST = 2,
  DS_TYPE_STACK = 3,
  DS_TYPE_QUEUE = 4,
  DS_TYPE_GRID = 5,
  DS_TYPE_PRIORITY = 6,
};

// Reference type codes of the handles.
constexpr int32_t REFTYPE_DS_LIST = 0x2000001;
constexpr int32_t REFTYPE_DS_MAP = 0x2000002;
constexpr int32_t REFTYPE_DS_GRID = 0x2000004;
constexpr int32_t REFTYPE_DS_QUEUE = 0x2000008;
constexpr int32_t REFTYPE_DS_STACK = 0x2000010;
constexpr int32_t REFTYPE_DS_PRIORITY = 0x2000020;

// Nesting marks in the kind word.
constexpr uint32_t DS_MARK_MAP = 0x80000000u;
constexpr uint32_t DS_MARK_LIST = 0x40000000u;

// The containers' comparison epsilon (1e-08 at start).
extern double g_DsEpsilon;
// Stores |epsilon| (ds_set_precision).
void Ds_SetPrecision(double epsilon);
// RValue_Compare with the ds epsilon, conversions not reported.
int32_t Ds_Compare(const RValue* a, const RValue* b);

// Destroy-pass counter and marks (all start at 1; changed under DsMutex).
extern uint32_t g_DsPassCounter;
extern uint32_t g_DsMapPassMark;
extern uint32_t g_DsListPassMark;

// Index of the current asynchronous-event map (what async_load gives), -1 none.
extern int32_t g_AsyncLoadMapIndex;

// True for the kinds that give a container its proxy: array, object, accessor.
inline bool Ds_IsCollectorKind(const RValue* v) {
  const uint32_t k = RValue_GetKind(v);
  return k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_ACCESSOR;
}

// The collector's view of a container that holds collector-managed values.
class DS_GCProxy : public TGObjectBase {
 public:
  DS_GCProxy(int32_t ownerType, void* owner);
  ~DS_GCProxy() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;

  int32_t m_ownerType;  // DS_TYPE_*, -1 once detached
  void* m_pOwner;
};

// The proxy of a container, made when missing.
DS_GCProxy* DsProxy_Ensure(DS_GCProxy** holder, int32_t ownerType, void* owner);
// Detaches the proxy (owner type -1, out of the root container; the collector
// frees it later) and clears the holder.
void DsProxy_Detach(DS_GCProxy** holder);
// The store rule: proxy when the value is collector-managed, the proxy pushed
// as the current container, the slot's old content released, a copy of the
// value taken with a reference.
void Ds_StoreValueSlow(DS_GCProxy** holder, int32_t ownerType, void* owner, RValue* slot, const RValue* value);
inline void Ds_StoreValue(DS_GCProxy** holder, int32_t ownerType, void* owner, RValue* slot, const RValue* value) {
  const uint32_t kind = RValue_GetKind(value);
  if (kind != VALUE_ARRAY && kind != VALUE_OBJECT && kind != VALUE_ACCESSOR) {
    // No proxy and no write barrier: strings only count references.
    RValue_Assign(slot, value);
    return;
  }
  Ds_StoreValueSlow(holder, ownerType, owner, slot, value);
}
// Destroys the map and/or list a marked value names (each at most once per
// chain; one being cleared or destroyed is skipped). Caller holds DsMutex.
// The containers a chain of nested ones names are taken out of their tables
// at once and deleted in one loop by the chain's first destruction, so a
// chain of any length takes no machine stack per link.
void Ds_DestroyMarked(const RValue* value);

// ---------------------------------------------------------------------------
// ds_list.

class CDS_List {
 public:
  CDS_List();
  virtual ~CDS_List();
  CDS_List(const CDS_List&) = delete;
  CDS_List& operator=(const CDS_List&) = delete;

  // Appends; false when memory could not be had.
  bool Add(const RValue* value);
  // 0 <= index <= count: inserts (index = count appends); else nothing.
  void Insert(int32_t index, const RValue* value);
  // Negative index: "DS_LIST index is negative (%d)\n". Past the end the list
  // grows to index + 1, spare slots joining as they are. `old` (when given, a
  // fresh value) receives a copy of the slot's previous content.
  void Set(int32_t index, const RValue* value, RValue* old = nullptr);
  // Out of range: "ds_list_replace :: Trying to access an out-of-bounds index [| %d]".
  void Replace(int32_t index, const RValue* value);
  void Delete(int32_t index);
  int32_t FindIndex(const RValue* value) const;
  RValue* GetItem(int32_t index) const;
  int32_t Size() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  // Nested destruction, items released (left undefined), count 0, proxy detached.
  void Clear();
  void Sort(bool ascending);
  void Shuffle();
  // Null source: Clear.
  void CopyFrom(const CDS_List* source);
  // Text form; WriteText returns a new block (MemFree).
  char* WriteText() const;
  bool ReadText(const char* text, bool legacy);

  int32_t m_count;
  int32_t m_capacity;
  RValue* m_pItems;
  uint32_t m_visitStamp;
  DS_GCProxy* m_pProxy;
  bool m_clearing;  // a clear or destroy of this list is running

  // Moves the hits of a collision query's temporary list (instance pointers
  // and tilemap handles) into `destination` as references: in order, or by
  // ascending squared distance from (x, y) when `ordered`. Defined with the
  // collision queries (Object/Object_CollisionQuery.cpp), which know
  // instances and tilemaps.
  void AppendHits(CDS_List* destination, float x, float y, bool ordered) const;

  // Grows the capacity to at least n (zero-filled); false when it cannot.
  bool Reserve(int32_t n, int32_t step);
};

// ---------------------------------------------------------------------------
// ds_map: separate chaining over a fixed number of buckets, keyed by CRC-32.

struct DsMapEntry {
  RValue m_key;
  RValue m_value;
};

// The map's table: entries by key hash. The map owns every entry and both its
// values; the table itself never frees them (CDS_Map::Clear and Delete do).
using DsMapHash = ChainedHash<DsMapEntry>;

class CDS_Map {
 public:
  CDS_Map();
  // A bucket count below 1 gives one bucket.
  explicit CDS_Map(int32_t buckets);
  ~CDS_Map();
  CDS_Map(const CDS_Map&) = delete;
  CDS_Map& operator=(const CDS_Map&) = delete;

  static uint32_t HashKey(const RValue* key);

  DsMapEntry* Find(const RValue* key) const;
  bool Exists(const RValue* key) const { return Find(key) != nullptr; }
  // False (nothing changed) when the key is present.
  bool Add(const RValue* key, const RValue* value);
  // Keys of kinds 4, 8, 9, 11, 12, 14 or above 15 raise "Illegal key type for
  // ds_map" and are stored all the same. `out` (a fresh value) receives a copy
  // of the old value, or of the new one when the key was absent.
  void Set(const RValue* key, const RValue* value, RValue* out = nullptr);
  // Present: value replaced, true; absent: Add, false.
  bool Replace(const RValue* key, const RValue* value);
  void Delete(const RValue* key);
  const RValue* FindFirst() const;
  const RValue* FindLast() const;
  const RValue* FindNext(const RValue* key) const;
  const RValue* FindPrevious(const RValue* key) const;
  int32_t Size() const { return m_hash.m_count; }
  bool IsEmpty() const { return m_hash.m_count == 0; }
  // Nested destruction, entries freed, proxy detached.
  void Clear();
  void CopyFrom(const CDS_Map* source);
  // key -> the text (a string) when text is not null, else the number; false
  // when the key was present.
  bool AddKeyValue(const char* key, double number, const char* text);
  // Appends an entry without looking for the key (legacy text form).
  void AppendUnchecked(const RValue* key, const RValue* value);
  // AppendUnchecked for a caller that is done with key and value: a string or
  // plain value is moved into the entry (the caller's is left undefined), which
  // spares a reference taken and dropped per value; other kinds are copied.
  void AppendTaking(RValue* key, RValue* value);

  char* WriteText() const;
  bool ReadText(const char* text);

  // Calls fn(entry) for every entry in iteration order.
  template <typename Fn>
  void ForEach(Fn fn) const {
    m_hash.ForEach([&fn](int32_t, DsMapEntry* entry) { fn(entry); });
  }

  DsMapHash m_hash;
  uint32_t m_visitStamp;
  DS_GCProxy* m_pProxy;
  bool m_clearing;

 private:
  void Init(int32_t buckets);
  DsMapHash::Node* FindNode(const RValue* key, uint32_t hash) const;
  DsMapEntry* NewEntry(const RValue* key, const RValue* value);
};

// ---------------------------------------------------------------------------
// ds_grid.

enum : int32_t { DS_GRID_OP_SET = 1, DS_GRID_OP_ADD = 2, DS_GRID_OP_MULTIPLY = 3 };

// The mixed strings-and-numbers warning of max and min (on at start).
extern bool g_DsGridMixedWarning;

class CDS_Grid {
 public:
  CDS_Grid(int32_t width, int32_t height);
  ~CDS_Grid();
  CDS_Grid(const CDS_Grid&) = delete;
  CDS_Grid& operator=(const CDS_Grid&) = delete;

  // Every cell released; a side <= 0 keeps no cells, otherwise every cell is
  // the number 0. A size that cannot be allocated gives a 0 x 0 grid.
  void SetSize(int32_t width, int32_t height);
  void Resize(int32_t width, int32_t height);
  void SetAll(const RValue* value);
  void CopyFrom(const CDS_Grid* source);
  // Every cell released, cells freed, sizes 0, proxy detached.
  void Free();

  // Cell (x, y) or null outside the grid.
  RValue* Get(int32_t x, int32_t y) const;
  // Stores a copy (store rule); false outside the grid.
  bool Set(int32_t x, int32_t y, const RValue* value);
  void ApplyOp(int32_t op, RValue* cell, const RValue* value);
  void SetCell(int32_t gridIndex, int32_t op, int32_t x, int32_t y, const RValue* value);
  void ApplyRegion(int32_t op, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value);
  void ApplyDisk(int32_t op, double xc, double yc, double r, const RValue* value);
  void ApplyGridRegion(int32_t op, const CDS_Grid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       int32_t xpos, int32_t ypos);

  // Results go to a caller's value (old content released when written).
  void GetMax(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  void GetMin(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  void GetDiskMax(RValue* result, double xc, double yc, double r) const;
  void GetDiskMin(RValue* result, double xc, double yc, double r) const;
  void GetMean(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  void GetDiskMean(RValue* result, double xc, double yc, double r) const;
  void GetSum(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
  void GetDiskSum(RValue* result, double xc, double yc, double r) const;
  void ValueExists(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
  void ValueX(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
  void ValueY(RValue* result, int32_t x1, int32_t y1, int32_t x2, int32_t y2, const RValue* value) const;
  void DiskValueExists(RValue* result, double xc, double yc, double r, const RValue* value) const;
  void DiskValueX(RValue* result, double xc, double yc, double r, const RValue* value) const;
  void DiskValueY(RValue* result, double xc, double yc, double r, const RValue* value) const;

  // direction +1 ascending, -1 descending.
  void Sort(int32_t column, int32_t direction);
  void Shuffle();

  char* WriteText() const;
  bool ReadText(const char* text, bool legacy);

  RValue* m_pCells;  // cell (x, y) at x + y * width
  int32_t m_width;
  int32_t m_height;
  DS_GCProxy* m_pProxy;
};

// ---------------------------------------------------------------------------
// ds_stack, ds_queue, ds_priority.

class CDS_Stack {
 public:
  CDS_Stack();
  virtual ~CDS_Stack();
  CDS_Stack(const CDS_Stack&) = delete;
  CDS_Stack& operator=(const CDS_Stack&) = delete;

  void Push(const RValue* value);
  // Moves the top value (its reference included) into `out` (its old
  // content released); false when empty. The emptied slot is left undefined.
  bool Pop(RValue* out);
  RValue* Top() const;
  int32_t Size() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  void Clear();
  void CopyFrom(const CDS_Stack* source);
  char* WriteText() const;
  bool ReadText(const char* text, bool legacy);

  int32_t m_count;
  int32_t m_capacity;
  RValue* m_pItems;
  DS_GCProxy* m_pProxy;
};

class CDS_Queue {
 public:
  CDS_Queue();
  virtual ~CDS_Queue();
  CDS_Queue(const CDS_Queue&) = delete;
  CDS_Queue& operator=(const CDS_Queue&) = delete;

  void Enqueue(const RValue* value);
  // Moves the head value into `out` (old content released; the slot becomes
  // the number 0),
  // then compacts when more than half of the used slots (and more than 16)
  // lie before the head. False when empty.
  bool Dequeue(RValue* out);
  RValue* Head() const;
  RValue* Tail() const;
  int32_t Size() const { return m_tail - m_head; }
  bool IsEmpty() const { return m_head == m_tail; }
  void Clear();
  void CopyFrom(const CDS_Queue* source);
  char* WriteText() const;
  bool ReadText(const char* text, bool legacy);

  int32_t m_tail;
  int32_t m_head;
  int32_t m_capacity;
  RValue* m_pItems;
  DS_GCProxy* m_pProxy;
};

class CDS_Priority {
 public:
  CDS_Priority();
  virtual ~CDS_Priority();
  CDS_Priority(const CDS_Priority&) = delete;
  CDS_Priority& operator=(const CDS_Priority&) = delete;

  void Add(const RValue* value, const RValue* priority);
  void ChangePriority(const RValue* value, const RValue* priority);
  void DeleteValue(const RValue* value);
  // `result` (old content released) is the number 0 for an empty queue, else
  // receives the chosen value with its reference.
  void DeleteMax(RValue* result);
  void DeleteMin(RValue* result);
  RValue* FindMax() const;
  RValue* FindMin() const;
  RValue* FindPriority(const RValue* value) const;
  int32_t Size() const { return m_count; }
  bool IsEmpty() const { return m_count == 0; }
  void Clear();
  void CopyFrom(const CDS_Priority* source);
  char* WriteText() const;
  bool ReadText(const char* text, bool legacy);

  int32_t m_count;
  int32_t m_valueCapacity;
  RValue* m_pValues;
  int32_t m_priorityCapacity;
  RValue* m_pPriorities;
  DS_GCProxy* m_pProxy;

 private:
  int32_t Select(bool highest) const;
  int32_t FindValue(const RValue* value) const;
  void RemoveAt(int32_t i);
};

// ---------------------------------------------------------------------------
// Slot tables (Support_DsSlots.cpp).

template <typename T>
struct DsSlotTable {
  int32_t m_count;     // slots handed out so far (bound of valid indexes)
  int32_t m_capacity;
  T** m_pSlots;        // null: free slot
  // Every slot below it is taken: the search for a free slot starts here, so
  // a map made and freed for each of many events beside thousands the game
  // holds takes no walk over them.
  int32_t m_firstMaybeFree;

  // The first free slot, else a new one (capacity + 16 when full); -1 when
  // memory could not be had.
  int32_t AllocSlot();
  // Empties a slot (the container is the caller's to free).
  void ReleaseSlot(int32_t index) {
    m_pSlots[index] = nullptr;
    if (index < m_firstMaybeFree) m_firstMaybeFree = index;
  }
  // The container at index, null for a free or invalid index.
  T* Get(int32_t index) const {
    // m_count is never negative: one unsigned compare also refuses index < 0.
    return static_cast<uint32_t>(index) < static_cast<uint32_t>(m_count) ? m_pSlots[index] : nullptr;
  }
  // Live slots; *lastIndex the highest live index (-1 none).
  int32_t CountUsed(int32_t* lastIndex) const;
};

extern DsSlotTable<CDS_List> g_DsListTable;
extern DsSlotTable<CDS_Map> g_DsMapTable;
extern DsSlotTable<CDS_Grid> g_DsGridTable;
extern DsSlotTable<CDS_Queue> g_DsQueueTable;
extern DsSlotTable<CDS_Stack> g_DsStackTable;
extern DsSlotTable<CDS_Priority> g_DsPriorityTable;

// The process-wide re-entrant lock "DsMutex". Every ds built-in takes it, so
// its uncontended path is inline. A thread that already holds it only counts
// (a thread-local depth).
//
// The game thread takes it far more often than anyone else (scripts call the
// ds built-ins in tight loops; other threads only fill event maps), so it may
// be favoured (DsMutex_FavourThisThread): its take is then a plain store of
// "favoured holds" followed by a load of "others taking", no atomic
// read-modify-write. The other threads pay for that: each counts itself in
// "others taking", takes the shared lock word (one compare-and-swap; waiters
// spin briefly, then sleep on the word and wake within 200 microseconds if a
// wake was missed), then makes every thread of the process pass a full memory
// barrier (membarrier(2)) before reading "favoured holds" and waiting for it
// to clear. The barrier is what makes the favoured thread's plain store and
// load safe: either its store is visible to the other thread after the
// barrier, or its load comes after the barrier and sees the count, and it
// then steps back to the shared lock word like everyone else. Without a
// favoured thread (membarrier refused, or no call) everyone takes the shared
// word.
namespace ds_lock {
extern std::atomic<int32_t> g_state;          // the shared word: 0 free, 1 held
extern std::atomic<int32_t> g_waiters;        // threads sleeping or spinning on the word
extern std::atomic<int32_t> g_favouredHeld;   // 1 while the favoured thread holds it by its own path
extern std::atomic<int32_t> g_othersTaking;   // other threads taking or holding the shared word
// This thread's nesting and whether it is the favoured one, in one word so
// that the uncontended take and release read one thread-local value:
// depth * kDepthStep, plus kFavouredBit on the favoured thread. constinit: no
// dynamic initialisation, so every use is a plain thread-local access (no
// call to an initialisation function).
extern constinit thread_local int32_t t_state;
constexpr int32_t kFavouredBit = 1;
constexpr int32_t kDepthStep = 2;
void LockShared();
void UnlockShared();
void FavouredStepBack();
void WakeOthers();
}  // namespace ds_lock
[[gnu::always_inline]] inline void DsMutex_Lock() {
  const int32_t state = ds_lock::t_state;
  ds_lock::t_state = state + ds_lock::kDepthStep;
  if (state >= ds_lock::kDepthStep) return;  // already held by this thread
  if (state == ds_lock::kFavouredBit) {
    ds_lock::g_favouredHeld.store(1, std::memory_order_relaxed);
    // Only the compiler is held back here: the other side's barrier orders
    // the processor's store and load.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (ds_lock::g_othersTaking.load(std::memory_order_acquire) == 0) return;
    ds_lock::FavouredStepBack();
    return;
  }
  ds_lock::LockShared();
}
// Inlined by force: the compiler otherwise calls it from the larger built-ins.
[[gnu::always_inline]] inline void DsMutex_Unlock() {
  const int32_t state = ds_lock::t_state - ds_lock::kDepthStep;
  ds_lock::t_state = state;
  if (state >= ds_lock::kDepthStep) return;  // still held by an outer take
  if (state == ds_lock::kFavouredBit && ds_lock::g_favouredHeld.load(std::memory_order_relaxed) != 0) {
    ds_lock::g_favouredHeld.store(0, std::memory_order_release);
    if (ds_lock::g_othersTaking.load(std::memory_order_relaxed) != 0) ds_lock::WakeOthers();
    return;
  }
  ds_lock::UnlockShared();
}
// Makes the calling thread the favoured one (the runner's game thread calls
// it at start-up). True when it is (also when it already was); false when
// another thread is, or the system offers no process-wide barrier. Call it
// while not holding the lock.
bool DsMutex_FavourThisThread();
// Holds DsMutex for a scope.
class DsMutexGuard {
 public:
  [[gnu::always_inline]] DsMutexGuard() { DsMutex_Lock(); }
  [[gnu::always_inline]] ~DsMutexGuard() { DsMutex_Unlock(); }
  DsMutexGuard(const DsMutexGuard&) = delete;
  DsMutexGuard& operator=(const DsMutexGuard&) = delete;
};

// Reserve a slot (the caller stores the container); the list's takes no
// lock, the map's takes DsMutex.
int32_t DsList_AllocSlot();
int32_t DsMap_AllocSlot();

CDS_Grid** DsGrid_GetTable(int32_t* count);
CDS_Priority** DsPriority_GetTable(int32_t* count);
CDS_Queue** DsQueue_GetTable(int32_t* count);
CDS_Stack** DsStack_GetTable(int32_t* count);

int32_t DsGrid_CountUsed(int32_t* lastIndex, int32_t* slotCount);
int32_t DsList_CountUsed(int32_t* lastIndex, int32_t* slotCount);
int32_t DsMap_CountUsed(int32_t* lastIndex, int32_t* slotCount);
int32_t DsPriority_CountUsed(int32_t* lastIndex, int32_t* slotCount);
int32_t DsQueue_CountUsed(int32_t* lastIndex, int32_t* slotCount);
int32_t DsStack_CountUsed(int32_t* lastIndex, int32_t* slotCount);

// Creation into a slot; each returns the index (-1 when memory failed).
// List and map creation hold DsMutex.
int32_t DsList_Create();
int32_t DsMap_Create(int32_t buckets = 256);
int32_t DsGrid_Create(int32_t width, int32_t height);
// A list or map made and filled outside the table takes a free slot (under
// DsMutex); the index, -1 when no slot could be had (the container is then
// still the caller's).
int32_t DsList_Store(CDS_List* list);
int32_t DsMap_Store(CDS_Map* map);
int32_t DsStack_Create();
int32_t DsQueue_Create();
int32_t DsPriority_Create();

// Lookups by index (null for a bad index or a free slot).
CDS_List* DsList_Get(int32_t index);
CDS_Map* DsMap_Get(int32_t index);  // read under DsMutex
CDS_Grid* DsGrid_Get(int32_t index);
CDS_Stack* DsStack_Get(int32_t index);
CDS_Queue* DsQueue_Get(int32_t index);
CDS_Priority* DsPriority_Get(int32_t index);

// Destruction by index: the slot is emptied first, then the container is
// destroyed (nested marked structures with it). Nothing for a bad index.
void DsList_Destroy(int32_t index);
void DsMap_Destroy(int32_t index);
void DsGrid_Destroy(int32_t index);
void DsStack_Destroy(int32_t index);
void DsQueue_Destroy(int32_t index);
void DsPriority_Destroy(int32_t index);

// A typed reference to a container.
inline void Ds_MakeHandle(RValue* out, int32_t typeCode, int32_t index) { RValue_InitRef(out, typeCode, index); }

// ---------------------------------------------------------------------------
// Map services for other subsystems (plain slot indices).

// count triples of (const char* key, double number, const char* text or
// null): a new 256-bucket map in a free slot (reserved and filled under one
// hold of DsMutex); a repeated key keeps its first value. Returns the index.
int32_t DsMap_CreateWithValues(int32_t count, ...);
bool DsMap_AddReal(int32_t index, const char* key, double number);
bool DsMap_AddBool(int32_t index, const char* key, bool value);
// Under DsMutex: adds key -> text, number or int64 to the map at index. False
// when the key was present or index names no live map.
bool DsMap_AddStringLocked(int32_t index, const char* key, const char* text);
bool DsMap_AddRealLocked(int32_t index, const char* key, double number);
bool DsMap_AddInt64Locked(int32_t index, const char* key, int64_t number);
// Adds key -> a copy of value; the index is checked as a handle argument
// (a bad index raises the reference error).
void DsMap_AddValueLocked(int32_t index, const char* key, const RValue* value);

// The native extensions' list and map calls (a new list is DsList_Create);
// the list and map indexes are checked as the ds built-ins check a handle
// argument (a bad one is reported).
void DsList_AddInt64(int32_t listIndex, int64_t number);
void DsList_AddMapLocked(int32_t listIndex, int32_t mapIndex);
void DsList_ClearLocked(int32_t listIndex);
void DsMap_ClearLocked(int32_t mapIndex);
void DsMap_AddListIndex(int32_t mapIndex, const char* key, int32_t listIndex);

// Destroys every container of every table (slots left null, counts kept) and
// resets async_load to -1.
void Ds_FreeAll();

// ---------------------------------------------------------------------------
// Text form of values (Support_DsText.cpp).

// Format modes: 0 current (X03), 3 version X02, 2 version X01, 1 legacy
// (every value is a string).
enum : int32_t { DS_READ_CURRENT = 0, DS_READ_LEGACY = 1, DS_READ_V1 = 2, DS_READ_V2 = 3 };
// Arrays nest in the text forms as deep as the runtime's value depth
// (kValueMaxDepth, Code_ValueWalk.h), which the writers and the readers agree
// on: an array deeper than that (or one inside itself) is written as
// undefined, and a text nesting deeper is refused.
void DsValue_Write(CStream* stream, const RValue* value);
// Whether an array nested past the value depth was written as undefined by
// the writes on this thread since the last call (which clears it): the write
// built-ins refuse such a text with their error.
bool DsText_TakeTooDeep();
// Reads one value record into `out` (old content released). False, with out
// undefined, when the record is malformed or runs past the end of the bytes.
bool DsValue_Read(CStream* stream, int32_t mode, RValue* out);
// Decodes the hex pairs from *cursor up to ':', ',' or the end into a new
// NUL-terminated block (MemFree); the cursor ends after the decoded pairs.
char* DsMap_DecodeHexText(const char** cursor);
