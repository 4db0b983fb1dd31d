// Surfaces: off-screen images scripts and the engine draw into and draw from.
// A surface is a texture slot whose GPU texture is a render target, known to
// scripts by an id. Ids come from a counter that only rises, so a freed id is
// never handed out again. The application surface (room drawing composes the
// frame into it, Graphics_Draw.h) survives a free that is not forced.
//
// The render-target stack: making a surface the target of slot 0 pushes the
// drawing state it replaces (viewport, view rectangle, camera and its
// matrices, the no-culling flag, the four target slots) on a stack of 17
// entries; a reset pops it and restores that state. Slots 1 to 3 (drawing into
// several surfaces at once) change without a push of their own.
//
// Texture pixels as the buffer built-ins reach them are here too.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

class TBitmap;

// ---------------------------------------------------------------------------
// Surface formats (the codes scripts pass and the GPU texture layer's).

// True for 6 and 9 to 15.
bool Surface_IsValidFormat(int32_t format);
// "surface_rgba8unorm" ...; "surface_unknown" for any other code.
const char* Surface_GetFormatName(int32_t format);
// Bytes of one pixel of a format (1 for an unknown code).
int32_t Surface_GetBytesPerPixel(int32_t format);
// Whether the device can sample, render to and blend the format.
bool Surface_IsFormatSupported(int32_t format);

// ---------------------------------------------------------------------------
// The surface table.

struct SurfaceRecord {
  int32_t id;
  int32_t texture;  // texture slot, -1 while it has none
  int32_t width;
  int32_t height;
};

constexpr int32_t kSurfaceBuckets = 128;
// The next id a new surface gets (it only rises).
extern int32_t g_SurfaceIdCounter;
constexpr int32_t kApplicationSurfaceNone = int32_t(0xFEEEDEADu);
// Surface id of the application surface (room drawing keeps its settings,
// Graphics_Draw.h); kApplicationSurfaceNone when it is not created.
extern int32_t g_ApplicationSurface;
// The application surface's size; 1 x 1 while it has no texture.
extern int32_t g_ApplicationSurfaceWidth;
extern int32_t g_ApplicationSurfaceHeight;

// A new surface (id -1) or the re-made surface `id`: a render target of the
// format; the id, or -1 when it cannot be made (the record is then dropped).
int32_t Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
// The application surface is freed only when forced.
void Surface_Free(int32_t id, bool force);
// Releases the surface's texture (popping the target stack once when the
// surface is a current target); the record, or null when there is none.
SurfaceRecord* Surface_ReleaseTexture(int32_t id);
// Every surface goes (device loss, window-mode change, graphics shutdown);
// the application surface id becomes kApplicationSurfaceNone.
void Surface_FreeAll();
// Re-creates the surface's texture at the new size, always rgba8unorm; false
// (with a run-time error) while the surface is on the target stack.
bool Surface_Resize(int32_t id, int32_t width, int32_t height);

bool Surface_Exists(int32_t surface);
SurfaceRecord* Surface_GetRecord(int32_t surface);
// The surface's texture slot, -1 when it has none.
int32_t Surface_GetTexture(int32_t surface);
// -1 for an unknown id; the application surface's from its size globals.
int32_t Surface_GetWidth(int32_t surface);
int32_t Surface_GetHeight(int32_t surface);
// The format of the surface's GPU texture; 0 when unknown.
int32_t Surface_GetFormat(int32_t surface);
// Live surfaces, for the debug resource counts.
int32_t Surface_CountExisting();

// ---------------------------------------------------------------------------
// Drawing a surface (an unknown id draws nothing). Angles in degrees.

void Surface_Draw(int32_t id, float x, float y);
void Surface_DrawExt(int32_t id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                     float alpha);
void Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                         float alpha);
// The surface stretched over (x, y, width, height); nothing unless both
// sizes and the surface's are above 0.
void Surface_DrawStretched(int32_t id, float x, float y, float width, float height, uint32_t colour, float alpha);
void Surface_DrawTiled(int32_t id, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                       float areaLeft, float areaTop, float areaWidth, float areaHeight, uint32_t colour,
                       float alpha);
// False, with a run-time error, for an unknown id.
bool Surface_DrawPart(int32_t id, float left, float top, float width, float height, float x, float y, float xscale,
                      float yscale, uint32_t colour, float alpha);

// A new 32-bit bitmap of the rectangle of an rgba8unorm surface; zero where
// the rectangle lies outside the surface. Null without a device, for an
// unknown surface, another format, an empty rectangle or one whose byte count
// passes 32 bits.
std::unique_ptr<TBitmap> GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);

// ---------------------------------------------------------------------------
// The render-target stack.

constexpr int32_t kSurfaceTargetSlots = 4;
constexpr int32_t kSurfaceStackSize = 17;

struct SurfaceStackEntry {
  int32_t viewportX, viewportY, viewportWidth, viewportHeight;
  float viewX, viewY, viewWidth, viewHeight, viewAngle;
  float viewMatrix[16];
  float projectionMatrix[16];
  int32_t cameraId;  // -1 none, -2 destroyed since
  bool noCulling;
  int32_t targets[kSurfaceTargetSlots];
  bool byScript;  // pushed by surface_set_target, not by the engine's own drawing
};

struct SurfaceStack {
  SurfaceStackEntry entries[kSurfaceStackSize];
  int32_t depth = 0;
};

// Current target of each slot, -1 for the back buffer.
extern int32_t g_SurfaceMRT[kSurfaceTargetSlots];
extern SurfaceStack g_SurfaceStack;

// Makes the surface the target of a slot (0 to 3); slot 0 pushes an entry,
// marked as the script's when byScript is set (the surface built-ins).
bool Surface_SetTarget(int32_t slot, int32_t id, bool byScript = false);
// Pops the stack and restores what the matching set replaced.
bool Surface_ResetTarget();
// surface_reset_target: pops only an entry a script pushed. The engine's
// own entries under the script's (the application surface the room is drawn
// into, a view's surface, a layer effect's) stay for the drawing that pushed
// them to pop: a script with nothing of its own on the stack gets the error
// of an empty stack and false, and the room's drawing goes on whole.
bool Surface_ResetScriptTarget();
int32_t Surface_GetTarget();
// -1 for a slot outside 0 to 3.
int32_t Surface_GetTargetExt(int32_t slot);
int32_t Surface_GetStackDepth();
// In a current slot or saved in a used entry.
bool Surface_IsOnTargetStack(int32_t id);
// A destroyed camera's id becomes -2 in every used entry.
void Surface_ForgetCamera(int32_t cameraId);
// Empties the stack and the slots (game start and restart).
void Surface_ResetTargets();

// ---------------------------------------------------------------------------
// Texture pixels as the buffer built-ins reach them.

// True when the texture has a texture of the graphics device behind it.
bool GR_Texture_HasNative(int32_t texture);
// Pixel format of a texture.
int32_t GR_Texture_GetFormat(int32_t texture);
// A new memory-manager block with the w x h pixels at (x, y), rows top first;
// null when they cannot be read.
void* GR_Texture_ReadPixels(int32_t texture, int32_t x, int32_t y, int32_t w, int32_t h);
// Replaces the w x h pixels at (x, y) with the given rows.
void GR_Texture_WritePixels(const void* pixels, int32_t texture, int32_t x, int32_t y, int32_t w, int32_t h);
