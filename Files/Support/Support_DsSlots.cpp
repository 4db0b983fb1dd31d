// The six slot tables, their slot rule, DsMutex, and creation, lookup and
// destruction of containers by index.
//
// A destroyed container leaves a null slot, which the next create of that
// kind takes before the table grows; counts never shrink.
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <new>

#include "MemoryManager/MemoryManager.h"
#include "Mutex/Mutex.h"
#include "Support/Support_Data_Structures.h"

DsSlotTable<CDS_List> g_DsListTable = {0, 0, nullptr, 0};
DsSlotTable<CDS_Map> g_DsMapTable = {0, 0, nullptr, 0};
DsSlotTable<CDS_Grid> g_DsGridTable = {0, 0, nullptr, 0};
DsSlotTable<CDS_Queue> g_DsQueueTable = {0, 0, nullptr, 0};
DsSlotTable<CDS_Stack> g_DsStackTable = {0, 0, nullptr, 0};
DsSlotTable<CDS_Priority> g_DsPriorityTable = {0, 0, nullptr, 0};

template <typename T>
int32_t DsSlotTable<T>::AllocSlot() {
  for (int32_t i = m_firstMaybeFree; i < m_count; ++i) {
    if (!m_pSlots[i]) {
      m_firstMaybeFree = i + 1;
      return i;
    }
  }
  if (m_count >= m_capacity) {
    // Grown by half again (at least 16 slots), so a game that makes many
    // containers in a frame (an event map a message) copies the table a few
    // times, not once every 16 containers.
    if (m_count > INT32_MAX - 16) return -1;
    const int32_t capacity = m_count + std::max<int32_t>(16, std::min<int32_t>(m_count / 2, INT32_MAX - m_count));
    void* grown = MemoryManager_Realloc(m_pSlots, sizeof(T*) * size_t(capacity), __FILE__, __LINE__);
    if (!grown) return -1;
    m_pSlots = static_cast<T**>(grown);
    for (int32_t i = m_capacity; i < capacity; ++i) m_pSlots[i] = nullptr;
    m_capacity = capacity;
  }
  m_firstMaybeFree = m_count + 1;
  return m_count++;
}

template <typename T>
int32_t DsSlotTable<T>::CountUsed(int32_t* lastIndex) const {
  int32_t used = 0;
  int32_t last = -1;
  for (int32_t i = 0; i < m_count; ++i) {
    if (m_pSlots[i]) {
      ++used;
      last = i;
    }
  }
  if (lastIndex) *lastIndex = last;
  return used;
}

template struct DsSlotTable<CDS_List>;
template struct DsSlotTable<CDS_Map>;
template struct DsSlotTable<CDS_Grid>;
template struct DsSlotTable<CDS_Queue>;
template struct DsSlotTable<CDS_Stack>;
template struct DsSlotTable<CDS_Priority>;

// ---------------------------------------------------------------------------
// DsMutex (see Support_Data_Structures.h): lock words with static storage
// and no destructor, so that threads still building event maps while the
// process exits never meet a dead lock.

