// The skeleton built-ins: their rules without a skeleton (the sprite layer's
// kit knows none: defaults, "not a Skeleton" reports, nothing drawn), the
// instance context, and their arithmetic and messages through a fake kit
// that holds a small skeleton (animations, events, slots).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Function/Function_Families.h"
#include "Object/Object_Instance.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_SkeletonKit.h"
#include "Sprite/Sprite_Table.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Frame.h"
#include "core/RuntimeTestSupport.h"
#include "sprites/SkeletonMemory.h"

namespace skeletonbuiltins {
namespace {

using builtintest::Value;

// The values are slot indexes: SetUp empties the sprite table and then appends the bitmap sprite
// before the skeleton sprite, so swapping the two appends would swap what these constants mean.
constexpr int32_t kBitmap = 0, kSkeleton = 1;

// A skeleton of two slots and four animations: "walk" (2 s, events "step" at
// 0.25 s and 1.5 s and "land" at 1 s), "run" (0.5 s, no events), "idle"
// (1 s, no timelines), "jump" (0.75 s, a timeline without events).
class FakeKit final : public ISkeletonKit {
 public:
  // What the kit remembers of one track. The frame is kept apart from the animation, so it
  // outlives a change of animation on the same track.
  struct Track {
    std::string animation;
    bool loop = false;
    float frame = 0;
  };
  // Ordered by track number, which TrackCount relies on to find the highest one. The methods that
  // use operator[] add an entry with frame 0 and no looping when the track is new, while those
  // that use find leave the map as it was.
  std::map<int32_t, Track> tracks;
  // Red, green, blue and alpha from 0 to 1. The values of "arm" are chosen so that scaling to
  // bytes leaves a fraction: 0.5 × 255 is 127.5 and 0.25 × 255 is 63.75.
  std::map<std::string, std::vector<float>> slotColours = {{"head", {1, 1, 1, 1}}, {"arm", {0.5f, 0.25f, 1, 0.5f}}};
  std::map<std::string, std::string> slotAttachments;
  std::vector<std::string> created;  // attachments made from sprites
  int draws = 0;
  CInstance* lastOwner = nullptr;
  // Used only by GetAnimationFrameCount. It equals the speed that SetUp puts in g_RunFrameState,
  // so both sides agree that "walk" has 60 frames.
  float gameSpeed = 30;

  // The -1 for an unknown name is what the callers test: SetAnimation and AnimationDuration take a
  // duration above 0 as found, and EventTimes takes one below 0 as no such animation. An animation
  // of length 0 would therefore count as not found in the first two.
  static float Duration(const std::string& name) {
    if (name == "walk") return 2.0f;
    if (name == "run") return 0.5f;
    if (name == "idle") return 1.0f;
    if (name == "jump") return 0.75f;
    return -1;
  }

