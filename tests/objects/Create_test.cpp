// Making, copying, re-objecting and destroying instances: the creation
// events and ids, layers, the variables struct, copies, object changes,
// destruction with and without events, by position, and the rollback
// deferral.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Runtime.h"
#include "Code/Code_Shared.h"
#include "Code/Code_Variable.h"
#include "Function/Function_GameInstance.h"
#include "Object/Object_Create.h"
#include "Rollback/Rollback_Frame.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Update.h"
#include "objects/CollisionFixtures.h"

namespace createtest {

using collisiontest::Arg;
using objtest::Ev;

// These are object indexes, so they must match the order of the add calls in CreateObjects:
// o_probe is added first and is 0, o_plain last and is 4. The tests use 99 and -1 as indexes that
// name no object.
enum : int32_t { kProbe = 0, kOther = 1, kProbeChild = 2, kManaged = 3, kPlain = 4 };
constexpr int32_t kBoxSprite = 0;

// Code k runs handler slot k: the probe's Pre Create 1, Create 2, Destroy 3,
// Clean Up 4; the other object's 5, 6, 7, 8.
ObjectChunkFields CreateObjects() {
  ObjectChunkFields f;
  ObjectEntryFields& probe = f.add("o_probe");
  probe.sprite = kBoxSprite;
  // Differs from the depths the tests pass or give to layers (-7, 300, -20), so an instance that
  // wrongly took its object's depth would show.
  probe.depth = 40;
  probe.events = {Ev(EVENT_PRE_CREATE, 0, 1), Ev(EVENT_CREATE, 0, 2), Ev(EVENT_DESTROY, 0, 3),
                  Ev(EVENT_CLEANUP, 0, 4)};
  ObjectEntryFields& other = f.add("o_other");
  other.sprite = kBoxSprite;
  other.events = {Ev(EVENT_PRE_CREATE, 0, 5), Ev(EVENT_CREATE, 0, 6), Ev(EVENT_DESTROY, 0, 7),
                  Ev(EVENT_CLEANUP, 0, 8)};
  ObjectEntryFields& child = f.add("o_probe_child");
  child.sprite = kBoxSprite;
  // The child has no events of its own. It runs the probe's codes 1 to 4, so its events are
  // recorded under the probe's names without a prime.
  child.parent = kProbe;
  ObjectEntryFields& managed = f.add("o_managed");
  managed.managed = true;
  // Shares codes 3 and 4 with the probe, so only the recorded self tells the two apart. There are
  // no creation events, so making one records nothing.
  managed.events = {Ev(EVENT_DESTROY, 0, 3), Ev(EVENT_CLEANUP, 0, 4)};
  f.add("o_plain");
  return f;
}

const char* EventName(int code) {
  // Indexed directly by code, with an empty entry for the unused 0: code 2 gives Create, code 6
  // gives Create'. The argument must be 0 to 8.
  static const char* const kNames[] = {"",           "PreCreate",      "Create",      "Destroy",     "CleanUp",
                                       "PreCreate'", "Create'",        "Destroy'",    "CleanUp'"};
  return kNames[code];
}

// One event that ran: its name (a prime marks the other object's) and self.
struct Ran {
  std::string event;
  CInstance* self;
  // Compares the instance pointer as well as the name, so comparing two lists checks which events
  // ran, in which order and on which instance.
  bool operator==(const Ran& o) const { return event == o.event && self == o.self; }
};
std::ostream& operator<<(std::ostream& os, const Ran& r) { return os << r.event << "@" << r.self; }

// Loads the small object set and puts a recorder behind each of its event codes. A test then calls
// a built-in through Call and compares the recorded events in ran, the instance's flags and the
// global counters with what it expects. Ids are predictable because SetUp fixes the last one used.
class CreateTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    box.m_width = box.m_height = 16;
    // The box edges are inclusive: a 16 pixel wide sprite ends at column 15.
    box.m_bboxRight = box.m_bboxBottom = 15;
    Sprite_SetSlot(kBoxSprite, &box);
    LoadObjects(CreateObjects());
    m_errors.Clear();  // the event lists' build notes
    // A test that calls On again for one of these codes replaces its recorder, so such a handler
    // must add to ran itself if the test checks it.
    for (int code = 1; code <= 8; ++code) {
      // The code is captured by value because the loop variable changes before the handler runs.
      On(code, [this, code](CInstance* self, CInstance*) { ran.push_back(Ran{EventName(code), self}); });
    }
    // The counter holds the last id used, so the first instance made through the built-ins gets
    // 100501.
    g_LastInstanceID = 100500;
    g_DestroyedCount = 0;
    g_PendingDestroyCount = 0;
    g_ActiveListStale = false;
    g_DeactivatedListStale = false;
  }
  void TearDown() override {
    for (RValue& v : held) RValue_Free(&v);
    held.clear();
    CollisionTree_Free();
    g_DestroyedCount = 0;
    g_PendingDestroyCount = 0;
    // A guard or an active rollback session left over from one test would change how managed
    // instances are destroyed or changed in the next.
    g_RollbackGuard = 0;
    Run_SetRollbackActive(false);
    Run_SetRollbackFrame(-1);
    InstanceTest::TearDown();
  }

  // Calls a built-in with self as self and other.
  RValue Call(void (*builtin)(RValue*, CInstance*, CInstance*, int32_t, RValue*), std::vector<Arg> args,
              CInstance* self = nullptr) {
    // argv holds plain copies of the argument values. The args vector is a parameter taken by
    // value, so the originals live until the built-in has returned.
    std::vector<RValue> argv;
    for (Arg& a : args) argv.push_back(a.v);
    RValue result{};
    // Set before the call, so a built-in that writes no result leaves undefined.
    RValue_InitUndefined(&result);
    builtin(&result, self, self, static_cast<int32_t>(argv.size()), argv.data());
    // The returned value and the held one are the same value, which TearDown frees. Callers must
    // not free what they get back.
    held.push_back(result);
    return result;
  }
  static Arg Text(const char* text) {
    Arg a(0);
    RValue_SetString(&a.v, text);
    return a;
  }
  static bool IsRef(const RValue& v, int32_t id) {
    // Checks the kind, the reference type and the index, so a plain number equal to the id does
    // not pass.
    return RValue_GetKind(&v) == VALUE_REF && RValue_RefType(&v) == REFTYPE_INSTANCE && RValue_RefIndex(&v) == id;
  }
  static bool IsNumber(const RValue& v, double x) { return RValue_GetKind(&v) == VALUE_REAL && v.val == x; }
  // Destroyed instances still count here until RemoveDestroyedInstances takes them out of the
  // room.
  static int32_t ActiveCount(const CRoom& r) { return r.m_Active.m_count; }
  static bool InObjectList(int32_t objectIndex, const CInstance* instance) {
    // The walk ends at the end of the list or at the first node without a value.
    for (auto* n = Object_Get(objectIndex)->m_directInstances.m_pHead; n && n->m_pValue; n = n->m_pNext) {
      if (n->m_pValue == instance) return true;
    }
    return false;
  }

  CSprite box;
  std::vector<Ran> ran;
  std::vector<RValue> held;  // the built-ins' results, released at the end
};

