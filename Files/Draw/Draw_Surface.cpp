// Surfaces and the render-target stack (see Draw_Surface.h).
//
// Sections: formats; the surface table; creation, resizing and freeing;
// queries; drawing; read-back; the render-target stack; texture pixels.
#include "Draw/Draw_Surface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Base/Base_Console.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Bitmap.h"
#include "Draw/Draw_Quad.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_View.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"

// Keeps a table from surface id to record and, beside it, a stack of saved drawing state for
// render targets. Creation enters a record, asks the texture layer for a render-target slot and
// stores that slot's index; drawing, queries and read-back look the record up by id and pass its
// texture slot on. g_SurfaceMRT holds what is bound now, and Surface_SetTarget and
// Surface_ResetTarget change it together with g_SurfaceStack and the device's own target stack. A
// surface's texture must be released before its record is deleted or refilled, because the release
// also unbinds it.
int32_t g_SurfaceIdCounter = 0;
int32_t g_ApplicationSurface = kApplicationSurfaceNone;
int32_t g_ApplicationSurfaceWidth = 1;
int32_t g_ApplicationSurfaceHeight = 1;
int32_t g_SurfaceMRT[kSurfaceTargetSlots] = {-1, -1, -1, -1};
SurfaceStack g_SurfaceStack;

// ---------------------------------------------------------------------------
// Formats.

namespace {

struct SurfaceFormatInfo {
  int32_t code;
  const char* name;
  int32_t bytesPerPixel;
};

// The sizes have to agree with BytesPerPixelOf in Draw_Texture.cpp, which holds them again as a
// switch and uses them to tell raw pixels from a stored image. A new format needs an entry in both
// places.
constexpr SurfaceFormatInfo kSurfaceFormats[] = {
    {eSurfaceFormat_RGBA8, "surface_rgba8unorm", 4},   {eSurfaceFormat_R16F, "surface_r16float", 2},
    {eSurfaceFormat_R32F, "surface_r32float", 4},      {eSurfaceFormat_RGBA4, "surface_rgba4unorm", 2},
    {eSurfaceFormat_R8, "surface_r8unorm", 1},         {eSurfaceFormat_RG8, "surface_rg8unorm", 2},
    {eSurfaceFormat_RGBA16F, "surface_rgba16float", 8}, {eSurfaceFormat_RGBA32F, "surface_rgba32float", 16},
};

const SurfaceFormatInfo* FindSurfaceFormat(int32_t code) {
  for (const SurfaceFormatInfo& f : kSurfaceFormats)
    if (f.code == code) return &f;
  return nullptr;
}

}  // namespace

bool Surface_IsValidFormat(int32_t format) { return FindSurfaceFormat(format) != nullptr; }

const char* Surface_GetFormatName(int32_t format) {
  const SurfaceFormatInfo* f = FindSurfaceFormat(format);
  return f ? f->name : "surface_unknown";
}

int32_t Surface_GetBytesPerPixel(int32_t format) {
  const SurfaceFormatInfo* f = FindSurfaceFormat(format);
  return f ? f->bytesPerPixel : 1;
}

bool Surface_IsFormatSupported(int32_t format) { return GR_D3D_IsFormatSupported(format); }

// ---------------------------------------------------------------------------
// The surface table: 128 buckets (id & 127), each a list kept in insertion
// order.

