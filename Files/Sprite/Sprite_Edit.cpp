// Frame editing: frames read back from their textures, sprites made from and
// extended by images, merged, masked by another sprite's colours and copied,
// and the table operations that copy sprites.
//
// Sprites made or changed at run time keep a bitmap per frame and are rebuilt
// from those bitmaps (Sprite_Frames.cpp): a texture slot per frame, a page
// entry covering each slot, then box and masks. Sprites whose frames are
// only page entries (the game data's, or an asynchronous load's) are read
// back from their pages when an edit needs their pixels. An edit gathers
// everything it needs before it changes the sprite, so a frame that cannot
// be read, or a run-time error raised while reading, leaves it as it was.
//
// Sections: reading frames back; texture copies; making and extending;
// merging; alpha from another sprite; copies; the table's copies and the
// placeholder disc.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Bitmap.h"
#include "Draw/Draw_Primitive.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Texture.h"
#include "MemoryManager/MemoryManager.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_NineSlice.h"
#include "Sprite/Sprite_Internal.h"
#include "Sprite/Sprite_Runtime.h"
#include "Sprite/Sprite_Table.h"

namespace {

using OwnedBitmaps = std::vector<std::unique_ptr<CBitmap32>>;

// A memory-manager block freed when it goes out of scope.
struct EditBlock {
  void* data = nullptr;
  ~EditBlock() { MemoryManager_Free(data); }
};

// True when every one of the sprite's frames has a bitmap.
bool EditHasAllBitmaps(const CSprite& sprite) {
  if (sprite.m_numb <= 0) return true;
  if (sprite.m_bitmaps.size() < static_cast<size_t>(sprite.m_numb)) return false;
  for (int32_t i = 0; i < sprite.m_numb; ++i) {
    if (!sprite.m_bitmaps[static_cast<size_t>(i)]) return false;
  }
  return true;
}

// Every frame of the sprite read back; false at the first that cannot be.
bool EditReadFrames(const CSprite& sprite, OwnedBitmaps* out) {
  out->clear();
  for (int32_t frame = 0; frame < sprite.m_numb; ++frame) {
    std::unique_ptr<CBitmap32> b(sprite.GenerateBitmapDataForFrame(frame));
    if (!b) return false;
    out->push_back(std::move(b));
  }
  return true;
}

// A sprite with page entries the game data owns cannot be rebuilt.
bool EditSharesGameEntries(const CSprite& sprite) { return !sprite.m_ppTPE.empty() && !sprite.m_ownsPageEntries; }

}  // namespace

// ---------------------------------------------------------------------------
// Reading frames back

