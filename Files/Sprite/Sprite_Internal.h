// What the sprite files share among themselves: the frame bitmaps seen as
// pixel blocks (Sprite_Bitmaps.cpp, over the bitmap class).
#pragma once

#include <cstddef>
#include <cstdint>

class CBitmap32;

// A frame bitmap's pixels: width x height 32-bit values, rows top to bottom,
// alpha in the top byte.
struct SpriteFramePixels {
  const uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t Count() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

// False for a null or invalid bitmap.
bool SpriteBitmap_Pixels(const CBitmap32* bitmap, SpriteFramePixels* out);
void SpriteBitmap_Delete(CBitmap32* bitmap);
// A copy of the bitmap (null for null).
CBitmap32* SpriteBitmap_Copy(const CBitmap32* bitmap);
// A bitmap holding a copy of the pixels (width x height, rows top to bottom).
CBitmap32* SpriteBitmap_FromPixels(const uint32_t* pixels, int32_t width, int32_t height);

// A pixel counts as opaque when its alpha byte is not zero.
inline bool SpritePixel_Opaque(uint32_t pixel) { return pixel > 0x00FFFFFFu; }

