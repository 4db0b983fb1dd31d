// The frame's draw phase (see Graphics_Draw.h): the application surface's
// life, Pre-Draw, the room drawn once per visible view or once through the
// default view, Post-Draw, the copy of the application surface to the back
// buffer, the GUI pass and the cursor.
//
// Sections: the application surface; the room for one view; the views;
// the draw phase; the splash screen's quad and the options' filtering.
#include "Graphics/Graphics_Draw.h"

#include "Base/Base_Matrix.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Layers.h"
#include "Draw/Draw_Quad.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_View.h"
#include "Graphics/Graphics_Camera.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Object/Object_Activation.h"
#include "Option/Option_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Base/Base_EngineServices.h"
#include "Sprite/Sprite_Class.h"
#include "Timing/Timing.h"

CullRect g_CurrentViewRect;

namespace {

constexpr int kProfilerId_DrawRoom = 12;
constexpr int kProfilerId_DrawTheRoom = 13;

// Draw events (type 8) by subtype.
constexpr int32_t kEventType_Draw = 8;
constexpr int32_t kDraw_GUI = 64;
constexpr int32_t kDraw_Begin = 72;
constexpr int32_t kDraw_End = 73;
constexpr int32_t kDraw_GUIBegin = 74;
constexpr int32_t kDraw_GUIEnd = 75;
constexpr int32_t kDraw_Pre = 76;
constexpr int32_t kDraw_Post = 77;

// The renderer's surface format for the application surface (rgba8unorm).
constexpr int32_t kSurfaceFormat_RGBA8 = 6;

ApplicationSurfaceSettings s_app;
int64_t s_clearTime = 0;
DrawPhaseShortcuts s_shortcuts;

// Clears the current target to the window colour (colour and depth; with
// `colour` false the depth alone).
void ClearToWindowColour(bool colour = true) {
  GR_D3D_Clear(0xFF000000u | Window_GetColour(), 1.0f, colour ? 3u : 2u);
}

// Adds the time since `start` to the clear-time statistic.
void AddClearTime(int64_t start) { s_clearTime += Clock_GetMicroseconds() - start; }

// Saves the view scale factors and puts them back at the end of the scope.
class ViewScaleScope {
 public:
  ViewScaleScope() : m_x(g_ViewScaleX), m_y(g_ViewScaleY) {}
  ~ViewScaleScope() {
    g_ViewScaleX = m_x;
    g_ViewScaleY = m_y;
  }
  ViewScaleScope(const ViewScaleScope&) = delete;
  ViewScaleScope& operator=(const ViewScaleScope&) = delete;

 private:
  float m_x, m_y;
};

CCamera* DefaultOrFallbackCamera() {
  CCamera* camera = g_CameraManager.GetCamera(GR_GetDefaultViewCameraId());
  return camera ? camera : g_CameraManager.GetDefaultCamera();
}

}  // namespace

// ---------------------------------------------------------------------------
// The application surface.

ApplicationSurfaceSettings& GR_GetApplicationSurfaceSettings() { return s_app; }

void GR_ResetApplicationSurface(int32_t width, int32_t height, bool keepAspect) {
  s_app = ApplicationSurfaceSettings{};
  s_app.width = width;
  s_app.height = height;
  s_app.keepAspect = keepAspect;
}

namespace {

// Creates, resizes or frees the application surface for this frame's
// settings and takes the in-use flag from the enabled one.
void PrepareApplicationSurface(int32_t W, int32_t H) {
  if (s_app.enabled) {
    if (!s_app.inUse && s_app.requestedWidth > 0 && s_app.requestedHeight > 0) {
      s_app.width = s_app.requestedWidth;
      s_app.height = s_app.requestedHeight;
    }
    if (!Surface_Exists(g_ApplicationSurface)) {
      if (s_app.width <= 0 || s_app.height <= 0) {
        s_app.width = W;
        s_app.height = H;
      }
      g_ApplicationSurface = Surface_Create(s_app.width, s_app.height, -1, kSurfaceFormat_RGBA8);
      if (g_ApplicationSurface < 0) {
        g_ApplicationSurface = kApplicationSurfaceNone;
      } else {
        GRWindowSizes& sizes = GR_D3D_GetWindowSizes();
        sizes.lastWindowedWidth = s_app.width;
        sizes.lastWindowedHeight = s_app.height;
      }
    }
    if (s_app.resizePending) {
      s_app.resizePending = false;
      if (Surface_Exists(g_ApplicationSurface) &&
          Surface_Resize(g_ApplicationSurface, s_app.pendingWidth, s_app.pendingHeight)) {
        s_app.width = s_app.pendingWidth;
        s_app.height = s_app.pendingHeight;
      }
    }
  } else {
    s_app.width = W;
    s_app.height = H;
    if (Surface_Exists(g_ApplicationSurface)) Surface_Free(g_ApplicationSurface, true);
    g_ApplicationSurface = kApplicationSurfaceNone;
  }
  s_app.inUse = s_app.enabled;
}

}  // namespace

