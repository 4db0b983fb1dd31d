// The sequence object model: the crossing query of keyframe stores, adding
// keyframes, the hash maps and paths, curve sampling and evaluation, change
// stamps, the tables under the collector, link chains, and the "Sequence"
// script face.
#include <cmath>
#include <cstring>

#include "Code/Code_Variable.h"
#include "sequences/SequenceFixtures.h"

namespace sequence_model_test {
namespace {

using sequencefixtures::SequenceTest;

// A graphic store holding keyframes {frame, length} (no keys).
CKeyFrameStoreBase* StoreOf(const std::vector<std::pair<float, float>>& keyframes) {
  auto* store = new CKeyFrameStore<CGraphicTrackKey*>();
  // The new map passes to the store when the add succeeds. A refused add leaves it with the
  // caller, so the lists given here must not repeat a frame.
  for (auto [frame, length] : keyframes) store->AddKeyframe(frame, length, false, false, new ChannelMap(1));
  return store;
}

// One head movement and the index ranges it should report. Range 0 holds the keyframes met before
// a wrap or bounce, range 1 those met after it, and -1 marks an empty range. First and last follow
// the head's travel, so a backward pass has first above last: going from 20 to 5 over keyframes at
// 0, 10 and 20 gives 2 to 1.
struct CrossCase {
  const char* name;
  std::vector<std::pair<float, float>> keyframes;
  int32_t loopMode;
  float from, to, direction;
  bool includeBoundary, wrapped;
  float inverseStep;
  bool met;
  int32_t first0, last0, first1, last1;
};

// SequenceTest already brings the test base class, so the parameter comes in through
// WithParamInterface rather than TestWithParam, which would add a second base.
class CrossingTest : public SequenceTest, public ::testing::WithParamInterface<CrossCase> {};

TEST_P(CrossingTest, RangesInTheOrderTheHeadMetThem) {
  const CrossCase& c = GetParam();
  CKeyFrameStoreBase* store = StoreOf(c.keyframes);
  CrossedKeyframes out;
  // The arguments do not follow the field order of CrossCase: inverseStep goes second, ahead of
  // the fixed length of 100. The wrap and end-of-sequence cases are built around that length.
  EXPECT_EQ(store->GetCrossedKeyframes(c.loopMode, c.inverseStep, 100, c.from, c.to, c.direction, &out,
                                       c.includeBoundary, c.wrapped),
            c.met);
  EXPECT_EQ(out.first[0], c.first0);
  EXPECT_EQ(out.last[0], c.last0);
  EXPECT_EQ(out.first[1], c.first1);
  EXPECT_EQ(out.last[1], c.last1);
}

// Two neighbouring steps must not meet the same keyframe twice. Without the boundary, 0 to 10
// reports only index 0 and 10 to 20 only index 1, so a step takes the keyframe it starts on and
// leaves the one it arrives at to the next step.
const std::vector<std::pair<float, float>> kZeroLength = {{0, 0}, {10, 0}, {20, 0}};
// Keyframes lie close to both ends of the 100-long sequence so that one step can cross the wrap.
// Going from 95 forward to 5 meets 97 and 100 (indices 3 to 4), then 0 and 3 (indices 0 to 1). The
// keyframe at 5 is where the head arrives and is left out.
const std::vector<std::pair<float, float>> kWrap = {{0, 0}, {3, 0}, {5, 0}, {97, 0}, {100, 0}};
// In ping-pong, a position that disagrees with the direction reveals a bounce. From 3 to 2 with
// direction 1 the head went down to 0 and came back up: indices 3 to 1 on the way down, then 0 to
// 1 on the way up. Index 0, at the turning point, is reported once, in range 1. A move from 0.5 to
// 0.9 with an inverseStep of 1 also counts as a bounce and meets index 0, although position and
// direction agree.
const std::vector<std::pair<float, float>> kBounce = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};

INSTANTIATE_TEST_SUITE_P(
    Stores, CrossingTest,
    ::testing::Values(
        CrossCase{"EmptyOnce", {}, 0, 0, 10, 1, true, false, 0, false, -1, -1, -1, -1},
        CrossCase{"EmptyLoop", {}, 1, 90, 10, 1, true, true, 0, false, -1, -1, -1, -1},
        CrossCase{"EmptyPingPong", {}, 2, 10, 5, 1, true, true, 0, false, -1, -1, -1, -1},
        CrossCase{"StepMeetsWhereItStarts", kZeroLength, 0, 0, 10, 1, false, false, 0, true, 0, 0, -1, -1},
        CrossCase{"NextStepMeetsTheOneItArrivedAt", kZeroLength, 0, 10, 20, 1, false, false, 0, true, 1, 1, -1, -1},
        CrossCase{"StillHeadMissesAZeroLengthKey", {{5, 0}}, 0, 5, 5, 1, false, false, 0, false, -1, -1, -1, -1},
        CrossCase{"StillHeadInsideAKeyMeetsIt", {{3, 4}}, 0, 5, 5, 1, false, false, 0, true, 0, 0, -1, -1},
        CrossCase{"ArrivalAtTheEndWithBoundary", {{100, 0}}, 0, 90, 100, 1, true, false, 0, true, 0, 0, -1, -1},
        CrossCase{"ArrivalAtTheEndWithoutBoundary", {{100, 0}}, 0, 90, 100, 1, false, false, 0, false, -1, -1, -1,
                  -1},
        CrossCase{"RestingAtTheEnd", {{100, 0}}, 0, 100, 100, 1, true, false, 0, true, 0, 0, -1, -1},
        CrossCase{"EndedKeyBeforeThePass", {{2, 1}, {10, 0}}, 0, 5, 6, 1, false, false, 0, false, -1, -1, -1, -1},
        CrossCase{"BackwardOnce", kZeroLength, 0, 20, 5, -1, false, false, 0, true, 2, 1, -1, -1},
        CrossCase{"LoopWrapsForward", kWrap, 1, 95, 5, 1, true, true, 0, true, 3, 4, 0, 1},
        CrossCase{"LoopWrapFromTheEndLeavesRangeZero", kWrap, 1, 100, 5, 1, true, true, 0, true, -1, -1, 0, 1},
        CrossCase{"LoopWrapsBackward", kWrap, 1, 5, 95, -1, true, true, 0, true, 2, 0, 4, 3},
        CrossCase{"LoopWithoutWrapIsOnePass", kWrap, 1, 4, 98, 1, true, false, 0, true, 2, 3, -1, -1},
        CrossCase{"PingPongBouncedAtTheStart", kBounce, 2, 3, 2, 1, true, false, 0, true, 3, 1, 0, 1},
        CrossCase{"PingPongShortStepCountsAsBounce", kBounce, 2, 0.5f, 0.9f, 1, true, false, 1.0f, true, -1, -1, 0,
                  0},
        CrossCase{"PingPongBouncedAtTheEnd", {{97, 0}, {100, 0}}, 2, 98, 99, -1, true, false, 0, true, -1, -1, 1,
                  1},
        CrossCase{"PingPongPlainStep", kBounce, 2, 0.5f, 2.5f, 1, true, false, 0, true, 1, 2, -1, -1},
        CrossCase{"UnknownLoopMode", kZeroLength, 3, 0, 10, 1, true, false, 0, false, -1, -1, -1, -1}),
    [](const ::testing::TestParamInfo<CrossCase>& info) { return std::string(info.param.name); });

TEST_F(SequenceTest, AddKeyframeKeepsFrameOrderAndRefusesEqualFrames) {
  CKeyFrameStoreBase* store = StoreOf({});
  std::vector<int32_t> capacities;
  // The frames arrive out of order, so an add has to insert at the front, in the middle and at the
  // end. The fourth add still fits the capacity of 4 and the fifth doubles it to 8.
  for (float frame : {10.0f, 5.0f, 20.0f, 1.0f, 2.0f}) {
    ASSERT_TRUE(store->AddKeyframe(frame, 1, false, frame == 5.0f, new ChannelMap(1)));
    capacities.push_back(store->m_capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8}));
  std::vector<float> frames;
  for (int32_t i = 0; i < store->m_count; ++i) frames.push_back(store->At(i)->m_frame);
  EXPECT_EQ(frames, (std::vector<float>{1, 2, 5, 10, 20}));
  // Frame 5 was added second but ends at index 2, so its disabled flag must have moved with it as
  // other keyframes were inserted around it.
  EXPECT_TRUE(store->At(2)->m_disabled);
  EXPECT_EQ(store->At(1)->m_version + 1, store->m_version) << "the last add (frame 2): keyframe, then store";

