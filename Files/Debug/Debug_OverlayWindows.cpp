// Three of the debug overlay's built-in windows: "Audio" (the mixer's recent
// output blocks and its voices), "Memory" (memory and collector figures over
// the last thousand drawn frames) and "Texture" (any texture slot with a
// checkerboard, an alpha view and a zoom loupe, and the draw callbacks that
// switch filtering and blending around its image). Compiled on its own: it
// sees Dear ImGui's headers.
//
// Sections: audio window, memory window, texture window and its callbacks.
#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Code/Code_GC.h"
#include "Debug/Debug_Overlay.h"
#include "Debug/Debug_OverlayUI.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "MemoryManager/MemoryManager.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Sound/Sound_System.h"

namespace Debug_OverlayWindows {
namespace {

// Line colours of the plots (the library's packing: red in the low byte).
constexpr uint32_t kLineColours[] = {0xFFFFB040u, 0xFF40B0FFu, 0xFF40FF80u, 0xFFFF40C0u,
                                     0xFF40FFFFu, 0xFFC0C0C0u, 0xFF8080FFu, 0xFFFF8080u};
// The index goes unsigned before the remainder, so a negative one still lands inside the table.
// With eight colours, index 9 gives entry 1 and index -1 gives entry 7.
uint32_t LineColour(int32_t i) { return kLineColours[static_cast<uint32_t>(i) % std::size(kLineColours)]; }

// Label and value on one row of two columns.
void Row(const char* label, const char* format, ...) IM_FMTARGS(2);
// Moves on two columns, one after the label and one after the value, so it must be called in the
// first column of a Columns(2) layout and leaves the next call there too.
void Row(const char* label, const char* format, ...) {
  ImGui::TextUnformatted(label);
  ImGui::NextColumn();
  va_list args;
  va_start(args, format);
  ImGui::TextV(format, args);
  va_end(args);
  ImGui::NextColumn();
}

}  // namespace
}  // namespace Debug_OverlayWindows

using namespace Debug_OverlayWindows;

// ---------------------------------------------------------------------------
// Audio window.

CVAudioWindow::CVAudioWindow() : CVDebugWindowBase("Audio", kOverlay_Audio) {}

namespace Debug_OverlayWindows {
namespace {

// What SamplePoint needs beyond the point index: the window whose Sample reads the value, and the
// block to read from. Both are borrowed pointers. The channel is not here but in the window's own
// field, which Draw sets before each line.
struct ChannelPoints {
  CVAudioWindow* window;
  const AudioDebugBlock* block;
};

DebugPlotPoint SamplePoint(void* data, int32_t i) {
  auto* c = static_cast<ChannelPoints*>(data);
  return {static_cast<float>(i), c->window->Sample(*c->block, i)};
}

}  // namespace
}  // namespace Debug_OverlayWindows

// Returns point i of the current channel as a float and widens lowest and highest to take it in.
// Samples are interleaved: with 2 channels of 16 bits, point 10 of channel 1 is sample 21, at byte
// 42. A sample outside the block, or of a width other than 2 or 4 bytes, reads as 0.
float CVAudioWindow::Sample(const AudioDebugBlock& b, int32_t i) {
  const int64_t p = static_cast<int64_t>(i) * b.channels + channel;
  const int64_t offset = p * b.bytesPerSample;
  float v = 0.0f;
  // The whole sample has to fit, not just its first byte, or the copy below would read past the
  // end of the block.
  if (offset >= 0 && offset + b.bytesPerSample <= static_cast<int64_t>(b.samples.size())) {
    if (b.bytesPerSample == 2) {
      int16_t s;
      // Copied rather than read through a cast pointer, since the bytes carry no promise of
      // alignment.
      std::memcpy(&s, b.samples.data() + offset, sizeof s);
      // Scales to -1 up to just under 1: -32768 gives -1.0 and 16384 gives 0.5.
      v = static_cast<float>(s) / 32768.0f;
    } else if (b.bytesPerSample == 4) {
      std::memcpy(&v, b.samples.data() + offset, sizeof v);
      // An infinity would otherwise stay in lowest or highest, which only ever widen here, and
      // spoil the y range of later plots.
      if (!std::isfinite(v)) v = 0.0f;
    }
  }
  lowest = std::min(lowest, v);
  highest = std::max(highest, v);
  return v;
}

