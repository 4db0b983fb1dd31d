// Image decoding by magic number, the decoders' shared helpers (pixel
// buffers, halving, the asynchronous job), and the two formats that need no
// library: "RAW " page images. ASTC images are read in Image_ASTC.cpp.
#include "Image/Image_Decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Base/Base_Console.h"
#include "Image/Image_Internal.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"

// ---------------------------------------------------------------------------
// Formats.

ImageFormat Image_DetectFormat(const void* image, size_t length) {
  // The JPEG signature is three bytes, so it is tested before the four-byte check below: a 3-byte
  // FF D8 FF is reported as JPEG, while any other 3-byte input is Unknown. Only the leading bytes
  // are looked at, so a match says nothing about whether the rest can be decoded.
  if (image == nullptr || length < 3) return ImageFormat::Unknown;
  const uint8_t* p = static_cast<const uint8_t*>(image);
  if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return ImageFormat::JPEG;
  if (length < 4) return ImageFormat::Unknown;
  if (p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G') return ImageFormat::PNG;
  if (std::memcmp(p, "fioq", 4) == 0) return ImageFormat::QOI;
  if (std::memcmp(p, "2zoq", 4) == 0) return ImageFormat::QOIBz2;
  if (std::memcmp(p, "GIF8", 4) == 0) return ImageFormat::GIF;
  if (std::memcmp(p, "RAW ", 4) == 0) return ImageFormat::Raw;
  if (Image_ReadU32(p) == 0x5CA1AB13u) return ImageFormat::ASTC;
  return ImageFormat::Unknown;
}

const char* Image_FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::PNG: return "PNG";
    case ImageFormat::JPEG: return "JPEG";
    case ImageFormat::GIF: return "GIF";
    case ImageFormat::QOI: return "fioq";
    case ImageFormat::QOIBz2: return "2zoq";
    case ImageFormat::Raw: return "RAW";
    case ImageFormat::ASTC: return "ASTC";
    // Unknown leaves the switch rather than returning, so a value outside the enum gets the same
    // name from the return below.
    case ImageFormat::Unknown: break;
  }
  return "unknown";
}

// ---------------------------------------------------------------------------
// Pixel buffers.

void ImagePixelsFree::operator()(uint8_t* pixels) const { MemoryManager_Free(pixels); }
void Image_FreePixels(void* pixels) { MemoryManager_Free(pixels); }

// Returns null for a side below 1 or above kImageMaxDimension, so the largest request is 16384 x
// 16384 x 4 = 2^30 bytes. The caller's file and line are handed on to the memory manager.
uint8_t* Image_AllocPixels(int32_t width, int32_t height, const char* file, int line) {
  if (width < 1 || height < 1 || width > kImageMaxDimension || height > kImageMaxDimension) return nullptr;
  size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  return static_cast<uint8_t*>(MemoryManager_Alloc(bytes, file, line, true));
}

// ---------------------------------------------------------------------------
// The global texture scale and halving.

namespace {
// Relaxed ordering is enough because the number stands alone: no other data is published through
// it, and a worker needs only a whole value, old or new.
std::atomic<int32_t> s_globalTextureScale{1};
}

void Image_SetGlobalTextureScale(int32_t scale) { s_globalTextureScale.store(scale, std::memory_order_relaxed); }
int32_t Image_GetGlobalTextureScale() { return s_globalTextureScale.load(std::memory_order_relaxed); }

// Steps through the source in 16.16 fixed point. For sw = 5 and dw = 2 the step is 163840 (2.5),
// so x = 0 averages columns 0 and 1, x = 1 averages columns 2 and 3, and column 4 is dropped. The
// 64-bit arithmetic keeps the shift from overflowing for sides of 32768 and more.
void Image_Downscale2x2(int32_t dw, int32_t dh, uint8_t* dst, int32_t sw, int32_t sh, const uint8_t* src) {
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1 || dst == nullptr || src == nullptr) return;
  const int64_t xs = (static_cast<int64_t>(sw) << 16) / dw;
  const int64_t ys = (static_cast<int64_t>(sh) << 16) / dh;
  for (int32_t y = 0; y < dh; ++y) {
    // Clamped so that a destination larger than half the source never reads
    // past its last row or column.
    const int32_t cy = static_cast<int32_t>(std::min<int64_t>((y * ys) >> 16, sh - 1));
    // The last row pairs with itself, as does the last column below, so a source one pixel high or
    // wide still gives four samples.
    const int32_t cy1 = std::min(cy + 1, sh - 1);
    const uint8_t* row0 = src + static_cast<size_t>(cy) * sw * 4;
    const uint8_t* row1 = src + static_cast<size_t>(cy1) * sw * 4;
    uint8_t* out = dst + static_cast<size_t>(y) * dw * 4;
    for (int32_t x = 0; x < dw; ++x) {
      const int32_t cx = static_cast<int32_t>(std::min<int64_t>((x * xs) >> 16, sw - 1));
      const int32_t cx1 = std::min(cx + 1, sw - 1);
      for (int c = 0; c < 4; ++c) {
        // Each channel is averaged on its own, with no weighting by alpha. Samples 10, 11, 11, 11
        // sum to 43 and give 10; the largest sum, 1020, gives 255.
        const int sum = row0[cx * 4 + c] + row0[cx1 * 4 + c] + row1[cx * 4 + c] + row1[cx1 * 4 + c];
        out[x * 4 + c] = static_cast<uint8_t>(sum >> 2);
      }
    }
  }
}