  // Equal frames (-0.0 against 0.0 too) are refused and change nothing; the
  // map stays with the caller.
  ASSERT_TRUE(store->AddKeyframe(0.0f, 1, false, false, new ChannelMap(1)));
  for (float frame : {5.0f, -0.0f}) {
    // A map on the stack works here because a refused add does not take it. If the add were
    // accepted, the store would be left holding the address of a local.
    ChannelMap map(1);
    const int32_t count = store->m_count, version = store->m_version;
    EXPECT_FALSE(store->AddKeyframe(frame, 1, false, false, &map));
    EXPECT_EQ(store->m_count, count);
    EXPECT_EQ(store->m_version, version);
  }
}

TEST_F(SequenceTest, MapsGrowByTheirThresholdAndPathsKeyByIdentity) {
  // A channel map starts with one slot: 1, 2, 4, 8, 8, 16.
  ChannelMap channels(1);
  std::vector<int32_t> sizes;
  // The recorded sizes fit a check made before each insert that doubles the table when the count
  // exceeds half the capacity. With 8 slots, the fifth insert sees 4 entries and stays, and the
  // sixth sees 5 and grows to 16.
  for (int32_t k = 0; k < 6; ++k) {
    channels.Insert(k, nullptr);
    sizes.push_back(channels.Capacity());
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{1, 2, 4, 8, 8, 16}));
  // Each growth has to rehash the entries already present, or keys inserted under a smaller
  // capacity would no longer be found.
  for (int32_t k = 0; k < 6; ++k) EXPECT_TRUE(channels.Contains(k)) << k;
  TrackTagMap tags(8);
  for (int32_t k = 0; k < 6; ++k) tags.Insert(k, nullptr);
  EXPECT_EQ(tags.Capacity(), 16) << "sixth insertion: count 5 > threshold 4";

  // Only the addresses of these variables matter. Paths compare by the pointers they hold and by
  // their order, not by what is pointed to.
  int a = 0, b = 0, c = 0;
  void* ab[] = {&a, &b};
  void* ba[] = {&b, &a};
  // Both paths borrow the local arrays, so Free must not be called on them, unlike the paths
  // filled through Assign below.
  const SequencePath pathAB{2, ab}, pathBA{2, ba};
  // A path without items has a null array, and hashing it must give 0 without reading through that
  // pointer.
  EXPECT_EQ(SequencePath{}.Hash(), 0u);
  EXPECT_FALSE(pathAB == pathBA);
  TrackPathMap<int32_t> records(8);
  // Paths sharing a home slot: deleting the middle one shifts the last back.
  std::vector<SequencePath> keys;
  for (void* item : {static_cast<void*>(&a), static_cast<void*>(&b), static_cast<void*>(&c)}) {
    SequencePath p;
    // This path points at the loop variable, which is gone after the pass. Assign gives p an array
    // of its own, which is what keys goes on using and frees at the end.
    SequencePath single{1, &item};
    p.Assign(single);
    keys.push_back(p);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    // InsertPath takes over the array of the path it is given and clears the pointer. Inserting a
    // copy keeps keys[i] intact for the lookups and the removal that follow.
    SequencePath copy;
    copy.Assign(keys[i]);
    ASSERT_TRUE(records.InsertPath(&copy, int32_t(i)));
    EXPECT_EQ(copy.items, nullptr) << "the map took the array";
  }
  // Under open addressing, simply blanking this slot would break the probe sequence, and a later
  // key from the same home slot could no longer be reached. The lookup of keys[2] below guards
  // against that.
  records.Remove(keys[1]);
  EXPECT_EQ(records.Count(), 2);
  EXPECT_EQ(records.Find(keys[0])->value, 0);
  EXPECT_EQ(records.Find(keys[2])->value, 2);
  EXPECT_EQ(records.Find(keys[1]), nullptr);
  SequencePath self;
  self.Assign(keys[0]);
  void** before = self.items;
  // Assigning a path to itself must leave its array in place. Freeing the old array before copying
  // would read released memory.
  self.Assign(self);
  EXPECT_EQ(self.items, before);
  self.Free();
  for (SequencePath& k : keys) k.Free();

  // The path stack doubles from 1.
  SequencePathStack stack;
  // Popping an empty stack must leave the count at 0. A count of -1 would make the next push write
  // in front of the array.
  stack.Pop();
  EXPECT_EQ(stack.count, 0);
  std::vector<int32_t> capacities;
  // The array grows when a push finds it full, so the fourth push fits in 4 and the fifth takes
  // the capacity to 8.
  for (int i = 0; i < 5; ++i) {
    stack.Push(&a);
    capacities.push_back(stack.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8}));
  stack.Free();
}

