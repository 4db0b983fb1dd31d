// Temporary stand-ins for calls into the bitmap class and the texture table
// until they are built; this file goes when they land.
#include "Sprite/Sprite_Internal.h"

bool SpriteBitmap_Pixels(const CBitmap32*, SpriteFramePixels*) { return false; }
void SpriteBitmap_Delete(CBitmap32*) {}
CBitmap32* SpriteBitmap_Copy(const CBitmap32*) { return nullptr; }
CBitmap32* SpriteBitmap_FromPixels(const uint32_t*, int32_t, int32_t) { return nullptr; }
void Texture_Free(int32_t) {}
int32_t Texture_CreateFromBitmap(const CBitmap32*) { return -1; }
void Texture_Preload(int32_t) {}
