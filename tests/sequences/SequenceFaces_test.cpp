// The script faces of tracks, keyframes, keyframe stores, keys and curves,
// read and written by name as script code does: the lists read as new
// arrays and written whole, the refused writes that leave the object as it
// was, the conversions, and a sweep of every property with every kind of
// value (errors only, never a crash).
#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_Variable.h"
#include "Sequence/Sequence_Eval.h"
#include "functions/BuiltinFixture.h"
#include "sequences/SequenceFixtures.h"

namespace sequence_faces_test {
namespace {

using builtintest::Value;
using sequencefixtures::SequenceTest;

// Wraps the object as a script struct value. A null pointer is accepted here and gives the "null
// struct" that the tests below pass to the setters.
Value Obj(TGObjectBase* object) {
  Value v;
  RValue_InitObject(v.Raw(), object);
  return v;
}

Value Arr(const std::vector<Value>& elements) { return Value::Array(elements); }

// Reads and writes go through the runtime's variable functions by name, so the property lookup,
// the index checks and the conversions are exercised along with the getters and setters. Refusals
// are collected in m_errors and do not stop the test.
class FaceTest : public SequenceTest {
 protected:
  // The name is turned into a slot first and is added when it is not known yet. Leaving out the
  // index asks for the whole property; an index of 0 or -1 is a real index and is checked as one.
  static Value Get(TGObjectBase* object, const char* name, int32_t index = ARRAY_INDEX_NO_INDEX) {
    Value out;
    Variable_GetFromObject(object, Variable_FindOrAddInstanceName(name), index, out.Raw(), false, false);
    return out;
  }
  static void Set(TGObjectBase* object, const char* name, Value value, int32_t index = ARRAY_INDEX_NO_INDEX) {
    Variable_SetOnObject(object, Variable_FindOrAddInstanceName(name), index, value.Raw());
  }
  // A value that is not an array gives an empty list. The elements' kinds are not checked before
  // pObj is read, so use this only on arrays of structs.
  static std::vector<TGObjectBase*> Objects(const Value& v) {
    std::vector<TGObjectBase*> out;
    if (v.Kind() != VALUE_ARRAY) return out;
    const RefArray* a = v.Raw()->pRefArray;
    for (int32_t i = 0; i < a->m_length; ++i) out.push_back(a->m_pElements[i].pObj);
    return out;
  }
  // Reads val straight from each element without a conversion, so the elements have to be reals;
  // an array holding another kind would need its own reader.
  static std::vector<double> Numbers(const Value& v) {
    std::vector<double> out;
    if (v.Kind() != VALUE_ARRAY) return out;
    const RefArray* a = v.Raw()->pRefArray;
    for (int32_t i = 0; i < a->m_length; ++i) out.push_back(a->m_pElements[i].val);
    return out;
  }
  // Follows the sibling links from the first sub-track and does not descend, so the result is one
  // level of the tree in list order.
  static std::vector<CSequenceBaseTrack*> Subs(const CSequenceBaseTrack* t) {
    std::vector<CSequenceBaseTrack*> out;
    for (CSequenceBaseTrack* s = t->m_pFirstSubTrack; s; s = s->m_pNext) out.push_back(s);
    return out;
  }
  // The error the last write or read raised ("" for none), cleared.
  std::string TakeError() {
    // The text has to be copied before the clear, and the clear keeps one case's error from being
    // taken for the next one's.
    std::string text = m_errors.Text();
    m_errors.Clear();
    return text;
  }
};

// ---------------------------------------------------------------------------
// Tracks

TEST_F(FaceTest, TracksWritesKeepTheSubTracksATree) {
  CSequenceBaseTrack* root = SequenceTrack_Create(SEQ_TRACK_GROUP);
  CSequenceBaseTrack* a = SequenceTrack_Create(SEQ_TRACK_GRAPHIC);
  CSequenceBaseTrack* b = SequenceTrack_Create(SEQ_TRACK_REAL);
  CSequenceBaseTrack* child = SequenceTrack_Create(SEQ_TRACK_GROUP);
  // Makes root the parent of child, so that passing root to child's list would close a cycle.
  root->PushFrontSubTrack(child);
  using Tracks = std::vector<CSequenceBaseTrack*>;
  // The rows run in order on the same tracks, each starting from the lists the one before left. A
  // refused row therefore repeats the previous list as its expected result, and rows cannot be
  // reordered freely. Where the refused array starts with valid tracks in another order, the
  // unchanged list shows that all entries are checked before one is moved.
  struct Case {
    const char* what;
    TGObjectBase* target;
    Value value;
    int32_t index;
    const char* error;  // "" when accepted
    Tracks after;       // the target's sub-tracks afterwards
  } cases[] = {
      {"two tracks", child, Arr({Obj(a), Obj(b)}), ARRAY_INDEX_NO_INDEX, "", {a, b}},
      {"a number after two tracks", child, Arr({Obj(b), Obj(a), 5}), ARRAY_INDEX_NO_INDEX,
       "Entry 2 in array passed to tracks property is not a track", {a, b}},
      {"an element", child, Arr({Obj(a)}), 0, "Can't currently set an individual element of the tracks property", {a, b}},
      {"not an array", child, Value(5), ARRAY_INDEX_NO_INDEX, "", {a, b}},
      {"the track itself", child, Arr({Obj(a), Obj(child)}), ARRAY_INDEX_NO_INDEX,
       "Entry 1 in array passed to tracks property is not a track", {a, b}},
      {"its parent", child, Arr({Obj(root)}), ARRAY_INDEX_NO_INDEX,
       "Entry 0 in array passed to tracks property is not a track", {a, b}},
      {"one track twice", child, Arr({Obj(b), Obj(b)}), ARRAY_INDEX_NO_INDEX,
       "Entry 1 in array passed to tracks property is not a track", {a, b}},
      {"a null struct", child, Arr({Obj(nullptr)}), ARRAY_INDEX_NO_INDEX,
       "Entry 0 in array passed to tracks property is not a track", {a, b}},
      {"the reverse order", child, Arr({Obj(b), Obj(a)}), ARRAY_INDEX_NO_INDEX, "", {b, a}},
      // b moves from child's list to root's; child keeps a.
      {"a track of another list", root, Arr({Obj(child), Obj(b)}), ARRAY_INDEX_NO_INDEX, "", {child, b}},
      {"empty", root, Arr({}), ARRAY_INDEX_NO_INDEX, "", {}},
  };
  for (Case& c : cases) {
    Set(c.target, "tracks", c.value, c.index);
    const std::string error = TakeError();
    // The expected text is searched for as a part of the error, so the runtime may add more around
    // it.
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    } else {
      EXPECT_EQ(error, "") << c.what;
    }
    auto* target = static_cast<CSequenceBaseTrack*>(c.target);
    EXPECT_EQ(Subs(target), c.after) << c.what;
    // Each write has to keep the parent pointers in step with the sibling list, not only the list
    // itself.
    for (CSequenceBaseTrack* s : Subs(target)) EXPECT_EQ(s->m_pParent, target) << c.what;
    // The property is read back through script as well, and must give the same objects in the same
    // order as the native list.
    Value read = Get(target, "tracks");
    EXPECT_EQ(Objects(read), std::vector<TGObjectBase*>(c.after.begin(), c.after.end())) << c.what;
  }
  // The write to root moved b but left a where it was, and emptying root's list afterwards did not
  // touch what is below child.
  EXPECT_EQ(Subs(child), (Tracks{a})) << "b left child's list when root took it";
  EXPECT_EQ(b->m_pParent, nullptr) << "root's emptied list let go of b";

  // A track of a sequence's top-level list leaves that list.
  CSequence* s = SequenceManager_CreateSequence();
  // b has no parent at this point. Its only membership is the sequence's list, so the write below
  // has to unlink it from there and not from a track.
  s->PushFrontTrack(b);
  Set(child, "tracks", Arr({Obj(b)}));
  EXPECT_EQ(s->m_pFirstTrack, nullptr);
  EXPECT_EQ(Subs(child), (Tracks{b}));
  EXPECT_EQ(a->m_pParent, nullptr) << "child's old list let go of a";

