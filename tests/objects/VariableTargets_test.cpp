// Instances reached by number: variable reads and writes by target number (by
// id, by object with its descendants and the pending lists, and all), and an
// instance taken as a number.
#include <gtest/gtest.h>

#include "Code/Code_JS.h"
#include "Code/Code_Variable.h"
#include "Object/Object_Iterator.h"
#include "objects/InstanceFixtures.h"

namespace variable_targets_test {
namespace {

using objtest::InstanceTest;

// 0 o_a, 1 o_b, 2 o_c (child of 1)
ObjectChunkFields TargetObjects() {
  ObjectChunkFields f;
  f.add("o_a");
  f.add("o_b");
  f.add("o_c").parent = 1;
  return f;
}

class VariableTargetsTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    LoadObjects(TargetObjects());
    hp = Variable_FindOrAddInstanceName("hp");
  }

  void Put(CInstance* i, double value) {
    RValue v = Real(value);
    ASSERT_TRUE(Variable_SetOnObject(i, hp, kArrayIndexNone, &v));
  }
  // The instance's hp, -1 when it has none.
  double Hp(CInstance* i) {
    RValue out = Unset();
    if (!Variable_GetFromObject(i, hp, kArrayIndexNone, &out, false, false)) return -1;
    return RValue_GetKind(&out) == VALUE_REAL ? out.val : -999;
  }
  // What a read by target number gives; -1 when the result is left as it was.
  double Read(int32_t target) {
    RValue out = Real(-1);
    Variable_GetOnTargetId(target, hp, kArrayIndexNone, &out, false, false);
    return RValue_GetKind(&out) == VALUE_REAL ? out.val : -999;
  }

  int32_t hp = -1;
};

TEST_F(VariableTargetsTest, ReadsFindTheFirstLiveInstanceOfTheTarget) {
  CInstance* a = Make(0);
  CInstance* b = Make(1);
  CInstance* c = Make(2);
  Put(a, 1);
  Put(b, 2);
  Put(c, 3);
  EXPECT_EQ(Read(a->id), 1);
  EXPECT_EQ(Read(c->id), 3);
  EXPECT_EQ(Read(1), 2);  // o_b's first instance
  EXPECT_EQ(Read(2), 3);
  EXPECT_EQ(Read(kTarget_All), 1);

  // Destroyed and pending-destruction instances are passed over; a
  // deactivated one is found by id but not by its object.
  b->m_instFlags |= INSTANCE_PENDING_DESTROY;
  EXPECT_EQ(Read(b->id), -1);
  EXPECT_EQ(Read(1), 3);  // now the child's
  a->m_instFlags |= INSTANCE_DESTROYED;
  EXPECT_EQ(Read(a->id), -1);
  EXPECT_EQ(Read(0), -1);
  EXPECT_EQ(Read(kTarget_All), 3);
  c->m_instFlags |= INSTANCE_DEACTIVATED;
  EXPECT_EQ(Read(c->id), 3);
  EXPECT_EQ(Read(2), -1);

  // Without reports, a target with no instance is "not found".
  RValue out = Unset();
  EXPECT_FALSE(Variable_GetOnId(2, hp, kArrayIndexNone, &out, false, false));
  EXPECT_TRUE(g_VariableNotFound);
}

TEST_F(VariableTargetsTest, AnInstanceChangedThisStepCountsForItsNewObject) {
  CInstance* a = Make(0);
  Put(a, 7);
  a->ChangeObject(2);  // the object lists follow only when the room applies it
  EXPECT_EQ(Read(1), 7);
  EXPECT_EQ(Read(2), 7);
}

TEST_F(VariableTargetsTest, WritesReachEveryLiveInstanceOfTheTarget) {
  CInstance* a = Make(0);
  CInstance* b = Make(1);
  CInstance* c = Make(2);
  CInstance* gone = Make(2);
  gone->m_instFlags |= INSTANCE_DESTROYED;

  RValue v = Real(5);
  EXPECT_TRUE(Variable_SetOnId(1, hp, kArrayIndexNone, &v));
  EXPECT_EQ(Hp(a), -1);
  EXPECT_EQ(Hp(b), 5);
  EXPECT_EQ(Hp(c), 5);
  EXPECT_EQ(Hp(gone), -1);

  v = Real(6);
  EXPECT_TRUE(Variable_SetOnId(a->id, hp, kArrayIndexNone, &v));
  EXPECT_EQ(Hp(a), 6);
  EXPECT_FALSE(Variable_SetOnId(gone->id, hp, kArrayIndexNone, &v));

  v = Real(8);
  EXPECT_TRUE(Variable_SetOnId(kTarget_All, hp, kArrayIndexNone, &v));
  EXPECT_EQ(Hp(a), 8);
  EXPECT_EQ(Hp(b), 8);
  EXPECT_EQ(Hp(c), 8);
  EXPECT_EQ(Hp(gone), -1);

  // An object whose instances are all gone is reported by name.
  m_errors.Clear();
  a->m_instFlags |= INSTANCE_DESTROYED;
  EXPECT_FALSE(Variable_SetOnId(0, hp, kArrayIndexNone, &v));
  EXPECT_TRUE(m_errors.Contains("Unable to find any instance for object index '0' name 'o_a'")) << m_errors.Text();
}

TEST_F(VariableTargetsTest, AnInstanceTakenAsANumberIsItsId) {
  CInstance* a = Make(0);
  RValue in = Object(a);
  RValue out = Unset();
  ASSERT_EQ(JS_ToNumber(&out, &in, false), JS_CONVERT_OK);
  EXPECT_EQ(out.val, double(a->id));
}

}  // namespace
}  // namespace variable_targets_test
