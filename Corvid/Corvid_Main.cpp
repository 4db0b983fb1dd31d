// Program entry: the engine's globals are put into their start state, the
// runner runs, and the globals are released in reverse order.
#include "Run/Run_Main.h"
#include "Run/Run_StaticInit.h"

int main(int argc, char** argv) {
  Runner_StaticInit();
  const int exitCode = Runner_Main(argc, argv);
  Runner_StaticRelease();
  return exitCode;
}
