// Drawing a room's frame: where the room is drawn (the application surface
// or the back buffer), the views and the default view camera with its camera
// cache, the copy of the application surface to the window, the GUI pass and
// its matrices, the cursor; and the textured quad of the splash screen.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Renderer/Renderer_Matrix.h"

class CCamera;
struct D3DTexture;

// ---------------------------------------------------------------------------
// The frame's draw phase.

// The whole draw phase of a frame: Pre-Draw on the back buffer, the room
// once per visible view (or once through the default view), Post-Draw, the
// application surface copied to the back buffer, the GUI events and the
// cursor sprite.
void DrawRoom();
// Draws the room once for one view; `rect` is the part of the room it shows.
void DrawTheRoom(const CullRect& rect);
// After Post-Draw: false, with the run-time error reported, when the surface
// target stack still holds `depth` entries; the frame then ends without the
// application surface copy, the GUI and the cursor.
bool GR_SurfaceStackBalanced(int32_t depth);
// The application surface copied to the back buffer (W x H) when it was drawn
// into and its drawing is enabled, then the three GUI events in GUI space.
// `plainCopy`: the copy covers the back buffer with the states the draw phase
// set, so a surface of its size may be copied by the device as it is.
void GR_DrawGUIPhase(int32_t W, int32_t H, bool toSurface, bool plainCopy = false);
// The draw phase's two shortcuts, both on unless a test or a measurement
// turns them off (the picture is the same either way): the deferred clear's
// colour is skipped when the application surface's copy covers the whole
// back buffer, and a surface of the back buffer's size is copied by the
// device rather than drawn.
struct DrawPhaseShortcuts {
  bool skipCoveredClear = true;
  bool plainCopy = true;
};
void GR_SetDrawPhaseShortcuts(const DrawPhaseShortcuts& shortcuts);

// ---------------------------------------------------------------------------
// View state.

// The region of room (or, in the GUI pass, GUI) space visible in the view
// being drawn, as left, top, right, bottom. The layer pass stores it and
// tilemap, tile and sprite culling read it.
extern CullRect g_CurrentViewRect;

// Factors from view-port coordinates to application-surface pixels; 1
// outside the view loop.
extern float g_ViewScaleX, g_ViewScaleY;

// Camera updates of the visible views, the view-port map and the view scale
// factors.
void GR_UpdateViews();
// Points the default view camera (the manager's default camera when there is
// none) at a rectangle, makes it active and returns the camera that was
// active before.
CCamera* GR_SetDefaultView(float x, float y, float w, float h, float angle);
// Makes a camera show a rectangle; a null camera does nothing. 2D cameras go
// through the camera cache.
void GR_SetViewCamera(float x, float y, float w, float h, float angle, CCamera* camera);
// View and orthographic projection over a rectangle for surface copies, with
// sprite culling off (the caller restores both).
void GR_SetCopyView(float x, float y, float w, float h, float angle);
// Takes the default camera the data load made (one is made when there is
// none) as the default view camera; called once while the game data is
// loaded, after the camera reset.
void GR_InitDefaultViewCamera();
int32_t GR_GetDefaultViewCameraId();
// The views' and cameras' side of the drawing primitives (Draw_View.h): the
// render-target stack saves and restores the active camera, a new target is
// shown through the default view camera, and the GUI pass's view comes back
// when the stack empties in it. Graphics_InstallRendererListeners registers
// them.
struct DrawViewListeners;
DrawViewListeners GR_DrawViewListeners();

// The camera cache: 16 copies of 2D cameras, each stamped with the frame of
// its last use (-1 = free).
constexpr int kCameraCacheSize = 16;
// The frame stamp, advanced once per frame when frame drawing ends.
int64_t GR_GetCameraCacheFrame();
void GR_AdvanceCameraCacheFrame();
// Frees every entry (game start and restart).
void GR_ResetCameraCache();
// The stamp of entry i (-1 when free) and its camera (null when free).
int64_t GR_GetCameraCacheStamp(int index);
const CCamera* GR_GetCameraCacheEntry(int index);

// ---------------------------------------------------------------------------
// The application surface.

// Its id, g_ApplicationSurface, is the surface table's (Draw_Surface.h).

struct ApplicationSurfaceSettings {
  bool enabled = true;      // application_surface_enable
  bool inUse = true;        // `enabled` as applied at the start of this frame's draw phase
  bool drawEnabled = true;  // application_surface_draw_enable
  int32_t width = -1, height = -1;
  int32_t requestedWidth = -1, requestedHeight = -1;  // restored when enabled again
  bool resizePending = false;
  int32_t pendingWidth = -1, pendingHeight = -1;
  bool keepAspect = false;  // letterbox the surface in the window
};
ApplicationSurfaceSettings& GR_GetApplicationSurfaceSettings();
// Back to the start values (game start and restart); the size takes the
// game's window size.
void GR_ResetApplicationSurface(int32_t width, int32_t height, bool keepAspect);

// The rectangle (x, y, w, h) that a sw x sh surface covers when it is copied
// over (x, y, w, h), letterboxed when the aspect ratio is kept.
struct CopyRect {
  float x = 0, y = 0, w = 0, h = 0;
};
CopyRect GR_ApplicationSurfaceCopyRect(float sw, float sh, float x, float y, float w, float h, bool keepAspect);
// Copies the application surface to the current target over (x, y, w, h).
void GR_DrawApplicationSurface(int32_t surface, float x, float y, float w, float h, bool keepAspect,
                               bool resetStates);

// ---------------------------------------------------------------------------
// The GUI.

struct GUISettings {
  int32_t width = -1, height = -1;  // -1: follow the application surface (or the window)
  bool maximised = false;
  float xscale = 1.0f, yscale = 1.0f;
  float xoffset = 2147483648.0f, yoffset = 2147483648.0f;  // 2^31: no offset given
  bool inGUIPass = false;
  float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
constexpr float kGUINoOffset = 2147483648.0f;
GUISettings& GR_GetGUISettings();
void GR_ResetGUISettings();

// Fills the GUI view matrix and its inverse (window pixels to GUI
// coordinates) and gives the GUI scale and offset.
void GR_BuildGUIMatrices(float view[16], float inverse[16], float* xscale, float* yscale, float* xoffset,
                         float* yoffset);
// Rebuilds the GUI view matrix (set as the view matrix) and the GUI view
// rectangle; the GUI setting built-ins call it during the GUI pass.
void GR_UpdateGUITransform();
// Viewport, projection, GUI view matrix and rectangle of the GUI pass; the
// surface stack calls it when it pops its last target during the GUI pass.
void GR_RestoreGUIView();
// A window point in GUI coordinates through the last built inverse GUI matrix.
void GR_WindowToGUI(float windowX, float windowY, float* guiX, float* guiY);

// ---------------------------------------------------------------------------
// Statistics.

// Microseconds spent this frame in view clears and the final target reset.
int64_t GR_GetClearTime();
void GR_ResetClearTime();

// ---------------------------------------------------------------------------
// The splash screen's picture.

// The whole texture stretched over (x0, y0) to (x1, y1) in opaque white, as
// one quad at the draw depth; nothing without a texture.
void GR_DrawTexturedQuad(D3DTexture* texture, float x0, float y0, float x1, float y1);
