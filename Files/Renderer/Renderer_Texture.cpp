// GPU texture records (see Renderer_Texture.h).
//
// Sections: formats; records; building the device objects (source pixels,
// mip chain, the build itself); CPU copies and uploads; release and free.
#include "Renderer/Renderer_Texture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Runtime.h"
#include "DataFile/DataFile_GameFile.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Image/Image_Decode.h"
#include "MemoryManager/MemoryManager.h"

D3DTexture* g_TextureList = nullptr;
// Until a device says otherwise the absolute limit holds.
int32_t g_TextureMaxSize = kTextureAbsoluteMaxSize;

namespace {

GRTextureBuildHandler s_texBuildHandler = nullptr;
bool (*s_texImageKeeper)(const void*) = nullptr;

}  // namespace

void GR_Texture_SetBuildHandler(GRTextureBuildHandler handler) { s_texBuildHandler = handler; }
void GR_Texture_SetImageKeeper(bool (*keeper)(const void*)) { s_texImageKeeper = keeper; }

// ---------------------------------------------------------------------------
// Formats.

int32_t GR_Texture_GetDXGIFormat(int32_t format) {
  switch (format) {
    case 1: case 2: return 71;  // BC1_UNORM
    case 3: case 4: return 74;  // BC2_UNORM
    case 5: return 77;          // BC3_UNORM
    case eSurfaceFormat_RGBA8: return 28;
    case eSurfaceFormat_R16F: return 54;
    case eSurfaceFormat_R32F: return 41;
    case eSurfaceFormat_RGBA4: return 115;  // B4G4R4A4_UNORM
    case eSurfaceFormat_R8: return 61;
    case eSurfaceFormat_RG8: return 49;
    case eSurfaceFormat_RGBA16F: return 10;
    case eSurfaceFormat_RGBA32F: return 2;
    default: return 0;
  }
}

bool GR_Texture_GetGPUFormat(int32_t format, GPUFormat* out) {
  GPUFormat f;
  switch (format) {
    case eSurfaceFormat_RGBA8: f = GPUFormat::RGBA8; break;
    case eSurfaceFormat_R16F: f = GPUFormat::R16F; break;
    case eSurfaceFormat_R32F: f = GPUFormat::R32F; break;
    case eSurfaceFormat_RGBA4: f = GPUFormat::RGBA4; break;
    case eSurfaceFormat_R8: f = GPUFormat::R8; break;
    case eSurfaceFormat_RG8: f = GPUFormat::RG8; break;
    case eSurfaceFormat_RGBA16F: f = GPUFormat::RGBA16F; break;
    case eSurfaceFormat_RGBA32F: f = GPUFormat::RGBA32F; break;
    default: return false;
  }
  if (out) *out = f;
  return true;
}

int32_t GR_Texture_BytesPerPixel(int32_t format) {
  switch (format) {
    case eSurfaceFormat_RGBA8: return 4;
    case eSurfaceFormat_R16F: return 2;
    case eSurfaceFormat_R32F: return 4;
    case eSurfaceFormat_RGBA4: return 2;
    case eSurfaceFormat_RG8: return 2;
    case eSurfaceFormat_RGBA16F: return 8;
    case eSurfaceFormat_RGBA32F: return 16;
    default: return 1;
  }
}

// The engine's 16-bit rgba4 pixels have blue in the low nibble and red in bits
// 8-11; the device layer's have red low. Swapping the two nibbles converts
// either way.
void GR_Texture_SwapRGBA4(void* pixels, size_t count) {
  auto* bytes = static_cast<uint8_t*>(pixels);
  for (size_t i = 0; i < count; ++i) {
    uint16_t v;
    std::memcpy(&v, bytes + 2 * i, 2);
    v = uint16_t((v & 0xF0F0u) | ((v & 0x000Fu) << 8) | ((v & 0x0F00u) >> 8));
    std::memcpy(bytes + 2 * i, &v, 2);
  }
}