  // The null check matters because the tests also ask about sprite 99, a slot that SetUp does not
  // fill.
  bool IsSkeletonSprite(CSprite* sprite) override { return sprite && sprite->m_type == SPRITE_TYPE_SKELETON; }
  void SpriteNames(CSprite*, SkeletonDataList which, std::vector<std::string>* names) override {
    if (which == SkeletonDataList::Animations) *names = {"walk", "run", "idle", "jump"};
    if (which == SkeletonDataList::Slots) *names = {"head", "arm"};
  }
  void SpriteSlots(CSprite*, std::vector<SkeletonSlotInfo>* slots) override {
    *slots = {{"head", "neck", "face"}, {"arm", "shoulder", ""}};
  }
  void Draw(CSprite*, CInstance* owner, const SkeletonDrawArgs&) override {
    ++draws;
    lastOwner = owner;
  }
  void DrawTime(CSprite*, const SkeletonDrawArgs&) override { ++draws; }
  void DrawInstance(CInstance*, const SkeletonDrawArgs&) override { ++draws; }
  void DrawCollision(CSprite*, const SkeletonDrawArgs&) override { ++draws; }
  // The kit hands out its own address as the skeleton state. It is only a non-null token: the
  // kit's methods ignore that parameter, and nothing may read through it as a real
  // CSkeletonInstance. The null for a sprite that is no skeleton stands for an instance without
  // skeleton state.
  CSkeletonInstance* StateOf(CInstance* instance) override {
    CSprite* sprite = Sprite_Get(instance->sprite_index);
    return IsSkeletonSprite(sprite) ? reinterpret_cast<CSkeletonInstance*>(this) : nullptr;
  }
  void SetAnimation(CSkeletonInstance*, int32_t track, const char* name, bool loop, bool* found, bool* mixed) override {
    // An empty name picks "walk" on track 0 but stays empty on other tracks, where its duration of
    // -1 makes it not found.
    const std::string n = *name ? name : (track == 0 ? "walk" : "");
    *found = Duration(n) > 0;
    *mixed = false;
    // The old frame is carried over, so the kit itself does not rewind. When the test sees
    // image_index go from 7 to 0 after a set, that reset comes from the built-in, which was told
    // that nothing was mixed.
    if (*found) tracks[track] = {n, loop, tracks[track].frame};
  }
  // The text belongs to the track's entry, so the pointer is good only until that track is set
  // again or cleared. A track without an entry gives null.
  const char* AnimationName(CSkeletonInstance*, int32_t track) override {
    auto t = tracks.find(track);
    return t == tracks.end() ? nullptr : t->second.animation.c_str();
  }
  void SetMix(CSkeletonInstance*, const char*, const char*, float) override {}
  // Counts up to the highest track, gaps included: with only track 3 set the answer is 4.
  int32_t TrackCount(CSkeletonInstance*) override { return tracks.empty() ? 0 : tracks.rbegin()->first + 1; }
  void ClearTrack(CSkeletonInstance*, int32_t track) override { tracks.erase(track); }
  bool AnimationDuration(CSkeletonInstance*, const char* name, float* seconds) override {
    *seconds = Duration(name);
    return *seconds > 0;
  }
  float GetAnimationFrame(CSkeletonInstance*, int32_t track) override { return tracks[track].frame; }
  void SetAnimationFrame(CSkeletonInstance*, int32_t track, float frame) override { tracks[track].frame = frame; }
  // Duration times speed without rounding: "walk" gives 2 × 30 = 60. A track without an entry
  // gives 0, so a caller must not divide by the result unchecked.
  float GetAnimationFrameCount(CSkeletonInstance*, int32_t track) override {
    auto t = tracks.find(track);
    return t == tracks.end() ? 0 : Duration(t->second.animation) * gameSpeed;
  }
  bool TrackIsLooping(CSkeletonInstance*, int32_t track) override { return tracks[track].loop; }
  bool TrackIsFinished(CSkeletonInstance*, int32_t) override { return false; }
  // Answers the most basic failure first: unknown animation, then no timelines, then no events,
  // then no event of that name. The times are in seconds, and turning them into frames is left to
  // the caller.
  SkeletonEventSearch EventTimes(CSkeletonInstance*, const char* animation, const char* event,
                                 std::vector<float>* seconds) override {
    const std::string a = animation;
    if (Duration(a) < 0) return SkeletonEventSearch::NoAnimation;
    if (a == "idle") return SkeletonEventSearch::NoTimelines;
    if (a != "walk") return SkeletonEventSearch::NoEvents;
    const std::string e = event;
    if (e == "step") *seconds = {0.25f, 1.5f};
    if (e == "land") *seconds = {1.0f};
    // The result is judged by whether the vector holds anything, so the caller has to pass it in
    // empty. Times left from an earlier search would make an unknown event look found.
    return seconds->empty() ? SkeletonEventSearch::NoSuchEvent : SkeletonEventSearch::Found;
  }
  void SetSkin(CSkeletonInstance*, const char*) override {}
  bool IsSkinObject(TGObjectBase*) override { return false; }
  void SetSkinObject(CSkeletonInstance*, TGObjectBase*) override {}
  const char* SkinName(CSkeletonInstance*) override { return "default"; }
  bool CreateSkin(CSkeletonInstance*, const char*, const std::vector<std::string>&, RValue*) override { return false; }
  // Knows only attachments made from sprites, whatever the slot. A name such as "face" that was
  // merely set on a slot is not found here. This answer is what lets a second set of the same
  // sprite skip the creation.
  bool HasAttachment(CSkeletonInstance*, const char*, const char* name) override {
    for (const std::string& c : created) {
      if (c == name) return true;
    }
    return false;
  }
  void SetAttachment(CSkeletonInstance*, const char* slot, const char* name) override {
    // A null name clears the slot. It is stored as empty text because a std::string cannot be
    // built from null, and AttachmentName turns the empty text back into null.
    slotAttachments[slot] = name ? name : "";
  }
  const char* AttachmentName(CSkeletonInstance*, const char* slot) override {
    auto a = slotAttachments.find(slot);
    return a == slotAttachments.end() || a->second.empty() ? nullptr : a->second.c_str();
  }
  // Accepts whatever it is given and records just the name. A -1 from skeleton_attachment_create
  // in the tests is therefore the built-in's own refusal, made without the kit's say.
  bool CreateAttachmentFromSprite(CSkeletonInstance*, const char* name, CSprite*, int32_t, float, float, float, float,
                                  float, int32_t, float, bool) override {
    created.push_back(name);
    return true;
  }
  bool DestroyAttachment(CSkeletonInstance*, const char*) override { return false; }
  bool CustomAttachmentExists(CSkeletonInstance*, const char*) override { return false; }
  bool SetSlotColour(CSkeletonInstance*, const char* slot, float r, float g, float b, float a) override {
    // Without this check the assignment below would add the unknown slot to the map and later
    // reads would find it.
    if (!slotColours.count(slot)) return false;
    slotColours[slot] = {r, g, b, a};
    return true;
  }
  // On false the output array is left untouched, so the caller must supply its own values for a
  // missing slot. The tests expect white and an alpha of 1 for "tail".
  bool GetSlotColour(CSkeletonInstance*, const char* slot, float rgba[4]) override {
    auto c = slotColours.find(slot);
    if (c == slotColours.end()) return false;
    for (int i = 0; i < 4; ++i) rgba[i] = c->second[size_t(i)];
    return true;
  }
  // Passing null is fine here because SpriteSlots does not look at its sprite.
  void Slots(CSkeletonInstance*, std::vector<SkeletonSlotInfo>* slots) override { SpriteSlots(nullptr, slots); }
  void SetDrawCollision(CSkeletonInstance*, bool) override {}
  bool GetBone(CSkeletonInstance*, const char*, bool, float, SkeletonBoneValues*) override { return false; }
  bool SetBone(CSkeletonInstance*, const char*, bool, float, const SkeletonBoneValues&, uint32_t) override {
    return false;
  }
  // Points are stored flat as x, y pairs: "body" is (0, 0), (10, -5), (4, 8) and "hand" is (12,
  // 3), (13, 4). Neither polygon alone gives the whole box, as the right edge 13 comes from "hand"
  // and the other three edges from "body".
  void Bounds(CSkeletonInstance*, std::vector<SkeletonBoundsPolygon>* polygons) override {
    *polygons = {{"body", {0, 0, 10, -5, 4, 8}}, {"hand", {12, 3, 13, 4}}};
  }
  void FindSlots(CSkeletonInstance*, const SkeletonPose&, float, float, std::vector<std::string>*) override {}
};

// Gives each test a bitmap sprite and a skeleton sprite with one instance showing each, and runs
// built-ins by name as a script would. No fake kit is installed here: a test that wants one
// creates it and installs it itself, and TearDown removes it.
class SkeletonBuiltins : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // The instances' shared prototype went with the last test's objects.
    Instance_ForgetPrototype();
    int32_t id = -1;
    // The function table outlives a single test, so one known name is looked up to keep the family
    // from being registered again for every test.
    if (!Function_Find("skeleton_animation_set", &id)) Graphics_RegisterFunctions();
    Sprite_ClearSlots();
    SpriteTable_EnterName(SpriteTable_Append(new CSprite(), "spr_bitmap"));
    SpriteTable_EnterName(SpriteTable_Append(new CSprite(), "spr_skeleton"));
    // Only the type marks this sprite as a skeleton. It has no skeleton data yet, and the tests
    // that need real bones or tracks attach a record themselves.
    Sprite_Get(kSkeleton)->m_type = SPRITE_TYPE_SKELETON;
    m_savedSpeed = g_RunFrameState.gameSpeed;
    // The expected frame numbers in the tests are worked out at 30 frames a second. The speed is
    // global, so the old value is saved first and put back in TearDown.
    g_RunFrameState.gameSpeed = 30;
    m_bitmapInstance = new CInstance(0, 0, 100001, -1, false);
    m_bitmapInstance->sprite_index = kBitmap;
    m_skeletonInstance = new CInstance(0, 0, 100002, -1, false);
    m_skeletonInstance->sprite_index = kSkeleton;
  }
  void TearDown() override {
    // The fake kit is a local of the test body and is already destroyed when TearDown runs. It has
    // to be uninstalled before the sprites and instances are taken down, or that work could call
    // through a dangling pointer.
    SkeletonKit_Install(nullptr);
    g_RunFrameState.gameSpeed = m_savedSpeed;
    Sprite_ClearSlots();
    RuntimeTest::TearDown();
    Instance_ForgetPrototype();
  }

