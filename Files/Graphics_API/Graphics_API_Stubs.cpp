// Stand-ins for the Graphics_API calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Graphics_API/Graphics_Device.h"

// The render side of window changes: nothing to resize or project yet.
void GR_D3D_SetOrthoProjection(float, float) {}
void GR_D3D_ApplyWindowSize() {}
void GR_D3D_ChangeWindowMode() {}
