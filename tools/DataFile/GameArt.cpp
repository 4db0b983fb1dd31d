// The game's art in its data file (see GameArt.h).
#include "DataFile/GameArt.h"

#include <stdexcept>

#include "DataFile/FontChunk.h"
#include "DataFile/SpriteChunk.h"
#include "DataFile/TextureChunks.h"
#include "GameFonts.h"
#include "GameSprites.h"
#include "ImageEncode.h"
#include "PagePacker.h"

namespace {

// Packs the sprite frames, font sheets and a fallback image onto shared texture pages and writes
// the chunks that describe them. Page entries keep that same order throughout, and later code
// finds an entry by its position alone. writeGameArt must run before writeGameFonts, because it
// returns the page entry labels the fonts refer to, and both need the same writer, since a label
// belongs to the writer that made it. writeGameArtPages needs no layout: it encodes the pages of
// the same cached packing, so the page numbers agree.
struct Packed {
  std::vector<std::vector<uint8_t>> frames;  // every sprite's frames, the font sheets, then the fallback image
  std::vector<int32_t> firstFrame;           // of each sprite in `frames`
  PackResult result;
};

// The frames and their packing, made once per process: both writers use them,
// and the table they come from never changes while the process runs.
Packed MakePacked() {
  Packed p;
  std::vector<PackFrame> input;
  for (const GameSpriteInfo& s : GameSprites_Table()) {
    // The number of frames before this sprite: frame counts of 3, 1 and 2 give 0, 3 and 4.
    p.firstFrame.push_back(static_cast<int32_t>(p.frames.size()));
    for (int32_t f = 0; f < s.frameCount; ++f) p.frames.push_back(GameSprites_MakeFrame(s, f));
  }
  // A second pass, because the inputs hold raw pixel pointers. The sprite frames are all in place
  // by now, and adding the fallback below may move the inner vectors but not the pixel buffers
  // they own. The counter follows the order of the first pass.
  size_t k = 0;
  for (const GameSpriteInfo& s : GameSprites_Table())
    for (int32_t f = 0; f < s.frameCount; ++f) input.push_back({p.frames[k++].data(), s.width, s.height});
  // Glyph rectangles are measured from the sheet's corner: never trimmed.
  for (const RasterSheet& sheet : GameFonts_Sheets()) input.push_back({sheet.rgba.data(), sheet.width, sheet.height, true});
  int32_t w = 0, h = 0;
  // The font sheets went into the input only, so the fallback directly follows the last sprite
  // frame in p.frames, but the last sheet in the input.
  p.frames.push_back(gameArtFallbackImage(&w, &h));
  input.push_back({p.frames.back().data(), w, h});
  p.result = PagePacker_Pack(input);
  return p;
}

// The local static is built on the first call, even if several threads arrive together, and later
// calls share the same read-only result.
const Packed& Pack() {
  static const Packed s_packed = MakePacked();
  return s_packed;
}

// Throws where a plain cast would wrap: 40000 would turn into -25536.
int16_t Short(int32_t v) {
  if (v < -32768 || v > 32767) throw std::out_of_range("a page entry value does not fit 16 bits");
  return static_cast<int16_t>(v);
}

// A precise mask of a frame: set where the pixel is not transparent, rows of
// (width + 7) / 8 bytes, most significant bit leftmost.
std::vector<uint8_t> MaskOf(const std::vector<uint8_t>& rgba, int32_t width, int32_t height) {
  // Each row starts on a new byte. A width of 10 gives (10 + 7) / 8 = 2 bytes, and pixel 9 is bit
  // 0x40 of the second.
  const size_t row = (static_cast<size_t>(width) + 7) / 8;
  std::vector<uint8_t> mask(row * static_cast<size_t>(height), 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] != 0)
        mask[y * row + static_cast<size_t>(x) / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
  return mask;
}

}  // namespace

std::vector<uint8_t> gameArtFallbackImage(int32_t* width, int32_t* height) {
  constexpr int32_t kSize = 16;
  std::vector<uint8_t> pixels(kSize * kSize * 4);
  for (int32_t y = 0; y < kSize; ++y) {
    for (int32_t x = 0; x < kSize; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * kSize + x) * 4];
      // Squares of 4 pixels alternate: pixel (5, 6) lies in square (1, 1), an even sum, so it is
      // magenta; (5, 0) lies in (1, 0) and is black.
      const bool magenta = ((x / 4) + (y / 4)) % 2 == 0;
      p[0] = magenta ? 0xFF : 0;
      p[1] = 0;
      p[2] = magenta ? 0xFF : 0;
      p[3] = 0xFF;
    }
  }
  *width = *height = kSize;
  return pixels;
}

