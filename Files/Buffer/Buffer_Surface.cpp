// A buffer's copies to and from a surface's pixels (buffer_get_surface,
// buffer_set_surface and the video player's frames): the rows of the surface's
// texture, tightly packed, at the surface's bytes per pixel. The surfaces are
// Graphics': they are reached through the engine's services table.
#include <algorithm>
#include <cstdint>

#include "Base/Base_EngineServices.h"
#include "Buffer/IBuffer.h"
#include "MemoryManager/MemoryManager.h"

void IBuffer::GetSurface(int32_t surface) {
  const RunServices& gfx = Run_Services();
  if (!gfx.Surface_Exists(surface)) return;
  const int32_t texture = gfx.Surface_GetTexture(surface);
  if (!gfx.GR_Texture_HasNative(texture)) return;
  const int32_t w = gfx.Surface_GetWidth(surface);
  const int32_t h = gfx.Surface_GetHeight(surface);
  const int64_t row = int64_t(w) * gfx.Surface_GetBytesPerPixel(gfx.GR_Texture_GetFormat(texture));
  if (w <= 0 || h <= 0 || row > INT32_MAX) return;
  auto* pixels = static_cast<uint8_t*>(gfx.GR_Texture_ReadPixels(texture, 0, 0, w, h));
  if (!pixels) return;
  for (int32_t y = 0; y < h; ++y) {
    if (WriteBlock(eBuffer_U8, pixels + y * row, int32_t(row)) != eBufferStatus_Done) break;
  }
  MemoryManager_Free(pixels);
}

void IBuffer::SetSurface(int32_t surface, int32_t offset) {
  const RunServices& gfx = Run_Services();
  if (!gfx.Surface_Exists(surface)) return;
  SetSurfaceRows(surface, offset, 0, gfx.Surface_GetHeight(surface));
}

void IBuffer::SetSurfaceRows(int32_t surface, int32_t offset, int32_t firstRow, int32_t rowCount) {
  const RunServices& gfx = Run_Services();
  if (!gfx.Surface_Exists(surface) || offset < 0) return;
  const int32_t texture = gfx.Surface_GetTexture(surface);
  const int32_t w = gfx.Surface_GetWidth(surface);
  const int32_t h = gfx.Surface_GetHeight(surface);
  const int64_t pitch = int64_t(gfx.Surface_GetBytesPerPixel(gfx.GR_Texture_GetFormat(texture))) * w;
  if (int64_t(m_Size) < int64_t(offset) + pitch * h) return;
  const int64_t first = std::max<int64_t>(firstRow, 0);
  const int64_t end = std::min<int64_t>(int64_t(firstRow) + rowCount, h);
  if (first >= end) return;
  gfx.GR_Texture_WritePixels(m_pData + offset + first * pitch, texture, 0, int32_t(first), w, int32_t(end - first));
}