CopyRect GR_ApplicationSurfaceCopyRect(float sw, float sh, float x, float y, float w, float h, bool keepAspect) {
  if (!keepAspect || sw <= 0.0f || sh <= 0.0f) return CopyRect{x, y, w, h};
  const float a = sw / sh;
  if (h > w / a) {
    const float fh = sh / sw * w;
    return CopyRect{x, y + (h - fh) / 2.0f, w, fh};
  }
  if (w / a > h) {
    const float fw = a * h;
    return CopyRect{x + (w - fw) / 2.0f, y, fw, h};
  }
  return CopyRect{x, y, w, h};
}

void GR_DrawApplicationSurface(int32_t surface, float x, float y, float w, float h, bool keepAspect,
                               bool resetStates) {
  VertexBuilder_Flush();
  if (Surface_GetTexture(g_ApplicationSurface) < 0) return;
  const float sw = float(Surface_GetWidth(surface)), sh = float(Surface_GetHeight(surface));
  CShader* shader = nullptr;
  if (resetStates) {
    // Straight into the device state: the copy is opaque, whatever the game
    // wrote into the surface's alpha.
    StateManager::SetRenderState(eRS_CullMode, 0);
    StateManager::SetRenderState(eRS_ZEnable, 0);
    StateManager::SetRenderState(eRS_Lighting, 0);
    StateManager::SetRenderState(eRS_FogEnable, 0);
    StateManager::SetRenderState(eRS_AlphaBlendEnable, 0);
    StateManager::SetRenderState(eRS_AlphaTestEnable, 0);
    StateManager::SetRenderState(eRS_StencilEnable, 0);
    shader = g_PendingShader;
    Shader_SetPending(nullptr);
    Shader_ApplyCurrent();
  }
  const CopyRect r = GR_ApplicationSurfaceCopyRect(sw, sh, x, y, w, h, keepAspect);
  Surface_DrawStretched(surface, r.x, r.y, r.w, r.h, 0xFFFFFF, 1.0f);
  VertexBuilder_Flush();
  if (resetStates) {
    g_RenderStateManager.ApplyAll();
    Shader_SetPending(shader);
    Shader_ApplyCurrent();
  }
}

void GR_SetDrawPhaseShortcuts(const DrawPhaseShortcuts& shortcuts) { s_shortcuts = shortcuts; }

int64_t GR_GetClearTime() { return s_clearTime; }
void GR_ResetClearTime() { s_clearTime = 0; }

// ---------------------------------------------------------------------------
// The room for one view.

void DrawTheRoom(const CullRect& rect) {
  ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_DrawTheRoom);
  g_CurrentViewRect = rect;
  if (const CRoom* room = g_CurrentRoom) {
    // Depth and stencil are cleared whenever anything is; the colour only
    // when the room shows its background colour.
    const uint32_t flags = (room->m_clearDisplayBuffer ? 2u : 0u) | (room->m_showColour ? 1u : 0u);
    if (flags != 0) {
      const int64_t start = Clock_GetMicroseconds();
      GR_D3D_Clear(room->m_colour | 0xFF000000u, 1.0f, (flags & 1u) | 2u);
      AddClearTime(start);
    }
  }
  HandleDrawEvent(rect, kEventType_Draw, kDraw_Begin);
  UpdateActiveLists();
  DrawLayers(rect);
  UpdateActiveLists();
  HandleDrawEvent(rect, kEventType_Draw, kDraw_End);
  UpdateActiveLists();
}

// ---------------------------------------------------------------------------
// The views.

