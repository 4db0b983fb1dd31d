// Draw calls per second through the graphics devices, the way the renderer
// submits them: small batches written into a dynamic vertex buffer ring, one
// draw each, a frame of 100 draws finished by a one-pixel read-back (so the
// OpenGL device's queued work is really done). The OpenGL device runs headless
// (Mesa's llvmpipe here); the null device shows the cost of the call path alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "GPU/GPU.h"
#include "GPU/gl/GPU_GL.h"

namespace gpu_bench {
namespace {

constexpr int kDrawsPerFrame = 100;
constexpr uint32_t kRingBytes = 1 << 20;

struct Vertex {
  float x, y, z;
  uint8_t r, g, b, a;
};

const char* const kVS = R"(
uniform mat4 u_matrix;
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_colour;
void main() { gl_Position = u_matrix * vec4(in_Position, 1.0); v_colour = in_Colour; })";
const char* const kFS = R"(
in vec4 v_colour;
out vec4 colour;
void main() { colour = v_colour; })";

struct Scene {
  std::unique_ptr<IGPUDevice> gpu;
  GPUShaderId shader;
  GPULayoutId layout;
  GPUBufferId ring;
  int matrix = -1;
  uint32_t ringAt = 0;
  std::vector<Vertex> batch;

  bool Start(std::unique_ptr<IGPUDevice> device, int quadsPerBatch) {
    gpu = std::move(device);
    GPUDeviceDesc desc;
    desc.width = 256;
    desc.height = 256;
    desc.vsync = false;
    if (!gpu->Init(desc)) return false;
    const GPUAttributeBinding bindings[] = {{"in_Position", GPUSemantic::Position, 0},
                                            {"in_Colour", GPUSemantic::Colour, 0}};
    GPUShaderDesc sd{kVS, kFS, bindings, 2};
    shader = gpu->CreateShader(sd, nullptr);
    const GPUVertexElement elements[] = {{GPUSemantic::Position, 0, GPUElementType::Float3, 0},
                                         {GPUSemantic::Colour, 0, GPUElementType::Colour, 12}};
    layout = gpu->CreateVertexLayout({elements, 2, 16});
    ring = gpu->CreateVertexBuffer(kRingBytes, GPUBufferUsage::Dynamic, nullptr);
    matrix = gpu->GetUniformLocation(shader, "u_matrix");
    GPUBlendState blend;
    gpu->SetBlendState(blend);
    gpu->SetShader(shader);
    // Small sprites scattered over the target, 16 x 16 pixels each.
    for (int q = 0; q < quadsPerBatch; ++q) {
      const float x = -1.0f + static_cast<float>((q * 37) % 240) / 128.0f;
      const float y = 1.0f - static_cast<float>((q * 53) % 240) / 128.0f;
      const float s = 0.125f;
      const Vertex tl{x, y, 0.5f, 255, 128, 0, 200}, tr{x + s, y, 0.5f, 255, 128, 0, 200};
      const Vertex bl{x, y - s, 0.5f, 0, 128, 255, 200}, br{x + s, y - s, 0.5f, 0, 128, 255, 200};
      batch.insert(batch.end(), {tl, tr, bl, bl, tr, br});
    }
    return shader && layout && ring;
  }

  // One batch: written at the ring's next free place (a discard when it wraps), then drawn.
  void DrawBatch(bool newMatrix, int draw) {
    const uint32_t bytes = static_cast<uint32_t>(batch.size() * sizeof(Vertex));
    GPUWriteMode mode = GPUWriteMode::NoOverwrite;
    if (ringAt + bytes > kRingBytes) {
      ringAt = 0;
      mode = GPUWriteMode::Discard;
    }
    gpu->WriteVertexBuffer(ring, ringAt, batch.data(), bytes, mode);
    if (newMatrix) {
      const float offset = static_cast<float>(draw % 7) * 0.01f;
      const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, offset, -offset, 0, 1};
      gpu->SetUniformMatrices(shader, matrix, 1, m);
    }
    gpu->SetVertexBuffer(ring, layout, ringAt);
    gpu->Draw(GPUPrimitive::TriangleList, 0, static_cast<uint32_t>(batch.size()));
    ringAt += bytes;
  }
};

void RunFrames(benchmark::State& state, std::unique_ptr<IGPUDevice> device) {
  const int quads = static_cast<int>(state.range(0));
  const bool newMatrix = state.range(1) != 0;
  Scene scene;
  if (!scene.Start(std::move(device), quads)) {
    state.SkipWithError("the graphics device does not start");
    return;
  }
  const float clear[4] = {0, 0, 0, 1};
  uint8_t pixel[4];
  const auto frame = [&] {
    scene.gpu->Clear(GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH, clear, 1.0f, 0);
    for (int d = 0; d < kDrawsPerFrame; ++d) scene.DrawBatch(newMatrix, d);
    scene.gpu->ReadPixels({}, 0, 0, 1, 1, pixel, 4);
    benchmark::DoNotOptimize(pixel);
  };
  frame();  // the driver compiles its shader variants on first use
  for (auto _ : state) frame();
  state.SetItemsProcessed(state.iterations() * kDrawsPerFrame);  // draws per second
}

void BM_GLDrawCalls(benchmark::State& state) {
  if (!GPU_GLCanStart()) {
    state.SkipWithError("no headless OpenGL context");
    return;
  }
  GPUGLOptions options;
  options.headless = true;
  RunFrames(state, std::make_unique<GPUGL>(options));
}

void BM_NullDrawCalls(benchmark::State& state) { RunFrames(state, GPU_CreateNullDevice()); }

// Arguments: quads per batch, whether each draw sets a new matrix uniform.
// The OpenGL device's rasteriser works on threads of its own: wall-clock time.
BENCHMARK(BM_GLDrawCalls)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({16, 0})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_NullDrawCalls)->Args({1, 0})->Args({16, 1})->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace gpu_bench
