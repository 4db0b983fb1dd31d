// The sequence element built-ins, called through the registry by name on a
// current room with two named layers, with a fake sequence manager that holds
// a sequence of 60 frames and one of 10 and logs the instance events.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Layer.h"
#include "Room/Room_Class.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "functions/BuiltinFixture.h"
#include "support/CaptureConsoles.h"
#include "support/FakeSequences.h"
#include "support/RoomFixtures.h"

namespace {

using builtintest::Value;
using fakesequences::FakeSequences;
using Event = FakeSequences::Event;

// Calls the sequence element built-ins by name and compares the result, the console text and the
// stored state with what is expected. Run makes a call and catches both consoles; Num also demands
// a number and silence. Tests then reach behind the built-ins with Element and InstanceOf to read
// or plant element and instance fields. An element holds position, angle and scale itself, while
// playback state sits in its sequence instance, and that split decides which calls still work on
// an element without an instance. A derived fixture adds a second room to tell the target room
// from the current one.
constexpr double kSeqNaN = std::numeric_limits<double>::quiet_NaN();

// What a call gave and printed: run-time errors reach the output console,
// the built-ins' own messages the debug console.
struct SeqOutcome {
  Value result;
  std::string errors;
  std::string debug;
};

// Points the two global consoles at its own text buffers and puts the old ones back when it ends.
// Objects of this type must end in the reverse order of their creation, as scoping gives them;
// otherwise a global could be left pointing at a buffer that is gone. The captured text has to be
// copied out before the scope closes.
class SplitConsoles {
 public:
  SplitConsoles() : m_output(g_pOutputConsole), m_debug(g_pDebugConsole) {
    g_pOutputConsole = &errors;
    g_pDebugConsole = &debug;
  }
  ~SplitConsoles() {
    g_pOutputConsole = m_output;
    g_pDebugConsole = m_debug;
  }
  SplitConsoles(const SplitConsoles&) = delete;
  SplitConsoles& operator=(const SplitConsoles&) = delete;

  TextConsole errors;
  TextConsole debug;

 private:
  tagIConsole* m_output;
  tagIConsole* m_debug;
};

Value Ref(const char* kind, int32_t index) {
  Value v;
  RValue_InitRef(v.Raw(), RefType_FromName(kind), index);
  return v;
}
Value SeqRef(int32_t index) { return Ref("sequence", index); }

class LayerSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start-up registers the family through the layer family's table; a test
    // program registers only what it calls.
    int32_t id = -1;
    // The registry is global while SetUp runs before each test, so the family is registered only
    // when the name is not yet found.
    if (!Function_Find("layer_sequence_create", &id)) LayerSequence_RegisterFunctions();
    Layer_InitPools();
    // Resetting the globals before the layers and elements are made starts the element counter at
    // 0, on which the id checks of the tests rely.
    Layer_ResetGlobals();
    m_savedRoom = g_CurrentRoom;
    room = new CRoom;
    g_CurrentRoom = room;
    seqs = Layer_Create(room, 0, "Seqs");
    others = Layer_Create(room, 10, "Others");
    // The order matters: the long sequence gets index 0 and the short one index 1, and some tables
    // below write these numbers directly.
    longSeq = fake.AddSequence(60);
    shortSeq = fake.AddSequence(10);
  }
  void TearDown() override {
    // Removing a sequence element sends a clean-up event to the manager, so the layers are cleared
    // here, while fake still exists; the fixture's members are destroyed after TearDown.
    Layer_ClearRoom(room);
    delete room;
    g_CurrentRoom = m_savedRoom;
    Layer_ResetGlobals();
  }

  SeqOutcome Run(const char* name, const std::vector<Value>& args) {
    SeqOutcome out;
    // The capture covers the built-in and whatever runs inside it, such as an event handler that
    // calls further built-ins.
    SplitConsoles consoles;
    builtintest::CallInto(name, args, &out.result);
    out.errors = consoles.errors.text;
    out.debug = consoles.debug.text;
    return out;
  }
  // A call expected to give a number and to print nothing.
  double Num(const char* name, const std::vector<Value>& args) {
    // The checks below do not stop the test, so a number is returned even after a mismatch. A call
    // that is meant to report something cannot go through here; it uses Run or a SplitConsoles of
    // its own.
    SeqOutcome out = Run(name, args);
    EXPECT_EQ(out.result.Kind(), uint32_t(VALUE_REAL)) << name;
    EXPECT_EQ(out.errors, "") << name;
    EXPECT_EQ(out.debug, "") << name;
    return out.result.Number();
  }
  int32_t Create(const Value& layer, double x, double y, int32_t sequence) {
    return int32_t(Num("layer_sequence_create", {layer, x, y, SeqRef(sequence)}));
  }
  // Gives null both for an unknown id and for an element of another kind, so the cast is made only
  // on a matching type. It searches room, not the current room, and so does not find elements made
  // in another room.
  CLayerSequenceElement* Element(int32_t id) {
    CLayerElement* element = Layer_FindElement(room, id, nullptr);
    return element && element->type == LAYER_ELEMENT_SEQUENCE ? static_cast<CLayerSequenceElement*>(element)
                                                                : nullptr;
  }
  // The pointer leads to the manager's own object: a value written through it is what the
  // built-ins read next, which lets tests plant a head position or a finished state without
  // stepping the sequence.
  CSequenceInstance* InstanceOf(int32_t id) {
    CLayerSequenceElement* element = Element(id);
    return element ? fake.Instance(element->instance_index) : nullptr;
  }
  template <class T>
  int32_t AddElement(CLayer* layer) {
    return Layer_AddElement(room, layer, Layer_Take<T>(), true);
  }

  FakeSequences fake;
  CRoom* room = nullptr;
  CLayer* seqs = nullptr;
  CLayer* others = nullptr;
  int32_t longSeq = -1;
  int32_t shortSeq = -1;

 private:
  CRoom* m_savedRoom = nullptr;
};

