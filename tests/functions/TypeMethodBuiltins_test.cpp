// The type, method and weak-reference built-ins through the registry, and the
// shared method of a function index.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_Method.h"
#include "Function/Function_Type.h"
#include "Object/Object_Instance.h"
#include "Support/Support_Data_Structures.h"
#include "objects/InstanceFixtures.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_VariableRef.h"
#include "Function/Function_Families.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_VertexBuffer.h"
#include "Particle/Particle_Main.h"
#include "Renderer/Renderer_VertexFormat.h"
#include "Time/Time_Source.h"
#include "TimeLine/TimeLine_Main.h"
#include "functions/FamilyRegistry.h"
#include "renderer/RecordedFrame.h"

namespace {

using builtintest::Call;
using builtintest::Value;
using V = std::vector<Value>;

// Writes payload and kind straight into the value, skipping the usual initialisers. Use it only
// for kinds that own nothing, such as numbers, pointers or unset, since a made-up payload must not
// be released as an object.
Value Kinded(uint32_t kind, int64_t payload) {
  Value v;
  v.Raw()->v64 = payload;
  v.Raw()->kind = kind;
  return v;
}
// Neither the code nor the index is checked, so a test can build a reference to something that
// does not exist.
Value Ref(int32_t code, int32_t index) {
  Value v;
  RValue_InitRef(v.Raw(), code, index);
  return v;
}
Value ObjectValue(TGObjectBase* object) {
  Value v;
  RValue_InitObject(v.Raw(), object);
  return v;
}
// A plain struct literal.
Value StructValue() {
  Value v;
  RValue_InitStruct(v.Raw());
  Struct_InitObject(v.Raw());
  return v;
}
// A struct whose prototype carries the class name of a constructor.
Value Constructed(const char* className) {
  // The class name is stored as a pointer, not copied, so callers must pass text that outlives the
  // struct, such as a literal. The name sits on the prototype, which is where instanceof and
  // is_instanceof are expected to find it.
  Value proto = StructValue();
  proto.Raw()->pObj->m_pClassName = className;
  Value v = StructValue();
  v.Raw()->pObj->m_pPrototype = proto.Raw()->pObj;
  return v;
}
// Registers first, because an index can be found only once the built-ins are in the table. An
// unknown name gives -1.
int32_t BuiltinIndex(const char* name) {
  builtintest::RegisterOnce();
  int32_t id = -1;
  Function_Find(name, &id);
  return id;
}
// Strings are quoted so that the text 'undefined' cannot pass for the undefined value. Apart from
// booleans, strings and undefined, only the kind's name comes back, so a match says nothing about
// the number inside.
std::string Describe(const Value& v) {
  switch (v.Kind()) {
    case VALUE_BOOL: return v.Number() != 0 ? "true" : "false";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_STRING: return "'" + v.Text() + "'";
    default: return std::string(RValue_KindName(v.Raw()));
  }
}

struct TypeCase {
  const char* name;
  Value arg;
  const char* expected;
};

// Each row is one call with one argument, compared through Describe and expected to raise no
// error. Several rows pair up to show a border: an int32 is numeric but not real, a bare function
// index is callable but not a method, and 1e308 is large but still finite.
TEST(TypeBuiltins, TestsAndNames) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A function index turned into its shared method object, so that the rows can test it as a
  // struct, a method and a callable.
  const Value method = ObjectValue(Method_ForFunctionIndex(BuiltinIndex("array_length")));
  Value flagged("text");
  // The text is unchanged, yet is_string must answer false: it looks at the whole kind word, not
  // just the kind in its lower bits.
  flagged.Raw()->kind |= 0x40000000u;  // a nesting mark in the kind word's top byte
  const TypeCase cases[] = {
      {"is_real", Kinded(VALUE_INT32, 1), "false"},
      {"is_real", 1.5, "true"},
      {"is_string", "x", "true"},
      {"is_string", flagged, "false"},
      {"is_numeric", Kinded(VALUE_INT32, 1), "true"},
      {"is_numeric", Value::Int64(1), "true"},
      {"is_numeric", Value::Bool(true), "true"},
      {"is_numeric", Ref(0x2000001, 0), "true"},
      {"is_numeric", "12", "false"},
      {"is_handle", Ref(0x2000001, 0), "true"},
      {"is_handle", 3, "false"},
      {"is_array", Value::Array({}), "true"},
      {"is_undefined", Value(), "true"},
      {"is_ptr", Kinded(VALUE_PTR, 0), "true"},
      {"is_int64", Value::Int64(5), "true"},
      {"is_bool", Value::Bool(false), "true"},
      {"is_struct", StructValue(), "true"},
      {"is_struct", method, "true"},
      {"is_struct", 3, "false"},
      {"is_method", method, "true"},
      {"is_method", double(BuiltinIndex("array_length")), "false"},
      {"is_callable", double(BuiltinIndex("array_length")), "true"},
      {"is_callable", method, "true"},
      {"is_callable", -3, "false"},
      {"is_nan", "abc", "true"},
      {"is_nan", "12", "false"},
      {"is_nan", "nan", "false"},
      {"is_nan", Value::Array({}), "true"},
      {"is_nan", Value(), "true"},
      {"is_nan", StructValue(), "true"},
      {"is_nan", 0, "false"},
      {"is_nan", kNaN, "true"},
      {"is_infinity", kInf, "true"},
      {"is_infinity", -kInf, "true"},
      {"is_infinity", "abc", "false"},
      {"is_infinity", 1e308, "false"},
      {"typeof", method, "'method'"},
      {"typeof", Value::Int64(5), "'int64'"},
      {"typeof", Value::Bool(true), "'bool'"},
      {"typeof", StructValue(), "'struct'"},
      {"typeof", 1, "'number'"},
      {"typeof", Ref(0x2000001, 0), "'ref'"},
      {"typeof", Value(), "'undefined'"},
      {"instanceof", StructValue(), "'struct'"},
      {"instanceof", Constructed("csl_Script_Foo"), "'Foo'"},
      {"instanceof", Constructed("Bar"), "'Bar'"},
      {"instanceof", method, "'function'"},
      {"instanceof", 4, "undefined"},
      {"real", "12", "number"},
      {"bool", "true", "true"},
      {"bool", 0.4, "false"},
      {"int64", 2.7, "int64"},
      {"ptr", "ff", "ptr"},
  };
  for (const TypeCase& c : cases) {
    const auto r = Call(c.name, {c.arg});
    EXPECT_EQ(Describe(r.result), c.expected) << c.name << " of " << Describe(c.arg);
    EXPECT_EQ(r.errors, "") << c.name;
  }
  // Describe shows only the kind for these, so the values are checked here: 2.7 loses its fraction
  // and becomes 2, and "ff" is read as hexadecimal, 15 * 16 + 15 = 255.
  EXPECT_EQ(Call("int64", {2.7}).result.Raw()->v64, 2);
  EXPECT_EQ(Call("ptr", {"ff"}).result.Raw()->ptr, reinterpret_cast<void*>(255));
  EXPECT_EQ(Call("real", {"12"}).result.Number(), 12);
}

