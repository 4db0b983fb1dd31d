// The vertex builder (see Renderer_VertexBuilder.h).
//
// Sections: formats; the pending batch (allocation); submission through the
// ring; draws; clears; frozen vertex buffers; shaders and layouts.
#include "Renderer/Renderer_VertexBuilder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "Renderer/Renderer_VertexFormat.h"
#include "Renderer/Renderer_BuiltinShaders.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_Uniforms.h"
#include "MemoryManager/MemoryManager.h"

VertexBatch g_VertexBatch;
VertexBuilderStats g_VertexBuilderStats;

namespace {

constexpr int kVBMaxVerts = 16384;
constexpr uint32_t kVBMinBufferSize = 0x90000;
constexpr uint32_t kVBRingKind = 2;
// The CPU buffer's first size: a frame's usual sprites and text fit without
// the first batches being split while it grows.
constexpr uint64_t kVBFirstBufferSize = 0x10000;

struct VBRing {
  GPUVertexBuffer* head = nullptr;
  GPUVertexBuffer* current = nullptr;
  uint64_t frame = 0;
  int baseStage = 0;
  std::vector<uint8_t> fan;  // a fan's triangles or a batch's quads, reused
  bool quadLists = false;    // the device draws quad lists (its caps)
  bool quadIndexing = true;  // and the builder sends them (a test switch)
};
VBRing s_vbRing;

// The circle table the circle quads follow (its first quarter).
struct VBCircles {
  int precision = 0;  // 0: no table given yet
  float cos[17], sin[17];
  bool on = true;
};
VBCircles s_vbCircles;
// VertexBuilder_SetPixelShortcuts.
bool s_vbPixelShortcuts = true;

// The built-in input layouts, by format (16, 24, 36).
struct VBLayouts {
  GPULayoutId colour, texColour, normalTexColour;
};
VBLayouts s_vbLayouts;

// Layouts of user formats drawn with the built-in shaders, one cache per
// shader, made against the inputs that shader reads.
InputLayoutCache s_vbUserLayouts[static_cast<int>(BuiltinShader::Count)];
constexpr ShaderSemantic kVBInputs[] = {{1, 0}, {2, 0}, {4, 0}, {3, 0}};  // position, colour, texcoord, normal

int VBInputCount(BuiltinShader shader) {
  switch (shader) {
    case BuiltinShader::Untextured: return 2;
    case BuiltinShader::Lit: return 4;
    default: return 3;
  }
}

// The builder's own types for a triangle list sent as quads (the device's
// QuadList and QuadFanList); never asked for by callers.
constexpr int kVBPrimQuadList = 100;
constexpr int kVBPrimQuadFanList = 101;

// A triangle list whose every six vertices are a quad's two triangles with
// two vertices repeated, as the quad writers lay them out: the sprite draws'
// (v0, v1, v2) and (v1, v4, v2), or the corner and glyph draws' (v0, v1, v2)
// and (v2, v4, v0). Bytes compared whole, so the four kept vertices give
// exactly the same triangles in the same vertex order. Writes the quads' four
// vertices each to `out` and gives the device's type, or 0 (nothing written
// that counts) when the batch is not all quads of one pattern.
int VBQuadsOf(const uint8_t* v, uint32_t count, uint32_t stride, std::vector<uint8_t>* out) {
  if (count < 6 || count % 6 != 0) return 0;
  const size_t s = stride;
  const auto same = [s](const uint8_t* group, int a, int b) { return std::memcmp(group + a * s, group + b * s, s) == 0; };
  // QuadList: v3 = v1 and v5 = v2, kept as v0, v1, v4, v2 and drawn
  // (0, 1, 3), (1, 2, 3). QuadFanList: v3 = v2 and v5 = v0, kept as v0, v1,
  // v2, v4 and drawn (0, 1, 2), (2, 3, 0).
  bool fanList = false;
  if (!(same(v, 3, 1) && same(v, 5, 2))) {
    if (!(same(v, 3, 2) && same(v, 5, 0))) return 0;
    fanList = true;
  }
  out->resize(size_t(count / 6) * 4 * s);
  uint8_t* o = out->data();
  for (uint32_t g = 0; g < count; g += 6, v += 6 * s, o += 4 * s) {
    if (fanList ? !(same(v, 3, 2) && same(v, 5, 0)) : !(same(v, 3, 1) && same(v, 5, 2))) return 0;
    std::memcpy(o, v, 2 * s);                                // v0, v1
    std::memcpy(o + 2 * s, v + (fanList ? 2 : 4) * s, s);  // v2 or v4
    std::memcpy(o + 3 * s, v + (fanList ? 4 : 2) * s, s);  // v4 or v2
  }
  return fanList ? kVBPrimQuadFanList : kVBPrimQuadList;
}

uint32_t VBNextPowerOfTwo(uint64_t v) {
  if (v <= 1) return 1;
  return uint32_t(std::bit_ceil(v));
}

}  // namespace

