// Vector sprite data: CSprite::LoadVectorData and what it makes (items,
// frames, gradient and bitmap textures, precise masks). The layout and the
// checks are described in Sprite_Vector.h.
//
// Sections: reader, gradients, embedded bitmaps, items, frames and masks,
// the sprite's fields, freeing.
#include "Sprite/Sprite_Vector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Base/Base_Console.h"
#include "Draw/Draw_Texture.h"
#include "Image/Image_Decode.h"
#include "MemoryManager/MemoryManager.h"
#include "Renderer/Renderer_Texture.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Stream.h"

namespace sprite_vector {
namespace {

// Why the latest load failed. LoadVectorData clears it on entry and Reader::Fail fills it, so it
// is shared by all sprites and describes only the last call.
std::string s_error;

// Bounds of what a load may ask for, so that a small damaged file cannot
// make huge allocations: an embedded image or a mask side.
constexpr int32_t kMaxImageSide = 16384;
constexpr int32_t kMaxMaskSide = 65536;
// Needed beside the side limit: 65536 x 65536 passes that one but is 2^32 pixels. 65536 x 4096 is
// exactly 2^28 and still passes; at one bit a pixel that is 32 MiB for a mask.
constexpr uint64_t kMaxMaskPixels = uint64_t(1) << 28;
// Colour multipliers (8.8 fixed point) and additions: far beyond any real
// value, small enough that colour arithmetic cannot overflow.
constexpr int32_t kMaxColourTerm = 65536;
// Bounds in pixels: finite and within what sizes and boxes can hold.
inline bool Bounded(float v) { return std::isfinite(v) && std::fabs(v) <= 1.0e7f; }

// ---------------------------------------------------------------------------
// Reader: every read checks the bytes left; the first failure sticks.

class Reader {
 public:
  // Borrows the bytes without copying them, so they must outlive the reader and every pointer
  // taken with Here.
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool Ok() const { return m_ok; }
  size_t Pos() const { return m_pos; }
  size_t Left() const { return m_ok ? m_size - m_pos : 0; }
  // Gives direct access to a block without moving on. Call Need for the whole block first, then
  // Skip past it once it has been used.
  const uint8_t* Here() const { return m_data + m_pos; }

