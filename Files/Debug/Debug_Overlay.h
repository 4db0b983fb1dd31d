// The debug overlay's core: its flags words, the per-frame timing scopes and
// the measured frame rate, and the screen-space pass in which the engine's
// debug text and the virtual keys draw. The frame calls (BeginFrame at the
// renderer's frame start, Frame at its end) run whether or not a device or
// the overlay's UI exist, so the measured frame rate (fps_real) is kept also
// headless. Main thread only.
#pragma once

#include <cstdint>

#include "Base/Base_DebugText.h"

// Bits of g_DebugOverlayFlags (and of g_DebugOverlayCollapsed, for windows).
constexpr uint32_t kOverlay_FPS = 0x2u;
constexpr uint32_t kOverlay_Log = 0x4u;
constexpr uint32_t kOverlay_Audio = 0x10u;
constexpr uint32_t kOverlay_AudioSyncText = 0x20u;
constexpr uint32_t kOverlay_TextureGroups = 0x80u;
constexpr uint32_t kOverlay_DebugView = 0x100u;
constexpr uint32_t kOverlay_Memory = 0x200u;
constexpr uint32_t kOverlay_Texture = 0x400u;
constexpr uint32_t kOverlay_Shown = 0x40000000u;

// The flags word: the overlay shown (bit 30) and one bit per window open or
// debug drawing on; written by "-debug", the options key "Debug", the
// built-ins and the overlay's own windows. The collapsed word has a window's
// bit while that window is collapsed. Scale is the overlay's pixel scale
// (0.5 to 4), alpha its windows' background alpha (0 to 1).
extern uint32_t g_DebugOverlayFlags;
extern uint32_t g_DebugOverlayCollapsed;
extern float g_DebugOverlayScale;
extern float g_DebugOverlayAlpha;
// 1,000,000 / the microseconds of the last frame's "Total" scope; a frame
// whose "Total" is not positive (closed at once, or before it opened) keeps
// the previous rate.
extern float g_DebugOverlayFrameRate;
// The debug font's line height: its glyph height + 2.
extern float g_DebugTextLineHeight;

// The words as the command line left them (before the options file and the
// built-ins change them): flags and collapsed.
void DebugOverlay_SetStartFlags(uint32_t flags, uint32_t collapsed);

// Frame start (the renderer's Start_Frame): resets the frame's scopes and
// draw statistics and opens the "Total" scope. Frame end (End_Frame, before
// the present): closes the innermost scope, measures the frame rate, builds
// the UI when shown, and runs the screen-space pass.
void DebugOverlay_BeginFrame();
void DebugOverlay_Frame();

// Timing scopes: up to kDebugOverlayMaxScopes a frame; surplus openings are
// ignored (their ends close the innermost open scope); an end with none open
// does nothing. The label must outlive the frame.
constexpr int32_t kDebugOverlayMaxScopes = 1024;
struct DebugOverlayScope {
  int64_t start = 0;  // microseconds of Timing_Time
  int64_t end = 0;
  uint32_t colour = 0;  // 0xAABBGGRR
  const char* label = nullptr;
};
void DebugOverlay_BeginScope(uint32_t colour, const char* label);
void DebugOverlay_EndScope();
// This frame's records (readable until the next frame start), their count and
// the open depth.
const DebugOverlayScope* DebugOverlay_GetScopes(int32_t* count);
int32_t DebugOverlay_ScopeDepth();

// The screen-space pass: begin pushes the render state, saves z-test, cull
// mode, lighting, fog, view and projection, sets a pixel camera over the
// window with those states off and blending on, and binds the debug font;
// end unbinds it and restores what begin saved (blending stays on).
void DebugOverlay_BeginScreenDraw();
void DebugOverlay_EndScreenDraw();

// The debug font texture (made from built-in image 15 on first use; null
// without a device).
struct D3DTexture;
D3DTexture* DebugOverlay_GetFontTexture();

// Input capture: true while the overlay is shown and its UI takes the
// keyboard or the mouse. A typed character for its text input.
bool DebugOverlay_WantsKeyboard();
bool DebugOverlay_WantsMouse();
void DebugOverlay_OnChar(uint32_t character);

// The overlay's text calls for a subsystem's own debug panel (drawn inside
// the screen-space pass).
DebugTextPainter DebugOverlay_TextPainter();

// The screen-space drawings the frame end runs (the audio sync-group text and
// the texture-group panel); tests replace them to see the pass. Null restores
// the engine's own.
using DebugOverlayDrawHook = void (*)();
void DebugOverlay_SetScreenDrawHooksForTests(DebugOverlayDrawHook audio, DebugOverlayDrawHook textureGroups);
