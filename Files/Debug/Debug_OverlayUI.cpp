// The debug overlay's UI over Dear ImGui (1.86, Debian's libimgui-dev): its
// own library context, the platform side fed from the engine's input state,
// the renderer side through the vertex builder and the render-state manager,
// the main menu bar and the window list. The only source that sees the
// library's headers, compiled on its own.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Debug/Debug_Log.h"
#include "Debug/Debug_Overlay.h"
#include "Debug/Debug_VariableRef.h"
#include "Debug/Debug_View.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/Code_ValueText.h"
#include "Network/Network_Main.h"
#include "Debug/Debug_OverlayUI.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "MemoryManager/MemoryManager.h"
#include "Base/Base_Console.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Option/Option_Main.h"
#include "DataFile/DataFile_Loaded.h"
#include "Sprite/Sprite_Class.h"
#include "Draw/Draw_Texture.h"
#include "Time/Time_Frame.h"

// With 16-bit indices one draw command reaches 65,536 vertices at most. Longer lists depend on the
// VtxOffset of each command, which Init announces to the library and DebugOverlay_RenderDrawData
// adds.
static_assert(sizeof(ImDrawIdx) == 2, "the draw lists' indices are 16-bit");
// Two floats of position, two of uv and a 32-bit colour: 8 + 8 + 4 = 20 bytes.
static_assert(sizeof(ImDrawVert) == 20, "position, uv, colour");

void DebugOverlay_SetPixelCamera(int32_t w, int32_t h);

// ---------------------------------------------------------------------------
// The window base.

CVDebugWindowBase::CVDebugWindowBase(const char* windowName, uint32_t bit) : name(windowName), flagBit(bit) {}

// Runs for the whole list before the menu bar is built, so a bit changed since the last frame by
// an option or a built-in shows in this one. A window without a bit keeps its own open value. The
// shown bit is masked out, so it can never count as a window's bit.
void CVDebugWindowBase::LoadOpenState() {
  if (flagBit) open = (flagBit & g_DebugOverlayFlags & ~kOverlay_Shown) != 0;
}
// The collapsed state is forced from the word every frame, not just once, so the word rules. A
// window that lets the user collapse it must therefore call StoreCollapsed, or the next frame
// undoes the click.
void CVDebugWindowBase::PrepareWindow() {
  ImGui::SetNextWindowCollapsed((flagBit & g_DebugOverlayCollapsed & ~kOverlay_Shown) != 0, ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(g_DebugOverlayAlpha);
}
void CVDebugWindowBase::FinishWindow() {}
// Must be called between the window's Begin and End, because the library answers for the current
// window. Clearing leaves the shown bit alone.
void CVDebugWindowBase::StoreCollapsed() {
  if (ImGui::IsWindowCollapsed()) {
    g_DebugOverlayCollapsed |= flagBit;
  } else {
    g_DebugOverlayCollapsed &= ~(flagBit & ~kOverlay_Shown);
  }
}
// The counterpart of LoadOpenState, run after the windows are drawn: by then the menu entry or the
// window's close button may have changed open. Between the two calls open is the value that
// counts.
void CVDebugWindowBase::StoreOpenState() {
  if (!flagBit) return;
  if (open) {
    g_DebugOverlayFlags |= flagBit;
  } else {
    g_DebugOverlayFlags &= ~(flagBit & ~kOverlay_Shown);
  }
}

// ---------------------------------------------------------------------------
// The FPS window: frame time and the frame's scopes over time, and a strip in
// the title bar showing the scopes of this frame.

void ScrollingBuffer::AddPoint(float x, float y) {
  // A ring of at most maxSize points. While it fills, offset stays where it is; once full, the
  // oldest point is overwritten and offset moves on to the next oldest. With a maxSize of 3, a
  // fourth point lands in slot 0 and offset becomes 1, so reading from offset gives points 2, 3,
  // 4.
  if (static_cast<int32_t>(points.size()) < maxSize) {
    points.push_back({x, y});
  } else {
    points[static_cast<size_t>(offset)] = {x, y};
    offset = (offset + 1) % maxSize;
  }
}

namespace Debug_OverlayUI {
namespace {

struct UIState {
  // Null until DebugOverlay_Init has succeeded; the other entry points take that as "no UI".
  ImGuiContext* context = nullptr;
  // 0 or 1: a library frame that DebugOverlay_UIBeginFrame has opened and DebugOverlay_UIFrame has
  // not rendered yet.
  int32_t pendingFrames = 0;
  // The glyph atlas on the device. While it is null, DebugOverlay_UIBeginFrame makes it before it
  // opens a frame.
  D3DTexture* fontTexture = nullptr;
  // Not owned: the windows are function statics of DebugOverlay_Init.
  std::vector<CVDebugWindowBase*> windows;  // list order
  std::string iniPath = "imgui.ini";
  uint8_t platformData = 0;  // the back ends' data blocks
  // Kept equal to fontTexture; the library holds the address of this field, not the texture.
  D3DTexture* rendererData = nullptr;
};
// One overlay per process, shared without a lock by the functions below.
UIState s_ui;

// The states the renderer side changes (its own set beside the screen pass's).
struct SavedUIStates {
  uint32_t zTest = 0, cull = 0, lighting = 0, fog = 0;
  // Filled by DebugOverlay_SetupRenderState; the other fields are filled by SaveUIStates.
  float view[16] = {}, projection[16] = {};
  GRRect viewport;
};
SavedUIStates s_saved;

// Engine key codes (Windows virtual keys) for the library's named keys.
struct KeyPair {
  ImGuiKey key;
  int32_t code;
};
// Init copies the pairs into the library's key map, and DebugOverlay_FeedInput fills the key
// states by engine code. The library then finds Enter, for example, by looking up 13 and reading
// the state of key 13. FeedInput covers codes 0 to 255, so a code added here must lie in that
// range.
constexpr KeyPair kKeyMap[] = {
    {ImGuiKey_Tab, 9},       {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
    {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},   {ImGuiKey_PageDown, 34},    {ImGuiKey_Home, 36},
    {ImGuiKey_End, 35},      {ImGuiKey_Insert, 45},    {ImGuiKey_Delete, 46},      {ImGuiKey_Backspace, 8},
    {ImGuiKey_Space, 32},    {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},      {ImGuiKey_A, 'A'},
    {ImGuiKey_C, 'C'},       {ImGuiKey_V, 'V'},        {ImGuiKey_X, 'X'},          {ImGuiKey_Y, 'Y'},
    {ImGuiKey_Z, 'Z'},
};

const char* GetClipboard(void*) {
  // Static because the library reads the text through the returned pointer after this function has
  // returned. The pointer holds until the next call.
  static std::string text;
  text = Clipboard_GetText();
  return text.c_str();
}
void SetClipboard(void*, const char* text) { Clipboard_SetText(text); }

// The settings file, written through a temporary beside it and renamed over
// the old one, so a crash mid-write never leaves half a file.
void SaveSettings() {
  size_t size = 0;
  // The text belongs to the library and is not freed here; size leaves out the closing zero.
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  const std::string temp = s_ui.iniPath + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return;
  const bool written = std::fwrite(text, 1, size, f) == size;
  // The close is checked too, since buffered bytes may reach the disk only then and a full disk
  // shows up there. On any failure the temporary is removed and the old settings file stays as it
  // was.
  if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), s_ui.iniPath.c_str()) != 0) {
    std::remove(temp.c_str());
  }
}

// Must run before DebugOverlay_SetupRenderState switches to the pixel camera, or the restore at
// the end of the pass would bring back the overlay's own states.
void SaveUIStates() {
  s_saved.zTest = g_RenderStateManager.GetRenderState(eRS_ZEnable);
  s_saved.cull = g_RenderStateManager.GetRenderState(eRS_CullMode);
  s_saved.lighting = g_RenderStateManager.GetRenderState(eRS_Lighting);
  s_saved.fog = g_RenderStateManager.GetRenderState(eRS_FogEnable);
  s_saved.viewport = g_Viewport;
}

}  // namespace
}  // namespace Debug_OverlayUI

using namespace Debug_OverlayUI;

CVFPSWindow::CVFPSWindow() : CVDebugWindowBase("FPS", kOverlay_FPS) {}

// Depends on the current style and font, so it is worked out anew each frame. With the library's
// default style and 13-pixel font it gives 19 + 16 + 23 + 200 + 4 = 262 pixels.
float CVFPSWindow::FpsWindowMinHeight() {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Title bar, the row of controls, the 200-pixel plot, and the padding and
  // spacing around them.
  return ImGui::GetFrameHeight() + style.WindowPadding.y * 2.0f + ImGui::GetFrameHeightWithSpacing() + 200.0f +
         style.ItemSpacing.y;
}

