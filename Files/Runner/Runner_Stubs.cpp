// Stand-ins for the Runner calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Runner/Runner_GameChange.h"

// No shared block and no other game follows.
void SharedRunnerBlock_Open() {}
void Runner_Relaunch() {}
