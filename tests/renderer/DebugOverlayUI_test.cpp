// The debug overlay's UI on the recording device: draw data drawn through the
// vertex builder (scale, scissor, vertex offsets, restored states), the
// window base's flag words, the FPS window's rings and the library's view of
// the scaled mouse.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Debug/Debug_Main.h"
#include "Debug/Debug_Overlay.h"
#include "Debug/Debug_OverlayUI.h"
#include "Debug/Debug_View.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "IO/IO_Input.h"
#include "MemoryManager/MemoryManager.h"
#include "RecordedFrame.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Stages.h"
#include "Timing/ManualClock.h"

namespace {

class OverlayUI : public ::testing::Test {
 protected:
  void SetUp() override {
    EmbeddedImage_InitTable();
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    savedW = Window_GetState().clientWidth;
    savedH = Window_GetState().clientHeight;
    Window_GetState().clientWidth = 640;
    Window_GetState().clientHeight = 480;
    VertexBuilder_SetQuadIndexing(false);
    g_DebugOverlayFlags = 0;
    g_DebugOverlayCollapsed = 0;
    g_DebugOverlayScale = 1.0f;
  }
  void TearDown() override {
    VertexBuilder_SetQuadIndexing(true);
    g_DebugOverlayFlags = 0;
    g_DebugOverlayCollapsed = 0;
    g_DebugOverlayScale = 1.0f;
    Window_GetState().clientWidth = savedW;
    Window_GetState().clientHeight = savedH;
    VertexBuilder_Flush();
    GR_D3D_Shutdown();
  }
  // Draw data of one list: `vertices` vertices at (i, 2i), the commands given.
  struct Command {
    ImVec4 clip;
    uint32_t vtxOffset, idxOffset, count;
  };
  void Build(int vertices, const std::vector<ImDrawIdx>& indices, const std::vector<Command>& commands, float scale) {
    list.VtxBuffer.resize(vertices);
    for (int i = 0; i < vertices; ++i) {
      list.VtxBuffer[i].pos = ImVec2(float(i % 1000), float(i / 1000));
      list.VtxBuffer[i].uv = ImVec2(0.25f, 0.5f);
      list.VtxBuffer[i].col = 0xFF00FF00u;
    }
    list.IdxBuffer.resize(int(indices.size()));
    for (size_t i = 0; i < indices.size(); ++i) list.IdxBuffer[int(i)] = indices[i];
    list.CmdBuffer.resize(0);
    for (const Command& c : commands) {
      ImDrawCmd cmd;
      cmd.ClipRect = c.clip;
      cmd.VtxOffset = c.vtxOffset;
      cmd.IdxOffset = c.idxOffset;
      cmd.ElemCount = c.count;
      cmd.TextureId = nullptr;
      list.CmdBuffer.push_back(cmd);
    }
    lists[0] = &list;
    data.Valid = true;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    data.DisplayPos = ImVec2(0, 0);
    data.DisplaySize = ImVec2(640.0f / scale, 480.0f / scale);
    data.FramebufferScale = ImVec2(scale, scale);
  }
  ImVec2 Position(const GPURecordedDraw& d, uint32_t i) {
    float p[4];
    EXPECT_TRUE(d.ReadElement(i, GPUSemantic::Position, 0, p));
    return ImVec2(p[0], p[1]);
  }

