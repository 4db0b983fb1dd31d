// The reflection built-ins on instance targets: ids, self and all, the
// instances the exists walk skips, and deep copies that meet an instance.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Function/Function_Misc.h"
#include "objects/InstanceFixtures.h"

namespace {

using objtest::InstanceTest;

// Calls the reflection built-ins by name on live instances of two loaded objects and checks their
// answers. CallOn looks the built-in up, passes the given instance twice and frees the arguments;
// Number goes through it and turns the result into a double. The objects are added as o_a and o_b,
// so the tests use 0 and 1 as object targets. SetUp rebuilds the variable name tables before the
// objects load, and TearDown frees them after the base class is done.
class ReflectionInstancesTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Variable_FreeNameTables();
    Variable_InitNameTables(0, 0);
    ObjectChunkFields f;
    f.add("o_a");
    f.add("o_b");
    LoadObjects(f);
  }
  void TearDown() override {
    InstanceTest::TearDown();
    Variable_FreeNameTables();
  }

  // Calls a built-in with self; the result is kept in `out`.
  void CallOn(RValue* out, const char* name, std::vector<RValue> args, CInstance* self) {
    int32_t id = -1;
    // One known name stands for the whole set: if it is found, the built-ins are registered
    // already and are not registered again for the next call or test.
    if (!Function_Find("variable_instance_exists", &id)) Misc_RegisterFunctions(false);
    ASSERT_TRUE(Function_Find(name, &id)) << name;
    // The pointers lead into args, which must not grow or shrink until the call is over.
    std::vector<RValue*> argv;
    for (RValue& a : args) argv.push_back(&a);
    out->flags = 0;
    RValue_InitUndefined(out);
    Function_CallByIndex(self, self, out, static_cast<int32_t>(argv.size()), id, argv.data());
    // The call takes over what its arguments hold, so a caller must not free a value it has passed
    // in.
    for (RValue& a : args) RValue_Free(&a);
  }
  static RValue Num(double x) {
    RValue v;
    v.flags = 0;
    RValue_InitReal(&v, x);
    return v;
  }
  static RValue Text(const char* t) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, t);
    return v;
  }
  static void SetVar(CInstance* instance, const char* name, double x) {
    RValue v = Num(x);
    Variable_SetOnObject(reinterpret_cast<TGObjectBase*>(instance), Variable_FindOrAddInstanceName(name),
                         kArrayIndexNone, &v);
  }
  double Number(const char* name, std::vector<RValue> args, CInstance* self) {
    RValue out;
    CallOn(&out, name, std::move(args), self);
    // Undefined becomes -999, a number no test here stores, so a missing variable can be told from
    // a stored one.
    const double x = RValue_GetKind(&out) == VALUE_UNDEFINED ? -999 : out.val;
    RValue_Free(&out);
    return x;
  }
};

TEST_F(ReflectionInstancesTest, ExistsWalksEveryLiveInstanceOfTheTarget) {
  CInstance* a = Make(0);
  CInstance* b = Make(1);
  CInstance* gone = Make(1);
  SetVar(b, "hp", 5);
  SetVar(gone, "mana", 1);
  // Only the flag is set and no destroy is run, so the walk itself has to pass over an instance
  // that still holds mana.
  gone->m_instFlags |= INSTANCE_DESTROYED;
  struct Case {
    double target;
    const char* name;
    double exists;
  };
  const Case cases[] = {
      {-3, "hp", 1},           // some active instance has it
      {-1, "hp", 0},           // self is a
      {0, "hp", 0},            // o_a's instances
      {1, "hp", 1},            // o_b's
      {double(b->id), "hp", 1},
      {-3, "mana", 0},         // only a destroyed instance has it
      {-3, "never_seen", 0},
      {double(a->id + 500), "hp", 0},  // no such instance
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Number("variable_instance_exists", {Num(c.target), Text(c.name)}, a), c.exists)
        << c.target << " " << c.name;
  }
}

TEST_F(ReflectionInstancesTest, GetAndSetUseTheFirstInstanceOfTheTarget) {
  CInstance* a = Make(0);
  CInstance* b = Make(1);
  RValue ignored;
  // Self is a while the target is the id of b; the two reads that follow show that the value
  // landed on b and not on self.
  CallOn(&ignored, "variable_instance_set", {Num(double(b->id)), Text("score"), Num(12)}, a);
  EXPECT_EQ(Number("variable_instance_get", {Num(double(b->id)), Text("score")}, a), 12);
  EXPECT_EQ(Number("variable_instance_get", {Num(-1), Text("score")}, a), -999) << "self has none";
  CallOn(&ignored, "variable_instance_set", {Num(-1), Text("score"), Num(3)}, a);
  EXPECT_EQ(Number("variable_instance_get", {Num(-1), Text("score")}, a), 3);
  // b owns score alone, hence 1. An id that no instance has gives -1, which keeps it apart from an
  // instance with no variables.
  EXPECT_EQ(Number("variable_instance_names_count", {Num(double(b->id))}, a), 1);
  EXPECT_EQ(Number("variable_instance_names_count", {Num(double(b->id + 77))}, a), -1);
}

// An instance is never deep-copied: the copy is the instance itself, with a
// line on the debug console.
TEST_F(ReflectionInstancesTest, CloneOfAnInstanceIsShallow) {
  CInstance* a = Make(0);
  RValue target;
  target.flags = 0;
  RValue_InitObject(&target, reinterpret_cast<TGObjectBase*>(a));
  RValue out;
  // CallOn frees its copy of target, so only the result is freed below.
  CallOn(&out, "variable_clone", {target}, a);
  EXPECT_EQ(RValue_GetObject(&out), reinterpret_cast<TGObjectBase*>(a));
  EXPECT_NE(m_debug.Text().find(
                "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied"),
            std::string::npos)
      << m_debug.Text();
  RValue_Free(&out);
}

}  // namespace
