// Views and cameras of room drawing (see Graphics_Draw.h): the per-frame view
// update with the view-port map and the view scale factors, the default view
// camera, the camera cache, the copy view and the render size of a room.
#include <algorithm>
#include <cmath>
#include <memory>

#include "Base/Base_Matrix.h"
#include "Code/Code_Convert.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_View.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Render.h"
#include "Graphics/Graphics_Camera.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

float g_ViewScaleX = 1.0f, g_ViewScaleY = 1.0f;

namespace {

// A copy of a 2D camera as it was last pointed at a rectangle, with the
// frame of its last use (-1: free).
struct CameraCacheEntry {
  int64_t stamp = -1;
  std::unique_ptr<CCamera> camera;
};

struct ViewState {
  int32_t defaultViewCameraId = -1;
  int64_t frame = 0;
  CameraCacheEntry cache[kCameraCacheSize];
};
ViewState s_views;

bool Near(float a, float b) { return std::fabs(a - b) <= 1e-5f; }

void BuildLookAt(float out[16], float x, float y, float w, float h, float eyeZ, float angle) {
  const float cx = x + w / 2.0f, cy = y + h / 2.0f;
  const float r = -angle * kMatrixDegToRad;
  const float eye[3] = {cx, cy, eyeZ};
  const float target[3] = {cx, cy, 0.0f};
  const float up[3] = {std::sin(r), std::cos(r), 0.0f};
  Matrix_BuildLookAt(out, eye, target, up);
}

CCamera* DefaultViewCamera() {
  CCamera* camera = g_CameraManager.GetCamera(s_views.defaultViewCameraId);
  return camera ? camera : g_CameraManager.GetDefaultCamera();
}

}  // namespace

// ---------------------------------------------------------------------------
// The view update.

void GR_UpdateViews() {
  CRoom* room = g_CurrentRoom;
  if (!room) return;
  if (!room->m_enableViews) {
    for (int32_t i = 0; i < kRoomViewCount; ++i) ViewPortMap_Clear(i);
    return;
  }
  for (int32_t i = 0; i < kRoomViewCount; ++i) {
    const RoomView* view = room->m_pViews[i];
    if (!view || !view->visible) continue;
    g_RunState.viewCurrent = i;
    if (view->cameraID != -1) {
      if (CCamera* camera = g_CameraManager.GetCamera(view->cameraID)) camera->Update();
    }
    g_RunState.viewCurrent = 0;
  }
  // The union of the visible ports: the scale maps its size onto the
  // application surface; its corner is not an offset.
  float left = 999999.0f, top = 999999.0f, right = -999999.0f, bottom = -999999.0f;
  for (int32_t i = 0; i < kRoomViewCount; ++i) {
    ViewPortMap_Clear(i);
    const RoomView* view = room->m_pViews[i];
    if (!view || !view->visible) continue;
    ViewPortMap_Set(i, float(view->xport), float(view->yport), float(view->wport), float(view->hport), view->xview,
                    view->yview, view->wview, view->hview, view->angle, view->surfaceId, view->cameraID);
    left = std::fmin(left, float(view->xport));
    top = std::fmin(top, float(view->yport));
    // Summed wide: a script may put a port anywhere in the integer range.
    right = std::fmax(right, float(int64_t(view->xport) + view->wport));
    bottom = std::fmax(bottom, float(int64_t(view->yport) + view->hport));
  }
  const ApplicationSurfaceSettings& app = GR_GetApplicationSurfaceSettings();
  // No visible view (or ports of no size) leaves the factors as they were
  // rather than making them infinite.
  if (right > left) g_ViewScaleX = float(app.width) / (right - left);
  if (bottom > top) g_ViewScaleY = float(app.height) / (bottom - top);
}

// ---------------------------------------------------------------------------
// Cameras.

