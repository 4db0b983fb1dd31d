// The OpenGL device, rendering headless through EGL (Mesa's llvmpipe here):
// clears, the Direct3D conventions (top-left origin, 0..1 depth, clockwise
// front faces, row-major matrices), textures, shaders, uniforms and state.
// Every case draws into tiny targets and reads the pixels back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GPU/GPU.h"
#include "GPU/gl/GPU_GL.h"
#include "Window/Window.h"

namespace {

// Mesa's software rasteriser starts a thread per core for each context; the
// tiny targets here need none of them, and each test runs in its own process.
[[maybe_unused]] const bool kFewRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kSize = 16;

struct Vertex {
  float x, y, z;
  uint8_t r, g, b, a;
};
static_assert(sizeof(Vertex) == 16);

struct RGBA {
  uint8_t r, g, b, a;
  friend bool operator==(const RGBA&, const RGBA&) = default;
};
std::ostream& operator<<(std::ostream& out, const RGBA& c) {
  return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}

constexpr RGBA kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255};

const char* const kColourVS = R"(
in vec3 in_Position;
in vec4 in_Colour;
out vec4 v_colour;
void main() {
  gl_Position = vec4(in_Position, 1.0);
  v_colour = in_Colour;
})";
const char* const kColourFS = R"(
in vec4 v_colour;
out vec4 out_colour;
void main() { out_colour = v_colour; })";
const GPUAttributeBinding kColourBindings[] = {{"in_Position", GPUSemantic::Position, 0},
                                               {"in_Colour", GPUSemantic::Colour, 0}};
const GPUVertexElement kColourElements[] = {{GPUSemantic::Position, 0, GPUElementType::Float3, 0},
                                            {GPUSemantic::Colour, 0, GPUElementType::Colour, 12}};

// Two triangles covering clip-space x0..x1, y0..y1 (y up), both clockwise on the screen.
void AddQuad(std::vector<Vertex>* out, float x0, float y0, float x1, float y1, float z, RGBA c) {
  const Vertex tl{x0, y1, z, c.r, c.g, c.b, c.a}, tr{x1, y1, z, c.r, c.g, c.b, c.a};
  const Vertex bl{x0, y0, z, c.r, c.g, c.b, c.a}, br{x1, y0, z, c.r, c.g, c.b, c.a};
  out->insert(out->end(), {tl, tr, bl, bl, tr, br});
}

// Starts a headless device; the OpenGL device is only skipped when this
// machine cannot make a headless context at all.
std::unique_ptr<GPUGL> StartDevice(bool emulateClipControl, int width = kSize, int height = kSize, int samples = 1) {
  GPUGLOptions options;
  options.headless = true;
  options.emulateClipControl = emulateClipControl;
  auto device = std::make_unique<GPUGL>(options);
  GPUDeviceDesc desc;
  desc.width = width;
  desc.height = height;
  desc.samples = samples;
  if (!device->Init(desc)) {
    ADD_FAILURE() << "the OpenGL device does not start: " << device->LastInitError();
    return nullptr;
  }
  return device;
}

class GLFixture : public ::testing::Test {
 protected:
  void Start(bool emulateClipControl) {
    gpu = StartDevice(emulateClipControl);
    ASSERT_TRUE(gpu);
    std::string error;
    GPUShaderDesc sd;
    sd.vertexSource = kColourVS;
    sd.fragmentSource = kColourFS;
    sd.attributes = kColourBindings;
    sd.attributeCount = 2;
    colourShader = gpu->CreateShader(sd, &error);
    ASSERT_TRUE(colourShader) << error;
    layout = gpu->CreateVertexLayout({kColourElements, 2, 16});
    buffer = gpu->CreateVertexBuffer(64 * 1024, GPUBufferUsage::Dynamic, nullptr);
    ASSERT_TRUE(layout);
    ASSERT_TRUE(buffer);
    GPUBlendState opaque;
    opaque.enable = false;
    gpu->SetBlendState(opaque);
  }

  GPUTextureId Target(int w = kSize, int h = kSize, bool depth = false, GPUFormat format = GPUFormat::RGBA8,
                      int samples = 1) {
    GPUTextureDesc d;
    d.width = w;
    d.height = h;
    d.format = format;
    d.renderTarget = true;
    d.depth = depth;
    d.samples = samples;
    return gpu->CreateTexture(d);
  }

  void ClearTo(RGBA c, float depth = 1.0f) {
    const float rgba[4] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
    gpu->Clear(GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL, rgba, depth, 0);
  }

  void Draw(const std::vector<Vertex>& vertices, GPUPrimitive primitive = GPUPrimitive::TriangleList,
            GPUShaderId shader = {}) {
    ASSERT_TRUE(gpu->WriteVertexBuffer(buffer, 0, vertices.data(), static_cast<uint32_t>(vertices.size() * 16),
                                       GPUWriteMode::Discard));
    gpu->SetShader(shader ? shader : colourShader);
    gpu->SetVertexBuffer(buffer, layout, 0);
    gpu->Draw(primitive, 0, static_cast<uint32_t>(vertices.size()));
  }

  void DrawQuad(float x0, float y0, float x1, float y1, float z, RGBA c) {
    std::vector<Vertex> v;
    AddQuad(&v, x0, y0, x1, y1, z, c);
    Draw(v);
  }

  // A program that samples stage 0's texture at the vertex's coordinate,
  // and its vertex layout: a position and a texture coordinate, both float2.
  GPUShaderId TexturedShader() {
    const char* vs = R"(
      in vec2 in_Position;
      in vec2 in_TexCoord;
      out vec2 v_uv;
      void main() { gl_Position = vec4(in_Position, 0.5, 1.0); v_uv = in_TexCoord; })";
    const char* fs = R"(
      uniform sampler2D s_base;
      in vec2 v_uv;
      out vec4 colour;
      void main() { colour = texture(s_base, v_uv); })";
    const GPUAttributeBinding bindings[] = {{"in_Position", GPUSemantic::Position, 0},
                                            {"in_TexCoord", GPUSemantic::TexCoord, 0}};
    GPUShaderDesc sd{vs, fs, bindings, 2};
    std::string error;
    const GPUShaderId shader = gpu->CreateShader(sd, &error);
    EXPECT_TRUE(shader) << error;
    return shader;
  }
  GPULayoutId TexturedLayout() {
    const GPUVertexElement elements[] = {{GPUSemantic::Position, 0, GPUElementType::Float2, 0},
                                         {GPUSemantic::TexCoord, 0, GPUElementType::Float2, 8}};
    return gpu->CreateVertexLayout({elements, 2, 16});
  }

  // Pixels of an RGBA8 texture (0: the back buffer), top row first.
  std::vector<RGBA> Read(GPUTextureId texture = {}, int w = kSize, int h = kSize) {
    std::vector<RGBA> pixels(static_cast<size_t>(w * h));
    EXPECT_TRUE(gpu->ReadPixels(texture, 0, 0, w, h, pixels.data(), w * 4));
    return pixels;
  }
  static RGBA At(const std::vector<RGBA>& pixels, int x, int y, int w = kSize) { return pixels[y * w + x]; }

  std::unique_ptr<GPUGL> gpu;
  GPUShaderId colourShader;
  GPULayoutId layout;
  GPUBufferId buffer;
};

#define SKIP_WITHOUT_GL() \
  if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context on this machine (EGL cannot start)"

// Cases that depend on how clip space is reached run both ways.
class GLDevice : public GLFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_GL();
    Start(GetParam());
  }
};

class GL : public GLFixture {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_GL();
    Start(false);
  }
};