CBitmap32* CSprite::GenerateBitmapDataForFrame(int32_t frame) const {
  if (m_type != SPRITE_TYPE_BITMAP || m_ppTPE.empty() || frame < 0 || frame >= m_numb ||
      static_cast<size_t>(frame) >= m_ppTPE.size() || !m_ppTPE[static_cast<size_t>(frame)]) {
    return nullptr;
  }
  const SpritePageEntryValues e = SpritePageEntry_Read(m_ppTPE[static_cast<size_t>(frame)]);
  CTexture* t = Texture_GetForDraw(e.texture, false, false, false, true);
  if (!t || t->borrowed || !t->texture) return nullptr;
  if (t->texture->format != eSurfaceFormat_RGBA8) {
    Runtime_Error("GenerateBitmapDataForFrame() - can't use texture with format %s, must be %s",
                  Surface_GetFormatName(t->texture->format), Surface_GetFormatName(eSurfaceFormat_RGBA8));
    return nullptr;
  }
  // An entry that covers nothing has no pixels to place (and its scale would
  // divide by zero).
  if (e.width <= 0 || e.height <= 0 || e.cropWidth <= 0 || e.cropHeight <= 0) return nullptr;
  EditBlock grabbed{GR_Texture_GrabRect(t->texture, e.x, e.y, e.width, e.height)};
  if (!grabbed.data) return nullptr;
  const auto* source = static_cast<const uint32_t*>(grabbed.data);

  // The entry's scale from the page rectangle to the frame.
  const float sx = static_cast<float>(e.cropWidth) / static_cast<float>(e.width);
  const float sy = static_cast<float>(e.cropHeight) / static_cast<float>(e.height);
  const int32_t width = std::max(static_cast<int32_t>(static_cast<float>(e.untrimmedWidth) * sx),
                                 static_cast<int32_t>(e.cropWidth));
  const int32_t height = std::max(static_cast<int32_t>(static_cast<float>(e.untrimmedHeight) * sy),
                                  static_cast<int32_t>(e.cropHeight));
  if (!CBitmap32::SizeFits(width, height)) return nullptr;
  // The crop rectangle lies where drawing puts it: at the entry's offsets,
  // which are in frame pixels (a merged entry's are already scaled), moved
  // left (up) until it fits inside the frame.
  const int32_t dx = std::clamp(static_cast<int32_t>(e.xOffset), 0, width - e.cropWidth);
  const int32_t dy = std::clamp(static_cast<int32_t>(e.yOffset), 0, height - e.cropHeight);

  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  auto at = [&](int32_t x, int32_t y) -> uint32_t& {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  };
  if (e.cropWidth == e.width && e.cropHeight == e.height) {
    for (int32_t i = 0; i < e.height; ++i)
      std::memcpy(&at(dx, dy + i), source + static_cast<size_t>(i) * static_cast<size_t>(e.width),
                  static_cast<size_t>(e.width) * 4);
  } else {
    // Nearest page pixel for each pixel of the crop rectangle.
    for (int32_t i = 0; i < e.cropHeight; ++i) {
      const int32_t row = std::min(i * e.height / e.cropHeight, e.height - 1);
      for (int32_t j = 0; j < e.cropWidth; ++j) {
        const int32_t column = std::min(j * e.width / e.cropWidth, e.width - 1);
        at(dx + j, dy + i) = source[static_cast<size_t>(row) * static_cast<size_t>(e.width) + static_cast<size_t>(column)];
      }
    }
  }
  return SpriteBitmap_FromPixels(pixels.data(), width, height);
}

bool CSprite::GenerateBitmaps() {
  if (m_type != SPRITE_TYPE_BITMAP) return false;
  OwnedBitmaps read;
  if (!EditReadFrames(*this, &read)) return false;
  for (CBitmap32* b : m_bitmaps) SpriteBitmap_Delete(b);
  m_bitmaps.clear();
  for (auto& b : read) m_bitmaps.push_back(b.release());
  return true;
}

// ---------------------------------------------------------------------------
// Texture copies

namespace {

// A new slot holding a copy of the slot's whole texture, read back from the
// device in its own format; -1 when the slot is not ready, only lent a
// fallback, or cannot be read.
int32_t EditCopyTextureSlot(int32_t slot) {
  CTexture* t = slot >= 0 ? Texture_GetForDraw(slot, false, false, false, true) : nullptr;
  if (!t || t->borrowed || !t->texture) return -1;
  D3DTexture* texture = t->texture;
  const int32_t width = texture->width;
  const int32_t height = texture->height;
  const int32_t format = texture->format;
  EditBlock pixels{GR_Texture_ReadPixels(texture, 0, 0, width, height)};
  if (!pixels.data) return -1;
  const uint64_t size = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) *
                        static_cast<uint64_t>(Surface_GetBytesPerPixel(format));
  if (size > UINT32_MAX) return -1;
  return Texture_CreateFromPixels(width, height, pixels.data, static_cast<uint32_t>(size), format);
}

// The entry's texture number moved from the source's slot to the copy's
// slot at the same position in the texture list; -1 (and the line `what`
// on the debug console) when the source's list does not hold it.
int16_t EditRemapTexture(int16_t number, const std::vector<int32_t>& sourceSlots,
                         const std::vector<int32_t>& copiedSlots, const char* what, int32_t sourceIndex) {
  for (size_t k = 0; k < sourceSlots.size() && k < copiedSlots.size(); ++k) {
    if (static_cast<int16_t>(static_cast<uint16_t>(sourceSlots[k])) == number)
      return static_cast<int16_t>(static_cast<uint16_t>(copiedSlots[k]));
  }
  g_pDebugConsole->Output("%s Error duplicating TPE data for sprite %d\n", what, sourceIndex);
  return -1;
}

