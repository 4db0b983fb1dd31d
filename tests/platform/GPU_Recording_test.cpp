// The recording device: every call written down in order, draws with their
// vertices and state, clears with their targets, pixels kept in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GPU/GPU.h"
#include "GPU/recording/GPU_Recording.h"

namespace {

// One vertex of the 16-byte format these tests use: three floats fill bytes 0 to 11 and four
// colour bytes fill 12 to 15. There is no padding, so whole vertices can be compared with memcmp.
// Keep it in step with kElements and with the stride of 16 given to CreateVertexLayout.
struct RecordedVertex {
  float x, y, z;
  uint8_t r, g, b, a;
};

// The last value of each entry is a byte offset: the colour starts at 12, after three 4-byte
// floats, and ends at 16. That end is why a stride of 16 is accepted and one of 15 is refused
// further down.
const GPUVertexElement kElements[] = {{GPUSemantic::Position, 0, GPUElementType::Float3, 0},
                                      {GPUSemantic::Colour, 0, GPUElementType::Colour, 12}};

// Gives each test its own started device with a shader, a layout and an empty vertex buffer, and a
// record that starts blank. The tests bind these objects themselves, since SetUp only makes them.
class Recording : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use the three ids
  // without checking them again.
  void SetUp() override {
    GPUDeviceDesc desc;
    // The size matters to the tests: the first viewport is expected to be 32 wide, and (31, 15) is
    // read as the last pixel of the back buffer.
    desc.width = 32;
    desc.height = 16;
    ASSERT_TRUE(gpu.Init(desc));
    GPUShaderDesc sd;
    // Neither source declares a uniform, so every location the tests get for this shader is handed
    // out on request by name.
    sd.vertexSource = "void main() {}";
    sd.fragmentSource = "void main() {}";
    shader = gpu.CreateShader(sd, nullptr);
    layout = gpu.CreateVertexLayout({kElements, 2, 16});
    // 1024 bytes hold exactly 64 vertices of 16 bytes; the draw that must run past the end relies
    // on this.
    buffer = gpu.CreateVertexBuffer(1024, GPUBufferUsage::Dynamic, nullptr);
    ASSERT_TRUE(shader && layout && buffer);
    // Has to come last: the tests look calls up by position, such as calls[3], and the creation
    // calls above would shift them. It empties the record only; the objects made above stay
    // usable.
    gpu.ClearRecording();
  }
  GPURecording gpu;
  GPUShaderId shader;
  GPULayoutId layout;
  GPUBufferId buffer;
};

