// Image decoders: texture-page images and run-time image files to 32-bit
// pixels in memory.
//
// Conventions shared by every decoder here:
// - A decoded image is width x height pixels of 4 bytes R, G, B, A (the value
//   0xAABBGGRR read as a little-endian word), rows top to bottom, no padding.
//   Every format is delivered that way, whatever its bit depth or colour type
//   (16-bit and sub-8-bit PNGs, grey, palette, CMYK JPEG: four bytes per
//   pixel as libjpeg gives them).
// - Pixel buffers come from the memory manager and belong to the receiver,
//   who frees them with the format's free function or Image_FreePixels (all
//   are MemoryManager_Free).
// - Input stays in the caller's memory and is read in place, never past
//   `length`. Sizes are capped at kImageMaxDimension on each side; a header
//   asking for more fails before anything is allocated.
// - Bad data never stops the program: the decoder prints one line on the
//   debug console and gives null. Only JPEG_DecodeImage on the main thread
//   raises a script error (libjpeg's own message), as the runtime does; every
//   other entry point is worker-safe and keeps no global state, so any number
//   of decodes may run at once.
// - Failed synchronous decodes leave the size arguments unchanged, except
//   PNG_DecodeImage and the header readers, which report -1 x -1.
// - Asynchronous forms queue one job on g_pJobManager (not on the main
//   thread). A null image, a length of 0 or less or a null callback gives false
//   and nothing is called back; otherwise the callback runs once on the worker
//   with (pixels or null, width, height, userData), -1 x -1 on failure, and
//   owns the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Largest width or height any decoder accepts.
constexpr int32_t kImageMaxDimension = 16384;

// ---------------------------------------------------------------------------
// Formats by their first bytes.

enum class ImageFormat : int32_t {
  Unknown = 0,
  PNG,      // 89 50 4E 47
  JPEG,     // FF D8 FF
  GIF,      // "GIF8"
  QOI,      // "fioq": the engine's run/index/difference page format
  QOIBz2,   // "2zoq": the same inside one bzip2 stream
  Raw,      // "RAW ": uncompressed pixels with a 16-byte header
  ASTC,     // first word 0x5CA1AB13: LDR blocks, uploaded as they are or decoded (Image_ASTC.cpp)
};

ImageFormat Image_DetectFormat(const void* image, size_t length);
// "PNG", "JPEG", "GIF", "fioq", "2zoq", "RAW", "ASTC" or "unknown".
const char* Image_FormatName(ImageFormat format);

// ---------------------------------------------------------------------------
// The decoded-image result of the by-magic entry points.

struct ImagePixelsFree {
  void operator()(uint8_t* pixels) const;
};
using ImagePixels = std::unique_ptr<uint8_t[], ImagePixelsFree>;

struct DecodedImage {
  ImagePixels pixels;   // width x height x 4 bytes, or null on failure
  int32_t width = -1;
  int32_t height = -1;
  ImageFormat format = ImageFormat::Unknown;
  std::string error;    // why the decode failed (empty on success)

  explicit operator bool() const { return pixels != nullptr; }
  size_t ByteSize() const { return pixels ? static_cast<size_t>(width) * static_cast<size_t>(height) * 4 : 0; }
};

// Decode flags of the by-magic entry points.
constexpr uint32_t kImageDecodeGlobalScale = 0x1;  // PNG: halve by the global texture scale
constexpr uint32_t kImageDecodeGifBleed = 0x2;     // GIF: transparent pixels take their neighbours' colour

// The size from the header alone; false and -1 x -1
// when the header cannot be read.
bool Image_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height);
// Decodes by magic. Worker-safe: never raises a script error, also for JPEG.
DecodedImage Image_Decode(const void* image, int32_t length, uint32_t flags);
// The matching *_DecodeAsync by magic; false for formats without one (RAW,
// ASTC, unknown) and for the refusals listed above.
using ImageDecodeCallback = void (*)(uint8_t* pixels, int32_t width, int32_t height, void* userData);
bool Image_DecodeAsync(const void* image, int32_t length, ImageDecodeCallback callback, void* userData,
                       int32_t taskToken, bool applyGlobalScale);
void Image_FreePixels(void* pixels);

// ---------------------------------------------------------------------------
// The global texture scale (texture_global_scale): a power of two, 1 at start.
// Only the PNG paths use it. Read from workers without a lock (atomic).
void Image_SetGlobalTextureScale(int32_t scale);
int32_t Image_GetGlobalTextureScale();

// Halves or scales an image: destination pixel (x, y) is the rounded-down
// average of the 2 x 2 source block at (x * sw / dw, y * sh / dh) in 16.16
// fixed point, clamped to the source. dst may be src when the destination is
// the half-size image.
void Image_Downscale2x2(int32_t dw, int32_t dh, uint8_t* dst, int32_t sw, int32_t sh, const uint8_t* src);

// ---------------------------------------------------------------------------
// PNG (libpng).