  GPURecording* rec = nullptr;
  int32_t savedW = 0, savedH = 0;
  ImDrawList list{nullptr};
  ImDrawList* lists[1] = {};
  ImDrawData data;
};

// With scale 2 a vertex at library position (100, 50) lands on pixel
// (200, 100) and its clip rectangle doubles the same way.
TEST_F(OverlayUI, ScaleDoublesPositionsAndClipRectangles) {
  Build(1000, {100, 101, 102}, {{ImVec4(10, 20, 160, 120), 0, 0, 3}}, 2.0f);
  list.VtxBuffer[100].pos = ImVec2(100, 50);
  rec->ClearRecording();
  DebugOverlay_RenderDrawData(&data);
  ASSERT_EQ(rec->Draws().size(), 1u);
  const GPURecordedDraw& d = rec->Draws()[0];
  EXPECT_EQ(d.count, 3u);
  const ImVec2 p = Position(d, 0);
  EXPECT_FLOAT_EQ(p.x, 200.0f);
  EXPECT_FLOAT_EQ(p.y, 100.0f);
  EXPECT_EQ(d.scissor.x, 20);
  EXPECT_EQ(d.scissor.y, 40);
  EXPECT_EQ(d.scissor.width, 300);
  EXPECT_EQ(d.scissor.height, 200);
}

// Indices are 16-bit: a list of more than 65,536 vertices reaches the upper
// ones through each command's vertex offset.
TEST_F(OverlayUI, VertexOffsetsReachPastSixteenBitIndices) {
  Build(70000, {0, 1, 2, 3, 4, 5}, {{ImVec4(0, 0, 640, 480), 0, 0, 3}, {ImVec4(0, 0, 640, 480), 66000, 3, 3}}, 1.0f);
  rec->ClearRecording();
  DebugOverlay_RenderDrawData(&data);
  ASSERT_EQ(rec->Draws().size(), 2u);
  const ImVec2 first = Position(rec->Draws()[0], 0), upper = Position(rec->Draws()[1], 0);
  EXPECT_FLOAT_EQ(first.x, 0.0f);
  EXPECT_FLOAT_EQ(upper.x, float(66003 % 1000));
  EXPECT_FLOAT_EQ(upper.y, float(66003 / 1000));
}

TEST_F(OverlayUI, EmptyClipsAndEmptyFramebuffersDrawNothing) {
  struct Case {
    const char* name;
    ImVec4 clip;
    float displayWidth;
  };
  const Case cases[] = {
      {"clip of no width", ImVec4(50, 0, 50, 100), 640},
      {"clip upside down", ImVec4(0, 100, 100, 10), 640},
      {"no framebuffer", ImVec4(0, 0, 100, 100), 0},
  };
  for (const Case& c : cases) {
    Build(3, {0, 1, 2}, {{c.clip, 0, 0, 3}}, 1.0f);
    data.DisplaySize.x = c.displayWidth;
    rec->ClearRecording();
    DebugOverlay_RenderDrawData(&data);
    EXPECT_TRUE(rec->Draws().empty()) << c.name;
  }
}

// Clip rectangles reaching past the framebuffer, as far as past the int
// range, are cut to it; one wholly outside it, or with NaN in it, draws
// nothing.
TEST_F(OverlayUI, ClipRectanglesAreCutToTheFramebuffer) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    ImVec4 clip;
    int x, y, width, height;  // the scissor; width 0: no draw
    float display = 640;      // the framebuffer's width and height (640 x 480 by default)
  };
  const Case cases[] = {
      {"past every edge by far", ImVec4(-1e10f, -1e10f, 1e10f, 1e10f), 0, 0, 640, 480},
      {"past the int range to the right", ImVec4(100, 50, 3e9f, 2e9f), 100, 50, 540, 430},
      {"within it", ImVec4(10, 20, 30, 60), 10, 20, 20, 40},
      {"wholly to the right", ImVec4(700, 0, 900, 100), 0, 0, 0, 0},
      {"wholly above", ImVec4(0, -300, 100, -10), 0, 0, 0, 0},
      {"NaN", ImVec4(nan, 0, 100, 100), 0, 0, 0, 0},
      {"a framebuffer as wide as an int holds", ImVec4(-1e10f, 10, 1e10f, 1e10f), 0, 10, INT_MAX, INT_MAX,
       2147483647.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(3, {0, 1, 2}, {{c.clip, 0, 0, 3}}, 1.0f);
    if (c.display != 640) data.DisplaySize = ImVec2(c.display, c.display);
    rec->ClearRecording();
    DebugOverlay_RenderDrawData(&data);
    if (c.width == 0) {
      EXPECT_TRUE(rec->Draws().empty());
      continue;
    }
    ASSERT_EQ(rec->Draws().size(), 1u);
    const GPURect& scissor = rec->Draws()[0].scissor;
    EXPECT_EQ(scissor.x, c.x);
    EXPECT_EQ(scissor.y, c.y);
    EXPECT_EQ(scissor.width, c.width);
    EXPECT_EQ(scissor.height, c.height);
  }
}

