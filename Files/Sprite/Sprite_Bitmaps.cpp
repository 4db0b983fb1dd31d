// The frame bitmaps of run-time sprites, seen by the sprite code as blocks of
// pixels.
#include <cstring>

#include "Draw/Draw_Bitmap.h"
#include "Sprite/Sprite_Internal.h"

// Stands between the sprite code and CBitmap32: reading gives a view into the bitmap's own pixels,
// usable only while the bitmap lives, while copying and building return new bitmaps that the
// caller owns.
bool SpriteBitmap_Pixels(const CBitmap32* bitmap, SpriteFramePixels* out) {
  *out = SpriteFramePixels{};
  if (!bitmap || !bitmap->IsValid() || !bitmap->GetPixels()) return false;
  out->pixels = bitmap->GetPixels();
  out->width = bitmap->GetWidth();
  out->height = bitmap->GetHeight();
  return true;
}

void SpriteBitmap_Delete(CBitmap32* bitmap) { delete bitmap; }

CBitmap32* SpriteBitmap_Copy(const CBitmap32* bitmap) { return bitmap ? new CBitmap32(*bitmap) : nullptr; }

CBitmap32* SpriteBitmap_FromPixels(const uint32_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width < 1 || height < 1 || !CBitmap32::SizeFits(width, height)) return nullptr;
  auto* bitmap = new CBitmap32(width, height, 0);
  if (!bitmap->IsValid() || !bitmap->GetPixels()) {
    delete bitmap;
    return nullptr;
  }
  // The byte count is worked out in size_t, since four bytes per pixel could overflow int32_t.
  std::memcpy(bitmap->GetPixels(), pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  return bitmap;
}