// Fetches the recent blocks on each draw and plots them one header per block, one line per
// channel, then lists the voices in a table. Nothing is fetched while the window is collapsed.
void CVAudioWindow::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_Once);
  ImGui::Begin("Audio", &open);
  if (!ImGui::IsWindowCollapsed()) {
    ImGui::BeginChild("##Audio", ImVec2(0.0f, 0.0f), false);
    Sound_DebugRecentBlocks(&m_blocks);
    for (size_t i = 0; i < m_blocks.size(); ++i) {
      const AudioDebugBlock& block = m_blocks[i];
      // Besides skipping empty blocks, this keeps a channel count of zero away from the division
      // below.
      if (block.samples.empty() || block.channels <= 0) continue;
      char label[32];
      std::snprintf(label, sizeof label, "mix%d", static_cast<int32_t>(i));
      if (!ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen)) continue;
      // Dear ImGui hides what follows "##" but still uses it as the identifier, so the plot gets a
      // distinct one per block without showing a second title.
      std::snprintf(label, sizeof label, "##mix%d", static_cast<int32_t>(i));
      DebugPlot plot;
      const int32_t points = block.frames / block.channels;
      plot.xMin = 0.0;
      // At least 1, so that a block with no points or a single one still has an x range that is
      // not empty.
      plot.xMax = std::max(points - 1, 1);
      // The range comes from the samples read before this plot began. A new peak met while drawing
      // its lines therefore shows in the range of the plots begun after it.
      plot.yMin = lowest;
      plot.yMax = highest;
      if (DebugPlot_Begin(label, ImVec2(-1.0f, 200.0f), &plot)) {
        for (int32_t j = 0; j < block.channels; ++j) {
          // Sample reads the channel from this field, so it must be set before the line is drawn.
          // The getter's data lives for just this turn of the loop, so the points have to be
          // fetched before the line call returns.
          channel = j;
          char name[16];
          std::snprintf(name, sizeof name, "ch%d", j);
          ChannelPoints data{this, &block};
          DebugPlot_LineGetter(&plot, name, SamplePoint, &data, points, LineColour(j));
        }
        DebugPlot_End(&plot);
      }
    }
    // The eight columns are the five numbers, the name, the position and an unnamed last one. This
    // count must change together with the setup calls. EndTable belongs inside the branch, because
    // Dear ImGui wants it only after a BeginTable that returned true.
    if (ImGui::BeginTable("##AudioTable", 8, 0)) {
      const char* names[] = {"source", "buffer", "numProcessed", "numQueued", "gain"};
      for (const char* n : names) ImGui::TableSetupColumn(n, ImGuiTableColumnFlags_WidthFixed, 50.0f);
      ImGui::TableSetupColumn("name", ImGuiTableColumnFlags_WidthFixed);
      ImGui::TableSetupColumn("pos", ImGuiTableColumnFlags_WidthFixed, 100.0f);
      ImGui::TableSetupColumn("");
      ImGui::TableHeadersRow();
      Sound_DebugSnapshot(&m_voices);
      for (const AudioDebugVoice& v : m_voices) {
        ImVec4 colour;
        // The state picks the colour of the whole row. A voice in a state other than 1, 2 or 3 is
        // skipped before TableNextRow, so it leaves no empty row behind.
        switch (v.state) {
          case 1: colour = ImVec4(1, 1, 1, 1); break;
          case 2: colour = ImVec4(1, 1, 0, 1); break;
          case 3: colour = ImVec4(1, 0, 0, 1); break;
          default: continue;
        }
        ImGui::TableNextRow();
        // In the order of the first five column names above.
        const int32_t numbers[] = {v.sourceId, v.bufferId, v.buffersProcessed, v.buffersQueued, v.gain};
        for (int32_t n : numbers) {
          ImGui::TableNextColumn();
          ImGui::TextColored(colour, "%d", n);
        }
        ImGui::TableNextColumn();
        ImGui::TextColored(colour, "%-10s", v.bufferName.c_str());
        ImGui::TableNextColumn();
        ImGui::TextColored(colour, "%08x", static_cast<uint32_t>(v.position));
        ImGui::TableNextColumn();
      }
      ImGui::EndTable();
    }
    ImGui::EndChild();
  }
  // Done before End, while this window is still Dear ImGui's current one. End itself is needed
  // whether or not the window is collapsed.
  StoreCollapsed();
  ImGui::End();
}