INSTANTIATE_TEST_SUITE_P(ClipSpace, GLDevice, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ShaderWrapped" : "ClipControl"; });

TEST_P(GLDevice, StartsHeadlessWithTheDevicesConventions) {
  EXPECT_TRUE(gpu->IsReady());
  EXPECT_STREQ(gpu->GetCaps().name, "gl");
  EXPECT_GE(gpu->GetCaps().maxTextureSize, 2048);
  EXPECT_FALSE(gpu->HasWindow());
  if (GetParam()) {
    EXPECT_FALSE(gpu->UsesClipControl());
  }
  EXPECT_TRUE(gpu->IsFormatSupported(GPUFormat::RGBA8));
  EXPECT_FALSE(gpu->Description().empty());
  GPUDeviceDesc desc;
  desc.width = desc.height = 8;
  EXPECT_FALSE(gpu->Init(desc)) << "already running";
  int w = 0, h = 0;
  gpu->GetBackBufferSize(&w, &h);
  EXPECT_EQ(w, kSize);
  EXPECT_EQ(h, kSize);
  EXPECT_TRUE(gpu->Present(0)) << "headless: nothing shown, still a success";
  EXPECT_EQ(gpu->GetStats().presents, 1u);
}

TEST_P(GLDevice, ClearFillsTheTargetAndReadsBackTopRowFirst) {
  const GPUTextureId target = Target();
  ASSERT_TRUE(target);
  ASSERT_TRUE(gpu->SetRenderTargets(&target, 1, {}));
  const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  gpu->Clear(GPU_CLEAR_COLOUR, orange, 1.0f, 0);
  for (const RGBA& p : Read(target)) ASSERT_EQ(p, (RGBA{255, 128, 0, 255}));

  // The back buffer is the target again once nothing is bound.
  ASSERT_TRUE(gpu->SetRenderTargets(nullptr, 0, {}));
  ClearTo(kBlue);
  for (const RGBA& p : Read()) ASSERT_EQ(p, kBlue);
  EXPECT_EQ(At(Read(target), 5, 5), (RGBA{255, 128, 0, 255})) << "the texture keeps its pixels";
  EXPECT_EQ(gpu->GetStats().clears, 2u);
}

TEST_P(GLDevice, ClearIgnoresWriteMasksAndScissorAndPutsThemBack) {
  const GPUTextureId target = Target(kSize, kSize, true);
  ASSERT_TRUE(gpu->SetRenderTargets(&target, 1, target));
  ClearTo(kBlack, 1.0f);

  GPUBlendState noWrites;
  noWrites.enable = false;
  noWrites.writeMask = 0;
  gpu->SetBlendState(noWrites);
  GPUDepthStencilState noDepthWrites;
  noDepthWrites.depthTest = true;
  noDepthWrites.depthWrite = false;
  noDepthWrites.depthFunc = GPUCompare::Less;
  gpu->SetDepthStencilState(noDepthWrites);
  gpu->SetScissor({0, 0, 1, 1});  // the default raster state has the scissor on
  gpu->SetViewport({4, 4, 2, 2, 0.0f, 1.0f});

  ClearTo(kGreen, 0.25f);
  for (const RGBA& p : Read(target)) ASSERT_EQ(p, kGreen) << "the whole target is cleared";

  // The depth buffer holds 0.25 everywhere: a quad at 0.5 fails a Less test.
  GPUBlendState writeAll;
  writeAll.enable = false;
  gpu->SetBlendState(writeAll);
  gpu->SetScissor({0, 0, kSize, kSize});
  gpu->SetViewport({0, 0, kSize, kSize, 0.0f, 1.0f});
  DrawQuad(-1, -1, 1, 1, 0.5f, kRed);
  EXPECT_EQ(At(Read(target), 8, 8), kGreen) << "the depth clear went through although depth writes were off";
  DrawQuad(-1, -1, 1, 1, 0.1f, kRed);
  EXPECT_EQ(At(Read(target), 8, 8), kRed);

  // The masks lifted for the clear are in force again afterwards.
  gpu->SetBlendState(noWrites);
  DrawQuad(-1, -1, 1, 1, 0.0f, kBlue);
  EXPECT_EQ(At(Read(target), 8, 8), kRed) << "the colour write mask is back";
  gpu->SetBlendState(writeAll);
  gpu->SetScissor({0, 0, 4, 4});
  DrawQuad(-1, -1, 1, 1, 0.0f, kBlue);
  const std::vector<RGBA> pixels = Read(target);
  EXPECT_EQ(At(pixels, 1, 1), kBlue);
  EXPECT_EQ(At(pixels, 8, 8), kRed) << "the scissor is back";
}

TEST_P(GLDevice, ImagesHaveATopLeftOrigin) {
  ClearTo(kBlack);
  // Clip space y up: the quad in the upper left quarter lands in rows 0..7, columns 0..7.
  DrawQuad(-1, 0, 0, 1, 0.5f, kRed);
  std::vector<RGBA> pixels = Read();
  EXPECT_EQ(At(pixels, 0, 0), kRed);
  EXPECT_EQ(At(pixels, 7, 7), kRed);
  EXPECT_EQ(At(pixels, 8, 0), kBlack);
  EXPECT_EQ(At(pixels, 0, 8), kBlack);
  EXPECT_EQ(At(pixels, 15, 15), kBlack);

  // Viewport and scissor rectangles count from the top left too.
  ClearTo(kBlack);
  gpu->SetViewport({8, 0, 8, 8, 0.0f, 1.0f});
  DrawQuad(-1, -1, 1, 1, 0.5f, kGreen);
  gpu->SetViewport({0, 0, kSize, kSize, 0.0f, 1.0f});
  gpu->SetScissor({0, 12, 4, 4});
  DrawQuad(-1, -1, 1, 1, 0.5f, kBlue);
  pixels = Read();
  EXPECT_EQ(At(pixels, 12, 3), kGreen) << "viewport: top right";
  EXPECT_EQ(At(pixels, 3, 3), kBlack);
  EXPECT_EQ(At(pixels, 12, 12), kBlack);
  EXPECT_EQ(At(pixels, 1, 14), kBlue) << "scissor: bottom left";
  EXPECT_EQ(At(pixels, 5, 14), kBlack);

  // Reading a part gives that part's rows, top first.
  RGBA part[2 * 3];
  ASSERT_TRUE(gpu->ReadPixels({}, 11, 6, 2, 3, part, 8));
  EXPECT_EQ(part[0], kGreen);  // (11, 6)
  EXPECT_EQ(part[4], kBlack);  // (11, 8)
}

TEST_P(GLDevice, ClockwiseOnTheScreenIsTheFrontFace) {
  struct Case {
    GPUCull cull;
    bool clockwise;
    bool drawn;
  };
  const Case cases[] = {{GPUCull::Back, true, true},  {GPUCull::Back, false, false}, {GPUCull::Front, true, false},
                        {GPUCull::Front, false, true}, {GPUCull::None, false, true}};
  for (const Case& c : cases) {
    ClearTo(kBlack);
    GPURasterState raster;
    raster.cull = c.cull;
    gpu->SetRasterState(raster);
    // Top left, top right, bottom left: clockwise on the screen.
    std::vector<Vertex> v = {{-1, 1, 0.5f, 255, 0, 0, 255}, {1, 1, 0.5f, 255, 0, 0, 255}, {-1, -1, 0.5f, 255, 0, 0, 255}};
    if (!c.clockwise) std::swap(v[1], v[2]);
    Draw(v);
    EXPECT_EQ(At(Read(), 2, 2) == kRed, c.drawn)
        << "cull " << static_cast<int>(c.cull) << (c.clockwise ? " clockwise" : " counter-clockwise");
  }
}

TEST_P(GLDevice, DepthRunsFromZeroToOne) {
  GPUDepthStencilState depth;
  depth.depthTest = true;
  depth.depthFunc = GPUCompare::Less;
  gpu->SetDepthStencilState(depth);
  ClearTo(kBlack, 1.0f);
  DrawQuad(-1, -1, 1, 1, 0.3f, kGreen);
  DrawQuad(-1, -1, 1, 1, 0.6f, kRed);  // behind
  EXPECT_EQ(At(Read(), 8, 8), kGreen);
  DrawQuad(-1, -1, 0, 1, 0.1f, kBlue);  // in front, left half
  std::vector<RGBA> pixels = Read();
  EXPECT_EQ(At(pixels, 2, 8), kBlue);
  EXPECT_EQ(At(pixels, 12, 8), kGreen);

  // z below 0 or above w lies outside the clip volume (OpenGL's own runs from -w).
  gpu->SetDepthStencilState(GPUDepthStencilState{});  // no depth test
  ClearTo(kBlack);
  DrawQuad(-1, -1, 1, 1, -0.25f, kRed);
  DrawQuad(-1, -1, 1, 1, 1.25f, kRed);
  EXPECT_EQ(At(Read(), 8, 8), kBlack) << "clipped";
  DrawQuad(-1, -1, 1, 1, 0.0f, kGreen);
  EXPECT_EQ(At(Read(), 8, 8), kGreen) << "z = 0 is the near plane, still inside";

  // The viewport's depth range maps 0..1 onto min..max: with 0.5..1 a quad at
  // z = 0 lands at depth 0.5 and loses against a depth of 0.4.
  gpu->SetDepthStencilState(depth);
  ClearTo(kBlack, 0.4f);
  gpu->SetViewport({0, 0, kSize, kSize, 0.5f, 1.0f});
  DrawQuad(-1, -1, 1, 1, 0.0f, kRed);
  EXPECT_EQ(At(Read(), 8, 8), kBlack);
}

// A depth-stencil buffer costs a colour-only target its rasteriser's fast
// paths and every clear a second pass over the target's size, so it is made
// only by the first draw that tests depth or stencil, holding what the clears
// before it asked for. Each step clears and draws once, in order: the back
// buffer's steps share its buffer, each texture step has a target of its own.
TEST_P(GLDevice, DepthAndStencilBuffersAreMadeByTheFirstDrawThatTestsThem) {
  GPUDepthStencilState none, less, equalThree;
  less.depthTest = true;
  less.depthFunc = GPUCompare::Less;
  equalThree.stencil = true;
  equalThree.stencilRef = 3;
  equalThree.stencilFunc = GPUCompare::Equal;
  equalThree.stencilPass = GPUStencilOp::Keep;
  struct Step {
    const char* what;
    int target;  // 0 the back buffer, 1 a texture with a depth buffer, 2 one without
    const GPUDepthStencilState& state;
    float depth;  // cleared to, with the stencil
    uint8_t stencil;
    bool drawn;   // a quad at depth 0.5
    uint64_t made;  // depth buffers made by the step
  };
  const Step steps[] = {
      {"back buffer, nothing tested", 0, none, 0.25f, 3, true, 0},
      {"back buffer, depth behind the cleared value", 0, less, 0.25f, 0, false, 1},
      {"back buffer, cleared again in front", 0, less, 0.75f, 0, true, 0},
      {"texture, nothing tested", 1, none, 0.25f, 2, true, 0},
      {"texture, depth behind the cleared value", 1, less, 0.25f, 0, false, 1},
      {"texture, depth in front of the cleared value", 1, less, 0.75f, 0, true, 1},
      {"texture, stencil equal to the cleared value", 1, equalThree, 1.0f, 3, true, 1},
      {"texture, stencil not equal to the cleared value", 1, equalThree, 1.0f, 2, false, 1},
      {"texture without a depth buffer: every test passes", 2, less, 0.25f, 2, true, 0},
  };
  for (const Step& step : steps) {
    GPUTextureId target;
    if (step.target > 0) {
      target = Target(kSize, kSize, step.target == 1);
      ASSERT_TRUE(target);
      ASSERT_TRUE(gpu->SetRenderTargets(&target, 1, step.target == 1 ? target : GPUTextureId{}));
    } else {
      ASSERT_TRUE(gpu->SetRenderTargets(nullptr, 0, {}));
    }
    const uint64_t before = gpu->DepthBuffersMade();
    gpu->SetDepthStencilState(none);
    const float black[4] = {0, 0, 0, 1};
    gpu->Clear(GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL, black, step.depth, step.stencil);
    gpu->SetDepthStencilState(step.state);
    DrawQuad(-1, -1, 1, 1, 0.5f, kRed);
    gpu->SetDepthStencilState(none);
    EXPECT_EQ(At(Read(target), 8, 8), step.drawn ? kRed : kBlack) << step.what;
    EXPECT_EQ(gpu->DepthBuffersMade() - before, step.made) << step.what;
  }
}

TEST_P(GLDevice, TexturesRoundTripAndSampleFromTheTopLeft) {
  // Upload through a padded row pitch, read through another one.
  GPUTextureDesc d;
  d.width = 5;
  d.height = 3;
  const GPUTextureId texture = gpu->CreateTexture(d);
  ASSERT_TRUE(texture);
  std::vector<uint8_t> source(7 * 4 * 3);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_TRUE(gpu->UpdateTexture(texture, 0, 0, 0, 5, 3, source.data(), 7 * 4));
  std::vector<uint8_t> back(6 * 4 * 3, 0xEE);
  ASSERT_TRUE(gpu->ReadPixels(texture, 0, 0, 5, 3, back.data(), 6 * 4));
  for (int row = 0; row < 3; ++row) {
    for (int i = 0; i < 20; ++i) ASSERT_EQ(back[row * 24 + i], source[row * 28 + i]) << row << ":" << i;
    for (int i = 20; i < 24; ++i) ASSERT_EQ(back[row * 24 + i], 0xEE) << "bytes between rows stay";
  }
  // A part, with a pitch that is no whole number of pixels.
  const uint8_t patch[2 * 4] = {9, 8, 7, 6, 5, 4, 3, 2};
  ASSERT_TRUE(gpu->UpdateTexture(texture, 0, 3, 2, 2, 1, patch, 8));
  uint8_t one[15 + 3 * 4] = {};
  ASSERT_TRUE(gpu->ReadPixels(texture, 2, 1, 3, 2, one, 15));
  EXPECT_EQ(std::memcmp(one, &source[1 * 28 + 2 * 4], 12), 0);
  EXPECT_EQ(std::memcmp(one + 15 + 4, patch, 8), 0) << "second row holds the patch from its column 1";
  EXPECT_FALSE(gpu->UpdateTexture(texture, 0, 4, 0, 2, 1, patch, 8)) << "past the right edge";
  EXPECT_FALSE(gpu->ReadPixels(texture, 0, 0, 5, 3, back.data(), 19)) << "pitch too small";

  // Texel (0, 0) is the top-left one: a 2 x 2 texture stretched over the target.
  GPUTextureDesc small;
  small.width = small.height = 2;
  const GPUTextureId quadrants = gpu->CreateTexture(small);
  const RGBA texels[4] = {kRed, kGreen, kBlue, {255, 255, 255, 255}};
  ASSERT_TRUE(gpu->UpdateTexture(quadrants, 0, 0, 0, 2, 2, texels, 8));
  const GPUShaderId shader = TexturedShader();
  ASSERT_TRUE(shader);
  EXPECT_EQ(gpu->GetSamplerStage(shader, "s_base"), 0);
  const GPULayoutId uvLayout = TexturedLayout();
  // Top left has texture coordinate (0, 0).
  const float strip[] = {-1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, -1, 1, 1};
  const GPUBufferId quad = gpu->CreateVertexBuffer(sizeof(strip), GPUBufferUsage::Static, strip);
  GPUSamplerState point;
  point.magFilter = point.minFilter = GPUFilter::Point;
  point.mipFilter = GPUMipFilter::Point;
  gpu->SetSamplerState(0, point);
  gpu->SetTexture(0, quadrants);
  gpu->SetShader(shader);
  gpu->SetVertexBuffer(quad, uvLayout, 0);
  ClearTo(kBlack);
  gpu->Draw(GPUPrimitive::TriangleStrip, 0, 4);
  const std::vector<RGBA> pixels = Read();
  EXPECT_EQ(At(pixels, 2, 2), kRed);
  EXPECT_EQ(At(pixels, 13, 2), kGreen);
  EXPECT_EQ(At(pixels, 2, 13), kBlue);
  EXPECT_EQ(At(pixels, 13, 13), (RGBA{255, 255, 255, 255}));
}

// Pictures drawn mirrored, point sampled, into colour-only targets of
// several tiles: every texel lands on its own pixel whichever way the
// texture coordinates run.
TEST_P(GLDevice, MirroredPicturesKeepEveryTexelInColourOnlyTargets) {
  const GPUShaderId shader = TexturedShader();
  ASSERT_TRUE(shader);
  const GPULayoutId uvLayout = TexturedLayout();
  GPUSamplerState point;
  point.magFilter = point.minFilter = GPUFilter::Point;
  point.mipFilter = GPUMipFilter::Point;
  for (const int size : {16, 100, 256}) {
    GPUTextureDesc d;
    d.width = d.height = size;
    const GPUTextureId picture = gpu->CreateTexture(d);
    ASSERT_TRUE(picture);
    std::vector<RGBA> texels(static_cast<size_t>(size * size));
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) texels[y * size + x] = RGBA{uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255};
    }
    ASSERT_TRUE(gpu->UpdateTexture(picture, 0, 0, 0, size, size, texels.data(), size * 4));
    const GPUTextureId target = Target(size, size);
    ASSERT_TRUE(target);
    for (const bool mirrorX : {false, true}) {
      for (const bool mirrorY : {false, true}) {
        const float u0 = mirrorX ? 1.0f : 0.0f, u1 = 1.0f - u0, v0 = mirrorY ? 1.0f : 0.0f, v1 = 1.0f - v0;
        // Two triangles, top left first; texture coordinate v0 at the top.
        const float corners[] = {-1, 1, u0, v0, 1, 1, u1, v0, -1, -1, u0, v1,
                                 -1, -1, u0, v1, 1, 1, u1, v0, 1, -1, u1, v1};
        const GPUBufferId quad = gpu->CreateVertexBuffer(sizeof(corners), GPUBufferUsage::Static, corners);
        ASSERT_TRUE(gpu->SetRenderTargets(&target, 1, {}));
        gpu->SetViewport({0, 0, size, size, 0.0f, 1.0f});
        gpu->SetScissor({0, 0, size, size});
        gpu->SetSamplerState(0, point);
        gpu->SetTexture(0, picture);
        gpu->SetShader(shader);
        gpu->SetVertexBuffer(quad, uvLayout, 0);
        ClearTo(kBlack);
        gpu->Draw(GPUPrimitive::TriangleList, 0, 6);
        gpu->SetTexture(0, {});
        const std::vector<RGBA> pixels = Read(target, size, size);
        int wrong = 0;
        for (int y = 0; y < size; ++y) {
          for (int x = 0; x < size; ++x) {
            const int tx = mirrorX ? size - 1 - x : x, ty = mirrorY ? size - 1 - y : y;
            if (!(pixels[y * size + x] == texels[ty * size + tx])) ++wrong;
          }
        }
        EXPECT_EQ(wrong, 0) << size << " x " << size << (mirrorX ? ", mirrored left to right" : "")
                            << (mirrorY ? ", mirrored top to bottom" : "");
        gpu->DestroyVertexBuffer(quad);
      }
    }
  }
}

