// The sprite draws on the recording device: which frame each draw picks,
// culling against the view (scaled radius, plain radius, the no-culling
// flag), the refusals, the failure lines, the nine-slice refusal, the tiled
// draw under a 3D camera, and instances without a Draw event drawn by the
// layer pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_View.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Layers.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "Object/Object_Lists.h"
#include "RecordedFrame.h"
#include "Room/Room_Layer.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_NineSlice.h"
#include "objects/InstanceFixtures.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace sprite_draw_test {

constexpr int32_t kFrames = 4;
constexpr int16_t kFrameSize = 16;

// A 4-frame sprite of 16 x 16 frames side by side on a 64 x 16 page, origin
// (8, 8), cull radius 10; the frame a quad shows is read off its texture
// coordinates.
class SpriteDrawing : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    std::vector<uint8_t> pixels(64 * 16 * 4, 0xFF);
    page = Texture_CreateFromPixels(64, 16, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    ASSERT_GE(page, 0);
    for (int16_t i = 0; i < kFrames; ++i) {
      entries[size_t(i)] = TexturePageEntry{int16_t(i * kFrameSize), 0, kFrameSize, kFrameSize, 0, 0, kFrameSize,
                                            kFrameSize, kFrameSize, kFrameSize, int16_t(page)};
      sprite.m_ppTPE.push_back(&entries[size_t(i)]);
    }
    sprite.m_numb = kFrames;
    sprite.m_width = sprite.m_height = kFrameSize;
    sprite.m_xOrigin = sprite.m_yOrigin = 8;
    sprite.m_cullRadius = 10;
    sprite.m_pName = "spr_test";
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, 640, 480, 0);
    rec->ClearRecording();
    m_debug.Clear();  // the device's start-up line
  }
  void TearDown() override {
    g_NoCulling = false;
    g_CameraManager.SetActiveCamera(-1);
    sprite.m_ppTPE.clear();
    sprite.m_pName = nullptr;
    sprite.SetNineSlice(nullptr);  // before the collector frees every object
    Layer_ClearRoom(&room);
    if (page >= 0) Texture_Free(page);
    StopRecordedRenderer();
    InstanceTest::TearDown();
  }

  using TexVertex = RecordedTexVertex;
  // The 24-byte vertices drawn since the last call.
  std::vector<TexVertex> Drawn() {
    std::vector<TexVertex> out = RecordedTexturedVertices(rec);
    rec->ClearRecording();
    return out;
  }
  // The frame the drawn quads show (-1 when nothing was drawn).
  int32_t DrawnFrame() {
    const std::vector<TexVertex> v = Drawn();
    if (v.empty()) return -1;
    float u = v[0].u;
    for (const TexVertex& p : v) u = std::min(u, p.u);
    return int32_t(u * 64.0f / kFrameSize + 0.5f);
  }

  GPURecording* rec = nullptr;
  int32_t page = -1;
  TexturePageEntry entries[kFrames] = {};
  CSprite sprite;
};

// ---------------------------------------------------------------------------
// The frame each draw picks

// The transformed draw floors its frame, the untransformed one truncates it,
// the instance draws truncate the image index; all wrap into the frame count.
TEST_F(SpriteDrawing, EachDrawPicksItsFrame) {
  CInstance* instance = Make(-1, 100, 100);
  struct Case {
    const char* name;
    std::function<void(float)> draw;
    float frame;
    int32_t expected;
  };
  const auto transformed = [&](float f) { SpriteDraw(&sprite, f, 100, 100, 1, 1, 0, 0xFFFFFF, 1); };
  const auto simple = [&](float f) { SpriteDrawSimple(&sprite, f, 100, 100); };
  const auto byInstance = [&](float f) {
    instance->image_index = f;
    sprite.DrawInstance(instance);
  };
  const auto byInstanceSimple = [&](float f) {
    instance->image_index = f;
    sprite.DrawInstanceSimple(instance);
  };
  const auto stretched = [&](float f) { sprite.DrawStretched(int32_t(f), 100, 100, 32, 32, 0xFFFFFF, 1); };
  const auto part = [&](float f) { sprite.DrawPart(int32_t(f), 0, 0, 16, 16, 100, 100, 1, 1, 0xFFFFFF, 1); };
  const Case cases[] = {
      {"transformed -0.5", transformed, -0.5f, 3},
      {"transformed 5.7", transformed, 5.7f, 1},
      {"transformed -4", transformed, -4.0f, 0},
      {"simple -0.5", simple, -0.5f, 0},
      {"simple -1.5", simple, -1.5f, 3},
      {"simple 6.9", simple, 6.9f, 2},
      {"instance -0.5", byInstance, -0.5f, 0},
      {"instance 6.9", byInstance, 6.9f, 2},
      {"instance simple -1.5", byInstanceSimple, -1.5f, 3},
      {"stretched -1", stretched, -1, 3},
      {"part 9", part, 9, 1},
  };
  for (const Case& c : cases) {
    c.draw(c.frame);
    EXPECT_EQ(DrawnFrame(), c.expected) << c.name;
  }
}

