// The skeletal-animation layer on texts from the writer: atlases and their
// page hooks, the reader's refusals, setup pose and world transforms (y up
// and y down), skins, the animation state's tracks, crossfades and events,
// bounding polygons and clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DataFile/SkeletonText.h"
#include "SkeletalAnimation/SkeletalAnimation.h"

namespace skeletal_animation_test {

using namespace skeletal;

std::string Atlas2() {
  return makeAtlasText({{"body.png", 64, 32, {{"torso", 0, 0, 16, 16}, {"head", 16, 0, 8, 8}}},
                        {"extra.png", 16, 16, {{"hat", 0, 0, 16, 8}}}});
}

// root -> arm (at (10, 0), turned 90°) -> hand (at (5, 0) along the arm).
SkeletonTextSpec Arm() {
  SkeletonTextSpec s;
  s.bones = {{"root"}, {"arm", "root", 10, 0, 90}, {"hand", "arm", 5, 0}};
  s.slots = {{"body", "root", "torso"}, {"hand", "hand", "head"}, {"box", "root", "box"}};
  s.attachments = {{"default", "body", "torso", "region", "", 0, 0, 0, 16, 16},
                   {"default", "hand", "head", "region"},
                   {"red", "hand", "head", "region", "hat"},
                   {"default", "box", "box", "boundingbox"}};
  s.attachments[3].vertices = {-5, -5, 5, -5, 5, 5, -5, 5};
  s.events = {{"step", 3, 0.5f, ""}, {"land", 0, 0, "thud"}};
  SkeletonAnimationSpec swing{"swing", 2.0f, {}};
  swing.timelines.push_back({"arm", "rotate", {{0, 0}, {1, 90}, {2, 0}}});
  swing.timelines.push_back({"", "events", {{0.25f, 0, 0, "step", 3, 0.5f}, {1.0f, 0, 0, "step", 7}}});
  SkeletonAnimationSpec lift{"lift", 1.0f, {}};
  lift.timelines.push_back({"arm", "rotate", {{0, 40}}});
  lift.timelines.push_back({"root", "translate", {{0, 0, 0}, {1, 0, 10}}});
  lift.timelines.push_back({"hand", "attachment", {{0.5f, 0, 0, ""}}});
  s.animations = {swing, lift};
  return s;
}

struct Loaded {
  std::unique_ptr<Atlas> atlas;
  std::unique_ptr<SkeletonData> data;
  std::string error;
};

Loaded Load(const SkeletonTextSpec& spec, const std::string& atlasText = Atlas2()) {
  Loaded l;
  l.atlas.reset(Atlas::CreateFromText(atlasText.data(), atlasText.size(), "", nullptr, &l.error));
  if (!l.atlas) return l;
  SkeletonJson json(l.atlas.get());
  const std::string text = makeSkeletonJson(spec);
  l.data.reset(json.ReadSkeletonData(text.data(), text.size()));
  if (!l.data) l.error = json.GetError();
  return l;
}

class YDown {
 public:
  explicit YDown(bool on) { Bone::SetYDown(on); }
  ~YDown() { Bone::SetYDown(false); }
};

// ---------------------------------------------------------------------------
// Atlas

std::vector<std::string> s_created;
int s_disposed = 0;
void OnCreate(AtlasPage* page, const char* path) {
  s_created.push_back(std::string(path) + " " + std::to_string(page->width));
}
void OnDispose(AtlasPage*) { ++s_disposed; }

TEST(SkeletalAtlas, PagesRegionsAndHooks) {
  s_created.clear();
  s_disposed = 0;
  Atlas_SetPageHooks(OnCreate, OnDispose);
  // Both forms the kit's exports come in, and a blank line before the first page.
  const std::string texts[] = {Atlas2(), makeAtlasText({{"body.png", 64, 32, {{"torso", 0, 0, 16, 16}, {"head", 16, 0, 8, 8}}},
                                                       {"extra.png", 16, 16, {{"hat", 0, 0, 16, 8}}}},
                                                      true),
                               "\n" + Atlas2()};
  std::string error;
  for (const std::string& text : texts) {
    for (const char* folder : {"skins/", ""}) {
      std::unique_ptr<Atlas> atlas(Atlas::CreateFromText(text.data(), text.size(), folder, nullptr, &error));
      ASSERT_NE(atlas, nullptr) << error << "\n" << text;
      ASSERT_EQ(atlas->pages.size(), 2u);
      const AtlasRegion* head = atlas->FindRegion("head");
      ASSERT_NE(head, nullptr);
      EXPECT_FLOAT_EQ(head->u, 0.25f);
      EXPECT_FLOAT_EQ(head->v, 0.0f);
      EXPECT_FLOAT_EQ(head->u2, 0.375f);
      EXPECT_FLOAT_EQ(head->v2, 0.25f);
      EXPECT_EQ(atlas->FindRegion("hat")->page, 1);
      EXPECT_FALSE(atlas->IsPremultiplied());
    }
  }
  Atlas_SetPageHooks(nullptr, nullptr);
  ASSERT_EQ(s_created.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(s_created.begin(), s_created.begin() + 4),
            (std::vector<std::string>{"skins/body.png 64", "skins/extra.png 16", "body.png 64", "extra.png 16"}));
  EXPECT_EQ(s_disposed, 12);
}

TEST(SkeletalAtlas, BadTextsAreRefused) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "no page"},
      {"size: 4, 4\n", "before any page"},
      {"a.png\nsize: 0, 10\n", "from 1 to 65536"},
      {"a.png\nsize: 16, sixteen\n", "from 1 to 65536"},
      {"a.png\nsize: 16, 16\nr\nbounds: 8, 8, 9, 1\n", "region r needs bounds"},
      {"a.png\nsize: 16, 16\nr\nbounds: -1, 0, 1, 1\n", "region r needs bounds"},
      {"a.png\nsize: 16, 16\nr\nbounds: 0, 0, 4\n", "bounds needs x, y, width and height"},
      // Turned by 90, the 10 x 4 picture takes 4 x 10 on the page.
      {"a.png\nsize: 16, 16\nr\nbounds: 8, 8, 10, 4\nrotate: 90\n", "region r needs bounds"},
      {"a.png\nsize: 16, 16\nr\nbounds: 0, 0, 4, 4\nrotate: 45\n", "rotate is true, false"},
      {"a.png\nsize: 16, 16\nr\nbounds: 0, 0, 4, 4\noffsets: 1, 0, 4, 4\n", "region r needs bounds"},
      {"a.png\nsize: 16, 16\nr\nxy: 0, 0\n", "region r needs bounds"},
      {"a.png\npma: maybe\n", "pma is true or false"},
      {std::string("a.png\nsize: 16, 16\nr\0\n", 22), "a NUL byte"},
  };
  for (const auto& c : cases) {
    std::string error;
    std::unique_ptr<Atlas> atlas(Atlas::CreateFromText(c.text.data(), c.text.size(), "", nullptr, &error));
    EXPECT_EQ(atlas, nullptr) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// What one atlas may hold: listings, distinct page files, and the pixels of
// those files by their declared sizes. Listings that name one file count it
// once, at its largest listed size.
TEST(SkeletalAtlas, WhatOneAtlasHoldsIsBounded) {
  const auto listings = [](int count, const std::function<std::string(int)>& name, int side) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += name(i) + "\nsize: " + std::to_string(side) + ", " + std::to_string(side) + "\n\n";
    return text;
  };
  const auto same = [](int) { return std::string("page.png"); };
  const auto distinct = [](int i) { return "page" + std::to_string(i) + ".png"; };
  const struct {
    const char* name;
    std::string text;
    const char* message;  // null: accepted
  } cases[] = {
      {"one file listed 1,000 times", listings(1000, same, 1024), nullptr},
      {"one file listed to the listing bound", listings(kAtlasMaxPageListings, same, 64), nullptr},
      {"a listing past the bound", listings(kAtlasMaxPageListings + 1, same, 64), "too many pages"},
      {"files to the file bound", listings(kAtlasMaxPageFiles, distinct, 64), nullptr},
      {"a file past it", listings(kAtlasMaxPageFiles + 1, distinct, 64), "more than 64 page files"},
      {"8 files of 4096 x 4096: the pixel bound", listings(8, distinct, 4096), nullptr},
      {"9 files of 4096 x 4096", listings(9, distinct, 4096), "more than 134217728 pixels"},
      {"one file listed small, then huge", "a.png\nsize: 8, 8\n\na.png\nsize: 65536, 65536\n", "pixels"},
      {"one huge file listed many times counts once", listings(50, [](int) { return std::string("big.png"); }, 8192),
       nullptr},
  };
  for (const auto& c : cases) {
    std::string error;
    std::unique_ptr<Atlas> atlas(Atlas::CreateFromText(c.text.data(), c.text.size(), "", nullptr, &error));
    if (!c.message) {
      EXPECT_NE(atlas, nullptr) << c.name << ": " << error;
    } else {
      EXPECT_EQ(atlas, nullptr) << c.name;
      EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
  }
}

// ---------------------------------------------------------------------------
// Skeleton JSON

TEST(SkeletalJson, ReadsEveryPart) {
  Loaded l = Load(Arm());
  ASSERT_NE(l.data, nullptr) << l.error;
  const SkeletonData& d = *l.data;
  ASSERT_EQ(d.bones.size(), 3u);
  EXPECT_EQ(d.bones[2]->parent, d.bones[1].get());
  ASSERT_EQ(d.slots.size(), 3u);
  EXPECT_EQ(d.slots[1]->attachmentName, "head");
  ASSERT_EQ(d.skins.size(), 2u);
  EXPECT_EQ(d.defaultSkin, d.skins[0].get());
  EXPECT_EQ(d.FindSkin("red")->GetAttachment(1, "head")->type, AttachmentType::Region);
  const auto* torso = static_cast<const RegionAttachment*>(d.defaultSkin->GetAttachment(0, "torso"));
  ASSERT_NE(torso, nullptr);
  EXPECT_EQ(torso->region, l.atlas->FindRegion("torso"));
  ASSERT_EQ(d.animations.size(), 2u);
  const Animation* swing = d.FindAnimation("swing");
  ASSERT_NE(swing, nullptr);
  EXPECT_FLOAT_EQ(swing->duration, 2.0f);
  bool events = false;
  for (const auto& t : swing->timelines) events = events || t->type == TimelineType::Event;
  EXPECT_TRUE(events);
  EXPECT_EQ(d.FindEvent("land")->stringValue, "thud");
}

TEST(SkeletalJson, BadSkeletonsAreRefusedWithTheFirstFault) {
  const auto mutate = [](void (*f)(SkeletonTextSpec&)) {
    SkeletonTextSpec s = Arm();
    f(s);
    return makeSkeletonJson(s);
  };
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "no skeleton text"},
      {"{\"bones\":[", "not JSON"},
      {"[]", "not an object"},
      {"{} x", "text after"},
      {"{}", "no bones"},
      {mutate([](SkeletonTextSpec& s) { s.bones[1].parent = "hand"; }), "not an earlier bone"},
      {mutate([](SkeletonTextSpec& s) { s.bones.push_back({"root"}); }), "second bone"},
      {mutate([](SkeletonTextSpec& s) { s.slots[0].bone = "leg"; }), "no bone named \"leg\""},
      {mutate([](SkeletonTextSpec& s) { s.slots[0].color = "zz0000"; }), "not hexadecimal"},
      {mutate([](SkeletonTextSpec& s) { s.attachments[0].path = "missing"; }), "region not found"},
      {mutate([](SkeletonTextSpec& s) { s.attachments[3].vertices = {1, 2, 3, 4}; }), "needs three points"},
      {mutate([](SkeletonTextSpec& s) { s.attachments[3].vertexCount = 3; }), "weighted vertex 0 has a bad bone count"},
      {mutate([](SkeletonTextSpec& s) { s.attachments[0].slot = "nowhere"; }), "no slot named \"nowhere\""},
      {mutate([](SkeletonTextSpec& s) {
         SkeletonAttachmentSpec m{"default", "body", "mesh", "mesh", "torso"};
         m.vertices = {0, 0, 1, 0, 1, 1};
         m.uvs = {0, 0, 1, 0, 1, 1};
         m.triangles = {0, 1, 3};
         s.attachments.push_back(m);
       }),
       "beyond its vertices"},
      {mutate([](SkeletonTextSpec& s) { s.animations[0].timelines[0].target = "leg"; }), "no bone named \"leg\""},
      {mutate([](SkeletonTextSpec& s) { s.animations[0].timelines[0].keys[1].time = -1; }), "rise from 0"},
      {mutate([](SkeletonTextSpec& s) { s.animations[0].timelines[1].keys[0].text = "jump"; }),
       "no event named \"jump\""},
      {"{\"bones\":[{\"name\":\"root\",\"x\":1e40}]}", "out of range"},
      {"{\"bones\":[{\"name\":\"root\",\"x\":\"1\"}]}", "not a number"},
      // Refused after the attachment is made: it must go with the fault.
      {"{\"bones\":[{\"name\":\"root\"}],\"slots\":[{\"name\":\"s\",\"bone\":\"root\"}],"
       "\"skins\":[{\"name\":\"default\",\"attachments\":{\"s\":{\"c\":"
       "{\"type\":\"clipping\",\"vertexCount\":3,\"vertices\":[0,0,1,0,0,1],\"end\":1}}}}]}",
       "\"end\" is not a text"},
  };
  // A chain of bones deeper than posing walks.
  SkeletonTextSpec deep;
  deep.bones = {{"b0"}};
  for (int i = 1; i <= 1001; ++i) deep.bones.push_back({"b" + std::to_string(i), "b" + std::to_string(i - 1)});
  const std::string deepText = makeSkeletonJson(deep);
  std::vector<std::pair<std::string, const char*>> all;
  for (const auto& c : cases) all.emplace_back(c.text, c.message);
  all.emplace_back(deepText, "bone b1001: more than 1000 bones above it");
  for (const auto& c : all) {
    std::string error;
    std::unique_ptr<Atlas> atlas(Atlas::CreateFromText(Atlas2().data(), Atlas2().size(), "", nullptr, &error));
    SkeletonJson json(atlas.get());
    std::unique_ptr<SkeletonData> data(json.ReadSkeletonData(c.first.data(), c.first.size()));
    EXPECT_EQ(data, nullptr) << c.second;
    EXPECT_NE(json.GetError().find(c.second), std::string::npos) << json.GetError() << "\n" << c.second;
  }
}

