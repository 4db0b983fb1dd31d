// GPU textures: one `D3DTexture` record for every texture page, surface, glyph
// sheet and run-time image. A record keeps what is needed to (re)build its
// device texture at any time: its own CPU pixels, or the stored page image it
// is decoded from, or nothing at all for a render target (whose contents are
// lost whenever the device objects go). The device objects are built lazily on
// first use (stage or target binding, prefetch) and rebuilt after a release or
// flush, or when the mip mode of the stage asks for a different chain.
//
// Mip mode, as handed to SetupD3DTexture and GR_Texture_EnsureGPU: 0 off, 1 on,
// 2 only for records with kD3DTex_WantsMips, -1 never mipmap and never rebuild
// for mip reasons (render targets and the built-in textures).
//
// Surface format codes are the engine's (Draw_Surface's), listed below with
// the device format each one is made in. The compressed page codes 1 to 5 and
// the codes without a format have no device texture here: their records keep
// their pixels but are drawn with the white fallback.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "GPU/GPU.h"

// Surface format codes.
enum : int32_t {
  eSurfaceFormat_None = 0,
  eSurfaceFormat_RGBA8 = 6,    // "surface_rgba8unorm"
  eSurfaceFormat_R16F = 9,     // "surface_r16float"
  eSurfaceFormat_R32F = 10,    // "surface_r32float"
  eSurfaceFormat_RGBA4 = 11,   // "surface_rgba4unorm"
  eSurfaceFormat_R8 = 12,      // "surface_r8unorm"
  eSurfaceFormat_RG8 = 13,     // "surface_rg8unorm"
  eSurfaceFormat_RGBA16F = 14, // "surface_rgba16float"
  eSurfaceFormat_RGBA32F = 15, // "surface_rgba32float"
};

// Record flags (`D3DTexture::flags`).
enum : uint32_t {
  kD3DTex_NoGlobalScale = 0x2,  // decode the image at its full size
  kD3DTex_WantsMips = 0x10,     // mipmapped when the stage's mip mode is 2
  kD3DTex_Built = 0x80,         // device objects built and reported to the slot table
  kD3DTex_Keep = 0x100,         // survives a flush of all textures that is not forced
  kD3DTex_DepthBuffer = 0x200,  // render target with its own depth buffer
  // The stored image holds fewer pixels than its "RAW " header promises:
  // nothing is ever built from it (said once, when the record is made).
  kD3DTex_ShortImage = 0x1000,
};

// Creation flags of GR_Texture_CreateRecord.
enum : uint32_t {
  kD3DCreate_RenderTarget = 0x2,  // no CPU copy; maxMipLevel forced to 0
  kD3DCreate_DepthBuffer = 0x4,   // with kD3DCreate_RenderTarget: its own depth buffer
  kD3DCreate_WantsMips = 0x20,
  kD3DCreate_Keep = 0x40,
};

// Flags of the device objects (`D3DTextureGPU::gpuFlags`).
enum : uint32_t {
  kD3DGPU_Unresolved = 0x1,    // multisampled content drawn since the last resolve
  kD3DGPU_Multisampled = 0x2,
  kD3DGPU_MipsPossible = 0x4,  // rgba8unorm and not a render target
  kD3DGPU_MipsBuilt = 0x8,
};

// Where an rgba8 texture built from CPU pixels has alpha 255: for each row
// its runs of such texels, so that a draw can tell that the part of the page
// it samples gives only opaque pixels (and needs no blending). The last few
// rectangles asked about are remembered: a sprite asks about the same one
// every frame.
struct TextureOpacity {
  struct Run {
    uint16_t start, end;  // end exclusive
  };
  std::vector<uint32_t> rowFirst;  // height + 1 entries: row y's runs are runs[rowFirst[y], rowFirst[y + 1])
  std::vector<Run> runs;
  struct Answer {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool opaque = false;
  };
  Answer answers[4];
  uint32_t nextAnswer = 0;
};

