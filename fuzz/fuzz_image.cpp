// Fuzz target: the image decoders, picked by the input's magic number as the
// texture code picks them (PNG, JPEG, GIF, "fioq", "2zoq", "RAW ", ASTC).
// Each input goes through the header reader and the full decode with and
// without the global scale and GIF bleed; a decode's size must agree with
// what it allocated. Pictures of more than 16M pixels are skipped.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Image/Image_Decode.h"
#include "fuzz/FuzzSupport.h"

namespace {

void Check(const DecodedImage& image) {
  if (!image) return;
  if (image.width < 1 || image.height < 1 || image.width > kImageMaxDimension || image.height > kImageMaxDimension)
    std::abort();
  // Touch the first and last pixel: the buffer must hold width x height x 4.
  volatile uint8_t sink = image.pixels[0];
  sink = image.pixels[image.ByteSize() - 1];
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_quiet = [] {
    fuzzsupport::QuietConsoles();
    return true;
  }();
  (void)s_quiet;
  if (size > 0x7FFFFFFF) return 0;
  const int32_t length = static_cast<int32_t>(size);
  int32_t w = 0, h = 0;
  Image_ReadSize(data, length, &w, &h);
  // A few bytes can claim a picture of hundreds of megabytes, which a decoder
  // must allocate and fill (a damaged stream leaves the rest transparent):
  // sound, but only a test of memory bandwidth. Smaller pictures reach the
  // same code.
  if (w > 0 && h > 0 && static_cast<int64_t>(w) * h > (int64_t{1} << 24)) return 0;
  Image_SetGlobalTextureScale(1);
  Check(Image_Decode(data, length, 0));
  Image_SetGlobalTextureScale(4);
  Check(Image_Decode(data, length, kImageDecodeGlobalScale | kImageDecodeGifBleed));
  Image_SetGlobalTextureScale(1);
  return 0;
}