// ---------------------------------------------------------------------------
// Pose

TEST(SkeletalPose, WorldTransformsUpAndDown) {
  Loaded l = Load(Arm());
  ASSERT_NE(l.data, nullptr) << l.error;
  Skeleton skeleton(*l.data);
  skeleton.x = 100;
  skeleton.y = 50;
  struct Case {
    bool yDown;
    float handX, handY, rotation;
  } const cases[] = {{false, 110, 55, 90}, {true, 110, 45, -90}};
  for (const Case& c : cases) {
    YDown down(c.yDown);
    skeleton.UpdateWorldTransform();
    const Bone* hand = skeleton.FindBone("hand");
    EXPECT_NEAR(hand->worldX, c.handX, 1e-4);
    EXPECT_NEAR(hand->worldY, c.handY, 1e-4);
    EXPECT_NEAR(hand->GetWorldRotationX(), c.rotation, 1e-3);
    float lx = 0, ly = 0;
    skeleton.FindBone("arm")->WorldToLocal(hand->worldX, hand->worldY, &lx, &ly);
    EXPECT_NEAR(lx, 5, 1e-4);
    EXPECT_NEAR(ly, 0, 1e-4);
  }
  // Region corners: the 16 x 16 torso about the root at (100, 50), scaled 2.
  skeleton.scaleX = skeleton.scaleY = 2;
  skeleton.UpdateWorldTransform();
  const Slot* body = skeleton.FindSlot("body");
  const auto* torso = static_cast<const RegionAttachment*>(body->GetAttachment());
  ASSERT_NE(torso, nullptr);
  float corners[8];
  torso->ComputeWorldVertices(body->bone, corners, 0, 2);
  const float want[8] = {84, 34, 84, 66, 116, 66, 116, 34};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(corners[i], want[i], 1e-4) << i;
  EXPECT_FLOAT_EQ(torso->uvs[0], 0.0f);
  EXPECT_FLOAT_EQ(torso->uvs[1], 0.5f);
}

