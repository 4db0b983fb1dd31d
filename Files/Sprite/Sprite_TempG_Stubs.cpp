// Temporary definitions of the texture-table, load-manager and event calls
// the sprites use, until their own definitions land; this file goes then.
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_TextureGroup.h"
#include "Sprite/Sprite_Internal.h"

void Texture_Free(int32_t) {}
void Texture_Preload(int32_t) {}
int32_t Texture_CreateFromPixels(int32_t, int32_t, const void*, uint32_t, int32_t) { return -1; }
int32_t Texture_CreateFromImage(const void*, uint32_t) { return -1; }
TextureLoadManager* g_pTextureLoadManager = nullptr;
SpriteLoadRequest* TextureLoadManager::NewSpriteRequest() { return nullptr; }
void TextureLoadManager::AddSpriteRequest(SpriteLoadRequest*) {}
SpriteLoadRequest* TextureLoadManager::FindSpriteRequest(int32_t) { return nullptr; }
void TextureLoadManager::MarkSpriteRequestsOrphaned(int32_t) {}
void TextureLoadManager_SetSpriteHooks(const TextureLoadSpriteHooks&) {}

TextureHandle TextureEntry_Register(const TexturePageEntry*) { return kNoTexture; }
void TextureEntry_UnregisterRange(const void*, const void*) {}
TextureHandle TextureEntry_HandleOf(const TexturePageEntry*) { return kNoTexture; }
