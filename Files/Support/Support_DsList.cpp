// ds_list, ds_stack, ds_queue and ds_priority.
//
// All four keep their values in arrays from the memory manager that grow in
// steps and are zero-filled, so a never-written slot reads as the number 0.
// A value handed to a store is first copied to a local view, so that storing
// an item of the same container survives the array moving while it grows.
#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_Random.h"
#include "Code/Code_Runtime.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"

namespace {

// Stores script values in a growable list, a last-in-first-out stack, a first-in-first-out queue
// and an unsorted priority store that is scanned when asked for its extremes. A write makes room
// first, through GrowItems or the queue's own realloc, then goes through Ds_StoreValue with the
// container's proxy holder; Clear detaches that proxy. Values that shift, pop or dequeue move as
// raw bits, and the slot they leave is overwritten with 0 or undefined, not freed, so one slot
// owns a value at a time. CopyFrom builds its new arrays before releasing the old ones, so a
// failed allocation leaves the old contents in place.
inline void SetZero(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_REAL;
}

// Grows an item array from oldCapacity to newCapacity slots, the new slots
// the number 0. False, with nothing changed, when it cannot: memory runs out,
// or the slots would pass what one block a script sizes may take (a store
// at a huge index would take gigabytes and clear them).
bool GrowItems(RValue** items, int32_t oldCapacity, int64_t newCapacity) {
  if (newCapacity <= oldCapacity) return true;
  if (!MemoryManager_FitsScriptBound(newCapacity, sizeof(RValue))) return false;
  void* grown = MemRealloc(*items, sizeof(RValue) * size_t(newCapacity));
  if (!grown) return false;
  *items = static_cast<RValue*>(grown);
  // Clears only the added tail; the first oldCapacity slots keep their values.
  std::memset(static_cast<void*>(*items + oldCapacity), 0, sizeof(RValue) * size_t(newCapacity - oldCapacity));
  return true;
}

// A new array holding copies of every slot of the source's capacity (store
// rule against the destination's proxy). Null when the capacity is 0.
RValue* CopySlots(const RValue* source, int32_t capacity, DS_GCProxy** holder, int32_t ownerType, void* owner) {
  if (capacity <= 0 || !source) return nullptr;
  auto* items = static_cast<RValue*>(MemAlloc(sizeof(RValue) * size_t(capacity)));
  if (!items) return nullptr;
  for (int32_t i = 0; i < capacity; ++i) Ds_StoreValue(holder, ownerType, owner, &items[i], &source[i]);
  return items;
}

// Covers the half-open range first to end - 1. Slots end up undefined, so a later pass over the
// same slots finds no value still owned there.
void ReleaseSlots(RValue* items, int32_t first, int32_t end) {
  for (int32_t i = first; i < end; ++i) {
    RValue_Free(&items[i]);
    RValue_InitUndefined(&items[i]);
  }
}

// Sorts values[0 .. count-1] by an index permutation, so that an error
// raised by a comparison part way leaves the values as they were.
template <typename Less>
void SortValues(RValue* values, int32_t count, Less less) {
  if (count < 2) return;
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) order[size_t(i)] = i;
  // Stable, so values that compare equal keep their relative order. For 30, 10, 20 ascending,
  // order becomes 1, 2, 0.
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return less(&values[a], &values[b]); });
  std::vector<RValue> sorted(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) sorted[size_t(i)] = values[order[size_t(i)]];
  // The sorted array is a permutation of the same bits, so copying it back changes no ownership
  // and nothing is freed.
  std::memcpy(static_cast<void*>(values), sorted.data(), sizeof(RValue) * size_t(count));
}

}  // namespace

// ---------------------------------------------------------------------------
// CDS_List.

CDS_List::CDS_List()
    : m_count(0), m_capacity(0), m_pItems(nullptr), m_visitStamp(0), m_pProxy(nullptr), m_clearing(false) {}