// ---------------------------------------------------------------------------
// Creation

TEST_F(CreateTest, CreateDepthRunsPreCreateThenCreateOnANewInstanceWithTheNextId) {
  // An arbitrary value that the new instance must copy into m_creationStamp.
  Dispatch_Stamp = 42;
  const RValue r = Call(F_InstanceCreateDepth, {Arg(12.5), Arg(-3), Arg(-7), Arg(kProbe)});
  ASSERT_TRUE(IsRef(r, 100501)) << RValue_GetKind(&r);
  EXPECT_EQ(g_LastInstanceID, 100501);
  CInstance* made = Instance_FindById(100501);
  ASSERT_NE(made, nullptr);
  // New instances go to the end of the room's active list.
  EXPECT_EQ(room.m_Active.m_pLast, made);
  EXPECT_EQ((std::vector<Ran>{{"PreCreate", made}, {"Create", made}}), ran);
  EXPECT_TRUE(made->m_instFlags & INSTANCE_CREATED);
  EXPECT_EQ(made->m_creationStamp, 42);  // takes part in events from the next pass on
  EXPECT_FLOAT_EQ(made->x, 12.5f);
  EXPECT_FLOAT_EQ(made->y, -3.0f);
  EXPECT_FLOAT_EQ(made->depth, -7.0f);  // the given depth, not the object's
  EXPECT_TRUE(g_ActiveListStale);      // the cached active list must be rebuilt to hold it
  EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();

  // The next id is used even for an object without sprite or events.
  const RValue second = Call(F_InstanceCreateDepth, {Arg(0), Arg(0), Arg(0), Arg(kPlain)});
  EXPECT_TRUE(IsRef(second, 100502));
}

TEST_F(CreateTest, CreateIsHeldBackUntilThePreCreateHasRun) {
  // The Create event sees the instance already in the room and the id map.
  CInstance* seen = nullptr;
  // Replaces the recorder of the Create code and looks the instance up by id from inside the
  // event, when the built-in has not returned yet.
  On(2, [&](CInstance* self, CInstance*) { seen = Instance_FindById(self->id); });
  const RValue r = Call(F_InstanceCreateDepth, {Arg(0), Arg(0), Arg(0), Arg(kProbe)});
  EXPECT_EQ(seen, Instance_FindById(RValue_RefIndex(&r)));
  // Needed beside the comparison above, which would also hold if both lookups gave null.
  EXPECT_NE(seen, nullptr);
}

