// Layer filters on OpenGL (llvmpipe when headless) at 1280 x 720.
//
// BM_LayerFilter_GL draws, side by side in every iteration, three frames into
// a 1280 x 720 surface (the application surface's part) and waits for each:
//   - the layer unfiltered: 2,000 quads of 24 x 24 pixels over the surface;
//   - the same layer under a single-layer filter (an inverting shader):
//     "layer_begin" redirects it into a cleared temporary surface,
//     "layer_end" draws that through the filter over the target;
//   - the unit: a full-screen textured pass (a 1280 x 720 surface drawn over
//     the target), measured as a frame of two such passes less a frame that
//     is only cleared.
// Counters: milliseconds per frame of the two layer frames and of one pass,
// and extra_passes, the filtered frame's cost above the unfiltered one in
// full-screen passes (target: at most 2). The four frames interleave so that
// the machine's load falls on all alike; times are wall-clock, since
// llvmpipe rasterises on threads of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "BenchRoots.h"
#include "BenchDevice.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ShaderChunk.h"
#include "GPU/GPU.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Effects.h"
#include "Draw/Draw_Primitive.h"
#include "Draw/Draw_Surface.h"
#include "Object/Object_Events.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Renderer/Renderer_Texture.h"

namespace effects_bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kQuads = 2000;

void AddInvertFilter(ShaderChunkFields& fields) {
  ShaderEntryFields& e = fields.add("_filter_bench_shader");
  e.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
  e.vertex = ShaderBlobFields{};
  e.vertex->inputs = {{"POSITION"}, {"COLOR"}, {"TEXCOORD"}};
  e.vertex->buffers = {{"Matrices", 0}};
  e.vertex->uniforms = {{"cv_Matrices", 0, kShaderFieldFloatMatrix, 4, 4, 5}};
  e.vertex->code =
      "in vec3 in_Position;\nin vec4 in_Colour;\nin vec2 in_TextureCoord;\nout vec2 v_texcoord;\n"
      "void main() {\n  gl_Position = cv_Matrices[4] * vec4(in_Position, 1.0);\n  v_texcoord = in_TextureCoord;\n}\n";
  e.pixel = ShaderBlobFields{};
  e.pixel->buffers = {{"FilterGlobals", 0}};
  e.pixel->uniforms = {{"cv_pPreMultiplyAlpha"}};
  e.pixel->samplers = {{"cv_BaseTexture", 0}};
  e.pixel->code =
      "in vec2 v_texcoord;\nout vec4 o_colour;\n"
      "void main() {\n  vec4 t = texture(cv_BaseTexture, v_texcoord);\n"
      "  float top = cv_pPreMultiplyAlpha > 0.5 ? t.a : 1.0;\n  o_colour = vec4(vec3(top) - t.rgb, t.a);\n}\n";
}

class FilterWorld {
 public:
  bool Start() {
    if (!GPU_GLCanStart() || !BenchDevice_Start("gl", kWidth, kHeight)) return false;
    GC_FreeAll();
    Bench_MakeCollectorRoots();
    g_CameraManager.StaticInit();

    DataFileWriter w;
    writeGameHeader(w, GameHeaderFields{});
    ShaderChunkFields fields;
    AddInvertFilter(fields);
    writeShaderChunk(w, fields);
    w.addStringTable();
    const std::vector<uint8_t> bytes = w.build();
    GameFileError error;
    if (!m_image.LoadBytes(bytes.data(), bytes.size(), "bench.win", &error)) return false;
    GameChunkWalker walker(m_image);
    GameChunk chunk;
    while (walker.Next(&chunk)) {
      if (chunk.Is("SHDR") && !Shader_LoadChunk(m_image, chunk, &error)) return false;
    }
    if (!Shader_Get(0) || Shader_Get(0)->ErrorText()) return false;

    m_fx.flags = 0;
    RValue_InitUndefined(&m_fx);
    if (!EffectsManager_CreateEffectInstance("_filter_bench", &m_fx)) return false;
    GC_AddToRoot(RValue_GetObject(&m_fx));
    m_host = static_cast<FilterHost*>(FX_GetHost(m_fx));
    RValue on;
    RValue_InitReal(&on, 1);
    m_host->SetProp("cvAffectsSingleLayerOnly", &on, 0);

    m_target = Surface_Create(kWidth, kHeight, -1, eSurfaceFormat_RGBA8);
    m_picture = Surface_Create(kWidth, kHeight, -1, eSurfaceFormat_RGBA8);
    if (m_target < 0 || m_picture < 0) return false;
    Graphics_SetDrawDepth(0);
    return true;
  }
  void Stop() {
    while (Surface_GetTarget() != -1) Surface_ResetTarget();
    g_EffectsManager.Cleanup();
    Surface_FreeAll();
    Shader_ResetUse();
    Shader_FreeAll();
    GC_FreeAll();
    GR_D3D_Shutdown();
  }