TEST_P(GLDevice, RenderTargetsAreSampledTheRightWayUp) {
  // Draw into a target, then use it as a texture: its top row must stay on top.
  const GPUTextureId target = Target(kSize, kSize);
  ASSERT_TRUE(gpu->SetRenderTargets(&target, 1, {}));
  ClearTo(kBlack);
  DrawQuad(-1, 0, 1, 1, 0.5f, kRed);  // upper half
  ASSERT_TRUE(gpu->SetRenderTargets(nullptr, 0, {}));

  const char* vs = R"(
    in vec3 in_Position;
    out vec2 v_uv;
    void main() { gl_Position = vec4(in_Position, 1.0); v_uv = vec2(in_Position.x + 1.0, 1.0 - in_Position.y) * 0.5; })";
  const char* fs = R"(
    uniform sampler2D s_base;
    in vec2 v_uv;
    out vec4 colour;
    void main() { colour = texture(s_base, v_uv); })";
  GPUShaderDesc sd{vs, fs, kColourBindings, 1};
  std::string error;
  const GPUShaderId copy = gpu->CreateShader(sd, &error);
  ASSERT_TRUE(copy) << error;
  gpu->SetTexture(0, target);
  ClearTo(kBlue);
  std::vector<Vertex> v;
  AddQuad(&v, -1, -1, 1, 1, 0.5f, kBlack);
  Draw(v, GPUPrimitive::TriangleList, copy);
  const std::vector<RGBA> pixels = Read();
  EXPECT_EQ(At(pixels, 8, 2), kRed);
  EXPECT_EQ(At(pixels, 8, 13), kBlack);
}