bool PNG_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height);
// Own state per call: the pixels belong to the caller (PNG_FreeImage).
uint8_t* PNG_DecodeImage(const void* image, int32_t length, int32_t* width, int32_t* height, bool applyGlobalScale);
void PNG_FreeImage(void* pixels);
bool PNG_DecodeAsync(const void* image, int32_t length, ImageDecodeCallback callback, void* userData,
                     int32_t taskToken, bool applyGlobalScale);

// ---------------------------------------------------------------------------
// The engine's own page format: "fioq" and the bzip2-wrapped "2zoq".

// Width and height from the 16-bit fields at offsets 4 and 6; false when the
// image is shorter than 12 bytes or has another magic.
bool QOI_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height);
uint8_t* QOI_DecodeImage(const void* image, int32_t length, int32_t* width, int32_t* height);
void QOI_FreeImage(void* pixels);
bool QOI_DecodeAsync(const void* image, int32_t length, ImageDecodeCallback callback, void* userData,
                     int32_t taskToken, bool applyGlobalScale);

// ---------------------------------------------------------------------------
// GIF (giflib): the first frame on the logical screen.

bool GIF_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height);
uint8_t* ReadGIF(const void* image, int32_t length, int32_t* width, int32_t* height, bool bleed);
void ReadGIF_FreeImage(void* pixels);
// Decodes with bleed on.
bool GIF_DecodeAsync(const void* image, int32_t length, ImageDecodeCallback callback, void* userData,
                     int32_t taskToken, bool applyGlobalScale);

// ---------------------------------------------------------------------------
// JPEG (libjpeg).

bool JPEG_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height);
// A fatal libjpeg error raises the script error with libjpeg's message (main
// thread only), after which the result is null.
uint8_t* JPEG_DecodeImage(const void* image, int32_t length, int32_t* width, int32_t* height);
// The same without the script error: the message goes to `error` when given.
uint8_t* JPEG_DecodeImageQuiet(const void* image, int32_t length, int32_t* width, int32_t* height,
                               std::string* error);
void JPEG_FreeImage(void* pixels);
bool JPEG_DecodeAsync(const void* image, int32_t length, ImageDecodeCallback callback, void* userData,
                      int32_t taskToken, bool applyGlobalScale);

// ---------------------------------------------------------------------------
// "RAW " page images: magic, width (uint32), height (uint32), pixel format
// (uint32: 1 = 16-bit rgba4unorm, B in bits 0-3, G 4-7, R 8-11, A 12-15; any
// other value = 32-bit R, G, B, A bytes), then the pixels from byte 16.

constexpr uint32_t kRawFormatRGBA4 = 1;
constexpr uint32_t kRawFormatRGBA8 = 6;

struct RawImageView {
  const uint8_t* pixels = nullptr;  // into the image
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pixelFormat = 0;         // as stored
  int32_t bytesPerPixel = 4;        // 2 for kRawFormatRGBA4
};
// The header and a pointer to the stored pixels; false when the image is not
// "RAW ", its sizes are 0 or above the cap, or it is shorter than its pixels.
bool RAW_ReadHeader(const void* image, int32_t length, RawImageView* view);
bool RAW_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height);
// A copy as R, G, B, A bytes (4-bit channels widened by 17).
uint8_t* RAW_DecodeImage(const void* image, int32_t length, int32_t* width, int32_t* height);

// ---------------------------------------------------------------------------
// ASTC: a 16-byte header (magic 13 AB A1 5C; block width, height and depth,
// one byte each; image width, height and depth, 24-bit little-endian each)
// and then 16-byte blocks, rows of blocks top first. Only 2D images (block
// and image depth 1) of the 14 LDR block footprints (4 x 4 to 12 x 12) are
// read, up to kImageMaxDimension on each side; the blocks must all be there
// (bytes past them are ignored). Every block is checked: one that the format
// calls an error block (reserved modes, bad partitions or weights) or an HDR
// block refuses the image.

struct ASTCImageView {
  int32_t width = 0, height = 0;
  int32_t blockWidth = 0, blockHeight = 0;
  const uint8_t* blocks = nullptr;  // inside the image
  size_t blocksSize = 0;            // exactly the blocks' bytes
};
// The header and the blocks; false with the reason when the header is not
// one read here or the blocks are short. The blocks themselves are not checked.
bool ASTC_ReadHeader(const void* image, int32_t length, ASTCImageView* view, std::string* error);
// The header, then every block; false with the reason of the first fault.
bool ASTC_Check(const void* image, int32_t length, ASTCImageView* view, std::string* error);
// Header alone; false and -1 x -1 (and a debug line) when it is refused.
bool ASTC_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height);
// Checked and decoded to R, G, B, A bytes (libastcenc); null and a debug
// line naming the fault when refused. The Quiet form prints nothing and
// gives the reason instead (worker-safe).
uint8_t* ASTC_DecodeImage(const void* image, int32_t length, int32_t* width, int32_t* height);
uint8_t* ASTC_DecodeImageQuiet(const void* image, int32_t length, int32_t* width, int32_t* height,
                               std::string* error);
