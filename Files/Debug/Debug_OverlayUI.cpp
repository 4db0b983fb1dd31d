// The debug overlay's UI over Dear ImGui (1.86, Debian's libimgui-dev): its
// own library context, the platform side fed from the engine's input state,
// the renderer side through the vertex builder and the render-state manager,
// the main menu bar and the window list. The only source that sees the
// library's headers, compiled on its own.
#include <imgui.h>

#include <algorithm>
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
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Time/Time_Frame.h"

static_assert(sizeof(ImDrawIdx) == 2, "the draw lists' indices are 16-bit");
static_assert(sizeof(ImDrawVert) == 20, "position, uv, colour");

void DebugOverlay_SetPixelCamera(int32_t w, int32_t h);

// ---------------------------------------------------------------------------
// The window base.

CVDebugWindowBase::CVDebugWindowBase(const char* windowName, uint32_t bit) : name(windowName), flagBit(bit) {}

void CVDebugWindowBase::LoadOpenState() {
  if (flagBit) open = (flagBit & g_DebugOverlayFlags & ~kOverlay_Shown) != 0;
}
void CVDebugWindowBase::PrepareWindow() {
  ImGui::SetNextWindowCollapsed((flagBit & g_DebugOverlayCollapsed & ~kOverlay_Shown) != 0, ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(g_DebugOverlayAlpha);
}
void CVDebugWindowBase::FinishWindow() {}
void CVDebugWindowBase::StoreCollapsed() {
  if (ImGui::IsWindowCollapsed()) {
    g_DebugOverlayCollapsed |= flagBit;
  } else {
    g_DebugOverlayCollapsed &= ~(flagBit & ~kOverlay_Shown);
  }
}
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
  ImGuiContext* context = nullptr;
  int32_t pendingFrames = 0;
  D3DTexture* fontTexture = nullptr;
  std::vector<CVDebugWindowBase*> windows;  // list order
  std::string iniPath = "imgui.ini";
  uint8_t platformData = 0;  // the back ends' data blocks
  D3DTexture* rendererData = nullptr;
};
UIState s_ui;

// The states the renderer side changes (its own set beside the screen pass's).
struct SavedUIStates {
  uint32_t zTest = 0, cull = 0, lighting = 0, fog = 0;
  float view[16] = {}, projection[16] = {};
  GRRect viewport;
};
SavedUIStates s_saved;

// Engine key codes (Windows virtual keys) for the library's named keys.
struct KeyPair {
  ImGuiKey key;
  int32_t code;
};
constexpr KeyPair kKeyMap[] = {
    {ImGuiKey_Tab, 9},       {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39}, {ImGuiKey_UpArrow, 38},
    {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},   {ImGuiKey_PageDown, 34},    {ImGuiKey_Home, 36},
    {ImGuiKey_End, 35},      {ImGuiKey_Insert, 45},    {ImGuiKey_Delete, 46},      {ImGuiKey_Backspace, 8},
    {ImGuiKey_Space, 32},    {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},      {ImGuiKey_A, 'A'},
    {ImGuiKey_C, 'C'},       {ImGuiKey_V, 'V'},        {ImGuiKey_X, 'X'},          {ImGuiKey_Y, 'Y'},
    {ImGuiKey_Z, 'Z'},
};

const char* GetClipboard(void*) {
  static std::string text;
  text = Clipboard_GetText();
  return text.c_str();
}
void SetClipboard(void*, const char* text) { Clipboard_SetText(text); }

// The settings file, written through a temporary beside it and renamed over
// the old one, so a crash mid-write never leaves half a file.
void SaveSettings() {
  size_t size = 0;
  const char* text = ImGui::SaveIniSettingsToMemory(&size);
  const std::string temp = s_ui.iniPath + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return;
  const bool written = std::fwrite(text, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), s_ui.iniPath.c_str()) != 0) {
    std::remove(temp.c_str());
  }
}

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

