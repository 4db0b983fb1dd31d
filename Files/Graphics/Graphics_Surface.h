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

// The surface calls room drawing makes.
// A new surface (id -1) or the re-made surface `id`: a render target of the
// format; the id, or -1 when it cannot be made.
int32_t Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
// The application surface is freed only when forced.
void Surface_Free(int32_t id, bool force);
bool Surface_Resize(int32_t id, int32_t width, int32_t height);
// Pushes the drawing state and makes the surface the target of `slot`.
bool Surface_SetTarget(int32_t slot, int32_t id);
// Pops the surface target stack.
bool Surface_ResetTarget();
// Entries on the surface target stack.
int32_t Surface_GetStackDepth();
// The surface stretched over (x, y, width, height) in a colour and alpha.
void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha);

// Live items (with the highest index in use and the table size where the
// family keeps slots), for the debug resource counts.
int32_t Surface_CountExisting();
