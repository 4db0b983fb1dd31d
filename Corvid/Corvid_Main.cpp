// Program entry: the engine's globals are put into their start state, the
// runner runs, and the globals are released in reverse order.
#include "Run/Run_Main.h"
#include "Run/Run_StaticInit.h"
#include "Window/Window_QuitSignal.h"

// Sanitizer builds: blocks that system libraries keep until the process ends
// (SDL's desktop-bus connection under a real display) are not our leaks. (gcc
// says it sanitizes with __SANITIZE_ADDRESS__, clang before 16 only through
// __has_feature.)
#if defined(__SANITIZE_ADDRESS__)
#define CORVID_MAIN_SUPPRESSES_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVID_MAIN_SUPPRESSES_LEAKS 1
#endif
#endif
#if defined(CORVID_MAIN_SUPPRESSES_LEAKS)
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#undef CORVID_MAIN_SUPPRESSES_LEAKS
#endif

int main(int argc, char** argv) {
  // SIGINT and SIGTERM end the game as closing its window does, and end the
  // process within a bound whatever it waits on; a display that goes away
  // ends the process at once.
  Window_CatchQuitSignals();
  Window_BoundQuitSignals();
  Window_CatchDisplayLoss();
  Runner_StaticInit();
  const int exitCode = Runner_Main(argc, argv);
  Runner_StaticRelease();
  return exitCode;
}
