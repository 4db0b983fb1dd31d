// The asynchronous request pump and the deferred-callback queue (see
// Network_Main.h).
#include "Network/Network_Main.h"

#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_Events.h"
#include "Platform/MemoryManager/MemoryManager.h"
#include "Support/Support_Json.h"

namespace {

struct DeferredCallback {
  DeferredCallback* next;
  RValue callback;
  RValue argument;
};

// Oldest at the head.
DeferredCallback* s_head = nullptr;
DeferredCallback* s_tail = nullptr;
int s_count = 0;

// The pump's hold of the request lock while it runs, so that a script
// exception reported from inside it can release the lock first.
std::unique_lock<std::mutex>* s_pumpLock = nullptr;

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
  DeferredCallback* head;
  ~PendingNodes() {
    while (head) {
      DeferredCallback* next = head->next;
      FreeNode(head);
      head = next;
    }
  }
};

void RunDeferredCallbacks() {
  PendingNodes pending{TakeQueue()};
  while (pending.head) {
    DeferredCallback* node = pending.head;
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
    pending.head = node->next;
    FreeNode(node);
  }
}

// Delivers the asynchronous events of the finished requests (HandleAsyncEvent
// per result). No request records exist yet, so there is nothing to deliver.
void DeliverFinishedRequests() {}

}  // namespace

std::mutex& AsyncRequest_Lock() {
  static std::mutex s_lock;
  return s_lock;
}

void AsyncEvent_ReportException(const TGCSLException& exception) {
  // The report runs the script's unhandled-exception handler and ends the
  // program: the request lock must not stay held through it.
  if (s_pumpLock && s_pumpLock->owns_lock()) s_pumpLock->unlock();
  Exception_ReportUnhandled(exception);
}

void AsyncRequest_Pump() {
  std::unique_lock<std::mutex> lock(AsyncRequest_Lock());
  std::unique_lock<std::mutex>* outer = s_pumpLock;
  s_pumpLock = &lock;
  struct Restore {
    std::unique_lock<std::mutex>* outer;
    ~Restore() { s_pumpLock = outer; }
  } restore{outer};
  RunDeferredCallbacks();
  DeliverFinishedRequests();
}

void Run_QueueDeferredCallback(const RValue* callback, char* jsonText) {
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
  std::unique_lock<std::mutex> lock(AsyncRequest_Lock(), std::defer_lock);
  if (!(s_pumpLock && s_pumpLock->owns_lock())) lock.lock();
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
  std::lock_guard<std::mutex> lock(AsyncRequest_Lock());
  DeferredCallback* node = TakeQueue();
  while (node) {
    DeferredCallback* next = node->next;
    FreeNode(node);
    node = next;
  }
}
