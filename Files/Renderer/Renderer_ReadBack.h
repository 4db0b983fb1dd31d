// Pixel read-back, pixel upload and surface copy.
//
// Every operation first flushes the vertex builder so that all queued drawing
// has reached the texture. Pixel blocks are tightly packed rows of width x
// bytes-per-pixel bytes, top row first, in the texture's own surface format;
// returned blocks belong to the caller, who frees them with MemoryManager_Free.
//
// Main thread only.
#pragma once

#include <cstdint>

struct D3DTexture;
struct RValue;

// A new w x h block of the texture's pixels at (x, y); pixels outside the
// texture are 0. Null when nothing of the texture is visible, when it has no
// GPU objects, or when the block is too large to allocate.
void* GR_Texture_ReadPixels(D3DTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
void* GR_Texture_GrabRect(D3DTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// Reads from the screen target; `format` receives its surface format.
void* GR_D3D_GrabScreenRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format);
// The screen target's pixel at (x, y) as a script value; false (value 0)
// when nothing was read.
bool GR_D3D_GetPixel(int32_t x, int32_t y, RValue* value);
// Writes the visible part of a w x h block at (x, y).
void GR_Texture_WritePixels(const void* pixels, D3DTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h);
// Draws part of `source` into `destination` (already the render target), one
// to one: destination pixel (x + i, y + j) takes source pixel (sx + i, sy + j);
// a negative size covers the pixels before the corner. Only what lands inside
// the destination is drawn.
void GR_Surface_CopyPart(D3DTexture* destination, int32_t x, int32_t y, D3DTexture* source, int32_t sx, int32_t sy,
                         int32_t sw, int32_t sh);
// Whether the device can sample, render to and blend a surface format.
bool GR_D3D_IsFormatSupported(int32_t format);
