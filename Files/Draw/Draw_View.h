// The scene's view as the drawing primitives see it. Cameras and views belong
// to the scene above this folder (Files/Graphics); the primitives reach them
// only through these listeners, which start-up registers together with the
// renderer's (Graphics_InstallRendererListeners). Every member may be null:
// the primitives then keep the renderer's own view rectangle.
//
// Main thread only.
#pragma once

struct SurfaceStackEntry;

struct DrawViewListeners {
  // The render-target stack pushes an entry: the active camera's view
  // rectangle, matrices and id replace the renderer's view rectangle (and
  // the camera id -1) that the entry holds.
  void (*saveView)(SurfaceStackEntry* entry) = nullptr;
  // A surface became the target of slot 0: the view shows the whole
  // width x height of it.
  void (*viewTarget)(float width, float height) = nullptr;
  // The stack popped `entry` (still readable) and is now `depth` deep; the
  // bound targets changed when `targetsChanged`. The view is put back as it
  // was at the push.
  void (*restoreView)(const SurfaceStackEntry* entry, int depth, bool targetsChanged) = nullptr;
  // True while the active camera is a 3D one (tiled drawing then draws the
  // entry once).
  bool (*activeViewIs3D)() = nullptr;
};
void Draw_SetViewListeners(const DrawViewListeners& listeners);
const DrawViewListeners& Draw_GetViewListeners();

// Set while surfaces are copied by drawing them and around the cursor:
// sprite drawing does not cull against the view.
extern bool g_NoCulling;