// Builds a channel whose points are x and value pairs. In the tests below, type 0 is the linear
// curve and type 1 the catmull-rom one.
CAnimCurveChannel* ChannelOf(int32_t type, int32_t iterations, const std::vector<std::pair<float, float>>& points) {
  auto* channel = new CAnimCurveChannel();
  channel->m_type = type;
  channel->m_iterations = iterations;
  std::vector<CCurvePoint*> made;
  for (auto [x, y] : points) {
    made.push_back(new CCurvePoint());
    made.back()->m_posx = x;
    made.back()->m_value = y;
  }
  // The vector is destroyed on return while the channel's points are still used by the tests, so
  // SetPoints must keep the pointers in storage of its own.
  channel->SetPoints(made.data(), int32_t(made.size()));
  return channel;
}

TEST_F(SequenceTest, ChannelEvaluationClampsAndInterpolates) {
  struct Case {
    std::vector<std::pair<float, float>> points;
    float at;
    float value;
  } cases[] = {
      {{{0, 0}, {1, 10}}, 0.25f, 2.5f},
      {{{0, 0}, {1, 10}}, -1, 0},
      {{{0, 0}, {1, 10}}, 2, 10},
      {{{0, 0}, {0.5f, 4}, {0.5f, 8}}, 0.75f, 4},
      {{{0, 0}, {0.5f, 4}, {0.5f, 8}}, 0.25f, 2},
      {{{0, 0}, {0.5f, 4}, {0.5f, 8}, {1, 8}}, 0.5f, 8},
      // Fewer than two points: none gives 0, one its value.
      {{}, 0.5f, 0},
      {{{0.3f, 7}}, 0.9f, 7},
  };
  // Type 0 interpolates linearly: between (0, 0) and (1, 10), an input of 0.25 gives 2.5, while -1
  // and 2 clamp to the end values 0 and 10. Two points may share an x to form a jump. With a
  // further point at 1, an input of exactly 0.5 takes the upper value, 8.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ChannelOf(0, 16, c.points)->Evaluate(c.at), c.value) << c.at;
}