  // A call with self (an instance, or a struct running a method).
  static Value CallAs(TGObjectBase* self, const char* name, const std::vector<Value>& args) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    // The call takes pointers to changeable values, but the caller's arguments are const. The
    // copies must be complete before their addresses are taken, since growing the vector would
    // move them, and they must live until the call returns.
    std::vector<Value> copies = args;
    std::vector<RValue*> argv;
    for (Value& v : copies) argv.push_back(v.Raw());
    Value result;
    // The call interface takes CInstance pointers even when self is a plain struct, so the cast
    // only satisfies the signature. Telling the two apart is left to the built-in, which is what
    // the instance context test relies on.
    auto* as = reinterpret_cast<CInstance*>(self);
    Function_CallByIndex(as, as, result.Raw(), int32_t(argv.size()), id, argv.data());
    return result;
  }
  // Reads the elements as plain reals, so it suits arrays of numbers only; the bounds array, which
  // holds a name, is checked element by element instead. A value that is no array gives an empty
  // list, which makes the comparison fail instead of crashing the test.
  std::vector<double> Numbers(const Value& v) {
    std::vector<double> out;
    RefArray* array = v.Raw()->pRefArray;
    if (v.Kind() != VALUE_ARRAY || !array) return out;
    for (int32_t i = 0; i < array->Length(); ++i) out.push_back(array->ElementAt(i)->val);
    return out;
  }
  // The tests compare the whole console text, so leftovers from an earlier case would break the
  // next comparison.
  void ClearConsoles() {
    m_errors.Clear();
    m_debug.Clear();
  }

  int32_t m_savedSpeed = 0;
  CInstance* m_bitmapInstance = nullptr;
  CInstance* m_skeletonInstance = nullptr;
};

// The instance built-ins, each with arguments it accepts.
struct InstanceCall {
  const char* name;
  std::vector<Value> args;
};
// Shared by the struct test and the no-skeleton test. The arguments are acceptable ones, so that
// an error message can only come from the caller's context and not from an argument check. A new
// instance built-in added here is covered by both tests, but its default must fit one of the
// branches of the second.
std::vector<InstanceCall> InstanceCalls() {
  return {
      {"skeleton_animation_set", {"walk"}},
      {"skeleton_animation_set_ext", {"walk", 1}},
      {"skeleton_animation_get", {}},
      {"skeleton_animation_get_ext", {1}},
      {"skeleton_animation_mix", {"walk", "run", 0.5}},
      {"skeleton_animation_clear", {0}},
      {"skeleton_animation_get_duration", {"walk"}},
      {"skeleton_animation_get_frames", {"walk"}},
      {"skeleton_animation_get_frame", {0}},
      {"skeleton_animation_set_frame", {0, 3}},
      {"skeleton_animation_get_position", {0}},
      {"skeleton_animation_set_position", {0, 0.5}},
      {"skeleton_animation_is_looping", {0}},
      {"skeleton_animation_is_finished", {0}},
      {"skeleton_animation_get_event_frames", {"walk", "step"}},
      {"skeleton_skin_set", {"default", 0}},
      {"skeleton_skin_get", {0, 0}},
      {"skeleton_attachment_set", {"head", "face"}},
      {"skeleton_attachment_get", {"head", 0}},
      {"skeleton_attachment_create", {"a", kBitmap, 0, 0, 0, 1, 1, 0}},
      {"skeleton_attachment_create_colour", {"a", kBitmap, 0, 0, 0, 1, 1, 0, 255, 1}},
      {"skeleton_attachment_replace", {"a", kBitmap, 0, 0, 0, 1, 1, 0}},
      {"skeleton_attachment_replace_color", {"a", kBitmap, 0, 0, 0, 1, 1, 0, 255, 1}},
      {"skeleton_attachment_destroy", {"a"}},
      {"skeleton_attachment_exists", {"a"}},
      {"skeleton_slot_colour_set", {"head", 255, 1}},
      {"skeleton_slot_color_get", {"head"}},
      {"skeleton_slot_alpha_get", {"head"}},
      {"skeleton_collision_draw_set", {1}},
      {"skeleton_get_minmax", {}},
      {"skeleton_get_num_bounds", {}},
      {"skeleton_get_bounds", {0}},
  };
}

