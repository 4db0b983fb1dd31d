// The debug overlay's core (Debug_Overlay.h): flags words, timing scopes, the
// measured frame rate and the screen-space pass.
#include "Debug/Debug_Overlay.h"

#include "Base/Base_Matrix.h"
#include "Debug/Debug_Font.h"
#include "Debug/Debug_Main.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Sound/Sound_Interface.h"
#include "Timing/Timing.h"

uint32_t g_DebugOverlayFlags = 0;
uint32_t g_DebugOverlayCollapsed = 0;
float g_DebugOverlayScale = 1.0f;
float g_DebugOverlayAlpha = 0.8f;
float g_DebugOverlayFrameRate = 0.0f;
// 14 until the debug font exists, then its glyph height + 2.
float g_DebugTextLineHeight = 14.0f;

namespace Debug_Overlay {
namespace {

struct ScopeState {
  DebugOverlayScope records[kDebugOverlayMaxScopes];
  DebugOverlayScope* stack[kDebugOverlayMaxScopes];
  int32_t count = 0;
  int32_t depth = 0;
  bool frameBegun = false;
  int64_t frameStart = 0;
};
ScopeState s_scopes;

// The states the screen-space pass changes, saved by begin for end.
struct SavedStates {
  uint32_t zTest = 0, cull = 0, lighting = 0, fog = 0;
  float view[16] = {}, projection[16] = {};
  GRRect viewport;
};
SavedStates s_screen;

D3DTexture* s_fontTexture = nullptr;

DebugOverlayDrawHook s_audioHook = nullptr;
DebugOverlayDrawHook s_textureGroupHook = nullptr;

void SaveStates(SavedStates* s) {
  s->zTest = g_RenderStateManager.GetRenderState(eRS_ZEnable);
  s->cull = g_RenderStateManager.GetRenderState(eRS_CullMode);
  s->lighting = g_RenderStateManager.GetRenderState(eRS_Lighting);
  s->fog = g_RenderStateManager.GetRenderState(eRS_FogEnable);
  GR_D3D_GetMatrix(eMatrix_Projection, s->projection);
  GR_D3D_GetMatrix(eMatrix_View, s->view);
  s->viewport = g_Viewport;
}

void RestoreStates(const SavedStates& s) {
  g_RenderStateManager.SetRenderState(eRS_CullMode, s.cull);
  g_RenderStateManager.SetRenderState(eRS_ZEnable, s.zTest);
  g_RenderStateManager.SetRenderState(eRS_Lighting, s.lighting);
  g_RenderStateManager.SetRenderState(eRS_FogEnable, s.fog);
  g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, 1);
  GR_D3D_SetMatrices(nullptr, s.view, s.projection);
  GR_D3D_SetViewport(s.viewport.x, s.viewport.y, s.viewport.width, s.viewport.height);
}

void DrawOutlinedText(float x, float y, uint32_t outline, uint32_t colour, const char* text) {
  DebugText_DrawOutlined(x, y, outline, colour, "%s", text);
}
// The sound system's sync group lines and the texture groups' panel, drawn
// with the overlay's text.
void DrawAudioSyncText() { Audio_DebugDraw(DebugOverlay_TextPainter()); }
void DrawTextureGroups() { TextureGroup_DrawDebugInfo(DebugOverlay_TextPainter()); }

}  // namespace
}  // namespace Debug_Overlay

using namespace Debug_Overlay;

// A pixel camera over a w x h window (top-left origin, y down) with depth
// testing, culling, lighting and fog off and blending on. The half-pixel
// nudge puts texel centres on pixel centres.
void DebugOverlay_SetPixelCamera(int32_t w, int32_t h) {
  // The whole window, not the game's letterboxed part of it.
  GR_D3D_SetViewport(0, 0, w, h);
  float view[16], projection[16], world[16];
  Matrix_Identity(view);
  Matrix_Identity(world);
  const float fw = w > 0 ? static_cast<float>(w) : 1.0f, fh = h > 0 ? static_cast<float>(h) : 1.0f;
  view[12] = static_cast<float>(-(w / 2)) - 1.0f / fw;
  view[13] = static_cast<float>(-(h / 2)) + 1.0f / fh;
  view[14] = 16000.0f;
  Matrix_BuildOrtho(projection, static_cast<float>(w), static_cast<float>(-h), 1.0f, 32000.0f);
  GR_D3D_SetMatrices(world, view, projection);
  g_RenderStateManager.SetRenderState(eRS_CullMode, 0);
  g_RenderStateManager.SetRenderState(eRS_ZEnable, 0);
  g_RenderStateManager.SetRenderState(eRS_Lighting, 0);
  g_RenderStateManager.SetRenderState(eRS_FogEnable, 0);
  g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, 1);
}

