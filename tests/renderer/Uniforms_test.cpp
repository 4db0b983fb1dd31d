// Game shader use on the recording device, with shaders written by the data
// file writer: the shader built-ins' argument errors, uniform and sampler
// lookups with the compilers' prefixes, uniform packing (vector arrays, kind-1
// matrices, buffers as sources), the built-in uniforms, and the pending shader
// made current once, just before the next batch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_ErrorReport.h"
#include "Buffer/Buffer_Manager.h"
#include "Function/Function_Families.h"
#include "Draw/Draw_Primitive.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Lights.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_Uniforms.h"
#include "RecordedFrame.h"
#include "ShaderFixtures.h"
#include "functions/BuiltinFixture.h"

namespace {

using builtintest::CallWithConsoles;
using builtintest::Value;

void RegisterShaderBuiltins() {
  static const bool registered = [] {
    Shader_RegisterFunctions();
    return true;
  }();
  (void)registered;
}

std::vector<float> Floats(const uint8_t* bytes, size_t count) {
  std::vector<float> out(count);
  std::memcpy(out.data(), bytes, count * 4);
  return out;
}

Value Numbers(const std::vector<double>& values) {
  std::vector<Value> elements(values.begin(), values.end());
  return Value::Array(elements);
}

// Shader 0: the inverting shader (vertex: u_depth, u_wvp in a block at slot 2;
// pixel: u_strength, u_invert in a block at slot 0, cv_BaseTexture at stage 1).
// Shader 1: the built-in uniforms as compilers name them, a float3 array, a
// matrix and an int, in a shader of `kind`.
// Shader 2: a vertex stage whose compile failed (its error text in the file).
ShaderChunkFields Shaders(int kind) {
  ShaderChunkFields fields;
  shaderfixture::AddInverting(fields, "sh_invert");

  ShaderEntryFields& b = fields.add("sh_builtins");
  b.kind = kind;
  b.attributes = {"in_Position", "in_Colour"};
  b.vertex = shaderfixture::VertexStage();
  b.vertex->buffers = {{"VertexGlobals", 2}, {"EngineGlobals", 3}};
  b.vertex->uniforms = {
      {"u_depth", 0, kShaderFieldFloat},
      {"u_wvp", 0, kShaderFieldFloatMatrix, 4, 4},
      {"_cv_Matrices", 1, kShaderFieldFloatMatrix, 4, 4, 5},
      {"cv_AmbientColour", 1, kShaderFieldFloat, 4},
      {"cv_Lights_Direction", 1, kShaderFieldFloat, 4, 1, 8},
      {"cv_Lights_Colour", 1, kShaderFieldFloat, 4, 1, 8},
      {"cv_Lights_PosRange", 1, kShaderFieldFloat, 4, 1, 8},
      {"_cv_LightingEnabled", 1, kShaderFieldInt},
  };
  b.pixel = shaderfixture::PixelStage();
  b.pixel->buffers = {{"PixelGlobals", 0}};
  b.pixel->uniforms = {
      {"u_points", 0, kShaderFieldFloat, 3, 1, 2},
      {"u_m", 0, kShaderFieldFloatMatrix, 4, 4},
      {"u_count", 0, kShaderFieldInt},
      {"u_strength", 0, kShaderFieldFloat},
      {"u_invert", 0, kShaderFieldFloat, 3},
  };
  b.pixel->samplers = {{"u_noise", 4}, {"sampler__cv_BaseTexture", 2}};
  b.pixel->code =
      "in vec4 v_colour;\n"
      "out vec4 o_colour;\n"
      "void main() { o_colour = texture(sampler__cv_BaseTexture, vec2(0.5)) * v_colour; }\n";

  ShaderEntryFields& broken = fields.add("sh_broken");
  broken.vertexText = "line 3: syntax error";
  return fields;
}

class ShaderUse : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    RegisterShaderBuiltins();
  }
  void TearDown() override {
    Shader_ResetUse();
    Shader_FreeAll();
    image.Free();
    RecordedFrame::TearDown();
  }

  void Load(int kind = 0) {
    const shaderfixture::ShaderFile file = shaderfixture::Write(Shaders(kind));
    ASSERT_EQ(shaderfixture::Load(image, file.bytes), "");
  }
  static ShaderProgram* ProgramOf(int shader) {
    const CShader* s = Shader_Get(shader);
    return s ? ShaderProgram_Get(s->m_nativeIndex) : nullptr;
  }
  // The current values of a uniform of a shader's program.
  static std::vector<float> UniformFloats(int shader, const char* name, size_t count) {
    const ShaderProgram* p = ProgramOf(shader);
    const int h = Shader_GetUniformIndex(Shader_Get(shader), name);
    if (!p || h < 0) return {};
    return Floats(p->uniforms[size_t(h)].data, count);
  }
  static int Handle(int shader, const char* name) { return Shader_GetUniformIndex(Shader_Get(shader), name); }

  // Queues one triangle of format 16 (position, colour).
  static void QueueTriangle() {
    uint8_t* v = VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, eVertexFormat_Colour, 3);
    std::memset(v, 0, 3 * 16);
  }

  GameImage image;
};

