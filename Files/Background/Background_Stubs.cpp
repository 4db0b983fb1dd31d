// Stand-ins for the Background calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Background/Background_Main.h"

// No background exists.
bool Background_Exists(int32_t) { return false; }
int32_t Background_GetWidth(int32_t) { return 0; }
int32_t Background_GetHeight(int32_t) { return 0; }
void Background_InitTextures() {}
void Background_ResetAll() {}
void Background_FreeAll() {}
