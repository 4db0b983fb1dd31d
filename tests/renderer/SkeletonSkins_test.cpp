// What a skeleton instance shows: skin objects (combined skins, their
// references and the collector's root), attachments looked up in skins and
// among custom ones, custom attachments made from sprite frames (texture
// rectangles, replacement, destruction, drawing) and whole-instance copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataFile/SkeletonText.h"
#include "DataFile/SpriteChunk.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "RecordedFrame.h"
#include "Renderer/Renderer_Matrix.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Sprite/Sprite_SkeletonKit.h"
#include "core/RuntimeTestSupport.h"

namespace skeleton_skins_test {
namespace {

// Slots "body" and "hat" on one bone; the default skin dresses both, "armour"
// has a plate for the body, "hats" a crown for the hat.
SkeletonTextSpec Dressed() {
  SkeletonTextSpec s;
  s.bones = {{"root"}};
  s.slots = {{"body", "root", "torso"}, {"hat", "root", "cap"}};
  s.attachments = {{"default", "body", "torso", "region", "", 0, 0, 0, 16, 16},
                   {"default", "hat", "cap", "region", "", 0, -10, 0, 8, 8},
                   {"armour", "body", "plate", "region", "", 0, 0, 0, 16, 16},
                   {"hats", "hat", "crown", "region", "", 0, -10, 0, 8, 8}};
  SkeletonAnimationSpec idle{"idle", 1.0f, {}};
  idle.timelines.push_back({"root", "rotate", {{0, 0}, {1, 90}}});
  s.animations = {idle, SkeletonAnimationSpec{"wave", 0.5f, {}}};
  return s;
}

std::string DressedAtlas() {
  return makeAtlasText({{"page.png", 64, 64,
                         {{"torso", 0, 0, 16, 16}, {"cap", 16, 0, 8, 8}, {"plate", 0, 16, 16, 16},
                          {"crown", 16, 16, 8, 8}}}});
}

std::unique_ptr<CSkeletonSprite> Record(const SkeletonTextSpec& spec) {
  const std::vector<uint8_t> block = makeSkeletonBlock(1, makeSkeletonJson(spec), DressedAtlas(), {{64, 64, 0}});
  auto record = std::make_unique<CSkeletonSprite>();
  int32_t j, a;
  std::memcpy(&j, block.data() + 8, 4);
  std::memcpy(&a, block.data() + 12, 4);
  EXPECT_TRUE(record->LoadSinglePage(block.data() + 28, j, a, 0, 64, 64)) << record->GetError();
  return record;
}

std::string Shown(const CSkeletonInstance& s, const char* slot) {
  const char* name = s.GetAttachment(slot);
  return name ? name : "(none)";
}

bool InRoot(TGObjectBase* object) { return GC_GetRootContainer()->m_map.Contains(object); }

// A collector with a root (RuntimeTest) and the renderer on the recording
// device, for textures.
class SkeletonSkins : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, 640, 480, 0);
    record = Record(Dressed());
  }
  void TearDown() override {
    for (int32_t t : textures) Texture_Free(t);
    record.reset();
    GR_D3D_Shutdown();
    RuntimeTest::TearDown();
  }
  int32_t Texture(int32_t width, int32_t height) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0xFF);
    const int32_t t = Texture_CreateFromPixels(width, height, pixels.data(), uint32_t(pixels.size()),
                                               eSurfaceFormat_RGBA8);
    EXPECT_GE(t, 0);
    textures.push_back(t);
    return t;
  }
  GPURecording* rec = nullptr;
  std::unique_ptr<CSkeletonSprite> record;
  std::vector<int32_t> textures;
};

// A bitmap sprite of one frame at (x, y, width, height) on a texture.
struct FrameSprite {
  TexturePageEntry entry{};
  CSprite sprite;
  FrameSprite(int16_t texture, int16_t x, int16_t y, int16_t width, int16_t height, int16_t untrimmedWidth = 0) {
    entry.x = x;
    entry.y = y;
    entry.width = width;
    entry.height = height;
    entry.untrimmedWidth = untrimmedWidth ? untrimmedWidth : width;
    entry.untrimmedHeight = height;
    entry.texture = texture;
    sprite.m_pName = "spr_gem";
    sprite.m_numb = 1;
    sprite.m_ppTPE = {&entry};
  }
  ~FrameSprite() {
    sprite.m_ppTPE.clear();
    sprite.m_pName = nullptr;
  }
};

