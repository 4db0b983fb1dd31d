// Stand-ins for the surface and texture-transfer calls of the buffers.
#include "Graphics/Graphics_Surface_Stub.h"

// Answers as if no surface or device texture existed: lookups give false, 0 or -1, reads give null
// and writes are dropped, while a pixel still counts as 4 bytes.
bool Surface_Exists(int32_t) { return false; }
int32_t Surface_GetWidth(int32_t) { return 0; }
int32_t Surface_GetHeight(int32_t) { return 0; }
int32_t Surface_GetTexture(int32_t) { return -1; }
bool GR_Texture_HasNative(int32_t) { return false; }
int32_t GR_Texture_GetFormat(int32_t) { return 0; }
int32_t Surface_GetBytesPerPixel(int32_t) { return 4; }
void* GR_Texture_ReadPixels(int32_t, int32_t, int32_t, int32_t, int32_t) { return nullptr; }
void GR_Texture_WritePixels(const void*, int32_t, int32_t, int32_t, int32_t, int32_t) {}