  // Records only the first reason, so a caller may report a broader fault after a failed read
  // without hiding the original one. Returns false so that callers can fail and return in one
  // statement.
  bool Fail(const std::string& why) {
    if (m_ok) s_error = why + " at byte " + std::to_string(m_pos);
    m_ok = false;
    return false;
  }
  bool Need(uint64_t bytes, const char* what) {
    if (!m_ok) return false;
    // Compares with the bytes left rather than adding to the position: m_pos never passes m_size,
    // so the subtraction cannot wrap, while a sum with a huge count could.
    if (bytes > m_size - m_pos) return Fail(std::string("vector data ends inside ") + what);
    return true;
  }
  // After a failure this returns 0 and does not move, so a run of fields can be read in one go and
  // checked once with Ok. Such zeros must not be used as data before that check. The copy through
  // memcpy allows any alignment.
  uint32_t U32() {
    if (!Need(4, "a word")) return 0;
    uint32_t v;
    std::memcpy(&v, m_data + m_pos, 4);
    m_pos += 4;
    return v;
  }
  int32_t S32() { return int32_t(U32()); }
  float F32() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  void Skip(uint64_t bytes) {
    if (Need(bytes, "a block")) m_pos += size_t(bytes);
  }
  // A count of records of `wordsEach` words that must fit in what is left.
  bool Count(uint32_t count, uint64_t wordsEach, const char* what) {
    // Multiplies in 64 bits, so a count near 2^32 cannot wrap to a small size. Callers do this
    // before resizing, which ties each allocation to the bytes really present.
    return Need(uint64_t(count) * wordsEach * 4, what);
  }
  // A 3 x 3 matrix stored as nine floats, kept as a 4 x 4 for row vectors.
  void Matrix(float out[16]) {
    // The stored rows are (m0 m1 m2) and (m3 m4 m5) with the translation last. They are transposed
    // for row vectors, so m2 and m5 land in elements 12 and 13. The third row is read to keep the
    // position right, but its values are dropped.
    float m[9];
    for (float& v : m) v = F32();
    std::fill(out, out + 16, 0.0f);
    out[0] = m[0];
    out[1] = m[3];
    out[4] = m[1];
    out[5] = m[4];
    out[10] = 1.0f;
    out[12] = m[2];
    out[13] = m[5];
    out[15] = 1.0f;
  }
  // Resizes before it reads, so the caller must already have checked that this many pairs fit in
  // the data.
  void Floats(std::vector<float>* out, uint32_t pairs) {
    out->resize(size_t(pairs) * 2);
    for (float& f : *out) f = F32();
  }
  // Indices in the low half of each word, each below `limit`.
  void Indices(std::vector<uint16_t>* out, uint64_t count, uint32_t limit, const char* what) {
    // As with Floats, the size must be checked beforehand. The high half of a word is ignored:
    // 0x00010005 gives index 5.
    out->resize(size_t(count));
    for (uint16_t& v : *out) {
      const uint32_t word = U32();
      v = uint16_t(word & 0xFFFF);
      // Stops at the first index outside the point list, so that drawing can use the indices
      // without testing them. A limit of 0x10000 accepts every 16-bit value.
      if (m_ok && v >= limit) {
        Fail(std::string(what) + " index " + std::to_string(v) + " beyond its " + std::to_string(limit) + " points");
        return;
      }
    }
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
  bool m_ok = true;
};

// ---------------------------------------------------------------------------
// Gradients

// A gradient's own texture: 256 x 1 for linear, 64 x 64 for radial.
void MakeGradientTexture(VectorFillStyle* fill) {
  // Samples the gradient through VectorGradient_ColourAt, so the entries must be read and checked
  // first. Another gradient type makes no texture and is not an error.
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pixels;
  if (fill->gradientType == 0) {
    w = 256;
    h = 1;
    pixels.resize(256);
    for (int32_t m = 0; m < 256; ++m) pixels[size_t(m)] = VectorGradient_ColourAt(fill, m);
  } else if (fill->gradientType == 1) {
    w = h = 64;
    pixels.resize(64 * 64);
    // The centre is pixel (31, 31) and a distance of 31 pixels maps to ratio 255. The corners lie
    // further out, about 372 at (32, 32), and take the last colour because ColourAt clamps the
    // ratio.
    for (int32_t r = -31; r <= 32; ++r) {
      for (int32_t c = -31; c <= 32; ++c) {
        const float d = std::sqrt(float(c * c + r * r)) / 31.0f * 255.0f;
        pixels[size_t(r + 31) * 64 + size_t(c + 31)] = VectorGradient_ColourAt(fill, int32_t(d));
      }
    }
  } else {
    return;
  }
  fill->textureSlot = Texture_CreateFromPixels(w, h, pixels.data(), uint32_t(w * h * 4), eSurfaceFormat_RGBA8);
  // A refused texture does not fail the load; the fill just stays without one.
  if (fill->textureSlot < 0) return;
  CTexture* t = Texture_GetForDraw(fill->textureSlot);
  fill->texture = t ? t->texture : nullptr;
}

// ---------------------------------------------------------------------------
// Embedded bitmaps

struct Block {
  // A slice of the caller's data, not a copy: valid only while LoadVectorData runs.
  const uint8_t* bytes;
  int32_t length;
};

// Pixel bytes (b0, b1, b2, b3) stored as (b2, b1, b0, b3).
inline uint32_t SwapRedBlue(const uint8_t* b) {
  // For example the bytes 10 20 30 40 (hex) become the word 0x40102030.
  return uint32_t(b[2]) | (uint32_t(b[1]) << 8) | (uint32_t(b[0]) << 16) | (uint32_t(b[3]) << 24);
}

// Decodes an embedded image into engine pixels; false for data that breaks
// its own sizes (the load fails), true with no pixels for a format without
// an image or an image the decoders refuse (the bitmap just has no texture).
bool DecodeBitmapPixels(int32_t format, int32_t width, int32_t height, Block image, Block alpha, Block palette,
                        Block shared, Reader* reader, std::vector<uint32_t>* out, int32_t* outW, int32_t* outH) {
  out->clear();
  int32_t w = 0, h = 0;
  // Takes the decoder's pixels with the size it wrote to w and h (read here,
  // after the decoder ran: passed beside its call they could be read before).
  const auto take = [&](uint8_t* pixels) {
    // A decoder that refuses its data returns null, which leaves the output empty and its size
    // unset. Otherwise the pixels are copied and the decoder's own buffer is released at once.
    if (!pixels) return;
    out->assign(reinterpret_cast<uint32_t*>(pixels), reinterpret_cast<uint32_t*>(pixels) + size_t(w) * size_t(h));
    Image_FreePixels(pixels);
    *outW = w;
    *outH = h;
  };
  switch (format) {
    case 0: {
      // The shared block at the head of the vector data goes in front of this image's bytes, and
      // the decoder sees the two as one JPEG stream.
      std::vector<uint8_t> joined(shared.bytes, shared.bytes + shared.length);
      joined.insert(joined.end(), image.bytes, image.bytes + image.length);
      std::string error;
      take(JPEG_DecodeImageQuiet(joined.data(), int32_t(joined.size()), &w, &h, &error));
      return true;
    }
    case 1:
    case 2: {
      std::string error;
      take(JPEG_DecodeImageQuiet(image.bytes, image.length, &w, &h, &error));
      // Format 2 adds an alpha block to the JPEG. When the JPEG gave no pixels there is nothing to
      // apply it to, so it is not even inflated.
      if (format == 1 || out->empty()) return true;
      CStream source(0);
      source.WriteInteger(alpha.length);
      if (alpha.length > 0) source.WriteBytes(alpha.bytes, alpha.length);
      source.Seek(0, 0);
      // One byte a pixel is due, however well it compresses; past that the
      // inflation rule of any compressed input holds (a bomb is refused
      // after bounded work).
      const size_t pixels = out->size();
      std::unique_ptr<CStream> inflated(ZDecompressStream(&source, int64_t(pixels)));
      if (!inflated)
        return reader->Fail("the alpha block of a bitmap is not a whole zlib stream, or inflates past its bound");
      if (size_t(inflated->GetSize()) < pixels)
        return reader->Fail("the alpha block of a bitmap does not inflate to one byte per pixel");
      // Replaces the top byte of each pixel with its alpha and leaves the three colour bytes
      // alone. The size check above keeps the reads inside the inflated data.
      for (size_t i = 0; i < pixels; ++i) (*out)[i] = ((*out)[i] & 0x00FFFFFFu) | (uint32_t(inflated->data[i]) << 24);
      return true;
    }
    case 3:
      take(PNG_DecodeImage(image.bytes, image.length, &w, &h, false));
      return true;
    case 4:
      take(ReadGIF(image.bytes, image.length, &w, &h, false));
      return true;
    case 5:
    case 8: {
      // Rows of palette indices are padded to a multiple of four bytes: a width of 5 takes 8 bytes
      // a row, with the last 3 unused.
      const uint64_t row = (uint64_t(width) + 3) & ~uint64_t(3);
      if (uint64_t(image.length) < row * uint64_t(height))
        return reader->Fail("a palette bitmap's image is shorter than its rows");
      const int32_t entries = palette.length / 4;
      out->resize(size_t(width) * size_t(height));
      for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
          const uint8_t index = image.bytes[uint64_t(y) * row + uint64_t(x)];
          // Every index is checked, because the palette may hold fewer than 256 colours and a
          // larger index would read past its block.
          if (index >= entries)
            return reader->Fail("a palette bitmap names entry " + std::to_string(index) + " of " +
                                std::to_string(entries));
          (*out)[size_t(y) * size_t(width) + size_t(x)] = SwapRedBlue(palette.bytes + 4 * index);
        }
      }
      *outW = width;
      *outH = height;
      return true;
    }
    case 6:
    case 7:
    case 9: {
      const uint64_t pixels = uint64_t(width) * uint64_t(height);
      // Divides the length instead of multiplying the pixel count, and does so before the resize,
      // so the sizes in the header cannot ask for more pixels than the image block holds.
      if (uint64_t(image.length) / 4 < pixels) return reader->Fail("a 32-bit bitmap's image is shorter than its size");
      out->resize(size_t(pixels));
      for (uint64_t i = 0; i < pixels; ++i) (*out)[size_t(i)] = SwapRedBlue(image.bytes + 4 * i);
      *outW = width;
      *outH = height;
      return true;
    }
    default:
      return true;
  }
}

// ---------------------------------------------------------------------------
// Items

bool ReadFillStyle(Reader* r, int32_t version, const std::vector<VectorItem>& earlier, size_t pageEntries,
                   VectorFillStyle* fill) {
  // An unknown kind uses up only this word and leaves the fill at its defaults.
  const int32_t kind = r->S32();
  if (kind == eVectorFill_Solid) {
    fill->kind = kind;
    fill->colour = r->U32();
  } else if (kind == eVectorFill_Gradient) {
    fill->kind = kind;
    fill->gradientType = r->S32();
    // Data before version 8 has no such word: reading it there would shift everything that
    // follows. -1 means no page entry.
    fill->pageEntry = version >= 8 ? r->S32() : -1;
    if (r->Ok() && (fill->pageEntry < -1 || (fill->pageEntry >= 0 && size_t(fill->pageEntry) >= pageEntries)))
      return r->Fail("a gradient names page entry " + std::to_string(fill->pageEntry) + " of " +
                     std::to_string(pageEntries));
    r->Matrix(fill->transform);
    const uint32_t count = r->U32();
    if (!r->Count(count, 2, "gradient entries")) return false;
    fill->entries.resize(count);
    // Starting from 0 also rejects negative ratios. Equal neighbours are allowed, as in 0, 128,
    // 128, 255, which makes a hard colour edge; ColourAt relies on this order.
    int32_t previous = 0;
    for (VectorGradientEntry& e : fill->entries) {
      e.ratio = r->S32();
      e.colour = r->U32();
      if (r->Ok() && (e.ratio < previous || e.ratio > 255))
        return r->Fail("gradient ratios must rise within 0 to 255, not " + std::to_string(e.ratio));
      previous = e.ratio;
    }
    if (!r->Ok()) return false;
    MakeGradientTexture(fill);
  } else if (kind == eVectorFill_Bitmap) {
    fill->kind = kind;
    fill->mode = r->S32();
    fill->bitmapId = r->S32();
    r->Matrix(fill->transform);
    // Only items read before this shape can be found, and the first with the id wins. A bitmap
    // stored later, or missing, leaves bitmapItem at its default without failing the load.
    for (size_t i = 0; i < earlier.size(); ++i) {
      if (earlier[i].id == fill->bitmapId) {
        fill->bitmapItem = int32_t(i);
        break;
      }
    }
  }
  return r->Ok();
}

bool ReadSubShape(Reader* r, int32_t version, const VectorStyleGroup& group, VectorSubShape* s) {
  s->kept = r->U32();
  s->fillStyle = r->S32();
  s->lineStyle = r->S32();
  const uint32_t p = r->U32(), k = r->U32(), t = r->U32(), lp = r->U32(), lt = r->U32();
  // The edge and offset counts exist only from version 5 for fills and version 6 for lines. Older
  // data counts as having none.
  const uint32_t fe = version >= 5 ? r->U32() : 0;
  const uint32_t fo = version >= 5 ? r->U32() : 0;
  const uint32_t le = version >= 6 ? r->U32() : 0;
  const uint32_t lo = version >= 6 ? r->U32() : 0;
  if (!r->Ok()) return false;
  // -1 means no style. Any other value must index the group's own lists, which is why ReadShape
  // reads both style lists before the sub-shapes.
  if (s->fillStyle < -1 || (s->fillStyle >= 0 && size_t(s->fillStyle) >= group.fillStyles.size()))
    return r->Fail("a sub-shape names fill style " + std::to_string(s->fillStyle));
  if (s->lineStyle < -1 || (s->lineStyle >= 0 && size_t(s->lineStyle) >= group.lineStyles.size()))
    return r->Fail("a sub-shape names line style " + std::to_string(s->lineStyle));
  // Offsets come either not at all or one pair for each point, so they can share the point
  // indices.
  if (fo != 0 && fo != p) return r->Fail("a sub-shape has fill offsets that do not match its points");
  if (lo != 0 && lo != lp) return r->Fail("a sub-shape has line offsets that do not match its points");
  // Sums the words of all the arrays so that one check covers every resize below. Four fill points
  // and two fill triangles alone take 2 * 4 + 3 * 2 = 14 words, or 56 bytes.
  const uint64_t words = 2ull * p + 2ull * k + 3ull * t + 2ull * lp + 3ull * lt + 2ull * fe + 2ull * fo +
                         2ull * le + 2ull * lo;
  if (!r->Need(words * 4, "a sub-shape's arrays")) return false;
  r->Floats(&s->fillPoints, p);
  r->Indices(&s->indexPairs, 2ull * k, 0x10000, "index pair");
  r->Indices(&s->fillTriangles, 3ull * t, p, "fill triangle");
  r->Floats(&s->linePoints, lp);
  r->Indices(&s->lineTriangles, 3ull * lt, lp, "line triangle");
  r->Indices(&s->fillEdges, 2ull * fe, p, "fill edge");
  r->Floats(&s->fillOffsets, fo);
  r->Indices(&s->lineEdges, 2ull * le, lp, "line edge");
  r->Floats(&s->lineOffsets, lo);
  return r->Ok();
}

bool ReadShape(Reader* r, int32_t version, const std::vector<VectorItem>& earlier, size_t pageEntries,
               VectorItem* item) {
  for (uint32_t& v : item->kept) v = r->U32();
  const uint32_t groups = r->U32();
  if (!r->Count(groups, 3, "style groups")) return false;
  item->styleGroups.resize(groups);
  for (VectorStyleGroup& g : item->styleGroups) {
    const uint32_t fills = r->U32(), lines = r->U32(), subShapes = r->U32();
    // The multipliers are the fewest words a record can take: one for a fill's kind, one for a
    // line colour, eight for a sub-shape's fixed fields. Longer records are checked again as they
    // are read.
    if (!r->Count(fills, 1, "fill styles") || !r->Count(lines, 1, "line styles") ||
        !r->Count(subShapes, 8, "sub-shapes"))
      return false;
    g.fillStyles.resize(fills);
    for (VectorFillStyle& f : g.fillStyles) {
      if (!ReadFillStyle(r, version, earlier, pageEntries, &f)) return false;
    }
    g.lineStyles.resize(lines);
    for (uint32_t& c : g.lineStyles) c = r->U32();
    g.subShapes.resize(subShapes);
    for (VectorSubShape& s : g.subShapes) {
      if (!ReadSubShape(r, version, g, &s)) return false;
    }
  }
  return r->Ok();
}

bool ReadBitmap(Reader* r, int32_t version, size_t pageEntries, Block shared, VectorItem* item) {
  const int32_t format = r->S32();
  const int32_t width = r->S32();
  const int32_t height = r->S32();
  if (!r->Ok()) return false;
  // Negative sizes must go before the widths and heights are turned into unsigned values while
  // decoding. Zero is accepted and ends as a bitmap without a texture in the raw formats.
  if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide)
    return r->Fail("a bitmap of " + std::to_string(width) + " x " + std::to_string(height));
  // From version 8 a bitmap refers to one of the sprite's page entries and carries no pixels, so
  // the three block lengths below are absent. Here -1 is not accepted, unlike for a gradient.
  if (version >= 8) {
    item->pageEntry = r->S32();
    if (r->Ok() && (item->pageEntry < 0 || size_t(item->pageEntry) >= pageEntries))
      return r->Fail("a bitmap names page entry " + std::to_string(item->pageEntry) + " of " +
                     std::to_string(pageEntries));
    return r->Ok();
  }
  const int32_t g = r->S32(), e = r->S32(), f = r->S32();
  if (!r->Ok()) return false;
  if (g < 0 || e < 0 || f < 0) return r->Fail("a bitmap with negative block lengths");
  const uint64_t total = uint64_t(g) + uint64_t(e) + uint64_t(f);
  // The three blocks lie back to back and only their total is padded: lengths 10, 0 and 3 take 16
  // bytes. This check has to come before the pointers into the data are formed.
  if (!r->Need((total + 3) & ~uint64_t(3), "a bitmap's image")) return false;
  const uint8_t* at = r->Here();
  const Block image{at, g}, alpha{at + g, e}, palette{at + g + e, f};
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  if (!DecodeBitmapPixels(format, width, height, image, alpha, palette, shared, r, &pixels, &w, &h)) return false;
  // Moves past the whole padded block whether or not the decoder gave pixels, so the next item is
  // found even after a refused image.
  r->Skip((total + 3) & ~uint64_t(3));
  if (!pixels.empty() && w > 0 && h > 0) {
    item->textureSlot = Texture_CreateFromPixels(w, h, pixels.data(), uint32_t(pixels.size() * 4), eSurfaceFormat_RGBA8);
    if (item->textureSlot >= 0) {
      CTexture* t = Texture_GetForDraw(item->textureSlot);
      item->texture = t ? t->texture : nullptr;
      // The size is the one the pixels really have, which for JPEG, PNG and GIF comes from the
      // decoder and not from the header fields.
      item->width = w;
      item->height = h;
    }
  }
  return r->Ok();
}