namespace {

// The table owns both the node and its record. The record is allocated apart from the node, so its
// address stays the same until SurfaceMap_Delete runs for the id.
struct SurfaceNode {
  int32_t id;
  SurfaceRecord* record;
  SurfaceNode* next;
};

// Both pointers are null in an empty bucket. The last one is kept so that an insert at the end
// needs no walk.
struct SurfaceBucket {
  SurfaceNode* first = nullptr;
  SurfaceNode* last = nullptr;
};

SurfaceBucket s_surfaceBuckets[kSurfaceBuckets];

// The mask works as a modulo only because kSurfaceBuckets is a power of two: id 130 gives 130 &
// 127 = 2. The unsigned cast keeps the index in range for negative ids as well; -1 looks in bucket
// 127.
SurfaceBucket& BucketOf(int32_t id) { return s_surfaceBuckets[static_cast<uint32_t>(id) & (kSurfaceBuckets - 1)]; }

SurfaceNode* FindSurfaceNode(int32_t id) {
  for (SurfaceNode* n = BucketOf(id).first; n; n = n->next)
    if (n->id == id) return n;
  return nullptr;
}

// Does not look for a node that already has the id. Surface_Create calls it only for an id without
// a record; a duplicate would stay hidden behind the first node, since lookups stop at the first
// match.
void SurfaceMap_Insert(int32_t id, SurfaceRecord* record) {
  SurfaceBucket& b = BucketOf(id);
  auto* node = new SurfaceNode{id, record, nullptr};
  if (b.last) {
    b.last->next = node;
  } else {
    b.first = node;
  }
  b.last = node;
}

// Unlinks the id's first node and frees it with its record.
void SurfaceMap_Delete(int32_t id) {
  SurfaceBucket& b = BucketOf(id);
  SurfaceNode* previous = nullptr;
  for (SurfaceNode* n = b.first; n; previous = n, n = n->next) {
    if (n->id != id) continue;
    (previous ? previous->next : b.first) = n->next;
    // When the tail goes, last moves back to the previous node, or to null if the bucket is now
    // empty. Otherwise the next insert would write through a freed node.
    if (b.last == n) b.last = previous;
    // Only the record's memory goes here, not the texture slot it names, so Surface_ReleaseTexture
    // has to run first.
    delete n->record;
    delete n;
    return;
  }
}

// The second test keeps the sentinel from passing as a surface: while there is no application
// surface, g_ApplicationSurface itself equals kApplicationSurfaceNone.
bool IsApplicationSurface(int32_t id) { return id == g_ApplicationSurface && id != kApplicationSurfaceNone; }

void SetApplicationSurfaceSize(int32_t id, int32_t width, int32_t height) {
  if (!IsApplicationSurface(id)) return;
  g_ApplicationSurfaceWidth = width;
  g_ApplicationSurfaceHeight = height;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation, resizing and freeing.

int32_t Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
  SurfaceRecord* record = nullptr;
  if (id < 0) {
    // The search starts at the counter and steps over ids that have a record. With the counter at
    // 5 and ids 5 and 6 taken, the surface gets 7 and the counter becomes 8.
    id = g_SurfaceIdCounter;
    while (id < INT32_MAX && Surface_Exists(id)) ++id;
    // Ids are never reused: once the counter has run out, no surface is made.
    if (id == INT32_MAX) return -1;
    g_SurfaceIdCounter = id + 1;
    // The record enters the table with texture -1 before its texture is made, so the failure path
    // below can drop a new surface and a re-made one in the same way.
    record = new SurfaceRecord{id, -1, 0, 0};
    SurfaceMap_Insert(id, record);
  } else {
    // A re-made surface keeps its record, and the new slot index overwrites the old one. The old
    // texture must have been released by then, as Surface_Resize does.
    record = Surface_GetRecord(id);
    if (!record) return -1;
  }
  // This also fails for a width or height that is not above 0 or that passes
  // kTextureAbsoluteMaxSize. The record is then deleted, so a SurfaceRecord pointer taken earlier
  // is no longer good.
  const int32_t texture = Texture_CreateRenderTarget(width, height, true, 0, format);
  if (texture < 0) {
    SurfaceMap_Delete(id);
    SetApplicationSurfaceSize(id, 1, 1);
    return -1;
  }
  record->texture = texture;
  record->width = width;
  record->height = height;
  SetApplicationSurfaceSize(id, width, height);
  return id;
}

SurfaceRecord* Surface_ReleaseTexture(int32_t id) {
  SurfaceRecord* record = Surface_GetRecord(id);
  if (!record) return nullptr;
  bool target = false;
  for (int32_t slot : g_SurfaceMRT) target = target || slot == id;
  // The pop comes while the texture still exists, so the device goes back to its earlier targets
  // before this one is freed. The depth test avoids the run-time error of popping an empty stack.
  if (target && g_SurfaceStack.depth > 0) Surface_ResetTarget();
  // A slot the pop did not restore (an extra slot set with nothing pushed)
  // lets go of the texture, so no binding outlives it.
  for (int32_t slot = 0; slot < kSurfaceTargetSlots; ++slot) {
    if (g_SurfaceMRT[slot] != id) continue;
    g_SurfaceMRT[slot] = -1;
    if (GR_D3D_GetDevice()) GR_D3D_SetRenderTarget(slot, nullptr);
  }
  // Texture_Free ignores -1, so a second release does nothing. The index has to be reset because
  // slots are reused and the old number may soon belong to another texture.
  Texture_Free(record->texture);
  record->texture = -1;
  return record;
}

void Surface_Free(int32_t id, bool force) {
  if (!force && IsApplicationSurface(id)) return;
  // Vertices already built may still use this surface's texture, so they are sent off before it is
  // freed.
  VertexBuilder_Flush();
  Surface_ReleaseTexture(id);
  SurfaceMap_Delete(id);
}

void Surface_FreeAll() {
  // Every texture is released while all records are still in the table, since a release can pop
  // the target stack. Deleting within this walk would also free the node whose next pointer the
  // loop is about to read.
  for (SurfaceBucket& b : s_surfaceBuckets)
    for (SurfaceNode* n = b.first; n; n = n->next) Surface_ReleaseTexture(n->id);
  for (SurfaceBucket& b : s_surfaceBuckets) {
    while (b.first) SurfaceMap_Delete(b.first->id);
  }
  g_ApplicationSurface = kApplicationSurfaceNone;
  g_ApplicationSurfaceWidth = g_ApplicationSurfaceHeight = 1;
}

bool Surface_Resize(int32_t id, int32_t width, int32_t height) {
  // Saved entries count as well as the bound slots, because a later reset puts the saved ids back.
  if (Surface_IsOnTargetStack(id)) {
    Runtime_Error(
        "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface "
        "stack.");
    return false;
  }
  VertexBuilder_Flush();
  SurfaceRecord* record = Surface_ReleaseTexture(id);
  if (!record) return false;
  record->width = record->height = 0;
  SetApplicationSurfaceSize(id, 1, 1);
  // This takes the existing-id path of Surface_Create. If the new texture cannot be made, that
  // call deletes the record, so a failed resize leaves no surface under this id.
  return Surface_Create(width, height, id, eSurfaceFormat_RGBA8) >= 0;
}

// ---------------------------------------------------------------------------
// Queries.

SurfaceRecord* Surface_GetRecord(int32_t surface) {
  const SurfaceNode* node = FindSurfaceNode(surface);
  return node ? node->record : nullptr;
}

bool Surface_Exists(int32_t surface) { return Surface_GetRecord(surface) != nullptr; }

int32_t Surface_GetTexture(int32_t surface) {
  const SurfaceRecord* record = Surface_GetRecord(surface);
  return record ? record->texture : -1;
}

// The application surface's id is stored only after Surface_Create returns
// it, so its first texture cannot set the size globals: a record with a
// texture answers for itself.
int32_t Surface_GetWidth(int32_t surface) {
  const SurfaceRecord* record = Surface_GetRecord(surface);
  if (IsApplicationSurface(surface) && !(record && record->texture >= 0)) return g_ApplicationSurfaceWidth;
  return record ? record->width : -1;
}

int32_t Surface_GetHeight(int32_t surface) {
  const SurfaceRecord* record = Surface_GetRecord(surface);
  if (IsApplicationSurface(surface) && !(record && record->texture >= 0)) return g_ApplicationSurfaceHeight;
  return record ? record->height : -1;
}

int32_t Surface_GetFormat(int32_t surface) {
  const SurfaceRecord* record = Surface_GetRecord(surface);
  // A released surface has a record but texture -1, and a slot that only shows a lent fallback
  // gives null here, so both report 0.
  const D3DTexture* texture = record ? Texture_GetNativeTexture(record->texture) : nullptr;
  return texture ? texture->format : 0;
}

int32_t Surface_CountExisting() {
  int32_t count = 0;
  for (const SurfaceBucket& b : s_surfaceBuckets)
    for (const SurfaceNode* n = b.first; n; n = n->next) count += n->record != nullptr;
  return count;
}

// ---------------------------------------------------------------------------
// Drawing.

namespace {

// Pi / 180: angles reach the texture calls in radians, so 90 degrees becomes about 1.5708.
constexpr float kSurfaceDegToRad = 0.017453292f;

}  // namespace

void Surface_Draw(int32_t id, float x, float y) {
  if (const SurfaceRecord* r = Surface_GetRecord(id)) Texture_Draw(r->texture, x, y);
}

void Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                     float alpha) {
  if (const SurfaceRecord* r = Surface_GetRecord(id))
    Texture_DrawExt(r->texture, 0.0f, 0.0f, x, y, xscale, yscale, angle * kSurfaceDegToRad, colour, alpha);
}

void Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha) {
  if (const SurfaceRecord* r = Surface_GetRecord(id))
    Texture_DrawGeneral(r->texture, left, top, width, height, x, y, xscale, yscale, angle * kSurfaceDegToRad, c1, c2,
                        c3, c4, alpha);
}

void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha) {
  const SurfaceRecord* r = Surface_GetRecord(id);
  // The surface's own size is tested because it is the divisor below. A 100 x 50 surface stretched
  // over 200 x 200 gets the scales 2 and 4.
  if (!r || width <= 0.0f || height <= 0.0f || r->width <= 0 || r->height <= 0) return;
  Texture_DrawExt(r->texture, 0.0f, 0.0f, x, y, width / float(r->width), height / float(r->height), 0.0f, colour,
                  alpha);
}

void Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                       float areaLeft, float areaTop, float areaWidth, float areaHeight, uint32_t colour,
                       float alpha) {
  if (const SurfaceRecord* r = Surface_GetRecord(id))
    Texture_DrawTiled(r->texture, 0.0f, 0.0f, x, y, xscale, yscale, tileX, tileY, areaLeft, areaTop, areaWidth,
                      areaHeight, colour, alpha);
}

bool Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, uint32_t colour, float alpha) {
  const SurfaceRecord* r = Surface_GetRecord(id);
  if (!r) {
    Runtime_Error("Trying to use non-existing surface.");
    return false;
  }
  Texture_DrawPart(r->texture, left, top, width, height, x, y, xscale, yscale, 0.0f, colour, alpha);
  return true;
}

