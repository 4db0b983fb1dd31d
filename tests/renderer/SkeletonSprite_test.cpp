// Skeleton sprites over our skeletal-animation layer: chunk blocks whose
// pages take the sprite's page entries, ".json" files with their atlas and
// page image added at once, the frame steps that move the animation state,
// collisions with the bounding polygon, and the renderer's vertices on the
// recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "DataFile/SkeletonText.h"
#include "DataFile/SpriteChunk.h"
#include "Code/Code_GC.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "JobManager/JobManager.h"
#include "Image/Image_PNGWriter.h"
#include "RecordedFrame.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_Uniforms.h"
#include "ShaderFixtures.h"
#include "Renderer/Renderer_Matrix.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Runtime.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Sprite/Sprite_SkeletonKit.h"
#include "Sprite/Sprite_Table.h"
#include "Object/Object_Instance.h"
#include "graphics/ImageTestSupport.h"
#include "sprites/SpriteFixtures.h"
#include "support/CaptureConsoles.h"
#include "support/TestPatience.h"

namespace skeleton_sprite_test {

// One bone; a 16 x 16 torso offset by `torsoX`, a 10 x 10 bounding box; a
// 2 s looping walk.
SkeletonTextSpec Walker(float torsoX = 0) {
  SkeletonTextSpec s;
  s.bones = {{"root"}};
  s.slots = {{"body", "root", "torso"}, {"box", "root", "box"}};
  s.attachments = {{"default", "body", "torso", "region", "", torsoX, 0, 0, 16, 16},
                   {"default", "box", "box", "boundingbox"}};
  s.attachments[1].vertices = {-5, -5, 5, -5, 5, 5, -5, 5};
  s.events = {{"step", 0, 0, ""}};
  SkeletonAnimationSpec walk{"walk", 2.0f, {}};
  walk.timelines.push_back({"", "events", {{0.25f, 0, 0, "step"}, {1.0f, 0, 0, "step"}}});
  s.animations = {walk};
  return s;
}

std::string WalkerAtlas() { return makeAtlasText({{"page.png", 32, 32, {{"torso", 0, 0, 16, 16}}}}); }

// A skeleton sprite record from texts, its pages prepared as one row.
std::unique_ptr<CSkeletonSprite> Record(const SkeletonTextSpec& spec) {
  const std::vector<uint8_t> block = makeSkeletonBlock(1, makeSkeletonJson(spec), WalkerAtlas(), {{32, 32, 0}});
  auto record = std::make_unique<CSkeletonSprite>();
  int32_t j, a;
  std::memcpy(&j, block.data() + 8, 4);
  std::memcpy(&a, block.data() + 12, 4);
  EXPECT_TRUE(record->LoadSinglePage(block.data() + 28, j, a, 0, 32, 32)) << record->GetError();
  return record;
}

// ---------------------------------------------------------------------------
// Chunk blocks

using spritetest::PageEntry;
using spritetest::SpriteFile;
using spritetest::SpriteTableTest;

class SkeletonChunk : public SpriteTableTest {};

TEST_F(SkeletonChunk, PageListPagesTakeTheSpritesPageEntries) {
  SpriteFile file;
  SpriteChunkFields f;
  SpriteEntryFields& k = f.add("spr_walker");
  k.type = SPRITE_TYPE_SKELETON;
  k.frames = {file.Entry(PageEntry{.texture = 5}), file.Entry(PageEntry{.texture = 6}),
              file.Entry(PageEntry{.texture = 7})};
  // Four atlas pages over three records: the fourth takes the last row again.
  const std::string atlas = makeAtlasText({{"a.png", 32, 32, {{"torso", 0, 0, 16, 16}}},
                                           {"b.png", 8, 8, {}},
                                           {"c.png", 8, 8, {}},
                                           {"d.png", 8, 8, {}}});
  k.body = makeSkeletonBlock(3, makeSkeletonJson(Walker()), atlas, {{64, 32, 0}, {16, 8, 0}, {24, 12, 0}});
  SpriteEntryFields& bad = f.add("spr_broken");
  bad.type = SPRITE_TYPE_SKELETON;
  bad.body = makeSkeletonBlock(1, "{\"bones\":[]}", WalkerAtlas(), {{8, 8, 0}});
  const int32_t errors = Sprite_GetSpineErrorCount();
  ASSERT_EQ(Load(file, f), "");

  const CSprite* sprite = Sprite_Get(0);
  ASSERT_NE(sprite, nullptr);
  const auto* record = static_cast<const CSkeletonSprite*>(sprite->m_pSkeletonData);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(record->IsValid());
  ASSERT_EQ(record->GetAtlasPageCount(), 4);
  const struct {
    int32_t page, width, texture;
  } pages[] = {{0, 64, 5}, {1, 16, 6}, {2, 24, 7}, {3, 24, 7}};
  for (const auto& p : pages) {
    EXPECT_EQ(record->atlas->pages[size_t(p.page)]->width, p.width) << p.page;
    EXPECT_EQ(SkeletonPage_Texture(record->atlas->pages[size_t(p.page)].get()), p.texture) << p.page;
  }
  EXPECT_EQ(record->GetAtlasPageTexture(5), 5);
  EXPECT_EQ(record->GetAtlasPageTexture(1), 6);
  EXPECT_EQ(record->GetAtlasPageTexture(-2), 5);

  // A skeleton the reader refuses is reported; its sprite keeps no record.
  EXPECT_EQ(Sprite_Get(1)->m_pSkeletonData, nullptr);
  EXPECT_EQ(Sprite_GetSpineErrorCount(), errors + 1);
  EXPECT_NE(std::string(Sprite_GetSpineLastError()).find("no bones"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Animation from frames

TEST(SkeletonInstanceFrames, StepsMoveTheStateTheShortWayRoundTheLoop) {
  std::unique_ptr<CSkeletonSprite> record = Record(Walker());
  CSprite sprite;
  sprite.m_playbackSpeed = 30;  // frames per second: the walk is 60 frames
  sprite.m_playbackSpeedType = 0;
  CSkeletonInstance skeleton(record.get());
  ASSERT_NE(skeleton.GetSkeleton(), nullptr);
  EXPECT_FLOAT_EQ(skeleton.GetAnimationFrameCount(&sprite, 0), 60.0f);
  skeletal::TrackEntry* walk = skeleton.GetState()->GetCurrent(0);
  ASSERT_NE(walk, nullptr);
  struct Step {
    float frame;
    float trackTime;  // seconds after the step
    int32_t direction;
  } const steps[] = {
      {57, 57.0f / 30, 0},  // a jump of more than half the length: no direction
      {58, 58.0f / 30, 1},
      {2, 62.0f / 30, 0},  // forward across the loop's end: 4 frames on
      {1, 61.0f / 30, -1},
      {57, 57.0f / 30, 0},  // backward across the start: 4 frames back
  };
  for (const Step& s : steps) {
    skeleton.Update(s.frame, 10, 20, 1, 1, 0, nullptr, &sprite);
    EXPECT_NEAR(walk->trackTime, s.trackTime, 1e-4) << s.frame;
    EXPECT_EQ(skeleton.GetLastDirection(), s.direction) << s.frame;
  }
  // A rewind below the start of a looping track wraps to its end.
  CSkeletonInstance second(record.get());
  skeletal::TrackEntry* entry = second.GetState()->GetCurrent(0);
  second.Update(40, 0, 0, 1, 1, 0, nullptr, &sprite);
  second.Update(2, 0, 0, 1, 1, 0, nullptr, &sprite);  // a long step back, no direction
  EXPECT_NEAR(entry->trackTime, 2.0f / 30, 1e-5);
  second.Update(1, 0, 0, 1, 1, 0, nullptr, &sprite);
  second.Update(58, 0, 0, 1, 1, 0, nullptr, &sprite);
  EXPECT_NEAR(entry->trackTime, 2.0f - 2.0f / 30, 1e-4);
  // The same pose twice is not recomputed.
  EXPECT_FALSE(second.Update(58, 0, 0, 1, 1, 0, nullptr, &sprite));
}

// ---------------------------------------------------------------------------
// Collisions

TEST(SkeletonInstanceCollisions, OnlyInsideTheBoundingPolygon) {
  std::unique_ptr<CSkeletonSprite> record = Record(Walker());
  CSkeletonInstance skeleton(record.get());
  const SkeletonPose upright{0, 100, 100, 1, 1, 0};
  const SkeletonPose turned{0, 100, 100, 1, 1, 45};
  const SkeletonPose doubled{0, 100, 100, 2, 2, 0};
  const struct {
    const SkeletonPose* pose;
    float x, y;
    bool hit;
  } points[] = {
      {&upright, 100, 100, true}, {&upright, 104, 96, true},  {&upright, 106, 100, false},
      {&upright, 104, 104.5f, true}, {&turned, 106, 100, true},  {&turned, 104, 104, false},
      {&doubled, 109, 91, true},  {&doubled, 111, 100, false},
  };
  for (const auto& p : points) {
    EXPECT_EQ(skeleton.CollisionPoint(*p.pose, p.x, p.y), p.hit) << p.x << "," << p.y << " angle " << p.pose->angle;
  }
  SkeletonBounds box{};
  ASSERT_TRUE(skeleton.GetPoseBounds(&box, upright));
  EXPECT_FLOAT_EQ(box.left, 95);
  EXPECT_FLOAT_EQ(box.bottom, 105);
  EXPECT_TRUE(skeleton.CollisionLine(upright, 90, 100, 110, 100));
  EXPECT_FALSE(skeleton.CollisionLine(upright, 90, 90, 110, 90));
  // Crossed only by the rectangle's diagonal.
  EXPECT_TRUE(skeleton.CollisionRectangle(upright, 80, 80, 120, 120));
  EXPECT_FALSE(skeleton.CollisionRectangle(upright, 10, 10, 20, 20));
  EXPECT_TRUE(skeleton.CollisionEllipse(upright, 96, 96, 104, 104));
  EXPECT_FALSE(skeleton.CollisionEllipse(upright, 100, 100, 100, 100));  // radius 0
  CSkeletonInstance other(record.get());
  EXPECT_TRUE(skeleton.CollisionSkeleton(upright, &other, SkeletonPose{0, 108, 100, 1, 1, 0}));
  EXPECT_FALSE(skeleton.CollisionSkeleton(upright, &other, SkeletonPose{0, 120, 100, 1, 1, 0}));

  // Without bounding boxes nothing collides.
  SkeletonTextSpec plain = Walker();
  plain.slots.pop_back();
  plain.attachments.pop_back();
  std::unique_ptr<CSkeletonSprite> bare = Record(plain);
  CSkeletonInstance none(bare.get());
  EXPECT_FALSE(none.GetPoseBounds(&box, upright));
  EXPECT_FALSE(none.CollisionPoint(upright, 100, 100));
}

// ---------------------------------------------------------------------------
// The built-ins' kit over skeleton sprites

TEST(SkeletonLayerKit, AnswersFromTheSpriteAndItsPoseState) {
  SkeletonTextSpec spec = Walker();
  spec.slots.push_back({"cape", "root", "torso"});
  spec.attachments.push_back({"default", "cape", "torso", "region", "", 4, 0, 0, 16, 16});
  SkeletonAnimationSpec idle{"idle", 0.5f, {}};
  spec.animations.push_back(idle);
  CSprite sprite;
  sprite.m_type = SPRITE_TYPE_SKELETON;
  sprite.m_pSkeletonData = Record(spec).release();
  ISkeletonKit& kit = SkeletonKit_SpriteLayer();
  EXPECT_TRUE(kit.IsSkeletonSprite(&sprite));
  std::vector<std::string> names;
  kit.SpriteNames(&sprite, SkeletonDataList::Animations, &names);
  EXPECT_EQ(names, (std::vector<std::string>{"walk", "idle"}));
  names.clear();
  kit.SpriteNames(&sprite, SkeletonDataList::Slots, &names);
  EXPECT_EQ(names, (std::vector<std::string>{"body", "box", "cape"}));

  CSkeletonInstance state(static_cast<const CSkeletonSprite*>(sprite.m_pSkeletonData));
  EXPECT_STREQ(kit.AnimationName(&state, 0), "walk");
  bool found = false, mixed = false;
  kit.SetAnimation(&state, 1, "idle", false, &found, &mixed);
  EXPECT_TRUE(found);
  EXPECT_STREQ(kit.AnimationName(&state, 1), "idle");
  EXPECT_EQ(kit.TrackCount(&state), 2);
  kit.SetAnimation(&state, 0, "run", true, &found, &mixed);
  EXPECT_FALSE(found);
  std::vector<float> times;
  EXPECT_EQ(kit.EventTimes(&state, "walk", "step", &times), SkeletonEventSearch::Found);
  EXPECT_EQ(times, (std::vector<float>{0.25f, 1.0f}));
  EXPECT_EQ(kit.EventTimes(&state, "idle", "step", &times), SkeletonEventSearch::NoTimelines);
  EXPECT_EQ(kit.EventTimes(&state, "run", "step", &times), SkeletonEventSearch::NoAnimation);
  EXPECT_STREQ(kit.AttachmentName(&state, "cape"), "torso");
  kit.SetAttachment(&state, "cape", nullptr);
  EXPECT_EQ(kit.AttachmentName(&state, "cape"), nullptr);
  kit.SetAttachment(&state, "cape", "torso");

  // Both torsos hold (106, 100); the cape, drawn last, is listed first. The
  // box (x 95 to 105) holds it too only when posed further right.
  std::vector<std::string> slots;
  kit.FindSlots(&state, SkeletonPose{0, 100, 100, 1, 1, 0}, 106, 100, &slots);
  EXPECT_EQ(slots, (std::vector<std::string>{"cape", "body"}));
  slots.clear();
  kit.FindSlots(&state, SkeletonPose{0, 102, 100, 1, 1, 0}, 106, 100, &slots);
  EXPECT_EQ(slots, (std::vector<std::string>{"cape", "box", "body"}));
  std::vector<SkeletonBoundsPolygon> polygons;
  kit.Bounds(&state, &polygons);
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_EQ(polygons[0].name, "box");
  sprite.Free();
}

// ---------------------------------------------------------------------------
// Drawing and files on the recording device

class SkeletonDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, 640, 480, 0);
    rec->ClearRecording();
  }
  void TearDown() override {
    Sprite_ResetTable();
    GR_D3D_Shutdown();
  }
  GPURecording* rec = nullptr;
};

TEST_F(SkeletonDrawing, RegionsBecomeTurnedTintedQuads) {
  // The page's texture is a slot of its own here.
  SkeletonTextSpec spec = Walker(10);
  std::unique_ptr<CSkeletonSprite> record = Record(spec);
  std::vector<uint8_t> pixels(32 * 32 * 4, 0xFF);
  auto* page = static_cast<SkeletonPageTexture*>(record->atlas->pages[0]->rendererObject);
  ASSERT_NE(page, nullptr);
  page->texture = Texture_CreateFromPixels(32, 32, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
  ASSERT_GE(page->texture, 0);
  CSprite sprite;
  sprite.m_type = SPRITE_TYPE_SKELETON;
  sprite.m_pSkeletonData = record.release();
  rec->ClearRecording();
  SkeletonSprite_Draw(&sprite, 0, 100, 100, 1, 1, 90, 0x0000FF, 0.5f);
  const std::vector<RecordedTexVertex> v = RecordedTexturedVertices(rec);
  ASSERT_EQ(v.size(), 6u);
  float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
  for (const RecordedTexVertex& p : v) {
    EXPECT_EQ(p.colour, 0x7F0000FFu);
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // The torso spans x 102..118, y 92..108 about (100, 100); a quarter turn
  // counter-clockwise on screen takes (x, y) to (y, 200 - x).
  EXPECT_NEAR(minX, 92, 1e-3);
  EXPECT_NEAR(maxX, 108, 1e-3);
  EXPECT_NEAR(minY, 82, 1e-3);
  EXPECT_NEAR(maxY, 98, 1e-3);
  const int32_t texture = page->texture;
  delete static_cast<const CSkeletonSprite*>(sprite.m_pSkeletonData);  // frees the page's texture slot
  sprite.m_pSkeletonData = nullptr;
  EXPECT_EQ(Texture_Get(texture), nullptr);
}

// Texts written by hand in the kit's formats: a region packed turned by 90,
// one whose blank border was stripped (on a bone turned 90), and a mesh
// weighted between the two bones; the vertices drawn (y down, about
// (100, 100)) and their texture coordinates worked out by hand.
TEST_F(SkeletonDrawing, KitFormatRegionsAndWeightedMeshesDrawAsWorkedOut) {
  const std::string atlas = "kit.png\nsize:64,64\npma:true\nturned\nbounds:16,0,8,4\nrotate:90\n"
                            "stripped\nbounds:32,0,8,8\noffsets:2,4,16,16\n";
  const std::string json = R"({"skeleton": {"spine": "4.0.64"},
    "bones": [{"name": "root"}, {"name": "arm", "parent": "root", "x": 10, "rotation": 90}],
    "slots": [{"name": "turned", "bone": "root", "attachment": "turned"},
              {"name": "stripped", "bone": "arm", "attachment": "stripped"},
              {"name": "mesh", "bone": "root", "attachment": "mesh"}],
    "skins": [{"name": "default", "attachments": {
      "turned": {"turned": {"width": 8, "height": 4}},
      "stripped": {"stripped": {"width": 16, "height": 16}},
      "mesh": {"mesh": {"type": "mesh", "path": "stripped", "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2],
                        "vertices": [1, 0, 0, 0, 1,  1, 1, 10, 0, 1,  2, 0, 0, 10, 0.5, 1, 0, 0, 0.5], "hull": 3}}}}]})";
  const std::vector<uint8_t> block = makeSkeletonBlock(1, json, atlas, {{64, 64, 0}});
  auto record = std::make_unique<CSkeletonSprite>();
  int32_t j, a;
  std::memcpy(&j, block.data() + 8, 4);
  std::memcpy(&a, block.data() + 12, 4);
  ASSERT_TRUE(record->LoadSinglePage(block.data() + 28, j, a, 0, 64, 64)) << record->GetError();
  EXPECT_TRUE(record->IsPremultiplied());  // the page's "pma"
  std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
  auto* page = static_cast<SkeletonPageTexture*>(record->atlas->pages[0]->rendererObject);
  ASSERT_NE(page, nullptr);
  page->texture = Texture_CreateFromPixels(64, 64, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
  CSprite sprite;
  sprite.m_type = SPRITE_TYPE_SKELETON;
  sprite.m_pSkeletonData = record.release();
  rec->ClearRecording();
  SkeletonSprite_Draw(&sprite, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
  const std::vector<RecordedTexVertex> v = RecordedTexturedVertices(rec);
  // Quads as corners bottom-left, top-left, top-right, top-right,
  // bottom-right, bottom-left (of the picture), then the mesh's triangle.
  const struct {
    float x, y, u, v;
  } want[] = {
      // Turned: 8 x 4 about the root; its corners take the page's turned ones.
      {96, 102, 0.3125f, 0.125f}, {96, 98, 0.25f, 0.125f}, {104, 98, 0.25f, 0}, {104, 98, 0.25f, 0},
      {104, 102, 0.3125f, 0}, {96, 102, 0.3125f, 0.125f},
      // Stripped: the packed 8 x 8 of the 16 x 16 picture, 2 from its left
      // and 4 from its bottom, on the arm at (110, 100) pointing up.
      {114, 106, 0.5f, 0.125f}, {106, 106, 0.5f, 0}, {106, 98, 0.625f, 0}, {106, 98, 0.625f, 0},
      {114, 98, 0.625f, 0.125f}, {114, 106, 0.5f, 0.125f},
      // The mesh: the root's (0, 0), the arm's (10, 0), and half the root's
      // (0, 10) with half the arm's (0, 0); its uvs over the whole picture.
      {100, 100, 0.46875f, -0.0625f}, {110, 90, 0.71875f, -0.0625f}, {105, 95, 0.46875f, 0.1875f},
  };
  ASSERT_EQ(v.size(), std::size(want));
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_NEAR(v[i].x, want[i].x, 1e-3) << i;
    EXPECT_NEAR(v[i].y, want[i].y, 1e-3) << i;
    EXPECT_NEAR(v[i].u, want[i].u, 1e-5) << i;
    EXPECT_NEAR(v[i].v, want[i].v, 1e-5) << i;
    EXPECT_EQ(v[i].colour, 0xFFFFFFFFu) << i;
  }
  delete static_cast<const CSkeletonSprite*>(sprite.m_pSkeletonData);
  sprite.m_pSkeletonData = nullptr;
}

// With the skeleton's blend modes on, an additive slot and a normal one draw
// with their own factors, and the states are those of before afterwards;
// with them off the current factors serve every slot.
TEST_F(SkeletonDrawing, SlotBlendModesWhenSwitchedOn) {
  SkeletonTextSpec spec = Walker();
  spec.slots = {{"glow", "root", "torso"}, {"body", "root", "torso"}};
  spec.slots[0].blend = 1;
  spec.attachments = {{"default", "glow", "torso", "region", "", 0, 0, 0, 16, 16},
                      {"default", "body", "torso", "region", "", 0, 0, 0, 16, 16}};
  std::unique_ptr<CSkeletonSprite> record = Record(spec);
  std::vector<uint8_t> pixels(32 * 32 * 4, 0xFF);
  auto* page = static_cast<SkeletonPageTexture*>(record->atlas->pages[0]->rendererObject);
  page->texture = Texture_CreateFromPixels(32, 32, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
  CSprite sprite;
  sprite.m_type = SPRITE_TYPE_SKELETON;
  sprite.m_pSkeletonData = record.release();
  const uint32_t before = g_RenderStateManager.GetRenderState(eRS_DestBlend);
  struct Case {
    bool on;
    size_t draws;
    GPUBlend firstDestination;
  } const cases[] = {{true, 2, GPUBlend::One}, {false, 1, GPUBlend::InvSrcAlpha}};
  for (const Case& c : cases) {
    rec->ClearRecording();
    g_SkeletonBlendModes = c.on;
    SkeletonSprite_Draw(&sprite, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    VertexBuilder_Flush();
    g_SkeletonBlendModes = false;
    ASSERT_EQ(rec->Draws().size(), c.draws) << c.on;
    EXPECT_EQ(rec->Draws()[0].blend.dstColour, c.firstDestination);
    EXPECT_EQ(rec->Draws().back().blend.dstColour, GPUBlend::InvSrcAlpha);
    EXPECT_EQ(rec->Draws()[0].blend.srcColour, GPUBlend::SrcAlpha);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_DestBlend), before);
  }
  sprite.Free();
}

// Two-colour tint: under a game shader with the tint-black uniform each
// slot's dark colour (times the draw colour, with the draw alpha) is written
// to it, with a batch flush, only when it changes; a slot without dark
// colour writes zeros. Without the uniform nothing is written.
TEST_F(SkeletonDrawing, TintBlackReachesTheShadersUniformWhenItChanges) {
  ShaderChunkFields fields;
  shaderfixture::AddInverting(fields, "sh_tinted").pixel->uniforms.push_back(
      {"cv_SpineTintBlackColour", 0, kShaderFieldFloat, 4});
  shaderfixture::AddInverting(fields, "sh_plain");
  GameImage image;
  ASSERT_EQ(shaderfixture::Load(image, shaderfixture::Write(fields).bytes), "");
  SkeletonTextSpec spec = Walker();
  spec.slots = {{"a", "root", "torso"}, {"b", "root", "torso"}, {"c", "root", "torso"}, {"d", "root", "torso"}};
  spec.slots[0].dark = "336699";  // (0.2, 0.4, 0.6)
  spec.slots[1].dark = "336699";
  spec.slots[2].dark = "ffffff";
  spec.attachments.clear();
  for (const char* slot : {"a", "b", "c", "d"}) spec.attachments.push_back({"default", slot, "torso", "region", "", 0, 0, 0, 16, 16});
  std::unique_ptr<CSkeletonSprite> record = Record(spec);
  std::vector<uint8_t> pixels(32 * 32 * 4, 0xFF);
  auto* page = static_cast<SkeletonPageTexture*>(record->atlas->pages[0]->rendererObject);
  page->texture = Texture_CreateFromPixels(32, 32, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
  skeletal::Bone::SetYDown(true);
  CSkeletonInstance pose(record.get());
  pose.Update(0, 50, 50, 1, 1, 0, nullptr, nullptr);
  const auto uniform = [](int shader) {
    const ShaderProgram* p = ShaderProgram_Get(Shader_Get(shader)->m_nativeIndex);
    const int h = Shader_GetUniformIndex(Shader_Get(shader), "cv_SpineTintBlackColour");
    std::vector<float> v(4);
    std::memcpy(v.data(), p->uniforms[size_t(h)].data, 16);
    return v;
  };
  struct Case {
    int shader;
    std::vector<uint32_t> slotsShown;  // slot indices drawn
    size_t draws;
    std::vector<float> last;
  } const cases[] = {
      // a and b share one upload and one batch; c and d each start another.
      {0, {0, 1, 2, 3}, 3, {0, 0, 0, 0}},
      {0, {0, 1}, 1, {0.2f, 0.4f, 0.6f, 0.5f}},
      {1, {0, 1, 2, 3}, 1, {}},
  };
  for (const Case& c : cases) {
    for (size_t i = 0; i < 4; ++i) {
      const bool shown = std::find(c.slotsShown.begin(), c.slotsShown.end(), uint32_t(i)) != c.slotsShown.end();
      pose.GetSkeleton()->slots[i]->SetAttachment(shown ? pose.GetSkeleton()->GetAttachment(int(i), "torso") : nullptr);
    }
    Shader_SetPending(Shader_Get(c.shader));
    Shader_ApplyPending();
    VertexBuilder_Flush();
    rec->ClearRecording();
    SkeletonDraw_Render(record.get(), *pose.GetSkeleton(), 0xFFFFFF, 0.5f, 0, 50, 50);
    VertexBuilder_Flush();
    EXPECT_EQ(rec->Draws().size(), c.draws) << c.shader;
    if (!c.last.empty()) {
      const std::vector<float> v = uniform(c.shader);
      for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(v[k], c.last[k], 1e-6) << k;
    }
  }
  Shader_ResetUse();
  Shader_FreeAll();
  image.Free();
  Texture_Free(page->texture);
  page->texture = -1;
}

// Collision lines: the box, then each polygon's edges, in the draw colour at
// the draw depth. Without a game shader they are the shapes' lines (16-byte
// vertices, a pixel's offset); under one they are written in the textured
// layout on the white texture, as given, for the shader's inputs.
TEST_F(SkeletonDrawing, BoundsLinesFollowTheGameShader) {
  ShaderChunkFields fields;
  shaderfixture::AddInverting(fields, "sh_game");
  GameImage image;
  ASSERT_EQ(shaderfixture::Load(image, shaderfixture::Write(fields).bytes), "");
  skeletal::SkeletonBounds bounds;
  bounds.polygons = {{0, 0, 10, 0, 0, 10}};
  bounds.maxX = bounds.maxY = 10;
  const float expected[][2] = {{0, 0},  {0, 10}, {0, 10}, {10, 10}, {10, 10}, {10, 0}, {10, 0},
                               {0, 0},  {0, 0},  {10, 0}, {10, 0},  {0, 10},  {0, 10}, {0, 0}};
  struct Case {
    int shader;  // -1: none
    int stride;
    float offset;
  } const cases[] = {{-1, 16, kPrimitiveOffset}, {0, 24, 0}};
  GR_Draw_Set_Colour(0x336699);
  GR_Draw_Set_Alpha(0.5f);
  Graphics_SetDrawDepth(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shader);
    if (c.shader >= 0) {
      Shader_SetPending(Shader_Get(c.shader));
    } else {
      Shader_ResetUse();
    }
    Shader_ApplyPending();
    VertexBuilder_Flush();
    rec->ClearRecording();
    SkeletonDraw_Bounds(bounds);
    VertexBuilder_Flush();
    ASSERT_EQ(rec->Draws().size(), 1u);
    const GPURecordedDraw& d = rec->Draws()[0];
    EXPECT_EQ(d.primitive, GPUPrimitive::LineList);
    EXPECT_EQ(d.stride, c.stride);
    EXPECT_EQ(d.textures[0].id, GR_D3D_GetWhiteTexture()->gpu->texture.id);
    ASSERT_EQ(d.count, 14u);
    for (uint32_t i = 0; i < d.count; ++i) {
      float x, y, z, uv[2] = {};
      uint32_t colour;
      const uint8_t* v = d.Vertex(i);
      if (c.stride == 16) {
        std::memcpy(&x, v, 4);
        std::memcpy(&y, v + 4, 4);
        std::memcpy(&z, v + 8, 4);
        std::memcpy(&colour, v + 12, 4);
      } else {
        std::memcpy(uv, v, 8);
        std::memcpy(&colour, v + 8, 4);
        std::memcpy(&x, v + 12, 4);
        std::memcpy(&y, v + 16, 4);
        std::memcpy(&z, v + 20, 4);
      }
      EXPECT_EQ(x, expected[i][0] + c.offset) << i;
      EXPECT_EQ(y, expected[i][1] + c.offset) << i;
      EXPECT_EQ(z, 7) << i;
      EXPECT_EQ(colour, 0x7F336699u) << i;
      EXPECT_EQ(uv[0], 0);
      EXPECT_EQ(uv[1], 0);
    }
  }
  // Bounds without polygons draw nothing.
  rec->ClearRecording();
  SkeletonDraw_Bounds(skeletal::SkeletonBounds{});
  VertexBuilder_Flush();
  EXPECT_TRUE(rec->Draws().empty());
  GR_Draw_Set_Colour(0xFFFFFF);
  GR_Draw_Set_Alpha(1);
  Graphics_SetDrawDepth(0);
  Shader_ResetUse();
  Shader_FreeAll();
  image.Free();
}

// Drawn on behalf of an instance that asked for its collision lines, the
// skeleton is followed by its bounds: the box and the box polygon's edges.
TEST_F(SkeletonDrawing, AnOwnersCollisionLinesFollowItsSkeleton) {
  std::unique_ptr<CSkeletonSprite> record = Record(Walker());
  std::vector<uint8_t> pixels(32 * 32 * 4, 0xFF);
  auto* page = static_cast<SkeletonPageTexture*>(record->atlas->pages[0]->rendererObject);
  page->texture = Texture_CreateFromPixels(32, 32, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
  Sprite_ResetTable();
  auto* sprite = new CSprite();
  sprite->m_type = SPRITE_TYPE_SKELETON;
  sprite->m_pSkeletonData = record.release();
  // A collected object: the collector remembers it from its constructor on,
  // so it lives on the heap and goes with the collector's sweep.
  CInstance& owner = *new CInstance(0, 0, 100001, -1, false);
  owner.sprite_index = SpriteTable_Append(sprite, "spr_walker");
  ASSERT_NE(owner.GetSkeletonInstance(), nullptr);
  for (bool lines : {false, true}) {
    SCOPED_TRACE(lines);
    owner.GetSkeletonInstance()->drawCollision = lines;
    rec->ClearRecording();
    g_SkeletonOwner = &owner;
    SkeletonSprite_Draw(sprite, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    g_SkeletonOwner = nullptr;
    VertexBuilder_Flush();
    ASSERT_EQ(rec->Draws().size(), lines ? 2u : 1u);
    EXPECT_EQ(rec->Draws()[0].primitive, GPUPrimitive::TriangleList);
    if (!lines) continue;
    const GPURecordedDraw& d = rec->Draws()[1];
    EXPECT_EQ(d.primitive, GPUPrimitive::LineList);
    ASSERT_EQ(d.count, 16u);
    // The box polygon spans 95..105 about (100, 100): the first line is the
    // box's left edge, a pixel's offset in.
    float first[2];
    std::memcpy(first, d.Vertex(0), 8);
    EXPECT_EQ(first[0], 95 + kPrimitiveOffset);
    EXPECT_EQ(first[1], 95 + kPrimitiveOffset);
  }
  SkeletonInstance_Free(owner.m_pSkeletonInstance);
  owner.m_pSkeletonInstance = nullptr;
  GC_FreeAll();
  Instance_ForgetPrototype();  // freed with the rest
  Sprite_ResetTable();
}

// The walker's atlas with its one page file listed `count` times in all.
std::string ManyListingsAtlas(int count) {
  std::string text = WalkerAtlas() + "\n";
  for (int i = 1; i < count; ++i) text += "page.png\nsize: 32, 32\n\n";
  return text;
}

// Every page of the record shows the first page's texture at its size.
void ExpectOneSharedTexture(const CSkeletonSprite& record, size_t pages) {
  ASSERT_EQ(record.atlas->pages.size(), pages);
  const int32_t first = record.GetAtlasPageTexture(0);
  ASSERT_GE(first, 0);
  for (size_t i = 0; i < pages; ++i) {
    ASSERT_EQ(record.GetAtlasPageTexture(int32_t(i)), first) << i;
    ASSERT_EQ(record.atlas->pages[i]->width, 32) << i;
  }
}

// Skeleton files in a save area of its own: a fresh folder with a "hero"
// folder in it, removed afterwards.
class SkeletonFiles : public SkeletonDrawing {
 protected:
  void SetUp() override {
    SkeletonDrawing::SetUp();
    char pattern[] = "/tmp/corvid-skel-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    LoadSave_Reset();
    LoadSave_SetSavePrePend(folder.c_str());
    std::filesystem::create_directories(folder + "/hero");
    Sprite_ResetTable();
  }
  void TearDown() override {
    Sprite_ResetTable();
    LoadSave_Reset();
    std::filesystem::remove_all(folder);
    SkeletonDrawing::TearDown();
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(folder + "/" + name, std::ios::binary) << text;
  }
  std::string folder;
};

TEST_F(SkeletonFiles, JsonFilesAreAddedWithTheirAtlasAndPages) {
  Write("hero/walker.v2.json", makeSkeletonJson(Walker()));
  Write("hero/walker.v2.atlas", WalkerAtlas());
  std::vector<uint8_t> pixels(32 * 32 * 4, 0x80);
  ASSERT_TRUE(write_png_file("hero/page.png", pixels.data(), 32, 32));
  Write("hero/lonely.json", makeSkeletonJson(Walker()));
  Write("flat.json", makeSkeletonJson(Walker()));

  const int32_t index = Sprite_Add("hero/walker.v2.json", 1, 0, false, false, false, 8, 8);
  ASSERT_GE(index, 0);
  const CSprite* sprite = Sprite_Get(index);
  EXPECT_EQ(sprite->m_type, SPRITE_TYPE_SKELETON);
  EXPECT_EQ(sprite->m_numb, SPRITE_SKELETON_FRAMES);
  EXPECT_EQ(sprite->m_width, 16);
  const auto* record = static_cast<const CSkeletonSprite*>(sprite->m_pSkeletonData);
  ASSERT_NE(record, nullptr);
  const int32_t texture = record->GetAtlasPageTexture(0);
  ASSERT_GE(texture, 0);
  EXPECT_NE(Texture_Get(texture), nullptr);
  // A page file its atlas lists 1,000 times is read and decoded once, and
  // freeing the sprite frees that texture once (the sanitizer build sees a
  // second free).
  Write("hero/many.json", makeSkeletonJson(Walker()));
  Write("hero/many.atlas", ManyListingsAtlas(1000));
  const int32_t many = Sprite_Add("hero/many.json", 1, 0, false, false, false, 0, 0);
  ASSERT_GE(many, 0);
  ExpectOneSharedTexture(*static_cast<const CSkeletonSprite*>(Sprite_Get(many)->m_pSkeletonData), 1000);
  // No ".atlas" beside it, or no folder at all: the load fails at once.
  EXPECT_EQ(Sprite_Add("hero/lonely.json", 1, 0, false, false, false, 0, 0), -1);
  EXPECT_EQ(Sprite_Add("flat.json", 1, 0, false, false, false, 0, 0), -1);
}

// sprite_add_ext of ".json" files: through the texture load manager, the
// texts read and parsed on workers, the page files read, the textures made
// when the manager completes the request; each request ends with its event.
class SkeletonAsyncLoad : public SkeletonFiles {
 protected:
  void SetUp() override {
    SkeletonFiles::SetUp();
    previousJobs = g_pJobManager;
    jobs.Init(4);
    jobs.StartThreads();
    g_pJobManager = &jobs;
    TextureLoadManager_Start();
    Sprite_InstallLoadHooks();
    TextureLoadSpriteHooks hooks;
    hooks.complete = [](int32_t index, SpriteLoadRequest* r) {
      return Sprite_Get(index) && Sprite_Get(index)->CompleteAsyncLoad(r);
    };
    hooks.exists = Sprite_Exists;
    hooks.post = [](const SpriteLoadRequest* r, int32_t status) {
      Posted().push_back({r->fileName ? r->fileName : "", status});
    };
    hooks.skeletonPages = SkeletonLoad_StartPageReads;
    hooks.skeletonDecode = SkeletonLoad_StartPageDecodes;
    hooks.freeSkeleton = SkeletonLoad_Free;
    TextureLoadManager_SetSpriteHooks(hooks);
    Posted().clear();
  }
  void TearDown() override {
    TextureLoadManager_Shutdown();
    jobs.Shutdown();
    g_pJobManager = previousJobs;
    Sprite_InstallLoadHooks();
    SkeletonFiles::TearDown();
  }
  // Steps the manager until no request is left (at most until the test
  // program's deadline).
  static bool Finish() {
    const auto end = testpatience::Deadline();
    while (g_pTextureLoadManager->SpriteRequestCount() > 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      TextureLoadManager_Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  static std::vector<std::pair<std::string, int32_t>>& Posted() {
    static std::vector<std::pair<std::string, int32_t>> posted;
    return posted;
  }
  // Adds the file and steps the manager to the request's end: one event, of
  // `status`, and the sprite left without a skeleton.
  static void ExpectRefused(const char* name, bool prefetch, int32_t status) {
    Posted().clear();
    const int32_t index = Sprite_AddExt(name, 1, 0, 0, prefetch);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(Finish());
    ASSERT_EQ(Posted().size(), 1u);
    EXPECT_EQ(Posted()[0].second, status);
    EXPECT_EQ(Sprite_Get(index)->m_pSkeletonData, nullptr);
  }
  JobManager jobs;
  JobManager* previousJobs = nullptr;
};

TEST_F(SkeletonAsyncLoad, JsonFilesLoadThroughTheLoadManager) {
  Write("hero/walker.json", makeSkeletonJson(Walker()));
  Write("hero/walker.atlas", WalkerAtlas());
  std::vector<uint8_t> pixels(32 * 32 * 4, 0x80);
  ASSERT_TRUE(write_png_file((folder + "/hero/page.png").c_str(), pixels.data(), 32, 32));
  const int32_t index = Sprite_AddExt("hero/walker.json", 1, 3, 4, false);
  ASSERT_GE(index, 0);
  ASSERT_TRUE(Finish());
  ASSERT_EQ(Posted().size(), 1u);
  EXPECT_EQ(Posted()[0].second, 0);
  const CSprite* sprite = Sprite_Get(index);
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->m_type, SPRITE_TYPE_SKELETON);
  EXPECT_EQ(sprite->m_width, 16);
  EXPECT_EQ(sprite->m_xOrigin, 3);
  const auto* record = static_cast<const CSkeletonSprite*>(sprite->m_pSkeletonData);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->atlas->rendererObject, nullptr);
  const int32_t texture = record->GetAtlasPageTexture(0);
  ASSERT_GE(texture, 0);
  ASSERT_NE(Texture_Get(texture), nullptr);
  EXPECT_EQ(record->atlas->pages[0]->width, 32);
}

TEST_F(SkeletonAsyncLoad, APageFileListedManyTimesIsReadAndDecodedOnce) {
  Write("hero/many.json", makeSkeletonJson(Walker()));
  Write("hero/many.atlas", ManyListingsAtlas(1000));
  std::vector<uint8_t> pixels(32 * 32 * 4, 0x80);
  ASSERT_TRUE(write_png_file((folder + "/hero/page.png").c_str(), pixels.data(), 32, 32));
  for (const bool prefetch : {true, false}) {
    SCOPED_TRACE(prefetch ? "prefetch" : "no prefetch");
    Posted().clear();
    const int32_t index = Sprite_AddExt("hero/many.json", 1, 0, 0, prefetch);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(Finish());
    ASSERT_EQ(Posted().size(), 1u);
    EXPECT_EQ(Posted()[0].second, 0);
    const auto* record = static_cast<const CSkeletonSprite*>(Sprite_Get(index)->m_pSkeletonData);
    ASSERT_NE(record, nullptr);
    ExpectOneSharedTexture(*record, 1000);
  }
}

// The request of a sprite, under the manager's lock; null when none is left.
SpriteLoadRequest* RequestOf(int32_t spriteIndex) {
  MutexGuard lock(g_pTextureLoadManager->GetLock());
  for (int32_t id = 0; id < 64; ++id)
    if (SpriteLoadRequest* r = g_pTextureLoadManager->FindSpriteRequest(id); r && r->spriteIndex == spriteIndex) return r;
  return nullptr;
}

// Prefetching: the page files are decoded by the workers after the manager
// hands them over (state 5) and before it takes them back (6); the main
// thread only makes the texture, built at once from those pixels.
TEST_F(SkeletonAsyncLoad, PrefetchingDecodesThePagesOnTheWorkers) {
  Write("hero/walker.json", makeSkeletonJson(Walker()));
  Write("hero/walker.atlas", WalkerAtlas());
  std::vector<uint8_t> pixels(32 * 32 * 4, 0x80);
  ASSERT_TRUE(write_png_file((folder + "/hero/page.png").c_str(), pixels.data(), 32, 32));
  for (const bool prefetch : {true, false}) {
    SCOPED_TRACE(prefetch ? "prefetch" : "no prefetch");
    Posted().clear();
    const int32_t index = Sprite_AddExt("hero/walker.json", 1, 0, 0, prefetch);
    ASSERT_GE(index, 0);
    // Step the manager up to the page decode (4, set by a worker once the
    // page files are read; only a step moves it on), then leave it alone:
    // the pixels must arrive without another main-thread step.
    bool decodeStarted = false;
    const auto end = testpatience::Deadline();
    for (;;) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      SpriteLoadRequest* r = RequestOf(index);
      ASSERT_NE(r, nullptr);
      const int32_t state = r->state;
      if (state == 6) {
        MutexGuard lock(g_pTextureLoadManager->GetLock());
        const auto* load = static_cast<const SkeletonLoadData*>(r->skeleton);
        ASSERT_EQ(load->pages.size(), 1u);
        EXPECT_EQ(load->pages[0].pixels != nullptr, prefetch);
        if (prefetch) {
          EXPECT_EQ(load->pages[0].width, 32);
        }
        break;
      }
      if (!decodeStarted) {
        decodeStarted = state == 4;
        TextureLoadManager_Update();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(decodeStarted, prefetch);
    ASSERT_TRUE(Finish());
    ASSERT_EQ(Posted().size(), 1u);
    EXPECT_EQ(Posted()[0].second, 0);
    const auto* record = static_cast<const CSkeletonSprite*>(Sprite_Get(index)->m_pSkeletonData);
    ASSERT_NE(record, nullptr);
    const CTexture* texture = Texture_Get(record->GetAtlasPageTexture(0));
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->texture, nullptr);
    EXPECT_EQ((texture->texture->flags & kD3DTex_Built) != 0, prefetch);
    EXPECT_EQ(record->atlas->pages[0]->width, 32);
  }
}

// A page image that cannot be decoded ends a prefetching request as a failed
// decode (-5); the sprite stays empty and the request's files and pixels go
// with it.
TEST_F(SkeletonAsyncLoad, UndecodablePageEndsThePrefetchingRequest) {
  Write("hero/walker.json", makeSkeletonJson(Walker()));
  Write("hero/walker.atlas", WalkerAtlas());
  std::vector<uint8_t> pixels(32 * 32 * 4, 0x80);
  const std::string page = folder + "/hero/page.png";
  ASSERT_TRUE(write_png_file(page.c_str(), pixels.data(), 32, 32));
  std::string png;
  {
    std::ifstream in(page, std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string broken[] = {
      png.substr(0, 40),                              // cut after its header
      png.substr(0, 8) + std::string(200, '\x5A'),    // the signature, then noise
  };
  for (const std::string& bytes : broken) {
    Write("hero/page.png", bytes);
    ExpectRefused("hero/walker.json", true, -5);
  }
}

// Whatever is missing, every request ends, with the status of a failed file
// (-4); the sprite stays empty.
TEST_F(SkeletonAsyncLoad, MissingOrBadFilesEndTheRequest) {
  Write("hero/lonely.json", makeSkeletonJson(Walker()));
  Write("hero/noskeleton.atlas", WalkerAtlas());
  Write("hero/bad.json", "{\"bones\": 7}");
  Write("hero/bad.atlas", WalkerAtlas());
  Write("flat.json", makeSkeletonJson(Walker()));
  Write("flat.atlas", WalkerAtlas());
  struct Case {
    const char* name;
    int32_t status;
  } const cases[] = {
      {"hero/lonely.json", -4},       // no ".atlas"
      {"hero/noskeleton.json", -3},   // no ".json": the file is not found at all
      {"hero/bad.json", -4},          // refused by the reader
      {"flat.json", -4},              // no folder
  };
  for (const Case& c : cases) {
    Posted().clear();
    const int32_t index = Sprite_AddExt(c.name, 1, 0, 0, false);
    ASSERT_TRUE(Finish()) << c.name;
    ASSERT_EQ(Posted().size(), c.status == -3 ? 0u : 1u) << c.name;
    if (c.status == -3) {
      EXPECT_EQ(index, -1);
      continue;
    }
    EXPECT_EQ(Posted()[0].second, c.status) << c.name;
    ASSERT_NE(Sprite_Get(index), nullptr);
    EXPECT_EQ(Sprite_Get(index)->m_pSkeletonData, nullptr) << c.name;
  }
}

// An atlas whose pages declare 32 x 32 and whose page files are `side` x
// `side` images (one 1-bit grey PNG under every name): `pages` listings of
// distinct files, the walker's torso on the first.
std::string LargerFilesAtlas(int pages) {
  std::string text = WalkerAtlas() + "\n";
  for (int i = 1; i < pages; ++i) text += "page" + std::to_string(i) + ".png\nsize: 32, 32\n\n";
  return text;
}
void WriteLargerFiles(const std::string& folder, int pages, int32_t side) {
  image_test::PngSpec spec;
  spec.width = spec.height = side;
  spec.bitDepth = 1;
  spec.colourType = PNG_COLOR_TYPE_GRAY;
  spec.rows.assign(size_t(side / 8) * size_t(side), 0xA5);
  const image_test::Bytes png = image_test::EncodePng(spec);
  const std::string first = folder + "/page.png";
  std::ofstream(first, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  for (int i = 1; i < pages; ++i) {
    const std::string name = folder + "/page" + std::to_string(i) + ".png";
    std::filesystem::remove(name);
    std::filesystem::create_hard_link(first, name);
  }
}

// Page files larger than their pages declare count at their own size, read
// from their headers before any is decoded: nine 4096 x 4096 files declared
// 32 x 32 hold 1.5 times the pixels one atlas may, and the skeleton is refused
// with the reader's message, added at once or through the load manager (with
// and without prefetching). One such file fits and is taken at its own size.
const char* const kPixelBoundMessage = "atlas line 0: the page files hold more than 134217728 pixels";

TEST_F(SkeletonFiles, PageFilesLargerThanDeclaredCountAtTheirOwnSize) {
  Write("hero/big.json", makeSkeletonJson(Walker()));
  Write("hero/big.atlas", LargerFilesAtlas(9));
  WriteLargerFiles(folder + "/hero", 9, 4096);
  {
    CaptureConsoles consoles;
    EXPECT_EQ(Sprite_Add("hero/big.json", 1, 0, false, false, false, 0, 0), -1);
    EXPECT_NE(consoles.Text().find(kPixelBoundMessage), std::string::npos) << consoles.Text();
  }
  WriteLargerFiles(folder + "/hero", 1, 64);
  Write("hero/one.json", makeSkeletonJson(Walker()));
  Write("hero/one.atlas", LargerFilesAtlas(1));
  const int32_t one = Sprite_Add("hero/one.json", 1, 0, false, false, false, 0, 0);
  ASSERT_GE(one, 0);
  const auto* record = static_cast<const CSkeletonSprite*>(Sprite_Get(one)->m_pSkeletonData);
  ASSERT_NE(record, nullptr);
  EXPECT_GE(record->GetAtlasPageTexture(0), 0);
  EXPECT_EQ(record->atlas->pages[0]->width, 64);
}

TEST_F(SkeletonAsyncLoad, PageFilesLargerThanDeclaredCountAtTheirOwnSize) {
  Write("hero/big.json", makeSkeletonJson(Walker()));
  Write("hero/big.atlas", LargerFilesAtlas(9));
  WriteLargerFiles(folder + "/hero", 9, 4096);
  for (const bool prefetch : {true, false}) {
    SCOPED_TRACE(prefetch ? "prefetch" : "no prefetch");
    CaptureConsoles consoles;
    ExpectRefused("hero/big.json", prefetch, -4);
    EXPECT_NE(consoles.Text().find(kPixelBoundMessage), std::string::npos) << consoles.Text();
  }
}

}  // namespace skeleton_sprite_test
