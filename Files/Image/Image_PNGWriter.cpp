// PNG writing over libpng: 8-bit RGBA, no interlacing, default compression
// and filtering. The image is encoded in memory first and the file replaced
// in one step (FileSystem_WriteFileAtomic), so a failure never leaves a
// partial file and keeps the old one.
#include "Image/Image_PNGWriter.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "FileSystem/FileSystem.h"
#include "Image/Image_Decode.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// The state of one encode. The destructor frees the libpng structs and the row table on every way
// out of Encode, including returns reached by longjmp; `out` is borrowed from the caller. Encode
// keeps its results in these fields because a local changed after setjmp may hold an indeterminate
// value once a jump lands.
struct PngWriter {
  std::vector<uint8_t>* out = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytep* rows = nullptr;

  ~PngWriter() {
    if (png != nullptr) png_destroy_write_struct(&png, info ? &info : nullptr);
    MemoryManager_Free(rows);
  }
};

// libpng requires an error handler that does not return. The jump lands at whichever setjmp in
// Encode ran last, and that block prints the line; libpng's own message is dropped.
void PngWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWriteWarning(png_structp, png_const_charp) {}

void PngWriteData(png_structp png, png_bytep data, size_t length) {
  PngWriter* writer = static_cast<PngWriter*>(png_get_io_ptr(png));
  writer->out->insert(writer->out->end(), data, data + length);
}

// Nothing to flush into a vector, but passing null instead would make libpng install its default
// flush, which treats the io pointer as a FILE*.
void PngFlush(png_structp) {}

// Each step has its own return point so that its failure names the step.
bool Encode(PngWriter* w, const uint8_t* pixels, int32_t width, int32_t height) {
  w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, PngWriteError, PngWriteWarning);
  if (w->png == nullptr) {
    g_pDebugConsole->Output("[write_png_file] png_create_write_struct failed\n");
    return false;
  }
  w->info = png_create_info_struct(w->png);
  if (w->info == nullptr) {
    g_pDebugConsole->Output("[write_png_file] png_create_info_struct failed\n");
    return false;
  }
  if (setjmp(png_jmpbuf(w->png))) {
    g_pDebugConsole->Output("[write_png_file] Error during init_io\n");
    return false;
  }
  png_set_write_fn(w->png, w, PngWriteData, PngFlush);

  // Refills the same jump buffer, so an error in png_set_IHDR or png_write_info now lands here and
  // no longer in the block above.
  if (setjmp(png_jmpbuf(w->png))) {
    g_pDebugConsole->Output("[write_png_file] Error during writing header\n");
    return false;
  }
  png_set_IHDR(w->png, w->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w->png, w->info);

  if (setjmp(png_jmpbuf(w->png))) {
    g_pDebugConsole->Output("[write_png_file] Error during writing bytes");
    return false;
  }
  w->rows = static_cast<png_bytep*>(
      MemoryManager_Alloc(sizeof(png_bytep) * static_cast<size_t>(height), __FILE__, __LINE__, false));
  // png_error does not return: it jumps to the block above, so the loop below never sees a null
  // table.
  if (w->rows == nullptr) png_error(w->png, "out of memory");
  // Row y starts at byte y * width * 4: with width 100, row 2 starts at 800. The cast only
  // satisfies libpng's non-const row type; writing reads the rows.
  for (int32_t y = 0; y < height; ++y)
    w->rows[y] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 4);
  png_write_image(w->png, w->rows);

  if (setjmp(png_jmpbuf(w->png))) {
    g_pDebugConsole->Output("[write_png_file] Error during end of write");
    return false;
  }
  png_write_end(w->png, nullptr);
  return true;
}

}  // namespace

bool PNG_EncodeToMemory(const void* pixels, int32_t width, int32_t height, std::vector<uint8_t>* out) {
  if (out == nullptr) return false;
  out->clear();
  if (pixels == nullptr || width < 1 || height < 1 || width > kImageMaxDimension || height > kImageMaxDimension) {
    g_pDebugConsole->Output("[write_png_file] no image to write (%d x %d)\n", width, height);
    return false;
  }
  PngWriter writer;
  writer.out = out;
  if (!Encode(&writer, static_cast<const uint8_t*>(pixels), width, height)) {
    // Rows encoded before the failure may already have been appended.
    out->clear();
    return false;
  }
  return true;
}

bool PNG_WriteFileAtPath(const char* path, const void* pixels, int32_t width, int32_t height) {
  if (path == nullptr || path[0] == '\0') return false;
  std::vector<uint8_t> bytes;
  // Encoding comes first, so a failure here creates no folders and leaves the target untouched.
  if (!PNG_EncodeToMemory(pixels, width, height, &bytes)) return false;
  File_CreatePathDirectories(path);
  const int error = FileSystem_WriteFileAtomic(path, bytes.data(), bytes.size());
  if (error != 0) {
    g_pDebugConsole->Output("[write_png_file] unable to write '%s' (%s)\n", path, std::strerror(error));
    return false;
  }
  return true;
}

bool write_png_file(const char* fileName, const void* pixels, int32_t width, int32_t height) {
  char path[2048];
  // A nonzero result and an empty path are both refusals, and nothing is encoded.
  if (LoadSave_ResolveSavePath(path, sizeof path, fileName) != 0 || path[0] == '\0') return false;
  return PNG_WriteFileAtPath(path, pixels, width, height);
}