// ---------------------------------------------------------------------------
// Read-back.

std::unique_ptr<TBitmap> GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width,
                                                    int32_t height) {
  if (!GR_D3D_GetDevice()) return nullptr;
  // Drawing that still waits in the vertex builder has to reach the surface before its pixels are
  // read, or the bitmap would lack it.
  VertexBuilder_Flush();
  const SurfaceRecord* record = Surface_GetRecord(id);
  D3DTexture* texture = record ? Texture_GetNativeTexture(record->texture) : nullptr;
  if (!texture) return nullptr;
  // The row copy below counts 4 bytes for each pixel, so other formats are turned away by name.
  if (texture->format != eSurfaceFormat_RGBA8) {
    g_pDebugConsole->Output("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n",
                            Surface_GetFormatName(texture->format), "surface_rgba8unorm");
    return nullptr;
  }
  // The sizes come from scripts: nothing to make for an empty rectangle, and
  // none whose bytes would not fit 32 bits.
  if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) * 4u > UINT32_MAX) return nullptr;
  // The sums are made in 64 bits, so an x near INT32_MAX plus a large width cannot wrap round and
  // pass as inside. A rectangle that is only partly outside is reported and still read.
  const bool outside = x < 0 || y < 0 || int64_t(x) + width > texture->width || int64_t(y) + height > texture->height;
  if (outside) {
    g_pDebugConsole->Output("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x,
                            y, width, height);
  }
  // The read-back fills what lies outside the texture with zero; a rectangle
  // wholly outside reads nothing and stays zero.
  const int64_t insideWidth = std::min<int64_t>(int64_t(texture->width) - std::max(x, 0), int64_t(width) + std::min(x, 0));
  // Takes the smaller of the texture rows left from max(y, 0) and the requested rows at or below
  // row 0. With a height of 50 on a texture 100 high, y = -10 gives min(100, 40) = 40, and y = 120
  // gives min(-20, 50) = -20, so nothing lies inside.
  const int64_t insideHeight =
      std::min<int64_t>(int64_t(texture->height) - std::max(y, 0), int64_t(height) + std::min(y, 0));
  const bool anyInside = insideWidth > 0 && insideHeight > 0;
  auto* pixels = static_cast<uint8_t*>(anyInside ? GR_Texture_ReadPixels(texture, x, y, width, height) : nullptr);
  // Null pixels mean a failed read only when some part lay inside. For a rectangle wholly outside
  // they are expected, and the rows are zeroed below.
  if (anyInside && !pixels) return nullptr;

  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(kBitmapFormat32Bit);
  bitmap->SetWidth(width);
  bitmap->SetHeight(height);
  int32_t pitch = 0;
  uint8_t* rows = bitmap->Lock(0, &pitch);
  if (!rows) {
    // The block from GR_Texture_ReadPixels belongs to this function, so this early exit has to
    // free it just as the normal end does.
    MemoryManager_Free(pixels);
    return nullptr;
  }
  const size_t rowBytes = size_t(width) * 4;
  for (int32_t i = 0; i < height; ++i) {
    // Rows are placed by the bitmap's pitch, which need not equal width * 4, while the pixels read
    // back follow each other at rowBytes.
    uint8_t* row = rows + size_t(i) * size_t(pitch);
    if (pixels) {
      std::memcpy(row, pixels + size_t(i) * rowBytes, rowBytes);
    } else {
      std::memset(row, 0, rowBytes);
    }
  }
  bitmap->Unlock();
  MemoryManager_Free(pixels);
  return bitmap;
}