  // The track has no sub-tracks, so even index 0 is out of range and the error names a length of
  // 0.
  Get(a, "tracks", 0);
  EXPECT_NE(TakeError().find("trying to access index 0 from an array with 0 elements"), std::string::npos);
  // A sequence's own list refuses a null struct like any other non-track.
  Set(s, "tracks", Arr({Obj(a), Obj(nullptr)}));
  EXPECT_NE(TakeError().find("Entry 1 in array passed to tracks property is not a track"), std::string::npos);
  EXPECT_EQ(s->m_pFirstTrack, nullptr);
}

// Script writes build trees no deeper than the data file's reader reads:
// below a track without a parent, 64 levels of sub-tracks and no more.
TEST_F(FaceTest, TreeWritesStopAtTheReadersDepth) {
  // A chain of group tracks built bottom-up by `tracks` writes: chain[0] is
  // the top, chain[i] stands i levels below it.
  std::vector<CSequenceBaseTrack*> chain(kSequenceMaxTrackDepth + 1);
  for (auto& t : chain) t = SequenceTrack_Create(SEQ_TRACK_GROUP);
  // Working upwards, each write hangs an already finished chain below a track that has no parent
  // yet. The check therefore has to count the levels inside the passed track too; looking only at
  // the target's own depth would see 0 every time.
  for (size_t i = chain.size() - 1; i > 0; --i) {
    Set(chain[i - 1], "tracks", Arr({Obj(chain[i])}));
    ASSERT_EQ(TakeError(), "") << "level " << i;
  }
  // The depth is right only if the last track really hangs below the one before it; otherwise the
  // cases would test a shorter chain.
  ASSERT_EQ(chain.back()->m_pParent, chain[chain.size() - 2]);
  CSequenceBaseTrack* extra = SequenceTrack_Create(SEQ_TRACK_GROUP);
  // Two levels high: placed at level 64, its own sub-track would stand at level 65.
  CSequenceBaseTrack* pair = SequenceTrack_Create(SEQ_TRACK_GROUP);
  Set(pair, "tracks", Arr({Obj(SequenceTrack_Create(SEQ_TRACK_GROUP))}));
  // The mask also carries a sub-track, so it adds two levels below the clip mask that takes it.
  CSequenceBaseTrack* mask = SequenceTrack_Create(SEQ_TRACK_CLIPMASK_MASK);
  Set(mask, "tracks", Arr({Obj(SequenceTrack_Create(SEQ_TRACK_GROUP))}));
  CSequenceBaseTrack* clip = SequenceTrack_Create(SEQ_TRACK_CLIPMASK);
  // The rows build on each other: "a leaf one level up" and the clip mask row change the list of
  // the second deepest track, and the last row needs the clip mask to be at level 64 already. The
  // mask would then stand at level 65.
  struct Case {
    const char* what;
    CSequenceBaseTrack* target;
    const char* property;
    Value value;
    const char* error;  // "" when accepted
  } cases[] = {
      {"a leaf below the deepest track", chain.back(), "tracks", Arr({Obj(extra)}),
       "Entry 0 in array passed to tracks property is not a track"},
      {"a two-level track one level up", chain[chain.size() - 2], "tracks", Arr({Obj(chain.back()), Obj(pair)}),
       "Entry 1 in array passed to tracks property is not a track"},
      {"a leaf one level up", chain[chain.size() - 2], "tracks", Arr({Obj(chain.back()), Obj(extra)}), ""},
      {"the whole chain below a new top", extra, "tracks", Arr({Obj(chain[0])}),
       "Entry 0 in array passed to tracks property is not a track"},
      {"a clip mask at the deepest level", chain[chain.size() - 2], "tracks",
       Arr({Obj(chain.back()), Obj(extra), Obj(clip)}), ""},
      {"that mask", clip, "mask", Obj(mask), "Attempting to set mask track to an invalid value"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before each write, as the accepted rows change the lists and a refused one must leave
    // the list just as it found it.
    const std::vector<CSequenceBaseTrack*> before = Subs(c.target);
    Set(c.target, c.property, c.value);
    const std::string error = TakeError();
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_EQ(Subs(c.target), before) << "a refused write changes nothing";
    } else {
      EXPECT_EQ(error, "");
    }
  }
  EXPECT_EQ(extra->m_pParent, chain[chain.size() - 2]);
  // The refused mask is not half attached: it has no parent, so it can still be used below.
  EXPECT_EQ(mask->m_pParent, nullptr);
  // Out of the chain, the same track takes the mask.
  Set(chain[chain.size() - 2], "tracks", Arr({Obj(chain.back())}));
  Set(clip, "mask", Obj(mask));
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(mask->m_pParent, clip);
}

TEST_F(FaceTest, TrackScalars) {
  CSequenceBaseTrack* t = SequenceTrack_Create(SEQ_TRACK_REAL);
  EXPECT_EQ(Get(t, "name").Text(), "");
  // The sub-type is worked out from the name, and two names may share one code. A name without a
  // code reads 0, and so does the empty name, which also shows that an earlier code does not
  // linger.
  struct Name {
    const char* name;
    double subType;
  } names[] = {{"rotation", 8}, {"IMAGE_ANGLE", 8}, {"textEffect_shadowColour", 33}, {"blend", 0}, {"", 0}};
  for (const Name& n : names) {
    Set(t, "name", Value(n.name));
    // The name reads back just as it was written, whatever code it was matched to.
    EXPECT_EQ(Get(t, "name").Text(), n.name);
    EXPECT_EQ(Get(t, "subType").Number(), n.subType) << n.name;
  }
  // Fractions are cut, not rounded: 7.9 is stored as 7 and reads back as a 32-bit integer, not as
  // a real.
  Set(t, "traits", Value(7.9));
  Value traits = Get(t, "traits");
  EXPECT_EQ(traits.Kind(), uint32_t(VALUE_INT32));
  EXPECT_EQ(traits.Raw()->v32, 7);

  // 1.9 is cut to 1 and accepted, while 2 and -1 are out of range. A refused mode only prints to
  // the console and keeps the old value, so the two refused rows read 1 because the first row
  // stored it.
  struct Interpolation {
    double written;
    double reads;
    const char* console;
  } modes[] = {{1.9, 1, ""},
               {2, 1, "Trying to set interpolation property of track to out-of-bounds value 2.000000"},
               {-1, 1, "Trying to set interpolation property of track to out-of-bounds value -1.000000"},
               {0, 0, ""}};
  for (const Interpolation& m : modes) {
    // Cleared for each row, so that a message printed for an earlier value cannot satisfy this
    // one.
    m_debug.Clear();
    Set(t, "interpolation", Value(m.written));
    EXPECT_EQ(Get(t, "interpolation").Number(), m.reads) << m.written;
    if (*m.console) {
      EXPECT_TRUE(m_debug.Contains(m.console)) << m_debug.Text();
    }
  }

  // These rows can be read but not written. The attempt raises an error, unlike the out-of-range
  // interpolation above.
  for (const char* readOnly : {"type", "subType", "linked", "linkedTrack"}) {
    Set(t, readOnly, Value(1));
    EXPECT_NE(TakeError().find("Unable to set property"), std::string::npos) << readOnly;
  }
  Get(t, "name", 0);
  EXPECT_NE(TakeError().find("trying to index a property which is not an array"), std::string::npos);
  Set(t, "traits", Value(3), 1);
  EXPECT_NE(TakeError().find("trying to index a property which is not an array"), std::string::npos);
  // The indexed write was refused, so the 7 from before is still there and not the 3.
  EXPECT_EQ(t->m_traits, 7);
}

TEST_F(FaceTest, VisibleAndEnabledAreTagsOnlyWhileFalse) {
  CSequenceBaseTrack* t = SequenceTrack_Create(SEQ_TRACK_GRAPHIC);
  // A track without tags already counts as visible, so writing true has nothing to record.
  Set(t, "visible", Value::Bool(true));
  EXPECT_EQ(t->m_pTags, nullptr) << "an unchanged state makes no tag map";
  for (const char* property : {"visible", "enabled"}) {
    // Written twice on purpose: the count of 2 after the loop, for two properties, shows that a
    // repeated false does not add a second tag.
    Set(t, property, Value(0));
    Set(t, property, Value(0));
    EXPECT_EQ(Get(t, property).Number(), 0) << property;
  }
  EXPECT_EQ(t->m_pTags->Count(), 2) << "one tag each";
  // Removing one state must not disturb the other, as both live in the same tag map.
  Set(t, "visible", Value(1));
  EXPECT_EQ(Get(t, "visible").Number(), 1);
  EXPECT_EQ(Get(t, "enabled").Number(), 0);
  EXPECT_FALSE(t->IsEnabled());
}

TEST_F(FaceTest, KeyframesOfATrackAreThoseOfItsLinkChainsEnd) {
  CSequenceBaseTrack* group = SequenceTrack_Create(SEQ_TRACK_GROUP);
  // A group track has no keyframes of its own: reading gives -1, and any write raises an error, an
  // empty array included.
  EXPECT_EQ(Get(group, "keyframes").Number(), -1);
  for (Value v : {Value(5), Arr({})}) {
    Set(group, "keyframes", v);
    EXPECT_NE(TakeError().find("Track data is corrupted"), std::string::npos);
  }

  CSequenceBaseTrack* first = SequenceTrack_Create(SEQ_TRACK_GRAPHIC);
  CSequenceBaseTrack* middle = SequenceTrack_Create(SEQ_TRACK_GRAPHIC);
  CSequenceBaseTrack* end = SequenceTrack_Create(SEQ_TRACK_GRAPHIC);
  // Links are held as track ids, not pointers: first leads to middle and middle to end. Two steps
  // are needed to tell following the whole chain from following one link.
  first->SetTag(new TagLink(middle->m_trackId));
  middle->SetTag(new TagLink(end->m_trackId));
  CKeyframeBase* k0 = Keyframe_Create(SEQ_TRACK_GRAPHIC);
  CKeyframeBase* k1 = Keyframe_Create(SEQ_TRACK_GRAPHIC);
  // Given in the order k1, k0, so that the reads below can tell the array's order from the order
  // of creation.
  Set(first, "keyframes", Arr({Obj(k1), Obj(k0)}));
  EXPECT_EQ(TakeError(), "");
  EXPECT_EQ(end->GetKeyframeStore()->m_count, 2) << "the write reached the chain's end";
  // The linking track's own store must stay empty; the read after this goes through the same chain
  // and still finds both keyframes.
  EXPECT_EQ(first->GetKeyframeStore()->m_count, 0);
  EXPECT_EQ(Objects(Get(first, "keyframes")), (std::vector<TGObjectBase*>{k1, k0}));
  EXPECT_EQ(Get(first, "keyframes", 1).Raw()->pObj, k0);
  EXPECT_EQ(Get(first, "linkedTrack").Raw()->pObj, middle) << "one step, not the chain's end";
  EXPECT_EQ(Get(first, "linked").Number(), 1);
  EXPECT_EQ(Get(end, "linkedTrack").Number(), -1);

  // Keyframes of another key class are refused: the store would hand them
  // to the evaluation as its own class.
  Set(end, "keyframes", Arr({Obj(Keyframe_Create(SEQ_TRACK_REAL))}));
  EXPECT_NE(TakeError().find("Invalid value found in keyframe array passed to keyframes property"), std::string::npos);
  Set(end, "keyframes", Arr({Obj(k0)}), 0);
  EXPECT_NE(TakeError().find("Can't currently set an individual element of the keyframes property"),
            std::string::npos);
  // Neither the foreign keyframe nor the indexed write changed the store: the two keyframes
  // written through first are still there.
  EXPECT_EQ(end->GetKeyframeStore()->m_count, 2);
}

TEST_F(FaceTest, MaskAndSubjectReplaceTheirSubTrackInPlace) {
  CSequenceBaseTrack* clip = SequenceTrack_Create(SEQ_TRACK_CLIPMASK);
  CSequenceBaseTrack* other = SequenceTrack_Create(SEQ_TRACK_GROUP);
  CSequenceBaseTrack* mask1 = SequenceTrack_Create(SEQ_TRACK_CLIPMASK_MASK);
  CSequenceBaseTrack* mask2 = SequenceTrack_Create(SEQ_TRACK_CLIPMASK_MASK);
  CSequenceBaseTrack* subject = SequenceTrack_Create(SEQ_TRACK_CLIPMASK_SUBJECT);
  CSequenceBaseTrack* holder = SequenceTrack_Create(SEQ_TRACK_GROUP);
  using Tracks = std::vector<CSequenceBaseTrack*>;
  EXPECT_EQ(Get(clip, "mask").Number(), -1);
  // The list starts as a single track that is neither mask nor subject, so the position of
  // whatever is put in can be seen.
  clip->PushFrontSubTrack(other);
  // Puts mask2 in another track's list first, so that taking it as a mask has to unlink it there.
  holder->PushFrontSubTrack(mask2);
  // When there is no mask or subject yet, the new one goes to the front: first the mask, then the
  // subject before it. Later a new mask takes the old one's place, so mask2 ends up between the
  // subject and the other track. Refused rows repeat the list of the row before.
  struct Case {
    const char* what;
    const char* property;
    Value value;
    const char* error;
    Tracks after;
  } cases[] = {
      {"mask without one", "mask", Obj(mask1), "", {mask1, other}},
      {"subject without one", "subject", Obj(subject), "", {subject, mask1, other}},
      {"the same mask", "mask", Obj(mask1), "", {subject, mask1, other}},
      {"a mask of another list", "mask", Obj(mask2), "", {subject, mask2, other}},
      {"a subject as mask", "mask", Obj(subject), "Attempting to set mask track to an invalid value",
       {subject, mask2, other}},
      {"a number", "subject", Value(3), "Attempting to set subject track to an invalid value", {subject, mask2, other}},
  };
  for (Case& c : cases) {
    Set(clip, c.property, c.value);
    const std::string error = TakeError();
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    } else {
      EXPECT_EQ(error, "") << c.what;
    }
    EXPECT_EQ(Subs(clip), c.after) << c.what;
  }
  EXPECT_EQ(Subs(holder), Tracks{}) << "mask2 left its old list";
  EXPECT_EQ(mask1->m_pParent, nullptr);
  // A replaced mask has to lose its sibling link too, or walking on from it would still lead into
  // the clip mask's list.
  EXPECT_EQ(mask1->m_pNext, nullptr);
  EXPECT_EQ(Get(clip, "mask").Raw()->pObj, mask2);

