// Platform built-ins' state, the pause event and the built-in image table.
// The state and the pause event are defined with the platform built-ins
// (Function/Function_Platform.cpp), the table in Draw_EmbeddedImage.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// The built-in image table, made at build time (tools/make_embedded_images.cpp):
// the count n, then n pairs (size in bytes, offset from the table start) of
// 32-bit little-endian words, then the images, each at a multiple of 128.
// 0: raw white 64 x 64; 1 - 14: the particle shapes (raw 64 x 64, white with
// the shape in alpha); 15: the debug font (raw 256 x 128); 16: a white 64 x 64 PNG.
extern const unsigned char EmbeddedImageTable[];
extern const size_t EmbeddedImageTableSize;
constexpr int32_t kEmbeddedImageCount = 17;

// Remembers the built-in table (start-up calls it first). Textures made from
// its images never free their image: the keeper of D3D_Texture asks
// EmbeddedImage_Contains.
void EmbeddedImage_InitTable();
// Remembers `table` of `size` bytes instead; false (and no table) when its
// header's entries do not lie inside it.
bool EmbeddedImage_UseTable(const void* table, size_t size);
int32_t EmbeddedImage_Count();
// The bytes and size of image `index`; false outside the table.
bool EmbeddedImage_Bytes(int32_t index, const uint8_t** bytes, int32_t* size);
// A texture record over image `index`, as GR_Texture_CreateFromImage makes it
// from the image's bytes; null outside the table.
struct D3DTexture;
D3DTexture* EmbeddedImage_Get(int32_t index);
// Whether `p` lies within the remembered table's bytes.
bool EmbeddedImage_Contains(const void* p);