// Sets one piece of each kind of state, draws once, and then reads everything back from the
// recorded draw instead of from the device.
TEST_F(Recording, DrawsKeepTheirVerticesStateAndUniforms) {
  const RecordedVertex vertices[] = {{0, 0, 0, 1, 2, 3, 4},   {1, 0, 0, 5, 6, 7, 8},   {0, 1, 0, 9, 10, 11, 12},
                             {5, 6, 7, 255, 0, 0, 255}, {8, 9, 10, 0, 255, 0, 255}};
  // Five vertices, 80 bytes. The last two hold values found nowhere else in the array, so a draw
  // that picked up the wrong vertices would show.
  ASSERT_TRUE(gpu.WriteVertexBuffer(buffer, 0, vertices, sizeof(vertices), GPUWriteMode::Discard));
  GPUTextureDesc td;
  td.width = td.height = 4;
  const GPUTextureId texture = gpu.CreateTexture(td);
  // Stage 2 is used so that stage 0 stays empty and can be checked as such in the record.
  gpu.SetTexture(2, texture);
  GPUSamplerState point;
  point.magFilter = GPUFilter::Point;
  gpu.SetSamplerState(2, point);
  GPUBlendState additive;
  additive.dstColour = GPUBlend::One;
  gpu.SetBlendState(additive);
  gpu.SetScissor({1, 2, 3, 4});
  // The location is needed only for setting the value; the recorded draw is asked for the uniform
  // by name.
  const int colour = gpu.GetUniformLocation(shader, "u_colour");
  const float values[4] = {0.5f, 0.25f, 1.0f, 1.0f};
  ASSERT_TRUE(gpu.SetUniformFloats(shader, colour, 4, 1, values));
  // The 3, 4 and 5 sit at positions 12 to 14. Finding 3 at floats[12] later shows that the values
  // are kept in the order they were passed, not transposed.
  const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
  ASSERT_TRUE(gpu.SetUniformMatrices(shader, gpu.GetUniformLocation(shader, "u_matrix"), 1, matrix));

  gpu.SetShader(shader);
  gpu.SetVertexBuffer(buffer, layout, 16);  // from vertex 1 on
  // The first vertex counts from the buffer offset, not from the start of the buffer: 16 + 2 * 16
  // = byte 48, which is vertices[3].
  gpu.Draw(GPUPrimitive::LineStrip, 2, 2);  // buffer vertices 3 and 4

  // An ASSERT, because the next line takes a reference to element 0.
  ASSERT_EQ(gpu.Draws().size(), 1u);
  const GPURecordedDraw& d = gpu.Draws()[0];
  EXPECT_EQ(d.primitive, GPUPrimitive::LineStrip);
  EXPECT_EQ(d.first, 2u);
  EXPECT_EQ(d.count, 2u);
  EXPECT_EQ(d.shader, shader);
  EXPECT_EQ(d.buffer, buffer);
  EXPECT_EQ(d.offset, 16u);
  EXPECT_EQ(d.stride, 16);
  // Only the vertices drawn are copied, 2 * 16 bytes, not the 80 that were written.
  ASSERT_EQ(d.vertices.size(), 32u);
  // Vertex and ReadElement count from the first vertex of the draw, so 0 is vertices[3] here and 1
  // is vertices[4]. An index past the drawn count gives null.
  EXPECT_EQ(std::memcmp(d.Vertex(0), &vertices[3], 16), 0);
  EXPECT_EQ(d.Vertex(2), nullptr);
  float out[4];
  // Drawn vertex 1 is {8, 9, 10}, so out[0] and out[2] are its x and z.
  ASSERT_TRUE(d.ReadElement(1, GPUSemantic::Position, 0, out));
  EXPECT_EQ(out[0], 8.0f);
  EXPECT_EQ(out[2], 10.0f);
  EXPECT_EQ(out[3], 1.0f) << "components past a Float3 read as w = 1";
  // Colour bytes come back scaled to the range 0 to 1: the 255 of r reads as 1.0 and the 0 of g as
  // 0.0.
  ASSERT_TRUE(d.ReadElement(0, GPUSemantic::Colour, 0, out));
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 0.0f);
  // The layout has no texture coordinate, and asking for an element it lacks is reported by the
  // return value.
  EXPECT_FALSE(d.ReadElement(0, GPUSemantic::TexCoord, 0, out));
  EXPECT_EQ(d.textures[2], texture);
  EXPECT_EQ(d.samplers[2].magFilter, GPUFilter::Point);
  EXPECT_FALSE(d.textures[0]);
  EXPECT_EQ(d.blend.dstColour, GPUBlend::One);
  EXPECT_EQ(d.scissor.height, 4);
  // No call in this test set render targets, so this is the state the device starts in.
  EXPECT_TRUE(d.targets.IsBackBuffer());
  EXPECT_EQ(d.viewport.width, 32) << "starts covering the back buffer";
  const GPURecordedUniform* u = d.Uniform("u_colour");
  ASSERT_NE(u, nullptr);
  // Compares the length as well: four components times one element gives exactly four floats.
  EXPECT_EQ(u->floats, std::vector<float>(values, values + 4));
  ASSERT_NE(d.Uniform("u_matrix"), nullptr);
  EXPECT_EQ(d.Uniform("u_matrix")->floats[12], 3.0f);
  // setBy names the call that last gave the uniform its value, which tells a matrix upload from
  // plain floats.
  EXPECT_EQ(d.Uniform("u_matrix")->setBy, GPUCall::SetUniformMatrices);

  // Later changes do not reach the recorded draw.
  const float other[4] = {};
  // Must come after the draw: it overwrites the uniform on the device, while the recorded draw has
  // to go on showing the old 0.5.
  gpu.SetUniformFloats(shader, colour, 4, 1, other);
  EXPECT_EQ(gpu.Draws()[0].Uniform("u_colour")->floats[0], 0.5f);

  const GPUStats stats = gpu.GetStats();
  EXPECT_EQ(stats.draws, 1u);
  // The statistics count the two vertices drawn, not the five in the buffer.
  EXPECT_EQ(stats.verticesDrawn, 2u);
}