void DebugOverlay_SetStartFlags(uint32_t flags, uint32_t collapsed) {
  g_DebugOverlayFlags = flags;
  g_DebugOverlayCollapsed = collapsed;
}

D3DTexture* DebugOverlay_GetFontTexture() {
  // Made once: texture records outlive the device, which rebuilds their
  // device objects when they are next drawn.
  if (!s_fontTexture && GR_D3D_GetDevice()) {
    s_fontTexture = EmbeddedImage_Get(kDebugFontImage);
    if (s_fontTexture) g_DebugTextLineHeight = static_cast<float>(g_DebugFontGlyphs['@' - kDebugFontFirst].h) + 2.0f;
  }
  return s_fontTexture;
}

// Defined with the overlay's UI (Debug_OverlayUI.cpp): starts a UI frame
// when the UI exists and none is pending.
void DebugOverlay_UIBeginFrame();

void DebugOverlay_BeginFrame() {
  s_scopes.frameBegun = true;
  s_scopes.depth = 0;
  s_scopes.frameStart = Clock_GetMicroseconds();
  s_scopes.count = 0;
  g_VertexBuilderStats = VertexBuilderStats{};
  g_TextureSwaps = 0;
  DebugOverlay_UIBeginFrame();
  DebugOverlay_BeginScope(0xFF000080u, "Total");
}

void DebugOverlay_BeginScope(uint32_t colour, const char* label) {
  if (!s_scopes.frameBegun) DebugOverlay_BeginFrame();
  if (s_scopes.count >= kDebugOverlayMaxScopes) return;
  DebugOverlayScope& r = s_scopes.records[s_scopes.count++];
  r.start = Clock_GetMicroseconds();
  r.end = r.start;
  r.colour = colour;
  r.label = label;
  s_scopes.stack[s_scopes.depth++] = &r;
}

void DebugOverlay_EndScope() {
  if (s_scopes.depth <= 0) return;
  s_scopes.stack[--s_scopes.depth]->end = Clock_GetMicroseconds();
}

const DebugOverlayScope* DebugOverlay_GetScopes(int32_t* count) {
  if (count) *count = s_scopes.count;
  return s_scopes.records;
}
int32_t DebugOverlay_ScopeDepth() { return s_scopes.depth; }

DebugTextPainter DebugOverlay_TextPainter() {
  return {DebugText_FillRect, DrawOutlinedText, DebugText_Width, g_DebugTextLineHeight};
}

void DebugOverlay_SetScreenDrawHooksForTests(DebugOverlayDrawHook audio, DebugOverlayDrawHook textureGroups) {
  s_audioHook = audio;
  s_textureGroupHook = textureGroups;
}

// Defined with the overlay's UI (Debug_OverlayUI.cpp): builds and renders the
// UI frame while the overlay is shown.
void DebugOverlay_UIFrame();

void DebugOverlay_Frame() {
  if (!s_scopes.frameBegun) DebugOverlay_BeginFrame();
  if (s_scopes.depth > 0) DebugOverlay_EndScope();
  s_scopes.depth = 0;
  // A "Total" of no length (or one closed before it opened) has no rate:
  // the last one stays rather than an infinity that a cast to int would make
  // undefined.
  if (s_scopes.count > 0) {
    const int64_t length = s_scopes.records[0].end - s_scopes.records[0].start;
    if (length > 0) g_DebugOverlayFrameRate = static_cast<float>(1000000.0 / static_cast<double>(length));
  }
  DebugOverlay_UIFrame();
  // The pass's set-up and restore leave nothing behind, so a frame with
  // nothing to draw in it skips them.
  if (GR_D3D_GetDevice() && (g_DebugOverlayFlags & (kOverlay_AudioSyncText | kOverlay_TextureGroups))) {
    DebugOverlay_BeginScreenDraw();
    if (g_DebugOverlayFlags & kOverlay_AudioSyncText) (s_audioHook ? s_audioHook : DrawAudioSyncText)();
    if (g_DebugOverlayFlags & kOverlay_TextureGroups) (s_textureGroupHook ? s_textureGroupHook : DrawTextureGroups)();
    DebugOverlay_EndScreenDraw();
  }
  s_scopes.frameBegun = false;
}

void DebugOverlay_BeginScreenDraw() {
  g_RenderStateManager.PushState();
  SaveStates(&s_screen);
  DebugOverlay_SetPixelCamera(GR_Window_GetWidth(), GR_Window_GetHeight());
  GR_Texture_SetStage(VertexBuilder_GetBaseTextureStage(), DebugOverlay_GetFontTexture());
}

void DebugOverlay_EndScreenDraw() {
  GR_Texture_SetStage(VertexBuilder_GetBaseTextureStage(), nullptr);
  RestoreStates(s_screen);
  g_RenderStateManager.PopState(false);
}

// The measured frame rate behind fps_real.
float GR_GetMeasuredFrameRate() { return g_DebugOverlayFrameRate; }