TEST_P(GLDevice, BlendingStencilAndMultipleTargets) {
  // Half-transparent red over blue with the default source-alpha blend.
  ClearTo(kBlue);
  gpu->SetBlendState(GPUBlendState{});
  DrawQuad(-1, -1, 1, 1, 0.5f, {255, 0, 0, 128});
  const RGBA blended = At(Read(), 8, 8);
  EXPECT_NEAR(blended.r, 128, 1);
  EXPECT_EQ(blended.g, 0);
  EXPECT_NEAR(blended.b, 127, 1);

  // Stencil: mark the left half, then draw only where the mark is.
  GPUBlendState opaque;
  opaque.enable = false;
  gpu->SetBlendState(opaque);
  ClearTo(kBlack);
  GPUDepthStencilState mark;
  mark.stencil = true;
  mark.stencilRef = 1;
  mark.stencilFunc = GPUCompare::Always;
  mark.stencilPass = GPUStencilOp::Replace;
  gpu->SetDepthStencilState(mark);
  DrawQuad(-1, -1, 0, 1, 0.5f, kBlack);
  GPUDepthStencilState only = mark;
  only.stencilFunc = GPUCompare::Equal;
  only.stencilPass = GPUStencilOp::Keep;
  gpu->SetDepthStencilState(only);
  DrawQuad(-1, -1, 1, 1, 0.5f, kGreen);
  std::vector<RGBA> pixels = Read();
  EXPECT_EQ(At(pixels, 3, 8), kGreen);
  EXPECT_EQ(At(pixels, 12, 8), kBlack);
  gpu->SetDepthStencilState(GPUDepthStencilState{});

  // Two targets at once; clears reach both, the shader writes both.
  const GPUTextureId targets[2] = {Target(), Target()};
  ASSERT_TRUE(gpu->SetRenderTargets(targets, 2, {}));
  ClearTo(kBlue);
  EXPECT_EQ(At(Read(targets[1]), 0, 0), kBlue);
  const char* fs = R"(#version 330 core
    in vec4 v_colour;
    layout(location = 0) out vec4 first;
    layout(location = 1) out vec4 second;
    void main() { first = v_colour; second = vec4(1.0) - v_colour.bgra; })";
  GPUShaderDesc sd{kColourVS, fs, kColourBindings, 2};
  std::string error;
  const GPUShaderId both = gpu->CreateShader(sd, &error);
  ASSERT_TRUE(both) << error;
  std::vector<Vertex> v;
  AddQuad(&v, -1, -1, 1, 1, 0.5f, {255, 0, 0, 255});
  Draw(v, GPUPrimitive::TriangleList, both);
  EXPECT_EQ(At(Read(targets[0]), 8, 8), kRed);
  EXPECT_EQ(At(Read(targets[1]), 8, 8), (RGBA{255, 255, 0, 0}));

  // Only the first target follows the write mask.
  GPUBlendState maskRed = opaque;
  maskRed.writeMask = GPU_WRITE_G | GPU_WRITE_B | GPU_WRITE_A;
  gpu->SetBlendState(maskRed);
  ClearTo(kBlack);
  Draw(v, GPUPrimitive::TriangleList, both);
  EXPECT_EQ(At(Read(targets[0]), 8, 8), kBlack);
  EXPECT_EQ(At(Read(targets[1]), 8, 8), (RGBA{255, 255, 0, 0}));
}

TEST_P(GLDevice, ShaderErrorsComeBackWithTheCompilersText) {
  struct Case {
    const char* what;
    const char* vs;
    const char* fs;
    const char* expected;  // in the error text
  };
  // The mistake is on line 3 of the faulty source, #version or not.
  const Case cases[] = {
      {"vertex", "in vec3 in_Position;\nvoid main() {\n  gl_Position = vec4(in_Position, 1.0) + undefined_thing;\n}",
       kColourFS, "vertex"},
      {"vertex with #version", "// a comment first\n#version 330 core\nvoid main() { gl_Position = nothing; }", kColourFS,
       "vertex"},
      {"fragment with #version", kColourVS, "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0) * nope; }",
       "fragment"},
      {"link", "in vec3 in_Position;\nout vec4 v_value;\nvoid main() { gl_Position = vec4(in_Position, 1.0); v_value = vec4(1.0); }",
       "in vec3 v_value;\nout vec4 c;\nvoid main() { c = vec4(v_value, 1.0); }", "link"},
  };
  for (const Case& c : cases) {
    GPUShaderDesc sd{c.vs, c.fs, kColourBindings, 1};
    std::string error;
    EXPECT_FALSE(gpu->CreateShader(sd, &error)) << c.what;
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
    EXPECT_GT(error.size(), 30u) << c.what << ": the compiler's own words follow: " << error;
    if (std::string(c.what) != "link") {
      EXPECT_TRUE(error.find(":3(") != std::string::npos || error.find("(3)") != std::string::npos ||
                  error.find(":3:") != std::string::npos)
          << c.what << ": the line number is the source's own: " << error;
    }
  }
  GPUShaderDesc empty{"", kColourFS, nullptr, 0};
  std::string error;
  EXPECT_FALSE(gpu->CreateShader(empty, &error));
  EXPECT_EQ(error, "the vertex shader has no source");
  EXPECT_FALSE(gpu->CreateShader(empty, nullptr)) << "no error text wanted: still no crash";

  // The device goes on drawing after the failures.
  ClearTo(kBlack);
  DrawQuad(-1, -1, 1, 1, 0.5f, kGreen);
  EXPECT_EQ(At(Read(), 8, 8), kGreen);
  EXPECT_EQ(gpu->GetStats().shaders, 1);
}