// ---------------------------------------------------------------------------
// Argument errors.

TEST_F(ShaderUse, BuiltinsRefuseBadArguments) {
  Load();
  const int buffer = BufferManager_CreateBuffer(16, 0, 1);
  ASSERT_GE(buffer, 0);
  ASSERT_TRUE(CallWithConsoles("shader_set", {Value(1)}).errors.empty());
  const int points = Handle(1, "u_points");
  const struct {
    const char* name;
    std::vector<Value> args;
    const char* error;
  } cases[] = {
      {"shader_set", {Value(3)}, "Illegal shader handle"},
      {"shader_set", {Value(-2)}, "Illegal shader handle"},
      {"shader_get_name", {Value(3)}, "Illegal shader index 3"},
      {"shader_get_name", {Value(-1)}, "Illegal shader index -1"},
      {"shader_is_compiled", {Value(7)}, "Illegal shader handle"},
      {"shader_get_uniform", {Value(-1), Value("u_depth")}, "Illegal shader handle"},
      {"shader_get_sampler_index", {Value(3), Value("u_noise")}, "Illegal shader handle"},
      {"shader_set_uniform_f_array", {Value(points), Value(1.0)}, "Illegal argument type"},
      {"shader_set_uniform_i_array", {Value(points), Value("1")}, "Illegal argument type"},
      {"shader_set_uniform_matrix_array", {Value(points), Value(0.0)}, "Illegal argument type"},
      {"shader_set_uniform_f_array", {Value(points), Value::Array({})}, "Illegal array count"},
      {"shader_set_uniform_i_array", {Value(points), Value::Array({})}, "Illegal array count"},
      {"shader_set_uniform_matrix_array", {Value(points), Numbers(std::vector<double>(15, 1.0))},
       "Illegal array count"},
      {"shader_set_uniform_f_array", {Value(points), Numbers({1, 2, 3, 4, 5, 6, 7})},
       "shader_set_uniform_f_array: Array too large for shader"},
      {"shader_set_uniform_i_array", {Value(points), Numbers({1, 2, 3, 4, 5, 6, 7})},
       "shader_set_uniform_i_array: Array too large for shader"},
      {"shader_set_uniform_f_buffer", {Value(points), Value(buffer + 40), Value(0), Value(1)},
       "Illegal Buffer Index"},
      {"shader_set_uniform_f_buffer", {Value(points), Value(buffer), Value(-4), Value(1)},
       "Illegal Buffer Offset -4"},
      {"shader_set_uniform_f_buffer", {Value(points), Value(buffer), Value(4), Value(4)},
       "Illegal Buffer Count 4. Trying to read outside of the buffer."},
      {"shader_set_uniform_f_buffer", {Value(points), Value(buffer), Value(0), Value(0)},
       "Illegal Buffer Count 0. Trying to read outside of the buffer."},
  };
  for (const auto& c : cases) {
    const std::vector<float> before = UniformFloats(1, "u_points", 7);
    const builtintest::CallOutcome out = CallWithConsoles(c.name, c.args);
    EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.name << ": " << out.errors;
    EXPECT_EQ(UniformFloats(1, "u_points", 7), before) << c.name;
    EXPECT_EQ(CallWithConsoles("shader_current", {}).result.Number(), 1) << c.name;
  }
  BufferManager_Delete(buffer);
}