// The device objects of a built texture. The GPU layer keeps the sampled
// texture, its multisampled twin and its depth buffer behind one id.
struct D3DTextureGPU {
  GPUTextureDesc desc;   // what the device texture was made from
  GPUTextureId texture;  // 0 when the device refused it
  uint32_t gpuFlags = 0;
  // Made with the first level from CPU rgba8 pixels; dropped by any later
  // write into the texture (null: nothing is known to be opaque).
  std::unique_ptr<TextureOpacity> opacity;
};

struct D3DTexture {
  int32_t format = eSurfaceFormat_None;
  int32_t width = 0;
  int32_t height = 0;
  int32_t maxMipLevel = 0;   // above 0: the chain has at most maxMipLevel + 1 levels
  int32_t textureIndex = -1; // owning slot of the texture slot table, -1 when none
  uint32_t flags = 0;
  D3DTextureGPU* gpu = nullptr;  // null while no device objects exist
  uint8_t* cpuBuffer = nullptr;  // pixels this record owns (width x height x bytes per pixel)
  const uint8_t* pixels = nullptr;  // the CPU pixels uploaded at a build (cpuBuffer when owned)
  const uint8_t* image = nullptr;   // stored page image the pixels are decoded from
  uint32_t imageLength = 0;
  bool ownsImage = false;  // the image is freed with the record (see GR_Texture_CreateFromImage)
  D3DTexture* next = nullptr;  // texture list, newest first
};

// Filled by the two creation functions for the caller.
struct TextureInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  int32_t zero = 0;
  int32_t format = 0;
  int32_t minusOne = 0;  // -1, written by GR_Texture_CreateFromPixels only
  int32_t format2 = 0;
};

// The texture list (newest first) and the largest width or height a record is
// clamped to (set by GR_Texture_UpdateMaxSize from the device).
extern D3DTexture* g_TextureList;
extern int32_t g_TextureMaxSize;
constexpr int32_t kTextureAbsoluteMaxSize = 16384;  // SetupD3DTexture refuses anything larger

// ---------------------------------------------------------------------------
// Formats.
// The DXGI format number of a surface format code (0 when none).
int32_t GR_Texture_GetDXGIFormat(int32_t format);
// The device format of a surface format code; false when it has none here.
bool GR_Texture_GetGPUFormat(int32_t format, GPUFormat* out);
// Bytes of one pixel of a surface format code as uploaded (1 for the codes
// without a format).
int32_t GR_Texture_BytesPerPixel(int32_t format);
// Converts `count` rgba4 pixels between the engine's order (blue in bits 0-3,
// red in 8-11, as scripts, buffers and page images hold them) and the device
// layer's (red low); the same swap either way.
void GR_Texture_SwapRGBA4(void* pixels, size_t count);

// ---------------------------------------------------------------------------
// Records.
// A new record without device objects, linked at the head of the list.
// Without kD3DCreate_RenderTarget it owns a zero-filled CPU buffer and its size
// is clamped to g_TextureMaxSize; a width or height of 0 gives a 0 x 0 record.
D3DTexture* GR_Texture_CreateRecord(int32_t width, int32_t height, int32_t maxMipLevel, uint32_t creationFlags,
                                    int32_t format);
// A record owning a copy of the pixels (rows top first, no padding).
D3DTexture* GR_Texture_CreateFromPixels(const void* pixels, int32_t length, int32_t width, int32_t height,
                                        TextureInfo* info, int32_t format);
// A record over a stored page image ("RAW ", PNG, GIF, JPEG, "fioq", "2zoq",
// ASTC), recognised by its magic; only the size is read now, the pixels are
// decoded at each build. ASTC blocks are checked at each build and go to a
// device with ASTC textures as they are, else decoded like the others. Null for a null image or an unknown magic. A "RAW " image
// shorter than the pixels of its header keeps the header's size but never
// gets device objects (kD3DTex_ShortImage; a debug console line says so). The
// record owns the image (frees it with MemoryManager_Free) unless the image
// lies inside the loaded data file or the keeper says it is kept
// (GR_Texture_SetImageKeeper).
D3DTexture* GR_Texture_CreateFromImage(const void* image, int32_t length, TextureInfo* info, bool applyGlobalScale);
// Images for which `keeper` answers true are never freed with their record
// (built-in images compiled into the program); null removes the keeper.
void GR_Texture_SetImageKeeper(bool (*keeper)(const void* image));

