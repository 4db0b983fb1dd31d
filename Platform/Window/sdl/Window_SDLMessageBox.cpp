// SDL's message boxes, ended with the program (see Window_SDLMessageBox.h).
#include "Window/sdl/Window_SDLMessageBox.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "Window/Window_QuitSignal.h"

namespace {

// This process's id while a box is being shown, else 0. A child forked
// meanwhile reads it from its copy of the memory.
std::atomic<pid_t> s_showingIn{0};

// Shared between this process and the box's, which reads and writes it after
// the fork: the box's process id, and whether a quit came while it showed.
struct BoxShare {
  std::atomic<pid_t> box{0};
  std::atomic<int> quit{0};
};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "read inside a signal handler and across processes");
BoxShare* s_share = nullptr;

BoxShare* Share() {
  if (!s_share) {
    void* page = ::mmap(nullptr, sizeof(BoxShare), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) s_share = new (page) BoxShare();
  }
  return s_share;
}

void InForkedChild() {
  const pid_t parent = s_showingIn.load();
  if (parent == 0) return;
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program ended before the signal was asked for.
  if (::getppid() != parent) ::_exit(1);
  // A quit that came before the box's id was known ends the box here; one
  // that comes later ends it by the id (the order of the two stores and the
  // two loads leaves no gap between them).
  if (s_share) {
    s_share->box.store(::getpid());
    if (s_share->quit.load()) ::_exit(1);
  }
}

// In the quit signal's handler: the box closes, as its close box would, so
// that the program goes on to its quit. Two signals sent at once may arrive
// as one, so the first cannot wait for a second to end the program.
void EndBoxOnQuit() {
  BoxShare* share = s_share;
  if (!share) return;
  share->quit.store(1);
  const pid_t box = share->box.load();
  if (box > 0) ::kill(box, SIGTERM);
}

}  // namespace

int Window_SDLShowMessageBox(const SDL_MessageBoxData* data, int* buttonId) {
  static const bool watching = ::pthread_atfork(nullptr, nullptr, InForkedChild) == 0;
  BoxShare* share = Share();
  if (share) {
    share->box.store(0);
    share->quit.store(0);
  }
  if (watching) s_showingIn = ::getpid();
  // The watcher first, then the look at a quit already waiting: a quit
  // between the two is seen by both.
  Window_SetQuitSignalWatcher(EndBoxOnQuit);
  const bool quitWaiting = Window_QuitSignalWaiting();
  const int result = quitWaiting ? 0 : SDL_ShowMessageBox(data, buttonId);
  Window_SetQuitSignalWatcher(nullptr);
  s_showingIn = 0;
  if (quitWaiting || (share && share->quit.load())) {
    if (buttonId) *buttonId = -1;
    return 0;
  }
  return result;
}