TEST_F(SequenceTest, SamplersMakeTheirPointCountsAndEndExactlyOnTheLastPoint) {
  // The expected counts for a curve of two points: type 2 makes 2 * 16 + 1 = 33, type 1 makes 16 +
  // 1 = 17, and type 1 with no iterations leaves just the last point. Type 0 ignores the
  // iterations and gives the two points themselves.
  struct Case {
    int32_t type;
    int32_t iterations;
    int32_t points;  // evaluated
  } cases[] = {{2, 16, 33}, {1, 16, 17}, {1, 0, 1}, {0, 16, 2}};
  for (const Case& c : cases) {
    CAnimCurveChannel* channel = ChannelOf(c.type, c.iterations, {{0.1f, -3}, {0.9f, 5}});
    channel->Rebuild();
    // This has to stop the test on a mismatch, because the next line indexes the evaluated array
    // with the expected count.
    ASSERT_EQ(channel->m_evaluatedCount, c.points) << c.type;
    const auto* last = &channel->m_pEvaluated[c.points - 1];
    // The comparison is exact on purpose. An end computed by adding up steps could miss 0.9 by a
    // rounding error, so the samplers must finish on the stored point itself.
    EXPECT_EQ(last->x, 0.9f);
    EXPECT_EQ(last->y, 5.0f) << "not normalised";
    // The case with a single evaluated point is skipped, since its element 0 is the last point and
    // not the first.
    if (c.points > 2) {
      EXPECT_EQ(channel->m_pEvaluated[0].x, 0.1f);
      EXPECT_FLOAT_EQ(channel->m_pEvaluated[0].y, -3.0f);
    }
    // Neighbouring samples may share an x, but none may step back or pass the last point.
    for (int32_t i = 1; i < c.points; ++i) {
      EXPECT_GE(channel->m_pEvaluated[i].x, channel->m_pEvaluated[i - 1].x) << c.type << " at " << i;
      EXPECT_LE(channel->m_pEvaluated[i].x, 0.9f);
    }
  }
  // Too few points for a smooth curve: the message, no points, value 0.
  m_debug.Clear();
  // One point is enough for type 0, which returns that point's value, but not for type 1. The
  // result is 0 even though the point holds 4.
  EXPECT_EQ(ChannelOf(1, 16, {{0, 4}})->Evaluate(0.5f), 0.0f);
  EXPECT_TRUE(m_debug.Contains("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"));
}

