// The asynchronous request pump, the deferred-callback queue and the request
// records (see Network_Main.h).
#include "Network/Network_Main.h"

#include <cstring>

#include "Base/Base_EngineServices.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Platform/MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_Json.h"

int32_t g_AsyncRequestIdCounter = 0;

namespace {

// The request lock, re-entrant for the thread that holds it: the outermost
// scope on a thread takes the lock and publishes its hold; inner scopes on
// that thread find the hold and take nothing. A script exception reported
// from inside the pump releases the hold first (AsyncEvent_ReportException).
thread_local std::unique_lock<std::mutex>* t_requestLock = nullptr;

class RequestLockScope {
 public:
  RequestLockScope() {
    if (t_requestLock) return;
    m_lock = std::unique_lock<std::mutex>(AsyncRequest_Lock());
    t_requestLock = &m_lock;
    m_outer = true;
  }
  ~RequestLockScope() {
    if (m_outer) t_requestLock = nullptr;
  }
  RequestLockScope(const RequestLockScope&) = delete;
  RequestLockScope& operator=(const RequestLockScope&) = delete;

 private:
  std::unique_lock<std::mutex> m_lock;
  bool m_outer = false;
};

// The request list, oldest request first, and its last record (appending
// at the tail walks nothing).
HTTP_REQ_CONTEXT* s_requests = nullptr;
HTTP_REQ_CONTEXT* s_requestsTail = nullptr;

void LinkRecord(HTTP_REQ_CONTEXT* record, bool atTail) {
  if (atTail && s_requests) {
    s_requestsTail->m_pNext = record;
    s_requestsTail = record;
  } else {
    record->m_pNext = s_requests;
    s_requests = record;
    if (!s_requestsTail) s_requestsTail = record;
  }
}

struct DeferredCallback {
  DeferredCallback* next;
  RValue callback;
  RValue argument;
};

// Oldest at the head.
DeferredCallback* s_head = nullptr;
DeferredCallback* s_tail = nullptr;
int s_count = 0;
// The nodes a pump took from the queue: the one running and those after it
// (a pump that a callback's run leads to has its own, inside).
struct RunningNodes {
  DeferredCallback* head;
  RunningNodes* outer;
};
RunningNodes* s_running = nullptr;

// Nothing but a node may hold a queued callback's method (and its self) or
// its argument: a collection between the queueing and the run, or during
// an earlier callback's run, must not free them. Game's thread, as the
// queue is.
void DeferredCallbackRoots(void (*root)(const RValue* value)) {
  auto walk = [root](DeferredCallback* node) {
    for (; node; node = node->next) {
      root(&node->callback);
      root(&node->argument);
    }
  };
  walk(s_head);
  for (RunningNodes* run = s_running; run; run = run->outer) walk(run->head);
}

void FreeNode(DeferredCallback* node) {
  RValue_Free(&node->callback);
  RValue_Free(&node->argument);
  delete node;
}

// Takes the queue as it is; callbacks queued by a running callback wait for
// the next pump.
DeferredCallback* TakeQueue() {
  DeferredCallback* head = s_head;
  s_head = s_tail = nullptr;
  s_count = 0;
  return head;
}

// Frees the nodes not yet run when the pump is left by an exception (the
// report of a script exception ends the program by unwinding in tests).
struct PendingNodes {
  RunningNodes run;
  ~PendingNodes() {
    while (run.head) {
      DeferredCallback* next = run.head->next;
      FreeNode(run.head);
      run.head = next;
    }
    s_running = run.outer;
  }
};

void RunDeferredCallbacks() {
  // A callback's run (which may collect) finds the nodes after it rooted;
  // the node itself goes only after its run.
  PendingNodes pending{{TakeQueue(), s_running}};
  s_running = &pending.run;
  while (pending.run.head) {
    DeferredCallback* node = pending.run.head;
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    try {
      Method_CallValue(g_GlobalObject, g_GlobalObject, &result, &node->callback, 1, &node->argument);
    } catch (const TGCSLException& exception) {
      RValue_Free(&result);
      AsyncEvent_ReportException(exception);
    }
    RValue_Free(&result);
    pending.run.head = node->next;
    FreeNode(node);
  }
}

// Unlinks a record; false when it is not in the list.
bool Unlink(HTTP_REQ_CONTEXT* record) {
  HTTP_REQ_CONTEXT* previous = nullptr;
  for (HTTP_REQ_CONTEXT** link = &s_requests; *link; previous = *link, link = &(*link)->m_pNext) {
    if (*link == record) {
      *link = record->m_pNext;
      if (s_requestsTail == record) s_requestsTail = previous;
      record->m_pNext = nullptr;
      return true;
    }
  }
  return false;
}

HTTP_REQ_CONTEXT* FindById(int32_t id) {
  for (HTTP_REQ_CONTEXT* r = s_requests; r; r = r->m_pNext) {
    if (r->m_id == id) return r;
  }
  return nullptr;
}

// The progress event of a record receiving its body: kind 62 with a map of
// the id, status 1, the url and the sizes; the map goes right afterwards.
void FireProgress(HTTP_REQ_CONTEXT* record) {
  g_AsyncLoadMapIndex = -1;
  if (!record->m_resultCallback) return;
  const int32_t map = DsMap_CreateWithValues(
      5, "id", double(record->m_id), static_cast<const char*>(nullptr), "status", 1.0,
      static_cast<const char*>(nullptr), "url", 0.0, record->m_pUrl ? record->m_pUrl : "", "contentLength",
      double(record->m_contentLength), static_cast<const char*>(nullptr), "sizeDownloaded",
      double(record->m_bytesReceived), static_cast<const char*>(nullptr));
  struct Done {
    int32_t map;
    ~Done() {
      g_AsyncLoadMapIndex = -1;
      DsMap_Destroy(map);
    }
  } done{map};
  g_AsyncLoadMapIndex = map;
  Run_Services().HandleAsyncEvent(kAsyncEvent_Http);
}

// Delivers an unlinked finished record. Whatever way the event is left, the
// event's map is destroyed, async_load names no map, the cleanup runs and the
// record is deleted.
void Deliver(HTTP_REQ_CONTEXT* record) {
  struct Done {
    HTTP_REQ_CONTEXT* record;
    int32_t map = -1;
    ~Done() {
      if (map >= 0) DsMap_Destroy(map);
      g_AsyncLoadMapIndex = -1;
      if (record->m_cleanupCallback) record->m_cleanupCallback(record);
      delete record;
    }
  } done{record};
  g_AsyncLoadMapIndex = -1;
  if (!record->m_resultCallback) return;
  // The map goes to `done` as it is written: a callback that raises a script
  // error after making it (a damaged download decoded) does not keep it.
  const int32_t kind = record->m_resultCallback(record, record->m_pPayload, &done.map);
  g_AsyncLoadMapIndex = done.map;
  if (kind >= kAsyncEvent_First) Run_Services().HandleAsyncEvent(kind);
}

// The walk of the request list (the request lock and DsMutex held).
void DeliverRequests() {
  HTTP_REQ_CONTEXT* record = s_requests;
  while (record) {
    if (!record->m_active) {
      record = record->m_pNext;
      continue;
    }
    if (record->m_serviceCallback) record->m_serviceCallback(record);
    if (record->m_state == kAsyncState_Receiving) {
      // Told as the body begins, then only when bytes came: a request that
      // trickles its body fires no event each frame.
      if (record->m_bytesReceived != record->m_progressTold) {
        record->m_progressTold = record->m_bytesReceived;
        FireProgress(record);
      }
      // The handler may have removed the record: go on from where it is now.
      record = record->m_pNext;
      continue;
    }
    if (record->m_state != kAsyncState_Finished) {
      record = record->m_pNext;
      continue;
    }
    // Unlinked by a search of the list as it is now: the service callback may
    // have added records at its head.
    Unlink(record);
    Deliver(record);
    // The handlers may have added or removed records.
    record = s_requests;
  }
}

// Posted events: the payload a record carries.
struct AsyncEventPayload {
  int32_t map;     // -1 once handed to the pump
  int32_t kind;
  int32_t buffer;  // -1 none
  DeferredAsyncEvent* deferred = nullptr;  // builds map and buffer at delivery
};

int32_t AsyncEvent_GetMap(HTTP_REQ_CONTEXT*, void* payload, int32_t* mapIndex) {
  auto* p = static_cast<AsyncEventPayload*>(payload);
  if (p->deferred) {
    p->kind = p->deferred->Build(&p->map, &p->buffer);
    delete p->deferred;
    p->deferred = nullptr;
  }
  *mapIndex = p->map;
  // From here the pump owns the map and destroys it after the event.
  p->map = -1;
  return p->kind;
}

void AsyncEvent_FreePayload(HTTP_REQ_CONTEXT* record) {
  auto* p = static_cast<AsyncEventPayload*>(record->m_pPayload);
  if (!p) return;
  record->m_pPayload = nullptr;
  if (p->map >= 0) DsMap_Destroy(p->map);
  if (p->buffer >= 0) BufferManager_Delete(p->buffer);
  delete p->deferred;
  delete p;
}

// A posted event's record: one deleted without being delivered (removed, or
// left at shutdown) still frees its map, buffer and payload.
struct AsyncEventRecord : HTTP_REQ_CONTEXT {
  explicit AsyncEventRecord(AsyncEventPayload* payload)
      : HTTP_REQ_CONTEXT(nullptr, 0, AsyncEvent_GetMap, AsyncEvent_FreePayload, payload, true) {}
  AsyncEventRecord(NoHeaderMap none, AsyncEventPayload* payload)
      : HTTP_REQ_CONTEXT(none, AsyncEvent_GetMap, AsyncEvent_FreePayload, payload) {}
  ~AsyncEventRecord() override { AsyncEvent_FreePayload(this); }
};

HTTP_REQ_CONTEXT* PostEvent(int32_t mapIndex, int32_t bufferIndex, int32_t kind) {
  auto* payload = new AsyncEventPayload{mapIndex, kind, bufferIndex};
  RequestLockScope lock;
  auto* record = new AsyncEventRecord(payload);
  record->m_state = kAsyncState_Finished;
  return record;
}

}  // namespace