// ---------------------------------------------------------------------------
// Creation.

TEST_F(LayerSequenceTest, CreateInTheCurrentRoomGivesAnInitialisedElementAndFiresCreateOnce) {
  struct Case {
    const char* what;
    Value layer;
    Value sequence;
  } cases[] = {
      {"layer by name, sequence reference", Value("Seqs"), SeqRef(1)},
      {"layer by name ignoring case", Value("sEQS"), SeqRef(1)},
      {"layer by id, plain sequence index", Value(seqs->id), Value(1)},
  };
  for (const Case& c : cases) {
    // Clearing the log gives each pass exactly one event to expect, paired with the instance made
    // in that pass. The three passes take element ids 0, 1 and 2, which is why the counter stands
    // at 3 after the loop.
    fake.events.clear();
    const int32_t id = int32_t(Num("layer_sequence_create", {c.layer, 12.75, -3.5, c.sequence}));
    CLayerSequenceElement* element = Element(id);
    ASSERT_NE(element, nullptr) << c.what;
    EXPECT_EQ(element->layer, seqs) << c.what;
    EXPECT_EQ(element->seq_id, shortSeq) << c.what;
    EXPECT_FLOAT_EQ(element->x, 12.75f) << c.what;
    EXPECT_FLOAT_EQ(element->y, -3.5f) << c.what;
    EXPECT_TRUE(element->initialised) << c.what;
    CSequenceInstance* instance = fake.Instance(element->instance_index);
    ASSERT_NE(instance, nullptr) << c.what;
    EXPECT_EQ(instance->m_sequenceIndex, shortSeq) << c.what;
    EXPECT_EQ(fake.events, (std::vector<Event>{{instance->m_index, kSequenceEvent_Create}})) << c.what;
    EXPECT_EQ(Num("layer_sequence_get_length", {id}), 10) << c.what;
  }
  // Element ids are consecutive from the counter.
  EXPECT_EQ(g_NextElementID, 3);
}

