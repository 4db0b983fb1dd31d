// Stand-ins for the Network calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Network/Network_Main.h"

// No connections and no requests.
void Network_Update() {}
void Network_FreeAll() {}

