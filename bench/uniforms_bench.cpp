// Game shaders on the null device: what a uniform write and a shader switch
// cost the CPU.
//
// - BM_UniformSet: one uniform write of the current shader. Argument 0: a
//   float4 through Shader_SetUniformF (a plain copy into the shadow buffer);
//   1: a float3[8] array through Shader_SetUniformFArray (each element moved
//   to its own register); 2: the whole built-in path of shader_set_uniform_f
//   (argument reading, the batch flush check, the write).
// - BM_Switch/shaders:1: a quad drawn, alternating between two game shaders:
//   the batch submitted, the new shader made current (its built-in uniforms
//   written: 5 matrices, ambient colour, 8 lights, the lighting switch), its
//   dirty buffers uploaded with the draw.
// - BM_Switch/shaders:0: the baseline: the same quads alternating between two
//   textures under the built-in shaders, the batch break without a shader
//   change.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchDevice.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ShaderChunk.h"
#include "Function/Function_Families.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"

namespace uniforms_bench {
namespace {

struct QuadVertex {  // format 24
  float u, v;
  uint32_t colour;
  float x, y, z;
};

// Two shaders with the engine's built-in uniforms and a few of their own.
ShaderEntryFields& AddShader(ShaderChunkFields& fields, const char* name) {
  ShaderEntryFields& e = fields.add(name);
  e.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
  e.vertex.emplace();
  e.vertex->inputs = {{"POSITION", 0}, {"COLOR", 0}, {"TEXCOORD", 0}};
  e.vertex->buffers = {{"EngineGlobals", 0}};
  e.vertex->uniforms = {
      {"cv_Matrices", 0, kShaderFieldFloatMatrix, 4, 4, 5},
      {"cv_AmbientColour", 0, kShaderFieldFloat, 4},
      {"cv_Lights_Direction", 0, kShaderFieldFloat, 4, 1, 8},
      {"cv_Lights_Colour", 0, kShaderFieldFloat, 4, 1, 8},
      {"cv_Lights_PosRange", 0, kShaderFieldFloat, 4, 1, 8},
      {"cv_LightingEnabled", 0, kShaderFieldInt},
  };
  e.vertex->code =
      "in vec3 in_Position;\nin vec4 in_Colour;\nin vec2 in_TextureCoord;\n"
      "out vec2 v_uv;\nout vec4 v_colour;\n"
      "void main() { v_uv = in_TextureCoord; v_colour = in_Colour;\n"
      "  gl_Position = cv_Matrices[4] * vec4(in_Position, 1.0); }\n";
  e.pixel.emplace();
  e.pixel->buffers = {{"PixelGlobals", 0}};
  e.pixel->uniforms = {{"u_tint", 0, kShaderFieldFloat, 4}, {"u_points", 0, kShaderFieldFloat, 3, 1, 8}};
  e.pixel->samplers = {{"cv_BaseTexture", 0}};
  e.pixel->code =
      "in vec2 v_uv;\nin vec4 v_colour;\nout vec4 o_colour;\n"
      "void main() { o_colour = texture(cv_BaseTexture, v_uv) * v_colour * u_tint + vec4(u_points[7], 0.0); }\n";
  return e;
}

// The renderer on the null device with the two shaders read from a written
// data file and two 16 x 16 textures.
class ShaderScene {
 public:
  bool Start() {
    if (!BenchDevice_Start("null", 640, 480)) return false;
    GR_D3D_SetView(0, 0, 640, 480, 0);
    std::vector<uint8_t> pixels(16 * 16 * 4, 0x80);
    for (D3DTexture*& t : m_textures) {
      t = GR_Texture_CreateFromPixels(pixels.data(), int32_t(pixels.size()), 16, 16, nullptr, eSurfaceFormat_RGBA8);
      GR_Texture_Prefetch(t);
    }

    ShaderChunkFields fields;
    AddShader(fields, "sh_a");
    AddShader(fields, "sh_b");
    DataFileWriter w;
    writeGameHeader(w, GameHeaderFields{});
    writeShaderChunk(w, fields);
    w.addStringTable();
    const std::vector<uint8_t> bytes = w.build();
    GameFileError error;
    if (!m_image.LoadBytes(bytes.data(), bytes.size(), "shaders.win", &error)) return false;
    GameChunkWalker walker(m_image);
    GameChunk chunk;
    while (walker.Next(&chunk)) {
      if (chunk.Is("SHDR")) return Shader_LoadChunk(m_image, chunk, &error) && Shader_Get(1);
    }
    return false;
  }
  ~ShaderScene() {
    VertexBuilder_Flush();
    Shader_ResetUse();
    Shader_FreeAll();
    for (D3DTexture* t : m_textures) GR_Texture_Free(t);
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }
  D3DTexture* Texture(int i) const { return m_textures[i]; }

