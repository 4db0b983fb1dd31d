// The "SPRT" entry reader: CSprite::LoadFromChunk.
//
// An entry is a 60-byte header, then either the plain layout (bitmap frames,
// the frame count in the header or in the next word) or the versioned layout
// (version, type, speed, speed kind, and by version an internal sequence and
// a nine-slice block) followed by the body of its type. Page entries and
// masks are used in place in the game data. Every offset, count and size is
// checked against the image before it is used: a damaged entry fails the
// load with "sprite N: ..." and the byte offset.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "DataFile/DataFile_EntryReader.h"
#include "Draw/Draw_Texture.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Sprite/Sprite_Vector.h"
#include "Sprite/Sprite_NineSlice.h"

namespace {

constexpr uint32_t kHeaderSize = 60;
constexpr int32_t kVersionedLayout = -1;

class SpriteEntryReader : public GameEntryReader {
 public:
  SpriteEntryReader(const GameImage& image, int32_t index, GameFileError* error)
      : GameEntryReader(image, error, GameFile_Format("sprite %d: ", index)) {}

  // A list of `count` page-entry offsets at `at`; each non-zero offset must
  // name one of the entries the page-entry chunk lists (which lie whole in
  // the file at even offsets, and get their texture slot when the pages load):
  // any other would be read as an entry it is not, misaligned or without its
  // texture.
  bool PageEntries(uint64_t at, uint32_t count, std::vector<TexturePageEntry*>* out) {
    if (!Need(at, 4ull * count, "page-entry offset list")) return false;
    out->assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t offset = U32(at + 4ull * i);
      if (offset == 0) continue;
      if (!m_image.Has(offset, SPRITE_PAGE_ENTRY_SIZE)) {
        return Fail(at + 4ull * i, GameFile_Format("frame %u: page entry at offset %u lies outside the file of %zu bytes",
                                                   i, offset, m_image.Size()));
      }
      if (!TexturePageEntry_At(m_image, offset) || !TexturePageEntry_IsListed(m_image, offset)) {
        return Fail(at + 4ull * i, GameFile_Format("frame %u: page-entry offset %u is not an entry of the page-entry "
                                                   "chunk", i, offset));
      }
      (*out)[i] = reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(m_image.Base()) + offset);
    }
    return true;
  }

  const uint8_t* At(uint64_t offset) const { return m_image.Base() + offset; }
  size_t Left(uint64_t offset) const { return m_image.Size() - static_cast<size_t>(offset); }
  const GameImage& Image() const { return m_image; }
};

}  // namespace