TEST_F(SkeletonBuiltins, InstanceBuiltinsInAStructMethodReportTheContext) {
  TGObjectBase* method = NewStruct();
  for (const InstanceCall& c : InstanceCalls()) {
    SCOPED_TRACE(c.name);
    ClearConsoles();
    CallAs(method, c.name, c.args);
    EXPECT_EQ(m_errors.Text(), std::string("ERROR!!! :: ") + c.name + "() must be called in an instance context\n");
  }
}

// A bitmap sprite's instance has no skeleton state: each built-in answers its
// default, says nothing and changes nothing.
TEST_F(SkeletonBuiltins, WithoutASkeletonEachAnswersItsDefault) {
  // Any value but 0 would show a rewind: skeleton_animation_set takes image_index back to 0 on an
  // instance with a skeleton, and must leave it alone here.
  m_bitmapInstance->image_index = 3;
  for (const InstanceCall& c : InstanceCalls()) {
    SCOPED_TRACE(c.name);
    ClearConsoles();
    const Value v = CallAs(m_bitmapInstance, c.name, c.args);
    const std::string name = c.name;
    if (name == "skeleton_animation_get" || name == "skeleton_animation_get_ext" || name == "skeleton_skin_get" ||
        name == "skeleton_attachment_get") {
      EXPECT_EQ(v.Kind(), uint32_t(VALUE_STRING));
      EXPECT_EQ(v.Text(), "");
    } else if (name == "skeleton_animation_is_looping" || name == "skeleton_animation_is_finished") {
      EXPECT_EQ(v.Kind(), uint32_t(VALUE_BOOL));
      EXPECT_EQ(v.Number(), 0);
    } else if (name == "skeleton_animation_get_event_frames") {
      EXPECT_EQ(Numbers(v), std::vector<double>{-1});
    } else if (name == "skeleton_get_minmax") {
      EXPECT_EQ(Numbers(v), (std::vector<double>{0, 0, 0, 0}));
    } else if (name == "skeleton_get_bounds") {
      // Even the default keeps the layout of a real answer, a point count followed by a name, here
      // 0 and empty text. The two asserts stop the test before elements that are not there would
      // be read.
      ASSERT_EQ(v.Kind(), uint32_t(VALUE_ARRAY));
      ASSERT_EQ(v.Raw()->pRefArray->Length(), 2);
      EXPECT_EQ(v.Raw()->pRefArray->ElementAt(0)->val, 0);
      EXPECT_STREQ(RValue_GetCString(v.Raw()->pRefArray->ElementAt(1)), "");
    } else if (name == "skeleton_attachment_destroy" || name == "skeleton_attachment_exists") {
      // These two leave the result undefined, which is different from answering false or 0.
      EXPECT_EQ(v.Kind(), uint32_t(VALUE_UNDEFINED));
    } else {
      // The rest answer a real, either 0 or -1. Close relatives differ: skeleton_animation_set
      // gives 0 but skeleton_animation_set_ext gives -1, so a built-in must be listed by name here
      // to expect 0.
      const double expected = name == "skeleton_animation_set" || name == "skeleton_animation_clear" ||
                                       name == "skeleton_animation_get_duration" ||
                                       name == "skeleton_animation_get_frames" ||
                                       name == "skeleton_animation_set_frame" ||
                                       name == "skeleton_animation_set_position" || name == "skeleton_get_num_bounds"
                                   ? 0
                                   : -1;
      EXPECT_EQ(v.Kind(), uint32_t(VALUE_REAL));
      EXPECT_EQ(v.Number(), expected);
    }
    EXPECT_EQ(m_errors.Text(), "");
    EXPECT_EQ(m_debug.Text(), "");
  }
  EXPECT_EQ(m_bitmapInstance->image_index, 3);
}

