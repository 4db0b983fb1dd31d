// The debug overlay's core on the recording device and a manual clock: the
// timing scopes and the measured frame rate (also without a device), the
// screen-space pass's set-up and restore, and the debug text it draws.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Debug/Debug_Font.h"
#include "Debug/Debug_Main.h"
#include "Debug/Debug_Overlay.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_TextureGroup.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "RecordedFrame.h"
#include "Renderer/Renderer_Matrix.h"
#include "Timing/ManualClock.h"

namespace {

struct TextVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};

int32_t Advance(char c) { return g_DebugFontGlyphs[static_cast<uint8_t>(c) - kDebugFontFirst].w; }

// ---------------------------------------------------------------------------
// Scopes and the frame rate: no device needed.

class OverlayScopes : public ::testing::Test {
 protected:
  void SetUp() override {
    Timing_SetClockSource(&clock);
    g_DebugOverlayFlags = 0;
    g_DebugOverlayFrameRate = 0.0f;
  }
  void TearDown() override {
    Timing_SetClockSource(nullptr);
    g_DebugOverlayFlags = 0;
  }
  // One frame whose "Total" lasts `us` microseconds.
  void Frame(int64_t us) {
    DebugOverlay_BeginFrame();
    clock.Sleep(us, true);
    DebugOverlay_Frame();
  }
  ManualClock clock{1000};
};

TEST_F(OverlayScopes, TotalGivesTheRateAndAnEmptyTotalKeepsTheLastOne) {
  struct Case {
    int64_t us;
    float rate;
  };
  // A "Total" of no length would be an infinite rate (cast to int by the FPS
  // window's title): the last rate stays.
  const Case cases[] = {{16000, 62.5f}, {0, 62.5f}, {40000, 25.0f}, {1, 1000000.0f}};
  for (const Case& c : cases) {
    Frame(c.us);
    EXPECT_FLOAT_EQ(g_DebugOverlayFrameRate, c.rate) << c.us;
    EXPECT_FLOAT_EQ(GR_GetMeasuredFrameRate(), c.rate) << "fps_real reads it";
  }
}

TEST_F(OverlayScopes, RecordsNestAndCloseAtTheFrameEnd) {
  DebugOverlay_BeginScope(0xFF804040u, "TimingWait");  // before the frame: lost
  DebugOverlay_BeginFrame();
  clock.Sleep(10, true);
  DebugOverlay_BeginScope(0xFF0000FFu, "Update");
  clock.Sleep(100, true);
  DebugOverlay_BeginScope(0xFF00FFFFu, "Draw");
  clock.Sleep(50, true);
  DebugOverlay_EndScope();
  DebugOverlay_EndScope();
  DebugOverlay_EndScope();  // closes "Total"
  DebugOverlay_EndScope();  // nothing open: nothing happens
  DebugOverlay_BeginScope(0xFF008080u, "Scroll");  // left open: the frame end closes it
  clock.Sleep(5, true);
  DebugOverlay_Frame();

  int32_t count = 0;
  const DebugOverlayScope* s = DebugOverlay_GetScopes(&count);
  ASSERT_EQ(count, 4);
  const char* labels[] = {"Total", "Update", "Draw", "Scroll"};
  const int64_t lengths[] = {160, 150, 50, 5};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(s[i].label, labels[i]);
    EXPECT_EQ(s[i].end - s[i].start, lengths[i]) << labels[i];
  }
  EXPECT_EQ(s[0].colour, 0xFF000080u);
  EXPECT_EQ(DebugOverlay_ScopeDepth(), 0);
}

TEST_F(OverlayScopes, TheScopeAfterTheLastRecordIsDroppedAndItsEndClosesTheEnclosingOne) {
  DebugOverlay_BeginFrame();
  for (int i = 2; i < kDebugOverlayMaxScopes; ++i) {  // "Total" is the first record
    DebugOverlay_BeginScope(0xFFFFFFFFu, "inner");
    DebugOverlay_EndScope();
  }
  DebugOverlay_BeginScope(0xFFFFFFFFu, "outer");  // the last record
  clock.Sleep(7, true);
  DebugOverlay_BeginScope(0xFFFFFFFFu, "dropped");
  clock.Sleep(3, true);
  DebugOverlay_EndScope();  // closes "outer" early
  clock.Sleep(20, true);
  DebugOverlay_EndScope();  // closes "Total"
  DebugOverlay_Frame();
  int32_t count = 0;
  const DebugOverlayScope* s = DebugOverlay_GetScopes(&count);
  ASSERT_EQ(count, kDebugOverlayMaxScopes);
  EXPECT_STREQ(s[count - 1].label, "outer");
  EXPECT_EQ(s[count - 1].end - s[count - 1].start, 10);
  EXPECT_EQ(s[0].end - s[0].start, 30);
}