namespace {

// Uploads a rectangle of one level, in the device layer's channel order.
bool TexUpload(IGPUDevice* device, D3DTextureGPU& gpu, int32_t format, int level, int x, int y, int w, int h,
               const uint8_t* pixels, int rowPitch) {
  if (!gpu.texture || w <= 0 || h <= 0) return false;
  gpu.opacity.reset();
  if (format != eSurfaceFormat_RGBA4) return device->UpdateTexture(gpu.texture, level, x, y, w, h, pixels, rowPitch);
  std::vector<uint8_t> packed(size_t(w) * h * 2);
  for (int row = 0; row < h; ++row) std::memcpy(&packed[size_t(row) * w * 2], pixels + size_t(row) * rowPitch, size_t(w) * 2);
  GR_Texture_SwapRGBA4(packed.data(), size_t(w) * h);
  return device->UpdateTexture(gpu.texture, level, x, y, w, h, packed.data(), w * 2);
}

D3DTexture* TexNewRecord(int32_t width, int32_t height, int32_t maxMipLevel, int32_t format) {
  D3DTexture* t = new D3DTexture;
  t->width = width;
  t->height = height;
  t->maxMipLevel = maxMipLevel;
  t->format = format;
  t->textureIndex = -1;
  t->next = g_TextureList;
  g_TextureList = t;
  return t;
}

void TexUnlink(D3DTexture* texture) {
  for (D3DTexture** p = &g_TextureList; *p; p = &(*p)->next) {
    if (*p == texture) {
      *p = texture->next;
      texture->next = nullptr;
      return;
    }
  }
}

void TexFillInfo(TextureInfo* info, int32_t w, int32_t h, int32_t bits, int32_t format, int32_t minusOne) {
  if (!info) return;
  info->width = w;
  info->height = h;
  info->bitsPerPixel = bits;
  info->zero = 0;
  info->format = format;
  info->minusOne = minusOne;
  info->format2 = format;
}

}  // namespace

// ---------------------------------------------------------------------------
// Records.

D3DTexture* GR_Texture_CreateRecord(int32_t width, int32_t height, int32_t maxMipLevel, uint32_t creationFlags,
                                    int32_t format) {
  if (width <= 0 || height <= 0) return TexNewRecord(0, 0, 0, format);
  const bool renderTarget = (creationFlags & kD3DCreate_RenderTarget) != 0;
  if (renderTarget) {
    maxMipLevel = 0;
  } else {
    width = std::min(width, g_TextureMaxSize);
    height = std::min(height, g_TextureMaxSize);
  }
  D3DTexture* t = TexNewRecord(width, height, maxMipLevel, format);
  if (!renderTarget) {
    const size_t bytes = size_t(width) * size_t(height) * size_t(GR_Texture_BytesPerPixel(format));
    t->cpuBuffer = static_cast<uint8_t*>(MemoryManager_Alloc(bytes, __FILE__, __LINE__, true));
    t->pixels = t->cpuBuffer;
  } else if (creationFlags & kD3DCreate_DepthBuffer) {
    t->flags |= kD3DTex_DepthBuffer;
  }
  if (creationFlags & kD3DCreate_WantsMips) t->flags |= kD3DTex_WantsMips;
  if (creationFlags & kD3DCreate_Keep) t->flags |= kD3DTex_Keep;
  return t;
}

D3DTexture* GR_Texture_CreateFromPixels(const void* pixels, int32_t length, int32_t width, int32_t height,
                                        TextureInfo* info, int32_t format) {
  TexFillInfo(info, std::min(width, g_TextureMaxSize), std::min(height, g_TextureMaxSize),
              8 * GR_Texture_BytesPerPixel(format), format, -1);
  D3DTexture* t = GR_Texture_CreateRecord(width, height, 0, 0, format);
  if (t && pixels) Graphics::CopySurface(t, width, height, pixels, length, format);
  return t;
}