TEST_F(SequenceTest, ChangeStampsTravelUpAndAResampleTakesAStampOfItsOwn) {
  // Objects are stamped on creation from a counter they share, so the later point carries the
  // higher stamp. HasChangedSince compares strictly: an object has not changed since its own
  // stamp.
  CSequenceBaseClass* before = new CCurvePoint();
  CSequenceBaseClass* after = new CCurvePoint();
  EXPECT_TRUE(after->HasChangedSince(before->m_version));
  EXPECT_FALSE(after->HasChangedSince(after->m_version));
  after->MarkChanged();
  EXPECT_TRUE(after->HasChangedSince(after->m_version - 1));
  EXPECT_FALSE(after->HasChangedSince(after->m_version));

  // A point changed right after an evaluation is seen by the next one.
  CAnimCurveChannel* channel = ChannelOf(0, 16, {{0, 0}, {1, 10}});
  EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5);
  // Writing the field leaves the stamp as it was. MarkChanged is what tells the channel that its
  // evaluated points are out of date.
  channel->m_ppPoints[1]->m_value = 20;
  channel->m_ppPoints[1]->MarkChanged();
  // Halfway between 0 and the new value 20. A stale evaluation would still give 5.
  EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 10);

  // A real keyframe follows the curve its key names; a colour keyframe its
  // keys only.
  CAnimCurve* curve = AnimCurve_Create();
  CAnimCurveChannel* curveChannel = ChannelOf(0, 16, {{0, 0}, {1, 1}});
  curve->SetChannels(&curveChannel, 1);
  auto* real = new CKeyFrameStore<CRealTrackKey*>();
  auto* colour = new CKeyFrameStore<CColorTrackKey*>();
  // Both stores get a key set up the same way, naming channel 0 of the same curve, so any
  // difference in the results comes from the key class alone.
  for (CKeyFrameStoreBase* store : {static_cast<CKeyFrameStoreBase*>(real), static_cast<CKeyFrameStoreBase*>(colour)}) {
    auto* key = static_cast<CCurveTrackKey*>(TrackKey_Create(store->m_keyType));
    key->m_channel = 0;
    key->m_curveIndex = curve->m_index;
    auto* map = new ChannelMap(1);
    map->Insert(0, key);
    store->AddKeyframe(0, 1, false, false, map);
    // This call lets the store take in the stamps of its keyframe, key and curve now. Otherwise
    // the versions read after the loop could still move for reasons unrelated to the point changed
    // below.
    store->HasChangedSince(store->m_version);  // settle
  }
  const int32_t realVersion = real->m_version, colourVersion = colour->m_version;
  // The change is made at the far end of the chain. To reach the real store it has to pass from
  // the point through channel, curve, key and keyframe.
  curveChannel->m_ppPoints[0]->MarkChanged();
  EXPECT_TRUE(real->HasChangedSince(realVersion));
  EXPECT_FALSE(colour->HasChangedSince(colourVersion));
  // Asking again without a new stamp refreshes nothing.
  const int32_t checked = real->m_versionCheckedAt;
  EXPECT_TRUE(real->HasChangedSince(realVersion));
  // The store remembers the stamp at which it last walked its children. With no new stamp since,
  // it answers from its own version and does not walk them again.
  EXPECT_EQ(real->m_versionCheckedAt, checked);
}

TEST_F(SequenceTest, TablesFillFirstFreeSlotsAndListEveryOccupiedOne) {
  std::vector<CAnimCurve*> curves;
  std::vector<int32_t> sizes;
  // The table doubles when it is full, and a curve's index is the slot it was placed in.
  for (int i = 0; i < 5; ++i) {
    curves.push_back(AnimCurve_Create());
    sizes.push_back(g_AnimCurveManager.m_size);
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{1, 2, 4, 4, 8}));
  EXPECT_EQ(curves[4]->m_index, 4);
  AnimCurve_Destroy(curves[1]);
  // The second destroy of the same curve must do nothing. Counting it again would leave 3 instead
  // of 4.
  AnimCurve_Destroy(curves[1]);
  EXPECT_EQ(g_AnimCurveManager.m_count, 4);
  std::vector<int32_t> ids;
  AnimCurve_ListIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 3, 4}));
  // The slot freed above is the lowest free one, so it is reused before the empty slots 5 to 7.
  EXPECT_EQ(AnimCurve_Create()->m_index, 1);
  EXPECT_EQ(AnimCurve_Get(-1), nullptr);
  // The table has 8 slots, so 8 is the first index past its end.
  EXPECT_EQ(AnimCurve_Get(8), nullptr);

  // Sequences: a gap in the middle hides none of the slots above it.
  std::vector<CSequence*> sequences;
  for (int i = 0; i < 3; ++i) sequences.push_back(SequenceManager_CreateSequence());
  SequenceManager_DestroySequence(sequences[1]);
  ids.clear();
  Sequence_GetIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2}));
  EXPECT_FALSE(SequenceManager_ContainsSequence(sequences[1]));
  EXPECT_FALSE(Sequence_Exists(1));
}

// Sequences and curves in their tables are roots for the collector, and a track lives as long as
// something reachable holds it. The kept track hangs from a listed sequence, while the dropped one
// is held by a local pointer that does not count as a reference.
TEST_F(SequenceTest, TableMembersSurviveCollectionAndADeadTracksCurvesLeaveTheTable) {
  CSequence* sequence = SequenceManager_CreateSequence();
  CSequenceBaseTrack* kept = SequenceTrack_Create(SEQ_TRACK_REAL);
  sequence->PushFrontTrack(kept);
  CAnimCurve* keptCurve = AnimCurve_Create();
  kept->AddOwnedCurve(keptCurve);
  CSequenceBaseTrack* dropped = SequenceTrack_Create(SEQ_TRACK_REAL);
  CAnimCurve* droppedCurve = AnimCurve_Create();
  dropped->AddOwnedCurve(droppedCurve);
  // The id is read before the collection because the track must not be touched after it.
  const int32_t droppedId = dropped->m_trackId;
  // Creating a track registers it by id. The lookup after the collection returns null, so the
  // registry entry does not keep the track alive.
  EXPECT_EQ(g_TrackRegistry.Find(droppedId), dropped);

  GC_CollectAll();
  EXPECT_TRUE(SequenceManager_ContainsSequence(sequence));
  EXPECT_EQ(sequence->m_pFirstTrack, kept);
  EXPECT_TRUE(AnimCurveManager_Contains(keptCurve));
  // The track's death takes its curve out of the table, but the curve object itself lasts until
  // the next collection. Here its pointer just serves as a value to look for.
  EXPECT_FALSE(AnimCurveManager_Contains(droppedCurve)) << "the dead track's curve left the table";
  EXPECT_EQ(g_AnimCurveManager.m_count, 1);
  EXPECT_EQ(g_TrackRegistry.Find(droppedId), nullptr);
  GC_CollectAll();  // the curve, out of the root set, goes now
}

