// Temporary definitions of the bitmap class and texture-table calls the
// sprites use, until their own definitions land; this file goes then.
#include <cstring>

#include "Graphics/Graphics_Bitmap.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_TextureGroup.h"
#include "Graphics_API/Image_Decode.h"
#include "Sprite/Sprite_Internal.h"

CBitmap32::CBitmap32(const void* pixels, int32_t width, int32_t height) {
  if (!pixels || width < 1 || height < 1) return;
  m_width = width;
  m_height = height;
  m_byteSize = width * height * 4;
  m_pixels = new uint32_t[static_cast<size_t>(width) * static_cast<size_t>(height)];
  std::memcpy(m_pixels, pixels, static_cast<size_t>(m_byteSize));
  m_valid = 1;
}
CBitmap32::CBitmap32(const CBitmap32& other) : CBitmap32(other.m_pixels, other.m_width, other.m_height) {}
CBitmap32::~CBitmap32() { delete[] m_pixels; }
uint32_t* CBitmap32::GetPixels(int32_t* byteSize) const {
  if (byteSize) *byteSize = m_byteSize;
  return m_pixels;
}

void Texture_Free(int32_t) {}
void Texture_Preload(int32_t) {}
int32_t Texture_CreateFromPixels(int32_t, int32_t, const void*, uint32_t, int32_t) { return -1; }
int32_t Texture_CreateFromImage(const void*, uint32_t) { return -1; }
CBitmap32::CBitmap32(IBitmap*, bool, bool, bool) {}
BitmapLoader::~BitmapLoader() {}
IBitmap* BitmapLoader::CreateBitmap(int32_t) { return nullptr; }
BitmapLoader* BitmapLoader_Create(const void*, int32_t, int32_t) { return nullptr; }

ImageFormat Image_DetectFormat(const void*, size_t) { return ImageFormat::Unknown; }
uint8_t* PNG_DecodeImage(const void*, int32_t, int32_t*, int32_t*, bool) { return nullptr; }
uint8_t* ReadGIF(const void*, int32_t, int32_t*, int32_t*, bool) { return nullptr; }
uint8_t* JPEG_DecodeImage(const void*, int32_t, int32_t*, int32_t*) { return nullptr; }
void PNG_FreeImage(void*) {}
void ReadGIF_FreeImage(void*) {}
void JPEG_FreeImage(void*) {}
void Image_FreePixels(void*) {}
bool PNG_DecodeAsync(const void*, int32_t, ImageDecodeCallback, void*, int32_t, bool) { return false; }
bool GIF_DecodeAsync(const void*, int32_t, ImageDecodeCallback, void*, int32_t, bool) { return false; }
bool QOI_DecodeAsync(const void*, int32_t, ImageDecodeCallback, void*, int32_t, bool) { return false; }
bool JPEG_DecodeAsync(const void*, int32_t, ImageDecodeCallback, void*, int32_t, bool) { return false; }

TextureLoadManager* g_pTextureLoadManager = nullptr;
SpriteLoadRequest* TextureLoadManager::NewSpriteRequest() { return nullptr; }
void TextureLoadManager::AddSpriteRequest(SpriteLoadRequest*) {}
SpriteLoadRequest* TextureLoadManager::FindSpriteRequest(int32_t) { return nullptr; }
void TextureLoadManager::MarkSpriteRequestsOrphaned(int32_t) {}
void TextureLoadManager_SetSpriteHooks(const TextureLoadSpriteHooks&) {}

void* CreateAsyncEventWithDSMap(int32_t, int32_t) { return nullptr; }
TextureHandle TextureEntry_Register(const TexturePageEntry*) { return kNoTexture; }
void TextureEntry_UnregisterRange(const void*, const void*) {}
TextureHandle TextureEntry_HandleOf(const TexturePageEntry*) { return kNoTexture; }
