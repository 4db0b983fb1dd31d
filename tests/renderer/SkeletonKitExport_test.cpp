// A skeleton in the kit's own export form (tests/fixtures/skeleton: the
// ".json" and two ".atlas" files as the kit's editor writes them, one for a
// straight page and one for a premultiplied page) added as sprites: skins
// that rename one placeholder attachment, a constraint only one skin turns
// on, animation changes that leave nothing of the old animation behind, and
// the premultiplied page drawn with premultiplied blending, on the recording
// device and in pixels on headless OpenGL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DeviceFixture.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Surface.h"
#include "Image/Image_PNGWriter.h"
#include "MemoryManager/MemoryManager.h"
#include "RecordedFrame.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "SkeletalAnimation/SkeletalAnimation.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Runtime.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Sprite/Sprite_SkeletonKit.h"
#include "Sprite/Sprite_Table.h"
#include "support/TempSaveArea.h"
#include "support/TestPrograms.h"

namespace skeleton_kit_export_test {
namespace {

[[maybe_unused]] const bool kExportRasterThreads = setenv("LP_NUM_THREADS", "1", 0) == 0;

// Every pixel of both pages: this colour at this alpha, stored straight on
// one page and premultiplied on the other.
constexpr uint8_t kRed = 200, kGreen = 100, kBlue = 50, kAlpha = 128;
constexpr int kPageWidth = 64, kPageHeight = 32;

std::string FixtureText(const std::string& name) {
  std::ifstream in(std::string(testprograms::kTestsDir) + "/fixtures/skeleton/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint8_t Premultiplied(uint8_t c) { return uint8_t((c * kAlpha + 127) / 255); }

// The export in a save area of its own, as a user would add it: the straight
// atlas beside the ".json" in "straight/", the premultiplied one in "pma/".
class SkeletonKitExport : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    ASSERT_FALSE(area.base.empty());
    const std::string save = area.base + "/save/";
    const std::string json = FixtureText("hero.json");
    for (const char* which : {"straight", "pma"}) {
      std::filesystem::create_directories(save + which);
      std::ofstream(save + which + "/hero.json", std::ios::binary) << json;
    }
    std::ofstream(save + "straight/hero.atlas", std::ios::binary) << FixtureText("hero.atlas");
    std::ofstream(save + "pma/hero.atlas", std::ios::binary) << FixtureText("hero-pma.atlas");
    std::vector<uint8_t> straight, pma;
    for (int i = 0; i < kPageWidth * kPageHeight; ++i) {
      straight.insert(straight.end(), {kRed, kGreen, kBlue, kAlpha});
      pma.insert(pma.end(), {Premultiplied(kRed), Premultiplied(kGreen), Premultiplied(kBlue), kAlpha});
    }
    ASSERT_TRUE(write_png_file("straight/hero.png", straight.data(), kPageWidth, kPageHeight));
    ASSERT_TRUE(write_png_file("pma/hero-pma.png", pma.data(), kPageWidth, kPageHeight));
    Sprite_ResetTable();
  }
  void TearDown() override {
    g_SkeletonBlendModes = false;
    Sprite_ResetTable();
    Surface_FreeAll();
    devicefixture::Renderer::TearDown();
  }
  // The sprite added from "<which>/hero.json" (null when it did not load).
  CSprite* Add(const std::string& which) {
    const int32_t index = Sprite_Add((which + "/hero.json").c_str(), 1, 0, false, false, false, 0, 0);
    CSprite* sprite = index >= 0 ? Sprite_Get(index) : nullptr;
    EXPECT_NE(sprite, nullptr) << which;
    if (!sprite || sprite->m_type != SPRITE_TYPE_SKELETON || !sprite->m_pSkeletonData) return nullptr;
    return sprite;
  }
  static CSkeletonSprite* RecordOf(CSprite* sprite) {
    return const_cast<CSkeletonSprite*>(static_cast<const CSkeletonSprite*>(sprite->m_pSkeletonData));
  }
  TempSaveArea area{"corvid-kit-export"};
};

std::string Shown(ISkeletonKit& kit, CSkeletonInstance& s, const char* slot) {
  const char* name = kit.AttachmentName(&s, slot);
  return name ? name : "(none)";
}

// ---------------------------------------------------------------------------
// Skins

TEST_F(SkeletonKitExport, NamedAttachmentsDrawTheirRegionAndFollowTheSkin) {
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 64));
  CSprite* sprite = Add("straight");
  ASSERT_NE(sprite, nullptr);
  CSkeletonSprite* record = RecordOf(sprite);
  EXPECT_FALSE(record->IsPremultiplied());
  ISkeletonKit& kit = SkeletonKit_SpriteLayer();
  CSkeletonInstance s(record);
  // The default skin has no face, and the face's constraint does not run.
  EXPECT_STREQ(s.GetSkinName(), "default");
  EXPECT_EQ(Shown(kit, s, "face"), "(none)");
  const skeletal::IkConstraint& look = *s.GetSkeleton()->ikConstraints[0];
  EXPECT_FALSE(look.active);
  struct Case {
    const char* skin;
    const char* face;
    float u0, u1;  // the face's picture across the page
    bool look;
  } const cases[] = {{"happy", "face-happy", 0.25f, 0.375f, true}, {"sad", "face-sad", 0.375f, 0.5f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skin);
    kit.SetSkin(&s, c.skin);
    EXPECT_EQ(Shown(kit, s, "face"), c.face);
    std::vector<SkeletonSlotInfo> slots;
    kit.Slots(&s, &slots);
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(slots[2].name, "face");
    EXPECT_EQ(slots[2].attachment, c.face);
    EXPECT_EQ(look.active, c.look);
    // Drawn: shadow, body, face, hat; the face's quad shows its own picture.
    s.Update(0, 32, 48, 1, 1, 0, nullptr, sprite);
    recording->ClearRecording();
    SkeletonDraw_Render(record, *s.GetSkeleton(), 0xFFFFFF, 1, 0, 32, 48);
    const std::vector<RecordedTexVertex> v = RecordedTexturedVertices(recording);
    ASSERT_EQ(v.size(), 24u);
    float u0 = 1, u1 = 0;
    for (size_t i = 12; i < 18; ++i) {
      u0 = std::min(u0, v[i].u);
      u1 = std::max(u1, v[i].u);
    }
    EXPECT_FLOAT_EQ(u0, c.u0);
    EXPECT_FLOAT_EQ(u1, c.u1);
  }
  // The head looks at the aim (level, to its right) only with "happy".
  kit.SetSkin(&s, "happy");
  s.UpdateBounds();
  EXPECT_NEAR(s.GetSkeleton()->FindBone("head")->c, 0, 1e-4);
  // Attachments are set by key: "blink" shows the sad face in "happy". A
  // copy shows the same, found by the key its skin holds it under.
  kit.SetAttachment(&s, "face", "blink");
  EXPECT_EQ(Shown(kit, s, "face"), "face-sad");
  std::unique_ptr<CSkeletonInstance> copy(SkeletonInstance_Copy(&s));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Shown(kit, *copy, "face"), "face-sad");
}

