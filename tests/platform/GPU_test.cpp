// The graphics device interface: the shared argument checks and the null
// device's id hand-out and object lifecycle.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "GPU/GPU.h"
#include "GPU/null/GPU_Null.h"

namespace {

// These sizes are what row pitches, layout strides and upload checks are worked out from.
TEST(GPUHelpers, SizesOfFormatsElementsAndMipChains) {
  EXPECT_EQ(GPU_BytesPerPixel(GPUFormat::RGBA8), 4);
  // Four channels of 4 bits make 16 bits, so a pixel takes 2 bytes.
  EXPECT_EQ(GPU_BytesPerPixel(GPUFormat::RGBA4), 2);
  EXPECT_EQ(GPU_BytesPerPixel(GPUFormat::R8), 1);
  EXPECT_EQ(GPU_BytesPerPixel(GPUFormat::RG8), 2);
  EXPECT_EQ(GPU_BytesPerPixel(GPUFormat::R16F), 2);
  EXPECT_EQ(GPU_BytesPerPixel(GPUFormat::R32F), 4);
  EXPECT_EQ(GPU_BytesPerPixel(GPUFormat::RGBA16F), 8);
  EXPECT_EQ(GPU_BytesPerPixel(GPUFormat::RGBA32F), 16);
  EXPECT_EQ(GPU_ElementSize(GPUElementType::Float3), 12);
  // A colour is four single bytes, unlike the float elements with 4 bytes per component.
  EXPECT_EQ(GPU_ElementSize(GPUElementType::Colour), 4);

  struct MipCase {
    int width, height, levels;
  };
  // Each level halves both sides, rounding down but not below 1, until it reaches 1 x 1, so the
  // longer side decides. 5 x 3 goes to 2 x 1 and 1 x 1, three levels; 256 x 1 takes nine; 16384 is
  // 2 to the 14th and takes fifteen. A side of zero gives no levels.
  for (const MipCase c : {MipCase{1, 1, 1}, MipCase{2, 1, 2}, MipCase{256, 1, 9}, MipCase{5, 3, 3},
                          MipCase{16384, 16384, 15}, MipCase{0, 4, 0}}) {
    EXPECT_EQ(GPU_FullMipCount(c.width, c.height), c.levels) << c.width << " x " << c.height;
  }
}

// Builds a description in one expression for the tables below. With only a size given it describes
// a plain texture: one level, one sample, no render target and no depth.
GPUTextureDesc TextureDesc(int w, int h, int mips = 1, bool rt = false, bool depth = false, int samples = 1) {
  GPUTextureDesc d;
  d.width = w;
  d.height = h;
  d.mipLevels = mips;
  d.renderTarget = rt;
  d.depth = depth;
  d.samples = samples;
  return d;
}

// The rows come in pairs around each limit where possible, so a check that is off by one fails on
// one of the two.
TEST(GPUHelpers, TextureDescriptionsAreChecked) {
  struct DescCase {
    const char* what;
    GPUTextureDesc desc;
    bool valid;
  };
  // The rules behind the rows: each side from 1 to 16384, levels from 1 up to the full chain,
  // depth only on a render target, and several samples only on a render target with a single
  // level. Four samples are accepted, three are not.
  const DescCase cases[] = {
      {"plain texture", TextureDesc(64, 32), true},
      {"largest size", TextureDesc(16384, 16384), true},
      {"zero width", TextureDesc(0, 32), false},
      {"negative height", TextureDesc(32, -1), false},
      {"too wide", TextureDesc(16385, 1), false},
      {"full mip chain", TextureDesc(256, 1, 9), true},
      {"one level too many", TextureDesc(256, 1, 10), false},
      {"no levels", TextureDesc(8, 8, 0), false},
      {"render target with depth", TextureDesc(128, 128, 1, true, true), true},
      {"depth without render target", TextureDesc(128, 128, 1, false, true), false},
      {"multisampled target", TextureDesc(128, 128, 1, true, true, 4), true},
      {"three samples", TextureDesc(128, 128, 1, true, false, 3), false},
      {"multisampled plain texture", TextureDesc(128, 128, 1, false, false, 4), false},
      {"multisampled with mips", TextureDesc(128, 128, 2, true, false, 4), false},
  };
  for (const DescCase& c : cases) {
    EXPECT_EQ(GPU_IsValidTextureDesc(c.desc, GPU_MAX_TEXTURE_SIZE), c.valid) << c.what;
  }
  // 4096 is within the general limit but not within the 2048 passed here as the device's own.
  EXPECT_FALSE(GPU_IsValidTextureDesc(TextureDesc(4096, 4096), 2048)) << "the device's own limit counts";
}

// Validity and data size are checked apart: the size is computed for refused descriptions too, so
// a caller must not take a size above zero as a sign that the description is valid.
TEST(GPUHelpers, ASTCDescriptionsAndTheirDataSizes) {
  struct Case {
    // The four numbers are width, height, block width and block height, in pixels.
    GPUCompressedTextureDesc desc;
    bool valid;
    size_t bytes;  // of the blocks that cover it
  };
  // Every block takes 16 bytes whatever area it covers, and sides are rounded up to whole blocks.
  // 17 x 16 in 4 x 4 needs 5 * 4 = 20 blocks; 30 x 30 in 12 x 12 needs 3 * 3 = 9; 16385 x 4 needs
  // 4097 in one row.
  const Case cases[] = {
      {{16, 16, 4, 4}, true, 16 * 16},
      {{17, 16, 4, 4}, true, 20 * 16},  // a partly covered column of blocks
      {{30, 30, 12, 12}, true, 9 * 16},
      {{10, 10, 10, 5}, true, 2 * 16},
      {{8, 8, 4, 5}, false, 2 * 2 * 16},  // 4 x 5 is no footprint of the format
      {{8, 8, 7, 7}, false, 2 * 2 * 16},
      {{0, 8, 4, 4}, false, 0},
      {{16385, 4, 4, 4}, false, 4097 * 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.desc.width) + " x " + std::to_string(c.desc.height) + " in " +
                 std::to_string(c.desc.blockWidth) + " x " + std::to_string(c.desc.blockHeight));
    EXPECT_EQ(GPU_IsValidASTCDesc(c.desc, GPU_MAX_TEXTURE_SIZE), c.valid);
    EXPECT_EQ(GPU_ASTCDataSize(c.desc), c.bytes);
  }
}

