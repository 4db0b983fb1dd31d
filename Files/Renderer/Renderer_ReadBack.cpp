// Pixel read-back, pixel upload and surface copy (see Renderer_ReadBack.h).
#include "Renderer/Renderer_ReadBack.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Base/Base_Console.h"
#include "Code/Code_RValue.h"
#include "GPU/GPU.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// The part of a w x h block at (x, y) that lies inside the texture: its
// top-left in the texture and its size (0 or less: nothing).
struct Visible {
  int32_t x0, y0, width, height;
};

Visible Clip(const D3DTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
  Visible v;
  v.x0 = std::max(x, 0);
  v.y0 = std::max(y, 0);
  // 64 bits: w + min(x, 0) of script values may pass the int32 range.
  v.width = static_cast<int32_t>(std::min<int64_t>(int64_t{texture->width} - v.x0, int64_t{w} + std::min(x, 0)));
  v.height = static_cast<int32_t>(std::min<int64_t>(int64_t{texture->height} - v.y0, int64_t{h} + std::min(y, 0)));
  return v;
}

// One axis of a copy, which is one to one: destination pixel to + i takes
// source pixel from + i for i in [0, length). A negative length covers the
// pixels before the corner. In 64 bits (a script's place plus its length may
// pass the int32 range), cut to the destination's [0, size): all the quad
// could ever cover.
struct CopyAxis {
  int64_t to, from, length;  // length 0: nothing to copy
};

CopyAxis ClipCopyAxis(int32_t to, int32_t from, int32_t length, int32_t size) {
  CopyAxis a{to, from, length};
  if (a.length < 0) {
    a.to += a.length;
    a.from += a.length;
    a.length = -a.length;
  }
  if (a.to < 0) {
    a.from -= a.to;
    a.length += a.to;
    a.to = 0;
  }
  a.length = std::max<int64_t>(0, std::min<int64_t>(a.length, int64_t{size} - a.to));
  return a;
}

GPUTextureId DeviceTexture(D3DTexture* texture, bool resolve) {
  GR_Texture_EnsureGPU(texture, resolve, -1);
  return texture->gpu ? texture->gpu->texture : GPUTextureId{};
}

}  // namespace

void* GR_Texture_ReadPixels(D3DTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
  VertexBuilder_Flush();
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!texture || !device || w <= 0 || h <= 0) return nullptr;
  const Visible v = Clip(texture, x, y, w, h);
  if (v.width <= 0 || v.height <= 0) return nullptr;
  const GPUTextureId id = DeviceTexture(texture, true);
  if (!id) return nullptr;

  // The block is w x h x bytes per pixel as the script asked: sized in 64
  // bits, so that a large request is refused instead of wrapping to a short
  // block the copy would overrun; and no larger than the largest texture (the
  // staging copy a device reads through is a texture of the requested size).
  const int64_t bytesPerPixel = GR_Texture_BytesPerPixel(texture->format);
  uint64_t rowBytes = 0, blockBytes = 0;
  if (w > GPU_MAX_TEXTURE_SIZE || h > GPU_MAX_TEXTURE_SIZE ||
      __builtin_mul_overflow(static_cast<uint64_t>(w), static_cast<uint64_t>(bytesPerPixel), &rowBytes) ||
      __builtin_mul_overflow(rowBytes, static_cast<uint64_t>(h), &blockBytes) || rowBytes > INT_MAX ||
      blockBytes > static_cast<uint64_t>(PTRDIFF_MAX)) {
    g_pDebugConsole->Output("GR_Texture_ReadPixels: a %d x %d block is too large to read\n", w, h);
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(
      MemoryManager_Alloc(static_cast<size_t>(blockBytes), "Graphics_FunctionsM", __LINE__, true));
  if (!block) {
    g_pDebugConsole->Output("GR_Texture_ReadPixels: no memory for a %d x %d block\n", w, h);
    return nullptr;
  }
  // Visible rows land at their place in the block; the rest stays 0.
  const int64_t column = x < 0 ? -int64_t{x} : 0;
  const int64_t row = y < 0 ? -int64_t{y} : 0;
  uint8_t* first = block + (row * w + column) * bytesPerPixel;
  const bool read = device->ReadPixels(id, v.x0, v.y0, v.width, v.height, first, static_cast<int>(rowBytes));
  GR_D3D_CHECK(read, "GR_D3D_Context->Map");
  // Blocks hold the engine's order of the format, as uploads take it.
  if (texture->format == eSurfaceFormat_RGBA4)
    GR_Texture_SwapRGBA4(block, static_cast<size_t>(w) * static_cast<size_t>(h));
  return block;
}

void* GR_Texture_GrabRect(D3DTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
  return GR_Texture_ReadPixels(texture, x, y, w, h);
}

void* GR_D3D_GrabScreenRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t* format) {
  VertexBuilder_Flush();
  if (format) *format = g_ScreenTarget ? g_ScreenTarget->format : eSurfaceFormat_None;
  return GR_Texture_ReadPixels(g_ScreenTarget, x, y, w, h);
}