// ---------------------------------------------------------------------------
// Skins

TEST_F(SkeletonSkins, SkinByNameKeepsOrResetsTheSlots) {
  CSkeletonInstance s(record.get());
  EXPECT_STREQ(s.GetSkinName(), "default");
  s.SetAttachment("hat", nullptr, false);
  // The current skin again: the slots keep what they show.
  EXPECT_TRUE(s.SetSkin("default"));
  EXPECT_EQ(Shown(s, "hat"), "(none)");
  // Another skin: every slot back to its setup attachment, from the new skin
  // where it has one, else from the default skin.
  EXPECT_TRUE(s.SetSkin("armour"));
  EXPECT_STREQ(s.GetSkinName(), "armour");
  EXPECT_EQ(Shown(s, "body"), "torso");
  EXPECT_EQ(Shown(s, "hat"), "cap");
  EXPECT_FALSE(s.SetSkin("ghost"));
  EXPECT_STREQ(s.GetSkinName(), "armour");
  EXPECT_TRUE(s.SetSkin(nullptr));
  EXPECT_STREQ(s.GetSkinName(), "default");
  EXPECT_EQ(Shown(s, "body"), "torso");
}

TEST_F(SkeletonSkins, SkinObjectsCombineAndStayRootedWhileShown) {
  CSkeletonInstance a(record.get()), b(record.get());
  m_debug.Clear();
  CSkeletonSkin* skin = a.CreateSkin("outfit", {"armour", "ghost", "hats"});
  ASSERT_NE(skin, nullptr);
  EXPECT_EQ(m_debug.Text(), "Skin ghost not found in skeleton\n");
  EXPECT_EQ(skin->m_kind, OBJECT_KIND_SKELETON_SKIN);
  EXPECT_EQ(skin->refCount, 0);
  EXPECT_FALSE(InRoot(skin));
  ASSERT_NE(skin->skin, nullptr);
  EXPECT_EQ(skin->skin->Entries().size(), 2u);

  enum Change { kObject, kDefault, kForget };  // attach the object, the default skin by name, let go
  struct Step {
    CSkeletonInstance* instance;
    Change change;
    int32_t refCount;
    bool rooted;
  } const steps[] = {
      {&a, kObject, 1, true},
      {&b, kObject, 2, true},
      {&a, kObject, 2, true},  // shown already: no second reference
      {&a, kDefault, 1, true},
      {&b, kDefault, 0, false},
      {&b, kObject, 1, true},
      {&b, kForget, 0, false},  // no skin shown, and no reference kept
  };
  for (const Step& st : steps) {
    if (st.change == kForget) {
      st.instance->ForgetSkinObject();
      EXPECT_EQ(st.instance->GetSkinObject(), nullptr);
      EXPECT_STREQ(st.instance->GetSkinName(), "");
    } else if (st.change == kObject) {
      EXPECT_TRUE(st.instance->SetSkinObject(skin));
      EXPECT_STREQ(st.instance->GetSkinName(), "outfit");
      // Setup attachments the combined skin lacks come from the default skin.
      EXPECT_EQ(Shown(*st.instance, "body"), "torso");
      EXPECT_EQ(Shown(*st.instance, "hat"), "cap");
    } else {
      EXPECT_TRUE(st.instance->SetSkin(nullptr));
      EXPECT_EQ(st.instance->GetSkinObject(), nullptr);
    }
    EXPECT_EQ(skin->refCount, st.refCount);
    EXPECT_EQ(InRoot(skin), st.rooted);
  }
  // Attachments of the combined skin go into its slots by name.
  a.SetSkinObject(skin);
  a.SetAttachment("body", "plate", false);
  a.SetAttachment("hat", "crown", false);
  EXPECT_EQ(Shown(a, "body"), "plate");
  EXPECT_EQ(Shown(a, "hat"), "crown");
  a.SetSkin("default");

  // Unattached and unreferenced, the object is collected with its skin.
  GC_CollectAll();
  EXPECT_FALSE(IsLive(skin));

  // A skin made from another skeleton's data is refused.
  std::unique_ptr<CSkeletonSprite> other = Record(Dressed());
  CSkeletonInstance stranger(other.get());
  CSkeletonSkin* foreign = stranger.CreateSkin("foreign", {"hats"});
  EXPECT_FALSE(a.SetSkinObject(foreign));
  EXPECT_EQ(foreign->refCount, 0);
  EXPECT_STREQ(a.GetSkinName(), "default");
}