// After the draw data the states and matrices are those from before, and the
// scissor covers the window.
TEST_F(OverlayUI, StatesMatricesAndScissorComeBack) {
  g_RenderStateManager.SetRenderState(eRS_ZEnable, 1);
  g_RenderStateManager.SetRenderState(eRS_CullMode, 2);
  g_RenderStateManager.SetRenderState(eRS_FogEnable, 1);
  float view[16];
  Matrix_Identity(view);
  view[13] = 7.0f;
  GR_D3D_SetMatrices(nullptr, view, nullptr);
  Build(3, {0, 1, 2}, {{ImVec4(5, 5, 50, 50), 0, 0, 3}}, 1.0f);
  DebugOverlay_RenderDrawData(&data);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_ZEnable), 1u);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_CullMode), 2u);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_FogEnable), 1u);
  float m[16];
  GR_D3D_GetMatrix(eMatrix_View, m);
  EXPECT_EQ(std::memcmp(m, view, sizeof m), 0);
  rec->ClearRecording();
  DebugText_FillRect(0, 0, 1, 1, 0);
  VertexBuilder_Flush();
  ASSERT_EQ(rec->Draws().size(), 1u);
  EXPECT_EQ(rec->Draws()[0].scissor.width, 640);
  EXPECT_EQ(rec->Draws()[0].scissor.height, 480);
}

// The window base keeps its open and collapsed states in the flags words and
// never touches the shown bit.
class TestWindow : public CVDebugWindowBase {
 public:
  TestWindow() : CVDebugWindowBase("Test", 0x4) {}
  void Draw() override {}
};

TEST_F(OverlayUI, WindowOpenStateGoesThroughTheFlagsWord) {
  TestWindow w;
  g_DebugOverlayFlags = 0x40000004;
  w.LoadOpenState();
  EXPECT_TRUE(w.open);
  w.open = false;  // the menu closed it
  w.StoreOpenState();
  EXPECT_EQ(g_DebugOverlayFlags, 0x40000000u);
  w.open = true;
  w.StoreOpenState();
  EXPECT_EQ(g_DebugOverlayFlags, 0x40000004u);
  g_DebugOverlayFlags = 0x4;  // hidden overlay: the window keeps its bit
  w.LoadOpenState();
  EXPECT_TRUE(w.open);
}

TEST_F(OverlayUI, ScrollingBufferWrapsAtItsSize) {
  ScrollingBuffer b;
  b.maxSize = 3;
  for (int i = 0; i < 5; ++i) b.AddPoint(float(i), 0.0f);
  ASSERT_EQ(b.points.size(), 3u);
  EXPECT_EQ(b.offset, 2);
  // From the offset on: the oldest first.
  const float order[] = {b.points[2].x, b.points[0].x, b.points[1].x};
  EXPECT_EQ(order[0], 2.0f);
  EXPECT_EQ(order[1], 3.0f);
  EXPECT_EQ(order[2], 4.0f);
}