void CVFPSWindow::Draw() {
  // While the countdown runs, no window is made and no point is recorded.
  if (countdown > 0) {
    --countdown;
    return;
  }
  int32_t n = 0;
  const DebugOverlayScope* scopes = DebugOverlay_GetScopes(&n);
  // The histories go by scope index. When the number of scopes changes, index k may stand for
  // another scope, so all the histories start again. Reserving maxSize up front is enough for
  // good, as AddPoint never grows a ring past it.
  if (static_cast<int32_t>(history.size()) != n) {
    history.assign(static_cast<size_t>(n), ScrollingBuffer{});
    for (ScrollingBuffer& b : history) b.points.reserve(static_cast<size_t>(b.maxSize));
  }
  // The plot's x axis: seconds summed from the library's frame deltas, which
  // DebugOverlay_FeedInput keeps above 0.
  elapsed += ImGui::GetIO().DeltaTime;
  const auto seconds = [](const DebugOverlayScope& s) { return static_cast<float>(s.end - s.start) / 1000000.0f; };
  if (n > 0) history[0].AddPoint(elapsed, seconds(scopes[0]));
  // Scope 0 spans the whole frame and is kept out of the sum. The others are stored as running
  // totals, so their lines lie on top of one another: scopes of 2, 3 and 1 ms give points at 2, 5
  // and 6 ms.
  float sum = 0.0f;
  for (int32_t k = 1; k < n; ++k) {
    sum += seconds(scopes[k]);
    history[static_cast<size_t>(k)].AddPoint(elapsed, sum);
  }
  // Raises the axis to the next power of ten and never lowers it: a sum of 0.008 s asks for 0.01,
  // one of 0.012 s for 0.1. A frame of 1/30 s or more does not touch the scale, so a single hitch
  // cannot flatten the plot. The test for a positive sum keeps 0 away from the logarithm.
  if ((n - 1 < 1 || sum < 1.0f / 30.0f) && sum > 0.0f) {
    yTop = std::max(yTop, static_cast<double>(std::pow(10.0f, std::ceil(std::log10(sum)))));
  }
  // First use only: a size from the settings file or set by the user wins. The width is 80% of the
  // window's, and the height of -1 asks the library to fit it.
  ImGui::SetNextWindowSize(ImVec2(static_cast<float>(GR_Window_GetWidth()) * 0.8f, -1.0f), ImGuiCond_FirstUseEver);
  // The height fitted on first use is that of a collapsed window when the
  // window starts collapsed ("-debug"): expanded, it would show a few pixels.
  // It never gets smaller than its controls and plot.
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, FpsWindowMinHeight()), ImVec2(FLT_MAX, FLT_MAX));
  char title[256];
  // The library takes a window's identity from the part after "###". Without it, each change of
  // the numbers would make a new window with its own position and size.
  std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", g_TextureSwaps,
                static_cast<int32_t>(g_VertexBuilderStats.batches), static_cast<int32_t>(g_DebugOverlayFrameRate),
                name.c_str());
  ImGui::Begin(title, &open);
  // Drawn ahead of the collapsed test, so the strip shows in the title bar of a collapsed window
  // too.
  DrawTimeline(title);
  if (!ImGui::IsWindowCollapsed()) {
    ImGui::BeginGroup();
    ImGui::Checkbox("Stacked", &stacked);
    ImGui::SameLine();
    ImGui::TextUnformatted("       ");
    ImGui::SameLine();
    ImGui::SliderFloat("History", &historyLength, 1.0f, 30.0f, "%.1f s");
    ImGui::EndGroup();
    DebugPlot plot;
    // The view slides along with time: points older than historyLength lie left of xMin and are
    // cut off by the plot's clip rectangle.
    plot.xMin = elapsed - historyLength;
    plot.xMax = elapsed;
    plot.yMin = 0.0;
    plot.yMax = yTop;
    // A false return means that nothing is to be drawn and that the plot has already undone its
    // own set-up, so DebugPlot_End belongs inside this branch.
    if (DebugPlot_Begin("##Scrolling", ImVec2(-1.0f, 200.0f), &plot)) {
      if (stacked) {
        // Each ring already holds running totals, so the lines are drawn as they are, with no
        // adding up here.
        for (int32_t k = 1; k < n; ++k) {
          const ScrollingBuffer& b = history[static_cast<size_t>(k)];
          DebugPlot_Line(&plot, scopes[k].label ? scopes[k].label : "", b.points.data(),
                         static_cast<int32_t>(b.points.size()), b.offset, scopes[k].colour);
        }
      }
      // Drawn last, so the white frame-time line lies over the coloured ones.
      if (n > 0) {
        const ScrollingBuffer& b = history[0];
        DebugPlot_Line(&plot, "FrameTime", b.points.data(), static_cast<int32_t>(b.points.size()), b.offset,
                       0xFFFFFFFFu);
      }
      DebugPlot_End(&plot);
    }
  }
  // Needs the window to be current, hence before End.
  StoreCollapsed();
  ImGui::End();
}

// The first 66.7 ms of this frame in the title bar: one bar per scope and a
// tick every 16.7 ms.
void CVFPSWindow::DrawTimeline(const char* title) {
  int32_t n = 0;
  const DebugOverlayScope* scopes = DebugOverlay_GetScopes(&n);
  if (n <= 0) return;
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  const ImVec2 text = ImGui::CalcTextSize(title);
  // Rounds the title's width up to a step of 50 with 1 to 50 pixels to spare: 120 becomes 150, and
  // 100 also becomes 150. The strip's start thus moves only in steps of 50 as the title's numbers
  // change width.
  const int32_t w0 = (static_cast<int32_t>(text.x) + 50) / 50 * 50;
  const int32_t x0 = static_cast<int32_t>(pos.x + static_cast<float>(w0));
  // Leaves 50 pixels free at the right end of the title bar. A window 800 wide with w0 = 150 gets
  // a strip of 600 pixels.
  const int32_t span = static_cast<int32_t>(size.x - 50.0f - static_cast<float>(w0));
  const float y0 = pos.y + ImGui::GetStyle().FramePadding.y;
  const float height = static_cast<float>(static_cast<int32_t>(text.y));
  // Scope 0 opens the frame, so the bars are placed by their distance from its start.
  const int64_t frameStart = scopes[0].start;
  // The clip rectangle replaces the current one instead of being cut by it, because the window's
  // content area leaves the title bar out.
  list->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
  for (int32_t k = 1; k < n; ++k) {
    // 66,667 microseconds fill the strip. On one of 600 pixels, a scope that starts 33,333
    // microseconds into the frame begins 300 pixels from x0. A longer frame runs on past the last
    // tick and is cut at the window's edge.
    const float a = static_cast<float>(scopes[k].start - frameStart) / 66666.664f * float(span) + float(x0);
    const float b = static_cast<float>(scopes[k].end - frameStart) / 66666.664f * float(span) + float(x0);
    list->AddRectFilled(ImVec2(a, y0), ImVec2(b, y0 + height), scopes[k].colour);
  }
  // Five ticks bound four equal parts: on a strip of 600 pixels they stand at 0, 150, 300, 450 and
  // 600.
  for (int32_t i = 0; i <= 4; ++i) {
    const float x = static_cast<float>(x0 + i * (span / 4));
    list->AddLine(ImVec2(x, y0 + height), ImVec2(x, y0), 0xFFFFFFFFu, 1.0f);
  }
  list->PopClipRect();
}

// ---------------------------------------------------------------------------
// The Log window.

CVLogWindow::CVLogWindow() : CVDebugWindowBase("Log", kOverlay_Log) {}

namespace Debug_OverlayUI {
namespace {

// The library calls a plain function; UserData is the window that CVLogWindow::Draw passes along
// with the input field.
int LogInputCallback(ImGuiInputTextCallbackData* data) {
  return static_cast<CVLogWindow*>(data->UserData)->InputCallback(data);
}

}  // namespace
}  // namespace Debug_OverlayUI

// highlighted is the row the arrow keys stand on. chosen is a row already picked, waiting for the
// field's next callback to insert it. Both are -1 when there is none. The candidates themselves
// stay until the next search.
void CVLogWindow::CloseCandidates() {
  candidatesOpen = false;
  chosen = highlighted = -1;
  lastWord.clear();  // the next Tab searches again, whatever the word's length
}

void CVLogWindow::Complete(ImGuiInputTextCallbackData* data) {
  const int32_t start = DebugConsole_WordStart(data->Buf, data->CursorPos);
  const std::string word(data->Buf + start, data->Buf + data->CursorPos);
  // While the list is open this runs on each callback of the field, so an unchanged word must not
  // search again: that would put the highlight back on the first row each time. A single letter is
  // too short to search for.
  if (word.size() < 2 || word == lastWord) return;
  lastWord = word;
  DebugConsole_FindCompletions(&candidates, word.c_str());
  // A search without a result leaves the list's state alone, so the list can be open with no rows;
  // the arrow keys allow for that.
  if (!candidates.empty()) {
    candidatesOpen = true;
    highlighted = 0;
    focusInput = true;
  }
}

// One entry for three events: Tab searches, the up and down arrows move through the list or the
// command history, and the event sent while the field is active keeps an open list up to date or
// inserts the picked row. The field's text must be changed through data, since the library holds
// its own copy during editing.
int32_t CVLogWindow::InputCallback(ImGuiInputTextCallbackData* data) {
  switch (data->EventFlag) {
    case ImGuiInputTextFlags_CallbackCompletion:
      Complete(data);
      break;
    case ImGuiInputTextFlags_CallbackHistory: {
      const bool up = data->EventKey == ImGuiKey_UpArrow;
      if (candidatesOpen) {
        const auto n = static_cast<int32_t>(candidates.size());
        // Leaves before the remainder below would divide by 0.
        if (n == 0) break;
        // Wraps both ways: with 3 rows, up from row 0 goes to row 2, and down from row 2 goes to
        // 3, which the remainder turns into 0.
        highlighted = up ? (highlighted - 1 < 0 ? n - 1 : highlighted - 1) : highlighted + 1;
        highlighted %= n;
        scrollToHighlighted = true;
        break;
      }
      historyCurrent = DebugConsole_HistoryStep(historyCurrent, up ? -1 : 1);
      // With no entry at that position the typed text stays.
      if (const char* text = DebugConsole_History(historyCurrent)) {
        data->DeleteChars(0, data->BufTextLen);
        data->InsertChars(0, text);
      }
      break;
    }
    case ImGuiInputTextFlags_CallbackAlways:
      if (!candidatesOpen) break;
      // Nothing picked yet: the list follows the word while it is being typed.
      if (chosen < 0) {
        Complete(data);
        break;
      }
      // An index past the end of the list inserts nothing; the list closes all the same.
      if (chosen < static_cast<int32_t>(candidates.size())) {
        // The word before the cursor becomes the candidate (the blank before
        // it stays).
        const int32_t start = DebugConsole_WordStart(data->Buf, data->CursorPos);
        data->DeleteChars(start, data->CursorPos - start);
        data->InsertChars(start, candidates[static_cast<size_t>(chosen)]);
      }
      CloseCandidates();
      break;
    default:
      break;
  }
  return 0;
}