TEST_F(SkeletonSkins, FreeingEveryObjectLeavesAttachedInstancesWithoutSkin) {
  auto instance = std::make_unique<CSkeletonInstance>(record.get());
  CSkeletonSkin* skin = instance->CreateSkin("outfit", {"hats"});
  ASSERT_TRUE(instance->SetSkinObject(skin));
  GC_CollectAll();
  EXPECT_TRUE(IsLive(skin));  // rooted while shown
  GC_FreeAll();
  EXPECT_EQ(instance->GetSkinObject(), nullptr);
  EXPECT_STREQ(instance->GetSkinName(), "");
  instance.reset();  // must not reach the freed object
}

// ---------------------------------------------------------------------------
// Attachments

TEST_F(SkeletonSkins, SetAttachmentLooksInTheSkinsThenTheCustomOnes) {
  CSkeletonInstance s(record.get());
  FrameSprite gem(int16_t(Texture(32, 32)), 0, 0, 8, 8);
  ASSERT_TRUE(s.CreateAttachmentFromSprite("gem", &gem.sprite, 0, 4, 4, 1, 1, 0, 0xFFFFFF, 1, false));
  struct Case {
    const char* slot;
    const char* name;
    bool customOnly;
    const char* shown;
  } const cases[] = {
      {"body", "plate", false, "plate"},  // only in "armour", which is not current
      {"body", "gem", false, "gem"},      // only a custom attachment
      {"body", "nowhere", false, "gem"},  // found nowhere: unchanged
      {"body", "torso", true, "gem"},     // custom only: the skins are not asked
      {"body", "torso", false, "torso"},
      {"hat", nullptr, false, "(none)"},
      {"cape", "torso", false, "(none)"},  // no such slot
  };
  for (const Case& c : cases) {
    s.SetAttachment(c.slot, c.name, c.customOnly);
    EXPECT_EQ(Shown(s, c.slot), c.shown) << c.slot << " " << (c.name ? c.name : "null");
  }
  const struct {
    const char* slot;
    const char* name;
    bool customOnly;
    bool found;
  } finds[] = {
      {"body", "plate", false, true}, {"hat", "plate", false, false}, {"body", "plate", true, false},
      {"body", "gem", true, true},    {"cape", "gem", false, true},   {"body", "ghost", false, false},
  };
  for (const auto& f : finds) {
    EXPECT_EQ(s.FindAttachment(f.slot, f.name, f.customOnly) != nullptr, f.found) << f.slot << " " << f.name;
  }

  // Without a skin nothing is set, and the reason is printed.
  s.ForgetSkinObject();
  CSkeletonInstance bare(record.get());
  bare.GetSkeleton()->SetSkin(nullptr);
  m_debug.Clear();
  bare.SetAttachment("hat", "crown", false);
  EXPECT_EQ(m_debug.Text(), "Skeleton instance has no skin set so cannot set attachment \"crown\" on slot \"hat\"\n");
  EXPECT_EQ(Shown(bare, "hat"), "cap");
}