int VertexBuilder_MaxVerts() { return kVBMaxVerts; }
int VertexBuilder_MinBufferSize() { return int(kVBMinBufferSize); }
uint64_t VertexBuilder_FrameCounter() { return s_vbRing.frame; }
void VertexBuilder_SetQuadIndexing(bool on) { s_vbRing.quadIndexing = on; }
void VertexBuilder_SetBaseTextureStage(int stage) { s_vbRing.baseStage = stage >= 0 && stage < 8 ? stage : 0; }
int VertexBuilder_GetBaseTextureStage() { return s_vbRing.baseStage; }
const GPUVertexBuffer* VertexBuilder_RingHead() { return s_vbRing.head; }

// ---------------------------------------------------------------------------
// Formats.

uint32_t VertexBuilder_FormatStride(int32_t format) {
  if (!(format & eVertexFormat_CustomBit)) return uint32_t(format > 0 ? format : 1);
  if (const VertexFormatRecord* record = VertexFormat_Find(format))
    if (record->m_ByteSize > 0) return uint32_t(record->m_ByteSize);
  g_pDebugConsole->Output("Invalid vertex format: 0x%x\n", uint32_t(format));
  return 1;
}

bool VertexBuilder_HasPositionAndColour(uint32_t usageMask) { return (usageMask & 6) == 6; }
bool VertexBuilder_CanDrawFrozen(int type) { return type != ePrim_TriangleFan; }
bool VertexBuilder_SupportsFrozen() { return true; }

// ---------------------------------------------------------------------------
// The pending batch.

uint8_t* VertexBuilder_AllocVerts(int type, D3DTexture* texture, int32_t format, int n) {
  return VertexBuilder_AllocVerts(type, texture, format, n, false);
}

uint8_t* VertexBuilder_AllocVerts(int type, D3DTexture* texture, int32_t format, int n, bool mayClip) {
  VertexBatch& b = g_VertexBatch;
  ++g_VertexBuilderStats.allocCalls;
  // A shader change waits for the next batch: the queued one is drawn with
  // the old shader, and this one starts with the new one.
  Shader_ApplyPending();
  if (n < 0) n = 0;
  if (texture != b.texture || type != b.type || format != b.format || g_RenderStateManager.AnyDirty() != 0 ||
      b.flushAfter || b.count + uint32_t(n) > b.capacity || mayClip != b.mayClip ||
      (mayClip && b.count + uint32_t(n) > kClippedBatchVerts)) {
    const uint32_t c0 = b.count;
    const bool overflowed = c0 + uint32_t(n) > b.capacity;
    VertexBuilder_Flush();
    b.type = type;
    b.texture = texture;
    b.format = format;
    b.stride = VertexBuilder_FormatStride(format);
    b.flushAfter = type == ePrim_LineStrip || type == ePrim_TriangleStrip || type == ePrim_TriangleFan;
    b.mayClip = mayClip;
    // After an overflow the buffer grows to hold the previous batch and this
    // request together, so the same batch next frame fits.
    const uint64_t k = overflowed && c0 + uint32_t(n) <= uint32_t(kVBMaxVerts) ? c0 : 0;
    const uint64_t needed = (k + uint64_t(n)) * b.stride;
    if (needed > b.size) {
      const uint32_t size = VBNextPowerOfTwo(std::max(needed, kVBFirstBufferSize));
      b.buffer = static_cast<uint8_t*>(MemoryManager_Realloc(b.buffer, size, __FILE__, __LINE__));
      b.size = size;
    }
    b.capacity = b.size / b.stride;
  }
  uint8_t* p = b.buffer + size_t(b.count) * b.stride;
  b.count += uint32_t(n);
  return p;
}

