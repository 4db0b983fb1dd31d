// CPU bitmaps: TBitmap and BitmapLoader (DIB blocks), CBitmap32 (32-bit
// pixels with alpha) and the conversions between them.
#include "Draw/Draw_Bitmap.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "MemoryManager/MemoryManager.h"

namespace {

// Block header fields (offsets within the block; the two-byte "BM" is not stored).
constexpr int32_t kOffsetPixelData = 8;
// Each offset is two less than in a BMP file, because "BM" is not stored: the width, at 18 in a
// file, is at 16 here.
constexpr int32_t kOffsetInfoSize = 12;
constexpr int32_t kOffsetWidth = 16;
constexpr int32_t kOffsetHeight = 20;
constexpr int32_t kOffsetPlanes = 24;
constexpr int32_t kOffsetBitCount = 26;
constexpr int32_t kOffsetCompression = 28;
constexpr int32_t kOffsetImageSize = 32;

// Puts the value together byte by byte, low byte first, so neither the alignment of p nor the
// machine's byte order matters. Bytes 34 00 00 00 (hex) give 52.
int32_t ReadI32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}
int32_t ReadU16(const uint8_t* p) { return p[0] | (p[1] << 8); }
void WriteI32(uint8_t* p, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
void WriteU16(uint8_t* p, int32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

// 15 and 16 stay distinct, so FormatOfBitCount gets the same format back from a header. An unknown
// format counts as 32 bits.
int32_t BitCountOf(int32_t format) {
  switch (format) {
    case kBitmapFormat1Bit: return 1;
    case kBitmapFormat4Bit: return 4;
    case kBitmapFormat8Bit: return 8;
    case kBitmapFormat15Bit: return 15;
    case kBitmapFormat16Bit: return 16;
    case kBitmapFormat24Bit: return 24;
    default: return 32;
  }
}

int32_t FormatOfBitCount(int32_t bits) {
  switch (bits) {
    case 1: return kBitmapFormat1Bit;
    case 4: return kBitmapFormat4Bit;
    case 8: return kBitmapFormat8Bit;
    case 15: return kBitmapFormat15Bit;
    case 16: return kBitmapFormat16Bit;
    case 24: return kBitmapFormat24Bit;
    default: return kBitmapFormat32Bit;
  }
}

// A zeroed block with a header for width x height at `format`, pitch bytes a
// row; null when the size does not fit an int32.
uint8_t* NewBlock(int32_t width, int32_t height, int32_t format, int32_t pitch, int32_t* blockSize) {
  // The sum is made in 64 bits so that the limit test sees the true size. A 2 x 2 block at 32 bits
  // has pitch 8 and size 52 + 16 = 68. A negative height counts as no rows.
  const int64_t size = kBitmapHeaderSize + static_cast<int64_t>(pitch) * std::max(height, 0);
  if (size > INT32_MAX) return nullptr;
  uint8_t* block = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(size), "TBitmap", __LINE__, true));
  if (block == nullptr) return nullptr;
  WriteI32(block + kOffsetPixelData, kBitmapHeaderSize);
  WriteI32(block + kOffsetInfoSize, 40);
  WriteI32(block + kOffsetWidth, width);
  WriteI32(block + kOffsetHeight, height);
  WriteU16(block + kOffsetPlanes, 1);
  WriteU16(block + kOffsetBitCount, BitCountOf(format));
  // Compression 0 means plain uncompressed pixels in a BITMAPINFOHEADER.
  WriteI32(block + kOffsetCompression, 0);
  // Counts the pixels only, 16 in the 2 x 2 case, while blockSize receives the whole 68.
  WriteI32(block + kOffsetImageSize, static_cast<int32_t>(size - kBitmapHeaderSize));
  *blockSize = static_cast<int32_t>(size);
  return block;
}

}  // namespace

// ---------------------------------------------------------------------------
// TBitmap

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() { MemoryManager_Free(m_block); }

TBitmap* TBitmap_Create() { return new TBitmap(); }

