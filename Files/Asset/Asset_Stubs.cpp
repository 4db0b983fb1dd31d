// Stand-ins for the Asset calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Asset/Asset_Main.h"

// No asset has a name yet.
const char* Asset_GetName(int32_t, int32_t) { return nullptr; }
