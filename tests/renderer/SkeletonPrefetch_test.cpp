// sprite_prefetch, sprite_flush and their _multi forms on skeleton sprites,
// on the recording device: each atlas page's texture made resident or
// released, beside bitmap sprites' frames; a skeleton without skeleton data
// or with a page that has no texture answers -1 and ends a walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Function/Function_Families.h"
#include "Draw/Draw_Texture.h"
#include "RecordedFrame.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Sprite/Sprite_Table.h"
#include "functions/BuiltinFixture.h"
#include "sprites/SkeletonMemory.h"

namespace skeleton_prefetch_test {
namespace {

using builtintest::Value;

constexpr int32_t kA = 0, kSkeleton = 1, kBroken = 2, kBare = 3, kB = 4;

// Textures, in this order: A's frame, the skeleton's two pages, the broken
// skeleton's page that has one, B's frame.
enum Texture { tA, tPage0, tPage1, tBrokenPage, tB, kTextures };

class SkeletonPrefetch : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    int32_t id = -1;
    if (!Function_Find("sprite_prefetch", &id)) Resource_RegisterFunctions();
    Sprite_ClearSlots();
    for (int i = 0; i < kTextures; ++i) slots[i] = NewTexture();
    Add("spr_a", Bitmap(slots[tA]));
    Add("spr_skeleton", Skeleton({{slots[tPage0]}, {slots[tPage1]}}));
    Add("spr_broken", Skeleton({{-1}, {slots[tBrokenPage]}}));
    Add("spr_bare", Skeleton({}));
    Add("spr_b", Bitmap(slots[tB]));
  }
  void TearDown() override {
    Sprite_ClearSlots();  // the sprites free their textures
    StopRecordedRenderer();
  }

  static int32_t NewTexture() {
    std::vector<uint8_t> pixels(8 * 8 * 4, 0xFF);
    const int32_t slot = Texture_CreateFromPixels(8, 8, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    EXPECT_GE(slot, 0);
    return slot;
  }
  static CSprite* Bitmap(int32_t texture) {
    auto* s = new CSprite();
    s->m_numb = 1;
    s->m_textures = {texture};
    return s;
  }
  // No pages: a skeleton sprite without skeleton data.
  static CSprite* Skeleton(const std::vector<skeletonmemory::PageSpec>& pages) {
    auto* s = new CSprite();
    s->m_type = SPRITE_TYPE_SKELETON;
    if (!pages.empty()) s->m_pSkeletonData = skeletonmemory::MakeRecord({{"root", ""}}, pages).release();
    return s;
  }
  static void Add(const char* name, CSprite* sprite) { SpriteTable_EnterName(SpriteTable_Append(sprite, name)); }

  std::vector<bool> Resident() const {
    std::vector<bool> out;
    for (int32_t slot : slots) {
      const CTexture* t = Texture_Get(slot);
      out.push_back(t && t->texture && t->texture->gpu);
    }
    return out;
  }

  GPURecording* rec = nullptr;
  int32_t slots[kTextures] = {};
};

TEST_F(SkeletonPrefetch, AtlasPagesAreMadeResidentAndReleased) {
  const Value all = Value::Array({kA, kSkeleton, kB});
  struct Step {
    const char* name;
    Value arg;
    double result;
    std::string console;
    std::vector<bool> resident;  // A, page 0, page 1, the broken skeleton's page, B
  } const steps[] = {
      {"sprite_flush_multi", all, 0, "", {false, false, false, false, false}},
      {"sprite_prefetch", kSkeleton, 0, "", {false, true, true, false, false}},
      {"sprite_flush", kSkeleton, 0, "", {false, false, false, false, false}},
      // A skeleton sprite whose pages were all done does not end the walk.
      {"sprite_prefetch_multi", all, 0, "", {true, true, true, false, true}},
      // The page that has a texture is done; the walk ends after the sprite.
      {"sprite_flush_multi", Value::Array({kA, kBroken, kB}), -1,
       "sprite_flush_multi: spine sprite atlas texture not valid (sprite id 2)\n", {false, true, true, false, true}},
      {"sprite_prefetch", kBroken, -1, "sprite_prefetch: spine sprite atlas texture not valid (sprite id 2)\n",
       {false, true, true, true, true}},
      {"sprite_flush_multi", Value::Array({kBare, kSkeleton}), -1,
       "sprite_flush_multi: spine sprite does not have skeleton (sprite id 3)\n", {false, true, true, true, true}},
      {"sprite_flush", kBare, -1, "sprite_flush: spine sprite does not have skeleton (sprite id 3)\n",
       {false, true, true, true, true}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const builtintest::CallOutcome r = builtintest::CallWithConsoles(s.name, {s.arg});
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.result.Number(), s.result);
    EXPECT_EQ(r.console, s.console);
    EXPECT_EQ(Resident(), s.resident);
  }
}

}  // namespace
}  // namespace skeleton_prefetch_test