// A named layer with a chosen id, as a room read from the data file holds.
void AddNamedLayer(CRoom& room, int32_t id, int32_t depth, const char* name) {
  CLayer* layer = Layer_Take<CLayer>();
  layer->id = id;
  layer->depth = depth;
  layer->name = name;
  // Layers are kept in ascending depth. The walk stops at the first deeper layer, so -20 goes in
  // before 300, and a layer of equal depth goes after those already there. If no layer is deeper,
  // the walk ends with null.
  CLayer* at = room.m_Layers.first;
  while (at && at->depth <= depth) at = at->next;
  room.m_Layers.InsertBefore(at, layer);
  // The layer must also be entered in the lookup, which is keyed by id and separate from the list.
  room.m_LayerLookup.Insert(id, layer);
}

TEST_F(CreateTest, RefusedCreationsGiveTheFailureReferenceAndUseUpNoId) {
  struct Case {
    const char* name;
    bool withRoom;
    Arg layer;  // instance_create_layer's layer (unused for the depth form)
    bool layerForm;
    int32_t object;
    // The depth form fails with a reference to -1, the layer form with a reference to -4.
    int32_t failedId;
    const char* error;  // "" for none
    const char* debug;  // "" for none
  };
  // The layer with id 5 exists so that the unknown object case gets past the layer check and fails
  // on the object.
  AddNamedLayer(room, 5, 300, "Instances");
  const std::vector<Case> cases = {
      {"depth, no room", false, Arg(0), false, kProbe, -1, "", ""},
      {"depth, unknown object", true, Arg(0), false, 99, -1, "Creating instance for non-existing object: 99", ""},
      {"depth, negative object", true, Arg(0), false, -1, -1, "Creating instance for non-existing object: -1", ""},
      {"layer id missing", true, Arg(7), true, kProbe, -4, "", "Specified layer does not exist\n"},
      {"layer name missing", true, Text("Nope"), true, kProbe, -4,
       "instance_create_layer :: specified layer \"Nope\" does not exist", ""},
      {"layer, unknown object", true, Arg(5), true, 99, -4, "Creating instance for non-existing object: 99", ""},
      {"layer, no room", false, Arg(5), true, kProbe, -4, "", "Specified layer does not exist\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_errors.Clear();
    m_debug.Clear();
    // Without a room the layer form cannot find even layer 5, so it gives the same debug text as
    // for a missing layer.
    Run_Room = c.withRoom ? &room : nullptr;
    const RValue r = c.layerForm ? Call(F_InstanceCreateLayer, {Arg(0), Arg(0), c.layer, Arg(c.object)})
                                 : Call(F_InstanceCreateDepth, {Arg(0), Arg(0), Arg(0), Arg(c.object)});
    EXPECT_TRUE(IsRef(r, c.failedId));
    // The counter must not move, so a refusal has to come before an id is taken.
    EXPECT_EQ(g_LastInstanceID, 100500);
    EXPECT_EQ(ActiveCount(room), 0);
    EXPECT_TRUE(ran.empty());
    // An empty expected text means that nothing at all may be reported, not that the check is
    // skipped.
    if (*c.error) {
      EXPECT_TRUE(m_errors.Contains(c.error)) << m_errors.Text();
    } else {
      EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();
    }
    EXPECT_EQ(m_debug.Text(), c.debug);
  }
  // The last case runs without a room, so Run_Room is null when the loop ends.
  Run_Room = &room;
}

TEST_F(CreateTest, CreateLayerFindsTheLayerByIdOrByNameAndTakesItsDepth) {
  AddNamedLayer(room, 5, 300, "Instances");
  AddNamedLayer(room, 9, -20, "Front");
  struct Case {
    Arg layer;
    int32_t layerId;
    float depth;
  };
  const std::vector<Case> cases = {{Arg(5), 5, 300}, {Text("Front"), 9, -20}, {Text("Instances"), 5, 300}};
  // Follows the expected id: the three cases give 100501, 100502 and 100503.
  int32_t id = 100500;
  for (const Case& c : cases) {
    ran.clear();
    const RValue r = Call(F_InstanceCreateLayer, {Arg(4), Arg(6), c.layer, Arg(kProbe)});
    ASSERT_TRUE(IsRef(r, ++id));
    CInstance* made = Instance_FindById(id);
    ASSERT_NE(made, nullptr);
    // The instance keeps the layer's id even when the layer was given by name: "Front" gives 9.
    EXPECT_EQ(made->layer, c.layerId);
    EXPECT_FLOAT_EQ(made->depth, c.depth);
    EXPECT_EQ((std::vector<Ran>{{"PreCreate", made}, {"Create", made}}), ran);
  }
  EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();
}

// A compiled method that notes the self it runs with.
CInstance* g_methodSelf = nullptr;
// A compiled method is a plain function pointer and cannot capture anything, so the self goes into
// a global that the test reads back.
RValue* NoteSelf(CInstance* self, CInstance*, RValue* result, int32_t, RValue**) {
  g_methodSelf = self;
  return result;
}

TEST_F(CreateTest, VariablesStructIsAppliedBetweenPreCreateAndCreateAndItsMethodsBindToTheInstance) {
  Arg vars(0);
  TGObjectBase* s = RValue_InitStruct(&vars.v);
  Struct_InitObject(&vars.v);
  s->SetPropReal("hp", 7, 0);
  RValue method{};
  // The method is first bound to the struct. Seeing the instance as self later shows that creation
  // bound it anew.
  RValue_InitMethod(&method, NoteSelf, s);
  s->SetProp("greet", &method, 0);
  // The struct keeps its own hold on the method, so the local value can be released at once.
  RValue_Free(&method);
  const int32_t hp = Variable_FindInstanceName("hp");
  const int32_t greet = Variable_FindInstanceName("greet");

  std::vector<bool> hadHp;
  auto noteHp = [&](CInstance* self) {
    // A missing variable counts as false, like one of another kind or value. Before the struct is
    // applied, the instance has no hp of its own.
    const RValue* slot = Builtin_Object(self)->FindOwnVar(hp);
    hadHp.push_back(slot && RValue_GetKind(slot) == VALUE_REAL && slot->val == 7);
  };
  On(1, [&](CInstance* self, CInstance*) { noteHp(self); });
  On(2, [&](CInstance* self, CInstance*) { noteHp(self); });

  const RValue r = Call(F_InstanceCreateDepth, {Arg(0), Arg(0), Arg(0), Arg(kProbe), vars});
  CInstance* made = Instance_FindById(RValue_RefIndex(&r));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(hadHp, (std::vector<bool>{false, true}));  // not seen in Pre Create, seen in Create

  // The instance's method and the struct's both run with the instance as self.
  for (TGObjectBase* holder : {Builtin_Object(made), s}) {
    RValue* slot = holder->FindOwnVar(greet);
    ASSERT_NE(slot, nullptr);
    CScriptRef* m = AsMethod(slot);
    ASSERT_NE(m, nullptr);
    // Cleared for each holder, so the second check cannot pass on the self noted by the first.
    g_methodSelf = nullptr;
    RValue out{};
    RValue_InitUndefined(&out);
    // Self and other are null here, so the self that NoteSelf sees can come only from the method's
    // own binding.
    Method_Call(nullptr, nullptr, &out, m, 0, nullptr);
    RValue_Free(&out);
    EXPECT_EQ(g_methodSelf, made);
  }
  // The instance has its own method value: both bind to it, but they are two separate objects.
  EXPECT_NE(RValue_GetObject(Builtin_Object(made)->FindOwnVar(greet)), RValue_GetObject(s->FindOwnVar(greet)));
  EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();
}

TEST_F(CreateTest, AFifthArgumentThatIsNoStructIsReportedAndTheInstanceMadeWithoutIt) {
  // A wrong fifth argument does not stop the creation, unlike an unknown object or layer: the
  // error is reported and id 100501 is still used.
  const RValue r = Call(F_InstanceCreateDepth, {Arg(0), Arg(0), Arg(0), Arg(kProbe), Arg(3)});
  EXPECT_TRUE(IsRef(r, 100501));
  EXPECT_TRUE(m_errors.Contains("argument 5 needs to be a struct")) << m_errors.Text();
  EXPECT_NE(Instance_FindById(100501), nullptr);
}

TEST_F(CreateTest, ASequenceOwnerMarksTheInstanceAsMadeByItsSequence) {
  Arg owner(0);
  // An empty struct is enough as the owner, since the test only compares the pointer and the
  // flags.
  TGObjectBase* sequence = RValue_InitStruct(&owner.v);
  CInstance* made = Command_InstanceCreateDepth(kPlain, 0, 0, 0, sequence, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->m_pSequenceInstance, sequence);
  const uint32_t marks = INSTANCE_CREATED_BY_SEQUENCE | INSTANCE_IN_SEQUENCE | INSTANCE_SEQUENCE_DRIVEN;
  // Comparing with the whole mask requires all three flags. A test for non-zero would pass with
  // just one of them.
  EXPECT_EQ(made->m_instFlags & marks, marks);
}

// ---------------------------------------------------------------------------
// Copies

TEST_F(CreateTest, CopyTakesEveryFieldButTheIdAndRunsTheCreationEventsOnlyWhenAsked) {
  CInstance* source = Make(kProbe, 10, 20);
  const int32_t hp = Variable_FindOrAddInstanceName("hp");
  Arg five(5);
  Variable_SetOnObject(Builtin_Object(source), hp, ARRAY_INDEX_NO_INDEX, &five.v);
  // One alarm, one position and one instance variable stand for the different places where an
  // instance keeps its state.
  source->SetAlarm(3, 9);
  for (bool performEvent : {true, false}) {
    SCOPED_TRACE(performEvent);
    ran.clear();
    // Reset so that each pass shows that its own copy marked the list stale.
    g_ActiveListStale = false;
    // Taken from the counter because the loop makes two copies of the same source: 100501 with
    // events, then 100502 without.
    const int32_t expectedId = g_LastInstanceID + 1;
    const RValue r = Call(F_InstanceCopy, {Arg(performEvent ? 1 : 0)}, source);
    ASSERT_TRUE(IsRef(r, expectedId));
    CInstance* copy = Instance_FindById(expectedId);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, source);
    EXPECT_EQ(copy->object_index, kProbe);
    EXPECT_FLOAT_EQ(copy->x, 10);
    EXPECT_FLOAT_EQ(copy->y, 20);
    EXPECT_EQ(copy->GetAlarm(3), 9);
    const RValue* copied = Builtin_Object(copy)->FindOwnVar(hp);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->val, 5);
    EXPECT_EQ(room.m_Active.m_pLast, copy);
    EXPECT_TRUE(g_ActiveListStale);
    if (performEvent) {
      EXPECT_EQ((std::vector<Ran>{{"PreCreate", copy}, {"Create", copy}}), ran);
      EXPECT_TRUE(copy->m_instFlags & INSTANCE_CREATED);
    } else {
      EXPECT_TRUE(ran.empty());
    }
  }
  EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();
}

