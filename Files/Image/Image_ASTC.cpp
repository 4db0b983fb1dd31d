// ASTC images: the file header, the check of every block and the decode to
// RGBA over libastcenc, for devices that cannot sample ASTC blocks
// themselves. A device that can takes the checked blocks as they are
// (GR_Texture's build); both roads refuse the same files.
// libastcenc is a shared library of C entry points; its header declares
// them so only with this definition.
#ifndef ASTCENC_DYNAMIC_LIBRARY
#define ASTCENC_DYNAMIC_LIBRARY 1
#endif
#include <astcenc.h>

#include <memory>
#include <mutex>
#include <string>

#include "Base/Base_Console.h"
#include "Image/Image_Decode.h"
#include "Image/Image_Internal.h"

namespace {

constexpr uint32_t kASTCMagic = 0x5CA1AB13u;
constexpr size_t kASTCHeaderSize = 16;
constexpr size_t kASTCBlockSize = 16;

// The 2D footprints of the LDR profile.
constexpr int kFootprints[][2] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                  {8, 8},  {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};

bool IsFootprint(int w, int h) {
  for (const auto& f : kFootprints)
    if (f[0] == w && f[1] == h) return true;
  return false;
}

uint32_t U24(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }

struct ContextFree {
  void operator()(astcenc_context* context) const { astcenc_context_free(context); }
};
using Context = std::unique_ptr<astcenc_context, ContextFree>;

// A single-threaded decompress-only context for the view's footprint.
Context MakeContext(const ASTCImageView& view, std::string* error) {
  astcenc_config config;
  astcenc_error status = astcenc_config_init(ASTCENC_PRF_LDR, unsigned(view.blockWidth), unsigned(view.blockHeight),
                                             1, ASTCENC_PRE_FASTEST, ASTCENC_FLG_DECOMPRESS_ONLY, &config);
  astcenc_context* context = nullptr;
  if (status == ASTCENC_SUCCESS) status = astcenc_context_alloc(&config, 1, &context);
  if (status != ASTCENC_SUCCESS) {
    *error = std::string("ASTC decoder: ") + astcenc_get_error_string(status);
    return nullptr;
  }
  return Context(context);
}

// Making a context builds the footprint's tables, which costs far more than
// checking or decoding a small image: the last one made is kept for the next
// image of the same footprint. One image at a time uses it (workers decode
// too), under the lock its user holds.
struct ContextCache {
  std::mutex lock;
  Context context;
  int blockWidth = 0, blockHeight = 0;
};
ContextCache s_cache;

// The cached context for the view's footprint, made when it is another one;
// null with the reason when it cannot be made. `held` must lock s_cache.
astcenc_context* CachedContext(const ASTCImageView& view, const std::unique_lock<std::mutex>& held,
                               std::string* error) {
  (void)held;
  if (!s_cache.context || s_cache.blockWidth != view.blockWidth || s_cache.blockHeight != view.blockHeight) {
    s_cache.context.reset();
    s_cache.context = MakeContext(view, error);
    s_cache.blockWidth = view.blockWidth;
    s_cache.blockHeight = view.blockHeight;
  }
  return s_cache.context.get();
}

bool CheckBlocks(astcenc_context* context, const ASTCImageView& view, std::string* error) {
  const size_t count = view.blocksSize / kASTCBlockSize;
  for (size_t i = 0; i < count; ++i) {
    astcenc_block_info info;
    const astcenc_error status = astcenc_get_block_info(context, view.blocks + i * kASTCBlockSize, &info);
    if (status != ASTCENC_SUCCESS || info.is_error_block) {
      *error = "ASTC image: block " + std::to_string(i) + " of " + std::to_string(count) + " is damaged";
      return false;
    }
    // A constant-colour block with its HDR bit (bit 9 after the nine bits of
    // the void-extent mode) holds half floats, which the library reports as
    // a plain constant block.
    const uint8_t* block = view.blocks + i * kASTCBlockSize;
    const uint32_t mode = uint32_t(block[0]) | (uint32_t(block[1]) << 8);
    const bool hdrConstant = (mode & 0x1FFu) == 0x1FCu && (mode & 0x200u) != 0;
    if (info.is_hdr_block || hdrConstant) {
      *error = "ASTC image: block " + std::to_string(i) + " is an HDR block (only LDR images are read)";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ASTC_ReadHeader(const void* image, int32_t length, ASTCImageView* view, std::string* error) {
  *view = ASTCImageView{};
  const uint8_t* p = static_cast<const uint8_t*>(image);
  if (!p || length < int32_t(kASTCHeaderSize) || Image_ReadU32(p) != kASTCMagic) {
    *error = "ASTC image: the 16-byte header is missing";
    return false;
  }
  const int bw = p[4], bh = p[5], bd = p[6];
  const uint32_t w = U24(p + 7), h = U24(p + 10), d = U24(p + 13);
  if (bd != 1 || d != 1) {
    *error = "ASTC image: a 3D image (block depth " + std::to_string(bd) + ", depth " + std::to_string(d) +
             ") is not read";
    return false;
  }
  if (!IsFootprint(bw, bh)) {
    *error = "ASTC image: no block footprint " + std::to_string(bw) + " x " + std::to_string(bh);
    return false;
  }
  if (w < 1 || h < 1 || w > uint32_t(kImageMaxDimension) || h > uint32_t(kImageMaxDimension)) {
    *error = "ASTC image: a size of " + std::to_string(w) + " x " + std::to_string(h) + " (1 to " +
             std::to_string(kImageMaxDimension) + " on each side)";
    return false;
  }
  const size_t blocks = size_t((w + uint32_t(bw) - 1) / uint32_t(bw)) * size_t((h + uint32_t(bh) - 1) / uint32_t(bh));
  const size_t need = blocks * kASTCBlockSize;
  const size_t have = size_t(length) - kASTCHeaderSize;
  if (have < need) {
    *error = "ASTC image: " + std::to_string(have) + " bytes of blocks, " + std::to_string(need) + " are needed";
    return false;
  }
  view->width = int32_t(w);
  view->height = int32_t(h);
  view->blockWidth = bw;
  view->blockHeight = bh;
  view->blocks = p + kASTCHeaderSize;
  view->blocksSize = need;
  return true;
}

bool ASTC_Check(const void* image, int32_t length, ASTCImageView* view, std::string* error) {
  if (!ASTC_ReadHeader(image, length, view, error)) return false;
  const std::unique_lock<std::mutex> held(s_cache.lock);
  astcenc_context* context = CachedContext(*view, held, error);
  return context && CheckBlocks(context, *view, error);
}

bool ASTC_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height) {
  ASTCImageView view;
  std::string error;
  if (!ASTC_ReadHeader(image, length, &view, &error)) {
    g_pDebugConsole->Output("%s\n", error.c_str());
    *width = *height = -1;
    return false;
  }
  *width = view.width;
  *height = view.height;
  return true;
}

uint8_t* ASTC_DecodeImageQuiet(const void* image, int32_t length, int32_t* width, int32_t* height,
                               std::string* error) {
  *width = *height = -1;
  ASTCImageView view;
  if (!ASTC_ReadHeader(image, length, &view, error)) return nullptr;
  const std::unique_lock<std::mutex> held(s_cache.lock);
  astcenc_context* context = CachedContext(view, held, error);
  if (!context || !CheckBlocks(context, view, error)) return nullptr;
  ImagePixels out(Image_AllocPixels(view.width, view.height, __FILE__, __LINE__));
  if (!out) {
    *error = "ASTC image: no memory for " + std::to_string(view.width) + " x " + std::to_string(view.height) +
             " pixels";
    return nullptr;
  }
  void* slices[1] = {out.get()};
  astcenc_image decoded;
  decoded.dim_x = unsigned(view.width);
  decoded.dim_y = unsigned(view.height);
  decoded.dim_z = 1;
  decoded.data_type = ASTCENC_TYPE_U8;
  decoded.data = slices;
  const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
  const astcenc_error status = astcenc_decompress_image(context, view.blocks, view.blocksSize, &decoded, &swizzle, 0);
  if (status != ASTCENC_SUCCESS) {
    *error = std::string("ASTC image: ") + astcenc_get_error_string(status);
    return nullptr;
  }
  *width = view.width;
  *height = view.height;
  return out.release();
}

uint8_t* ASTC_DecodeImage(const void* image, int32_t length, int32_t* width, int32_t* height) {
  std::string error;
  uint8_t* pixels = ASTC_DecodeImageQuiet(image, length, width, height, &error);
  if (!pixels) g_pDebugConsole->Output("%s\n", error.c_str());
  return pixels;
}