void CVLogWindow::Submit() {
  scrollToEnd = true;
  // Copied before the line is split, so the history and the echo get the line as it was typed.
  std::string entry = commandLine;
  char** arguments = nullptr;
  const int32_t count = DebugConsole_SplitArguments(commandLine, &arguments);
  // A line without any word is dropped: it is neither stored, echoed nor run.
  if (count > 0) {
    DebugConsole_AddHistory(entry.c_str());
    g_pDebugConsole->Output(">%s\n", entry.c_str());
    DebugConsole_Execute(count, arguments, false);
  }
  // After the command has run, because the command reads its arguments from this array.
  MemoryManager_Free(arguments);
  commandLine[0] = '\0';
  // Enter takes the focus away from the field; Draw gives it back in the next frame.
  focusInput = true;
  // -1 stands for no history entry selected, so the next arrow key starts afresh.
  historyCurrent = -1;
}

void CVLogWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
  ImGui::Begin("console", &open);
  if (!ImGui::IsWindowCollapsed()) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // A negative height leaves that much free below the text for the separator and the input row:
    // 4 + 23 = 27 pixels with the library's default style.
    ImGui::BeginChild("scrolling", ImVec2(0.0f, -(style.ItemSpacing.y + ImGui::GetFrameHeightWithSpacing())), false);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 1.0f));
    // A copy taken under the capture's lock: a command run below prints
    // through the capture, and another thread printing meanwhile must not
    // wait for this window.
    const std::string text = DebugLog_CopyText();
    // The end is passed explicitly, so the library does not have to search for the closing zero of
    // a long log.
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    if (scrollToEnd) ImGui::SetScrollHereY(1.0f);
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::Separator();
    // The request goes to the next widget submitted, so it has to come just before the input
    // field.
    if (ImGui::IsWindowAppearing() || focusInput) {
      ImGui::SetKeyboardFocusHere();
      focusInput = false;
    }
    // A negative width is measured from the right edge: with the default spacing of 8 it keeps 96
    // pixels free for the two buttons.
    ImGui::PushItemWidth(-(style.ItemSpacing.x * 12.0f));
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackCompletion |
                                ImGuiInputTextFlags_CallbackHistory | ImGuiInputTextFlags_CallbackAlways;
    if (candidatesOpen) flags |= ImGuiInputTextFlags_AlwaysOverwrite;
    // True when Enter is pressed. With the list open, Enter picks the highlighted row; the line is
    // run only when the list is closed.
    if (ImGui::InputText("##Console", commandLine, sizeof commandLine, flags, LogInputCallback, this)) {
      if (candidatesOpen) {
        chosen = highlighted;  // applied by the next callback
      } else {
        Submit();
        CloseCandidates();
      }
    }
    // The callback that inserts the picked row runs only while the field is active, so the focus
    // goes back to the field, the widget just submitted. This also serves a row clicked in the
    // list during the frame before.
    if (chosen >= 0) ImGui::SetKeyboardFocusHere(-1);
    // The rectangle is that of the last widget, so it has to be read before another one is
    // submitted. The list hangs directly under the field and is four rows high.
    listPos = ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y);
    listSize = ImVec2(ImGui::GetItemRectSize().x - 60.0f, ImGui::GetFrameHeightWithSpacing() * 4.0f);
    // While the console has the focus and no widget is in use, the field takes the keyboard back.
    // The frame of a click is left out, so that the click reaches what it was aimed at.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !ImGui::IsAnyItemActive() &&
        !ImGui::IsMouseClicked(0)) {
      // Translates the library's name for the key into the engine's code through the map set up in
      // DebugOverlay_Init.
      if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true)) {
        CloseCandidates();
        std::memset(commandLine, 0, sizeof commandLine);
      }
      ImGui::SetKeyboardFocusHere(-1);
    }
    ImGui::PopItemWidth();
    ImGui::SameLine();
    if (ImGui::Button("Clear")) DebugLog_Clear();
    ImGui::SameLine();
    if (ImGui::Button("Copy")) ImGui::LogToClipboard(-1);
  }
  // Both answers are taken before End, while the console is still the current window; the code
  // below needs them after it.
  const bool collapsed = ImGui::IsWindowCollapsed();
  StoreCollapsed();
  const bool focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootWindow);
  ImGui::End();
  if (!candidatesOpen || collapsed) return;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::SetNextWindowPos(listPos, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
  ImGui::SetNextWindowSize(listSize, ImGuiCond_Always);
  // A window of its own, not a child, so the list can reach past the console's edges.
  ImGui::Begin("input_popup", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_HorizontalScrollbar |
                   ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus);
  // Keeps Tab from stopping at the rows; the arrow keys reach them through the field's callback.
  ImGui::PushAllowKeyboardFocus(false);
  for (int32_t i = 0; i < static_cast<int32_t>(candidates.size()); ++i) {
    const bool isHighlighted = i == highlighted;
    // The pushed colour must be popped in the same pass of the loop, hence the matching test after
    // the row.
    if (isHighlighted) ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1.0f, 0.0f, 0.0f, 1.0f));
    // The index is the row's identity, so rows with equal text stay apart.
    ImGui::PushID(i);
    // Only noted here; the next frame focuses the field again and its callback inserts the row.
    if (ImGui::Selectable(candidates[static_cast<size_t>(i)], isHighlighted)) chosen = i;
    ImGui::PopID();
    if (isHighlighted) {
      // Scrolls only after an arrow key has moved the highlight, so that scrolling by mouse is not
      // undone each frame.
      if (scrollToHighlighted) {
        ImGui::SetScrollHereY(0.5f);
        scrollToHighlighted = false;
      }
      ImGui::PopStyleColor();
    }
  }
  const bool listFocused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootWindow);
  ImGui::PopAllowKeyboardFocus();
  ImGui::End();
  ImGui::PopStyleVar();
  // A click on a row moves the focus from the console to the list, so the list closes only when
  // neither of the two has it.
  if (!focused && !listFocused) CloseCandidates();
}

// ---------------------------------------------------------------------------
// Script-made views.

CVDebugViewControl::CVDebugViewControl() : CVDebugWindowBase("DebugView", kOverlay_DebugView) {}