void VertexBuilder_SetCircleQuads(bool on) { s_vbCircles.on = on; }
void VertexBuilder_SetPixelShortcuts(bool on) { s_vbPixelShortcuts = on; }

void VertexBuilder_SetCircleTable(int precision, const float* cos, const float* sin) {
  if (precision < 4 || precision > 64 || precision % 4 != 0) return;
  if (g_VertexBatch.type == ePrim_CircleQuads && precision != s_vbCircles.precision) VertexBuilder_Flush();
  s_vbCircles.precision = precision;
  std::copy(cos, cos + precision / 4 + 1, s_vbCircles.cos);
  std::copy(sin, sin + precision / 4 + 1, s_vbCircles.sin);
}

uint8_t* VertexBuilder_AllocCircleQuads(D3DTexture* texture, int circles, bool mayClip) {
  if (!s_vbCircles.on || s_vbCircles.precision == 0 || !GR_D3D_GetDevice()) return nullptr;
  Shader_ApplyPending();
  if (g_CurrentShader) return nullptr;
  const D3DTexture* target = g_RenderTargetStack[g_RenderTargetDepth].colour[0];
  if (target && target->gpu && (target->gpu->gpuFlags & kD3DGPU_Multisampled)) return nullptr;
  const DeviceStateBlock& state = StateManager::GetBlock();
  if (!BuiltinShaders_SelectCircle(s_vbCircles.precision, s_vbCircles.cos, s_vbCircles.sin, state.alphaTestEnable,
                                   state.fogEnable, state.colourWriteMask))
    return nullptr;
  return VertexBuilder_AllocVerts(ePrim_CircleQuads, texture, eVertexFormat_TexColour, 6 * circles, mayClip);
}

bool VertexBuilder_MayClip(float x1, float y1, float x2, float y2, float z) {
  if (ShaderProgram_Current()) return true;
  // The clip coordinates of the box's corners (p x M, D3D's volume: x and y
  // in [-w, w], z in [0, w]). They are linear in the position, so the box is
  // inside when its corners are.
  const float* m = GR_D3D_GetMatrixPtr(eMatrix_WorldViewProjection);
  constexpr float kMargin = 1.0f / 1024.0f;  // of w, for rounding in the device's transform
  const float xs[2] = {x1, x2}, ys[2] = {y1, y2};
  for (float x : xs) {
    for (float y : ys) {
      const float cx = x * m[0] + y * m[4] + z * m[8] + m[12];
      const float cy = x * m[1] + y * m[5] + z * m[9] + m[13];
      const float cz = x * m[2] + y * m[6] + z * m[10] + m[14];
      const float cw = x * m[3] + y * m[7] + z * m[11] + m[15];
      const float limit = cw * (1.0f - kMargin);
      // Written so that a NaN counts as outside.
      if (!(cw > 0.0f && std::fabs(cx) < limit && std::fabs(cy) < limit && cz > cw * kMargin && cz < limit))
        return true;
    }
  }
  return false;
}

void VertexBuilder_UnallocVerts(int n) {
  VertexBatch& b = g_VertexBatch;
  if (n <= 0) return;
  b.count = uint32_t(n) >= b.count ? 0 : b.count - uint32_t(n);
}

void VertexBuilder_ForgetTexture(D3DTexture* texture) {
  if (texture && g_VertexBatch.texture == texture) g_VertexBatch.texture = nullptr;
}