D3DTexture* GR_Texture_CreateFromImage(const void* image, int32_t length, TextureInfo* info, bool applyGlobalScale) {
  if (!image || length < 4) return nullptr;
  const ImageFormat kind = Image_DetectFormat(image, size_t(length));
  D3DTexture* t = nullptr;
  switch (kind) {
    case ImageFormat::Raw: {
      // The header's fields, read as stored; the pixels they promise must all
      // be there, or the record is marked and never built.
      const uint8_t* b = static_cast<const uint8_t*>(image);
      if (length < 16) {
        t = TexNewRecord(1, 1, 0, eSurfaceFormat_None);
        g_pDebugConsole->Output("an error occured");
        break;
      }
      uint32_t w = 0, h = 0, pf = 0;
      std::memcpy(&w, b + 4, 4);
      std::memcpy(&h, b + 8, 4);
      std::memcpy(&pf, b + 12, 4);
      const int32_t iw = int32_t(std::min<uint32_t>(w, 0x7FFFFFFF)), ih = int32_t(std::min<uint32_t>(h, 0x7FFFFFFF));
      t = TexNewRecord(iw, ih, 0, pf == kRawFormatRGBA4 ? eSurfaceFormat_RGBA4 : eSurfaceFormat_RGBA8);
      const uint64_t need = uint64_t(w) * h * (pf == kRawFormatRGBA4 ? 2 : 4);
      if (uint64_t(length) - 16 < need) {
        t->flags |= kD3DTex_ShortImage;
        g_pDebugConsole->Output("Texture image of %u x %u holds %d bytes of pixels, %llu are needed: not used\n", w, h,
                                length - 16, static_cast<unsigned long long>(need));
      }
      break;
    }
    case ImageFormat::PNG:
    case ImageFormat::GIF:
    case ImageFormat::JPEG:
    case ImageFormat::QOI:
    case ImageFormat::QOIBz2: {
      t = TexNewRecord(1, 1, 0, eSurfaceFormat_None);
      if (!applyGlobalScale) t->flags |= kD3DTex_NoGlobalScale;
      int32_t w = -1, h = -1;
      if (Image_ReadSize(image, length, &w, &h) && w > 0 && h > 0) {
        t->width = w;
        t->height = h;
        t->format = eSurfaceFormat_RGBA8;
      } else {
        g_pDebugConsole->Output("an error occured");
      }
      break;
    }
    case ImageFormat::ASTC: {
      // The size from the header; the blocks are checked at each build.
      t = TexNewRecord(1, 1, 0, eSurfaceFormat_None);
      ASTCImageView view;
      std::string error;
      if (ASTC_ReadHeader(image, length, &view, &error)) {
        t->width = view.width;
        t->height = view.height;
        t->format = eSurfaceFormat_RGBA8;
      } else {
        g_pDebugConsole->Output("%s\n", error.c_str());
      }
      break;
    }
    default:
      return nullptr;
  }
  t->image = static_cast<const uint8_t*>(image);
  t->imageLength = uint32_t(length);
  t->ownsImage = !WAD_Contains(image) && !(s_texImageKeeper && s_texImageKeeper(image));
  TexFillInfo(info, t->width, t->height, t->format == eSurfaceFormat_RGBA8 ? 32 : 16, t->format, info ? info->minusOne : 0);
  return t;
}

void GR_Texture_UpdateMaxSize() {
  IGPUDevice* device = GR_D3D_GetDevice();
  const int caps = device ? device->GetCaps().maxTextureSize : 0;
  g_TextureMaxSize = caps > 0 ? std::min(caps, kTextureAbsoluteMaxSize) : 2048;
}

void GR_Texture_Preload(D3DTexture*) {}
void GR_Texture_SetPriority(D3DTexture*, int32_t) {}

// ---------------------------------------------------------------------------
// The mip chain.

int32_t GR_Texture_MipLevelCount(int32_t width, int32_t height, int32_t maxMipLevel) {
  int32_t levels = 1;
  for (int32_t size = std::max(width, height); size > 1; size /= 2) ++levels;
  if (maxMipLevel > 0 && levels >= maxMipLevel + 1) levels = maxMipLevel + 1;
  return levels;
}

