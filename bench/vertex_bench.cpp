// Vertex buffers: the element writers and submits.
//
// - BM_VertexWrite/checked and /unchecked: 1,000 vertices of position, colour
//   and texture coordinate written through the registered built-ins, called
//   by index as compiled code calls them; /checked with the bodies registered
//   at start-up, /unchecked with the release-mode ones. Items are elements.
//   The unchecked writers should be at least three times as fast.
// - BM_VertexSubmit/0 (unfrozen) and /1 (frozen): one 100,000-vertex
//   triangle list drawn on the OpenGL device (llvmpipe without a GPU) into a
//   256 x 256 target, waited for with a one-pixel read. Unfrozen buffers are
//   copied through the vertex builder's batch; a frozen one is drawn from its
//   own device buffer (in runs of 16,383 vertices, as the batches are: one
//   draw of all 100,000 made llvmpipe allocate and fault in memory for every
//   vertex each time, three to four times slower) and should be at least as
//   fast. Items are vertices.
//   llvmpipe rasterises on one thread (LP_NUM_THREADS=1 unless set), as in
//   the pixel tests: its worker threads would otherwise compete for the one
//   core a benchmark is pinned to and swamp the difference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "BenchDevice.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Families.h"
#include "Draw/Draw_VertexBuffer.h"
#include "Renderer/Renderer_VertexFormat.h"
#include "Renderer/Renderer_Matrix.h"

namespace {

[[maybe_unused]] const bool kVBenchRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kVertices = 1000;

void VBenchRegister() {
  static const bool done = [] {
    VertexFormat_RegisterFunctions();
    VertexBuffer_RegisterFunctions();
    return true;
  }();
  (void)done;
}

int32_t VBenchIndex(const char* name) {
  int32_t id = -1;
  Function_Find(name, &id);
  return id;
}

// Calls a built-in by index with number arguments (the first a handle).
struct VBenchCall {
  int32_t index;
  std::vector<RValue> values;
  std::vector<RValue*> argv;
  VBenchCall(const char* name, RValue handle, std::vector<double> numbers) : index(VBenchIndex(name)) {
    values.push_back(handle);
    for (double n : numbers) {
      RValue v;
      v.flags = 0;
      RValue_InitReal(&v, n);
      values.push_back(v);
    }
    for (RValue& v : values) argv.push_back(&v);
  }
  void operator()(RValue* result) {
    Function_CallByIndex(nullptr, nullptr, result, int32_t(argv.size()), index, argv.data());
  }
  // The body alone, without the registry's call (argument copies, the
  // current built-in's bookkeeping).
  void Body(RValue* result) {
    if (!fn) Function_GetInfo(index, nullptr, &fn, nullptr);
    fn(result, nullptr, nullptr, int32_t(values.size()), values.data());
  }
  TBuiltinFunction fn = nullptr;
};

RValue VBenchRef(int32_t code, int32_t index) {
  RValue v;
  v.flags = 0;
  RValue_InitRef(&v, code, index);
  return v;
}

// A position, colour and texture coordinate format.
int32_t VBenchFormat() {
  VertexFormat_Begin();
  VertexFormat_Add(eVertexType_Float2, eVertexUsage_Position);
  VertexFormat_Add(eVertexType_Colour, eVertexUsage_Colour);
  VertexFormat_Add(eVertexType_Float2, eVertexUsage_TexCoord);
  return VertexFormat_End();
}

void BM_VertexWrite(benchmark::State& state) {
  VBenchRegister();
  const bool checked = state.range(0) == 0;
  VertexBuffer_SelectAccessors(checked);
  const int32_t format = VBenchFormat();
  const int32_t index = VertexBuffer_Create(kVertices * 20);
  VertexBufferRecord* record = VertexBuffer_Get(index);
  const RValue handle = VBenchRef(kRefType_VertexBuffer, index);
  VBenchCall position("vertex_position", handle, {10, 20});
  VBenchCall colour("vertex_colour", handle, {0xFF8040, 1});
  VBenchCall texcoord("vertex_texcoord", handle, {0.25, 0.75});
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  const bool body = state.range(1) != 0;
  for (auto _ : state) {
    VertexBuffer_Begin(record, VertexFormat_Find(format));
    if (body) {
      for (int i = 0; i < kVertices; ++i) {
        position.Body(&result);
        colour.Body(&result);
        texcoord.Body(&result);
      }
    } else {
      for (int i = 0; i < kVertices; ++i) {
        position(&result);
        colour(&result);
        texcoord(&result);
      }
    }
    benchmark::DoNotOptimize(record->m_pData);
  }
  if (record->m_VertexCount != kVertices) state.SkipWithError("the vertices were not all written");
  state.SetItemsProcessed(state.iterations() * kVertices * 3);
  VertexBuffer_SelectAccessors(true);
  VertexBuffer_Delete(index);
  VertexFormat_Delete(format);
}
BENCHMARK(BM_VertexWrite)->ArgNames({"unchecked", "body"})->ArgsProduct({{0, 1}, {0, 1}});

void BM_VertexSubmit(benchmark::State& state) {
  constexpr int kSize = 256, kCount = 100000;
  if (!BenchDevice_Start("gl", kSize, kSize)) {
    state.SkipWithError("no OpenGL device");
    return;
  }
  GR_D3D_SetView(0, 0, kSize, kSize, 0);
  VertexFormat_Begin();
  VertexFormat_Add(eVertexType_Float2, eVertexUsage_Position);
  VertexFormat_Add(eVertexType_Colour, eVertexUsage_Colour);
  const int32_t format = VertexFormat_End();
  const int32_t index = VertexBuffer_Create(kCount * 12);
  VertexBufferRecord* record = VertexBuffer_Get(index);
  VertexBuffer_Begin(record, VertexFormat_Find(format));
  // Small triangles over the target, so the cost is in the vertices.
  struct V {
    float x, y;
    uint32_t colour;
  };
  auto* v = reinterpret_cast<V*>(record->m_pData);
  for (int i = 0; i < kCount; ++i) {
    const float x = float((i / 3 * 7) % kSize), y = float((i / 3 * 13) % kSize);
    v[i] = V{x + float(i % 3 == 1) * 2, y + float(i % 3 == 2) * 2, 0xFF00FF00u};
  }
  record->m_VertexCount = kCount;
  record->m_WritePos = kCount * 12;
  VertexBuffer_End(record);
  if (state.range(0) && VertexBuffer_Freeze(record) != 0) state.SkipWithError("the buffer did not freeze");
  uint32_t pixel = 0;
  for (auto _ : state) {
    VertexBuffer_Submit(index, ePrim_TriangleList, -1, 0, -1);
    VertexBuilder_Flush();
    GR_D3D_GetDevice()->ReadPixels(GPUTextureId{}, 0, 0, 1, 1, &pixel, 4);
    VertexBuilder_EndFrame();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
  VertexBuffer_Delete(index);
  VertexFormat_Delete(format);
  VertexBuilder_ReleaseAll();
  GR_Texture_FreeBuiltins();
  GR_D3D_Shutdown();
}
BENCHMARK(BM_VertexSubmit)->ArgName("frozen")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