TEST(SkeletalPose, SkinsFallBackToTheDefault) {
  Loaded l = Load(Arm());
  ASSERT_NE(l.data, nullptr) << l.error;
  Skeleton skeleton(*l.data);
  Slot* hand = skeleton.FindSlot("hand");
  const Attachment* plain = hand->GetAttachment();
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(skeleton.SetSkin("red"));
  EXPECT_NE(hand->GetAttachment(), plain);
  EXPECT_EQ(static_cast<const RegionAttachment*>(hand->GetAttachment())->path, "hat");
  // The torso is only in the default skin and still found.
  EXPECT_NE(skeleton.GetAttachment(0, "torso"), nullptr);
  EXPECT_FALSE(skeleton.SetSkin("blue"));
  EXPECT_TRUE(skeleton.SetAttachment("hand", ""));
  EXPECT_EQ(hand->GetAttachment(), nullptr);
  EXPECT_FALSE(skeleton.SetAttachment("hand", "nothing"));
  EXPECT_FALSE(skeleton.SetAttachment("tail", "head"));
  skeleton.SetSlotsToSetupPose();
  EXPECT_EQ(hand->GetAttachment(), l.data->FindSkin("red")->GetAttachment(1, "head"));
}

// ---------------------------------------------------------------------------
// Animation state

