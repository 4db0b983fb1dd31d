// Stand-ins for the renderer calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Renderer/Renderer_Device.h"

// The window-size projection: the view is set up by GR_D3D_Init and the room.
void GR_D3D_SetOrthoProjection(float, float) {}
