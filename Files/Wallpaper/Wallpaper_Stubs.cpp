// Stand-ins for the Wallpaper calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Wallpaper/Wallpaper_Main.h"

// No companion link.
void Wallpaper_StartNetwork() {}
// No live-wallpaper variables yet.
void Wallpaper_RegisterVariables() {}