CDS_List::~CDS_List() {
  // Set before Clear, which restores the flag it found, so the list stays marked as clearing until
  // it is gone.
  m_clearing = true;
  Clear();
  MemFree(m_pItems);
  m_pItems = nullptr;
  m_capacity = 0;
}

// Makes room for n items without changing the count. The slack is step - 1 slots: with n = 20 and
// step = 16 an array of 16 grows to 35.
bool CDS_List::Reserve(int32_t n, int32_t step) {
  if (n <= m_capacity) return true;
  if (!GrowItems(&m_pItems, m_capacity, int64_t(n) + step - 1)) return false;
  m_capacity = int32_t(int64_t(n) + step - 1);
  return true;
}

bool CDS_List::Add(const RValue* value) {
  const RValue v = *value;
  if (m_count == m_capacity) {
    // Grows by an eighth, but at least 16 slots: 0 becomes 16, 128 becomes 144, and 144 becomes
    // 162.
    const int64_t capacity = int64_t(m_count) + std::max(16, m_capacity / 8);
    if (!GrowItems(&m_pItems, m_capacity, capacity)) return false;
    m_capacity = int32_t(capacity);
  }
  Ds_StoreValue(&m_pProxy, DS_TYPE_LIST, this, &m_pItems[m_count], &v);
  ++m_count;
  return true;
}

void CDS_List::Insert(int32_t index, const RValue* value) {
  // An index equal to the count is allowed and appends; anything outside that range is ignored
  // without an error.
  if (index < 0 || index > m_count) return;
  const RValue v = *value;
  if (m_count == m_capacity) {
    if (!GrowItems(&m_pItems, m_capacity, int64_t(m_count) + 16)) return;
    m_capacity = m_count + 16;
  }
  // With 5 items and index 2, slots 2 to 4 move to 3 to 5. The growth above guarantees the extra
  // slot.
  std::memmove(static_cast<void*>(&m_pItems[index + 1]), &m_pItems[index], sizeof(RValue) * size_t(m_count - index));
  // The slot still holds the bits of the item that moved up. Wiping it without a free keeps the
  // store from taking them for an old value of this slot.
  SetZero(&m_pItems[index]);
  Ds_StoreValue(&m_pProxy, DS_TYPE_LIST, this, &m_pItems[index], &v);
  ++m_count;
}

void CDS_List::Set(int32_t index, const RValue* value, RValue* old) {
  if (index < 0) {
    Runtime_Error("DS_LIST index is negative (%d)\n", index);
    return;
  }
  const RValue v = *value;
  // Writing past the end lengthens the list. The skipped slots become items with whatever they
  // hold: 0 if never written, undefined if a Clear went over them.
  if (index >= m_count) {
    if (index >= m_capacity) {
      // Checked here as well as in GrowItems so that an oversized index raises a script error;
      // plain memory exhaustion below returns silently.
      if (!MemoryManager_FitsScriptBound(int64_t(index) + 1 + 16, sizeof(RValue))) {
        Runtime_Error("ds_list_set :: index %d needs more memory than a list may take", index);
        return;
      }
      if (!GrowItems(&m_pItems, m_capacity, int64_t(index) + 1 + 16)) return;
      // Index 20 on an empty, unallocated list gives 37 slots and a count of 21.
      m_capacity = int32_t(int64_t(index) + 1 + 16);
    }
    m_count = index + 1;
  }
  // Must come before the store, which replaces the value. If the list was just lengthened, old
  // receives the slot's filler value.
  if (old) RValue_InitCopy(old, &m_pItems[index]);
  Ds_StoreValue(&m_pProxy, DS_TYPE_LIST, this, &m_pItems[index], &v);
}