// The FPS window in a context of the test's own: hidden for five draws, then
// one point per scope a draw, and a y-axis top raised to the next power of
// ten while the scopes sum below 1/30 s.
TEST_F(OverlayUI, FpsWindowWaitsFiveDrawsThenScalesItsAxis) {
  ManualClock clock{1000};
  Timing_SetClockSource(&clock);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(640, 480);
  io.DeltaTime = 0.02f;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

  CVFPSWindow fps;
  struct Frame {
    int64_t scopeUs;  // the one scope inside "Total"
    double yTop;
    size_t points;
  };
  const Frame frames[] = {
      {20000, 0.0, 0}, {20000, 0.0, 0}, {20000, 0.0, 0}, {20000, 0.0, 0}, {20000, 0.0, 0},  // hidden
      {20000, 0.1, 1},  // 20 ms: 10^ceil(log10 0.02) = 0.1
      {40000, 0.1, 2},  // at or above 1/30 s: unchanged
      {2000, 0.1, 3},   // 0.01 is below the top: unchanged
  };
  for (const Frame& f : frames) {
    DebugOverlay_BeginFrame();
    DebugOverlay_BeginScope(0xFF0000FFu, "Update");
    clock.Sleep(f.scopeUs, true);
    DebugOverlay_EndScope();
    ImGui::NewFrame();
    fps.Draw();
    ImGui::EndFrame();
    EXPECT_FLOAT_EQ(static_cast<float>(fps.yTop), static_cast<float>(f.yTop));  // computed in single precision
    EXPECT_EQ(fps.history.empty() ? 0u : fps.history[1].points.size(), f.points);
    DebugOverlay_Frame();
  }
  ImGui::DestroyContext(context);
  ImGui::SetCurrentContext(previous);
  Timing_SetClockSource(nullptr);
}

// The FPS window's title counts the frame's texture swaps (reset at each
// frame start); started collapsed, as "-debug" shows it, and then expanded,
// it opens tall enough for its controls and plot.
TEST_F(OverlayUI, FpsWindowTitleAndItsSizeAfterACollapsedStart) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(640, 480);
  io.DeltaTime = 0.02f;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

  CVFPSWindow fps;
  fps.countdown = 0;
  g_DebugOverlayCollapsed = kOverlay_FPS;
  struct Frame {
    int32_t swaps;   // made during the frame
    bool collapsed;
  };
  const Frame frames[] = {{7, true}, {3, true}, {0, false}, {12, false}, {5, false}};
  for (const Frame& f : frames) {
    g_TextureSwaps = 1000;  // whatever the frame before left
    DebugOverlay_BeginFrame();
    EXPECT_EQ(g_TextureSwaps, 0);
    g_TextureSwaps += f.swaps;
    if (!f.collapsed) g_DebugOverlayCollapsed = 0;
    ImGui::NewFrame();
    fps.PrepareWindow();
    fps.Draw();
    ImGui::EndFrame();
    ImGuiWindow* window = ImGui::FindWindowByName("###FPS");
    ASSERT_NE(window, nullptr);
    // The library keeps the title the window was made with: the first frame's.
    const std::string title = window->Name;
    EXPECT_EQ(title.rfind("FPS - tswaps=" + std::to_string(frames[0].swaps) + ",", 0), 0u) << title;
    EXPECT_EQ(window->Collapsed, f.collapsed);
    if (!f.collapsed) {
      EXPECT_GE(window->SizeFull.y, 200.0f) << window->SizeFull.y;
    }
    DebugOverlay_Frame();
  }
  ImGui::DestroyContext(context);
  ImGui::SetCurrentContext(previous);
}

// Views drawn in a context of the test's own: a visible view's window with
// its section, full-row and two-column controls switching the columns; a
// hidden view makes no window; the close box's state stays the view's.
TEST_F(OverlayUI, ViewsDrawTheirSectionsAndHiddenOnesNothing) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(640, 480);
  io.DeltaTime = 0.02f;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

  DebugView::DebugView_DeleteAll();
  DebugView::DBGView* shown = DebugView::DebugView_AddView("Shown", true, 10, 20, 300, 200);
  DebugView::DebugView_AddSection("Numbers", true);
  DebugView::DebugView_AddText("a line", -1);
  DebugView::DebugView_AddSameLine();
  DebugView::DebugView_AddText("another", -1);
  DebugView::DBGView* hidden = DebugView::DebugView_AddView("Hidden", false, -1, -1, 300, 200);
  CVDebugViewControl views;
  for (int frame = 0; frame < 2; ++frame) {
    ImGui::NewFrame();
    views.Draw();
    ImGui::Render();
  }
  ImGuiWindow* window = ImGui::FindWindowByName("Shown");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Pos.x, 10.0f);
  EXPECT_FLOAT_EQ(window->Pos.y, 20.0f);
  EXPECT_EQ(ImGui::FindWindowByName("Hidden"), nullptr);
  EXPECT_TRUE(shown->visible);
  EXPECT_FALSE(shown->collapsed);
  EXPECT_FALSE(hidden->visible);
  DebugView::DebugView_DeleteAll();
  ImGui::DestroyContext(context);
  ImGui::SetCurrentContext(previous);
}

