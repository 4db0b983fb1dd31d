// Reads and writes by variable id on structs, instances, the global object
// and target numbers.
#include <gtest/gtest.h>

#include <string>

#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Variable/Variable_BuiltIn.h"
#include "core/RuntimeTestSupport.h"
#include "core/NativeTestSupport.h"

namespace {

// The fixture's instance built-ins keep their value here.
double g_builtinX = 0;
// The object last passed to GetX. SetUp clears it, so null means that the getter has not run in
// this test.
TGObjectBase* g_builtinSelf = nullptr;

// Serves both x and room_speed, which therefore share one stored value. It writes the flags as
// well as the number, so out may come in uninitialised.
bool GetX(CInstance* self, int32_t, RValue* out) {
  g_builtinSelf = reinterpret_cast<TGObjectBase*>(self);
  out->flags = 0;
  RValue_InitReal(out, g_builtinX);
  return true;
}
// Converts the value to a real and ignores which object is written to, so a test sees the result
// in g_builtinX alone.
bool SetX(CInstance*, int32_t, RValue* value) {
  g_builtinX = RValue_ToReal(value);
  return true;
}
// Registered without a setter, which is what makes the id variable read-only.
bool GetId(CInstance*, int32_t, RValue* out) {
  RValue_InitReal(out, 100001);
  return true;
}

using nativetest::Nop;

class VariableAccessTest : public RuntimeTest {
 protected:
  // The order matters: the base fixture comes first, then the function, built-in and name tables
  // are emptied and filled again, so that the built-ins get ids 0, 1 and 2 in the order they are
  // added.
  void SetUp() override {
    RuntimeTest::SetUp();
    Function_Free();
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Reset();
    Variable_BuiltIn_Add("x", GetX, SetX, 0);      // 0
    Variable_BuiltIn_Add("id", GetId, nullptr, 0);  // 1, read-only
    // What is added from here on counts as a global built-in and is not reached through an
    // instance.
    Variable_BuiltIn_BeginGlobals();
    Variable_BuiltIn_Add("room_speed", GetX, SetX, 0);  // 2, global
    Variable_FreeNameTables();
    Variable_InitNameTables(0, 0);
    g_builtinX = 0;
    g_builtinSelf = nullptr;
    // Looked up only after the name tables are rebuilt, since an id from earlier tables would mean
    // nothing in the new ones.
    hp = Variable_FindOrAddInstanceName("hp");
  }
  void TearDown() override {
    // The fakes were allocated as structs, so they get that kind back before the base fixture
    // tears down the runtime that holds them.
    for (TGObjectBase* o : fakeInstances) o->m_kind = OBJECT_KIND_STRUCT;
    RuntimeTest::TearDown();
    Function_Free();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
  }
  // A struct that passes for an instance (object kind 1).
  TGObjectBase* FakeInstance() {
    // Only the kind differs from a plain struct. There is no CInstance behind it, so the built-ins
    // above may compare or store the pointer but not read instance fields through it.
    TGObjectBase* o = NewStruct();
    o->m_kind = OBJECT_KIND_INSTANCE;
    fakeInstances.push_back(o);
    return o;
  }
  // Gives -999 for a value that is not a real, so a wrong kind fails a comparison instead of
  // passing on leftover bits.
  static double Number(const RValue& v) { return RValue_GetKind(&v) == VALUE_REAL ? v.val : -999; }