// While no sprite is a skeleton (the sprite layer's kit), the list built-ins
// report every sprite, missing or not; the draws answer -1 and draw nothing.
TEST_F(SkeletonBuiltins, ListsReportAndDrawsRefuseASpriteThatIsNoSkeleton) {
  const int32_t list = DsList_Create();
  for (const char* name : {"skeleton_animation_list", "skeleton_skin_list", "skeleton_bone_list",
                           "skeleton_slot_list", "skeleton_slot_data"}) {
    // Slot 1 has the skeleton type but is reported like the others, because no fake kit is
    // installed yet and the kit decides what a skeleton is. The instance that calls does show that
    // sprite, which makes no difference: the sprite argument counts.
    for (int32_t sprite : {kBitmap, kSkeleton, 99}) {
      SCOPED_TRACE(testing::Message() << name << " " << sprite);
      ClearConsoles();
      const Value v = CallAs(m_skeletonInstance, name, {sprite, list});
      EXPECT_EQ(v.Number(), -1);
      EXPECT_EQ(m_errors.Text(), std::string("ERROR!!! :: ") + name + ": Sprite is not a Skeleton\n");
    }
  }
  FakeKit kit;
  // From here on slot 1 counts as a skeleton, while slot 0 and the missing slot 99 are still
  // refused, now by the draws and without a message.
  SkeletonKit_Install(&kit);
  for (int32_t sprite : {kBitmap, 99}) {
    ClearConsoles();
    const std::vector<Value> drawArgs = {sprite, "walk", "default", 0, 10, 20, 1, 1, 0, 0xFFFFFF, 1};
    EXPECT_EQ(CallAs(m_skeletonInstance, "draw_skeleton", drawArgs).Number(), -1);
    EXPECT_EQ(CallAs(m_skeletonInstance, "draw_skeleton_time", drawArgs).Number(), -1);
    EXPECT_EQ(CallAs(m_skeletonInstance, "draw_skeleton_collision", {sprite, "walk", 0, 10, 20, 1, 1, 0, 0}).Number(),
              -1);
    EXPECT_EQ(kit.draws, 0);
    EXPECT_EQ(m_errors.Text() + m_debug.Text(), "");
  }
  // A skeleton sprite is drawn, for self when self shows that sprite.
  CallAs(m_skeletonInstance, "draw_skeleton", {kSkeleton, "walk", "default", 0, 10, 20, 1, 1, 0, 0xFFFFFF, 1});
  // The count was 0 after the refused draws, so 1 means that exactly this call reached the kit.
  EXPECT_EQ(kit.draws, 1);
  EXPECT_EQ(kit.lastOwner, m_skeletonInstance);
  CallAs(m_bitmapInstance, "draw_skeleton", {kSkeleton, "walk", "default", 0, 10, 20, 1, 1, 0, 0xFFFFFF, 1});
  // The drawn sprite is not the one the bitmap instance shows, so the kit gets no owner. The null
  // also replaces the owner recorded by the previous draw, which proves the kit was reached again.
  EXPECT_EQ(kit.lastOwner, nullptr);
  // Its lists through the kit.
  EXPECT_EQ(CallAs(m_skeletonInstance, "skeleton_animation_list", {kSkeleton, list}).Number(), -1);
  // This built-in answers -1 even when it succeeds, so the size of the list is the real evidence:
  // four animation names.
  EXPECT_EQ(DsList_Get(list)->Size(), 4);
  EXPECT_EQ(CallAs(m_skeletonInstance, "skeleton_slot_data", {kSkeleton, list}).Number(), 1);
  // The list is added to and not emptied first: the 4 names stay and 2 slots follow, which makes
  // 6.
  EXPECT_EQ(DsList_Get(list)->Size(), 6);
  ClearConsoles();
  CallAs(m_skeletonInstance, "skeleton_slot_list", {kSkeleton, 12345});
  EXPECT_EQ(m_errors.Text(), "ERROR!!! :: Data structure with index does not exist.\n");
}

