// The frame bitmaps of run-time sprites, seen by the sprite code as blocks of
// pixels.
#include "Graphics/Graphics_Bitmap.h"
#include "Sprite/Sprite_Internal.h"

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
  return new CBitmap32(static_cast<const void*>(pixels), width, height);
}
