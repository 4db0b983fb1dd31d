// Stand-ins for the Platform calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Platform/Platform_Main.h"

// No platform state and no pause event yet.
void EmbeddedImage_InitTable() {}
void Platform_InitState() {}
void Platform_ShutdownHook() {}
void PauseEvent_Update() {}
void PauseEvent_Register() {}