// ---------------------------------------------------------------------------
// Lookups.

TEST_F(ShaderUse, LookupsAcceptTheCompilersPrefixes) {
  Load();
  const CShader* builtins = Shader_Get(1);
  ASSERT_NE(builtins, nullptr);
  const ShaderProgram* p = ProgramOf(1);
  ASSERT_NE(p, nullptr);
  const auto nameOf = [&](int h) { return h >= 0 ? p->uniforms[size_t(h)].name : std::string("-"); };
  EXPECT_EQ(nameOf(Shader_GetUniformIndex(builtins, "cv_Matrices")), "_cv_Matrices");
  EXPECT_EQ(nameOf(Shader_GetUniformIndex(builtins, "_cv_Matrices")), "_cv_Matrices");
  EXPECT_EQ(nameOf(Shader_GetUniformIndex(builtins, "cv_AmbientColour")), "cv_AmbientColour");
  EXPECT_EQ(Shader_GetUniformIndex(builtins, "cv_LightingEnabled"), builtins->m_lightingEnabledIndex);
  EXPECT_EQ(Shader_GetUniformIndex(builtins, "u_missing"), -1);
  EXPECT_EQ(Shader_GetUniformIndex(builtins, nullptr), -1);
  EXPECT_EQ(Shader_GetUniformIndex(nullptr, "u_depth"), -1);
  EXPECT_EQ(Shader_GetUniformIndex(Shader_Get(2), "u_depth"), -1);  // no program

  // Samplers give their stage, by name or with "sampler__".
  EXPECT_EQ(Shader_GetSamplerIndex(builtins, "u_noise"), 4);
  EXPECT_EQ(Shader_GetSamplerIndex(builtins, "cv_BaseTexture"), 2);
  EXPECT_EQ(Shader_GetSamplerIndex(builtins, "sampler__cv_BaseTexture"), 2);
  EXPECT_EQ(Shader_GetSamplerIndex(builtins, "BaseTexture"), -1);
  EXPECT_EQ(builtins->m_baseTextureStage, 2);

  // The same through the built-ins; a pixel uniform comes after the vertex
  // stage's.
  EXPECT_EQ(CallWithConsoles("shader_get_uniform", {Value(0), Value("u_strength")}).result.Number(), 2);
  EXPECT_EQ(CallWithConsoles("shader_get_uniform", {Value(0), Value("u_nothing")}).result.Number(), -1);
  EXPECT_EQ(CallWithConsoles("shader_get_sampler_index", {Value(1), Value("cv_BaseTexture")}).result.Number(), 2);
  EXPECT_EQ(CallWithConsoles("shader_get_name", {Value(1)}).result.Text(), "sh_builtins");
  EXPECT_EQ(CallWithConsoles("shader_is_compiled", {Value(0)}).result.Number(), 1);
  EXPECT_EQ(CallWithConsoles("shader_is_compiled", {Value(2)}).result.Number(), 0);
  EXPECT_EQ(CallWithConsoles("shaders_are_supported", {}).result.Number(), 1);
}

// ---------------------------------------------------------------------------
// Uniform writes.