namespace Debug_OverlayUI {
namespace {

using namespace DebugView;

// Told the rectangle of each button and two-column widget as it is drawn; null for none.
DebugViewWidgetObserver s_widgetObserver = nullptr;

// The referenced value's text as a text line or a watch shows it (cut at
// kViewTextMost bytes), or the fallback when it cannot be read.
std::string RefText(int32_t ref, const char* fallback) {
  // The value is freed only after a read that succeeded; by then its text lives in a string of its
  // own.
  RValue value;
  RValue_InitUndefined(&value);
  if (!DebugView_Read(ref, &value)) return fallback;
  std::string text = DebugView_TextOf(&value, kViewTextMost, true);
  RValue_Free(&value);
  return text;
}

void WriteReal(int32_t ref, double x) {
  // The integer slider writes through here as well, so both sliders store reals.
  RValue v;
  RValue_InitUndefined(&v);
  RValue_SetReal(&v, x);
  DebugView_Write(ref, &v);
}

// A sprite preview: "name - frame i/n" and the frame's image at the
// control's size (or the frame's, the aspect ratio kept), placed by the
// frame's offset inside the untrimmed image. The frame index wraps into the
// frame count, also below 0.
void DrawSpritePreview(DBGSprite* c, const RValue* spriteValue) {
  RValue frameValue;
  RValue_InitUndefined(&frameValue);
  if (!DebugView_Read(c->frameRef, &frameValue)) return;
  const int32_t index = DebugView_Int32Of(spriteValue, true);
  int32_t frame = DebugView_Int32Of(&frameValue, true);
  RValue_Free(&frameValue);
  CSprite* sprite = Sprite_Get(index);
  // A frame count of 0 has to be caught here, before the remainder below.
  if (!sprite || sprite->m_ppTPE.empty() || sprite->m_numb <= 0) return;
  const int32_t count = sprite->m_numb;
  // With 4 frames, 9 becomes 1, and -1 stays -1 after the remainder and then becomes 3.
  frame %= count;
  if (frame < 0) frame += count;
  ImGui::Text("%s - frame %d/%d", Sprite_GetName(index), frame, count);
  // The table of frames can be shorter than the frame count; a frame past its end draws no image,
  // only the name line.
  const TexturePageEntry* entry =
      static_cast<size_t>(frame) < sprite->m_ppTPE.size() ? sprite->m_ppTPE[static_cast<size_t>(frame)] : nullptr;
  // The width is the divisor when the height is derived below.
  if (!entry || entry->cropWidth <= 0) return;
  CTexture* record = Texture_GetForDraw(entry->texture);
  if (!record) return;
  // Sizes of 0 or less mean "not set". For a frame of 64 x 32 and a set width of 128, the derived
  // height is 32 * 128 / 64 = 64. A set height is taken as it is.
  const float w = c->width > 0 ? static_cast<float>(c->width) : static_cast<float>(entry->cropWidth);
  const float h = c->height > 0 ? static_cast<float>(c->height)
                                : static_cast<float>(static_cast<int32_t>(float(entry->cropHeight) * w /
                                                                          float(entry->cropWidth)));
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(start.x + float(entry->xOffset), start.y + float(entry->yOffset)));
  ImGui::Image(static_cast<ImTextureID>(record->texture), ImVec2(w, h),
               ImVec2(float(entry->x) * record->invGpuWidth, float(entry->y) * record->invGpuHeight),
               ImVec2(float(entry->x + entry->cropWidth) * record->invGpuWidth,
                      float(entry->y + entry->cropHeight) * record->invGpuHeight),
               ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
  ImGui::SetCursorPos(ImVec2(start.x + w, start.y + h));
}

// The widget of a two-column control (its label already drawn). Controls
// whose widget is not drawn yet (sprite previews) leave the column empty.
void DrawWidget(DBGControl* c) {
  // The control's address is unique among living controls and stays the same from frame to frame,
  // which the library needs to follow a drag or an edit. The "##" keeps it from being shown.
  char id[64];
  std::snprintf(id, sizeof id, "##%p", static_cast<void*>(c));
  RValue value;
  RValue_InitUndefined(&value);
  const bool readable = DebugView_Read(c->ref, &value);
  // A reference that cannot be read still shows its widget, greyed out and with a stand-by value
  // such as 0 or an empty tick box.
  ImGui::BeginDisabled(!readable);
  switch (c->kind) {
    case ControlKind::CheckBox: {
      bool ticked = readable && DebugView_BoolOf(&value);
      // True only in a frame in which the user changed the box, so the referenced value is not
      // written back on every frame. The other editable widgets work the same way.
      if (ImGui::Checkbox(id, &ticked)) {
        RValue v;
        RValue_InitUndefined(&v);
        RValue_SetBool(&v, ticked);
        DebugView_Write(c->ref, &v);
      }
      break;
    }
    case ControlKind::Colour: {
      // Red is in the lowest byte, then green, then blue: 0x0000FF gives 1, 0, 0.
      const uint32_t bits = DebugView_ColourBits(c);
      float rgb[3] = {float(bits & 0xFF) / 255.0f, float((bits >> 8) & 0xFF) / 255.0f, float((bits >> 16) & 0xFF) / 255.0f};
      if (ImGui::ColorEdit3(id, rgb)) DebugView_ColourWrite(c, rgb, bits);
      break;
    }
    case ControlKind::Slider: {
      auto* s = static_cast<DBGSlider*>(c);
      // The limits are held where the widget takes them (also those a caller
      // set on the control itself).
      const float lo = float(DebugView_SliderLimit(s->minimum, DBL_MIN));
      const float hi = float(DebugView_SliderLimit(s->maximum, DBL_MAX));
      float x = readable ? float(DebugView_RealOf(&value)) : 0.0f;
      if (ImGui::SliderFloat(id, &x, lo, hi, "%.3f")) WriteReal(c->ref, x);
      break;
    }
    case ControlKind::SliderInt: {
      auto* s = static_cast<DBGSlider*>(c);
      // The library's integer slider takes only limits within half the range of an int. The
      // saturating conversion comes first, because converting a double that does not fit an int is
      // undefined.
      const int lo = std::clamp(Double_SaturateToInt32(s->minimum), kSliderIntLeast, kSliderIntMost);
      const int hi = std::clamp(Double_SaturateToInt32(s->maximum), kSliderIntLeast, kSliderIntMost);
      int x = readable ? DebugView_Int32Of(&value, true) : 0;
      if (ImGui::SliderInt(id, &x, lo, hi, "%d")) WriteReal(c->ref, x);
      break;
    }
    case ControlKind::DropDown: {
      auto* d = static_cast<DBGDropDown*>(c);
      const int chosen = DebugView_DropDownChoice(d);
      // A choice past the end of the names shows an empty preview.
      const char* preview = chosen < int(d->names.size()) ? d->names[size_t(chosen)].c_str() : "";
      if (ImGui::BeginCombo(id, preview, ImGuiComboFlags_HeightSmall)) {
        for (size_t k = 0; k < d->names.size(); ++k) {
          ImGui::PushID(int(k));
          if (ImGui::Selectable(d->names[k].c_str(), int(k) == chosen)) DebugView_DropDownChoose(d, int32_t(k));
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      break;
    }
    case ControlKind::TextInput: {
      auto* t = static_cast<DBGTextInput*>(c);
      const std::string text = DebugView_TextInputText(t);
      // The buffer is refilled from the referenced value every frame. That does not disturb
      // typing, since the library edits a copy of its own while the field is active. A longer text
      // is cut to the buffer and still closed by a zero.
      std::snprintf(t->buffer.data(), t->buffer.size(), "%s", text.c_str());
      if (ImGui::InputText(id, t->buffer.data(), t->buffer.size() - 1)) DebugView_TextInputWrite(t, t->buffer.data());
      break;
    }
    case ControlKind::Watch: {
      const std::string text = RefText(c->ref, "Unable to evaluate");
      ImGui::TextUnformatted(text.c_str());
      break;
    }
    case ControlKind::Sprite:
      if (readable) DrawSpritePreview(static_cast<DBGSprite*>(c), &value);
      break;
    default:
      break;
  }
  if (s_widgetObserver) s_widgetObserver(c, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  ImGui::EndDisabled();
  // Freed last, as the widgets above read from it, and only when the read filled it.
  if (readable) RValue_Free(&value);
}

// Section layout rests on this: the kinds with a case of their own draw in place, while the others
// put their label in one column and their widget in the next. The second NextColumn leads back to
// the label column for the next control.
void DrawControl(DBGControl* c) {
  switch (c->kind) {
    case ControlKind::SameLine:
      ImGui::SameLine();
      return;
    case ControlKind::Text: {
      // A negative reference marks a fixed text, taken from the label.
      const std::string text = c->ref >= 0 ? RefText(c->ref, "Unable to evaluate") : c->label;
      ImGui::TextUnformatted(text.c_str());
      return;
    }
    case ControlKind::Button: {
      auto* b = static_cast<DBGButton*>(c);
      RValue value;
      RValue_InitUndefined(&value);
      const bool readable = DebugView_Read(c->ref, &value);
      // The button works only for a value that can be called, an object or a real; with anything
      // else, or with none, it is greyed out.
      const uint32_t kind = readable ? RValue_GetKind(&value) : VALUE_UNDEFINED;
      ImGui::BeginDisabled(!readable || (kind != VALUE_OBJECT && kind != VALUE_REAL));
      // The call runs inside the update, not inside the overlay's drawing.
      if (ImGui::Button(c->label.c_str(), ImVec2(float(b->width), float(b->height)))) {
        Run_QueueDeferredCallback(&value, nullptr);
      }
      if (s_widgetObserver) s_widgetObserver(c, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      ImGui::EndDisabled();
      if (readable) RValue_Free(&value);
      return;
    }
    default:
      ImGui::TextUnformatted(c->label.c_str());
      ImGui::NextColumn();
      DrawWidget(c);
      ImGui::NextColumn();
      return;
  }
}

// A section's copy or paste converts every value of the section: the same
// quiet rule as the widgets' reads (DebugView_Read).
template <class Fn>
void Guarded(Fn fn) {
  // Kept and put back, so that an error raised by the copy or paste does not look like one of the
  // running script's.
  const bool pending = g_RuntimePendingError;
  {
    // In a block of its own, so the suppression ends before the flag is put back.
    RuntimeErrorSuppressor quiet;
    // A script exception ends the copy or paste at that point, and the overlay goes on drawing.
    // Other exceptions pass through.
    try {
      fn();
    } catch (const TGCSLException&) {
    }
  }
  g_RuntimePendingError = pending;
}

void DrawSection(DBGSection* section) {
  // The header takes the full width. Unless it allows overlap, it would take the clicks meant for
  // the two buttons drawn over it.
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_AllowItemOverlap;
  // Applies only the first time the library sees the header; after that the library keeps the
  // state the user chose.
  if (section->open) flags |= ImGuiTreeNodeFlags_DefaultOpen;
  const bool expanded = ImGui::CollapsingHeader(section->label.c_str(), flags);
  const float right = ImGui::GetWindowContentRegionMax().x;
  // Two buttons 60 wide with 2 pixels between them: Copy starts 122 from the right edge and ends
  // at 62, Paste starts at 60. They are drawn for a closed section as well. Their names are the
  // same in every section, so the caller must have pushed the section's id.
  ImGui::SameLine(right - 122.0f);
  if (ImGui::Button("Copy##foo", ImVec2(60, 20))) Guarded([section] { DebugView_CopySection(section); });
  ImGui::SameLine(right - 60.0f);
  if (ImGui::Button("Paste##foo", ImVec2(60, 20))) Guarded([section] { DebugView_PasteSection(section); });
  if (!expanded) return;
  // The section begins in a single column, which is what a layout of 1 stands for.
  uint32_t layout = 1;
  for (DBGControl* c = section->first; c; c = c->next) {
    ImGui::PushID(static_cast<int>(c->id));
    // Only the bits a control has in its rowMask can switch the columns. A layout of 0 with a mask
    // of 1 differs from the starting 1 and opens two columns; a control with a mask of 0 stays in
    // whatever layout is current.
    if (((c->layout ^ layout) & static_cast<uint32_t>(c->rowMask)) != 0) {
      layout = c->layout;
      ImGui::Columns(layout ? 1 : 2, nullptr, true);
    }
    DrawControl(c);
    ImGui::PopID();
  }
  // Without this, whatever follows the section would land in its columns.
  ImGui::Columns(1);
}

}  // namespace
}  // namespace Debug_OverlayUI

void DebugView_SetWidgetObserver(DebugViewWidgetObserver observer) { s_widgetObserver = observer; }

// Draws one library window for each visible view, not one for the whole class, so open state and
// collapsed state are kept per view and not in the overlay's flag words.
void CVDebugViewControl::Draw() {
  for (DBGView* view = DebugView_Views().first; view; view = static_cast<DBGView*>(view->next)) {
    if (!view->visible) continue;
    // Both coordinates at -1 leave the placement to the library. Position and size are given once
    // a run, so a view the user has moved or resized stays that way.
    if (view->x != -1 || view->y != -1) {
      ImGui::SetNextWindowPos(ImVec2(float(view->x), float(view->y)), ImGuiCond_Once, ImVec2(0, 0));
    }
    ImGui::SetNextWindowSize(ImVec2(float(view->width), float(view->height)), ImGuiCond_Once);
    // Forced from the view on every frame, and read back before End so that the user's click
    // lasts.
    ImGui::SetNextWindowCollapsed(view->collapsed, ImGuiCond_Always);
    ImGui::PushID(static_cast<int>(view->id));
    // The close button clears visible, which also removes the tick in the Views menu. When Begin
    // returns false the contents are skipped, but End must still be called.
    if (ImGui::Begin(view->label.c_str(), &view->visible, 0)) {
      ImGui::BeginChild("##Sections", ImVec2(0, 0), false, 0);
      for (DBGSection* section = view->first; section; section = static_cast<DBGSection*>(section->next)) {
        ImGui::PushID(static_cast<int>(section->id));
        DrawSection(section);
        ImGui::PopID();
      }
      ImGui::EndChild();
    }
    view->collapsed = ImGui::IsWindowCollapsed();
    ImGui::End();
    ImGui::PopID();
  }
}

// ---------------------------------------------------------------------------
// The plot widget: lines from point rings over fixed limits, axis labels at
// the limits and a legend in the north-east corner, in the window's draw list.

namespace Debug_OverlayUI {
namespace {
// Told of each plot as it begins; null for none.
DebugPlotObserver s_plotObserver = nullptr;
}  // namespace
}  // namespace Debug_OverlayUI

void DebugPlot_SetObserver(DebugPlotObserver observer) { s_plotObserver = observer; }

// Opens a plot in the current window: reserves its space, paints the background and labels, and
// sets the clip rectangle and the legend's start that the line calls use. The limits must be set,
// or fitted with DebugPlot_FitY, before this call.
bool DebugPlot_Begin(const char* id, ImVec2 size, DebugPlot* plot) {
  // Called ahead of the layout and the margin, so the observer sees the limits as the caller gave
  // them, also for a plot scrolled out of view.
  if (s_plotObserver) s_plotObserver(id, *plot);
  ImGui::PushID(id);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // A size of 0 or -1 takes the whole width left: with 500 available, -1 gives 500 - 1 + 1 = 500.
  // Lower values leave room at the right, and 32 pixels is the least.
  if (size.x <= 0.0f) size.x = std::max(avail.x + size.x + (size.x < 0.0f ? 1.0f : 0.0f), 32.0f);
  if (size.y <= 0.0f) size.y = std::max(avail.y, 32.0f);
  plot->origin = ImGui::GetCursorScreenPos();
  plot->size = size;
  // The empty item makes the layout step past the plot and gives the visibility test something to
  // ask about; the plot itself is painted over it.
  ImGui::Dummy(size);
  if (!ImGui::IsItemVisible()) {
    // The id is popped here because the caller must not call DebugPlot_End after a false return.
    ImGui::PopID();
    return false;
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end(plot->origin.x + size.x, plot->origin.y + size.y);
  list->AddRectFilled(plot->origin, end, ImGui::GetColorU32(ImGuiCol_FrameBg));
  if (plot->fitted) {
    const double span = plot->yMax - plot->yMin;
    // A tenth of the span on each side: 0 to 10 becomes -1 to 11. Values that are all equal have
    // no span, so 50 becomes 45 to 55 and 0 becomes -1 to 1. The line calls draw nothing over an
    // empty span.
    const double margin = span > 0.0 ? span * 0.1 : std::max(std::fabs(plot->yMax) * 0.1, 1.0);
    plot->yMin -= margin;
    plot->yMax += margin;
  }
  if (plot->xLabel) {
    const ImVec2 w = ImGui::CalcTextSize(plot->xLabel);
    list->AddText(ImVec2(end.x - w.x - 2.0f, end.y - w.y - 2.0f), 0xFFB0B0B0u, plot->xLabel);
  }
  if (plot->yLabel) {
    list->AddText(ImVec2(plot->origin.x + 2.0f, plot->origin.y + 2.0f + ImGui::GetTextLineHeight()), 0xFFB0B0B0u,
                  plot->yLabel);
  }
  char label[32];
  // Written after the margin is added, so the labels name the limits really drawn.
  std::snprintf(label, sizeof label, "%.3g", plot->yMax);
  list->AddText(ImVec2(plot->origin.x + 2.0f, plot->origin.y + 2.0f), 0xFFB0B0B0u, label);
  std::snprintf(label, sizeof label, "%.3g", plot->yMin);
  list->AddText(ImVec2(plot->origin.x + 2.0f, end.y - ImGui::GetTextLineHeight() - 2.0f), 0xFFB0B0B0u, label);
  // Set after the labels; from here on, lines past the limits are cut at the plot's edge.
  // DebugPlot_End takes it off again.
  list->PushClipRect(plot->origin, end, true);
  // The line calls move this leftwards, entry by entry.
  plot->legendX = end.x - 4.0f;
  return true;
}

void DebugPlot_Line(DebugPlot* plot, const char* label, const DebugPlotPoint* points, int32_t count, int32_t offset,
                    uint32_t colour) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const double xSpan = plot->xMax - plot->xMin, ySpan = plot->yMax - plot->yMin;
  // Fewer than two points make no line, and an empty span would divide by 0. The legend entry is
  // written even so.
  if (count >= 2 && xSpan > 0.0 && ySpan > 0.0) {
    const auto at = [&](const DebugPlotPoint& p) {
      // Screen y grows downwards, so the value is measured up from the bottom edge. With limits 0
      // to 0.1 and a height of 200, 0.025 lies 50 pixels above the bottom.
      return ImVec2(plot->origin.x + static_cast<float>((p.x - plot->xMin) / xSpan) * plot->size.x,
                    plot->origin.y + plot->size.y - static_cast<float>((p.y - plot->yMin) / ySpan) * plot->size.y);
    };
    // Starts at the ring's oldest point. Starting at slot 0 would join the newest point to the
    // oldest with a line across the plot.
    ImVec2 previous = at(points[offset % count]);
    for (int32_t i = 1; i < count; ++i) {
      const ImVec2 next = at(points[(offset + i) % count]);
      list->AddLine(previous, next, colour, 1.0f);
      previous = next;
    }
  }
  // Legend entries laid out right to left along the top edge.
  const float w = ImGui::CalcTextSize(label).x;
  plot->legendX -= w;
  list->AddText(ImVec2(plot->legendX, plot->origin.y + 2.0f), colour, label);
  plot->legendX -= 8.0f;
}

void DebugPlot_LineGetter(DebugPlot* plot, const char* label, DebugPlotGetter getter, void* data, int32_t count,
                          uint32_t colour) {
  // As DebugPlot_Line, for values that are worked out on request. There is no ring offset: the
  // getter must give the points in drawing order.
  ImDrawList* list = ImGui::GetWindowDrawList();
  const double xSpan = plot->xMax - plot->xMin, ySpan = plot->yMax - plot->yMin;
  const bool drawn = xSpan > 0.0 && ySpan > 0.0;
  const auto at = [&](const DebugPlotPoint& p) {
    return ImVec2(plot->origin.x + static_cast<float>((p.x - plot->xMin) / xSpan) * plot->size.x,
                  plot->origin.y + plot->size.y - static_cast<float>((p.y - plot->yMin) / ySpan) * plot->size.y);
  };
  ImVec2 previous{};
  for (int32_t i = 0; i < count; ++i) {
    // Called for each index in turn, even when the limits leave nothing to draw.
    const DebugPlotPoint p = getter(data, i);
    if (!drawn) continue;
    const ImVec2 next = at(p);
    if (i > 0) list->AddLine(previous, next, colour, 1.0f);
    previous = next;
  }
  const float w = ImGui::CalcTextSize(label).x;
  plot->legendX -= w;
  list->AddText(ImVec2(plot->legendX, plot->origin.y + 2.0f), colour, label);
  plot->legendX -= 8.0f;
}

// Call it before DebugPlot_Begin, which adds the margin. The first value sets both limits and
// later ones widen them, so several series can be fitted by one call each. A count of 0 leaves the
// plot as it was.
void DebugPlot_FitY(DebugPlot* plot, DebugPlotGetter getter, void* data, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const double y = getter(data, i).y;
    if (!plot->fitted) {
      plot->yMin = plot->yMax = y;
      plot->fitted = true;
    }
    plot->yMin = std::min(plot->yMin, y);
    plot->yMax = std::max(plot->yMax, y);
  }
}

// Undoes the clip rectangle and the id, in the reverse order of DebugPlot_Begin, and only after
// that returned true.
void DebugPlot_End(DebugPlot*) {
  ImGui::GetWindowDrawList()->PopClipRect();
  ImGui::PopID();
}

// ---------------------------------------------------------------------------
// Start-up and the frame.

bool DebugOverlay_IsInitialised() { return s_ui.context != nullptr; }

// Needs the overlay's context to be current. The texture set here as the atlas's id comes back in
// the draw commands, where DebugOverlay_RenderDrawData binds it.
void DebugOverlay_CreateFontTexture() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Builds the atlas if that has not been done yet. The pixels stay the atlas's own and take 4
  // bytes each.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  TextureInfo info{};
  s_ui.fontTexture = GR_Texture_CreateFromPixels(pixels, w * h * 4, w, h, &info, eSurfaceFormat_RGBA8);
  s_ui.rendererData = s_ui.fontTexture;
  io.Fonts->SetTexID(static_cast<ImTextureID>(s_ui.fontTexture));
}

// ---------------------------------------------------------------------------
// Font glyph merges.

namespace Debug_OverlayUI {
namespace {

// Font files store their numbers with the highest byte first, whatever the machine: the bytes 00
// 01 00 00 read as 0x00010000.
uint32_t BigU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
uint16_t BigU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

struct FontTable {
  // Points into the caller's font bytes; null while the table has not been found.
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

// The glyph ranges the library has no set for (Basic Latin, Latin-1, Greek
// and Coptic).
const ImWchar kGreekRanges[] = {0x0020, 0x00FF, 0x0370, 0x03FF, 0};

// A set is a list of first and last pairs closed by a 0. The atlas keeps the pointer, not a copy,
// so a set must outlive the build; these are static. An unknown code gets the library's default
// set.
const ImWchar* GlyphRanges(ImFontAtlas* atlas, int32_t code) {
  switch (code) {
    case 0: return kGreekRanges;
    case 1: return atlas->GetGlyphRangesKorean();
    case 2: return atlas->GetGlyphRangesJapanese();
    case 3: return atlas->GetGlyphRangesChineseFull();
    case 4: return atlas->GetGlyphRangesChineseSimplifiedCommon();
    case 5: return atlas->GetGlyphRangesCyrillic();
    case 6: return atlas->GetGlyphRangesThai();
    case 7: return atlas->GetGlyphRangesVietnamese();
    default: return atlas->GetGlyphRangesDefault();
  }
}

// The atlas a merge may grow to: a 4096 x 4096 texture. Glyphs x their
// cells (the pixel size and a pixel of padding each side) above it are
// refused before the library tries to allocate them.
constexpr int64_t kAtlasPixelBudget = int64_t{4096} * 4096;

// Both ends of a pair count. The Greek set holds 224 + 144 = 368 glyphs; a null set holds none.
int64_t GlyphCount(const ImWchar* ranges) {
  int64_t n = 0;
  for (; ranges && ranges[0]; ranges += 2) n += int64_t{ranges[1]} - ranges[0] + 1;
  return n;
}

}  // namespace
}  // namespace Debug_OverlayUI

namespace Debug_OverlayUI {
namespace {

// The sign matters: 0xFFFF reads as -1, the contour count that marks a compound glyph.
int16_t BigS16(const uint8_t* p) { return static_cast<int16_t>(BigU16(p)); }

// The glyph outlines as the library's TrueType reader walks them, each read
// kept inside its glyph's bytes: simple glyphs (contour ends increasing,
// flags with their repeats, coordinates by the flags, every point inside the
// glyph's box) and compound glyphs (components placed by offsets, of glyphs
// that exist, nested at most 8 deep and never in a cycle). Boxes at most
// `maxBox` units each way.
struct GlyphCheck {
  // The tables are borrowed and come without their lengths. The caller must first have made sure
  // that loca holds glyphs + 1 entries and that each of them lies inside glyf.
  const uint8_t* glyf;
  const uint8_t* loca;
  uint32_t glyphs;
  bool longOffsets;
  int32_t maxBox;
  std::vector<uint8_t> state;  // 0 unchecked, 1 being checked, 2 good

