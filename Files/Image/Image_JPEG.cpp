// JPEG decoding over libjpeg.
//
// libjpeg's fatal errors come back through a setjmp error manager (never a
// script error thrown from inside the library, and never on a worker); the
// main-thread JPEG_DecodeImage raises the script error with libjpeg's message
// once everything is released. The memory source reads only the caller's
// bytes: reaching their end is an error (no invented end-of-image marker), and
// a skip past the end stops at the end.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
// After jpeglib.h: the error macros use its types.
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "Base/Base_Console.h"
#include "Code/Code_Runtime.h"
#include "Image/Image_Decode.h"
#include "Image/Image_Internal.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// libjpeg's working memory for one decode; past it a decode fails instead of
// growing (a progressive 16384 x 16384 image would need about 1.5 GiB).
constexpr long kJpegMaxWorkingMemory = 512L * 1024 * 1024;

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  JpegError* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings (corrupt data libjpeg can step over) are not printed.
void JpegOutputMessage(j_common_ptr) {}

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}

// All the data is in the buffer from the start, so asking for more means the
// image is cut short.
boolean SourceFill(j_decompress_ptr cinfo) {
  ERREXIT(cinfo, JERR_INPUT_EOF);
  return FALSE;
}

void SourceSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  const size_t n = std::min(static_cast<size_t>(count), source->bytes_in_buffer);
  source->next_input_byte += n;
  source->bytes_in_buffer -= n;
}

struct JpegReader {
  jpeg_decompress_struct cinfo;
  JpegError error;
  jpeg_source_mgr source;
  bool created = false;
  uint8_t* pixels = nullptr;   // owned until taken
  uint8_t* row = nullptr;

  JpegReader() {
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&error, 0, sizeof error);
    std::memset(&source, 0, sizeof source);
  }
  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
    MemoryManager_Free(row);
    MemoryManager_Free(pixels);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
};

// Sets up the reader and reads the header. Must be called from the function
// that holds the setjmp (the error manager jumps back to it).
void OpenJpeg(JpegReader* r, const uint8_t* data, size_t length) {
  r->cinfo.err = jpeg_std_error(&r->error.manager);
  r->error.manager.error_exit = JpegErrorExit;
  r->error.manager.output_message = JpegOutputMessage;
  jpeg_create_decompress(&r->cinfo);
  r->created = true;
  r->cinfo.mem->max_memory_to_use = kJpegMaxWorkingMemory;
  r->source.init_source = SourceInit;
  r->source.fill_input_buffer = SourceFill;
  r->source.skip_input_data = SourceSkip;
  r->source.resync_to_restart = jpeg_resync_to_restart;
  r->source.term_source = SourceTerm;
  r->source.next_input_byte = data;
  r->source.bytes_in_buffer = length;
  r->cinfo.src = &r->source;
  int status;
  do {
    status = jpeg_read_header(&r->cinfo, FALSE);
  } while (status == JPEG_HEADER_TABLES_ONLY);
  if (status != JPEG_HEADER_OK) ERREXIT(&r->cinfo, JERR_INPUT_EOF);
  if (r->cinfo.image_width > static_cast<JDIMENSION>(kImageMaxDimension) ||
      r->cinfo.image_height > static_cast<JDIMENSION>(kImageMaxDimension))
    ERREXIT2(&r->cinfo, JERR_IMAGE_TOO_BIG, r->cinfo.image_width, r->cinfo.image_height);
}