// The null device says in its caps that it lacks the format, and creation has to agree with that.
TEST(NullGPUDevice, HasNoASTCTextures) {
  auto device = GPU_CreateNullDevice();
  GPUDeviceDesc desc;
  desc.width = desc.height = 8;
  ASSERT_TRUE(device->Init(desc));
  EXPECT_FALSE(device->GetCaps().astc);
  // 16 bytes are exactly the one block a 4 x 4 texture needs, so neither the size nor the data
  // gives a reason to refuse.
  const std::vector<uint8_t> blocks(16);
  EXPECT_FALSE(device->CreateCompressedTexture({4, 4, 4, 4}, blocks.data(), blocks.size()));
  device->Shutdown();
}

// A rectangle may touch the far edge, as 9 + 1 = 10 does, but not cross it. A negative start or an
// empty side is refused as well.
TEST(GPUHelpers, RectanglesMustLieInside) {
  EXPECT_TRUE(GPU_RectInside(0, 0, 10, 10, 10, 10));
  EXPECT_TRUE(GPU_RectInside(9, 9, 1, 1, 10, 10));
  EXPECT_FALSE(GPU_RectInside(9, 9, 2, 1, 10, 10));
  EXPECT_FALSE(GPU_RectInside(-1, 0, 1, 1, 10, 10));
  EXPECT_FALSE(GPU_RectInside(0, 0, 0, 1, 10, 10));
  // 2147483000 + 1000 is more than a signed 32-bit int can hold, so the check cannot simply add
  // start and width as ints and compare.
  EXPECT_FALSE(GPU_RectInside(2147483000, 0, 1000, 1, 10, 10)) << "no overflow";
}

