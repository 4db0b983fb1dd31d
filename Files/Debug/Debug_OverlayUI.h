// The debug overlay's UI over Dear ImGui: the window base every overlay
// window derives from, the FPS window, the small plot widget the windows
// draw with, and the renderer side. Included only by sources compiled with
// the library's headers (Debug_OverlayUI.cpp and its tests).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Sound/Sound_System.h"

// One overlay window: its name (the "Debug" menu's item), its open flag and
// its bit in g_DebugOverlayFlags / g_DebugOverlayCollapsed. Each frame the
// open flag is loaded from the flags word before the menu and stored back
// after rendering; the collapsed state is forced before the window begins
// and recorded after, so both survive hiding and showing the overlay.
class CVDebugWindowBase {
 public:
  CVDebugWindowBase(const char* name, uint32_t flagBit);
  virtual ~CVDebugWindowBase() = default;
  virtual void LoadOpenState();
  virtual void PrepareWindow();
  virtual void Draw() = 0;
  virtual void FinishWindow();
  virtual void StoreCollapsed();
  virtual void StoreOpenState();

  CVDebugWindowBase* next = nullptr;
  std::string name;
  bool open = false;
  uint32_t flagBit = 0;
};

struct DebugPlotPoint {
  float x, y;
};

// A ring of at most maxSize points: appended until full, then each new
// point overwrites the oldest (at offset), which moves on.
struct ScrollingBuffer {
  int32_t maxSize = 2000;
  int32_t offset = 0;
  std::vector<DebugPlotPoint> points;
  void AddPoint(float x, float y);
};

// The FPS window: the frame time and the frame's scopes (stacked) over the
// last `historyLength` seconds, and this frame's scopes as a strip in the
// title bar. Hidden for its first five draws.
class CVFPSWindow : public CVDebugWindowBase {
 public:
  CVFPSWindow();
  void Draw() override;

  std::vector<ScrollingBuffer> history;
  double yTop = 0.0;
  float elapsed = 0.0f;
  float historyLength = 10.0f;
  bool stacked = false;
  int32_t countdown = 5;

  // The least height the window takes: its controls and plot (current UI
  // context and style).
  static float FpsWindowMinHeight();

 private:
  void DrawTimeline(const char* title);
};

// The Log window ("console"): the captured log and a command line; Enter
// runs the line, Up and Down walk the history, Tab lists the names that
// complete the word before the cursor (Up and Down then pick, Enter or a
// click applies, Escape closes).
class CVLogWindow : public CVDebugWindowBase {
 public:
  CVLogWindow();
  void Draw() override;
  // Runs a typed line as Enter does: remembered and echoed when it holds a
  // word, then run; the line is emptied either way.
  void Submit();
  // The text input's callback (completion, history, and every frame while
  // the candidate list is open).
  int32_t InputCallback(ImGuiInputTextCallbackData* data);
  // Searches for the word before the cursor (two characters at least, and
  // not the word searched last); opens the list when something matches.
  void Complete(ImGuiInputTextCallbackData* data);
  void CloseCandidates();

  bool scrollToEnd = true;
  bool focusInput = true;
  char commandLine[1024] = {};
  int32_t historyCurrent = -1;
  bool scrollToHighlighted = false;
  bool candidatesOpen = false;
  int32_t chosen = -1;
  int32_t highlighted = -1;
  std::string lastWord;  // the word searched last ("" none)
  std::vector<const char*> candidates;
  ImVec2 listPos{0.0f, 0.0f}, listSize{0.0f, 0.0f};  // the candidate list's place, under the command line
};

// The Audio window: the mixer's recent output blocks as plots (one line per
// channel; the y range only widens) and a table of the playing, paused and
// stopped voices.
class CVAudioWindow : public CVDebugWindowBase {
 public:
  CVAudioWindow();
  void Draw() override;
  // Point i of `channel` in a block: the sample at interleaved position
  // i x channels + channel, 16-bit (/ 32768) or float; 0 for another sample
  // size, a position outside the block or a float that is no number. Every
  // value widens [lowest, highest].
  float Sample(const AudioDebugBlock& block, int32_t i);

  float lowest = 3.4028235e38f;   // the lowest sample plotted so far
  float highest = 1.1754944e-38f;  // the highest
  int32_t channel = 0;            // the channel being plotted

 private:
  std::vector<AudioDebugBlock> m_blocks;  // copies, storage kept between frames
  std::vector<AudioDebugVoice> m_voices;
};

// The Memory window: memory in use and held free, and the collector's
// figures, each with a history of the last 999 drawn frames.
class CVMemoryView : public CVDebugWindowBase {
 public:
  CVMemoryView();
  void Draw() override;

  std::vector<double> allocated, freeHistory;  // megabytes
  std::vector<uint32_t> touched, collected;
  int32_t framesDrawn = 0;
};

// The Texture window ("Textures"): any texture slot shown at a power-of-two
// width over a checkerboard, its alpha as grey levels on request, and a
// zoom loupe under the mouse. Its draw callbacks switch the sampler's
// filtering and the blending around the image while the renderer side
// draws it.
class CVTextureView : public CVDebugWindowBase {
 public:
  CVTextureView();
  void Draw() override;