// Rows are not rounded up to four bytes as in a BMP file: 5 pixels at 24 bits take 15 bytes, not
// 16. A negative width gives 0.
int32_t TBitmap::PitchFor(int32_t format, int32_t width) {
  const int64_t w = std::max(width, 0);
  int64_t pitch;
  switch (format) {
    case kBitmapFormat1Bit: pitch = w / 8; break;
    case kBitmapFormat4Bit: pitch = w / 2; break;
    case kBitmapFormat8Bit: pitch = w; break;
    case kBitmapFormat15Bit:
    case kBitmapFormat16Bit: pitch = 2 * w; break;
    case kBitmapFormat24Bit: pitch = 3 * w; break;
    default: pitch = 4 * w; break;
  }
  // A capped pitch still fails cleanly later: one row of INT32_MAX bytes plus the header is over
  // NewBlock's limit.
  return static_cast<int32_t>(std::min<int64_t>(pitch, INT32_MAX));
}

// Must run after each change of width or format, since Lock trusts m_pitch. The counter starts at
// -1, so the first change brings it to 0.
void TBitmap::Recompute() {
  m_pitch = PitchFor(m_pixelFormat, m_width);
  ++m_changeCount;
}

// Only the numbers change here; an existing block stays until Lock finds it too small for the new
// size.
void TBitmap::SetWidth(int32_t width) {
  m_width = width;
  Recompute();
}

void TBitmap::SetHeight(int32_t height) {
  m_height = height;
  Recompute();
}

void TBitmap::SetPixelFormat(int32_t format) {
  m_pixelFormat = format;
  Recompute();
}

// Makes the block on first use, so a bitmap can be sized and formatted before memory is spent. The
// pointer is lost when the block is freed or replaced.
uint8_t* TBitmap::Lock(int32_t firstRow, int32_t* pitch) {
  if (pitch != nullptr) *pitch = 0;
  // Row 0 is accepted even at height 0; the result then points just past the header, with no
  // pixels to touch.
  if (firstRow < 0 || (firstRow > 0 && firstRow >= m_height)) return nullptr;
  // A block too small for the current size (the size was changed after the
  // block was made or attached) is replaced, so rows never run past it.
  const int64_t need = static_cast<int64_t>(m_pitch) * std::max(m_height, 0);
  // A 4 x 4 bitmap at 32 bits has a block of 52 + 64 = 116 bytes. Raised to height 5 it needs 132,
  // so the block is dropped with its contents and a zeroed one is made below.
  if (m_block != nullptr && (m_pixels - m_block) + need > m_blockSize) FreePixelData();
  if (m_block == nullptr) {
    m_block = NewBlock(m_width, m_height, m_pixelFormat, m_pitch, &m_blockSize);
    if (m_block == nullptr) return nullptr;
    m_pixels = m_block + kBitmapHeaderSize;
  }
  if (pitch != nullptr) *pitch = m_pitch;
  return m_pixels + static_cast<size_t>(firstRow) * m_pitch;
}

void TBitmap::Assign(IBitmap* other) {
  // The self test must come first, because the own block is freed before the other's is read.
  if (other == this || other == nullptr) return;
  MemoryManager_Free(m_block);
  m_block = nullptr;
  m_pixels = nullptr;
  m_blockSize = 0;
  m_width = other->GetWidth();
  m_height = other->GetHeight();
  int32_t size = 0;
  const uint8_t* block = other->GetBlock(&size);
  if (block != nullptr && size >= kBitmapHeaderSize) {
    const int32_t offset = ReadI32(block + kOffsetPixelData);
    // The offset comes from the data, so it is checked before m_pixels is built from it. If it is
    // out of range, no block is copied.
    if (offset >= kBitmapHeaderSize && offset <= size) {
      m_block = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(size), "TBitmap", __LINE__, false));
      if (m_block != nullptr) {
        std::memcpy(m_block, block, static_cast<size_t>(size));
        m_blockSize = size;
        // The offset is applied to the new copy; the two bitmaps share no memory afterwards.
        m_pixels = m_block + offset;
        m_pixelFormat = FormatOfBitCount(ReadU16(block + kOffsetBitCount));
      }
    }
  } else {
    // Without a usable source block only size and format carry over, and the next Lock makes a
    // zeroed block.
    m_pixelFormat = other->GetPixelFormat();
  }
  // Comes last because the pitch depends on the width and format set above.
  Recompute();
}

