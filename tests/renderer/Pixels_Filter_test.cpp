// Layer filters on the OpenGL device (headless, llvmpipe), pixel for pixel,
// with an inverting filter shader from the data-file writer: a single-layer
// filter inverts only its layer and blends it premultiplied over what lies
// below; a range filter inverts everything drawn on the surface so far; a
// filter drawn while the back buffer is the target leaves the layer as it is.
// The layer pass is played as the room's Draw pass plays it: the host's
// "layer_begin" and "layer_end" methods called through the layer around the
// layer's drawing, in the Draw event's context; and a writer-made room drawn
// whole by the frame's draw phase, its filters given at game start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Effects.h"
#include "Graphics/Graphics_Layers.h"
#include "Draw/Draw_Primitive.h"
#include "Draw/Draw_Surface.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Events.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Room/Room_Layer.h"
#include "ShaderFixtures.h"
#include "functions/BuiltinFixture.h"
#include "objects/InstanceFixtures.h"
#include "support/HeaderFixtures.h"
#include "support/PictureRoom.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace pixels_filter_test {

[[maybe_unused]] const bool kFilterRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kWidth = 16, kHeight = 8;

// An inverting filter: a premultiplied input (a single layer's surface) is
// inverted as alpha - colour, so it stays premultiplied; a plain one as
// 1 - colour.
void AddInvertFilter(ShaderChunkFields& fields, const char* name) {
  ShaderEntryFields& e = fields.add(name);
  e.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
  e.vertex = ShaderBlobFields{};
  e.pixel = ShaderBlobFields{};
  e.vertex->inputs = {{"POSITION"}, {"COLOR"}, {"TEXCOORD"}};
  e.vertex->buffers = {{"Matrices", 0}};
  e.vertex->uniforms = {{"cv_Matrices", 0, kShaderFieldFloatMatrix, 4, 4, 5}};
  e.vertex->code =
      "in vec3 in_Position;\n"
      "in vec4 in_Colour;\n"
      "in vec2 in_TextureCoord;\n"
      "out vec2 v_texcoord;\n"
      "void main() {\n"
      "  gl_Position = cv_Matrices[4] * vec4(in_Position, 1.0);\n"
      "  v_texcoord = in_TextureCoord;\n"
      "}\n";
  e.pixel->buffers = {{"FilterGlobals", 0}};
  e.pixel->uniforms = {{"cv_pPreMultiplyAlpha"}, {"cv_pSurfaceDimensions", 0, kShaderFieldFloat, 2}};
  e.pixel->samplers = {{"cv_BaseTexture", 0}};
  e.pixel->code =
      "in vec2 v_texcoord;\n"
      "out vec4 o_colour;\n"
      "void main() {\n"
      "  vec4 t = texture(cv_BaseTexture, v_texcoord);\n"
      "  float top = cv_pPreMultiplyAlpha > 0.5 ? t.a : 1.0;\n"
      "  o_colour = vec4(vec3(top) - t.rgb, t.a);\n"
      "}\n";
}

struct Rgba {
  int r, g, b, a;
};