// ---------------------------------------------------------------------------
// Memory window.

CVMemoryView::CVMemoryView() : CVDebugWindowBase("Memory", kOverlay_Memory) {
  // Append keeps each history at 999 entries or fewer, so after these reservations the vectors
  // need not grow again.
  allocated.reserve(1000);
  freeHistory.reserve(1000);
  touched.reserve(1000);
  collected.reserve(1000);
}

namespace Debug_OverlayWindows {
namespace {

constexpr size_t kMemoryHistory = 999;

// Adds the newest value and drops the oldest once the history is full. Dropping shifts the
// remaining values down by one, so index 0 is the oldest and the last index is the newest, as
// HistoryPoint expects.
template <typename T>
void Append(std::vector<T>* history, T value) {
  if (history->size() >= kMemoryHistory) history->erase(history->begin());
  history->push_back(value);
}

// Getter data for one plotted history: the values, borrowed from the window, and the frame number
// at which index 0 is drawn.
template <typename T>
struct HistoryPoints {
  const std::vector<T>* values;
  int32_t x0;
};
template <typename T>
DebugPlotPoint HistoryPoint(void* data, int32_t i) {
  auto* h = static_cast<HistoryPoints<T>*>(data);
  return {static_cast<float>(h->x0 + i), static_cast<float>((*h->values)[static_cast<size_t>(i)])};
}

// A plot of two histories over the last 1000 drawn frames.
template <typename T>
void HistoryPlot(const char* id, const char* yLabel, const char* nameA, const std::vector<T>& a, const char* nameB,
                 const std::vector<T>& b, int32_t framesDrawn) {
  // The axis starts at 0 for the first thousand draws and then slides: with 2500 frames drawn it
  // runs from 1500 to 2500.
  const int32_t x0 = std::max(0, framesDrawn - 1000);
  DebugPlot plot;
  plot.xMin = x0;
  plot.xMax = x0 + 1000;
  plot.xLabel = "frames";
  plot.yLabel = yLabel;
  HistoryPoints<T> pa{&a, x0}, pb{&b, x0};
  // Both histories are fitted before the plot begins, so the y range is settled from the two of
  // them before either line is drawn.
  DebugPlot_FitY(&plot, HistoryPoint<T>, &pa, static_cast<int32_t>(a.size()));
  DebugPlot_FitY(&plot, HistoryPoint<T>, &pb, static_cast<int32_t>(b.size()));
  if (!DebugPlot_Begin(id, ImVec2(-1.0f, 200.0f), &plot)) return;
  DebugPlot_LineGetter(&plot, nameA, HistoryPoint<T>, &pa, static_cast<int32_t>(a.size()), LineColour(0));
  DebugPlot_LineGetter(&plot, nameB, HistoryPoint<T>, &pb, static_cast<int32_t>(b.size()), LineColour(1));
  DebugPlot_End(&plot);
}

}  // namespace
}  // namespace Debug_OverlayWindows

