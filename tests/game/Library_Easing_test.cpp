// Easing: the table built at construction (t summed, last element = max in
// its own kind), the cursor's run through next/prev/reset/last/set_index, and
// the thirty curves behind _EaseFunc.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/LibraryFixture.h"

namespace library_easing_test {
namespace {

using gs::Value;

class EasingTest : public librarytest::LibraryTest {
 protected:
  Value Make(const Value& min, const Value& max, const Value& count, const Value& kind) {
    return Global().New(GS_VAR("Easing"), min, max, count, kind);
  }
  // Calls method `name` of the struct.
  Value Call(const Value& e, const char* name, std::initializer_list<Value> args = {}) {
    gs::VarSite site{name};
    return e.CallMethodList(Global(), site, args);
  }
  static std::vector<double> Table(const Value& e) {
    const Value table = e.Get(GS_VAR("_ease"));
    std::vector<double> out;
    if (table.Kind() != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < table.Raw()->pRefArray->m_length; ++i) out.push_back(table.At(i).Real());
    return out;
  }
};

TEST_F(EasingTest, TablesRunFromMinToMaxWithTheLastElementMaxItself) {
  struct Case {
    double min, max, count, kind;
    std::vector<double> table;
  };
  const Case cases[] = {
      {0, 10, 4, 6, {0, 0.625, 2.5, 10}},  // the curve alone would give 5.625 last
      {100, 0, 5, 6, {100, 96, 84, 63.99999999999999, 0}},
      {3, 7, 1, 0, {7}},
  };
  for (const Case& k : cases) {
    const Value e = Make(k.min, k.max, k.count, k.kind);
    EXPECT_EQ(Table(e), k.table) << k.min << " " << k.max << " " << k.count;
  }
  // t is summed: with count 10 position 3 is eased at 0.30000000000000004.
  const Value linear = Make(0, 1, 10, 3);  // InCubic: t * t * t
  const double t3 = 0.1 + 0.1 + 0.1;
  EXPECT_EQ(Table(linear)[3], t3 * t3 * t3);
  // The last element keeps max's kind.
  const Value wide = Make(0, Value::Int64(9), 3, 6);
  EXPECT_EQ(wide.Get(GS_VAR("_ease")).At(2).Kind(), VALUE_INT64);
  EXPECT_EQ(wide.Get(GS_VAR("_ease")).At(1).Kind(), VALUE_REAL);
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(EasingTest, NextRunsToTheEndAndStaysThere) {
  const Value e = Make(0, 10, 4, 6);
  EXPECT_EQ(Call(e, "get_value").Real(), 0);
  EXPECT_FALSE(Call(e, "is_first").Truth());  // bounds not filled yet
  const double expected[] = {0.625, 2.5, 10};
  for (double v : expected) {
    Call(e, "next");
    EXPECT_EQ(Call(e, "get_value").Real(), v);
    EXPECT_FALSE(Call(e, "is_last").Truth());
  }
  Call(e, "next");  // the count-th call only sets the end
  EXPECT_EQ(Call(e, "get_value").Real(), 10);
  EXPECT_TRUE(Call(e, "is_last").Truth());
  Call(e, "next");
  EXPECT_EQ(e.Get(GS_VAR("_index")).Real(), 3);
  // After the end prev moves back but the run stays ended.
  Call(e, "prev");
  EXPECT_EQ(Call(e, "get_value").Real(), 2.5);
  EXPECT_TRUE(Call(e, "is_last").Truth());
  Call(e, "next");
  EXPECT_EQ(Call(e, "get_value").Real(), 2.5);
  Call(e, "reset");
  EXPECT_FALSE(Call(e, "is_last").Truth());
  EXPECT_TRUE(Call(e, "is_first").Truth());
  Call(e, "prev");  // on position 0: nothing
  EXPECT_EQ(e.Get(GS_VAR("_index")).Real(), 0);
  Call(e, "last");
  EXPECT_EQ(Call(e, "get_value").Real(), 10);
  EXPECT_TRUE(Call(e, "is_last").Truth());

  // count 1: the first next ends the run without moving.
  const Value one = Make(3, 7, 1, 0);
  Call(one, "next");
  EXPECT_TRUE(Call(one, "is_last").Truth());
  EXPECT_EQ(Call(one, "get_value").Real(), 7);
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(EasingTest, SetIndexResetsEndsOrStoresThePosition) {
  const Value e = Make(0, 10, 4, 6);
  Call(e, "set_index", {Value(2.5)});  // stored as given, read truncated
  EXPECT_EQ(e.Get(GS_VAR("_index")).Real(), 2.5);
  EXPECT_EQ(Call(e, "get_value").Real(), 2.5);
  Call(e, "set_index", {Value(-1)});  // as reset
  EXPECT_EQ(e.Get(GS_VAR("_index")).Real(), 0);
  Call(e, "set_index", {Value(9)});  // past the end once the bounds are filled: as last
  EXPECT_EQ(e.Get(GS_VAR("_index")).Real(), 3);
  EXPECT_TRUE(Call(e, "is_last").Truth());
  EXPECT_EQ(m_errors.Text(), "");
  // On a fresh struct the bounds are filled first: a position past the
  // table ends the run there, one inside it is stored, and is_first then
  // compares with the filled start.
  struct Fresh {
    double index;
    double stored;
    bool ended, first;
  };
  const Fresh fresh[] = {{9, 3, true, false}, {-1, 0, false, true}, {0, 0, false, true}, {2.5, 2.5, false, false}};
  for (const Fresh& k : fresh) {
    const Value f = Make(0, 10, 4, 6);
    Call(f, "set_index", {Value(k.index)});
    EXPECT_EQ(f.Get(GS_VAR("_index")).Real(), k.stored) << k.index;
    EXPECT_EQ(Call(f, "is_last").Truth(), k.ended) << k.index;
    EXPECT_EQ(Call(f, "is_first").Truth(), k.first) << k.index;
    EXPECT_EQ(f.Get(GS_VAR("_last")).Real(), 3) << k.index;
    Call(f, "get_value");
  }
  EXPECT_EQ(m_errors.Text(), "");
}

// The methods call each other through their members: a member replaced on
// one struct changes that struct only.
TEST_F(EasingTest, MethodsCallEachOtherThroughTheirMembers) {
  const Value a = Make(0, 10, 4, 6);
  const Value b = Make(0, 10, 4, 6);
  // a's end test is now its current value: 0 is false, 0.625 true.
  a.Set(GS_VAR("is_last"), Value::Method(csl_Script_anon_Easing_get_value, a.Object()));
  Call(a, "next");
  Call(a, "next");
  EXPECT_EQ(a.Get(GS_VAR("_index")).Real(), 1);
  Call(b, "next");
  Call(b, "next");
  EXPECT_EQ(b.Get(GS_VAR("_index")).Real(), 2);
}

TEST_F(EasingTest, BadCountsAndKindsAreRunTimeErrors) {
  Make(0, 10, 0, 6);
  EXPECT_TRUE(m_errors.Contains("Easing count must be at least 1")) << m_errors.Text();
  m_errors.Clear();
  Make(0, 10, 3, 2.5);  // no curve: range * undefined
  EXPECT_TRUE(m_errors.Contains("REAL argument incorrect type undefined")) << m_errors.Text();
}

TEST_F(EasingTest, CurvesGiveTheirValues) {
  struct Case {
    double kind, t, value;
  };
  const Case cases[] = {
      {3, 0.25, 0.015625},   {5, 0.25, 0.0625},     {7, 0.25, 0.4375},      {8, 0.25, 0.125},
      {11, 0.25, 0.03125},   {14, 0.25, 0.015625},  {17, 0.25, 0.015625},   {18, 0.25, 0.12109375},
      {19, 0.25, 0.19140625}, {20, 0.25, 0.21875},  {21, 0.25, -0.06413656250000001},
      {27, 0.25, 0.02734375}, {28, 0.25, 0.47265625}, {29, 0.25, 0.1171875},
      {18, 0.5, 0.4375},     {19, 0.5, 0.5625},     {21, 0.5, -0.08769750000000004},
      {22, 0.5, 1.0876975},  {23, 0.75, 1.09968184375},
      {22, 0, 2.220446049250313e-16},
      {15, 0.000001, 0},     {16, 0.999995, 1},     {3.000001, 0.25, 0.015625},
  };
  const gs::Ctx c = Global();
  for (const Case& k : cases) {
    EXPECT_EQ(c.Run(csl_Script__EaseFunc, k.kind, k.t).Real(), k.value) << "kind " << k.kind << " t " << k.t;
  }
  // At t = 0.5 the InOut curves take their second branch and give 0.5.
  for (double kind : {5, 8, 11, 14, 17, 20, 23, 26, 29}) {
    EXPECT_NEAR(c.Run(csl_Script__EaseFunc, kind, 0.5).Real(), 0.5, 1e-15) << "kind " << kind;
  }
  for (int kind = 0; kind < 30; ++kind) {
    if (kind == 22) continue;
    EXPECT_EQ(c.Run(csl_Script__EaseFunc, kind, 0).Real(), 0) << "kind " << kind;
  }
  for (double kind : {30.0, -1.0, 2.5}) EXPECT_TRUE(c.Run(csl_Script__EaseFunc, kind, 0.5).IsUndefined()) << kind;
  EXPECT_EQ(m_errors.Text(), "");
}

// The registrar binds the constructor and the functions as globals.
TEST_F(EasingTest, TheRegistrarBindsTheGlobals) {
  const gs::Ctx c = Global();
  EXPECT_EQ(c.CallValue(c.Global(GS_VAR("_Ease_InQuad")), 0.5).Real(), 0.25);
  EXPECT_EQ(c.CallValue(c.Global(GS_VAR("_EaseFunc")), 6, 0.5).Real(), 0.25);
  EXPECT_EQ(c.Call(GS_FN("typeof"), c.Global(GS_VAR("Easing"))).Text(), "method");
}

}  // namespace
}  // namespace library_easing_test