void TBitmap::FreePixelData() {
  MemoryManager_Free(m_block);
  m_block = nullptr;
  m_pixels = nullptr;
  m_blockSize = 0;
  // The pixels are gone but size and format are not, so the pitch stays and only the counter
  // moves.
  ++m_changeCount;
}

// A non-null block belongs to this call whatever the result: it is kept on success and freed on
// failure, so the caller must not free or use it afterwards.
bool TBitmap::Attach(uint8_t* block, int32_t blockSize) {
  if (block == nullptr) return false;
  // The length is tested before any header field is read, as those reads would otherwise run past
  // a short block.
  bool ok = blockSize >= kBitmapHeaderSize;
  int32_t offset = 0, width = 0, height = 0;
  if (ok) {
    offset = ReadI32(block + kOffsetPixelData);
    width = ReadI32(block + kOffsetWidth);
    height = ReadI32(block + kOffsetHeight);
    // The rows are measured at four bytes a pixel, matching the format set below, and in 64 bits.
    // A 2 x 2 image at offset 52 needs 52 + 16 = 68 bytes.
    ok = offset >= kBitmapHeaderSize && offset <= blockSize && width >= 0 && height >= 0 &&
         offset + static_cast<int64_t>(PitchFor(kBitmapFormat32Bit, width)) * height <= blockSize;
  }
  if (!ok) {
    MemoryManager_Free(block);
    return false;
  }
  // The old block goes only after all checks have passed, so a refused block leaves the bitmap as
  // it was.
  MemoryManager_Free(m_block);
  m_block = block;
  m_blockSize = blockSize;
  m_pixels = block + offset;
  m_width = width;
  m_height = height;
  m_pixelFormat = kBitmapFormat32Bit;
  Recompute();
  return true;
}

// Lends the block without making one: a bitmap that was never locked, assigned or attached gives
// null and size 0. The caller must not free it.
const uint8_t* TBitmap::GetBlock(int32_t* blockSize) {
  if (blockSize != nullptr) *blockSize = m_blockSize;
  return m_block;
}

// ---------------------------------------------------------------------------
// BitmapLoader

BitmapLoader::~BitmapLoader() { MemoryManager_Free(m_block); }

bool BitmapLoader::Load(const void* pixels, int32_t width, int32_t height) {
  // After this test width * 4 fits an int32. NewBlock can still refuse a size at the very limit,
  // because it adds 52 header bytes.
  if (pixels == nullptr || !CBitmap32::SizeFits(width, height)) return false;
  int32_t size = 0;
  uint8_t* block = NewBlock(width, height, kBitmapFormat32Bit, width * 4, &size);
  if (block == nullptr) return false;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(block + kBitmapHeaderSize + y * rowBytes, static_cast<const uint8_t*>(pixels) + y * rowBytes, rowBytes);
  // The previous image is released only once the new one is complete, so a failed Load keeps it.
  MemoryManager_Free(m_block);
  m_block = block;
  m_blockSize = size;
  m_imageCount = 1;
  return true;
}

// Each call makes its own copy because Attach takes ownership of what it is given. The loader
// keeps its block and can serve further calls; the caller owns the result.
IBitmap* BitmapLoader::CreateBitmap(int32_t index) {
  if (index < 0 || index >= m_imageCount || m_block == nullptr) return nullptr;
  uint8_t* copy = static_cast<uint8_t*>(MemoryManager_Alloc(static_cast<size_t>(m_blockSize), "TBitmap", __LINE__, false));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, m_block, static_cast<size_t>(m_blockSize));
  TBitmap* bitmap = new TBitmap();
  // Attach has already freed the copy when it fails, so only the bitmap is deleted here.
  if (!bitmap->Attach(copy, m_blockSize)) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