// A pixel uniform's handle counts after the vertex stage's uniforms, and its
// value reaches the first pixel buffer, not the vertex stage's buffer of the
// same index.
TEST_F(ShaderUse, PixelUniformsLandInThePixelBuffer) {
  Load();
  ASSERT_TRUE(CallWithConsoles("shader_set", {Value(0)}).errors.empty());
  const double strength = CallWithConsoles("shader_get_uniform", {Value(0), Value("u_strength")}).result.Number();
  const double invert = CallWithConsoles("shader_get_uniform", {Value(0), Value("u_invert")}).result.Number();
  const double depth = CallWithConsoles("shader_get_uniform", {Value(0), Value("u_depth")}).result.Number();
  EXPECT_EQ(CallWithConsoles("shader_set_uniform_f", {Value(strength), Value(0.25)}).errors, "");
  EXPECT_EQ(CallWithConsoles("shader_set_uniform_f", {Value(invert), Value(1), Value(0.5), Value(2), Value(9)}).errors,
            "");
  EXPECT_EQ(CallWithConsoles("shader_set_uniform_i", {Value(depth), Value(-2.75)}).errors, "");
  QueueTriangle();
  VertexBuilder_Flush();

  ASSERT_EQ(rec->Draws().size(), 1u);
  const GPURecordedDraw& draw = rec->Draws()[0];
  EXPECT_EQ(draw.shader.id, ProgramOf(0)->program.id);
  const std::vector<uint8_t>* pixel = draw.Constants(GPUShaderStage::Pixel, 0);
  const std::vector<uint8_t>* vertex = draw.Constants(GPUShaderStage::Vertex, 2);
  ASSERT_TRUE(pixel && vertex);
  // u_strength at 0, u_invert (a vec3, so 16-aligned) at 16; the fifth value
  // of shader_set_uniform_f is ignored.
  EXPECT_EQ(Floats(pixel->data(), 8), (std::vector<float>{0.25f, 0, 0, 0, 1, 0.5f, 2, 0}));
  int32_t depthBits = 0;
  std::memcpy(&depthBits, vertex->data(), 4);
  EXPECT_EQ(depthBits, -2);  // truncated toward zero
}

// A game's shader places the vertices its own way: a filled circle set
// while one is pending is drawn as its fan of triangles (format 16), not as
// the quad the built-in circle program colours.
TEST_F(ShaderUse, FilledCirclesUnderAGameShaderKeepTheirTriangles) {
  Load();
  const struct {
    int shader;
    int stride;
    uint32_t count;
  } cases[] = {{0, 16, 72}, {-1, 24, 6}, {1, 16, 72}};
  for (const auto& c : cases) {
    Shader_SetPending(c.shader >= 0 ? Shader_Get(c.shader) : nullptr);
    VertexBuilder_Flush();
    rec->ClearRecording();
    GR_Draw_Circle(50, 50, 10, 0);
    VertexBuilder_Flush();
    ASSERT_EQ(rec->Draws().size(), 1u) << c.shader;
    EXPECT_EQ(rec->Draws()[0].stride, c.stride) << c.shader;
    EXPECT_EQ(rec->Draws()[0].count, c.count) << c.shader;
  }
}

// Vector arrays put each element in its own 16-byte register; whole elements
// only, and not past the uniform.
TEST_F(ShaderUse, Float3ArraysArePackedByRegister) {
  Load();
  Shader_SetPending(Shader_Get(1));
  Shader_ApplyCurrent();
  const int h = Handle(1, "u_points");
  ASSERT_GE(h, 0);
  ShaderProgram* p = ProgramOf(1);
  ASSERT_EQ(p->uniforms[size_t(h)].size, 28u);
  const float kFill = -1.0f;
  const struct {
    std::vector<float> values;
    std::vector<float> stored;  // bytes 0 to 27 of the uniform
    const char* message;
  } cases[] = {
      {{1, 2, 3, 4, 5, 6}, {1, 2, 3, kFill, 4, 5, 6}, ""},
      {{1, 2, 3}, {1, 2, 3, kFill, kFill, kFill, kFill}, ""},
      // What is left of a partial element follows the last whole one, in
      // that register's padding, which the shader never reads.
      {{1, 2, 3, 4}, {1, 2, 3, 4, kFill, kFill, kFill}, ""},
      {{1, 2}, {kFill, kFill, kFill, kFill, kFill, kFill, kFill},
       "Trying to set too little data for shader uniform u_points...\n"},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {kFill, kFill, kFill, kFill, kFill, kFill, kFill},
       "Trying to set too much data for shader uniform u_points...\n"},
  };
  for (const auto& c : cases) {
    const std::vector<float> fill(7, kFill);
    std::memcpy(p->uniforms[size_t(h)].data, fill.data(), 28);
    CaptureConsoles capture;
    ShaderProgram_WriteUniform(p, h, c.values.data(), uint32_t(c.values.size() * 4));
    EXPECT_EQ(Floats(p->uniforms[size_t(h)].data, 7), c.stored) << c.values.size() << " floats";
    EXPECT_EQ(capture.text, c.message) << c.values.size() << " floats";
  }
  // The register after the array belongs to the next uniform: untouched.
  EXPECT_EQ(p->uniforms[size_t(h + 1)].offset, 32u);
}