// A shown overlay: the library sees the mouse in its own units (window
// pixels / scale) and modifiers follow the held keys every frame.
TEST_F(OverlayUI, ShownOverlayFeedsTheLibraryScaledInput) {
  ManualClock clock{1000};
  Timing_SetClockSource(&clock);
  g_DebugOverlayFlags = 0x40000002;
  g_DebugOverlayScale = 2.0f;
  g_IOState.mouseX = 200;
  g_IOState.mouseY = 100;
  for (int frame = 0; frame < 2; ++frame) {
    DebugOverlay_BeginFrame();
    clock.Sleep(16000, true);
    DebugOverlay_Frame();
  }
  ASSERT_TRUE(DebugOverlay_IsInitialised());
  // Control held for a frame, then nothing held: the library must not keep
  // control down into the next click.
  struct Step {
    bool ctrl;
    bool expectCtrl;
  };
  const Step steps[] = {{true, true}, {false, false}};
  for (const Step& s : steps) {
    g_IOState.keyDown[17] = s.ctrl;
    DebugOverlay_BeginFrame();  // a new UI frame, fed now
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_FLOAT_EQ(io.MousePos.x, 100.0f);
    EXPECT_FLOAT_EQ(io.MousePos.y, 50.0f);
    EXPECT_FLOAT_EQ(io.DisplaySize.x, 320.0f);
    EXPECT_FLOAT_EQ(io.DisplaySize.y, 240.0f);
    EXPECT_EQ(io.KeyCtrl, s.expectCtrl);
    clock.Sleep(16000, true);
    DebugOverlay_Frame();
    EXPECT_FLOAT_EQ(g_DebugOverlayFrameRate, 62.5f);
  }
  g_IOState.keyDown[17] = 0;
  g_IOState.mouseX = g_IOState.mouseY = 0;
  Timing_SetClockSource(nullptr);
}

// A font of the system's (the one the built-in font is made from).
std::vector<uint8_t> SystemFont() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
uint32_t BigWord(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}
void PutBigWord(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}
// The directory record of a table, or 0.
size_t TableRecord(const std::vector<uint8_t>& b, const char* tag) {
  const uint32_t count = uint32_t{b[4]} << 8 | b[5];
  for (uint32_t i = 0; i < count; ++i) {
    if (std::memcmp(b.data() + 12 + i * 16, tag, 4) == 0) return 12 + i * 16;
  }
  return 0;
}

// The offset in the file of the first glyph whose contour count passes
// `wanted`, and its index; 0 when none does.
size_t FindGlyph(const std::vector<uint8_t>& b, bool (*wanted)(int16_t), uint32_t* index) {
  const size_t glyf = BigWord(b, TableRecord(b, "glyf") + 8);
  const size_t loca = BigWord(b, TableRecord(b, "loca") + 8);
  const size_t maxp = BigWord(b, TableRecord(b, "maxp") + 8);
  const bool wide = b[BigWord(b, TableRecord(b, "head") + 8) + 51] != 0;
  const uint32_t glyphs = uint32_t{b[maxp + 4]} << 8 | b[maxp + 5];
  for (uint32_t i = 0; i < glyphs; ++i) {
    const auto at = [&](uint32_t k) {
      return wide ? BigWord(b, loca + k * 4) : (uint32_t{b[loca + k * 2]} << 8 | b[loca + k * 2 + 1]) * 2u;
    };
    if (at(i) == at(i + 1)) continue;
    const size_t g = glyf + at(i);
    if (wanted(int16_t(b[g] << 8 | b[g + 1]))) {
      *index = i;
      return g;
    }
  }
  return 0;
}

