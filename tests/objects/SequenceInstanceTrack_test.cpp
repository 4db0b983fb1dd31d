// Instance tracks of playing sequences: the game instances a sequence makes
// on its first update (one per key and path), their overrides, and the
// instance under the head driven by the evaluated transform and colour while
// the others are hidden.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Time/Time_Frame.h"
#include "objects/InstanceFixtures.h"
#include "support/SequenceElements.h"

namespace sequence_instance_track_test {
namespace {

constexpr int32_t kDestroyEvent = 1;

// Each test gets a room with one layer and two objects. Playback is driven by hand through
// SequenceManager_UpdateElement, so a test decides exactly how many steps have run before it looks
// at the instances.
class InstanceTrackTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Sequences_StaticInit();
    Layer_ResetGlobals();
    Layer_InitPools();
    layer = Layer_Create(&room, 0, "Sequences");
    // The speed lives in a global that outlasts the fixture, so TearDown has to put it back or
    // later tests would run at 60.
    savedSpeed = g_RunFrameState.gameSpeed;
    g_RunFrameState.gameSpeed = 60;
    ObjectChunkFields f;
    // The order of the adds matters: tests refer to o_a as object 0 and o_b as object 1. The last
    // Ev argument is the number the On handlers below listen for. Only o_a has events, so the
    // counters ignore instances of o_b.
    f.add("o_a").events = {objtest::Ev(kDestroyEvent, 0, 1), objtest::Ev(kEvent_CleanUp, 0, 2)};
    f.add("o_b");
    LoadObjects(f);
    On(1, [this](CInstance*, CInstance*) { ++destroys; });
    On(2, [this](CInstance*, CInstance*) { ++cleanUps; });
  }
  void TearDown() override {
    g_RunFrameState.gameSpeed = savedSpeed;
    Layer_ClearRoom(&room);
    Layer_ResetGlobals();
    Sequence_FreeTables();
    InstanceTest::TearDown();
  }

  // 60 frames, looping, 30 frames a second (0.5 a step at 60 steps).
  static CSequence* MakeSequence() {
    CSequence* q = SequenceManager_CreateSequence();
    q->m_length = 60;
    q->m_loopMode = 1;
    q->m_playbackSpeed = 30;
    return q;
  }
  // An instance track with one key of the object per (frame, length).
  static CSequenceInstanceTrack* Track(const std::vector<std::pair<float, float>>& keys, int32_t object = 0) {
    auto* t = new CSequenceInstanceTrack();
    for (const auto& [frame, length] : keys) {
      auto* key = new CInstanceTrackKey();
      key->m_objectIndex = object;
      auto* channels = new ChannelMap(1);
      channels->Insert(0, key);
      // A non-fatal check, because gtest's ASSERT macros can't be used in a function that returns
      // a value.
      EXPECT_TRUE(t->m_pKeyframeStore->AddKeyframe(frame, length, false, false, channels));
    }
    return t;
  }
  // Channel 0 holds x and channel 1 holds y. The single keyframe is 1000 long, far past the 60
  // frames of the sequence, so the value is constant wherever the head stands.
  static CSequenceRealTrack* Param(int32_t id, float x, float y) {
    auto* t = new CSequenceRealTrack();
    t->m_subType = id;
    auto* map = new ChannelMap(1);
    for (int32_t c = 0; c < 2; ++c) {
      auto* key = new CRealTrackKey();
      key->m_value = c == 0 ? x : y;
      map->Insert(c, key);
    }
    t->m_pKeyframeStore->AddKeyframe(0, 1000, false, false, map);
    return t;
  }
  CLayerSequenceElement* Place(CSequence* q) { return sequenceelements::PlaceSequence(&room, layer, q); }
  static CSequenceInstance* InstanceOf(const CLayerSequenceElement* e) { return sequenceelements::InstanceOf(e); }
  // The driven instances in table order, by id.
  static std::vector<CInstance*> Driven(CSequenceInstance* s) {
    std::vector<CInstance*> out;
    for (auto& entry : s->m_instanceTable)
      if (CInstance* g = Instance_FindById(entry.value.instanceId)) out.push_back(g);
    return out;
  }
  static bool Visible(const CInstance* g) { return (g->m_instFlags & INSTANCE_VISIBLE) != 0; }

