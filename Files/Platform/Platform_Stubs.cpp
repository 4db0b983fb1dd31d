// Stand-ins for the Platform calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Platform/Platform_Main.h"

// No built-in image table yet.
void EmbeddedImage_InitTable() {}
