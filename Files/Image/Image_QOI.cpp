// The engine's own page format: "fioq" (a run/index/difference op stream) and
// "2zoq" (the same image inside one bzip2 stream).
//
// Header, little-endian: magic (4), width (uint16, not 0), height (uint16, not
// 0), a 32-bit size (for "2zoq" the unpacked stream's byte size), then the ops.
// The decoder keeps a current pixel, starting at (0, 0, 0, 255), and a table
// of 64 pixels, all zero at the start:
//   00xxxxxx                    index: current = table[x]; output once
//   010xxxxx                    run: output current x + 1 times (1-32)
//   011xxxxx yyyyyyyy           long run: ((x << 8) | y) + 33 times (33-8224)
//   10rrggbb                    R, G, B += signed 2-bit fields
//   110rrrrr ggggbbbb           R += signed 5-bit, G, B += signed 4-bit
//   1110rrrr rgggggbb bbbaaaaa  R, G, B, A += signed 5-bit fields
//   1111RGBA + n bytes          each flagged channel replaced by the next byte
// After each of the last four kinds the pixel is output once and stored in
// the table at (R ^ G ^ B ^ A) & 63.
//
// Damaged input: decoding stops at the end of the data and at width x height
// pixels (pixels never reached stay 0, transparent black); a "2zoq" is unpacked
// into no more than a stream for its size can need, and its inner header must
// repeat the outer size.
#include <bzlib.h>

#include <algorithm>
#include <cstring>

#include "Base/Base_Console.h"
#include "Image/Image_Decode.h"
#include "Image/Image_Internal.h"
#include "MemoryManager/MemoryManager.h"

namespace {

constexpr size_t kHeaderSize = 12;
// The longest op is 5 bytes and outputs one pixel, so a stream for n pixels
// never needs more than 12 + 5n bytes.
constexpr size_t kMaxOpBytesPerPixel = 5;

inline int32_t Signed(uint32_t value, int bits) {
  const int32_t half = 1 << (bits - 1);
  return static_cast<int32_t>(value & ((1u << bits) - 1)) - ((value & static_cast<uint32_t>(half)) ? 2 * half : 0);
}

// Decodes ops into `out` (pixelCount 32-bit pixels); returns the pixels written.
size_t DecodeOps(const uint8_t* ops, size_t opsLength, uint32_t* out, size_t pixelCount) {
  uint32_t table[64] = {};
  uint8_t r = 0, g = 0, b = 0, a = 255;
  uint32_t current = 0xFF000000u;
  const uint8_t* p = ops;
  const uint8_t* const end = ops + opsLength;
  size_t written = 0;
  while (written < pixelCount && p < end) {
    const uint32_t op = *p++;
    if (op < 0x40) {  // index
      current = table[op];
      r = static_cast<uint8_t>(current);
      g = static_cast<uint8_t>(current >> 8);
      b = static_cast<uint8_t>(current >> 16);
      a = static_cast<uint8_t>(current >> 24);
      out[written++] = current;
      continue;
    }
    if (op < 0x80) {  // run or long run
      size_t count;
      if (op < 0x60) {
        count = (op & 0x1F) + 1;
      } else {
        if (p >= end) break;
        count = (((op & 0x1F) << 8) | *p++) + 33;
      }
      count = std::min(count, pixelCount - written);
      std::fill_n(out + written, count, current);
      written += count;
      continue;
    }
    if (op < 0xC0) {  // small difference
      r = static_cast<uint8_t>(r + Signed(op >> 4, 2));
      g = static_cast<uint8_t>(g + Signed(op >> 2, 2));
      b = static_cast<uint8_t>(b + Signed(op, 2));
    } else if (op < 0xE0) {  // medium difference
      if (p >= end) break;
      const uint32_t b1 = *p++;
      r = static_cast<uint8_t>(r + Signed(op, 5));
      g = static_cast<uint8_t>(g + Signed(b1 >> 4, 4));
      b = static_cast<uint8_t>(b + Signed(b1, 4));
    } else if (op < 0xF0) {  // large difference
      if (end - p < 2) break;
      const uint32_t bits = ((op & 0x0F) << 16) | (static_cast<uint32_t>(p[0]) << 8) | p[1];
      p += 2;
      r = static_cast<uint8_t>(r + Signed(bits >> 15, 5));
      g = static_cast<uint8_t>(g + Signed(bits >> 10, 5));
      b = static_cast<uint8_t>(b + Signed(bits >> 5, 5));
      a = static_cast<uint8_t>(a + Signed(bits, 5));
    } else {  // explicit channels
      const ptrdiff_t need = ((op >> 3) & 1) + ((op >> 2) & 1) + ((op >> 1) & 1) + (op & 1);
      if (end - p < need) break;
      if (op & 0x8) r = *p++;
      if (op & 0x4) g = *p++;
      if (op & 0x2) b = *p++;
      if (op & 0x1) a = *p++;
    }
    current = static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(b) << 16) |
              (static_cast<uint32_t>(a) << 24);
    table[(r ^ g ^ b ^ a) & 63] = current;
    out[written++] = current;
  }
  return written;
}

