// The helper built-ins of compiled code: literals, self/other/global, typeof,
// instanceof and new.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_JS.h"
#include "Code/Code_Main.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ScriptChunks.h"
#include "Runner/Runner_CodeLink.h"
#include "Script/Script_Main.h"
#include "Script/Script_Static.h"
#include "Variable/Variable_BuiltIn.h"
#include "core/RuntimeTestSupport.h"

namespace {

// Slot id of the name "px". It is only valid for the name tables SetUp has just built, so SetUp
// looks it up again for every test.
int32_t g_pxId = -1;
int32_t g_vec2Calls = 0;
// The self of the latest ScriptVec2 call, kept so a test can check that new returns the very
// object its constructor ran on.
TGObjectBase* g_vec2Self = nullptr;

// The constructor Vec2(px): self.px = px.
RValue* ScriptVec2(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** argv) {
  // Counts runs through ScriptVec3 too, since that function ends by calling this one.
  ++g_vec2Calls;
  g_vec2Self = reinterpret_cast<TGObjectBase*>(self);
  // argv holds only the constructor's own arguments. For @@NewCSLObject@@ called with {100000,
  // 4.5}, argc is 1 and argv[0] is 4.5.
  if (argc > 0) Variable_SetOnObject(g_vec2Self, g_pxId, ARRAY_INDEX_NO_INDEX, argv[0]);
  RValue_InitReal(result, 99);  // discarded by new
  return result;
}
RValue* ScriptPlain(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }
void ScriptBuiltinNothing(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

// Script ids in table order.
constexpr int32_t kVec2Id = 100000;
// 100002 and not 100001, because ScriptPlain sits between the two constructors in g_code.
// Reordering g_code changes these ids and the literal ones in the tests.
constexpr int32_t kVec3Id = 100002;

// The constructor Vec3(px) : Vec2(px), as a child constructor compiles: its
// static struct is chained to the parent's, then the parent's body runs.
RValue* ScriptVec3(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {
  // The helper is found by name, so this body does not depend on its position in the function
  // table.
  int32_t copyStatic = -1;
  Function_Find("@@CopyStatic@@", &copyStatic);
  RValue parent;
  parent.flags = 0;
  // The parent is named by its script id, passed as a real, and not by a method value.
  RValue_InitReal(&parent, kVec2Id);
  RValue scratch;
  scratch.flags = 0;
  RValue_InitUndefined(&scratch);
  RValue* parentArg = &parent;
  // The static chain must be set up on the same self that the parent's body then fills, so self
  // and other are handed on unchanged.
  Function_CallByIndex(self, other, &scratch, 1, copyStatic, &parentArg);
  RValue_Free(&scratch);
  return ScriptVec2(self, other, result, argc, argv);
}
// A constructor with an empty body and no parent, used as an unrelated right-hand side for
// instanceof.
RValue* ScriptOther(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

// The position in this array decides the script id: the first entry is 100000 and each later one
// adds 1, so ScriptPlain is 100001.
const NativeCodeEntry g_code[] = {
    NativeCode_Script("csl_Script_Vec2", ScriptVec2),
    NativeCode_Script("csl_Script_plain", ScriptPlain),
    NativeCode_Script("csl_Script_Vec3", ScriptVec3),
    NativeCode_Script("csl_Script_Other", ScriptOther),
};
// The 4 is the number of entries in g_code and has to change together with it.
const NativeCodeTable g_table{g_code, 4, nullptr, nullptr, 0, nullptr, 0};

class HelpersTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Errors are checked on the console: keep them from becoming exceptions.
    Runtime_SetGameLoadedOverride(0);
    // Emptying the function table first makes the helpers take the indexes from 0 up, which the
    // registration test relies on.
    Function_Free();
    Function_RegisterRuntimeHelpers();
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Reset();
    // The name tables start afresh before "px" is added. An id taken before this point would
    // belong to the old tables.
    Variable_FreeNameTables();
    Variable_InitNameTables(0, 0);
    g_pxId = Variable_FindOrAddInstanceName("px");
    g_vec2Calls = 0;
    g_vec2Self = nullptr;
  }
  void TearDown() override {
    {
      // Script_Free runs with its console output sent to a local capture. The old console is put
      // back inside the block, because the capture is destroyed at the closing brace.
      CaptureConsole quiet;
      tagIConsole* saved = g_pOutputConsole;
      g_pOutputConsole = &quiet;
      Script_Free();
      g_pOutputConsole = saved;
    }
    // Undoes LoadScripts in reverse: the link goes first, then the table it was created from.
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
    Runtime_SetGameLoadedOverride(-1);
    RuntimeTest::TearDown();
    // These tables are freed after the base class teardown, so they are still in place while it
    // runs.
    Function_Free();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
  }

  // Calls helper `name` the way compiled code does.
  RValue Call(const char* name, std::vector<RValue> args, CInstance* self = nullptr, CInstance* other = nullptr) {
    int32_t index = -1;
    // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function that returns
    // void.
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    std::vector<RValue*> argv;
    // The pointers lead into args, which is this call's own vector and is not resized afterwards,
    // so they stay valid during the call.
    for (RValue& a : args) argv.push_back(&a);
    RValue result;
    result.flags = 0;
    // Starts as undefined, so a helper that leaves its result alone is seen to return undefined.
    RValue_InitUndefined(&result);
    Function_CallByIndex(self, other, &result, static_cast<int32_t>(args.size()), index, argv.data());
    return result;
  }

  // Scripts Vec2, Vec3 and Other (constructors) and plain, loaded from a data
  // file and prepared.
  void LoadScripts() {
    // The table has to be set before the link is created from it.
    Code_SetNativeTable(&g_table);
    Code_CreateNativeLink();
    DataFileWriter w;
    writeGameHeader(w, GameHeaderFields{});
    // The listed names are the scripts written as constructors. csl_Script_plain is left out on
    // purpose, which is what lets a test see new refuse id 100001.
    writeScripts(w, scriptChunksFromCode(g_table, {"csl_Script_Vec2", "csl_Script_Vec3", "csl_Script_Other"}).scripts);
    w.addStringTable();
    bytes = w.build();
    GameFileError error;
    // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test
    // carries on.
    ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "helpers.win", &error));
    GameChunkWalker walk(image);
    GameChunk chunk;
    while (walk.Next(&chunk)) {
      if (chunk.Is("SCPT")) {
        ASSERT_TRUE(Script_Load(image, chunk, &error)) << error.Text();
      }
    }
    ASSERT_TRUE(Script_Prepare());
  }