void GR_InitDefaultViewCamera() {
  // The data load's camera reset has just made the default camera: drawing
  // without views uses that one, so the rooms' view cameras keep the ids
  // after it. Scripts may name another default later; this id stays.
  CCamera* camera = g_CameraManager.GetCamera(g_DefaultCameraId);
  if (!camera) camera = g_CameraManager.CreateCamera();
  s_views.defaultViewCameraId = camera->GetID();
}

int32_t GR_GetDefaultViewCameraId() { return s_views.defaultViewCameraId; }

CCamera* GR_SetDefaultView(float x, float y, float w, float h, float angle) {
  CCamera* previous = g_CameraManager.GetActiveCamera();
  CCamera* camera = DefaultViewCamera();
  GR_SetViewCamera(x, y, w, h, angle, camera);
  g_CameraManager.SetActiveCamera(camera->GetID());
  return previous;
}

void GR_SetViewCamera(float x, float y, float w, float h, float angle, CCamera* camera) {
  if (!camera) return;
  if (!camera->Is2D()) {
    // The plane z = 0 shows exactly the rectangle.
    float view[16], projection[16];
    BuildLookAt(view, x, y, w, h, -w, angle);
    Matrix_BuildPerspective(projection, 1.0f, -(h / w), 1.0f, 32000.0f);
    camera->SetViewMat(view);
    camera->SetProjMat(projection);
    camera->Apply();
    g_ViewRect = ViewRect{x, y, w, h, angle};
    GR_SetCullRect(x, y, w, h, angle);
    return;
  }
  for (CameraCacheEntry& entry : s_views.cache) {
    if (entry.stamp == -1) continue;
    const CCamera& c = *entry.camera;
    if (Near(c.GetViewHeight(), h) && Near(c.GetViewWidth(), w) && Near(c.GetViewX(), x) && Near(c.GetViewY(), y) &&
        Near(c.GetViewAngle(), angle)) {
      entry.stamp = s_views.frame;
      camera->CopyFrom(c);
      camera->Apply();
      return;
    }
  }
  camera->SetViewX(x);
  camera->SetViewY(y);
  camera->SetViewWidth(w);
  camera->SetViewHeight(h);
  camera->SetViewAngle(angle);
  camera->BuildOrthoMatrices(x + w / 2.0f, y + h / 2.0f);
  camera->Apply();
  CameraCacheEntry* slot = nullptr;
  for (CameraCacheEntry& entry : s_views.cache) {
    if (entry.stamp == -1) {
      slot = &entry;
      break;
    }
    if (!slot || entry.stamp < slot->stamp) slot = &entry;
  }
  if (!slot->camera) slot->camera = std::make_unique<CCamera>();
  slot->camera->CopyFrom(*camera);
  slot->stamp = s_views.frame;
}

int64_t GR_GetCameraCacheFrame() { return s_views.frame; }
void GR_AdvanceCameraCacheFrame() { ++s_views.frame; }

void GR_ResetCameraCache() {
  for (CameraCacheEntry& entry : s_views.cache) entry.stamp = -1;
  s_views.frame = 0;
}

int64_t GR_GetCameraCacheStamp(int index) {
  return index >= 0 && index < kCameraCacheSize ? s_views.cache[index].stamp : -1;
}

const CCamera* GR_GetCameraCacheEntry(int index) {
  if (index < 0 || index >= kCameraCacheSize || s_views.cache[index].stamp == -1) return nullptr;
  return s_views.cache[index].camera.get();
}

void GR_SetCopyView(float x, float y, float w, float h, float angle) {
  float view[16], projection[16];
  BuildLookAt(view, x, y, w, h, -16000.0f, angle);
  Matrix_BuildOrtho(projection, w, -h, 1.0f, 32000.0f);
  GR_D3D_SetMatrices(nullptr, view, projection);
  g_NoCulling = true;
}

// ---------------------------------------------------------------------------
// The render-target stack's view.