TEST_F(SequenceTest, ClosedLinkChainsEndAtTheLastTrackBeforeTheRepeat) {
  CSequenceBaseTrack* a = SequenceTrack_Create(SEQ_TRACK_GRAPHIC);
  CSequenceBaseTrack* b = SequenceTrack_Create(SEQ_TRACK_GRAPHIC);
  CSequenceBaseTrack* self = SequenceTrack_Create(SEQ_TRACK_GRAPHIC);
  a->SetTag(new TagLink(b->m_trackId));
  b->SetTag(new TagLink(a->m_trackId));
  self->SetTag(new TagLink(self->m_trackId));
  // The walk from a goes to b, whose link leads back to a, so it stops at b. From b it stops at a
  // in the same way, and a track linked to itself is its own end.
  EXPECT_EQ(a->GetLinkEnd(), b);
  EXPECT_EQ(b->GetLinkEnd(), a);
  EXPECT_EQ(self->GetLinkEnd(), self);
  // Counting keyframes on a self-linked track must also come to an end.
  EXPECT_EQ(self->GetKeyframeCount(), 0);
  // Tags: disabling twice makes one tag; enabling deletes it.
  a->SetTag(new TagDisable());
  a->SetTag(new TagDisable());
  // The two tags are the link set earlier and one disable tag. The second disable replaced the
  // first because tags are stored by kind.
  EXPECT_EQ(a->m_pTags->Count(), 2);
  EXPECT_FALSE(a->IsEnabled());
  // Disabling a track does not hide it; the two states are separate.
  EXPECT_TRUE(a->IsVisible());
  // The argument is the key of the disable tag, not a position or a count. The link tag stays.
  a->RemoveTag(2);
  EXPECT_TRUE(a->IsEnabled());
}

TEST_F(SequenceTest, ObjectIndicesOfASelfContainingSequence) {
  CSequence* s = SequenceManager_CreateSequence();
  CSequenceBaseTrack* nest = SequenceTrack_Create(SEQ_TRACK_SEQUENCE);
  CSequenceBaseTrack* instances = SequenceTrack_Create(SEQ_TRACK_INSTANCE);
  s->PushFrontTrack(nest);
  s->PushFrontTrack(instances);
  // One object appears twice and -1 stands for no object. The result lists each real object once,
  // in the order first met: 5, then 3.
  for (int32_t object : {5, 5, -1, 3}) {
    auto* key = static_cast<CInstanceTrackKey*>(TrackKey_Create(SEQ_TRACK_INSTANCE));
    key->m_objectIndex = object;
    auto* map = new ChannelMap(1);
    map->Insert(0, key);
    // The current count serves as the frame, giving 0, 1, 2 and 3. A fixed frame would be refused
    // from the second add on.
    instances->GetKeyframeStore()->AddKeyframe(float(instances->GetKeyframeStore()->m_count), 1, false, false, map);
  }
  auto* self = static_cast<CSequenceTrackKey*>(TrackKey_Create(SEQ_TRACK_SEQUENCE));
  // The key names the sequence that contains it, so a search that follows nested sequences without
  // remembering where it has been would not return.
  self->m_sequenceIndex = s->m_index;
  auto* map = new ChannelMap(1);
  map->Insert(0, self);
  nest->GetKeyframeStore()->AddKeyframe(0, 1, false, false, map);
  EXPECT_EQ(s->GetObjectIndices(), (std::vector<int32_t>{5, 3}));
}

// ---------------------------------------------------------------------------
// The script face