  // lhs instanceof rhs gives a bool of that truth, and reports `report` (null:
  // nothing).
  void CheckInstanceOf(RValue rhs, RValue lhs, bool result, const char* report) {
    // Cleared first, so that text from an earlier case cannot satisfy or spoil this one.
    m_errors.Clear();
    // The helper takes the right operand first: "a instanceof B" is called with {B, a}.
    RValue r = Call("@@instanceof@@", {rhs, lhs});
    EXPECT_EQ(RValue_GetKind(&r), VALUE_BOOL);
    EXPECT_EQ(r.val != 0, result);
    if (report) {
      EXPECT_TRUE(m_errors.Contains(report)) << m_errors.Text();
    } else {
      EXPECT_EQ(m_errors.Text(), "");
    }
  }

  // The caller frees the string with RValue_Free once no copy of the value is still in use.
  static RValue Str(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
  }

  // Declared before image, so it is destroyed after it and the file's bytes outlive the image
  // loaded from them.
  std::vector<uint8_t> bytes;
  GameImage image;
};

TEST_F(HelpersTest, RegisteredInOrderWithTheArrayLiteralSecond) {
  const char* expected[] = {"@@NewCSLObject@@", "@@NewCSLArray@@", "@@This@@", "@@Global@@", "@@try_hook@@"};
  for (int32_t i = 0; i < 5; ++i) {
    const char* name = nullptr;
    Function_GetInfo(i, &name, nullptr, nullptr);
    EXPECT_STREQ(name, expected[i]);
  }
  // Adding or removing a helper changes this count and the last index, 26, checked below.
  EXPECT_EQ(Function_GetCount(), 27);
  const char* last = nullptr;
  Function_GetInfo(26, &last, nullptr, nullptr);
  EXPECT_STREQ(last, "@@CopyStatic@@");
}

