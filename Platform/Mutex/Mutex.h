// Named re-entrant lock. A thread may lock a Mutex it already holds.
#pragma once

#include <mutex>

class Mutex {
 public:
  explicit Mutex(const char* name = nullptr) : m_name(name) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // The lock is ready from construction; Init only renames it and reports
  // success, for code that creates its locks in two steps.
  bool Init(const char* name = nullptr) {
    if (name) m_name = name;
    return true;
  }

  bool Lock() { m_lock.lock(); return true; }
  bool TryLock() { return m_lock.try_lock(); }
  void Unlock() { m_lock.unlock(); }
  const char* Name() const { return m_name; }

  // BasicLockable, so std::lock_guard / std::scoped_lock work.
  void lock() { m_lock.lock(); }
  void unlock() { m_lock.unlock(); }
  bool try_lock() { return m_lock.try_lock(); }

 private:
  std::recursive_mutex m_lock;
  const char* m_name;
};

// Holds a Mutex (null allowed: then nothing is locked) until the end of the
// scope, also when an exception leaves it.
class MutexGuard {
 public:
  explicit MutexGuard(Mutex* mutex) : m_pMutex(mutex) {
    if (m_pMutex) m_pMutex->Lock();
  }
  ~MutexGuard() {
    if (m_pMutex) m_pMutex->Unlock();
  }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  Mutex* m_pMutex;
};
