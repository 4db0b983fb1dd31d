// PNG decoding over libpng: every colour type and bit depth to 8-bit R, G, B,
// A rows written straight into the final buffer.
//
// Each decode has its own reader state, so decodes may run on any thread at
// once. libpng reports errors by longjmp back to ReadPng; everything a decode
// owns lives in the reader record (never in ReadPng's locals), so the record's
// destructor frees it on every path.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "Base/Base_Console.h"
#include "Image/Image_Decode.h"
#include "Image/Image_Internal.h"
#include "MemoryManager/MemoryManager.h"

namespace {

struct PngReader {
  const uint8_t* data = nullptr;
  size_t length = 0;
  size_t position = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop endInfo = nullptr;
  uint8_t* pixels = nullptr;     // owned until taken
  png_bytep* rows = nullptr;
  int32_t width = -1;
  int32_t height = -1;
  char message[160] = {};

  PngReader(const void* image, int32_t size)
      : data(static_cast<const uint8_t*>(image)), length(size > 0 ? static_cast<size_t>(size) : 0) {}
  ~PngReader() {
    if (png != nullptr) png_destroy_read_struct(&png, info ? &info : nullptr, endInfo ? &endInfo : nullptr);
    MemoryManager_Free(rows);
    MemoryManager_Free(pixels);
  }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  uint8_t* TakePixels() {
    uint8_t* taken = pixels;
    pixels = nullptr;
    return taken;
  }
};

void PngError(png_structp png, png_const_charp message) {
  PngReader* reader = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message ? message : "");
  png_longjmp(png, 1);
}

// Warnings (bad ancillary chunks and the like) change nothing in the result.
void PngWarning(png_structp, png_const_charp) {}

void PngReadData(png_structp png, png_bytep out, size_t count) {
  PngReader* reader = static_cast<PngReader*>(png_get_io_ptr(png));
  if (count > reader->length - reader->position) png_error(png, "read past the end of the image");
  std::memcpy(out, reader->data + reader->position, count);
  reader->position += count;
}

// Reads the header (and with `full` the pixels) into the reader. False, with
// the decoder's lines on the debug console, on any failure.
bool ReadPng(PngReader* r, bool full) {
  if (r->data == nullptr || r->length < 8 || png_sig_cmp(r->data, 0, 8) != 0) {
    g_pDebugConsole->Output("Not a PNG\n");
    g_pDebugConsole->Output("ReadPNG :: a PNG error occured\n");
    return false;
  }
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, PngError, PngWarning);
  if (r->png != nullptr) r->info = png_create_info_struct(r->png);
  if (r->info != nullptr) r->endInfo = png_create_info_struct(r->png);
  if (r->endInfo == nullptr) {
    g_pDebugConsole->Output("ReadPNG :: a PNG error occured\n");
    return false;
  }
  if (setjmp(png_jmpbuf(r->png))) {
    g_pDebugConsole->Output("ReadPNG :: a PNG error occured\n");
    return false;
  }
  png_structp png = r->png;
  png_infop info = r->info;
  png_set_user_limits(png, kImageMaxDimension, kImageMaxDimension);
  png_set_read_fn(png, r, PngReadData);
  r->position = 8;
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);

  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colourType, nullptr, nullptr, nullptr);
  // Every image ends as 8-bit R, G, B, A whatever it was stored as.
  if (depth == 16) png_set_scale_16(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
  } else if ((colourType & PNG_COLOR_MASK_ALPHA) == 0) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  if ((colourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) png_error(png, "unexpected row size");
  r->width = static_cast<int32_t>(width);
  r->height = static_cast<int32_t>(height);
  if (!full) return true;

  if (r->pixels == nullptr) r->pixels = Image_AllocPixels(r->width, r->height, __FILE__, __LINE__);
  r->rows = static_cast<png_bytep*>(
      MemoryManager_Alloc(sizeof(png_bytep) * static_cast<size_t>(r->height), __FILE__, __LINE__, false));
  if (r->pixels == nullptr || r->rows == nullptr) png_error(png, "out of memory");
  for (int32_t y = 0; y < r->height; ++y) r->rows[y] = r->pixels + static_cast<size_t>(y) * r->width * 4;
  png_read_image(png, r->rows);
  return true;
}

uint8_t* DecodePng(const uint8_t* image, int32_t length, int32_t* width, int32_t* height, bool applyGlobalScale) {
  PngReader reader(image, length);
  if (!ReadPng(&reader, true)) {
    *width = *height = -1;
    return nullptr;
  }
  int32_t w = reader.width, h = reader.height;
  if (applyGlobalScale) Image_HalveBy(reader.pixels, &w, &h, Image_GetGlobalTextureScale());
  *width = w;
  *height = h;
  return reader.TakePixels();
}

}  // namespace

bool PNG_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height) {
  PngReader reader(image, length);
  if (!ReadPng(&reader, false)) {
    *width = *height = -1;
    return false;
  }
  *width = reader.width;
  *height = reader.height;
  return true;
}

uint8_t* PNG_DecodeImage(const void* image, int32_t length, int32_t* width, int32_t* height, bool applyGlobalScale) {
  return DecodePng(static_cast<const uint8_t*>(image), length, width, height, applyGlobalScale);
}

void PNG_FreeImage(void* pixels) { MemoryManager_Free(pixels); }

bool PNG_DecodeAsync(const void* image, int32_t length, ImageDecodeCallback callback, void* userData,
                     int32_t taskToken, bool applyGlobalScale) {
  return Image_QueueDecodeJob(DecodePng, image, length, callback, userData, taskToken, applyGlobalScale);
}
