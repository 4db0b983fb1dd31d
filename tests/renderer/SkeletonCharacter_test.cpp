// A character of 33 bones written in the kit's formats (its ".json", its
// ".atlas" and its page) added as a sprite: its constraints posed, its four
// animations played, crossfaded and firing their events, its skins swapped,
// its bounds following the pose, and the sprite drawn on headless OpenGL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "DataFile/SkeletonCharacter.h"
#include "DeviceFixture.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Image/Image_PNGWriter.h"
#include "MemoryManager/MemoryManager.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "SkeletalAnimation/SkeletalAnimation.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Runtime.h"
#include "Sprite/Sprite_Skeleton.h"

namespace skeleton_character_test {
namespace {

[[maybe_unused]] const bool kCharacterRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

constexpr int kSide = 160;

// The layer's world y axis up for a test, then back as it was.
class YUp {
 public:
  YUp() : m_was(skeletal::Bone::IsYDown()) { skeletal::Bone::SetYDown(false); }
  ~YUp() { skeletal::Bone::SetYDown(m_was); }

 private:
  bool m_was;
};

// The character's files in a save area of their own; the page is green with
// the head's region red.
class SkeletonCharacter : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvid-character-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    LoadSave_Reset();
    LoadSave_SetSavePrePend(folder.c_str());
    std::ofstream(folder + "/character.json", std::ios::binary) << makeSkeletonJson(makeCharacterSkeleton());
    std::ofstream(folder + "/character.atlas", std::ios::binary) << makeAtlasText(makeCharacterAtlas());
    std::vector<uint32_t> pixels(256 * 256, 0xFF00FF00u);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) pixels[size_t(y * 256 + x)] = 0xFF0000FFu;
    }
    ASSERT_TRUE(write_png_file("character.png", pixels.data(), 256, 256));
  }
  void TearDown() override {
    Sprite_ResetTable();
    Surface_FreeAll();
    devicefixture::Renderer::TearDown();
    LoadSave_Reset();
    std::filesystem::remove_all(folder);
  }
  // The sprite added from the ".json", its record.
  const CSkeletonSprite* Add() {
    Sprite_ResetTable();
    index = Sprite_Add("character.json", 1, 0, false, false, false, 0, 0);
    EXPECT_GE(index, 0);
    const CSprite* sprite = index >= 0 ? Sprite_Get(index) : nullptr;
    if (!sprite || sprite->m_type != SPRITE_TYPE_SKELETON) return nullptr;
    return static_cast<const CSkeletonSprite*>(sprite->m_pSkeletonData);
  }
  std::string folder;
  int32_t index = -1;
};