// The expected text is searched for inside the recorded errors, so extra text around it does not
// matter.
TEST(TypeBuiltins, Errors) {
  struct {
    const char* name;
    V args;
    const char* message;
  } const cases[] = {
      {"typeof", {Kinded(VALUE_UNSET, 0)}, "typeof : argument is unset"},
      {"instanceof", {1, 2}, "too many arguments to instanceof"},
      {"real", {"abc"}, "unable to convert string \"abc\" to number"},
      {"ptr", {Value()}, "PTR argument is undefined"},
  };
  for (const auto& c : cases) {
    const auto r = Call(c.name, c.args);
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.name << ": " << r.errors;
  }
  // The quiet reads leave no trace.
  EXPECT_EQ(Call("is_nan", {Kinded(VALUE_UNSET, 0)}).errors, "");
}

// The function index is resolved to a name, and that name is looked for on the prototypes. The
// base struct matches at its first prototype. The derived one has a plain struct there and matches
// one link further on.
TEST(TypeBuiltins, IsInstanceofWalksThePrototypeChain) {
  const int32_t index = BuiltinIndex("array_length");
  Value base = Constructed("array_length");
  Value derived = StructValue();
  derived.Raw()->pObj->m_pPrototype = StructValue().Raw()->pObj;
  // Links to the very prototype the base uses, so the class name is found two steps up from the
  // derived struct.
  derived.Raw()->pObj->m_pPrototype->m_pPrototype = base.Raw()->pObj->m_pPrototype;
  EXPECT_EQ(Describe(Call("is_instanceof", {base, index}).result), "true");
  EXPECT_EQ(Describe(Call("is_instanceof", {derived, index}).result), "true");
  EXPECT_EQ(Describe(Call("is_instanceof", {StructValue(), index}).result), "false");
  // An index that names no function and a value that is no struct both answer false.
  EXPECT_EQ(Describe(Call("is_instanceof", {base, -1}).result), "false");
  EXPECT_EQ(Describe(Call("is_instanceof", {5, index}).result), "false");
}