struct Fired {
  std::string name;
  int track, intValue;
  float floatValue;
  std::string text;
};

TEST(SkeletalState, KeysEventsAndTrackTimes) {
  Loaded l = Load(Arm());
  ASSERT_NE(l.data, nullptr) << l.error;
  Skeleton skeleton(*l.data);
  AnimationStateData mixes(*l.data);
  AnimationState state(mixes);
  std::vector<Fired> fired;
  state.listener = [&](AnimationState&, EventType type, TrackEntry* e, const Event* ev) {
    ASSERT_EQ(type, EventType::Event);
    fired.push_back({ev->data->name, e->trackIndex, ev->intValue, ev->floatValue, ev->stringValue});
  };
  TrackEntry* e = state.SetAnimation(0, "swing", true);
  ASSERT_NE(e, nullptr);
  struct Step {
    float delta, rotation;
    size_t events;  // fired so far
  } const steps[] = {{0.0f, 0, 0},     {0.5f, 45, 1},  {0.5f, 90, 2},
                     {0.75f, 22.5f, 2}, {0.5f, 22.5f, 3}, {0.25f, 45, 3}, {0.5f, 90, 4}};
  for (const Step& s : steps) {
    state.Update(s.delta);
    state.Apply(skeleton);
    EXPECT_NEAR(skeleton.FindBone("arm")->rotation, 90 + s.rotation, 1e-3) << e->trackTime;
    EXPECT_EQ(fired.size(), s.events) << e->trackTime;
  }
  ASSERT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[0].name, "step");
  EXPECT_EQ(fired[0].intValue, 3);
  EXPECT_FLOAT_EQ(fired[0].floatValue, 0.5f);
  EXPECT_EQ(fired[1].intValue, 7);
  EXPECT_EQ(fired[2].intValue, 3);  // after the loop's end
  EXPECT_NEAR(e->AnimationTime(), 1.0f, 1e-5);

  // A second track, clearing and empty animations.
  EXPECT_NE(state.SetAnimation(2, "lift", false), nullptr);
  EXPECT_EQ(state.TrackCount(), 3);
  EXPECT_EQ(state.GetCurrent(1), nullptr);
  EXPECT_EQ(state.SetAnimation(1, "fly", false), nullptr);
  state.ClearTrack(2);
  EXPECT_EQ(state.GetCurrent(2), nullptr);
  // An empty animation mixes the track out: what swing keyed goes back to
  // the setup pose at the next apply, and swing goes at the update after.
  TrackEntry* empty = state.SetEmptyAnimation(0, 0);
  ASSERT_NE(empty, nullptr);
  ASSERT_NE(empty->mixingFrom, nullptr);
  EXPECT_EQ(empty->mixingFrom->animation, l.data->FindAnimation("swing"));
  state.Apply(skeleton);
  EXPECT_NEAR(skeleton.FindBone("arm")->rotation, 90, 1e-3);
  state.Update(0);
  EXPECT_EQ(empty->mixingFrom, nullptr);
  EXPECT_EQ(fired.size(), 4u);  // an entry mixing out fires nothing
  // Tracks past the last are refused.
  EXPECT_EQ(state.SetAnimation(AnimationState::kMaxTracks, "lift", false), nullptr);
  EXPECT_EQ(state.SetEmptyAnimation(AnimationState::kMaxTracks, 0), nullptr);
  EXPECT_EQ(state.TrackCount(), 3);
}