// A shader of kind 1 reads its float matrices transposed; other kinds take
// the engine's matrix as it is. Arrays give whole matrices only.
TEST_F(ShaderUse, MatricesOfKindOneAreTransposed) {
  std::vector<double> m(20);
  for (size_t i = 0; i < m.size(); ++i) m[i] = double(i);
  std::vector<float> rowMajor(16), transposed(16);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      rowMajor[size_t(r * 4 + c)] = float(r * 4 + c);
      transposed[size_t(c * 4 + r)] = float(r * 4 + c);
    }
  for (int kind : {0, 1}) {
    Shader_ResetUse();
    Shader_FreeAll();
    Load(kind);
    ASSERT_TRUE(CallWithConsoles("shader_set", {Value(1)}).errors.empty());
    const int h = Handle(1, "u_m");
    const builtintest::CallOutcome out = CallWithConsoles("shader_set_uniform_matrix_array", {Value(h), Numbers(m)});
    EXPECT_EQ(out.errors + out.console, "");
    EXPECT_EQ(UniformFloats(1, "u_m", 16), kind == 1 ? transposed : rowMajor) << "kind " << kind;
    // The 4 values after the first matrix went nowhere: u_count follows.
    EXPECT_EQ(UniformFloats(1, "u_count", 1), std::vector<float>{0.0f}) << "kind " << kind;

    // shader_set_uniform_matrix writes the world matrix.
    const float world[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1};
    GR_D3D_SetMatrix(eMatrix_World, world);
    CallWithConsoles("shader_set_uniform_matrix", {Value(h)});
    const std::vector<float> got = UniformFloats(1, "u_m", 16);
    EXPECT_EQ(got[12], kind == 1 ? 0.0f : 5.0f) << "kind " << kind;
    EXPECT_EQ(got[3], kind == 1 ? 5.0f : 0.0f) << "kind " << kind;
  }
}

// A buffer's 32-bit floats from an offset, as many as asked for, when they
// lie inside the buffer.
TEST_F(ShaderUse, UniformsFromABufferStayInsideIt) {
  Load();
  ASSERT_TRUE(CallWithConsoles("shader_set", {Value(1)}).errors.empty());
  const int index = BufferManager_CreateBuffer(16, 0, 1);
  ASSERT_GE(index, 0);
  IBuffer* buffer = BufferManager_Get(index);
  const float data[4] = {10, 20, 30, 40};
  for (int i = 0; i < 4; ++i) {
    Value v(double(data[i]));
    buffer->Poke(4 * i, eBuffer_F32, v.Raw());
  }
  const int points = Handle(1, "u_points");
  const builtintest::CallOutcome out =
      CallWithConsoles("shader_set_uniform_f_buffer", {Value(points), Value(index), Value(4), Value(3)});
  EXPECT_EQ(out.errors, "");
  EXPECT_EQ(UniformFloats(1, "u_points", 3), (std::vector<float>{20, 30, 40}));
  BufferManager_Delete(index);
}

// ---------------------------------------------------------------------------
// Making a shader current.