namespace {

void SaveSurfaceView(SurfaceStackEntry* entry) {
  SurfaceStackEntry& e = *entry;
  if (CCamera* camera = g_CameraManager.GetActiveCamera()) {
    e.viewX = camera->GetViewX();
    e.viewY = camera->GetViewY();
    e.viewWidth = camera->GetViewWidth();
    e.viewHeight = camera->GetViewHeight();
    e.viewAngle = camera->GetViewAngle();
    camera->GetViewMat(e.viewMatrix);
    camera->GetProjMat(e.projectionMatrix);
    e.cameraId = camera->GetID();
  }
}

void ApplySavedMatrices(CCamera* camera, const SurfaceStackEntry& e) {
  camera->SetViewMat(e.viewMatrix);
  camera->SetProjMat(e.projectionMatrix);
  camera->Apply();
}

// Viewport, camera and matrices as they were when the entry was pushed.
void RestoreSurfaceStackView(const SurfaceStackEntry& e) {
  GR_D3D_SetViewport(e.viewportX, e.viewportY, e.viewportWidth, e.viewportHeight);
  const bool hadCamera = e.cameraId != -1 && e.cameraId != -2;
  CCamera* camera = hadCamera ? g_CameraManager.GetCamera(e.cameraId) : nullptr;
  if (camera) {
    g_CameraManager.SetActiveCamera(e.cameraId);
    ApplySavedMatrices(camera, e);
    if (e.cameraId != g_DefaultCameraId) return;
  }
  CCamera* active = g_CameraManager.GetActiveCamera();
  if (!active) {
    // No camera to carry the view: the renderer's own view rectangle.
    GR_D3D_SetView(e.viewX, e.viewY, e.viewWidth, e.viewHeight, e.viewAngle);
    return;
  }
  GR_SetViewCamera(e.viewX, e.viewY, e.viewWidth, e.viewHeight, e.viewAngle, active);
  // Matrices were saved only when a camera was active at the push; without
  // one the camera keeps those of the saved rectangle.
  if (e.cameraId == -1) {
    active->Apply();
  } else {
    ApplySavedMatrices(active, e);
  }
}

void RestoreSurfaceView(const SurfaceStackEntry* entry, int depth, bool targetsChanged) {
  if (GR_GetGUISettings().inGUIPass && depth == 0) {
    GR_RestoreGUIView();
    return;
  }
  if (targetsChanged) RestoreSurfaceStackView(*entry);
}

void ShowSurfaceTarget(float width, float height) { GR_SetDefaultView(0.0f, 0.0f, width, height, 0.0f); }

bool ActiveViewIs3D() {
  const CCamera* camera = g_CameraManager.GetActiveCamera();
  return camera && !camera->Is2D();
}

}  // namespace

DrawViewListeners GR_DrawViewListeners() {
  DrawViewListeners listeners;
  listeners.saveView = SaveSurfaceView;
  listeners.viewTarget = ShowSurfaceTarget;
  listeners.restoreView = RestoreSurfaceView;
  listeners.activeViewIs3D = ActiveViewIs3D;
  return listeners;
}

// ---------------------------------------------------------------------------
// The render size of a room.

void GR_UpdateScreenSizeForRoom() {
  const CRoom* room = g_CurrentRoom;
  if (!room) return;
  int32_t width = room->m_width, height = room->m_height;
  if (room->m_enableViews) {
    width = 8;
    height = 8;
    for (const RoomView* view : room->m_pViews) {
      if (!view || !view->visible) continue;
      width = std::max(width, Int64_SaturateToInt32(int64_t(view->xport) + view->wport));
      height = std::max(height, Int64_SaturateToInt32(int64_t(view->yport) + view->hport));
    }
  }
  // Without a window record (no client size yet) the room's size stands.
  if (GR_Window_GetWidth() > 0) width = std::min(width, GR_Window_GetWidth());
  if (GR_Window_GetHeight() > 0) height = std::min(height, GR_Window_GetHeight());
  const GRWindowSizes& sizes = GR_D3D_GetWindowSizes();
  if (width != sizes.lastWindowedWidth || height != sizes.lastWindowedHeight) GR_D3D_SetRenderSize(width, height);
}
