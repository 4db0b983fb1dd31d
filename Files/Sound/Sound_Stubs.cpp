// Stand-ins for the Sound calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sound/Sound_Main.h"

// No pending commands, nothing to set up.
void Audio_ApplyPendingCommands() {}
void Audio_StaticRelease() {}