// Builds the device objects (replacement pixels, when given, are used in place
// of decoding the image). False when nothing could be built.
bool SetupD3DTexture(D3DTexture* texture, int32_t mipMode, const void* pixels = nullptr, int32_t width = 0,
                     int32_t height = 0);
// Builds when missing, rebuilds when the mip chain must appear or go, then
// with `resolve` clears a pending multisample resolve.
void GR_Texture_EnsureGPU(D3DTexture* texture, bool resolve, int32_t mipMode, const void* pixels = nullptr,
                          int32_t width = 0, int32_t height = 0);
// EnsureGPU with stage 0's requested mip mode.
void GR_Texture_Prefetch(D3DTexture* texture);
// As GR_Texture_Prefetch, a build using these decoded 32-bit RGBA pixels.
void GR_Texture_PrefetchRegion(D3DTexture* texture, const void* pixels, int32_t width, int32_t height);

namespace Graphics {
// Copies width x height source pixels into the record's CPU buffer, repeating
// the last source column and row once beyond them for filtering, and uploads
// when device objects exist. False on a format mismatch or short data.
bool CopySurface(D3DTexture* texture, int32_t width, int32_t height, const void* pixels, int32_t length,
                 int32_t format);
}  // namespace Graphics

// Whether every texel of columns x0 to x1 - 1 and rows y0 to y1 - 1 of the
// texture's first level has alpha 255. False when the rectangle is empty or
// not inside the texture, or nothing is known (no CPU pixels at the build, a
// render target, a write since).
bool GR_Texture_RegionOpaque(D3DTexture* texture, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Forgets what is known of the texture's opacity (its pixels were written).
void GR_Texture_ForgetOpacity(D3DTexture* texture);
// The opacity runs of width x height rgba8 pixels (rows top first, no padding).
std::unique_ptr<TextureOpacity> GR_Texture_MeasureOpacity(const uint8_t* pixels, int32_t width, int32_t height);

// Uploads a w x h rectangle at (x, y) of the first level from pixels in the
// engine's order of the texture's format (rows rowPitch bytes apart), converted
// for the device; what was known of its opacity is forgotten. False without
// device objects or when the device refuses the rectangle.
bool GR_Texture_UploadRect(D3DTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h, const void* pixels,
                           int32_t rowPitch);
// Re-uploads a rectangle of the CPU buffer (clipped to the texture). False
// without a texture or CPU pixels.
bool GR_Texture_UpdateRegion(D3DTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// Releases the device objects; the record, its pixels and image stay.
void GR_Texture_ReleaseGPU(D3DTexture* texture);
// Forgets the texture in the pending batch and the render-target stack, then
// releases its device objects.
void GR_Texture_Flush(D3DTexture* texture);
// Unbinds, releases and deletes the record. Refused (script error) while the
// texture is a colour target on the render-target stack.
void GR_Texture_Free(D3DTexture* texture);
void GR_Texture_Preload(D3DTexture* texture);                   // nothing to do here
void GR_Texture_SetPriority(D3DTexture* texture, int32_t priority);  // nothing to do here
void GR_Texture_UpdateMaxSize();

// Called after a record's first build (`built` true) and after its device
// objects are released (`built` false); the texture slot table installs it to
// print its debug lines and update its group's status. Null removes it.
using GRTextureBuildHandler = void (*)(D3DTexture* texture, bool built);
void GR_Texture_SetBuildHandler(GRTextureBuildHandler handler);

// Mip chain, for the build and for tests: the number of levels of a width x
// height rgba8 texture (halving the larger side down to 1), capped by
// maxMipLevel + 1 when maxMipLevel > 0.
int32_t GR_Texture_MipLevelCount(int32_t width, int32_t height, int32_t maxMipLevel);
// One box-filtered level from the previous one (32-bit RGBA pixels): the new
// size is max(1, w / 2) x max(1, h / 2); each channel is the rounded-down mean
// of the 2 x 2 block (or of the pair, when the previous level is one pixel
// wide or high).
void GR_Texture_BuildMipLevel(const uint8_t* source, int32_t width, int32_t height, uint8_t* out);