// ---------------------------------------------------------------------------
// Animation changes

// "wave" keys the hip's rotation, the hat's colour and attachment and the
// draw order; "idle" keys none of them. After skeleton_animation_set("idle")
// (through the kit, as the built-in calls it) all four are at the setup pose
// one step later without a mix, and halfway with a mix of 0.1 s after
// 0.05 s (the attachment and the draw order leave the old animation at once).
TEST_F(SkeletonKitExport, ChangingAnimationLeavesNothingOfTheOldOne) {
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 64));
  CSprite* sprite = Add("straight");
  ASSERT_NE(sprite, nullptr);
  sprite->m_playbackSpeed = 60;  // frames a second: a frame is 1/60 s
  sprite->m_playbackSpeedType = 0;
  ISkeletonKit& kit = SkeletonKit_SpriteLayer();
  struct Case {
    float mix;
    // Frames after the change (without a mix the built-in starts again at
    // frame 0), and wave's share in the pose there.
    std::vector<std::pair<float, float>> steps;
  } const cases[] = {
      {0, {{1, 0}, {2, 0}}},
      {0.1f, {{9, 0.5f}, {12, 0}, {15, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mix);
    CSkeletonInstance s(RecordOf(sprite));
    skeletal::Skeleton& sk = *s.GetSkeleton();
    const auto expectWave = [&](float share) {
      EXPECT_NEAR(sk.FindBone("hip")->rotation, 30 * share, 1e-4);
      float rgba[4];
      ASSERT_TRUE(kit.GetSlotColour(&s, "hat", rgba));
      EXPECT_NEAR(rgba[1], 1 - share, 1e-4);
      EXPECT_NEAR(rgba[3], 1 - (1 - 128 / 255.0f) * share, 1e-4);
      EXPECT_EQ(Shown(kit, s, "hat"), share == 1 ? "(none)" : "hat");
      EXPECT_EQ(sk.drawOrder.back()->data.name, share == 1 ? "shadow" : "hat");
    };
    kit.SetMix(&s, "wave", "idle", c.mix);
    bool found = false, mixed = false;
    kit.SetAnimation(&s, 0, "wave", true, &found, &mixed);
    ASSERT_TRUE(found);
    s.Update(0, 32, 48, 1, 1, 0, nullptr, sprite);
    s.Update(6, 32, 48, 1, 1, 0, nullptr, sprite);
    expectWave(1);
    kit.SetAnimation(&s, 0, "idle", true, &found, &mixed);
    EXPECT_EQ(mixed, c.mix > 0);
    // What skeleton_animation_set does without a mix: the first frame again.
    if (!mixed) kit.SetAnimationFrame(&s, 0, 0);
    for (const auto& [frame, share] : c.steps) {
      SCOPED_TRACE(frame);
      ASSERT_TRUE(s.Update(frame, 32, 48, 1, 1, 0, nullptr, sprite));
      expectWave(share);
    }
    EXPECT_STREQ(kit.AnimationName(&s, 0), "idle");
  }
}

// ---------------------------------------------------------------------------
// Premultiplied pages

// Drawn from the premultiplied page, the skeleton blends with source one
// (the premultiplied form of each factor, with the slot blend modes on or
// off) and its tint carries its alpha; the straight page keeps straight
// blending and tint. The blend states are those of before afterwards.
TEST_F(SkeletonKitExport, PremultipliedPagesDrawWithPremultipliedBlending) {
  ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 64));
  CSprite* straight = Add("straight");
  CSprite* pma = Add("pma");
  ASSERT_NE(straight, nullptr);
  ASSERT_NE(pma, nullptr);
  EXPECT_TRUE(RecordOf(pma)->IsPremultiplied());  // sprite_get_info's "premultiplied"
  for (CSprite* sprite : {straight, pma}) {
    RecordOf(sprite)->data->FindSlot("hat")->blendMode = skeletal::BlendMode::Additive;
  }
  using B = GPUBlend;
  struct Case {
    CSprite* sprite;
    bool blendModes;
    uint32_t colour;  // drawn at alpha 0.5
    std::vector<std::pair<B, B>> draws;  // source and destination factors of each draw
    uint32_t vertexColour;
  } const cases[] = {
      {straight, false, 0xFFFFFF, {{B::SrcAlpha, B::InvSrcAlpha}}, 0x7FFFFFFFu},
      {pma, false, 0xFFFFFF, {{B::One, B::InvSrcAlpha}}, 0x7F7F7F7Fu},
      {pma, false, 0x0000FF, {{B::One, B::InvSrcAlpha}}, 0x7F00007Fu},
      {straight, true, 0x0000FF, {{B::SrcAlpha, B::InvSrcAlpha}, {B::SrcAlpha, B::One}}, 0x7F0000FFu},
      {pma, true, 0xFFFFFF, {{B::One, B::InvSrcAlpha}, {B::One, B::One}}, 0x7F7F7F7Fu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.sprite == pma ? "pma" : "straight") << " blend modes " << c.blendModes
                                    << " colour " << std::hex << c.colour);
    g_SkeletonBlendModes = c.blendModes;
    VertexBuilder_Flush();
    recording->ClearRecording();
    RecordOf(c.sprite)->Draw(0, 32, 48, 1, 1, 0, c.colour, 0.5f, c.sprite);
    VertexBuilder_Flush();
    g_SkeletonBlendModes = false;
    ASSERT_EQ(recording->Draws().size(), c.draws.size());
    for (size_t i = 0; i < c.draws.size(); ++i) {
      const GPUBlendState& b = recording->Draws()[i].blend;
      EXPECT_EQ(b.srcColour, c.draws[i].first) << i;
      EXPECT_EQ(b.srcAlpha, c.draws[i].first) << i;
      EXPECT_EQ(b.dstColour, c.draws[i].second) << i;
      EXPECT_EQ(b.dstAlpha, c.draws[i].second) << i;
    }
    for (const RecordedTexVertex& v : RecordedTexturedVertices(recording)) EXPECT_EQ(v.colour, c.vertexColour);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_SrcBlend), 5u);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_SrcBlendAlpha), 5u);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_DestBlend), 6u);
  }
}