class SequenceFaceTest : public SequenceTest {
 protected:
  // Reads a property the way a script would. The caller owns the result and has to free it when it
  // is a string or an array.
  static RValue Read(TGObjectBase* object, const char* name, int32_t index = ARRAY_INDEX_NO_INDEX) {
    RValue out;
    out.flags = 0;
    RValue_InitUndefined(&out);
    Variable_GetFromObject(object, Variable_FindOrAddInstanceName(name), index, &out, false, false);
    return out;
  }
  // Frees the value it is handed, so callers build a new one for each write and do not free it
  // themselves.
  static void Write(TGObjectBase* object, const char* name, RValue value, int32_t index = ARRAY_INDEX_NO_INDEX) {
    Variable_SetOnObject(object, Variable_FindOrAddInstanceName(name), index, &value);
    RValue_Free(&value);
  }
  static RValue ArrayOf(const std::vector<RValue>& values) {
    RValue out;
    out.flags = 0;
    RValue_InitUndefined(&out);
    // The array is set up before the loop so that an empty list still gives an array of length 0
    // and not undefined.
    RValue_InitArray(&out);
    for (size_t i = 0; i < values.size(); ++i) *Array_GetWritableElement(&out, int32_t(i)) = values[i];
    return out;
  }
  // Reads the number field without looking at the kind, so it suits only properties known to hold
  // a number.
  static double Number(const RValue& v) { return v.val; }
};

TEST_F(SequenceFaceTest, NewSequenceReadsItsDefaults) {
  CSequence* s = SequenceManager_CreateSequence();
  Store(m_global, "seq", Object(s));
  RValue name = Read(s, "name");
  ASSERT_EQ(RValue_GetKind(&name), VALUE_STRING);
  RValue_Free(&name);
  struct Case {
    const char* property;
    double value;
  } numbers[] = {{"loopmode", 0}, {"playbackSpeed", 30}, {"playbackSpeedType", 0}, {"length", 0},
                 {"xorigin", 0},  {"yorigin", 0},        {"volume", 1},            {"event_step", -1},
                 {"event_broadcast_message", -1}};
  for (const Case& c : numbers) EXPECT_EQ(Number(Read(s, c.property)), c.value) << c.property;
  for (const char* array : {"messageEventKeyframes", "momentKeyframes", "tracks"}) {
    RValue v = Read(s, array);
    // Stops the test if the value is not an array, as the next line reads through its array
    // pointer.
    ASSERT_EQ(RValue_GetKind(&v), VALUE_ARRAY) << array;
    EXPECT_EQ(v.pRefArray->m_length, 0) << array;
    RValue_Free(&v);
  }
}

TEST_F(SequenceFaceTest, RefusedAndClampedWrites) {
  CSequence* s = SequenceManager_CreateSequence();
  struct Case {
    const char* property;
    double written;
    double reads;
    const char* console;  // the refusal's line, or ""
  } cases[] = {
      {"loopmode", 3, 0, "Trying to set loopmode property of sequence to out-of-bounds value 3.000000"},
      {"loopmode", -1, 0, "Trying to set loopmode property of sequence to out-of-bounds value -1.000000"},
      {"loopmode", 2.5, 2, ""},
      {"playbackSpeedType", 2, 0, "Trying to set playbackSpeedType property of sequence to out-of-bounds value"},
      {"length", -5, 0, ""},
      {"volume", -1, 0, ""},
      {"volume", 0.5, 0.5, ""},
  };
  // The cases share one sequence, so their order matters. The two refused loop modes must read the
  // default 0, which holds because they run before 2.5 is accepted and cut to 2.
  for (const Case& c : cases) {
    m_debug.Clear();
    Write(s, c.property, Real(c.written));
    EXPECT_EQ(Number(Read(s, c.property)), c.reads) << c.property << " = " << c.written;
    // An empty text leaves the console unchecked; it does not assert that nothing was printed.
    if (*c.console) {
      EXPECT_TRUE(m_debug.Contains(c.console)) << c.property << ": " << m_debug.Text();
    }
  }
  m_errors.Clear();
  Read(s, "length", 0);
  EXPECT_TRUE(m_errors.Contains("trying to index a property which is not an array")) << m_errors.Text();
}

