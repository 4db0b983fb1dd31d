// The game scripts' layer: values through the runtime's operators and
// comparisons, variables by cached id on instances of different objects and
// on structs, methods looked up at call time and overridden after
// event_inherited, with-iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Code/Code_Function.h"
#include "Code/Code_Operators.h"
#include "Code/Code_Variable.h"
#include "Run/Run_StartUp.h"
#include "library/GameScript.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"

namespace gamescript_test {
namespace {

using objtest::Ev;

// Objects: 0 o_base (Create: handler 1), 1 o_derived (child of 0, Create:
// handler 2), 2 o_other (no events).
enum : int32_t { kBase = 0, kDerived = 1, kOther = 2 };

class GameScriptTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    if (Function_GetCount() == 0) {
      CaptureConsoles quiet;
      InitCSLFunctions();
    }
    ObjectChunkFields objects;
    objects.add("o_base").events = {Ev(EVENT_CREATE, 0, 1)};
    ObjectEntryFields& derived = objects.add("o_derived");
    derived.parent = kBase;
    derived.events = {Ev(EVENT_CREATE, 0, 2)};
    objects.add("o_other");
    LoadObjects(objects);
    m_errors.Clear();  // the event lists' build reports
  }
};

// The method bodies the Create events bind.
RValue* SaysBase(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  return gs::Return(result, gs::Value("base"));
}
RValue* SaysDerived(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  return gs::Return(result, gs::Value("derived"));
}
// Reads self's `count` and adds its first argument.
RValue* AddToCount(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {
  gs::Frame frame("gml_Script_add_to_count");
  gs::Ctx c(self, other);
  gs::Args a(argc, argv);
  return gs::Return(result, c.Get(GS_VAR("count")) + a[0]);
}

TEST_F(GameScriptTest, ArithmeticKeepsTheRuntimeKindsAndErrors) {
  struct Case {
    gs::Value a;
    char op;
    gs::Value b;
    uint32_t kind;
    double value;
  };
  const Case cases[] = {
      {gs::Value(7), '+', gs::Value(2.5), VALUE_REAL, 9.5},
      {gs::Value::Int64(7), '+', gs::Value::Int64(2), VALUE_INT64, 9},
      {gs::Value::Int64(7), '*', gs::Value(0.5), VALUE_REAL, 3.5},
      {gs::Value(1), '/', gs::Value(0), VALUE_REAL, HUGE_VAL},  // no error: an infinity
      {gs::Value(-7), '%', gs::Value(3), VALUE_REAL, -1},        // the sign of the left side
      {gs::Value(7), '-', gs::Value("2"), VALUE_REAL, 5},        // a text right side converts
  };
  for (const Case& k : cases) {
    gs::Value r;
    switch (k.op) {
      case '+': r = k.a + k.b; break;
      case '-': r = k.a - k.b; break;
      case '*': r = k.a * k.b; break;
      case '/': r = k.a / k.b; break;
      default: r = k.a % k.b; break;
    }
    EXPECT_EQ(r.Kind(), k.kind) << k.a.Text() << k.op << k.b.Text();
    EXPECT_EQ(r.Real(), k.value) << k.a.Text() << k.op << k.b.Text();
  }
  EXPECT_EQ((gs::Value("ab") + gs::Value("cd")).Text(), "abcd");
  EXPECT_EQ(m_errors.Text(), "");

  // An undefined right operand is the runtime's type error, named by kind.
  gs::Value sum = gs::Value(1) + gs::Value();
  (void)sum;
  EXPECT_TRUE(m_errors.Contains("REAL argument incorrect type undefined")) << m_errors.Text();
  m_errors.Clear();
  gs::Value text("x");
  text -= gs::Value(1);
  EXPECT_TRUE(m_errors.Contains("unable to convert string \"x\" to number")) << m_errors.Text();
}

TEST_F(GameScriptTest, ComparisonsUseTheMathEpsilonAndUndefinedIsNeither) {
  EXPECT_TRUE(gs::Value(0.1) + gs::Value(0.2) == gs::Value(0.3));
  EXPECT_TRUE(gs::Value(1) == gs::Value(1.000001));
  EXPECT_FALSE(gs::Value(1) == gs::Value(1.0001));
  EXPECT_TRUE(gs::Value(1) < gs::Value(1.0001));
  EXPECT_FALSE(gs::Value(1) < gs::Value(1.000001));
  EXPECT_TRUE(gs::Value(1) <= gs::Value(1.000001));
  // undefined against a number: not equal, not less, not greater.
  const gs::Value u;
  EXPECT_FALSE(u == gs::Value(0));
  EXPECT_TRUE(u != gs::Value(0));
  EXPECT_FALSE(u < gs::Value(0));
  EXPECT_FALSE(u > gs::Value(0));
  EXPECT_FALSE(u >= gs::Value(0));
  EXPECT_TRUE(u == gs::Value());
  // Truth as the runtime tests it.
  EXPECT_FALSE(u.Truth());
  EXPECT_TRUE(gs::Value(0.6).Truth());
  EXPECT_FALSE(gs::Value(0.5).Truth());
  EXPECT_EQ(m_errors.Text(), "");
}

// One site's cached id serves instances of different objects and a struct:
// each keeps its own value.
TEST_F(GameScriptTest, VariableSitesServeEveryInstanceAndStruct) {
  CInstance* a = Make(kBase);
  CInstance* b = Make(kOther);
  gs::Ctx ca(a, a);
  gs::Ctx cb(b, b);
  const gs::Value st = ca.Struct();
  auto write = [](const gs::Ctx& c, const gs::Value& v) { c.Set(GS_VAR("score"), v); };
  auto read = [](const gs::Value& target) { return target.Get(GS_VAR("score")); };
  write(ca, 1);
  write(cb, "two");
  st.Set(GS_VAR("score"), 3);
  EXPECT_EQ(read(ca.Self()).Text(), "1");
  EXPECT_EQ(read(cb.Self()).Text(), "two");
  EXPECT_EQ(read(st).Text(), "3");
  // By instance id too, as `inst.score` reads with an id value.
  EXPECT_EQ(read(gs::Value(b->id)).Text(), "two");
  // A member a struct lacks is undefined; a variable an instance lacks is the
  // runtime's not-set error.
  EXPECT_TRUE(st.Get(GS_VAR("missing")).IsUndefined());
  EXPECT_EQ(m_errors.Text(), "");
  (void)ca.Get(GS_VAR("missing"));
  EXPECT_TRUE(m_errors.Contains("not set before reading it.")) << m_errors.Text();
  // The variable is a real instance variable: the runtime's own lookup sees it.
  RValue out;
  out.flags = 0;
  RValue_InitUnset(&out);
  ASSERT_TRUE(Variable_GetFromObject(reinterpret_cast<TGObjectBase*>(a), Variable_FindInstanceName("score"),
                                     kArrayIndexNone, &out, false, false));
  EXPECT_EQ(out.val, 1.0);
}

// The derived object's Create runs the base one through event_inherited and
// then binds its own method under the same name: the later assignment wins.
// A method is looked up at the moment of the call, so reassigning it changes
// what the next call runs.
TEST_F(GameScriptTest, MethodsOverrideAfterInheritedAndAreLookedUpAtCallTime) {
  On(1, [](CInstance* self, CInstance* other) {
    gs::Ctx c(self, other);
    c.Bind(GS_VAR("name_of"), SaysBase);
    c.Bind(GS_VAR("add"), AddToCount);
    c.Set(GS_VAR("count"), 10);
  });
  On(2, [](CInstance* self, CInstance* other) {
    gs::Ctx c(self, other);
    c.Inherited();
    c.Bind(GS_VAR("name_of"), SaysDerived);
  });
  CInstance* base = Make(kBase);
  CInstance* derived = Make(kDerived);
  PerformInstanceEvent(base, base, EVENT_CREATE, 0);
  PerformInstanceEvent(derived, derived, EVENT_CREATE, 0);
  gs::Ctx cb(base, base);
  gs::Ctx cd(derived, derived);
  EXPECT_EQ(cb.CallMethod(GS_VAR("name_of")).Text(), "base");
  EXPECT_EQ(cd.CallMethod(GS_VAR("name_of")).Text(), "derived");
  EXPECT_EQ(cd.CallMethod(GS_VAR("add"), 5).Text(), "15");
  // Another instance's method through a value: runs on that instance.
  EXPECT_EQ(cb.Self().CallMethod(cd, GS_VAR("add"), 1).Text(), "11");
  cd.Set(GS_VAR("name_of"), cd.Method(SaysBase));
  EXPECT_EQ(cd.CallMethod(GS_VAR("name_of")).Text(), "base");
  EXPECT_EQ(m_errors.Text(), "");
  // A variable that holds no method cannot be called.
  cd.Set(GS_VAR("name_of"), "text");
  (void)cd.CallMethod(GS_VAR("name_of"));
  EXPECT_TRUE(m_errors.Contains("argument is not a method, unable to call")) << m_errors.Text();
}

// with (o_base) covers the object's descendants; a destroyed instance is
// skipped, other becomes the code's self.
TEST_F(GameScriptTest, WithVisitsTheObjectAndItsDescendants) {
  CInstance* base = Make(kBase);
  CInstance* derived = Make(kDerived);
  CInstance* other = Make(kOther);
  CInstance* gone = Make(kBase);
  gone->m_instFlags |= INSTANCE_DESTROYED;
  gs::Ctx c(other, other);
  std::string seen;
  for (gs::Ctx& w : gs::With(c, kBase)) {
    seen += std::to_string(w.self->id) + " ";
    EXPECT_EQ(w.other, other);
  }
  EXPECT_EQ(seen, std::to_string(base->id) + " " + std::to_string(derived->id) + " ");
  seen.clear();
  for (gs::Ctx& w : gs::With(c, gs::Value(derived->id))) seen += std::to_string(w.self->id);
  EXPECT_EQ(seen, std::to_string(derived->id));
  // A struct target runs the body once with the struct as self.
  const gs::Value st = c.Struct();
  for (gs::Ctx& w : gs::With(c, st)) w.Set(GS_VAR("touched"), true);
  EXPECT_TRUE(st.Get(GS_VAR("touched")).Truth());
}

}  // namespace
}  // namespace gamescript_test
