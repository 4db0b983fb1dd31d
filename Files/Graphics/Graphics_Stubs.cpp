// Stand-ins for the Graphics calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Render.h"
#include "Graphics/Graphics_Texture.h"

void GR_SetTextureFilteringFromOptions() {}
void Renderer_StaticInit() {}
void Renderer_StaticRelease() {}

// Drawing: nothing is drawn.
void GR_DrawTexturedQuad(uint32_t, float, float, float, float) {}

// Textures of the splash screen: no image decodes (0).
uint32_t GR_Texture_CreateFromImage(const void*, int, int*, int*) { return 0; }
void GR_Texture_Free(uint32_t) {}


// Views and display as the built-in variables see them: no device, so no
// multisampling.
void GR_MarkViewDirty() {}
int32_t GR_GetSupportedAALevels() { return 0; }