// The built-in uniforms get the engine's matrices, ambient colour, lights
// and lighting switch when the shader becomes current, and the matrices again
// whenever they change while it is.
TEST_F(ShaderUse, BuiltinUniformsFollowTheEngine) {
  Load();
  Lights_Reset();
  Lights_DefineAmbient(0x80000080u);  // its top byte reaches the shader as alpha
  Lights_DefineDirection(0, 0.0f, 0.0f, 2.0f, 0x4080FFu);
  Lights_Enable(0, true);
  Lights_DefinePoint(3, 10.0f, 20.0f, 30.0f, 40.0f, 0xFFFFFFu);
  Lights_Enable(3, true);
  Lights_DefinePoint(5, 1.0f, 2.0f, 3.0f, 4.0f, 0xFFFFFFu);  // defined, not enabled
  Lights_SetLighting(true);
  const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
  GR_D3D_SetMatrix(eMatrix_View, view);

  ASSERT_TRUE(CallWithConsoles("shader_set", {Value(1)}).errors.empty());
  const std::vector<float> matrices = UniformFloats(1, "cv_Matrices", 80);
  ASSERT_EQ(matrices.size(), 80u);
  for (int i = 0; i < eMatrix_Count; ++i) {
    EXPECT_EQ(std::vector<float>(matrices.begin() + 16 * i, matrices.begin() + 16 * (i + 1)),
              std::vector<float>(GR_D3D_GetMatrixPtr(i), GR_D3D_GetMatrixPtr(i) + 16))
        << "matrix " << i;
  }
  EXPECT_EQ(UniformFloats(1, "cv_AmbientColour", 4), (std::vector<float>{128 / 255.0f, 0, 0, 128 / 255.0f}));
  const std::vector<float> dir = UniformFloats(1, "cv_Lights_Direction", 32);
  const std::vector<float> colour = UniformFloats(1, "cv_Lights_Colour", 32);
  const std::vector<float> posRange = UniformFloats(1, "cv_Lights_PosRange", 32);
  EXPECT_EQ(std::vector<float>(dir.begin(), dir.begin() + 4), (std::vector<float>{0, 0, -1, 1}));
  EXPECT_EQ(std::vector<float>(dir.begin() + 12, dir.begin() + 16), (std::vector<float>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<float>(posRange.begin() + 12, posRange.begin() + 16), (std::vector<float>{10, 20, 30, 40}));
  EXPECT_EQ(std::vector<float>(colour.begin(), colour.begin() + 4), (std::vector<float>{1, 128 / 255.0f, 64 / 255.0f, 1}));
  EXPECT_EQ(std::vector<float>(colour.begin() + 20, colour.begin() + 24), (std::vector<float>{0, 0, 0, 0}));
  int32_t lighting = 0;
  std::memcpy(&lighting, ProgramOf(1)->uniforms[size_t(Handle(1, "cv_LightingEnabled"))].data, 4);
  EXPECT_EQ(lighting, 1);

  const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 3, 4, 0, 1};
  GR_D3D_SetMatrix(eMatrix_World, world);
  EXPECT_EQ(UniformFloats(1, "cv_Matrices", 48)[32 + 12], 3.0f);  // world is the third matrix
  Lights_Reset();
}

// Requests only take effect before the next batch: the batch queued under
// the old shader is drawn with it, the new shader is applied once, and
// requests that end where they started cost nothing.
TEST_F(ShaderUse, PendingShaderIsAppliedOnceBeforeTheNextBatch) {
  Load();
  QueueTriangle();
  Shader_SetPending(Shader_Get(0));
  Shader_SetPending(Shader_Get(1));
  Shader_SetPending(nullptr);  // back to the current one: nothing to do
  EXPECT_FALSE(g_ShaderDirty);
  EXPECT_EQ(g_VertexBatch.count, 3u);
  EXPECT_TRUE(rec->Draws().empty());

  Shader_SetPending(Shader_Get(0));
  EXPECT_TRUE(g_ShaderDirty);
  EXPECT_EQ(g_VertexBatch.count, 3u);  // still queued: the request waits
  QueueTriangle();                     // the old batch is drawn, the shader applied
  QueueTriangle();                     // same batch, no second apply
  EXPECT_EQ(g_CurrentShader, Shader_Get(0));
  VertexBuilder_Flush();

  ASSERT_EQ(rec->Draws().size(), 2u);
  EXPECT_NE(rec->Draws()[0].shader.id, ProgramOf(0)->program.id);  // a built-in shader
  EXPECT_EQ(rec->Draws()[1].shader.id, ProgramOf(0)->program.id);
  EXPECT_EQ(rec->Draws()[1].count, 6u);
  EXPECT_EQ(VertexBuilder_GetBaseTextureStage(), 1);  // its cv_BaseTexture

  // shader_current answers the request before anything is drawn; shader_set
  // of the current shader and shader_set(-1) with none pending draw nothing.
  const size_t draws = rec->Draws().size();
  CallWithConsoles("shader_set", {Value(1)});
  EXPECT_EQ(CallWithConsoles("shader_current", {}).result.Number(), 1);
  CallWithConsoles("shader_reset", {});
  EXPECT_EQ(CallWithConsoles("shader_current", {}).result.Number(), -1);
  EXPECT_EQ(g_CurrentShader, nullptr);
  EXPECT_EQ(VertexBuilder_GetBaseTextureStage(), 0);
  QueueTriangle();
  CallWithConsoles("shader_set", {Value(-1)});
  EXPECT_EQ(g_VertexBatch.count, 3u);  // nothing changed, nothing drawn
  EXPECT_EQ(rec->Draws().size(), draws);
}