// The renderer's frame calls keep the rate with no device at all.
TEST_F(OverlayScopes, FrameCallsWithoutADeviceStillMeasure) {
  GR_D3D_Shutdown();
  Start_Frame();
  clock.Sleep(16000, true);
  End_Frame(true);
  EXPECT_FLOAT_EQ(GR_GetMeasuredFrameRate(), 62.5f);
}

// ---------------------------------------------------------------------------
// The screen-space pass and debug text on the recording device.

class OverlayDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    EmbeddedImage_InitTable();
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    savedW = Window_GetState().clientWidth;
    savedH = Window_GetState().clientHeight;
    Window_GetState().clientWidth = 640;
    Window_GetState().clientHeight = 480;
    VertexBuilder_Flush();
    g_DebugOverlayFlags = 0;
  }
  void TearDown() override {
    DebugOverlay_SetScreenDrawHooksForTests(nullptr, nullptr);
    g_DebugOverlayFlags = 0;
    Window_GetState().clientWidth = savedW;
    Window_GetState().clientHeight = savedH;
    VertexBuilder_Flush();
    GR_D3D_Shutdown();
  }
  const TextVertex* Verts() const { return reinterpret_cast<const TextVertex*>(g_VertexBatch.buffer); }
  GPURecording* rec = nullptr;
  int32_t savedW = 0, savedH = 0;
};

TEST_F(OverlayDraw, ScreenPassSetsAPixelCameraAndRestoresWhatItChanged) {
  struct State {
    int id;
    uint32_t before, during;
  };
  const State states[] = {
      {eRS_ZEnable, 1, 0}, {eRS_CullMode, 2, 0}, {eRS_Lighting, 1, 0}, {eRS_FogEnable, 1, 0}, {eRS_AlphaBlendEnable, 0, 1}};
  for (const State& s : states) g_RenderStateManager.SetRenderState(s.id, s.before);
  float view[16], projection[16];
  Matrix_Identity(view);
  view[12] = 33.0f;
  Matrix_BuildOrtho(projection, 100.0f, 50.0f, 1.0f, 10.0f);
  GR_D3D_SetMatrices(nullptr, view, projection);
  const int depth = g_RenderStateManager.StackDepth();

  DebugOverlay_BeginScreenDraw();
  for (const State& s : states) EXPECT_EQ(g_RenderStateManager.GetRenderState(s.id), s.during) << s.id;
  float m[16];
  GR_D3D_GetMatrix(eMatrix_View, m);
  EXPECT_FLOAT_EQ(m[12], -320.0f - 1.0f / 640.0f);
  EXPECT_FLOAT_EQ(m[13], -240.0f + 1.0f / 480.0f);
  EXPECT_FLOAT_EQ(m[14], 16000.0f);
  // Window pixel (0, 0) lands at the top-left corner of clip space.
  const float* wvp = GR_D3D_GetMatrixPtr(eMatrix_WorldViewProjection);
  const float cx = wvp[12] / wvp[15], cy = wvp[13] / wvp[15];
  EXPECT_NEAR(cx, -1.0f, 0.01f);
  EXPECT_NEAR(cy, 1.0f, 0.01f);
  EXPECT_NE(g_RenderStateManager.GetTexture(VertexBuilder_GetBaseTextureStage()), nullptr) << "the debug font";
  DebugOverlay_EndScreenDraw();

  // Blending too: the pop brings back the state pushed with the rest.
  for (const State& s : states) EXPECT_EQ(g_RenderStateManager.GetRenderState(s.id), s.before) << s.id;
  GR_D3D_GetMatrix(eMatrix_View, m);
  EXPECT_EQ(std::memcmp(m, view, sizeof m), 0);
  GR_D3D_GetMatrix(eMatrix_Projection, m);
  EXPECT_EQ(std::memcmp(m, projection, sizeof m), 0);
  EXPECT_EQ(g_RenderStateManager.StackDepth(), depth);
  EXPECT_EQ(g_RenderStateManager.GetTexture(VertexBuilder_GetBaseTextureStage()), nullptr);
}