TEST(TypeBuiltins, HandleParse) {
  builtintest::RegisterOnce();
  const int32_t list = DsList_Create();
  ASSERT_GE(list, 0);
  // The text is built from the index just handed out, because other tests may have used up the
  // lower ones.
  const std::string text = "ref ds_list " + std::to_string(list);
  Value arg(text);
  auto r = Call("handle_parse", {arg});
  ASSERT_EQ(r.result.Kind(), VALUE_REF);
  EXPECT_EQ(RValue_RefType(r.result.Raw()), 0x2000001);
  EXPECT_EQ(RValue_RefIndex(r.result.Raw()), list);
  EXPECT_EQ(arg.Text(), text);  // the argument is not changed
  // A trailing part after the index is not read.
  EXPECT_EQ(Call("handle_parse", {text + " extra"}).result.Kind(), VALUE_REF);
  DsList_Destroy(list);
  // The same text that worked before the destroy now gives undefined: parsing looks the list up
  // and does not merely decode the words.
  EXPECT_EQ(Call("handle_parse", {arg}).result.Kind(), VALUE_UNDEFINED);

  const char* undefinedCases[] = {
      "sprite 0",         // no "ref " prefix
      "ref sprite",       // no index
      "ref sprite 0",     // no such asset
      "ref nosuch 0",     // no such type
      "ref ds_map 99999999999",  // beyond 32 bits
      "ref ds_map -99999999999",
      "ref instance -1",
      "ref surface 0",
  };
  for (const char* t : undefinedCases) EXPECT_EQ(Call("handle_parse", {t}).result.Kind(), VALUE_UNDEFINED) << t;
  // Codes without a validity rule are valid; a type name of several words is
  // read whole, a word that is only its start names nothing.
  r = Call("handle_parse", {"ref particle emitter 3"});
  ASSERT_EQ(r.result.Kind(), VALUE_REF);
  EXPECT_EQ(RValue_RefType(r.result.Raw()), 0x4000008);
  EXPECT_EQ(RValue_RefIndex(r.result.Raw()), 3);
  EXPECT_EQ(Call("handle_parse", {"ref particle 3"}).result.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("handle_parse", {"ref particle emitter"}).result.Kind(), VALUE_UNDEFINED);
}