// Starts a fresh null device of 640 x 480 for each test. The size matters to the reads near the
// back buffer's right edge.
class NullGPU : public ::testing::Test {
 protected:
  void SetUp() override {
    GPUDeviceDesc desc;
    desc.width = 640;
    desc.height = 480;
    ASSERT_TRUE(device.Init(desc));
  }
  // Mind the order of the arguments: mips comes last here, while in TextureDesc it follows the
  // size.
  GPUTextureId Texture(int w, int h, bool rt = false, bool depth = false, int mips = 1) {
    return device.CreateTexture(TextureDesc(w, h, mips, rt, depth));
  }
  GPUNull device;
};

// Does not use the fixture, because it needs a device that has not been started.
TEST(NullGPUDevice, NothingIsMadeOutsideInitAndShutdown) {
  GPUNull device;
  EXPECT_FALSE(device.IsReady());
  GPUTextureDesc tex;
  tex.width = tex.height = 4;
  EXPECT_FALSE(device.CreateTexture(tex));
  EXPECT_FALSE(device.CreateVertexBuffer(64, GPUBufferUsage::Dynamic, nullptr));
  EXPECT_FALSE(device.Present(1));

  GPUDeviceDesc desc;
  // The refused Init must leave the device as it was, since the same object is started with a
  // proper size just below.
  EXPECT_FALSE(device.Init(desc)) << "a back buffer needs a size";
  desc.width = 320;
  desc.height = 200;
  ASSERT_TRUE(device.Init(desc));
  // The description is the one that just worked, so only the running state can be the reason.
  EXPECT_FALSE(device.Init(desc)) << "already running";
  EXPECT_STREQ(device.GetCaps().name, "null");
  EXPECT_EQ(device.GetCaps().maxTextureSize, GPU_MAX_TEXTURE_SIZE);
  int w = 0, h = 0;
  device.GetBackBufferSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
  // One side of zero is enough to refuse the new size.
  EXPECT_FALSE(device.ResizeBackBuffer(0, 100));
  EXPECT_TRUE(device.ResizeBackBuffer(800, 600));
  device.GetBackBufferSize(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
}

// Ids are the only handle callers hold, so an old one must never come to mean a newer object. The
// test follows texture ids through destruction, a new creation and a restart of the device.
TEST_F(NullGPU, IdsAreDistinctNeverReusedAndStaleOnesAreIgnored) {
  // Holds every texture id seen so far; insert reports false in second when the number is already
  // there.
  std::set<uint32_t> seen;
  std::vector<GPUTextureId> textures;
  for (int i = 0; i < 5; ++i) {
    const GPUTextureId t = Texture(8, 8);
    ASSERT_TRUE(t);
    EXPECT_TRUE(seen.insert(t.id).second);
    textures.push_back(t);
  }
  EXPECT_EQ(device.GetStats().textures, 5);

  // Takes one from the middle, so that ids on both sides of it stay alive.
  device.DestroyTexture(textures[2]);
  EXPECT_EQ(device.GetStats().textures, 4);
  device.DestroyTexture(textures[2]);  // twice: ignored
  device.DestroyTexture(GPUTextureId{});
  // An id that was never handed out is ignored in the same way as an empty or a stale one; the
  // count below must not move.
  device.DestroyTexture(GPUTextureId{9999});
  EXPECT_EQ(device.GetStats().textures, 4);

  const GPUTextureId next = Texture(8, 8);
  EXPECT_TRUE(seen.insert(next.id).second) << "a freed id is not handed out again";
  const uint8_t pixels[4] = {1, 2, 3, 4};
  EXPECT_FALSE(device.UpdateTexture(textures[2], 0, 0, 0, 1, 1, pixels, 4)) << "stale id";
  // The neighbour of the destroyed texture still works with the same arguments, so the refusal
  // above is down to the id alone.
  EXPECT_TRUE(device.UpdateTexture(textures[3], 0, 0, 0, 1, 1, pixels, 4));

  // Kinds count separately.
  const GPUBufferId buffer = device.CreateVertexBuffer(1024, GPUBufferUsage::Dynamic, nullptr);
  const GPUVertexElement elements[] = {{GPUSemantic::Position, 0, GPUElementType::Float3, 0},
                                       {GPUSemantic::Colour, 0, GPUElementType::Colour, 12}};
  const GPULayoutId layout = device.CreateVertexLayout({elements, 2, 16});
  GPUShaderDesc sd;
  sd.vertexSource = "void main() {}";
  sd.fragmentSource = "void main() {}";
  const GPUShaderId shader = device.CreateShader(sd, nullptr);
  ASSERT_TRUE(buffer);
  ASSERT_TRUE(layout);
  ASSERT_TRUE(shader);
  // GetStats returns a copy, so the numbers have to be fetched again after the shutdown.
  GPUStats stats = device.GetStats();
  EXPECT_EQ(stats.buffers, 1);
  EXPECT_EQ(stats.layouts, 1);
  EXPECT_EQ(stats.shaders, 1);

  // Shutdown releases everything; ids of before stay stale afterwards.
  device.Shutdown();
  stats = device.GetStats();
  EXPECT_EQ(stats.textures + stats.buffers + stats.layouts + stats.shaders, 0);
  GPUDeviceDesc desc;
  desc.width = desc.height = 16;
  ASSERT_TRUE(device.Init(desc));
  // This texture was alive at the shutdown and was never destroyed by itself, yet its id is dead
  // after the restart.
  EXPECT_FALSE(device.UpdateTexture(textures[3], 0, 0, 0, 1, 1, pixels, 4));
  EXPECT_FALSE(device.WriteVertexBuffer(buffer, 0, pixels, 4, GPUWriteMode::Discard));
  EXPECT_EQ(device.GetUniformLocation(shader, "u"), -1);
  // The numbering goes on across the restart. If it began again at the start, this id would be in
  // the set and an old handle would reach the new texture.
  EXPECT_FALSE(seen.count(Texture(8, 8).id));
}

// Uses an odd size with several levels, because the bounds must be those of the level written to
// and not of the whole texture.
TEST_F(NullGPU, TextureUploadsAndReadsStayInsideTheLevel) {
  EXPECT_FALSE(Texture(0, 8));
  const GPUTextureId t = Texture(5, 3, false, false, 3);  // levels 5x3, 2x1, 1x1
  ASSERT_TRUE(t);
  std::vector<uint8_t> pixels(5 * 3 * 4, 0xAB);
  // A row of five 4-byte pixels is 20 bytes, the smallest pitch allowed; 19 is refused below.
  EXPECT_TRUE(device.UpdateTexture(t, 0, 0, 0, 5, 3, pixels.data(), 20));
  EXPECT_TRUE(device.UpdateTexture(t, 1, 0, 0, 2, 1, pixels.data(), 8));
  EXPECT_TRUE(device.UpdateTexture(t, 2, 0, 0, 1, 1, pixels.data(), 4));
  EXPECT_FALSE(device.UpdateTexture(t, 1, 0, 0, 3, 1, pixels.data(), 12)) << "level 1 is 2 wide";
  EXPECT_FALSE(device.UpdateTexture(t, 3, 0, 0, 1, 1, pixels.data(), 4)) << "no level 3";
  // Starts inside the level, but 4 + 2 = 6 is past its width of 5.
  EXPECT_FALSE(device.UpdateTexture(t, 0, 4, 0, 2, 1, pixels.data(), 8)) << "past the right edge";
  EXPECT_FALSE(device.UpdateTexture(t, 0, 0, 0, 5, 3, pixels.data(), 19)) << "row pitch too small";
  EXPECT_FALSE(device.UpdateTexture(t, 0, 0, 0, 5, 3, nullptr, 20));

  // Reads give zero pixels and leave the bytes between rows alone.
  std::vector<uint8_t> out(2 * 12, 0xEE);
  // Two pixels take 8 bytes and the rows are 12 apart, so 4 bytes per row lie between them. The
  // 0xEE filling makes any write there visible. The pixels read as zero although 0xAB was
  // uploaded.
  ASSERT_TRUE(device.ReadPixels(t, 1, 1, 2, 2, out.data(), 12));
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[row * 12 + i], 0) << row << ":" << i;
    for (int i = 8; i < 12; ++i) EXPECT_EQ(out[row * 12 + i], 0xEE) << row << ":" << i;
  }
  EXPECT_FALSE(device.ReadPixels(t, 4, 0, 2, 1, out.data(), 12));
  // Three pixels need 12 bytes per row, one more than the pitch given.
  EXPECT_FALSE(device.ReadPixels(t, 0, 0, 3, 1, out.data(), 11));
  // 636 + 2 = 638 fits the width of 640, whereas 639 + 2 = 641 on the next line does not.
  EXPECT_TRUE(device.ReadPixels(GPUTextureId{}, 636, 476, 2, 2, out.data(), 12)) << "the back buffer";
  EXPECT_FALSE(device.ReadPixels(GPUTextureId{}, 639, 0, 2, 1, out.data(), 12));
}