  // A clip mask inside a mask track cannot take that track as its mask.
  CSequenceBaseTrack* outer = SequenceTrack_Create(SEQ_TRACK_CLIPMASK_MASK);
  // The track is of the right type and is refused only for its place: as it already holds the clip
  // mask, accepting it would make the tree a loop.
  outer->PushFrontSubTrack(clip);
  Set(clip, "mask", Obj(outer));
  EXPECT_NE(TakeError().find("Attempting to set mask track to an invalid value"), std::string::npos);
  Get(clip, "subject", 0);
  EXPECT_NE(TakeError().find("trying to index a property which is not an array"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Keyframes and stores

TEST_F(FaceTest, KeyframeChannelsReadSortedAndRefillTheMap) {
  CKeyframeBase* k = Keyframe_Create(SEQ_TRACK_REAL);
  // A new keyframe has no channels, so index 0 is already past the end.
  Get(k, "channels", 0);
  EXPECT_NE(TakeError().find("trying to access index 0 from an array with 0 elements"), std::string::npos);
  std::vector<CTrackKeyBase*> keys;
  // Out of order on purpose, so that the sorted read cannot be mistaken for the order of writing.
  for (int32_t channel : {5, 1, 3}) {
    keys.push_back(TrackKey_Create(SEQ_TRACK_REAL));
    keys.back()->m_channel = channel;
  }
  Set(k, "channels", Arr({Obj(keys[0]), Obj(keys[1]), Obj(keys[2])}));
  const auto channelsOf = [&](const Value& v) {
    std::vector<int32_t> out;
    // The cast relies on the channel list holding nothing but keys, which the setter's check on
    // each entry keeps true.
    for (TGObjectBase* o : Objects(v)) out.push_back(static_cast<CTrackKeyBase*>(o)->m_channel);
    return out;
  };
  EXPECT_EQ(channelsOf(Get(k, "channels")), (std::vector<int32_t>{1, 3, 5}));
  // A key's new channel orders the whole read; the map keeps the old number.
  keys[1]->m_channel = 9;
  EXPECT_EQ(channelsOf(Get(k, "channels")), (std::vector<int32_t>{3, 5, 9}));
  // The key is still filed under 1 although it now says 9. Reads sort by the key's current number,
  // whereas a lookup in the map uses the number it had when it was put in.
  EXPECT_EQ(k->m_pChannels->Find(1), keys[1]);

  CTrackKeyBase* twin = TrackKey_Create(SEQ_TRACK_REAL);
  // The same channel number as keys[2], for the row with two keys of one channel.
  twin->m_channel = 3;
  // The three refused rows and the ignored number leave the map with its three keys. Only the last
  // row is accepted, and it replaces the whole content: both its keys go under channel 3, so one
  // entry is left.
  struct Case {
    const char* what;
    Value value;
    int32_t index;
    const char* error;
    int32_t count;
  } cases[] = {
      {"an element", Arr({Obj(twin)}), 2, "Can't currently set an individual element of the channels property", 3},
      {"a number", Value(4), ARRAY_INDEX_NO_INDEX, "", 3},
      {"a key of another class", Arr({Obj(twin), Obj(TrackKey_Create(SEQ_TRACK_COLOUR))}), ARRAY_INDEX_NO_INDEX,
       "Entry 1 in array passed to channels property is not an keyframe channel", 3},
      {"a keyframe", Arr({Obj(k)}), ARRAY_INDEX_NO_INDEX,
       "Entry 0 in array passed to channels property is not an keyframe channel", 3},
      {"two keys of one channel", Arr({Obj(keys[2]), Obj(twin)}), ARRAY_INDEX_NO_INDEX, "", 1},
  };
  for (Case& c : cases) {
    Set(k, "channels", c.value, c.index);
    const std::string error = TakeError();
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    } else {
      EXPECT_EQ(error, "") << c.what;
    }
    EXPECT_EQ(k->m_pChannels->Count(), c.count) << c.what;
  }
  EXPECT_EQ(k->m_pChannels->Find(3), twin) << "the later key of a channel wins";

  // The frame is kept as a float, so 0.1 comes back as the nearest float widened to a double.
  Set(k, "frame", Value(0.1));
  EXPECT_EQ(Get(k, "frame").Number(), 0.10000000149011612);
  // The stretch setting is a flag: 2 counts as true and reads back as 1.
  Set(k, "stretch", Value(2));
  EXPECT_EQ(Get(k, "stretch").Number(), 1);
  Set(k, "length", Value(2), 0);
  EXPECT_NE(TakeError().find("trying to index a property which is not an array"), std::string::npos);
}

TEST_F(FaceTest, StoreKeyframesKeepTheArraysOrderAndGrowByPowersOfTwo) {
  CKeyFrameStoreBase* store = KeyframeStore_Create(SEQ_TRACK_GRAPHIC);
  EXPECT_STREQ(store->m_pClassName, "SequenceKeyframeStore");
  std::vector<Value> frames;
  std::vector<TGObjectBase*> made;
  // The frames are not in ascending order, which shows that the store keeps the given order and
  // does not sort by frame.
  for (float frame : {10.0f, 0.0f, 5.0f, 7.0f, 1.0f}) {
    CKeyframeBase* k = Keyframe_Create(SEQ_TRACK_GRAPHIC);
    k->m_frame = frame;
    frames.push_back(Obj(k));
    made.push_back(k);
  }
  // Four keyframes fill a capacity of exactly 4. The fifth, written below, takes it to the next
  // power of two, 8.
  Set(store, "keyframes", Arr({frames[0], frames[1], frames[2], frames[3]}));
  EXPECT_EQ(store->m_capacity, 4);
  EXPECT_EQ(Objects(Get(store, "keyframes")), std::vector<TGObjectBase*>(made.begin(), made.begin() + 4));
  Set(store, "keyframes", Arr(frames));
  EXPECT_EQ(store->m_capacity, 8);
  EXPECT_EQ(store->m_count, 5);
  // A track is a struct as well, so the check has to look at the kind of object. The five
  // keyframes stay when it fails.
  Set(store, "keyframes", Arr({Obj(SequenceTrack_Create(SEQ_TRACK_GROUP))}));
  EXPECT_NE(TakeError().find("Invalid value found in keyframe array passed to keyframes property"), std::string::npos);
  EXPECT_EQ(store->m_count, 5);
  Get(store, "keyframes", 5);
  EXPECT_NE(TakeError().find("trying to access index 5 from an array with 5 elements"), std::string::npos);
  Set(store, "keyframes", Arr({}));
  EXPECT_EQ(store->m_count, 0);
  // Emptying the store resets the count but keeps the allocated room for later writes.
  EXPECT_EQ(store->m_capacity, 8);
}

// ---------------------------------------------------------------------------
// Keys

TEST_F(FaceTest, ColourKeysReadAlphaRedGreenBlue) {
  CTrackKeyBase* key = TrackKey_Create(SEQ_TRACK_COLOUR);
  // The same object seen as its own class, so that the packed word can be checked next to what
  // script reads.
  auto* colour = static_cast<CColorTrackKey*>(key);
  EXPECT_EQ(Numbers(Get(key, "colour")), (std::vector<double>{1, 1, 1, 1}));
  // The reads are floats widened to doubles, so the expected values go through float too. 127 is
  // 0.5 * 255 cut to a whole number; 126 is the low byte of 382, which is 1.5 * 255 cut.
  const double c127 = double(float(127.0 / 255.0));
  const double c126 = double(float(126.0 / 255.0));
  // A plain number is taken as the packed word itself, with alpha in the top byte and red in the
  // lowest, so 255 is full red with alpha 0. Arrays run alpha, red, green, blue: {0.5, 1, 0, 0}
  // packs to 0x7F0000FF. A refused array leaves the word of the row before, and strings and
  // booleans are converted as numbers.
  struct Case {
    Value written;
    const char* error;
    uint32_t word;
    std::vector<double> reads;
  } cases[] = {
      {Value(255), "", 0x000000FFu, {0, 1, 0, 0}},
      {Arr({0.5, 1, 0, 0}), "", 0x7F0000FFu, {c127, 1, 0, 0}},
      {Arr({1, 1.5, 0, 0}), "", 0xFF00007Eu, {1, c126, 0, 0}},
      {Arr({1, 0, 1}), "Invalid array passed to color property", 0xFF00007Eu, {1, c126, 0, 0}},
      {Arr({Value(1), Value("0.5"), Value::Bool(true), Value(0)}), "", 0xFF00FF7Fu, {1, c127, 1, 0}},
  };
  for (Case& c : cases) {
    // Written under one spelling and read under the other: both names reach the same colour.
    Set(key, "color", c.written);
    const std::string error = TakeError();
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(colour->m_colour, c.word);
    EXPECT_EQ(Numbers(Get(key, "colour")), c.reads);
  }
  EXPECT_EQ(Get(key, "colour", 1).Number(), c127);
  Get(key, "color", 4);
  EXPECT_NE(TakeError().find("trying to access index 4 from an array with 4 elements"), std::string::npos);
  // One element can be read but not written. The word checked below is still the one from the last
  // row of the table.
  Set(key, "colour", Value(0.5), 1);
  EXPECT_NE(TakeError().find("trying to index a property which is not an array"), std::string::npos);
  EXPECT_EQ(colour->m_colour, 0xFF00FF7Fu);
}

TEST_F(FaceTest, CurveLinksOfKeys) {
  CAnimCurve* table = AnimCurve_Create();
  CAnimCurve* loose = new CAnimCurve();  // in no table: its index stays -1
  // Made and destroyed again to get an index that is known to hold no curve.
  CAnimCurve* gone = AnimCurve_Create();
  const int32_t emptySlot = gone->m_index;
  AnimCurve_Destroy(gone);
  // Real and colour keys share the curve property, so both go through the same steps.
  for (int32_t code : {SEQ_TRACK_REAL, SEQ_TRACK_COLOUR}) {
    CTrackKeyBase* key = TrackKey_Create(code);
    auto* k = static_cast<CCurveTrackKey*>(key);
    EXPECT_EQ(Get(key, "curve").Number(), -1);
    // A curve of the table can be given by its index, and reads back as the curve object, not as
    // the number.
    Set(key, "curve", Value(table->m_index));
    EXPECT_EQ(Get(key, "curve").Raw()->pObj, table);
    Set(key, "curve", Value(emptySlot));
    EXPECT_NE(TakeError().find("Invalid curve passed to curve property of keyframe channel"), std::string::npos);
    EXPECT_EQ(k->m_curveIndex, table->m_index) << "the old link stays";
    Set(key, "curve", Obj(loose));
    // A curve outside the table has no index to store, so the key holds the object itself and
    // marks it as embedded. Writing the key's value below has to clear that pointer, not just the
    // index.
    EXPECT_EQ(k->m_curveEmbedded, 1);
    EXPECT_EQ(Get(key, "curve").Raw()->pObj, loose);
    // The key's own value unlinks the curve.
    Set(key, code == SEQ_TRACK_REAL ? "value" : "colour", Value(3.5));
    EXPECT_EQ(Get(key, "curve").Number(), -1) << code;
    EXPECT_EQ(k->m_pEmbeddedCurve, nullptr);
  }
}

TEST_F(FaceTest, TextMessageAndSequenceKeys) {
  CTrackKeyBase* text = TrackKey_Create(SEQ_TRACK_TEXT);
  Set(text, "alignmentV", Value(2));
  // Only the low byte is kept: 300 - 256 = 44. The vertical alignment, written before it, still
  // reads 2, so the excess does not spill into its neighbour.
  Set(text, "alignmentH", Value(300));
  Value h = Get(text, "alignmentH");
  EXPECT_EQ(h.Kind(), uint32_t(VALUE_INT32));
  EXPECT_EQ(h.Raw()->v32, 44);
  EXPECT_EQ(Get(text, "alignmentV").Raw()->v32, 2);
  // The number is converted to text on writing and then reads as a string.
  Set(text, "text", Value(12));
  EXPECT_EQ(Get(text, "text").Text(), "12");
  EXPECT_EQ(Get(text, "fontIndex").Number(), -1);

  CTrackKeyBase* message = TrackKey_Create(SEQ_KEY_MESSAGE_EVENT);
  Set(message, "events", Arr({Value("a"), Value("b")}));
  EXPECT_EQ(Get(message, "events").Texts(), (std::vector<std::string>{"a", "b"}));
  // A non-string inside the array refuses the whole write with an error, while a value that is no
  // array at all is ignored without one. In every row the events a and b must still be there
  // afterwards.
  struct Case {
    Value value;
    int32_t index;
    const char* error;
  } cases[] = {
      {Arr({Value("c"), Value(5)}), ARRAY_INDEX_NO_INDEX, "Entry 1 in array passed to events property is not a string"},
      {Value(5), ARRAY_INDEX_NO_INDEX, ""},
      {Value("c"), 0, "Can't currently set an individual element of the events property"},
  };
  for (Case& c : cases) {
    Set(message, "events", c.value, c.index);
    const std::string error = TakeError();
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(Get(message, "events").Texts(), (std::vector<std::string>{"a", "b"}));
  }
  EXPECT_EQ(Get(message, "events", 1).Text(), "b");
  Get(message, "events", 2);
  EXPECT_NE(TakeError().find("Trying to access entry 2 in an array with 2 elements"), std::string::npos);
  Set(message, "events", Arr({}));
  // An empty list is stored as no list: the pointer is null, not an array of length 0.
  EXPECT_EQ(static_cast<CMessageEventKey*>(message)->m_ppEvents, nullptr);

  CTrackKeyBase* nested = TrackKey_Create(SEQ_TRACK_SEQUENCE);
  CSequence* s = SequenceManager_CreateSequence();
  EXPECT_EQ(Get(nested, "sequence").Number(), -1);
  // An index beyond the sequence just made, where no sequence is expected. The write raises an
  // error and does not store the number for later.
  Set(nested, "sequence", Value(s->m_index + 5));
  EXPECT_NE(TakeError().find("Invalid sequence passed to sequence property of keyframe channel"), std::string::npos);
  Set(nested, "sequence", Obj(s));
  EXPECT_EQ(Get(nested, "sequence").Raw()->pObj, s);

  CTrackKeyBase* graphic = TrackKey_Create(SEQ_TRACK_GRAPHIC);
  // An undefined value cannot be converted to an integer, so the error comes from the conversion
  // and not from a check on the sprite.
  Set(graphic, "spriteIndex", Value());
  EXPECT_NE(TakeError().find("I32 argument is undefined"), std::string::npos);
  // The channel number is cut to a whole number, as the traits of a track are.
  Set(graphic, "channel", Value(4.7));
  EXPECT_EQ(Get(graphic, "channel").Number(), 4);
}

// Each row names the properties that a key class must offer and some that belong to other classes.
// Looking them up on the prototype keeps a class from picking up another one's properties
// unnoticed.
TEST_F(FaceTest, EachKeyClassHasItsOwnRows) {
  struct Case {
    int32_t code;
    const char* className;
    std::vector<const char*> rows;
    std::vector<const char*> notRows;
  } cases[] = {
      {SEQ_TRACK_INSTANCE, "SequenceInstanceKeyframeData", {"channel", "objectIndex"}, {"particleSystemIndex"}},
      {SEQ_TRACK_PARTICLE, "SequenceParticleKeyframeData", {"channel", "particleSystemIndex"}, {"objectIndex"}},
      {SEQ_KEY_MOMENT, "SequenceKeyframeData", {"channel"}, {"events", "objectIndex"}},
      {SEQ_TRACK_COLOUR, "SequenceColourKeyframeData", {"channel", "color", "colour", "curve"}, {"value"}},
      {SEQ_TRACK_AUDIO, "SequenceAudioKeyframeData", {"soundIndex", "emitterIndex", "playbackMode"}, {"curve"}},
  };
  for (const Case& c : cases) {
    CTrackKeyBase* key = TrackKey_Create(c.code);
    EXPECT_STREQ(key->m_pClassName, c.className);
    for (const char* row : c.rows) EXPECT_TRUE(key->m_pPrototype->HasVar(row)) << c.className << row;
    for (const char* row : c.notRows) EXPECT_FALSE(key->m_pPrototype->HasVar(row)) << c.className << row;
  }
  EXPECT_EQ(Get(TrackKey_Create(SEQ_KEY_MOMENT), "event").Number(), -1);
}

// ---------------------------------------------------------------------------
// Curves, channels, points

TEST_F(FaceTest, CurveListsAndChannelSettings) {
  CAnimCurve* curve = AnimCurve_Create();
  CAnimCurveChannel* c0 = new CAnimCurveChannel();
  CAnimCurveChannel* c1 = new CAnimCurveChannel();
  Set(curve, "channels", Arr({Obj(c0), Obj(c1)}));
  EXPECT_EQ(curve->m_channelCount, 2);
  Get(curve, "channels", 5);
  EXPECT_NE(TakeError().find("Trying to access entry 5 in an array with 2 elements"), std::string::npos);
  // A value that is not an array is ignored without an error, whereas an array with a wrong entry
  // is refused with one. Both leave the two channels in place.
  Set(curve, "channels", Value(3));
  EXPECT_EQ(TakeError(), "");
  Set(curve, "channels", Arr({Obj(c0), Obj(curve)}));
  EXPECT_NE(TakeError().find("Entry 1 in array passed to channels property is not an animation curve channel"),
            std::string::npos);
  EXPECT_EQ(curve->m_channelCount, 2);

  CCurvePoint* p0 = new CCurvePoint();
  CCurvePoint* p1 = new CCurvePoint();
  // p0 keeps its creation values, so the line runs from 0 at position 0 to 10 at position 1.
  Set(p1, "posx", Value(1));
  Set(p1, "value", Value(10));
  Set(c0, "points", Arr({Obj(p0), Obj(p1)}));
  // Halfway along the straight line: 10 * 0.5 = 5.
  EXPECT_FLOAT_EQ(c0->Evaluate(0.5f), 5.0f);
  Set(c0, "points", Arr({1, 2}));
  EXPECT_NE(TakeError().find("Entry 0 in array passed to points property is not a point"), std::string::npos);
  Set(c0, "points", Arr({}), 0);
  EXPECT_NE(TakeError().find("Can't currently set an individual element of the points property"), std::string::npos);
  EXPECT_EQ(c0->m_pointCount, 2);
  Set(c0, "type", Value(1));
  EXPECT_EQ(c0->m_evaluatedCount, 0) << "a new type empties the evaluated points";
  // The point belongs to the channel already, and the write goes to the point alone. The channel
  // must not answer from samples worked out with the old value 10.
  Set(p1, "value", Value(20));
  EXPECT_GT(c0->Evaluate(1.0f), 19.9f) << "the point's change reached the channel";
  Set(c0, "name", Value("x"));
  EXPECT_EQ(Get(c0, "name").Text(), "x");
}

// A channel's settings never ask for more evaluated points than the data
// file may: iterations, type and points past the cap are refused, and a
// channel at the cap is evaluated from all of them.
TEST_F(FaceTest, ChannelSettingsStayWithinTheEvaluatedPointCap) {
  CAnimCurveChannel* c = new CAnimCurveChannel();
  CCurvePoint* p0 = new CCurvePoint();
  CCurvePoint* p1 = new CCurvePoint();
  Set(p1, "posx", Value(1));
  Set(p1, "value", Value(1));
  Set(c, "points", Arr({Obj(p0), Obj(p1)}));
  Set(c, "type", Value(2));
  ASSERT_EQ(TakeError(), "");
  // With two points there is one segment, so 524288 iterations give 2 * 524288 = 1048576 samples,
  // just the cap.
  const int32_t atCap = int32_t(kAnimCurveMaxEvaluatedPoints / 2);  // a bezier segment samples twice its iterations
  // The large values check the arithmetic as much as the limit. Doubling 2^30 gives 2^31, one past
  // the largest 32-bit integer, and doubling 2147483647 in 32 bits would wrap round to -2 and look
  // small. The third point comes after the accepted row, because it needs the iterations at the
  // cap: two segments would then double the samples.
  struct Case {
    const char* what;
    const char* property;
    Value value;
    bool refused;
  } cases[] = {
      {"one past the cap", "iterations", Value(atCap + 1), true},
      {"ten million", "iterations", Value(1e7), true},
      {"a billion", "iterations", Value(1e9), true},
      {"two to the 30th", "iterations", Value(double(int64_t(1) << 30)), true},
      {"the largest integer", "iterations", Value(2147483647.0), true},
      {"at the cap", "iterations", Value(atCap), false},
      {"a third point", "points", Arr({Obj(p0), Obj(new CCurvePoint()), Obj(p1)}), true},
  };
  for (Case& c0 : cases) {
    SCOPED_TRACE(c0.what);
    // Kept for comparison, as a refused write must leave the old number; rows before the accepted
    // one still have the creation value.
    const int32_t iterations = c->m_iterations;
    Set(c, c0.property, c0.value);
    const std::string error = TakeError();
    if (c0.refused) {
      EXPECT_NE(error.find("evaluated points, more than 1048576"), std::string::npos) << error;
      EXPECT_EQ(c->m_iterations, iterations);
      EXPECT_EQ(c->m_pointCount, 2);
    } else {
      EXPECT_EQ(error, "");
    }
  }
  ASSERT_EQ(c->m_iterations, atCap);
  EXPECT_FLOAT_EQ(c->Evaluate(0.5f), 0.5f);
  // One more than the cap: the samples of the segment plus one end point. Code that sizes a buffer
  // from the cap has to allow for it.
  EXPECT_EQ(c->m_evaluatedCount, kAnimCurveMaxEvaluatedPoints + 1);

  // A straight-line channel may hold any count; turning it into a bezier
  // channel then would pass the cap.
  Set(c, "type", Value(0));
  Set(c, "iterations", Value(1e9));
  EXPECT_EQ(TakeError(), "");
  Set(c, "type", Value(2));
  EXPECT_NE(TakeError().find("more than"), std::string::npos);
  EXPECT_EQ(c->m_type, 0);
  CAnimCurveChannel* lone = new CAnimCurveChannel();
  Set(lone, "type", Value(1));
  // Without the check here, the count could be stored first and exceed the cap as soon as points
  // were added. The refusal leaves the creation value of 16.
  Set(lone, "iterations", Value(double(int64_t(1) << 30)));
  EXPECT_NE(TakeError().find("more than"), std::string::npos) << "a channel without points yet";
  EXPECT_EQ(lone->m_iterations, 16);
}

// ---------------------------------------------------------------------------
// Sequence instances

TEST_F(FaceTest, InstanceWrites) {
  CSequenceInstance* instance = SequenceManager_CreateInstance();
  CSequence* s = SequenceManager_CreateSequence();
  // Drops what creating the objects may have printed, so the message looked for below can come
  // only from the write.
  m_debug.Clear();
  Set(instance, "sequence", Obj(s));
  EXPECT_EQ(TakeError(), "");
  EXPECT_TRUE(m_debug.Contains("setting sequence ID")) << m_debug.Text();
  EXPECT_EQ(Get(instance, "sequence").Raw()->pObj, s);
  // A null struct is reported on the console and not as a script error, and the instance keeps the
  // sequence it had.
  Set(instance, "sequence", Obj(nullptr));
  EXPECT_TRUE(m_debug.Contains("sequence property - invalid sequence specified")) << m_debug.Text();
  EXPECT_EQ(instance->m_sequenceIndex, s->m_index);
  // The volume is held at 0 from below but has no upper limit, and the speed scale is stored as
  // given, negative values included. The head direction is reduced to 1 or -1 by its sign, with 0
  // counting as -1.
  struct Case {
    const char* property;
    double written;
    double reads;
  } cases[] = {{"volume", -1, 0},       {"volume", 3, 3},          {"speedScale", -2, -2},
               {"headDirection", -0.25, -1}, {"headDirection", 0, -1}, {"headDirection", 4, 1}};
  for (const Case& c : cases) {
    Set(instance, c.property, Value(c.written));
    EXPECT_EQ(Get(instance, c.property).Number(), c.reads) << c.property << " = " << c.written;
  }
  for (const char* readOnly : {"paused", "finished", "activeTracks", "elementID", "async_load", "event_data"}) {
    Set(instance, readOnly, Value(1));
    EXPECT_NE(TakeError().find("Unable to set property"), std::string::npos) << readOnly;
  }
  Get(instance, "activeTracks", 0);
  EXPECT_NE(TakeError().find("trying to access index 0 from an array with 0 elements"), std::string::npos);
  // Even with the error raised the read hands back a value, -1, the number used here for no
  // element.
  Value element = Get(instance, "elementID", 0);
  EXPECT_NE(TakeError().find("trying to index a property which is not an array"), std::string::npos);
  EXPECT_EQ(element.Number(), -1);
  EXPECT_EQ(Get(instance, "async_load").Kind(), uint32_t(VALUE_REAL));
}

// ---------------------------------------------------------------------------
// Evaluation nodes

class NodeFaceTest : public FaceTest {
 protected:
  // A node bound as the evaluation binds it, on a new track of the type.
  static TrackEvalNode* NodeOf(int32_t trackType) {
    // Creating a node is not enough for script access: its properties have to be bound too. The
    // track is set as well because many of the getters answer according to its type.
    auto* node = new TrackEvalNode();
    TrackEvalNode_InitProperties(node);
    node->m_pTrack = SequenceTrack_Create(trackType);
    return node;
  }
};

TEST_F(NodeFaceTest, TransformWritesSetTheirBitsAndRebuildTheMatrix) {
  TrackEvalNode* n = NodeOf(SEQ_TRACK_GRAPHIC);
  EXPECT_STREQ(n->m_pClassName, "SequenceEvalNode");
  // Each write rebuilds the matrix from all the current values, so the order of the four does not
  // matter: the position is not scaled although the scale was written first.
  Set(n, "scalex", Value(2));
  Set(n, "scaley", Value(2));
  Set(n, "posy", Value(5));
  Set(n, "posx", Value(10));
  EXPECT_EQ(Numbers(Get(n, "matrix")),
            (std::vector<double>{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 10, 5, 0, 1}));
  // Both axes share a bit, so four writes leave two bits set, one for the scale and one for the
  // position.
  EXPECT_EQ(n->m_values.paramsSet, SequenceParamBit(SEQ_PARAM_SCALE) | SequenceParamBit(SEQ_PARAM_POSITION));

  TrackEvalNode* o = NodeOf(SEQ_TRACK_GRAPHIC);
  // The creation matrix is all zeros, so it is built once from the default values to give the node
  // a real placement before the origin is changed.
  o->m_values.RebuildMatrix();
  Set(o, "xorigin", Value(16));
  Set(o, "yorigin", Value(16));
  // The origin is subtracted: 0 - 16 * 1 = -16 on each axis.
  EXPECT_EQ(Get(o, "matrix", 12).Number(), -16);
  EXPECT_EQ(Get(o, "matrix", 13).Number(), -16);
  EXPECT_EQ(o->m_values.overrideFlags, EVAL_OVERRIDE_XORIGIN | EVAL_OVERRIDE_YORIGIN);
  EXPECT_EQ(o->m_values.paramsSet, 0u) << "origin writes leave the presence bits alone";

  // A written matrix stays until a transform write rebuilds it.
  std::vector<Value> sixteen;
  // Each element equals its own index, so a misplaced or skipped one would show.
  for (int i = 0; i < 16; ++i) sixteen.push_back(Value(i));
  Set(o, "matrix", Arr(sixteen));
  // The matrix is not taken apart into its parts: element 12 is now 12, but posx still reads 0.
  // The write does mark rotation, position and scale as present.
  EXPECT_EQ(Get(o, "posx").Number(), 0);
  EXPECT_EQ(Get(o, "matrix", 5).Number(), 5);
  EXPECT_TRUE(o->m_values.Has(SEQ_PARAM_ROTATION) && o->m_values.Has(SEQ_PARAM_POSITION) &&
              o->m_values.Has(SEQ_PARAM_SCALE));
  // The value is the same as before, yet the write still rebuilds. Element 5 goes from the written
  // 5 back to the y scale of 1.
  Set(o, "posx", Value(0));
  EXPECT_EQ(Get(o, "matrix", 5).Number(), 1);

  // A whole matrix needs an array of sixteen, and one element needs an index from 0 to 15. The
  // sprite index is refused because script may read it but not set it.
  struct Refusal {
    const char* property;
    Value value;
    int32_t index;
    const char* error;
  } refusals[] = {
      {"matrix", Arr({1, 2}), ARRAY_INDEX_NO_INDEX, "Invalid array passed to matrix property"},
      {"matrix", Value(3), ARRAY_INDEX_NO_INDEX, "Invalid array passed to matrix property"},
      {"matrix", Value(3), 16, "Trying to access index 16 from an array with 16 elements"},
      {"posx", Value(3), 0, "trying to index a property which is not an array"},
      {"spriteIndex", Value(3), ARRAY_INDEX_NO_INDEX, "Unable to set property"},
  };
  for (Refusal& r : refusals) {
    Set(o, r.property, r.value, r.index);
    EXPECT_NE(TakeError().find(r.error), std::string::npos) << r.property;
  }
  EXPECT_EQ(Get(o, "posx").Number(), 0);
  // -1 is an index out of range here and is not taken as a request for the whole matrix.
  Get(o, "matrix", -1);
  EXPECT_NE(TakeError().find("trying to access index -1 from an array with 16 elements"), std::string::npos);

  // Image index and image speed set an override flag as well as a presence bit. The gain is
  // checked only for its presence bit.
  Set(o, "imageindex", Value(3));
  Set(o, "imagespeed", Value(0.5));
  Set(o, "gain", Value(0.25));
  EXPECT_EQ(o->m_values.overrideFlags & (EVAL_OVERRIDE_IMAGE_INDEX | EVAL_OVERRIDE_IMAGE_SPEED),
            EVAL_OVERRIDE_IMAGE_INDEX | EVAL_OVERRIDE_IMAGE_SPEED);
  EXPECT_TRUE(o->m_values.Has(SEQ_PARAM_IMAGE_INDEX) && o->m_values.Has(SEQ_PARAM_IMAGE_SPEED) &&
              o->m_values.Has(SEQ_PARAM_GAIN));
  EXPECT_EQ(Get(o, "gain").Number(), 0.25);
}

TEST_F(NodeFaceTest, MultiplyAndAddColours) {
  TrackEvalNode* n = NodeOf(SEQ_TRACK_GRAPHIC);
  // A number is read as alpha, red, green, blue from the top byte down: 0x40 is 64 / 255, 0xFF is
  // 1, 0x80 is 128 / 255 and 0x00 is 0. The array read back has the same order.
  Set(n, "coloradd", Value(0x40FF8000));
  EXPECT_EQ(Numbers(Get(n, "colouradd")), (std::vector<double>{0.250980406999588, 1, 0.501960813999176, 0}));
  EXPECT_TRUE(n->m_values.Has(SEQ_PARAM_COLOUR_ADD));
  Set(n, "colourmultiply", Arr({0.5, 1, 0, 0}));
  // These colours are kept as floats and not as bytes, so 0.5 comes back exactly, unlike in a
  // text-effect colour.
  EXPECT_EQ(Numbers(Get(n, "colormultiply")), (std::vector<double>{0.5, 1, 0, 0}));
  // The whole write above set the presence bit, so it is cleared first; otherwise the element
  // write could not be told apart from it.
  n->m_values.paramsSet = 0;
  Set(n, "colormultiply", Value(0.25), 0);
  EXPECT_EQ(Get(n, "colormultiply", 0).Number(), 0.25);
  EXPECT_FALSE(n->m_values.Has(SEQ_PARAM_COLOUR_MULTIPLY)) << "an element write sets no presence bit";
  Set(n, "colormultiply", Arr({2, -1, 1, 1}));
  EXPECT_EQ(Numbers(Get(n, "colormultiply")), (std::vector<double>{2, -1, 1, 1})) << "not clamped";
  struct Refusal {
    const char* property;
    Value value;
    int32_t index;
    const char* error;
  } refusals[] = {
      {"coloradd", Arr({1, 1, 1}), ARRAY_INDEX_NO_INDEX, "Invalid array passed to colorAdd property"},
      {"colourmultiply", Arr({1, 1, 1}), ARRAY_INDEX_NO_INDEX, "Invalid array passed to colorMultiply property"},
      {"coloradd", Value(1), 4, "Trying to access index 4 from an array with 4 elements"},
  };
  for (Refusal& r : refusals) {
    Set(n, r.property, r.value, r.index);
    EXPECT_NE(TakeError().find(r.error), std::string::npos) << r.property;
  }
  // Neither the short array nor the write past the end changed the colour set at the start.
  EXPECT_EQ(Numbers(Get(n, "coloradd")), (std::vector<double>{0.250980406999588, 1, 0.501960813999176, 0}));
  Get(n, "coloradd", 4);
  EXPECT_NE(TakeError().find("trying to access index 4 from an array with 4 elements"), std::string::npos);
}

TEST_F(NodeFaceTest, DrivenValuesAndLinksFollowTheTracksKind) {
  TrackEvalNode* graphic = NodeOf(SEQ_TRACK_GRAPHIC);
  TrackEvalNode* audio = NodeOf(SEQ_TRACK_AUDIO);
  TrackEvalNode* nested = NodeOf(SEQ_TRACK_SEQUENCE);
  // Both nodes get the same number, so the difference in the reads below can come only from the
  // type of their tracks.
  graphic->m_values.spriteIndex = 7;
  audio->m_values.spriteIndex = 7;
  CSequence* s = SequenceManager_CreateSequence();
  nested->m_values.sequence = s;
  nested->m_values.sequenceID = s->m_index;
  // Links the three nodes by hand: audio and nested become siblings below graphic, and both point
  // back to it. The active tracks are read by walking this list.
  graphic->m_pActiveTracks = audio;
  audio->m_pNext = nested;
  audio->m_pParent = nested->m_pParent = graphic;
  // A value reads as itself only on a node whose track drives it, and as a fixed number for "none"
  // elsewhere: -4 for an instance, -1 for the others refused here. The graphic node's parent is -1
  // because it is the top of the tree.
  struct Case {
    TrackEvalNode* node;
    const char* property;
    double reads;
  } cases[] = {
      {graphic, "spriteIndex", 7},  {audio, "spriteIndex", -1},    {graphic, "instanceID", -4},
      {graphic, "sequence", -1},    {graphic, "sequenceID", -1},   {nested, "sequenceID", double(s->m_index)},
      {graphic, "parent", -1},      {audio, "emitterIndex", 0},    {nested, "soundIndex", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.node, c.property).Number(), c.reads) << c.property;
  EXPECT_EQ(Get(nested, "sequence").Raw()->pObj, s);
  EXPECT_EQ(Get(nested, "parent").Raw()->pObj, graphic);
  EXPECT_EQ(Get(graphic, "track").Raw()->pObj, graphic->m_pTrack);
  EXPECT_EQ(Objects(Get(graphic, "activeTracks")), (std::vector<TGObjectBase*>{audio, nested}));
  EXPECT_EQ(Get(graphic, "activeTracks", 1).Raw()->pObj, nested);
  EXPECT_EQ(Objects(Get(audio, "activeTracks")), std::vector<TGObjectBase*>{});
  // The audio node has no nodes below it, so its list is empty and index 0 is out of range.
  Get(audio, "activeTracks", 0);
  EXPECT_NE(TakeError().find("trying to access index 0 from an array with 0 elements"), std::string::npos);
  // Bound but without a track, so the track getter has a null pointer to deal with.
  TrackEvalNode* loose = new TrackEvalNode();
  TrackEvalNode_InitProperties(loose);
  EXPECT_EQ(Get(loose, "track").Number(), -1);
}

TEST_F(NodeFaceTest, TextValuesLiveOnTextNodesOnly) {
  TrackEvalNode* graphic = NodeOf(SEQ_TRACK_GRAPHIC);
  // A node on another track also creates the text record, so its reads come from the track type
  // and not from a missing record: glowEnd gives 0 there although 32 is stored. The layout values
  // read -1 instead of 0.
  struct Read {
    const char* property;
    double onGraphic;
    double onText;  // a new text node's value
  } reads[] = {{"frameSizeX", -1, 0},    {"lineSpacing", -1, 0}, {"thickness", 0, 0},
               {"glowEnd", 0, 32},       {"outlineDist", 0, 1},  {"effectsEnabled", 0, 0},
               {"shadowOffsetY", 0, 0}};
  TrackEvalNode* text = NodeOf(SEQ_TRACK_TEXT);
  for (const Read& r : reads) {
    EXPECT_EQ(Get(graphic, r.property).Number(), r.onGraphic) << r.property;
    EXPECT_EQ(Get(text, r.property).Number(), r.onText) << r.property;
  }
  EXPECT_EQ(Numbers(Get(graphic, "coreColour")), (std::vector<double>{0, 0, 0, 0}));
  // Index 7 is past the four components, yet it reads 0 without an error. The check for no error a
  // few lines below covers this read too.
  EXPECT_EQ(Get(graphic, "coreColour", 7).Number(), 0);
  EXPECT_EQ(Numbers(Get(text, "shadowColour")), (std::vector<double>{1, 0, 0, 0}));
  Set(graphic, "thickness", Value(5));
  // Three elements would be refused on a text node. Here the track type is looked at first, so not
  // even the array's length is checked.
  Set(graphic, "glowColour", Arr({1, 1, 1}));
  Set(graphic, "effectsEnabled", Value(1));
  EXPECT_EQ(TakeError(), "") << "writes on other nodes are ignored silently";
  EXPECT_EQ(graphic->m_values.paramsSet, 0u);
  // The index check still comes first, on a node of any type.
  Get(graphic, "thickness", 0);
  EXPECT_NE(TakeError().find("trying to index a property which is not an array"), std::string::npos);

  Set(text, "coreColour", Value(0x40FF8000));
  EXPECT_EQ(Numbers(Get(text, "coreColor")), (std::vector<double>{0.250980406999588, 1, 0.501960813999176, 0}));
  // The alpha 0x40 is kept apart, so the word holds just the three colour bytes: red 0xFF lowest,
  // then 0x80, then 0x00.
  EXPECT_EQ(text->m_values.textEffects->coreColour, 0x0080FFu);
  Set(text, "glowColor", Value(0.5), 2);
  // Green is stored as byte 127, from 0.5 * 255 cut, and reads back as 127 / 255.
  EXPECT_EQ(Get(text, "glowColour", 2).Number(), 0.49803921580314636);
  Set(text, "outlineColour", Value(1.5), 1);
  // The low byte is red. 1.5 * 255 is cut to 382, and 382 - 256 = 126.
  EXPECT_EQ(text->m_values.textEffects->outlineColour & 255u, 126u);
  Set(text, "shadowColour", Arr({0.5, 1, 0, 1}));
  EXPECT_EQ(text->m_values.textEffects->shadowColour, 0xFF00FFu);
  // Alpha has its own float and does not go through a byte, so 0.5 returns exactly, where a colour
  // component would lose a little.
  EXPECT_EQ(Get(text, "shadowColour", 0).Number(), 0.5);
  struct Refusal {
    const char* property;
    Value value;
    int32_t index;
    const char* error;
  } refusals[] = {
      {"coreColour", Arr({1, 1, 1}), ARRAY_INDEX_NO_INDEX, "Invalid array passed to coreColour property"},
      {"glowColor", Value(3), ARRAY_INDEX_NO_INDEX, ""},
      {"outlineColor", Arr({}), ARRAY_INDEX_NO_INDEX, "Invalid array passed to outlineColour property"},
      {"shadowColour", Value(1), 4, "Trying to access index 4 from an array with 4 elements"},
  };
  for (Refusal& r : refusals) {
    Set(text, r.property, r.value, r.index);
    const std::string error = TakeError();
    if (*r.error) {
      EXPECT_NE(error.find(r.error), std::string::npos) << r.property;
    } else {
      EXPECT_EQ(error, "") << r.property;
    }
  }
  // The write to index 4 must not have reached the word, which is still full red and full blue.
  EXPECT_EQ(text->m_values.textEffects->shadowColour, 0xFF00FFu);
  Set(text, "frameSizeY", Value(64));
  Set(text, "thickness", Value(2));
  Set(text, "effectsEnabled", Value(1));
  EXPECT_EQ(Get(text, "frameSizeY").Number(), 64);
  EXPECT_EQ(Get(text, "effectsEnabled").Number(), 1);
  // The outline colour was written only by one element and by a refused array, yet its bit is set.
  // This differs from colormultiply, where an element write leaves the presence bits alone.
  for (int32_t bit : {SEQ_PARAM_FRAME_SIZE, SEQ_PARAM_THICKNESS, SEQ_PARAM_CORE_COLOUR, SEQ_PARAM_GLOW_COLOUR,
                      SEQ_PARAM_OUTLINE_COLOUR, SEQ_PARAM_SHADOW_COLOUR})
    EXPECT_TRUE(text->m_values.Has(bit)) << bit;
  // A setter makes a missing record again, also for a refused colour.
  text->FreeTextEffects();
  // With no record to read, the getter gives 0, and it does not make a new record, as a setter
  // would. The 32 after the refused write is the creation value of a fresh record.
  EXPECT_EQ(Get(text, "glowEnd").Number(), 0);
  Set(text, "glowColour", Arr({1}));
  EXPECT_NE(TakeError().find("Invalid array passed to glowColour property"), std::string::npos);
  EXPECT_EQ(Get(text, "glowEnd").Number(), 32);
}

// ---------------------------------------------------------------------------
// Every property of every class, every kind of value, with and without an
// element index: refusals are errors, never crashes (run under the
// sanitizers too).

TEST_F(FaceTest, EveryPropertyTakesEveryValueKindWithoutHarm) {
  std::vector<TGObjectBase*> objects;
  // Not every code has all four kinds of object. The create functions return null for the ones
  // that do not exist, and those are left out.
  for (int32_t code = 1; code <= 19; ++code) {
    if (CSequenceBaseTrack* t = SequenceTrack_Create(code)) objects.push_back(t);
    if (CKeyframeBase* k = Keyframe_Create(code)) objects.push_back(k);
    if (CTrackKeyBase* key = TrackKey_Create(code)) objects.push_back(key);
    if (CKeyFrameStoreBase* store = KeyframeStore_Create(code)) objects.push_back(store);
  }
  CSequence* sequence = SequenceManager_CreateSequence();
  objects.push_back(sequence);
  objects.push_back(SequenceManager_CreateInstance());
  CAnimCurve* curve = AnimCurve_Create();
  objects.push_back(curve);
  objects.push_back(new CAnimCurveChannel());
  objects.push_back(new CCurvePoint());
  for (int32_t code : {SEQ_TRACK_GRAPHIC, SEQ_TRACK_TEXT, SEQ_TRACK_SEQUENCE}) {
    auto* node = new TrackEvalNode();
    TrackEvalNode_InitProperties(node);
    // Graphic, text and sequence tracks make the getters take different paths, as they answer by
    // track type.
    node->m_pTrack = SequenceTrack_Create(code);
    objects.push_back(node);
    objects.push_back(new TrackEvalNode());  // not bound: a plain struct
  }
  // Each name is tried on each object, whether or not its class has such a property, so names a
  // class does not know are covered too.
  const char* const properties[] = {
      "type", "name", "subType", "traits", "tracks", "visible", "enabled", "linked", "linkedTrack", "keyframes",
      "interpolation", "mask", "subject", "frame", "length", "stretch", "disabled", "channels", "channel",
      "spriteIndex", "soundIndex", "emitterIndex", "playbackMode", "value", "curve", "color", "colour",
      "sequence", "imageIndex", "objectIndex", "text", "wrap", "alignmentV", "alignmentH", "fontIndex",
      "particleSystemIndex", "events", "headPosition", "headDirection", "speedScale", "volume", "paused",
      "finished", "activeTracks", "elementID", "async_load", "event_data", "loopmode", "playbackSpeed",
      "playbackSpeedType", "xorigin", "yorigin", "messageEventKeyframes", "momentKeyframes", "points",
      "iterations", "posx", "posy", "rotation", "scalex", "scaley", "gain", "pitch", "falloff", "imageindex",
      "imagespeed", "matrix", "colormultiply", "colourmultiply", "coloradd", "colouradd", "instanceID",
      "sequenceID", "frameSizeX", "frameSizeY", "characterSpacing", "lineSpacing", "paragraphSpacing",
      "thickness", "coreColor", "coreColour", "glowStart", "glowEnd", "glowColor", "glowColour", "outlineDist",
      "outlineColor", "outlineColour", "shadowSoftness", "shadowOffsetX", "shadowOffsetY", "shadowColor",
      "shadowColour", "effectsEnabled", "glowEnabled", "outlineEnabled", "dropShadowEnabled", "track",
      "parent"};
  // Besides the whole property: the first element, the last of a four-element colour, one past a
  // colour but inside a matrix, and a negative index.
  const int32_t indexes[] = {ARRAY_INDEX_NO_INDEX, 0, 3, 7, -1};
  for (TGObjectBase* object : objects) {
    // Built anew for each object because several values refer to the object itself and would make
    // loops if accepted. The track, key and keyframe are new each time as well, since an accepted
    // write may link them into the object.
    const std::vector<Value> values = {
        Value(),
        Value(2.5),
        Value(-7),
        Value::Int64(int64_t(1) << 40),
        Value::Bool(true),
        Value("position"),
        Value(std::nan("")),
        Arr({}),
        Arr({0.25, 0.5, 1, 2}),
        Arr({Obj(object), Value(5), Value("x")}),
        Arr({Obj(object)}),
        Obj(object),
        Obj(nullptr),
        Obj(curve),
        Obj(sequence),
        Obj(SequenceTrack_Create(SEQ_TRACK_CLIPMASK_MASK)),
        Obj(TrackKey_Create(SEQ_TRACK_REAL)),
        Obj(Keyframe_Create(SEQ_TRACK_GRAPHIC)),
    };
    for (const char* property : properties) {
      for (int32_t index : indexes) {
        for (const Value& v : values) {
          Set(object, property, v, index);
          // Reading straight after each write goes over whatever state the write left, and nothing
          // is reset in between, so later writes meet the results of earlier ones.
          Get(object, property, index);
        }
      }
    }
  }
  // Many of the combinations are refused, so errors are expected and their text is dropped unread.
  m_errors.Clear();
  // There is no value to compare: getting here without a crash is the result.
  SUCCEED();
}

}  // namespace
}  // namespace sequence_faces_test