TEST_F(HelpersTest, ArrayLiteralKeepsArgumentOrder) {
  RValue s = Str("two");
  RValue a = Call("@@NewCSLArray@@", {Real(1), s, Real(3)});
  ASSERT_EQ(RValue_GetKind(&a), VALUE_ARRAY);
  RefArray* array = a.pRefArray;
  ASSERT_EQ(array->Length(), 3);
  EXPECT_EQ(array->ElementAt(0)->val, 1);
  EXPECT_STREQ(RValue_GetCString(array->ElementAt(1)), "two");
  EXPECT_EQ(array->ElementAt(2)->val, 3);
  // No arguments still give a real array, of length 0, and not undefined.
  RValue empty = Call("@@NewCSLArray@@", {});
  ASSERT_EQ(RValue_GetKind(&empty), VALUE_ARRAY);
  EXPECT_EQ(empty.pRefArray->Length(), 0);
  RValue_Free(&a);
  RValue_Free(&empty);
  RValue_Free(&s);
}

TEST_F(HelpersTest, SelfOtherGlobalAndNull) {
  TGObjectBase* self = NewStruct();
  TGObjectBase* other = NewStruct();
  // Structs stand in for instances here. The cast is the reverse of the one ScriptVec2 applies to
  // its self.
  auto* s = reinterpret_cast<CInstance*>(self);
  auto* o = reinterpret_cast<CInstance*>(other);
  EXPECT_EQ(Call("@@This@@", {}, s, o).pObj, self);
  EXPECT_EQ(Call("@@Other@@", {}, s, o).pObj, other);
  // Called with null self and other: the global object does not depend on either.
  EXPECT_EQ(Call("@@Global@@", {}).pObj, g_GlobalObject);
  EXPECT_EQ(Call("@@GlobalScope@@", {}).pObj, g_GlobalObject);
  // -2 is resolved to the other of the call, so the result is the same object as from @@Other@@.
  EXPECT_EQ(Call("@@GetInstance@@", {Real(-2)}, s, o).pObj, other);
  // An id that matches no instance gives an object value with a null pointer, not undefined, so
  // callers must test pObj as well as the kind.
  RValue nobody = Call("@@GetInstance@@", {Real(100500)}, s, o);
  EXPECT_EQ(RValue_GetKind(&nobody), VALUE_OBJECT);
  EXPECT_EQ(nobody.pObj, nullptr);
  // The two null helpers differ in kind: this one gives VALUE_NULL, while @@NullObject@@ gives
  // VALUE_OBJECT with a null pointer.
  RValue null = Call("@@Null@@", {});
  EXPECT_EQ(RValue_GetKind(&null), VALUE_NULL);
  RValue nullObject = Call("@@NullObject@@", {});
  EXPECT_EQ(RValue_GetKind(&nullObject), VALUE_OBJECT);
  EXPECT_EQ(nullObject.pObj, nullptr);
}

TEST_F(HelpersTest, TypeOf) {
  RValue method;
  method.flags = 0;
  RValue_InitMethod(&method, ScriptPlain, nullptr);
  RValue text = Str("abc");
  RValue array;
  array.flags = 0;
  RValue_InitUndefined(&array);
  RValue_InitArray(&array);
  RValue int32;
  int32.flags = 0;
  // Writing v64 sets the whole 64-bit payload, so no part of it is left uninitialised behind the
  // int32.
  int32.v64 = 4;
  int32.kind = VALUE_INT32;
  RValue boolean;
  boolean.flags = 0;
  RValue_InitBool(&boolean, true);
  RValue null;
  null.flags = 0;
  null.v64 = 0;
  null.kind = VALUE_NULL;
  RValue ptr;
  ptr.flags = 0;
  ptr.ptr = nullptr;
  ptr.kind = VALUE_PTR;
  RValue undefined;
  undefined.flags = 0;
  RValue_InitUndefined(&undefined);

  // The less obvious rows: a method is "function" though structs are "object", null is "object",
  // and both arrays and raw pointers fall through to "[[unknown]]".
  struct Case {
    RValue value;
    const char* type;
  } cases[] = {
      {Real(1), "number"},      {int32, "number"},         {text, "string"},     {undefined, "undefined"},
      {Unset(), "undefined"},   {method, "function"},      {Object(NewStruct()), "object"},
      {null, "object"},         {boolean, "boolean"},      {array, "[[unknown]]"}, {ptr, "[[unknown]]"},
  };
  for (const Case& c : cases) {
    RValue t = Call("@@typeof@@", {c.value});
    EXPECT_STREQ(RValue_GetCString(&t), c.type);
    RValue_Free(&t);
  }
  // The rows hold copies of these values, so they are freed only after the loop has used them.
  RValue_Free(&text);
  RValue_Free(&array);
}

