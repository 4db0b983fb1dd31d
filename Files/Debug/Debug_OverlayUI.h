// The debug overlay's UI over Dear ImGui: the window base every overlay
// window derives from, the FPS window, the small plot widget the windows
// draw with, and the renderer side. Included only by sources compiled with
// the library's headers (Debug_OverlayUI.cpp and its tests).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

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

 private:
  void DrawTimeline(const char* title);
};

// The Log window ("console"): the captured log and a command line; Enter
// runs the line, Up and Down walk the history.
class CVLogWindow : public CVDebugWindowBase {
 public:
  CVLogWindow();
  void Draw() override;
  // Runs a typed line as Enter does: remembered and echoed when it holds a
  // word, then run; the line is emptied either way.
  void Submit();

  bool scrollToEnd = true;
  bool focusInput = true;
  char commandLine[1024] = {};
  int32_t historyCurrent = -1;
};

// The window of the script-made debug views: each visible view a window of
// its own, its sections collapsing headers with Copy and Paste buttons, their
// controls in one column (full-row controls) or two (label, widget).
class CVDebugViewControl : public CVDebugWindowBase {
 public:
  CVDebugViewControl();
  void Draw() override;
};

// The plot widget: fixed limits, lines from point rings (drawn from the
// ring's offset), the limits as axis labels, legend entries along the top
// right. Begin returns false when the plot is not visible (then no End).
struct DebugPlot {
  double xMin = 0.0, xMax = 1.0, yMin = 0.0, yMax = 1.0;
  ImVec2 origin{0.0f, 0.0f}, size{0.0f, 0.0f};
  float legendX = 0.0f;
};
bool DebugPlot_Begin(const char* id, ImVec2 size, DebugPlot* plot);
void DebugPlot_Line(DebugPlot* plot, const char* label, const DebugPlotPoint* points, int32_t count, int32_t offset,
                    uint32_t colour);
void DebugPlot_End(DebugPlot* plot);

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