// ---------------------------------------------------------------------------
// Frames and masks

bool ReadFrames(Reader* r, size_t itemCount, VectorFrames* frames, std::vector<std::vector<uint8_t>>* masks,
                int32_t* maskWidth, int32_t* maskHeight) {
  frames->kept = r->U32();
  const int32_t count = r->S32();
  // Stored in twentieths of a pixel: 2000 becomes 100.
  frames->left = r->F32() * 0.05f;
  frames->right = r->F32() * 0.05f;
  frames->top = r->F32() * 0.05f;
  frames->bottom = r->F32() * 0.05f;
  const int32_t maskCount = r->S32();
  *maskWidth = r->S32();
  *maskHeight = r->S32();
  if (!r->Ok()) return false;
  // Also turns away NaN and infinity, and keeps the later conversion of the right and bottom edges
  // to an integer width and height within range.
  if (!Bounded(frames->left) || !Bounded(frames->right) || !Bounded(frames->top) || !Bounded(frames->bottom))
    return r->Fail("the frames' bounds are out of range");
  if (count < 0 || !r->Count(uint32_t(count), 5, "frames")) return r->Fail("a frame count of " + std::to_string(count));
  if (maskCount < 0 || !r->Count(uint32_t(maskCount), 1, "masks"))
    return r->Fail("a mask count of " + std::to_string(maskCount));
  // The mask size is only judged when there are masks; without any, the sprite takes its size from
  // the frames' bounds.
  if (maskCount > 0 && (*maskWidth <= 0 || *maskHeight <= 0 || *maskWidth > kMaxMaskSide ||
                        *maskHeight > kMaxMaskSide ||
                        uint64_t(*maskWidth) * uint64_t(*maskHeight) > kMaxMaskPixels))
    return r->Fail("masks of " + std::to_string(*maskWidth) + " x " + std::to_string(*maskHeight));
  frames->frames.resize(size_t(count));
  for (VectorFrame& f : frames->frames) {
    const int32_t entries = r->S32();
    f.left = r->F32() * 0.05f;
    f.right = r->F32() * 0.05f;
    f.top = r->F32() * 0.05f;
    f.bottom = r->F32() * 0.05f;
    if (!r->Ok()) return false;
    if (!Bounded(f.left) || !Bounded(f.right) || !Bounded(f.top) || !Bounded(f.bottom))
      return r->Fail("a frame's bounds are out of range");
    if (entries < 0 || !r->Count(uint32_t(entries), 25, "display entries"))
      return r->Fail("a display entry count of " + std::to_string(entries));
    f.entries.resize(size_t(entries));
    for (VectorDisplayEntry& e : f.entries) {
      e.drawable = r->S32();
      e.item = r->S32();
      e.depth = r->S32();
      e.clipDepth = r->S32();
      int32_t mult[4], add[4];
      for (int32_t& v : mult) v = r->S32();
      for (int32_t& v : add) v = r->S32();
      // Stored blue, green, red, alpha; kept red, green, blue, alpha.
      const int32_t order[4] = {2, 1, 0, 3};
      for (int k = 0; k < 4; ++k) {
        // Swaps the first and third terms: a stored 10, 20, 30, 40 is kept as 30, 20, 10, 40.
        e.mult[k] = mult[order[k]];
        e.add[k] = add[order[k]];
      }
      e.fringeAdd[0] = 0;
      e.fringeAdd[1] = e.add[1];
      e.fringeAdd[2] = e.add[2];
      e.fringeAdd[3] = e.add[3];
      // Compared both ways rather than through abs: abs of the most negative
      // integer has no value.
      const auto inRange = [](int32_t v) { return v >= -kMaxColourTerm && v <= kMaxColourTerm; };
      for (int k = 0; k < 4; ++k) {
        if (r->Ok() && (!inRange(e.mult[k]) || !inRange(e.add[k])))
          return r->Fail("a display entry's colour transform is out of range");
      }
      for (float& v : e.kept) v = r->F32() * 0.05f;
      r->Matrix(e.transform);
      // Items are named by position, not by id, so this one check lets later code index the item
      // list directly.
      if (r->Ok() && (e.item < 0 || size_t(e.item) >= itemCount))
        return r->Fail("a display entry names item " + std::to_string(e.item) + " of " + std::to_string(itemCount));
    }
  }
  // Masks: runs of (b & 0x7F) + 1 pixels of bit 7, row after row.
  const int32_t w = *maskWidth, h = *maskHeight;
  const size_t rowBytes = size_t(w + 7) / 8;
  masks->resize(size_t(maskCount));
  for (std::vector<uint8_t>& mask : *masks) {
    const int32_t length = r->S32();
    if (!r->Ok()) return false;
    // The runs are padded to a multiple of four bytes, and the padding is checked too because Skip
    // steps over it below.
    if (length < 0 || !r->Need((uint64_t(length) + 3) & ~uint64_t(3), "a mask"))
      return r->Fail("a mask of " + std::to_string(length) + " bytes");
    const uint8_t* runs = r->Here();
    // Starts with all pixels clear, so a clear run only moves the position, and runs that end
    // early leave the rest of the mask clear.
    mask.assign(rowBytes * size_t(h), 0);
    const uint64_t pixels = uint64_t(w) * uint64_t(h);
    uint64_t at = 0;
    for (int32_t i = 0; i < length; ++i) {
      // 0x83 is four set pixels and 0x05 six clear ones. A run may cross the end of a row.
      const uint64_t run = uint64_t(runs[i] & 0x7F) + 1;
      // Tested before the run is written, since the mask holds exactly the rows that w and h call
      // for.
      if (at + run > pixels) return r->Fail("a mask's runs overrun its " + std::to_string(pixels) + " pixels");
      if (runs[i] & 0x80) {
        for (uint64_t p = at; p < at + run; ++p) {
          const size_t x = size_t(p % uint64_t(w)), y = size_t(p / uint64_t(w));
          // The leftmost pixel is the highest bit, and each row starts on a new byte. With w 10 a
          // row takes 2 bytes, and pixel 13 is x 3, y 1: byte 2, bit 0x10.
          mask[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
      }
      at += run;
    }
    r->Skip((uint64_t(length) + 3) & ~uint64_t(3));
  }
  return r->Ok();
}

}  // namespace
}  // namespace sprite_vector