// Mixes calls that succeed with calls that are refused. The record has to list both kinds in the
// order made, with ok and index telling them apart.
TEST_F(Recording, CallsAreWrittenDownInOrderWithTheirOutcome) {
  const float black[4] = {0, 0, 0, 1};
  gpu.SetShader(shader);
  gpu.SetVertexBuffer(buffer, layout, 0);
  gpu.Clear(GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH, black, 1.0f, 0);
  gpu.Draw(GPUPrimitive::TriangleList, 0, 3);
  // Vertices 60 to 69 would need 70 * 16 = 1120 bytes. The start alone lies inside the buffer, so
  // the check has to include the count.
  gpu.Draw(GPUPrimitive::TriangleList, 60, 10);  // past the end of the 1024 bytes
  gpu.Draw(GPUPrimitive::TriangleList, 0, 0);
  gpu.SetTexture(9, GPUTextureId{});
  EXPECT_TRUE(gpu.Present(1));

  const std::vector<GPURecordedCall>& calls = gpu.Calls();
  std::vector<std::string> names;
  // Comparing the names as one list checks the order and the number of calls at once, refused ones
  // included.
  for (const GPURecordedCall& c : calls) names.push_back(GPU_CallName(c.call));
  EXPECT_EQ(names, (std::vector<std::string>{"SetShader", "SetVertexBuffer", "Clear", "Draw", "Draw", "Draw",
                                             "SetTexture", "Present"}));
  EXPECT_TRUE(calls[3].ok);
  // index leads from a call to its detailed entry, and each kind has its own list: this draw is
  // Draws()[0] and the clear before it is Clears()[0], so both have index 0. A refused draw has no
  // entry and gets -1.
  EXPECT_EQ(calls[3].index, 0);
  // The primitive is written as its enum number, so renumbering GPUPrimitive changes this text.
  EXPECT_EQ(calls[3].text, "Draw(primitive 4, 0, 3)");
  EXPECT_FALSE(calls[4].ok) << "reads past the buffer: not drawn";
  EXPECT_EQ(calls[4].index, -1);
  EXPECT_FALSE(calls[5].ok);
  EXPECT_FALSE(calls[6].ok) << "no stage 9";
  EXPECT_EQ(calls[2].index, 0);
  EXPECT_EQ(gpu.Draws().size(), 1u);
  // CallsOf returns refused calls too: three Draw calls were made, though Draws() holds only the
  // one that was carried out.
  EXPECT_EQ(gpu.CallsOf(GPUCall::Draw).size(), 3u);
  ASSERT_EQ(gpu.Clears().size(), 1u);
  EXPECT_EQ(gpu.Clears()[0].flags, static_cast<uint32_t>(GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH));
  EXPECT_EQ(gpu.Clears()[0].depth, 1.0f);

  gpu.ClearRecording();
  EXPECT_TRUE(gpu.Calls().empty());
  EXPECT_TRUE(gpu.Draws().empty());
  // Also shows that the two refused draws were never counted.
  EXPECT_EQ(gpu.GetStats().draws, 1u) << "the statistics are the device's, not the record's";
}