// Takes one sample of each figure per call and then shows them. The sampling comes before the
// collapsed test, so the histories go on filling while the window is folded up.
void CVMemoryView::Draw() {
  int64_t inUse = 0, reserves = 0, peak = 0;
  MemoryManager_GetUsageFigures(&inUse, &reserves, &peak);
  constexpr double kMB = 1048576.0;
  Append(&allocated, static_cast<double>(inUse) / kMB);
  Append(&freeHistory, static_cast<double>(reserves) / kMB);
  GCStats stats{};
  GC_GetStats(&stats);
  // The collector's figures count only when they name a generation that exists. Otherwise the two
  // object histories take a 0 for this frame, which keeps them as long as the memory ones and in
  // step with the frame counter.
  const bool valid = stats.generationCollected >= 0 && stats.generationCollected < kGCGenerationCount;
  Append(&touched, static_cast<uint32_t>(valid ? stats.objectsTouched : 0));
  Append(&collected, static_cast<uint32_t>(valid ? stats.objectsCollected : 0));

  ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_Once);
  ImGui::Begin("Memory", &open);
  if (!ImGui::IsWindowCollapsed()) {
    ImGui::Columns(1);
    if (ImGui::CollapsingHeader("Memory##header", ImGuiTreeNodeFlags_DefaultOpen)) {
      ImGui::Columns(2);
      // The hexadecimal format takes an unsigned value, hence the cast. 5242880 bytes print as
      // "5242880 (0x00500000) bytes 5.00MB".
      Row("Allocated memory", "%" PRId64 " (0x%08" PRIx64 ") bytes %.2fMB", inUse, static_cast<uint64_t>(inUse),
          static_cast<double>(inUse) / kMB);
      Row("Free memory", "%" PRId64 " (0x%08" PRIx64 ") bytes %.2fMB", reserves, static_cast<uint64_t>(reserves),
          static_cast<double>(reserves) / kMB);
      // Back to one column before the plot, whose width of -1 fills the space it is in. Inside the
      // two columns it would get only one of them.
      ImGui::Columns(1);
      HistoryPlot("Memory Graph", "MB", "alloc", allocated, "free", freeHistory, framesDrawn);
    }
    if (ImGui::CollapsingHeader("Garbage Collector##header", ImGuiTreeNodeFlags_DefaultOpen)) {
      // The figures below were read at the top of Draw, so those of a collection asked for here
      // can appear on a later draw at the earliest.
      if (ImGui::Button("Force Collection")) GC_RequestCollect();
      ImGui::SameLine();
      if (ImGui::Button("Toggle GC")) GC_SetEnabled(!GC_IsEnabled());
      ImGui::Columns(2);
      // Asks for the state again after the button above, rather than using a value read before it.
      Row("GC Enabled", "%s", GC_IsEnabled() ? "true" : "false");
      Row("Objects Touched", "%d", stats.objectsTouched);
      Row("Objects Collected", "%d", stats.objectsCollected);
      Row("Traversal Time", "%" PRId64, valid ? stats.traversalTime : int64_t{0});
      Row("Collection Time", "%d", stats.collectionTime);
      Row("GC Frame", "%d", stats.gcFrame);
      Row("Generation Collected", "%d", stats.generationCollected);
      // Stops at five rows, or sooner if the collector has fewer generations.
      for (int32_t g = 0; g < kGCGenerationCount && g < 5; ++g) {
        char label[32];
        std::snprintf(label, sizeof label, "Generation %d", g);
        Row(label, "%d", stats.numObjectsInGeneration[g]);
      }
      ImGui::Columns(1);
      HistoryPlot("GC graph", "num objects", "touched", touched, "collected", collected, framesDrawn);
    }
  }
  StoreCollapsed();
  ImGui::End();
  // Counted on every draw, collapsed or not, just as Append runs on every draw. If the two came
  // apart, the x positions of the graphs would drift from the frames they stand for.
  ++framesDrawn;
}

// ---------------------------------------------------------------------------
// Texture window.

CVTextureView::CVTextureView() : CVDebugWindowBase("Texture", kOverlay_Texture) {}

// The largest power of two that fits in avail, or 0 when there is no room. For 500 the loop
// doubles up to 256 and stops, since 256 exceeds 250; for 512 it reaches 512. Comparing with half
// of avail keeps the doubling from overflowing.
int32_t TextureView_DisplayWidth(int32_t avail) {
  if (avail < 1) return 0;
  int32_t w = 1;
  while (w <= avail / 2) w *= 2;
  return w;
}

