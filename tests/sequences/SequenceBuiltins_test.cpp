// The sequence, track, keyframe and animation-curve built-ins, called by name
// through the registry: one row per case with the exact message it raises.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Function/Function_Resource.h"
#include "Object/Object_Class.h"
#include "Support/Support_Data_Structures.h"
#include "functions/BuiltinFixture.h"
#include "sequences/SequenceFixtures.h"

namespace sequence_builtins_test {
namespace {

using builtintest::Value;
using sequencefixtures::SequenceTest;

// Wraps an engine object in a Value through its raw RValue, so structs can sit in the same
// argument lists as numbers and text.
Value Obj(TGObjectBase* object) {
  Value v;
  RValue_InitObject(v.Raw(), object);
  return v;
}

// One call's return value together with the error text it raised. Both are kept because a built-in
// that raises an error still returns a number, and the cases check the two side by side.
struct Outcome {
  Value result;
  std::string errors;
};

// Shared base of the tests here: it registers the built-ins, calls them by name, and builds the
// keyframed tracks that several cases need.
class BuiltinTest : public SequenceTest {
 protected:
  // The base fixture is set up first. The function-local static then makes registration run once
  // per process, however many tests use the fixture; the lambda returns a bool only so that the
  // static has something to hold.
  void SetUp() override {
    SequenceTest::SetUp();
    static const bool registered = [] {
      ResourceSequence_RegisterFunctions();
      return true;
    }();
    (void)registered;
  }
  // sequence_track_get_keyframe answers with a ds_map that no test destroys itself, so the data
  // structures are released here, before the base fixture is torn down.
  void TearDown() override {
    Ds_FreeAll();
    SequenceTest::TearDown();
  }
  // Runs a built-in through the registry and keeps only its result and error text. Plain numbers
  // in a braced argument list convert to Value, as in {Obj(x), 3, 5}.
  static Outcome Call(const char* name, const std::vector<Value>& args) {
    builtintest::CallResult r = builtintest::Call(name, args);
    return {r.result, r.errors};
  }
  // The keys and values of a ds_map, by key.
  static std::map<std::string, Value> MapOf(int32_t index) {
    std::map<std::string, Value> out;
    CDS_Map* map = DsMap_Get(index);
    // An index without a map gives an empty result, so a failed call shows up as a wrong size or
    // missing keys in the caller's checks, not as a null dereference.
    if (!map) return out;
    // The map has no indexed access here: each key found is the cursor for the next FindNext, and
    // a null key ends the walk.
    for (const RValue* key = map->FindFirst(); key; key = map->FindNext(key)) {
      Value v;
      RValue_Assign(v.Raw(), &map->Find(key)->m_value);
      // Keys are stored by their text, which lets tests look entries up by name and makes the
      // ds_map's own order irrelevant.
      out[RValue_GetCString(key)] = v;
    }
    return out;
  }
  // A track of the type with one keyframe at `frame` holding `key` (none
  // for null) on channel 0.
  static CSequenceBaseTrack* TrackWithKey(int32_t type, CTrackKeyBase* key, float frame = 4) {
    CSequenceBaseTrack* t = SequenceTrack_Create(type);
    // The channel map is built first and handed over with the keyframe; nothing here deletes it.
    // With a null key it stays empty, which gives a keyframe that exists but has nothing to
    // describe.
    auto* channels = new ChannelMap(1);
    if (key) channels->Insert(0, key);
    // The arguments after the frame are length 2, stretch on and disabled off;
    // KeyframeDescriptions reads these same values back as 2, 1 and 0.
    t->GetKeyframeStore()->AddKeyframe(frame, 2, true, false, channels);
    return t;
  }
};

// Each row calls a built-in with a count it does not accept and expects both its message and the
// result set before the arguments were checked. That preset is 0 for the two exists tests, the
// keyframe count and the sub-track list, and -1 for the rest. Some messages spell the function
// differently from its registered name, for example sequencetrack_new() for sequence_track_new, so
// the error column can't be derived from the name column.
TEST_F(BuiltinTest, WrongArgumentCountsKeepThePresetResult) {
  struct Case {
    const char* name;
    int32_t argc;
    const char* error;
    double preset;
  } cases[] = {
      {"sequence_destroy", 0, "sequence_destroy() - requires a sequence ID or object", -1},
      {"sequence_exists", 2, "sequence_exists() - requires a sequence ID or struct", 0},
      {"sequence_get", 0, "sequence_get() - requires a sequence ID", -1},
      {"sequence_get_name", 2, "sequence_get_name() - wrong number of arguments", -1},
      {"sequence_get_length", 0, "sequence_get_length() - wrong number of arguments", -1},
      {"sequence_get_fps", 0, "sequence_get_fps() - wrong number of arguments", -1},
      {"sequence_get_loopmode", 0, "sequence_get_loopmode() - wrong number of arguments", -1},
      {"sequence_get_tracks", 0, "sequence_get_tracks() - wrong number of arguments", -1},
      {"sequence_get_objects", 0, "sequence_get_objects() - wrong number of arguments", -1},
      {"sequence_name", 1, "sequence_name() - wrong number of arguments", -1},
      {"sequence_length", 3, "sequence_length() - wrong number of arguments", -1},
      {"sequence_fps", 1, "sequence_fps() - wrong number of arguments", -1},
      {"sequence_loopmode", 1, "sequence_loopmode() - wrong number of arguments", -1},
      {"sequence_instance_override_object", 2, "sequence_instance_override_object() - wrong number of arguments",
       -1},
      {"sequence_track_new", 0, "sequencetrack_new() - requires a type parameter", -1},
      {"sequence_keyframe_new", 2, "sequencekeyframe_new() - requires a type parameter", -1},
      {"sequence_keyframedata_new", 0, "sequencekeyframedata_new() - requires a type parameter", -1},
      {"sequence_track_get_name", 0, "sequence_track_get_name() - wrong number of arguments", -1},
      {"sequence_track_get_type", 2, "sequence_track_get_type() - wrong number of arguments", -1},
      {"sequence_track_get_animcurves", 0, "sequence_track_get_animcurves() - wrong number of arguments", -1},
      {"sequence_track_get_numkeyframes", 0, "sequence_track_get_numkeyframes() - wrong number of arguments", 0},
      {"sequence_track_get_tracks", 0, "sequence_track_get_tracks() - wrong number of arguments", 0},
      {"sequence_track_get_keyframe", 1, "sequence_track_get_keyframe() - wrong number of arguments", -1},
      {"animcurve_destroy", 0, "animcurve_destroy() - requires a curve ID or object", -1},
      {"animcurve_exists", 0, "animcurve_exists() - requires an animcurve ID or struct", 0},
      {"animcurve_get", 2, "animcurve_get() - requires a curve ID", -1},
      {"animcurve_get_channel", 1, "animcurve_get_channel() - wrong number of arguments", -1},
      {"animcurve_get_channel_index", 3, "animcurve_get_channel_index() - wrong number of arguments", -1},
      {"animcurve_channel_evaluate", 1, "animcurvechannel_evaluate() - wrong number of arguments", -1},
  };
  for (const Case& c : cases) {
    // Every argument is the number 0, because only the count is under test; an argc of 0 gives an
    // empty list.
    const Outcome out = Call(c.name, std::vector<Value>(size_t(c.argc), Value(0)));
    // A substring search, so text around the message does not matter; the full error text is
    // printed on failure.
    EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.name << ": " << out.errors;
    EXPECT_EQ(out.result.Number(), c.preset) << c.name;
  }
}

// The three constructors accept different sets of type codes, so each has its own rows. Code 19
// makes a track but neither a keyframe nor keyframe data; code 15 is refused as a track yet makes
// keyframe data.
TEST_F(BuiltinTest, ConstructorsRefuseCodesWithoutAClass) {
  struct Case {
    const char* name;
    int32_t code;
    const char* error;      // "" when made
    const char* className;  // of the made object
  } cases[] = {
      {"sequence_track_new", 12, "Unsupported track type", ""},
      {"sequence_track_new", 15, "Unsupported track type", ""},
      {"sequence_track_new", 3, "", "SequenceRealTrack"},
      {"sequence_track_new", 4, "", "SequenceColourTrack"},
      {"sequence_track_new", 8, "", "SequenceClipMaskTrack"},
      {"sequence_track_new", 19, "", "SequenceAudioEffectTrack"},
      {"sequence_track_new", 13, "", "SequenceTrack"},
      {"sequence_keyframe_new", 19, "Unsupported keyframe type", ""},
      {"sequence_keyframe_new", 11, "Unsupported keyframe type", ""},
      {"sequence_keyframe_new", 16, "", "SequenceKeyframe"},
      {"sequence_keyframedata_new", 19, "Unsupported keyframe type", ""},
      {"sequence_keyframedata_new", 12, "Unsupported keyframe type", ""},
      {"sequence_keyframedata_new", 15, "", "SequenceMessageEventKeyframeData"},
      {"sequence_keyframedata_new", 16, "", "SequenceKeyframeData"},
  };
  for (const Case& c : cases) {
    const Outcome out = Call(c.name, {Value(c.code)});
    // An empty error column marks a row that must succeed; a refused code must return -1 and skips
    // the object checks below.
    if (*c.error) {
      EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.name << " " << c.code << ": " << out.errors;
      EXPECT_EQ(out.result.Number(), -1) << c.name << " " << c.code;
      continue;
    }
    EXPECT_EQ(out.errors, "") << c.name << " " << c.code;
    // This must be an ASSERT: the next line follows pObj, which is only meaningful when the result
    // really is an object.
    ASSERT_EQ(out.result.Kind(), uint32_t(VALUE_OBJECT)) << c.name << " " << c.code;
    EXPECT_STREQ(out.result.Raw()->pObj->m_pClassName, c.className) << c.name << " " << c.code;
  }
  // These constructors take no type code, so an empty argument list is the right count for them.
  for (const char* name : {"animcurve_channel_new", "animcurve_point_new", "animcurve_create", "sequence_create"})
    EXPECT_EQ(Call(name, {}).result.Kind(), uint32_t(VALUE_OBJECT)) << name;
}

// The rows run in order against the same two sequences, and later rows rely on earlier ones: a
// setter row is followed by a getter row that reads its effect, and the destroy near the end
// changes what the last lookups find. Inserting or moving a row can break others.
TEST_F(BuiltinTest, SequenceFieldsAndLookups) {
  CSequence* s = SequenceManager_CreateSequence();
  CSequence* fromFile = SequenceManager_CreateSequence();
  // Marks the sequence as loaded from the game's data, which is what makes sequence_destroy refuse
  // it below.
  fromFile->m_fromDataFile = true;
  // Gives s the name that the text lookups in the table use.
  Call("sequence_name", {Obj(s), Value("intro")});
  // Setters return -1 even when they succeed, so their effect shows only in the next getter.
  // Length -3 is stored as 0 and 2.9 as 2; speed -1 becomes 0, while 12.5 keeps its fraction. An
  // unknown name makes sequence_get_length return -1 silently, but an unknown index also raises an
  // error. sequence_exists answers 0 for a name, even one that other calls resolve.
  struct Case {
    const char* name;
    std::vector<Value> args;
    double result;  // a number result, else NaN-free text checked below
    const char* error;
  } cases[] = {
      {"sequence_length", {Obj(s), Value(-3)}, -1, ""},
      {"sequence_get_length", {Value("intro")}, 0, ""},
      {"sequence_length", {Value(s->m_index), Value(2.9)}, -1, ""},
      {"sequence_get_length", {Obj(s)}, 2, ""},
      {"sequence_fps", {Obj(s), Value(-1)}, -1, ""},
      {"sequence_get_fps", {Obj(s)}, 0, ""},
      {"sequence_fps", {Obj(s), Value(12.5)}, -1, ""},
      {"sequence_get_fps", {Obj(s)}, 12.5, ""},
      {"sequence_loopmode", {Obj(s), Value(2)}, -1, ""},
      {"sequence_get_loopmode", {Value("intro")}, 2, ""},
      {"sequence_get_length", {Value("outro")}, -1, ""},
      {"sequence_get_length", {Value(40)}, -1, "sequence_get_length"},
      {"sequence_exists", {Obj(s)}, 1, ""},
      {"sequence_exists", {Value("intro")}, 0, ""},
      {"sequence_exists", {Value(40)}, 0, ""},
      {"sequence_exists", {Obj(SequenceTrack_Create(SEQ_TRACK_GROUP))}, 0, ""},
      {"sequence_destroy", {Obj(fromFile)}, -1, "sequence_destroy() - can't delete a sequence created in the IDE"},
      {"sequence_destroy", {Value("outro")}, -1, "sequence_destroy() - specified sequence not valid"},
      {"sequence_destroy", {Value("intro")}, -1, ""},
      {"sequence_exists", {Obj(s)}, 0, ""},
      {"sequence_get", {Value("intro")}, -1, "sequence_get() - specified sequence not valid"},
      {"sequence_exists", {Obj(fromFile)}, 1, ""},
  };
  for (const Case& c : cases) {
    const Outcome out = Call(c.name, c.args);
    EXPECT_EQ(out.result.Number(), c.result) << c.name;
    if (*c.error) {
      EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.name << ": " << out.errors;
    } else {
      EXPECT_EQ(out.errors, "") << c.name;
    }
  }
  // The table has already destroyed s, and sequence_exists says so, yet its struct still answers
  // with its name when passed directly.
  EXPECT_EQ(Call("sequence_get_name", {Obj(s)}).result.Text(), "intro");
  EXPECT_EQ(Call("sequence_get_name", {Obj(fromFile)}).result.Text(), "");
  // Looking up by index returns the very same object, not a copy.
  EXPECT_EQ(Call("sequence_get", {Value(fromFile->m_index)}).result.Raw()->pObj, fromFile);
}

// Builds two root tracks, with an instance track nested under one of them, then checks the order
// of the lists, the nested search for objects, and the answers for a track that does not exist.
TEST_F(BuiltinTest, TrackListsAndObjects) {
  CSequence* s = SequenceManager_CreateSequence();
  CSequenceBaseTrack* a = SequenceTrack_Create(SEQ_TRACK_GROUP);
  CSequenceBaseTrack* b = SequenceTrack_Create(SEQ_TRACK_GROUP);
  auto* key = static_cast<CInstanceTrackKey*>(TrackKey_Create(SEQ_TRACK_INSTANCE));
  key->m_objectIndex = 3;
  CSequenceBaseTrack* instances = TrackWithKey(SEQ_TRACK_INSTANCE, key);
  // Each push goes to the front, so after a and then b the list reads b, a; the element checks
  // below depend on that.
  s->PushFrontTrack(a);
  s->PushFrontTrack(b);
  // The instance track sits one level down, so sequence_get_objects finds object 3 only if it
  // descends into sub-tracks.
  a->PushFrontSubTrack(instances);
  const Value tracks = Call("sequence_get_tracks", {Obj(s)}).result;
  ASSERT_EQ(tracks.Kind(), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(tracks.Raw()->pRefArray->m_length, 2);
  EXPECT_EQ(tracks.Raw()->pRefArray->m_pElements[0].val, b->m_trackId);
  EXPECT_EQ(tracks.Raw()->pRefArray->m_pElements[1].val, a->m_trackId);
  // Here the track is named by its id; further down the same family of calls is given the struct,
  // and both forms must work.
  const Value subs = Call("sequence_track_get_tracks", {Value(a->m_trackId)}).result;
  ASSERT_EQ(subs.Kind(), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(subs.Raw()->pRefArray->m_pElements[0].val, instances->m_trackId);
  const Value objects = Call("sequence_get_objects", {Obj(s)}).result;
  ASSERT_EQ(objects.Kind(), uint32_t(VALUE_ARRAY));
  ASSERT_EQ(objects.Raw()->pRefArray->m_length, 1);
  const RValue* ref = &objects.Raw()->pRefArray->m_pElements[0];
  // Objects are returned as typed references, not bare numbers: the type and the index are read
  // separately, and the index is the 3 stored in the key.
  EXPECT_EQ(RValue_GetKind(ref), uint32_t(VALUE_REF));
  EXPECT_EQ(RValue_RefType(ref), 0x1000000);
  EXPECT_EQ(RValue_RefIndex(ref), 3);

  // An id of 1048576, far above what the few tracks made here use. The calls then return the same
  // values as for a wrong argument count: the number 0 for the sub-tracks, not an empty array, 0
  // for the keyframe count and -1 for the name.
  const int32_t missing = 1 << 20;
  EXPECT_EQ(Call("sequence_track_get_tracks", {Value(missing)}).result.Number(), 0);
  EXPECT_EQ(Call("sequence_track_get_numkeyframes", {Value(missing)}).result.Number(), 0);
  EXPECT_EQ(Call("sequence_track_get_name", {Value(missing)}).result.Number(), -1);
  EXPECT_EQ(Call("sequence_track_get_numkeyframes", {Obj(instances)}).result.Number(), 1);
  EXPECT_EQ(Call("sequence_track_get_type", {Obj(instances)}).result.Number(), SEQ_TRACK_INSTANCE);
}

// A described keyframe comes back as the index of a new ds_map: four entries common to every kind,
// plus those specific to the key's type.
TEST_F(BuiltinTest, KeyframeDescriptions) {
  auto* nested = static_cast<CSequenceTrackKey*>(TrackKey_Create(SEQ_TRACK_SEQUENCE));
  nested->m_sequenceIndex = 6;
  auto* text = static_cast<CStringTrackKey*>(TrackKey_Create(SEQ_TRACK_STRING));
  text->m_pValue = Sequence_CopyText("hello");
  CAnimCurve* curve = AnimCurve_Create();
  auto* real = static_cast<CRealTrackKey*>(TrackKey_Create(SEQ_TRACK_REAL));
  // 0.5 is exact in both float and double, so the strict comparison further down holds; a value
  // such as 0.1 would not survive it.
  real->m_value = 0.5f;
  real->m_curveIndex = curve->m_index;
  CSequenceBaseTrack* sequenceTrack = TrackWithKey(SEQ_TRACK_SEQUENCE, nested);
  const int32_t described = int32_t(Call("sequence_track_get_keyframe", {Obj(sequenceTrack), Value(0)}).result.Number());
  std::map<std::string, Value> map = MapOf(described);
  // Key, length, stretch and disabled, plus sequence_index for this type. The exact size also
  // catches an extra entry, which the lookups below would miss.
  ASSERT_EQ(map.size(), 5u);
  EXPECT_EQ(map["key"].Number(), 4);
  EXPECT_EQ(map["length"].Number(), 2);
  EXPECT_EQ(map["stretch"].Number(), 1);
  EXPECT_EQ(map["disabled"].Number(), 0);
  EXPECT_EQ(map["sequence_index"].Number(), 6);
  map = MapOf(int32_t(Call("sequence_track_get_keyframe", {Obj(TrackWithKey(SEQ_TRACK_STRING, text)), Value(0)})
                          .result.Number()));
  EXPECT_EQ(map["value"].Text(), "hello");
  map = MapOf(int32_t(Call("sequence_track_get_keyframe", {Obj(TrackWithKey(SEQ_TRACK_REAL, real)), Value(0)})
                          .result.Number()));
  EXPECT_EQ(map["value"].Number(), 0.5);
  EXPECT_EQ(map["curve_index"].Number(), curve->m_index);

  // Requests with nothing to describe return -1 without an error. sequenceTrack has a single
  // keyframe, so index 1 is already out of range.
  struct Case {
    const char* what;
    CSequenceBaseTrack* track;
    int32_t index;
  } unanswered[] = {
      {"a sprite-frames track", TrackWithKey(SEQ_TRACK_SPRITEFRAMES, TrackKey_Create(SEQ_TRACK_SPRITEFRAMES)), 0},
      {"a keyframe without a key", TrackWithKey(SEQ_TRACK_GRAPHIC, nullptr), 0},
      {"an index past the keyframes", sequenceTrack, 1},
      {"a negative index", sequenceTrack, -1},
      {"a group track", SequenceTrack_Create(SEQ_TRACK_GROUP), 0},
  };
  for (const Case& c : unanswered) {
    const Outcome out = Call("sequence_track_get_keyframe", {Obj(c.track), Value(c.index)});
    EXPECT_EQ(out.result.Number(), -1) << c.what;
    EXPECT_EQ(out.errors, "") << c.what;
  }
}

// Like the sequence table, these rows share state and run in order: curve is destroyed near the
// end, and the exists row after it depends on that.
TEST_F(BuiltinTest, CurvesAndChannels) {
  CAnimCurve* curve = AnimCurve_Create();
  CAnimCurve* fromFile = AnimCurve_Create();
  fromFile->m_fromDataFile = true;
  CAnimCurveChannel* channels[2] = {new CAnimCurveChannel(), new CAnimCurveChannel()};
  // Only the second channel is named, so looking up "alpha" must give index 1.
  channels[1]->m_pName = Sequence_CopyText("alpha");
  CCurvePoint* points[2] = {new CCurvePoint(), new CCurvePoint()};
  // The curve reaches 8 at position 1. Evaluating at 0.25 gives 2, a quarter of the way up a
  // straight line from 0, and evaluating at 2, past the last point, holds the final 8.
  points[1]->m_posx = 1;
  points[1]->m_value = 8;
  channels[0]->SetPoints(points, 2);
  curve->SetChannels(channels, 2);
  // A result of -2 is a marker for the loop, not a value the built-ins return. A channel index out
  // of range raises an error, while an unknown channel name, or a curve index that does not exist,
  // just gives -1.
  struct Case {
    const char* name;
    std::vector<Value> args;
    double result;  // -2: the result is a struct
    const char* error;
  } cases[] = {
      {"animcurve_get_channel", {Obj(curve), Value(5)}, -1,
       "animcurve_get_channel() - specified channel index out of range"},
      {"animcurve_get_channel", {Obj(curve), Value("beta")}, -1, ""},
      {"animcurve_get_channel", {Obj(curve), Value("alpha")}, -2, ""},
      {"animcurve_get_channel", {Value(curve->m_index), Value(0)}, -2, ""},
      {"animcurve_get_channel", {Value(40), Value(0)}, -1, ""},
      {"animcurve_get_channel", {Obj(channels[0]), Value(0)}, -1,
       "animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)"},
      {"animcurve_get_channel_index", {Obj(curve), Value("alpha")}, 1, ""},
      {"animcurve_get_channel_index", {Obj(curve), Value("beta")}, -1, ""},
      {"animcurve_get_channel_index", {Obj(curve), Value(1)}, -1,
       "animcurve_get_channel_index() - second parameter must be channel name"},
      {"animcurve_get_channel_index", {Obj(channels[0]), Value("alpha")}, -1,
       "animcurve_get_channel_index() - specified curve not valid"},
      {"animcurve_channel_evaluate", {Obj(channels[0]), Value(0.25)}, 2, ""},
      {"animcurve_channel_evaluate", {Obj(channels[0]), Value(2)}, 8, ""},
      {"animcurve_channel_evaluate", {Obj(curve), Value(2)}, -1,
       "animcurvechannel_evaluate() - first parameter is not valid animation curve channel"},
      {"animcurve_exists", {Obj(curve)}, 1, ""},
      {"animcurve_exists", {Value(curve->m_index)}, 1, ""},
      {"animcurve_exists", {Value("curve")}, 0, ""},
      {"animcurve_destroy", {Obj(fromFile)}, -1, "animcurve_destroy() - can't delete a curve created in the IDE"},
      {"animcurve_destroy", {Obj(channels[0])}, -1, "animcurve_destroy() - specified curve not valid"},
      {"animcurve_get", {Obj(fromFile)}, -2, ""},
      {"animcurve_destroy", {Obj(curve)}, -1, ""},
      {"animcurve_exists", {Obj(curve)}, 0, ""},
      {"animcurve_get", {Obj(channels[1])}, -1, "animcurve_get() - specified curve not valid"},
  };
  for (const Case& c : cases) {
    const Outcome out = Call(c.name, c.args);
    // Struct results can't be compared as numbers, so these rows check only the kind.
    if (c.result == -2) {
      EXPECT_EQ(out.result.Kind(), uint32_t(VALUE_OBJECT)) << c.name;
    } else {
      EXPECT_EQ(out.result.Number(), c.result) << c.name;
    }
    if (*c.error) {
      EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.name << ": " << out.errors;
    } else {
      EXPECT_EQ(out.errors, "") << c.name;
    }
  }
}

TEST_F(BuiltinTest, OverrideObjectWantsASequenceInstance) {
  // A sequence is an object too, but not an instance of one, so the type check must refuse it.
  const Outcome out = Call("sequence_instance_override_object", {Obj(SequenceManager_CreateSequence()), 0, 0});
  EXPECT_NE(out.errors.find("sequence_instance_override_object() - specified sequence instance is not valid"),
            std::string::npos)
      << out.errors;
  // An instance whose sequence no longer exists: nothing happens.
  EXPECT_EQ(Call("sequence_instance_override_object", {Obj(SequenceManager_CreateInstance()), 0, 0}).errors, "");

  // Before the first update: the key of object 3 gets a record naming the
  // replacement object 5, which that update creates instead.
  CSequence* s = SequenceManager_CreateSequence();
  auto* key = static_cast<CInstanceTrackKey*>(TrackKey_Create(SEQ_TRACK_INSTANCE));
  key->m_objectIndex = 3;
  s->PushFrontTrack(TrackWithKey(SEQ_TRACK_INSTANCE, key));
  CSequenceInstance* instance = SequenceManager_CreateInstance();
  // The instance finds its tracks through this index; without it the call would do nothing, as in
  // the case above.
  instance->m_sequenceIndex = s->m_index;
  const int32_t savedCount = g_ObjectCount;
  g_ObjectCount = 8;  // object indexes are read strictly against the table's size
  const Outcome overridden = Call("sequence_instance_override_object", {Obj(instance), 3, 5});
  // Restored straight after the call, before any check: a failing ASSERT leaves the test at once
  // and would carry the changed count into later tests. While it is 8, both 3 and 5 are valid
  // indexes.
  g_ObjectCount = savedCount;
  EXPECT_EQ(overridden.errors, "");
  EXPECT_EQ(g_SequenceTrackPath.count, 0) << "the walk's path is popped";
  // Exactly one record, since the sequence holds a single instance key.
  ASSERT_EQ(instance->m_instanceTable.Count(), 1);
  for (const auto& entry : instance->m_instanceTable) {
    EXPECT_EQ(entry.value.key, key);
    EXPECT_EQ(entry.value.objectIndex, 5);
    // -1 because no update has run, so no instance has been created for the key yet.
    EXPECT_EQ(entry.value.instanceId, -1);
  }
}

}  // namespace
}  // namespace sequence_builtins_test