// Follows pixels through upload, read-back and clear, first in the texture format a default
// description gives, then in four others, and ends with what happens to the binding when the
// target is destroyed.
TEST_F(Recording, PixelsRoundTripAndClearsFillTheirTargets) {
  GPUTextureDesc td;
  td.width = 3;
  td.height = 2;
  td.renderTarget = true;
  const GPUTextureId target = gpu.CreateTexture(td);
  // The bytes count up from 1, so the value at position n is n + 1 and every byte read back tells
  // where it came from.
  const uint8_t pixels[3 * 2 * 4] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  ASSERT_TRUE(gpu.UpdateTexture(target, 0, 0, 0, 3, 2, pixels, 12));
  uint8_t back[2 * 4 + 2] = {};
  // Reads a column one pixel wide and two high, with output rows 5 bytes apart: 4 of pixel and 1
  // of gap. Pixel (1, 0) starts at source byte 4, value 5. Pixel (1, 1) starts at 12 + 4 = 16,
  // value 17, and lands at back[5].
  ASSERT_TRUE(gpu.ReadPixels(target, 1, 0, 1, 2, back, 5));
  EXPECT_EQ(back[0], 5);
  EXPECT_EQ(back[5], 17);

  ASSERT_TRUE(gpu.SetRenderTargets(&target, 1, {}));
  const float colour[4] = {1.0f, 0.5f, 0.0f, 0.2f};
  gpu.Clear(GPU_CLEAR_COLOUR, colour, 1.0f, 0);
  uint8_t one[4];
  // Reads the last pixel of the 3 x 2 texture, so a clear that stopped early would be noticed.
  ASSERT_TRUE(gpu.ReadPixels(target, 2, 1, 1, 1, one, 4));
  EXPECT_EQ(one[0], 255);
  // 0.5 * 255 = 127.5 is rounded up to 128 rather than cut to 127; 0.2 * 255 gives the 51 below.
  EXPECT_EQ(one[1], 128);
  EXPECT_EQ(one[2], 0);
  EXPECT_EQ(one[3], 51);
  // An empty texture id stands for the back buffer.
  ASSERT_TRUE(gpu.ReadPixels({}, 0, 0, 1, 1, one, 4));
  EXPECT_EQ(one[0], 0) << "the back buffer was not the target";
  EXPECT_FALSE(gpu.Clears()[0].targets.IsBackBuffer());
  EXPECT_EQ(gpu.Clears()[0].targets.colour[0], target);

  // Other formats get the colour in their own encoding.
  struct Case {
    GPUFormat format;
    std::vector<uint8_t> expected;
  };
  // The -2.0 separates the kinds of format: RGBA4 clamps it to 0, while RGBA16F keeps it as the
  // half float 0xC000.
  const float c[4] = {1.0f, 0.5f, -2.0f, 1.0f};
  // Multi-byte values are listed low byte first. In RGBA4, r and g share the first byte with r in
  // the low four bits, so g 8 and r 15 give 0x8F; 0.5 * 15 = 7.5 rounds up to 8. As half floats,
  // 1.0 is 0x3C00 and 0.5 is 0x3800.
  const Case cases[] = {{GPUFormat::RGBA4, {0x8F, 0xF0}},  // r 15, g 8, b 0, a 15
                        {GPUFormat::RG8, {255, 128}},
                        {GPUFormat::R16F, {0x00, 0x3C}},   // 1.0
                        {GPUFormat::RGBA16F, {0x00, 0x3C, 0x00, 0x38, 0x00, 0xC0, 0x00, 0x3C}}};
  for (const Case& k : cases) {
    // Copies size and render target flag from the first description and changes the format alone.
    GPUTextureDesc d = td;
    d.format = k.format;
    const GPUTextureId t = gpu.CreateTexture(d);
    ASSERT_TRUE(gpu.SetRenderTargets(&t, 1, {}));
    gpu.Clear(GPU_CLEAR_COLOUR, c, 1.0f, 0);
    std::vector<uint8_t> got(k.expected.size());
    // The buffer holds one pixel of the format, so its size also serves as the row pitch.
    ASSERT_TRUE(gpu.ReadPixels(t, 1, 1, 1, 1, got.data(), static_cast<int>(got.size())));
    EXPECT_EQ(got, k.expected) << "format " << static_cast<int>(k.format);
  }

  // Destroying the bound target sends drawing back to the back buffer.
  ASSERT_TRUE(gpu.SetRenderTargets(&target, 1, {}));
  gpu.DestroyTexture(target);
  // The id is stale by now, so the call is refused. It must not disturb the binding either: the
  // clear that follows still has to reach the back buffer.
  gpu.SetRenderTargets(&target, 1, {});
  EXPECT_FALSE(gpu.Calls().back().ok);
  gpu.Clear(GPU_CLEAR_COLOUR, colour, 1.0f, 0);
  // The far corner of the 32 x 16 back buffer, which was still 0 at the near corner earlier, now
  // holds the red of the clear.
  ASSERT_TRUE(gpu.ReadPixels({}, 31, 15, 1, 1, one, 4));
  EXPECT_EQ(one[0], 255);
}