// Works out which square of the displayed image the loupe shows and how large it is drawn. The
// mouse is relative to the image's corner, and region, left and top are in displayed pixels, not
// texels. Zoom 1 shows 64 pixels at size 128; zoom 3 shows 16 pixels at size 256, where the size
// reaches its cap.
TextureLoupe TextureView_Loupe(ImVec2 mouse, float displayWidth, float displayHeight, int32_t zoom) {
  TextureLoupe loupe;
  const float factor = std::ldexp(1.0f, zoom);
  loupe.region = 128.0f / factor;
  // Centres the region on the mouse and then pushes it back inside the image. On a side of 256
  // with a region of 16, a mouse at 250 would start at 242 and is held at 240; a mouse at 3 would
  // start at -5 and is held at 0.
  const auto place = [&](float at, float extent) {
    const float start = at - loupe.region / 2.0f;
    return start < 0.0f ? 0.0f : std::min(start, extent - loupe.region);
  };
  loupe.left = place(mouse.x, displayWidth);
  loupe.top = place(mouse.y, displayHeight);
  loupe.size = std::min(factor * 64.0f, 256.0f);
  return loupe;
}

namespace Debug_OverlayWindows {
namespace {

// Squares of `square` pixels over w x h from `origin`: the first light, the
// colours alternating along a row and each row starting opposite to the row
// above.
void Checkerboard(ImDrawList* list, ImVec2 origin, float w, float h, float square, uint32_t light, uint32_t dark) {
  // The row's starting colour is kept apart from the running one, so rows alternate whether they
  // hold an odd or an even number of squares. Squares at the right and bottom edges are drawn
  // whole, so the area is covered to its end.
  bool rowLight = true;
  for (float y = 0.0f; y < h; y += square) {
    bool isLight = rowLight;
    for (float x = 0.0f; x < w; x += square) {
      list->AddRectFilled(ImVec2(origin.x + x, origin.y + y), ImVec2(origin.x + x + square, origin.y + y + square),
                          isLight ? light : dark);
      isLight = !isLight;
    }
    rowLight = !rowLight;
  }
}

// Turns a colour of three parts from 0 to 1 into the draw list's packing, red in the low byte and
// full alpha. Fractions are cut off, so 0.5 becomes 127.
uint32_t Pack(const float rgb[3]) {
  return static_cast<uint32_t>(rgb[0] * 255.0f) | static_cast<uint32_t>(rgb[1] * 255.0f) << 8 |
         static_cast<uint32_t>(rgb[2] * 255.0f) << 16 | 0xFF000000u;
}

// The pointer is the one Draw handed to AddCallback. It is used when the draw list is rendered, so
// the window object must still exist then.
CVTextureView* ViewOf(const ImDrawCmd* cmd) { return static_cast<CVTextureView*>(cmd->UserCallbackData); }

}  // namespace
}  // namespace Debug_OverlayWindows