TEST_F(HelpersTest, StructLiteralTakesNameValuePairs) {
  RValue a = Str("alpha");
  RValue b = Str("beta");
  RValue lone = Str("lone");
  // Five arguments make two pairs, alpha = 1 and beta = 2. The fifth, "lone", has no value to go
  // with it and must be dropped without creating a variable.
  RValue s = Call("@@NewObject@@", {a, Real(1), b, Real(2), lone});
  ASSERT_EQ(RValue_GetKind(&s), VALUE_OBJECT);
  TGObjectBase* object = s.pObj;
  RValue* alpha = object->FindOwnVar(Variable_FindInstanceName("alpha"));
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->val, 2 - 1);
  EXPECT_EQ(alpha->flags, 7);
  EXPECT_EQ(object->FindOwnVar(Variable_FindInstanceName("beta"))->val, 2);
  EXPECT_EQ(object->FindOwnVar(Variable_FindInstanceName("lone")), nullptr);
  RValue_Free(&a);
  RValue_Free(&b);
  RValue_Free(&lone);
}

TEST_F(HelpersTest, NewOfAScriptIdMakesTheGlobalMethodAndConstructs) {
  LoadScripts();
  const int32_t vec2Var = Variable_FindInstanceName("Vec2");
  // Checks the starting point: either the name has no id yet (negative) or the global object has
  // no such variable. Otherwise the test could not tell that new made the method.
  ASSERT_TRUE(vec2Var < 0 || g_GlobalObject->FindOwnVar(vec2Var) == nullptr);

  RValue made = Call("@@NewCSLObject@@", {Real(100000), Real(4.5)});
  ASSERT_EQ(RValue_GetKind(&made), VALUE_OBJECT);
  TGObjectBase* object = made.pObj;
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(g_vec2Calls, 1);
  // ScriptVec2 writes 99 to its result, yet made must be the struct that was passed to it as self.
  EXPECT_EQ(g_vec2Self, object);
  RValue px = Unset();
  EXPECT_TRUE(Variable_GetFromObject(object, g_pxId, ARRAY_INDEX_NO_INDEX, &px, false, false));
  EXPECT_EQ(px.val, 4.5);

  // The method now lives in the global named after the script.
  RValue* global = g_GlobalObject->FindOwnVar(Variable_FindInstanceName("Vec2"));
  ASSERT_NE(global, nullptr);
  ASSERT_EQ(RValue_GetKind(global), VALUE_OBJECT);
  auto* method = static_cast<CScriptRef*>(global->pObj);
  EXPECT_EQ(method->m_kind, OBJECT_KIND_SCRIPTREF);
  EXPECT_TRUE(method->m_flags & OBJFLAG_CONSTRUCTOR);
  // The new struct's prototype is the constructor's static struct. This is the link through which
  // a child constructor's instances can reach the parent's static struct.
  EXPECT_EQ(object->m_pPrototype, method->m_pStatic);
  EXPECT_EQ(m_errors.Text(), "");

  // A second new reuses it.
  Call("@@NewCSLObject@@", {Real(100000), Real(1)});
  // Comparing the pointer shows that the same method object is still in the global, not an equal
  // one made anew.
  EXPECT_EQ(g_GlobalObject->FindOwnVar(Variable_FindInstanceName("Vec2"))->pObj, method);
  EXPECT_EQ(g_vec2Calls, 2);
}

TEST_F(HelpersTest, NewRefusesWhatIsNotAConstructor) {
  LoadScripts();
  // 100001 is ScriptPlain: a loaded script, but not a constructor. The 12 below is no script's id
  // and gets a different message.
  Call("@@NewCSLObject@@", {Real(100001)});
  EXPECT_TRUE(m_errors.Contains("target function for 'new' must be a constructor")) << m_errors.Text();
  m_errors.Clear();
  Call("@@NewCSLObject@@", {Real(12)});
  EXPECT_TRUE(m_errors.Contains("Trying to construct something that isn't a function")) << m_errors.Text();
  m_errors.Clear();
  Call("@@NewCSLObject@@", {Unset()});
  EXPECT_TRUE(m_errors.Contains("Trying to find a constructor which does not exist")) << m_errors.Text();
  m_errors.Clear();
  // Unlike @@NewCSLObject@@, @@new@@ takes no script id: a number is refused as not being an
  // object, and a plain struct as not being a function.
  Call("@@new@@", {Real(3)});
  EXPECT_TRUE(m_errors.Contains("Trying to construct something which isn't an object")) << m_errors.Text();
  m_errors.Clear();
  Call("@@new@@", {Object(NewStruct())});
  EXPECT_TRUE(m_errors.Contains("Trying to construct something that isn't a function")) << m_errors.Text();
}