// An entry value scaled, truncated, and held to the 16 bits it is stored in.
int16_t EditScaled(int16_t value, float factor) {
  const double v = std::trunc(static_cast<double>(static_cast<float>(value) * factor));
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// The source's frame as an entry: its page entry, or for a frame that is a
// texture slot of its own an entry covering that slot.
SpritePageEntryValues EditFrameEntry(const CSprite& source, int32_t frame) {
  const auto i = static_cast<size_t>(frame);
  if (!source.m_ppTPE.empty()) return SpritePageEntry_Read(i < source.m_ppTPE.size() ? source.m_ppTPE[i] : nullptr);
  SpritePageEntryValues v;
  v.width = v.cropWidth = v.untrimmedWidth = static_cast<int16_t>(source.m_width);
  v.height = v.cropHeight = v.untrimmedHeight = static_cast<int16_t>(source.m_height);
  const int32_t slot = i < source.m_textures.size() ? source.m_textures[i] : -1;
  v.texture = static_cast<int16_t>(static_cast<uint16_t>(slot));
  return v;
}

}  // namespace

void CSprite::SetOwnEntries(const std::vector<SpritePageEntryValues>& values) {
  FreeOwnPageEntries();
  m_ppTPE.clear();
  m_ownEntries.assign(values.size(), SpriteOwnPageEntry{});
  for (size_t i = 0; i < values.size(); ++i) SpritePageEntry_Write(m_ownEntries[i].Get(), values[i]);
  AdoptOwnEntries();
}

// ---------------------------------------------------------------------------
// Making and extending

bool CSprite::CreateFromBitmap(IBitmap* image, int32_t collisionKind, bool transparent, bool smooth, bool preload,
                               int32_t xOrigin, int32_t yOrigin, bool keepAlpha) {
  if (!image) return false;
  auto bitmap = std::make_unique<CBitmap32>(image, transparent, smooth, keepAlpha);
  if (!bitmap->IsValid()) return false;
  // The table's references stay: the sprite is refilled in its slot.
  const char* name = m_pName;
  const int32_t index = m_index;
  Free();
  m_pName = name;
  m_index = index;
  m_numb = 1;
  m_width = bitmap->GetWidth();
  m_height = bitmap->GetHeight();
  m_bboxMode = SPRITE_BBOX_AUTOMATIC;
  m_transparent = transparent;
  m_smooth = smooth;
  m_preload = preload;
  m_collisionKind = collisionKind;
  m_xOrigin = xOrigin;
  m_yOrigin = yOrigin;
  m_bitmaps.push_back(bitmap.release());
  CreateTextures(false);
  BuildPageEntries();
  ComputeBoundingBox();
  BuildPreciseMasks();
  return true;
}

bool CSprite::AddFrameFromBitmap(IBitmap* image, bool transparent, bool smooth, bool keepAlpha) {
  if (!image || m_type != SPRITE_TYPE_BITMAP || !EditHasAllBitmaps(*this) || EditSharesGameEntries(*this))
    return false;
  auto bitmap = std::make_unique<CBitmap32>(image, transparent, smooth, keepAlpha);
  if (!bitmap->IsValid()) return false;
  if (m_numb <= 0) {
    m_numb = 0;
    m_width = bitmap->GetWidth();
    m_height = bitmap->GetHeight();
  }
  bitmap->Resize(m_width, m_height);
  // Bitmaps past the frame count (none in a sound sprite) are not frames.
  for (size_t i = static_cast<size_t>(m_numb); i < m_bitmaps.size(); ++i) SpriteBitmap_Delete(m_bitmaps[i]);
  m_bitmaps.resize(static_cast<size_t>(m_numb));
  m_bitmaps.push_back(bitmap.release());
  m_numb += 1;
  FreeOwnPageEntries();
  m_ppTPE.clear();
  CreateTextures(false);
  BuildPageEntries();
  ComputeBoundingBox();
  BuildPreciseMasks();
  return true;
}