TEST(SkeletalState, MixesCrossfadeLinearly) {
  Loaded l = Load(Arm());
  ASSERT_NE(l.data, nullptr) << l.error;
  Skeleton skeleton(*l.data);
  AnimationStateData mixes(*l.data);
  ASSERT_TRUE(mixes.SetMix("swing", "lift", 0.4f));
  EXPECT_FALSE(mixes.SetMix("swing", "fly", 1));
  // A duration that is no positive number is no mix.
  for (float bad : {-1.0f, std::nanf("")}) {
    ASSERT_TRUE(mixes.SetMix("lift", "swing", bad));
    EXPECT_EQ(mixes.GetMix(l.data->FindAnimation("lift"), l.data->FindAnimation("swing")), 0.0f) << bad;
  }
  AnimationState state(mixes);
  state.SetAnimation(0, "swing", true);
  state.Update(1.0f);  // swing at 90 on top of the setup 90
  state.Apply(skeleton);
  TrackEntry* lift = state.SetAnimation(0, "lift", false);
  ASSERT_NE(lift->mixingFrom, nullptr);
  EXPECT_FLOAT_EQ(lift->mixDuration, 0.4f);
  struct Step {
    float delta, rotation, y;
  } const steps[] = {
      // swing keeps running underneath (its time goes on), lift fades in.
      {0.1f, 90 + 0.75f * 81 + 0.25f * 40, 0.25f * 1},
      {0.1f, 90 + 0.5f * 72 + 0.5f * 40, 0.5f * 2},
      {0.2f, 90 + 40, 4},  // the mix is over: lift alone
  };
  for (const Step& s : steps) {
    state.Update(s.delta);
    state.Apply(skeleton);
    EXPECT_NEAR(skeleton.FindBone("arm")->rotation, s.rotation, 1e-3) << lift->mixTime;
    EXPECT_NEAR(skeleton.FindBone("root")->y, s.y, 1e-4) << lift->mixTime;
  }
  // Posed at the mix's end, swing goes with the next update.
  ASSERT_NE(lift->mixingFrom, nullptr);
  // lift's attachment key (none at 0.5 s) takes the hand's picture away.
  state.Update(0.2f);
  EXPECT_EQ(lift->mixingFrom, nullptr);
  state.Apply(skeleton);
  EXPECT_EQ(skeleton.FindSlot("hand")->GetAttachment(), nullptr);
  // Without a mix the change is at once: what only lift keyed (the root's
  // place, the hand's attachment) is at the setup pose after one apply.
  TrackEntry* swing = state.SetAnimation(0, "swing", true);
  EXPECT_FLOAT_EQ(swing->mixDuration, 0);
  state.Update(0);
  state.Apply(skeleton);
  EXPECT_NEAR(skeleton.FindBone("root")->y, 0, 1e-6);
  ASSERT_NE(skeleton.FindSlot("hand")->GetAttachment(), nullptr);
  EXPECT_EQ(skeleton.FindSlot("hand")->GetAttachment()->name, "head");
  state.Update(0);
  EXPECT_EQ(swing->mixingFrom, nullptr);
}

// How far apart two angles are, whole turns aside.
float AngleApart(float a, float b) { return std::fabs(std::remainder(a - b, 360.0f)); }