TEST_F(HelpersTest, InstanceOfChecksItsOperands) {
  RValue method;
  method.flags = 0;
  // No scripts are loaded in this test, and the method is reported as not a function (1). With
  // scripts loaded, InstanceOfAScriptConstructor expects a plain false for the same function.
  RValue_InitMethod(&method, ScriptPlain, nullptr);
  struct Case {
    RValue rhs;
    RValue lhs;
    const char* report;
  } cases[] = {
      {Real(1), Object(NewStruct()), "Trying to look for instances of something which isn't an object"},
      {Object(NewStruct()), Object(NewStruct()), "isn't a function (2)"},
      {method, Object(NewStruct()), "isn't a function (1)"},
      {Real(1), Unset(), "lhs of instanceof does not exist"},
      {Unset(), Real(1), "rhs of instanceof does not exist"},
  };
  for (const Case& c : cases) {
    m_errors.Clear();
    Call("@@instanceof@@", {c.rhs, c.lhs});
    EXPECT_TRUE(m_errors.Contains(c.report)) << c.report << ": " << m_errors.Text();
  }
  // A null object on the right is expected to give the bool false.
  RValue noObject = Call("@@instanceof@@", {Object(nullptr), Object(NewStruct())});
  EXPECT_EQ(RValue_GetKind(&noObject), VALUE_BOOL);
  EXPECT_EQ(noObject.val, 0);
}

