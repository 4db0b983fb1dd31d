// Stand-ins for the Background calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Background/Background_Main.h"

// Textures and loading: nothing is loaded, so nothing to set up or free.
void Background_InitTextures() {}
void Background_ResetAll() {}
void Background_FreeAll() {}