void GR_Texture_BuildMipLevel(const uint8_t* src, int32_t w, int32_t h, uint8_t* out) {
  const int32_t nw = std::max(1, w / 2), nh = std::max(1, h / 2);
  if (w > 1 && h > 1) {
    for (int32_t y = 0; y < nh; ++y) {
      const uint8_t* r0 = src + size_t(2 * y) * w * 4;
      const uint8_t* r1 = r0 + size_t(w) * 4;
      uint8_t* o = out + size_t(y) * nw * 4;
      for (int32_t x = 0; x < nw; ++x)
        for (int c = 0; c < 4; ++c)
          o[4 * x + c] = uint8_t((r0[8 * x + c] + r0[8 * x + 4 + c] + r1[8 * x + c] + r1[8 * x + 4 + c]) / 4);
    }
    return;
  }
  // One pixel wide or high: pairs along the remaining axis (the pixels are
  // consecutive in memory either way).
  const int32_t count = nw * nh;
  for (int32_t i = 0; i < count; ++i)
    for (int c = 0; c < 4; ++c) out[4 * i + c] = uint8_t((src[8 * i + c] + src[8 * i + 4 + c]) / 2);
}

// ---------------------------------------------------------------------------
// Building the device objects.

namespace {

// Where a build's pixels come from: borrowed (the record's, the caller's or a
// RAW image's) or decoded (freed after the build).
struct TexSource {
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
  int32_t format = eSurfaceFormat_None;
  bool renderTarget = false;
  ImagePixels decoded;
  bool refused = false;  // the image cannot give its pixels: build nothing
};

void TexGatherSource(const D3DTexture* t, const void* replacement, int32_t rw, int32_t rh, TexSource* s) {
  s->format = t->format;
  if (!t->image) {
    s->pixels = t->pixels;
    s->width = t->width;
    s->height = t->height;
    s->renderTarget = t->pixels == nullptr;
    return;
  }
  if (replacement) {
    s->pixels = static_cast<const uint8_t*>(replacement);
    s->width = rw;
    s->height = rh;
    s->format = eSurfaceFormat_RGBA8;
    return;
  }
  const ImageFormat kind = Image_DetectFormat(t->image, t->imageLength);
  if (kind == ImageFormat::Raw) {
    // Used in place, at the header's size (the record's, unless it was
    // clamped); a header that does not match its pixels gives nothing.
    s->width = t->width;
    s->height = t->height;
    RawImageView view;
    if (!(t->flags & kD3DTex_ShortImage) && RAW_ReadHeader(t->image, int32_t(t->imageLength), &view)) {
      s->pixels = view.pixels;
      s->width = view.width;
      s->height = view.height;
      s->format = view.pixelFormat == kRawFormatRGBA4 ? eSurfaceFormat_RGBA4 : eSurfaceFormat_RGBA8;
    } else {
      s->refused = true;
    }
    return;
  }
  uint32_t flags = kImageDecodeGifBleed;
  if (!(t->flags & kD3DTex_NoGlobalScale)) flags |= kImageDecodeGlobalScale;
  DecodedImage d = Image_Decode(t->image, int32_t(t->imageLength), flags);
  if (d) {
    s->width = d.width;
    s->height = d.height;
    s->format = eSurfaceFormat_RGBA8;
    s->decoded = std::move(d.pixels);
    s->pixels = s->decoded.get();
  }
}

// One level straight from the image's checked blocks; false (nothing made)
// when the image is not ASTC, the device has no ASTC textures or a block or
// the device refuses.
bool TexBuildASTC(IGPUDevice* device, D3DTexture* t) {
  if (!t->image || Image_DetectFormat(t->image, t->imageLength) != ImageFormat::ASTC || !device->GetCaps().astc)
    return false;
  ASTCImageView view;
  std::string error;
  if (!ASTC_Check(t->image, int32_t(t->imageLength), &view, &error)) return false;
  const GPUCompressedTextureDesc desc{view.width, view.height, view.blockWidth, view.blockHeight};
  const GPUTextureId id = device->CreateCompressedTexture(desc, view.blocks, view.blocksSize);
  if (!id) return false;
  D3DTextureGPU* gpu = new D3DTextureGPU;
  gpu->desc.width = view.width;
  gpu->desc.height = view.height;
  gpu->desc.format = GPUFormat::RGBA8;
  gpu->texture = id;
  t->gpu = gpu;
  if (!(t->flags & kD3DTex_Built)) {
    t->flags |= kD3DTex_Built;
    if (s_texBuildHandler) s_texBuildHandler(t, true);
  }
  return true;
}

}  // namespace

