// Every test program runs without a display or sound device unless a test
// asks for one: SDL's dummy drivers, set before anything starts SDL. Programs
// the tests start inherit them.
#include <cstdlib>

namespace {

struct TestEnvironment {
  TestEnvironment() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
} const g_testEnvironment;

}  // namespace