  int32_t textureIndex = 0;
  bool gridEnable = true;
  bool drawAlphaEnable = false;
  bool tooltipZoomEnable = true;
  int32_t savedBlend[4] = {};   // source, source alpha, destination, destination alpha
  int32_t savedFilter[2] = {};  // stage 0 magnification, minification
  float dark[3] = {0.125f, 0.125f, 0.125f};
  float light[3] = {0.5f, 0.5f, 0.5f};
  int32_t zoom = 1;
};
void CVTextureView_PointFilter(const ImDrawList* list, const ImDrawCmd* cmd);
void CVTextureView_SaveBlend(const ImDrawList* list, const ImDrawCmd* cmd);
void CVTextureView_AlphaBlend(const ImDrawList* list, const ImDrawCmd* cmd);
void CVTextureView_RestoreBlend(const ImDrawList* list, const ImDrawCmd* cmd);
void CVTextureView_RestoreFilter(const ImDrawList* list, const ImDrawCmd* cmd);

// The texture view's layout: the width shown for `avail` pixels of content
// (the largest power of two not above it, 0 below 1), and the loupe's
// source region (display units, kept inside the image) and its size on
// screen for the mouse at `mouse` relative to the image's origin.
int32_t TextureView_DisplayWidth(int32_t avail);
struct TextureLoupe {
  float left = 0, top = 0, region = 0, size = 0;
};
TextureLoupe TextureView_Loupe(ImVec2 mouse, float displayWidth, float displayHeight, int32_t zoom);

// The window of the script-made debug views: each visible view a window of
// its own, its sections collapsing headers with Copy and Paste buttons, their
// controls in one column (full-row controls) or two (label, widget).
class CVDebugViewControl : public CVDebugWindowBase {
 public:
  CVDebugViewControl();
  void Draw() override;
};

namespace DebugView {
struct DBGControl;
}
// Tests: called with each view control's widget rectangle (the library's
// units) right after the widget, while its disabled state is current.
using DebugViewWidgetObserver = void (*)(DebugView::DBGControl* control, ImVec2 min, ImVec2 max);
void DebugView_SetWidgetObserver(DebugViewWidgetObserver observer);

// The plot widget: fixed limits, lines from point rings (drawn from the
// ring's offset), the limits as axis labels, legend entries along the top
// right. Begin returns false when the plot is not visible (then no End).
struct DebugPlot {
  double xMin = 0.0, xMax = 1.0, yMin = 0.0, yMax = 1.0;
  const char* xLabel = nullptr;  // drawn under the plot's right end
  const char* yLabel = nullptr;  // drawn beside the top limit
  bool fitted = false;           // DebugPlot_FitY has set the y range
  ImVec2 origin{0.0f, 0.0f}, size{0.0f, 0.0f};
  float legendX = 0.0f;
};
bool DebugPlot_Begin(const char* id, ImVec2 size, DebugPlot* plot);
// Tests: called by every Begin with the plot's id and limits.
using DebugPlotObserver = void (*)(const char* id, const DebugPlot& plot);
void DebugPlot_SetObserver(DebugPlotObserver observer);
void DebugPlot_Line(DebugPlot* plot, const char* label, const DebugPlotPoint* points, int32_t count, int32_t offset,
                    uint32_t colour);
// A line from a getter: point i of `count` (every point is asked for, even
// when the limits leave nothing to draw, so a getter may widen limits for
// the next frame).
using DebugPlotGetter = DebugPlotPoint (*)(void* data, int32_t index);
void DebugPlot_LineGetter(DebugPlot* plot, const char* label, DebugPlotGetter getter, void* data, int32_t count,
                          uint32_t colour);
// Auto-fit of y before Begin: each call widens the range to the getter's
// points; Begin then adds a tenth of the span on each side (the x range is
// the caller's).
void DebugPlot_FitY(DebugPlot* plot, DebugPlotGetter getter, void* data, int32_t count);
void DebugPlot_End(DebugPlot* plot);

// Font data the library's TrueType reader can take without reading past it
// or stopping on an assertion: a TrueType font (not a collection, no CFF
// outlines) whose table directory, required tables, character-map records,
// metrics and glyph locations lie inside `size` bytes, whose scale is in a
// sane range, and every glyph outline of which reads inside its glyph (each
// point inside the glyph's box, compound glyphs nested at most 8 deep and
// never holding themselves). On false `why` names the problem.
bool DebugOverlay_IsTrueTypeFont(const void* data, size_t size, const char** why);
// Merges the queued glyph requests (newest first) into the font atlas and
// remakes the font texture; a request whose data is no usable font, whose
// pixel size is outside 1 to 256, or whose glyphs at that size would not fit
// a 4096 x 4096 texture, is dropped with a debug line, and a build that
// fails keeps the font as it was. Returns the fonts merged.
int32_t DebugOverlay_MergeFontGlyphs();

// Start-up (the library context, its back-end fields, the windows), done on
// the first frame start that finds the overlay shown and a device.
void DebugOverlay_Init();
bool DebugOverlay_IsInitialised();
// The library's font atlas as an engine texture.
void DebugOverlay_CreateFontTexture();
// Draws the library's draw data through the vertex builder: a pixel camera,
// one flush and scissor per command (clip rectangles and positions times the
// framebuffer scale), indices offset by each command's vertex offset; the
// states are restored after and the scissor covers the window again.
void DebugOverlay_RenderDrawData(ImDrawData* data);
void DebugOverlay_SetupRenderState();