// The device reads the uniforms out of the shader text itself. Their order in the list is also
// their location, so the test checks order, type, array size and location together.
TEST_F(Recording, ListsTheUniformsTheShaderTextDeclares) {
  GPUShaderDesc sd;
  // Holds text that must not be listed: a macro carried onto the next line by a backslash, both
  // styles of comment, and a uniform block. It also holds a precision word and one declaration
  // with two names, which must yield u_colour and u_extra as separate uniforms of the same type.
  sd.vertexSource = R"(#version 330 core
    #define COUNT 3 \
      // uniform float in_a_macro;
    uniform mat4 cv_Matrices[5];
    uniform highp vec4 u_colour, u_extra[2];
    // uniform float commented_out;
    /* uniform float also_commented; */
    uniform Lights { vec4 direction; } lights;
    in vec3 in_Position;
    void main() { gl_Position = cv_Matrices[4] * vec4(in_Position, 1.0); })";
  sd.fragmentSource = R"(
    uniform vec4 u_colour;  // shared with the vertex stage: listed once
    uniform sampler2D s_base;
    uniform bool u_flag;
    uniform ivec3 u_cells;
    uniform mat3x2 u_small;
    out vec4 c;
    void main() { c = texture(s_base, vec2(0.0)) * u_colour; })";
  const GPUShaderId s = gpu.CreateShader(sd, nullptr);
  ASSERT_TRUE(s);
  // elements is 0 for a uniform that is not an array. A vector has its components in columns and 1
  // in rows; a mat3x2 has 3 columns and 2 rows.
  struct Expected {
    const char* name;
    GPUUniformKind kind;
    int columns, rows, elements;
  };
  // Vertex shader uniforms come first, then those only the fragment shader declares, each in order
  // of declaration.
  const Expected expected[] = {
      {"cv_Matrices", GPUUniformKind::Matrix, 4, 4, 5}, {"u_colour", GPUUniformKind::Float, 4, 1, 0},
      {"u_extra", GPUUniformKind::Float, 4, 1, 2},      {"s_base", GPUUniformKind::Sampler, 1, 1, 0},
      {"u_flag", GPUUniformKind::Bool, 1, 1, 0},        {"u_cells", GPUUniformKind::Int, 3, 1, 0},
      {"u_small", GPUUniformKind::Matrix, 3, 2, 0},
  };
  // An ASSERT, so the loop below does not ask for entries that are not there.
  ASSERT_EQ(gpu.GetUniformCount(s), 7);
  for (int i = 0; i < 7; ++i) {
    GPUUniformInfo info;
    ASSERT_TRUE(gpu.GetUniformInfo(s, i, &info));
    const Expected& e = expected[i];
    EXPECT_EQ(info.name, e.name);
    EXPECT_EQ(info.kind, e.kind) << e.name;
    EXPECT_EQ(info.columns, e.columns) << e.name;
    EXPECT_EQ(info.rows, e.rows) << e.name;
    EXPECT_EQ(info.elements, e.elements) << e.name;
    EXPECT_EQ(info.location, i) << e.name;
    EXPECT_EQ(gpu.GetUniformLocation(s, e.name), i) << e.name;
  }
  // Valid indices are 0 to 6, so 7 is the first one refused.
  EXPECT_FALSE(gpu.GetUniformInfo(s, 7, nullptr));
  // Sampler stages are numbered apart from locations: s_base is at location 3 but has stage 0, and
  // the next sampler name asked for gets stage 1.
  EXPECT_EQ(gpu.GetSamplerStage(s, "s_base"), 0);
  EXPECT_EQ(gpu.GetUniformLocation(s, "undeclared"), 7) << "other names get the next location";
  EXPECT_EQ(gpu.GetSamplerStage(s, "another_sampler"), 1);
}