  CLayer* layer = nullptr;
  int32_t savedSpeed = 60;
  int32_t destroys = 0;
  int32_t cleanUps = 0;
};

TEST_F(InstanceTrackTest, TheInstanceUnderTheHeadIsShownAndPlaced) {
  CSequence* q = MakeSequence();
  // The keys split the sequence in half: the first covers the frames from 0, the second those from
  // 30.
  CSequenceInstanceTrack* track = Track({{0, 30}, {30, 30}});
  track->PushFrontSubTrack(Param(SEQ_PARAM_POSITION, 10, 20));
  q->PushFrontTrack(track);
  CLayerSequenceElement* e = Place(q);
  // Set before the update so that the evaluated position includes it: 100 from the element plus 10
  // from the track gives the x of 110 expected below, while y is just the track's 20.
  e->x = 100;
  SequenceManager_UpdateElement(e, false);
  CSequenceInstance* s = InstanceOf(e);
  ASSERT_EQ(s->m_instanceTable.Count(), 2);
  CInstance* first = nullptr;
  CInstance* second = nullptr;
  for (auto& entry : s->m_instanceTable) {
    CInstance* g = Instance_FindById(entry.value.instanceId);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(entry.value.createdBySequence);
    EXPECT_EQ(g->object_index, 0);
    EXPECT_EQ(Room_GetElementLayerId(&room, g->id), layer->id);
    // Matching on the key avoids assuming that the table lists instances in key order.
    const bool isFirst = entry.value.key == track->m_pKeyframeStore->At(0)->GetFirstChannelKey();
    (isFirst ? first : second) = g;
  }
  // Two entries for the same key would pass the count check but leave one of these null, so this
  // guards the dereferences that follow.
  ASSERT_TRUE(first && second);
  TrackEvalNode* node = s->m_pActiveTracks;
  EXPECT_EQ(node->m_values.instanceID, first->id);
  EXPECT_TRUE(Visible(first));
  EXPECT_FALSE(Visible(second));
  EXPECT_EQ(first->x, 110);
  EXPECT_EQ(first->y, 20);
  EXPECT_TRUE(first->m_instFlags & INSTANCE_IN_SEQUENCE);
  EXPECT_EQ(first->m_pSequenceInstance, s);

  // One update adds half a frame, so the head lands on 40, inside the second key. The same node is
  // read again afterwards, now bound to the other instance.
  s->m_headPosition = 39.5f;
  SequenceManager_UpdateElement(e, false);  // 40
  EXPECT_EQ(node->m_values.instanceID, second->id);
  EXPECT_FALSE(Visible(first));
  EXPECT_TRUE(Visible(second));
  EXPECT_EQ(second->x, 110);
}

