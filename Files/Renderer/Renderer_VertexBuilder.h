// The vertex builder: every primitive the engine draws is written by its
// caller straight into vertex memory handed out here. Consecutive requests of
// the same primitive type, texture and vertex format pile up in one pending
// batch while no render state changed; the batch is submitted as one draw
// through a ring of dynamic device vertex buffers when an incompatible request
// comes, at any explicit flush (matrix, viewport, target, stage or shader
// changes flush first) and at the end of the frame.
//
// Ring buffers are appended to within a frame (no-overwrite writes) and only
// restarted (discard) when last used in an earlier frame, so a frame never
// waits for the device; when none has room a new one is added.
//
// Primitive types: 1 point list, 2 line list, 3 line strip, 4 triangle list,
// 5 triangle strip, 6 triangle fan (expanded to a triangle list at submission;
// strips and fans never continue into a later request).
// Vertex formats: the built-in ones are named by their stride: 16 (position,
// colour), 24 (texture coordinate, colour, position) and 36 (position, normal,
// colour, texture coordinate); custom formats have ids with bit 24 set.
//
// Shapes that may reach outside the clip volume (VertexBuilder_MayClip) are
// kept in batches of their own, at most kClippedBatchVerts vertices each:
// a software rasteriser sends a whole draw through its slow clipping path
// (whose cost grows with the square of the draw's vertices there) when one
// vertex of it lies outside, so a long batch of shapes well inside must not
// carry one that crosses the edge. The triangles and their order are the
// same either way; only the draws they are split into differ. (Gathering
// one-colour shapes that cross the edge into a draw beside their batch,
// which takes a frame of the game from 207 draws to 39, was measured slower
// on llvmpipe: its clipping costs more in the longer draws than the draws
// saved.)
//
// Main thread only. The pointer AllocVerts returns is valid until the next
// builder call; callers write exactly the vertices they asked for.
#pragma once

#include <cstdint>

#include "GPU/GPU.h"

struct D3DTexture;

enum : int {
  ePrim_PointList = 1,
  ePrim_LineList = 2,
  ePrim_LineStrip = 3,
  ePrim_TriangleList = 4,
  ePrim_TriangleStrip = 5,
  ePrim_TriangleFan = 6,
  // The builder's own: a triangle list of circle quads (see
  // VertexBuilder_AllocCircleQuads); never a script's kind.
  ePrim_CircleQuads = 102,
};

enum : int {
  eVertexFormat_Colour = 16,         // position x, y, z; colour
  eVertexFormat_TexColour = 24,      // u, v; colour; position x, y, z
  eVertexFormat_NormalTexColour = 36,  // position; normal; colour; u, v
  eVertexFormat_CustomBit = 0x1000000,
};

// A device vertex buffer: the builder's ring and frozen user vertex buffers.
struct GPUVertexBuffer {
  GPUVertexBuffer* next = nullptr;
  uint32_t kind = 0;  // 2 for the ring; a frozen buffer's creation flags
  GPUBufferId buffer;
  int32_t format = 0;
  uint32_t stride = 0;
  uint32_t offset = 0;  // write offset in bytes
  uint32_t size = 0;    // bytes
  uint64_t lastFrame = 0;  // frame counter at the last write

  // Flag 0x4: rewritten often (dynamic); otherwise written once or rarely.
  bool Create(int32_t format, int32_t count, uint32_t flags);
  void Update(const void* bytes, uint32_t length);
  void Release();
};

// The pending batch.
struct VertexBatch {
  int32_t type = -1;  // -1: no batch
  D3DTexture* texture = nullptr;
  int32_t format = 0;
  uint32_t stride = 0;
  uint32_t count = 0;
  bool flushAfter = false;  // the next request starts a new batch
  bool mayClip = false;     // holds shapes that may reach outside the clip volume
  uint8_t* buffer = nullptr;
  uint32_t size = 0;      // bytes
  uint32_t capacity = 0;  // vertices of the current stride
};
extern VertexBatch g_VertexBatch;

struct VertexBuilderStats {
  uint32_t allocCalls = 0;  // this frame (the debug overlay zeroes them)
  uint32_t batches = 0;
  uint32_t vertices = 0;    // vertices submitted this frame
};
extern VertexBuilderStats g_VertexBuilderStats;