// A bone keyed by the animation mixed out of and by the one mixed into (keys
// are offsets from the bone's setup angle, 20°), mixed over 0.4 s: the kit's
// rule is the shorter way round at the mix's start, kept to its end even when
// the angles move on past the opposite side; a bone the new animation does
// not key turns back to its setup angle the same way.
TEST(SkeletalState, MixesTurnTheShorterWayAndKeepIt) {
  using Keys = std::vector<SkeletonKeySpec>;
  struct Case {
    const char* name;
    Keys from, to;  // `to` empty: the new animation does not key the bone
    float angles[4];  // offsets from setup a quarter, half, three quarters of the way and at the end
  } const cases[] = {
      {"350 to 0", {{0, 350}}, {{0, 0}}, {352.5f, 355, 357.5f, 0}},
      {"0 to 350", {{0, 0}}, {{0, 350}}, {-2.5f, -5, -7.5f, -10}},
      {"179 to -179", {{0, 179}}, {{0, -179}}, {179.5f, 180, 180.5f, 181}},
      {"90 to -90", {{0, 90}}, {{0, -90}}, {45, 0, -45, -90}},
      {"30 to 60", {{0, 30}}, {{0, 60}}, {37.5f, 45, 52.5f, 60}},
      {"unkeyed after 350", {{0, 350}}, {}, {352.5f, 355, 357.5f, 0}},
      {"unkeyed after -100", {{0, -100}}, {}, {-75, -50, -25, 0}},
      {"unkeyed before 200", {}, {{0, 200}}, {-40, -80, -120, -160}},
      // Started the short way (170), kept past 180 as the target moves on.
      {"0 to 170..190", {{0, 0}}, {{0, 170}, {0.4f, 190}}, {43.75f, 90, 138.75f, 190}},
      {"0 to -170..-190", {{0, 0}}, {{0, -170}, {0.4f, -190}}, {-43.75f, -90, -138.75f, -190}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SkeletonTextSpec spec;
    spec.bones = {{"root"}, {"arm", "root", 10, 0, 20}};
    SkeletonAnimationSpec from{"from", 1.0f, {}}, to{"to", 1.0f, {}};
    // Each keys the root too, so an animation that leaves the arm keys something.
    from.timelines.push_back({"root", "translate", {{0, 0, 0}}});
    to.timelines.push_back({"root", "translate", {{0, 0, 0}}});
    if (!c.from.empty()) from.timelines.push_back({"arm", "rotate", c.from});
    if (!c.to.empty()) to.timelines.push_back({"arm", "rotate", c.to});
    spec.animations = {from, to};
    Loaded l = Load(spec);
    ASSERT_NE(l.data, nullptr) << l.error;
    Skeleton skeleton(*l.data);
    AnimationStateData mixes(*l.data);
    ASSERT_TRUE(mixes.SetMix("from", "to", 0.4f));
    AnimationState state(mixes);
    state.SetAnimation(0, "from", true);
    state.Update(0.5f);
    state.Apply(skeleton);
    const float setup = 20;
    const float start = c.from.empty() ? 0 : c.from[0].a;
    EXPECT_LT(AngleApart(skeleton.FindBone("arm")->rotation, setup + start), 1e-3f);
    state.SetAnimation(0, "to", false);
    for (int step = 0; step < 4; ++step) {
      state.Update(0.1f);
      state.Apply(skeleton);
      const float angle = skeleton.FindBone("arm")->rotation;
      EXPECT_LT(AngleApart(angle, setup + c.angles[step]), 1e-3f) << "step " << step << ": " << angle;
    }
  }
}

// ---------------------------------------------------------------------------
// Tracks laid over one another

// Keys are offsets from the setup pose: the arm stands turned 20° and 10
// along x, the body's colour is white. The kit lays each higher track over
// what the lower ones posed: at full alpha its keyed values replace theirs,
// at part alpha they go from the lower pose toward its own by the alpha (a
// rotation the shorter way round), and what a track does not key stays as
// the tracks below it left it.
SkeletonTextSpec Layers() {
  SkeletonTextSpec s;
  s.bones = {{"root"}, {"arm", "root", 10, 0, 20}};
  s.slots = {{"body", "root", "torso"}};
  s.attachments = {{"default", "body", "torso", "region"}};
  const auto animation = [](const char* name, std::vector<SkeletonTimelineSpec> timelines) {
    return SkeletonAnimationSpec{name, 1.0f, std::move(timelines)};
  };
  s.animations = {
      animation("walk", {{"arm", "rotate", {{0, 30}}},
                         {"arm", "translatex", {{0, 10}}},
                         {"body", "rgba", {{0, 0, 0, "ff0000ff"}}}}),
      animation("aim", {{"arm", "rotate", {{0, 90}}},
                        {"arm", "translatex", {{0, 25}}},
                        {"body", "rgba", {{0, 0, 0, "0000ffff"}}}}),
      animation("reach", {{"arm", "rotate", {{0, 200}}}, {"arm", "translatex", {{0, 40}}}}),
      animation("nod", {{"root", "translatey", {{0, 7}}}}),
      animation("tilt", {{"arm", "rotate", {{0, -45}}}}),
      animation("back", {{"arm", "rotate", {{0, 170}}}}),
      animation("round", {{"arm", "rotate", {{0, -170}}}}),
  };
  return s;
}

// The arm's pose and the body's colour as offsets from the setup pose.
struct Posed {
  float rotation, x, rootY;
  Color body;
};

void ExpectPosed(Skeleton& skeleton, const Posed& want) {
  const Bone& arm = *skeleton.FindBone("arm");
  EXPECT_LT(AngleApart(arm.rotation, 20 + want.rotation), 1e-3f) << arm.rotation - 20;
  EXPECT_NEAR(arm.x, 10 + want.x, 1e-4);
  EXPECT_NEAR(skeleton.FindBone("root")->y, want.rootY, 1e-4);
  const Color& c = skeleton.FindSlot("body")->color;
  EXPECT_NEAR(c.r, want.body.r, 1e-4);
  EXPECT_NEAR(c.g, want.body.g, 1e-4);
  EXPECT_NEAR(c.b, want.body.b, 1e-4);
  EXPECT_NEAR(c.a, want.body.a, 1e-4);
}

TEST(SkeletalLayers, HigherTracksReplaceOrBlendWhatTheLowerOnesPosed) {
  struct Layer {
    int track;
    const char* animation;
    float alpha;
  };
  const Color white{1, 1, 1, 1}, red{1, 0, 0, 1}, blue{0, 0, 1, 1}, purple{0.5f, 0, 0.5f, 1};
  struct Case {
    const char* what;
    std::vector<Layer> layers;
    Posed posed;
  } const cases[] = {
      {"one track", {{0, "walk", 1}}, {30, 10, 0, red}},
      {"a second track replaces what both key", {{0, "walk", 1}, {1, "aim", 1}}, {90, 25, 0, blue}},
      {"at half alpha halfway from the lower pose", {{0, "walk", 1}, {1, "aim", 0.5f}}, {60, 17.5f, 0, purple}},
      {"at alpha 0 the lower pose", {{0, "walk", 1}, {1, "aim", 0}}, {30, 10, 0, red}},
      {"what the higher track does not key stays", {{0, "walk", 1}, {1, "nod", 1}}, {30, 10, 7, red}},
      {"over no lower track, from the setup pose", {{1, "aim", 1}}, {90, 25, 0, blue}},
      {"over no lower track at half alpha", {{2, "aim", 0.5f}}, {45, 12.5f, 0, {0.5f, 0.5f, 1, 1}}},
      {"three tracks, the middle at half", {{0, "walk", 1}, {1, "aim", 0.5f}, {2, "tilt", 1}}, {-45, 17.5f, 0, purple}},
      {"three tracks, the top at half", {{0, "walk", 1}, {1, "aim", 1}, {2, "tilt", 0.5f}}, {22.5f, 25, 0, blue}},
      {"three tracks, a gap between", {{0, "walk", 1}, {3, "aim", 1}}, {90, 25, 0, blue}},
      {"part alpha turns the shorter way round", {{0, "back", 1}, {1, "round", 0.5f}}, {180, 0, 0, white}},
  };
  Loaded l = Load(Layers());
  ASSERT_NE(l.data, nullptr) << l.error;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Skeleton skeleton(*l.data);
    AnimationStateData mixes(*l.data);
    AnimationState state(mixes);
    for (const Layer& layer : c.layers) {
      TrackEntry* e = state.SetAnimation(layer.track, layer.animation, true);
      ASSERT_NE(e, nullptr);
      e->alpha = layer.alpha;
    }
    state.Update(0.25f);
    state.Apply(skeleton);
    ExpectPosed(skeleton, c.posed);
    // The same pose the next frame: nothing builds up from one apply to the next.
    state.Update(0.25f);
    state.Apply(skeleton);
    ExpectPosed(skeleton, c.posed);
  }
}