  // A glyph runs from its own entry to the next one, which is why there is one entry more than
  // there are glyphs. The short format stores half the offset, so 0x0100 means byte 512. Equal
  // ends are an empty glyph, such as a space.
  bool Range(uint32_t i, uint32_t* start, uint32_t* end) const {
    *start = longOffsets ? BigU32(loca + i * 4) : uint32_t{BigU16(loca + i * 2)} * 2;
    *end = longOffsets ? BigU32(loca + i * 4 + 4) : uint32_t{BigU16(loca + i * 2 + 2)} * 2;
    return *start <= *end;
  }

  bool Simple(const uint8_t* g, const uint8_t* end, int32_t contours) const {
    // The first 10 bytes hold the contour count and the box.
    const uint8_t* p = g + 10;
    if (end - p < 2 * contours + 2) return false;
    int32_t previous = -1;
    for (int32_t c = 0; c < contours; ++c) {
      // Each contour gives the index of its last point. These must rise, so the last of them fixes
      // the number of points: ends of 3 and 7 make 8 points.
      const int32_t last = BigU16(p + 2 * c);
      if (last <= previous) return false;
      previous = last;
    }
    const int32_t points = previous + 1;
    const uint32_t instructions = BigU16(p + 2 * contours);
    p += 2 * contours + 2;
    if (static_cast<uint64_t>(end - p) < instructions) return false;
    p += instructions;
    std::vector<uint8_t> flags;
    flags.reserve(static_cast<size_t>(points));
    while (static_cast<int32_t>(flags.size()) < points) {
      if (p >= end) return false;
      const uint8_t f = *p++;
      int32_t repeat = 0;
      // Bit 8 says that the next byte counts further points with the same flags: a count of 3
      // covers four points. A repeat may run past the last point; the surplus flags are never
      // read.
      if (f & 8) {
        if (p >= end) return false;
        repeat = *p++;
      }
      for (int32_t r = 0; r <= repeat; ++r) flags.push_back(f);
    }
    const int32_t box[4] = {BigS16(g + 2), BigS16(g + 4), BigS16(g + 6), BigS16(g + 8)};
    // The file holds all x steps first and then all y steps, so p runs on from one axis to the
    // next.
    for (int axis = 0; axis < 2; ++axis) {
      const uint8_t shortBit = axis == 0 ? 2 : 4, sameBit = axis == 0 ? 16 : 32;
      int32_t at = 0;
      for (int32_t i = 0; i < points; ++i) {
        const uint8_t f = flags[static_cast<size_t>(i)];
        // Coordinates are steps from the point before. With the short bit the step is one byte and
        // the same bit is its sign: for x, flags 18 and a byte of 5 move +5, flags 2 move -5.
        // Without the short bit, the same bit means no step and no bytes; otherwise a signed
        // 16-bit step follows.
        if (f & shortBit) {
          if (p >= end) return false;
          at += (f & sameBit) ? *p : -*p;
          ++p;
        } else if (!(f & sameBit)) {
          if (end - p < 2) return false;
          at += BigS16(p);
          p += 2;
        }
        // Checked at every point, not just at the end, since the bitmap is sized from the box and
        // the outline must not leave it.
        if (at < box[axis] || at > box[axis + 2]) return false;
      }
    }
    return true;
  }

