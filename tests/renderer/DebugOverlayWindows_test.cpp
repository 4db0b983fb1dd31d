// The debug overlay's Audio, Memory and Texture windows in a library context
// of the test's own, drawn through the renderer side on the recording
// device: the texture view's layout, its image between its callbacks (the
// alpha view's blending and the unfiltered sampler while the image draws,
// both back after), the loupe; the memory histories' cap; the audio plots'
// sample reading.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <limits>
#include <vector>

#include "Debug/Debug_Overlay.h"
#include "Debug/Debug_OverlayUI.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Draw/Draw_Texture.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "RecordedFrame.h"

namespace debugoverlaywindows_test {
namespace {

// A library context of the test's own over a 1280 x 720 display, its font
// built, with the recording renderer below it.
class OverlayWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    EmbeddedImage_InitTable();
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    savedW = Window_GetState().clientWidth;
    savedH = Window_GetState().clientHeight;
    Window_GetState().clientWidth = 1280;
    Window_GetState().clientHeight = 720;
    VertexBuilder_SetQuadIndexing(false);
    previous = ImGui::GetCurrentContext();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override {
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    VertexBuilder_SetQuadIndexing(true);
    Window_GetState().clientWidth = savedW;
    Window_GetState().clientHeight = savedH;
    VertexBuilder_Flush();
    GR_D3D_Shutdown();
  }
  // One library frame drawing `window`, the mouse at `mouse`.
  ImDrawData* Frame(CVDebugWindowBase& window, ImVec2 mouse = ImVec2(-1, -1)) {
    ImGui::GetIO().MousePos = mouse;
    ImGui::NewFrame();
    window.Draw();
    ImGui::Render();
    return ImGui::GetDrawData();
  }
  // The draw list of the window whose name starts with `name`.
  static const ImDrawList* ListOf(ImDrawData* data, const char* name) {
    for (int i = 0; i < data->CmdListsCount; ++i) {
      const char* owner = data->CmdLists[i]->_OwnerName;
      if (owner && std::strncmp(owner, name, std::strlen(name)) == 0) return data->CmdLists[i];
    }
    return nullptr;
  }

  GPURecording* rec = nullptr;
  int32_t savedW = 0, savedH = 0;
  ImGuiContext* previous = nullptr;
  ImGuiContext* context = nullptr;
};

// A page 600 wide shows 512 wide in 513 pixels of content and 256 wide in
// 512; the loupe's region halves with each zoom step and stops at the image's
// edges.
TEST(TextureViewLayout, DisplayWidthAndLoupeRegions) {
  struct Width {
    int32_t avail, shown;
  };
  for (const Width& c : {Width{512, 512}, Width{511, 256}, Width{1, 1}, Width{0, 0}, Width{-5, 0}}) {
    EXPECT_EQ(TextureView_DisplayWidth(c.avail), c.shown) << c.avail;
  }
  struct Loupe {
    ImVec2 mouse;
    int32_t zoom;
    float left, top, region, size;
  };
  const Loupe cases[] = {
      {ImVec2(200, 100), 1, 168, 68, 64, 128},  // centred on the mouse
      {ImVec2(200, 100), 3, 192, 92, 16, 256},  // 128 / 8 display units, at most 256 on screen
      {ImVec2(200, 100), 4, 196, 96, 8, 256},
      {ImVec2(10, 5), 1, 0, 0, 64, 128},        // past the top left corner: the corner
      {ImVec2(511, 255), 1, 448, 192, 64, 128},  // near the right and bottom edges: inside the image
  };
  for (const Loupe& c : cases) {
    const TextureLoupe l = TextureView_Loupe(c.mouse, 512, 256, c.zoom);
    EXPECT_FLOAT_EQ(l.left, c.left) << c.mouse.x << " zoom " << c.zoom;
    EXPECT_FLOAT_EQ(l.top, c.top);
    EXPECT_FLOAT_EQ(l.region, c.region);
    EXPECT_FLOAT_EQ(l.size, c.size);
  }
}

// The page's image draws between the window's callbacks: unfiltered, and
// with the alpha view's blending while that is on; the renderer side flushes
// before each callback, so the checkerboard under the image keeps the
// ordinary blending, and everything is back after.
TEST_F(OverlayWindows, TextureImageDrawsBetweenItsCallbacks) {
  std::vector<uint8_t> pixels(600 * 300 * 4, 0x80);
  const int32_t slot = Texture_CreateFromPixels(600, 300, pixels.data(), uint32_t(pixels.size()), 6);
  ASSERT_GE(slot, 0);
  CVTextureView view;
  view.textureIndex = slot;
  view.drawAlphaEnable = true;
  ImDrawData* data = Frame(view);
  const ImDrawList* list = ListOf(data, "Textures");
  ASSERT_NE(list, nullptr);
  std::vector<ImDrawCallback> callbacks;
  int imageCommand = -1, alphaCallback = -1;
  for (int i = 0; i < list->CmdBuffer.Size; ++i) {
    const ImDrawCmd& cmd = list->CmdBuffer[i];
    if (cmd.UserCallback) {
      callbacks.push_back(cmd.UserCallback);
      EXPECT_EQ(cmd.UserCallbackData, &view);
      if (cmd.UserCallback == CVTextureView_AlphaBlend) alphaCallback = i;
    } else if (cmd.TextureId == static_cast<ImTextureID>(g_Textures[slot]->texture)) {
      imageCommand = i;
    }
  }
  const std::vector<ImDrawCallback> expected = {CVTextureView_PointFilter, CVTextureView_SaveBlend,
                                                CVTextureView_AlphaBlend, CVTextureView_RestoreBlend,
                                                CVTextureView_RestoreFilter};
  EXPECT_EQ(callbacks, expected);
  ASSERT_GT(imageCommand, alphaCallback);
  ASSERT_GT(alphaCallback, 0);

  const uint32_t srcBefore = g_RenderStateManager.GetRenderState(eRS_SrcBlend);
  const uint32_t filterBefore = g_RenderStateManager.GetSamplerState(0, eSS_MagFilter);
  rec->ClearRecording();
  DebugOverlay_RenderDrawData(data);
  const std::vector<GPURecordedDraw>& draws = rec->Draws();
  size_t image = draws.size();
  for (size_t i = 0; i < draws.size(); ++i) {
    if (draws[i].blend.srcColour == GPUBlend::Zero) {
      EXPECT_EQ(image, draws.size()) << "one draw with the alpha view's blending";
      image = i;
    }
  }
  ASSERT_LT(image, draws.size());
  ASSERT_GT(image, 0u);
  EXPECT_EQ(draws[image].blend.dstColour, GPUBlend::SrcAlpha) << "the image multiplies what is below by its alpha";
  EXPECT_EQ(draws[image].samplers[0].magFilter, GPUFilter::Point);
  EXPECT_EQ(draws[image].samplers[0].minFilter, GPUFilter::Point);
  // The checkerboard and the white below the image: ordinary blending.
  EXPECT_EQ(draws[image - 1].blend.srcColour, GPUBlend::SrcAlpha);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_SrcBlend), srcBefore);
  EXPECT_EQ(g_RenderStateManager.GetSamplerState(0, eSS_MagFilter), filterBefore);
  Texture_Free(slot);
}