TEST_F(SequenceFaceTest, TrackWritesListInReverseAndMoveTracksOutOfTheirOldList) {
  CSequence* s = SequenceManager_CreateSequence();
  CSequence* other = SequenceManager_CreateSequence();
  std::vector<CSequenceBaseTrack*> t;
  for (int i = 0; i < 3; ++i) t.push_back(SequenceTrack_Create(SEQ_TRACK_GROUP));
  // C stands in the other sequence's list first.
  other->PushFrontTrack(t[2]);
  // Each entry is pushed to the front of the list, so writing t[0], t[1], t[2] reads back as t[2],
  // t[1], t[0].
  Write(s, "tracks", ArrayOf({Object(t[0]), Object(t[1]), Object(t[2])}));
  EXPECT_EQ(other->m_pFirstTrack, nullptr) << "C left its old list";
  RValue read = Read(s, "tracks");
  ASSERT_EQ(read.pRefArray->m_length, 3);
  EXPECT_EQ(read.pRefArray->m_pElements[0].pObj, t[2]);
  EXPECT_EQ(read.pRefArray->m_pElements[2].pObj, t[0]);
  RValue_Free(&read);

  m_errors.Clear();
  // The first entry is a valid track, but the bad second one refuses the whole write. The three
  // tracks from before must still be there.
  Write(s, "tracks", ArrayOf({Object(t[0]), Real(5)}));
  EXPECT_TRUE(m_errors.Contains("Entry 1 in array passed to tracks property is not a track")) << m_errors.Text();
  EXPECT_EQ(s->GetTrackCount(), 3);
  // A value that is not an array leaves the list alone instead of clearing it.
  Write(s, "tracks", Real(7));
  EXPECT_EQ(s->GetTrackCount(), 3);
  m_errors.Clear();
  Read(s, "tracks", 5);
  EXPECT_TRUE(m_errors.Contains("trying to access index 5 from an array with 3 elements")) << m_errors.Text();
}

TEST_F(SequenceFaceTest, KeyframeWritesTakeOnlyKeyframesOfTheStoresKeyClass) {
  CSequence* s = SequenceManager_CreateSequence();
  CKeyframeBase* message = Keyframe_Create(SEQ_KEY_MESSAGE_EVENT);
  CKeyframeBase* moment = Keyframe_Create(SEQ_KEY_MOMENT);
  CSequenceBaseTrack* track = SequenceTrack_Create(SEQ_TRACK_GROUP);
  struct Case {
    const char* name;
    RValue array;
    bool accepted;
  } cases[] = {
      {"a track", ArrayOf({Object(track)}), false},
      {"a moment keyframe", ArrayOf({Object(moment)}), false},
      {"a message keyframe", ArrayOf({Object(message)}), true},
      {"empty", ArrayOf({}), true},
  };
  for (Case& c : cases) {
    // Every case starts from a store with one keyframe. A refused write must keep that count at 1,
    // which tells it apart from a write that emptied the store.
    s->m_pMessageEventKeyframes->SetKeyframes(&message, 1);
    m_errors.Clear();
    Write(s, "messageEventKeyframes", c.array);
    const bool refused = m_errors.Contains("Invalid value found in keyframe array passed to keyframes property");
    EXPECT_EQ(refused, !c.accepted) << c.name;
    if (!c.accepted) {
      EXPECT_EQ(s->m_pMessageEventKeyframes->m_count, 1) << c.name;
    }
  }
  // This relies on the empty array being the last case, since later cases would refill the store.
  EXPECT_EQ(s->m_pMessageEventKeyframes->m_count, 0) << "the empty array empties the store";
}

TEST_F(SequenceFaceTest, InstanceSequenceWrites) {
  CSequenceInstance* instance = SequenceManager_CreateInstance();
  CSequence* s = SequenceManager_CreateSequence();
  // The length of 60 becomes the upper limit for the head positions written further down.
  s->m_length = 60;
  EXPECT_EQ(Number(Read(instance, "sequence")), -1);
  struct Case {
    RValue value;
    const char* console;
  } cases[] = {
      {Object(SequenceTrack_Create(SEQ_TRACK_GROUP)), "sequence property - specified object is not a sequence"},
      {Real(99), "sequence property - specified sequence does not exist"},
      {Real(s->m_index), "setting sequence ID"},
  };
  // The order matters here too: the two refused writes come first, and the last one sets the
  // sequence that the head position checks depend on.
  for (Case& c : cases) {
    m_debug.Clear();
    Write(instance, "sequence", c.value);
    EXPECT_TRUE(m_debug.Contains(c.console)) << m_debug.Text();
  }
  EXPECT_EQ(instance->m_sequenceIndex, s->m_index);
  struct Head {
    double written;
    double reads;
  } heads[] = {{1000, 60}, {-3, 0}, {12.5, 12.5}};
  // Positions are clamped to the sequence, so 1000 becomes 60 and -3 becomes 0. A fraction inside
  // the range, such as 12.5, is kept.
  for (const Head& h : heads) {
    Write(instance, "headPosition", Real(h.written));
    EXPECT_EQ(Number(Read(instance, "headPosition")), h.reads) << h.written;
  }
  // Just the sign of a written direction counts: -0.1 is stored as -1. Zero has no sign to take,
  // so the write after it leaves the direction at -1.
  Write(instance, "headDirection", Real(-0.1));
  EXPECT_EQ(instance->m_headDirection, -1.0f);
  Write(instance, "headDirection", Real(0));
  EXPECT_EQ(instance->m_headDirection, -1.0f);
  EXPECT_EQ(Number(Read(instance, "elementID")), -1);
}

}  // namespace
}  // namespace sequence_model_test