// A native "Function" object answers instanceof through its has-instance
// hook: a constructor tests against the prototype of what it constructs (its
// own: what another constructor or a struct literal makes is no instance of
// it), a plain function constructs nothing, so nothing is its instance.
TEST_F(HelpersTest, InstanceOfAFunctionObject) {
  // Both constructors wrap the same native function, so only their own prototypes can tell their
  // instances apart.
  TGObjectBase* constructor = JS_CreateBuiltinFunction(ScriptBuiltinNothing, 0, true);
  TGObjectBase* another = JS_CreateBuiltinFunction(ScriptBuiltinNothing, 0, true);
  TGObjectBase* plain = JS_CreateBuiltinFunction(ScriptBuiltinNothing, 0, false);
  // Rooted so the collector keeps the three function objects alive while the calls below allocate.
  GC_AddToRoot(constructor);
  GC_AddToRoot(another);
  GC_AddToRoot(plain);
  RValue made = Call("@@new@@", {Object(constructor)});
  ASSERT_EQ(RValue_GetKind(&made), VALUE_OBJECT);
  RValue madeByAnother = Call("@@new@@", {Object(another)});
  RValue literal = Call("@@NewObject@@", {});
  TGObjectBase* orphan = NewStruct();
  orphan->m_pPrototype = nullptr;  // a struct with no prototype at all
  struct Case {
    const char* what;
    RValue rhs;
    RValue lhs;
    bool result;
    const char* report;  // null: no error
  } cases[] = {
      {"constructed struct", Object(constructor), made, true, nullptr},
      {"struct without prototype", Object(constructor), Object(orphan), false, nullptr},
      {"number", Object(constructor), Real(4), false, nullptr},
      {"string", Object(constructor), Str("text"), false, nullptr},
      {"plain value, plain function", Object(plain), Real(4), false, nullptr},
      {"struct, plain function", Object(plain), made, false, nullptr},
      {"made by another constructor", Object(constructor), madeByAnother, false, nullptr},
      {"made by the other constructor", Object(another), madeByAnother, true, nullptr},
      {"struct literal", Object(constructor), literal, false, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    CheckInstanceOf(c.rhs, c.lhs, c.result, c.report);
  }
  // Only the string row is freed here. made and madeByAnother are each copied into two rows, so
  // they are freed once, after the loop.
  for (Case& c : cases) {
    if (RValue_GetKind(&c.lhs) == VALUE_STRING) RValue_Free(&c.lhs);
  }
  RValue_Free(&made);
  RValue_Free(&madeByAnother);
  RValue_Free(&literal);
}

// A script constructor on the right: the structs it made, and those of the
// constructors that inherit from it, are its instances; nothing else is.
TEST_F(HelpersTest, InstanceOfAScriptConstructor) {
  LoadScripts();
  RValue vec2 = Unset(), vec3 = Unset(), other = Unset(), plain = Unset();
  // These methods are built from the functions in g_code and not read from the globals that new
  // fills, so instanceof has to match them to the loaded scripts.
  RValue_InitMethod(&vec2, ScriptVec2, nullptr);
  RValue_InitMethod(&vec3, ScriptVec3, nullptr);
  RValue_InitMethod(&other, ScriptOther, nullptr);
  RValue_InitMethod(&plain, ScriptPlain, nullptr);
  TGObjectBase* builtin = JS_CreateBuiltinFunction(ScriptBuiltinNothing, 0, true);
  GC_AddToRoot(builtin);
  RValue a2 = Call("@@NewCSLObject@@", {Real(kVec2Id), Real(1)});
  RValue a3 = Call("@@NewCSLObject@@", {Real(kVec3Id), Real(2)});
  RValue byBuiltin = Call("@@new@@", {Object(builtin)});
  ASSERT_EQ(RValue_GetKind(&a3), VALUE_OBJECT);
  // One run comes from new Vec2 and one from ScriptVec3 calling ScriptVec2.
  EXPECT_EQ(g_vec2Calls, 2) << "Vec3 runs its parent's constructor";
  struct Case {
    const char* what;
    RValue rhs;
    RValue lhs;
    bool result;
  } cases[] = {
      {"Vec2 of Vec2", vec2, a2, true},
      {"Vec3 of Vec3", vec3, a3, true},
      {"Vec3 of its parent Vec2", vec2, a3, true},
      {"a Vec2 is no Vec3", vec3, a2, false},
      {"another constructor", other, a3, false},
      {"a function that is no constructor", plain, a2, false},
      {"a built-in constructor", Object(builtin), a3, false},
      {"the built-in's struct of a script constructor", vec2, byBuiltin, false},
      {"a struct literal", vec2, Call("@@NewObject@@", {}), false},
      {"a number", vec2, Real(3), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The null report means that every row, the non-constructor and the number included, must give
    // its answer without any error text.
    CheckInstanceOf(c.rhs, c.lhs, c.result, nullptr);
  }
  for (RValue* v : {&vec2, &vec3, &other, &plain, &a2, &a3, &byBuiltin}) RValue_Free(v);
}

TEST_F(HelpersTest, PrintFailDeleteAndProperties) {
  RValue msg = Str("boom");
  // $FAIL is checked on the error console and $PRINT on the debug one.
  Call("$FAIL", {msg});
  EXPECT_TRUE(m_errors.Contains("boom"));
  Call("$PRINT", {Real(2.5)});
  EXPECT_TRUE(m_debug.Contains("2.5")) << m_debug.Text();
  RValue d = Call("@@delete@@", {Real(1)});
  EXPECT_EQ(RValue_GetKind(&d), VALUE_UNDEFINED);
  RValue_Free(&msg);

  TGObjectBase* getter = NewStruct();
  TGObjectBase* setter = NewStruct();
  // The setter is passed first, but the pair stores the getter in slot 0 and the setter in slot 1.
  RValue pair = Call("@@NewProperty@@", {Object(setter), Object(getter)});
  ASSERT_NE(pair.pObj, nullptr);
  EXPECT_EQ(pair.pObj->m_kind, OBJECT_KIND_PROPERTY_PAIR);
  ASSERT_GE(pair.pObj->m_numFlatSlots, 2);
  EXPECT_EQ(pair.pObj->m_pFlatSlots[0].pObj, getter);
  EXPECT_EQ(pair.pObj->m_pFlatSlots[0].kind, VALUE_ACCESSOR);
  EXPECT_EQ(pair.pObj->m_pFlatSlots[1].pObj, setter);
}

TEST_F(HelpersTest, MethodPrototypeIsMadeOnceForEachCollector) {
  Script_CreateMethodPrototype();
  TGObjectBase* proto = Method_GetPrototype();
  ASSERT_NE(proto, nullptr);
  EXPECT_STREQ(proto->m_pClassName, "[[Method]]");
  EXPECT_EQ(proto->m_kind, OBJECT_KIND_PROTOTYPE);
  EXPECT_EQ(proto->m_pPrototype, nullptr);
  // A second call while the prototype is alive must keep the same object, since methods may
  // already point to it.
  Script_CreateMethodPrototype();
  EXPECT_EQ(Method_GetPrototype(), proto);
  // Freeing all objects must also reset the stored pointer, so that a later create makes a new
  // prototype.
  GC_FreeAll();
  EXPECT_EQ(Method_GetPrototype(), nullptr);  // never a freed object
}

}  // namespace
