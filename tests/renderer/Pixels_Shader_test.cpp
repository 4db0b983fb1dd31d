// Game shaders on the OpenGL device (headless, llvmpipe): a writer-made
// inverting shader drawn pixel for pixel (attributes by name, the uniform
// blocks at their slots with the values of the shadow copies, the base
// texture at its stage); the writer's std140 offsets for every kind of
// uniform agree with the linked program; and the programs the device refuses
// (compile errors, offsets or block sizes that differ from the uniform table)
// with the error text of their stage and the device's reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "Renderer/Renderer_StateObjects.h"
#include "ShaderFixtures.h"
#include "support/CaptureConsoles.h"

namespace {

// The last argument 0 leaves a thread count already in the environment alone. As a namespace-scope
// initialiser the call runs before main, so it is in place before a test can start a GL context.
[[maybe_unused]] const bool kShaderOneRasterThread = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kShaderPixelsSize = 8;

// Must stay four bytes in r, g, b, a order: its address goes straight to texture uploads and
// read-backs with a row pitch of 4, and it is also the colour of a vertex.
struct ShaderPixel {
  uint8_t r, g, b, a;
  friend bool operator==(const ShaderPixel&, const ShaderPixel&) = default;
};
// The casts matter, since a uint8_t would stream as a character and make failure messages
// unreadable.
std::ostream& operator<<(std::ostream& out, const ShaderPixel& p) {
  return out << "(" << int(p.r) << ", " << int(p.g) << ", " << int(p.b) << ", " << int(p.a) << ")";
}

// Three floats and four colour bytes make 16 bytes, the stride given to ShaderProgram_Bind.
struct ShaderVertex16 {
  float x, y, z;
  ShaderPixel colour;
};

class ShaderPixels : public devicefixture::Renderer {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs, then with gpu null and
  // no shader loaded.
  void SetUp() override {
    if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context on this machine (EGL cannot start)";
    ASSERT_TRUE(Start(GPUBackendKind::GL, kShaderPixelsSize, kShaderPixelsSize));
    gpu = GR_D3D_GetDevice();
  }
  // Shaders are released while the image they were loaded from and the device still exist; the
  // base class comes last.
  void TearDown() override {
    Shader_FreeAll();
    image.Free();
    devicefixture::Renderer::TearDown();
  }

  // An empty result means only that the chunk was read. A program the device refuses still gives
  // "", so callers must check ErrorText() as well.
  std::string Load(const ShaderChunkFields& fields) {
    return shaderfixture::Load(image, shaderfixture::Write(fields).bytes);
  }

  // The caller destroys the texture.
  GPUTextureId Texture1x1(ShaderPixel p) {
    GPUTextureDesc desc;
    desc.width = desc.height = 1;
    const GPUTextureId t = gpu->CreateTexture(desc);
    EXPECT_TRUE(gpu->UpdateTexture(t, 0, 0, 0, 1, 1, &p, 4));
    return t;
  }

  // The null texture id selects the window's own buffer. After a failed read the pixel stays all
  // zero, alpha included.
  ShaderPixel At(int x, int y) {
    ShaderPixel p{};
    EXPECT_TRUE(gpu->ReadPixels(GPUTextureId{}, x, y, 1, 1, &p, 4));
    return p;
  }

  IGPUDevice* gpu = nullptr;
  GameImage image;
};

// Copies without a size check, so the caller must not pass more floats than the uniform holds. It
// marks no buffer as changed either; that is left to the caller.
void WriteFloats(const ShaderUniform& u, std::initializer_list<float> values) {
  std::memcpy(u.data, values.begin(), values.size() * sizeof(float));
}

TEST_F(ShaderPixels, AWriterMadeInvertingShaderDrawsTheNegativeOfItsBaseTexture) {
  ShaderChunkFields fields;
  shaderfixture::AddInverting(fields);
  CaptureConsoles console;
  ASSERT_EQ(Load(fields), "");
  const CShader* shader = Shader_Get(0);
  ASSERT_NE(shader, nullptr);
  ASSERT_EQ(shader->ErrorText(), nullptr) << console.text;
  ShaderProgram* p = ShaderProgram_Get(shader->m_nativeIndex);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->uniforms.size(), 4u);