// The frame end draws the audio text and the texture-group panel inside the
// pass, each only while its bit is set.
TEST_F(OverlayDraw, FrameEndRunsTheDebugDrawingsOfTheSetBits) {
  static std::vector<std::string> calls;
  calls.clear();
  DebugOverlay_SetScreenDrawHooksForTests(
      [] { calls.push_back(g_RenderStateManager.GetRenderState(eRS_ZEnable) == 0 ? "audio in pass" : "audio"); },
      [] { calls.push_back(g_RenderStateManager.GetRenderState(eRS_ZEnable) == 0 ? "groups in pass" : "groups"); });
  struct Case {
    uint32_t flags;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {0, {}},
      {0x20, {"audio in pass"}},
      {0x80 | 0x40000000, {"groups in pass"}},
      {0xA0, {"audio in pass", "groups in pass"}},
  };
  for (const Case& c : cases) {
    calls.clear();
    g_DebugOverlayFlags = c.flags;
    DebugOverlay_BeginFrame();
    DebugOverlay_Frame();
    EXPECT_EQ(calls, c.calls) << c.flags;
  }
}

TEST_F(OverlayDraw, TextAdvancesByGlyphWidthsTabsAndScale) {
  struct Case {
    const char* name;
    float x, xscale;
    const char* text;
    int32_t maxChars;
    int32_t width;
    uint32_t quads;
  };
  const int32_t a = Advance('A'), w = Advance('W'), sp = Advance(' ');
  const Case cases[] = {
      {"two glyphs", 0, 1, "AW", 100, a + w, 2},
      {"scale 2", 0, 2, "AW", 100, (a + w) * 2, 2},
      {"maximum", 0, 1, "AWAW", 1, a, 1},
      {"tab from 65", 65, 1, "\tA", 100, 128 - 65 + a, 1},
      {"tab on 64", 64, 1, "\tA", 100, a, 1},
      {"space draws nothing", 0, 1, "A A", 100, a + sp + a, 2},
      // Codes the font lacks draw nothing and advance as a space.
      {"below 32", 0, 1, "\x01" "A", 100, sp + a, 1},
      {"from 137", 0, 1, "\xff" "A", 100, sp + a, 1},
      {"empty", 0, 1, "", 100, 0, 0},
      {"maximum 0", 0, 1, "A", 0, 0, 0},
  };
  for (const Case& c : cases) {
    VertexBuilder_Flush();
    const uint32_t allocs = g_VertexBuilderStats.allocCalls;
    EXPECT_EQ(DebugText_Draw(c.x, 10.0f, c.xscale, 1.0f, 0xFF00FF00u, c.text, c.maxChars), c.width) << c.name;
    EXPECT_EQ(g_VertexBatch.count, c.quads * 6) << c.name;
    if (c.quads == 0) {
      EXPECT_EQ(g_VertexBuilderStats.allocCalls, allocs) << c.name << ": nothing allocated";
      continue;
    }
    EXPECT_EQ(g_VertexBatch.type, ePrim_TriangleList);
    EXPECT_EQ(g_VertexBatch.format, eVertexFormat_TexColour);
    // The last glyph ends where the text does.
    const TextVertex* last = Verts() + (c.quads - 1) * 6;
    EXPECT_FLOAT_EQ(last[1].x, c.x + static_cast<float>(c.width)) << c.name;
    EXPECT_EQ(last[0].colour, 0xFF00FF00u);
    EXPECT_FLOAT_EQ(last[0].z, 0.7f);
  }
}

TEST_F(OverlayDraw, GlyphQuadCarriesItsCell) {
  DebugText_Draw(3.7f, 9.9f, 1.0f, 2.0f, 0xFFFFFFFFu, "A", 1);
  const DebugFontGlyph& g = g_DebugFontGlyphs['A' - kDebugFontFirst];
  const TextVertex* v = Verts();
  const float l = 3.0f, t = 9.0f, r = 3.0f + g.w, b = 9.0f + g.h * 2.0f;
  const float pos[6][2] = {{l, t}, {r, t}, {r, b}, {r, b}, {l, b}, {l, t}};
  const float u1 = g.x / 256.0f, v1 = g.y / 128.0f, u2 = (g.x + g.w) / 256.0f, v2 = (g.y + g.h) / 128.0f;
  const float uv[6][2] = {{u1, v1}, {u2, v1}, {u2, v2}, {u2, v2}, {u1, v2}, {u1, v1}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, pos[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, pos[i][1]) << i;
    EXPECT_FLOAT_EQ(v[i].u, uv[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].v, uv[i][1]) << i;
  }
  EXPECT_EQ(g_VertexBatch.texture, DebugOverlay_GetFontTexture());
}