TEST_F(GL, UniformsAreListedAndSetWithTheEnginesMatrixLayout) {
  const char* vs = R"(
    uniform mat4 u_matrix;
    in vec3 in_Position;
    void main() { gl_Position = u_matrix * vec4(in_Position, 1.0); })";
  const char* fs = R"(
    uniform vec4 u_colour;
    uniform float u_scale[3];
    uniform int u_mode;
    uniform sampler2D s_first;
    uniform sampler2D s_second;
    out vec4 c;
    void main() {
      // The samplers only count when used; what they add is 0.
      c = u_colour * u_scale[2] * float(u_mode) + min(texture(s_first, vec2(0.0)), vec4(0.0)) +
          min(texture(s_second, vec2(0.0)), vec4(0.0));
    })";
  GPUShaderDesc sd{vs, fs, kColourBindings, 1};
  std::string error;
  const GPUShaderId shader = gpu->CreateShader(sd, &error);
  ASSERT_TRUE(shader) << error;

  ASSERT_EQ(gpu->GetUniformCount(shader), 6);
  struct Expected {
    const char* name;
    GPUUniformKind kind;
    int columns, rows, elements;
  };
  const Expected expected[] = {{"u_matrix", GPUUniformKind::Matrix, 4, 4, 0}, {"u_colour", GPUUniformKind::Float, 4, 1, 0},
                               {"u_scale", GPUUniformKind::Float, 1, 1, 3},   {"u_mode", GPUUniformKind::Int, 1, 1, 0},
                               {"s_first", GPUUniformKind::Sampler, 1, 1, 0}, {"s_second", GPUUniformKind::Sampler, 1, 1, 0}};
  for (const Expected& e : expected) {
    bool found = false;
    for (int i = 0; i < gpu->GetUniformCount(shader); ++i) {
      GPUUniformInfo info;
      ASSERT_TRUE(gpu->GetUniformInfo(shader, i, &info));
      if (info.name != e.name) continue;
      found = true;
      EXPECT_EQ(info.kind, e.kind) << e.name;
      EXPECT_EQ(info.columns, e.columns) << e.name;
      EXPECT_EQ(info.rows, e.rows) << e.name;
      EXPECT_EQ(info.elements, e.elements) << e.name;
      EXPECT_EQ(info.location, gpu->GetUniformLocation(shader, e.name)) << e.name;
    }
    EXPECT_TRUE(found) << e.name;
  }
  GPUUniformInfo info;
  EXPECT_FALSE(gpu->GetUniformInfo(shader, 6, &info));
  EXPECT_EQ(gpu->GetUniformLocation(shader, "u_unknown"), -1);
  const int first = gpu->GetSamplerStage(shader, "s_first"), second = gpu->GetSamplerStage(shader, "s_second");
  EXPECT_TRUE((first == 0 && second == 1) || (first == 1 && second == 0)) << first << ", " << second;
  EXPECT_EQ(gpu->GetSamplerStage(shader, "u_colour"), -1) << "not a sampler";

  const int matrix = gpu->GetUniformLocation(shader, "u_matrix");
  const int colour = gpu->GetUniformLocation(shader, "u_colour");
  const int scale2 = gpu->GetUniformLocation(shader, "u_scale[2]");
  const int scale = gpu->GetUniformLocation(shader, "u_scale");
  const int mode = gpu->GetUniformLocation(shader, "u_mode");
  ASSERT_GE(scale2, 0);
  const float green[4] = {0, 1, 0, 1};
  const float scales[3] = {0.0f, 0.0f, 1.0f};
  const int32_t one = 1;
  EXPECT_TRUE(gpu->SetUniformFloats(shader, colour, 4, 1, green));
  EXPECT_TRUE(gpu->SetUniformFloats(shader, scale, 1, 3, scales));
  EXPECT_TRUE(gpu->SetUniformInts(shader, mode, 1, 1, &one));
  EXPECT_FALSE(gpu->SetUniformFloats(shader, scale2, 1, 2, scales)) << "past the end of the array";
  EXPECT_FALSE(gpu->SetUniformFloats(shader, mode, 1, 1, green)) << "floats for an int";
  EXPECT_FALSE(gpu->SetUniformInts(shader, gpu->GetUniformLocation(shader, "s_first"), 1, 1, &one)) << "stages are fixed";
  EXPECT_FALSE(gpu->SetUniformMatrices(shader, colour, 1, green)) << "not a matrix";
  EXPECT_FALSE(gpu->SetUniformFloats(shader, 12345, 4, 1, green));
  EXPECT_FALSE(gpu->SetUniformFloats(GPUShaderId{999}, colour, 4, 1, green));

  // The engine's row-major matrix with row vectors: translation in the last
  // row. A quarter-size quad at the top left is moved to the bottom right.
  const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, -1, 0, 1};
  ASSERT_TRUE(gpu->SetUniformMatrices(shader, matrix, 1, translate));
  gpu->SetShader(colourShader);  // values stay with the shader while another one is in use
  ClearTo(kBlack);
  std::vector<Vertex> v;
  AddQuad(&v, -1, 0, 0, 1, 0.5f, kBlack);
  Draw(v, GPUPrimitive::TriangleList, shader);
  std::vector<RGBA> pixels = Read();
  EXPECT_EQ(At(pixels, 12, 12), kGreen);
  EXPECT_EQ(At(pixels, 3, 3), kBlack);

  // Fewer components than the uniform has are padded with zeros.
  const float red2[2] = {1, 0};
  ASSERT_TRUE(gpu->SetUniformFloats(shader, colour, 2, 1, red2));
  ClearTo(kBlack);
  Draw(v, GPUPrimitive::TriangleList, shader);
  EXPECT_EQ(At(Read(), 12, 12), (RGBA{255, 0, 0, 0}));
}

TEST_F(GL, EveryFormatRoundTripsAndFloatTargetsKeepTheirRange) {
  struct Case {
    GPUFormat format;
    std::vector<uint8_t> pixel;  // one pixel's bytes
  };
  const float f32[4] = {2.5f, -1.0f, 0.25f, 1.0f};
  std::vector<uint8_t> rgba32(16);
  std::memcpy(rgba32.data(), f32, 16);
  const Case cases[] = {
      {GPUFormat::RGBA8, {1, 2, 3, 4}},  {GPUFormat::RGBA4, {0x21, 0x43}},       {GPUFormat::R8, {200}},
      {GPUFormat::RG8, {10, 250}},       {GPUFormat::R16F, {0x00, 0x3C}},        {GPUFormat::R32F, {0, 0, 0x20, 0x41}},
      {GPUFormat::RGBA16F, {0, 0x3C, 0, 0xC0, 0, 0x38, 0, 0}}, {GPUFormat::RGBA32F, rgba32},
  };
  for (const Case& c : cases) {
    const int bpp = GPU_BytesPerPixel(c.format);
    ASSERT_EQ(static_cast<int>(c.pixel.size()), bpp);
    GPUTextureDesc d;
    d.width = 3;
    d.height = 2;
    d.format = c.format;
    const GPUTextureId t = gpu->CreateTexture(d);
    ASSERT_TRUE(t) << static_cast<int>(c.format);
    std::vector<uint8_t> image(static_cast<size_t>(6 * bpp));
    for (size_t i = 0; i < image.size(); ++i) image[i] = c.pixel[i % c.pixel.size()];
    ASSERT_TRUE(gpu->UpdateTexture(t, 0, 0, 0, 3, 2, image.data(), 3 * bpp));
    std::vector<uint8_t> back(image.size(), 0xEE);
    ASSERT_TRUE(gpu->ReadPixels(t, 0, 0, 3, 2, back.data(), 3 * bpp)) << static_cast<int>(c.format);
    EXPECT_EQ(back, image) << "format " << static_cast<int>(c.format);
  }

  ASSERT_TRUE(gpu->IsFormatSupported(GPUFormat::RGBA32F));
  const GPUTextureId target = Target(4, 4, false, GPUFormat::RGBA32F);
  ASSERT_TRUE(target);
  ASSERT_TRUE(gpu->SetRenderTargets(&target, 1, {}));
  gpu->Clear(GPU_CLEAR_COLOUR, f32, 1.0f, 0);
  float out[4] = {};
  ASSERT_TRUE(gpu->ReadPixels(target, 3, 3, 1, 1, out, 16));
  EXPECT_EQ(std::memcmp(out, f32, 16), 0) << out[0] << " " << out[1] << " " << out[2] << " " << out[3];
}

