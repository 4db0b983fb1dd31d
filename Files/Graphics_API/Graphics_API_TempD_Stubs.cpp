// Temporary stand-ins for the renderer calls whose real definitions are on
// their way (the texture slot table); deleted when they land.
#include "Graphics/Graphics_Texture.h"

// The texture slot table.
D3DTexture* Texture_GetNativeTexture(int32_t) { return nullptr; }
