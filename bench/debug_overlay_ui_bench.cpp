// The shown debug overlay's drawing, on the null graphics device: a Log
// window full of captured text (the 10 KB the log keeps) and the main menu
// bar, in a library context of the benchmark's own at 1280 x 720.
//
// Cases (run side by side, --benchmark_enable_random_interleaving):
// - LibraryFrame: the library's own frame build of those windows (new
//   frame, the menu bar and the Log window's draw, render into draw lists):
//   the baseline.
// - RenderDrawData: our renderer side drawing that frame's draw data through
//   the vertex builder and the render-state manager; the target is within
//   1.5x of LibraryFrame.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdio>
#include <string>

#include "BenchDevice.h"
#include "Debug/Debug_Log.h"
#include "Debug/Debug_Overlay.h"
#include "Debug/Debug_OverlayUI.h"
#include "Graphics/Graphics_WindowMessages.h"

namespace debug_overlay_ui_bench {
namespace {

// A context with its font built, the Log window open and the log full.
struct ShownOverlay {
  ShownOverlay() {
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
    DebugLog_Clear();
    char line[128];
    for (int i = 0; DebugLog_CopyText().size() < kDebugLogLimit - 200; ++i) {
      std::snprintf(line, sizeof line, "line %d of the captured log, as the consoles print it\n", i);
      DebugLog_Capture(line);
    }
    log.open = true;
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    BuildFrame();
    BuildFrame();  // windows settle in their second frame
  }
  ~ShownOverlay() {
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    DebugLog_Clear();
  }
  ImDrawData* BuildFrame() {
    ImGui::NewFrame();
    if (ImGui::BeginMainMenuBar()) {
      if (ImGui::BeginMenu("Debug")) ImGui::EndMenu();
      if (ImGui::BeginMenu("Views")) ImGui::EndMenu();
      if (ImGui::BeginMenu("System")) ImGui::EndMenu();
      ImGui::Text("Corvid v%d.%d.%d.%d", 1, 0, 0, 0);
      ImGui::EndMainMenuBar();
    }
    log.PrepareWindow();
    log.Draw();
    ImGui::Render();
    return ImGui::GetDrawData();
  }
  ImGuiContext* previous = nullptr;
  ImGuiContext* context = nullptr;
  CVLogWindow log;
};

bool StartDevice(benchmark::State& state) {
  Window_GetState().clientWidth = 1280;
  Window_GetState().clientHeight = 720;
  if (BenchDevice_Start("null", 1280, 720)) return true;
  state.SkipWithError("no null device");
  return false;
}

void BM_ShownOverlayLibraryFrame(benchmark::State& state) {
  if (!StartDevice(state)) return;
  ShownOverlay overlay;
  int vertices = 0;
  for (auto _ : state) {
    ImDrawData* data = overlay.BuildFrame();
    vertices = data->TotalVtxCount;
    benchmark::DoNotOptimize(data);
  }
  state.counters["vertices"] = vertices;
  GR_D3D_Shutdown();
}
BENCHMARK(BM_ShownOverlayLibraryFrame);

void BM_ShownOverlayRenderDrawData(benchmark::State& state) {
  if (!StartDevice(state)) return;
  ShownOverlay overlay;
  ImDrawData* data = overlay.BuildFrame();
  for (auto _ : state) {
    DebugOverlay_RenderDrawData(data);
    VertexBuilder_EndFrame();  // as the frame's end does: the vertex ring's buffers are reused
  }
  state.counters["vertices"] = data->TotalVtxCount;
  GR_D3D_Shutdown();
}
BENCHMARK(BM_ShownOverlayRenderDrawData);

}  // namespace
}  // namespace debug_overlay_ui_bench