TEST_F(InstanceTrackTest, MirroredPlacementAndTint) {
  struct Case {
    const char* name;
    float xscale, yscale;
    float wantX, wantY;
  };
  const Case cases[] = {
      // x mirrored: the extracted angle differs from the node's rotation
      // (180 against 0), so x takes the sign and the angle turns back.
      {"x mirrored", -1, 1, -1, 1},
      {"y mirrored", 1, -1, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSequence* q = MakeSequence();
    CSequenceInstanceTrack* track = Track({{0, 60}});
    // A scale of 1 is neutral, so the signs expected on the instance come from the element alone.
    track->PushFrontSubTrack(Param(SEQ_PARAM_SCALE, 1, 1));
    q->PushFrontTrack(track);
    CLayerSequenceElement* e = Place(q);
    e->image_xscale = c.xscale;
    e->image_yscale = c.yscale;
    // The track has no colour parameter, so the element's blend and alpha should reach the
    // instance unchanged.
    e->image_blend = 0x0000FF;  // red only
    e->image_alpha = 0.5f;
    SequenceManager_UpdateElement(e, false);
    std::vector<CInstance*> driven = Driven(InstanceOf(e));
    ASSERT_EQ(driven.size(), 1u);
    CInstance* g = driven[0];
    EXPECT_FLOAT_EQ(g->image_xscale, c.wantX);
    EXPECT_FLOAT_EQ(g->image_yscale, c.wantY);
    EXPECT_EQ(g->image_blend, 0x0000FFu);
    EXPECT_FLOAT_EQ(g->image_alpha, 0.5f);
  }
}

TEST_F(InstanceTrackTest, NestedPlacementsMakeTheirOwnInstances) {
  CSequence* inner = MakeSequence();
  inner->PushFrontTrack(Track({{0, 60}}));
  CSequence* q = MakeSequence();
  for (int32_t i = 0; i < 2; ++i) {
    auto* nest = new CSequenceSequenceTrack();
    auto* key = new CSequenceTrackKey();
    // Both nesting tracks name the same inner sequence, which has a single key. Instances
    // identified by key alone would collapse into one; the path through the nesting track keeps
    // them apart.
    key->m_sequenceIndex = inner->m_index;
    auto* channels = new ChannelMap(1);
    channels->Insert(0, key);
    // Both keyframes span the whole sequence, so both placements are under the head at once and
    // both instances must be visible.
    nest->m_pKeyframeStore->AddKeyframe(0, 60, false, false, channels);
    q->PushFrontTrack(nest);
  }
  CLayerSequenceElement* e = Place(q);
  SequenceManager_UpdateElement(e, false);
  // The nested instances are found in the outer element's table, since that is the only sequence
  // instance queried here.
  std::vector<CInstance*> driven = Driven(InstanceOf(e));
  ASSERT_EQ(driven.size(), 2u);
  EXPECT_NE(driven[0], driven[1]);
  for (CInstance* g : driven) EXPECT_TRUE(Visible(g));
}

TEST_F(InstanceTrackTest, Overrides) {
  // Made once, outside any sequence, and shared by all the cases, so it has to survive each of
  // them.
  CInstance* existing = Make(1);
  struct Case {
    const char* name;
    bool afterStart;
    int32_t replacement;  // below 10000 an object; else the existing instance
    int32_t wantObject;   // of the bound instance; -1: none bound
    bool wantExisting;
    int32_t wantDestroys;
  };
  const Case cases[] = {
      {"object before the first update", false, 1, 1, false, 0},
      {"instance before the first update", false, 10000, 1, true, 0},
      // After the start the sequence's own instance goes (Destroy and Clean
      // Up run), and no new one is made for an object.
      {"object after the start", true, 1, -1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The handlers only ever increment, so counts from an earlier case would otherwise leak into
    // this one.
    destroys = cleanUps = 0;
    CSequence* q = MakeSequence();
    q->PushFrontTrack(Track({{0, 60}}));
    CLayerSequenceElement* e = Place(q);
    CSequenceInstance* s = InstanceOf(e);
    // This update makes the sequence's own instance, so the override below meets a bound one.
    // Without it the override is in place before anything is created.
    if (c.afterStart) SequenceManager_UpdateElement(e, false);
    // The 10000 in the table only marks the row; the real id is known only once the instance
    // exists.
    const int32_t replacement = c.replacement >= 10000 ? existing->id : c.replacement;
    // The override is made with the sequence on the global path, as instances are kept per key and
    // path. The pop keeps the path balanced before the next update.
    g_SequenceTrackPath.Push(q);
    // The 0 is the object index that Track gives its keys by default.
    s->CreateTrackInstances(q->m_pFirstTrack, 0, replacement, -1);
    g_SequenceTrackPath.Pop();
    SequenceManager_UpdateElement(e, false);
    std::vector<CInstance*> driven = Driven(s);
    if (c.wantObject < 0) {
      EXPECT_TRUE(driven.empty());
    } else {
      ASSERT_EQ(driven.size(), 1u);
      EXPECT_EQ(driven[0]->object_index, c.wantObject);
      EXPECT_EQ(driven[0] == existing, c.wantExisting);
    }
    // Checked before the second override, so anything that one destroys is not counted.
    EXPECT_EQ(destroys, c.wantDestroys);
    EXPECT_EQ(cleanUps, c.wantDestroys);
    // A bound instance named by id is never destroyed by a later override.
    g_SequenceTrackPath.Push(q);
    s->CreateTrackInstances(q->m_pFirstTrack, -3, 0, -1);
    g_SequenceTrackPath.Pop();
    // This bites in the second case, where the existing instance is the one bound to the track; in
    // the others it is a bystander.
    EXPECT_NE(Instance_FindById(existing->id), nullptr);
  }
}

}  // namespace
}  // namespace sequence_instance_track_test