// Sprites without frames, negative frames of a sprite animated by its own
// sequence and empty stretch sizes draw nothing and print nothing.
TEST_F(SpriteDrawing, RefusedDrawsDrawNothing) {
  const uint8_t sequenceRecord[4] = {};
  struct Case {
    const char* name;
    int32_t frames;
    bool sequence;
    std::function<void()> draw;
  };
  const Case cases[] = {
      {"no frames", 0, false, [&] { SpriteDraw(&sprite, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1); }},
      {"no frames, simple", 0, false, [&] { SpriteDrawSimple(&sprite, 0, 100, 100); }},
      {"no frames, tiled", 0, false,
       [&] { sprite.DrawTiled(0, 100, 100, 1, 1, true, true, 0, 0, 640, 480, 0xFFFFFF, 1); }},
      {"sequence, frame -0.5", kFrames, true, [&] { SpriteDraw(&sprite, -0.5f, 100, 100, 1, 1, 0, 0xFFFFFF, 1); }},
      {"sequence, simple -0.5", kFrames, true, [&] { SpriteDrawSimple(&sprite, -0.5f, 100, 100); }},
      {"sequence, stretched -1", kFrames, true, [&] { sprite.DrawStretched(-1, 100, 100, 16, 16, 0xFFFFFF, 1); }},
      {"sequence, part -1", kFrames, true,
       [&] { sprite.DrawPart(-1, 0, 0, 16, 16, 100, 100, 1, 1, 0xFFFFFF, 1); }},
      {"stretched to width 0", kFrames, false, [&] { sprite.DrawStretched(0, 100, 100, 0, 16, 0xFFFFFF, 1); }},
      {"stretched to height -5", kFrames, false, [&] { sprite.DrawStretched(0, 100, 100, 16, -5, 0xFFFFFF, 1); }},
      {"part of a vector sprite", kFrames, false, [&] {
         sprite.m_type = SPRITE_TYPE_VECTOR;
         sprite.DrawPart(0, 0, 0, 16, 16, 100, 100, 1, 1, 0xFFFFFF, 1);
       }},
  };
  for (const Case& c : cases) {
    sprite.m_numb = c.frames;
    sprite.m_type = SPRITE_TYPE_BITMAP;
    sprite.m_pSequenceRecord = c.sequence ? sequenceRecord : nullptr;
    c.draw();
    EXPECT_TRUE(Drawn().empty()) << c.name;
  }
  sprite.m_pSequenceRecord = sequenceRecord;
  sprite.m_type = SPRITE_TYPE_BITMAP;
  sprite.m_numb = kFrames;
  SpriteDraw(&sprite, 0.5f, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_EQ(DrawnFrame(), 0) << "a sequence's positive frame is drawn";
  EXPECT_EQ(m_debug.Text(), "");
  EXPECT_EQ(m_errors.Text(), "");
}

// ---------------------------------------------------------------------------
// Culling

// The view is (0, 0, 640, 480). The transformed draws cull with the cull
// radius times the larger scale, the untransformed ones with the radius.
TEST_F(SpriteDrawing, DrawsAreCulledAgainstTheViewWithTheirRadius) {
  CInstance* instance = Make(-1);
  enum Draw { kTransformed, kSimple, kInstance, kInstanceSimple };
  struct Case {
    Draw draw;
    float x, xscale, yscale;
    bool drawn;
  };
  const Case cases[] = {
      {kTransformed, -25, -3, 1, true},   // radius 30 reaches into the view
      {kTransformed, -35, -3, 1, false},  // 30 does not
      {kTransformed, -25, 1, 1, false},   // radius 10
      {kTransformed, -25, 1, -3, true},   // the larger scale counts
      {kTransformed, -9, 1, 1, true},
      {kTransformed, 665, 0.5f, 0.5f, false},
      {kSimple, -9, 1, 1, true},
      {kSimple, -25, 1, 1, false},
      {kInstance, -25, -3, 1, true},
      {kInstance, -35, -3, 1, false},
      {kInstanceSimple, -9, 1, 1, true},
      {kInstanceSimple, -25, 3, 3, false},  // the plain radius, whatever the scale
  };
  for (const Case& c : cases) {
    instance->x = c.x;
    instance->y = 100;
    instance->image_xscale = c.xscale;
    instance->image_yscale = c.yscale;
    switch (c.draw) {
      case kTransformed: SpriteDraw(&sprite, 0, c.x, 100, c.xscale, c.yscale, 0, 0xFFFFFF, 1); break;
      case kSimple: SpriteDrawSimple(&sprite, 0, c.x, 100); break;
      case kInstance: sprite.DrawInstance(instance); break;
      case kInstanceSimple: sprite.DrawInstanceSimple(instance); break;
    }
    EXPECT_EQ(!Drawn().empty(), c.drawn) << "draw " << c.draw << " at x " << c.x << " scale " << c.xscale << ", "
                                         << c.yscale;
  }
}

// The world matrix scales the radius and moves the point; the no-culling flag
// draws whatever the view.
TEST_F(SpriteDrawing, CullingFollowsTheWorldMatrixUnlessSwitchedOff) {
  float world[16];
  Matrix_Identity(world);
  world[0] = world[5] = world[10] = 3;  // radius 30 in view space
  GR_D3D_SetMatrix(eMatrix_World, world);
  SpriteDraw(&sprite, 0, -9, 100, 1, 1, 0, 0xFFFFFF, 1);  // at -27: inside 30
  EXPECT_FALSE(Drawn().empty());
  SpriteDraw(&sprite, 0, -11, 100, 1, 1, 0, 0xFFFFFF, 1);  // at -33
  EXPECT_TRUE(Drawn().empty());
  world[0] = world[5] = world[10] = 1;
  world[12] = 1000;
  GR_D3D_SetMatrix(eMatrix_World, world);
  SpriteDraw(&sprite, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_TRUE(Drawn().empty()) << "moved out of the view";
  Matrix_Identity(world);
  GR_D3D_SetMatrix(eMatrix_World, world);

  g_NoCulling = true;
  SpriteDraw(&sprite, 0, -1000, -1000, 1, 1, 0, 0xFFFFFF, 1);
  EXPECT_FALSE(Drawn().empty());
  SpriteDrawSimple(&sprite, 0, 5000, 100);
  EXPECT_FALSE(Drawn().empty());
}

// The general draw culls the circle around the drawn part, not the sprite.
TEST_F(SpriteDrawing, TheGeneralDrawCullsItsPart) {
  struct Case {
    float x, angle;
    bool drawn;
  };
  // A 16 x 16 part scaled 4: a 64-wide square, radius 45.25 about its centre.
  for (const Case& c : {Case{-70, 0, true}, Case{-80, 0, false}, Case{-80, 180, false}, Case{20, 180, true}}) {
    sprite.DrawGeneral(0, 0, 0, 16, 16, c.x, 100, 4, 4, c.angle, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1);
    EXPECT_EQ(!Drawn().empty(), c.drawn) << c.x << " at " << c.angle;
  }
}

// ---------------------------------------------------------------------------
// Failures

// A frame whose texture is missing prints the draw's own numbered line on the
// debug console (not a script error) and draws nothing.
TEST_F(SpriteDrawing, AMissingTexturePrintsTheDrawsLine) {
  CInstance* instance = Make(-1, 100, 100);
  struct Case {
    const char* name;
    bool slot;  // the sprite's frames are texture slots, not page entries
    std::function<void()> draw;
    const char* line;
  };
  const Case cases[] = {
      {"transformed", false, [&] { SpriteDraw(&sprite, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1); },
       "Error attempting to draw sprite spr_test\n"},
      {"transformed, slot", true, [&] { SpriteDraw(&sprite, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1); },
       "Error attempting to draw sprite spr_test\n"},
      {"instance", false, [&] { sprite.DrawInstance(instance); }, "Error attempting to draw sprite (3) spr_test\n"},
      {"instance, slot", true, [&] { sprite.DrawInstance(instance); },
       "Error attempting to draw sprite (4) spr_test\n"},
      {"four corners", false, [&] { sprite.DrawPos(0, 0, 0, 1, 0, 1, 1, 0, 1, 0xFFFFFF, 1); },
       "Error attempting to draw sprite (5) spr_test\n"},
      {"four corners, slot", true, [&] { sprite.DrawPos(0, 0, 0, 1, 0, 1, 1, 0, 1, 0xFFFFFF, 1); }, ""},
      {"simple, slot", true, [&] { SpriteDrawSimple(&sprite, 0, 100, 100); },
       "Error attempting to draw sprite (6) spr_test\n"},
      {"simple", false, [&] { SpriteDrawSimple(&sprite, 0, 100, 100); },
       "Error attempting to draw sprite (7) spr_test\n"},
      {"instance simple, slot", true, [&] { sprite.DrawInstanceSimple(instance); },
       "Error attempting to draw sprite (8) spr_test\n"},
      {"instance simple", false, [&] { sprite.DrawInstanceSimple(instance); },
       "Error attempting to draw sprite (9) spr_test\n"},
      {"stretched", false, [&] { sprite.DrawStretched(0, 0, 0, 8, 8, 0xFFFFFF, 1); },
       "Error attempting to draw sprite (10) spr_test\n"},
      {"stretched, slot", true, [&] { sprite.DrawStretched(0, 0, 0, 8, 8, 0xFFFFFF, 1); },
       "Error attempting to draw sprite (11) spr_test\n"},
      {"part", false, [&] { sprite.DrawPart(0, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFF, 1); },
       "Error attempting to draw sprite (12) spr_test\n"},
      {"part, slot", true, [&] { sprite.DrawPart(0, 0, 0, 8, 8, 0, 0, 1, 1, 0xFFFFFF, 1); },
       "Error attempting to draw sprite (13) spr_test\n"},
      {"general", false,
       [&] { sprite.DrawGeneral(0, 0, 0, 8, 8, 100, 100, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); },
       "Error attempting to draw sprite (14) spr_test\n"},
      {"general, slot", true,
       [&] { sprite.DrawGeneral(0, 0, 0, 8, 8, 100, 100, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); },
       "Error attempting to draw sprite (15) spr_test\n"},
      {"tiled", false, [&] { sprite.DrawTiled(0, 0, 0, 1, 1, false, false, 0, 0, 640, 480, 0xFFFFFF, 1); },
       "Error attempting to draw sprite (16) spr_test\n"},
      {"tiled, slot", true, [&] { sprite.DrawTiled(0, 0, 0, 1, 1, false, false, 0, 0, 640, 480, 0xFFFFFF, 1); },
       "Error attempting to draw sprite (17) spr_test\n"},
  };
  // Slot frames name a slot that holds nothing; entry frames a page past the
  // table.
  const std::vector<TexturePageEntry*> withEntries = sprite.m_ppTPE;
  for (TexturePageEntry& e : entries) e.texture = int16_t(g_TextureCount + 5);
  for (const Case& c : cases) {
    m_debug.Clear();
    if (c.slot) {
      sprite.m_ppTPE.clear();
      sprite.m_textures.assign(kFrames, g_TextureCount + 5);
    } else {
      sprite.m_ppTPE = withEntries;
      sprite.m_textures.clear();
    }
    c.draw();
    EXPECT_TRUE(Drawn().empty()) << c.name;
    EXPECT_EQ(m_debug.Text(), c.line) << c.name;
    EXPECT_EQ(m_errors.Text(), "") << c.name;
  }
  sprite.m_ppTPE = withEntries;
}

// With nine-slice drawing enabled the part, general, four-corner and tiled
// draws raise the run-time error and draw nothing; the other draws hand the
// frame to the nine-slice layout instead of the plain quad.
TEST_F(SpriteDrawing, NineSliceSpritesRefuseThePartialDraws) {
  sprite.SetNineSlice(new CNineSliceData(0, 0, 0, 0, true, nullptr));
  const std::function<void()> refused[] = {
      [&] { sprite.DrawPart(0, 0, 0, 8, 8, 100, 100, 1, 1, 0xFFFFFF, 1); },
      [&] { sprite.DrawGeneral(0, 0, 0, 8, 8, 100, 100, 1, 1, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1); },
      [&] { sprite.DrawPos(0, 0, 0, 1, 0, 1, 1, 0, 1, 0xFFFFFF, 1); },
      [&] { sprite.DrawTiled(0, 100, 100, 1, 1, true, true, 0, 0, 640, 480, 0xFFFFFF, 1); },
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    m_errors.Clear();
    refused[i]();
    EXPECT_TRUE(m_errors.Contains("This function can't be used to draw sprites that have nine-slice drawing enabled"))
        << i;
    EXPECT_TRUE(Drawn().empty()) << i;
  }
  m_errors.Clear();
  SpriteDraw(&sprite, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
  SpriteDrawSimple(&sprite, 0, 100, 100);
  sprite.DrawStretched(0, 100, 100, 64, 48, 0xFFFFFF, 1);
  EXPECT_EQ(Drawn().size(), 3u * 54u) << "each draw is the nine-slice layout, not a plain quad";
  EXPECT_EQ(m_errors.Text(), "");
}

// ---------------------------------------------------------------------------
// Tiles and cameras

// Under a camera that is not two-dimensional a tiled page-entry sprite is one
// untiled quad; without one it fills the view.
TEST_F(SpriteDrawing, ATiledSpriteUnderA3DCameraIsOneQuad) {
  sprite.DrawTiled(0, 100, 100, 1, 1, true, true, 0, 0, 640, 480, 0xFFFFFF, 1);
  EXPECT_GT(Drawn().size(), 6u * (640 / 16) * (480 / 16)) << "no camera: tiles over the view";
  CCamera* camera = g_CameraManager.CreateCamera();
  ASSERT_NE(camera, nullptr);
  float projection[16];
  Matrix_BuildPerspective(projection, 640, 480, 1, 32000);
  camera->SetProjMat(projection);
  ASSERT_FALSE(camera->Is2D());
  g_CameraManager.SetActiveCamera(camera->GetID());
  sprite.DrawTiled(0, 100, 100, 1, 1, true, true, 0, 0, 640, 480, 0xFFFFFF, 1);
  EXPECT_EQ(Drawn().size(), 6u);
  g_CameraManager.SetActiveCamera(-1);
  g_CameraManager.DestroyCamera(camera->GetID());
}

// ---------------------------------------------------------------------------
// The layer pass

// An instance whose object has no Draw event is drawn by the Draw pass with
// its sprite: the full draw, or the simple one with the simple-draw flag.
TEST_F(SpriteDrawing, InstancesWithoutADrawEventAppearThroughTheLayerPass) {
  ObjectChunkFields f;
  f.add("o_sprite").sprite = 0;
  LoadObjects(f);
  Sprite_SetSlot(0, &sprite);
  CLayer* layer = Layer_Create(&room, 0, "0");
  struct Case {
    const char* name;
    uint32_t flags;
    float xscale;
    float x0, x1;  // the quad's horizontal extent
  };
  const Case cases[] = {
      {"full draw", 0, 2, 84, 116},
      {"simple draw", INSTANCE_SIMPLE_DRAW, 1, 92, 108},
  };
  for (const Case& c : cases) {
    CInstance* instance = Make(0, 100, 50);
    instance->m_instFlags |= INSTANCE_VISIBLE | c.flags;
    instance->image_xscale = c.xscale;
    instance->image_index = 2;
    Layer_AddInstance(&room, layer, instance);
    DrawLayers(LayerViewRect{0, 0, 640, 480});
    const std::vector<TexVertex> v = Drawn();
    ASSERT_EQ(v.size(), 6u) << c.name;
    float x0 = v[0].x, x1 = v[0].x, u0 = v[0].u;
    for (const TexVertex& p : v) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), u0 = std::min(u0, p.u);
    EXPECT_EQ(x0, c.x0) << c.name;
    EXPECT_EQ(x1, c.x1) << c.name;
    EXPECT_EQ(u0, 0.5f) << c.name << ": frame 2";
    instance->m_instFlags |= INSTANCE_DESTROYED;  // out of the way of the next case
  }
  Sprite_SetSlot(0, nullptr);
}

}  // namespace sprite_draw_test