bool SetupD3DTexture(D3DTexture* t, int32_t mipMode, const void* replacement, int32_t rw, int32_t rh) {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!t || !device) return false;
  // Built objects are never overwritten (and so never leaked) by a new build.
  if (t->gpu) GR_Texture_ReleaseGPU(t);
  // Nothing is made from a size of 0 (a record whose size could not be read).
  if (t->width <= 0 || t->height <= 0) return false;
  // ASTC blocks go to a device that samples them as they are; any other
  // device, or blocks it refuses, takes the decode below.
  if (!replacement && TexBuildASTC(device, t)) return true;
  TexSource src;
  TexGatherSource(t, replacement, rw, rh, &src);
  // The record's own size counts too: a decoder refuses such an image before
  // it gives any pixels.
  if (std::max(src.width, t->width) > kTextureAbsoluteMaxSize ||
      std::max(src.height, t->height) > kTextureAbsoluteMaxSize) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Attempting to create a texture of size %d x %d in SetupD3DTexture, this is bigger than the maximum "
                  "allowable dimension (%d)\n",
                  t->width, t->height, kTextureAbsoluteMaxSize);
    Renderer_ShowMessage(text);
    return false;
  }
  if (src.refused) return false;
  // An image that gave no pixels (a failed decode) is made a 1 x 1
  // transparent texture, so its draws show nothing; the record keeps
  // its size, so texture coordinates stay as they were.
  static const uint8_t kTransparent[16] = {};
  if (!src.renderTarget && (!src.pixels || src.width <= 0 || src.height <= 0)) {
    src.pixels = kTransparent;
    src.width = src.height = 1;
  }

  D3DTextureGPU* gpu = new D3DTextureGPU;
  GPUFormat gpuFormat = GPUFormat::RGBA8;
  const bool known = GR_Texture_GetGPUFormat(src.format, &gpuFormat);
  if (src.format == eSurfaceFormat_RGBA8 && !src.renderTarget) gpu->gpuFlags |= kD3DGPU_MipsPossible;
  int levels = 1;
  if ((gpu->gpuFlags & kD3DGPU_MipsPossible) && (mipMode == 1 || (mipMode == 2 && (t->flags & kD3DTex_WantsMips))))
    levels = GR_Texture_MipLevelCount(src.width, src.height, t->maxMipLevel);

  GPUTextureDesc& desc = gpu->desc;
  desc.width = src.width;
  desc.height = src.height;
  desc.format = gpuFormat;
  desc.mipLevels = levels;
  if (src.renderTarget) {
    desc.renderTarget = true;
    desc.depth = (t->flags & kD3DTex_DepthBuffer) != 0;
    const int samples = GR_D3D_GetMSAALevel();
    if (samples > 1 && (device->GetCaps().sampleCountMask & uint32_t(samples))) {
      desc.samples = samples;
      gpu->gpuFlags |= kD3DGPU_Multisampled;
    }
  }
  if (known) {
    gpu->texture = device->CreateTexture(desc);
    GR_D3D_CHECK(gpu->texture, "GR_D3D_Device->CreateTexture2D");
  } else {
    GR_D3D_CheckResult(kGR_InvalidArg, "GR_D3D_Device->CreateTexture2D", __FILE__, __LINE__);
  }

  if (gpu->texture && src.pixels) {
    const int bpp = GR_Texture_BytesPerPixel(src.format);
    TexUpload(device, *gpu, src.format, 0, 0, 0, src.width, src.height, src.pixels, src.width * bpp);
    if (src.format == eSurfaceFormat_RGBA8 && !src.renderTarget)
      gpu->opacity = GR_Texture_MeasureOpacity(src.pixels, src.width, src.height);
    if (levels >= 2) {
      // Two scratch buffers of the first level's size, used in turn.
      const size_t scratch = size_t(std::max(1, src.width / 2)) * size_t(std::max(1, src.height / 2)) * 4;
      std::vector<uint8_t> a(scratch), b(scratch);
      const uint8_t* prev = src.pixels;
      int32_t w = src.width, h = src.height;
      uint8_t* out = a.data();
      for (int level = 1; level < levels && (w > 1 || h > 1); ++level) {
        GR_Texture_BuildMipLevel(prev, w, h, out);
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
        device->UpdateTexture(gpu->texture, level, 0, 0, w, h, out, w * 4);
        prev = out;
        out = out == a.data() ? b.data() : a.data();
      }
      gpu->gpuFlags |= kD3DGPU_MipsBuilt;
    }
  }

  t->gpu = gpu;
  if (!(t->flags & kD3DTex_Built)) {
    t->flags |= kD3DTex_Built;
    if (s_texBuildHandler) s_texBuildHandler(t, true);
  }
  return true;
}