// ---------------------------------------------------------------------------
// Merging

bool CSprite::AddFromSprite(const CSprite* source) {
  if (!source || source->m_type != SPRITE_TYPE_BITMAP || m_type != SPRITE_TYPE_BITMAP) return false;
  if (m_numb <= 0) {
    m_width = source->m_width;
    m_height = source->m_height;
  }
  if (EditSharesGameEntries(*this)) {
    Runtime_Error("sprite_merge() requires the destination sprite to have been either duplicated or loaded dynamically");
    return false;
  }
  const int32_t sourceFrames = std::max(source->m_numb, 0);
  const int32_t frames = std::max(m_numb, 0);
  // A sprite merged into itself doubles: a script that merges in a loop
  // would otherwise ask for billions of frames, each a bitmap and a texture.
  const int64_t merged = int64_t(frames) + sourceFrames;
  const int64_t framePixels = std::max<int64_t>(m_width, 1) * std::max<int64_t>(m_height, 1);  // below 2^62
  if (merged > kSpriteMaxFrames || framePixels > kSpriteMaxPixels / std::max<int64_t>(merged, 1)) {
    g_pDebugConsole->Output("sprite_merge() - %lld frames of %d x %d are more than a sprite holds\n",
                            static_cast<long long>(merged), m_width, m_height);
    return false;
  }

  if (!m_bitmaps.empty()) {
    // Frames as bitmaps: the source's own, or read back from its pages, each
    // resampled to this sprite's size. All are gathered before anything
    // changes (the source may be this sprite).
    OwnedBitmaps added;
    for (int32_t j = 0; j < sourceFrames; ++j) {
      const auto i = static_cast<size_t>(j);
      const CBitmap32* own = i < source->m_bitmaps.size() ? source->m_bitmaps[i] : nullptr;
      std::unique_ptr<CBitmap32> b(own ? SpriteBitmap_Copy(own) : source->GenerateBitmapDataForFrame(j));
      if (!b) return false;
      b->Resize(m_width, m_height);
      added.push_back(std::move(b));
    }
    for (size_t i = static_cast<size_t>(frames); i < m_bitmaps.size(); ++i) SpriteBitmap_Delete(m_bitmaps[i]);
    m_bitmaps.resize(static_cast<size_t>(frames));
    for (auto& b : added) m_bitmaps.push_back(b.release());
    m_numb = frames + sourceFrames;
    CreateTextures(false);
    BuildPageEntries();
    ComputeBoundingBox();
    BuildPreciseMasks();
    return true;
  }

  // Frames as page entries: copies of the source's textures, and its entries
  // scaled from the source's frame size to this one's.
  const float fx = static_cast<float>(m_width) / static_cast<float>(std::max(source->m_width, 1));
  const float fy = static_cast<float>(m_height) / static_cast<float>(std::max(source->m_height, 1));
  const std::vector<int32_t> sourceSlots = source->m_textures;
  std::vector<int32_t> copies;
  copies.reserve(sourceSlots.size());
  for (int32_t slot : sourceSlots) copies.push_back(EditCopyTextureSlot(slot));
  std::vector<SpritePageEntryValues> entries;
  for (int32_t i = 0; i < frames; ++i) entries.push_back(EditFrameEntry(*this, i));
  for (int32_t j = 0; j < sourceFrames; ++j) {
    SpritePageEntryValues v = EditFrameEntry(*source, j);
    v.cropWidth = EditScaled(v.cropWidth, fx);
    v.xOffset = EditScaled(v.xOffset, fx);
    v.cropHeight = EditScaled(v.cropHeight, fy);
    v.yOffset = EditScaled(v.yOffset, fy);
    v.texture = EditRemapTexture(v.texture, sourceSlots, copies, "CSprite::AddFromSprite()", source->m_index);
    entries.push_back(v);
  }
  const float left = source->m_bboxLeft * fx, right = source->m_bboxRight * fx;
  const float top = source->m_bboxTop * fy, bottom = source->m_bboxBottom * fy;
  m_textures.insert(m_textures.end(), copies.begin(), copies.end());
  SetOwnEntries(entries);
  m_numb = frames + sourceFrames;
  m_bboxLeft = std::min(m_bboxLeft, left);
  m_bboxRight = std::max(m_bboxRight, right);
  m_bboxTop = std::min(m_bboxTop, top);
  m_bboxBottom = std::max(m_bboxBottom, bottom);
  BuildPreciseMasks();
  return true;
}