// Every kind of handle goes out as its reference text (json_stringify) and as
// its string, and comes back (json_parse, handle_parse) while what it names
// lives. Kinds that are looked up read back as undefined once it is gone;
// kinds checked against a counter (instances, debug references, vertex
// formats) or the table's size (buffers), and particle emitters, whose index
// means nothing without their system, stay readable.
TEST(TypeBuiltins, HandlesRoundTripWhileWhatTheyNameLives) {
  familyregistry::SavedRegistry registry;
  Math_RegisterFunctions();
  File_RegisterFunctions();
  // Surfaces, vertex buffers and vertex formats in the table below need a renderer, so the test
  // stops here if none starts.
  ASSERT_NE(StartRecordedRenderer(), nullptr);
  // The instance row overwrites this counter, so its value is kept and put back at the end.
  const int32_t savedLastId = g_LastInstanceID;
  // The debug reference row points at a variable of this struct, so it must live as long as the
  // loop does.
  Value owner = StructValue();
  struct Kind {
    const char* name;
    int32_t code;
    // Makes one thing of this kind and returns its index, which must not be negative.
    std::function<int32_t()> make;
    std::function<void(int32_t)> destroy;  // null: stays valid
  };
  const Kind kinds[] = {
      {"timeline", 0x1000008, [] { return TimeLine_Add(); }, nullptr},
      {"ds_list", REFTYPE_DS_LIST, [] { return DsList_Create(); }, DsList_Destroy},
      {"ds_map", REFTYPE_DS_MAP, [] { return DsMap_Create(); }, DsMap_Destroy},
      {"ds_grid", REFTYPE_DS_GRID, [] { return DsGrid_Create(2, 2); }, DsGrid_Destroy},
      {"ds_queue", REFTYPE_DS_QUEUE, [] { return DsQueue_Create(); }, DsQueue_Destroy},
      {"ds_stack", REFTYPE_DS_STACK, [] { return DsStack_Create(); }, DsStack_Destroy},
      {"ds_priority", REFTYPE_DS_PRIORITY, [] { return DsPriority_Create(); }, DsPriority_Destroy},
      {"instance", REFTYPE_INSTANCE, [] { return g_LastInstanceID = 100007; }, nullptr},
      {"dbgref", DebugView::kRefType_DbgRef,
       [&owner] {
         return DebugView::VariableRef_Create("x", owner.Raw()->pObj, Variable_FindOrAddInstanceName("x"),
                                              DebugView::kNoIndex);
       },
       nullptr},
      {"particle system instance", 0x4000004, [] { return ParticleSystem_Create(-1, false, nullptr); },
       ParticleSystem_Destroy},
      {"particle emitter", 0x4000008, [] { return 3; }, nullptr},
      {"particle type", 0x4000010, [] { return ParticleType_Create(); }, ParticleType_Destroy},
      {"buffer", 0x8000001, [] { return BufferManager_CreateBuffer(16, 0, 1); }, nullptr},
      {"vertex buffer", 0x8000002, [] { return VertexBuffer_Create(64); }, VertexBuffer_Delete},
      {"vertex format", 0x8000003,
       [] {
         // A format exists only after Begin, at least one element and End, and End is what returns
         // its index.
         VertexFormat_Begin();
         VertexFormat_Add(eVertexType_Float2, eVertexUsage_Position);
         return VertexFormat_End();
       },
       nullptr},
      {"surface", 0x8000004, [] { return Surface_Create(8, 8, -1, 0); },
       [](int32_t id) { Surface_Free(id, false); }},
      {"time source", REFTYPE_TIME_SOURCE,
       [] {
         // The callback is undefined, which the script built-in would refuse but this direct call
         // accepts. The source is not started, so nothing tries to call it.
         RValue none;
         none.flags = 0;
         RValue_InitUndefined(&none);
         return TimeSource_Create(0, 1.0, 0, &none, nullptr, 1, 0);
       },
       TimeSource_Destroy},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    const int32_t index = k.make();
    ASSERT_GE(index, 0);
    Value handle = Ref(k.code, index);
    // Both texts are taken while the thing still lives; the second round parses these same texts
    // after it has been destroyed.
    const std::string json = Call("json_stringify", {handle}).result.Text();
    const std::string text = Call("string", {handle}).result.Text();
    EXPECT_EQ(text, "ref " + std::string(k.name) + " " + std::to_string(index));
    // Tests for a prefix: rfind from position 0 can match only at the start. For a list the JSON
    // text must begin with a quote and @ref ds_list( while what follows is left open.
    EXPECT_EQ(json.rfind("\"@ref " + std::string(k.name) + "(", 0), 0u) << json;
    // The living round has to come first, since destroying cannot be undone. Kinds without a
    // destroy function leave the loop after it.
    for (bool alive : {true, false}) {
      if (!alive) {
        if (!k.destroy) break;
        k.destroy(index);
      }
      for (const Value& back : {Call("json_parse", {json}).result, Call("handle_parse", {text}).result}) {
        if (!alive) {
          EXPECT_EQ(back.Kind(), VALUE_UNDEFINED) << json << " / " << text << " after it went";
          continue;
        }
        ASSERT_EQ(back.Kind(), VALUE_REF) << json << " / " << text;
        EXPECT_EQ(RValue_RefType(back.Raw()), k.code);
        EXPECT_EQ(RValue_RefIndex(back.Raw()), index);
      }
    }
  }
  // Debug references, buffers and timelines have no destroy entry in the table, so they are freed
  // here, and the renderer is shut down last.
  g_LastInstanceID = savedLastId;
  DebugView::VariableRef_FreeAll();
  BufferManager_FreeAll();
  TimeLine_FreeAll();
  GR_D3D_Shutdown();
}