TEST_F(SkeletonBuiltins, PositionsFramesAndColoursThroughTheKit) {
  FakeKit kit;
  SkeletonKit_Install(&kit);
  CInstance* self = m_skeletonInstance;
  self->image_index = 7;
  EXPECT_EQ(CallAs(self, "skeleton_animation_set", {"walk"}).Number(), 1);
  EXPECT_EQ(self->image_index, 0) << "set without a mix: back to the start";
  EXPECT_EQ(CallAs(self, "skeleton_animation_get", {}).Text(), "walk");
  // walk: 2 s at 30 frames a second, 60 frames.
  struct Position {
    double position, frame;
  };
  // With 60 frames, only the fraction of the position counts. 1.25 wraps to 0.25 and gives frame
  // 15, -0.25 wraps to 0.75 and gives 45, and both 0 and -1 give 0. 0.999999 × 60 is 59.99994,
  // which is cut to 59 and not rounded up to the end.
  for (const Position& p : {Position{1.25, 15}, Position{-0.25, 45}, Position{0.5, 30}, Position{0.999999, 59},
                            Position{0, 0}, Position{-1, 0}}) {
    SCOPED_TRACE(p.position);
    CallAs(self, "skeleton_animation_set_position", {0, p.position});
    EXPECT_EQ(CallAs(self, "skeleton_animation_get_frame", {0}).Number(), p.frame);
  }
  CallAs(self, "skeleton_animation_set_frame", {0, 45});
  EXPECT_EQ(CallAs(self, "skeleton_animation_get_position", {0}).Number(), 0.75);
  EXPECT_EQ(CallAs(self, "skeleton_animation_get_position", {3}).Number(), -1) << "a track without an animation";

  // trunc(speed × duration + 0.5), at two speeds.
  struct Frames {
    int32_t speed;
    const char* animation;
    double frames;
  };
  // At 30, "walk" is 60.5 cut to 60 and "jump" is 22.5 + 0.5 = 23. At 60, "jump" is 45.5 cut to
  // 45, and at 7, "run" is 3.5 + 0.5 = 4. The kit's own speed stays at 30, so the rows at 60 and 7
  // hold only if the built-in reads the global speed.
  for (const Frames& f : {Frames{30, "walk", 60}, Frames{30, "jump", 23}, Frames{60, "jump", 45}, Frames{7, "run", 4}}) {
    SCOPED_TRACE(testing::Message() << f.speed << " " << f.animation);
    g_RunFrameState.gameSpeed = f.speed;
    EXPECT_EQ(CallAs(self, "skeleton_animation_get_frames", {f.animation}).Number(), f.frames);
  }
  // The kit still counts at 30, so the global speed is brought back in step with it for the checks
  // that follow.
  g_RunFrameState.gameSpeed = 30;
  ClearConsoles();
  EXPECT_EQ(CallAs(self, "skeleton_animation_get_frames", {"fly"}).Number(), 0);
  EXPECT_EQ(CallAs(self, "skeleton_animation_get_duration", {"fly"}).Number(), 0);
  EXPECT_EQ(m_debug.Text(), "WARNING: Could not find animation \"fly\"\nWARNING: Could not find animation \"fly\"\n");
  EXPECT_EQ(CallAs(self, "skeleton_animation_get_duration", {"run"}).Number(), 0.5);

  // Slot colours: white, a colour whose bytes truncate, a missing slot.
  EXPECT_EQ(CallAs(self, "skeleton_slot_colour_get", {"head"}).Number(), 4294967295.0);
  // Red is in the lowest byte: 127.5 is cut to 0x7F, 63.75 to 0x3F, and blue is 0xFF. The top byte
  // is 0xFF although the slot's alpha is 0.5, so alpha has to be read with
  // skeleton_slot_alpha_get.
  EXPECT_EQ(CallAs(self, "skeleton_slot_colour_get", {"arm"}).Number(), double(0xFFFF3F7Fu));
  EXPECT_EQ(CallAs(self, "skeleton_slot_colour_get", {"tail"}).Number(), 4294967295.0);
  EXPECT_EQ(CallAs(self, "skeleton_slot_alpha_get", {"arm"}).Number(), 0.5);
  EXPECT_EQ(CallAs(self, "skeleton_slot_alpha_get", {"tail"}).Number(), 1);
  EXPECT_EQ(CallAs(self, "skeleton_slot_colour_set", {"arm", 0x0000FF, 0.25}).Number(), 1);
  // 0x0000FF has only its low byte set, so it becomes full red. The alpha is taken from its own
  // argument.
  EXPECT_EQ(kit.slotColours["arm"], (std::vector<float>{1, 0, 0, 0.25f}));

  // Bounds: the box of every polygon's points, and one polygon as listed.
  EXPECT_EQ(Numbers(CallAs(self, "skeleton_get_minmax", {})), (std::vector<double>{0, -5, 13, 8}));
  EXPECT_EQ(CallAs(self, "skeleton_get_num_bounds", {}).Number(), 2);
  const Value hand = CallAs(self, "skeleton_get_bounds", {1});
  ASSERT_EQ(hand.Kind(), uint32_t(VALUE_ARRAY));
  // The layout is point count, name, then x and y of each point: 2, "hand", 12, 3, 13, 4. The
  // count is of points and not of numbers, so the length is 2 + 2 × 2 = 6 and the last element is
  // the second point's y.
  ASSERT_EQ(hand.Raw()->pRefArray->Length(), 6);
  EXPECT_EQ(hand.Raw()->pRefArray->ElementAt(0)->val, 2);
  EXPECT_STREQ(RValue_GetCString(hand.Raw()->pRefArray->ElementAt(1)), "hand");
  EXPECT_EQ(hand.Raw()->pRefArray->ElementAt(5)->val, 4);
}

