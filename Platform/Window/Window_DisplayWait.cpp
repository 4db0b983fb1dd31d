// Bounded waits on the display (see Window_DisplayWait.h).
#include "Window/Window_DisplayWait.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "FileSystem/FileSystem_ProcessFolder.h"
#include "Window/Window_QuitSignal.h"

namespace {

// Appends `text` to the line at `*used`, as far as it fits (the terminating
// zero always does).
void Append(char* line, size_t size, size_t* used, const char* text) {
  while (*text && *used + 1 < size) line[(*used)++] = *text++;
  line[*used] = '\0';
}

void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// The open waits: their count, the display they name and the watchdog's line.
std::atomic<int> s_open{0};
char s_display[256] = "the display";
char s_stallLine[512];
size_t s_stallLength = 0;

void MakeStallLine() {
  size_t used = 0;
  Append(s_stallLine, sizeof s_stallLine, &used, "Failed to create mainwindow: ");
  Append(s_stallLine, sizeof s_stallLine, &used, s_display);
  Append(s_stallLine, sizeof s_stallLine, &used, " did not answer within ");
  char seconds[8] = {static_cast<char>('0' + kDisplayAnswerSeconds % 10), '\0'};
  Append(s_stallLine, sizeof s_stallLine, &used, seconds);
  Append(s_stallLine, sizeof s_stallLine, &used, " s\n");
  s_stallLength = used;
}
static_assert(kDisplayAnswerSeconds > 0 && kDisplayAnswerSeconds < 10, "one digit in the line");

// The streams are not flushed: one the blocked thread fills would be
// written half way.
[[noreturn]] void EndForQuit() {
  static const char kLine[] = "Quit during start-up\n";
  WriteAll(1, kLine, sizeof kLine - 1);
  FileSystem_RemoveProcessFolders();
  ::_exit(0);
}

// ---------------------------------------------------------------------------
// The watchdog: one thread while waits are open, watching the processor time
// of the thread that opened the outermost one.

struct Watchdog {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  clockid_t clock{};
  std::thread thread;
};
Watchdog s_watchdog;

int64_t Nanoseconds(clockid_t clock) {
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return -1;
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

void Watch() {
  using namespace std::chrono;
  constexpr int64_t kProgress = int64_t{kDisplayProgressMilliseconds} * 1000000;
  int64_t usedAtProgress = Nanoseconds(s_watchdog.clock);
  steady_clock::time_point lastProgress = steady_clock::now();
  steady_clock::time_point quitSince{};
  std::unique_lock<std::mutex> lock(s_watchdog.mutex);
  while (!s_watchdog.stop) {
    s_watchdog.wake.wait_for(lock, milliseconds(kDisplayWatchMilliseconds));
    if (s_watchdog.stop) break;
    const int64_t used = Nanoseconds(s_watchdog.clock);
    const steady_clock::time_point now = steady_clock::now();
    if (!Window_QuitSignalWaiting()) {
      quitSince = {};
    } else if (quitSince == steady_clock::time_point{}) {
      quitSince = now;
    } else if (now - quitSince >= milliseconds(kDisplayQuitMilliseconds)) {
      EndForQuit();
    }
    if (used < 0 || used - usedAtProgress >= kProgress) {
      usedAtProgress = used;
      lastProgress = now;
    } else if (now - lastProgress >= seconds(kDisplayAnswerSeconds)) {
      WriteAll(1, s_stallLine, s_stallLength);
      FileSystem_RemoveProcessFolders();
      ::_exit(1);
    }
  }
}

void StartWatchdog() {
  {
    std::lock_guard<std::mutex> lock(s_watchdog.mutex);
    s_watchdog.stop = false;
  }
  if (::pthread_getcpuclockid(::pthread_self(), &s_watchdog.clock) != 0) return;
  try {
    s_watchdog.thread = std::thread(Watch);
  } catch (const std::system_error&) {
    // No watchdog: the quit signals still end the wait.
  }
}

void StopWatchdog() {
  {
    std::lock_guard<std::mutex> lock(s_watchdog.mutex);
    s_watchdog.stop = true;
  }
  s_watchdog.wake.notify_all();
  if (s_watchdog.thread.joinable()) s_watchdog.thread.join();
}

}  // namespace

WindowDisplayWait::WindowDisplayWait(const char* display) {
  {
    std::lock_guard<std::mutex> lock(s_watchdog.mutex);
    if (display && *display) {
      std::strncpy(s_display, display, sizeof s_display - 1);
      s_display[sizeof s_display - 1] = '\0';
    }
    MakeStallLine();
  }
  if (s_open.fetch_add(1) == 0) StartWatchdog();
}

WindowDisplayWait::~WindowDisplayWait() {
  if (s_open.fetch_sub(1) == 1) StopWatchdog();
}

bool Window_DisplayWaitOpen() { return s_open.load() > 0; }