// Validity is a range check against the newest id. With 100005 as the newest, 100005 and 100000
// pass although no such instance was created, while 100006 and -1 fail.
TEST(TypeBuiltins, InstanceHandlesUpToTheNewestId) {
  const int32_t saved = g_LastInstanceID;
  g_LastInstanceID = 100005;
  EXPECT_TRUE(RefType_IsValid(REFTYPE_INSTANCE, 100005));
  EXPECT_TRUE(RefType_IsValid(REFTYPE_INSTANCE, 100000));
  EXPECT_FALSE(RefType_IsValid(REFTYPE_INSTANCE, 100006));
  EXPECT_FALSE(RefType_IsValid(REFTYPE_INSTANCE, -1));
  EXPECT_EQ(Call("handle_parse", {"ref instance 100004"}).result.Kind(), VALUE_REF);
  // The checks above do not end the test when they fail, so the counter is restored in that case
  // too.
  g_LastInstanceID = saved;
}

// ---------------------------------------------------------------------------
// Methods and weak references, in the collector's world (instances included).

// Writes its arguments as "a,b,c".
void MethodTestJoin(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  std::string text;
  // The arguments arrive as one contiguous array of values, not as an array of pointers. Each is
  // cut to a whole number, and no arguments give an empty string.
  for (int32_t i = 0; i < argc; ++i) {
    if (i) text += ",";
    text += std::to_string(int(RValue_ToReal(&args[i])));
  }
  RValue_SetString(result, text.c_str());
}
// Borrowed from the test that sets it; null makes the callee skip the emptying. TearDown clears it
// so that no later test reaches an array that is gone.
RefArray* g_methodTestTarget = nullptr;
// Empties the array it was handed, then adds up its arguments.
void MethodTestEmptyThenSum(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (g_methodTestTarget) {
    // The elements are released before the block that holds them. Pointer and length are then
    // zeroed so that the array's own release does not free them again.
    for (int32_t i = 0; i < g_methodTestTarget->Length(); ++i) RValue_Free(g_methodTestTarget->ElementAt(i));
    MemoryManager_Free(g_methodTestTarget->m_pElements);
    g_methodTestTarget->m_pElements = nullptr;
    g_methodTestTarget->m_length = 0;
  }
  double sum = 0;
  // Reads the arguments only after the array is gone, so the sum is right only if the caller
  // passed values of its own and not pointers into the array.
  for (int32_t i = 0; i < argc; ++i) sum += RValue_ToReal(&args[i]);
  RValue_SetReal(result, sum);
}

// The function table outlives a single test, so the name is added only if it is not there yet, and
// the second lookup fetches the index it was given.
int32_t MethodTestIndex(const char* name, TBuiltinFunction fn) {
  builtintest::RegisterOnce();
  int32_t id = -1;
  if (!Function_Find(name, &id)) {
    Function_Add(name, fn, -1, 0);
    Function_Find(name, &id);
  }
  return id;
}

// Adds the built-ins and one loaded object, o_thing at index 0, to the instance fixture, so that
// tests can create an instance with Make(0).
class MethodBuiltins : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    objtest::InstanceTest::SetUp();
    builtintest::RegisterOnce();
    ObjectChunkFields objects;
    objects.add("o_thing");
    LoadObjects(objects);
  }
  void TearDown() override {
    g_methodTestTarget = nullptr;
    objtest::InstanceTest::TearDown();
  }
};

// Without a self, the index leads to its one shared method and two calls return the same object.
// With a struct as self, each call makes a new bound method, since the self is stored in it.
TEST_F(MethodBuiltins, MethodsOfFunctionIndexes) {
  const double join = MethodTestIndex("methodtest_join", MethodTestJoin);
  auto a = Call("method", {Value(), join});
  auto b = Call("method", {Value(), join});
  ASSERT_EQ(a.result.Kind(), VALUE_OBJECT);
  EXPECT_EQ(a.result.Raw()->pObj, b.result.Raw()->pObj);  // one shared unbound method
  EXPECT_EQ(a.result.Raw()->pObj, Method_ForFunctionIndex(int32_t(join)));

  Value self = StructValue();
  auto c = Call("method", {self, join});
  auto d = Call("method", {self, join});
  EXPECT_NE(c.result.Raw()->pObj, d.result.Raw()->pObj);
  EXPECT_EQ(Call("method_get_self", {c.result}).result.Raw()->pObj, self.Raw()->pObj);
  EXPECT_EQ(Call("method_get_self", {a.result}).result.Kind(), VALUE_UNDEFINED);
  // A built-in's method given as the function stays as it is, unbound.
  auto e = Call("method", {self, a.result});
  EXPECT_EQ(e.result.Raw()->pObj, a.result.Raw()->pObj);

  // Bad indexes fail in two ways: -1 and 16777221 give undefined, while 100999, beyond the
  // existing scripts, gives an object value with a null pointer. A caller has to check the pointer
  // as well as the kind.
  EXPECT_EQ(Call("method", {Value(), -1}).result.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("method", {Value(), double(0x1000000 + 5)}).result.Kind(), VALUE_UNDEFINED);
  auto noScript = Call("method", {Value(), 100000 + 999});
  EXPECT_EQ(noScript.result.Kind(), VALUE_OBJECT);
  EXPECT_EQ(noScript.result.Raw()->pObj, nullptr);

  auto index = Call("method_get_index", {a.result});
  // The index comes back as a script reference even for a built-in. A bare number is no method and
  // gives undefined.
  ASSERT_EQ(index.result.Kind(), VALUE_REF);
  EXPECT_EQ(RValue_RefType(index.result.Raw()), REFTYPE_SCRIPT);
  EXPECT_EQ(RValue_RefIndex(index.result.Raw()), int32_t(join));
  EXPECT_EQ(Call("method_get_index", {join}).result.Kind(), VALUE_UNDEFINED);
}