  bool Compound(const uint8_t* g, const uint8_t* end, int32_t depth) {
    const uint8_t* p = g + 10;
    for (bool more = true; more;) {
      if (end - p < 4) return false;
      const uint16_t flags = BigU16(p), glyph = BigU16(p + 2);
      p += 4;
      if (!(flags & 2)) return false;  // components placed by matching points are not read
      // The offsets take 4 bytes when bit 1 is set and 2 when not. The scale after them takes 2, 4
      // or 8 bytes, or none, by bits 8, 64 and 128. Flags of 35 (1 + 2 + 32) thus mean 4 bytes to
      // skip and another component to follow.
      const int64_t skip = ((flags & 1) ? 4 : 2) + ((flags & 8) ? 2 : (flags & 64) ? 4 : (flags & 128) ? 8 : 0);
      if (end - p < skip) return false;
      p += skip;
      // The index is tested first, because Glyph uses it to reach into state and the locations.
      if (glyph >= glyphs || !Glyph(glyph, depth + 1)) return false;
      more = (flags & 32) != 0;
    }
    return true;
  }

  bool Glyph(uint32_t i, int32_t depth) {
    // A glyph shared by many compounds is walked only once.
    if (state[i] == 2) return true;
    // Coming back to a glyph that is still being checked means that it contains itself.
    if (state[i] == 1 || depth > 8) return false;
    uint32_t start = 0, end = 0;
    if (!Range(i, &start, &end)) return false;
    state[i] = 1;
    bool good = true;
    if (end > start) {
      const uint8_t* g = glyf + start;
      // Fewer than 10 bytes cannot hold the header; the width of -1 set below then refuses the
      // glyph.
      const int32_t contours = end - start < 10 ? 0 : BigS16(g);
      const int32_t w = end - start < 10 ? -1 : BigS16(g + 6) - BigS16(g + 2);
      const int32_t h = end - start < 10 ? -1 : BigS16(g + 8) - BigS16(g + 4);
      // Order matters here: the box is judged before any outline byte is read. A count of 0 needs
      // no reading, -1 is a compound, and lower counts are refused.
      good = w >= 0 && h >= 0 && w <= maxBox && h <= maxBox &&
             (contours > 0 ? Simple(g, glyf + end, contours) : contours == -1 ? Compound(g, glyf + end, depth)
                                                                              : contours == 0);
    }
    state[i] = good ? 2 : 0;
    return good;
  }
};

}  // namespace
}  // namespace Debug_OverlayUI

// Checks the directory, then the tables, then the glyphs, each step reading only what the steps
// before it have shown to lie inside the data. The first failure ends the check and leaves its
// reason in why, which may be null.
bool DebugOverlay_IsTrueTypeFont(const void* data, size_t size, const char** why) {
  const char* unused = nullptr;
  if (!why) why = &unused;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (!bytes || size < 12) return *why = "too short for a font header", false;
  const uint32_t version = BigU32(bytes);
  if (version != 0x00010000u && version != 0x74727565u /* true */) {
    return *why = "not a TrueType font", false;
  }
  const uint32_t tableCount = BigU16(bytes + 4);
  if (12 + uint64_t{tableCount} * 16 > size) return *why = "table directory past the end", false;
  FontTable cmap, head, hhea, hmtx, maxp, loca, glyf;
  for (uint32_t i = 0; i < tableCount; ++i) {
    const uint8_t* record = bytes + 12 + i * 16;
    const uint32_t offset = BigU32(record + 8), length = BigU32(record + 12);
    // Added in 64 bits: in 32, an offset of 0xFFFFFFF0 and a length of 0x20 would wrap round to
    // 0x10 and pass.
    if (uint64_t{offset} + length > size) return *why = "a table past the end", false;
    const FontTable table{bytes + offset, length};
    const uint32_t tag = BigU32(record);
    if (tag == 0x636D6170u) cmap = table;       // cmap
    else if (tag == 0x68656164u) head = table;  // head
    else if (tag == 0x68686561u) hhea = table;  // hhea
    else if (tag == 0x686D7478u) hmtx = table;  // hmtx
    else if (tag == 0x6D617870u) maxp = table;  // maxp
    else if (tag == 0x6C6F6361u) loca = table;  // loca
    else if (tag == 0x676C7966u) glyf = table;  // glyf
  }
  // The least lengths cover the fields read below, such as the two bytes at 50 of head and at 34
  // of hhea.
  if (!cmap.data || cmap.length < 4 || !head.data || head.length < 54 || !hhea.data || hhea.length < 36 ||
      !hmtx.data || !maxp.data || maxp.length < 6 || !loca.data || !glyf.data) {
    return *why = "a required table is missing or short", false;
  }
  const uint32_t maps = BigU16(cmap.data + 2);
  if (4 + uint64_t{maps} * 8 > cmap.length) return *why = "character maps past their table", false;
  for (uint32_t i = 0; i < maps; ++i) {
    const uint32_t offset = BigU32(cmap.data + 4 + i * 8 + 4);
    // Format and length have to be readable before the length can be tested.
    if (uint64_t{offset} + 4 > cmap.length) return *why = "a character map past its table", false;
    const uint16_t format = BigU16(cmap.data + offset);
    // Formats 0, 2, 4 and 6 give their length in 16 bits, the others in 32.
    const uint64_t length = format < 8 ? BigU16(cmap.data + offset + 2)
                                       : (uint64_t{offset} + 8 <= cmap.length ? BigU32(cmap.data + offset + 4) : 0);
    if (length < 4 || offset + length > cmap.length) return *why = "a character map past its table", false;
  }
  // The scale the library derives: the pixel size over ascender - descender.
  const int32_t unitsPerEm = BigU16(head.data + 18);
  // The descender is normally negative: 1900 and -500 give 2400. The lower bound keeps out 0 and
  // negative heights, by which the scale could not be worked out.
  const int32_t lineHeight = int32_t{BigS16(hhea.data + 4)} - BigS16(hhea.data + 6);
  if (unitsPerEm < 16 || unitsPerEm > 16384 || lineHeight < 16) return *why = "a scale out of range", false;
  const uint32_t glyphs = BigU16(maxp.data + 4);
  const uint32_t metrics = BigU16(hhea.data + 34);
  if (metrics == 0 || uint64_t{metrics} * 4 > hmtx.length) return *why = "metrics past their table", false;
  const int16_t locaFormat = BigS16(head.data + 50);
  if (locaFormat != 0 && locaFormat != 1) return *why = "an unknown glyph location format", false;
  const bool longOffsets = locaFormat == 1;
  // One more than the glyphs, as the last glyph's end is an entry too.
  const uint64_t entries = uint64_t{glyphs} + 1;
  if (entries * (longOffsets ? 4 : 2) > loca.length) return *why = "glyph locations past their table", false;
  // After this loop GlyphCheck can add any location to the start of glyf without a test of its
  // own.
  for (uint64_t i = 0; i < entries; ++i) {
    const uint64_t at = longOffsets ? BigU32(loca.data + i * 4) : uint64_t{BigU16(loca.data + i * 2)} * 2;
    if (at > glyf.length) return *why = "a glyph past its table", false;
  }
  // A box of 4 line heights comes to at most 4 * 256 = 1024 pixels each way at the largest size a
  // merge accepts.
  GlyphCheck check{glyf.data, loca.data, glyphs, longOffsets, 4 * lineHeight, std::vector<uint8_t>(glyphs, 0)};
  // Goes through the whole font and not just the wanted range, so one unreadable glyph refuses it.
  for (uint32_t i = 0; i < glyphs; ++i) {
    if (!check.Glyph(i, 0)) return *why = "a glyph outline that cannot be read", false;
  }
  return true;
}

// Empties the queue of requested merges and returns how many fonts went in. It has to run between
// library frames, as the atlas must not change while one is open; DebugOverlay_UIBeginFrame calls
// it just before NewFrame.
int32_t DebugOverlay_MergeFontGlyphs() {
  using DebugView::DebugFontGlyphRequest;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  int32_t merged = 0;
  while (DebugFontGlyphRequest* r = DebugView::g_DebugFontGlyphRequests) {
    // Taken off the queue first; whatever becomes of the request, its data and the request itself
    // are freed at the end of the loop.
    DebugView::g_DebugFontGlyphRequests = r->next;
    const char* why = nullptr;
    // The budget at work for the 368 Greek glyphs: at size 200, 368 * 202 * 202 is about 15.0
    // million and fits under 16.8 million; at 256 it is about 24.5 million and is refused.
    const int64_t cell = int64_t{r->pixelSize} + 2;
    if (r->pixelSize < 1 || r->pixelSize > 256) {
      g_pDebugConsole->Output("dbg_add_font_glyphs: pixel size %d is outside 1 to 256\n", r->pixelSize);
    } else if (GlyphCount(GlyphRanges(atlas, r->range)) * cell * cell > kAtlasPixelBudget) {
      g_pDebugConsole->Output("dbg_add_font_glyphs: %d pixel glyphs of that range would not fit the font texture\n",
                              r->pixelSize);
    } else if (!DebugOverlay_IsTrueTypeFont(r->data, static_cast<size_t>(std::max(r->size, 0)), &why)) {
      g_pDebugConsole->Output("dbg_add_font_glyphs: the font data is no usable font (%s)\n", why);
    } else {
      // Merging adds glyphs to the font before it, so there has to be one.
      if (atlas->Fonts.empty()) atlas->AddFontDefault();
      ImFontConfig config;
      config.MergeMode = true;
      config.FontDataOwnedByAtlas = false;  // the atlas keeps a copy of its own
      atlas->AddFontFromMemoryTTF(r->data, r->size, static_cast<float>(r->pixelSize), &config,
                                  GlyphRanges(atlas, r->range));
      if (!atlas->Build()) {
        // The atlas without this font, as it was.
        ImFontConfig& added = atlas->ConfigData.back();
        if (added.FontDataOwnedByAtlas) (ImGui::MemFree)(added.FontData);  // the engine names MemFree too
        atlas->ConfigData.pop_back();
        atlas->Build();
        g_pDebugConsole->Output("dbg_add_font_glyphs: the font atlas could not be built with that font\n");
      } else {
        ++merged;
      }
      if (s_ui.fontTexture) {
        // Nothing draws with it any more: the last frame's lists are drawn.
        atlas->SetTexID(nullptr);
        // Batches still waiting in the builder may use the old texture, so they are drawn before
        // it is freed.
        VertexBuilder_Flush();
        GR_Texture_Free(s_ui.fontTexture);
        s_ui.rendererData = nullptr;
        s_ui.fontTexture = nullptr;
      }
      // Also after a failed build, since the atlas was built again without the new font.
      DebugOverlay_CreateFontTexture();
    }
    MemoryManager_Free(r->data);
    delete r;
  }
  return merged;
}

// Makes the context once; later calls return at once. DebugOverlay_UIBeginFrame calls it when the
// overlay is first shown and a device exists, so a run that never shows the overlay reads no
// settings file and makes no windows.
void DebugOverlay_Init() {
  if (s_ui.context) return;
  // Guards against headers and library of different versions, whose structures would not match.
  // The context then stays null and the overlay has no UI.
  if (!ImGui::DebugCheckVersionAndDataLayout(IMGUI_VERSION, sizeof(ImGuiIO), sizeof(ImGuiStyle), sizeof(ImVec2),
                                             sizeof(ImVec4), sizeof(ImDrawVert), sizeof(ImDrawIdx))) {
    return;
  }
  ImGuiContext* previous = ImGui::GetCurrentContext();
  s_ui.context = ImGui::CreateContext();
  ImGui::SetCurrentContext(s_ui.context);
  ImGui::StyleColorsDark();
  ImGuiIO& io = ImGui::GetIO();
  io.BackendPlatformName = "imgui_impl_CV";
  io.BackendPlatformUserData = &s_ui.platformData;
  io.BackendRendererName = "imgui_impl_cv_gfx";
  io.BackendRendererUserData = &s_ui.rendererData;
  // The second flag is a promise that DebugOverlay_RenderDrawData keeps by adding each command's
  // VtxOffset.
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
  for (const KeyPair& k : kKeyMap) io.KeyMap[k.key] = k.code;
  io.GetClipboardTextFn = GetClipboard;
  io.SetClipboardTextFn = SetClipboard;
  // The settings file is read here and written by us (atomically).
  io.IniFilename = nullptr;
  // No file is the normal case on a first run; the library then uses its own defaults.
  if (FILE* f = std::fopen(s_ui.iniPath.c_str(), "rb")) {
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
    ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
  }
  // Static, so the pointers in the list stay good until the program ends. The order of the list
  // below is that of the Debug menu and of drawing.
  static CVFPSWindow fps;
  static CVLogWindow log;
  static CVAudioWindow audio;
  static CVMemoryView memory;
  static CVTextureView texture;
  static CVDebugViewControl views;
  s_ui.windows = {&fps, &log, &audio, &memory, &texture, &views};
  // Links each window to the one after it; the bound leaves out the last, which has none.
  for (size_t i = 0; i + 1 < s_ui.windows.size(); ++i) s_ui.windows[i]->next = s_ui.windows[i + 1];
  DebugLog_Install();
  (void)previous;
}

// Input for the library, in its units (window pixels / scale). Modifiers
// are set every frame from the held keys, so a released control key does
// not stay down for the next click.
void DebugOverlay_FeedInput() {
  // Call it with the overlay's context current and before NewFrame, which works on these values.
  ImGuiIO& io = ImGui::GetIO();
  const float scale = g_DebugOverlayScale > 0.0f ? g_DebugOverlayScale : 1.0f;
  // At a scale of 2, a window 1920 wide is 960 units to the library. DebugOverlay_UIFrame sets the
  // framebuffer scale to 2, and the renderer side multiplies back to 1920.
  io.DisplaySize = ImVec2(static_cast<float>(GR_Window_GetWidth()) / scale,
                          static_cast<float>(GR_Window_GetHeight()) / scale);
  const float dt = static_cast<float>(Run_GetDeltaTime()) / 1000000.0f;
  io.DeltaTime = dt > 0.0f ? dt : 1.0f / 60.0f;  // the library refuses a delta of 0
  io.MousePos = ImVec2(static_cast<float>(g_IOState.mouseX) / scale, static_cast<float>(g_IOState.mouseY) / scale);
  // The engine counts mouse buttons from 1, the library from 0.
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = IO_Button_Down(b + 1, 0);
  for (int code = 0; code < 256; ++code) io.KeysDown[code] = IO_Key_Down(code);
  io.KeyCtrl = IO_Key_Down(17);
  io.KeyShift = IO_Key_Down(16);
  io.KeyAlt = IO_Key_Down(18);
  io.KeySuper = IO_Key_Down(91) || IO_Key_Down(92);
}

void DebugOverlay_UIBeginFrame() {
  if (!s_ui.context && (g_DebugOverlayFlags & kOverlay_Shown) && GR_D3D_GetDevice()) DebugOverlay_Init();
  // A frame opened while the overlay was hidden is still waiting to be rendered. It is used when
  // the overlay is next shown; a second NewFrame must not follow the first without a render
  // between them.
  if (!s_ui.context || s_ui.pendingFrames > 0) return;
  ImGui::SetCurrentContext(s_ui.context);
  DebugOverlay_FeedInput();
  // Before the texture test: a merge replaces the texture itself.
  if (DebugView::g_DebugFontGlyphRequests) DebugOverlay_MergeFontGlyphs();
  if (!s_ui.fontTexture) DebugOverlay_CreateFontTexture();
  ImGui::NewFrame();
  ++s_ui.pendingFrames;
}

// Builds and draws the frame that DebugOverlay_UIBeginFrame opened, and does nothing without one.
// Open states are loaded first, changed by the menu and the windows, and stored back after the
// drawing.
void DebugOverlay_UIFrame() {
  if (!s_ui.context || !(g_DebugOverlayFlags & kOverlay_Shown) || s_ui.pendingFrames == 0) return;
  ImGui::SetCurrentContext(s_ui.context);
  // Set ahead of the menu, so a scale picked there counts from the next frame, when the input is
  // converted with it too.
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(g_DebugOverlayScale, g_DebugOverlayScale);
  for (CVDebugWindowBase* w : s_ui.windows) w->LoadOpenState();
  if (ImGui::BeginMainMenuBar()) {
    if (ImGui::BeginMenu("Debug")) {
      for (CVDebugWindowBase* w : s_ui.windows) ImGui::MenuItem(w->name.c_str(), nullptr, &w->open);
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Views")) {
      for (DebugView::DBGView* v = DebugView::DebugView_Views().first; v; v = static_cast<DebugView::DBGView*>(v->next)) {
        ImGui::PushID(static_cast<int>(v->id));
        ImGui::MenuItem(v->label.c_str(), nullptr, &v->visible);
        ImGui::PopID();
      }
      ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("System")) {
      if (ImGui::BeginMenu("Scale")) {
        const float scales[] = {0.5f, 1.0f, 2.0f, 3.0f, 4.0f};
        const char* labels[] = {"x0.5", "x1", "x2", "x3", "x4"};
        for (int i = 0; i < 5; ++i) {
          // The lowest entry is ticked for any scale down to it and below; the others need an
          // exact match, so 1.5 ticks none.
          const bool checked = i == 0 ? g_DebugOverlayScale <= 0.5f : g_DebugOverlayScale == scales[i];
          if (ImGui::MenuItem(labels[i], nullptr, checked)) g_DebugOverlayScale = scales[i];
        }
        ImGui::EndMenu();
      }
      if (ImGui::BeginMenu("Alpha")) {
        const float alphas[] = {0.5f, 0.8f, 1.0f};
        const char* labels[] = {"0.5", "0.8", "1.0"};
        for (int i = 0; i < 3; ++i) {
          const bool checked = i == 0 ? g_DebugOverlayAlpha <= 0.5f : g_DebugOverlayAlpha == alphas[i];
          if (ImGui::MenuItem(labels[i], nullptr, checked)) g_DebugOverlayAlpha = alphas[i];
        }
        ImGui::EndMenu();
      }
      ImGui::EndMenu();
    }
    ImGui::SameLine(ImGui::GetWindowWidth() - 400.0f);
    ImGui::Text("Corvid v%d.%d.%d.%d", 1, 0, 0, 0);
    if (g_GameHeaderRead) {
      ImGui::SameLine();
      ImGui::Text(" - v%d.%d.%d.%d %s", g_VersionMajor, g_VersionMinor, g_VersionRevision, g_VersionBuild,
                  g_GameHeader.fileName ? g_GameHeader.fileName : "");
    }
    ImGui::EndMainMenuBar();
  }
  for (CVDebugWindowBase* w : s_ui.windows) {
    // The menu above may just have changed open, so a window ticked there is drawn in this same
    // frame.
    if (!w->open) continue;
    w->PrepareWindow();
    w->Draw();
    w->FinishWindow();
  }
  ImGui::Render();
  DebugOverlay_RenderDrawData(ImGui::GetDrawData());
  // Cleared once the frame is rendered, which lets the next frame start open a new one.
  s_ui.pendingFrames = 0;
  for (CVDebugWindowBase* w : s_ui.windows) w->StoreOpenState();
  // With no file name set, the library only raises this flag and leaves the writing to us. It is
  // cleared even when the save failed, so a failing disk is not tried again until the settings
  // next change.
  if (ImGui::GetIO().WantSaveIniSettings) {
    SaveSettings();
    ImGui::GetIO().WantSaveIniSettings = false;
  }
}

bool DebugOverlay_WantsKeyboard() {
  return s_ui.context && (g_DebugOverlayFlags & kOverlay_Shown) && s_ui.context && ImGui::GetIO().WantCaptureKeyboard;
}
bool DebugOverlay_WantsMouse() {
  return s_ui.context && (g_DebugOverlayFlags & kOverlay_Shown) && ImGui::GetIO().WantCaptureMouse;
}
void DebugOverlay_OnChar(uint32_t character) {
  // Characters wait in the library's queue until its next frame takes them.
  if (s_ui.context) ImGui::GetIO().AddInputCharacter(character);
}

// ---------------------------------------------------------------------------
// The renderer side.

void DebugOverlay_SetupRenderState() {
  // The matrices are read before the pixel camera replaces them; DebugOverlay_RenderDrawData puts
  // them back at the end.
  GR_D3D_GetMatrix(eMatrix_Projection, s_saved.projection);
  GR_D3D_GetMatrix(eMatrix_View, s_saved.view);
  DebugOverlay_SetPixelCamera(GR_Window_GetWidth(), GR_Window_GetHeight());
}

struct UIVertex {
  // The layout in which the vertex builder's memory is filled, 24 bytes in the order of its
  // textured, coloured format. The library's vertex starts with the position and has no z, so
  // vertices are converted one by one and not copied as a block.
  float u, v;
  uint32_t colour;
  float x, y, z;
};

void DebugOverlay_RenderDrawData(ImDrawData* data) {
  if (!data) return;
  const ImVec2 scale = data->FramebufferScale;
  const int32_t fbw = Double_SaturateToInt32(double(data->DisplaySize.x) * scale.x);
  const int32_t fbh = Double_SaturateToInt32(double(data->DisplaySize.y) * scale.y);
  // Leaves before any state is pushed, so an empty framebuffer, as with a minimised window, needs
  // no restoring.
  if (fbw <= 0 || fbh <= 0) return;
  g_RenderStateManager.PushState();
  SaveUIStates();
  DebugOverlay_SetupRenderState();
  // Triangles in runs the builder takes whole.
  const int32_t run = VertexBuilder_MaxVerts() / 3 * 3;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
          DebugOverlay_SetupRenderState();
        } else {
          // What came before is drawn with the states it was made under.
          VertexBuilder_Flush();
          cmd.UserCallback(list, &cmd);
        }
        continue;
      }
      // Cut to the framebuffer, so that a window the size of a huge number
      // (a debug view's) draws within it; NaN draws nothing.
      const float x1 = std::max((cmd.ClipRect.x - data->DisplayPos.x) * scale.x, 0.0f);
      const float y1 = std::max((cmd.ClipRect.y - data->DisplayPos.y) * scale.y, 0.0f);
      const float x2 = std::min((cmd.ClipRect.z - data->DisplayPos.x) * scale.x, float(fbw));
      const float y2 = std::min((cmd.ClipRect.w - data->DisplayPos.y) * scale.y, float(fbh));
      // Written as a negated "less than", because every comparison with NaN is false and the
      // command is then skipped.
      if (!(x1 < x2 && y1 < y2)) continue;
      // Batched triangles are cut by the scissor in force when they are drawn, so those of the
      // command before must go out before it changes. A clip from 10, 20 to 110, 70 at scale 2
      // sets a scissor at 20, 40 of 200 x 100.
      VertexBuilder_Flush();
      // Saturated: a framebuffer as wide as an int holds rounds up past it
      // in single precision.
      GR_D3D_SetScissor(Double_SaturateToInt32(x1), Double_SaturateToInt32(y1), Double_SaturateToInt32(x2 - x1),
                        Double_SaturateToInt32(y2 - y1));
      auto* texture = static_cast<D3DTexture*>(cmd.TextureId);
      // A command's indices count from its own VtxOffset, not from the start of the list.
      const ImDrawIdx* indices = list->IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* vertices = list->VtxBuffer.Data + cmd.VtxOffset;
      // The step is a multiple of 3, so no triangle is split between two allocations. With runs of
      // 999, a command of 2499 indices goes out as 999, 999 and 501.
      for (uint32_t first = 0; first < cmd.ElemCount; first += static_cast<uint32_t>(run)) {
        const uint32_t count = std::min<uint32_t>(cmd.ElemCount - first, static_cast<uint32_t>(run));
        auto* out = reinterpret_cast<UIVertex*>(
            VertexBuilder_AllocVerts(ePrim_TriangleList, texture, eVertexFormat_TexColour, static_cast<int>(count)));
        // The builder is given plain triangles without indices, so a shared corner is written once
        // for each triangle that uses it.
        for (uint32_t k = 0; k < count; ++k) {
          const ImDrawVert& v = vertices[indices[first + k]];
          out[k] = UIVertex{v.uv.x, v.uv.y, v.col, v.pos.x * scale.x, v.pos.y * scale.y, 0.0f};
        }
      }
    }
  }
  g_RenderStateManager.SetRenderState(eRS_CullMode, s_saved.cull);
  g_RenderStateManager.SetRenderState(eRS_ZEnable, s_saved.zTest);
  g_RenderStateManager.SetRenderState(eRS_Lighting, s_saved.lighting);
  g_RenderStateManager.SetRenderState(eRS_FogEnable, s_saved.fog);
  g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, 1);
  GR_D3D_SetMatrices(nullptr, s_saved.view, s_saved.projection);
  GR_D3D_SetViewport(s_saved.viewport.x, s_saved.viewport.y, s_saved.viewport.width, s_saved.viewport.height);
  g_RenderStateManager.PopState(false);
  VertexBuilder_Flush();
  // Comes after the last flush, which still needs the clip of the last command. Without it,
  // whatever is drawn next would be cut to that window's rectangle.
  GR_D3D_SetScissor(0, 0, GR_Window_GetWidth(), GR_Window_GetHeight());
}