TEST_F(CreateTest, CopyFromAStructOrWithoutARoomMakesNothing) {
  Arg vars(0);
  TGObjectBase* s = RValue_InitStruct(&vars.v);
  // Built-ins receive self as a CInstance pointer even when a struct is the self, so instance_copy
  // has to tell the two apart.
  const RValue fromStruct = Call(F_InstanceCopy, {Arg(1)}, reinterpret_cast<CInstance*>(s));
  // A failed copy gives the plain number -1, not a reference as a failed creation does.
  EXPECT_TRUE(IsNumber(fromStruct, -1));
  EXPECT_TRUE(m_errors.Contains("instance_copy : source is not an instance")) << m_errors.Text();

  // Make runs no creation events and leaves the last id alone, as the final checks of this test
  // rely on.
  CInstance* source = Make(kProbe);
  m_errors.Clear();
  Run_Room = nullptr;
  const RValue noRoom = Call(F_InstanceCopy, {Arg(1)}, source);
  Run_Room = &room;
  EXPECT_TRUE(IsNumber(noRoom, -1));
  EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();

  EXPECT_EQ(g_LastInstanceID, 100500);
  // The one active instance is the source itself.
  EXPECT_EQ(ActiveCount(room), 1);
  EXPECT_TRUE(ran.empty());
}