// ---------------------------------------------------------------------------
// Submission through the ring.

namespace {

// What a batch's vertices tell about its pixels under the built-in shaders:
// `opaque`, every pixel comes out with alpha exactly 1 (all vertex alphas 255
// and, when textured, every texel the draw can sample has alpha 255), so the
// usual blends give the source colour unchanged and blending can be off;
// `untinted`, every vertex colour is opaque white, so the texel need not be
// multiplied by it.
struct VBLook {
  bool opaque = false;
  bool untinted = false;
};
VBLook s_vbLook;

VBLook VBLookAt(const VertexBatch& b) {
  VBLook look;
  int colourAt = -1, uvAt = -1;
  switch (b.format) {
    case eVertexFormat_Colour: colourAt = 12; break;
    case eVertexFormat_TexColour: colourAt = 8, uvAt = 0; break;
    case eVertexFormat_NormalTexColour: colourAt = 24, uvAt = 28; break;
    default: return look;
  }
  // A circle quad's texture coordinates place the pixel in the circle; its
  // colour is the vertex colour alone.
  if (b.type == ePrim_CircleQuads) uvAt = -1;
  if (b.count == 0) return look;
  uint32_t all = 0xFFFFFFFFu;
  uint32_t any = 0;
  float u0 = 0.0f, v0 = 0.0f, u1 = 0.0f, v1 = 0.0f;
  const uint8_t* p = b.buffer;
  for (uint32_t i = 0; i < b.count; ++i, p += b.stride) {
    uint32_t colour;
    std::memcpy(&colour, p + colourAt, 4);
    all &= colour;
    any |= ~colour;
    if (uvAt >= 0) {
      float uv[2];
      std::memcpy(uv, p + uvAt, 8);
      if (i == 0) {
        u0 = u1 = uv[0];
        v0 = v1 = uv[1];
      } else {
        u0 = std::min(u0, uv[0]), u1 = std::max(u1, uv[0]);
        v0 = std::min(v0, uv[1]), v1 = std::max(v1, uv[1]);
      }
    }
  }
  look.untinted = uvAt >= 0 && any == 0;
  if ((all >> 24) != 0xFF) return look;
  if (uvAt < 0) {
    look.opaque = true;
    return look;
  }
  D3DTexture* t = b.texture;
  if (!t || !t->gpu || (t->gpu->gpuFlags & kD3DGPU_MipsBuilt)) return look;
  // The texels the draw can sample: point sampling takes the texel under
  // each pixel's coordinates, which lie inside the vertices' range (a few
  // units in the last place allowed for rounding); filtering also reads one
  // texel beyond.
  const DeviceSamplerState& sampler = StateManager::GetBlock().samplers[s_vbRing.baseStage];
  const bool filtered = sampler.magFilter == 1 || sampler.minFilter == 1 || sampler.mipFilter == 2;
  const float w = float(t->gpu->desc.width), h = float(t->gpu->desc.height);
  const float ex = w * 0x1p-22f, ey = h * 0x1p-22f;
  if (!(u0 >= 0.0f && v0 >= 0.0f && u1 <= 1.0f && v1 <= 1.0f)) return look;  // also NaN
  int32_t x0 = int32_t(std::floor(u0 * w + ex)), x1 = int32_t(std::ceil(u1 * w - ex));
  int32_t y0 = int32_t(std::floor(v0 * h + ey)), y1 = int32_t(std::ceil(v1 * h - ey));
  if (filtered) --x0, --y0, ++x1, ++y1;
  x1 = std::max(x1, x0 + 1);
  y1 = std::max(y1, y0 + 1);
  look.opaque = GR_Texture_RegionOpaque(t, x0, y0, x1, y1);
  return look;
}

void VBAppend(GPUVertexBuffer* record) {
  if (!s_vbRing.head) {
    s_vbRing.head = record;
    return;
  }
  GPUVertexBuffer* last = s_vbRing.head;
  while (last->next) last = last->next;
  last->next = record;
}

// A ring record with room for `bytes` at a stride-aligned offset: the current
// one, else the first one after it that was last written in an earlier frame,
// else a new one. Null when no buffer could be made.
GPUVertexBuffer* VBChooseRecord(IGPUDevice* device, uint32_t bytes, uint32_t stride, int32_t format) {
  if (GPUVertexBuffer* cur = s_vbRing.current) {
    const uint64_t aligned = (uint64_t(cur->offset) + stride - 1) / stride * stride;
    if (aligned + bytes <= cur->size) {
      cur->offset = uint32_t(aligned);
      return cur;
    }
    for (GPUVertexBuffer* r = cur->next ? cur->next : s_vbRing.head; r != cur; r = r->next ? r->next : s_vbRing.head) {
      if (r->size >= bytes && r->lastFrame + 1 <= s_vbRing.frame) {
        r->offset = 0;
        s_vbRing.current = r;
        return r;
      }
    }
  }
  uint32_t size = std::max(kVBMinBufferSize, bytes);
  size -= size % stride;
  GPUVertexBuffer* r = new GPUVertexBuffer;
  r->kind = kVBRingKind;
  r->format = format;
  r->stride = stride;
  r->size = size;
  r->buffer = device->CreateVertexBuffer(size, GPUBufferUsage::Dynamic, nullptr);
  if (!GR_D3D_CHECK(r->buffer, "GR_D3D_Device->CreateBuffer")) {
    delete r;
    return nullptr;
  }
  // A new record counts as last used long ago, so it is written with discard.
  VBAppend(r);
  s_vbRing.current = r;
  return r;
}

}  // namespace

