// Stand-ins for the Debug calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Debug/Debug_Main.h"

void MemoryManager_CountFrame() {}
