// Skeleton animation events reach the instance a skeleton sprite is drawn for:
// Other event 58 after each pose update, Other event 59 for each animation
// event the step passes, with its values in the ds_map that event_data names
// while the event runs (freed afterwards). Draws on no instance's behalf send
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DataFile/SkeletonText.h"
#include "DataFile/SpriteChunk.h"
#include "Object/Object_Events.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Support/Support_Data_Structures.h"
#include "audio/AudioTestSupport.h"
#include "objects/InstanceFixtures.h"

namespace skeleton_events_test {
namespace {

using objtest::Ev;

constexpr int32_t kSprite = 0;

// A 2 s walk at 30 frames a second: "step" (defaults 3, 1.5, "left") at
// 0.25 s, "land" at 1 s with values of its own key.
CSkeletonSprite* Walker() {
  SkeletonTextSpec s;
  s.bones = {{"root"}};
  s.slots = {{"body", "root", "torso"}};
  s.attachments = {{"default", "body", "torso", "region", "", 0, 0, 0, 16, 16}};
  s.events = {{"step", 3, 1.5f, "left"}, {"land", 0, 0, ""}};
  SkeletonAnimationSpec walk{"walk", 2.0f, {}};
  SkeletonKeySpec land(1.0f, 0, 0, "land", 7, 0.25f);
  land.stringValue = "thud";
  walk.timelines.push_back({"", "events", {{0.25f, 0, 0, "step", 3, 1.5f}, land}});
  s.animations = {walk};
  const std::string atlas = makeAtlasText({{"page.png", 32, 32, {{"torso", 0, 0, 16, 16}}}});
  const std::vector<uint8_t> block = makeSkeletonBlock(1, makeSkeletonJson(s), atlas, {{32, 32, 0}});
  auto* record = new CSkeletonSprite();
  int32_t j, a;
  std::memcpy(&j, block.data() + 8, 4);
  std::memcpy(&a, block.data() + 12, 4);
  EXPECT_TRUE(record->LoadSinglePage(block.data() + 28, j, a, 0, 32, 32)) << record->GetError();
  return record;
}

class SkeletonEventsTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    sprite.m_type = SPRITE_TYPE_SKELETON;
    sprite.m_pSkeletonData = Walker();
    sprite.m_playbackSpeed = 30;
    sprite.m_playbackSpeedType = 0;
    Sprite_SetSlot(kSprite, &sprite);
    ObjectChunkFields f;
    ObjectEntryFields& o = f.add("o_walker");
    o.sprite = kSprite;
    o.events = {Ev(EVENT_OTHER, 58, 0), Ev(EVENT_OTHER, 59, 1)};
    LoadObjects(f);
    On(0, [this](CInstance*, CInstance*) { ++updates; });
    On(1, [this](CInstance* self, CInstance*) {
      const int32_t map = Event_GetDataMapIndex();
      maps.push_back(map);
      seen.push_back({self, audiotest::MapContents(map)});
    });
  }
  void TearDown() override {
    g_SkeletonOwner = nullptr;
    InstanceTest::TearDown();
    sprite.Free();
  }
  // Draws the sprite at `frame` on `owner`'s behalf (none: no instance).
  void DrawAt(float frame, CInstance* owner) {
    g_SkeletonOwner = owner;
    SkeletonSprite_Draw(&sprite, frame, 10, 20, 1, 1, 0, 0xFFFFFF, 1);
    g_SkeletonOwner = nullptr;
  }

  struct Seen {
    CInstance* self;
    audiotest::MapText map;
  };
  CSprite sprite;
  int updates = 0;
  std::vector<Seen> seen;
  std::vector<int32_t> maps;
};

TEST_F(SkeletonEventsTest, AnimationEventsCarryTheirValuesInEventData) {
  CInstance* walker = Make(0);
  walker->sprite_index = kSprite;
  CInstance* other = Make(0);
  other->sprite_index = kSprite;
  struct Step {
    float frame;
    std::vector<std::string> names;  // events seen in this step, in order
  } const steps[] = {
      {0, {}},
      {5, {}},            // 0.17 s
      {10, {"step"}},     // passes 0.25 s
      {29, {}},           // 0.97 s
      {31, {"land"}},     // passes 1 s
      {31, {}},           // the same frame: no new pose, no event
      {40, {}},
  };
  int expectedUpdates = 0;
  for (const Step& s : steps) {
    seen.clear();
    DrawAt(s.frame, walker);
    ++expectedUpdates;  // Other 58 after every draw on the instance's behalf
    std::vector<std::string> names;
    for (const Seen& e : seen) {
      names.push_back(e.map.count("name") ? e.map.at("name") : "?");
      EXPECT_EQ(e.self, walker);
    }
    EXPECT_EQ(names, s.names) << "frame " << s.frame;
    if (s.frame == 10) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].map, (audiotest::MapText{
                                 {"name", "step"}, {"track", "0"}, {"integer", "3"}, {"float", "1.5"}, {"string", "left"}}));
    }
    if (s.frame == 31 && !seen.empty()) {
      EXPECT_EQ(seen[0].map, (audiotest::MapText{
                                 {"name", "land"}, {"track", "0"}, {"integer", "7"}, {"float", "0.25"}, {"string", "thud"}}));
    }
  }
  EXPECT_EQ(updates, expectedUpdates);
  // Each map lived only while its event ran.
  EXPECT_EQ(Event_GetDataMapIndex(), -1);
  ASSERT_EQ(maps.size(), 2u);
  DsMutex_Lock();
  for (int32_t m : maps) EXPECT_EQ(DsMap_Get(m), nullptr) << m;
  DsMutex_Unlock();

  // A draw for nobody poses a skeleton of its own: no events at all.
  seen.clear();
  updates = 0;
  DrawAt(10, nullptr);
  DrawAt(40, nullptr);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(updates, 0);
  // Another instance has a skeleton of its own and hears only its own events.
  DrawAt(0, other);
  DrawAt(10, other);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].self, other);
}

// An instance freed with every other object at the end of a run lets go of
// its skeleton's skin object without reaching the root container, which may
// be gone by then (the sanitizer build sees it); collected on its own, it
// takes the skin object out of the root.
TEST_F(SkeletonEventsTest, InstancesLetGoOfTheirSkinObjects) {
  CInstance* walker = Make(0);
  walker->sprite_index = kSprite;
  CSkeletonInstance* skeleton = walker->GetSkeletonInstance();
  ASSERT_NE(skeleton, nullptr);
  CSkeletonSkin* skin = skeleton->CreateSkin("outfit", {"default"});
  ASSERT_TRUE(skeleton->SetSkinObject(skin));
  EXPECT_TRUE(GC_GetRootContainer()->m_map.Contains(skin));
  CInstance* second = Make(0);
  second->sprite_index = kSprite;
  ASSERT_TRUE(second->GetSkeletonInstance()->SetSkinObject(skin));
  EXPECT_EQ(skin->refCount, 2);
  delete second->GetSkeletonInstance();
  second->m_pSkeletonInstance = nullptr;
  EXPECT_EQ(skin->refCount, 1);
  GC_FreeAll();  // the instance after the root container, in slot order
}

}  // namespace
}  // namespace skeleton_events_test