void VertexBuilder_Flush() {
  VertexBatch& b = g_VertexBatch;
  IGPUDevice* device = GR_D3D_GetDevice();
  if (b.type >= 0) {
    const bool fan = b.type == ePrim_TriangleFan;
    // A fan of fewer than 3 vertices has no triangle.
    uint32_t n = fan ? (b.count >= 3 ? 3 * (b.count - 2) : 0) : b.count;
    const uint32_t triangleVertices = n;
    // A triangle list of quads goes to a device that draws quad lists as
    // four vertices a quad.
    int type = fan ? ePrim_TriangleList : b.type;
    if (type == ePrim_TriangleList && s_vbRing.quadLists && s_vbRing.quadIndexing && device) {
      if (const int quads = VBQuadsOf(b.buffer, n, b.stride, &s_vbRing.fan)) {
        type = quads;
        n = n / 6 * 4;
      }
    }
    const uint32_t bytes = n * b.stride;
    GPUVertexBuffer* record = n > 0 && device ? VBChooseRecord(device, bytes, b.stride, b.format) : nullptr;
    if (record) {
      const uint8_t* data = type != b.type && !fan ? s_vbRing.fan.data() : b.buffer;
      if (fan) {
        // Triangles (first, i, i + 1) for i = 1 to count - 2.
        s_vbRing.fan.resize(bytes);
        uint8_t* out = s_vbRing.fan.data();
        for (uint32_t i = 1; i + 1 < b.count; ++i) {
          std::memcpy(out, b.buffer, b.stride);
          std::memcpy(out + b.stride, b.buffer + size_t(i) * b.stride, size_t(2) * b.stride);
          out += size_t(3) * b.stride;
        }
        data = s_vbRing.fan.data();
      }
      const GPUWriteMode mode = record->offset != 0 ? GPUWriteMode::NoOverwrite : GPUWriteMode::Discard;
      record->lastFrame = s_vbRing.frame;
      device->WriteVertexBuffer(record->buffer, record->offset, data, bytes, mode);
      GR_Texture_SetStage(s_vbRing.baseStage, b.texture);
      s_vbLook = ShaderProgram_Current() || !s_vbPixelShortcuts ? VBLook{} : VBLookAt(b);
      GR_D3D_Draw(type, int(n), record->offset, b.format, record->buffer);
      s_vbLook = VBLook{};
      record->offset += bytes;
      g_VertexBuilderStats.vertices += triangleVertices;
      ++g_VertexBuilderStats.batches;
    }
    b.count = 0;
    b.type = -1;
    b.flushAfter = true;
  }
  // The batch was queued under the old states: it is drawn before the new
  // ones are applied.
  g_RenderStateManager.Flush();
}