void CVFPSWindow::Draw() {
  if (countdown > 0) {
    --countdown;
    return;
  }
  int32_t n = 0;
  const DebugOverlayScope* scopes = DebugOverlay_GetScopes(&n);
  if (static_cast<int32_t>(history.size()) != n) {
    history.assign(static_cast<size_t>(n), ScrollingBuffer{});
    for (ScrollingBuffer& b : history) b.points.reserve(static_cast<size_t>(b.maxSize));
  }
  elapsed += ImGui::GetIO().DeltaTime;
  const auto seconds = [](const DebugOverlayScope& s) { return static_cast<float>(s.end - s.start) / 1000000.0f; };
  if (n > 0) history[0].AddPoint(elapsed, seconds(scopes[0]));
  float sum = 0.0f;
  for (int32_t k = 1; k < n; ++k) {
    sum += seconds(scopes[k]);
    history[static_cast<size_t>(k)].AddPoint(elapsed, sum);
  }
  if ((n - 1 < 1 || sum < 1.0f / 30.0f) && sum > 0.0f) {
    yTop = std::max(yTop, static_cast<double>(std::pow(10.0f, std::ceil(std::log10(sum)))));
  }
  ImGui::SetNextWindowSize(ImVec2(static_cast<float>(GR_Window_GetWidth()) * 0.8f, -1.0f), ImGuiCond_FirstUseEver);
  char title[256];
  std::snprintf(title, sizeof title, "FPS - tswaps=%d, vbatches=%d, %dfps###%s", 0,
                static_cast<int32_t>(g_VertexBuilderStats.batches), static_cast<int32_t>(g_DebugOverlayFrameRate),
                name.c_str());
  ImGui::Begin(title, &open);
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
    plot.xMin = elapsed - historyLength;
    plot.xMax = elapsed;
    plot.yMin = 0.0;
    plot.yMax = yTop;
    if (DebugPlot_Begin("##Scrolling", ImVec2(-1.0f, 200.0f), &plot)) {
      if (stacked) {
        for (int32_t k = 1; k < n; ++k) {
          const ScrollingBuffer& b = history[static_cast<size_t>(k)];
          DebugPlot_Line(&plot, scopes[k].label ? scopes[k].label : "", b.points.data(),
                         static_cast<int32_t>(b.points.size()), b.offset, scopes[k].colour);
        }
      }
      if (n > 0) {
        const ScrollingBuffer& b = history[0];
        DebugPlot_Line(&plot, "FrameTime", b.points.data(), static_cast<int32_t>(b.points.size()), b.offset,
                       0xFFFFFFFFu);
      }
      DebugPlot_End(&plot);
    }
  }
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
  const int32_t w0 = (static_cast<int32_t>(text.x) + 50) / 50 * 50;
  const int32_t x0 = static_cast<int32_t>(pos.x + static_cast<float>(w0));
  const int32_t span = static_cast<int32_t>(size.x - 50.0f - static_cast<float>(w0));
  const float y0 = pos.y + ImGui::GetStyle().FramePadding.y;
  const float height = static_cast<float>(static_cast<int32_t>(text.y));
  const int64_t frameStart = scopes[0].start;
  list->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
  for (int32_t k = 1; k < n; ++k) {
    const float a = static_cast<float>(scopes[k].start - frameStart) / 66666.664f * float(span) + float(x0);
    const float b = static_cast<float>(scopes[k].end - frameStart) / 66666.664f * float(span) + float(x0);
    list->AddRectFilled(ImVec2(a, y0), ImVec2(b, y0 + height), scopes[k].colour);
  }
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

int LogInputCallback(ImGuiInputTextCallbackData* data) {
  auto* window = static_cast<CVLogWindow*>(data->UserData);
  if (data->EventFlag != ImGuiInputTextFlags_CallbackHistory) return 0;
  const int32_t direction = data->EventKey == ImGuiKey_UpArrow ? -1 : 1;
  window->historyCurrent = DebugConsole_HistoryStep(window->historyCurrent, direction);
  if (const char* text = DebugConsole_History(window->historyCurrent)) {
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, text);
  }
  return 0;
}

}  // namespace
}  // namespace Debug_OverlayUI

void CVLogWindow::Submit() {
  scrollToEnd = true;
  std::string entry = commandLine;
  char** arguments = nullptr;
  const int32_t count = DebugConsole_SplitArguments(commandLine, &arguments);
  if (count > 0) {
    DebugConsole_AddHistory(entry.c_str());
    g_pDebugConsole->Output(">%s\n", entry.c_str());
    DebugConsole_Execute(count, arguments, false);
  }
  MemoryManager_Free(arguments);
  commandLine[0] = '\0';
  focusInput = true;
  historyCurrent = -1;
}

void CVLogWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_FirstUseEver);
  ImGui::Begin("console", &open);
  if (!ImGui::IsWindowCollapsed()) {
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::BeginChild("scrolling", ImVec2(0.0f, -(style.ItemSpacing.y + ImGui::GetFrameHeightWithSpacing())), false);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 1.0f));
    // A copy taken under the capture's lock: a command run below prints
    // through the capture, and another thread printing meanwhile must not
    // wait for this window.
    const std::string text = DebugLog_CopyText();
    ImGui::TextUnformatted(text.c_str(), text.c_str() + text.size());
    if (scrollToEnd) ImGui::SetScrollHereY(1.0f);
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::Separator();
    if (ImGui::IsWindowAppearing() || focusInput) {
      ImGui::SetKeyboardFocusHere();
      focusInput = false;
    }
    ImGui::PushItemWidth(-(style.ItemSpacing.x * 12.0f));
    if (ImGui::InputText("##Console", commandLine, sizeof commandLine,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackHistory, LogInputCallback,
                         this)) {
      Submit();
    }
    ImGui::PopItemWidth();
    ImGui::SameLine();
    if (ImGui::Button("Clear")) DebugLog_Clear();
    ImGui::SameLine();
    if (ImGui::Button("Copy")) ImGui::LogToClipboard(-1);
  }
  StoreCollapsed();
  ImGui::End();
}

// ---------------------------------------------------------------------------
// Script-made views.

CVDebugViewControl::CVDebugViewControl() : CVDebugWindowBase("DebugView", kOverlay_DebugView) {}