// ---------------------------------------------------------------------------
// Request records.

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* url, int32_t bufferSize, AsyncResultCallback result,
                                   AsyncCleanupCallback cleanup, void* payload, bool atTail)
    : m_pPayload(payload), m_resultCallback(result), m_cleanupCallback(cleanup) {
  RequestLockScope lock;
  DsMutexGuard ds;
  if (bufferSize > 0) {
    m_pData = static_cast<char*>(MemoryManager_Alloc(static_cast<size_t>(bufferSize), __FILE__, __LINE__, false));
    if (m_pData) {
      std::memset(m_pData, 0xFF, static_cast<size_t>(bufferSize));
      m_bufferSize = bufferSize;
    }
  }
  LinkRecord(this, atTail);
  m_pUrl = String_Duplicate(url);
  m_id = g_AsyncRequestIdCounter++;
  m_headerMap = DsMap_Create(256);
}

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(NoHeaderMap, AsyncResultCallback result, AsyncCleanupCallback cleanup,
                                   void* payload)
    : m_pPayload(payload), m_resultCallback(result), m_cleanupCallback(cleanup) {
  RequestLockScope lock;
  LinkRecord(this, true);
  m_id = g_AsyncRequestIdCounter++;
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
  RequestLockScope lock;
  MemoryManager_Free(m_pData);
  Mem_Free(m_pUrl);
  m_pData = nullptr;
  m_pUrl = nullptr;
  if (m_headerMap != -1) DsMap_Destroy(m_headerMap);
  m_headerMap = -1;
}