// ---------------------------------------------------------------------------
// The render-target stack.

namespace {

void FillSurfaceStackEntry(SurfaceStackEntry& e) {
  e.viewportX = g_Viewport.x;
  e.viewportY = g_Viewport.y;
  e.viewportWidth = g_Viewport.width;
  e.viewportHeight = g_Viewport.height;
  e.viewX = g_ViewRect.x;
  e.viewY = g_ViewRect.y;
  e.viewWidth = g_ViewRect.width;
  e.viewHeight = g_ViewRect.height;
  e.viewAngle = g_ViewRect.angle;
  e.cameraId = -1;
  // The camera and its two matrices are not known here. An installed listener gets the entry to
  // fill them in; without one cameraId stays -1 and the matrices keep what the entry held before.
  if (const auto save = Draw_GetViewListeners().saveView) save(&e);
  e.noCulling = g_NoCulling;
  // Taken before the new id is stored, so the entry holds the slots as they were.
  // Surface_ResetTarget compares against this copy and then puts it back.
  std::memcpy(e.targets, g_SurfaceMRT, sizeof e.targets);
}

}  // namespace

bool Surface_SetTarget(int32_t slot, int32_t id, bool byScript) {
  if (slot < 0 || slot >= kSurfaceTargetSlots) return false;
  // Setting the surface that is already bound changes nothing on the device, so the device test
  // and the flush are skipped for it.
  const bool changed = id != g_SurfaceMRT[slot];
  if (changed) {
    if (!GR_D3D_GetDevice()) return false;
    VertexBuilder_Flush();
  }
  const SurfaceRecord* record = Surface_GetRecord(id);
  if (!record) {
    Runtime_Error("Trying to set a surface target that does not exist.");
    return false;
  }
  D3DTexture* texture = Texture_GetNativeTexture(record->texture);
  if (!texture) return false;
  if (g_SurfaceStack.depth >= kSurfaceStackSize) {
    Runtime_Error("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  // Slots 1 to 3 are simply rebound. An entry pushed earlier holds the values they had at that
  // time, and popping it brings those back.
  if (slot != 0) {
    if (!changed) return true;
    if (!GR_D3D_SetRenderTarget(slot, texture)) return false;
    g_SurfaceMRT[slot] = id;
    return true;
  }

  // Depth is also the index of the first free entry, and the check above keeps it inside the
  // array.
  FillSurfaceStackEntry(g_SurfaceStack.entries[g_SurfaceStack.depth]);
  g_SurfaceStack.entries[g_SurfaceStack.depth].byScript = byScript;
  ++g_SurfaceStack.depth;
  // Setting the same surface again still costs a level, so that each set keeps its own reset, but
  // the device is not asked to push.
  if (!changed) return true;
  // A failed push or bind takes the entry back, so the next reset does not
  // pop a level that was never pushed.
  if (!GR_D3D_PushRenderTargets()) {
    --g_SurfaceStack.depth;
    Runtime_Error("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  // A failed bind is undone in reverse order: first the device's level, then the entry here.
  if (!GR_D3D_SetRenderTarget(0, texture)) {
    GR_D3D_PopRenderTargets();
    --g_SurfaceStack.depth;
    return false;
  }
  // The viewport and view of the former target would not fit the new one, so both are set to the
  // whole surface with its corner at 0, 0.
  GR_D3D_SetViewport(0, 0, record->width, record->height);
  if (const auto viewTarget = Draw_GetViewListeners().viewTarget) {
    viewTarget(float(record->width), float(record->height));
  } else {
    GR_D3D_SetView(0.0f, 0.0f, float(record->width), float(record->height), 0.0f);
  }
  // Stored after the last step that can fail, so a failed push or bind leaves slot 0 with its old
  // id.
  g_SurfaceMRT[0] = id;
  return true;
}

namespace {

constexpr char kPopOfNothing[] = "Unbalanced surface stack. you are trying to pop a surface that has not been set.";

}  // namespace

bool Surface_ResetScriptTarget() {
  // The depth is tested first because depth - 1 would otherwise index before the array.
  if (g_SurfaceStack.depth == 0 || !g_SurfaceStack.entries[g_SurfaceStack.depth - 1].byScript) {
    Runtime_Error("%s", kPopOfNothing);
    return false;
  }
  return Surface_ResetTarget();
}

bool Surface_ResetTarget() {
  if (g_SurfaceStack.depth == 0) {
    Runtime_Error("%s", kPopOfNothing);
    return false;
  }
  // A reference into the fixed array, not a copy. It stays readable after the depth is lowered,
  // but the next push writes over it, so the listener must be done with it before anything sets a
  // new target.
  const SurfaceStackEntry& e = g_SurfaceStack.entries[g_SurfaceStack.depth - 1];
  // Saved {3, -1, -1, -1} against current {7, -1, -1, -1} differs and is undone on the device.
  // Setting 7 while 7 is bound saves equal slots, and then just the level and the culling flag are
  // taken back.
  const bool differs = std::memcmp(e.targets, g_SurfaceMRT, sizeof e.targets) != 0;
  if (differs) {
    if (!GR_D3D_GetDevice()) return false;
    VertexBuilder_Flush();
    // Both refusals come before the depth is lowered, so a failed reset leaves the entry in place.
    if (!GR_D3D_PopRenderTargets()) return false;
  }
  --g_SurfaceStack.depth;
  std::memcpy(g_SurfaceMRT, e.targets, sizeof e.targets);
  g_NoCulling = e.noCulling;
  if (const auto restore = Draw_GetViewListeners().restoreView) {
    // The listener gets the depth after the pop and whether the targets changed. Once one is
    // installed, the viewport and view are left to it.
    restore(&e, g_SurfaceStack.depth, differs);
  } else if (differs) {
    GR_D3D_SetViewport(e.viewportX, e.viewportY, e.viewportWidth, e.viewportHeight);
    GR_D3D_SetView(e.viewX, e.viewY, e.viewWidth, e.viewHeight, e.viewAngle);
  }
  return true;
}

int32_t Surface_GetTarget() { return g_SurfaceMRT[0]; }

int32_t Surface_GetTargetExt(int32_t slot) {
  return slot >= 0 && slot < kSurfaceTargetSlots ? g_SurfaceMRT[slot] : -1;
}

int32_t Surface_GetStackDepth() { return g_SurfaceStack.depth; }

bool Surface_IsOnTargetStack(int32_t id) {
  for (int32_t slot : g_SurfaceMRT)
    if (slot == id) return true;
  // Entries at depth and above are leftovers of earlier pops and are not searched.
  for (int32_t i = 0; i < g_SurfaceStack.depth; ++i)
    for (int32_t slot : g_SurfaceStack.entries[i].targets)
      if (slot == id) return true;
  return false;
}

void Surface_ForgetCamera(int32_t cameraId) {
  for (int32_t i = 0; i < g_SurfaceStack.depth; ++i)
    if (g_SurfaceStack.entries[i].cameraId == cameraId) g_SurfaceStack.entries[i].cameraId = -2;
}

void Surface_ResetTargets() {
  // Only the bookkeeping is cleared: nothing is unbound on the device here, and the surfaces stay
  // in the table.
  g_SurfaceStack.depth = 0;
  for (int32_t& slot : g_SurfaceMRT) slot = -1;
}

// ---------------------------------------------------------------------------
// Texture pixels.

bool GR_Texture_HasNative(int32_t texture) { return Texture_GetNativeTexture(texture) != nullptr; }

int32_t GR_Texture_GetFormat(int32_t texture) {
  const D3DTexture* t = Texture_GetNativeTexture(texture);
  return t ? t->format : 0;
}

// ---------------------------------------------------------------------------
// Pixels of a texture slot.

void* GR_Texture_ReadPixels(int32_t texture, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The lookup may load the texture first. A slot that only borrows a fallback passes null on, so
  // the fallback's pixels are not returned as its own.
  return GR_Texture_ReadPixels(Texture_GetNativeTexture(texture), x, y, w, h);
}

void GR_Texture_WritePixels(const void* pixels, int32_t texture, int32_t x, int32_t y, int32_t w, int32_t h) {
  // The same lookup matters more for writing: through a lent pointer the change would land in the
  // fallback that other slots may show too.
  GR_Texture_WritePixels(pixels, Texture_GetNativeTexture(texture), x, y, w, h);
}