 private:
  GameImage m_image;
  D3DTexture* m_textures[2] = {};
};

void DrawQuad(D3DTexture* texture, int q) {
  auto* v = reinterpret_cast<QuadVertex*>(VertexBuilder_AllocVerts(ePrim_TriangleList, texture, 24, 6));
  const float x = float(q % 600), y = float(q % 440);
  const QuadVertex tl{0, 0, ~0u, x, y, 0}, tr{1, 0, ~0u, x + 16, y, 0};
  const QuadVertex bl{0, 1, ~0u, x, y + 16, 0}, br{1, 1, ~0u, x + 16, y + 16, 0};
  v[0] = tl, v[1] = tr, v[2] = bl, v[3] = bl, v[4] = tr, v[5] = br;
}

void BM_UniformSet(benchmark::State& state) {
  ShaderScene scene;
  if (!scene.Start()) {
    state.SkipWithError("the shaders could not be made on the null device");
    return;
  }
  Shader_SetPending(Shader_Get(0));
  Shader_ApplyCurrent();
  const int tint = Shader_GetUniformIndex(Shader_Get(0), "u_tint");
  const int points = Shader_GetUniformIndex(Shader_Get(0), "u_points");
  const double values[4] = {0.5, 0.25, 1.0, 1.0};
  std::vector<float> array(24, 0.5f);
  Shader_RegisterFunctions();
  int32_t id = -1;
  Function_Find("shader_set_uniform_f", &id);
  RValue args[5], result;
  RValue* argv[5];
  RValue_InitReal(&args[0], tint);
  for (int i = 1; i < 5; ++i) RValue_InitReal(&args[i], values[i - 1]);
  for (int i = 0; i < 5; ++i) argv[i] = &args[i];
  RValue_InitUndefined(&result);
  const int64_t mode = state.range(0);
  for (auto _ : state) {
    if (mode == 0) {
      benchmark::DoNotOptimize(Shader_SetUniformF(tint, 4, values));
    } else if (mode == 1) {
      benchmark::DoNotOptimize(Shader_SetUniformFArray(points, 24, array.data()));
    } else {
      Function_CallByIndex(nullptr, nullptr, &result, 5, id, argv);
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Argument: 1 switches shaders between quads, 0 switches textures.
void BM_Switch(benchmark::State& state) {
  ShaderScene scene;
  if (!scene.Start()) {
    state.SkipWithError("the shaders could not be made on the null device");
    return;
  }
  const bool shaders = state.range(0) != 0;
  CShader* pair[2] = {Shader_Get(0), Shader_Get(1)};
  int q = 0;
  for (auto _ : state) {
    const int which = q & 1;
    if (shaders) {
      Shader_SetPending(pair[which]);
      DrawQuad(scene.Texture(0), q);
    } else {
      DrawQuad(scene.Texture(which), q);
    }
    if (++q == 2000) {
      q = 0;
      VertexBuilder_Flush();
      VertexBuilder_EndFrame();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_UniformSet)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_Switch)->ArgName("shaders")->Arg(1)->Arg(0);

}  // namespace

}  // namespace uniforms_bench