void AsyncRequest_Remove(HTTP_REQ_CONTEXT* record) {
  RequestLockScope lock;
  if (record && Unlink(record)) delete record;
}

HTTP_REQ_CONTEXT* CreateAsyncEventWithDSMap(int32_t mapIndex, int32_t kind) { return PostEvent(mapIndex, -1, kind); }

HTTP_REQ_CONTEXT* CreateAsyncEventWithDSMapAndBuffer(int32_t mapIndex, int32_t bufferIndex, int32_t kind) {
  return PostEvent(mapIndex, bufferIndex, kind);
}

void AsyncEvent_PostDeferred(DeferredAsyncEvent* event) {
  auto* payload = new AsyncEventPayload{-1, 0, -1, event};
  RequestLockScope lock;
  auto* record = new AsyncEventRecord(HTTP_REQ_CONTEXT::NoHeaderMap{}, payload);
  record->m_state = kAsyncState_Finished;
}

void AsyncRequest_SetResultText(int32_t id, int32_t status, char* text) {
  RequestLockScope lock;
  HTTP_REQ_CONTEXT* record = FindById(id);
  if (!record) {
    MemoryManager_Free(text);
    return;
  }
  MemoryManager_Free(record->m_pData);
  record->m_state = kAsyncState_Finished;
  record->m_httpStatus = status;
  record->m_pData = text;
  const int32_t size = text ? static_cast<int32_t>(std::strlen(text)) + 1 : 0;
  record->m_bufferSize = record->m_bytesReceived = size;
}