// A change of animation on track 1 crossfades from what track 1 showed to
// the new animation laid over track 0's pose, whatever track 0 keys; the
// empty animation on track 1 fades back to track 0's pose, not to the setup
// pose.
TEST(SkeletalLayers, AMixOnAHigherTrackCrossfadesOverTheLowerPose) {
  Loaded l = Load(Layers());
  ASSERT_NE(l.data, nullptr) << l.error;
  Skeleton skeleton(*l.data);
  AnimationStateData mixes(*l.data);
  ASSERT_TRUE(mixes.SetMix("aim", "reach", 0.4f));
  AnimationState state(mixes);
  state.SetAnimation(0, "walk", true);
  state.SetAnimation(1, "aim", true);
  state.Update(0.1f);
  state.Apply(skeleton);
  ExpectPosed(skeleton, {90, 25, 0, {0, 0, 1, 1}});
  struct Step {
    float rotation, x;
    Color body;
  };
  // reach keys no colour: the body's blue goes back to walk's red.
  const Step toReach[] = {{117.5f, 28.75f, {0.25f, 0, 0.75f, 1}},
                          {145, 32.5f, {0.5f, 0, 0.5f, 1}},
                          {172.5f, 36.25f, {0.75f, 0, 0.25f, 1}},
                          {200, 40, {1, 0, 0, 1}}};
  ASSERT_NE(state.SetAnimation(1, "reach", true), nullptr);
  for (const Step& s : toReach) {
    state.Update(0.1f);
    state.Apply(skeleton);
    ExpectPosed(skeleton, {s.rotation, s.x, 0, s.body});
  }
  // From 200 back to walk's 30: the shorter way, down through 115.
  const Step toWalk[] = {{157.5f, 32.5f, {1, 0, 0, 1}},
                         {115, 25, {1, 0, 0, 1}},
                         {72.5f, 17.5f, {1, 0, 0, 1}},
                         {30, 10, {1, 0, 0, 1}}};
  state.Update(0.1f);  // reach's mix is posed whole: aim goes
  ASSERT_NE(state.SetEmptyAnimation(1, 0.4f), nullptr);
  for (const Step& s : toWalk) {
    state.Update(0.1f);
    state.Apply(skeleton);
    ExpectPosed(skeleton, {s.rotation, s.x, 0, s.body});
  }
}