uint8_t* VertexBuilder_AllocVerts(int type, D3DTexture* texture, int32_t format, int n);
// The same for a shape that may reach outside the clip volume (mayClip): it
// joins only a batch of such shapes (see the top of this file).
uint8_t* VertexBuilder_AllocVerts(int type, D3DTexture* texture, int32_t format, int n, bool mayClip);
// Whether anything of the box from (x1, y1) to (x2, y2) at depth z may fall
// outside the clip volume under the current world, view and projection
// (always true while a game shader, which places vertices its own way, is
// set). Conservative: a box near the edge counts as reaching it.
bool VertexBuilder_MayClip(float x1, float y1, float x2, float y2, float z);
constexpr uint32_t kClippedBatchVerts = 1024;
// Gives back the last n vertices of the batch (unused ones of the last request).
void VertexBuilder_UnallocVerts(int n);
// Submits the batch, then applies the pending render states. A triangle list
// made of quads (each six vertices two triangles with two vertices repeated,
// as the quad writers lay them out) goes to a device that draws quad lists
// as four vertices a quad: the same triangles, a third fewer vertices.
void VertexBuilder_Flush();
// Whether such batches are sent as quad lists (on unless a test turns it
// off to compare with the triangle lists).
void VertexBuilder_SetQuadIndexing(bool on);
// Filled one-colour circles and ellipses as one quad each instead of a fan of
// triangles: two triangles (six vertices of format 24, in the order the
// rectangles write them) over the shape's box, whose texture coordinates are
// the corners' places relative to the centre in radii; the circle program
// (BuiltinShaders_SelectCircle) keeps the pixels inside the polygon the
// circle table's chords make, so the pixels are the fan's but for those whose
// centre lies within the rasteriser's sub-pixel step of the polygon's edge
// (the fan's corners are snapped to that step, the quad's polygon is not). A
// software rasteriser sets up two triangles instead of the precision's 24
// and fewer partly covered blocks; it shades a few more pixels.
//
// Null (the caller draws the fan) when the quads cannot give the fan's
// pixels or cannot be drawn: a game's shader is set (it draws the fan's
// vertices its own way), the target is multisampled (the fan's edges are
// sampled several times a pixel), the circle program cannot be made, or the
// switch below is off. Applies a pending shader change first.
uint8_t* VertexBuilder_AllocCircleQuads(D3DTexture* texture, int circles, bool mayClip);
// The circle table the quads follow: precision (a multiple of 4 from 4 to
// 64) and its cos and sin entries 0 to precision / 4. A change draws the
// queued circle quads first.
void VertexBuilder_SetCircleTable(int precision, const float* cos, const float* sin);
// Whether circles may be drawn as quads (on unless a test turns it off to
// compare with the fans).
// The batch's two pixel shortcuts, on unless a test or a measurement turns
// them off (the picture is the same either way): a batch whose every pixel
// comes out opaque (vertex alphas 255 and, when textured, every texel it can
// sample of alpha 255, Renderer_Texture.h's opacity) draws with blending off
// under the blends that would give the source as it is; a textured batch all
// in opaque white takes the untinted program (Renderer_BuiltinShaders.h).
void VertexBuilder_SetPixelShortcuts(bool on);
void VertexBuilder_SetCircleQuads(bool on);
int VertexBuilder_MaxVerts();       // 16384: the run length callers split at
int VertexBuilder_MinBufferSize();  // 0x90000: smallest ring buffer, in bytes
void VertexBuilder_EndFrame();
// Forgets the pending batch without drawing it (the draws of a frame that an
// error cut short, when the run ends).
void VertexBuilder_DropPending();
uint64_t VertexBuilder_FrameCounter();
// The stage the batch's texture is bound to (0, or the current shader's base
// texture sampler).
void VertexBuilder_SetBaseTextureStage(int stage);
int VertexBuilder_GetBaseTextureStage();
// The pending batch no longer draws with this texture (it is being freed or
// flushed).
void VertexBuilder_ForgetTexture(D3DTexture* texture);
// Creates the built-in shader set and input layouts (releasing them first).
void VertexBuilder_CreateShaders();
// Releases the ring, the built-in shader set and the layout caches.
void VertexBuilder_ReleaseAll();
// The ring's records, head first (for the frame statistics and tests).
const GPUVertexBuffer* VertexBuilder_RingHead();

// Draws `count` vertices of `buffer` from byte `offset` with the shaders and
// layout of the format (or the game's current shader).
void GR_D3D_Draw(int type, int count, uint32_t offset, int32_t format, GPUBufferId buffer);
// Clears the bound targets (flags: 1 colour, 2 depth and stencil); colour is
// 0xAABBGGRR. Covers only the viewport when the viewport is not the whole target.
void GR_D3D_Clear(uint32_t colour, float depth, uint32_t flags);
// Draws a frozen vertex buffer.
void VertexBuilder_SubmitBuffer(int type, int count, uint32_t offset, int32_t format, D3DTexture* texture,
                                GPUVertexBuffer* buffer);

// Bytes of one vertex of a format (1 for an unknown custom format, with a debug
// message).
uint32_t VertexBuilder_FormatStride(int32_t format);
bool VertexBuilder_HasPositionAndColour(uint32_t usageMask);  // (mask & 6) == 6
bool VertexBuilder_CanDrawFrozen(int type);                  // every type but fans
bool VertexBuilder_SupportsFrozen();