BitmapLoader* BitmapLoader_Create(const void* pixels, int32_t width, int32_t height) {
  BitmapLoader* loader = new BitmapLoader();
  if (!loader->Load(pixels, width, height)) {
    delete loader;
    return nullptr;
  }
  return loader;
}

// ---------------------------------------------------------------------------
// CBitmap32: construction

bool CBitmap32::SizeFits(int32_t width, int32_t height) {
  // 23170 x 23170 needs 2147395600 bytes and fits; 23171 x 23171 needs 2147580964 and is over the
  // limit of 2147483647.
  return width >= 1 && height >= 1 && static_cast<int64_t>(width) * height * 4 <= INT32_MAX;
}

// Drops the old pixels first, even if the new size is then refused, so a caller must not pass on
// data that lives in this bitmap.
bool CBitmap32::Allocate(int32_t width, int32_t height) {
  Release();
  if (!SizeFits(width, height)) return false;
  const int32_t bytes = width * height * 4;
  m_pixels = static_cast<uint32_t*>(MemoryManager_Alloc(static_cast<size_t>(bytes), "Graphics_Bitmap32", __LINE__, true));
  if (m_pixels == nullptr) return false;
  m_width = width;
  m_height = height;
  m_byteSize = bytes;
  // Set only when pixels and sizes are all in place, since the other methods rely on IsValid
  // alone.
  m_valid = 1;
  return true;
}

// Returns every field to its initial state, so calling it again on an empty bitmap changes
// nothing.
void CBitmap32::Release() {
  MemoryManager_Free(m_pixels);
  m_pixels = nullptr;
  m_width = m_height = m_byteSize = 0;
  m_valid = 0;
}

CBitmap32::~CBitmap32() { Release(); }

CBitmap32::CBitmap32(int32_t width, int32_t height, uint32_t colour) {
  if (!Allocate(std::max(width, 1), std::max(height, 1))) return;
  // Colour 0x112233 becomes 0xFF332211: the low byte 33 moves up to bits 16-23, 22 stays, and 11
  // moves down.
  const uint32_t value = 0xFF000000u + ((colour & 0xFF) << 16) + (colour & 0xFF00) + ((colour >> 16) & 0xFF);
  std::fill_n(m_pixels, static_cast<size_t>(m_width) * m_height, value);
}

bool CBitmap32::CopyFrom(const void* pixels, int32_t width, int32_t height) {
  if (pixels == nullptr || !Allocate(width, height)) {
    // Needed for null pixels, where Allocate was not reached and the old image would otherwise
    // stay valid.
    Release();
    return false;
  }
  std::memcpy(m_pixels, pixels, static_cast<size_t>(m_byteSize));
  return true;
}

CBitmap32::CBitmap32(const CBitmap32& other) { Assign(other); }

CBitmap32& CBitmap32::operator=(const CBitmap32& other) {
  Assign(other);
  return *this;
}

// Copying from an invalid bitmap makes this one invalid too. The self test protects the pixels
// from the Release that follows.
void CBitmap32::Assign(const CBitmap32& other) {
  if (&other == this) return;
  Release();
  if (!other.IsValid() || !Allocate(other.m_width, other.m_height)) return;
  std::memcpy(m_pixels, other.m_pixels, static_cast<size_t>(m_byteSize));
}

CBitmap32::CBitmap32(const CBitmap32& source, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The sums are made in 64 bits so that a large x + w cannot wrap and pass. Returning here leaves
  // the members at their defaults, an invalid bitmap.
  if (!source.IsValid() || x < 0 || y < 0 || w < 1 || h < 1 || static_cast<int64_t>(x) + w > source.m_width ||
      static_cast<int64_t>(y) + h > source.m_height)
    return;
  if (!Allocate(w, h)) return;
  // Rows are copied one at a time because the source is wider than the cut: with source width 10,
  // x 2 and y 3, the first row starts at pixel 32.
  for (int32_t row = 0; row < h; ++row)
    std::memcpy(m_pixels + static_cast<size_t>(row) * w, source.m_pixels + static_cast<size_t>(y + row) * source.m_width + x,
                static_cast<size_t>(w) * 4);
}