namespace {

// Runs a camera's begin script and applies it; the script may destroy the
// camera, so it is looked up again by id.
void BeginCamera(int32_t id) {
  CCamera* camera = g_CameraManager.SetActiveCamera(id);
  if (!camera) return;
  camera->RunBeginScript();
  if ((camera = g_CameraManager.GetCamera(id))) camera->Apply();
}

void EndCamera(int32_t id) {
  if (CCamera* camera = g_CameraManager.SetActiveCamera(id)) camera->RunEndScript();
  g_CameraManager.SetActiveCamera(-1);
}

void DrawViews(const CRoom* room) {
  if (room->m_clearViewportBackground) ClearToWindowColour();
  for (int32_t i = 0; i < kRoomViewCount; ++i) {
    const RoomView* view = room->m_pViews[i];
    if (!view || !view->visible) continue;
    g_RunState.viewCurrent = i;
    ViewScaleScope scales;
    const int32_t cameraId = view->cameraID;
    bool ownSurface = false;
    if (Surface_Exists(view->surfaceId)) {
      VertexBuilder_Flush();
      g_CameraManager.SetActiveCamera(cameraId);
      ownSurface = Surface_SetTarget(0, view->surfaceId);
    }
    if (ownSurface) {
      GR_D3D_SetViewport(0, 0, Surface_GetWidth(view->surfaceId), Surface_GetHeight(view->surfaceId));
    } else {
      GR_D3D_SetViewport(int32_t(float(view->xport) * g_ViewScaleX), int32_t(float(view->yport) * g_ViewScaleY),
                         int32_t(float(view->wport) * g_ViewScaleX), int32_t(float(view->hport) * g_ViewScaleY));
    }
    BeginCamera(cameraId);
    DrawTheRoom(g_CullRect);
    EndCamera(cameraId);
    if (ownSurface) Surface_ResetTarget();
  }
  VertexBuilder_Flush();
}

void DrawWithoutViews(const CRoom* room) {
  g_RunState.viewCurrent = 0;
  VertexBuilder_Flush();
  GR_D3D_SetViewport(0, 0, s_app.width, s_app.height);
  GR_SetDefaultView(0.0f, 0.0f, float(room->m_width), float(room->m_height), 0.0f);
  if (CCamera* camera = g_CameraManager.GetActiveCamera()) {
    const int32_t id = camera->GetID();
    camera->RunBeginScript();
    if ((camera = g_CameraManager.GetCamera(id))) camera->Apply();
  }
  DrawTheRoom(g_CullRect);
  if (CCamera* camera = DefaultOrFallbackCamera()) camera->RunEndScript();
  g_CameraManager.SetActiveCamera(-1);
}

}  // namespace

// ---------------------------------------------------------------------------
// The draw phase.

namespace {

// The letterbox and scale the window's mapping of mouse positions reads.
void PublishLetterbox(bool toSurface, int32_t W, int32_t H) {
  WindowLetterboxSettings& lb = Window_GetLetterboxSettings();
  lb.appSurfaceEnabled = toSurface;
  lb.keepAspect = s_app.keepAspect;
  lb.appWidth = s_app.width;
  lb.appHeight = s_app.height;
  lb.backWidth = W;
  lb.backHeight = H;
  lb.scaleX = g_ViewScaleX;
  lb.scaleY = g_ViewScaleY;
}

void DrawCursor(int32_t W, int32_t H) {
  CSprite* sprite = Sprite_Get(g_RunState.cursorSprite);
  if (!sprite) return;
  float view[16];
  Matrix_Identity(view);
  view[12] = -float(W) / 2.0f;
  view[13] = -float(H) / 2.0f;
  view[14] = 16000.0f;
  GR_D3D_SetMatrix(eMatrix_View, view);
  const bool savedNoCulling = g_NoCulling;
  g_NoCulling = true;
  SpriteDraw(sprite, float(g_RunState.frameCounter), float(Window_GetMouseX()), float(Window_GetMouseY()), 1.0f, 1.0f,
             0.0f, 0xFFFFFF, 1.0f);
  g_NoCulling = savedNoCulling;
}

}  // namespace

bool GR_SurfaceStackBalanced(int32_t depth) {
  if (depth == 0) return true;
  Runtime_Error("Unbalanced surface stack. You MUST use surface_reset_target() for each set.");
  return false;
}

namespace {

// Whether the application surface's copy to the back buffer (W x H) will
// write every pixel of it: its drawing is enabled, it stretches over the
// whole target with blending off and all four channels written.
bool CopyCoversBackBuffer(int32_t W, int32_t H, bool toSurface) {
  if (!toSurface || !s_app.drawEnabled || Surface_GetTexture(g_ApplicationSurface) < 0) return false;
  if (g_RenderStateManager.GetRenderState(eRS_ColourWriteEnable) != 15u) return false;
  const CopyRect r = GR_ApplicationSurfaceCopyRect(float(Surface_GetWidth(g_ApplicationSurface)),
                                                   float(Surface_GetHeight(g_ApplicationSurface)), 0.0f, 0.0f,
                                                   float(W), float(H), s_app.keepAspect);
  return r.x == 0.0f && r.y == 0.0f && r.w == float(W) && r.h == float(H);
}

// The copy as a plain texture copy: the surface is the back buffer's size
// and the target is the back buffer alone, so drawing it would put every
// texel on its own pixel unchanged.
bool CopyApplicationSurfaceWhole(int32_t W, int32_t H) {
  if (Surface_GetWidth(g_ApplicationSurface) != W || Surface_GetHeight(g_ApplicationSurface) != H) return false;
  return GR_D3D_CopyToRenderTarget(Texture_GetNativeTexture(Surface_GetTexture(g_ApplicationSurface)));
}

}  // namespace