void GR_Texture_EnsureGPU(D3DTexture* t, bool resolve, int32_t mipMode, const void* pixels, int32_t w, int32_t h) {
  if (!t) return;
  if (t->gpu) {
    const uint32_t f = t->gpu->gpuFlags;
    const bool built = (f & kD3DGPU_MipsBuilt) != 0;
    bool agrees = true;
    if (mipMode == 1) agrees = built || !(f & kD3DGPU_MipsPossible);
    else if (mipMode == 0) agrees = !built;
    else if (mipMode == 2) agrees = built == ((t->flags & kD3DTex_WantsMips) != 0);
    // A chain that cannot be made (not rgba8, or a 1 x 1 texture) never
    // disagrees, so such a texture is not rebuilt at every binding.
    if (!agrees && !built && t->gpu->desc.width <= 1 && t->gpu->desc.height <= 1) agrees = true;
    if (!agrees && !(f & kD3DGPU_MipsPossible)) agrees = true;
    if (!agrees) GR_Texture_ReleaseGPU(t);
  }
  if (!t->gpu) SetupD3DTexture(t, mipMode, pixels, w, h);
  // The device layer resolves a multisampled target itself before it is
  // sampled; only the mark is cleared here.
  if (resolve && t->gpu && (t->gpu->gpuFlags & (kD3DGPU_Unresolved | kD3DGPU_Multisampled)) ==
                               (kD3DGPU_Unresolved | kD3DGPU_Multisampled))
    t->gpu->gpuFlags &= ~kD3DGPU_Unresolved;
}

void GR_Texture_Prefetch(D3DTexture* t) {
  GR_Texture_EnsureGPU(t, true, int32_t(g_RenderStateManager.GetSamplerState(0, eSS_MipEnable)));
}

void GR_Texture_PrefetchRegion(D3DTexture* t, const void* pixels, int32_t w, int32_t h) {
  if (!pixels) return;
  GR_Texture_EnsureGPU(t, true, int32_t(g_RenderStateManager.GetSamplerState(0, eSS_MipEnable)), pixels, w, h);
}

// ---------------------------------------------------------------------------
// CPU copies and uploads.