bool GR_D3D_GetPixel(int32_t x, int32_t y, RValue* value) {
  int32_t format = eSurfaceFormat_None;
  auto* block = static_cast<uint8_t*>(GR_D3D_GrabScreenRect(x, y, 1, 1, &format));
  if (!block) {
    if (value) RValue_SetReal(value, 0.0);
    return false;
  }
  uint32_t pixel = 0;
  switch (format) {
    case eSurfaceFormat_RGBA8: std::memcpy(&pixel, block, 4); break;
    case eSurfaceFormat_R8: pixel = block[0]; break;
    case eSurfaceFormat_RG8: pixel = block[0] | (uint32_t{block[1]} << 8); break;
    default: break;
  }
  // Red in the low byte, alpha in the high byte, never negative.
  if (value) RValue_SetReal(value, static_cast<double>(pixel));
  MemoryManager_Free(block);
  return true;
}

void GR_Texture_WritePixels(const void* pixels, D3DTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
  VertexBuilder_Flush();
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!pixels || !texture || !device || w <= 0 || h <= 0) return;
  const Visible v = Clip(texture, x, y, w, h);
  if (v.width <= 0 || v.height <= 0) return;
  if (!DeviceTexture(texture, false)) return;
  const int64_t bytesPerPixel = GR_Texture_BytesPerPixel(texture->format);
  const int64_t pitch = int64_t{w} * bytesPerPixel;
  if (pitch > INT_MAX) return;
  const auto* block = static_cast<const uint8_t*>(pixels);
  // The uploads convert the engine's order of the format for the device and
  // forget what was known of the texture's opacity.
  if (x >= 0 && y >= 0 && v.width == w && v.height == h) {
    GR_D3D_CHECK(GR_Texture_UploadRect(texture, x, y, w, h, block, static_cast<int32_t>(pitch)),
                 "GR_D3D_Context->UpdateSubresource");
    return;
  }
  // Hanging over an edge: the visible part of each row.
  for (int32_t row = v.y0; row < v.y0 + v.height; ++row) {
    const uint8_t* source = block + (int64_t{row} - y) * pitch + (int64_t{v.x0} - x) * bytesPerPixel;
    GR_Texture_UploadRect(texture, v.x0, row, v.width, 1, source, static_cast<int32_t>(pitch));
  }
}

void GR_Surface_CopyPart(D3DTexture* destination, int32_t x, int32_t y, D3DTexture* source, int32_t sx, int32_t sy,
                         int32_t sw, int32_t sh) {
  VertexBuilder_Flush();
  if (!destination || !source || source->width <= 0 || source->height <= 0) return;
  const CopyAxis across = ClipCopyAxis(x, sx, sw, destination->width);
  const CopyAxis down = ClipCopyAxis(y, sy, sh, destination->height);
  if (across.length == 0 || down.length == 0) return;
  float saved[eMatrix_Count][16];
  for (int i = 0; i < eMatrix_Count; ++i) GR_D3D_GetMatrix(i, saved[i]);
  const GRRect deviceViewport = g_DeviceViewport;
  // A 2D view over the destination.
  GR_D3D_SetDeviceViewport(0, 0, destination->width, destination->height);
  GR_D3D_SetView(0.0f, 0.0f, static_cast<float>(destination->width), static_cast<float>(destination->height), 0.0f);

  const float x0 = static_cast<float>(across.to), y0 = static_cast<float>(down.to);
  const float x1 = static_cast<float>(across.to + across.length), y1 = static_cast<float>(down.to + down.length);
  const double sourceWidth = source->width, sourceHeight = source->height;
  const float u0 = static_cast<float>(static_cast<double>(across.from) / sourceWidth);
  const float v0 = static_cast<float>(static_cast<double>(down.from) / sourceHeight);
  const float u1 = static_cast<float>(static_cast<double>(across.from + across.length) / sourceWidth);
  const float v1 = static_cast<float>(static_cast<double>(down.from + down.length) / sourceHeight);
  struct CopyVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
  };
  const CopyVertex quad[6] = {{u0, v0, 0xFFFFFFFFu, x0, y0, 0.0f}, {u1, v0, 0xFFFFFFFFu, x1, y0, 0.0f},
                              {u1, v1, 0xFFFFFFFFu, x1, y1, 0.0f}, {u1, v1, 0xFFFFFFFFu, x1, y1, 0.0f},
                              {u0, v1, 0xFFFFFFFFu, x0, y1, 0.0f}, {u0, v0, 0xFFFFFFFFu, x0, y0, 0.0f}};
  if (uint8_t* vertices = VertexBuilder_AllocVerts(ePrim_TriangleList, source, eVertexFormat_TexColour, 6)) {
    std::memcpy(vertices, quad, sizeof(quad));
  }
  VertexBuilder_Flush();

  // Back as they were, set again so that a current shader sees them.
  GR_D3D_SetMatrices(saved[eMatrix_World], saved[eMatrix_View], saved[eMatrix_Projection]);
  GR_D3D_SetDeviceViewport(deviceViewport.x, deviceViewport.y, deviceViewport.width, deviceViewport.height);
}

bool GR_D3D_IsFormatSupported(int32_t format) {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (device && GR_D3D_IsGraphicsReady()) {
    GPUFormat gpuFormat;
    return GR_Texture_GetGPUFormat(format, &gpuFormat) && device->IsFormatSupported(gpuFormat);
  }
  switch (format) {
    case 6: case 9: case 10: case 12: case 13: case 14: case 15: return true;
    default: return false;
  }
}