GameArtLayout writeGameArt(DataFileWriter& writer, const std::function<void(SpriteChunkFields&)>& editSprites) {
  const Packed& packed = Pack();
  const std::vector<GameSpriteInfo>& table = GameSprites_Table();
  GameArtLayout layout;
  layout.spriteCount = static_cast<int32_t>(table.size());
  layout.fontCount = static_cast<int32_t>(GameFonts_Table().size());
  // Leaves out the fallback. With 10 sprite frames and 2 fonts, packed.frames holds 11 images
  // while there are 13 entries: sprites at 0 to 9, fonts at 10 and 11, the fallback at 12.
  layout.frameCount = static_cast<int32_t>(packed.frames.size()) - 1;
  layout.pageCount = static_cast<int32_t>(packed.result.pages.size());

  std::vector<TexturePageFields> entries;
  for (const PackedEntry& e : packed.result.entries) {
    TexturePageFields f;
    f.x = Short(e.x);
    f.y = Short(e.y);
    f.width = Short(e.width);
    f.height = Short(e.height);
    f.xOffset = Short(e.xOffset);
    f.yOffset = Short(e.yOffset);
    f.cropWidth = Short(e.cropWidth);
    f.cropHeight = Short(e.cropHeight);
    f.untrimmedWidth = Short(e.untrimmedWidth);
    f.untrimmedHeight = Short(e.untrimmedHeight);
    f.texture = Short(e.page);
    entries.push_back(f);
  }
  // Has to come before the sprites and the embedded image, which take their labels from the
  // entries filled in here.
  writeTexturePages(writer, entries, &layout.entries);

  SpriteChunkFields sprites;
  for (size_t i = 0; i < table.size(); ++i) {
    const GameSpriteInfo& s = table[i];
    SpriteEntryFields& e = sprites.add(s.name);
    e.width = s.width;
    e.height = s.height;
    e.xOrigin = s.originX;
    e.yOrigin = s.originY;
    e.bboxLeft = s.bboxLeft;
    e.bboxTop = s.bboxTop;
    e.bboxRight = s.bboxRight;
    e.bboxBottom = s.bboxBottom;
    e.collisionKind = s.collisionKind;
    e.speed = 1;
    e.speedKind = 1;  // one frame per game frame
    for (int32_t f = 0; f < s.frameCount; ++f) {
      // One index serves both lists, as sprite frames come first in the packed images and in the
      // entries. The mask is made from the whole frame, not its trimmed area on the page.
      const size_t k = static_cast<size_t>(packed.firstFrame[i] + f);
      e.frames.push_back(layout.entries[k]);
      if (s.collisionKind == kGameSpriteCollisionPrecise) e.masks.push_back(MaskOf(packed.frames[k], s.width, s.height));
    }
  }
  // Called before the chunk is written so that edits reach the file; the counts in the layout
  // remain those of the table.
  if (editSprites) editSprites(sprites);
  writeSpriteChunk(writer, sprites);

  writeEmbeddedImages(writer, {{"fallbacktexture", layout.entries.back()}});

  TextureGroupFields group;
  group.name = "Default";
  group.extension = ".png";
  group.type = 0;
  for (int32_t p = 0; p < layout.pageCount; ++p) group.textures.push_back(p);
  for (int32_t s = 0; s < layout.spriteCount; ++s) group.sprites.push_back(s);
  for (int32_t f = 0; f < layout.fontCount; ++f) group.fonts.push_back(f);
  writeTextureGroups(writer, {group});
  return layout;
}

// Pages are written in packing order, which the texture number in each page entry relies on.
void writeGameArtPages(DataFileWriter& writer) {
  // Encoded once a process, as the pages are packed once: a program that
  // writes many data files (the game's tests, one for each set-up) writes
  // the same pages into each.
  static const std::vector<TextureFields> s_pages = [] {
    std::vector<TextureFields> pages;
    for (const PackedPage& p : Pack().result.pages) {
      TextureFields t;
      t.width = static_cast<uint16_t>(p.width);
      t.height = static_cast<uint16_t>(p.height);
      t.bytes = ImageEncode_Fioq(p.pixels.data(), p.width, p.height);
      pages.push_back(std::move(t));
    }
    return pages;
  }();
  writeTextures(writer, s_pages);
}

void writeGameFonts(DataFileWriter& writer, const GameArtLayout& layout,
                    const std::function<void(FontChunkFields&)>& editFonts) {
  FontChunkFields fonts;
  fonts.dataVersion = 17;
  const std::vector<GameFontInfo>& table = GameFonts_Table();
  const std::vector<RasterSheet>& sheets = GameFonts_Sheets();
  for (size_t i = 0; i < table.size(); ++i) {
    const GameFontInfo& info = table[i];
    const RasterSheet& sheet = sheets[i];
    FontEntryFields& f = fonts.add(info.name);
    f.face = info.face;
    // Converts pixels at 96 per inch to points: 16 pixels become 12.
    f.size = static_cast<float>(info.pixels * 72.0 / 96.0);
    f.bold = info.bold;
    f.first = static_cast<uint16_t>(sheet.glyphs.front().character);
    f.last = sheet.glyphs.back().character;
    f.antialias = 1;
    // Steps over the sprite frames to the sheet of font i, so the font table and the sheets must
    // share one order.
    f.pageEntry = layout.entries[static_cast<size_t>(layout.frameCount + static_cast<int32_t>(i))];
    f.ascender = sheet.ascender;
    f.lineHeight = sheet.lineHeight;
    for (const RasterGlyph& g : sheet.glyphs) {
      FontGlyphFields glyph;
      glyph.character = static_cast<uint16_t>(g.character);
      glyph.x = Short(g.x);
      glyph.y = Short(g.y);
      glyph.w = Short(g.w);
      glyph.h = Short(g.h);
      glyph.shift = Short(g.shift);
      glyph.offset = Short(g.offset);
      for (const RasterKerning& k : g.kerning) glyph.kerning.push_back({k.previous, k.amount});
      f.glyphs.push_back(std::move(glyph));
    }
  }
  if (editFonts) editFonts(fonts);
  writeFontChunk(writer, fonts);
}