bool Graphics::CopySurface(D3DTexture* t, int32_t sw, int32_t sh, const void* pixels, int32_t length,
                           int32_t format) {
  if (!t || t->width <= 0 || t->height <= 0 || sw <= 0 || sh <= 0) return false;
  if (format != t->format) {
    g_pDebugConsole->Output("Graphics::CopySurface - source buffer does not match format of destination texture\n");
    return false;
  }
  if (!t->cpuBuffer) return false;  // a render target or an image record: no CPU copy to write
  const int64_t b = GR_Texture_BytesPerPixel(format);
  const int32_t rows = std::min(sh, t->height);
  // Every row read is a full source row (SW pixels apart).
  if (!pixels || int64_t(rows) * b * sw > int64_t(length)) {
    g_pDebugConsole->Output(
        "Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
    return false;
  }
  const int32_t cols = std::min(sw, t->width);
  const uint8_t* s = static_cast<const uint8_t*>(pixels);
  uint8_t* d = t->cpuBuffer;
  const size_t dstPitch = size_t(t->width) * b, srcPitch = size_t(sw) * b;
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* row = d + y * dstPitch;
    std::memcpy(row, s + y * srcPitch, size_t(cols) * b);
    // One pixel of padding right of the image repeats its last pixel, so
    // filtering at the edge does not blend in what lies beyond.
    if (sw < t->width) std::memcpy(row + size_t(sw) * b, row + size_t(sw - 1) * b, b);
  }
  if (sh < t->height) {
    uint8_t* row = d + size_t(sh) * dstPitch;
    std::memcpy(row, d + size_t(sh - 1) * dstPitch, size_t(cols) * b);
    if (sw < t->width) std::memcpy(row + size_t(sw) * b, row + size_t(sw - 1) * b, b);
  }
  IGPUDevice* device = GR_D3D_GetDevice();
  if (t->gpu && device) TexUpload(device, *t->gpu, t->format, 0, 0, 0, t->width, t->height, d, int(dstPitch));
  return true;
}

bool GR_Texture_UploadRect(D3DTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, const void* pixels,
                           int32_t rowPitch) {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!t || !t->gpu || !device || !pixels) return false;
  return TexUpload(device, *t->gpu, t->format, 0, x, y, w, h, static_cast<const uint8_t*>(pixels), rowPitch);
}

bool GR_Texture_UpdateRegion(D3DTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!t || !t->pixels) return false;
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!t->gpu || !device) return true;
  const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
  const int32_t x1 = int32_t(std::min<int64_t>(int64_t(x) + w, t->width));
  const int32_t y1 = int32_t(std::min<int64_t>(int64_t(y) + h, t->height));
  if (x1 <= x0 || y1 <= y0) return true;
  // The device texture may have another size than the record (a decoded
  // image halved by the global scale): only what lies inside both is sent.
  if (x1 > t->gpu->desc.width || y1 > t->gpu->desc.height) return true;
  const int32_t b = GR_Texture_BytesPerPixel(t->format);
  const size_t rowBytes = size_t(x1 - x0) * b;
  std::vector<uint8_t> packed(rowBytes * size_t(y1 - y0));
  for (int32_t row = y0; row < y1; ++row)
    std::memcpy(&packed[(row - y0) * rowBytes], t->pixels + (size_t(row) * t->width + x0) * b, rowBytes);
  TexUpload(device, *t->gpu, t->format, 0, x0, y0, x1 - x0, y1 - y0, packed.data(), int(rowBytes));
  return true;
}

// ---------------------------------------------------------------------------
// Release and free.

std::unique_ptr<TextureOpacity> GR_Texture_MeasureOpacity(const uint8_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0 || width > 65535) return nullptr;
  auto o = std::make_unique<TextureOpacity>();
  o->rowFirst.reserve(size_t(height) + 1);
  for (int32_t y = 0; y < height; ++y) {
    o->rowFirst.push_back(uint32_t(o->runs.size()));
    const uint8_t* alpha = pixels + size_t(y) * size_t(width) * 4 + 3;
    int32_t x = 0;
    while (x < width) {
      while (x < width && alpha[size_t(x) * 4] != 255) ++x;
      const int32_t start = x;
      while (x < width && alpha[size_t(x) * 4] == 255) ++x;
      if (x > start) o->runs.push_back({uint16_t(start), uint16_t(x)});
    }
  }
  o->rowFirst.push_back(uint32_t(o->runs.size()));
  return o;
}

