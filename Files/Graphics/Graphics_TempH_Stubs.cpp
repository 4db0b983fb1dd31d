// Temporary definitions of the GPU texture records the texture table calls,
// until their own definitions land (then this file goes). Records are made
// from the image's header alone.
#include "Graphics_API/DirectX11/D3D_Texture.h"
#include "Graphics_API/Image_Decode.h"
#include "MemoryManager/MemoryManager.h"
#include "Runner/Runner_GameFile.h"

namespace {
// Makes texture records from sizes and image headers, without creating device textures. Prefetch
// marks a record built and tells the handler true; flush undoes the mark and tells it false. With
// no handler set, only the flag changes.
GRTextureBuildHandler s_handler = nullptr;
// Lowest byte first: 40 01 00 00 in hex reads as 320. The top byte is widened to unsigned before
// the shift, since 0x80 and above would not fit a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
}  // namespace

void GR_Texture_SetBuildHandler(GRTextureBuildHandler handler) { s_handler = handler; }

D3DTexture* GR_Texture_CreateRecord(int32_t width, int32_t height, int32_t, uint32_t, int32_t format) {
  auto* t = new D3DTexture;
  t->width = width;
  t->height = height;
  t->format = format;
  return t;
}

D3DTexture* GR_Texture_CreateFromPixels(const void*, int32_t, int32_t width, int32_t height, TextureInfo*,
                                        int32_t format) {
  return GR_Texture_CreateRecord(width, height, 0, 0, format);
}

D3DTexture* GR_Texture_CreateFromImage(const void* image, int32_t length, TextureInfo*, bool) {
  if (!image || length < 4) return nullptr;
  const auto* p = static_cast<const uint8_t*>(image);
  const ImageFormat f = Image_DetectFormat(image, static_cast<size_t>(length));
  if (f == ImageFormat::Unknown || f == ImageFormat::ASTC) return nullptr;
  auto* t = new D3DTexture;
  // Stays 1 x 1 when no size can be read from the header.
  t->width = t->height = 1;
  if (f == ImageFormat::Raw && length >= 16) {
    t->width = static_cast<int32_t>(Le32(p + 4));
    t->height = static_cast<int32_t>(Le32(p + 8));
  } else {
    int32_t w = 0, h = 0;
    if (Image_ReadSize(image, length, &w, &h)) {
      t->width = w;
      t->height = h;
    }
  }
  t->format = eSurfaceFormat_RGBA8;
  t->image = p;
  t->imageLength = static_cast<uint32_t>(length);
  // The bytes are not copied. An image outside the game file now belongs to the record and must be
  // a memory-manager block, as GR_Texture_Free releases it there.
  t->ownsImage = !WAD_Contains(image);
  return t;
}

void GR_Texture_Prefetch(D3DTexture* texture) {
  if (!texture || (texture->flags & kD3DTex_Built)) return;
  // Set before the handler runs, so a nested prefetch of the same texture returns at once.
  texture->flags |= kD3DTex_Built;
  if (s_handler) s_handler(texture, true);
}

void GR_Texture_PrefetchRegion(D3DTexture* texture, const void* pixels, int32_t, int32_t) {
  // The pixels only decide whether to prefetch; their contents are not read.
  if (pixels) GR_Texture_Prefetch(texture);
}

void GR_Texture_Preload(D3DTexture*) {}

void GR_Texture_Flush(D3DTexture* texture) {
  if (!texture || !(texture->flags & kD3DTex_Built)) return;
  texture->flags &= ~static_cast<uint32_t>(kD3DTex_Built);
  if (s_handler) s_handler(texture, false);
}

void GR_Texture_Free(D3DTexture* texture) {
  if (!texture) return;
  if (texture->ownsImage) MemoryManager_Free(const_cast<uint8_t*>(texture->image));
  delete texture;
}

namespace Graphics {
bool CopySurface(D3DTexture* texture, int32_t, int32_t, const void*, int32_t, int32_t) { return texture != nullptr; }
}  // namespace Graphics