TEST_F(OverlayDraw, WidthAgreesWithDrawOverTheWholeFont) {
  std::string all;
  for (int c = kDebugFontFirst; c <= kDebugFontLast; ++c) all += static_cast<char>(c);
  for (size_t n : {size_t(0), size_t(1), size_t(17), all.size()}) {
    VertexBuilder_Flush();
    EXPECT_EQ(DebugText_Width(all.c_str(), int32_t(n)), DebugText_Draw(0, 0, 1, 1, 0, all.c_str(), int32_t(n))) << n;
  }
}

TEST_F(OverlayDraw, OutlinedTextIsFourOutlinesThenTheTextAndTwoWider) {
  EXPECT_EQ(DebugText_DrawOutlined(20, 30, 0xFF000000u, 0xFFFFFFFFu, nullptr), 0);
  EXPECT_EQ(g_VertexBatch.count, 0u);
  EXPECT_EQ(DebugText_DrawOutlined(20, 30, 0xFF000000u, 0xFFFFFFFFu, "%c", 'A'), Advance('A') + 2);
  ASSERT_EQ(g_VertexBatch.count, 30u);
  const float at[5][2] = {{19, 29}, {21, 29}, {19, 31}, {21, 31}, {20, 30}};
  for (int i = 0; i < 5; ++i) {
    const TextVertex& v = Verts()[i * 6];
    EXPECT_FLOAT_EQ(v.x, at[i][0]) << i;
    EXPECT_FLOAT_EQ(v.y, at[i][1]) << i;
    EXPECT_EQ(v.colour, i < 4 ? 0xFF000000u : 0xFFFFFFFFu) << i;
  }
  // A text longer than the format buffer is cut, not overrun.
  VertexBuilder_Flush();
  const std::string longText(5000, 'i');
  EXPECT_EQ(DebugText_DrawOutlined(0, 0, 0, 0, "%s", longText.c_str()), 2047 * Advance('i') + 2);
}

TEST_F(OverlayDraw, FillRectIsAStripOfFourUntexturedCorners) {
  DebugText_FillRect(10, 20, 30, 40, 0xFF0000FFu);
  ASSERT_EQ(g_VertexBatch.count, 4u);
  EXPECT_EQ(g_VertexBatch.type, ePrim_TriangleStrip);
  EXPECT_EQ(g_VertexBatch.texture, nullptr);
  const float at[4][2] = {{10, 60}, {10, 20}, {40, 60}, {40, 20}};
  for (int i = 0; i < 4; ++i) {
    const TextVertex& v = Verts()[i];
    EXPECT_FLOAT_EQ(v.x, at[i][0]) << i;
    EXPECT_FLOAT_EQ(v.y, at[i][1]) << i;
    EXPECT_EQ(v.u, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(v.colour, 0xFF0000FFu);
  }
}

// The panel: a title, the headings two lines below, then one row per group
// whose name does not start with "__TG__".
TEST_F(OverlayDraw, TextureGroupPanelRowsSkipInternalGroups) {
  std::vector<TextureGroup> savedGroups = g_TextureGroups;
  g_TextureGroups.clear();
  const char* names[] = {"Cave", "__TG__internal", "Forest"};
  for (const char* n : names) {
    TextureGroup g;
    g.name = n;
    g_TextureGroups.push_back(g);
  }
  DebugOverlay_GetFontTexture();  // the line height comes with the font
  DebugText_FillRect(0, 0, 0, 0, 0);  // a batch to see allocations in
  VertexBuilder_Flush();
  std::set<float> rows;
  // The panel's text quads at x 10 (their left edges, the text colour).
  g_VertexBatch.count = 0;
  TextureGroup_DrawDebugInfo(DebugOverlay_TextPainter());
  for (uint32_t i = 0; i < g_VertexBatch.count; i += 6) {
    const TextVertex& v = Verts()[i];
    if (v.colour == 0xFFFFFFFFu && v.x == 10.0f) rows.insert(v.y);
  }
  const float h = g_DebugTextLineHeight;
  EXPECT_EQ(h, g_DebugFontGlyphs['@' - kDebugFontFirst].h + 2.0f);
  EXPECT_EQ(rows, (std::set<float>{100.0f, 100.0f + 2 * h, 100.0f + 3 * h, 100.0f + 4 * h}));
  g_TextureGroups = savedGroups;
}

}  // namespace