TEST_F(SkeletonSkins, AttachmentsFromSpriteFramesTakeTheFramesRectangle) {
  CSkeletonInstance s(record.get());
  FrameSprite gem(int16_t(Texture(256, 128)), 64, 32, 16, 16);
  gem.entry.xOffset = 2;
  gem.entry.yOffset = 3;
  ASSERT_TRUE(s.CreateAttachmentFromSprite("gem", &gem.sprite, 0, 8, 8, 2, 1, 0, 0x7F00FF, 0.5f, false));
  s.SetAttachment("hat", "gem", true);
  skeletal::Slot* hat = s.GetSkeleton()->FindSlot("hat");
  ASSERT_NE(hat->GetAttachment(), nullptr);
  ASSERT_EQ(hat->GetAttachment()->type, skeletal::AttachmentType::Region);
  const auto* a = static_cast<const skeletal::RegionAttachment*>(hat->GetAttachment());
  ASSERT_NE(a->region, nullptr);
  EXPECT_FLOAT_EQ(a->region->u, 0.25f);
  EXPECT_FLOAT_EQ(a->region->v, 0.25f);
  EXPECT_FLOAT_EQ(a->region->u2, 0.3125f);
  EXPECT_FLOAT_EQ(a->region->v2, 0.375f);
  EXPECT_FLOAT_EQ(a->width, 16);
  EXPECT_FLOAT_EQ(a->x, 6);  // origin less the frame's offset
  EXPECT_FLOAT_EQ(a->y, 5);
  EXPECT_FLOAT_EQ(a->scaleX, 2);
  EXPECT_FLOAT_EQ(a->color.r, 1);
  EXPECT_FLOAT_EQ(a->color.g, 0);
  EXPECT_NEAR(a->color.b, 127.0 / 255, 1e-6);
  EXPECT_FLOAT_EQ(a->color.a, 0.5f);
  EXPECT_EQ(a->region->Page()->width, 256);
  EXPECT_EQ(SkeletonPage_Texture(a->region->Page()), gem.entry.texture);

  // A cropped frame warns and goes on; one without a texture, or a sprite
  // without frames, is refused with the attachment error.
  FrameSprite cropped(gem.entry.texture, 0, 0, 10, 10, 12);
  EXPECT_TRUE(s.CreateAttachmentFromSprite("cropped", &cropped.sprite, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1, false));
  EXPECT_TRUE(m_debug.Contains("WARNING: Sprite 'spr_gem' is cropped, sprites used by Spine must be uncropped\n"));
  FrameSprite lost(int16_t(Texture(8, 8)), 0, 0, 8, 8);
  Texture_Free(lost.entry.texture);
  FrameSprite none(0, 0, 0, 8, 8);
  none.sprite.m_ppTPE.clear();
  for (FrameSprite* bad : {&lost, &none}) {
    m_errors.Clear();
    EXPECT_FALSE(s.CreateAttachmentFromSprite("bad", &bad->sprite, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1, false));
    EXPECT_TRUE(m_errors.Contains("ERROR: Sprite 'spr_gem' is not valid for use as an attachment\n"));
  }
  EXPECT_EQ(s.CustomAttachmentCount(), 2u);
}

TEST_F(SkeletonSkins, ReplacingAndDestroyingCustomAttachments) {
  CSkeletonInstance s(record.get());
  const int16_t texture = int16_t(Texture(32, 32));
  FrameSprite small(texture, 0, 0, 8, 8), large(texture, 0, 0, 16, 16);
  ASSERT_TRUE(s.CreateAttachmentFromSprite("gem", &small.sprite, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1, false));
  ASSERT_TRUE(s.CreateAttachmentFromSprite("star", &small.sprite, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1, false));
  s.SetAttachment("body", "gem", true);
  s.SetAttachment("hat", "gem", true);
  // The same name without replace is a script error; nothing changes.
  EXPECT_FALSE(s.CreateAttachmentFromSprite("gem", &large.sprite, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1, false));
  EXPECT_TRUE(m_errors.Contains("Custom attachment with name 'gem' already exists"));
  EXPECT_EQ(s.CustomAttachmentCount(), 2u);
  // With replace both slots show the new one, which keeps the first place.
  ASSERT_TRUE(s.CreateAttachmentFromSprite("gem", &large.sprite, 0, 0, 0, 1, 1, 0, 0xFFFFFF, 1, true));
  EXPECT_EQ(s.CustomAttachmentCount(), 2u);
  for (const char* slot : {"body", "hat"}) {
    const auto* a = static_cast<const skeletal::RegionAttachment*>(s.GetSkeleton()->FindSlot(slot)->GetAttachment());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "gem");
    EXPECT_FLOAT_EQ(a->width, 16) << slot;
  }
  EXPECT_TRUE(s.DestroyAttachment("gem"));
  EXPECT_EQ(Shown(s, "body"), "(none)");
  EXPECT_EQ(Shown(s, "hat"), "(none)");
  EXPECT_FALSE(s.DestroyAttachment("gem"));
  EXPECT_TRUE(s.HasCustomAttachment("star"));
  EXPECT_EQ(s.CustomAttachmentCount(), 1u);
}