class FilterPixels : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    if (!GPU_GLCanStart()) GTEST_SKIP() << "no headless OpenGL context on this machine (EGL cannot start)";
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::GL);
    ASSERT_TRUE(GR_D3D_Init(nullptr, kWidth, kHeight, 0));
    started = true;
    ASSERT_TRUE(devicefixture::BeginRoomDrawing(kWidth, kHeight));
    g_EffectsManager.ResetDescriptions();
    ShaderChunkFields fields;
    AddInvertFilter(fields, "_filter_invert_shader");
    ASSERT_EQ(shaderfixture::Load(shaderImage, shaderfixture::Write(fields).bytes), "");
    ASSERT_EQ(Shader_Get(0)->ErrorText(), nullptr);
    ASSERT_TRUE(EffectsManager_CreateEffectInstance("_filter_invert", fx.Raw()));
    host = static_cast<FilterHost*>(FX_GetHost(*fx.Raw()));
    layer = Layer_Create(&room, 0, "filtered");
    Layer_SetFX(layer, *fx.Raw());
    Graphics_SetDrawDepth(0);
    GR_Draw_Set_Alpha(1);
  }
  void TearDown() override {
    if (started) {
      while (Surface_GetTarget() != -1) Surface_ResetTarget();
      while (room.m_Layers.first) Layer_Destroy(&room, room.m_Layers.first->id);
      g_EffectsManager.Cleanup();
      g_EffectsManager.ResetDescriptions();
      GR_Draw_Set_Colour(0xFFFFFF);
      GR_Draw_Set_Alpha(1);
      Shader_ResetUse();
      Shader_FreeAll();
      GR_D3D_Shutdown();
      GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
    }
    fx = builtintest::Value();
    shaderImage.Free();
    InstanceTest::TearDown();
  }

  void SetSingleLayer(bool on) {
    builtintest::Value flag(on ? 1 : 0);
    host->SetProp("cvAffectsSingleLayerOnly", flag.Raw(), 0);
  }

  static void Rect(float x1, float y1, float x2, float y2, uint32_t colour, float alpha) {
    GR_Draw_Set_Colour(colour);
    GR_Draw_Set_Alpha(alpha);
    GR_Draw_Rectangle(x1, y1, x2, y2, 0);
  }

  // Opaque blue; below the layer a red block in the top-left quarter; then
  // the layer between "layer_begin" and "layer_end": a green block top
  // centre and a half-transparent white strip bottom right.
  void DrawScene() {
    GR_Draw_Clear(0xFFFF0000u);
    Rect(0, 0, 7, 3, 0x0000FF, 1);
    Layer_CallEffectMethod(layer, "layer_begin", 8, 0);
    Rect(4, 0, 11, 3, 0x00FF00, 1);
    Rect(12, 4, 13, 7, 0xFFFFFF, 0.5f);
    VertexBuilder_Flush();
    Layer_CallEffectMethod(layer, "layer_end", 8, 0);
    VertexBuilder_Flush();
    GR_Draw_Set_Alpha(1);
  }

  static std::vector<uint8_t> Read(int32_t texture, D3DTexture* screen) {
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    void* block = screen ? GR_Texture_ReadPixels(screen, 0, 0, kWidth, kHeight)
                         : GR_Texture_ReadPixels(texture, 0, 0, kWidth, kHeight);
    EXPECT_NE(block, nullptr);
    if (block) std::memcpy(pixels.data(), block, pixels.size());
    MemoryManager_Free(block);
    return pixels;
  }

  // Every pixel against `expected` (colour within 1 of it: the half
  // transparent strip rounds either way).
  static void Expect(const std::vector<uint8_t>& pixels, const std::function<Rgba(int x, int y)>& expected,
                     const char* where) {
    SCOPED_TRACE(where);
    int wrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &pixels[size_t(y * kWidth + x) * 4];
        const Rgba want = expected(x, y);
        const bool near = std::abs(p[0] - want.r) <= 1 && std::abs(p[1] - want.g) <= 1 &&
                          std::abs(p[2] - want.b) <= 1 && std::abs(p[3] - want.a) <= 1;
        if (!near && ++wrong <= 6) {
          ADD_FAILURE() << "pixel " << x << ", " << y << ": (" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2])
                        << ", " << int(p[3]) << ") not (" << want.r << ", " << want.g << ", " << want.b << ", "
                        << want.a << ")";
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  // The scene drawn without a filter (alpha blends as colour does: the
  // half-transparent strip leaves 3/4 alpha).
  static Rgba Plain(int x, int y) {
    if (x >= 12 && x <= 13 && y >= 4) return {128, 128, 255, 191};
    if (x >= 4 && x <= 11 && y <= 3) return {0, 255, 0, 255};
    if (x <= 7 && y <= 3) return {255, 0, 0, 255};
    return {0, 0, 255, 255};
  }

  builtintest::Value fx;
  FilterHost* host = nullptr;
  CLayer* layer = nullptr;
  GameImage shaderImage;
  bool started = false;
};