void CVTextureView::Draw() {
  ImGui::SetNextWindowSize(ImVec2(500.0f, 400.0f), ImGuiCond_Once);
  ImGui::Begin("Textures", &open);
  if (!ImGui::IsWindowCollapsed()) {
    ImGui::Columns(2);
    // Looked up before the slider, so a slot picked on this draw is shown from the next one.
    CTexture* record = Texture_GetForDraw(textureIndex);
    ImGui::TextUnformatted("Texture Index");
    ImGui::NextColumn();
    // With no textures the upper end stays at 0 rather than falling below the lower one.
    ImGui::SliderInt("##1", &textureIndex, 0, std::max(g_TextureCount - 1, 0), "%d");
    ImGui::NextColumn();
    if (!record) {
      ImGui::Columns(1);
      ImGui::TextUnformatted("texture is NULL");
    } else {
      // The group index is checked against both ends, and a record without a valid group still
      // shows its other rows, with "<unknown>" for the name.
      const TextureGroup* group =
          record->groupIndex >= 0 && record->groupIndex < static_cast<int32_t>(g_TextureGroups.size())
              ? &g_TextureGroups[static_cast<size_t>(record->groupIndex)]
              : nullptr;
      Row("width", "%d", record->width);
      Row("height", "%d", record->height);
      Row("group", "%s", group && group->name ? group->name : "<unknown>");
      Row("index in group", "%d", record->groupFileNumber);
      Row("num mips", "%d", record->mipLevels);
      ImGui::Columns(1);
      ImGui::Checkbox("Grid Enable", &gridEnable);
      ImGui::SameLine();
      ImGui::ColorEdit3("dark", dark, ImGuiColorEditFlags_NoInputs);
      ImGui::SameLine();
      ImGui::ColorEdit3("light", light, ImGuiColorEditFlags_NoInputs);
      ImGui::SameLine();
      ImGui::Checkbox("Draw Alpha Enable", &drawAlphaEnable);
      ImGui::SameLine();
      ImGui::Checkbox("Tooltip Zoom Enable", &tooltipZoomEnable);
      ImGui::TextUnformatted("zoom");
      ImGui::SameLine();
      ImGui::SliderInt("##2", &zoom, 1, 5, "%d");

      const int32_t avail = static_cast<int32_t>(ImGui::GetWindowContentRegionMax().x -
                                                 ImGui::GetWindowContentRegionMin().x) - 1;
      const float w = static_cast<float>(TextureView_DisplayWidth(avail));
      // Keeps the texture's proportions. Multiplying before the whole-number division saves the
      // ratio: 1024 x 512 shown 256 wide gives 512 * 256 / 1024 = 128. A width of 0 gives height 0
      // instead of a division by zero.
      const float h = record->width > 0 ? static_cast<float>(record->height * static_cast<int32_t>(w) / record->width)
                                        : 0.0f;
      const uint32_t lightColour = Pack(light), darkColour = Pack(dark);
      auto* texture = static_cast<ImTextureID>(record->texture);
      ImDrawList* list = ImGui::GetWindowDrawList();
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      // AddCallback only queues the call; it runs when the renderer reaches this place in the
      // list. The order in the list is therefore what counts: save, change, draw, restore. The
      // window has one set of saved values, so each save must be matched by its restore before the
      // next save runs, as the tooltip's list uses the same set.
      list->AddCallback(CVTextureView_PointFilter, this);
      list->AddCallback(CVTextureView_SaveBlend, this);
      if (gridEnable) Checkerboard(list, origin, w, h, 32.0f, lightColour, darkColour);
      if (drawAlphaEnable) {
        // The white covers the checkerboard and must be queued before the blend change, as it is
        // the surface that the image's alpha then darkens.
        list->AddRectFilled(origin, ImVec2(origin.x + w, origin.y + h), 0xFFFFFFFFu);
        list->AddCallback(CVTextureView_AlphaBlend, this);
      }
      list->AddImage(texture, origin, ImVec2(origin.x + w, origin.y + h), ImVec2(0, 0), ImVec2(1, 1), 0xFFFFFFFFu);
      list->AddCallback(CVTextureView_RestoreBlend, this);
      list->AddCallback(CVTextureView_RestoreFilter, this);

      const ImVec2 mouse = ImGui::GetIO().MousePos;
      // Tests in screen coordinates, edges included. The width test matters too: the loupe's
      // texture coordinates are divided by w.
      if (tooltipZoomEnable && w > 0.0f && mouse.x >= origin.x && mouse.y >= origin.y && mouse.x <= origin.x + w &&
          mouse.y <= origin.y + h) {
        const TextureLoupe loupe =
            TextureView_Loupe(ImVec2(mouse.x - origin.x, mouse.y - origin.y), w, h, std::clamp(zoom, 1, 5));
        ImGui::BeginTooltip();
        // The tooltip is a window with a draw list of its own, so the filter and blend callbacks
        // have to be queued again in it.
        ImDrawList* tip = ImGui::GetWindowDrawList();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        tip->AddCallback(CVTextureView_PointFilter, this);
        tip->AddCallback(CVTextureView_SaveBlend, this);
        if (gridEnable) Checkerboard(tip, at, loupe.size, loupe.size, 16.0f, lightColour, darkColour);
        if (drawAlphaEnable) {
          tip->AddRectFilled(at, ImVec2(at.x + loupe.size, at.y + loupe.size), 0xFFFFFFFFu);
          tip->AddCallback(CVTextureView_AlphaBlend, this);
        }
        // Dividing by the displayed size turns the region into texture coordinates: left 240 and
        // region 16 on a width of 256 give 0.9375 to 1. Image adds to the tooltip's list, between
        // the callbacks queued around it, and also makes the tooltip large enough to hold it.
        ImGui::Image(texture, ImVec2(loupe.size, loupe.size), ImVec2(loupe.left / w, loupe.top / h),
                     ImVec2((loupe.left + loupe.region) / w, (loupe.top + loupe.region) / h), ImVec4(1, 1, 1, 1),
                     ImVec4(0, 0, 0, 0));
        tip->AddCallback(CVTextureView_RestoreBlend, this);
        tip->AddCallback(CVTextureView_RestoreFilter, this);
        ImGui::EndTooltip();
      }
    }
  }
  StoreCollapsed();
  ImGui::End();
}