TEST_F(SkeletonSkins, CustomAttachmentsDrawFromTheirOwnTexture) {
  std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
  auto* page = static_cast<SkeletonPageTexture*>(record->atlas->pages[0]->rendererObject);
  ASSERT_NE(page, nullptr);
  page->texture = Texture(64, 64);
  CSkeletonInstance s(record.get());
  const int32_t texture = Texture(32, 32);
  FrameSprite gem(int16_t(texture), 8, 8, 16, 16);
  ASSERT_TRUE(s.CreateAttachmentFromSprite("gem", &gem.sprite, 0, 8, 8, 1, 1, 0, 0xFFFFFF, 1, false));
  s.SetAttachment("hat", "gem", false);
  s.Update(0, 100, 100, 1, 1, 0, nullptr, nullptr);
  rec->ClearRecording();
  SkeletonDraw_Render(record.get(), *s.GetSkeleton(), 0xFFFFFF, 1, 0, 100, 100);
  VertexBuilder_Flush();
  ASSERT_EQ(rec->Draws().size(), 2u);  // the torso on the page, the gem on its own texture
  const std::vector<RecordedTexVertex> v = RecordedTexturedVertices(rec);
  ASSERT_EQ(v.size(), 12u);
  float minU = 1, maxU = 0;
  for (size_t i = 6; i < 12; ++i) {
    minU = std::min(minU, v[i].u);
    maxU = std::max(maxU, v[i].u);
  }
  EXPECT_FLOAT_EQ(minU, 0.25f);
  EXPECT_FLOAT_EQ(maxU, 0.75f);
  page->texture = -1;  // freed by the fixture
}

// ---------------------------------------------------------------------------
// Copies

TEST_F(SkeletonSkins, CopiesShowWhatTheSourceShows) {
  CSkeletonInstance source(record.get());
  FrameSprite gem(int16_t(Texture(32, 32)), 0, 0, 8, 8);
  ASSERT_TRUE(source.CreateAttachmentFromSprite("gem", &gem.sprite, 0, 0, 0, 1, 1, 0, 0x00FF00, 1, false));
  CSkeletonSkin* skin = source.CreateSkin("outfit", {"armour", "hats"});
  ASSERT_TRUE(source.SetSkinObject(skin));
  source.SetAttachment("body", "gem", false);
  source.SetAttachment("hat", "crown", false);
  source.GetState()->data.SetMix("idle", "wave", 0.25f);
  source.drawCollision = true;
  source.Update(15, 40, 50, 2, 2, 30, nullptr, nullptr);

  std::unique_ptr<CSkeletonInstance> copy(SkeletonInstance_Copy(&source));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetSkinObject(), skin);
  EXPECT_EQ(skin->refCount, 2);
  EXPECT_EQ(copy->CustomAttachmentCount(), 1u);
  EXPECT_EQ(Shown(*copy, "body"), "gem");
  EXPECT_NE(copy->GetSkeleton()->FindSlot("body")->GetAttachment(),
            source.GetSkeleton()->FindSlot("body")->GetAttachment());  // its own custom attachment
  EXPECT_EQ(Shown(*copy, "hat"), "crown");
  EXPECT_TRUE(copy->drawCollision);
  EXPECT_FLOAT_EQ(copy->GetState()->data.GetMix(copy->GetRecord()->data->FindAnimation("idle"),
                                                copy->GetRecord()->data->FindAnimation("wave")),
                  0.25f);
  EXPECT_FLOAT_EQ(copy->GetSkeleton()->x, 40);
  EXPECT_FLOAT_EQ(copy->GetSkeleton()->scaleY, 2);
  EXPECT_FLOAT_EQ(copy->GetLastFrame(), source.GetLastFrame());
  EXPECT_NEAR(copy->GetState()->GetCurrent(0)->trackTime, source.GetState()->GetCurrent(0)->trackTime, 1e-5);
  copy.reset();
  EXPECT_EQ(skin->refCount, 1);
  source.SetSkin(nullptr);
}

}  // namespace
}  // namespace skeleton_skins_test