// Decodes; null with the message in `error` (when given) on failure.
uint8_t* DecodeJpeg(const void* image, int32_t length, int32_t* width, int32_t* height, std::string* error) {
  if (image == nullptr || length <= 0) {
    if (error != nullptr) *error = "no JPEG data";
    return nullptr;
  }
  JpegReader reader;
  JpegReader* r = &reader;
  if (setjmp(r->error.jump)) {
    g_pDebugConsole->Output("JPEG error: %s\n", r->error.message);
    if (error != nullptr) *error = r->error.message;
    return nullptr;
  }
  OpenJpeg(r, static_cast<const uint8_t*>(image), static_cast<size_t>(length));
  jpeg_start_decompress(&r->cinfo);
  const int32_t w = static_cast<int32_t>(r->cinfo.output_width);
  const int32_t h = static_cast<int32_t>(r->cinfo.output_height);
  const int components = r->cinfo.output_components;
  if (components != 1 && components != 3 && components != 4) ERREXIT(&r->cinfo, JERR_CONVERSION_NOTIMPL);
  r->pixels = Image_AllocPixels(w, h, __FILE__, __LINE__);
  r->row = static_cast<uint8_t*>(
      MemoryManager_Alloc(static_cast<size_t>(w) * static_cast<size_t>(components), __FILE__, __LINE__, false));
  if (r->pixels == nullptr || r->row == nullptr) ERREXIT1(&r->cinfo, JERR_OUT_OF_MEMORY, 0);
  while (r->cinfo.output_scanline < r->cinfo.output_height) {
    const int32_t y = static_cast<int32_t>(r->cinfo.output_scanline);
    JSAMPROW rows[1] = {r->row};
    if (jpeg_read_scanlines(&r->cinfo, rows, 1) != 1) ERREXIT(&r->cinfo, JERR_INPUT_EOF);
    uint8_t* out = r->pixels + static_cast<size_t>(y) * w * 4;
    const uint8_t* in = r->row;
    if (components == 4) {
      std::memcpy(out, in, static_cast<size_t>(w) * 4);
    } else {
      for (int32_t x = 0; x < w; ++x, out += 4) {
        if (components == 1) {
          out[0] = out[1] = out[2] = in[x];
        } else {
          out[0] = in[x * 3];
          out[1] = in[x * 3 + 1];
          out[2] = in[x * 3 + 2];
        }
        out[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&r->cinfo);
  *width = w;
  *height = h;
  uint8_t* pixels = r->pixels;
  r->pixels = nullptr;
  return pixels;
}

}  // namespace

bool JPEG_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height) {
  *width = *height = -1;
  if (image == nullptr || length <= 0) return false;
  JpegReader reader;
  JpegReader* r = &reader;
  if (setjmp(r->error.jump)) {
    g_pDebugConsole->Output("JPEG error: %s\n", r->error.message);
    *width = *height = -1;
    return false;
  }
  OpenJpeg(r, static_cast<const uint8_t*>(image), static_cast<size_t>(length));
  jpeg_calc_output_dimensions(&r->cinfo);
  *width = static_cast<int32_t>(r->cinfo.output_width);
  *height = static_cast<int32_t>(r->cinfo.output_height);
  return true;
}

uint8_t* JPEG_DecodeImageQuiet(const void* image, int32_t length, int32_t* width, int32_t* height,
                               std::string* error) {
  return DecodeJpeg(image, length, width, height, error);
}

uint8_t* JPEG_DecodeImage(const void* image, int32_t length, int32_t* width, int32_t* height) {
  std::string error;
  uint8_t* pixels = DecodeJpeg(image, length, width, height, &error);
  // Raised only after libjpeg has been left and everything released: the
  // script error may unwind the caller.
  if (pixels == nullptr && !error.empty()) Runtime_Error("%s", error.c_str());
  return pixels;
}

void JPEG_FreeImage(void* pixels) { MemoryManager_Free(pixels); }

namespace {
uint8_t* JPEGJobDecode(const uint8_t* image, int32_t length, int32_t* width, int32_t* height, bool) {
  return DecodeJpeg(image, length, width, height, nullptr);
}
}  // namespace

bool JPEG_DecodeAsync(const void* image, int32_t length, ImageDecodeCallback callback, void* userData,
                      int32_t taskToken, bool applyGlobalScale) {
  return Image_QueueDecodeJob(JPEGJobDecode, image, length, callback, userData, taskToken, applyGlobalScale);
}