// ---------------------------------------------------------------------------
// Object changes

TEST_F(CreateTest, ChangeRunsTheOldObjectsEndAndTheNewObjectsStartAsAsked) {
  struct Case {
    bool performEvents;
    bool destroyRunning;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {true, false, {"Destroy", "CleanUp", "PreCreate'", "Create'"}},
      {true, true, {"PreCreate'", "Create'"}},  // its destruction already ran them
      {false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.performEvents << c.destroyRunning);
    ran.clear();
    g_PendingObjectChangeList.Clear();
    CInstance* i = Make(kProbe);
    // Set by hand to put the instance in the state it has while its destruction is running.
    if (c.destroyRunning) i->m_instFlags |= INSTANCE_DESTROY_RUNNING;
    Call(F_InstanceChange, {Arg(kOther), Arg(c.performEvents ? 1 : 0)}, i);
    // Only the names go into the table, because each case makes its own instance. The self is
    // checked separately in the loop.
    std::vector<std::string> events;
    for (const Ran& r : ran) {
      EXPECT_EQ(r.self, i);
      events.push_back(r.event);
    }
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(i->object_index, kOther);
    EXPECT_EQ(i->m_pObject, Object_Get(kOther));
    // The object index and pointer change at once, but the lists of instances per object do not.
    // Until UpdateActiveLists runs, the instance is still listed under its old object, and this
    // flag and the pending list record the move still to be made.
    EXPECT_TRUE(i->m_instFlags & INSTANCE_OBJECT_CHANGE_PENDING);
    EXPECT_TRUE(Run_PendingListContains(g_PendingObjectChangeList, i));
    // The object lists follow between event phases.
    EXPECT_TRUE(InObjectList(kProbe, i));
    UpdateActiveLists();
    EXPECT_FALSE(InObjectList(kProbe, i));
    EXPECT_TRUE(InObjectList(kOther, i));
    EXPECT_FALSE(i->m_instFlags & INSTANCE_OBJECT_CHANGE_PENDING);
  }
  EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();
}