void CDS_List::Replace(int32_t index, const RValue* value) {
  if (index < 0 || index >= m_count) {
    Runtime_Error("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
    return;
  }
  // Replace never grows the array, so value needs no local copy.
  Ds_StoreValue(&m_pProxy, DS_TYPE_LIST, this, &m_pItems[index], value);
}

void CDS_List::Delete(int32_t index) {
  if (index < 0 || index >= m_count) return;
  RValue_Free(&m_pItems[index]);
  std::memmove(static_cast<void*>(&m_pItems[index]), &m_pItems[index + 1], sizeof(RValue) * size_t(m_count - index - 1));
  // After the shift the last slot duplicates the item now below it, so it is wiped, not freed.
  // Deleting index 1 of 5 moves slots 2 to 4 down and wipes slot 4.
  SetZero(&m_pItems[m_count - 1]);
  --m_count;
}

// Linear search; the first equal item wins, and -1 means none.
int32_t CDS_List::FindIndex(const RValue* value) const {
  for (int32_t i = 0; i < m_count; ++i) {
    if (Ds_Compare(&m_pItems[i], value) == 0) return i;
  }
  return -1;
}

// The pointer leads into the array, so it must not be kept across a call that may grow, shift or
// replace the items.
RValue* CDS_List::GetItem(int32_t index) const {
  return (index >= 0 && index < m_count) ? &m_pItems[index] : nullptr;
}

void CDS_List::Clear() {
  DsMutexGuard lock;
  const bool wasClearing = m_clearing;
  m_clearing = true;
  for (int32_t i = 0; i < m_count; ++i) {
    // Has to run before the free, while the slot still holds the value it examines.
    Ds_DestroyMarked(&m_pItems[i]);
    RValue_Free(&m_pItems[i]);
    RValue_InitUndefined(&m_pItems[i]);
  }
  // The block and its capacity stay, so later adds reuse the slots, now undefined.
  m_count = 0;
  DsProxy_Detach(&m_pProxy);
  m_clearing = wasClearing;
}

void CDS_List::Sort(bool ascending) {
  // Descending flips the sign of the comparison, not the finished order, so equal items keep their
  // original order both ways.
  const int32_t direction = ascending ? 1 : -1;
  SortValues(m_pItems, m_count, [direction](const RValue* a, const RValue* b) {
    return direction * Ds_Compare(a, b) < 0;
  });
}

void CDS_List::Shuffle() {
  if (m_count <= 0) return;
  // Eight swaps per item, counted in 64 bits because the product can pass the int32_t range. Each
  // swap draws two random numbers, so even a single item uses 16 draws.
  const int64_t swaps = int64_t(m_count) * 8;
  for (int64_t k = 0; k < swaps; ++k) {
    const int32_t i = int32_t(Random_Int(m_count));
    const int32_t j = int32_t(Random_Int(m_count));
    std::swap(m_pItems[i], m_pItems[j]);
  }
}

void CDS_List::CopyFrom(const CDS_List* source) {
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  if (source->m_pProxy) DsProxy_Ensure(&m_pProxy, DS_TYPE_LIST, this);
  RValue* items = CopySlots(source->m_pItems, source->m_capacity, &m_pProxy, DS_TYPE_LIST, this);
  // A null copy is a failure only if the source had slots; an unallocated source simply leaves
  // this list empty.
  if (!items && source->m_capacity > 0) return;
  // Goes over the whole capacity, as CopySlots filled it. Unlike Clear, it does not call
  // Ds_DestroyMarked on the old values.
  ReleaseSlots(m_pItems, 0, m_capacity);
  MemFree(m_pItems);
  m_pItems = items;
  m_capacity = source->m_capacity;
  m_count = source->m_count;
}

// ---------------------------------------------------------------------------
// CDS_Stack.

CDS_Stack::CDS_Stack() : m_count(0), m_capacity(0), m_pItems(nullptr), m_pProxy(nullptr) {}

CDS_Stack::~CDS_Stack() { Clear(); }

void CDS_Stack::Push(const RValue* value) {
  const RValue v = *value;
  if (m_count == m_capacity) {
    // On failure the value is dropped and the stack stays as it was.
    if (!GrowItems(&m_pItems, m_capacity, int64_t(m_count) + 16)) return;
    m_capacity = m_count + 16;
  }
  Ds_StoreValue(&m_pProxy, DS_TYPE_STACK, this, &m_pItems[m_count], &v);
  ++m_count;
}

// Hands the top value over to out, whose previous value is freed, so out must already be
// initialised. An empty stack leaves out untouched.
bool CDS_Stack::Pop(RValue* out) {
  if (m_count <= 0) return false;
  --m_count;
  RValue_Free(out);
  *out = m_pItems[m_count];
  RValue_InitUndefined(&m_pItems[m_count]);
  return true;
}

RValue* CDS_Stack::Top() const { return m_count > 0 ? &m_pItems[m_count - 1] : nullptr; }

void CDS_Stack::Clear() {
  // Releasing up to the count is enough, because Pop leaves its slots undefined.
  if (m_pItems) ReleaseSlots(m_pItems, 0, m_count);
  MemFree(m_pItems);
  m_pItems = nullptr;
  m_count = 0;
  m_capacity = 0;
  DsProxy_Detach(&m_pProxy);
}

void CDS_Stack::CopyFrom(const CDS_Stack* source) {
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  if (source->m_pProxy) DsProxy_Ensure(&m_pProxy, DS_TYPE_STACK, this);
  RValue* items = CopySlots(source->m_pItems, source->m_capacity, &m_pProxy, DS_TYPE_STACK, this);
  if (!items && source->m_capacity > 0) return;
  if (m_pItems) ReleaseSlots(m_pItems, 0, m_capacity);
  MemFree(m_pItems);
  m_pItems = items;
  m_capacity = source->m_capacity;
  m_count = source->m_count;
}

// ---------------------------------------------------------------------------
// CDS_Queue.

CDS_Queue::CDS_Queue() : m_tail(0), m_head(0), m_capacity(0), m_pItems(nullptr), m_pProxy(nullptr) {}

CDS_Queue::~CDS_Queue() {
  // Clear keeps the queue's block, so it is freed separately here.
  Clear();
  MemFree(m_pItems);
  m_pItems = nullptr;
}

void CDS_Queue::Enqueue(const RValue* value) {
  const RValue v = *value;
  // Room is judged by m_tail alone; dequeued slots at the front are reused only once Dequeue
  // compacts.
  if (m_tail >= m_capacity) {
    // The block may be larger than the capacity after a clear: the realloc
    // keeps what it held (undefined) and zero-fills what lies beyond it.
    const int64_t capacity = int64_t(m_tail) + 16;
    if (capacity > INT32_MAX) return;
    void* grown = MemRealloc(m_pItems, sizeof(RValue) * size_t(capacity));
    if (!grown) return;
    m_pItems = static_cast<RValue*>(grown);
    m_capacity = int32_t(capacity);
  }
  Ds_StoreValue(&m_pProxy, DS_TYPE_QUEUE, this, &m_pItems[m_tail], &v);
  ++m_tail;
}

bool CDS_Queue::Dequeue(RValue* out) {
  if (m_head >= m_tail) return false;
  RValue_Free(out);
  *out = m_pItems[m_head];
  SetZero(&m_pItems[m_head]);
  ++m_head;
  // Compacts once more than 16 slots, and more than half of those used, are spent. With m_tail 40
  // this happens at m_head 21: slots 21 to 39 move to 0 to 18, and m_tail becomes 19. The live
  // part is then shorter than m_head, so the two ranges cannot overlap.
  if (m_head > 16 && m_head > m_tail / 2) {
    const int32_t live = m_tail - m_head;
    for (int32_t i = 0; i < live; ++i) {
      RValue_Free(&m_pItems[i]);
      m_pItems[i] = m_pItems[m_head + i];
      SetZero(&m_pItems[m_head + i]);
    }
    m_tail = live;
    m_head = 0;
  }
  return true;
}

RValue* CDS_Queue::Head() const { return m_head < m_tail ? &m_pItems[m_head] : nullptr; }
// m_tail is one past the newest item.
RValue* CDS_Queue::Tail() const { return m_head < m_tail ? &m_pItems[m_tail - 1] : nullptr; }

void CDS_Queue::Clear() {
  if (m_pItems) ReleaseSlots(m_pItems, 0, m_capacity);
  m_head = 0;
  m_tail = 0;
  // Zero although the block remains, which sends the next Enqueue through the realloc.
  m_capacity = 0;
  DsProxy_Detach(&m_pProxy);
}

void CDS_Queue::CopyFrom(const CDS_Queue* source) {
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  if (source->m_pProxy) DsProxy_Ensure(&m_pProxy, DS_TYPE_QUEUE, this);
  RValue* items = CopySlots(source->m_pItems, source->m_capacity, &m_pProxy, DS_TYPE_QUEUE, this);
  if (!items && source->m_capacity > 0) return;
  if (m_pItems) ReleaseSlots(m_pItems, 0, m_capacity);
  MemFree(m_pItems);
  m_pItems = items;
  m_capacity = source->m_capacity;
  // Slots were copied position by position, spent ones included, so the source's offsets fit
  // unchanged.
  m_head = source->m_head;
  m_tail = source->m_tail;
}

// ---------------------------------------------------------------------------
// CDS_Priority.

CDS_Priority::CDS_Priority()
    : m_count(0),
      m_valueCapacity(0),
      m_pValues(nullptr),
      m_priorityCapacity(0),
      m_pPriorities(nullptr),
      m_pProxy(nullptr) {}

CDS_Priority::~CDS_Priority() { Clear(); }

void CDS_Priority::Add(const RValue* value, const RValue* priority) {
  const RValue v = *value;
  const RValue p = *priority;
  // The capacities are tracked apart because the values may grow and the priorities then fail. A
  // retry finds the values already large enough and grows only the priorities.
  if (m_count >= m_valueCapacity || m_count >= m_priorityCapacity) {
    const int64_t capacity = int64_t(m_count) + 16;
    if (!GrowItems(&m_pValues, m_valueCapacity, capacity)) return;
    m_valueCapacity = std::max(m_valueCapacity, int32_t(capacity));
    if (!GrowItems(&m_pPriorities, m_priorityCapacity, capacity)) return;
    m_priorityCapacity = std::max(m_priorityCapacity, int32_t(capacity));
  }
  Ds_StoreValue(&m_pProxy, DS_TYPE_PRIORITY, this, &m_pValues[m_count], &v);
  Ds_StoreValue(&m_pProxy, DS_TYPE_PRIORITY, this, &m_pPriorities[m_count], &p);
  ++m_count;
}

int32_t CDS_Priority::FindValue(const RValue* value) const {
  for (int32_t i = 0; i < m_count; ++i) {
    if (Ds_Compare(&m_pValues[i], value) == 0) return i;
  }
  return -1;
}

// Scans every priority and returns an index, or -1 when empty. Only a strictly better one replaces
// the best, so ties go to the lowest index: 5, 9, 9 gives 1 for the highest.
int32_t CDS_Priority::Select(bool highest) const {
  if (m_count <= 0) return -1;
  int32_t best = 0;
  const int32_t wanted = highest ? 1 : -1;
  for (int32_t i = 1; i < m_count; ++i) {
    if (Ds_Compare(&m_pPriorities[i], &m_pPriorities[best]) == wanted) best = i;
  }
  return best;
}

// Entry i has already given up its value and priority: the last entry moves
// into its place and the freed last slots read as the number 0.
void CDS_Priority::RemoveAt(int32_t i) {
  const int32_t last = m_count - 1;
  // Filling the gap from the end avoids a shift but changes the order, and so later ties: removing
  // A from equal-priority A, B, C leaves C, B, and C is selected next.
  if (i != last) {
    m_pValues[i] = m_pValues[last];
    m_pPriorities[i] = m_pPriorities[last];
  }
  SetZero(&m_pValues[last]);
  SetZero(&m_pPriorities[last]);
  --m_count;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
  const int32_t i = FindValue(value);
  // Only the first entry with an equal value changes; an unknown value does nothing.
  if (i >= 0) Ds_StoreValue(&m_pProxy, DS_TYPE_PRIORITY, this, &m_pPriorities[i], priority);
}

void CDS_Priority::DeleteValue(const RValue* value) {
  const int32_t i = FindValue(value);
  if (i < 0) return;
  RValue_Free(&m_pValues[i]);
  RValue_Free(&m_pPriorities[i]);
  RemoveAt(i);
}

void CDS_Priority::DeleteMax(RValue* result) {
  RValue_Free(result);
  // An empty store therefore yields the number 0.
  RValue_InitReal(result, 0.0);
  const int32_t i = Select(true);
  if (i < 0) return;
  *result = m_pValues[i];
  // Only the priority is freed: result has taken over the value's bits, and RemoveAt overwrites
  // that slot.
  RValue_Free(&m_pPriorities[i]);
  RemoveAt(i);
}

// Mirrors DeleteMax with the lowest priority; among ties the lowest index goes first.
void CDS_Priority::DeleteMin(RValue* result) {
  RValue_Free(result);
  RValue_InitReal(result, 0.0);
  const int32_t i = Select(false);
  if (i < 0) return;
  *result = m_pValues[i];
  RValue_Free(&m_pPriorities[i]);
  RemoveAt(i);
}

RValue* CDS_Priority::FindMax() const {
  const int32_t i = Select(true);
  return i >= 0 ? &m_pValues[i] : nullptr;
}

RValue* CDS_Priority::FindMin() const {
  const int32_t i = Select(false);
  return i >= 0 ? &m_pValues[i] : nullptr;
}

// Returns a pointer to the stored priority of the first equal value, or null if there is none.
RValue* CDS_Priority::FindPriority(const RValue* value) const {
  const int32_t i = FindValue(value);
  return i >= 0 ? &m_pPriorities[i] : nullptr;
}

void CDS_Priority::Clear() {
  // Each array is released over its own capacity, since the two can differ.
  if (m_pValues) ReleaseSlots(m_pValues, 0, m_valueCapacity);
  if (m_pPriorities) ReleaseSlots(m_pPriorities, 0, m_priorityCapacity);
  MemFree(m_pValues);
  MemFree(m_pPriorities);
  m_pValues = nullptr;
  m_pPriorities = nullptr;
  m_count = 0;
  m_valueCapacity = 0;
  m_priorityCapacity = 0;
  DsProxy_Detach(&m_pProxy);
}

void CDS_Priority::CopyFrom(const CDS_Priority* source) {
  if (source == this) return;
  if (!source) {
    Clear();
    return;
  }
  if (source->m_pProxy) DsProxy_Ensure(&m_pProxy, DS_TYPE_PRIORITY, this);
  RValue* values = CopySlots(source->m_pValues, source->m_valueCapacity, &m_pProxy, DS_TYPE_PRIORITY, this);
  RValue* priorities =
      CopySlots(source->m_pPriorities, source->m_priorityCapacity, &m_pProxy, DS_TYPE_PRIORITY, this);
  // If either copy fails, the one that succeeded is undone and the current entries stay.
  if ((!values && source->m_valueCapacity > 0) || (!priorities && source->m_priorityCapacity > 0)) {
    if (values) ReleaseSlots(values, 0, source->m_valueCapacity);
    if (priorities) ReleaseSlots(priorities, 0, source->m_priorityCapacity);
    MemFree(values);
    MemFree(priorities);
    return;
  }
  if (m_pValues) ReleaseSlots(m_pValues, 0, m_valueCapacity);
  if (m_pPriorities) ReleaseSlots(m_pPriorities, 0, m_priorityCapacity);
  MemFree(m_pValues);
  MemFree(m_pPriorities);
  m_pValues = values;
  m_pPriorities = priorities;
  m_valueCapacity = source->m_valueCapacity;
  m_priorityCapacity = source->m_priorityCapacity;
  m_count = source->m_count;
}