// ASTC blocks as the device samples them: constant-colour (void-extent)
// blocks read back as their colour; the texture cannot be written or drawn
// to; a wrong data size or footprint is refused.
TEST_F(GL, ASTCTexturesSampleTheirBlocksAndRefuseWrites) {
  if (!gpu->GetCaps().astc) GTEST_SKIP() << "no GL_KHR_texture_compression_astc_ldr";
  // Two 4 x 4 blocks side by side: opaque red, then half-transparent blue.
  std::vector<uint8_t> blocks = {0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF,
                                 0xFC, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0x80, 0x80};
  const GPUTextureId texture = gpu->CreateCompressedTexture({8, 4, 4, 4}, blocks.data(), blocks.size());
  ASSERT_TRUE(texture);
  uint8_t pixels[8 * 4 * 4] = {};
  ASSERT_TRUE(gpu->ReadPixels(texture, 0, 0, 8, 4, pixels, 8 * 4));
  EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<uint8_t>(pixels + 4 * 4, pixels + 5 * 4), (std::vector<uint8_t>{0, 0, 255, 128}));
  EXPECT_FALSE(gpu->UpdateTexture(texture, 0, 0, 0, 1, 1, pixels, 4));
  EXPECT_FALSE(gpu->SetRenderTargets(&texture, 1, GPUTextureId{}));
  gpu->DestroyTexture(texture);

  EXPECT_FALSE(gpu->CreateCompressedTexture({8, 4, 4, 4}, blocks.data(), blocks.size() - 1));
  EXPECT_FALSE(gpu->CreateCompressedTexture({8, 4, 4, 4}, blocks.data(), blocks.size() + 16));
  EXPECT_FALSE(gpu->CreateCompressedTexture({8, 4, 7, 7}, blocks.data(), blocks.size()));
  EXPECT_FALSE(gpu->CreateCompressedTexture({8, 4, 4, 4}, nullptr, blocks.size()));
}

TEST_F(GL, MipLevelsAndMultisampledTargets) {
  GPUTextureDesc d;
  d.width = 8;
  d.height = 4;
  d.mipLevels = 4;  // 8x4, 4x2, 2x1, 1x1
  const GPUTextureId t = gpu->CreateTexture(d);
  ASSERT_TRUE(t);
  const RGBA texels[2] = {kRed, kGreen};
  EXPECT_TRUE(gpu->UpdateTexture(t, 2, 0, 0, 2, 1, texels, 8));
  EXPECT_TRUE(gpu->UpdateTexture(t, 3, 0, 0, 1, 1, texels, 4));
  EXPECT_FALSE(gpu->UpdateTexture(t, 3, 0, 0, 2, 1, texels, 8)) << "level 3 is 1 x 1";
  EXPECT_FALSE(gpu->UpdateTexture(t, 4, 0, 0, 1, 1, texels, 4)) << "no level 4";
  d.mipLevels = 5;
  EXPECT_FALSE(gpu->CreateTexture(d)) << "more levels than the chain has";

  const uint32_t mask = gpu->GetCaps().sampleCountMask;
  if (!(mask & 4)) GTEST_SKIP() << "no 4x multisampling here";
  const GPUTextureId ms = Target(kSize, kSize, true, GPUFormat::RGBA8, 4);
  const GPUTextureId plain = Target(kSize, kSize, true);
  ASSERT_TRUE(ms);
  GPUTextureId mixed[2] = {ms, plain};
  EXPECT_FALSE(gpu->SetRenderTargets(mixed, 2, {})) << "sample counts must agree";
  EXPECT_FALSE(gpu->SetRenderTargets(&ms, 1, plain)) << "depth with another sample count";
  ASSERT_TRUE(gpu->SetRenderTargets(&ms, 1, ms));
  ClearTo(kBlack);
  DrawQuad(-1, 0, 1, 1, 0.5f, kRed);
  const std::vector<RGBA> pixels = Read(ms);  // resolved first
  EXPECT_EQ(At(pixels, 8, 2), kRed);
  EXPECT_EQ(At(pixels, 8, 13), kBlack);

  // A multisampled back buffer.
  auto device = StartDevice(false, 8, 8, 4);
  ASSERT_TRUE(device);
  const float blue[4] = {0, 0, 1, 1};
  device->Clear(GPU_CLEAR_COLOUR, blue, 1.0f, 0);
  RGBA pixel{};
  ASSERT_TRUE(device->ReadPixels({}, 7, 7, 1, 1, &pixel, 4));
  EXPECT_EQ(pixel, kBlue);
}

TEST_F(GL, DrawsStayInsideTheirVertexBuffer) {
  // Two quads in one buffer; the second drawn through an offset and a first vertex.
  std::vector<Vertex> v;
  AddQuad(&v, -1, -1, 0, 1, 0.5f, kRed);
  AddQuad(&v, 0, -1, 1, 1, 0.5f, kGreen);
  const GPUBufferId vb = gpu->CreateVertexBuffer(static_cast<uint32_t>(v.size() * 16), GPUBufferUsage::Static, v.data());
  ASSERT_TRUE(vb);
  ClearTo(kBlack);
  gpu->SetShader(colourShader);
  gpu->SetVertexBuffer(vb, layout, 16 * 3);
  gpu->Draw(GPUPrimitive::TriangleList, 3, 6);  // vertices 6..11
  std::vector<RGBA> pixels = Read();
  EXPECT_EQ(At(pixels, 3, 8), kBlack);
  EXPECT_EQ(At(pixels, 12, 8), kGreen);
  const uint64_t drawn = gpu->GetStats().draws;

  gpu->Draw(GPUPrimitive::TriangleList, 3, 7);  // one vertex past the end
  gpu->SetVertexBuffer(vb, layout, 0xFFFFFFF0u);
  gpu->Draw(GPUPrimitive::TriangleList, 0xFFFFFFF0u, 3);
  gpu->SetVertexBuffer(GPUBufferId{777}, layout, 0);
  gpu->Draw(GPUPrimitive::TriangleList, 0, 3);
  gpu->SetVertexBuffer(vb, layout, 0);
  gpu->SetShader(GPUShaderId{777});
  gpu->Draw(GPUPrimitive::TriangleList, 0, 3);
  gpu->SetShader(colourShader);
  gpu->Draw(static_cast<GPUPrimitive>(9), 0, 3);
  EXPECT_EQ(gpu->GetStats().draws, drawn) << "none of these drew";

  // Writes in place; a partial discard leaves the rest undefined but the written part right.
  std::vector<Vertex> blue;
  AddQuad(&blue, 0, -1, 1, 1, 0.5f, kBlue);
  ASSERT_TRUE(gpu->WriteVertexBuffer(vb, 6 * 16, blue.data(), 6 * 16, GPUWriteMode::NoOverwrite));
  EXPECT_FALSE(gpu->WriteVertexBuffer(vb, 7 * 16, blue.data(), 6 * 16, GPUWriteMode::NoOverwrite)) << "past the end";
  gpu->Draw(GPUPrimitive::TriangleList, 6, 6);
  EXPECT_EQ(At(Read(), 12, 8), kBlue);
  ASSERT_TRUE(gpu->WriteVertexBuffer(vb, 0, v.data(), 6 * 16, GPUWriteMode::Discard));
  gpu->Draw(GPUPrimitive::TriangleList, 0, 6);
  EXPECT_EQ(At(Read(), 3, 8), kRed);

  // Offsets that are no whole number of vertices: 8 bytes of padding first.
  std::vector<uint8_t> padded(8 + v.size() * 16);
  std::memcpy(padded.data() + 8, v.data(), v.size() * 16);
  const GPUBufferId shifted = gpu->CreateVertexBuffer(static_cast<uint32_t>(padded.size()), GPUBufferUsage::Static,
                                                      padded.data());
  ClearTo(kBlack);
  gpu->SetVertexBuffer(shifted, layout, 8 + 6 * 16);  // the green quad
  gpu->Draw(GPUPrimitive::TriangleList, 0, 6);
  gpu->SetVertexBuffer(shifted, layout, 8);  // the red one
  gpu->Draw(GPUPrimitive::TriangleList, 0, 6);
  pixels = Read();
  EXPECT_EQ(At(pixels, 3, 8), kRed);
  EXPECT_EQ(At(pixels, 12, 8), kGreen);
  gpu->SetVertexBuffer(shifted, layout, 8 + 6 * 16 + 1);
  gpu->Draw(GPUPrimitive::TriangleList, 0, 6);  // its last byte would lie past the end
  gpu->SetVertexBuffer(vb, layout, 0);  // back to whole vertices (the first six are defined)
  ClearTo(kBlack);
  gpu->Draw(GPUPrimitive::TriangleList, 0, 6);
  EXPECT_EQ(At(Read(), 3, 8), kRed);

  // Primitive kinds: a line across row 8 and a point at (3, 3).
  ClearTo(kBlack);
  const std::vector<Vertex> line = {{-1, -1.0f / kSize, 0.5f, 0, 255, 0, 255}, {1, -1.0f / kSize, 0.5f, 0, 255, 0, 255}};
  Draw(line, GPUPrimitive::LineList);
  const float px = -1 + 3.5f * 2 / kSize, py = 1 - 3.5f * 2 / kSize;
  Draw({{px, py, 0.5f, 255, 0, 0, 255}}, GPUPrimitive::PointList);
  pixels = Read();
  EXPECT_EQ(At(pixels, 5, 8), kGreen);
  EXPECT_EQ(At(pixels, 3, 3), kRed);
}