// In pixels: the premultiplied page over a coloured background gives what
// the straight page gives, within one step per channel, tinted or not, at
// full and half alpha.
TEST_F(SkeletonKitExport, PremultipliedPageMatchesTheStraightOneOnHeadlessOpenGL) {
  constexpr int kWidth = 64, kHeight = 48;
  if (!GPU_GLCanStart() || !Start(GPUBackendKind::GL, kWidth, kHeight)) GTEST_SKIP() << "no headless OpenGL context";
  ASSERT_TRUE(devicefixture::BeginRoomDrawing(kWidth, kHeight));
  CSprite* straight = Add("straight");
  CSprite* pma = Add("pma");
  ASSERT_NE(straight, nullptr);
  ASSERT_NE(pma, nullptr);
  const int32_t surface = Surface_Create(kWidth, kHeight, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(surface, 0);
  constexpr uint32_t kBackground = 0xFF30A040u;  // red 0x40, green 0xA0, blue 0x30
  const auto draw = [&](CSprite* sprite, uint32_t colour, float alpha) {
    EXPECT_TRUE(Surface_SetTarget(0, surface));
    GR_D3D_Clear(kBackground, 1.0f, 3);
    Graphics_SetDrawDepth(0);
    RecordOf(sprite)->Draw(0, 32, 44, 1, 1, 0, colour, alpha, sprite);
    VertexBuilder_Flush();
    std::vector<uint8_t> pixels(size_t(kWidth * kHeight * 4));
    void* block = GR_Texture_ReadPixels(Surface_GetTexture(surface), 0, 0, kWidth, kHeight);
    EXPECT_NE(block, nullptr);
    if (block) std::memcpy(pixels.data(), block, pixels.size());
    MemoryManager_Free(block);
    EXPECT_TRUE(Surface_ResetTarget());
    return pixels;
  };
  struct Case {
    uint32_t colour;
    float alpha;
  } const cases[] = {{0xFFFFFF, 1}, {0xFFFFFF, 0.5f}, {0x80C0FF, 0.75f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.colour << " alpha " << c.alpha);
    const std::vector<uint8_t> want = draw(straight, c.colour, c.alpha);
    const std::vector<uint8_t> got = draw(pma, c.colour, c.alpha);
    int covered = 0, worst = 0;
    for (size_t i = 0; i < want.size(); i += 4) {
      if (want[i] != 0x40 || want[i + 1] != 0xA0 || want[i + 2] != 0x30) ++covered;
      for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int(want[i + k]) - int(got[i + k])));
    }
    EXPECT_GT(covered, 300);  // the body's 16 x 16 and more
    EXPECT_LE(worst, 1);
  }
  // The straight page's body over the background, worked out: source alpha
  // 128/255 of (200, 100, 50) over (0x40, 0xA0, 0x30).
  const std::vector<uint8_t> body = draw(straight, 0xFFFFFF, 1);
  const uint8_t* p = &body[size_t((44 - 10) * kWidth + 32) * 4];  // the hip, 10 above the root
  const float a = kAlpha / 255.0f;
  EXPECT_NEAR(p[0], kRed * a + 0x40 * (1 - a), 1.5);
  EXPECT_NEAR(p[1], kGreen * a + 0xA0 * (1 - a), 1.5);
  EXPECT_NEAR(p[2], kBlue * a + 0x30 * (1 - a), 1.5);
}

}  // namespace
}  // namespace skeleton_kit_export_test