TEST_F(CreateTest, ChangeIntoTheSameOrAnUnknownObjectOrFromAStructChangesNothing) {
  CInstance* i = Make(kProbe);
  Arg vars(0);
  auto* s = reinterpret_cast<CInstance*>(RValue_InitStruct(&vars.v));
  struct Case {
    CInstance* self;
    int32_t object;
    const char* error;
  };
  const std::vector<Case> cases = {
      {i, kProbe, ""},
      {i, 99, "Asking to change into non-existing object: 99"},
      {s, kOther, "not an instance"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    m_errors.Clear();
    // Events are asked for in each case, so the empty ran below shows that a refused change runs
    // none.
    Call(F_InstanceChange, {Arg(c.object), Arg(1)}, c.self);
    EXPECT_TRUE(*c.error ? m_errors.Contains(c.error) : m_errors.Text().empty()) << m_errors.Text();
  }
  EXPECT_EQ(i->object_index, kProbe);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(g_PendingObjectChangeList.Count(), 0);
}

TEST_F(CreateTest, ChangingAManagedInstanceWhileTheRollbackSessionLocksItIsReportedAndDone) {
  CInstance* i = Make(kManaged);
  // A non-zero guard stands for the session's lock. The error is only a report: the object still
  // changes.
  g_RollbackGuard = 1;
  Call(F_InstanceChange, {Arg(kPlain), Arg(0)}, i);
  EXPECT_TRUE(m_errors.Contains("Unable to change managed object: No error")) << m_errors.Text();
  EXPECT_EQ(i->object_index, kPlain);
}

// ---------------------------------------------------------------------------
// Destruction

// The instance_destroy forms: the built-in and the compiled scripts' direct call.
void DestroyVia(bool direct, CInstance* self, std::vector<Arg> args) {
  std::vector<RValue> values;
  for (Arg& a : args) values.push_back(a.v);
  if (direct) {
    // The direct call takes an array of pointers, the built-in an array of values. The pointers
    // are taken only once values is complete, because growing the vector could move its elements.
    std::vector<RValue*> pointers;
    for (RValue& v : values) pointers.push_back(&v);
    Instance_Destroy_Fast(self, self, static_cast<int32_t>(values.size()), pointers.data());
  } else {
    RValue result{};
    F_InstanceDestroy(&result, self, self, static_cast<int32_t>(values.size()), values.data());
  }
}

TEST_F(CreateTest, DestroyTakesItsTargetAndEventChoiceFromItsArguments) {
  struct Case {
    const char* name;
    int args;  // 0: none; 1: target; 2: target and execute_event
    int32_t target;
    bool executeEvent;
    std::vector<int> destroyed;  // indexes into {a, b, child, other}
  };
  // Targets refer to a (self, kProbe), b (kProbe), c (kProbeChild), d (kOther);
  // -100 is b's id as a number, -101 b's reference.
  const std::vector<Case> cases = {
      {"no argument: self", 0, 0, true, {0}},
      {"an object and its descendants", 1, kProbe, true, {0, 1, 2}},
      {"an instance id", 1, -100, true, {1}},
      {"an instance reference", 1, -101, true, {1}},
      {"all", 1, TARGET_ALL, true, {0, 1, 2, 3}},
      {"an id without events", 2, -100, false, {1}},
      {"other", 2, TARGET_OTHER, true, {0}},
  };
  // Both forms of the call run the same table and must give the same events, flags and counts.
  for (bool direct : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (direct ? " (direct call)" : ""));
      ran.clear();
      g_DestroyedCount = 0;
      g_ActiveListStale = false;
      CInstance* all[] = {Make(kProbe), Make(kProbe), Make(kProbeChild), Make(kOther)};
      std::vector<Arg> args;
      if (c.args >= 1) {
        // The ids exist only once the instances are made, so the two placeholder targets are
        // resolved here: -100 becomes the number of the second instance, -101 a reference to it.
        args.push_back(c.target == -101 ? Arg::Of(all[1]) : Arg(c.target == -100 ? all[1]->id : c.target));
      }
      // With fewer than two arguments the events run by default, which is why those cases have
      // executeEvent set to true.
      if (c.args >= 2) args.push_back(Arg(c.executeEvent ? 1 : 0));
      // DestroyVia passes self as other too, so TARGET_OTHER ends up on the first instance.
      DestroyVia(direct, all[0], args);

      std::vector<Ran> expected;
      for (int k : c.destroyed) {
        CInstance* i = all[k];
        EXPECT_TRUE(i->m_instFlags & INSTANCE_DESTROYED) << k;
        // The flag stays set after the events have run and is not set when they were not asked
        // for.
        EXPECT_EQ((i->m_instFlags & INSTANCE_DESTROY_RUNNING) != 0, c.executeEvent) << k;
        const char* prime = i->object_index == kOther ? "'" : "";
        if (c.executeEvent) expected.push_back(Ran{std::string("Destroy") + prime, i});
        // Clean Up runs even without events: execute_event false leaves out only the Destroy
        // event. Each instance finishes both of its events before the next one starts.
        expected.push_back(Ran{std::string("CleanUp") + prime, i});
      }
      EXPECT_EQ(expected, ran);
      int destroyed = 0;
      // Counting over all four instances shows that none beyond the expected ones was destroyed.
      for (CInstance* i : all) destroyed += (i->m_instFlags & INSTANCE_DESTROYED) ? 1 : 0;
      EXPECT_EQ(destroyed, static_cast<int>(c.destroyed.size()));
      EXPECT_EQ(g_DestroyedCount, destroyed);
      EXPECT_TRUE(g_ActiveListStale);
      // Destroyed instances stay readable until the removal pass takes them out.
      EXPECT_EQ(ActiveCount(room), 4);
      room.RemoveDestroyedInstances(false);
      EXPECT_EQ(ActiveCount(room), 4 - destroyed);
      for (int k : c.destroyed) EXPECT_EQ(Instance_FindById(all[k]->id), nullptr);
      // The survivors must go too, or the next case would find them by object or through
      // TARGET_ALL.
      room.ClearActiveInstances();
    }
  }
  EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();
}