void VertexBuilder_EndFrame() {
  ++s_vbRing.frame;
  g_VertexBatch.type = -1;
  g_VertexBatch.count = 0;
  g_VertexBuilderStats.vertices = 0;
}

void VertexBuilder_DropPending() {
  g_VertexBatch.type = -1;
  g_VertexBatch.count = 0;
  g_VertexBatch.texture = nullptr;
  g_VertexBatch.flushAfter = true;
}

// ---------------------------------------------------------------------------
// Draws.

namespace {

GPUPrimitive VBTopology(int type) {
  switch (type) {
    case ePrim_LineList: return GPUPrimitive::LineList;
    case ePrim_LineStrip: return GPUPrimitive::LineStrip;
    case ePrim_TriangleList:
    case ePrim_CircleQuads: return GPUPrimitive::TriangleList;
    case ePrim_TriangleStrip: return GPUPrimitive::TriangleStrip;
    case kVBPrimQuadList: return GPUPrimitive::QuadList;
    case kVBPrimQuadFanList: return GPUPrimitive::QuadFanList;
    default: return GPUPrimitive::PointList;
  }
}

}  // namespace

void GR_D3D_Draw(int type, int count, uint32_t offset, int32_t format, GPUBufferId buffer) {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device || count <= 0) return;
  VertexBuilder_FormatStride(format);  // reports an unknown custom format
  if (ShaderProgram* program = ShaderProgram_Current()) {
    // The game's shader reads none of the fixed-function constants; its own
    // buffers may sit at their slots, so the built-in shaders bind theirs
    // again when they next draw.
    StateManager::SetOpaqueSource(false);
    StateManager::Apply(false);
    if (!ShaderProgram_Bind(program, format, buffer, offset)) return;  // no layout: reported once, skipped
    StateManager::MarkDirty(kDirty_FixedFunction);
    device->Draw(VBTopology(type), 0, uint32_t(count));
    return;
  }
  const bool lighting = StateManager::GetBlock().lightingEnable;
  BuiltinShader shader = BuiltinShader::Untextured;
  GPULayoutId layout = s_vbLayouts.normalTexColour;
  if (format & eVertexFormat_CustomBit) {
    // The shader by the usages present: position and colour, with texture
    // coordinates, or with normals too.
    const VertexFormatRecord* record = VertexFormat_Find(format);
    shader = BuiltinShaders_ForUsage(record ? record->m_UsageMask : 0, lighting);
    layout = InputLayout_Get(format, &s_vbUserLayouts[static_cast<int>(shader)], kVBInputs, VBInputCount(shader));
  } else if (format == eVertexFormat_Colour) {
    layout = s_vbLayouts.colour;
  } else if (format == eVertexFormat_TexColour) {
    shader = BuiltinShader::Textured;
    layout = s_vbLayouts.texColour;
  } else if (format == eVertexFormat_NormalTexColour) {
    shader = BuiltinShaders_ForFormat(format, lighting);
  }
  if (!layout) {
    g_pDebugConsole->Output("Draw failed due to invalid input layout\n");
    return;
  }
  device->SetVertexBuffer(buffer, layout, offset);
  const DeviceStateBlock& state = StateManager::GetBlock();
  if (type == ePrim_CircleQuads) {
    const GPUShaderId circle = BuiltinShaders_SelectCircle(s_vbCircles.precision, s_vbCircles.cos, s_vbCircles.sin,
                                                           state.alphaTestEnable, state.fogEnable, state.colourWriteMask);
    if (!circle) return;  // the program was made when the quads were queued; only a lost device gets here
    device->SetShader(circle);
  } else {
    device->SetShader(
        BuiltinShaders_Select(shader, state.alphaTestEnable, state.fogEnable, !s_vbLook.untinted, state.colourWriteMask));
  }
  StateManager::SetOpaqueSource(s_vbLook.opaque);
  StateManager::Apply(true);
  device->Draw(VBTopology(type), 0, uint32_t(count));
}

