// Frame textures and page entries of sprites made or changed at run time:
// each frame bitmap gets a texture slot of its own and a page entry that
// covers the whole slot.
#include <algorithm>

#include "Draw/Draw_Bitmap.h"
#include "Draw/Draw_Texture.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Internal.h"

namespace {
// Frame textures are 8-bit RGBA ("surface_rgba8unorm").
constexpr int32_t kSpriteTextureFormat = 6;
}  // namespace

void CSprite::FreeTextures() {
  for (int32_t& slot : m_textures) {
    if (slot >= 0) Texture_Free(slot);
    slot = -1;
  }
}

void CSprite::CreateTextures(bool storedImage) {
  FreeTextures();
  // Frames of the game data are regions of its texture pages.
  if (!m_ppTPE.empty() && !m_ownsPageEntries) return;
  if (m_type != SPRITE_TYPE_BITMAP || m_numb <= 0) {
    m_textures.clear();
    return;
  }
  m_textures.assign(static_cast<size_t>(m_numb), -1);
  for (size_t i = 0; i < m_textures.size() && i < m_bitmaps.size(); ++i) {
    const CBitmap32* b = m_bitmaps[i];
    if (!b) continue;
    if (storedImage) {
      // A compressed image kept whole (not pixels): the texture table takes
      // the encoded bytes.
      int32_t size = 0;
      const uint32_t* data = b->GetPixels(&size);
      if (data && size > 0) m_textures[i] = Texture_CreateFromImage(data, static_cast<uint32_t>(size));
    } else {
      SpriteFramePixels f;
      if (!SpriteBitmap_Pixels(b, &f)) continue;
      m_textures[i] = Texture_CreateFromPixels(f.width, f.height, f.pixels, static_cast<uint32_t>(f.Count() * 4),
                                               kSpriteTextureFormat);
    }
    if (m_textures[i] >= 0 && m_preload) Texture_Preload(m_textures[i]);
  }
}

void CSprite::BuildPageEntries() {
  if (!m_ppTPE.empty() && !m_ownsPageEntries) return;
  FreeOwnPageEntries();
  m_ppTPE.clear();
  if (m_bitmaps.empty()) return;
  m_ownEntries.assign(m_bitmaps.size(), SpriteOwnPageEntry{});
  for (size_t i = 0; i < m_bitmaps.size(); ++i) {
    SpriteFramePixels f;
    SpriteBitmap_Pixels(m_bitmaps[i], &f);
    SpritePageEntryValues v;
    v.width = v.cropWidth = v.untrimmedWidth = static_cast<int16_t>(f.width);
    v.height = v.cropHeight = v.untrimmedHeight = static_cast<int16_t>(f.height);
    const int32_t slot = i < m_textures.size() ? m_textures[i] : -1;
    v.texture = static_cast<int16_t>(static_cast<uint16_t>(slot));
    SpritePageEntry_Write(m_ownEntries[i].Get(), v);
  }
  AdoptOwnEntries();
}

bool CSprite::CreateTextureFromImage(const void* image, size_t size, int32_t width, int32_t height) {
  FreeTextures();
  m_textures.clear();
  FreeOwnPageEntries();
  m_ppTPE.clear();
  if (!image || size == 0 || size > 0x7fffffffu) return false;
  const int32_t slot = Texture_CreateFromImage(image, static_cast<uint32_t>(size));
  if (slot < 0) return false;
  m_textures.assign(1, slot);
  if (m_preload) Texture_Preload(slot);
  SpritePageEntryValues v;
  v.width = v.cropWidth = v.untrimmedWidth = static_cast<int16_t>(width);
  v.height = v.cropHeight = v.untrimmedHeight = static_cast<int16_t>(height);
  v.texture = static_cast<int16_t>(static_cast<uint16_t>(slot));
  SetOwnEntries({v});
  return true;
}