// Halves once per factor of two and stops early when either side is below 2: a 5 x 4 image with
// factor 4 goes to 2 x 2, then 1 x 1. A factor below 2 changes nothing. The size arguments are
// updated, but the buffer keeps its original allocation.
void Image_HalveBy(uint8_t* pixels, int32_t* width, int32_t* height, int32_t factor) {
  while (factor >= 2 && *width >= 2 && *height >= 2) {
    const int32_t dw = *width / 2, dh = *height / 2;
    // Working in place relies on the top-to-bottom, left-to-right order: each pixel is written at
    // or before the place it is read from, so no source pixel still needed is overwritten.
    // Changing the loop order in Image_Downscale2x2 would break this.
    Image_Downscale2x2(dw, dh, pixels, *width, *height, pixels);
    *width = dw;
    *height = dh;
    factor /= 2;
  }
}

// ---------------------------------------------------------------------------
// Asynchronous decoding: one job per request, private decoder state.

namespace {

// One queued request. It borrows the image rather than copying it, so the caller's bytes must stay
// valid until the decoder has finished with them.
struct ImageDecodeJob {
  const uint8_t* image;
  int32_t length;
  bool applyGlobalScale;
  ImageJobDecoder decoder;
  ImageDecodeCallback callback;
  void* userData;
};

void RunImageDecodeJob(void* data) {
  ImageDecodeJob* job = static_cast<ImageDecodeJob*>(data);
  int32_t width = -1, height = -1;
  uint8_t* pixels = job->decoder(job->image, job->length, &width, &height, job->applyGlobalScale);
  // A decoder may have written a size before failing; the callback must see -1 x -1 whenever the
  // pixels are null.
  if (pixels == nullptr) width = height = -1;
  // The callback and its argument are copied out so that the job can be freed before control
  // passes to the receiver, which takes over the pixels.
  ImageDecodeCallback callback = job->callback;
  void* userData = job->userData;
  delete job;
  callback(pixels, width, height, userData);
}

}  // namespace

bool Image_QueueDecodeJob(ImageJobDecoder decoder, const void* image, int32_t length, ImageDecodeCallback callback,
                          void* userData, int32_t taskToken, bool applyGlobalScale) {
  // Refused before anything is allocated or queued, so false means that the callback will not run.
  if (image == nullptr || length <= 0 || callback == nullptr || g_pJobManager == nullptr) return false;
  ImageDecodeJob* job = new ImageDecodeJob{static_cast<const uint8_t*>(image), length, applyGlobalScale, decoder,
                                           callback, userData};
  // On -1 the job was not queued and still belongs to this function. Otherwise RunImageDecodeJob
  // deletes it, possibly before AddJob returns, so it must not be touched afterwards.
  if (g_pJobManager->AddJob(RunImageDecodeJob, 0, job, taskToken, nullptr, 0, false) == -1) {
    delete job;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// "RAW " page images.

bool RAW_ReadHeader(const void* image, int32_t length, RawImageView* view) {
  // The 16-byte minimum covers the magic and the three words read below.
  if (image == nullptr || length < 16 || view == nullptr) return false;
  const uint8_t* p = static_cast<const uint8_t*>(image);
  if (std::memcmp(p, "RAW ", 4) != 0) return false;
  const uint32_t w = Image_ReadU32(p + 4), h = Image_ReadU32(p + 8), format = Image_ReadU32(p + 12);
  // Compared as unsigned before the casts to int32_t, so a stored 0xFFFFFFFF is refused as too
  // large instead of turning into -1.
  if (w < 1 || h < 1 || w > static_cast<uint32_t>(kImageMaxDimension) || h > static_cast<uint32_t>(kImageMaxDimension))
    return false;
  const int32_t bpp = format == kRawFormatRGBA4 ? 2 : 4;
  // A 3 x 2 image in the 2-byte format needs 12 bytes after the header, 28 in all. Extra bytes at
  // the end are accepted.
  if (static_cast<uint64_t>(length) - 16 < static_cast<uint64_t>(w) * h * bpp) return false;
  // The view points into the caller's image and is valid only as long as that memory is.
  view->pixels = p + 16;
  view->width = static_cast<int32_t>(w);
  view->height = static_cast<int32_t>(h);
  view->pixelFormat = format;
  view->bytesPerPixel = bpp;
  return true;
}

bool RAW_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height) {
  RawImageView view;
  if (!RAW_ReadHeader(image, length, &view)) {
    *width = *height = -1;
    return false;
  }
  *width = view.width;
  *height = view.height;
  return true;
}

uint8_t* RAW_DecodeImage(const void* image, int32_t length, int32_t* width, int32_t* height) {
  RawImageView view;
  // The size arguments are written only on success, at the end.
  if (!RAW_ReadHeader(image, length, &view)) return nullptr;
  uint8_t* out = Image_AllocPixels(view.width, view.height, __FILE__, __LINE__);
  if (out == nullptr) return nullptr;
  const size_t count = static_cast<size_t>(view.width) * view.height;
  if (view.bytesPerPixel == 4) {
    std::memcpy(out, view.pixels, count * 4);
  } else {
    for (size_t i = 0; i < count; ++i) {
      // Multiplying by 17 repeats the four bits, so 0 stays 0 and 15 becomes 255. For example
      // 0xF80A gives R 136, G 0, B 170, A 255.
      const uint32_t v = Image_ReadU16(view.pixels + i * 2);
      out[i * 4 + 0] = static_cast<uint8_t>(((v >> 8) & 0xF) * 17);
      out[i * 4 + 1] = static_cast<uint8_t>(((v >> 4) & 0xF) * 17);
      out[i * 4 + 2] = static_cast<uint8_t>((v & 0xF) * 17);
      out[i * 4 + 3] = static_cast<uint8_t>(((v >> 12) & 0xF) * 17);
    }
  }
  *width = view.width;
  *height = view.height;
  return out;
}

// ---------------------------------------------------------------------------
// By magic.

bool Image_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height) {
  int32_t w = -1, h = -1;
  bool ok = false;
  // A negative length becomes 0 and is detected as Unknown; cast directly to size_t it would be a
  // huge number and pass the length checks.
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  switch (Image_DetectFormat(image, size)) {
    case ImageFormat::PNG: ok = PNG_ReadSize(image, length, &w, &h); break;
    case ImageFormat::JPEG: ok = JPEG_ReadSize(image, length, &w, &h); break;
    case ImageFormat::GIF: ok = GIF_ReadSize(image, length, &w, &h); break;
    case ImageFormat::QOI:
    case ImageFormat::QOIBz2: ok = QOI_ReadSize(image, length, &w, &h); break;
    case ImageFormat::Raw: ok = RAW_ReadSize(image, length, &w, &h); break;
    case ImageFormat::ASTC: ok = ASTC_ReadSize(image, length, &w, &h); break;
    case ImageFormat::Unknown: break;
  }
  if (!ok) w = h = -1;
  *width = w;
  *height = h;
  return ok;
}