CBitmap32::CBitmap32(IBitmap* source, bool removeBackground, bool smoothEdges, bool keepAlpha) {
  if (source == nullptr) return;
  const int32_t format = source->GetPixelFormat();
  const bool readable = keepAlpha ? format == kBitmapFormat32Bit
                                  : (format == kBitmapFormat24Bit || format == kBitmapFormat32Bit);
  if (!readable) return;
  const int32_t width = source->GetWidth(), height = source->GetHeight();
  if (!SizeFits(width, height)) return;
  int32_t pitch = 0;
  const uint8_t* rows = source->Lock(0, &pitch);
  const int32_t bytesPerPixel = format == kBitmapFormat24Bit ? 3 : 4;
  // A pitch smaller than a full row would make the loop read into the next row or past the end.
  // Allocate stands last, so it runs only when there is something to copy.
  if (rows == nullptr || pitch < width * bytesPerPixel || !Allocate(width, height)) {
    source->Unlock();
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = rows + static_cast<size_t>(y) * pitch;
    uint32_t* out = m_pixels + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x, in += bytesPerPixel) {
      const uint32_t colour = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                              (static_cast<uint32_t>(in[2]) << 16);
      // Bytes 10 20 30 (hex) become 0x302010 with the alpha on top. A 24-bit source never reaches
      // in[3], because keepAlpha admits only 32-bit ones.
      out[x] = colour | (keepAlpha ? static_cast<uint32_t>(in[3]) << 24 : 0xFF000000u);
    }
  }
  source->Unlock();
  if (removeBackground) RemoveBackground(smoothEdges);
}

// ---------------------------------------------------------------------------
// CBitmap32: operations

void CBitmap32::RemoveBackground(bool smoothEdges) {
  // Needs at least one pixel; the constructor calls it only after a successful Allocate.
  const int32_t w = m_width, h = m_height;
  uint32_t* px = m_pixels;
  auto at = [&](int32_t x, int32_t y) -> uint32_t& { return px[static_cast<size_t>(y) * w + x]; };
  // Rows run top to bottom, so row h - 1 is the bottom one. Alpha is masked off, and pixels match
  // on colour alone.
  const uint32_t key = at(0, h - 1) & 0xFFFFFF;
  const size_t count = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < count; ++i)
    if ((px[i] & 0xFFFFFF) == key) px[i] &= 0xFFFFFF;

  // Bleed: a transparent pixel takes the colour of its first opaque
  // neighbour, in the order left, right, above, below.
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      uint32_t& p = at(x, y);
      // Filled pixels keep alpha 0, so they never serve as a source for the next one and the bleed
      // stays one pixel wide.
      if ((p >> 24) != 0) continue;
      const int32_t nx[4] = {x - 1, x + 1, x, x};
      const int32_t ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || nx[k] >= w || ny[k] < 0 || ny[k] >= h) continue;
        const uint32_t q = at(nx[k], ny[k]);
        if ((q >> 24) == 0) continue;
        p = q & 0xFFFFFF;
        break;
      }
    }
  }

  if (!smoothEdges) return;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if ((at(x, y) >> 24) != 0) continue;
      // Every transparent pixel takes 0x20 of alpha from each neighbour in its 3 x 3 square that
      // has that much. Beside a straight edge a pixel has three such neighbours and falls from 255
      // to 159. Starting at 255 it stops at 31, so the scan does not later mistake it for a
      // transparent one.
      for (int32_t ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny)
        for (int32_t nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx)
          if (at(nx, ny) > 0x1FFFFFFFu) at(nx, ny) -= 0x20000000u;
    }
  }
}