  // u_depth, u_wvp (identity), u_strength, u_invert (white).
  WriteFloats(p->uniforms[0], {0.0f});
  WriteFloats(p->uniforms[1], {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  WriteFloats(p->uniforms[2], {1.0f});
  WriteFloats(p->uniforms[3], {1.0f, 1.0f, 1.0f});
  // The values were written directly into the shadow copies, so the buffers are flagged by hand
  // for the bind to upload them.
  for (ShaderConstantBuffer& b : p->buffers) b.dirty = true;

  // The base texture at stage 1; stage 0 holds another colour the shader
  // must not see.
  const GPUTextureId base = Texture1x1({200, 100, 50, 255});
  // Black would invert to white, so sampling the wrong stage shows up in the pixels read back.
  const GPUTextureId other = Texture1x1({0, 0, 0, 255});
  gpu->SetTexture(0, other);
  gpu->SetTexture(1, base);

  const ShaderPixel white{255, 255, 255, 255};
  // With u_wvp the identity these are clip-space positions, and the two triangles cover the whole
  // viewport.
  const ShaderVertex16 quad[6] = {{-1, 1, 0, white}, {1, 1, 0, white},  {-1, -1, 0, white},
                                  {-1, -1, 0, white}, {1, 1, 0, white}, {1, -1, 0, white}};
  const GPUBufferId buffer = gpu->CreateVertexBuffer(sizeof quad, GPUBufferUsage::Static, quad);
  ASSERT_TRUE(buffer);
  gpu->SetRenderTargets(nullptr, 0, GPUTextureId{});
  GPUViewport viewport;
  viewport.width = viewport.height = kShaderPixelsSize;
  gpu->SetViewport(viewport);
  gpu->SetScissor({0, 0, kShaderPixelsSize, kShaderPixelsSize});
  StateManager::Init();
  StateManager::SetRenderState(12, 0);  // no blending
  StateManager::SetRenderState(1, 0);   // no depth test
  StateManager::SetRenderState(21, 0);  // no culling
  // Marks all state as changed so that Apply sends it whole, whatever was set on the device
  // before.
  StateManager::MarkDirty(kDirty_All);
  const float black[4] = {0, 0, 0, 1};
  gpu->Clear(GPU_CLEAR_COLOUR, black, 1.0f, 0);

  StateManager::Apply(false);
  ASSERT_TRUE(ShaderProgram_Bind(p, 16, buffer, 0));
  gpu->Draw(GPUPrimitive::TriangleList, 0, 6);

  // Each colour channel is 255 minus the base: 200 gives 55, 100 gives 155, 50 gives 205. Alpha is
  // not inverted.
  const ShaderPixel inverted{55, 155, 205, 255};
  EXPECT_EQ(At(0, 0), inverted);
  EXPECT_EQ(At(kShaderPixelsSize - 1, kShaderPixelsSize - 1), inverted);
  EXPECT_EQ(console.text, "");
  gpu->DestroyVertexBuffer(buffer);
  gpu->DestroyTexture(base);
  gpu->DestroyTexture(other);
}

// One block with a uniform of every kind, in an order that needs padding
// after most of them; the device refuses the program if any offset the
// writer computed is not where the linked program puts it.
TEST_F(ShaderPixels, TheWritersStd140OffsetsAgreeWithTheLinkedProgram) {
  ShaderChunkFields fields;
  // The vertex stage stays as the fixture made it; only the pixel stage's tables and code are
  // replaced.
  ShaderEntryFields& e = shaderfixture::AddInverting(fields);
  e.pixel->buffers = {{"Mixed", 3}};
  e.pixel->uniforms = {
      {"m_float", 0, kShaderFieldFloat},
      {"m_vec3", 0, kShaderFieldFloat, 3},
      {"m_after_vec3", 0, kShaderFieldFloat},
      {"m_vec2", 0, kShaderFieldFloat, 2},
      {"m_floats", 0, kShaderFieldFloat, 1, 1, 3},
      {"m_ivec3", 0, kShaderFieldInt, 3},
      {"m_bool", 0, kShaderFieldBool},
      {"m_mat4", 0, kShaderFieldFloatMatrix, 4, 4},
      {"m_vec3s", 0, kShaderFieldFloat, 3, 1, 2},
      {"m_int", 0, kShaderFieldInt},
      {"m_mat3", 0, kShaderFieldFloatMatrix, 3, 3},
      {"m_vec4", 0, kShaderFieldFloat, 4},
  };
  e.pixel->samplers.clear();
  // Reads every uniform of the table, arrays and matrices at their last element.
  e.pixel->code =
      "out vec4 o_colour;\n"
      "void main() {\n"
      "  float s = m_float + m_vec3.x + m_after_vec3 + m_vec2.y + m_floats[2] + float(m_ivec3.z) +\n"
      "            (m_bool ? 1.0 : 0.0) + m_mat4[3][3] + m_vec3s[1].z + float(m_int) + m_mat3[2][2] + m_vec4.w;\n"
      "  o_colour = vec4(s);\n"
      "}\n";
  const ShaderBlobLayout layout = shaderBlobLayout(*e.pixel);
  // A vec3 aligns to 16 but fills 12 bytes, so m_after_vec3 fits at 28. m_vec2 ends at 40, and the
  // array after it starts at 48 with a stride of 16, pushing m_ivec3 to 96. m_mat3 takes three
  // 16-byte columns from 224, which puts m_vec4 at 272.
  EXPECT_EQ(layout.uniformOffset,
            (std::vector<uint32_t>{0, 16, 28, 32, 48, 96, 108, 112, 176, 208, 224, 272}));
  // Sizes leave out the padding after the last element: three floats take 2 * 16 + 4 = 36 bytes,
  // two vec3s 16 + 12 = 28, a mat3 2 * 16 + 12 = 44.
  EXPECT_EQ(layout.uniformSize, (std::vector<uint32_t>{4, 12, 4, 8, 36, 12, 4, 64, 28, 4, 44, 16}));
  EXPECT_EQ(layout.bufferSize, (std::vector<uint32_t>{288}));
  CaptureConsoles console;
  ASSERT_EQ(Load(fields), "");
  EXPECT_EQ(Shader_Get(0)->ErrorText(), nullptr) << console.text;
}

TEST_F(ShaderPixels, ProgramsTheDeviceRefusesGetTheirStagesErrorText) {
  struct Case {
    const char* what;
    // Spoils one thing in an otherwise working inverting shader, before it is written to the
    // chunk.
    std::function<void(ShaderEntryFields&)> change;
    const char* error;
    // Looked for anywhere in the console output, whereas the error text must match exactly.
    const char* reason;
  };
  const Case cases[] = {
      {"a vertex stage that does not compile", [](ShaderEntryFields& e) { e.vertex->code += "vec5 broken;\n"; },
       "Vertex shader not compatible with this device", "the vertex shader does not compile"},
      {"a pixel stage that does not compile", [](ShaderEntryFields& e) { e.pixel->code += "}\n"; },
       "Pixel shader not compatible with this device", "the fragment shader does not compile"},
      {"a vertex uniform the table puts elsewhere",
       [](ShaderEntryFields& e) {
         // The 64-byte matrix moved to byte 32 ends at 96, so the block is enlarged to hold it and
         // the offset is the only thing wrong.
         e.vertex->buffers[0].size = 96;
         e.vertex->uniforms[1].offset = 32;
       },
       "Vertex shader not compatible with this device",
       "the vertex shader's uniform u_wvp lies at byte 16 of block VertexGlobals, the uniform table says byte 32"},
      {"a pixel block larger than its buffer", [](ShaderEntryFields& e) { e.pixel->buffers[0].size = 16; },
       "Pixel shader not compatible with this device",
       "the fragment shader's block PixelGlobals needs 32 bytes, its buffer has 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh fields and a fresh capture for each case keep an earlier change or message from
    // satisfying a later one.
    ShaderChunkFields fields;
    c.change(shaderfixture::AddInverting(fields));
    CaptureConsoles console;
    ASSERT_EQ(Load(fields), "");
    const CShader* s = Shader_Get(0);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->ErrorText(), nullptr);
    EXPECT_STREQ(s->ErrorText(), c.error);
    // A refused shader stays in its slot with its error text, but has no program index.
    EXPECT_EQ(s->m_nativeIndex, -1);
    EXPECT_NE(console.text.find(c.reason), std::string::npos) << console.text;
  }
}

}  // namespace
