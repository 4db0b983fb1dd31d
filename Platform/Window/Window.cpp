// Window back-end choice and shared helpers.
#include "Window/Window.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>

#include "Window/Window_QuitSignal.h"
#include "FileSystem/FileSystem_ProcessFolder.h"

#include "Backend.h"

const char* Window_EventKindName(WindowEventKind kind) {
  switch (kind) {
    case WindowEventKind::None: return "None";
    case WindowEventKind::KeyDown: return "KeyDown";
    case WindowEventKind::KeyUp: return "KeyUp";
    case WindowEventKind::Char: return "Char";
    case WindowEventKind::MouseMove: return "MouseMove";
    case WindowEventKind::MouseButtonDown: return "MouseButtonDown";
    case WindowEventKind::MouseButtonUp: return "MouseButtonUp";
    case WindowEventKind::MouseWheel: return "MouseWheel";
    case WindowEventKind::TouchDown: return "TouchDown";
    case WindowEventKind::TouchMove: return "TouchMove";
    case WindowEventKind::TouchUp: return "TouchUp";
    case WindowEventKind::FocusGained: return "FocusGained";
    case WindowEventKind::FocusLost: return "FocusLost";
    case WindowEventKind::Resized: return "Resized";
    case WindowEventKind::Moved: return "Moved";
    case WindowEventKind::CloseRequested: return "CloseRequested";
    case WindowEventKind::Quit: return "Quit";
    case WindowEventKind::DeviceChanged: return "DeviceChanged";
    case WindowEventKind::DisplayChanged: return "DisplayChanged";
  }
  return "?";
}

WindowRect Window_FitOnDisplay(const WindowRect& client, const WindowFrame& frame, const WindowRect& area) {
  const int64_t outerWidth = int64_t{client.width} + frame.left + frame.right;
  const int64_t outerHeight = int64_t{client.height} + frame.top + frame.bottom;
  const int64_t left = int64_t{client.x} - frame.left, top = int64_t{client.y} - frame.top;
  if (left >= area.x && top >= area.y && left + outerWidth <= int64_t{area.x} + area.width &&
      top + outerHeight <= int64_t{area.y} + area.height) {
    return client;
  }
  WindowRect placed = client;
  const int64_t roomWidth = int64_t{area.width} - frame.left - frame.right;
  const int64_t roomHeight = int64_t{area.height} - frame.top - frame.bottom;
  if (client.width > 0 && client.height > 0 && (client.width > roomWidth || client.height > roomHeight)) {
    // The side that meets its limit first takes it; the other keeps the shape.
    const int64_t w = std::max<int64_t>(roomWidth, 1), h = std::max<int64_t>(roomHeight, 1);
    if (w * client.height <= h * client.width) {
      placed.width = static_cast<int>(w);
      placed.height = static_cast<int>(std::max<int64_t>(int64_t{client.height} * w / client.width, 1));
    } else {
      placed.height = static_cast<int>(h);
      placed.width = static_cast<int>(std::max<int64_t>(int64_t{client.width} * h / client.height, 1));
    }
  }
  const int64_t width = int64_t{placed.width} + frame.left + frame.right;
  const int64_t height = int64_t{placed.height} + frame.top + frame.bottom;
  placed.x = static_cast<int>(area.x + (area.width - width) / 2 + frame.left);
  placed.y = static_cast<int>(area.y + (area.height - height) / 2 + frame.top);
  return placed;
}

namespace {

const BackendEntry<IWindowBackend> kWindows[] = {
    {"sdl", Window_CreateSDLBackend, false},
    {"null", Window_CreateNullBackend, false},
};
const BackendTable<IWindowBackend> kWindowTable = {"CORVID_WINDOW", "window back end", kWindows};

}  // namespace

const BackendTable<IWindowBackend>& Window_Backends() { return kWindowTable; }

std::unique_ptr<IWindowBackend> Window_CreateBackend(WindowBackendKind wanted) {
  if (wanted == WindowBackendKind::Shown) return Window_CreateSDLBackend();
  const char* requested = wanted == WindowBackendKind::Null  ? "null"
                          : wanted == WindowBackendKind::SDL ? "sdl,null"
                                                             : nullptr;
  return Backend_Choose(kWindowTable, requested);
}

WindowEvent Window_MakeKeyEvent(int vk, bool down) {
  WindowEvent e;
  e.kind = down ? WindowEventKind::KeyDown : WindowEventKind::KeyUp;
  e.key = vk;
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: e.key = VK_SHIFT; break;
    case VK_LCONTROL: case VK_RCONTROL: e.key = VK_CONTROL; break;
    case VK_LMENU: case VK_RMENU: e.key = VK_MENU; break;
    default: break;
  }
  if (e.key != vk) {
    e.sideKey = vk;
    e.extended = vk == VK_RCONTROL || vk == VK_RMENU;
  }
  return e;
}

