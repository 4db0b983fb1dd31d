// Surfaces and texture pixels as the buffers reach them. Stand-ins
// (Graphics_Stubs.cpp) until the surface layer and the renderer's texture
// transfer exist: no surface exists, so buffer_get_surface and
// buffer_set_surface find nothing to do.
#pragma once

#include <cstdint>

bool Surface_Exists(int32_t surface);
int32_t Surface_GetWidth(int32_t surface);
int32_t Surface_GetHeight(int32_t surface);
// The surface's texture, -1 when it has none.
int32_t Surface_GetTexture(int32_t surface);
// True when the texture has a texture of the graphics device behind it.
bool GR_Texture_HasNative(int32_t texture);
// Pixel format of a texture and the bytes of one pixel of a format.
int32_t GR_Texture_GetFormat(int32_t texture);
int32_t Surface_GetBytesPerPixel(int32_t format);
// A new memory-manager block with the w x h pixels at (x, y), rows top first;
// null when they cannot be read.
void* GR_Texture_ReadPixels(int32_t texture, int32_t x, int32_t y, int32_t w, int32_t h);
// Replaces the w x h pixels at (x, y) with the given rows.
void GR_Texture_WritePixels(const void* pixels, int32_t texture, int32_t x, int32_t y, int32_t w, int32_t h);

// The render-target stack keeps the camera id of each pushed target; a
// destroyed camera's id becomes -2 in every saved entry.
void RenderTargetStack_ForgetCamera(int32_t cameraId);

// Live items (with the highest index in use and the table size where the
// family keeps slots), for the debug resource counts.
int32_t Surface_CountExisting();