TEST_F(CreateTest, DestroyRunsDestroyAndCleanUpOnceEvenWhenTheDestroyEventDestroysAgain) {
  CInstance* a = Make(kProbe);
  // Takes the place of the recorder from SetUp, so it notes the event itself. It then destroys the
  // same instance again, once as self and once by id, and neither call may start the events over.
  On(3, [&](CInstance* self, CInstance*) {
    ran.push_back(Ran{"Destroy", self});
    DestroyVia(false, self, {});
    DestroyVia(false, self, {Arg(self->id)});
  });
  DestroyVia(false, a, {});
  EXPECT_EQ((std::vector<Ran>{{"Destroy", a}, {"CleanUp", a}}), ran);
  EXPECT_EQ(g_DestroyedCount, 1);

  // Already destroyed: a later destroy does nothing either way.
  ran.clear();
  // Passing 0 for the events matters here, since that form would still run Clean Up on an instance
  // not yet destroyed.
  DestroyVia(false, a, {Arg(a->id), Arg(0)});
  DestroyVia(false, a, {});
  a->DestroyWithEvents();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(g_DestroyedCount, 1);
}

TEST_F(CreateTest, DestroySkipsDeactivatedInstancesAndRefusesStructs) {
  CInstance* a = Make(kProbe);
  a->Deactivate();
  // A null self is accepted because each call names its target. The braces around kProbe make it
  // an int32_t, as the elements of the list must share one type.
  for (int32_t target : {a->id, int32_t{kProbe}, TARGET_ALL}) DestroyVia(false, nullptr, {Arg(target)});
  EXPECT_FALSE(a->m_instFlags & INSTANCE_DESTROYED);
  EXPECT_TRUE(ran.empty());

  Arg vars(0);
  auto* s = reinterpret_cast<CInstance*>(RValue_InitStruct(&vars.v));
  // Without a target the struct itself would be destroyed, and that is what gets refused.
  DestroyVia(false, s, {});
  EXPECT_TRUE(m_errors.Contains("not an instance")) << m_errors.Text();
  EXPECT_EQ(g_DestroyedCount, 0);
}

TEST_F(CreateTest, ManagedInstancesWaitForTheRollbackFrameToBeConfirmed) {
  for (bool executeEvent : {true, false}) {
    SCOPED_TRACE(executeEvent);
    ran.clear();
    g_DestroyedCount = 0;
    Run_SetRollbackActive(true);
    // Frame 10 is what the managed instance must store as the frame of its deferred destruction.
    Run_SetRollbackFrame(10);
    CInstance* managed = Make(kManaged);
    CInstance* plain = Make(kProbe);
    DestroyVia(false, nullptr, {Arg(TARGET_ALL), Arg(executeEvent ? 1 : 0)});
    // The plain instance goes at once; the managed one only waits.
    EXPECT_TRUE(plain->m_instFlags & INSTANCE_DESTROYED);
    EXPECT_FALSE(managed->m_instFlags & INSTANCE_DESTROYED);
    EXPECT_TRUE(managed->m_instFlags & INSTANCE_PENDING_DESTROY);
    // The choice about events is stored with the instance, because the events run only later, in
    // the removal pass.
    EXPECT_EQ((managed->m_instFlags & INSTANCE_DEFERRED_DESTROY_EVENT) != 0, executeEvent);
    EXPECT_EQ(managed->m_deferredDestroyFrame, 10);
    EXPECT_EQ(g_PendingDestroyCount, 1);
    for (const Ran& r : ran) EXPECT_NE(r.self, managed);
    // A second destroy in the same frame changes nothing.
    DestroyVia(false, managed, {});
    // The repeated call asks for events by default, even in the pass that destroys without them.
    // The first choice stands: that pass still ends with Clean Up alone.
    EXPECT_EQ(g_PendingDestroyCount, 1);

    // The removal pass at room end finishes it: frame 10 is below 10 + 1.
    ran.clear();
    room.RemoveDestroyedInstances(true);
    std::vector<Ran> expected;
    if (executeEvent) expected.push_back(Ran{"Destroy", managed});
    // As with a direct destruction, Clean Up runs whatever the choice about events was.
    expected.push_back(Ran{"CleanUp", managed});
    EXPECT_EQ(expected, ran);
    EXPECT_EQ(g_PendingDestroyCount, 0);
    // The same pass removes the plain instance, destroyed earlier, together with the managed one.
    EXPECT_EQ(ActiveCount(room), 0);
  }
}