DecodedImage Image_Decode(const void* image, int32_t length, uint32_t flags) {
  DecodedImage result;
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  result.format = Image_DetectFormat(image, size);
  int32_t w = -1, h = -1;
  uint8_t* pixels = nullptr;
  switch (result.format) {
    case ImageFormat::PNG:
      // Only PNG receives the scale flag, so the size returned for it can be smaller than the one
      // Image_ReadSize gives.
      pixels = PNG_DecodeImage(image, length, &w, &h, (flags & kImageDecodeGlobalScale) != 0);
      break;
    case ImageFormat::JPEG: pixels = JPEG_DecodeImageQuiet(image, length, &w, &h, &result.error); break;
    case ImageFormat::GIF: pixels = ReadGIF(image, length, &w, &h, (flags & kImageDecodeGifBleed) != 0); break;
    case ImageFormat::QOI:
    case ImageFormat::QOIBz2: pixels = QOI_DecodeImage(image, length, &w, &h); break;
    case ImageFormat::Raw: pixels = RAW_DecodeImage(image, length, &w, &h); break;
    case ImageFormat::ASTC: pixels = ASTC_DecodeImageQuiet(image, length, &w, &h, &result.error); break;
    case ImageFormat::Unknown: break;
  }
  if (pixels == nullptr) {
    // Only the JPEG and ASTC decoders are given the error string to fill. The other formats get a
    // general message here, so a failed result always carries a reason.
    if (result.error.empty()) {
      result.error = result.format == ImageFormat::Unknown
                         ? std::string("unknown image format")
                         : std::string(Image_FormatName(result.format)) + " image could not be decoded";
    }
    return result;
  }
  // From here the result owns the pixels and frees them through ImagePixelsFree. On the failure
  // path above, width and height keep their default of -1.
  result.pixels.reset(pixels);
  result.width = w;
  result.height = h;
  return result;
}

bool Image_DecodeAsync(const void* image, int32_t length, ImageDecodeCallback callback, void* userData,
                       int32_t taskToken, bool applyGlobalScale) {
  const size_t size = length > 0 ? static_cast<size_t>(length) : 0;
  // Only the signature is checked here. Damage further in the data is found by the job and reaches
  // the caller through the callback, not the return value.
  switch (Image_DetectFormat(image, size)) {
    case ImageFormat::PNG: return PNG_DecodeAsync(image, length, callback, userData, taskToken, applyGlobalScale);
    case ImageFormat::JPEG: return JPEG_DecodeAsync(image, length, callback, userData, taskToken, applyGlobalScale);
    case ImageFormat::GIF: return GIF_DecodeAsync(image, length, callback, userData, taskToken, applyGlobalScale);
    case ImageFormat::QOI:
    case ImageFormat::QOIBz2: return QOI_DecodeAsync(image, length, callback, userData, taskToken, applyGlobalScale);
    default: return false;
  }
}