void AsyncRequest_SetResultData(int32_t id, int32_t length, char* block) {
  RequestLockScope lock;
  HTTP_REQ_CONTEXT* record = FindById(id);
  if (!record) {
    MemoryManager_Free(block);
    return;
  }
  if (length < 0 || !block) length = 0;
  MemoryManager_Free(record->m_pData);
  record->m_state = kAsyncState_Finished;
  record->m_pData = block;
  record->m_bytesReceived = length;
  // The caller gives room for the terminator; the size counts it, measured
  // from the length rather than by searching the bytes for a zero.
  record->m_bufferSize = length + 1;
  record->m_httpStatus = length;
  if (block && length != 0) {
    block[length] = 0;
    record->m_httpStatus = length + 1;
  }
}

int32_t AsyncRequest_Count() {
  RequestLockScope lock;
  int32_t n = 0;
  for (HTTP_REQ_CONTEXT* r = s_requests; r; r = r->m_pNext) ++n;
  return n;
}

HTTP_REQ_CONTEXT* AsyncRequest_At(int32_t n) {
  RequestLockScope lock;
  HTTP_REQ_CONTEXT* r = s_requests;
  while (r && n-- > 0) r = r->m_pNext;
  return n < 0 ? r : nullptr;
}

bool AsyncRequest_Contains(const HTTP_REQ_CONTEXT* record, int32_t id) {
  RequestLockScope lock;
  for (HTTP_REQ_CONTEXT* r = s_requests; r; r = r->m_pNext)
    if (r == record && r->m_id == id) return true;
  return false;
}

HTTP_REQ_CONTEXT* AsyncRequest_FindLast(bool (*match)(const HTTP_REQ_CONTEXT* record)) {
  RequestLockScope lock;
  HTTP_REQ_CONTEXT* found = nullptr;
  for (HTTP_REQ_CONTEXT* r = s_requests; r; r = r->m_pNext)
    if (match(r)) found = r;
  return found;
}

std::mutex& AsyncRequest_Lock() {
  static std::mutex s_lock;
  return s_lock;
}

void AsyncEvent_ReportException(const TGCSLException& exception) {
  // The report runs the script's unhandled-exception handler and ends the
  // program: the request lock must not stay held through it.
  if (t_requestLock && t_requestLock->owns_lock()) t_requestLock->unlock();
  Exception_ReportUnhandled(exception);
}

void AsyncRequest_Pump() {
  Http_ReapThreads();
  RequestLockScope lock;
  DsMutexGuard ds;
  RunDeferredCallbacks();
  DeliverRequests();
}

void Run_QueueDeferredCallback(const RValue* callback, char* jsonText) {
  // Added at every queueing: a test's collector starts from no walkers.
  GC_AddValueRootsWalker(DeferredCallbackRoots);
  auto* node = new DeferredCallback{};
  node->next = nullptr;
  node->callback.flags = 0;
  RValue_InitCopy(&node->callback, callback);
  node->argument.flags = 0;
  if (jsonText) {
    Json_Parse(&node->argument, jsonText);
    MemoryManager_Free(jsonText);
  } else {
    RValue_InitReal(&node->argument, 0.0);
  }
  // A callback run by the pump may queue another: the pump already holds the
  // lock on this thread.
  RequestLockScope lock;
  if (s_tail) {
    s_tail->next = node;
  } else {
    s_head = node;
  }
  s_tail = node;
  ++s_count;
}

int Run_DeferredCallbackCount() { return s_count; }

void Run_ClearDeferredCallbacks() {
  RequestLockScope lock;
  DeferredCallback* node = TakeQueue();
  while (node) {
    DeferredCallback* next = node->next;
    FreeNode(node);
    node = next;
  }
  while (HTTP_REQ_CONTEXT* record = s_requests) {
    s_requests = record->m_pNext;
    record->m_pNext = nullptr;
    delete record;
  }
  s_requestsTail = nullptr;
}