TEST_F(MethodBuiltins, CachedMethodsSurviveACollectionAndNotAFreeAll) {
  const int32_t join = MethodTestIndex("methodtest_join", MethodTestJoin);
  TGObjectBase* first = Method_ForFunctionIndex(join);
  GC_CollectAll();
  EXPECT_EQ(Method_ForFunctionIndex(join), first);  // kept in the root
  // From here on the first pointer is stale. The new method is not compared with it, because the
  // allocator may hand out the same address again; its kind and function are checked instead.
  GC_FreeAll();
  // Everything went: a new method is made, not the freed one handed out.
  TGObjectBase* second = Method_ForFunctionIndex(join);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->m_kind, OBJECT_KIND_SCRIPTREF);
  EXPECT_EQ(static_cast<CScriptRef*>(second)->m_builtin, MethodTestJoin);
}

// The self is given by instance id, and method_get_self returns that id as a plain number, not as
// an object the way it does for a struct.
TEST_F(MethodBuiltins, BoundToInstances) {
  CInstance* thing = Make(0);
  const double join = MethodTestIndex("methodtest_join", MethodTestJoin);
  auto m = Call("method", {double(thing->id), join});
  ASSERT_EQ(m.result.Kind(), VALUE_OBJECT);
  auto self = Call("method_get_self", {m.result});
  EXPECT_EQ(self.result.Kind(), VALUE_REAL);
  EXPECT_EQ(self.result.Number(), thing->id);

  // An instance held as an object value is reported unevenly: typeof says struct, is_struct says
  // false and instanceof says instance.
  const Value instance = ObjectValue(thing);
  EXPECT_EQ(Describe(Call("typeof", {instance}).result), "'struct'");
  EXPECT_EQ(Describe(Call("is_struct", {instance}).result), "false");
  EXPECT_EQ(Describe(Call("instanceof", {instance}).result), "'instance'");

  // An id without an instance is an error and yields undefined, whereas the special value -16 is
  // accepted without an error.
  auto missing = Call("method", {12345678, join});
  EXPECT_NE(missing.errors.find("Unable to find instance for id 12345678"), std::string::npos) << missing.errors;
  EXPECT_EQ(missing.result.Kind(), VALUE_UNDEFINED);
  EXPECT_EQ(Call("method", {-16, join}).errors, "");
}

// The optional numbers are a start position and a count. Start 1 gives 2,3. Start -1 counts from
// the end and -2 walks backwards over two elements, giving 3,2. A start of 5 lies past the end and
// calls with no arguments, without an error.
TEST_F(MethodBuiltins, MethodCall) {
  const double join = MethodTestIndex("methodtest_join", MethodTestJoin);
  const Value array = Value::Array({1, 2, 3});
  struct {
    V args;
    const char* text;
  } const cases[] = {
      {{join, array}, "1,2,3"},
      {{join, array, 1}, "2,3"},
      {{join, array, -1, -2}, "3,2"},
      {{join, array, 5}, ""},
  };
  for (const auto& c : cases) {
    const auto r = Call("method_call", c.args);
    EXPECT_EQ(r.result.Text(), c.text);
    EXPECT_EQ(r.errors, "");
  }
  auto bad = Call("method_call", {join, 5});
  EXPECT_NE(bad.errors.find("method_call : argument 1 must be an array"), std::string::npos);
  EXPECT_EQ(Call("method_call", {join}).result.Kind(), VALUE_UNDEFINED);

  // A callee that frees the array's elements still reads its own arguments.
  Value mine = Value::Array({10, 20, 30});
  g_methodTestTarget = mine.Raw()->pRefArray;
  // The sum 10 + 20 + 30 = 60 comes out only if method_call copied the elements before the callee
  // emptied the array. The length check after it proves that the emptying took place.
  auto sum = Call("method_call", {MethodTestIndex("methodtest_empty_then_sum", MethodTestEmptyThenSum), mine});
  EXPECT_EQ(sum.result.Number(), 60);
  EXPECT_EQ(mine.Raw()->pRefArray->Length(), 0);
}