// Each call has one thing wrong with it and must be refused, whether the device was never started
// or the argument does not fit.
TEST_F(Recording, ChecksArgumentsLikeTheOtherDevices) {
  GPURecording fresh;
  EXPECT_FALSE(fresh.CreateVertexBuffer(16, GPUBufferUsage::Static, nullptr)) << "not started";
  // Even a device that was never started writes the refused call down.
  EXPECT_FALSE(fresh.Calls().back().ok);
  GPUDeviceDesc bad;
  EXPECT_FALSE(fresh.Init(bad));

  const uint8_t bytes[8] = {};
  // 1020 + 8 = 1028 runs past the 1024 bytes.
  EXPECT_FALSE(gpu.WriteVertexBuffer(buffer, 1020, bytes, 8, GPUWriteMode::NoOverwrite));
  // In 32 bits, 8 + 0xFFFFFFFF wraps around to 7, which a plain comparison of the sum with the
  // buffer size would accept.
  EXPECT_FALSE(gpu.WriteVertexBuffer(buffer, 8, bytes, 0xFFFFFFFFu, GPUWriteMode::NoOverwrite));
  EXPECT_FALSE(gpu.CreateVertexLayout({kElements, 2, 15}));
  std::string error;
  GPUShaderDesc sd;
  EXPECT_FALSE(gpu.CreateShader(sd, &error));
  EXPECT_EQ(error, "the vertex shader has no source");
  EXPECT_FALSE(gpu.SetUniformFloats(shader, 5, 4, 1, reinterpret_cast<const float*>(bytes))) << "never handed out";
  // Asking for the location first makes it valid, which leaves the five components as the reason
  // for the refusal.
  EXPECT_FALSE(gpu.SetUniformFloats(shader, gpu.GetUniformLocation(shader, "u"), 5, 1,
                                    reinterpret_cast<const float*>(bytes)));
  GPUTextureDesc td;
  td.width = td.height = 4;
  const GPUTextureId plain = gpu.CreateTexture(td);
  // td never asked for a render target, so the texture cannot be bound as one.
  EXPECT_FALSE(gpu.SetRenderTargets(&plain, 1, {}));
  uint8_t pixel[4];
  // Two pixels from x = 3 would end at 5 in a texture 4 wide; the pitch of 8 is enough for them.
  EXPECT_FALSE(gpu.ReadPixels(plain, 3, 3, 2, 1, pixel, 8));
  EXPECT_FALSE(gpu.UpdateTexture(plain, 1, 0, 0, 1, 1, pixel, 4)) << "one level only";

  // A shader's sources are kept for tests that look at them.
  EXPECT_EQ(gpu.VertexSource(shader), "void main() {}");
  gpu.DestroyShader(shader);
  EXPECT_EQ(gpu.VertexSource(shader), "");
  gpu.Draw(GPUPrimitive::TriangleList, 0, 3);
  EXPECT_TRUE(gpu.Draws().empty());

  gpu.Shutdown();
  const GPUStats stats = gpu.GetStats();
  EXPECT_EQ(stats.textures + stats.buffers + stats.shaders + stats.layouts, 0);
}

}  // namespace