  // One frame into the target surface, waited for: the layer, filtered or not.
  void LayerFrame(bool filtered) {
    Surface_SetTarget(0, m_target);
    GR_Draw_Clear(0xFF402010u);
    if (filtered) Call(&FilterHost::LayerBegin);
    GR_Draw_Set_Alpha(1);
    for (int i = 0; i < kQuads; ++i) {
      const float x = float((i * 37) % (kWidth - 24)), y = float((i * 53) % (kHeight - 24));
      GR_Draw_Set_Colour(0x00FF00u + uint32_t(i & 0xFF));
      GR_Draw_Rectangle(x, y, x + 23, y + 23, 0);
    }
    if (filtered) Call(&FilterHost::LayerEnd);
    Finish();
  }

  // Cleared and `passes` full-screen textured passes drawn into the target,
  // waited for.
  void PassFrame(int passes) {
    Surface_SetTarget(0, m_target);
    GR_Draw_Clear(0xFF402010u);
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    GR_D3D_SetMatrices(identity, identity, identity);
    for (int pass = 0; pass < passes; ++pass) {
      Surface_DrawExt(m_picture, -1, 1, 2.0f / kWidth, -2.0f / kHeight, 0, 0xFFFFFF, 1);
    }
    Finish();
  }

 private:
  void Call(void (FilterHost::*method)()) {
    EventContextScope draw(0, 8, 0);
    (m_host->*method)();
  }
  void Finish() {
    Surface_ResetTarget();
    VertexBuilder_Flush();
    uint8_t pixel[4];
    GR_D3D_GetDevice()->ReadPixels({}, 0, 0, 1, 1, pixel, 4);  // waits for the frame
    g_EffectsManager.Step(nullptr);
  }

  GameImage m_image;
  RValue m_fx{};
  FilterHost* m_host = nullptr;
  int32_t m_target = -1, m_picture = -1;
};

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_LayerFilter_GL(benchmark::State& state) {
  FilterWorld world;
  if (!world.Start()) {
    state.SkipWithError("no OpenGL device or the filter shader did not build");
    world.Stop();
    return;
  }
  double plain = 0, filtered = 0, passes = 0, empty = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    world.LayerFrame(false);
    const auto t1 = std::chrono::steady_clock::now();
    world.LayerFrame(true);
    const auto t2 = std::chrono::steady_clock::now();
    world.PassFrame(2);
    const auto t3 = std::chrono::steady_clock::now();
    world.PassFrame(0);
    const auto t4 = std::chrono::steady_clock::now();
    plain += Seconds(t0, t1);
    filtered += Seconds(t1, t2);
    passes += Seconds(t2, t3);
    empty += Seconds(t3, t4);
  }
  const double n = double(state.iterations());
  const double pass = (passes - empty) / 2;
  state.counters["unfiltered_ms"] = plain / n * 1000.0;
  state.counters["filtered_ms"] = filtered / n * 1000.0;
  state.counters["pass_ms"] = pass / n * 1000.0;
  state.counters["extra_passes"] = pass > 0 ? (filtered - plain) / pass : 0.0;
  world.Stop();
}
BENCHMARK(BM_LayerFilter_GL)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace effects_bench