TEST_F(FilterPixels, ASingleLayerFilterInvertsOnlyItsLayerOverTheLayersBelow) {
  SetSingleLayer(true);
  const int32_t surface = Surface_Create(kWidth, kHeight, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(surface, 0);
  ASSERT_TRUE(Surface_SetTarget(0, surface));
  DrawScene();
  EXPECT_EQ(Surface_GetTarget(), surface);
  EXPECT_EQ(host->m_tempSurface, -1);
  Expect(Read(Surface_GetTexture(surface), nullptr), [](int x, int y) -> Rgba {
    if (x >= 12 && x <= 13 && y >= 4) return {0, 0, 128, 255};  // black at half alpha over blue
    if (x >= 4 && x <= 11 && y <= 3) return {255, 0, 255, 255};  // the inverted green
    return Plain(x, y);
  }, "single layer");
  // The pass's temporary surface went back to the pool.
  ASSERT_EQ(g_EffectsManager.TempSurfaces().size(), 1u);
  EXPECT_FALSE(g_EffectsManager.TempSurfaces()[0].inUse);
}

TEST_F(FilterPixels, ARangeFilterInvertsEverythingDrawnOnTheSurfaceSoFar) {
  SetSingleLayer(false);
  const int32_t surface = Surface_Create(kWidth, kHeight, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(surface, 0);
  ASSERT_TRUE(Surface_SetTarget(0, surface));
  DrawScene();
  EXPECT_EQ(Surface_GetTarget(), surface);
  Expect(Read(Surface_GetTexture(surface), nullptr), [](int x, int y) -> Rgba {
    const Rgba p = Plain(x, y);
    return {255 - p.r, 255 - p.g, 255 - p.b, p.a};
  }, "range");
}

TEST_F(FilterPixels, ARangeFilterOnTheBackBufferLeavesItsLayerUnfiltered) {
  SetSingleLayer(false);
  ASSERT_EQ(Surface_GetTarget(), -1);
  GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
  DrawScene();
  Expect(Read(-1, g_ScreenTarget), Plain, "back buffer");
  EXPECT_TRUE(g_EffectsManager.TempSurfaces().empty());
}

TEST_F(FilterPixels, ABeginWhoseEndNeverCameIsUndoneAtTheNextBegin) {
  SetSingleLayer(true);
  const int32_t surface = Surface_Create(kWidth, kHeight, -1, eSurfaceFormat_RGBA8);
  ASSERT_TRUE(Surface_SetTarget(0, surface));
  const int32_t depth = Surface_GetStackDepth();
  const int stateDepth = g_RenderStateManager.StackDepth();
  Layer_CallEffectMethod(layer, "layer_begin", 8, 0);  // its layer went before "layer_end"
  EXPECT_EQ(Surface_GetStackDepth(), depth + 1);
  DrawScene();
  EXPECT_EQ(Surface_GetTarget(), surface);
  EXPECT_EQ(Surface_GetStackDepth(), depth);
  EXPECT_EQ(g_RenderStateManager.StackDepth(), stateDepth);
  ASSERT_EQ(g_EffectsManager.TempSurfaces().size(), 1u);
  EXPECT_FALSE(g_EffectsManager.TempSurfaces()[0].inUse);
}

// ---------------------------------------------------------------------------
// A whole room

constexpr int kRoomWidth = 64, kRoomHeight = 48;

class FilterRoomPixels : public objtest::InstanceTest {
 protected:
  void TearDown() override {
    if (started) {
      g_CurrentRoom = nullptr;
      g_EffectsManager.Cleanup();
      g_EffectsManager.ResetDescriptions();
      Layer_ClearRoom(&live);
      Room_FreeAll();
      pictureroom::FreeArt();
      Shader_ResetUse();
      Shader_FreeAll();
      GR_D3D_Shutdown();
      GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
    }
    shaderImage.Free();
    image.Free();
    InstanceTest::TearDown();
  }

  bool StartGL() {
    if (!GPU_GLCanStart()) return false;
    GR_D3D_Shutdown();
    GR_D3D_SetDeviceKindForTests(GPUBackendKind::GL);
    started = GR_D3D_Init(nullptr, kRoomWidth, kRoomHeight, 0);
    return started && devicefixture::BeginRoomDrawing(kRoomWidth, kRoomHeight);
  }

  // The picture room with `change` made to its layers, its filter shader,
  // game start's effects, and a live copy of it as the current room.
  void LoadRoom(const std::function<void(RoomEntryFields*)>& change) {
    DataFileWriter w;
    writeGameHeader(w, headerfixtures::Header("Filter Room", {0}, 60));
    pictureroom::WriteArt(w);
    RoomChunkFields rooms;
    RoomEntryFields& room = rooms.add("rm_filtered");
    room.width = kRoomWidth;
    room.height = kRoomHeight;
    pictureroom::AddLayers(&room);
    change(&room);
    writeRoomChunk(w, rooms, 15);
    w.addStringTable();
    const std::vector<uint8_t> bytes = w.build();
    GameFileError error;
    ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "filtered.win", &error)) << error.Text();
    WAD_SetImage(&image);
    ASSERT_EQ(pictureroom::LoadChunks(image), "");
    const int32_t order[] = {0};
    Room_LoadOrder(order, 1);
    ShaderChunkFields fields;
    AddInvertFilter(fields, "_filter_invert_shader");
    ASSERT_EQ(shaderfixture::Load(shaderImage, shaderfixture::Write(fields).bytes), "");
    g_EffectsManager.ResetDescriptions();
    g_EffectsManager.Init();
    live.CopyFrom(Room_Get(0), true, false);
    Layer_InitRoomElements(&live);
    g_CurrentRoom = &live;
  }

  void ExpectSurface(const std::function<uint32_t(int x, int y)>& expected, const char* where) {
    SCOPED_TRACE(where);
    void* block = GR_Texture_ReadPixels(Surface_GetTexture(g_ApplicationSurface), 0, 0, kRoomWidth, kRoomHeight);
    ASSERT_NE(block, nullptr);
    const auto* pixels = static_cast<const uint32_t*>(block);
    int wrong = 0;
    for (int y = 0; y < kRoomHeight; ++y) {
      for (int x = 0; x < kRoomWidth; ++x) {
        const uint32_t got = pixels[y * kRoomWidth + x], want = expected(x, y);
        if (got != want && ++wrong <= 5) ADD_FAILURE() << "pixel " << x << ", " << y << ": " << std::hex << got << " not " << want;
      }
    }
    EXPECT_EQ(wrong, 0);
    MemoryManager_Free(block);
  }

  static uint32_t Inverted(uint32_t pixel) { return (pixel & 0xFF000000u) | (~pixel & 0x00FFFFFFu); }

  GameImage image, shaderImage;
  CRoom live;
  bool started = false;
};

