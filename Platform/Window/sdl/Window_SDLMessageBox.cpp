// SDL's message boxes, ended with the program (see Window_SDLMessageBox.h).
#include "Window/sdl/Window_SDLMessageBox.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>

namespace {

// This process's id while a box is being shown, else 0. A child forked
// meanwhile reads it from its copy of the memory.
std::atomic<pid_t> s_showingIn{0};

void InForkedChild() {
  const pid_t parent = s_showingIn.load();
  if (parent == 0) return;
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The program ended before the signal was asked for.
  if (::getppid() != parent) ::_exit(1);
}

}  // namespace

int Window_SDLShowMessageBox(const SDL_MessageBoxData* data, int* buttonId) {
  static const bool watching = ::pthread_atfork(nullptr, nullptr, InForkedChild) == 0;
  if (watching) s_showingIn = ::getpid();
  const int result = SDL_ShowMessageBox(data, buttonId);
  s_showingIn = 0;
  return result;
}