// Colour targets and the depth target are given separately, and each texture must have been made
// for the part it plays.
TEST_F(NullGPU, RenderTargetsMustBeMadeForIt) {
  const GPUTextureId plain = Texture(64, 64);
  const GPUTextureId target = Texture(64, 64, true);
  const GPUTextureId withDepth = Texture(64, 64, true, true);
  // No array and a count of zero selects the back buffer; a null array with a count of 1 is
  // refused further down.
  EXPECT_TRUE(device.SetRenderTargets(nullptr, 0, GPUTextureId{})) << "the back buffer";
  // The same texture may serve as both, since one made with depth brings a depth buffer of its
  // own.
  EXPECT_TRUE(device.SetRenderTargets(&withDepth, 1, withDepth));
  GPUTextureId two[] = {target, withDepth};
  // The depth buffer may come from any of the colour targets, here the second.
  EXPECT_TRUE(device.SetRenderTargets(two, 2, withDepth));
  EXPECT_FALSE(device.SetRenderTargets(&plain, 1, GPUTextureId{})) << "not a render target";
  // target is a valid colour target, so only its use as depth can be refused.
  EXPECT_FALSE(device.SetRenderTargets(&target, 1, target)) << "no depth buffer of its own";
  GPUTextureId five[] = {target, target, target, target, target};
  EXPECT_FALSE(device.SetRenderTargets(five, 5, GPUTextureId{}));
  EXPECT_FALSE(device.SetRenderTargets(nullptr, 1, GPUTextureId{}));
  device.DestroyTexture(target);
  EXPECT_FALSE(device.SetRenderTargets(&target, 1, GPUTextureId{})) << "destroyed";
}