// ---------------------------------------------------------------------------
// Bounds and clipping

TEST(SkeletalBounds, PolygonsBoxPointsAndSegments) {
  Loaded l = Load(Arm());
  ASSERT_NE(l.data, nullptr) << l.error;
  Skeleton skeleton(*l.data);
  skeleton.x = 20;
  skeleton.y = 30;
  skeleton.UpdateWorldTransform();
  SkeletonBounds bounds;
  bounds.Update(skeleton, true);
  ASSERT_EQ(bounds.polygons.size(), 1u);
  EXPECT_FLOAT_EQ(bounds.minX, 15);
  EXPECT_FLOAT_EQ(bounds.maxY, 35);
  const struct {
    float x, y;
    bool inside;
  } points[] = {{20, 30, true}, {15.5f, 34.5f, true}, {14, 30, false}, {26, 30, false}};
  for (const auto& p : points) EXPECT_EQ(bounds.ContainsPoint(p.x, p.y) != nullptr, p.inside) << p.x << "," << p.y;
  EXPECT_NE(bounds.IntersectsSegment(0, 30, 40, 30), nullptr);
  EXPECT_EQ(bounds.IntersectsSegment(0, 0, 40, 0), nullptr);
  EXPECT_EQ(bounds.IntersectsSegment(18, 28, 22, 32), nullptr);  // wholly inside: no edge crossed
}

TEST(SkeletalClipping, TrianglesAreCutToThePolygon) {
  SkeletonTextSpec s;
  s.bones = {{"root"}};
  s.slots = {{"mask", "root", "clip"}, {"art", "root", ""}};
  s.attachments = {{"default", "mask", "clip", "clipping"}};
  s.attachments[0].vertices = {0, 0, 10, 0, 10, 10, 0, 10};
  s.attachments[0].end = "art";
  Loaded l = Load(s);
  ASSERT_NE(l.data, nullptr) << l.error;
  Skeleton skeleton(*l.data);
  skeleton.UpdateWorldTransform();
  SkeletonClipping clipper;
  const Slot& mask = *skeleton.FindSlot("mask");
  clipper.ClipStart(mask, static_cast<const ClippingAttachment&>(*mask.GetAttachment()));
  ASSERT_TRUE(clipper.IsClipping());
  // A triangle reaching from (-10, 5) to (20, 0) and (20, 10), uvs along x.
  const float vertices[6] = {-10, 5, 20, 0, 20, 10};
  const float uvs[6] = {0, 0.5f, 1, 0, 1, 1};
  const uint16_t triangles[3] = {0, 1, 2};
  clipper.ClipTriangles(vertices, 6, triangles, 1, uvs);
  ASSERT_GE(clipper.clippedTriangles.size(), 3u);
  double area = 0;
  for (size_t t = 0; t < clipper.clippedTriangles.size(); t += 3) {
    const float* a = &clipper.clippedVertices[2 * clipper.clippedTriangles[t]];
    const float* b = &clipper.clippedVertices[2 * clipper.clippedTriangles[t + 1]];
    const float* c = &clipper.clippedVertices[2 * clipper.clippedTriangles[t + 2]];
    area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1])) / 2;
  }
  // The part of the triangle over x 0..10: a trapezoid of heights 10/3 and 20/3.
  EXPECT_NEAR(area, 50.0, 1e-3);
  for (size_t i = 0; i < clipper.clippedVertices.size(); i += 2) {
    EXPECT_GE(clipper.clippedVertices[i], -1e-4f);
    EXPECT_LE(clipper.clippedVertices[i], 10 + 1e-4f);
    // u follows x: (x + 10) / 30.
    EXPECT_NEAR(clipper.clippedUVs[i], (clipper.clippedVertices[i] + 10) / 30, 1e-4);
  }
  clipper.ClipEnd(mask);  // not the end slot
  EXPECT_TRUE(clipper.IsClipping());
  clipper.ClipEnd(*skeleton.FindSlot("art"));
  EXPECT_FALSE(clipper.IsClipping());
}

}  // namespace skeletal_animation_test