using namespace sprite_vector;

// Refers to the shared text itself, so copy it to keep it past the next load.
const std::string& Sprite_VectorLoadError() { return s_error; }

uint32_t VectorGradient_ColourAt(const VectorFillStyle* gradient, int32_t ratio) {
  // A gradient without entries can be loaded; its colour is then 0 everywhere.
  if (!gradient || gradient->entries.empty()) return 0;
  ratio = std::clamp(ratio, 0, 255);
  const std::vector<VectorGradientEntry>& e = gradient->entries;
  // Below the first entry and above the last, the end colours hold without blending.
  if (ratio < e[0].ratio) return e[0].colour;
  size_t i = 1;
  while (i < e.size() && e[i].ratio < ratio) ++i;
  if (i >= e.size()) return e.back().colour;
  const int32_t r0 = e[i - 1].ratio, r1 = e[i].ratio;
  const uint32_t c0 = e[i - 1].colour, c1 = e[i].colour;
  // The weight of the upper entry in 256ths. With entries at 0 and 255 and ratio 128, t is 32768 /
  // 255 = 128. The test for equal ratios prevents a division by zero when the first two entries
  // share the requested ratio.
  const int32_t t = r1 == r0 ? 0 : ((ratio - r0) * 256) / (r1 - r0);
  const int32_t u = 256 - t;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const int32_t b1 = int32_t((c1 >> shift) & 0xFF), b0 = int32_t((c0 >> shift) & 0xFF);
    // Both weights add up to 256, so a channel never exceeds 255 and cannot spill into its
    // neighbour. With t 128, blending 0 towards 255 gives 127.
    const uint32_t v = uint32_t(b1 * t / 256 + b0 * u / 256);
    out |= (v & 0xFF) << shift;
  }
  return out;
}