void WindowKeyTable::Apply(const WindowEvent& event) {
  if (event.kind != WindowEventKind::KeyDown && event.kind != WindowEventKind::KeyUp) return;
  const bool down = event.kind == WindowEventKind::KeyDown;
  if (event.key > 0 && event.key < 256) m_down[event.key] = down;
  if (event.sideKey > 0 && event.sideKey < 256) m_down[event.sideKey] = down;
}

// The generic shift, control and alt codes ask for either side. A generic
// release clears only the side it names, so releasing one shift key while the
// other is held still reads as held.
bool WindowKeyTable::IsDown(int vk) const {
  if (vk <= 0 || vk > 255) return false;
  switch (vk) {
    case VK_SHIFT: return m_down[VK_LSHIFT] || m_down[VK_RSHIFT] || m_down[VK_SHIFT];
    case VK_CONTROL: return m_down[VK_LCONTROL] || m_down[VK_RCONTROL] || m_down[VK_CONTROL];
    case VK_MENU: return m_down[VK_LMENU] || m_down[VK_RMENU] || m_down[VK_MENU];
    default: return m_down[vk];
  }
}

void WindowKeyTable::Clear() {
  for (bool& k : m_down) k = false;
}

// ---------------------------------------------------------------------------
// Quit requests from the operating system.
namespace {

std::atomic<int> s_quitSignal{0};  // a request waits for the pump (read on other threads too)
static_assert(std::atomic<int>::is_always_lock_free, "set inside a signal handler");
volatile std::sig_atomic_t s_requests = 0;    // requests caught since the handlers were set
volatile std::sig_atomic_t s_ending = 0;
bool s_boxesHeldBack = false;
std::atomic<void (*)()> s_watcher{nullptr};

// The handler stays in place (SDL puts its own handler, which only queues a
// quit event, wherever it finds the default one). The second request, or one
// while the program ends, gets the signal's default action: the signal is
// blocked while this runs, so it is delivered, and ends the process, as soon
// as the handler returns.
// The bound on the end after a request (Window_BoundQuitSignals): the
// handler posts the semaphore the bound's thread waits on, with the signal.
sem_t s_boundPosted;
volatile std::sig_atomic_t s_boundSignal = 0;
std::atomic<int> s_boundEnding{0};
volatile std::sig_atomic_t s_bounded = 0;

void OnQuitSignal(int signal) {
  if (s_bounded && s_boundSignal == 0) {
    s_boundSignal = signal;
    sem_post(&s_boundPosted);
  }
  // The bound's thread is ending the process (its folders half removed): it
  // finishes, and ends it by this signal's default action itself.
  if (s_boundEnding) return;
  if (s_requests > 0 || s_ending) {
    FileSystem_RemoveProcessFolders();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
    return;
  }
  s_requests = 1;
  s_quitSignal = 1;
  if (void (*watcher)() = s_watcher.load()) watcher();
}

void WriteWhole(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// The bound's thread: asleep until the first request, then the bound, then
// the end, if the process still runs. Only calls a signal handler may make
// after that: the main thread may be anywhere, holding any lock.
void* EndWithinTheBound(void*) {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);  // the handler runs on the other threads
  while (sem_wait(&s_boundPosted) != 0 && errno == EINTR) {
  }
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  due.tv_sec += kQuitBoundMilliseconds / 1000;
  due.tv_nsec += static_cast<long>(kQuitBoundMilliseconds % 1000) * 1000000;
  if (due.tv_nsec >= 1000000000) {
    due.tv_sec += 1;
    due.tv_nsec -= 1000000000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
  s_boundEnding.store(1);
  static const char kLine[] = "The runner did not end within 2 s of the quit signal: it ends now\n";
  static_assert(kQuitBoundMilliseconds == 2000, "the bound the line names");
  WriteWhole(2, kLine, sizeof kLine - 1);
  FileSystem_RemoveProcessFolders();
  // As the signal's default action, the end a second request gives.
  const int signal = s_boundSignal != 0 ? static_cast<int>(s_boundSignal) : SIGTERM;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
  ::kill(::getpid(), signal);
  ::_exit(128 + signal);  // not reached: the signal ends the process first
}

}  // namespace

void Window_BoundQuitSignals() {
  if (s_bounded || sem_init(&s_boundPosted, 0, 0) != 0) return;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 64 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, EndWithinTheBound, nullptr) == 0) s_bounded = 1;
  pthread_attr_destroy(&attributes);
}

void Window_CatchQuitSignals() {
  s_requests = 0;
  s_quitSignal = 0;
  s_ending = 0;
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool Window_TakeQuitSignal() { return s_quitSignal.exchange(0) != 0; }

bool Window_QuitSignalWaiting() { return s_quitSignal.load() != 0; }

void Window_SetQuitSignalWatcher(void (*watcher)()) { s_watcher.store(watcher); }

void Window_SetEnding(bool ending) { s_ending = ending ? 1 : 0; }

void Window_HoldBackBoxes(bool hold) { s_boxesHeldBack = hold; }
bool Window_BoxesHeldBack() { return s_boxesHeldBack; }