TEST_F(SkeletonBuiltins, EventFramesAndTheirWarnings) {
  FakeKit kit;
  SkeletonKit_Install(&kit);
  struct Case {
    const char* animation;
    const char* event;
    std::vector<double> frames;
    const char* warning;
  };
  // Times become frames at 30 a second without rounding: 0.25 s is 7.5 and 1.5 s is 45. The four
  // failing rows each draw a different answer from the kit's EventTimes; all give an array holding
  // -1, and only the warning tells them apart.
  const Case cases[] = {
      {"walk", "step", {7.5, 45}, ""},
      {"walk", "land", {30}, ""},
      {"fly", "step", {-1}, "WARNING: Could not find animation \"fly\"\n"},
      {"idle", "step", {-1}, "WARNING: Animation \"idle\" has no timelines\n"},
      {"jump", "step", {-1}, "WARNING: Could not find any events in animation \"jump\"\n"},
      {"walk", "wave", {-1}, "WARNING: Could not find event with name \"wave\" in animation \"walk\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.animation << " " << c.event);
    ClearConsoles();
    EXPECT_EQ(Numbers(CallAs(m_skeletonInstance, "skeleton_animation_get_event_frames", {c.animation, c.event})),
              c.frames);
    EXPECT_EQ(m_debug.Text(), c.warning);
  }
}

TEST_F(SkeletonBuiltins, AttachmentsFromSpritesAndSkinArguments) {
  FakeKit kit;
  SkeletonKit_Install(&kit);
  CInstance* self = m_skeletonInstance;
  EXPECT_EQ(CallAs(self, "skeleton_attachment_set", {"head", "face"}).Number(), 1);
  EXPECT_EQ(CallAs(self, "skeleton_attachment_get", {"head", 0}).Text(), "face");
  // As an attachment, -1 means none and clears the slot. It is the exception among numbers, which
  // otherwise have to name a sprite.
  EXPECT_EQ(CallAs(self, "skeleton_attachment_set", {"head", -1}).Number(), 1);
  EXPECT_EQ(CallAs(self, "skeleton_attachment_get", {"head", 0}).Text(), "");
  // A sprite becomes an attachment of its name once, however often it is set.
  CallAs(self, "skeleton_attachment_set", {"arm", kBitmap});
  CallAs(self, "skeleton_attachment_set", {"arm", kBitmap});
  EXPECT_EQ(kit.created, std::vector<std::string>{"spr_bitmap"});
  EXPECT_EQ(kit.slotAttachments["arm"], "spr_bitmap");
  // A number that names no sprite is refused, not read as one.
  ClearConsoles();
  EXPECT_EQ(CallAs(self, "skeleton_attachment_set", {"arm", 77}).Number(), -1);
  EXPECT_EQ(m_errors.Text(), "ERROR!!! :: skeleton_attachment_set argument 2 invalid reference to (sprite) - requested 77\n");
  // The size is still 1 from the bitmap made before, so the refused number did not reach the
  // attachment creation.
  EXPECT_EQ(kit.created.size(), 1u);
  // A skeleton sprite is no bitmap to make an attachment from.
  ClearConsoles();
  EXPECT_EQ(CallAs(self, "skeleton_attachment_create", {"b", kSkeleton, 0, 0, 0, 1, 1, 0}).Number(), -1);
  EXPECT_EQ(m_errors.Text(), "ERROR: Sprite 'spr_skeleton' is not valid for use as an attachment (must be a bitmap)\n");
  // The sprite is valid here and the kit would accept the call, so it is the -1 after the sprite
  // that the built-in refuses. The next call differs only in that number and succeeds.
  EXPECT_EQ(CallAs(self, "skeleton_attachment_create", {"b", kBitmap, -1, 0, 0, 1, 1, 0}).Number(), -1);
  EXPECT_EQ(CallAs(self, "skeleton_attachment_create", {"b", kBitmap, 0, 0, 0, 1, 1, 0}).Number(), 1);

  // skeleton_skin_create's argument checks.
  struct SkinCase {
    Value skins;
    const char* error;
  };
  // Arguments are counted from 1 in the messages but array elements from 0. In the last row the
  // first element is good, so the message has to name element 1, which shows that the check goes
  // on past the first.
  const SkinCase skinCases[] = {
      {Value(3), "ERROR!!! :: skeleton_skin_create argument 2 incorrect type (number) expecting an Array\n"},
      {Value::Array({Value(1), Value("a")}),
       "ERROR!!! :: skeleton_skin_create argument 2 [array element 0] incorrect type (number) expecting a String\n"},
      {Value::Array({Value("a"), Value::Bool(true)}),
       "ERROR!!! :: skeleton_skin_create argument 2 [array element 1] incorrect type (bool) expecting a String\n"},
  };
  for (const SkinCase& c : skinCases) {
    ClearConsoles();
    CallAs(self, "skeleton_skin_create", {"mix", c.skins});
    EXPECT_EQ(m_errors.Text(), c.error);
  }
}

// The bone state maps through the sprite layer's kit: world values as the
// instance draws the skeleton (turned by its image_angle), a bone moved by a
// drawn world position, and the parent named only where there is one.
TEST_F(SkeletonBuiltins, BoneStatesAreInTheWorldAsDrawn) {
  CSprite* sprite = Sprite_Get(kSkeleton);
  // The sprite takes over the record through release. The bone "arm" hangs from "root" at 10 to
  // the right, which keeps the turned positions below easy to work out.
  sprite->m_pSkeletonData = skeletonmemory::MakeRecord({{"root", ""}, {"arm", "root", 10, 0}}).release();
  CInstance* self = m_skeletonInstance;
  self->x = 50;
  self->y = 60;
  self->image_angle = 90;
  CSkeletonInstance* state = self->GetSkeletonInstance();
  ASSERT_NE(state, nullptr);
  // Poses the bones with the instance's own position, scale and angle, so that world values exist
  // before the first built-in asks for them.
  state->Update(0, 50, 60, 1, 1, 90, nullptr, nullptr);
  const int32_t map = DsMap_Create();
  // Returns the map's own entry or null. Freeing the key releases only the text made for the
  // search, but the entry can be used only until the map changes, so every check looks it up anew.
  const auto has = [map](const char* key) {
    RValue k;
    RValue_InitString(&k, key);
    const DsMapEntry* e = DsMap_Get(map)->Find(&k);
    RValue_Free(&k);
    return e;
  };
  const auto number = [&has](const char* key) {
    const DsMapEntry* e = has(key);
    // A missing key gives a number that none of the checks expect, so the check fails with a clear
    // value instead of reading through null.
    return e ? RValue_ToReal(&e->m_value) : -12345.0;
  };
  EXPECT_EQ(CallAs(self, "skeleton_bone_state_get", {"arm", map}).Number(), 1);
  // The root is drawn at (50, 60). Turned by 90 degrees on a screen where y grows downwards, 10 to
  // the right becomes 10 up, which is (50, 50). The angle comes out as -90 for the same reason,
  // while the local x stays 10.
  EXPECT_NEAR(number("worldX"), 50, 1e-4);
  EXPECT_NEAR(number("worldY"), 50, 1e-4);
  EXPECT_NEAR(number("worldAngleX"), -90, 1e-4);
  EXPECT_EQ(number("x"), 10);
  EXPECT_EQ(number("xshear"), 0);
  EXPECT_EQ(number("transformMode"), 0);
  ASSERT_NE(has("parent"), nullptr);
  EXPECT_STREQ(RValue_GetCString(&has("parent")->m_value), "root");

  // 10 further up the screen: 20 right of the root in the pose.
  RValue key, value;
  RValue_InitString(&key, "worldY");
  RValue_InitReal(&value, 40);
  // The map still holds x = 10 and worldX = 50 from the read above. Only worldY changes, and the
  // bone moves to 60 - 40 = 20 from the root, so the drawn world position decides over the local
  // x.
  DsMap_Get(map)->Set(&key, &value);
  // Only the key owns text. The value is a plain real and needs no freeing.
  RValue_Free(&key);
  EXPECT_EQ(CallAs(self, "skeleton_bone_state_set", {"arm", map}).Number(), 1);
  EXPECT_EQ(CallAs(self, "skeleton_bone_state_get", {"arm", map}).Number(), 1);
  EXPECT_NEAR(number("x"), 20, 1e-4);
  EXPECT_NEAR(number("worldY"), 40, 1e-4);

  struct Parent {
    const char* builtin;
    const char* bone;
    bool named;
  } const parents[] = {
      {"skeleton_bone_state_get", "root", false},
      {"skeleton_bone_data_get", "root", true},  // as empty text
      {"skeleton_bone_data_get", "arm", true},
  };
  for (const Parent& p : parents) {
    SCOPED_TRACE(testing::Message() << p.builtin << " " << p.bone);
    EXPECT_EQ(CallAs(self, p.builtin, {p.bone, map}).Number(), 1);
    EXPECT_EQ(has("parent") != nullptr, p.named);
  }
  EXPECT_EQ(CallAs(self, "skeleton_bone_state_get", {"tail", map}).Number(), 0);
  DsMap_Destroy(map);
  SkeletonInstance_Free(self->m_pSkeletonInstance);
  // Clearing the pointer keeps the later teardown of the instance from touching the state that was
  // just freed.
  self->m_pSkeletonInstance = nullptr;
}

// Track arguments, on the sprite layer's kit: past the last track (63) each
// built-in that takes a track reports a script error and changes nothing, so
// no track list grows with the index (track 2147483647 once asked for
// 16 GiB); the last track works; a negative one gives the default quietly.
TEST_F(SkeletonBuiltins, TracksPastTheLastAreScriptErrors) {
  std::unique_ptr<CSkeletonSprite> record = skeletonmemory::MakeRecord({{"root", ""}});
  auto walk = std::make_unique<skeletal::Animation>();
  walk->name = "walk";
  walk->duration = 1;
  record->data->animations.push_back(std::move(walk));
  // The animation has to be in the record before the sprite gets it and the instance's state is
  // made from it, as the test sets "walk" by name on that state.
  Sprite_Get(kSkeleton)->m_pSkeletonData = record.release();
  CInstance* self = m_skeletonInstance;
  CSkeletonInstance* state = self->GetSkeletonInstance();
  ASSERT_NE(state, nullptr);
  // The order is part of the test: the set comes first, and the clear follows soon after, so the
  // remaining calls run on a track that has been emptied.
  const auto calls = [](int32_t track) -> std::vector<InstanceCall> {
    return {
        {"skeleton_animation_set_ext", {"walk", track}},
        {"skeleton_animation_get_ext", {track}},
        {"skeleton_animation_clear", {track}},
        {"skeleton_animation_get_frame", {track}},
        {"skeleton_animation_set_frame", {track, 3}},
        {"skeleton_animation_get_position", {track}},
        {"skeleton_animation_set_position", {track, 0.5}},
        {"skeleton_animation_is_looping", {track}},
        {"skeleton_animation_is_finished", {track}},
    };
  };
  // 64 is the first track past the end, and 2147483647 is the largest 32-bit value, for which
  // adding 1 to get a list size would overflow.
  for (int32_t track : {64, 2147483647}) {
    for (const InstanceCall& c : calls(track)) {
      SCOPED_TRACE(testing::Message() << c.name << " " << track);
      ClearConsoles();
      CallAs(self, c.name, c.args);
      EXPECT_EQ(m_errors.Text(), std::string("ERROR!!! :: ") + c.name + "() track " + std::to_string(track) +
                                     " is out of range: tracks are 0 to 63\n");
    }
  }
  // Just track 0 is there: none of the refused calls made the list longer.
  EXPECT_EQ(state->GetState()->TrackCount(), 1);
  for (int32_t track : {-1, 63}) {
    for (const InstanceCall& c : calls(track)) {
      SCOPED_TRACE(testing::Message() << c.name << " " << track);
      ClearConsoles();
      CallAs(self, c.name, c.args);
      EXPECT_EQ(m_errors.Text(), "");
    }
  }
  // The last track plays (cleared again by the calls after the set).
  EXPECT_EQ(state->GetState()->TrackCount(), 64);
  EXPECT_EQ(CallAs(self, "skeleton_animation_set_ext", {"walk", 63}).Number(), 1);
  EXPECT_EQ(CallAs(self, "skeleton_animation_get_ext", {63}).Text(), "walk");
  SkeletonInstance_Free(self->m_pSkeletonInstance);
  self->m_pSkeletonInstance = nullptr;
}

}  // namespace
}  // namespace skeletonbuiltins