TEST_F(MethodBuiltins, WeakReferences) {
  Value live = StructValue();
  Value doomed = StructValue();
  const Value wLive = Call("weak_ref_create", {live}).result;
  // Must be created while the target still lives; the test then ends the target and watches the
  // answer change from true to false.
  const Value wDead = Call("weak_ref_create", {doomed}).result;
  ASSERT_EQ(wLive.Kind(), VALUE_OBJECT);
  EXPECT_EQ(Describe(Call("weak_ref_alive", {wDead}).result), "true");
  EXPECT_EQ(Describe(Call("instanceof", {wDead}).result), "'weakref'");
  // Releasing by hand ends the struct at once. The value is then reset to undefined so that its
  // destructor does not release the same object a second time.
  doomed.Raw()->pObj->Release();
  RValue_InitUndefined(doomed.Raw());
  EXPECT_EQ(Describe(Call("weak_ref_alive", {wDead}).result), "false");
  EXPECT_EQ(Describe(Call("weak_ref_alive", {wLive}).result), "true");
  EXPECT_EQ(Describe(Call("weak_ref_alive", {5}).result), "undefined");

  // The arguments are the array, a start position and a count. A live entry does not settle the
  // answer early: the 5 after it still makes the result undefined. A start of 2 lies past the last
  // entry and is undefined as well.
  struct {
    V args;
    const char* result;
  } const anyAlive[] = {
      {{Value::Array({wLive, 5})}, "undefined"},
      {{Value::Array({wDead, wLive})}, "true"},
      {{Value::Array({wDead})}, "false"},
      {{Value::Array({wDead, wLive}), -1, 2}, "false"},  // only position 0
      {{Value::Array({wDead, wLive}), 1}, "true"},
      {{Value::Array({wDead, wLive}), 2}, "undefined"},
  };
  for (const auto& c : anyAlive) EXPECT_EQ(Describe(Call("weak_ref_any_alive", c.args).result), c.result);

  // The rows cover a wrong argument count, a wrong kind of argument and an empty array, which is
  // an error here and not simply false.
  struct {
    const char* name;
    V args;
    const char* message;
  } const errors[] = {
      {"weak_ref_create", {}, "incorrect number of arguments to weak_ref_create"},
      {"weak_ref_create", {5}, "invalid argument passed to weak_ref_create"},
      {"weak_ref_alive", {wLive, wLive}, "incorrect number of arguments to weak_ref_alive"},
      {"weak_ref_any_alive", {}, "incorrect number of arguments to weak_ref_any_alive"},
      {"weak_ref_any_alive", {5}, "first argument to weak_ref_any_alive is not an array"},
      {"weak_ref_any_alive", {Value::Array({})}, "array passed to weak_ref_any_alive is invalid"},
  };
  for (const auto& c : errors) {
    const auto r = Call(c.name, c.args);
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.name << ": " << r.errors;
  }
}

TEST_F(MethodBuiltins, CallbacksShareTheIndexMethod) {
  // The higher-order built-ins reach a function index through its one
  // cached method: no method object per call.
  const double join = MethodTestIndex("methodtest_join", MethodTestJoin);
  // Makes the cached method before the count is taken; otherwise the first loop pass would add one
  // object and the comparison would fail.
  Method_ForFunctionIndex(int32_t(join));
  const Value array = Value::Array({1, 2});
  // Taken after the array exists, so that only objects left behind by the fifty calls could raise
  // the number.
  const int32_t before = g_GCObjectTable.m_liveCount;
  for (int i = 0; i < 50; ++i) Call("array_foreach", {array, join});
  EXPECT_EQ(g_GCObjectTable.m_liveCount, before);
}

}  // namespace
