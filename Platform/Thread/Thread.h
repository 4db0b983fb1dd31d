// A thin wrapper over a system thread. The entry function receives the Thread
// record itself and reads its argument and stop request from it; the stop
// request is guarded by the thread's own "TermMutex".
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "Mutex/Mutex.h"

struct Thread;
using ThreadEntry = int (*)(Thread* thread);

// Priorities for Thread::Start; other values keep the default.
constexpr int kThreadPriorityBelowNormal = 0;
constexpr int kThreadPriorityNormal = 1;
constexpr int kThreadPriorityTimeCritical = 2;

struct Thread {
  // System thread names hold at most 15 bytes; longer names are cut.
  static constexpr int kMaxNameLength = 15;

  Thread();
  // Asks a thread that is still joinable to stop and waits for it.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts entry(this) on a new thread. False when the thread is already
  // started or the system refuses (the error is kept in GetLastError).
  bool Start(ThreadEntry entry, void* argument, const char* name, int priority);
  // Waits without limit for the thread to end; nothing when not started or
  // when called from the thread itself.
  void Join();

  void RequestStop();
  bool IsStopRequested();
  bool IsRunning() const { return m_running.load(std::memory_order_acquire); }
  void* GetArgument() const { return m_argument; }
  uint32_t GetLastError() const { return m_lastError; }
  const char* GetName() const { return m_name; }
  pthread_t GetHandle() const { return m_handle; }

 private:
  static void* Trampoline(void* self);

  pthread_t m_handle{};
  bool m_joinable = false;
  uint32_t m_lastError = 0;
  uint8_t m_stopRequest = 0;  // guarded by m_termMutex
  std::atomic<bool> m_running{false};
  void* m_argument = nullptr;
  ThreadEntry m_entry = nullptr;
  int m_priority = -1;
  Mutex m_termMutex{"TermMutex"};
  char m_name[kMaxNameLength + 1] = {};
};

// The system sleep, in milliseconds.
void Thread_Sleep(int64_t milliseconds);
