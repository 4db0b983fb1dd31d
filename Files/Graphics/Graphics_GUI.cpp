// The GUI space of room drawing (see Graphics_Draw.h): its settings, the GUI
// view matrix and its inverse, the GUI rectangle and the GUI pass's view.
#include <cmath>

#include "Base/Base_Matrix.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Surface.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"

namespace {

GUISettings s_gui;

// The GUI rectangle of the back buffer under a GUI scale and offset.
CullRect GUIRect(float xscale, float yscale, float xoffset, float yoffset) {
  const float W = float(g_BackBufferSize.width), H = float(g_BackBufferSize.height);
  return CullRect{std::floor((-W / 2.0f - xoffset) / xscale), std::floor((-H / 2.0f - yoffset) / yscale),
                  std::ceil((W / 2.0f - xoffset) / xscale), std::ceil((H / 2.0f - yoffset) / yscale)};
}

// Builds the matrices into the settings and sets the view matrix and the
// GUI rectangle from them.
void ApplyGUIView() {
  float xscale, yscale, xoffset, yoffset;
  GR_BuildGUIMatrices(s_gui.view, s_gui.inverse, &xscale, &yscale, &xoffset, &yoffset);
  GR_D3D_SetMatrix(eMatrix_View, s_gui.view);
  g_CurrentViewRect = GUIRect(xscale, yscale, xoffset, yoffset);
}

}  // namespace

GUISettings& GR_GetGUISettings() { return s_gui; }

void GR_ResetGUISettings() { s_gui = GUISettings{}; }

void GR_BuildGUIMatrices(float view[16], float inverse[16], float* xscale, float* yscale, float* xoffset,
                         float* yoffset) {
  Matrix_Identity(view);
  Matrix_Identity(inverse);
  const int32_t W = g_BackBufferSize.width, H = g_BackBufferSize.height;
  float guiWidth = float(s_gui.width), guiHeight = float(s_gui.height);
  const bool haveSurface = Surface_Exists(g_ApplicationSurface);
  const ApplicationSurfaceSettings& app = GR_GetApplicationSurfaceSettings();
  if (guiWidth < 0) guiWidth = float(haveSurface ? app.width : W);
  if (guiHeight < 0) guiHeight = float(haveSurface ? app.height : H);
  int32_t left, top, right, bottom;
  Window_GetAppSurfaceRect(Window_GetLetterboxSettings(), &left, &top, &right, &bottom);
  const float rw = float(right - left), rh = float(bottom - top);
  float xs, ys, xo, yo;
  if (s_gui.maximised) {
    xo = -std::floor(float(W) / 2.0f);
    yo = -std::floor(float(H) / 2.0f);
    if (s_gui.xoffset != kGUINoOffset) xo += s_gui.xoffset;
    if (s_gui.yoffset != kGUINoOffset) yo += s_gui.yoffset;
    xs = s_gui.xscale;
    ys = s_gui.yscale;
  } else {
    xs = rw / guiWidth;
    ys = rh / guiHeight;
    xo = -rw / 2.0f;
    yo = -rh / 2.0f;
  }
  // A GUI of no size (or a zero scale) would give an infinite inverse: the
  // GUI then stays at scale 1.
  if (!(std::isfinite(xs) && xs != 0.0f)) xs = 1.0f;
  if (!(std::isfinite(ys) && ys != 0.0f)) ys = 1.0f;
  for (int i : {0, 4, 8}) view[i] *= xs;
  for (int i : {1, 5, 9}) view[i] *= ys;
  view[12] += xo;
  view[13] += yo;
  view[14] += 16000.0f;
  for (int i : {0, 4, 8}) inverse[i] *= 1.0f / xs;
  for (int i : {1, 5, 9}) inverse[i] *= 1.0f / ys;
  inverse[12] += -(float(W) / 2.0f + xo) / xs;
  inverse[13] += -(float(H) / 2.0f + yo) / ys;
  inverse[14] += -1.0f;
  *xscale = xs;
  *yscale = ys;
  *xoffset = xo;
  *yoffset = yo;
}

void GR_UpdateGUITransform() { ApplyGUIView(); }

void GR_RestoreGUIView() {
  const int32_t W = g_BackBufferSize.width, H = g_BackBufferSize.height;
  GR_D3D_SetViewport(0, 0, W, H);
  float projection[16];
  Matrix_BuildOrtho(projection, float(W), -float(H), 1.0f, 32000.0f);
  GR_D3D_SetMatrix(eMatrix_Projection, projection);
  ApplyGUIView();
}

void GR_WindowToGUI(float windowX, float windowY, float* guiX, float* guiY) {
  float view[16], inverse[16], xs, ys, xo, yo;
  GR_BuildGUIMatrices(view, inverse, &xs, &ys, &xo, &yo);
  *guiX = windowX * inverse[0] + windowY * inverse[4] + inverse[12];
  *guiY = windowX * inverse[1] + windowY * inverse[5] + inverse[13];
}