// Returns a new record even for an invalid bitmap, so the caller can read and delete it without a
// null test.
BitmapBounds* CBitmap32::GetOpaqueBounds() const {
  BitmapBounds* bounds = new BitmapBounds{0, 0, 0, 0};
  if (!IsValid() || m_width < 1 || m_height < 1) return bounds;
  // The limits start crossed over so that the first opaque pixel sets all four. Opaque pixels at
  // (2, 1) and (5, 3) give 2, 1, 5, 3, a width of 5 - 2 + 1 = 4.
  int32_t left = m_width - 1, top = m_height - 1, right = 0, bottom = 0;
  for (int32_t y = 0; y < m_height; ++y) {
    const uint32_t* row = m_pixels + static_cast<size_t>(y) * m_width;
    for (int32_t x = 0; x < m_width; ++x) {
      if ((row[x] >> 24) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  *bounds = {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right), static_cast<float>(bottom)};
  return bounds;
}

TBitmap* CBitmap32::ToTBitmap() const {
  if (!IsValid()) return nullptr;
  TBitmap* bitmap = TBitmap_Create();
  // Format and size must be set before Lock, which builds the block from them.
  bitmap->SetPixelFormat(kBitmapFormat32Bit);
  bitmap->SetWidth(m_width);
  bitmap->SetHeight(m_height);
  int32_t pitch = 0;
  uint8_t* rows = bitmap->Lock(0, &pitch);
  // Happens, for example, when the pixels fit an int32 but the pixels plus header do not.
  if (rows == nullptr) {
    delete bitmap;
    return nullptr;
  }
  for (int32_t y = 0; y < m_height; ++y)
    std::memcpy(rows + static_cast<size_t>(y) * pitch, m_pixels + static_cast<size_t>(y) * m_width,
                static_cast<size_t>(m_width) * 4);
  bitmap->Unlock();
  return bitmap;
}

void CBitmap32::ApplyAlphaMask(const CBitmap32* mask) {
  if (!IsValid() || mask == nullptr || !mask->IsValid()) return;
  // Pixels outside the area both bitmaps cover keep their alpha.
  const int32_t w = std::min(m_width, mask->m_width), h = std::min(m_height, mask->m_height);
  for (int32_t y = 0; y < h; ++y) {
    uint32_t* row = m_pixels + static_cast<size_t>(y) * m_width;
    const uint32_t* maskRow = mask->m_pixels + static_cast<size_t>(y) * mask->m_width;
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t m = maskRow[x];
      // The mask's own alpha plays no part. Bytes 30, 60 and 90 average 60, so an alpha of 255
      // drops to 60 while one of 40 stays; a mask can only lower alpha.
      const uint32_t value = ((m & 0xFF) + ((m >> 8) & 0xFF) + ((m >> 16) & 0xFF)) / 3;
      const uint32_t alpha = std::min(row[x] >> 24, value);
      row[x] = (row[x] & 0xFFFFFF) | (alpha << 24);
    }
  }
}

void CBitmap32::Resize(int32_t width, int32_t height) {
  if (!IsValid() || (width == m_width && height == m_height) || !SizeFits(width, height)) return;
  uint32_t* resized = static_cast<uint32_t*>(MemoryManager_Alloc(static_cast<size_t>(width) * height * 4,
                                                                 "Graphics_Bitmap32", __LINE__, true));
  if (resized == nullptr) return;
  for (int32_t y = 0; y < height; ++y) {
    // Rounds down, so sy stays below m_height. Going from 2 rows to 4 reads rows 0, 0, 1, 1; going
    // from 4 to 2 reads rows 0 and 2.
    const int64_t sy = static_cast<int64_t>(y) * m_height / height;
    for (int32_t x = 0; x < width; ++x) {
      const int64_t sx = static_cast<int64_t>(x) * m_width / width;
      resized[static_cast<size_t>(y) * width + x] = m_pixels[static_cast<size_t>(sy) * m_width + sx];
    }
  }
  // The old pixels are the source of the loop above, so they are freed only now. Pointers taken
  // earlier from GetPixels are invalid from here on.
  MemoryManager_Free(m_pixels);
  m_pixels = resized;
  m_width = width;
  m_height = height;
  m_byteSize = width * height * 4;
}

// The pixels stay owned by the bitmap and can be written through the pointer, which holds until
// they are replaced or released. An invalid bitmap gives null and size 0.
uint32_t* CBitmap32::GetPixels(int32_t* byteSize) const {
  if (byteSize != nullptr) *byteSize = m_byteSize;
  return m_pixels;
}