namespace Debug_OverlayUI {
namespace {

using namespace DebugView;

std::string RefText(int32_t ref, const char* fallback) {
  RValue value;
  RValue_InitUndefined(&value);
  if (!VariableRef_Get(ref, &value)) return fallback;
  char* start = nullptr;
  char* cursor = nullptr;
  size_t capacity = 0;
  RValue_AppendText(&cursor, &start, &capacity, &value);
  std::string text = start ? std::string(start, size_t(cursor - start)) : std::string();
  MemoryManager_Free(start);
  RValue_Free(&value);
  return text;
}

void WriteReal(int32_t ref, double x) {
  RValue v;
  RValue_InitUndefined(&v);
  RValue_SetReal(&v, x);
  VariableRef_Set(ref, &v);
}

// The widget of a two-column control (its label already drawn). Controls
// whose widget is not drawn yet (sprite previews) leave the column empty.
void DrawWidget(DBGControl* c) {
  char id[64];
  std::snprintf(id, sizeof id, "##%p", static_cast<void*>(c));
  RValue value;
  RValue_InitUndefined(&value);
  const bool readable = VariableRef_Get(c->ref, &value);
  ImGui::BeginDisabled(!readable);
  switch (c->kind) {
    case ControlKind::CheckBox: {
      bool ticked = readable && RValue_ToBool(&value);
      if (ImGui::Checkbox(id, &ticked)) {
        RValue v;
        RValue_InitUndefined(&v);
        RValue_SetBool(&v, ticked);
        VariableRef_Set(c->ref, &v);
      }
      break;
    }
    case ControlKind::Colour: {
      const uint32_t bits = readable ? static_cast<uint32_t>(RValue_ToInt32(&value)) : 0xFFFFFFFFu;
      float rgb[3] = {float(bits & 0xFF) / 255.0f, float((bits >> 8) & 0xFF) / 255.0f, float((bits >> 16) & 0xFF) / 255.0f};
      if (ImGui::ColorEdit3(id, rgb)) {
        const int64_t packed = int64_t(rgb[0] * 255.0f) + int64_t(rgb[1] * 255.0f) * 256 +
                               int64_t(rgb[2] * 255.0f) * 65536 + int64_t(bits >> 24) * 16777216;
        RValue v;
        RValue_InitUndefined(&v);
        RValue_SetReal(&v, double(packed));
        VariableRef_Set(c->ref, &v);
      }
      break;
    }
    case ControlKind::Slider: {
      auto* s = static_cast<DBGSlider*>(c);
      float x = readable ? float(RValue_ToReal(&value)) : 0.0f;
      if (ImGui::SliderFloat(id, &x, float(s->minimum), float(s->maximum), "%.3f")) WriteReal(c->ref, x);
      break;
    }
    case ControlKind::SliderInt: {
      auto* s = static_cast<DBGSlider*>(c);
      int x = readable ? RValue_ToInt32(&value) : 0;
      if (ImGui::SliderInt(id, &x, int(s->minimum), int(s->maximum), "%d")) WriteReal(c->ref, x);
      break;
    }
    case ControlKind::DropDown: {
      auto* d = static_cast<DBGDropDown*>(c);
      int chosen = 0;
      if (readable && d->values.empty()) {
        const double x = RValue_ToReal(&value);
        for (size_t k = 0; k < d->intValues.size(); ++k) {
          if (double(d->intValues[k]) == x) {
            chosen = int(k);
            break;
          }
        }
      }
      const char* preview = chosen < int(d->names.size()) ? d->names[size_t(chosen)].c_str() : "";
      if (ImGui::BeginCombo(id, preview, ImGuiComboFlags_HeightSmall)) {
        for (size_t k = 0; k < d->names.size(); ++k) {
          if (ImGui::Selectable(d->names[k].c_str(), int(k) == chosen)) {
            if (k < d->values.size()) {
              VariableRef_Set(c->ref, &d->values[k]);
            } else if (k < d->intValues.size()) {
              WriteReal(c->ref, double(d->intValues[k]));
            }
          }
        }
        ImGui::EndCombo();
      }
      break;
    }
    case ControlKind::TextInput: {
      auto* t = static_cast<DBGTextInput*>(c);
      const std::string text = readable ? RefText(c->ref, "0") : "0";
      std::snprintf(t->buffer.data(), t->buffer.size(), "%s", text.c_str());
      if (ImGui::InputText(id, t->buffer.data(), t->buffer.size() - 1)) {
        RValue v;
        RValue_InitUndefined(&v);
        if (t->valueType == kInput_String) {
          RValue_SetString(&v, t->buffer.data());
        } else {
          RValue_SetReal(&v, std::strtod(t->buffer.data(), nullptr));
        }
        VariableRef_Set(c->ref, &v);
        RValue_Free(&v);
      }
      break;
    }
    case ControlKind::Watch: {
      const std::string text = RefText(c->ref, "Unable to evaluate");
      ImGui::TextUnformatted(text.c_str());
      break;
    }
    default:
      break;
  }
  ImGui::EndDisabled();
  if (readable) RValue_Free(&value);
}

void DrawControl(DBGControl* c) {
  switch (c->kind) {
    case ControlKind::SameLine:
      ImGui::SameLine();
      return;
    case ControlKind::Text: {
      const std::string text = c->ref >= 0 ? RefText(c->ref, "Unable to evaluate") : c->label;
      ImGui::TextUnformatted(text.c_str());
      return;
    }
    case ControlKind::Button: {
      auto* b = static_cast<DBGButton*>(c);
      RValue value;
      RValue_InitUndefined(&value);
      const bool readable = VariableRef_Get(c->ref, &value);
      const uint32_t kind = readable ? RValue_GetKind(&value) : VALUE_UNDEFINED;
      ImGui::BeginDisabled(!readable || (kind != VALUE_OBJECT && kind != VALUE_REAL));
      // The call runs inside the update, not inside the overlay's drawing.
      if (ImGui::Button(c->label.c_str(), ImVec2(float(b->width), float(b->height)))) {
        Run_QueueDeferredCallback(&value, nullptr);
      }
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

void DrawSection(DBGSection* section) {
  ImGuiTreeNodeFlags flags = ImGuiTreeNodeFlags_AllowItemOverlap;
  if (section->open) flags |= ImGuiTreeNodeFlags_DefaultOpen;
  const bool expanded = ImGui::CollapsingHeader(section->label.c_str(), flags);
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SameLine(right - 122.0f);
  if (ImGui::Button("Copy##foo", ImVec2(60, 20))) DebugView_CopySection(section);
  ImGui::SameLine(right - 60.0f);
  if (ImGui::Button("Paste##foo", ImVec2(60, 20))) DebugView_PasteSection(section);
  if (!expanded) return;
  uint32_t layout = 1;
  for (DBGControl* c = section->first; c; c = c->next) {
    ImGui::PushID(static_cast<int>(c->id));
    if (((c->layout ^ layout) & static_cast<uint32_t>(c->rowMask)) != 0) {
      layout = c->layout;
      ImGui::Columns(layout ? 1 : 2, nullptr, true);
    }
    DrawControl(c);
    ImGui::PopID();
  }
  ImGui::Columns(1);
}

}  // namespace
}  // namespace Debug_OverlayUI

void CVDebugViewControl::Draw() {
  for (DBGView* view = DebugView_Views().first; view; view = static_cast<DBGView*>(view->next)) {
    if (!view->visible) continue;
    if (view->x != -1 || view->y != -1) {
      ImGui::SetNextWindowPos(ImVec2(float(view->x), float(view->y)), ImGuiCond_Once, ImVec2(0, 0));
    }
    ImGui::SetNextWindowSize(ImVec2(float(view->width), float(view->height)), ImGuiCond_Once);
    ImGui::SetNextWindowCollapsed(view->collapsed, ImGuiCond_Always);
    ImGui::PushID(static_cast<int>(view->id));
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

bool DebugPlot_Begin(const char* id, ImVec2 size, DebugPlot* plot) {
  ImGui::PushID(id);
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  if (size.x <= 0.0f) size.x = std::max(avail.x + size.x + (size.x < 0.0f ? 1.0f : 0.0f), 32.0f);
  if (size.y <= 0.0f) size.y = std::max(avail.y, 32.0f);
  plot->origin = ImGui::GetCursorScreenPos();
  plot->size = size;
  ImGui::Dummy(size);
  if (!ImGui::IsItemVisible()) {
    ImGui::PopID();
    return false;
  }
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end(plot->origin.x + size.x, plot->origin.y + size.y);
  list->AddRectFilled(plot->origin, end, ImGui::GetColorU32(ImGuiCol_FrameBg));
  char label[32];
  std::snprintf(label, sizeof label, "%.3g", plot->yMax);
  list->AddText(ImVec2(plot->origin.x + 2.0f, plot->origin.y + 2.0f), 0xFFB0B0B0u, label);
  std::snprintf(label, sizeof label, "%.3g", plot->yMin);
  list->AddText(ImVec2(plot->origin.x + 2.0f, end.y - ImGui::GetTextLineHeight() - 2.0f), 0xFFB0B0B0u, label);
  list->PushClipRect(plot->origin, end, true);
  plot->legendX = end.x - 4.0f;
  return true;
}

void DebugPlot_Line(DebugPlot* plot, const char* label, const DebugPlotPoint* points, int32_t count, int32_t offset,
                    uint32_t colour) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const double xSpan = plot->xMax - plot->xMin, ySpan = plot->yMax - plot->yMin;
  if (count >= 2 && xSpan > 0.0 && ySpan > 0.0) {
    const auto at = [&](const DebugPlotPoint& p) {
      return ImVec2(plot->origin.x + static_cast<float>((p.x - plot->xMin) / xSpan) * plot->size.x,
                    plot->origin.y + plot->size.y - static_cast<float>((p.y - plot->yMin) / ySpan) * plot->size.y);
    };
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

void DebugPlot_End(DebugPlot*) {
  ImGui::GetWindowDrawList()->PopClipRect();
  ImGui::PopID();
}

// ---------------------------------------------------------------------------
// Start-up and the frame.

bool DebugOverlay_IsInitialised() { return s_ui.context != nullptr; }

void DebugOverlay_CreateFontTexture() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  TextureInfo info{};
  s_ui.fontTexture = GR_Texture_CreateFromPixels(pixels, w * h * 4, w, h, &info, eSurfaceFormat_RGBA8);
  s_ui.rendererData = s_ui.fontTexture;
  io.Fonts->SetTexID(static_cast<ImTextureID>(s_ui.fontTexture));
}

void DebugOverlay_Init() {
  if (s_ui.context) return;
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
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors | ImGuiBackendFlags_RendererHasVtxOffset;
  for (const KeyPair& k : kKeyMap) io.KeyMap[k.key] = k.code;
  io.GetClipboardTextFn = GetClipboard;
  io.SetClipboardTextFn = SetClipboard;
  // The settings file is read here and written by us (atomically).
  io.IniFilename = nullptr;
  if (FILE* f = std::fopen(s_ui.iniPath.c_str(), "rb")) {
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
    ImGui::LoadIniSettingsFromMemory(text.c_str(), text.size());
  }
  static CVFPSWindow fps;
  static CVLogWindow log;
  static CVDebugViewControl views;
  s_ui.windows = {&fps, &log, &views};
  DebugLog_Install();
  (void)previous;
}

// Input for the library, in its units (window pixels / scale). Modifiers
// are set every frame from the held keys, so a released control key does
// not stay down for the next click.
void DebugOverlay_FeedInput() {
  ImGuiIO& io = ImGui::GetIO();
  const float scale = g_DebugOverlayScale > 0.0f ? g_DebugOverlayScale : 1.0f;
  io.DisplaySize = ImVec2(static_cast<float>(GR_Window_GetWidth()) / scale,
                          static_cast<float>(GR_Window_GetHeight()) / scale);
  const float dt = static_cast<float>(Run_GetDeltaTime()) / 1000000.0f;
  io.DeltaTime = dt > 0.0f ? dt : 1.0f / 60.0f;  // the library refuses a delta of 0
  io.MousePos = ImVec2(static_cast<float>(g_IOState.mouseX) / scale, static_cast<float>(g_IOState.mouseY) / scale);
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = IO_Button_Down(b + 1, 0);
  for (int code = 0; code < 256; ++code) io.KeysDown[code] = IO_Key_Down(code);
  io.KeyCtrl = IO_Key_Down(17);
  io.KeyShift = IO_Key_Down(16);
  io.KeyAlt = IO_Key_Down(18);
  io.KeySuper = IO_Key_Down(91) || IO_Key_Down(92);
}

void DebugOverlay_UIBeginFrame() {
  if (!s_ui.context && (g_DebugOverlayFlags & kOverlay_Shown) && GR_D3D_GetDevice()) DebugOverlay_Init();
  if (!s_ui.context || s_ui.pendingFrames > 0) return;
  ImGui::SetCurrentContext(s_ui.context);
  DebugOverlay_FeedInput();
  if (!s_ui.fontTexture) DebugOverlay_CreateFontTexture();
  ImGui::NewFrame();
  ++s_ui.pendingFrames;
}

void DebugOverlay_UIFrame() {
  if (!s_ui.context || !(g_DebugOverlayFlags & kOverlay_Shown) || s_ui.pendingFrames == 0) return;
  ImGui::SetCurrentContext(s_ui.context);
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
    ImGui::EndMainMenuBar();
  }
  for (CVDebugWindowBase* w : s_ui.windows) {
    if (!w->open) continue;
    w->PrepareWindow();
    w->Draw();
    w->FinishWindow();
  }
  ImGui::Render();
  DebugOverlay_RenderDrawData(ImGui::GetDrawData());
  s_ui.pendingFrames = 0;
  for (CVDebugWindowBase* w : s_ui.windows) w->StoreOpenState();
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
  if (s_ui.context) ImGui::GetIO().AddInputCharacter(character);
}

// ---------------------------------------------------------------------------
// The renderer side.

void DebugOverlay_SetupRenderState() {
  GR_D3D_GetMatrix(eMatrix_Projection, s_saved.projection);
  GR_D3D_GetMatrix(eMatrix_View, s_saved.view);
  DebugOverlay_SetPixelCamera(GR_Window_GetWidth(), GR_Window_GetHeight());
}

struct UIVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

void DebugOverlay_RenderDrawData(ImDrawData* data) {
  if (!data) return;
  const ImVec2 scale = data->FramebufferScale;
  const auto fbw = static_cast<int32_t>(data->DisplaySize.x * scale.x);
  const auto fbh = static_cast<int32_t>(data->DisplaySize.y * scale.y);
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
          cmd.UserCallback(list, &cmd);
        }
        continue;
      }
      const float x1 = (cmd.ClipRect.x - data->DisplayPos.x) * scale.x;
      const float y1 = (cmd.ClipRect.y - data->DisplayPos.y) * scale.y;
      const float x2 = (cmd.ClipRect.z - data->DisplayPos.x) * scale.x;
      const float y2 = (cmd.ClipRect.w - data->DisplayPos.y) * scale.y;
      if (x1 >= x2 || y1 >= y2) continue;
      VertexBuilder_Flush();
      GR_D3D_SetScissor(static_cast<int32_t>(x1), static_cast<int32_t>(y1), static_cast<int32_t>(x2 - x1),
                        static_cast<int32_t>(y2 - y1));
      auto* texture = static_cast<D3DTexture*>(cmd.TextureId);
      const ImDrawIdx* indices = list->IdxBuffer.Data + cmd.IdxOffset;
      const ImDrawVert* vertices = list->VtxBuffer.Data + cmd.VtxOffset;
      for (uint32_t first = 0; first < cmd.ElemCount; first += static_cast<uint32_t>(run)) {
        const uint32_t count = std::min<uint32_t>(cmd.ElemCount - first, static_cast<uint32_t>(run));
        auto* out = reinterpret_cast<UIVertex*>(
            VertexBuilder_AllocVerts(ePrim_TriangleList, texture, eVertexFormat_TexColour, static_cast<int>(count)));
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
  GR_D3D_SetScissor(0, 0, GR_Window_GetWidth(), GR_Window_GetHeight());
}