// Covers the range checks on writes and then the checks on layouts, both of which rest on byte
// ends: offset plus size must not pass the limit.
TEST_F(NullGPU, VertexBuffersAndLayoutsAreChecked) {
  EXPECT_FALSE(device.CreateVertexBuffer(0, GPUBufferUsage::Static, nullptr));
  const GPUBufferId b = device.CreateVertexBuffer(100, GPUBufferUsage::Dynamic, nullptr);
  ASSERT_TRUE(b);
  const uint8_t data[100] = {};
  EXPECT_TRUE(device.WriteVertexBuffer(b, 0, data, 100, GPUWriteMode::Discard));
  // 96 + 4 = 100 ends exactly at the end of the buffer; starting at 97 ends at 101 and is refused.
  EXPECT_TRUE(device.WriteVertexBuffer(b, 96, data, 4, GPUWriteMode::NoOverwrite));
  EXPECT_FALSE(device.WriteVertexBuffer(b, 97, data, 4, GPUWriteMode::NoOverwrite));
  // Starting right at the end leaves no room even for a single byte.
  EXPECT_FALSE(device.WriteVertexBuffer(b, 100, data, 1, GPUWriteMode::NoOverwrite));
  EXPECT_FALSE(device.WriteVertexBuffer(b, 8, data, 0xFFFFFFFFu, GPUWriteMode::NoOverwrite)) << "no wrap-around";
  EXPECT_FALSE(device.WriteVertexBuffer(b, 0, nullptr, 4, GPUWriteMode::Discard));

  // The three built-in formats of the renderer.
  const GPUVertexElement f16[] = {{GPUSemantic::Position, 0, GPUElementType::Float3, 0},
                                  {GPUSemantic::Colour, 0, GPUElementType::Colour, 12}};
  // Position comes last in this format, at byte 12, so no order of meanings may be assumed; the
  // offsets alone say where an element lies.
  const GPUVertexElement f24[] = {{GPUSemantic::TexCoord, 0, GPUElementType::Float2, 0},
                                  {GPUSemantic::Colour, 0, GPUElementType::Colour, 8},
                                  {GPUSemantic::Position, 0, GPUElementType::Float3, 12}};
  // 12 + 12 + 4 + 8 = 36. The texture coordinate runs from 28 to 36, which is why a stride of 35
  // is refused.
  const GPUVertexElement f36[] = {{GPUSemantic::Position, 0, GPUElementType::Float3, 0},
                                  {GPUSemantic::Normal, 0, GPUElementType::Float3, 12},
                                  {GPUSemantic::Colour, 0, GPUElementType::Colour, 24},
                                  {GPUSemantic::TexCoord, 0, GPUElementType::Float2, 28}};
  EXPECT_TRUE(device.CreateVertexLayout({f16, 2, 16}));
  EXPECT_TRUE(device.CreateVertexLayout({f24, 3, 24}));
  EXPECT_TRUE(device.CreateVertexLayout({f36, 4, 36}));
  EXPECT_FALSE(device.CreateVertexLayout({f36, 4, 35})) << "an element past the stride";
  EXPECT_FALSE(device.CreateVertexLayout({f16, 0, 16}));
  EXPECT_FALSE(device.CreateVertexLayout({nullptr, 2, 16}));
}

