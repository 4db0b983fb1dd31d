// The built-in function registry: registration, lookup across the three id
// spaces and calls by index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_RValue.h"
#include "Script/Script_Main.h"
#include "core/RuntimeFixtures.h"
#include "core/NativeTestSupport.h"

namespace {

using nativetest::Nop;
// Does nothing, like Nop, but has its own address, so comparing function pointers shows which
// registration an entry holds.
void OtherNop(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

// What the last call of Record saw.
struct Seen {
  int calls = 0;
  CInstance* self = nullptr;
  CInstance* other = nullptr;
  // Starts at -1, a count no test passes, so a Record that never ran can't be mistaken for a call
  // with zero arguments.
  int32_t argc = -1;
  std::vector<RValue> args;
  const BuiltinFunctionEntry* current = nullptr;
};
Seen g_seen;

// Stores what it was called with in g_seen and checks on entry that the result is undefined. Tests
// can then inspect the call after it has returned or thrown.
void Record(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  ++g_seen.calls;
  g_seen.self = self;
  g_seen.other = other;
  g_seen.argc = argc;
  // Copies the values out so they can be compared after the call. With argc 0 the range is empty,
  // even when args is null.
  g_seen.args.assign(args, args + argc);
  g_seen.current = g_pCurrentBuiltin;
  EXPECT_EQ(result->kind, VALUE_UNDEFINED);  // cleared before the call
  result->kind = VALUE_REAL;
  result->val = 0;
  // The sum makes the result depend on every argument: 1, 2 and 3 give 6, so a lost or repeated
  // argument shows.
  for (int32_t i = 0; i < argc; ++i) result->val += args[i].val;
}

// Calls "record" through the table from inside a built-in.
int32_t g_recordIndex = -1;
const BuiltinFunctionEntry* g_currentAfterNested = nullptr;
// Runs a second built-in while this one is still running. g_recordIndex must hold the index of
// "record" before this is called.
void Outer(RValue* result, CInstance* self, CInstance* other, int32_t, RValue*) {
  RValue inner;
  RValue_InitUndefined(&inner);
  Function_CallByIndex(self, other, &inner, 0, g_recordIndex, nullptr);
  // Read while Outer is still running, so it should name Outer's own entry again, neither null nor
  // the entry of the nested call.
  g_currentAfterNested = g_pCurrentBuiltin;
  *result = inner;
}

using nativetest::Real;

class RegistryTest : public ::testing::Test {
 protected:
  // The table is global, so it is emptied first; the tests count on their first Function_Add
  // getting index 0.
  void SetUp() override {
    Function_Free();
    Script_Init();
    g_seen = Seen{};
  }
  void TearDown() override { Function_Free(); }
};

TEST_F(RegistryTest, TableGrowsInSteps_OfFiveHundredWithoutMovingIndices) {
  // Static, so the strings outlive the test body and the pointers given to Function_Add stay valid
  // through TearDown. All names are pushed before the first is registered, because a growing
  // vector moves its strings and short ones change address.
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < 501; ++i) names.push_back("fn_" + std::to_string(i));

  Function_Add(names[0].c_str(), Nop, 0, 0);
  EXPECT_EQ(Function_GetCapacity(), 500);
  for (int i = 1; i < 500; ++i) Function_Add(names[i].c_str(), Nop, 0, 0);
  EXPECT_EQ(Function_GetCapacity(), 500);
  // Entry 501 is the first that doesn't fit in 500 slots, so the capacity goes up by another 500.
  Function_Add(names[500].c_str(), OtherNop, 2, 0);
  EXPECT_EQ(Function_GetCapacity(), 1000);
  EXPECT_EQ(Function_GetCount(), 501);

  // Indices 0, 250 and 499 were registered before the growth and 500 caused it; each must still be
  // found at its registration position.
  for (int i : {0, 250, 499, 500}) {
    // Neither a valid index nor the -1 of a miss, so a lookup that writes nothing is noticed.
    int32_t id = -7;
    EXPECT_TRUE(Function_Find(names[i].c_str(), &id));
    EXPECT_EQ(id, i);
  }
  // Freed here to check the emptied state; TearDown then frees the empty table again, so repeated
  // calls must be harmless.
  Function_Free();
  EXPECT_EQ(Function_GetCount(), 0);
  EXPECT_EQ(Function_GetCapacity(), 0);
}

TEST_F(RegistryTest, FindResolvesBuiltInsByExactNameFirstEntryWins) {
  Function_Add("draw_self", Nop, 0, 0);
  Function_Add("abs", Nop, 1, 0);
  Function_Add("abs", OtherNop, 1, 0);  // a second registration takes a second entry

  struct Case {
    const char* name;
    bool found;
    int32_t id;
  } cases[] = {
      {"draw_self", true, 0}, {"abs", true, 1},     {"ABS", false, -1},   {"ab", false, -1},
      {"abs ", false, -1},    {"", false, -1},      {nullptr, false, -1}, {"unknown_fn", false, -1},
  };
  for (const Case& c : cases) {
    // A miss must overwrite this with -1, not just return false.
    int32_t id = 12345;
    EXPECT_EQ(Function_Find(c.name, &id), c.found) << (c.name ? c.name : "(null)");
    EXPECT_EQ(id, c.id) << (c.name ? c.name : "(null)");
  }
}

TEST_F(RegistryTest, GetInfoAndReplace) {
  Function_Add("ds_grid_get", Nop, 3, 0);
  Function_Add("ds_grid_set", Nop, 4, 1);

  const char* name = "untouched";
  TBuiltinFunction fn = OtherNop;
  int32_t argc = 99;
  // With two entries, 2 is the first index past the end. For all three indices the outputs must
  // keep the values set above.
  for (int32_t outside : {-1, 2, 1000}) {
    Function_GetInfo(outside, &name, &fn, &argc);
    EXPECT_STREQ(name, "untouched");
    EXPECT_EQ(fn, OtherNop);
    EXPECT_EQ(argc, 99);
  }
  Function_GetInfo(1, &name, &fn, &argc);
  EXPECT_STREQ(name, "ds_grid_set");
  EXPECT_EQ(fn, Nop);
  EXPECT_EQ(argc, 4);

  EXPECT_EQ(Function_Replace("ds_grid_set", OtherNop), 1);
  // Null may be passed for outputs that aren't wanted; here only the function is read back.
  Function_GetInfo(1, nullptr, &fn, nullptr);
  EXPECT_EQ(fn, OtherNop);

  // Replacing an unknown name gives -1 and adds no entry, so the count stays at 2.
  EXPECT_EQ(Function_Replace("vertex_position", OtherNop), -1);
  EXPECT_EQ(Function_GetCount(), 2);
  Function_GetInfo(0, nullptr, &fn, nullptr);
  EXPECT_EQ(fn, Nop);
}

TEST_F(RegistryTest, CallByIndexPassesArgumentsAndNamesTheRunningBuiltIn) {
  Function_Add("first", Nop, 0, 0);
  Function_Add("record", Record, -1, 0);
  // Made-up addresses: Record only stores them and the test only compares them, so nothing here
  // may read through them.
  auto* self = reinterpret_cast<CInstance*>(0x1000);
  auto* other = reinterpret_cast<CInstance*>(0x2000);

  for (int32_t argc : {0, 1, 3, 32, 33, 70}) {  // the stack buffer holds 32
    std::vector<RValue> values;
    std::vector<RValue*> argv;
    for (int32_t i = 0; i < argc; ++i) values.push_back(Real(i + 1));
    // The pointers are taken in a second loop, once values has stopped growing; an earlier
    // push_back could move the elements and leave them dangling.
    for (RValue& v : values) argv.push_back(&v);

    RValue result = Real(-1);
    RValue* back = Function_CallByIndex(self, other, &result, argc, 1, argv.data());
    EXPECT_EQ(back, &result);
    // Stops the test on a wrong count, since the loop below indexes g_seen.args up to argc.
    ASSERT_EQ(g_seen.argc, argc);
    EXPECT_EQ(g_seen.self, self);
    EXPECT_EQ(g_seen.other, other);
    for (int32_t i = 0; i < argc; ++i) {
      // Compares whole RValues byte by byte, so the kind and the other fields must arrive
      // unchanged, not just the number.
      EXPECT_EQ(std::memcmp(&g_seen.args[i], &values[i], sizeof(RValue)), 0) << i;
    }
    ASSERT_NE(g_seen.current, nullptr);
    EXPECT_STREQ(g_seen.current->name, "record");
    EXPECT_EQ(result.kind, VALUE_REAL);
    // The arguments are 1 to argc, so 33 of them sum to 561 and 70 to 2485.
    EXPECT_EQ(result.val, argc * (argc + 1) / 2.0);
    EXPECT_EQ(g_pCurrentBuiltin, nullptr);  // restored after the call
  }
}

TEST_F(RegistryTest, NestedCallsRestoreTheCallersBuiltIn) {
  Function_Add("outer", Outer, 0, 0);
  Function_Add("record", Record, 0, 0);
  // "outer" took index 0, so "record" is 1; changing the registration order means changing this
  // too.
  g_recordIndex = 1;

  RValue result = Real(0);
  Function_CallByIndex(nullptr, nullptr, &result, 0, 0, nullptr);
  EXPECT_EQ(g_seen.calls, 1);
  ASSERT_NE(g_seen.current, nullptr);
  EXPECT_STREQ(g_seen.current->name, "record");
  ASSERT_NE(g_currentAfterNested, nullptr);
  EXPECT_STREQ(g_currentAfterNested->name, "outer");
  EXPECT_EQ(g_pCurrentBuiltin, nullptr);
}

// Throws after checking what it was given, as a script error unwinding through
// the built-in would.
struct Thrown {};
// Lets Record store the call and write the result before throwing, so the same checks hold for
// both built-ins.
void Throwing(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  Record(result, nullptr, nullptr, argc, args);
  throw Thrown{};
}

// The old result is released before the call whatever it held (a string's
// reference dropped), and the caller's built-in comes back also when the
// built-in throws, with few arguments or more than the stack buffer holds.
TEST_F(RegistryTest, CallByIndexReleasesTheOldResultAndRestoresTheCallerOnAThrow) {
  Function_Add("record", Record, -1, 0);
  Function_Add("throwing", Throwing, -1, 0);
  // A marker that is only compared, never read through; being non-null, it tells a restored caller
  // from a cleared one.
  const BuiltinFunctionEntry* caller = reinterpret_cast<const BuiltinFunctionEntry*>(0x10);

  RefString* text = RefString::CreateCopy("old result");
  enum Old { kNumber, kString, kUndefined, kPointer };
  for (int32_t index : {0, 1}) {
    // 2 arguments fit in the 32-entry stack buffer, 40 do not.
    for (int32_t argc : {2, 40}) {
      for (Old old : {kNumber, kString, kUndefined, kPointer}) {
        SCOPED_TRACE(testing::Message() << "index " << index << " argc " << argc << " old " << old);
        std::vector<RValue> values(size_t(argc), Real(2));
        std::vector<RValue*> argv;
        for (RValue& v : values) argv.push_back(&v);
        RValue result = Real(9);
        if (old == kString) {
          // Gives result a reference of its own, raising the count to 2. The call must drop
          // exactly that one, and the test's own keeps text alive for the RefCount check.
          text->IncRef();
          result.pRefString = text;
          result.kind = VALUE_STRING;
        } else if (old == kUndefined) {
          RValue_InitUndefined(&result);
        } else if (old == kPointer) {
          result.ptr = &values;  // not owned: released as nothing
          result.kind = VALUE_PTR;
        }
        g_seen = Seen{};
        g_pCurrentBuiltin = caller;
        bool threw = false;
        try {
          Function_CallByIndex(nullptr, nullptr, &result, argc, index, argv.data());
        } catch (const Thrown&) {
          threw = true;
        }
        EXPECT_EQ(threw, index == 1);
        EXPECT_EQ(g_seen.calls, 1);  // Record checks that the result came in undefined
        EXPECT_EQ(g_seen.argc, argc);
        EXPECT_EQ(result.kind, VALUE_REAL);
        // Holds after a throw as well, because Record wrote the sum first: 40 arguments of 2 give
        // 80.
        EXPECT_EQ(result.val, 2.0 * argc);
        EXPECT_EQ(text->RefCount(), 1);
        EXPECT_EQ(g_pCurrentBuiltin, caller);
      }
    }
  }
  // The last call put the marker back, so it is cleared here before later tests can see it.
  g_pCurrentBuiltin = nullptr;
  RefString::DecRef(text);
}

TEST_F(RegistryTest, CallOfAnIndexOutsideTheTableReportsAndLeavesResultUndefined) {
  Function_Add("record", Record, 0, 0);
  runtimefixtures::CaptureConsoles capture;
  // With one entry, 1 is the first index past the end.
  for (int32_t index : {-1, 1, 100000}) {
    RValue result = Real(5);
    Function_CallByIndex(nullptr, nullptr, &result, 0, index, nullptr);
    EXPECT_EQ(result.kind, VALUE_UNDEFINED);
  }
  EXPECT_EQ(g_seen.calls, 0);
  EXPECT_NE(capture.text.find("index 100000"), std::string::npos) << capture.text;
}

TEST_F(RegistryTest, ExtensionCallOfAnUnpreparedIdMakesNoCall) {
  RValue a = Real(1);
  RValue* argv[] = {&a};
  RValue result;
  RValue_InitUndefined(&result);
  // Even when no call is made, the result pointer passed in is what comes back.
  EXPECT_EQ(Extension_CallByIndex(nullptr, nullptr, &result, 1, 500000 + 7, argv), &result);
  EXPECT_EQ(result.kind, VALUE_UNDEFINED);
  EXPECT_EQ(a.kind, VALUE_REAL);  // the caller's value is left alone
  EXPECT_EQ(a.val, 1);
  int32_t id = 0;
  EXPECT_FALSE(Function_Find("some_extension_fn", &id));
}

}  // namespace