// The records do not release their texture slots by themselves, so the slots are freed first and
// the records deleted after. The caller must drop its pointer afterwards.
void VectorShapes_Free(VectorShapes* shapes) {
  if (!shapes) return;
  for (VectorItem& item : shapes->items) {
    if (item.textureSlot >= 0) Texture_Free(item.textureSlot);
    for (VectorStyleGroup& g : item.styleGroups) {
      for (VectorFillStyle& f : g.fillStyles) {
        if (f.textureSlot >= 0) Texture_Free(f.textureSlot);
      }
    }
  }
  delete shapes;
}

// Clears the pointers and the count along with the data, so a second call finds nothing left to
// free.
void CSprite::FreeVectorData() {
  VectorShapes_Free(m_pVectorShapes);
  m_pVectorShapes = nullptr;
  delete m_pVectorBounds;
  m_pVectorBounds = nullptr;
  m_vectorShapeCount = 0;
}

// ---------------------------------------------------------------------------
// The sprite's fields

bool CSprite::LoadVectorData(const uint8_t* data, size_t size, int32_t xOrigin, int32_t yOrigin) {
  s_error.clear();
  if (!data || size == 0) {
    s_error = "no vector data";
    return false;
  }
  Reader r(data, size);
  // The top bit says that a version word follows and the other 31 bits are the length of the
  // shared block: 0x80000010 means versioned, 16 bytes. Without the bit there is no version word
  // and the data is read as version 4.
  const uint32_t a = r.U32();
  const bool versioned = (a & 0x80000000u) != 0;
  const uint32_t sharedLength = a & 0x7FFFFFFFu;
  const int32_t version = versioned ? r.S32() : 4;
  if (!r.Ok()) return false;
  if (!r.Need((uint64_t(sharedLength) + 3) & ~uint64_t(3), "the shared image block")) return false;
  const Block shared{r.Here(), int32_t(sharedLength)};
  r.Skip((uint64_t(sharedLength) + 3) & ~uint64_t(3));
  const uint32_t itemCount = r.U32();
  if (!r.Count(itemCount, 1, "items")) return false;

  // Page entry indices are checked against the entries the sprite holds now, so m_ppTPE must be
  // filled before data of version 8 or later is loaded.
  const size_t pageEntries = m_ppTPE.size();
  auto shapes = std::make_unique<VectorShapes>();
  auto frames = std::make_unique<VectorFrames>();
  // Textures made before a later fault are released with the records.
  struct Release {
    std::unique_ptr<VectorShapes>* shapes;
    // Runs on every return. Once the sprite has taken the shapes the pointer is null and nothing
    // is freed.
    ~Release() {
      if (*shapes) VectorShapes_Free(shapes->release());
    }
  } release{&shapes};

  shapes->items.reserve(itemCount);
  for (uint32_t i = 0; i < itemCount; ++i) {
    VectorItem item;
    item.kind = r.S32();
    if (!r.Ok()) return false;
    if (item.kind == eVectorItem_Shape) {
      item.id = r.S32();
      if (!ReadShape(&r, version, shapes->items, pageEntries, &item)) {
        // The half-read shape is stored too, since its gradients may already own textures and only
        // stored items are reached by the release above. The bitmap branch stores its item before
        // testing the result for the same reason.
        shapes->items.push_back(std::move(item));
        return false;
      }
    } else if (item.kind == eVectorItem_Bitmap) {
      item.id = r.S32();
      const bool ok = ReadBitmap(&r, version, pageEntries, shared, &item);
      shapes->items.push_back(std::move(item));
      if (!ok) return false;
      continue;
    } else {
      // Any other kind is an empty item with nothing after its kind word.
      item = VectorItem();
    }
    // Empty items are stored as well: display entries and bitmap fills refer to items by position,
    // which skipping one would shift.
    shapes->items.push_back(std::move(item));
  }

  std::vector<std::vector<uint8_t>> masks;
  int32_t maskWidth = 0, maskHeight = 0;
  // The last step that can fail. Until here only locals and the error text have changed, so a
  // failed load leaves the sprite's earlier data in place.
  if (!ReadFrames(&r, itemCount, frames.get(), &masks, &maskWidth, &maskHeight)) return false;

  // Everything read: the sprite takes it.
  FreeVectorData();
  // Set after FreeVectorData, which resets the count to zero.
  m_vectorShapeCount = int32_t(itemCount);
  m_pVectorShapes = shapes.release();
  m_pVectorBounds = frames.release();
  const VectorFrames& f = *m_pVectorBounds;
  if (!masks.empty()) {
    m_width = maskWidth;
    m_height = maskHeight;
    // A sprite that is not from the game data gets its collision kind from whether masks exist.
    // This must be settled before the masks are kept or dropped below; a game-data sprite keeps
    // the kind it had.
    if (!m_fromGameData) m_collisionKind = SPRITE_COLLISION_PRECISE;
  } else {
    // Without masks the size is the right and bottom edge with the fraction cut off, so 12.9 gives
    // 12.
    m_width = int32_t(f.right);
    m_height = int32_t(f.bottom);
    if (!m_fromGameData) m_collisionKind = SPRITE_COLLISION_BOX;
  }
  // Masks are kept only for precise collision.
  FreeMasks();
  if (m_collisionKind == SPRITE_COLLISION_PRECISE && !masks.empty()) {
    m_ownMasks = std::move(masks);
    m_ownMasksPresent = true;
  }
  // A game-data sprite whose collision is not precise keeps its own box and origin, and the origin
  // arguments are then ignored.
  if (!m_fromGameData || m_collisionKind == SPRITE_COLLISION_PRECISE) {
    if (!m_fromGameData) {
      m_preload = true;
      m_bboxMode = SPRITE_BBOX_AUTOMATIC;
    }
    m_bboxLeft = f.left;
    m_bboxTop = f.top;
    m_bboxRight = f.right;
    m_bboxBottom = f.bottom;
    m_xOrigin = xOrigin;
    m_yOrigin = yOrigin;
  }
  m_numb = int32_t(f.frames.size());
  m_transparent = true;
  float radius = 0.0f;
  // Uses the box and origin as they stand after the block above. The radius is the distance from
  // the origin to the farthest corner: a box from 0 to 40 both ways with origin (10, 0) has its
  // farthest corner at (30, 40), so 50.
  const float xs[2] = {m_bboxLeft - float(m_xOrigin), m_bboxRight - float(m_xOrigin)};
  const float ys[2] = {m_bboxTop - float(m_yOrigin), m_bboxBottom - float(m_yOrigin)};
  for (float dx : xs) {
    for (float dy : ys) radius = std::max(radius, std::sqrt(dx * dx + dy * dy));
  }
  // Header boxes and origins of game-data sprites may lie far apart: the
  // radius saturates rather than overflowing its integer.
  m_cullRadius = radius >= 2147483647.0f ? INT32_MAX : (radius > 0.0f ? int32_t(radius) : 0);
  return true;
}
