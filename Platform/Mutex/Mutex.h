// Named re-entrant lock. A thread may lock a Mutex it already holds.
#pragma once

#include <mutex>

class Mutex {
 public:
  explicit Mutex(const char* name = nullptr) : m_name(name) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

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
