/*
 * Runs an entry function on a pthread and follows it with two flags. m_running is atomic and goes
 * false when the entry returns; m_joinable stays true until Join, so a finished thread must still
 * be joined before Start works again. Stopping is cooperative: RequestStop only sets a flag that
 * the entry has to check. m_joinable has no lock, so Start, Join and destruction must not overlap.
 */
#include "Thread/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Copies at most Thread::kMaxNameLength bytes of `name`, never cutting a
// UTF-8 sequence in half.
void CopyThreadName(char* out, const char* name) {
  // A null name ends up empty, and Start then leaves the thread's name alone.
  out[0] = '\0';
  if (!name) return;
  size_t length = std::strlen(name);
  if (length > static_cast<size_t>(Thread::kMaxNameLength)) {
    // Steps back while the first byte cut off is a UTF-8 continuation byte. With 14 ASCII letters
    // and a two-byte character, the cut at 15 falls inside the character, so 14 bytes are kept.
    length = Thread::kMaxNameLength;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(out, name, length);
  out[length] = '\0';
}

// Per-thread niceness: one step below normal, or as high as the process is
// allowed for time-critical threads (unprivileged processes keep the default).
void ApplyPriority(int priority) {
  const pid_t tid = gettid();
  if (priority == kThreadPriorityBelowNormal) {
    // getpriority can return -1 as a real niceness, so only errno, cleared beforehand, tells a
    // failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice + 1);
  } else if (priority == kThreadPriorityTimeCritical) {
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -10);
  }
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() {
  if (m_joinable) {
    RequestStop();
    Join();
  }
}

void* Thread::Trampoline(void* self) {
  auto* thread = static_cast<Thread*>(self);
  // Done on the new thread itself, because gettid names the calling thread.
  ApplyPriority(thread->m_priority);
  thread->m_entry(thread);
  thread->m_running.store(false, std::memory_order_release);
  return nullptr;
}

bool Thread::Start(ThreadEntry entry, void* argument, const char* name, int priority) {
  if (!entry || m_joinable) return false;
  m_argument = argument;
  m_entry = entry;
  m_priority = priority;
  CopyThreadName(m_name, name);
  {
    std::lock_guard<Mutex> lock(m_termMutex);
    // Clears the request of an earlier run, which would otherwise stop the new one at once.
    m_stopRequest = 0;
  }
  // Set before the thread exists; set afterwards, it could overwrite the false of an entry that
  // had already returned.
  m_running.store(true, std::memory_order_release);
  const int error = pthread_create(&m_handle, nullptr, &Thread::Trampoline, this);
  if (error != 0) {
    m_lastError = static_cast<uint32_t>(error);
    m_running.store(false, std::memory_order_release);
    return false;
  }
  m_joinable = true;
  // Named from here so the name shows as soon as Start returns.
  if (m_name[0]) pthread_setname_np(m_handle, m_name);
  return true;
}

void Thread::Join() {
  // A thread joining itself would never return, so that case is skipped.
  if (!m_joinable || pthread_equal(m_handle, pthread_self())) return;
  pthread_join(m_handle, nullptr);
  m_joinable = false;
}

void Thread::RequestStop() {
  std::lock_guard<Mutex> lock(m_termMutex);
  m_stopRequest = 1;
}

bool Thread::IsStopRequested() {
  std::lock_guard<Mutex> lock(m_termMutex);
  return m_stopRequest != 0;
}

void Thread_Sleep(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  timespec ts;
  // 1500 ms becomes 1 s and 500000000 ns, which keeps tv_nsec below one second as nanosleep
  // requires.
  ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
  while (nanosleep(&ts, &ts) == EINTR) {
  }
}
