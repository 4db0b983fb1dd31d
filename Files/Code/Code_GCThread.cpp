// The "GC Thread": frees the objects a sweep hands over, defers the strings
// and arrays they held to the main thread's dec-ref pass, and paces itself to
// the game's frame time.
//
// Hand-over: the main thread fills the queue, records its length and then
// raises the request counter (release); the thread sees the batch (acquire),
// works through it, and raises the completion counter (release). A batch is
// pending while completions < requests; the main thread touches the queue,
// the deferred list and the thread's free lists only when none is.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "Base/Base_Console.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "MemoryManager/MemoryManager.h"
#include "Thread/Thread.h"
#include "Timing/FrameTimer.h"

GCDeferredList g_GCDeferredList = {nullptr, nullptr, 0, nullptr, nullptr, 0, 0, nullptr, 0, 0};

namespace {

constexpr int64_t kFrameTimeCap = 40000;
constexpr double kSleepFactor = 0.7;
constexpr double kSleepApproach = 0.02;

GrowableArray<TGObjectBase*> s_queue;
int32_t s_handedOver = 0;
std::atomic<int32_t> s_requests{0};
std::atomic<int32_t> s_completions{0};
TGObjectBase* s_threadFreeHead[kObjectKindCount] = {};
TGObjectBase* s_threadFreeTail[kObjectKindCount] = {};
std::atomic<int32_t> s_lastCollectionTime{0};

Thread* s_thread = nullptr;
// Wakes the thread early from its pacing sleep: a batch was handed over or a
// stop was requested.
std::mutex s_wakeMutex;
std::condition_variable s_wakeSignal;
bool s_wake = false;

void WakeThread() {
  {
    std::lock_guard<std::mutex> lock(s_wakeMutex);
    s_wake = true;
  }
  s_wakeSignal.notify_one();
}

void SleepOrWake(int64_t microseconds) {
  std::unique_lock<std::mutex> lock(s_wakeMutex);
  if (microseconds > 0) {
    s_wakeSignal.wait_for(lock, std::chrono::microseconds(microseconds), [] { return s_wake; });
  }
  s_wake = false;
}

// One batch: pending array deletions first (their elements were released by
// the dec-ref pass after the previous batch), then the handed-over objects.
void RunBatch() {
  GC_DeletePendingArrays(&g_GCDeferredList);
  for (int32_t i = 0; i < s_handedOver; ++i) GC_ReleaseOnThread(s_queue[i], &g_GCDeferredList);
  s_completions.fetch_add(1, std::memory_order_release);
}

template <typename T>
bool GrowTo(T** array, int32_t capacity) {
  void* grown = MemoryManager_Realloc(*array, sizeof(T) * static_cast<size_t>(capacity), __FILE__, __LINE__);
  if (!grown) return false;
  *array = static_cast<T*>(grown);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Deferred list.

void GCDeferredList_Push(GCDeferredList* list, RValue* value, bool returnSlot) {
  if (list->m_valueCount == list->m_valueCapacity) {
    const int32_t capacity = list->m_valueCapacity == 0 ? 1 : list->m_valueCapacity * 2;
    if (!GrowTo(&list->m_pValues, capacity) || !GrowTo(&list->m_pReturnFlags, capacity)) return;
    list->m_valueCapacity = capacity;
  }
  list->m_pValues[list->m_valueCount] = value;
  list->m_pReturnFlags[list->m_valueCount] = returnSlot ? 1 : 0;
  ++list->m_valueCount;
}

void GCDeferredList_PushArray(GCDeferredList* list, GCArrayThing* array) {
  if (list->m_arrayCount == list->m_arrayCapacity) {
    const int32_t capacity = list->m_arrayCapacity == 0 ? 1 : list->m_arrayCapacity * 2;
    if (!GrowTo(&list->m_pArrays, capacity)) {
      delete array;  // cannot wait: delete now (its elements were already taken apart)
      return;
    }
    list->m_arrayCapacity = capacity;
  }
  list->m_pArrays[list->m_arrayCount++] = array;
}

void GC_DeletePendingArrays(GCDeferredList* list) {
  for (int32_t i = list->m_arrayCount - 1; i >= 0; --i) {
    GCArrayThing* array = list->m_pArrays[i];
    if (!array) {
      g_pDebugConsole->Output("NULL array found in free list\n");
      continue;
    }
    if (!array->m_pArray) g_pDebugConsole->Output("Array in free list is malformed\n");
    delete array;
  }
  list->m_arrayCount = 0;
}

// ---------------------------------------------------------------------------
// Thread.

void GC_ReleaseOnThread(TGObjectBase* object, GCDeferredList* list) {
  const int32_t kind = object->m_kind;
  const bool plain = typeid(*object) == typeid(TGObjectBase);
  object->FreeDeferred(list);
  if (!plain) return;  // subclasses delete themselves
  if (IsRecycledKind(kind)) {
    object->m_pPrevObject = nullptr;
    object->m_pNextObject = s_threadFreeHead[kind];
    if (!s_threadFreeHead[kind]) s_threadFreeTail[kind] = object;
    s_threadFreeHead[kind] = object;
  } else {
    delete object;
  }
}

int GC_ThreadMain(Thread* thread) {
  int64_t previousStart = 0;
  int64_t sleep = 0;
  for (int pass = 0; !thread->IsStopRequested(); ++pass) {
    const int64_t start = GC_Now();
    const bool pending = GC_IsBatchPending();
    int64_t deadline = start;
    if (pass > 0) {
      // Any rate game_set_speed takes, infinity and NaN too, without a cast
      // of a value past the integers.
      const int64_t fps = std::max<int64_t>(1, Double_SaturateToInt64(FrameTimer::GetFPS()));
      const int64_t frame = 1000000 / fps;
      const int64_t elapsed = pending ? start - previousStart : frame;
      deadline = start + std::min({elapsed, frame, kFrameTimeCap});
    }
    if (pending) RunBatch();
    if (pass > 0) {
      const int64_t now = GC_Now();
      s_lastCollectionTime.store(static_cast<int32_t>(std::clamp<int64_t>(now - start, 0, INT32_MAX)),
                                 std::memory_order_relaxed);
      if (pass == 1) {
        sleep = 0;
      } else {
        const int64_t x = static_cast<int64_t>(kSleepFactor * static_cast<double>(deadline - now));
        sleep = sleep > x ? x : sleep + static_cast<int64_t>(kSleepApproach * static_cast<double>(deadline - now - sleep));
      }
      sleep = std::clamp<int64_t>(sleep, 0, kFrameTimeCap);
      SleepOrWake(sleep);
    }
    previousStart = start;
  }
  return 0;
}

void GC_StartThread() {
  if (s_thread) return;
  s_thread = new Thread();
  if (!s_thread->Start(GC_ThreadMain, nullptr, "GC Thread", kThreadPriorityNormal)) {
    delete s_thread;
    s_thread = nullptr;
  }
}

void GC_StopThread() {
  if (!s_thread) return;
  GC_WaitForThread();
  GC_FlushDecRefs();
  s_thread->RequestStop();
  WakeThread();
  s_thread->Join();
  delete s_thread;
  s_thread = nullptr;
  // What the thread would have deleted at the start of its next batch.
  GC_DeletePendingArrays(&g_GCDeferredList);
}

bool GC_IsThreadRunning() { return s_thread != nullptr && s_thread->IsRunning(); }

bool GC_IsBatchPending() {
  return s_completions.load(std::memory_order_acquire) < s_requests.load(std::memory_order_acquire);
}

void GC_WaitForThread() {
  while (GC_IsBatchPending()) {
    if (!GC_IsThreadRunning()) {
      // No thread to finish the batch: do its work here.
      RunBatch();
      break;
    }
    WakeThread();
    std::this_thread::yield();
  }
}

void GC_QueueForThread(TGObjectBase* object) { s_queue.Append(object); }

void GC_HandOverQueue() {
  if (s_queue.Count() == 0) {
    s_lastCollectionTime.store(0, std::memory_order_relaxed);
    return;
  }
  s_handedOver = s_queue.Count();
  s_requests.fetch_add(1, std::memory_order_release);
  WakeThread();
}

int32_t GC_GetThreadCollectionTime() { return s_lastCollectionTime.load(std::memory_order_relaxed); }

void GC_FlushDecRefs() {
  if (GC_IsBatchPending()) return;
  GCDeferredList& list = g_GCDeferredList;

  for (int32_t kind = 0; kind < kObjectKindCount; ++kind) {
    TGObjectBase* head = s_threadFreeHead[kind];
    TGObjectBase* tail = s_threadFreeTail[kind];
    if (!head || !tail) continue;
    tail->m_pNextObject = g_ObjectFreeLists[kind];
    if (g_ObjectFreeLists[kind]) g_ObjectFreeLists[kind]->m_pPrevObject = tail;
    g_ObjectFreeLists[kind] = head;
    s_threadFreeHead[kind] = nullptr;
    s_threadFreeTail[kind] = nullptr;
  }

  for (int32_t i = list.m_valueCount - 1; i >= 0; --i) {
    RValue* value = list.m_pValues[i];
    switch (RValue_GetKind(value)) {
      case VALUE_ARRAY:
        if (g_ArrayTracking && value->pRefArray) --value->pRefArray->m_refCount;
        break;
      case VALUE_STRING:
        RValue_Free(value);
        break;
      default:
        g_pDebugConsole->Output("Invalid rval found in decref list\n");
        break;
    }
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNSET;
    if (list.m_pReturnFlags[i]) RValueSlot_Release(value, &list);
  }

  if (list.m_pReturnedHead) {
    *static_cast<void**>(list.m_pReturnedTail) = g_RValueSlotFreeHead;
    g_RValueSlotFreeHead = list.m_pReturnedHead;
  }
  list.m_pReturnedHead = nullptr;
  list.m_pReturnedTail = nullptr;
  list.m_returnedCount = 0;
  list.m_valueCount = 0;
  s_queue.Clear();
  s_handedOver = 0;
}