// The callbacks run inside the renderer side's pass, which flushes the
// vertex builder before each one, so what was drawn before keeps its states.
void CVTextureView_SaveBlend(const ImDrawList*, const ImDrawCmd* cmd) {
  CVTextureView* v = ViewOf(cmd);
  // The slots are source, source alpha, destination, destination alpha. CVTextureView_RestoreBlend
  // reads them back in the same order, so the two must change together.
  v->savedBlend[0] = static_cast<int32_t>(g_RenderStateManager.GetRenderState(eRS_SrcBlend));
  v->savedBlend[1] = static_cast<int32_t>(g_RenderStateManager.GetRenderState(eRS_SrcBlendAlpha));
  v->savedBlend[2] = static_cast<int32_t>(g_RenderStateManager.GetRenderState(eRS_DestBlend));
  v->savedBlend[3] = static_cast<int32_t>(g_RenderStateManager.GetRenderState(eRS_DestBlendAlpha));
}

// The image multiplies the white below it by its alpha: alpha as grey.
void CVTextureView_AlphaBlend(const ImDrawList*, const ImDrawCmd*) {
  // These states hold for what follows in the list until CVTextureView_RestoreBlend runs. The old
  // values are not kept here, so CVTextureView_SaveBlend must have run earlier in the same list.
  g_RenderStateManager.SetRenderState(eRS_SrcBlend, 1);
  g_RenderStateManager.SetRenderState(eRS_SrcBlendAlpha, 1);
  g_RenderStateManager.SetRenderState(eRS_DestBlend, 5);
  g_RenderStateManager.SetRenderState(eRS_DestBlendAlpha, 2);
}

// Puts back the four values of the last save, so drawing after the image blends as it did before.
// It is queued even when the alpha view is off, and then writes back what is already set.
void CVTextureView_RestoreBlend(const ImDrawList*, const ImDrawCmd* cmd) {
  const CVTextureView* v = ViewOf(cmd);
  g_RenderStateManager.SetRenderState(eRS_SrcBlend, static_cast<uint32_t>(v->savedBlend[0]));
  g_RenderStateManager.SetRenderState(eRS_SrcBlendAlpha, static_cast<uint32_t>(v->savedBlend[1]));
  g_RenderStateManager.SetRenderState(eRS_DestBlend, static_cast<uint32_t>(v->savedBlend[2]));
  g_RenderStateManager.SetRenderState(eRS_DestBlendAlpha, static_cast<uint32_t>(v->savedBlend[3]));
}

// Texels unfiltered, so the loupe shows them as squares.
void CVTextureView_PointFilter(const ImDrawList*, const ImDrawCmd* cmd) {
  CVTextureView* v = ViewOf(cmd);
  // Saves and changes in one step, so running it twice without a restore would lose the original
  // filters. Sampler 0 alone is touched, and CVTextureView_RestoreFilter puts back the same two
  // states.
  v->savedFilter[0] = static_cast<int32_t>(g_RenderStateManager.GetSamplerState(0, eSS_MagFilter));
  v->savedFilter[1] = static_cast<int32_t>(g_RenderStateManager.GetSamplerState(0, eSS_MinFilter));
  g_RenderStateManager.SetSamplerState(0, eSS_MagFilter, 0);
  g_RenderStateManager.SetSamplerState(0, eSS_MinFilter, 0);
}

void CVTextureView_RestoreFilter(const ImDrawList*, const ImDrawCmd* cmd) {
  const CVTextureView* v = ViewOf(cmd);
  g_RenderStateManager.SetSamplerState(0, eSS_MagFilter, static_cast<uint32_t>(v->savedFilter[0]));
  g_RenderStateManager.SetSamplerState(0, eSS_MinFilter, static_cast<uint32_t>(v->savedFilter[1]));
}
