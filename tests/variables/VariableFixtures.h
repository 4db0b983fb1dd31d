// Test support for the built-in variables: the whole table as start-up
// registers it, over the instance fixture's room, objects and handlers, and
// reads and writes by name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Variable/Variable_BuiltIn.h"
#include "objects/InstanceFixtures.h"

namespace vartest {

class VariableTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Init();
  }
  void TearDown() override {
    Variable_BuiltIn_Free();
    InstanceTest::TearDown();
  }

  static int32_t Id(const char* name) {
    const int32_t id = Variable_BuiltIn_Find(name);
    EXPECT_GE(id, 0) << name << " is not registered";
    return id;
  }

  // The value the getter gives (the caller releases a string result).
  static RValue Get(CInstance* self, const char* name, int32_t index = ARRAY_INDEX_NO_INDEX) {
    RValue out;
    out.flags = 0;
    RValue_InitUnset(&out);
    EXPECT_TRUE(Variable_BuiltIn_Get(self, Id(name), index, &out)) << name;
    return out;
  }
  // The number the getter gives (NaN for a result that is not a number).
  static double Num(CInstance* self, const char* name, int32_t index = ARRAY_INDEX_NO_INDEX) {
    RValue v = Get(self, name, index);
    const double n = RValue_GetKind(&v) == VALUE_REAL ? v.val : std::nan("");
    RValue_Free(&v);
    return n;
  }
  static bool Set(CInstance* self, const char* name, RValue value, int32_t index = ARRAY_INDEX_NO_INDEX) {
    return Variable_BuiltIn_Set(self, Id(name), index, &value);
  }
  static bool SetNum(CInstance* self, const char* name, double x, int32_t index = ARRAY_INDEX_NO_INDEX) {
    return Set(self, name, Real(x), index);
  }
  // Loads one object, "o_plain", with no events.
  void LoadPlainObject() {
    ObjectChunkFields f;
    f.add("o_plain");
    LoadObjects(f);
  }
  static RValue Str(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
  }
};

}  // namespace vartest