// Font data the library's reader would read past (or assert on) is refused
// before it gets there.
TEST(OverlayFonts, OnlyWholeTrueTypeFontsPassTheCheck) {
  const std::vector<uint8_t> font = SystemFont();
  if (font.empty()) GTEST_SKIP() << "no DejaVu font installed";
  ASSERT_TRUE(DebugOverlay_IsTrueTypeFont(font.data(), font.size(), nullptr));
  uint32_t index = 0;
  ASSERT_NE(FindGlyph(font, [](int16_t contours) { return contours > 1; }, &index), 0u) << "glyphs to damage";
  ASSERT_NE(FindGlyph(font, [](int16_t contours) { return contours == -1; }, &index), 0u);

  using Damage = void (*)(std::vector<uint8_t>*);
  struct Case {
    const char* what;
    Damage damage;
  };
  const Case cases[] = {
      {"cut short", [](std::vector<uint8_t>* b) { b->resize(b->size() / 2); }},
      {"header only", [](std::vector<uint8_t>* b) { b->resize(12); }},
      {"a PNG", [](std::vector<uint8_t>* b) { std::memcpy(b->data(), "\x89PNG\r\n\x1a\n", 8); }},
      {"a collection", [](std::vector<uint8_t>* b) { std::memcpy(b->data(), "ttcf", 4); }},
      {"tables past the end", [](std::vector<uint8_t>* b) { (*b)[4] = 0xFF; }},
      {"no character map", [](std::vector<uint8_t>* b) { std::memcpy(b->data() + TableRecord(*b, "cmap"), "xmap", 4); }},
      {"a table's length past the end",
       [](std::vector<uint8_t>* b) { PutBigWord(b, TableRecord(*b, "glyf") + 12, uint32_t(b->size())); }},
      {"a glyph location past its table",
       [](std::vector<uint8_t>* b) {
         const size_t loca = BigWord(*b, TableRecord(*b, "loca") + 8);
         const bool wide = (*b)[BigWord(*b, TableRecord(*b, "head") + 8) + 51] != 0;
         if (wide) {
           PutBigWord(b, loca + 4, 0x7FFFFFF0u);
         } else {
           (*b)[loca + 2] = 0xFF;
           (*b)[loca + 3] = 0xFF;
         }
       }},
      {"a glyph box turned inside out",
       [](std::vector<uint8_t>* b) {
         uint32_t index = 0;
         const size_t g = FindGlyph(*b, [](int16_t contours) { return contours > 0; }, &index);
         (*b)[g + 6] = (*b)[g + 2] - 1;  // xMax below xMin
         (*b)[g + 7] = (*b)[g + 3];
       }},
      {"contour ends going back",
       [](std::vector<uint8_t>* b) {
         uint32_t index = 0;
         const size_t g = FindGlyph(*b, [](int16_t contours) { return contours > 1; }, &index);
         (*b)[g + 12] = 0;  // the second contour ends before the first
         (*b)[g + 13] = 0;
         (*b)[g + 10] = 0;
         (*b)[g + 11] = 5;
       }},
      {"a compound glyph holding itself",
       [](std::vector<uint8_t>* b) {
         uint32_t index = 0;
         const size_t g = FindGlyph(*b, [](int16_t contours) { return contours == -1; }, &index);
         (*b)[g + 12] = uint8_t(index >> 8);
         (*b)[g + 13] = uint8_t(index);
       }},
      {"metrics past their table",
       [](std::vector<uint8_t>* b) {
         const size_t hhea = BigWord(*b, TableRecord(*b, "hhea") + 8);
         (*b)[hhea + 34] = 0xFF;
         (*b)[hhea + 35] = 0xFF;
       }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = font;
    c.damage(&damaged);
    const char* why = nullptr;
    EXPECT_FALSE(DebugOverlay_IsTrueTypeFont(damaged.data(), damaged.size(), &why)) << c.what;
    EXPECT_NE(why, nullptr) << c.what;
  }
  EXPECT_FALSE(DebugOverlay_IsTrueTypeFont(nullptr, 0, nullptr));
}

// Randomly damaged fonts: whatever passes the check, the library's reader
// builds an atlas from without stopping on one of its assertions or reading
// out of bounds (a damaged font that slips through ends this test).
TEST(OverlayFonts, DamagedFontsThatPassTheCheckBuild) {
  const std::vector<uint8_t> font = SystemFont();
  if (font.empty()) GTEST_SKIP() << "no DejaVu font installed";
  std::mt19937 random(81);
  int passed = 0;
  for (int n = 0; n < 2000; ++n) {
    std::vector<uint8_t> damaged = font;
    const int bytes = 1 + int(random() % 20);
    for (int i = 0; i < bytes; ++i) {
      // Half the damage in the first 64 KB: the directory and the small tables.
      damaged[random() % (random() % 2 ? 65536 : damaged.size())] = uint8_t(random());
    }
    if (!DebugOverlay_IsTrueTypeFont(damaged.data(), damaged.size(), nullptr)) continue;
    ++passed;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    ImGui::GetIO().Fonts->AddFontFromMemoryTTF(damaged.data(), int(damaged.size()), 13.0f, &config);
    ImGui::GetIO().Fonts->Build();
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
  }
  EXPECT_GT(passed, 20) << "damage the reader takes in its stride still passes";
}

// Glyph requests merge into the overlay's font at its next frame start:
// Greek from a font file, then a second merge that keeps both; a request
// whose data is no font or whose size is unusable changes nothing; each
// merge makes a new font texture.
TEST_F(OverlayUI, FontGlyphMergesKeepEveryFontAndSkipBadData) {
  std::vector<uint8_t> font = SystemFont();
  if (font.empty()) GTEST_SKIP() << "no DejaVu font installed";
  ManualClock clock{1000};
  Timing_SetClockSource(&clock);
  g_DebugOverlayFlags = 0x40000000;
  const auto frame = [&] {
    DebugOverlay_BeginFrame();
    clock.Sleep(16000, true);
    DebugOverlay_Frame();
  };
  frame();
  ASSERT_TRUE(DebugOverlay_IsInitialised());
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const int configs = atlas->ConfigData.Size;
  const auto queue = [&](const std::vector<uint8_t>& bytes, int32_t pixels, int32_t range) {
    void* copy = MemoryManager_Alloc(bytes.size(), __FILE__, __LINE__, false);
    std::memcpy(copy, bytes.data(), bytes.size());
    DebugView::DebugOverlay_AddFontGlyphs(copy, int32_t(bytes.size()), pixels, range);
  };
  EXPECT_EQ(atlas->Fonts[0]->FindGlyphNoFallback(0x3B1), nullptr) << "no alpha before the merge";
  const int heightBefore = atlas->TexHeight;
  queue(font, 13, 0);  // Greek
  frame();
  EXPECT_EQ(atlas->ConfigData.Size, configs + 1);
  EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(0x3B1), nullptr);
  // The texture is made anew from the grown atlas.
  EXPECT_GT(atlas->TexHeight, heightBefore);
  ASSERT_NE(atlas->TexID, nullptr);
  EXPECT_EQ(static_cast<D3DTexture*>(atlas->TexID)->height, atlas->TexHeight);
  EXPECT_EQ(DebugView::g_DebugFontGlyphRequests, nullptr) << "the queue is emptied";

  std::vector<uint8_t> notAFont(1000, 0x41);
  queue(notAFont, 13, 5);
  queue(font, 0, 5);
  queue(font, 200, 3);  // every Chinese glyph at 200 pixels: far past a 4096 x 4096 texture
  frame();
  EXPECT_EQ(atlas->ConfigData.Size, configs + 1);
  EXPECT_EQ(atlas->Fonts[0]->FindGlyphNoFallback(0x416), nullptr) << "no Cyrillic from the refused requests";

  queue(font, 13, 5);  // Cyrillic
  frame();
  EXPECT_EQ(atlas->ConfigData.Size, configs + 2);
  EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(0x416), nullptr);
  EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(0x3B1), nullptr) << "the first merge stays";
  g_DebugOverlayFlags = 0;
  Timing_SetClockSource(nullptr);
}

}  // namespace
