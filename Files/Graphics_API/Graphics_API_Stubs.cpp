// Stand-ins for the Graphics_API calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Graphics_API/DirectX11/D3D_Device.h"

// The window-size projection: the view is set up by GR_D3D_Init and the room.
void GR_D3D_SetOrthoProjection(float, float) {}