// The faults are put right one after another on the same description, so each message shows which
// check comes next: vertex source, fragment source, then the attribute bindings.
TEST_F(NullGPU, ShadersNeedSourceAndHandOutUniformsByName) {
  std::string error;
  GPUShaderDesc sd;
  EXPECT_FALSE(device.CreateShader(sd, &error));
  EXPECT_EQ(error, "the vertex shader has no source");
  sd.vertexSource = "void main() {}";
  sd.fragmentSource = "";
  EXPECT_FALSE(device.CreateShader(sd, &error));
  EXPECT_EQ(error, "the fragment shader has no source");
  sd.fragmentSource = "void main() {}";
  sd.attributeCount = 1;
  EXPECT_FALSE(device.CreateShader(sd, &error)) << "bindings promised but missing";
  // The second entry has no name. With a count of 2 it is looked at and refused; with a count of 1
  // it is left out and the same array passes.
  const GPUAttributeBinding bindings[] = {{"in_Position", GPUSemantic::Position, 0}, {nullptr, GPUSemantic::Colour, 0}};
  sd.attributes = bindings;
  sd.attributeCount = 2;
  EXPECT_FALSE(device.CreateShader(sd, &error));
  EXPECT_EQ(error, "an attribute binding has no name");
  sd.attributeCount = 1;
  const GPUShaderId s = device.CreateShader(sd, &error);
  ASSERT_TRUE(s);
  EXPECT_EQ(error, "");

  // Locations are given out in the order names are first asked for, and asking again for a known
  // name returns the same number.
  const int a = device.GetUniformLocation(s, "u_colour");
  const int b = device.GetUniformLocation(s, "u_matrix");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(device.GetUniformLocation(s, "u_colour"), a) << "stable";
  EXPECT_EQ(device.GetUniformLocation(s, nullptr), -1);
  // The two names asked for above do not make the shader list any uniforms.
  EXPECT_EQ(device.GetUniformCount(s), 0);

  const float f[16] = {};
  const int32_t i[4] = {};
  EXPECT_TRUE(device.SetUniformFloats(s, a, 4, 1, f));
  // One component times four elements, so four ints are read. The location took floats just
  // before: it is not tied to one type.
  EXPECT_TRUE(device.SetUniformInts(s, a, 1, 4, i));
  EXPECT_TRUE(device.SetUniformMatrices(s, b, 1, f));
  // Components must be from 1 to 4; five and zero are tried against a location that is otherwise
  // good.
  EXPECT_FALSE(device.SetUniformFloats(s, a, 5, 1, f)) << "at most 4 components";
  EXPECT_FALSE(device.SetUniformFloats(s, a, 0, 1, f));
  EXPECT_FALSE(device.SetUniformFloats(s, -1, 1, 1, f));
  // Only 0 and 1 have been given out for this shader, so 7 is unknown to it.
  EXPECT_FALSE(device.SetUniformFloats(s, 7, 1, 1, f)) << "never handed out";
  EXPECT_FALSE(device.SetUniformMatrices(s, b, 0, f));
  EXPECT_FALSE(device.SetUniformMatrices(s, b, 1, nullptr));

  // Each new name takes the next stage until all are used. After that a new name gets -1, but
  // names that already have a stage are still found.
  for (int stage = 0; stage < GPU_MAX_STAGES; ++stage) {
    EXPECT_EQ(device.GetSamplerStage(s, ("sampler" + std::to_string(stage)).c_str()), stage);
  }
  EXPECT_EQ(device.GetSamplerStage(s, "one_too_many"), -1);
  EXPECT_EQ(device.GetSamplerStage(s, "sampler3"), 3);

  device.DestroyShader(s);
  // Destroying the shader takes its names along: a lookup must not start handing out locations for
  // a dead id.
  EXPECT_EQ(device.GetUniformLocation(s, "u_colour"), -1);
  EXPECT_FALSE(device.SetUniformFloats(s, a, 4, 1, f));
}

