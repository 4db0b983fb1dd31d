// Game shaders on the null device (the engine's own cost, no driver):
//
// - BM_GameShaderSwitch: a draw's shader set-up alternating between two game
//   programs (ShaderProgram_Bind: the layout cache hit, the shader, the
//   constant buffers bound, none dirty).
// - BM_BuiltinShaderSwitch: the baseline, the built-in path's set-up for the
//   same draw alternating between two built-in programs (shader and layout).
// - BM_UniformWriteUpload: a 16-byte uniform written into the shadow copy and
//   its buffer uploaded and bound before the next draw.
// - BM_DirectConstantWrite: the baseline, the same 16 bytes written straight
//   into a device constant buffer and bound.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ShaderChunk.h"
#include "GPU/GPU.h"
#include "Renderer/Renderer_BuiltinShaders.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Shader.h"

namespace shader_bench {
namespace {

// Two game shaders read from a written chunk on a started null device.
class ShaderBenchSetup {
 public:
  bool Start() {
    static DummyConsole quiet;
    g_pDebugConsole = &quiet;
    GR_D3D_Shutdown();
    setenv("CORVID_GPU", "null", 1);
    const bool ok = GR_D3D_Init(nullptr, 64, 64, 0);
    unsetenv("CORVID_GPU");
    if (!ok) return false;
    ShaderChunkFields fields;
    for (const char* name : {"sh_a", "sh_b"}) {
      ShaderEntryFields& e = fields.add(name);
      e.attributes = {"in_Position", "in_Colour", "in_TexCoord"};
      e.vertex.emplace();
      e.vertex->inputs = {{"POSITION"}, {"COLOR"}, {"TEXCOORD"}};
      e.vertex->buffers = {{"VertexGlobals", 1}};
      e.vertex->uniforms = {{"u_matrix", 0, kShaderFieldFloatMatrix, 4, 4}};
      e.vertex->code = "void main() {}";
      e.pixel.emplace();
      e.pixel->buffers = {{"PixelGlobals", 0}};
      e.pixel->uniforms = {{"u_colour", 0, kShaderFieldFloat, 4}};
      e.pixel->code = "void main() {}";
    }
    DataFileWriter w;
    writeGameHeader(w, GameHeaderFields{});
    writeShaderChunk(w, fields);
    w.addStringTable();
    const std::vector<uint8_t> bytes = w.build();
    GameFileError error;
    if (!image.LoadBytes(bytes.data(), bytes.size(), "bench.win", &error)) return false;
    GameChunkWalker walker(image);
    GameChunk chunk;
    while (walker.Next(&chunk) && !chunk.Is("SHDR")) {
    }
    if (!Shader_LoadChunk(image, chunk, &error)) return false;
    for (int i = 0; i < 2; ++i) programs[i] = ShaderProgram_Get(Shader_Get(i)->m_nativeIndex);
    buffer = GR_D3D_GetDevice()->CreateVertexBuffer(4096, GPUBufferUsage::Dynamic, nullptr);
    return programs[0] && programs[1] && buffer;
  }
  ~ShaderBenchSetup() {
    Shader_FreeAll();
    GR_D3D_Shutdown();
  }

  GameImage image;
  ShaderProgram* programs[2] = {};
  GPUBufferId buffer;
};

void BM_GameShaderSwitch(benchmark::State& state) {
  ShaderBenchSetup s;
  if (!s.Start()) return state.SkipWithError("no null device or shaders");
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ShaderProgram_Bind(s.programs[i], 24, s.buffer, 0));
    i ^= 1;
  }
}
BENCHMARK(BM_GameShaderSwitch);

void BM_BuiltinShaderSwitch(benchmark::State& state) {
  ShaderBenchSetup s;
  if (!s.Start()) return state.SkipWithError("no null device or shaders");
  IGPUDevice* device = GR_D3D_GetDevice();
  const GPUVertexElement elements[] = {{GPUSemantic::TexCoord, 0, GPUElementType::Float2, 0},
                                       {GPUSemantic::Colour, 0, GPUElementType::Colour, 8},
                                       {GPUSemantic::Position, 0, GPUElementType::Float3, 12}};
  const GPULayoutId layout = device->CreateVertexLayout({elements, 3, 24});
  const GPUShaderId shaders[2] = {BuiltinShaders_Get(BuiltinShader::Textured),
                                  BuiltinShaders_Get(BuiltinShader::Untextured)};
  int i = 0;
  for (auto _ : state) {
    device->SetVertexBuffer(s.buffer, layout, 0);
    device->SetShader(shaders[i]);
    i ^= 1;
  }
}
BENCHMARK(BM_BuiltinShaderSwitch);

void BM_UniformWriteUpload(benchmark::State& state) {
  ShaderBenchSetup s;
  if (!s.Start()) return state.SkipWithError("no null device or shaders");
  ShaderProgram* p = s.programs[0];
  const ShaderUniform& u = p->uniforms[1];
  float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  for (auto _ : state) {
    colour[0] += 1.0f;
    std::memcpy(u.data, colour, sizeof colour);
    p->buffers[static_cast<size_t>(u.buffer)].dirty = true;
    ShaderProgram_ApplyConstants(p);
  }
}
BENCHMARK(BM_UniformWriteUpload);

void BM_DirectConstantWrite(benchmark::State& state) {
  ShaderBenchSetup s;
  if (!s.Start()) return state.SkipWithError("no null device or shaders");
  IGPUDevice* device = GR_D3D_GetDevice();
  const GPUConstantBufferId vertex = device->CreateConstantBuffer(64);
  const GPUConstantBufferId pixel = device->CreateConstantBuffer(16);
  float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  for (auto _ : state) {
    colour[0] += 1.0f;
    device->WriteConstantBuffer(pixel, 0, colour, sizeof colour);
    device->SetConstantBuffer(GPUShaderStage::Vertex, 1, vertex);
    device->SetConstantBuffer(GPUShaderStage::Pixel, 0, pixel);
  }
}
BENCHMARK(BM_DirectConstantWrite);

}  // namespace

}  // namespace shader_bench