TEST_F(GL, StaleIdsAreIgnoredAndBoundObjectsLetGo) {
  const GPUTextureId target = Target(kSize, kSize, true);
  ASSERT_TRUE(gpu->SetRenderTargets(&target, 1, target));
  gpu->SetTexture(3, target);
  gpu->DestroyTexture(target);
  EXPECT_EQ(gpu->GetStats().textures, 0);
  gpu->DestroyTexture(target);  // twice
  // Drawing went back to the back buffer.
  ClearTo(kGreen);
  EXPECT_EQ(At(Read(), 0, 0), kGreen);
  EXPECT_FALSE(gpu->SetRenderTargets(&target, 1, {}));
  uint8_t pixel[4];
  EXPECT_FALSE(gpu->ReadPixels(target, 0, 0, 1, 1, pixel, 4));
  EXPECT_FALSE(gpu->ReadPixels({}, kSize, 0, 1, 1, pixel, 4)) << "outside the back buffer";
  const GPUTextureId next = Target();
  EXPECT_NE(next.id, target.id) << "ids are not reused";

  GPUTextureDesc plainDesc;
  plainDesc.width = plainDesc.height = 4;
  const GPUTextureId plain = gpu->CreateTexture(plainDesc);
  EXPECT_FALSE(gpu->SetRenderTargets(&plain, 1, {})) << "not made as a target";
  EXPECT_FALSE(gpu->SetRenderTargets(&next, 1, next)) << "has no depth buffer";
  GPUTextureDesc huge = plainDesc;
  huge.width = gpu->GetCaps().maxTextureSize + 1;
  EXPECT_FALSE(gpu->CreateTexture(huge));

  gpu->DestroyShader(colourShader);
  gpu->DestroyVertexLayout(layout);
  gpu->DestroyVertexBuffer(buffer);
  const GPUStats stats = gpu->GetStats();
  EXPECT_EQ(stats.shaders + stats.layouts + stats.buffers, 0);
  gpu->SetShader(colourShader);
  gpu->SetVertexBuffer(buffer, layout, 0);
  gpu->Draw(GPUPrimitive::TriangleList, 0, 3);
  EXPECT_EQ(gpu->GetStats().draws, 0u);

  // Shutdown frees everything; the device can start again, old ids stay stale.
  EXPECT_TRUE(gpu->ResizeBackBuffer(8, 4));
  EXPECT_FALSE(gpu->ResizeBackBuffer(0, 4));
  int w = 0, h = 0;
  gpu->GetBackBufferSize(&w, &h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
  gpu->Shutdown();
  EXPECT_FALSE(gpu->IsReady());
  EXPECT_FALSE(gpu->CreateTexture(plainDesc));
  EXPECT_FALSE(gpu->Present(0));
  GPUDeviceDesc desc;
  desc.width = desc.height = 4;
  ASSERT_TRUE(gpu->Init(desc));
  EXPECT_FALSE(gpu->UpdateTexture(plain, 0, 0, 0, 1, 1, pixel, 4));
  EXPECT_EQ(gpu->GetStats().textures, 0);
}

TEST_F(GL, TwoDevicesKeepTheirOwnContexts) {
  auto other = StartDevice(false, 4, 4);
  ASSERT_TRUE(other);
  const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
  other->Clear(GPU_CLEAR_COLOUR, red, 1.0f, 0);
  gpu->Clear(GPU_CLEAR_COLOUR, blue, 1.0f, 0);
  RGBA a{}, b{};
  ASSERT_TRUE(other->ReadPixels({}, 0, 0, 1, 1, &a, 4));
  ASSERT_TRUE(gpu->ReadPixels({}, 0, 0, 1, 1, &b, 4));
  EXPECT_EQ(a, kRed);
  EXPECT_EQ(b, kBlue);
  EXPECT_TRUE(GPU_GLCanStart()) << "asking again does not disturb the current context";
  DrawQuad(-1, -1, 1, 1, 0.5f, kGreen);
  EXPECT_EQ(At(Read(), 1, 1), kGreen);
}

// SDL's offscreen video driver gives windows with OpenGL surfaces (through
// EGL) without a display, so the window path runs here too; other drivers
// (dummy) have none and the device draws offscreen.
TEST(GLWindow, PresentsIntoAWindowWithAnOpenGLSurfaceElseDrawsOffscreen) {
  SKIP_WITHOUT_GL();
  struct Case {
    WindowBackendKind kind;
    const char* videoDriver;  // null: as the environment says
  };
  for (const Case& c : {Case{WindowBackendKind::SDL, "offscreen"}, Case{WindowBackendKind::SDL, nullptr},
                        Case{WindowBackendKind::Null, nullptr}}) {
    const char* previous = std::getenv("SDL_VIDEODRIVER");
    const std::string saved = previous ? previous : "";
    if (c.videoDriver) setenv("SDL_VIDEODRIVER", c.videoDriver, 1);
    std::unique_ptr<IWindowBackend> window = Window_CreateBackend(c.kind);
    if (c.videoDriver) {
      if (previous) {
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
      } else {
        unsetenv("SDL_VIDEODRIVER");
      }
    }
    ASSERT_TRUE(window);
    const std::string what = std::string(window->Name()) + (c.videoDriver ? " (offscreen)" : "");
    WindowDesc wd;
    wd.clientWidth = 32;
    wd.clientHeight = 16;
    wd.flags = WINDOW_OPENGL | WINDOW_HIDDEN;
    ASSERT_TRUE(window->Create(wd)) << what;
    GPUGL gpu;
    GPUDeviceDesc desc;
    desc.window = window.get();
    desc.width = 32;
    desc.height = 16;
    desc.vsync = false;
    ASSERT_TRUE(gpu.Init(desc)) << what << ": " << gpu.LastInitError();
    EXPECT_EQ(gpu.HasWindow(), window->HasGLSurface()) << what;

    // Green on top, blue below: the window must show it the same way up.
    const float blue[4] = {0, 0, 1, 1};
    gpu.Clear(GPU_CLEAR_COLOUR, blue, 1.0f, 0);
    GPUShaderDesc sd{kColourVS, kColourFS, kColourBindings, 2};
    const GPUShaderId shader = gpu.CreateShader(sd, nullptr);
    std::vector<Vertex> v;
    AddQuad(&v, -1, 0, 1, 1, 0.5f, kGreen);
    const GPUBufferId vb = gpu.CreateVertexBuffer(6 * 16, GPUBufferUsage::Static, v.data());
    gpu.SetShader(shader);
    gpu.SetVertexBuffer(vb, gpu.CreateVertexLayout({kColourElements, 2, 16}), 0);
    gpu.Draw(GPUPrimitive::TriangleList, 0, 6);
    EXPECT_EQ(gpu.GetStats().draws, 1u);
    EXPECT_TRUE(gpu.Present(0)) << what;
    RGBA pixel{};
    ASSERT_TRUE(gpu.ReadPixels({}, 31, 15, 1, 1, &pixel, 4)) << "the back buffer survives the present";
    EXPECT_EQ(pixel, kBlue);
    RGBA shown[32 * 16];
    EXPECT_EQ(gpu.ReadWindowPixels(0, 0, 32, 16, shown), gpu.HasWindow());
    if (gpu.HasWindow()) {
      // The offscreen driver's surface is single-buffered: it keeps the picture.
      EXPECT_EQ(shown[0], kGreen) << what << ": the top row is shown on top";
      EXPECT_EQ(shown[15 * 32 + 31], kBlue) << what;
    }

    // A texture shown straight in the window: upright, opaque, one pass, the
    // back buffer left as it was; without a window nothing is done.
    GPUTextureDesc td;
    td.width = 32;
    td.height = 16;
    const GPUTextureId picture = gpu.CreateTexture(td);
    std::vector<RGBA> rows(32 * 16, RGBA{255, 0, 0, 0});  // red at alpha 0 ...
    for (int i = 0; i < 32 * 8; ++i) rows[size_t(32 * 8 + i)] = RGBA{0, 0, 0, 10};  // ... over black at alpha 10
    ASSERT_TRUE(gpu.UpdateTexture(picture, 0, 0, 0, 32, 16, rows.data(), 32 * 4));
    const uint64_t draws = gpu.GetStats().draws;
    EXPECT_EQ(gpu.PresentTexture(picture, 0), gpu.HasWindow()) << what;
    EXPECT_EQ(gpu.GetStats().draws, draws) << what << ": the window copy is not one of the frame's draws";
    ASSERT_TRUE(gpu.ReadPixels({}, 31, 15, 1, 1, &pixel, 4));
    EXPECT_EQ(pixel, kBlue) << what << ": the back buffer keeps its picture";
    if (gpu.HasWindow()) {
      ASSERT_TRUE(gpu.ReadWindowPixels(0, 0, 32, 16, shown));
      EXPECT_EQ(shown[0], kRed) << what << ": the top row on top, alpha 1";
      EXPECT_EQ(shown[15 * 32 + 31], kBlack) << what;
    }

    // The caller's wait for the present's time runs once, with the pass to
    // the window already handed to the device (the window's buffer holds the
    // new picture), so that the device draws it during the wait; with nothing
    // done it does not run.
    struct Waited {
      GPUGL* gpu;
      int calls = 0;
      bool read = false;
      RGBA top{}, bottom{};
    } waited{&gpu};
    const auto onWait = [](void* context) {
      Waited& w = *static_cast<Waited*>(context);
      ++w.calls;
      RGBA pixels[32 * 16];
      w.read = w.gpu->ReadWindowPixels(0, 0, 32, 16, pixels);
      w.top = pixels[0];
      w.bottom = pixels[15 * 32 + 31];
    };
    std::fill(rows.begin(), rows.begin() + 32 * 8, kGreen);
    std::fill(rows.begin() + 32 * 8, rows.end(), kBlue);
    ASSERT_TRUE(gpu.UpdateTexture(picture, 0, 0, 0, 32, 16, rows.data(), 32 * 4));
    EXPECT_EQ(gpu.PresentTexture(picture, 0, onWait, &waited), gpu.HasWindow()) << what;
    EXPECT_EQ(waited.calls, gpu.HasWindow() ? 1 : 0) << what;
    if (gpu.HasWindow()) {
      EXPECT_TRUE(waited.read) << what;
      EXPECT_EQ(waited.top, kGreen) << what << ": drawn before the wait";
      EXPECT_EQ(waited.bottom, kBlue) << what;
    }
    waited.calls = 0;
    EXPECT_FALSE(gpu.PresentTexture(GPUTextureId{12345}, 0, onWait, &waited)) << what << ": an unknown texture";
    EXPECT_EQ(waited.calls, 0) << what;
    gpu.Shutdown();
    window->Destroy();
  }
}

TEST(GPUFactory, ChoosesTheOpenGLDeviceWhenItStartsAndFallsBackOtherwise) {
  GPUDeviceDesc desc;
  desc.width = desc.height = 8;
  std::string error;
  auto device = GPU_CreateDevice(GPUBackendKind::Auto, desc, &error);
  ASSERT_TRUE(device) << error;
  EXPECT_TRUE(device->IsReady());
  EXPECT_STREQ(device->GetCaps().name, GPU_GLCanStart() ? "gl" : "null");

  struct Case {
    GPUBackendKind kind;
    const char* name;
  };
  for (const Case& c : {Case{GPUBackendKind::Null, "null"}, Case{GPUBackendKind::Recording, "recording"}}) {
    auto made = GPU_CreateDevice(c.kind, desc, &error);
    ASSERT_TRUE(made) << c.name;
    EXPECT_STREQ(made->GetCaps().name, c.name);
    EXPECT_TRUE(made->IsReady());
    EXPECT_STREQ(GPU_CreateDevice(c.kind)->GetCaps().name, c.name);
    EXPECT_FALSE(GPU_CreateDevice(c.kind)->IsReady()) << "the one-argument form does not start it";
  }

  GPUDeviceDesc bad;
  EXPECT_FALSE(GPU_CreateDevice(GPUBackendKind::Auto, bad, &error)) << "no size: nothing starts";
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(GPU_CreateDevice(GPUBackendKind::GL, bad, &error));
  EXPECT_NE(error.find("size"), std::string::npos) << error;
}

}  // namespace

