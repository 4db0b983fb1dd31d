// Stand-ins for shell functions the precise sleep calls. Defined weak so the
// shell's real definitions take over once they are linked in.
#include "Timing/Timing_ShellStubs.h"

__attribute__((weak)) void ProcessMessages() {}
