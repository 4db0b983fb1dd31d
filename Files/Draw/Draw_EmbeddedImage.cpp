// The built-in image table: a byte table compiled into the program (see
// Draw_EmbeddedImage.h for its layout), from which start-up code makes textures.
#include <algorithm>
#include <cstdint>

#include "Renderer/Renderer_Texture.h"
#include "Draw/Draw_EmbeddedImage.h"

namespace {

const uint8_t* s_imageTable = nullptr;
size_t s_extent = 0;  // the bytes from the table start to the end of its last image
int32_t s_count = 0;

uint32_t WordAt(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Keeps(const void* image) { return EmbeddedImage_Contains(image); }

}  // namespace

bool EmbeddedImage_UseTable(const void* table, size_t size) {
  s_imageTable = nullptr;
  s_extent = 0;
  s_count = 0;
  GR_Texture_SetImageKeeper(Keeps);
  const auto* bytes = static_cast<const uint8_t*>(table);
  if (!bytes || size < 4) return false;
  const uint32_t count = WordAt(bytes);
  if (count > (size - 4) / 8) return false;
  // The extent reaches the end of the furthest image, so that every image's
  // bytes count as the table's (the sum of the sizes alone would leave the
  // header and the alignment gaps out, and the last images with them).
  size_t extent = 4 + size_t{count} * 8;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = WordAt(bytes + 4 + 8 * i), offset = WordAt(bytes + 8 + 8 * i);
    if (offset > size || length > size - offset) return false;
    extent = std::max(extent, size_t{offset} + length);
  }
  s_imageTable = bytes;
  s_extent = extent;
  s_count = int32_t(count);
  return true;
}

void EmbeddedImage_InitTable() {
  EmbeddedImage_UseTable(EmbeddedImageTable, EmbeddedImageTableSize);
}

int32_t EmbeddedImage_Count() { return s_count; }

bool EmbeddedImage_Bytes(int32_t index, const uint8_t** bytes, int32_t* size) {
  if (index < 0 || index >= s_count) return false;
  *bytes = s_imageTable + WordAt(s_imageTable + 8 + 8 * index);
  *size = int32_t(WordAt(s_imageTable + 4 + 8 * index));
  return true;
}

D3DTexture* EmbeddedImage_Get(int32_t index) {
  const uint8_t* bytes = nullptr;
  int32_t size = 0;
  if (!EmbeddedImage_Bytes(index, &bytes, &size)) return nullptr;
  TextureInfo info{};
  return GR_Texture_CreateFromImage(bytes, size, &info, false);
}

bool EmbeddedImage_Contains(const void* p) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(s_imageTable);
  return s_imageTable && at >= start && at - start < s_extent;
}