// The shown width follows the window's content (a power of two, the height
// in proportion); the loupe opens only with the mouse over the image; a
// slot with no texture says so.
TEST_F(OverlayWindows, TextureWindowSizesItsImageAndOpensTheLoupeOverIt) {
  std::vector<uint8_t> pixels(600 * 300 * 4, 0xFF);
  const int32_t slot = Texture_CreateFromPixels(600, 300, pixels.data(), uint32_t(pixels.size()), 6);
  ASSERT_GE(slot, 0);
  CVTextureView view;
  view.textureIndex = slot;
  Frame(view);
  ImGui::SetWindowSize("Textures", ImVec2(700, 600));
  Frame(view);
  ImGuiWindow* window = ImGui::FindWindowByName("Textures");
  ASSERT_NE(window, nullptr);
  const float content = window->ContentRegionRect.GetWidth();
  const int32_t shown = TextureView_DisplayWidth(int32_t(content) - 1);
  EXPECT_EQ(shown, 512) << content;

  // The image's white quad: its corners give the origin and size.
  const ImDrawList* list = window->DrawList;
  ImVec2 minimum(1e9f, 1e9f), maximum(-1e9f, -1e9f);
  for (const ImDrawCmd& cmd : list->CmdBuffer) {
    if (cmd.UserCallback || cmd.TextureId != static_cast<ImTextureID>(g_Textures[slot]->texture)) continue;
    for (unsigned k = 0; k < cmd.ElemCount; ++k) {
      const ImVec2 p = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + k)])].pos;
      minimum = ImMin(minimum, p);
      maximum = ImMax(maximum, p);
    }
  }
  EXPECT_FLOAT_EQ(maximum.x - minimum.x, 512.0f);
  EXPECT_FLOAT_EQ(maximum.y - minimum.y, 256.0f);

  struct Mouse {
    ImVec2 at;
    bool loupe;
  };
  const Mouse mice[] = {{ImVec2(minimum.x + 10, minimum.y + 10), true},
                        {ImVec2(maximum.x, maximum.y), true},  // edges included
                        {ImVec2(maximum.x + 1, minimum.y + 10), false}};
  for (const Mouse& m : mice) {
    Frame(view, m.at);  // a tooltip shows from its second frame
    ImDrawData* data = Frame(view, m.at);
    EXPECT_EQ(ListOf(data, "##Tooltip") != nullptr, m.loupe) << m.at.x << ", " << m.at.y;
  }
  view.tooltipZoomEnable = false;
  Frame(view, ImVec2(minimum.x + 10, minimum.y + 10));
  EXPECT_EQ(ListOf(Frame(view, ImVec2(minimum.x + 10, minimum.y + 10)), "##Tooltip"), nullptr);

  Texture_Free(slot);
  view.textureIndex = slot;  // a freed run-time slot: no record
  Frame(view);
  EXPECT_NE(ImGui::FindWindowByName("Textures"), nullptr);
}