TEST_F(CreateTest, DestroyingAManagedInstanceWhileTheRollbackSessionLocksItIsReportedAndDone) {
  CInstance* managed = Make(kManaged);
  // The guard is set but no rollback session is active, so the destruction is not deferred: it is
  // reported and then done at once.
  g_RollbackGuard = 1;
  DestroyVia(false, managed, {});
  EXPECT_TRUE(m_errors.Contains(
      "Unable to destroy managed object during draw or destroy event and before the rollback start event."))
      << m_errors.Text();
  EXPECT_TRUE(managed->m_instFlags & INSTANCE_DESTROYED);
}

// ---------------------------------------------------------------------------
// By position

TEST_F(CreateTest, PositionDestroyAndChangeActOnTheInstancesUnderThePoint) {
  // Boxes 16 x 16 from the instance's position: the point (5, 5) is on a,
  // c and d, not on b.
  CInstance* a = Make(kProbe, 0, 0);
  // In x, a covers 0 to 15, c covers -4 to 11, d covers 2 to 17 and b covers 100 to 115, so 5 lies
  // in all but b.
  CInstance* b = Make(kProbe, 100, 0);
  CInstance* c = Make(kOther, -4, -4);
  CInstance* d = Make(kProbeChild, 2, 2);

  Call(F_PositionChange, {Arg(5), Arg(5), Arg(kOther), Arg(1)});
  // c is of that object already: nothing runs on it.
  EXPECT_EQ((std::vector<Ran>{{"Destroy", a}, {"CleanUp", a}, {"PreCreate'", a}, {"Create'", a},
                              {"Destroy", d}, {"CleanUp", d}, {"PreCreate'", d}, {"Create'", d}}),
            ran);
  EXPECT_EQ(a->object_index, kOther);
  EXPECT_EQ(b->object_index, kProbe);
  // The child ran the probe's Destroy and Clean Up through its parent, then the start events of
  // its new object.
  EXPECT_EQ(d->object_index, kOther);

  ran.clear();
  Call(F_PositionDestroy, {Arg(5), Arg(5)});
  // All three are of the other object by now, so each event has a prime, d's as well. They run in
  // the order the instances were made.
  EXPECT_EQ((std::vector<Ran>{{"Destroy'", a}, {"CleanUp'", a}, {"Destroy'", c}, {"CleanUp'", c},
                              {"Destroy'", d}, {"CleanUp'", d}}),
            ran);
  EXPECT_FALSE(b->m_instFlags & INSTANCE_DESTROYED);
  EXPECT_EQ(g_DestroyedCount, 3);

  // Destroyed instances are no longer under any point.
  ran.clear();
  Call(F_PositionDestroy, {Arg(5), Arg(5)});
  // Asks for kProbe, a real change for these instances, so the empty ran shows that they were not
  // found, not that they already had that object.
  Call(F_PositionChange, {Arg(5), Arg(5), Arg(kProbe), Arg(1)});
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(m_errors.Text().empty()) << m_errors.Text();

  // An unknown object is refused before the walk.
  CInstance* e = Make(kProbe, 0, 0);
  Call(F_PositionChange, {Arg(5), Arg(5), Arg(99), Arg(1)});
  EXPECT_TRUE(m_errors.Contains("Asking to change into non-existing object: 99")) << m_errors.Text();
  // The instance lies under the point and events were asked for, so only the check of the object
  // index keeps it unchanged.
  EXPECT_EQ(e->object_index, kProbe);
  EXPECT_TRUE(ran.empty());
}

// ---------------------------------------------------------------------------
// Ids

TEST_F(CreateTest, TheHeaderSetsTheLastIdAndEveryNewInstanceTakesTheNextOne) {
  // The value set is the last id already used, not the next one to give, so the first instance
  // gets 200001.
  Room_SetLastInstanceID(200000);
  CInstance* made = Command_InstanceCreateDepth(kPlain, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->id, 200001);
  const RValue copy = Call(F_InstanceCopy, {Arg(0)}, made);
  EXPECT_TRUE(IsRef(copy, 200002));
  // The room's own creation call draws on the same counter as the command and the copy, so ids
  // from the three ways never collide here.
  CInstance* rollbackMade = room.CreateInstance(0, 0, kPlain);
  EXPECT_EQ(rollbackMade->id, 200003);
  EXPECT_EQ(g_LastInstanceID, 200003);
}

}  // namespace createtest