// Reading the shader chunk again replaces the records: the shader in use and
// the one asked for go with them, and drawing falls back to the built-in
// shaders.
TEST_F(ShaderUse, ReplacedShaderTableLeavesNoShaderInUse) {
  Load();
  CallWithConsoles("shader_set", {Value(0)});
  Shader_SetPending(Shader_Get(1));
  Load();
  EXPECT_EQ(g_CurrentShader, nullptr);
  EXPECT_EQ(g_PendingShader, nullptr);
  EXPECT_FALSE(g_ShaderDirty);
  EXPECT_EQ(CallWithConsoles("shader_current", {}).result.Number(), -1);
  QueueTriangle();
  VertexBuilder_Flush();
  ASSERT_EQ(rec->Draws().size(), 1u);
  EXPECT_NE(rec->Draws()[0].shader.id, ProgramOf(0)->program.id);
}

// A shader whose stage did not compile raises its error text under the
// shader compilation heading when it is made current.
TEST_F(ShaderUse, ShaderWithAnErrorIsReportedWhenMadeCurrent) {
  Load();
  const builtintest::CallOutcome out = CallWithConsoles("shader_set", {Value(2)});
  EXPECT_NE(out.errors.find("FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_broken"), std::string::npos)
      << out.errors;
  EXPECT_NE(out.errors.find("line 3: syntax error"), std::string::npos) << out.errors;
  EXPECT_NE(ErrorContext_Get().eventType, ERROR_EVENT_SHADER);  // later errors are not shader errors
  EXPECT_FALSE(Shader_SetUniformF(0, 1, std::vector<double>{1.0}.data()));  // no program
}

// ---------------------------------------------------------------------------
// Texture stages.

// -1 unbinds a stage; a number that names no texture (not a slot, not a live
// page entry) leaves it as it is, as does a stage outside 0 to 7.
TEST_F(ShaderUse, TextureSetStageTakesOnlyTexturesItCanResolve) {
  std::vector<uint8_t> pixels(4 * 4 * 4, 0xFF);
  D3DTexture* texture =
      Track(GR_Texture_CreateFromPixels(pixels.data(), int32_t(pixels.size()), 4, 4, nullptr, eSurfaceFormat_RGBA8));
  GR_Texture_SetStage(1, texture);
  ASSERT_EQ(GR_Texture_GetStage(1), texture);
  const struct {
    const char* what;
    Value stage, value;
    D3DTexture* after;
  } cases[] = {
      {"forged handle", Value(1), Value::Int64(kTextureEntryHandleBase + 12345), texture},
      {"slot past the table", Value(1), Value(g_TextureCount + 5), texture},
      {"stage out of range", Value(9), Value(-1), texture},
      {"no texture", Value(1), Value(-1), nullptr},
  };
  for (const auto& c : cases) {
    const builtintest::CallOutcome out = CallWithConsoles("texture_set_stage", {c.stage, c.value});
    EXPECT_EQ(out.errors, "") << c.what;
    EXPECT_EQ(GR_Texture_GetStage(1), c.after) << c.what;
  }
  EXPECT_EQ(CallWithConsoles("texture_get_texel_width", {Value(-1)}).result.Number(), 1.0);
  EXPECT_EQ(CallWithConsoles("texture_get_texel_height", {Value::Int64(kTextureEntryHandleBase + 12345)}).result.Number(),
            1.0);
}

}  // namespace