// The pixels of a "fioq" image of width x height (already checked), decoded
// from `image` into a new buffer.
// The buffer is not cleared first: the ops write every pixel of a whole
// image, and only the pixels after a cut-short image's last op are cleared
// (a page is 16 MiB, and clearing it first cost as much as decoding it).
uint8_t* DecodeFioq(const uint8_t* image, size_t length, int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > kImageMaxDimension || height > kImageMaxDimension) return nullptr;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  uint8_t* pixels = static_cast<uint8_t*>(MemoryManager_Alloc(count * 4, __FILE__, __LINE__, false));
  if (pixels == nullptr) return nullptr;
  const size_t written = DecodeOps(image + kHeaderSize, length - kHeaderSize, reinterpret_cast<uint32_t*>(pixels), count);
  if (written < count) {
    std::memset(pixels + written * 4, 0, (count - written) * 4);
    g_pDebugConsole->Output("fioq image ends after %zu of %zu pixels\n", written, count);
  }
  return pixels;
}

bool HeaderSize(const uint8_t* p, int32_t* width, int32_t* height) {
  *width = Image_ReadU16(p + 4);
  *height = Image_ReadU16(p + 6);
  return *width >= 1 && *height >= 1 && *width <= kImageMaxDimension && *height <= kImageMaxDimension;
}

}  // namespace

bool QOI_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height) {
  const uint8_t* p = static_cast<const uint8_t*>(image);
  if (p == nullptr || length < static_cast<int32_t>(kHeaderSize) ||
      (std::memcmp(p, "fioq", 4) != 0 && std::memcmp(p, "2zoq", 4) != 0)) {
    *width = *height = -1;
    return false;
  }
  *width = Image_ReadU16(p + 4);
  *height = Image_ReadU16(p + 6);
  return true;
}

uint8_t* QOI_DecodeImage(const void* image, int32_t length, int32_t* width, int32_t* height) {
  const uint8_t* p = static_cast<const uint8_t*>(image);
  if (p == nullptr || length < static_cast<int32_t>(kHeaderSize)) return nullptr;
  const bool packed = std::memcmp(p, "2zoq", 4) == 0;
  if (!packed && std::memcmp(p, "fioq", 4) != 0) return nullptr;
  int32_t w, h;
  if (!HeaderSize(p, &w, &h)) {
    g_pDebugConsole->Output("%s image of %d x %d refused\n", packed ? "2zoq" : "fioq", Image_ReadU16(p + 4),
                            Image_ReadU16(p + 6));
    return nullptr;
  }
  if (!packed) {
    uint8_t* pixels = DecodeFioq(p, static_cast<size_t>(length), w, h);
    if (pixels != nullptr) {
      *width = w;
      *height = h;
    }
    return pixels;
  }

  // "2zoq": unpack, then decode the inner "fioq" image.
  const size_t bound = kHeaderSize + kMaxOpBytesPerPixel * static_cast<size_t>(w) * static_cast<size_t>(h);
  const size_t declared = Image_ReadU32(p + 8);
  const size_t capacity = std::min(declared, bound);
  if (capacity < kHeaderSize) return nullptr;
  char* unpacked = static_cast<char*>(MemoryManager_Alloc(capacity, __FILE__, __LINE__, false));
  if (unpacked == nullptr) return nullptr;
  unsigned int unpackedLength = static_cast<unsigned int>(capacity);
  // bzip2's normal mode: its few MiB of working memory make a page's unpacking
  // about a third faster than the small-memory mode.
  const int status = BZ2_bzBuffToBuffDecompress(unpacked, &unpackedLength,
                                                const_cast<char*>(reinterpret_cast<const char*>(p + kHeaderSize)),
                                                static_cast<unsigned int>(length - kHeaderSize), 0, 0);
  uint8_t* pixels = nullptr;
  const uint8_t* inner = reinterpret_cast<const uint8_t*>(unpacked);
  int32_t iw = 0, ih = 0;
  if (status != BZ_OK) {
    g_pDebugConsole->Output("2zoq image: bzip2 error %d\n", status);
  } else if (unpackedLength < kHeaderSize || std::memcmp(inner, "fioq", 4) != 0 || !HeaderSize(inner, &iw, &ih)) {
    g_pDebugConsole->Output("2zoq image: the unpacked data is not a fioq image\n");
  } else if (iw != w || ih != h) {
    g_pDebugConsole->Output("2zoq image: inner size %d x %d differs from %d x %d\n", iw, ih, w, h);
  } else {
    pixels = DecodeFioq(inner, unpackedLength, w, h);
  }
  MemoryManager_Free(unpacked);
  if (pixels != nullptr) {
    *width = w;
    *height = h;
  }
  return pixels;
}

void QOI_FreeImage(void* pixels) { MemoryManager_Free(pixels); }

namespace {
uint8_t* QOIJobDecode(const uint8_t* image, int32_t length, int32_t* width, int32_t* height, bool) {
  return QOI_DecodeImage(image, length, width, height);
}
}  // namespace

bool QOI_DecodeAsync(const void* image, int32_t length, ImageDecodeCallback callback, void* userData,
                     int32_t taskToken, bool applyGlobalScale) {
  return Image_QueueDecodeJob(QOIJobDecode, image, length, callback, userData, taskToken, applyGlobalScale);
}