namespace ds_lock {

std::atomic<int32_t> g_state{0};
std::atomic<int32_t> g_waiters{0};
std::atomic<int32_t> g_favouredHeld{0};
std::atomic<int32_t> g_othersTaking{0};
static_assert(sizeof(g_state) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "the lock words are slept on as plain 32-bit words");
constinit thread_local int32_t t_state = 0;

namespace {

std::atomic<bool> s_favourClaimed{false};
// Set (under the shared word) once a favoured thread may take the fast path:
// from then on the other threads' takes pass the process-wide barrier.
std::atomic<bool> s_barrierReady{false};

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sleeps while `word` still holds `value`, at most 200 microseconds (a wake
// missed between the caller's test and the sleep ends with the time-out).
void SleepOn(std::atomic<int32_t>* word, int32_t value) {
  const timespec timeout{0, 200 * 1000};
  syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, value, &timeout, nullptr, 0);
}

void Wake(std::atomic<int32_t>* word, int32_t count) {
  syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Every thread of the process passes a full memory barrier before this returns.
bool ProcessBarrier() { return syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0; }

void TakeWord() {
  int32_t expected = 0;
  if (g_state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
  g_waiters.fetch_add(1, std::memory_order_seq_cst);
  for (int spins = 0;; ++spins) {
    expected = 0;
    if (g_state.compare_exchange_weak(expected, 1, std::memory_order_acquire)) break;
    if (spins < 64) {
      Pause();
      continue;
    }
    SleepOn(&g_state, 1);
  }
  g_waiters.fetch_sub(1, std::memory_order_relaxed);
}

void ReleaseWord() {
  g_state.store(0, std::memory_order_release);
  if (g_waiters.load(std::memory_order_relaxed) != 0) Wake(&g_state, 1);
}

}  // namespace

void LockShared() {
  g_othersTaking.fetch_add(1, std::memory_order_seq_cst);
  TakeWord();
  if (!s_barrierReady.load(std::memory_order_relaxed)) return;
  // After the barrier the favoured thread either shows its hold here or sees
  // the count raised above and steps back; wait out a hold it shows.
  ProcessBarrier();
  for (int spins = 0; g_favouredHeld.load(std::memory_order_acquire) != 0; ++spins) {
    if (spins < 64) {
      Pause();
    } else {
      SleepOn(&g_favouredHeld, 1);
    }
  }
}

void UnlockShared() {
  ReleaseWord();
  if ((t_state & kFavouredBit) == 0) g_othersTaking.fetch_sub(1, std::memory_order_release);
}

void FavouredStepBack() {
  // Another thread is taking or holding the shared word: the favoured thread
  // withdraws its hold and queues on the word with everyone else.
  g_favouredHeld.store(0, std::memory_order_release);
  WakeOthers();
  TakeWord();
}

void WakeOthers() { Wake(&g_favouredHeld, INT32_MAX); }

}  // namespace ds_lock

bool DsMutex_FavourThisThread() {
  using namespace ds_lock;
  if (t_state & kFavouredBit) return true;
  bool expected = false;
  if (!s_favourClaimed.compare_exchange_strong(expected, true)) return false;
  if (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) != 0 || !ProcessBarrier()) {
    return false;  // the claim stays: nobody is favoured in this process
  }
  {
    // Published under the shared word: a thread that takes the word after
    // this sees the flag and passes the barrier.
    DsMutexGuard lock;
    s_barrierReady.store(true, std::memory_order_relaxed);
  }
  t_state |= kFavouredBit;
  return true;
}

namespace {

template <typename T>
int32_t CountUsedOf(const DsSlotTable<T>& table, int32_t* lastIndex, int32_t* slotCount) {
  if (slotCount) *slotCount = table.m_count;
  return table.CountUsed(lastIndex);
}

template <typename T>
T** TableOf(const DsSlotTable<T>& table, int32_t* count) {
  if (count) *count = table.m_count;
  return table.m_pSlots;
}

// Stores a new container in a free slot; -1 when no slot could be had.
template <typename T, typename Make>
int32_t CreateIn(DsSlotTable<T>& table, Make make) {
  const int32_t index = table.AllocSlot();
  if (index < 0) return -1;
  table.m_pSlots[index] = make();
  return index;
}

template <typename T>
void DestroyIn(DsSlotTable<T>& table, int32_t index) {
  T* container = table.Get(index);
  if (!container) return;
  // The slot is emptied first: a nested chain that leads back here finds
  // nothing to destroy a second time.
  table.ReleaseSlot(index);
  delete container;
}

}  // namespace


int32_t DsList_AllocSlot() { return g_DsListTable.AllocSlot(); }

int32_t DsMap_AllocSlot() {
  DsMutexGuard lock;
  return g_DsMapTable.AllocSlot();
}

CDS_Grid** DsGrid_GetTable(int32_t* count) { return TableOf(g_DsGridTable, count); }
CDS_Priority** DsPriority_GetTable(int32_t* count) { return TableOf(g_DsPriorityTable, count); }
CDS_Queue** DsQueue_GetTable(int32_t* count) { return TableOf(g_DsQueueTable, count); }
CDS_Stack** DsStack_GetTable(int32_t* count) { return TableOf(g_DsStackTable, count); }

int32_t DsGrid_CountUsed(int32_t* lastIndex, int32_t* slotCount) {
  return CountUsedOf(g_DsGridTable, lastIndex, slotCount);
}
int32_t DsList_CountUsed(int32_t* lastIndex, int32_t* slotCount) {
  DsMutexGuard lock;
  return CountUsedOf(g_DsListTable, lastIndex, slotCount);
}
int32_t DsMap_CountUsed(int32_t* lastIndex, int32_t* slotCount) {
  DsMutexGuard lock;
  return CountUsedOf(g_DsMapTable, lastIndex, slotCount);
}
int32_t DsPriority_CountUsed(int32_t* lastIndex, int32_t* slotCount) {
  return CountUsedOf(g_DsPriorityTable, lastIndex, slotCount);
}
int32_t DsQueue_CountUsed(int32_t* lastIndex, int32_t* slotCount) {
  return CountUsedOf(g_DsQueueTable, lastIndex, slotCount);
}
int32_t DsStack_CountUsed(int32_t* lastIndex, int32_t* slotCount) {
  return CountUsedOf(g_DsStackTable, lastIndex, slotCount);
}

int32_t DsList_Create() {
  DsMutexGuard lock;
  return CreateIn(g_DsListTable, [] { return new CDS_List(); });
}

int32_t DsMap_Create(int32_t buckets) {
  DsMutexGuard lock;
  return CreateIn(g_DsMapTable, [buckets] { return new CDS_Map(buckets); });
}

int32_t DsList_Store(CDS_List* list) {
  DsMutexGuard lock;
  return CreateIn(g_DsListTable, [list] { return list; });
}

int32_t DsMap_Store(CDS_Map* map) {
  DsMutexGuard lock;
  return CreateIn(g_DsMapTable, [map] { return map; });
}

int32_t DsGrid_Create(int32_t width, int32_t height) {
  return CreateIn(g_DsGridTable, [width, height] { return new CDS_Grid(width, height); });
}

int32_t DsStack_Create() { return CreateIn(g_DsStackTable, [] { return new CDS_Stack(); }); }
int32_t DsQueue_Create() { return CreateIn(g_DsQueueTable, [] { return new CDS_Queue(); }); }
int32_t DsPriority_Create() { return CreateIn(g_DsPriorityTable, [] { return new CDS_Priority(); }); }

CDS_List* DsList_Get(int32_t index) {
  DsMutexGuard lock;
  return g_DsListTable.Get(index);
}

CDS_Map* DsMap_Get(int32_t index) {
  DsMutexGuard lock;
  return g_DsMapTable.Get(index);
}

CDS_Grid* DsGrid_Get(int32_t index) { return g_DsGridTable.Get(index); }
CDS_Stack* DsStack_Get(int32_t index) { return g_DsStackTable.Get(index); }
CDS_Queue* DsQueue_Get(int32_t index) { return g_DsQueueTable.Get(index); }
CDS_Priority* DsPriority_Get(int32_t index) { return g_DsPriorityTable.Get(index); }

void DsList_Destroy(int32_t index) {
  DsMutexGuard lock;
  CDS_List* list = g_DsListTable.Get(index);
  if (list && !list->m_clearing) DestroyIn(g_DsListTable, index);
}

void DsMap_Destroy(int32_t index) {
  DsMutexGuard lock;
  CDS_Map* map = g_DsMapTable.Get(index);
  if (map && !map->m_clearing) DestroyIn(g_DsMapTable, index);
}

void DsGrid_Destroy(int32_t index) { DestroyIn(g_DsGridTable, index); }
void DsStack_Destroy(int32_t index) { DestroyIn(g_DsStackTable, index); }
void DsQueue_Destroy(int32_t index) { DestroyIn(g_DsQueueTable, index); }
void DsPriority_Destroy(int32_t index) { DestroyIn(g_DsPriorityTable, index); }