bool CSprite::LoadFromChunk(const GameImage& image, uint32_t entry, int32_t index, GameFileError* error) {
  Free();
  SpriteEntryReader r(image, index, error);
  auto fail = [&]() {
    Free();
    return false;
  };
  if (!r.Need(entry, kHeaderSize, "entry header")) return fail();

  const uint32_t nameOffset = r.U32(entry);
  if (nameOffset != 0 && !image.StringAt(nameOffset)) {
    r.Fail(entry, GameFile_Format("name at offset %u is not a text inside the file", nameOffset));
    return fail();
  }
  const char* name = nameOffset ? image.StringAt(nameOffset) : nullptr;
  const int32_t width = r.S32(entry + 4);
  const int32_t height = r.S32(entry + 8);
  if (width < 0 || height < 0) {
    r.Fail(entry + 4, GameFile_Format("frame size %d x %d is negative", width, height));
    return fail();
  }
  m_width = width;
  m_height = height;
  m_bboxLeft = static_cast<float>(r.S32(entry + 12));
  m_bboxRight = static_cast<float>(r.S32(entry + 16));
  m_bboxBottom = static_cast<float>(r.S32(entry + 20));
  m_bboxTop = static_cast<float>(r.S32(entry + 24));
  m_transparent = r.U32(entry + 28) != 0;
  m_smooth = r.U32(entry + 32) != 0;
  m_preload = r.U32(entry + 36) != 0;
  m_bboxMode = r.S32(entry + 40);
  m_collisionKind = r.S32(entry + 44);
  m_xOrigin = r.S32(entry + 48);
  m_yOrigin = r.S32(entry + 52);
  m_fromGameData = true;

  const int32_t layout = r.S32(entry + 56);
  uint64_t body = entry + kHeaderSize;
  uint32_t sequenceOffset = 0;
  uint32_t nineSliceOffset = 0;
  bool countWord = true;  // the type 0 body starts with its frame count
  uint32_t plainCount = 0;
  if (layout == kVersionedLayout) {
    if (!r.Need(entry + 60, 16, "versioned header")) return fail();
    const int32_t version = r.S32(entry + 60);
    m_type = r.S32(entry + 64);
    m_playbackSpeed = r.F32(entry + 68);
    m_playbackSpeedType = r.S32(entry + 72);
    body = entry + 76;
    if (version >= 2) {
      if (!r.Need(body, 4, "internal sequence offset")) return fail();
      sequenceOffset = r.U32(body);
      body += 4;
    }
    if (version >= 3) {
      if (!r.Need(body, 4, "nine-slice offset")) return fail();
      nineSliceOffset = r.U32(body);
      body += 4;
    }
    if (m_type < SPRITE_TYPE_BITMAP || m_type > SPRITE_TYPE_SKELETON) {
      r.Fail(entry + 64, GameFile_Format("unknown sprite type %d", m_type));
      return fail();
    }
  } else if (layout < 0) {
    r.Fail(entry + 56, GameFile_Format("frame count %d is negative", layout));
    return fail();
  } else if (layout > 0) {
    countWord = false;
    plainCount = static_cast<uint32_t>(layout);
  }

  if (m_type == SPRITE_TYPE_BITMAP) {
    uint32_t frames = plainCount;
    if (countWord) {
      if (!r.Need(body, 4, "frame count")) return fail();
      frames = r.U32(body);
      body += 4;
    }
    if (frames > 0x7fffffffu) {
      r.Fail(body - 4, GameFile_Format("frame count %u is too large", frames));
      return fail();
    }
    if (!r.PageEntries(body, frames, &m_ppTPE)) return fail();
    body += 4ull * frames;
    m_numb = static_cast<int32_t>(frames);
    if (!r.Need(body, 4, "mask count")) return fail();
    const int32_t masks = r.S32(body);
    body += 4;
    if (masks < 0) {
      r.Fail(body - 4, GameFile_Format("mask count %d is negative", masks));
      return fail();
    }
    if (masks > 0) {
      const uint64_t maskSize = static_cast<uint64_t>(height) * ((static_cast<uint64_t>(width) + 7) / 8);
      // The product is checked without overflowing: a frame size near the
      // 32-bit limits makes masks larger than any file.
      const std::string what =
          GameFile_Format("%d masks of %llu bytes", masks, static_cast<unsigned long long>(maskSize));
      const bool fits = maskSize == 0 || static_cast<uint64_t>(masks) <= image.Size() / maskSize;
      if (!fits) {
        r.Fail(body, what + " do not fit the file");
        return fail();
      }
      if (!r.Need(body, maskSize * static_cast<uint64_t>(masks), what.c_str())) return fail();
      // Only one mask per frame is ever looked up one by one; any other count
      // uses the first alone (so empty masks cannot make a huge list).
      const int32_t kept = masks == m_numb ? masks : 1;
      m_chunkMaskPointers.resize(static_cast<size_t>(kept));
      for (int32_t i = 0; i < kept; ++i) m_chunkMaskPointers[static_cast<size_t>(i)] = r.At(body + maskSize * i);
      m_ppMasks = m_chunkMaskPointers.data();
      m_maskCount = masks;
      m_separateMasks = masks == m_numb;
    }
    ComputeCullRadius();
  } else if (m_type == SPRITE_TYPE_VECTOR) {
    if (!r.Need(body, 4, "vector data version")) return fail();
    m_vectorVersion = r.S32(body);
    body += 4;
    if (m_vectorVersion >= 8) {
      if (!r.Need(body, 4, "fill picture count")) return fail();
      const uint32_t count = r.U32(body);
      body += 4;
      if (!r.PageEntries(body, count, &m_ppTPE)) return fail();
      body += 4ull * count;
    }
    m_pVectorData = r.At(body);
    m_vectorDataSize = r.Left(body);
    m_numb = 0;
    if (!LoadVectorData(m_pVectorData, m_vectorDataSize, m_xOrigin, m_yOrigin)) {
      r.Fail(body, GameFile_Format("vector data: %s", Sprite_VectorLoadError().c_str()));
      return fail();
    }
  } else {
    if (!r.Need(body, 4, "atlas page count")) return fail();
    const uint32_t pages = r.U32(body);
    body += 4;
    if (!r.PageEntries(body, pages, &m_ppTPE)) return fail();
    body += 4ull * pages;
    if (!r.Need(body, 16, "skeleton block header")) return fail();
    m_skeletonVersion = r.U32(body);
    const int32_t jsonLength = r.S32(body + 8);
    const int32_t atlasLength = r.S32(body + 12);
    if (m_skeletonVersion <= 3 && (jsonLength < 0 || atlasLength < 0)) {
      r.Fail(body + 8, GameFile_Format("skeleton text lengths %d and %d", jsonLength, atlasLength));
      return fail();
    }
    const uint64_t texts = static_cast<uint64_t>(jsonLength) + static_cast<uint64_t>(atlasLength);
    if (m_skeletonVersion <= 1) {
      if (!r.Need(body + 16, 12 + texts, "skeleton page and texts")) return fail();
    } else if (m_skeletonVersion <= 3) {
      if (!r.Need(body + 16, 4, "skeleton page count")) return fail();
      const uint32_t count = r.U32(body + 16);
      if (count > pages) {
        r.Fail(body + 16, GameFile_Format("skeleton page count %u exceeds the %u atlas page entries", count, pages));
        return fail();
      }
      if (!r.Need(body + 20, texts + 12ull * count, "skeleton texts and page records")) return fail();
    } else {
      Sprite_ReportSkeletonError(name, GameFile_Format("skeleton data version %u is not supported", m_skeletonVersion).c_str());
    }
    if (m_skeletonVersion <= 3) {
      m_pSkeletonBlock = r.At(body);
      m_skeletonBlockSize = r.Left(body);
      // Each text is read with its own length (the atlas text follows the
      // JSON directly). A skeleton the reader refuses is reported and the
      // sprite stays without one.
      auto* record = new CSkeletonSprite();
      bool ok;
      if (m_skeletonVersion <= 1) {
        ok = record->LoadSinglePage(r.At(body + 28), jsonLength, atlasLength, r.S32(body + 16), r.S32(body + 20),
                                    r.S32(body + 24));
      } else {
        const int32_t count = r.S32(body + 16);
        ok = record->LoadPageList(r.At(body + 20), jsonLength, atlasLength, count,
                                  r.At(body + 20 + uint64_t(jsonLength) + uint64_t(atlasLength)), this);
      }
      if (ok) {
        m_pSkeletonData = record;
      } else {
        Sprite_ReportSkeletonError(name, record->GetError().c_str());
        delete record;
      }
    }
    m_numb = SPRITE_SKELETON_FRAMES;
  }

  if (sequenceOffset != 0) {
    // The record starts after its first word; the sequence reader takes it
    // from there.
    if (!r.Need(sequenceOffset, 4, "internal sequence")) return fail();
    m_pSequenceRecord = r.At(sequenceOffset + 4ull);
  }
  if (nineSliceOffset != 0) {
    if (!r.Need(nineSliceOffset, 40, "nine-slice block")) return fail();
    int32_t modes[NINESLICE_MODE_COUNT];
    for (uint64_t i = 0; i < NINESLICE_MODE_COUNT; ++i) modes[i] = r.S32(nineSliceOffset + 20 + 4 * i);
    SetNineSlice(new CNineSliceData(r.S32(nineSliceOffset), r.S32(nineSliceOffset + 4ull),
                                    r.S32(nineSliceOffset + 8ull), r.S32(nineSliceOffset + 12ull),
                                    r.U32(nineSliceOffset + 16ull) != 0, modes));
  }
  m_index = index;
  return true;
}