TEST_F(SkeletonCharacter, LoadsPosesAnimatesCrossfadesFiresEventsAndSwapsSkins) {
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 64));
  const CSkeletonSprite* record = Add();
  ASSERT_NE(record, nullptr);
  const skeletal::SkeletonData& data = *record->data;
  EXPECT_EQ(data.bones.size(), 33u);
  EXPECT_EQ(data.skins.size(), 3u);
  EXPECT_EQ(data.animations.size(), 4u);
  EXPECT_EQ(data.ikConstraints.size(), 2u);
  EXPECT_EQ(data.transformConstraints.size(), 2u);
  EXPECT_EQ(data.pathConstraints.size(), 1u);
  EXPECT_GE(record->GetAtlasPageTexture(0), 0);
  EXPECT_FALSE(record->IsPremultiplied());

  // Worked out with y up (the sprite layer turns y down for every skeleton).
  YUp up;
  skeletal::Skeleton skeleton(data);
  skeleton.UpdateWorldTransform();
  // The IK legs reach for their targets 36 below the hip (two 18 bones): the
  // left foot on its target, the right one, with softness 2, short of it by
  // 2 - 2 (1 - 1/4) = 0.5.
  const struct {
    const char* side;
    float shortBy;
  } legs[] = {{"L", 0}, {"R", 0.5f}};
  for (const auto& leg : legs) {
    const skeletal::Bone* foot = skeleton.FindBone(std::string("foot") + leg.side);
    const skeletal::Bone* target = skeleton.FindBone(std::string("footTarget") + leg.side);
    EXPECT_NEAR(foot->worldX, target->worldX, 0.05) << leg.side;
    EXPECT_NEAR(foot->worldY, target->worldY + leg.shortBy, 0.05) << leg.side;
  }
  // The tail's bones lie on its path, one bone length apart.
  const skeletal::Bone* tail1 = skeleton.FindBone("tail1");
  const skeletal::Bone* tail2 = skeleton.FindBone("tail2");
  EXPECT_NEAR(std::hypot(tail2->worldX - tail1->worldX, tail2->worldY - tail1->worldY), 6, 0.05);
  // The weighted body mesh at rest: its top row on the chest, 80 up.
  const skeletal::Slot& body = *skeleton.FindSlot("body");
  const auto& mesh = static_cast<const skeletal::MeshAttachment&>(*body.GetAttachment());
  std::vector<float> world(mesh.WorldVerticesLength());
  mesh.ComputeWorldVertices(body, 0, world.size(), world.data(), 0, 2);
  EXPECT_NEAR(world[0], -10, 1e-3);
  EXPECT_NEAR(world[1], 80, 1e-3);
  EXPECT_NEAR(world[world.size() - 1], 38, 1e-3);

  // Walking for 2 s: four footsteps, two a loop.
  skeletal::AnimationStateData mixes(data);
  ASSERT_TRUE(mixes.SetMix("walk", "jump", 0.2f));
  skeletal::AnimationState state(mixes);
  std::vector<std::string> events;
  state.listener = [&](skeletal::AnimationState&, skeletal::EventType, skeletal::TrackEntry*, const skeletal::Event* e) {
    events.push_back(e->data->name + ":" + std::to_string(e->intValue));
  };
  state.SetAnimation(0, "walk", true);
  for (int frame = 0; frame < 60; ++frame) {
    state.Update(1.0f / 30);
    state.Apply(skeleton);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"footstep:0", "footstep:1", "footstep:0", "footstep:1"}));

  // Into the jump over 0.2 s: halfway through the mix the root is half the
  // jump's own height at its time (0.1 s into the jump).
  state.SetAnimation(0, "jump", false);
  state.Update(0.1f);
  state.Apply(skeleton);
  const float halfway = skeleton.FindBone("root")->y;
  skeletal::Skeleton alone(data);
  skeletal::AnimationState jumpOnly(mixes);
  jumpOnly.SetAnimation(0, "jump", false);
  jumpOnly.Update(0.1f);
  jumpOnly.Apply(alone);
  EXPECT_NEAR(halfway, alone.FindBone("root")->y * 0.5f, 1e-3);
  // To the landing: the sword comes back and "land" fires once.
  events.clear();
  for (int frame = 0; frame < 40; ++frame) {
    state.Update(1.0f / 30);
    state.Apply(skeleton);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"land:1"}));
  ASSERT_NE(skeleton.FindSlot("weapon")->GetAttachment(), nullptr);
  EXPECT_NEAR(skeleton.FindBone("root")->y, 0, 1e-3);

  // The attack: the arm drawn in front and the body's top row bulging.
  state.SetAnimation(0, "attack", false);
  state.Update(0.4f);
  state.Apply(skeleton);
  skeleton.UpdateWorldTransform();
  EXPECT_EQ(skeleton.drawOrder[20]->data.name, "armR");
  mesh.ComputeWorldVertices(body, 0, world.size(), world.data(), 0, 2);
  // The top row's first vertex, (16, 10) on the chest, keyed 2 along its x.
  float bulged[2];
  skeleton.FindBone("chest")->LocalToWorld(18, 10, &bulged[0], &bulged[1]);
  EXPECT_NEAR(world[0], bulged[0], 1e-3);
  EXPECT_NEAR(world[1], bulged[1], 1e-3);

  // Skins: armour over the body (a linked mesh of the body's vertices), then
  // the cape on its skin-only bone.
  skeleton.SetToSetupPose();
  EXPECT_FALSE(skeleton.FindBone("cape")->active);
  ASSERT_TRUE(skeleton.SetSkin("armoured"));
  const auto* armour = static_cast<const skeletal::MeshAttachment*>(body.GetAttachment());
  EXPECT_EQ(armour->path, "armour");
  EXPECT_EQ(armour->parentMesh, &mesh);
  EXPECT_EQ(armour->deformAttachment, &mesh);  // the body's deform keys move the armour too
  ASSERT_TRUE(skeleton.SetSkin("cloaked"));
  skeleton.SetSlotsToSetupPose();
  skeleton.UpdateWorldTransform();
  EXPECT_TRUE(skeleton.FindBone("cape")->active);
  ASSERT_NE(skeleton.FindSlot("cape")->GetAttachment(), nullptr);
}