TEST_F(FilterRoomPixels, AFilterOnTheSpriteLayerInvertsOnlyTheSprite) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  ASSERT_NO_FATAL_FAILURE(LoadRoom([](RoomEntryFields* room) {
    room->layers[1].effectType = "_filter_invert";
    room->layers[1].effectEnabled = true;
  }));
  ASSERT_TRUE(FX_IsEffectInstance(Layer_FindByID(&live, 902)->effect));
  DrawRoom();
  VertexBuilder_Flush();
  ExpectSurface([](int x, int y) {
    const uint32_t below = pictureroom::Pixel(x, y, false);
    // Where the sprite element shows, and only there, its texel inverted.
    const int32_t ix = x - (pictureroom::kElementX - pictureroom::kSpriteOriginX) - pictureroom::kTrimLeft;
    const int32_t iy = y - (pictureroom::kElementY - pictureroom::kSpriteOriginY) - pictureroom::kTrimTop;
    const bool sprite = ix >= 0 && iy >= 0 && ix < pictureroom::kTrimW && iy < pictureroom::kTrimH;
    return sprite ? Inverted(below) : below;
  }, "single layer");
}

TEST_F(FilterRoomPixels, AnEffectLayerAboveTheOthersInvertsThemAll) {
  if (!StartGL()) GTEST_SKIP() << "no headless OpenGL context";
  ASSERT_NO_FATAL_FAILURE(LoadRoom([](RoomEntryFields* room) {
    RoomLayerFields fx = RoomLayerFields::OfType("Negative", 904, 6, 50);
    fx.effectType = "_filter_invert";
    fx.effectEnabled = true;
    room->layers.push_back(fx);
  }));
  DrawRoom();
  VertexBuilder_Flush();
  ExpectSurface([](int x, int y) { return Inverted(pictureroom::Pixel(x, y, false)); }, "range");
}

}  // namespace pixels_filter_test