  int32_t hp = -1;
  std::vector<TGObjectBase*> fakeInstances;
};

// Small ids overlap the built-in table, and the kind of the object decides which is meant. On a
// struct, id 0 goes to the member store, so neither the x setter nor its getter runs.
TEST_F(VariableAccessTest, StructMembersByIdIncludingSmallIds) {
  TGObjectBase* s = NewStruct();
  RValue v = Real(12);
  ASSERT_TRUE(Variable_SetOnObject(s, hp, kArrayIndexNone, &v));
  // Id 0 on a struct is an ordinary member, not the built-in x.
  RValue five = Real(5);
  ASSERT_TRUE(Variable_SetOnObject(s, 0, kArrayIndexNone, &five));
  EXPECT_EQ(g_builtinX, 0);

  RValue out = Unset();
  EXPECT_TRUE(Variable_GetFromObject(s, hp, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(Number(out), 12);
  EXPECT_TRUE(Variable_GetFromObject(s, 0, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(Number(out), 5);
  EXPECT_EQ(g_builtinSelf, nullptr);
}

TEST_F(VariableAccessTest, MissingMembersAndPrototypes) {
  TGObjectBase* proto = NewStruct();
  TGObjectBase* child = NewStruct();
  // Reads that miss on the child continue on this object, while writes stay on the child.
  child->m_pPrototype = proto;
  RValue v = Real(3);
  Variable_SetOnObject(proto, hp, kArrayIndexNone, &v);

  RValue out = Real(-1);
  EXPECT_TRUE(Variable_GetFromObject(child, hp, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(Number(out), 3);

  const int32_t missing = Variable_FindOrAddInstanceName("missing");
  EXPECT_FALSE(Variable_GetFromObject(child, missing, kArrayIndexNone, &out, false, false));
  // A failed read overwrites out: the 3 left from the read before is replaced by unset.
  EXPECT_EQ(RValue_GetKind(&out), VALUE_UNSET);

  // A write lands on the child; the prototype keeps its value.
  RValue w = Real(8);
  // The child gets a member of its own that hides the inherited one, so afterwards the prototype
  // reads 3 and the child 8.
  Variable_SetOnObject(child, hp, kArrayIndexNone, &w);
  EXPECT_TRUE(Variable_GetFromObject(proto, hp, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(Number(out), 3);
  EXPECT_TRUE(Variable_GetFromObject(child, hp, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(Number(out), 8);
}

TEST_F(VariableAccessTest, ElementsGrowAndReadBack) {
  TGObjectBase* s = NewStruct();
  RValue v = Real(7);
  // The member does not exist yet, so writing index 3 creates an array and grows it to 4 elements,
  // 0 to 3.
  Variable_SetOnObject(s, hp, 3, &v);
  RValue out = Unset();
  EXPECT_TRUE(Variable_GetFromObject(s, hp, 3, &out, false, false));
  EXPECT_EQ(Number(out), 7);
  EXPECT_TRUE(Variable_GetFromObject(s, hp, 1, &out, false, false));
  EXPECT_EQ(Number(out), 0);  // new elements read as 0
  // Without an index the read yields the array itself, and out then has to be released.
  EXPECT_TRUE(Variable_GetFromObject(s, hp, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(RValue_GetKind(&out), VALUE_ARRAY);
  ASSERT_NE(out.pRefArray, nullptr);
  EXPECT_EQ(out.pRefArray->Length(), 4);
  RValue_Free(&out);

  // forWrite on a missing member makes it an array.
  const int32_t grid = Variable_FindOrAddInstanceName("grid");
  RValue slot = Unset();
  EXPECT_TRUE(Variable_GetFromObject(s, grid, kArrayIndexNone, &slot, true, false));
  // Looks at the struct's own members, to show that the read with forWrite really stored the new
  // array there and did not only return one.
  RValue* own = s->FindOwnVar(grid);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(RValue_GetKind(own), VALUE_ARRAY);
  RValue_Free(&slot);
}

TEST_F(VariableAccessTest, InstanceBuiltInsGoThroughTheTable) {
  TGObjectBase* inst = FakeInstance();
  RValue v = Real(42);
  // The same id 0 that was a plain member on a struct reaches SetX here, because the object's kind
  // is instance.
  EXPECT_TRUE(Variable_SetOnObject(inst, 0, kArrayIndexNone, &v));
  EXPECT_EQ(g_builtinX, 42);
  RValue out = Unset();
  EXPECT_TRUE(Variable_GetFromObject(inst, 0, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(Number(out), 42);
  // The getter must be given the object that was read, not some other self.
  EXPECT_EQ(g_builtinSelf, inst);

  // Id 1 has no setter, so the write returns false and reports an error.
  EXPECT_FALSE(Variable_SetOnObject(inst, 1, kArrayIndexNone, &v));
  EXPECT_TRUE(m_errors.Contains("unable to set built in variable id")) << m_errors.Text();

  // A global built-in's id on an instance is an ordinary member.
  EXPECT_TRUE(Variable_SetOnObject(inst, 2, kArrayIndexNone, &v));
  EXPECT_NE(inst->FindOwnVar(2), nullptr);
}

TEST_F(VariableAccessTest, TargetNumbers) {
  RValue g = Real(5);
  Variable_SetOnObject(g_GlobalObject, hp, kArrayIndexNone, &g);

  // The value column uses -1 for the marker that out starts with and -2 for undefined. A true
  // result does not mean that a value was found: a missing object or instance gives true and
  // leaves out as it was.
  struct Case {
    const char* what;
    int32_t target;
    bool result;
    double value;  // -1: out left untouched
    const char* report;
  } cases[] = {
      {"global", kTarget_Global, true, 5, nullptr},
      {"noone", kTarget_Noone, true, -2, nullptr},  // undefined
      {"object without instances", 3, true, -1, nullptr},
      {"instance id that does not exist", 100123, true, -1, nullptr},
      {"all without a room", kTarget_All, false, -1, nullptr},
      {"another negative", -7, false, -1, "Variable Get -7 (100000, -2147483648)"},
  };
  for (const Case& c : cases) {
    // The log is emptied for each row, so a report from one row cannot satisfy or spoil the next.
    m_errors.Clear();
    RValue out = Real(-1);
    EXPECT_EQ(Variable_GetOnTargetId(c.target, hp, kArrayIndexNone, &out, false, false), c.result) << c.what;
    if (c.value == -2) {
      EXPECT_EQ(RValue_GetKind(&out), VALUE_UNDEFINED) << c.what;
    } else {
      EXPECT_EQ(Number(out), c.value) << c.what;
    }
    if (c.report) {
      EXPECT_TRUE(m_errors.Contains(c.report)) << c.what << ": " << m_errors.Text();
    } else {
      // Rows without an expected report must stay silent, even where the result is false, as for
      // all without a room.
      EXPECT_EQ(m_errors.Text(), "") << c.what;
    }
  }

  // Without reports: no instance sets the not-found flag.
  RValue out = Real(-1);
  // The same missing instance that gave true through Variable_GetOnTargetId gives false here. The
  // flag tells the caller why, and the next successful read clears it.
  EXPECT_FALSE(Variable_GetOnId(100123, hp, kArrayIndexNone, &out, false, false));
  EXPECT_TRUE(g_VariableNotFound);
  EXPECT_TRUE(Variable_GetOnId(kTarget_Global, hp, kArrayIndexNone, &out, false, false));
  EXPECT_FALSE(g_VariableNotFound);
  EXPECT_EQ(Number(out), 5);

  // By value: a struct reads its member, a number is a target.
  TGObjectBase* s = NewStruct();
  RValue sv = Object(s);
  m_errors.Clear();
  // The struct has no hp member, so the read fails and the report names the variable.
  EXPECT_FALSE(Variable_GetFromTarget(&sv, hp, kArrayIndexNone, &out, false, false));
  EXPECT_TRUE(m_errors.Contains("Unable to get variable hp from object")) << m_errors.Text();
  RValue target = Real(kTarget_Global);
  EXPECT_TRUE(Variable_GetFromTarget(&target, hp, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(Number(out), 5);
}

TEST_F(VariableAccessTest, WritesByTargetNumber) {
  RValue v = Real(9);
  m_errors.Clear();
  // Writing is stricter than reading: a target without instances gives false and a report, where
  // the reads above return true and stay silent.
  EXPECT_FALSE(Variable_SetOnId(4, hp, kArrayIndexNone, &v));
  EXPECT_TRUE(m_errors.Contains("Unable to find any instance for object index '4' name '(null)'")) << m_errors.Text();
  m_errors.Clear();
  EXPECT_FALSE(Variable_SetOnId(100050, hp, kArrayIndexNone, &v));
  EXPECT_TRUE(m_errors.Contains("Unable to find any instance for object index '100050'")) << m_errors.Text();
  EXPECT_FALSE(Variable_SetOnId(kTarget_All, hp, kArrayIndexNone, &v));  // no room: nothing

  EXPECT_TRUE(Variable_SetOnId(kTarget_Global, hp, kArrayIndexNone, &v));
  RValue target = Real(kTarget_Global);
  RValue out = Unset();
  EXPECT_TRUE(Variable_GetFromTarget(&target, hp, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(Number(out), 9);

  TGObjectBase* s = NewStruct();
  RValue sv = Object(s);
  RValue w = Real(4);
  // The value's kind picks the route: an object is written directly, and a real is taken as a
  // target number.
  EXPECT_TRUE(Variable_SetOnTarget(&sv, hp, kArrayIndexNone, &w));
  // Id 0 again means an ordinary member, since the target is a struct; the read below confirms it.
  Variable_SetSlotOnTarget(&sv, 0, kArrayIndexNone, &w);
  EXPECT_TRUE(Variable_GetFromObject(s, 0, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(Number(out), 4);
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, "no target");
  // A string is neither an object nor a target number, so the write is refused.
  EXPECT_FALSE(Variable_SetOnTarget(&text, hp, kArrayIndexNone, &w));
  RValue_Free(&text);
}

// The flags word belongs to the global's slot, not to the value written. It is 7 after the first
// assignment, is set to 3 by hand, and stays 3 although w carries 1.
TEST_F(VariableAccessTest, GlobalsKeepTheirFlagsWord) {
  const int32_t score = Variable_FindOrAddInstanceName("score");
  RValue v = Real(1);
  Variable_Global_Set(score, kArrayIndexNone, &v);
  RValue* slot = g_GlobalObject->FindOwnVar(score);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->flags, 7);  // first assignment
  slot->flags = 3;
  RValue w = Real(2);
  w.flags = 1;
  Variable_Global_Set(score, kArrayIndexNone, &w);
  EXPECT_EQ(slot->flags, 3);
  RValue out = Unset();
  EXPECT_TRUE(Variable_Global_Get(score, kArrayIndexNone, &out, false, false));
  EXPECT_EQ(Number(out), 2);

  // The slot held the number 2 until now; the element write replaces it, and index 2 reads back
  // what was written.
  Variable_Global_Set(score, 2, &w);  // an element write turns it into an array
  EXPECT_TRUE(Variable_Global_Get(score, 2, &out, false, false));
  EXPECT_EQ(Number(out), 2);
}

TEST_F(VariableAccessTest, AnUnsetGlobalNamedLikeABuiltInFunctionReadsAsAMethod) {
  // Added first so that the function looked for is not the first entry and has to be found by its
  // name.
  Function_Add("draw_self", Nop, 0, 0);
  Function_Add("instance_create", Nop, 3, 0);
  const int32_t id = Variable_FindOrAddInstanceName("instance_create");
  RValue out = Unset();
  // No such global was ever set, so the read falls back to the function table and wraps the match
  // in a method object.
  EXPECT_TRUE(Variable_Global_Get(id, kArrayIndexNone, &out, false, false));
  ASSERT_EQ(RValue_GetKind(&out), VALUE_OBJECT);
  ASSERT_NE(out.pObj, nullptr);
  ASSERT_EQ(out.pObj->m_kind, OBJECT_KIND_SCRIPTREF);
  EXPECT_EQ(static_cast<CScriptRef*>(out.pObj)->m_builtin, Nop);

  const int32_t other = Variable_FindOrAddInstanceName("not_a_function");
  RValue none = Real(0);
  Variable_Global_Get(other, kArrayIndexNone, &none, false, false);
  // With no function of that name either, out ends up unset, not the 0 it started with.
  EXPECT_EQ(RValue_GetKind(&none), VALUE_UNSET);
}

// Class names are turned into readable ones: "___struct___" becomes "struct", and
// "csl_Script_Vec2" loses its prefix. A number is resolved as a target first and then named by
// that object's class.
TEST_F(VariableAccessTest, TargetNamesForMessages) {
  TGObjectBase* s = NewStruct();
  s->m_pClassName = "___struct___";
  RValue sv = Object(s);
  EXPECT_STREQ(Variable_GetTargetName(&sv, nullptr, nullptr), "struct");
  s->m_pClassName = "csl_Script_Vec2";
  EXPECT_STREQ(Variable_GetTargetName(&sv, nullptr, nullptr), "Vec2");
  RValue global = Real(kTarget_Global);
  g_GlobalObject->m_pClassName = "Global";
  EXPECT_STREQ(Variable_GetTargetName(&global, nullptr, nullptr), "Global");
  // Cleared so that the true checked below can only come from this lookup.
  g_VariableNotFound = false;
  RValue nobody = Real(100077);
  EXPECT_STREQ(Variable_GetTargetName(&nobody, nullptr, nullptr), "<unknown_object>");
  EXPECT_TRUE(g_VariableNotFound);
}

TEST_F(VariableAccessTest, TheGlobalObjectIsMadeOnce) {
  TGObjectBase* fixtureGlobal = g_GlobalObject;
  // Taking the fixture's object away makes the call build a new one; with a global object in place
  // it would return that one.
  g_GlobalObject = nullptr;
  TGObjectBase* global = Variable_CreateGlobalObject(750);
  ASSERT_NE(global, nullptr);
  EXPECT_EQ(g_GlobalObject, global);
  EXPECT_EQ(global->m_pPrototype, JS_CreateObjectPrototype());
  EXPECT_TRUE(global->IsExtensible());
  RValue* container = global->FindOwnVar(Variable_FindInstanceName("@@ObjectContainer@@"));
  ASSERT_NE(container, nullptr);
  ASSERT_NE(RValue_GetObject(container), nullptr);
  EXPECT_EQ(RValue_GetObject(container)->m_kind, OBJECT_KIND_CONTAINER);
  // A second call returns the existing object, although the argument differs.
  EXPECT_EQ(Variable_CreateGlobalObject(10), global);
  // The fixture's object goes back so that its teardown finds the one it set up.
  g_GlobalObject = fixtureGlobal;
}

}  // namespace