// ---------------------------------------------------------------------------
// Alpha from another sprite

bool CSprite::SetAlphaFromSprite(const CSprite* source) {
  if (!source || source->m_numb <= 0) return false;
  if (EditSharesGameEntries(*this)) {
    Runtime_Error("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
    return false;
  }
  if (EditSharesGameEntries(*source)) {
    Runtime_Error("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
    return false;
  }
  if (m_type != SPRITE_TYPE_BITMAP || source->m_type != SPRITE_TYPE_BITMAP) return false;

  // Frames kept only on their textures (an asynchronous load's) are read
  // back first: masking and rebuilding from missing bitmaps would lose them.
  OwnedBitmaps frames;
  const bool readFrames = !EditHasAllBitmaps(*this);
  if (readFrames && !EditReadFrames(*this, &frames)) return false;
  std::vector<const CBitmap32*> masks;
  OwnedBitmaps readMasks;
  if (source == this) {
    for (int32_t i = 0; i < m_numb; ++i)
      masks.push_back(readFrames ? frames[static_cast<size_t>(i)].get() : m_bitmaps[static_cast<size_t>(i)]);
  } else if (EditHasAllBitmaps(*source)) {
    masks.assign(source->m_bitmaps.begin(), source->m_bitmaps.begin() + source->m_numb);
  } else {
    if (!EditReadFrames(*source, &readMasks)) return false;
    for (auto& b : readMasks) masks.push_back(b.get());
  }

  if (readFrames) {
    for (CBitmap32* b : m_bitmaps) SpriteBitmap_Delete(b);
    m_bitmaps.clear();
    for (auto& b : frames) m_bitmaps.push_back(b.release());
  }
  for (int32_t i = 0; i < m_numb; ++i)
    m_bitmaps[static_cast<size_t>(i)]->ApplyAlphaMask(masks[static_cast<size_t>(i) % masks.size()]);
  CreateTextures(false);
  BuildPageEntries();
  return true;
}

// ---------------------------------------------------------------------------
// Copies

bool CSprite::Assign(const CSprite* source) {
  if (!source || source->m_type != SPRITE_TYPE_BITMAP) return false;
  if (source == this) return true;
  Free();
  m_width = source->m_width;
  m_height = source->m_height;
  m_bboxLeft = source->m_bboxLeft;
  m_bboxTop = source->m_bboxTop;
  m_bboxRight = source->m_bboxRight;
  m_bboxBottom = source->m_bboxBottom;
  m_transparent = source->m_transparent;
  m_smooth = source->m_smooth;
  m_preload = source->m_preload;
  m_bboxMode = source->m_bboxMode;
  m_collisionKind = source->m_collisionKind;
  m_xOrigin = source->m_xOrigin;
  m_yOrigin = source->m_yOrigin;
  m_numb = source->m_numb;
  m_cullRadius = source->m_cullRadius;

  if (EditSharesGameEntries(*source)) {
    // The game data's entries and masks stay where they are, shared: they
    // live as long as the game.
    m_ppTPE = source->m_ppTPE;
    m_chunkMaskPointers = source->m_chunkMaskPointers;
    m_ppMasks = !m_chunkMaskPointers.empty() && source->m_ppMasks == source->m_chunkMaskPointers.data()
                    ? m_chunkMaskPointers.data()
                    : source->m_ppMasks;
    m_maskCount = source->m_maskCount;
  }
  if (source->m_ownsPageEntries && source->m_bitmaps.empty()) {
    // Frames only on textures: copies of the textures, entries of our own.
    std::vector<int32_t> copies;
    for (int32_t slot : source->m_textures) copies.push_back(EditCopyTextureSlot(slot));
    std::vector<SpritePageEntryValues> entries;
    for (const TexturePageEntry* e : source->m_ppTPE) {
      SpritePageEntryValues v = SpritePageEntry_Read(e);
      v.texture = EditRemapTexture(v.texture, source->m_textures, copies, "CSprite::Assign()", source->m_index);
      entries.push_back(v);
    }
    FreeTextures();
    m_textures = copies;
    SetOwnEntries(entries);
  } else {
    for (const CBitmap32* b : source->m_bitmaps) m_bitmaps.push_back(SpriteBitmap_Copy(b));
    FreeTextures();
    if (m_ppTPE.empty() || m_ownsPageEntries) CreateTextures(false);
    if (source->m_ppTPE.empty() || source->m_ownsPageEntries) BuildPageEntries();
  }
  BuildPreciseMasks();
  // The copy gets nine-slice settings of its own (an object has one sprite).
  if (const CNineSliceData* n = source->m_pNineSliceData) {
    SetNineSlice(new CNineSliceData(n->m_left, n->m_top, n->m_right, n->m_bottom, n->m_enabled, n->m_tileModes));
  } else {
    SetNineSlice(nullptr);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The table's copies

bool Sprite_Assign(int32_t destination, int32_t source) {
  if (destination < 0 || destination >= Sprite_Count() || source < 0 || source >= Sprite_Count()) return false;
  const CSprite* from = Sprite_Get(source);
  if (!from) return false;
  CSprite* to = Sprite_Get(destination);
  if (!to) {
    to = Sprite_NewRecord();
    SpriteTable_Place(destination, to);
  }
  to->Assign(from);
  SpriteTable_Place(destination, to);
  return true;
}

int32_t Sprite_Duplicate(int32_t index) {
  if (!Sprite_Get(index)) return -1;
  char name[32];
  std::snprintf(name, sizeof name, "__newsprite%d", Sprite_Count());
  const int32_t copyIndex = SpriteTable_Append(Sprite_NewRecord(), name);
  SpriteTable_EnterName(copyIndex);
  CSprite* copy = Sprite_Get(copyIndex);
  copy->Assign(Sprite_Get(index));
  // Frames that are only page entries (the game data's, or copies of an
  // asynchronous load's) become bitmaps with textures and entries of the
  // copy's own. The read-back bitmaps already have the size the entries
  // draw at, so the rebuilt entries draw the frames as the source does.
  if (copy->m_type == SPRITE_TYPE_BITMAP && copy->m_numb > 0 && copy->m_bitmaps.empty() && copy->GenerateBitmaps()) {
    if (!copy->m_ownsPageEntries) copy->m_ppTPE.clear();
    copy->CreateTextures(false);
    copy->BuildPageEntries();
  }
  SpriteTable_Place(copyIndex, copy);
  return copyIndex;
}

int32_t Sprite_MakePlaceholder(int32_t index) {
  constexpr int32_t kSize = 64;
  CSprite* sprite = Sprite_Get(index);
  if (!sprite) return -1;
  const int32_t surface = Surface_Create(kSize, kSize, -1, eSurfaceFormat_RGBA8);
  if (surface < 0) return -1;
  if (!Surface_SetTarget(0, surface)) {
    Surface_Free(surface, true);
    return -1;
  }
  // A new render target's contents are undefined: the disc goes on nothing.
  GR_Draw_Clear(0);
  GR_Draw_Circle(kSize / 2, kSize / 2, kSize / 2, 0);
  const std::unique_ptr<TBitmap> image = GR_Surface_Screenshot_Part(surface, 0, 0, kSize, kSize);
  Surface_ResetTarget();
  Surface_Free(surface, true);
  // Alpha as drawn: outside the disc is transparent, whatever the colour.
  if (!image || !sprite->CreateFromBitmap(image.get(), SPRITE_COLLISION_PRECISE, false, false, false, 0, 0, true))
    return -1;
  return index;
}
