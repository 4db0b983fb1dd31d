// Variable and struct reflection through the registry: globals, struct
// variables by name and by hash, names and counts, struct_foreach, static
// structs and deep copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "Function/Function_Reflection.h"
#include "Variable/Variable_BuiltIn.h"
#include "core/RuntimeTestSupport.h"
#include "functions/BuiltinFixture.h"

namespace {

using builtintest::CallInto;
using builtintest::Value;

// Getter and setter for the substitute x below: reading gives 0 and writing changes nothing. The
// tests need x only to exist as a name.
bool ReadNothing(CInstance*, int32_t, RValue* out) {
  RValue_InitReal(out, 0);
  return true;
}
bool WriteNothing(CInstance*, int32_t, RValue*) { return true; }

// Each test gets fresh tables of built-in variables and variable names on top of the running test
// runtime, so no name registered by one test is known to the next.
class ReflectionTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Runtime_SetGameLoadedOverride(0);
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Init();
    // An instance field named x, when the built-in variables are not
    // registered in this build.
    if (Variable_BuiltIn_Find("x") < 0 && g_BuiltinVariableCount == 0) {
      // Must come before BeginGlobals, which closes the instance part of the table: x has to count
      // as an instance field for the test of globals to mean anything.
      Variable_BuiltIn_Add("x", ReadNothing, WriteNothing, 0);
      Variable_BuiltIn_BeginGlobals();
    }
    Variable_FreeNameTables();
    Variable_InitNameTables(0, 0);
  }
  // The runtime is taken down before the name tables are freed, the reverse of the order in SetUp.
  void TearDown() override {
    Runtime_SetGameLoadedOverride(-1);
    RuntimeTest::TearDown();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
  }

  // Runs a built-in by its registered name and hands back only the result. Errors are read from
  // m_errors, which gathers them over several calls, so tests clear it before they look for a
  // message.
  Value Call(const char* name, const std::vector<Value>& args) {
    Value result;
    CallInto(name, args, &result);
    return result;
  }
  // Builds a struct value with real members. The members are set on the object itself and not
  // through the built-ins under test.
  static Value Struct(const std::vector<std::pair<const char*, double>>& members = {}) {
    Value v;
    TGObjectBase* object = RValue_InitStruct(v.Raw());
    for (const auto& [name, x] : members) object->SetPropReal(name, x, 0);
    return v;
  }
  // The object behind a struct value. Tests compare its address to tell a copy from the same
  // struct.
  static TGObjectBase* Obj(const Value& v) { return RValue_GetObject(v.Raw()); }
  // Names are compared sorted because their order of listing is not promised.
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // A member's value (undefined when absent).
  Value Get(const Value& s, const char* name) { return Call("struct_get", {s, Value(name)}); }
};