// Only calls that do something count, so each group has one call with nothing to do mixed in.
TEST_F(NullGPU, DrawsClearsAndPresentsAreCounted) {
  const float black[4] = {0, 0, 0, 1};
  device.Clear(GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH, black, 1.0f, 0);
  device.Clear(0, black, 1.0f, 0);  // nothing to clear
  device.Draw(GPUPrimitive::TriangleStrip, 0, 4);
  device.Draw(GPUPrimitive::TriangleList, 6, 0);  // no vertices
  // 4 + 2 = 6 vertices over the two draws that count; the empty draw between them adds neither a
  // draw nor vertices.
  device.Draw(GPUPrimitive::LineList, 0, 2);
  EXPECT_TRUE(device.Present(1));
  const GPUStats stats = device.GetStats();
  EXPECT_EQ(stats.clears, 1u);
  EXPECT_EQ(stats.draws, 2u);
  EXPECT_EQ(stats.verticesDrawn, 6u);
  EXPECT_EQ(stats.presents, 1u);
}

// The name can be read from the caps without calling Init, which lets the test tell which device
// it got without starting one.
TEST(GPUFactory, TheNullDeviceIsAlwaysThere) {
  EXPECT_STREQ(GPU_CreateDevice(GPUBackendKind::Null)->GetCaps().name, "null");
  // Auto takes the OpenGL device where it can start.
  EXPECT_STREQ(GPU_CreateDevice(GPUBackendKind::Auto)->GetCaps().name, GPU_GLCanStart() ? "gl" : "null");
}

}  // namespace