// A sequence struct names its sequence; a struct of another kind names none.
// The element's sequence and instance read back as structs.
TEST_F(LayerSequenceTest, CreateTakesASequenceStructAndTheGettersGiveStructs) {
  CSequence* sequence = Run_Services().SequenceManager_GetSequence(longSeq);
  ASSERT_NE(sequence, nullptr);
  Value asStruct;
  RValue_InitObject(asStruct.Raw(), sequence);
  const int32_t id = int32_t(Num("layer_sequence_create", {Value("Seqs"), 1, 2, asStruct}));
  ASSERT_NE(Element(id), nullptr);
  EXPECT_EQ(Element(id)->seq_id, longSeq);

  SeqOutcome read = Run("layer_sequence_get_sequence", {id});
  ASSERT_EQ(read.result.Kind(), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(read.result.Raw()->pObj, sequence);
  SeqOutcome instance = Run("layer_sequence_get_instance", {id});
  ASSERT_EQ(instance.result.Kind(), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(instance.result.Raw()->pObj, InstanceOf(id));

  Value notASequence;
  // A sequence instance is an object value too, so being an object is not enough: the built-in has
  // to look at what kind of struct it was given.
  RValue_InitObject(notASequence.Raw(), InstanceOf(id));
  SeqOutcome refused = Run("layer_sequence_create", {Value("Seqs"), 1, 2, notASequence});
  EXPECT_EQ(refused.result.Number(), -1);
  EXPECT_NE(refused.errors.find("layer_sequence_create() - couldn't find specified sequence"), std::string::npos)
      << refused.errors;
  // An element whose sequence has gone reads -1.
  fake.RemoveSequence(longSeq);
  EXPECT_EQ(Num("layer_sequence_get_sequence", {id}), -1);
}

TEST_F(LayerSequenceTest, CreateRefusesAMissingLayerOrSequenceAndMakesNothing) {
  struct Case {
    const char* what;
    Value layer;
    Value sequence;
    const char* error;
  } cases[] = {
      {"unknown layer name", Value("Nope"), SeqRef(0),
       "layer_sequence_create() - could not find specified layer in current room"},
      {"unknown layer id", Value(999), SeqRef(0),
       "layer_sequence_create() - could not find specified layer in current room"},
      {"sequence index past the table", Value("Seqs"), SeqRef(7), "invalid reference to (sequence) - requested 7"},
      {"negative sequence index", Value("Seqs"), Value(-1), "invalid reference to (sequence) - requested -1"},
      {"reference of another kind", Value("Seqs"), Ref("sprite", 0), "incorrect type"},
      {"undefined", Value("Seqs"), Value(), "incorrect type"},
      // An array would read as 0, which names a sequence.
      {"an array", Value("Seqs"), Value::Array({}), "incorrect type"},
      {"a name (no sequence is named)", Value("Seqs"), Value("seq_intro"),
       "layer_sequence_create() - couldn't find specified sequence\n"},
  };
  for (const Case& c : cases) {
    SeqOutcome out = Run("layer_sequence_create", {c.layer, 1, 2, c.sequence});
    EXPECT_EQ(out.result.Kind(), uint32_t(VALUE_REAL)) << c.what;
    EXPECT_EQ(out.result.Number(), -1) << c.what;
    // This search also backs the one below. That one looks for a second ERROR!!! starting one
    // character after the first; with no report at all, npos + 1 wraps to 0 and it would pass, so
    // the presence of a report is proved here.
    EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.what << ": " << out.errors;
    // One report each.
    EXPECT_EQ(out.errors.find("ERROR!!!", out.errors.find("ERROR!!!") + 1), std::string::npos)
        << c.what << ": " << out.errors;
    EXPECT_EQ(out.debug, "") << c.what;
  }
  // The missing-layer check comes first: a bad sequence is not even read.
  SeqOutcome both = Run("layer_sequence_create", {Value("Nope"), 1, 2, SeqRef(7)});
  EXPECT_EQ(both.errors.find("invalid reference"), std::string::npos) << both.errors;
  EXPECT_EQ(seqs->elements.count, 0);
  // A refused creation takes no id: the arguments are checked before an element is made, so the
  // counter is still 0 after all the attempts.
  EXPECT_EQ(g_NextElementID, 0);
  EXPECT_TRUE(fake.events.empty());
  EXPECT_EQ(fake.LiveInstanceCount(), 0);
}

// ---------------------------------------------------------------------------
// Argument counts and preset results.

TEST_F(LayerSequenceTest, AWrongArgumentCountIsARunTimeErrorAndLeavesThePresetResult) {
  struct Case {
    const char* name;
    int32_t argc;       // registered count
    double preset;      // -1 unless stated
    bool boolResult = false;
  } cases[] = {
      {"layer_sequence_create", 4, -1},        {"layer_sequence_destroy", 1, -1},
      {"layer_sequence_exists", 2, 0},         {"layer_sequence_x", 2, -1},
      {"layer_sequence_y", 2, -1},             {"layer_sequence_angle", 2, -1},
      {"layer_sequence_xscale", 2, -1},        {"layer_sequence_yscale", 2, -1},
      {"layer_sequence_headpos", 2, -1},       {"layer_sequence_headdir", 2, -1},
      {"layer_sequence_pause", 1, -1},         {"layer_sequence_play", 1, -1},
      {"layer_sequence_speedscale", 2, -1},    {"layer_sequence_get_x", 1, -1},
      {"layer_sequence_get_y", 1, -1},         {"layer_sequence_get_angle", 1, -1},
      {"layer_sequence_get_xscale", 1, -1},    {"layer_sequence_get_yscale", 1, -1},
      {"layer_sequence_get_headpos", 1, -1},   {"layer_sequence_get_headdir", 1, 1},
      {"layer_sequence_get_sequence", 1, -1},  {"layer_sequence_get_instance", 1, -1},
      {"layer_sequence_is_paused", 1, -1},     {"layer_sequence_is_finished", 1, -1},
      {"layer_sequence_get_speedscale", 1, -1}, {"layer_sequence_get_length", 1, -1},
      {"sequence_instance_exists", 1, 0, true},
  };
  // x and y start at 5 because the surplus arguments are 0: had layer_sequence_x acted on {id, 0,
  // 0}, x would read 0 in the check after the loop.
  const int32_t id = Create("Seqs", 5, 5, longSeq);
  for (const Case& c : cases) {
    // One argument too many: the element id first, so a lax count check
    // would act on a real element.
    std::vector<Value> args(size_t(c.argc + 1), Value(0));
    args[0] = Value(id);
    SeqOutcome out = Run(c.name, args);
    EXPECT_NE(out.errors.find(std::string(c.name) + "() - wrong number of arguments"), std::string::npos)
        << c.name << ": " << out.errors;
    EXPECT_EQ(out.result.Kind(), uint32_t(c.boolResult ? VALUE_BOOL : VALUE_REAL)) << c.name;
    EXPECT_EQ(out.result.Number(), c.preset) << c.name;
  }
  ASSERT_NE(Element(id), nullptr);
  EXPECT_FLOAT_EQ(Element(id)->x, 5);
  EXPECT_EQ(Element(id)->changed_flags, 0u);
  EXPECT_EQ(seqs->elements.count, 1);
  EXPECT_EQ(fake.events.size(), 1u);  // the create event alone
}

// Unknown ids, elements of other kinds and elements without an instance give
// the preset result; only the position, angle and scale setters say so.
TEST_F(LayerSequenceTest, InvalidElementsGiveThePresetAndOnlyTheElementSettersSayIt) {
  const int32_t sprite = AddElement<CLayerSpriteElement>(seqs);
  // The fake now refuses to make an instance. The element is still created, but its instance_index
  // stays -1, which gives the element without an instance that this test needs.
  fake.refuseCreate = true;
  const int32_t unbound = [&] {
    SplitConsoles quiet;  // the initialisation's own message
    return int32_t(builtintest::Call("layer_sequence_create", {"Seqs", 1, 2, SeqRef(longSeq)}).result.Number());
  }();
  fake.refuseCreate = false;
  ASSERT_NE(Element(unbound), nullptr);
  ASSERT_EQ(Element(unbound)->instance_index, -1);

  // The order counts: the five getters that read the element itself come first, and elementOwn
  // below is matched to them by position.
  struct Getter {
    const char* name;
    double preset;
  } getters[] = {
      {"layer_sequence_get_x", -1},         {"layer_sequence_get_y", -1},
      {"layer_sequence_get_angle", -1},     {"layer_sequence_get_xscale", -1},
      {"layer_sequence_get_yscale", -1},    {"layer_sequence_get_headpos", -1},
      {"layer_sequence_get_headdir", 1},    {"layer_sequence_get_speedscale", -1},
      {"layer_sequence_is_paused", -1},     {"layer_sequence_is_finished", -1},
      {"layer_sequence_get_length", -1},    {"layer_sequence_get_sequence", -1},
      {"layer_sequence_get_instance", -1},
  };
  for (int32_t bad : {12345, sprite}) {
    for (const Getter& g : getters) EXPECT_EQ(Num(g.name, {bad}), g.preset) << g.name << " on " << bad;
  }
  // Without an instance the element's own fields still read.
  const double elementOwn[] = {1, 2, 0, 1, 1};
  // The first five expect 1 and 2 from the create call, angle 0 and scales 1 and 1. From index 5
  // on the preset applies, for example -1 for the head position and 1 for the direction.
  // layer_sequence_get_sequence gives -1 as well, although the sequence itself still exists.
  for (size_t i = 0; i < std::size(getters); ++i) {
    const double expected = i < std::size(elementOwn) ? elementOwn[i] : getters[i].preset;
    EXPECT_EQ(Num(getters[i].name, {unbound}), expected) << getters[i].name << " without instance";
  }

  const char* setters[] = {"layer_sequence_x", "layer_sequence_y", "layer_sequence_angle", "layer_sequence_xscale",
                           "layer_sequence_yscale"};
  const char* silent[] = {"layer_sequence_headpos", "layer_sequence_headdir", "layer_sequence_speedscale"};
  for (int32_t bad : {12345, sprite}) {
    for (const char* name : setters) {
      SeqOutcome out = Run(name, {bad, 99});
      EXPECT_EQ(out.debug, std::string(name) + "() - invalid sequence element specified") << name;
      EXPECT_EQ(out.errors, "") << name;
      EXPECT_EQ(out.result.Number(), -1) << name;
    }
    for (const char* name : silent) EXPECT_EQ(Num(name, {bad, 99}), -1) << name;
    EXPECT_EQ(Num("layer_sequence_pause", {bad}), -1);
    EXPECT_EQ(Num("layer_sequence_play", {bad}), -1);
  }
  // A sprite element has a position, angle and scale of its own. If a setter had treated it as a
  // sequence element, a 99 could have landed in one of these fields.
  const auto* spriteElement = static_cast<CLayerSpriteElement*>(Layer_FindElement(room, sprite, nullptr));
  EXPECT_EQ(spriteElement->x, 0);
  EXPECT_EQ(spriteElement->y, 0);
  EXPECT_EQ(spriteElement->image_angle, 0);
  EXPECT_EQ(spriteElement->image_xscale, 1);
}

// ---------------------------------------------------------------------------
// Element properties.

TEST_F(LayerSequenceTest, ElementSettersStoreTheValueAndMarkTheirChange) {
  struct Case {
    const char* setter;
    const char* getter;
    double value;
    uint64_t flag;
  } cases[] = {
      {"layer_sequence_x", "layer_sequence_get_x", 40.25, kSequenceChanged_Position},
      {"layer_sequence_y", "layer_sequence_get_y", -7, kSequenceChanged_Position},
      {"layer_sequence_angle", "layer_sequence_get_angle", 270, kSequenceChanged_Angle},
      {"layer_sequence_xscale", "layer_sequence_get_xscale", -2, kSequenceChanged_Scale},
      {"layer_sequence_yscale", "layer_sequence_get_yscale", 0.5, kSequenceChanged_Scale},
  };
  const int32_t id = Create("Seqs", 0, 0, longSeq);
  for (const Case& c : cases) {
    // Creation or the setter before may have left marks, so the flags are cleared to see this
    // setter's mark alone.
    Element(id)->changed_flags = 0;
    // Setters return -1 on success too, so the result alone does not tell a stored value from a
    // refused one.
    EXPECT_EQ(Num(c.setter, {id, c.value}), -1) << c.setter;
    EXPECT_EQ(Element(id)->changed_flags, c.flag) << c.setter;
    EXPECT_EQ(Num(c.getter, {id}), c.value) << c.getter;
  }
  // Values are stored as single precision.
  Num("layer_sequence_x", {id, 0.1});
  // The nearest single to 0.1 reads back as about 0.1000000015, not 0.1. The values in the table
  // above are exact in single precision and can be compared directly.
  EXPECT_EQ(Num("layer_sequence_get_x", {id}), double(0.1f));
}

TEST_F(LayerSequenceTest, ExistsAsksTheLayerForASequenceElementOfThatId) {
  const int32_t seq = Create("Seqs", 0, 0, longSeq);
  const int32_t sprite = AddElement<CLayerSpriteElement>(seqs);
  // This element shows that the layer argument counts: the id is found when asked for in Others
  // and gives 0 when asked for in Seqs, though both layers are in the same room.
  const int32_t elsewhere = Create("Others", 0, 0, longSeq);
  struct Case {
    Value layer;
    int32_t element;
    double expected;
  } cases[] = {
      {Value("Seqs"), seq, 1},          {Value(seqs->id), seq, 1},      {Value("Seqs"), sprite, 0},
      {Value("Seqs"), elsewhere, 0},    {Value("Others"), elsewhere, 1}, {Value("Seqs"), 12345, 0},
      {Value("Nope"), seq, 0},          {Value(999), seq, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Num("layer_sequence_exists", {c.layer, c.element}), c.expected)
        << c.layer.Text() << " / " << c.element;
  }
}

// ---------------------------------------------------------------------------
// Playback.

TEST_F(LayerSequenceTest, HeadposClampsToTheSequenceAndMarksOnlyARealMove) {
  // The upper bound is the length itself and not the last frame: 60 is kept and 70 becomes 60. NaN
  // ends at the lower bound, 0.
  struct Case {
    double value;
    float head;
  } cases[] = {
      {-5, 0}, {kSeqNaN, 0}, {25.5, 25.5f}, {60, 60}, {70, 60}, {1e30, 60},
  };
  const int32_t id = Create("Seqs", 0, 0, longSeq);
  CSequenceInstance* instance = InstanceOf(id);
  ASSERT_NE(instance, nullptr);
  for (const Case& c : cases) {
    // None of the expected heads equals 3, so every case counts as a move and must set the mark.
    // The previous head is moved along with the head.
    instance->m_headPosition = 3;
    instance->m_lastHeadPosition = 2;
    Element(id)->changed_flags = 0;
    EXPECT_EQ(Num("layer_sequence_headpos", {id, c.value}), -1);
    EXPECT_EQ(instance->m_headPosition, c.head) << c.value;
    EXPECT_EQ(instance->m_lastHeadPosition, c.head) << c.value;
    EXPECT_EQ(Element(id)->changed_flags, kSequenceChanged_HeadPosition) << c.value;
    EXPECT_EQ(Num("layer_sequence_get_headpos", {id}), c.head) << c.value;
  }

  // The same value again: the head is already there, no mark.
  Element(id)->changed_flags = 0;
  // The last case left the head at 60, and 80 is clamped to 60 before the comparison, so nothing
  // moves.
  Num("layer_sequence_headpos", {id, 80});
  EXPECT_EQ(Element(id)->changed_flags, 0u);
  // Head there but the previous head elsewhere (after a step): a move.
  instance->m_lastHeadPosition = 59;
  Num("layer_sequence_headpos", {id, 60});
  EXPECT_EQ(instance->m_lastHeadPosition, 60);
  EXPECT_EQ(Element(id)->changed_flags, kSequenceChanged_HeadPosition);

  // Without its sequence only the lower bound holds.
  fake.RemoveSequence(longSeq);
  Num("layer_sequence_headpos", {id, 500});
  EXPECT_EQ(instance->m_headPosition, 500);
}

TEST_F(LayerSequenceTest, HeaddirTakesTheSignAndIgnoresZeroAndNaN) {
  struct Case {
    float before;
    double value;
    float after;
  } cases[] = {
      {-1, 5, 1}, {1, -0.25, -1}, {-1, 0, -1}, {1, 0, 1}, {-1, kSeqNaN, -1}, {1, -1e-30, -1},
  };
  const int32_t id = Create("Seqs", 0, 0, longSeq);
  CSequenceInstance* instance = InstanceOf(id);
  for (const Case& c : cases) {
    // Starting from both directions shows that 0 leaves the old value alone instead of setting a
    // default. The size of the number does not matter either: -1e-30 turns 1 into -1.
    instance->m_headDirection = c.before;
    EXPECT_EQ(Num("layer_sequence_headdir", {id, c.value}), -1);
    EXPECT_EQ(Num("layer_sequence_get_headdir", {id}), c.after) << c.before << " " << c.value;
  }
  EXPECT_EQ(Element(id)->changed_flags, 0u);
}

TEST_F(LayerSequenceTest, PlayResumesAndRestartsAFinishedInstanceFromTheEndItPlaysFrom) {
  struct Case {
    const char* what;
    bool paused, finished;
    float direction;
    bool sequenceKept;
    float head;  // after play; the instance starts at 42
    bool finishedAfter;
  } cases[] = {
      {"running: nothing changes", false, false, 1, true, 42, false},
      {"paused: resumed where it is", true, false, 1, true, 42, false},
      {"finished forwards: restarts at 0", false, true, 1, true, 0, false},
      {"finished backwards: restarts at length - 1", false, true, -1, true, 59, false},
      {"finished and paused forwards", true, true, 1, true, 0, false},
      {"finished backwards without its sequence: head stays", false, true, -1, false, 42, false},
      {"finished forwards without its sequence", false, true, 1, false, 0, false},
  };
  for (const Case& c : cases) {
    const int32_t sequence = fake.AddSequence(60);  // one per case: some cases remove it
    const int32_t id = Create("Seqs", 0, 0, sequence);
    CSequenceInstance* instance = InstanceOf(id);
    ASSERT_NE(instance, nullptr) << c.what;
    // 42 is none of the restart positions, so an untouched head can be told from a restarted one.
    // A finished instance playing backwards restarts at 60 - 1 = 59; forwards it restarts at 0 and
    // needs no length, so that works even without the sequence.
    instance->m_headPosition = 42;
    instance->m_lastHeadPosition = 41;
    instance->m_paused = c.paused;
    instance->m_finished = c.finished;
    instance->m_headDirection = c.direction;
    if (!c.sequenceKept) fake.RemoveSequence(sequence);
    EXPECT_EQ(Num("layer_sequence_play", {id}), -1) << c.what;
    EXPECT_FALSE(instance->m_paused) << c.what;
    EXPECT_EQ(instance->m_finished, c.finishedAfter) << c.what;
    EXPECT_EQ(instance->m_headPosition, c.head) << c.what;
    // A restart moves both heads to the same place; in the other cases the pair 42 and 41 stays as
    // it was.
    EXPECT_EQ(instance->m_lastHeadPosition, c.head == 42 ? 41 : c.head) << c.what;
    EXPECT_EQ(Element(id)->changed_flags, 0u) << c.what;
  }
}

TEST_F(LayerSequenceTest, PauseSpeedAndStateReadBackAsNumbers) {
  const int32_t id = Create("Seqs", 0, 0, longSeq);
  CSequenceInstance* instance = InstanceOf(id);
  EXPECT_EQ(Num("layer_sequence_is_paused", {id}), 0);
  EXPECT_EQ(Num("layer_sequence_pause", {id}), -1);
  EXPECT_TRUE(instance->m_paused);
  EXPECT_EQ(Num("layer_sequence_is_paused", {id}), 1);
  EXPECT_EQ(Num("layer_sequence_is_finished", {id}), 0);
  instance->m_finished = true;
  EXPECT_EQ(Num("layer_sequence_is_finished", {id}), 1);

  // Negative, zero and large scales are stored as given, with no clamping, and set no change mark.
  for (double scale : {-2.5, 0.0, 1000.0}) {
    EXPECT_EQ(Num("layer_sequence_speedscale", {id, scale}), -1);
    EXPECT_EQ(Num("layer_sequence_get_speedscale", {id}), scale);
  }
  EXPECT_EQ(Element(id)->changed_flags, 0u);
}

// ---------------------------------------------------------------------------
// Destruction.

TEST_F(LayerSequenceTest, DestroyFiresTheDestroyEventOnlyForASequenceElementWithAnInstance) {
  const int32_t seq = Create("Seqs", 0, 0, longSeq);
  const int32_t instanceIndex = Element(seq)->instance_index;
  const int32_t background = AddElement<CLayerBackgroundElement>(seqs);
  const int32_t sprite = AddElement<CLayerSpriteElement>(others);
  fake.events.clear();

  // Other kinds go without an event (while the sequence element's instance
  // lives); an unknown id does nothing.
  for (int32_t id : {background, sprite, 12345}) {
    EXPECT_EQ(Num("layer_sequence_destroy", {id}), -1);
    EXPECT_EQ(Layer_FindElement(room, id, nullptr), nullptr);
  }
  EXPECT_TRUE(fake.events.empty());
  EXPECT_EQ(others->elements.count, 0);

  EXPECT_EQ(Num("layer_sequence_destroy", {seq}), -1);
  // Destroy first, then the clean-up of the element's shutdown.
  EXPECT_EQ(fake.events, (std::vector<Event>{{instanceIndex, kSequenceEvent_Destroy},
                                             {instanceIndex, kSequenceEvent_CleanUp}}));
  EXPECT_EQ(Layer_FindElement(room, seq, nullptr), nullptr);
  // The instance has to go with its element, and the room's own list of sequence elements has to
  // lose the id, since sequence_instance_exists reads that list.
  EXPECT_EQ(fake.LiveInstanceCount(), 0);
  EXPECT_TRUE(room->m_SeqElements.empty());
  EXPECT_EQ(seqs->elements.count, 0);
}

TEST_F(LayerSequenceTest, DestroyOfAnUninitialisedSequenceElementFiresNothing) {
  fake.refuseCreate = true;
  const int32_t id = [&] {
    SplitConsoles quiet;
    return int32_t(builtintest::Call("layer_sequence_create", {"Seqs", 0, 0, SeqRef(longSeq)}).result.Number());
  }();
  ASSERT_NE(Element(id), nullptr);
  Num("layer_sequence_destroy", {id});
  EXPECT_EQ(Layer_FindElement(room, id, nullptr), nullptr);
  EXPECT_TRUE(fake.events.empty());
}

// The destroy event's script may remove the very element being destroyed
// and others of its layer: the removal that follows finds it gone.
TEST_F(LayerSequenceTest, ADestroyEventThatRemovesElementsOfItsLayerLeavesNothingBehind) {
  const int32_t first = Create("Seqs", 0, 0, longSeq);
  const int32_t second = Create("Seqs", 0, 0, shortSeq);
  const int32_t firstInstance = Element(first)->instance_index;
  const int32_t secondInstance = Element(second)->instance_index;
  bool scriptRan = false;
  fake.onEvent = [&](CSequenceInstance*, int32_t type) {
    // The handler's own destroy calls fire destroy events that come back here. The flag lets the
    // script run once and ends the recursion.
    if (type != kSequenceEvent_Destroy || scriptRan) return;
    scriptRan = true;
    Value ignored;
    // These calls run inside the outer Num, whose consoles are still in place, so text printed by
    // them would fail its silence check.
    builtintest::CallInto("layer_sequence_destroy", {second}, &ignored);
    builtintest::CallInto("layer_sequence_destroy", {first}, &ignored);
  };
  fake.events.clear();
  // Destroying first fires its event; inside it the script removes second, then first, each with
  // its own destroy and clean-up. The outer call then returns to an element already gone, so it
  // must not go on with a pointer taken before the event.
  Num("layer_sequence_destroy", {first});
  EXPECT_EQ(seqs->elements.count, 0);
  EXPECT_EQ(fake.LiveInstanceCount(), 0);
  EXPECT_TRUE(room->m_SeqElements.empty());
  // The script's own destroy of the first element fires its event again; the
  // outer removal then finds nothing to remove.
  EXPECT_EQ(fake.events, (std::vector<Event>{{firstInstance, kSequenceEvent_Destroy},
                                             {secondInstance, kSequenceEvent_Destroy},
                                             {secondInstance, kSequenceEvent_CleanUp},
                                             {firstInstance, kSequenceEvent_Destroy},
                                             {firstInstance, kSequenceEvent_CleanUp}}));
}

TEST_F(LayerSequenceTest, DestroyTakesAnEmptiedAutoCreatedLayerWithIt) {
  CLayer* autoLayer = Layer_CreateAutoLayer(room, 50);
  // The id is kept because the layer is expected to go with its last element, after which
  // autoLayer must not be used.
  const int32_t autoId = autoLayer->id;
  const int32_t id = Create(autoId, 0, 0, longSeq);
  Num("layer_sequence_destroy", {id});
  EXPECT_EQ(Layer_FindByID(room, autoId), nullptr);
  // A named layer stays empty.
  const int32_t named = Create("Seqs", 0, 0, longSeq);
  Num("layer_sequence_destroy", {named});
  EXPECT_EQ(Layer_FindByName(room, "Seqs"), seqs);
}

// ---------------------------------------------------------------------------
// Other rooms and sequence_instance_exists.

class LayerSequenceOtherRoomTest : public LayerSequenceTest {
 protected:
  void SetUp() override {
    // The base comes first here and last in TearDown, since the far room's layers need the pools
    // and globals that it sets up.
    LayerSequenceTest::SetUp();
    ASSERT_EQ(roomfixtures::LoadPlainRooms(2, {0, 1}), "");
    far = Room_Get(1);
    farLayer = Layer_Create(far, 0, "Far");
  }
  void TearDown() override {
    Layer_ClearRoom(far);
    Room_ResetTable();
    LayerSequenceTest::TearDown();
  }

  Value Exists(int32_t sequence) {
    SeqOutcome out = Run("sequence_instance_exists", {SeqRef(sequence)});
    EXPECT_EQ(out.result.Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(out.errors + out.debug, "");
    return out.result;
  }

  CRoom* far = nullptr;
  CLayer* farLayer = nullptr;
};

TEST_F(LayerSequenceOtherRoomTest, AnElementMadeInAnotherRoomHasNoInstanceUntilThatRoomPlays) {
  // Layer functions now work on room 1 while g_CurrentRoom is unchanged. That difference is what
  // leaves the new element without an instance: its initialisation waits until its room is the one
  // being played.
  g_LayerTargetRoom = 1;
  const int32_t id = Create("Far", 8, 9, longSeq);
  EXPECT_TRUE(fake.events.empty());
  EXPECT_EQ(Num("layer_sequence_get_x", {id}), 8);
  EXPECT_EQ(Num("layer_sequence_get_headpos", {id}), -1);
  EXPECT_EQ(Num("layer_sequence_get_length", {id}), -1);
  EXPECT_EQ(Exists(longSeq).Number(), 0);  // not initialised, so not listed

  // The current room does not hold it.
  g_LayerTargetRoom = -1;
  EXPECT_EQ(Num("layer_sequence_get_x", {id}), -1);

  // The room starts: a live copy of the definition (same element ids) whose
  // elements are initialised; the definition's element stays inert.
  CRoom* live = Room_BuildObject(1);
  ASSERT_NE(live, nullptr);
  // Room_BuildObject gave a second room object for index 1. It is made current before its
  // sequences are instantiated, and the target stays -1, so the calls below resolve the same id in
  // the live copy.
  g_CurrentRoom = live;
  CRoom_InstantiateSequences(live);
  EXPECT_EQ(Num("layer_sequence_get_x", {id}), 8);
  EXPECT_EQ(Num("layer_sequence_get_headpos", {id}), 0);
  EXPECT_EQ(Num("layer_sequence_get_length", {id}), 60);
  EXPECT_EQ(fake.events.size(), 1u);
  EXPECT_EQ(Exists(longSeq).Number(), 1);
  EXPECT_EQ(static_cast<CLayerSequenceElement*>(Layer_FindElement(far, id, nullptr))->instance_index, -1);
  // Freeing the live room also gives back its sequence instance, as the count of 0 shows.
  // g_CurrentRoom points at the freed room until the next line, so nothing that looks up layers
  // may come between.
  Room_FreeObject(live);
  g_CurrentRoom = room;
  EXPECT_EQ(fake.LiveInstanceCount(), 0);
}

TEST_F(LayerSequenceOtherRoomTest, SequenceInstanceExistsLooksOnlyAtTheTargetRoom) {
  Create("Seqs", 0, 0, longSeq);
  EXPECT_EQ(Exists(longSeq).Number(), 1);
  EXPECT_EQ(Exists(shortSeq).Number(), 0);
  // A plain index reads as the same sequence.
  SeqOutcome plain = Run("sequence_instance_exists", {Value(longSeq)});
  EXPECT_EQ(plain.result.Kind(), uint32_t(VALUE_BOOL));
  EXPECT_EQ(plain.result.Number(), 1);

  g_LayerTargetRoom = 1;
  // The sequence still has an instance in the current room, but the target is now room 1, which
  // holds no sequence element.
  EXPECT_EQ(Exists(longSeq).Number(), 0);
  g_LayerTargetRoom = -1;
  EXPECT_EQ(Exists(longSeq).Number(), 1);

  // A listed id that no longer resolves is skipped.
  room->m_SeqElements.insert(room->m_SeqElements.begin(), 777);
  // The 777 stands at the front of the list, so the scan meets it first and must go on to find the
  // real element behind it.
  EXPECT_EQ(Exists(longSeq).Number(), 1);
  room->m_SeqElements.erase(room->m_SeqElements.begin());
}

}  // namespace