TEST_F(SkeletonCharacter, BoundsFollowThePose) {
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 64));
  const CSkeletonSprite* record = Add();
  ASSERT_NE(record, nullptr);
  CSkeletonInstance instance(record);
  CSprite* sprite = Sprite_Get(index);
  instance.SetAnimation("walk", true, nullptr);
  instance.Update(7, 100, 200, 1, 1, 0, nullptr, sprite);
  const skeletal::Skeleton& skeleton = *instance.GetSkeleton();
  const skeletal::SkeletonBounds& bounds = *instance.GetBounds();
  ASSERT_EQ(bounds.polygons.size(), 1u);
  // The hitbox's corners through the chest's world transform.
  const skeletal::Bone& chest = *skeleton.FindBone("chest");
  const float corners[8] = {-16, -14, 14, -14, 14, 14, -16, 14};
  float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
  for (int i = 0; i < 8; i += 2) {
    float x = 0, y = 0;
    chest.LocalToWorld(corners[i], corners[i + 1], &x, &y);
    EXPECT_NEAR(bounds.polygons[0][size_t(i)], x, 1e-3);
    EXPECT_NEAR(bounds.polygons[0][size_t(i) + 1], y, 1e-3);
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  EXPECT_NEAR(bounds.minX, minX, 1e-3);
  EXPECT_NEAR(bounds.maxY, maxY, 1e-3);
  // y is down: the chest is above the feet at (100, 200).
  EXPECT_LT(maxY, 200);
  EXPECT_TRUE(bounds.AabbContainsPoint((minX + maxX) / 2, (minY + maxY) / 2));
}

TEST_F(SkeletonCharacter, DrawsOnHeadlessOpenGL) {
  if (!GPU_GLCanStart() || !Start(GPUBackendKind::GL, kSide, kSide)) GTEST_SKIP() << "no headless OpenGL context";
  ASSERT_TRUE(devicefixture::BeginRoomDrawing(kSide, kSide));
  CSprite* sprite = nullptr;
  ASSERT_NE(Add(), nullptr);
  sprite = Sprite_Get(index);
  const int32_t surface = Surface_Create(kSide, kSide, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(surface, 0);
  ASSERT_TRUE(Surface_SetTarget(0, surface));
  GR_D3D_Clear(0xFFFF0000u, 1.0f, 3);  // blue
  Graphics_SetDrawDepth(0);
  // The feet at (80, 150), y down: the head's centre 94 above them.
  const_cast<CSkeletonSprite*>(static_cast<const CSkeletonSprite*>(sprite->m_pSkeletonData))->Draw(0, 80, 150, 1, 1, 0, 0xFFFFFF, 1, sprite);
  VertexBuilder_Flush();
  std::vector<uint8_t> pixels(size_t(kSide * kSide * 4));
  void* block = GR_Texture_ReadPixels(Surface_GetTexture(surface), 0, 0, kSide, kSide);
  ASSERT_NE(block, nullptr);
  std::memcpy(pixels.data(), block, pixels.size());
  MemoryManager_Free(block);
  ASSERT_TRUE(Surface_ResetTarget());
  const auto at = [&](int x, int y) {
    const uint8_t* p = &pixels[size_t(y * kSide + x) * 4];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  const struct {
    int x, y;
    uint32_t colour;
    const char* what;
  } points[] = {
      {88, 66, 0xFF0000u, "the head"},
      {80, 105, 0x00FF00u, "the body"},
      {80, 10, 0x0000FFu, "above the head"},
      {10, 150, 0x0000FFu, "beside the feet"},
  };
  for (const auto& p : points) EXPECT_EQ(at(p.x, p.y), p.colour) << p.what << std::hex << " " << at(p.x, p.y);
}

}  // namespace
}  // namespace skeleton_character_test