// ---------------------------------------------------------------------------
// Clears.

void GR_D3D_Clear(uint32_t colour, float depth, uint32_t flags) {
  IGPUDevice* device = GR_D3D_GetDevice();
  flags &= 3;
  if (!device || flags == 0) return;
  const RenderTargetEntry& top = g_RenderTargetStack[g_RenderTargetDepth];
  D3DTexture* targets[kRenderTargetSlots];
  int count = 0;
  for (D3DTexture* t : top.colour) {
    if (!t) continue;
    if (!t->gpu) SetupD3DTexture(t, -1);
    targets[count++] = t;
  }
  int tw = 0, th = 0;
  if (count > 0 && targets[0]->gpu) {
    tw = targets[0]->gpu->desc.width;
    th = targets[0]->gpu->desc.height;
  } else {
    device->GetBackBufferSize(&tw, &th);
  }
  const GRRect& vp = g_DeviceViewport;
  if (vp.x == 0 && vp.y == 0 && vp.width == tw && vp.height == th) {
    const float rgba[4] = {float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                           float((colour >> 16) & 0xFF) / 255.0f, float(colour >> 24) / 255.0f};
    StateManager::Save();
    uint32_t deviceFlags = 0;
    if (flags & 1) deviceFlags |= GPU_CLEAR_COLOUR;
    if (flags & 2) deviceFlags |= GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL;
    device->Clear(deviceFlags, rgba, 1.0f, 0);
    StateManager::Restore();
    return;
  }

  // Only the viewport: a quad over the whole clip space in the clear colour,
  // written without blending, culling or alpha test.
  VertexBuilder_Flush();
  float saved[3][16];
  GR_D3D_GetMatrix(eMatrix_World, saved[0]);
  GR_D3D_GetMatrix(eMatrix_View, saved[1]);
  GR_D3D_GetMatrix(eMatrix_Projection, saved[2]);
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrices(kIdentity, kIdentity, kIdentity);
  StateManager::Save();
  StateManager::SetRenderState(eRS_CullMode, 0);
  StateManager::SetRenderState(eRS_AlphaTestEnable, 0);
  StateManager::SetRenderState(eRS_AlphaBlendEnable, 0);
  StateManager::SetRenderState(eRS_ColourWriteEnable, (flags & 1) ? 15 : 0);
  if (flags & 2) {
    StateManager::SetRenderState(eRS_ZEnable, 1);
    StateManager::SetRenderState(eRS_ZFunc, 8);
    StateManager::SetRenderState(eRS_ZWriteEnable, 1);
  } else {
    StateManager::SetRenderState(eRS_ZEnable, 0);
  }
  const bool pushed = count > 1 && GR_D3D_PushRenderTargets();
  const int passes = std::max(count, 1);
  for (int i = 0; i < passes; ++i) {
    if (count > 1) GR_D3D_SetRenderTarget(0, targets[i]);
    struct ClearVertex {
      float x, y, z;
      uint32_t colour;
    };
    static_assert(sizeof(ClearVertex) == eVertexFormat_Colour);
    auto* v = reinterpret_cast<ClearVertex*>(VertexBuilder_AllocVerts(ePrim_TriangleStrip, nullptr, eVertexFormat_Colour, 4));
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int c = 0; c < 4; ++c) v[c] = ClearVertex{corners[c][0], corners[c][1], depth, colour};
    VertexBuilder_Flush();
  }
  if (pushed) GR_D3D_PopRenderTargets();
  GR_D3D_SetMatrices(saved[0], saved[1], saved[2]);
  StateManager::Restore();
}

// ---------------------------------------------------------------------------
// Frozen vertex buffers.

