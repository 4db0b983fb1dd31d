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

// The lines of the two ends: the display silent, and the total spent.
char s_totalLine[512];
size_t s_totalLength = 0;

void AppendNumber(char* line, size_t size, size_t* used, int value) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 15);
  char text[16];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = '\0';
  Append(line, size, used, text);
}

void MakeStallLine() {
  size_t used = 0;
  Append(s_stallLine, sizeof s_stallLine, &used, "Failed to create mainwindow: ");
  Append(s_stallLine, sizeof s_stallLine, &used, s_display);
  Append(s_stallLine, sizeof s_stallLine, &used, " did not answer within ");
  AppendNumber(s_stallLine, sizeof s_stallLine, &used, kDisplayAnswerSeconds);
  Append(s_stallLine, sizeof s_stallLine, &used, " s\n");
  s_stallLength = used;
  used = 0;
  Append(s_totalLine, sizeof s_totalLine, &used, "Failed to create mainwindow: ");
  Append(s_totalLine, sizeof s_totalLine, &used, s_display);
  Append(s_totalLine, sizeof s_totalLine, &used, " answered, but the window was not made within ");
  AppendNumber(s_totalLine, sizeof s_totalLine, &used, kDisplayTotalSeconds);
  Append(s_totalLine, sizeof s_totalLine, &used, " s\n");
  s_totalLength = used;
}

std::atomic<WindowDisplayProbe> s_probe{nullptr};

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

[[noreturn]] void EndForDisplay(const char* line, size_t length) {
  WriteAll(1, line, length);
  FileSystem_RemoveProcessFolders();
  ::_exit(1);
}

void Watch() {
  using namespace std::chrono;
  constexpr int64_t kProgress = int64_t{kDisplayProgressMilliseconds} * 1000000;
  int64_t usedAtProgress = Nanoseconds(s_watchdog.clock);
  const steady_clock::time_point opened = steady_clock::now();
  steady_clock::time_point lastAnswer = opened;
  steady_clock::time_point quitSince{};
  std::unique_lock<std::mutex> lock(s_watchdog.mutex);
  while (!s_watchdog.stop) {
    s_watchdog.wake.wait_for(lock, milliseconds(kDisplayWatchMilliseconds));
    if (s_watchdog.stop) break;
    const int64_t used = Nanoseconds(s_watchdog.clock);
    const WindowDisplayProbe probe = s_probe.load();
    const int answer = probe ? probe() : -1;
    const steady_clock::time_point now = steady_clock::now();
    if (!Window_QuitSignalWaiting()) {
      quitSince = {};
    } else if (quitSince == steady_clock::time_point{}) {
      quitSince = now;
    } else if (now - quitSince >= milliseconds(kDisplayQuitMilliseconds)) {
      EndForQuit();
    }
    // The processor time counts only where nothing can be asked: once a
    // question is out, only its answer does.
    const bool progressed = answer < 0 && (used < 0 || used - usedAtProgress >= kProgress);
    if (answer > 0 || progressed) {
      usedAtProgress = used;
      lastAnswer = now;
    } else if (now - lastAnswer >= seconds(kDisplayAnswerSeconds)) {
      EndForDisplay(s_stallLine, s_stallLength);
    }
    if (now - opened >= seconds(kDisplayTotalSeconds)) EndForDisplay(s_totalLine, s_totalLength);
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

void Window_SetDisplayProbe(WindowDisplayProbe probe) { s_probe.store(probe); }

bool Window_DisplayWaitOpen() { return s_open.load() > 0; }