namespace {

// Constant buffers as uniform blocks: a vertex block at slot 1 holds the
// engine's row-major matrix, a pixel block at slot 0 three loose floats at
// bytes 4, 8 and 12 (where std140 puts floats, not a vec3) and an int; the
// sampler is bound to stage 3 by name. Slots are the stage's own: vertex
// slot 0 and pixel slot 0 are different buffers.
TEST_F(GL, ConstantBuffersFeedUniformBlocksByStageAndSlot) {
  const char* vs = R"(
    layout(std140) uniform Transform { mat4 u_matrix; };
    layout(std140) uniform Unused { vec4 u_unused; };
    in vec3 in_Position;
    void main() { gl_Position = u_matrix * vec4(in_Position, 1.0) + u_unused * 0.0; })";
  const char* fs = R"(
    layout(std140) uniform Material { int u_on; float u_r, u_g, u_b; };
    uniform sampler2D s_tex;
    out vec4 c;
    void main() {
      c = (u_on != 0 ? vec4(u_r, u_g, u_b, 1.0) : vec4(0.0, 0.0, 0.0, 1.0)) * texture(s_tex, vec2(0.5));
    })";
  const GPUBlockBinding blocks[] = {{"Transform", GPUShaderStage::Vertex, 1},
                                    {"Unused", GPUShaderStage::Vertex, 0},
                                    {"Material", GPUShaderStage::Pixel, 0}};
  const GPUSamplerBinding samplers[] = {{"s_tex", 3}};
  GPUShaderDesc sd{vs, fs, kColourBindings, 1, blocks, 3, samplers, 1};
  std::string error;
  const GPUShaderId shader = gpu->CreateShader(sd, &error);
  ASSERT_TRUE(shader) << error;
  EXPECT_EQ(gpu->GetSamplerStage(shader, "s_tex"), 3);

  GPUTextureDesc td;
  td.width = td.height = 1;
  const GPUTextureId white = gpu->CreateTexture(td);
  const uint8_t whitePixel[4] = {255, 255, 255, 255};
  ASSERT_TRUE(gpu->UpdateTexture(white, 0, 0, 0, 1, 1, whitePixel, 4));
  gpu->SetTexture(3, white);

  const GPUConstantBufferId transform = gpu->CreateConstantBuffer(64);
  const GPUConstantBufferId unused = gpu->CreateConstantBuffer(16);
  const GPUConstantBufferId material = gpu->CreateConstantBuffer(16);
  ASSERT_TRUE(transform && unused && material);
  // Translation in the last row moves the top-left quarter to the bottom right.
  const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, -1, 0, 1};
  ASSERT_TRUE(gpu->WriteConstantBuffer(transform, 0, translate, sizeof(translate)));
  struct Material {
    int32_t on;
    float r, g, b;
  };
  const Material blue{1, 0.0f, 0.0f, 1.0f};
  ASSERT_TRUE(gpu->WriteConstantBuffer(material, 0, &blue, sizeof(blue)));
  gpu->SetConstantBuffer(GPUShaderStage::Vertex, 1, transform);
  gpu->SetConstantBuffer(GPUShaderStage::Vertex, 0, unused);
  gpu->SetConstantBuffer(GPUShaderStage::Pixel, 0, material);

  std::vector<Vertex> v;
  AddQuad(&v, -1, 0, 0, 1, 0.5f, kBlack);
  ClearTo(kBlack);
  Draw(v, GPUPrimitive::TriangleList, shader);
  std::vector<RGBA> pixels = Read();
  EXPECT_EQ(At(pixels, 12, 12), kBlue);
  EXPECT_EQ(At(pixels, 3, 3), kBlack);

  // A partial write changes only its bytes: green replaces blue's 0.
  const float green = 1.0f;
  ASSERT_TRUE(gpu->WriteConstantBuffer(material, 8, &green, 4));
  ClearTo(kBlack);
  Draw(v, GPUPrimitive::TriangleList, shader);
  EXPECT_EQ(At(Read(), 12, 12), (RGBA{0, 255, 255, 255}));

  // Buffers stay bound while another shader is in use.
  gpu->SetShader(colourShader);
  ClearTo(kBlack);
  Draw(v, GPUPrimitive::TriangleList, shader);
  EXPECT_EQ(At(Read(), 12, 12), (RGBA{0, 255, 255, 255}));
  gpu->DestroyConstantBuffer(transform);
  EXPECT_FALSE(gpu->WriteConstantBuffer(transform, 0, translate, sizeof(translate)));
}

}  // namespace