bool GPUVertexBuffer::Create(int32_t formatId, int32_t count, uint32_t flags) {
  format = formatId;
  stride = VertexBuilder_FormatStride(formatId);
  kind = flags;
  size = uint32_t(std::max(count, 0)) * stride;
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return true;
  buffer = device->CreateVertexBuffer(size, (flags & 4) ? GPUBufferUsage::Dynamic : GPUBufferUsage::Static, nullptr);
  GR_D3D_CHECK(buffer, "GR_D3D_Device->CreateBuffer");
  return true;
}

void GPUVertexBuffer::Update(const void* bytes, uint32_t length) {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!buffer || !device) return;
  device->WriteVertexBuffer(buffer, 0, bytes, std::min(length, size), GPUWriteMode::Discard);
}

void GPUVertexBuffer::Release() {
  if (IGPUDevice* device = GR_D3D_GetDevice(); device && buffer) device->DestroyVertexBuffer(buffer);
  buffer = GPUBufferId{};
}

void VertexBuilder_SubmitBuffer(int type, int count, uint32_t offset, int32_t format, D3DTexture* texture,
                                GPUVertexBuffer* record) {
  if (!record) return;
  Shader_ApplyPending();
  VertexBuilder_Flush();
  GR_Texture_SetStage(s_vbRing.baseStage, texture);
  GR_D3D_Draw(type, count, offset, format, record->buffer);
  ++g_VertexBuilderStats.batches;
}

// ---------------------------------------------------------------------------
// Shaders and layouts.

void VertexBuilder_CreateShaders() {
  VertexBuilder_ReleaseAll();
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return;
  s_vbRing.quadLists = device->GetCaps().quadLists;
  BuiltinShaders_Create();
  const GPUVertexElement e36[] = {
      {GPUSemantic::Position, 0, GPUElementType::Float3, 0},
      {GPUSemantic::Normal, 0, GPUElementType::Float3, 12},
      {GPUSemantic::Colour, 0, GPUElementType::Colour, 24},
      {GPUSemantic::TexCoord, 0, GPUElementType::Float2, 28},
  };
  const GPUVertexElement e16[] = {
      {GPUSemantic::Position, 0, GPUElementType::Float3, 0},
      {GPUSemantic::Colour, 0, GPUElementType::Colour, 12},
  };
  const GPUVertexElement e24[] = {
      {GPUSemantic::Position, 0, GPUElementType::Float3, 12},
      {GPUSemantic::Colour, 0, GPUElementType::Colour, 8},
      {GPUSemantic::TexCoord, 0, GPUElementType::Float2, 0},
  };
  s_vbLayouts.normalTexColour = device->CreateVertexLayout({e36, 4, 36});
  GR_D3D_CHECK(s_vbLayouts.normalTexColour, "GR_D3D_Device->CreateInputLayout");
  s_vbLayouts.colour = device->CreateVertexLayout({e16, 2, 16});
  GR_D3D_CHECK(s_vbLayouts.colour, "GR_D3D_Device->CreateInputLayout");
  s_vbLayouts.texColour = device->CreateVertexLayout({e24, 3, 24});
  GR_D3D_CHECK(s_vbLayouts.texColour, "GR_D3D_Device->CreateInputLayout");
}

void VertexBuilder_ReleaseAll() {
  IGPUDevice* device = GR_D3D_GetDevice();
  for (GPUVertexBuffer* r = s_vbRing.head; r;) {
    GPUVertexBuffer* next = r->next;
    r->Release();
    delete r;
    r = next;
  }
  s_vbRing.head = s_vbRing.current = nullptr;
  s_vbRing.quadLists = false;
  BuiltinShaders_Release();
  if (device) {
    for (GPULayoutId id : {s_vbLayouts.colour, s_vbLayouts.texColour, s_vbLayouts.normalTexColour})
      if (id) device->DestroyVertexLayout(id);
  }
  s_vbLayouts = VBLayouts{};
  for (InputLayoutCache& cache : s_vbUserLayouts) InputLayout_ReleaseCache(&cache);
}