void GR_DrawGUIPhase(int32_t W, int32_t H, bool toSurface, bool plainCopy) {
  Graphics_SetDrawDepth(0.0f);
  if (s_app.drawEnabled && toSurface && !(plainCopy && CopyApplicationSurfaceWhole(W, H))) {
    GR_DrawApplicationSurface(g_ApplicationSurface, 0.0f, 0.0f, float(W), float(H), s_app.keepAspect, true);
  }
  GUISettings& gui = GR_GetGUISettings();
  gui.inGUIPass = true;
  struct EndPass {
    GUISettings& gui;
    ~EndPass() { gui.inGUIPass = false; }
  } endPass{gui};
  GR_RestoreGUIView();
  const CullRect rect = g_CurrentViewRect;
  for (int32_t subtype : {kDraw_GUIBegin, kDraw_GUI, kDraw_GUIEnd}) {
    HandleDrawEvent(rect, kEventType_Draw, subtype);
    UpdateActiveLists();
  }
}

void DrawRoom() {
  ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_DrawRoom);
  struct EndPhase {
    ~EndPhase() {
      g_RunState.viewCurrent = 0;
      GR_AdvanceCameraCacheFrame();
    }
  } endPhase;
  s_clearTime = 0;
  const int32_t W = g_BackBufferSize.width, H = g_BackBufferSize.height;
  CRoom* room = g_CurrentRoom;

  PrepareApplicationSurface(W, H);
  // A surface that could not be made leaves the room drawn straight into
  // the back buffer.
  const bool toSurface = s_app.inUse && Surface_Exists(g_ApplicationSurface);

  GR_D3D_SetViewport(0, 0, W, H);
  GR_SetDefaultView(0.0f, 0.0f, float(W), float(H), 0.0f);
  g_ViewScaleX = g_ViewScaleY = 1.0f;

  const bool clearDisplay = room && room->m_clearDisplayBuffer;
  const bool cleared =
      HandlePreDrawEvent(CullRect{0.0f, 0.0f, float(W), float(H)}, kEventType_Draw, kDraw_Pre, clearDisplay);
  bool deferredClear = false;
  if (clearDisplay && !cleared) {
    if (toSurface) {
      deferredClear = true;
    } else {
      ClearToWindowColour();
    }
  }

  const bool surfaceTarget = toSurface && Surface_SetTarget(0, g_ApplicationSurface);
  GR_UpdateViews();
  PublishLetterbox(toSurface, W, H);

  if (room) {
    if (room->m_enableViews) {
      DrawViews(room);
    } else {
      DrawWithoutViews(room);
    }
  }
  if (surfaceTarget) {
    const int64_t start = Clock_GetMicroseconds();
    Surface_ResetTarget();
    AddClearTime(start);
  }

  GR_D3D_SetViewport(0, 0, W, H);
  GR_D3D_SetView(0.0f, 0.0f, float(W), float(H), 0.0f);
  // With no Post-Draw to run, nothing draws between the deferred clear and
  // the copy, and the view, viewport and states stay as just set: the copy
  // then overwrites the clear's colour (the depth is still cleared, for what
  // draws on the back buffer after the copy), and a surface of the back
  // buffer's size is copied as it is.
  const bool postDraw = DrawEventHasWork(kEventType_Draw, kDraw_Post);
  bool plainCopy = false;
  {
    ViewScaleScope scales;
    g_ViewScaleX = g_ViewScaleY = 1.0f;
    if (deferredClear && postDraw) ClearToWindowColour();
    HandleDrawEvent(CullRect{0.0f, 0.0f, float(W), float(H)}, kEventType_Draw, kDraw_Post);
    UpdateActiveLists();
    const bool balanced = Surface_GetStackDepth() == 0;
    if (!postDraw) {
      const bool covers = balanced && CopyCoversBackBuffer(W, H, toSurface);
      plainCopy = covers && s_shortcuts.plainCopy;
      if (deferredClear) ClearToWindowColour(!(covers && s_shortcuts.skipCoveredClear));
    }
    if (!GR_SurfaceStackBalanced(Surface_GetStackDepth())) return;
  }
  GR_DrawGUIPhase(W, H, toSurface, plainCopy);
  DrawCursor(W, H);
}

// ---------------------------------------------------------------------------
// The splash screen's quad and the options' filtering.

void GR_DrawTexturedQuad(D3DTexture* texture, float x0, float y0, float x1, float y1) {
  if (!texture) return;
  const float corners[8] = {x0, y0, x1, y0, x1, y1, x0, y1};
  const uint32_t white[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
  Texture_DrawCorners(texture, corners, 0.0f, 0.0f, 1.0f, 1.0f, white);
}

void GR_SetTextureFilteringFromOptions() {
  GR_D3D_SetLinearFiltering((g_Options.flags & kOption_Interpolate) != 0);
}