namespace {

// Constant buffers: each draw keeps the bytes the bound buffers held at that
// moment; a later write changes the next draw only, an unbound slot or a
// destroyed buffer is not copied.
TEST_F(Recording, DrawsKeepCopiesOfTheBoundConstantBuffers) {
  // The values do not matter here; the buffer only has to hold the three vertices each draw reads.
  const RecordedVertex vertices[3] = {};
  ASSERT_TRUE(gpu.WriteVertexBuffer(buffer, 0, vertices, sizeof(vertices), GPUWriteMode::Discard));
  // Room for eight floats, which first fills completely; material has room for four and is never
  // written, so its copy is expected to be all zeros.
  const GPUConstantBufferId transforms = gpu.CreateConstantBuffer(32);
  const GPUConstantBufferId material = gpu.CreateConstantBuffer(16);
  ASSERT_TRUE(transforms && material);
  const float first[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(gpu.WriteConstantBuffer(transforms, 0, first, sizeof(first)));
  // Slot 0 is used in both stages on purpose: each stage has its own slots, so the second call
  // must not replace the first.
  gpu.SetConstantBuffer(GPUShaderStage::Vertex, 0, transforms);
  gpu.SetConstantBuffer(GPUShaderStage::Pixel, 0, material);
  gpu.SetShader(shader);
  gpu.SetVertexBuffer(buffer, layout, 0);
  gpu.Draw(GPUPrimitive::TriangleList, 0, 3);

  const float later[2] = {9, 10};
  // Replaces floats 2 and 3 only, so the second draw has to show 1, 2, 9, 10, 5, 6, 7, 8 while the
  // first keeps its 3 and 4.
  ASSERT_TRUE(gpu.WriteConstantBuffer(transforms, 8, later, sizeof(later)));  // bytes 8..15 only
  gpu.SetConstantBuffer(GPUShaderStage::Pixel, 0, {});
  gpu.Draw(GPUPrimitive::TriangleList, 0, 3);
  // Destroyed while still bound: the next draw is recorded all the same, but finds nothing in that
  // slot.
  gpu.DestroyConstantBuffer(transforms);
  gpu.Draw(GPUPrimitive::TriangleList, 0, 3);

  ASSERT_EQ(gpu.Draws().size(), 3u);
  struct Case {
    int draw;
    GPUShaderStage stage;
    int slot;
    std::vector<float> floats;  // empty: nothing bound there
  };
  // Each row names a draw, a stage and a slot. Vertex slot 1 was never bound and must be empty
  // even in the first draw.
  const Case cases[] = {
      {0, GPUShaderStage::Vertex, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {0, GPUShaderStage::Pixel, 0, {0, 0, 0, 0}},
      {0, GPUShaderStage::Vertex, 1, {}},
      {1, GPUShaderStage::Vertex, 0, {1, 2, 9, 10, 5, 6, 7, 8}},
      {1, GPUShaderStage::Pixel, 0, {}},
      {2, GPUShaderStage::Vertex, 0, {}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t>* bytes = gpu.Draws()[c.draw].Constants(c.stage, c.slot);
    // Adds the row to any failure message inside the loop, where the line number alone would not
    // tell which case failed.
    SCOPED_TRACE(testing::Message() << "draw " << c.draw << ", stage " << int(c.stage) << ", slot " << c.slot);
    if (c.floats.empty()) {
      EXPECT_EQ(bytes, nullptr);
      // Constants returned null here, so the checks below, which read through the pointer, must be
      // skipped.
      continue;
    }
    ASSERT_NE(bytes, nullptr);
    ASSERT_EQ(bytes->size(), c.floats.size() * 4);
    EXPECT_EQ(std::memcmp(bytes->data(), c.floats.data(), bytes->size()), 0);
  }
}

TEST_F(Recording, ConstantBuffersAreChecked) {
  struct SizeCase {
    uint32_t size;
    bool made;
  };
  // Sizes must be multiples of 16, from 16 up to 65536. 528 is 33 * 16, so a power of two is not
  // required; 65552 is a multiple of 16 too, but one step past the limit.
  for (const SizeCase c : {SizeCase{16, true}, SizeCase{528, true}, SizeCase{65536, true}, SizeCase{0, false},
                           SizeCase{20, false}, SizeCase{65552, false}}) {
    EXPECT_EQ(static_cast<bool>(gpu.CreateConstantBuffer(c.size)), c.made) << c.size;
  }
  const GPUConstantBufferId cb = gpu.CreateConstantBuffer(32);
  const uint8_t bytes[48] = {};
  // 16 + 16 = 32 ends exactly at the end of the buffer and is allowed; one byte more is not.
  EXPECT_TRUE(gpu.WriteConstantBuffer(cb, 16, bytes, 16));
  EXPECT_FALSE(gpu.WriteConstantBuffer(cb, 16, bytes, 17)) << "past the end";
  EXPECT_FALSE(gpu.WriteConstantBuffer(cb, 0, nullptr, 16)) << "no data";
  EXPECT_FALSE(gpu.WriteConstantBuffer(GPUConstantBufferId{999}, 0, bytes, 16)) << "unknown id";
  // Makes the four calls below the first ones in the record, although sets would find them by kind
  // anyway.
  gpu.ClearRecording();
  // Slots run from 0 to GPU_MAX_CONSTANT_SLOTS - 1. The calls try one past the end, one before the
  // start, an unknown buffer, and then the last slot, which must work. Their outcome is read from
  // the record.
  gpu.SetConstantBuffer(GPUShaderStage::Vertex, GPU_MAX_CONSTANT_SLOTS, cb);
  gpu.SetConstantBuffer(GPUShaderStage::Pixel, -1, cb);
  gpu.SetConstantBuffer(GPUShaderStage::Pixel, 0, GPUConstantBufferId{999});
  gpu.SetConstantBuffer(GPUShaderStage::Pixel, GPU_MAX_CONSTANT_SLOTS - 1, cb);
  const auto sets = gpu.CallsOf(GPUCall::SetConstantBuffer);
  ASSERT_EQ(sets.size(), 4u);
  EXPECT_FALSE(sets[0]->ok);
  EXPECT_FALSE(sets[1]->ok);
  EXPECT_FALSE(sets[2]->ok);
  EXPECT_TRUE(sets[3]->ok);
}

// Checks the binding part of a shader description without a device. Each refused row has one
// fault, so a wrong result points at a single rule.
TEST(GPUHelpers, ShaderBlockAndSamplerBindingsAreChecked) {
  const GPUBlockBinding goodBlock[] = {{"Material", GPUShaderStage::Pixel, 0}};
  const GPUBlockBinding badSlot[] = {{"Material", GPUShaderStage::Vertex, GPU_MAX_CONSTANT_SLOTS}};
  const GPUBlockBinding noName[] = {{"", GPUShaderStage::Vertex, 0}};
  const GPUSamplerBinding goodSampler[] = {{"tex", 7}};
  const GPUSamplerBinding badStage[] = {{"tex", GPU_MAX_STAGES}};
  struct Case {
    const char* what;
    const GPUBlockBinding* blocks;
    int blockCount;
    const GPUSamplerBinding* samplers;
    int samplerCount;
    bool ok;
  };
  // The rows with a count but a null array make sure that the pointer is tested before any entry
  // is read.
  const Case cases[] = {
      {"bound block and sampler", goodBlock, 1, goodSampler, 1, true},
      {"slot past the last", badSlot, 1, nullptr, 0, false},
      {"block without a name", noName, 1, nullptr, 0, false},
      {"block count without blocks", nullptr, 1, nullptr, 0, false},
      {"stage past the last", nullptr, 0, badStage, 1, false},
      {"sampler count without samplers", nullptr, 0, nullptr, 2, false},
  };
  for (const Case& c : cases) {
    GPUShaderDesc desc;
    // Both stages get a source, so a missing source cannot be the reason for a refusal.
    desc.vertexSource = desc.fragmentSource = "void main() {}";
    desc.blocks = c.blocks;
    desc.blockCount = c.blockCount;
    desc.samplers = c.samplers;
    desc.samplerCount = c.samplerCount;
    // GPU_ShaderDescProblem returns the text of the problem, so an empty string means the
    // description is accepted.
    EXPECT_EQ(GPU_ShaderDescProblem(true, desc, 0).empty(), c.ok) << c.what;
  }
}

// Block members name a block of the bindings; the stage a refusal concerns
// is read from the start of its text.
TEST(GPUHelpers, ShaderBlockMembersAndTheStageOfAProblem) {
  const GPUBlockBinding blocks[] = {{"Material", GPUShaderStage::Pixel, 0, 32}};
  const GPUBlockMember good[] = {{"Material", "tint", 16}};
  const GPUBlockMember otherBlock[] = {{"Lights", "tint", 16}};
  const GPUBlockMember noName[] = {{"Material", "", 0}};
  struct Case {
    const char* what;
    const GPUBlockMember* members;
    int memberCount;
    bool ok;
  };
  // A member refers to its block by name: Material is among the bindings and Lights is not.
  const Case cases[] = {
      {"a member of a bound block", good, 1, true},
      {"a member of a block not bound", otherBlock, 1, false},
      {"a member without a name", noName, 1, false},
      {"a member count without members", nullptr, 1, false},
  };
  for (const Case& c : cases) {
    GPUShaderDesc desc;
    desc.vertexSource = desc.fragmentSource = "void main() {}";
    desc.blocks = blocks;
    desc.blockCount = 1;
    desc.members = c.members;
    desc.memberCount = c.memberCount;
    EXPECT_EQ(GPU_ShaderDescProblem(true, desc, 0).empty(), c.ok) << c.what;
  }

  struct StageCase {
    const char* problem;
    GPUShaderStage stage;
  };
  // A text that starts with the vertex shader or concerns attribute bindings belongs to the vertex
  // stage, the others to the pixel stage. The link problem contains the word vertex further on and
  // still counts as pixel, so searching the whole text would give the wrong stage.
  const StageCase stages[] = {
      {"the vertex shader has no source", GPUShaderStage::Vertex},
      {"the vertex shader does not compile: 0:1(1): error", GPUShaderStage::Vertex},
      {"the vertex shader's block Globals needs 32 bytes, its buffer has 16", GPUShaderStage::Vertex},
      {"an attribute binding has no name", GPUShaderStage::Vertex},
      {"more than 16 attribute bindings", GPUShaderStage::Vertex},
      {"the fragment shader does not compile: 0:1(1): error", GPUShaderStage::Pixel},
      {"the shaders do not link: vertex attribute in_Position", GPUShaderStage::Pixel},
      {"the block Material has no such stage or slot", GPUShaderStage::Pixel},
  };
  for (const StageCase& c : stages) EXPECT_EQ(GPU_ShaderProblemStage(c.problem), c.stage) << c.problem;
}

}  // namespace