TEST_F(ReflectionTest, NamesAndCountsFollowTheStructsOwnVariables) {
  Value s = Struct({{"a", 1}, {"b", 2}});
  // The instance forms are run on a struct as well: all three spellings must accept it and agree.
  for (const char* names : {"variable_struct_get_names", "struct_get_names", "variable_instance_get_names"}) {
    EXPECT_EQ(Sorted(Call(names, {s}).Texts()), (std::vector<std::string>{"a", "b"})) << names;
  }
  for (const char* count : {"variable_struct_names_count", "struct_names_count", "variable_instance_names_count"}) {
    EXPECT_EQ(Call(count, {s}).Number(), 2) << count;
  }
  Call("struct_remove", {s, Value("a")});
  EXPECT_EQ(Call("struct_names_count", {s}).Number(), 1);
  EXPECT_EQ(Call("struct_get_names", {s}).Texts(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(Get(s, "a").Kind(), uint32_t(VALUE_UNDEFINED));
  // Removing a name that was never used, or one already gone, must be harmless: the count stays at
  // 1 and b keeps its value.
  Call("variable_struct_remove", {s, Value("never_registered")});
  Call("variable_struct_remove", {s, Value("a")});  // gone already
  EXPECT_EQ(Call("struct_names_count", {s}).Number(), 1);
  EXPECT_EQ(Get(s, "b").Number(), 2);
  // Without a target: no instance has id 123456.
  EXPECT_EQ(Call("struct_names_count", {Value(123456)}).Number(), -1);
  EXPECT_TRUE(Call("struct_get_names", {Value(123456)}).Texts().empty());
  // An empty struct counts 0, while a target that does not exist counts -1.
  EXPECT_EQ(Call("struct_names_count", {Struct()}).Number(), 0);
}

// A member slot found once is handed out again from a cache: it must stop
// being handed out once the member is removed or the struct is freed and
// its memory made into a new struct.
TEST_F(ReflectionTest, CachedMemberSlotsFollowRemovalAndRecycling) {
  // Both structs have a member a and go through the same cache, so a cached slot may be used only
  // for the struct it was found in.
  Value s = Struct({{"a", 1}, {"b", 2}});
  Value t = Struct({{"a", 5}});
  const int32_t a = Variable_FindInstanceName("a");
  VariableSlotCache cache;
  RValue* slot = Variable_FindReadSlotCached(Obj(s), a, &cache);
  // Stops here on null because the slot is read in the next line.
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->val, 1);
  EXPECT_EQ(Variable_FindReadSlotCached(Obj(s), a, &cache), slot);
  ASSERT_NE(Variable_FindReadSlotCached(Obj(t), a, &cache), nullptr);
  // A cache that looked only at the variable would return the slot of s, with 1 in it.
  EXPECT_EQ(Variable_FindReadSlotCached(Obj(t), a, &cache)->val, 5);
  EXPECT_EQ(Variable_FindOwnSlotCached(Obj(s), a, &cache), slot);

  Call("struct_remove", {s, Value("a")});
  // Both the read and the own lookup must notice the removal, although nothing touched the cache
  // itself.
  EXPECT_EQ(Variable_FindReadSlotCached(Obj(s), a, &cache), nullptr);
  EXPECT_EQ(Variable_FindOwnSlotCached(Obj(s), a, &cache), nullptr);
  // The member comes back with a new value, so the cache must not hold on to "absent" either.
  Obj(s)->SetPropReal("a", 7, 0);
  ASSERT_NE(Variable_FindReadSlotCached(Obj(s), a, &cache), nullptr);
  EXPECT_EQ(Variable_FindReadSlotCached(Obj(s), a, &cache)->val, 7);

  TGObjectBase* object = Obj(t);
  // Fills the cache with the slot of t right before t is freed, so that a stale entry is there to
  // be found.
  ASSERT_NE(Variable_FindReadSlotCached(object, a, &cache), nullptr);
  // The value lets go of the struct before the object is released, so nothing in the test refers
  // to the freed memory.
  t = Value();
  object->Release();
  TGObjectBase* again = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  // The last check depends on this: at another address the lookup would miss for a trivial reason
  // and prove nothing about recycling.
  ASSERT_EQ(again, object);  // the same memory, a new struct without members
  EXPECT_EQ(Variable_FindReadSlotCached(again, a, &cache), nullptr);
}

// Removal shifts later entries of a probe run back: every other variable
// stays readable whichever one goes.
TEST_F(ReflectionTest, RemovingAnyVariableKeepsTheOthersReadable) {
  // 40 variables make runs of neighbouring entries in the table likely. Every seventh is removed
  // in turn (0, 7, 14, 21, 28, 35), each time from a newly filled struct.
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("v" + std::to_string(i));
  for (size_t gone = 0; gone < names.size(); gone += 7) {
    Value s = Struct();
    for (size_t i = 0; i < names.size(); ++i) Call("struct_set", {s, Value(names[i]), Value(int(i))});
    Call("struct_remove", {s, Value(names[gone])});
    EXPECT_EQ(Call("struct_names_count", {s}).Number(), double(names.size() - 1));
    for (size_t i = 0; i < names.size(); ++i) {
      const Value v = Get(s, names[i].c_str());
      if (i == gone) {
        EXPECT_EQ(v.Kind(), uint32_t(VALUE_UNDEFINED)) << names[i];
      } else {
        // The value equals the index, so an entry that moved under the wrong name shows up as well
        // as one that was lost.
        EXPECT_EQ(v.Number(), double(i)) << names[i] << " after removing " << names[gone];
      }
    }
  }
}

TEST_F(ReflectionTest, GetSetAndExistsThroughEveryAlias) {
  Value s = Struct();
  const char* setters[] = {"variable_struct_set", "struct_set", "variable_instance_set"};
  const char* getters[] = {"variable_struct_get", "struct_get", "variable_instance_get"};
  const char* exists[] = {"variable_struct_exists", "struct_exists", "variable_instance_exists"};
  // Each set of aliases uses its own name, m0 to m2, so a variable set in one round cannot make
  // the next round's first exists check true.
  for (int k = 0; k < 3; ++k) {
    const std::string name = "m" + std::to_string(k);
    EXPECT_FALSE(Call(exists[k], {s, Value(name)}).Number() != 0) << exists[k];
    EXPECT_EQ(Call(getters[k], {s, Value(name)}).Kind(), uint32_t(VALUE_UNDEFINED));
    Call(setters[k], {s, Value(name), Value(k + 10)});
    const Value found = Call(exists[k], {s, Value(name)});
    EXPECT_EQ(found.Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(found.Number(), 1) << exists[k];
    EXPECT_EQ(Call(getters[k], {s, Value(name)}).Number(), k + 10) << getters[k];
  }
  // A prototype's variable exists and reads through the child.
  Value proto = Struct({{"shared", 7}});
  // static_set makes proto the prototype of s, so lookups that miss in s go on there.
  Call("static_set", {s, proto});
  EXPECT_EQ(Call("struct_exists", {s, Value("shared")}).Number(), 1);
  EXPECT_EQ(Get(s, "shared").Number(), 7);
  // The three are m0, m1 and m2, set in the loop.
  EXPECT_EQ(Call("struct_names_count", {s}).Number(), 3) << "prototype variables are not listed";
}

TEST_F(ReflectionTest, WritesRefuseInternalAndEmptyNames) {
  Value s = Struct();
  struct Case {
    const char* builtin;
    const char* name;
    const char* error;
  };
  // The wording differs by built-in: the post form reports an empty name under
  // variable_struct_set, while the pre form has a text of its own.
  const Case cases[] = {
      {"struct_set", "@@hidden", "illegal to use internal names (names that start with @@)"},
      {"variable_struct_set", "", "variable_struct_set: illegal to use empty names"},
      {"variable_struct_set_post", "", "variable_struct_set: illegal to use empty names"},
      {"variable_struct_set_pre", "@@x", "illegal to use internal names (names that start with @@)"},
      {"variable_struct_set_pre", "", "ERROR!!! :: illegal to use empty names"},
  };
  for (const Case& c : cases) {
    // Cleared for each row, as two rows expect the same text and an earlier message would satisfy
    // a later check.
    m_errors.Clear();
    Call(c.builtin, {s, Value(c.name), Value(1)});
    EXPECT_TRUE(m_errors.Contains(c.error)) << c.builtin << ": " << m_errors.Text();
  }
  // A refused write must not leave a variable behind, not even an empty one.
  EXPECT_EQ(Call("struct_names_count", {s}).Number(), 0);
}

// The post form acts like n++ and the pre form like ++n: n goes from 3 to 5 with 3 returned, then
// from 5 to 8 with 8 returned.
TEST_F(ReflectionTest, SetPostGivesTheOldValueAndSetPreTheNewOne) {
  Value s = Struct({{"n", 3}});
  EXPECT_EQ(Call("variable_struct_set_post", {s, Value("n"), Value(5)}).Number(), 3);
  EXPECT_EQ(Get(s, "n").Number(), 5);
  EXPECT_EQ(Call("variable_struct_set_pre", {s, Value("n"), Value(8)}).Number(), 8);
  EXPECT_EQ(Get(s, "n").Number(), 8);
  // A new variable: its old value is undefined.
  EXPECT_EQ(Call("variable_struct_set_post", {s, Value("fresh"), Value(1)}).Kind(), uint32_t(VALUE_UNDEFINED));
  // The prototype's variable of that name is neither read nor changed.
  Value proto = Struct({{"p", 40}});
  Call("static_set", {s, proto});
  // The write makes an own variable p in s, which from then on hides the prototype's. The old
  // value is undefined because s itself had none, even though reading p through s would have given
  // 40.
  EXPECT_EQ(Call("variable_struct_set_post", {s, Value("p"), Value(41)}).Kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Get(proto, "p").Number(), 40);
  EXPECT_EQ(Get(s, "p").Number(), 41);
}

TEST_F(ReflectionTest, GlobalsByName) {
  EXPECT_EQ(Call("variable_global_exists", {Value("score")}).Number(), 0);
  Call("variable_global_set", {Value("score"), Value(10)});
  EXPECT_EQ(Call("variable_global_exists", {Value("score")}).Number(), 1);
  EXPECT_EQ(Call("variable_global_get", {Value("score")}).Number(), 10);
  EXPECT_EQ(Call("variable_global_get", {Value("nothing_here")}).Kind(), uint32_t(VALUE_UNDEFINED));
  // x is an instance field: no global has that name.
  EXPECT_EQ(Call("variable_global_get", {Value("x")}).Kind(), uint32_t(VALUE_UNDEFINED));
  Call("variable_global_set", {Value("x"), Value(1)});
  // Looks into the global object itself, since variable_global_get answers undefined for x whether
  // or not something was stored.
  EXPECT_EQ(g_GlobalObject->FindOwnVar(Variable_BuiltIn_Find("x")), nullptr);
  EXPECT_EQ(Call("variable_global_get", {Value("x")}).Kind(), uint32_t(VALUE_UNDEFINED));
}

// A hash must be the same on each call and usable on a struct made later, since it stands for the
// name and not for a member of one struct.
TEST_F(ReflectionTest, HashesNameVariablesDirectly) {
  const double hash = Call("variable_get_hash", {Value("speedy")}).Number();
  EXPECT_GE(hash, 100000);
  EXPECT_EQ(Call("variable_get_hash", {Value("speedy")}).Number(), hash);
  // Internal names get no hash, so scripts cannot reach such a variable through one.
  EXPECT_EQ(Call("variable_get_hash", {Value("@@Dispose@@")}).Number(), -1);
  Value s = Struct({{"speedy", 4}});
  EXPECT_EQ(Call("struct_get_from_hash", {s, Value(hash)}).Number(), 4);
  Call("struct_set_from_hash", {s, Value(hash), Value(9)});
  EXPECT_EQ(Get(s, "speedy").Number(), 9);
  // The offset leads away from the hash of speedy; reading a variable the struct does not have
  // gives undefined and no error.
  EXPECT_EQ(Call("struct_get_from_hash", {s, Value(hash + 1000)}).Kind(), uint32_t(VALUE_UNDEFINED));
}

// struct_foreach ------------------------------------------------------------

struct ForeachLog {
  std::vector<std::string> names;
  std::vector<double> values;
  // The struct being walked, so that the callback can change it during the walk.
  TGObjectBase* target = nullptr;
  int mode = 0;  // 0 log, 1 remove everything, 2 add many and overwrite
};
// The callback has a fixed signature with no place for test data, so it finds its log here. It
// must be set before struct_foreach is called.
ForeachLog* g_foreach = nullptr;

RValue* ForeachCallback(CInstance*, CInstance*, RValue* result, int32_t argc, RValue** args) {
  // struct_foreach passes the name and the value. Any other count is not logged, and the test then
  // fails on the number of calls.
  if (argc != 2) return result;
  g_foreach->names.push_back(RValue_GetCString(args[0]));
  // A value that is not a real is logged as -1, which matches none of the expected 1, 2 and 3.
  g_foreach->values.push_back(RValue_GetKind(args[1]) == VALUE_REAL ? args[1]->val : -1);
  TGObjectBase* s = g_foreach->target;
  if (g_foreach->mode == 1) {
    // Removes all three members at once: the one being visited and the two still to come.
    for (const char* n : {"a", "b", "c"}) {
      RValue key;
      key.flags = 0;
      RValue_InitString(&key, n);
      RValue arg0;
      arg0.flags = 0;
      RValue_InitObject(&arg0, s);
      RValue out;
      out.flags = 0;
      RValue_InitUndefined(&out);
      RValue argv[2] = {arg0, key};
      int32_t id = -1;
      Function_Find("struct_remove", &id);
      RValue* ptrs[2] = {&argv[0], &argv[1]};
      Function_CallByIndex(nullptr, nullptr, &out, 2, id, ptrs);
      // argv was filled from key, so the string has to last through the call and is freed once,
      // after it.
      RValue_Free(&key);
    }
  } else if (g_foreach->mode == 2) {
    // Grows the map well past its table (rehashing it) and overwrites the
    // variable being visited.
    for (int i = 0; i < 64; ++i) s->SetPropReal(("extra" + std::to_string(i)).c_str(), i, 0);
    // The value was logged above, before this write, so the log keeps the number while the struct
    // gets the text.
    s->SetPropString(RValue_GetCString(args[0]), "overwritten", 0);
  }
  return result;
}

TEST_F(ReflectionTest, ForeachWalksASnapshotWithCopiesOfTheValues) {
  struct Case {
    int mode;
    size_t calls;
  };
  // Mode 1 expects a single call because members removed meanwhile are skipped. Mode 2 expects
  // three and not more, because members added during the walk are not visited.
  for (const Case& c : {Case{0, 3}, Case{1, 1}, Case{2, 3}}) {
    Value s = Struct({{"a", 1}, {"b", 2}, {"c", 3}});
    ForeachLog log;
    log.target = Obj(s);
    log.mode = c.mode;
    g_foreach = &log;
    Value callback;
    RValue_MakeMethod(callback.Raw(), ForeachCallback, nullptr);
    Call("struct_foreach", {s, callback});
    EXPECT_EQ(log.names.size(), c.calls) << "mode " << c.mode;
    if (c.mode != 1) {
      EXPECT_EQ(Sorted(log.names), (std::vector<std::string>{"a", "b", "c"}));
      for (size_t i = 0; i < log.names.size(); ++i) {
        // The names are single letters, so the expected value follows from them: 'b' - 'a' + 1 =
        // 2. Name and value must match whatever the order of the walk.
        EXPECT_EQ(log.values[i], log.names[i][0] - 'a' + 1);
      }
    }
    if (c.mode == 2) {
      EXPECT_EQ(Get(s, "b").Text(), "overwritten");
    }
    // log ends with this round of the loop, so the pointer must not outlive it.
    g_foreach = nullptr;
  }
  m_errors.Clear();
  Call("struct_foreach", {Value(3), Value(0)});
  EXPECT_TRUE(m_errors.Contains("struct_foreach :: argument 0 should be of type struct")) << m_errors.Text();
}

// Static structs ------------------------------------------------------------

TEST_F(ReflectionTest, StaticSetRefusesALoopAndStaticGetReadsThePrototype) {
  Value a = Struct();
  Value b = Struct();
  Call("static_set", {a, b});
  const Value got = Call("static_get", {a});
  EXPECT_EQ(RValue_GetObject(got.Raw()), Obj(b));
  m_errors.Clear();
  // a already leads to b, so b leading to a would close a ring, and any lookup of a missing name
  // would run around it for ever.
  Call("static_set", {b, a});  // a's chain holds b
  EXPECT_TRUE(m_errors.Contains("static_set :: infinite loop detected, unable to set")) << m_errors.Text();
  // Apart from the message, the refused call must leave the prototype of b as it was.
  EXPECT_NE(Obj(b)->m_pPrototype, Obj(a));
  m_errors.Clear();
  // The shortest loop, a struct as its own prototype.
  Call("static_set", {a, a});
  EXPECT_TRUE(m_errors.Contains("static_set :: infinite loop detected, unable to set"));
  EXPECT_EQ(Call("static_get", {Value(5)}).Kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("static_get", {Value(100000 + 77)}).Kind(), uint32_t(VALUE_UNDEFINED)) << "no such script";
}

// variable_clone ------------------------------------------------------------

RValue* NoOp(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

TEST_F(ReflectionTest, CloneCopiesSharedContainersOnceAndRebindsMethods) {
  Value inner = Struct({{"k", 1}});
  Value outside = Struct();
  // The same struct stands in two places, so a copy made element by element without memory of
  // earlier copies would give two structs.
  Value array = Value::Array({inner, inner, Value(3)});
  const Value copy = Call("variable_clone", {array});
  ASSERT_EQ(copy.Kind(), uint32_t(VALUE_ARRAY));
  ASSERT_NE(copy.Raw()->pRefArray, array.Raw()->pRefArray);
  RefArray* elements = copy.Raw()->pRefArray;
  ASSERT_EQ(elements->Length(), 3);
  // The elements are compared by address: different from the source, but the same as each other.
  TGObjectBase* first = RValue_GetObject(elements->ElementAt(0));
  EXPECT_NE(first, Obj(inner));
  EXPECT_EQ(RValue_GetObject(elements->ElementAt(1)), first) << "one copy for the struct held twice";
  EXPECT_EQ(elements->ElementAt(2)->val, 3);

  // A struct holding a method bound to itself and one bound elsewhere.
  Value self = Struct({{"n", 2}});
  Value own, foreign;
  RValue_MakeMethod(own.Raw(), NoOp, Obj(self));
  RValue_MakeMethod(foreign.Raw(), NoOp, Obj(outside));
  Call("struct_set", {self, Value("own"), own});
  Call("struct_set", {self, Value("foreign"), foreign});
  const Value selfCopy = Call("variable_clone", {self});
  ASSERT_NE(Obj(selfCopy), Obj(self));
  EXPECT_EQ(Get(selfCopy, "n").Number(), 2);
  // Gives the struct a member method is bound to, or null when the member holds no object.
  auto boundOf = [&](const Value& s, const char* name) {
    const Value m = Get(s, name);
    auto* method = static_cast<CScriptRef*>(RValue_GetObject(m.Raw()));
    return method ? RValue_GetObject(&method->m_boundSelf) : nullptr;
  };
  EXPECT_EQ(boundOf(selfCopy, "own"), Obj(selfCopy));
  // outside is not part of the value being cloned, so there is no copy to bind to and the method
  // keeps the original.
  EXPECT_EQ(boundOf(selfCopy, "foreign"), Obj(outside));
  EXPECT_EQ(boundOf(self, "own"), Obj(self)) << "the source keeps its binding";
}

TEST_F(ReflectionTest, CloneDepthDecidesHowFarCopiesGo) {
  Value leaf = Value::Array({Value(1)});
  Value middle = Value::Array({leaf});
  Value top = Value::Array({middle});
  // The three flags say, from the outside in, which arrays must be new ones.
  struct Case {
    double depth;
    bool topCopied;
    bool middleCopied;
    bool leafCopied;
  };
  // The depth counts the levels that are copied. With 2, top and middle are new while the leaf is
  // still the source's own array, so a write to it would show in both. 0 and negative depths copy
  // nothing, and a depth beyond the nesting copies all of it.
  const Case cases[] = {{0, false, false, false}, {-3, false, false, false}, {1, true, false, false},
                        {2, true, true, false},   {3, true, true, true},      {128, true, true, true}};
  for (const Case& c : cases) {
    const Value copy = Call("variable_clone", {top, Value(c.depth)});
    RefArray* t = copy.Raw()->pRefArray;
    RefArray* m = t->ElementAt(0)->pRefArray;
    RefArray* l = m->ElementAt(0)->pRefArray;
    // Different addresses mean a copy, so each comparison is held against the flag of its level.
    EXPECT_EQ(t != top.Raw()->pRefArray, c.topCopied) << c.depth;
    EXPECT_EQ(m != middle.Raw()->pRefArray, c.middleCopied) << c.depth;
    EXPECT_EQ(l != leaf.Raw()->pRefArray, c.leafCopied) << c.depth;
    EXPECT_EQ(l->ElementAt(0)->val, 1);
  }
  Value s = Struct({{"a", 1}});
  // With depth 0 a struct comes back as itself too, not as an empty or shallow copy.
  EXPECT_EQ(Obj(Call("variable_clone", {s, Value(0)})), Obj(s));
}

// A chain far deeper than the copy may go stops with an error instead of
// exhausting the machine stack.
TEST_F(ReflectionTest, CloneOfAVeryDeepChainStopsWithAnError) {
  Value chain = Value::Array({Value(0)});
  // Each round wraps the chain in one more array, giving 20001 nested arrays, far beyond the limit
  // of 1000.
  for (int i = 0; i < 20000; ++i) chain = Value::Array({chain});
  m_errors.Clear();
  // The depth asked for is larger than the nesting, so it is the fixed limit that stops the copy
  // and not this argument.
  const Value copy = Call("variable_clone", {chain, Value(1000000)});
  EXPECT_TRUE(m_errors.Contains("variable_clone(): value nested deeper than 1000 levels")) << m_errors.Text();
  // The call still returns an array after the error, so a script that goes on has a value of the
  // expected kind.
  EXPECT_EQ(copy.Kind(), uint32_t(VALUE_ARRAY));
  // Within the bound the copy is whole.
  Value shallow = Value::Array({Value(0)});
  for (int i = 0; i < 500; ++i) shallow = Value::Array({shallow});
  m_errors.Clear();
  const Value whole = Call("variable_clone", {shallow, Value(1000000)});
  EXPECT_EQ(m_errors.Text(), "");
  const RValue* a = whole.Raw();
  const RValue* b = shallow.Raw();
  int levels = 0;
  // Goes down the copy and the source side by side until the number in the middle is reached.
  // Every level must be a separate array, so a part shared with the source is found at whatever
  // level it begins.
  while (RValue_GetKind(a) == VALUE_ARRAY) {
    ASSERT_NE(a->pRefArray, b->pRefArray) << "level " << levels;
    a = a->pRefArray->ElementAt(0);
    b = b->pRefArray->ElementAt(0);
    ++levels;
  }
  // The first array and the 500 wrapped around it: the copy has lost no level.
  EXPECT_EQ(levels, 501);
}

TEST_F(ReflectionTest, CloneRefusesUnsetValuesAndStaticStructs) {
  Value unset;
  // Unset is a kind of its own, distinct from undefined, and is refused with an error.
  RValue_InitUnset(unset.Raw());
  m_errors.Clear();
  Call("variable_clone", {unset});
  EXPECT_TRUE(m_errors.Contains("STRING argument is unset")) << m_errors.Text();

  Value prototype;
  TGObjectBase* object = RValue_InitStruct(prototype.Raw());
  // The kind is set by hand, since the clone recognises a static struct by this field.
  object->m_kind = OBJECT_KIND_PROTOTYPE;
  m_errors.Clear();
  Call("variable_clone", {prototype});
  EXPECT_TRUE(m_errors.Contains("variable_clone(): Unable to clone a static structure")) << m_errors.Text();
  // Put back before the value goes away, so the object is given up as the ordinary struct it was
  // created as.
  object->m_kind = OBJECT_KIND_STRUCT;

  // Plain values come back as they are.
  EXPECT_EQ(Call("variable_clone", {Value("text")}).Text(), "text");
  EXPECT_EQ(Call("variable_clone", {Value(2.5)}).Number(), 2.5);
}

}  // namespace