bool GR_Texture_RegionOpaque(D3DTexture* t, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!t || !t->gpu || !t->gpu->opacity) return false;
  TextureOpacity& o = *t->gpu->opacity;
  const int32_t height = int32_t(o.rowFirst.size()) - 1;
  if (x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0 || y1 > height || x1 > 65535) return false;
  for (const TextureOpacity::Answer& a : o.answers) {
    if (a.x0 == x0 && a.y0 == y0 && a.x1 == x1 && a.y1 == y1 && a.x1 > a.x0) return a.opaque;
  }
  bool opaque = true;
  for (int32_t y = y0; y < y1 && opaque; ++y) {
    // The row's last run starting at or before x0 must reach x1.
    const TextureOpacity::Run* first = o.runs.data() + o.rowFirst[size_t(y)];
    const TextureOpacity::Run* last = o.runs.data() + o.rowFirst[size_t(y) + 1];
    const TextureOpacity::Run* after = std::upper_bound(
        first, last, x0, [](int32_t x, const TextureOpacity::Run& r) { return x < int32_t(r.start); });
    opaque = after != first && int32_t((after - 1)->end) >= x1;
  }
  o.answers[o.nextAnswer++ % 4] = TextureOpacity::Answer{x0, y0, x1, y1, opaque};
  return opaque;
}

void GR_Texture_ForgetOpacity(D3DTexture* t) {
  if (t && t->gpu) t->gpu->opacity.reset();
}

void GR_Texture_ReleaseGPU(D3DTexture* t) {
  if (!t || !t->gpu) return;
  if (t->flags & kD3DTex_Built) {
    t->flags &= ~kD3DTex_Built;
    if (s_texBuildHandler) s_texBuildHandler(t, false);
  }
  // A stage must not keep sampling the id about to go: the next binding of
  // the texture would otherwise see it bound already and not rebuild it.
  GR_Texture_UnbindEverywhere(t);
  IGPUDevice* device = GR_D3D_GetDevice();
  if (device && t->gpu->texture) device->DestroyTexture(t->gpu->texture);
  delete t->gpu;
  t->gpu = nullptr;
}

namespace {

// Drops the texture from every entry of the render-target stack up to the
// current depth, as colour target and as depth owner.
void TexDropFromTargetStack(D3DTexture* t) {
  for (int e = 0; e <= g_RenderTargetDepth; ++e) {
    RenderTargetEntry& entry = g_RenderTargetStack[e];
    for (D3DTexture*& c : entry.colour)
      if (c == t) c = nullptr;
    if (entry.depthOwner == t) entry.depthOwner = nullptr;
  }
}

}  // namespace

void GR_Texture_Flush(D3DTexture* t) {
  if (!t) return;
  VertexBuilder_ForgetTexture(t);
  TexDropFromTargetStack(t);
  GR_Texture_ReleaseGPU(t);
}

void GR_Texture_Free(D3DTexture* t) {
  if (!t) return;
  g_RenderStateManager.ForgetTexture(t);
  VertexBuilder_ForgetTexture(t);
  if (t != g_ScreenTarget) {
    for (int e = 0; e <= g_RenderTargetDepth; ++e)
      for (D3DTexture* c : g_RenderTargetStack[e].colour)
        if (c == t) {
          Runtime_Error("Cannot free this surface - call surface_reset_target before calling surface_free\n");
          return;
        }
  }
  // No slot of the texture table may keep the record: a slot that borrowed
  // it, or its own slot when it is freed without the table (a built-in, a
  // record of the start-up screens).
  Renderer_TextureFreed(t);
  TexDropFromTargetStack(t);
  for (int stage = 0; stage < kTextureStages; ++stage) {
    if (GR_Texture_GetStage(stage) == t) {
      g_RenderStateManager.SetTexture(stage, nullptr);
      GR_Texture_BindStage(stage, nullptr, false);
    }
  }
  GR_Texture_ReleaseGPU(t);
  if (t->ownsImage) MemoryManager_Free(const_cast<uint8_t*>(t->image));
  MemoryManager_Free(t->cpuBuffer);
  TexUnlink(t);
  if (t == g_StageFallbackTexture) g_StageFallbackTexture = nullptr;
  if (t == g_ScreenTarget) g_ScreenTarget = nullptr;
  delete t;
}
