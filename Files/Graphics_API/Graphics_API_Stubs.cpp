// Stand-ins for the Graphics_API calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Graphics_API/DirectX11/D3D_Device.h"
#include "Graphics_API/DirectX11/D3D_Display.h"

// The render side of window changes: nothing to resize or project yet.
void GR_D3D_SetOrthoProjection(float, float) {}
void GR_D3D_ApplyWindowSize() {}
bool GR_D3D_ChangeWindowMode() { return true; }