std::vector<std::pair<double, double>> g_memoryRanges;  // x limits of "Memory Graph" a frame

// Each drawn frame adds one entry to every history, at most 999 kept (the
// oldest goes first); the plots show the last 1000 drawn frames, scrolling
// once more have been drawn.
TEST_F(OverlayWindows, MemoryHistoriesKeepTheLast999DrawnFrames) {
  CVMemoryView memory;
  ImGui::SetNextWindowSize(ImVec2(600, 700));
  g_memoryRanges.clear();
  DebugPlot_SetObserver([](const char* id, const DebugPlot& plot) {
    if (std::strcmp(id, "Memory Graph") == 0) g_memoryRanges.emplace_back(plot.xMin, plot.xMax);
  });
  for (int i = 0; i < 1005; ++i) Frame(memory);
  DebugPlot_SetObserver(nullptr);
  ASSERT_GE(g_memoryRanges.size(), 1000u);
  struct Range {
    size_t frame;
    double x0, x1;
  };
  // The draw after k drawn frames: (k - 1000, k) once k passes 1000.
  const size_t last = g_memoryRanges.size() - 1;
  for (const Range& r : {Range{10, 0, 1000}, Range{1000, 0, 1000}, Range{1001, 1, 1001},
                         Range{last, double(last) - 1000, double(last)}}) {
    EXPECT_EQ(g_memoryRanges[r.frame].first, r.x0) << r.frame;
    EXPECT_EQ(g_memoryRanges[r.frame].second, r.x1) << r.frame;
  }
  EXPECT_EQ(memory.framesDrawn, 1005);
  for (size_t size : {memory.allocated.size(), memory.freeHistory.size(), memory.touched.size(),
                      memory.collected.size()}) {
    EXPECT_EQ(size, 999u);
  }
  EXPECT_GE(memory.allocated.capacity(), 999u);
  memory.allocated.front() = -1.0;
  memory.allocated[1] = -2.0;
  Frame(memory);
  EXPECT_EQ(memory.allocated.front(), -2.0) << "the oldest entry is dropped";
  EXPECT_EQ(memory.allocated.size(), 999u);
}

// Samples are read at i x channels + channel, 16-bit as a fraction of 32768,
// floats as they are; other sizes, positions past the block and non-numbers
// give 0; the range only widens.
TEST_F(OverlayWindows, AudioPlotsReadInterleavedSamples) {
  AudioDebugBlock shorts;
  const int16_t s[] = {16384, -32768, 0, 8192};
  shorts.samples.assign(reinterpret_cast<const uint8_t*>(s), reinterpret_cast<const uint8_t*>(s) + sizeof s);
  shorts.frames = 2;
  shorts.channels = 2;
  shorts.bytesPerSample = 2;
  AudioDebugBlock floats = shorts;
  const float f[] = {0.25f, 2.0f, std::numeric_limits<float>::quiet_NaN(), -0.75f};
  floats.samples.assign(reinterpret_cast<const uint8_t*>(f), reinterpret_cast<const uint8_t*>(f) + sizeof f);
  floats.bytesPerSample = 4;
  AudioDebugBlock bytes = shorts;
  bytes.bytesPerSample = 1;
  struct Case {
    const AudioDebugBlock* block;
    int32_t channel, index;
    float value;
  };
  const Case cases[] = {
      {&shorts, 0, 0, 0.5f}, {&shorts, 1, 0, -1.0f}, {&shorts, 1, 1, 0.25f}, {&shorts, 0, 2, 0.0f},
      {&floats, 1, 0, 2.0f}, {&floats, 0, 1, 0.0f},  {&floats, 1, 1, -0.75f}, {&bytes, 0, 1, 0.0f},
  };
  CVAudioWindow audio;
  for (const Case& c : cases) {
    audio.channel = c.channel;
    EXPECT_EQ(audio.Sample(*c.block, c.index), c.value) << c.channel << ", " << c.index;
  }
  EXPECT_EQ(audio.lowest, -1.0f);
  EXPECT_EQ(audio.highest, 2.0f);
  audio.channel = 0;
  audio.Sample(shorts, 0);
  EXPECT_EQ(audio.highest, 2.0f) << "never narrowed";
}

}  // namespace
}  // namespace debugoverlaywindows_test
