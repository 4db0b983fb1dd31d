// The array built-ins through the registry: editing, creation, searching,
// higher-order calls, set operations, sorting and their error texts, and
// callbacks that edit the array they are walking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_Array.h"
#include "Code/Code_Builtin.h"

namespace {

using builtintest::Call;
using builtintest::Value;
using V = std::vector<Value>;

// "[a,2,undefined,[1,2]]": the elements as short texts.
std::string ShowArrayValue(const RValue* v);
// Strings come out without quotes and reals without a trailing ".0", so the string "2" and the
// real 2 read alike here. Expected texts can't tell those two kinds apart. Nested arrays go back
// through ShowArrayValue, so an array that contains itself must not be shown.
std::string ShowElement(const RValue* e) {
  switch (RValue_GetKind(e)) {
    case VALUE_STRING: return RValue_GetCString(e);
    case VALUE_ARRAY: return ShowArrayValue(e);
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_BOOL: return e->val != 0 ? "true" : "false";
    // The "i" prefix keeps an int32 apart from a real: Int32(1) shows as "i1" and a plain 1 as
    // "1". The union and unique rows depend on that difference.
    case VALUE_INT32: return "i" + std::to_string(e->v32);
    case VALUE_REAL: {
      char text[32];
      // Ten significant digits are needed for the epsilon rows: 1.000001 keeps its last digit,
      // where plain %g would print "1" and hide which of two nearly equal elements came first.
      std::snprintf(text, sizeof text, "%.10g", e->val);
      return text;
    }
    default: return RValue_KindName(e);
  }
}
// Takes values of other kinds too and hands them to ShowElement, so one helper serves both edited
// arrays and call results.
std::string ShowArrayValue(const RValue* v) {
  if (RValue_GetKind(v) != VALUE_ARRAY || !v->pRefArray) return ShowElement(v);
  std::string out = "[";
  for (int32_t i = 0; i < v->pRefArray->Length(); ++i) {
    if (i) out += ",";
    out += ShowElement(v->pRefArray->ElementAt(i));
  }
  return out + "]";
}
std::string Show(const Value& v) { return ShowArrayValue(v.Raw()); }

Value Arr(const V& elements) { return Value::Array(elements); }
// Numbers given to Value directly are stored as reals, so an int32 has to be made by setting the
// payload and the kind by hand.
Value Int32(int32_t n) {
  Value v;
  v.Raw()->v32 = n;
  v.Raw()->kind = VALUE_INT32;
  return v;
}

// Test callbacks, registered once and passed by function index.
RefArray* g_arrayTestTarget = nullptr;  // the array a callback edits
// Shared by the counting callbacks and not reset between tests. A test that checks the count sets
// it to 0 just before its call.
int g_arrayTestCalls = 0;

// The fraction is cut before the remainder is taken, so 2.9 counts as even. Negative odd numbers
// give a remainder of -1, which is not 0 either, and so count as odd.
void ArrTestIsEven(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  ++g_arrayTestCalls;
  RValue_SetBool(result, int64_t(RValue_ToReal(&args[0])) % 2 == 0);
}
// Doubles whatever comes first in the arguments: the element under array_map, but the index under
// array_create_ext, which is why three elements give [0,2,4] there.
void ArrTestDouble(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  ++g_arrayTestCalls;
  RValue_SetReal(result, RValue_ToReal(&args[0]) * 2);
}
// For array_reduce the first argument is the running value and the second the element: 1 + 2 = 3,
// then 3 + 3 = 6.
void ArrTestAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  ++g_arrayTestCalls;
  RValue_SetReal(result, RValue_ToReal(&args[0]) + RValue_ToReal(&args[1]));
}
// Empties the target array, then reads its own arguments.
void ArrTestEmptyTarget(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  ++g_arrayTestCalls;
  // Must come before the loop below: the arguments are read after the array has let go of its
  // elements, so arguments that merely pointed into its buffer would show up as a bad read.
  if (g_arrayTestTarget) Array_Resize(g_arrayTestTarget, 0);
  double sum = 0;
  // Goes by argc because the built-ins pass different numbers of arguments. Only reals are added,
  // so an array passed along is skipped.
  for (int32_t i = 0; i < argc; ++i) sum += RValue_GetKind(&args[i]) == VALUE_REAL ? args[i].val : 0;
  RValue_SetReal(result, sum);
}
// Grows the target array on every call (its buffer moves).
void ArrTestGrowTarget(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  ++g_arrayTestCalls;
  // One more element per call means the end moves as fast as the walk does. A walk that followed
  // the current length with no other bound would not finish.
  if (g_arrayTestTarget) g_arrayTestTarget->Resize(g_arrayTestTarget->Length() + 1);
  RValue_SetBool(result, RValue_ToReal(&args[0]) > 0);
}
// An order that is no order: random answers.
std::mt19937 g_arrayTestRandom(12345);
void ArrTestRandomOrder(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  ++g_arrayTestCalls;
  // The remainder 0, 1 or 2 becomes -1, 0 or 1. The generator has a fixed seed but keeps its state
  // between calls, so asking about the same pair twice can give different answers.
  RValue_SetReal(result, double(int(g_arrayTestRandom() % 3) - 1));
}
// A true order that also empties the array being sorted (freeing its
// buffer) or gives it a new small one.
void ArrTestResizingOrder(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
  ++g_arrayTestCalls;
  // The counter has just been raised, so odd calls empty the array and even calls give it three
  // elements. The order is worked out only afterwards, from arguments that must have survived the
  // resize.
  if (g_arrayTestTarget) Array_Resize(g_arrayTestTarget, g_arrayTestCalls % 2 ? 0 : 3);
  RValue_SetReal(result, RValue_ToReal(&args[0]) - RValue_ToReal(&args[1]));
}
// A fraction between "equal" and "greater". The array_sort row using it expects [2,1] to stay as
// it is, so 0.5 has to count as equal.
void ArrTestHalf(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 0.5); }

// Looks the name up first and adds the function only if it is absent, then looks again to learn
// the index. An existing name wins and `fn` is then ignored, so each name must stay with one
// callback. Returns -1 if the second lookup fails as well.
int32_t TestFunctionIndex(const char* name, TBuiltinFunction fn) {
  builtintest::RegisterOnce();
  int32_t id = -1;
  if (!Function_Find(name, &id)) {
    Function_Add(name, fn, -1, 0);
    Function_Find(name, &id);
  }
  return id;
}
// The index travels as an ordinary real, the same form a script number has.
Value Fn(const char* name, TBuiltinFunction fn) { return Value(double(TestFunctionIndex(name, fn))); }
Value IsEven() { return Fn("arraytest_is_even", ArrTestIsEven); }
Value Double() { return Fn("arraytest_double", ArrTestDouble); }
Value Add() { return Fn("arraytest_add", ArrTestAdd); }

// Calls a built-in whose argument 0 is the array and returns (array after
// the call, result).
struct ArrayEditCase {
  const char* name;
  V array;
  // The arguments that follow the array; the test puts the array itself in front.
  V rest;
  const char* after;
  const char* result;
};

// A negative offset counts from the end and a negative count walks backward: array_delete with -1,
// -2 on [a,b,c,d] starts at d, removes d and c, and leaves [a,b]. The _ext forms write their
// results from the start of the walk and leave the rest alone: array_filter_ext with -1, -4 on
// [1,2,3,4] meets 4 and 2, writes them to positions 3 and 2, and gives [1,2,2,4] with a result of
// 2.
TEST(ArrayBuiltins, InPlaceEdits) {
  const ArrayEditCase cases[] = {
      {"array_delete", {"a", "b", "c", "d"}, {1, 2}, "[a,d]", "undefined"},
      {"array_delete", {"a", "b", "c", "d"}, {-1, -2}, "[a,b]", "undefined"},
      {"array_delete", {"a", "b", "c"}, {5, -2}, "[a,b]", "undefined"},
      {"array_delete", {"a", "b", "c"}, {0, 100}, "[]", "undefined"},
      {"array_insert", {"a", "b"}, {-1, "x"}, "[a,x,b]", "undefined"},
      {"array_insert", {"a", "b"}, {5, "x"}, "[a,b,0,0,0,x]", "undefined"},
      {"array_insert", {"a", "b"}, {0, "x", "y"}, "[x,y,a,b]", "undefined"},
      {"array_insert", {"a", "b"}, {-9, "x"}, "[x,a,b]", "undefined"},
      {"array_push", {"a"}, {"b", "c"}, "[a,b,c]", "undefined"},
      {"array_pop", {}, {}, "[]", "undefined"},
      {"array_pop", {"a", "b"}, {}, "[a]", "b"},
      {"array_shift", {}, {}, "[]", "undefined"},
      {"array_shift", {"a", "b", "c"}, {}, "[b,c]", "a"},
      {"array_resize", {"a", "b", "c"}, {1}, "[a]", "undefined"},
      {"array_resize", {"a"}, {3}, "[a,0,0]", "undefined"},
      {"array_resize", {"a"}, {-5}, "[]", "undefined"},
      {"array_reverse_ext", {"a", "b", "c", "d"}, {}, "[d,c,b,a]", "4"},
      {"array_reverse_ext", {"a", "b", "c", "d"}, {1, 2}, "[a,c,b,d]", "2"},
      {"array_filter_ext", {1, 2, 3, 4}, {IsEven()}, "[2,4,3,4]", "2"},
      {"array_filter_ext", {1, 2, 3, 4}, {IsEven(), -1, -4}, "[1,2,2,4]", "2"},
      {"array_map_ext", {1, 2, 3}, {Double()}, "[2,4,6]", "3"},
      {"array_map_ext", {1, 2, 3}, {Double(), 1}, "[1,4,6]", "2"},
      {"array_unique_ext", {1, 1, 2, 1}, {}, "[1,2,2,1]", "2"},
      {"array_sort", {3, 1, 2}, {Value::Bool(true)}, "[1,2,3]", "undefined"},
      {"array_sort", {3, 1, 2}, {Value::Bool(false)}, "[3,2,1]", "undefined"},
      {"array_sort", {"b", "c", "a"}, {Value::Bool(true)}, "[a,b,c]", "undefined"},
      // Numbers within the epsilon are equal and keep their order.
      {"array_sort", {1.000001, 1, 0.5}, {Value::Bool(true)}, "[0.5,1.000001,1]", "undefined"},
      {"array_sort", {1, 1.000001, 2}, {Value::Bool(false)}, "[2,1,1.000001]", "undefined"},
      {"array_sort", {2, 1}, {Fn("arraytest_half", ArrTestHalf)}, "[2,1]", "undefined"},
  };
  for (const ArrayEditCase& c : cases) {
    Value array = Arr(c.array);
    // The copy of `array` placed in the arguments refers to the same underlying array, which is
    // how the edits become visible through `array` after the call.
    V args = {array};
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    const auto r = Call(c.name, args);
    // The message builds the input again from the case, because `array` has been edited by now and
    // several rows share a name.
    EXPECT_EQ(Show(array), c.after) << c.name << " " << Show(Arr(c.array));
    EXPECT_EQ(Show(r.result), c.result) << c.name << " " << Show(Arr(c.array));
    // Offsets and counts outside the array are held to its bounds without complaint, so even rows
    // such as offset 5 on three elements must report nothing.
    EXPECT_EQ(r.errors, "") << c.name;
  }
}

// Source and destination overlap in one array, so a plain forward copy can overwrite elements
// before reading them: moving three elements from 0 to 1 that way would give [a,a,a,a] instead of
// [a,a,b,c].
TEST(ArrayBuiltins, CopyWithinOneArrayReadsTheOriginalElements) {
  struct CopyCase {
    int destIndex;
    int srcIndex;
    // A negative count walks the source backward while the destination still goes forward: from 3
    // with -2, d is written to position 2 and then c to position 3.
    int count;
    const char* after;
  } const cases[] = {
      {0, 1, 3, "[b,c,d,d]"},  // to a lower position
      {1, 0, 3, "[a,a,b,c]"},  // to a higher position
      {2, 3, -2, "[a,b,d,c]"},  // a backward run lands in walk order
      {-1, 0, 2, "[a,b,c,a,b]"},
  };
  for (const CopyCase& c : cases) {
    // Built anew for each row because the call edits it. The row with destination -1 even
    // lengthens it: -1 means position 3, so a and b land at 3 and 4.
    Value array = Arr({"a", "b", "c", "d"});
    const auto r = Call("array_copy", {array, c.destIndex, array, c.srcIndex, c.count});
    EXPECT_EQ(Show(array), c.after) << c.destIndex << " " << c.srcIndex << " " << c.count;
    EXPECT_EQ(r.errors, "");
  }
  // With two separate arrays, a destination beyond the end fills the gap with 0 before the copied
  // elements.
  Value dest = Arr({});
  Call("array_copy", {dest, 2, Arr({"a", "b"}), 0, 2});
  EXPECT_EQ(Show(dest), "[0,0,a,b]");
}

struct ArrayResultCase {
  const char* name;
  // The complete argument list, unlike ArrayEditCase. Only the returned value is compared, not
  // what happened to the arrays passed in.
  V args;
  const char* result;
};

// Ranges follow the walk order: array_map from 2 with count -2 visits 3 and then 2 and gives
// [6,4]. Union and unique drop undefined and keep int32 1 and real 1 as two values, while
// array_get_index finds 1 when asked for 1.000001. With its last argument true, array_contains_ext
// accepts [1,1] against [1,2] but not [1,3].
TEST(ArrayBuiltins, Results) {
  // The first entry is a row of two and the second a plain number, so the array_length_2d rows
  // cover a real row, an entry that is no array and an index past the end; the last two give 0.
  const Value nested = Arr({Arr({1, 2}), 3});
  const ArrayResultCase cases[] = {
      {"array_create", {3}, "[0,0,0]"},
      {"array_create", {2, "x"}, "[x,x]"},
      {"array_create", {0}, "[]"},
      {"array_create", {-1}, "[]"},
      {"array_create", {}, "[]"},
      {"array_create_ext", {3, Double()}, "[0,2,4]"},
      {"array_create_ext", {3, "not a function"}, "[]"},
      {"array_length", {5}, "0"},
      {"array_length", {Arr({"a", "b"})}, "2"},
      {"array_length_1d", {Arr({"a"})}, "1"},
      {"array_height_2d", {Arr({"a"}), 0}, "0"},
      {"array_length_2d", {nested, 0}, "2"},
      {"array_length_2d", {nested, 1}, "0"},
      {"array_length_2d", {nested, 7}, "0"},
      {"array_get", {Arr({"a", "b"}), 1}, "b"},
      {"array_get_2D", {nested, 0, 1}, "2"},
      {"array_first", {Arr({})}, "undefined"},
      {"array_first", {Arr({"a", "b"})}, "a"},
      {"array_last", {Arr({"a", "b"})}, "b"},
      {"array_reverse", {Arr({"a", "b", "c"})}, "[c,b,a]"},
      {"array_reverse", {Arr({"a", "b", "c"}), -1, -2}, "[b,c]"},
      {"array_reverse", {Arr({"a", "b", "c"}), 10, -2}, "[c]"},
      {"array_map", {Arr({1, 2, 3}), Double()}, "[2,4,6]"},
      {"array_map", {Arr({1, 2, 3}), Double(), 2, -2}, "[6,4]"},
      {"array_filter", {Arr({1, 2, 3, 4}), IsEven()}, "[2,4]"},
      {"array_copy_while", {Arr({2, 4, 5, 6}), IsEven()}, "[2,4]"},
      {"array_concat", {Arr({1}), Arr({2, 3}), Arr({})}, "[1,2,3]"},
      {"array_concat", {Arr({1}), 5}, "[]"},
      {"array_union", {Arr({1, 2}), Arr({2, 3})}, "[1,2,3]"},
      {"array_union", {Arr({Int32(1)}), Arr({Value()}), Arr({1})}, "[i1,1]"},
      {"array_union", {Arr({1}), "x"}, "[]"},
      {"array_intersection", {Arr({1, 2, 2, 3}), Arr({2, 3, 4})}, "[2,3]"},
      {"array_intersection", {Arr({1, 2, 3}), Arr({3, 2}), Arr({2})}, "[2]"},
      {"array_intersection", {Arr({1, 2}), Arr({2, 2}), Arr({1})}, "[]"},
      {"array_unique", {Arr({1, 1, 2})}, "[1,2]"},
      {"array_unique", {Arr({"x", 1, "x", Int32(1), Value()})}, "[x,1,i1]"},
      {"array_unique", {Arr({1, 2, 2, 3}), -1, -3}, "[3,2]"},
      {"array_get_index", {Arr({1}), 1.000001}, "0"},
      {"array_get_index", {Arr({1, 2, 1}), 1, -1, -3}, "2"},
      {"array_get_index", {Arr({1}), 2}, "-1"},
      {"array_contains", {Arr({"a", "b"}), "b"}, "true"},
      {"array_contains", {Arr({"a", "b"}), "b", 0, 1}, "false"},
      {"array_contains_ext", {Arr({1, 1}), Arr({1, 2}), Value::Bool(true)}, "true"},
      {"array_contains_ext", {Arr({1, 3}), Arr({1, 2}), Value::Bool(true)}, "false"},
      {"array_contains_ext", {Arr({5, 2}), Arr({1, 2})}, "true"},
      {"array_contains_ext", {Arr({5}), Arr({})}, "true"},
      {"array_equals", {Arr({1, Arr({2})}), Arr({1, Arr({2})})}, "true"},
      {"array_equals", {Arr({1}), Arr({1, 2})}, "false"},
      {"array_equals", {Arr({1}), 1}, "false"},
      {"array_any", {Arr({}), IsEven()}, "false"},
      {"array_any", {Arr({1, 3, 4}), IsEven()}, "true"},
      {"array_all", {Arr({}), IsEven()}, "true"},
      {"array_all", {Arr({2, 3}), IsEven()}, "false"},
      {"array_find_index", {Arr({}), IsEven()}, "-1"},
      {"array_find_index", {Arr({1, 2, 4}), IsEven(), -1, -3}, "2"},
      {"array_reduce", {Arr({}), Add(), 5}, "5"},
      {"array_reduce", {Arr({1, 2, 3}), Add()}, "6"},
      {"array_reduce", {Arr({1, 2, 3}), Add(), 10, 1}, "15"},
  };
  for (const ArrayResultCase& c : cases) {
    const auto r = Call(c.name, c.args);
    EXPECT_EQ(Show(r.result), c.result) << c.name;
    // Results such as -1, 0 or an empty array are therefore ordinary answers and come with no
    // error text.
    EXPECT_EQ(r.errors, "") << c.name;
  }
}

TEST(ArrayBuiltins, ReduceCallsOncePerRemainingElement) {
  g_arrayTestCalls = 0;
  EXPECT_EQ(Show(Call("array_reduce", {Arr({1, 2, 3}), Add()}).result), "6");
  // Without an initial value the first element is the starting value, so three elements need two
  // calls: 1 with 2, then 3 with 3.
  EXPECT_EQ(g_arrayTestCalls, 2);
}

// The order is random, so only what holds for every shuffle is checked. Offset 3 with count -2
// covers d and c, and sorting the texts makes them comparable.
TEST(ArrayBuiltins, ShuffleKeepsTheElementsOfTheRange) {
  const auto r = Call("array_shuffle", {Arr({"a", "b", "c", "d"}), 3, -2});
  std::vector<std::string> texts = r.result.Texts();
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"c", "d"}));
  Value array = Arr({1, 2, 3, 4, 5, 6});
  // Covers positions 1 to 3, so 1 in front and 5, 6 at the back must stay where they were. The
  // middle may come out in any order, including the old one.
  Call("array_shuffle_ext", {array, 1, 3});
  const std::string after = Show(array);
  EXPECT_EQ(after.substr(0, 3), "[1,");
  EXPECT_EQ(after.substr(after.size() - 5), ",5,6]");
}

// The post form returns the value that was replaced and the pre form the value just stored, as
// with x++ and ++x. Both write the element.
TEST(ArrayBuiltins, ElementAssignmentForms) {
  Value array = Arr({"a", "b"});
  auto r = Call("array_set_post", {array, 0, "x"});
  EXPECT_EQ(Show(r.result), "a");
  r = Call("array_set_pre", {array, 1, "y"});
  EXPECT_EQ(Show(r.result), "y");
  EXPECT_EQ(Show(array), "[x,y]");
  // Index 3 on two elements lengthens the array to four and fills the skipped position 2 with 0.
  Call("array_set", {array, 3, "z"});
  EXPECT_EQ(Show(array), "[x,y,0,z]");

  Value grid = Arr({});
  // Starts from an empty array, so the call has to make both levels: entry 0 is filled with 0,
  // entry 1 becomes a row, and that row is filled with 0 ahead of g.
  Call("array_set_2D", {grid, 1, 1, "g"});
  EXPECT_EQ(Show(grid), "[0,[0,g]]");
  r = Call("array_set_2D_post", {grid, 1, 1, "h"});
  EXPECT_EQ(Show(r.result), "g");
  r = Call("array_set_2D_pre", {grid, 1, 0, "k"});
  EXPECT_EQ(Show(r.result), "k");
  EXPECT_EQ(Show(grid), "[0,[k,h]]");

  // The pointer form compiled code uses for element assignments.
  Value holder = Arr({1, 2});
  Value pointer;
  // Points at the holder's value, not at its array, so `holder` has to stay alive for as long as
  // the pointer is used.
  pointer.Raw()->ptr = holder.Raw();
  pointer.Raw()->kind = VALUE_PTR;
  Call("array_set", {pointer, 0, 9});
  EXPECT_EQ(Show(Call("array_get", {pointer, 0}).result), "9");
}

struct ArrayErrorCase {
  const char* name;
  V args;
  // A piece that must occur in the error text, not the whole of it.
  const char* message;
};

// The spelling differs between built-ins and even within one (array_get_2D and array_get_2d, one
// colon in array_map), and the table fixes each as it is. It also fixes the order of checks:
// array_set_2D with 5 and too few arguments complains about the count, and only with four
// arguments about 5 not being an array.
TEST(ArrayBuiltins, ErrorTexts) {
  Value immutable = Arr({1});
  // The flag belongs to the underlying array, so the copies of `immutable` in the table below are
  // immutable too.
  immutable.Raw()->pRefArray->m_flags |= REFARRAY_FLAG_IMMUTABLE;
  const ArrayErrorCase cases[] = {
      {"array_get", {5, 0}, "array_get :: argument 0 is not an array 0(00000000)"},
      {"array_get", {Arr({1}), 3}, "array_get :: Index [3] out of range [1]"},
      {"array_set", {5, 0, 1}, "array_set :: argument 0 is not an array"},
      {"array_set", {Arr({1}), 0}, "array_set :: takes 3 arguments"},
      {"array_set", {Arr({1}), -1, 5}, "array_set :: variable Index [-1] out of range [1]"},
      {"array_set_pre", {Arr({1}), 0}, "array_set_pre :: takes 3 arguments"},
      {"array_set_post", {Arr({1}), 4, 0}, "array_set_post :: variable Index [4] out of range [1]"},
      {"array_get_2D", {Arr({1}), 0}, "array_get_2D :: takes 3 arguments"},
      {"array_get_2D", {Arr({1}), 0, 0}, "array_get_2D :: first referenced entry is not an array"},
      {"array_get_2D", {Arr({Arr({1})}), 0, 5}, "array_get_2d :: variable Index [5] out of range [1]"},
      {"array_set_2D", {5, 0, 0}, "array_set_2d :: takes 4 arguments"},
      {"array_set_2D", {5, 0, 0, 1}, "array_set_2d :: argument 0 is not an array"},
      {"array_set_2D", {Arr({}), -1, 0, 1}, "array_set_2D :: first referenced entry is not an array"},
      {"array_set_2D", {Arr({}), 0, -1, 1}, "array_set_2d :: variable Index [-1] out of range [0]"},
      {"array_set_2D_pre", {5, 0, 0, 1}, "array_set_2d_pre :: argument 0 is not an array"},
      {"array_set_2D_post", {Arr({}), 0, 0}, "array_set_2d_post :: takes 4 arguments"},
      {"array_copy", {Arr({}), 0, Arr({}), 0}, "array_copy :: takes 5 arguments"},
      {"array_delete", {Arr({1}), 0}, "array_delete :: takes 3 arguments."},
      {"array_insert", {Arr({1}), 0}, "array_insert :: takes at least 3 arguments."},
      {"array_equals", {Arr({1})}, "array_equals :: takes 2 arguments"},
      {"array_concat", {Arr({1})}, "array_concat :: needs at least 2 arguments to operate on"},
      {"array_union", {Arr({1})}, "array_union :: needs at least 2 arguments to operate on"},
      {"array_intersection", {Arr({1})}, "array_intersection :: needs at least 2 arguments to operate on"},
      {"array_map", {Arr({1})}, "array_map : requires at least 2 arguments"},
      {"array_reduce", {Arr({}), Add()}, "array_reduce :: called with both empty array and no initial value"},
      {"array_push", {5, 1}, "array_push :: argument 0 is not an array"},
      {"array_push", {immutable, 1}, "array_push :: argument 0 cannot be an immutable array"},
      {"array_sort", {immutable, Value::Bool(true)}, "array_sort :: argument 0 cannot be an immutable array"},
      {"array_foreach", {Arr({1}), "x"}, "array_foreach :: argument 1 is neither a method or a function"},
  };
  for (const ArrayErrorCase& c : cases) {
    const auto r = Call(c.name, c.args);
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.name << ": " << r.errors;
  }
  // The refused push must not have added its element before the error was raised.
  EXPECT_EQ(Show(immutable), "[1]");
}

// Every array built-in that sets or grows an array's length follows one rule
// at the same sizes: a whole number of elements from 0 to the largest array
// is taken (a fraction cut toward zero); one past it, 2^31, 10^8 and
// +infinity are the built-in's own error, raised before anything is
// allocated, with the array as it was. A size asked for directly that is
// negative or NaN is an empty array; an index of NaN is the error. The table runs at a largest array of 1,000 (the runtime's
// test seam), so that the sizes it takes cost nothing; the runtime's own
// largest, 2^26, has its refusals (no allocation) in a second pass.
TEST(ArrayBuiltins, EverySizeBuiltinTakesOneRule) {
  struct Builtin {
    // Spelled as in the size error text, since it is searched for there. This is why the entry
    // says array_set_2d although its call goes to array_set_2D.
    const char* name;
    // Calls the built-in for a length `n` (an index n - 1 where it takes an
    // index) and gives the array it made or changed.
    Value (*call)(double n, std::string* errors);
  };
  // Static so that the lambdas in the table can use it without capturing it. A lambda with a
  // capture would not convert to the plain function pointer in Builtin.
  static const auto run = [](const char* name, const V& args, std::string* errors) {
    const auto r = Call(name, args);
    *errors = r.errors;
    return r.result;
  };
  const Builtin builtins[] = {
      {"array_create", [](double n, std::string* e) { return run("array_create", {n}, e); }},
      {"array_create", [](double n, std::string* e) { return run("array_create", {n, 4}, e); }},
      {"array_create_ext", [](double n, std::string* e) { return run("array_create_ext", {n, Double()}, e); }},
      {"array_resize", [](double n, std::string* e) {
         // array_resize returns undefined, so the array it changed is handed back instead. The
         // other in-place entries do the same.
         Value a = Arr({1, 2});
         run("array_resize", {a, n}, e);
         return a;
       }},
      {"array_set", [](double n, std::string* e) {
         Value a = Arr({1, 2});
         // Index n - 1 is the last position of an array of n elements: 3.7 gives index 2.7, cut to
         // 2, and so a length of 3, the same as asking for size 3.7 directly.
         run("array_set", {a, n - 1, 9}, e);
         return a;
       }},
      {"array_set_2d", [](double n, std::string* e) {
         Value a = Arr({Arr({1, 2})});
         run("array_set_2D", {a, 0, n - 1, 9}, e);
         // The length being tested is that of the inner row, not of the outer array, so the row is
         // taken out before `a` goes away.
         Value row;
         RValue_Assign(row.Raw(), a.Raw()->pRefArray->ElementAt(0));
         return row;
       }},
      {"array_insert", [](double n, std::string* e) {
         Value a = Arr({1, 2});
         run("array_insert", {a, n - 1, 9}, e);
         return a;
       }},
      {"array_copy", [](double n, std::string* e) {
         Value a = Arr({1, 2});
         run("array_copy", {a, n - 1, Arr({9}), 0, 1}, e);
         return a;
       }},
  };
  const double nan = std::nan("");
  struct Size {
    double n;
    // Whether the size is accepted as a length. The negative and NaN sizes say false, yet the
    // built-ins that take a size directly turn them into an empty array, which the check below
    // handles before looking at this field.
    bool taken;
  };
  for (const int32_t largest : {1000, 0}) {
    Array_SetMaxLength(largest);
    // Read back instead of using `largest`, because 0 stands for the runtime's own limit and is
    // not a limit of no elements.
    const double max = Array_GetMaxLength();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<Size> sizes{{max + 1, false}, {2147483648.0, false}, {1e8, false}, {inf, false}, {-1, false},
                            {-inf, false}, {nan, false}};
    // Accepted sizes are tried only under the small limit. Under the runtime's own they would
    // really allocate arrays of up to 2^26 elements.
    if (largest != 0) {
      for (const Size s : {Size{0, true}, Size{3.7, true}, Size{max - 1, true}, Size{max, true}}) sizes.push_back(s);
    }
    for (const Builtin& b : builtins) {
      for (const Size& size : sizes) {
        // The index forms take n - 1: a length of 0 or less is an index
        // below 0, which is their out-of-range error (NaN stays NaN).
        const bool indexForm = std::string(b.name) != "array_create" && std::string(b.name) != "array_create_ext" &&
                               std::string(b.name) != "array_resize";
        // NaN is not skipped here, since every comparison with it is false, so the index forms
        // still have to refuse it.
        if (indexForm && size.n <= 0) continue;
        SCOPED_TRACE(std::string(b.name) + " at " + std::to_string(size.n) + ", largest " + std::to_string(max));
        std::string errors;
        const Value a = b.call(size.n, &errors);
        // Even a refused creation has to hand back an array, so that the length below can be read
        // in every case.
        ASSERT_EQ(RValue_GetKind(a.Raw()), uint32_t(VALUE_ARRAY));
        const int32_t length = a.Raw()->pRefArray ? a.Raw()->pRefArray->Length() : 0;
        if (!indexForm && (std::isnan(size.n) || size.n <= 0)) {
          EXPECT_EQ(errors, "");
          EXPECT_EQ(length, 0);
        } else if (size.taken) {
          EXPECT_EQ(errors, "");
          // The index forms may leave an array longer than n (insert adds).
          const int32_t want = int32_t(size.n);
          if (indexForm) {
            // The index forms start from arrays of two elements and do not shrink them, so two is
            // the least length whatever n is.
            EXPECT_GE(length, std::max(want, 2));
          } else {
            EXPECT_EQ(length, want);
          }
        } else {
          EXPECT_NE(errors.find(std::string(b.name) + " :: an array of "), std::string::npos) << errors;
          EXPECT_NE(errors.find(" elements is out of range (0 to " + std::to_string(int32_t(max)) + ")"),
                    std::string::npos)
              << errors;
          // A failed allocation would mean that the size was tried before it was checked.
          EXPECT_EQ(errors.find("Memory allocation failed"), std::string::npos) << errors;
          // Nothing made, nothing changed.
          EXPECT_LE(length, 2);
        }
      }
    }
    // Lengths a built-in would reach from the arrays it is given: pushed
    // onto the largest array, or two arrays joined past it.
    if (largest != 0) {
      // Filled exactly to the limit, so one more element, pushed or joined, makes the 1001 that
      // must be refused.
      Value full = Call("array_create", {max, 1}).result;
      std::string errors = Call("array_push", {full, 2}).errors;
      EXPECT_NE(errors.find("array_push :: an array of 1001 elements is out of range (0 to 1000)"), std::string::npos)
          << errors;
      EXPECT_EQ(full.Raw()->pRefArray->Length(), 1000);
      errors = Call("array_concat", {full, Arr({1})}).errors;
      EXPECT_NE(errors.find("array_concat :: an array of 1001 elements is out of range"), std::string::npos) << errors;
      // Joining with an empty array still gives 1000, so what counts is the resulting length and
      // not that a full array takes part.
      EXPECT_EQ(Call("array_concat", {full, Arr({})}).result.Raw()->pRefArray->Length(), 1000);
    }
  }
  // The limit holds for the whole process, and later tests need arrays of 100,000 elements, far
  // above the 1,000 set here.
  Array_SetMaxLength(0);
}

// ---------------------------------------------------------------------------
// Callbacks that edit their array, and orders that are no order. These run
// under the sanitizers: a read of a freed or moved buffer fails them there.

class ArrayEditingCallbacks : public ::testing::Test {
 protected:
  // The target is a plain pointer that does not keep its array alive. Clearing it stops a callback
  // in a later test from reaching an array that is gone.
  void TearDown() override { g_arrayTestTarget = nullptr; }
  // Gives n, n - 1, ... 1, so a sort has to move nearly everything and the result can be checked
  // as i + 1 at position i. The caller must keep the returned value, as it is what holds the array
  // the callbacks edit.
  Value Target(int n) {
    V elements;
    for (int i = 0; i < n; ++i) elements.push_back(Value(double(n - i)));
    Value array = Arr(elements);
    g_arrayTestTarget = array.Raw()->pRefArray;
    return array;
  }
};

TEST_F(ArrayEditingCallbacks, HigherOrderWalksStopAtTheNewEnd) {
  const Value empty = Fn("arraytest_empty_target", ArrTestEmptyTarget);
  const Value grow = Fn("arraytest_grow_target", ArrTestGrowTarget);
  const char* names[] = {"array_foreach", "array_map", "array_map_ext", "array_filter", "array_filter_ext",
                         "array_copy_while", "array_find_index", "array_any", "array_all", "array_reduce"};
  for (const char* name : names) {
    for (const Value* fn : {&empty, &grow}) {
      // A new array for each pair, because the callback leaves the previous one empty or longer
      // than it was.
      Value array = Target(50);
      g_arrayTestCalls = 0;
      const auto r = Call(name, {array, *fn});
      EXPECT_EQ(r.errors, "") << name;
      if (fn == &empty) {
        // The first call removes all the elements, so a second call would mean that the walk went
        // on with the old length.
        EXPECT_LE(g_arrayTestCalls, 1) << name;
      } else {
        // Only a lower bound, as the built-ins stop at different points: array_any is done at its
        // first true answer. That the call returns at all is the main thing shown.
        EXPECT_GE(g_arrayTestCalls, 1) << name;
      }
    }
  }
}

TEST_F(ArrayEditingCallbacks, SortWithAnInconsistentOrderKeepsTheValues) {
  constexpr int kCount = 100000;
  Value array = Target(kCount);
  // The random order does not edit the array, so the target that Target set is taken away again.
  g_arrayTestTarget = nullptr;
  const auto r = Call("array_sort", {array, Fn("arraytest_random_order", ArrTestRandomOrder)});
  EXPECT_EQ(r.errors, "");
  RefArray* a = array.Raw()->pRefArray;
  ASSERT_EQ(a->Length(), kCount);
  std::vector<double> values;
  for (int32_t i = 0; i < kCount; ++i) values.push_back(a->ElementAt(i)->val);
  // No particular order can be expected from random answers. Sorting the values and comparing them
  // with 1 to 100,000 shows that none was lost or doubled.
  std::sort(values.begin(), values.end());
  for (int32_t i = 0; i < kCount; ++i) ASSERT_EQ(values[size_t(i)], double(i + 1));
}

TEST_F(ArrayEditingCallbacks, SortWhoseOrderResizesTheArray) {
  constexpr int kCount = 100000;
  Value array = Target(kCount);
  const auto r = Call("array_sort", {array, Fn("arraytest_resizing_order", ArrTestResizingOrder)});
  EXPECT_EQ(r.errors, "");
  // The sorted values land at the front, the array holding at least them.
  RefArray* a = array.Raw()->pRefArray;
  // The callback keeps cutting the array to 0 or 3 elements, so the sort has to bring it back to
  // full length before storing its result.
  ASSERT_GE(a->Length(), kCount);
  for (int32_t i = 0; i < kCount; ++i) ASSERT_EQ(a->ElementAt(i)->val, double(i + 1)) << i;
}

TEST_F(ArrayEditingCallbacks, DefaultOrderWithUndefinedElements) {
  // Undefined compares below everything from either side (-2), which is no
  // order either.
  constexpr int kCount = 100000;
  V elements;
  for (int i = 0; i < kCount; ++i) elements.push_back(i % 7 == 0 ? Value() : Value(double(i % 1000)));
  Value array = Arr(elements);
  // The second round sorts what the first one left, so the elements must survive both.
  for (bool ascending : {true, false}) {
    Call("array_sort", {array, Value::Bool(ascending)});
    RefArray* a = array.Raw()->pRefArray;
    ASSERT_EQ(a->Length(), kCount);
    int undefinedCount = 0;
    double sum = 0;
    for (int32_t i = 0; i < kCount; ++i) {
      if (RValue_GetKind(a->ElementAt(i)) == VALUE_UNDEFINED) {
        ++undefinedCount;
      } else {
        sum += a->ElementAt(i)->val;
      }
    }
    // Every seventh element starting with the first is undefined, 14,286 of them in all. The order
    // itself is not checked, only that count and the sum of the rest.
    int expectedUndefined = 0;
    double expectedSum = 0;
    for (int i = 0; i < kCount; ++i) {
      if (i % 7 == 0) {
        ++expectedUndefined;
      } else {
        expectedSum += i % 1000;
      }
    }
    EXPECT_EQ(undefinedCount, expectedUndefined);
    // An exact comparison holds because all terms are whole numbers and the total stays far below
    // 2^53, so the order of adding makes no difference.
    EXPECT_EQ(sum, expectedSum);
  }
}

TEST(ArraySortValues, StableAndInBoundsForEveryOrder) {
  // Stability: equal keys keep their order (the key is the integer part).
  std::vector<RValue> values(200);
  for (int i = 0; i < 200; ++i) {
    values[size_t(i)].flags = 0;
    // The integer part is the key and the fraction records the original position: i = 3 gives
    // 1.003 and i = 13 gives 1.013, both with key 1. The fraction ends at 0.199, so it cannot
    // spill into the next key.
    RValue_InitReal(&values[size_t(i)], double((i * 7) % 10) + i / 1000.0);
  }
  Array_SortValues(values.data(), 200, [](const RValue* a, const RValue* b) {
    const int x = int(a->val), y = int(b->val);
    return x < y ? -1 : x > y ? 1 : 0;
  });
  for (size_t i = 1; i < values.size(); ++i) {
    ASSERT_LE(int(values[i - 1].val), int(values[i].val));
    if (int(values[i - 1].val) == int(values[i].val)) {
      // Equal keys with rising fractions are still in their original order, which is what
      // stability means here.
      ASSERT_LT(values[i - 1].val, values[i].val);
    }
  }
  // Orders that always answer "less" or "greater" leave a permutation.
  for (ArrayCompareFn order : {+[](const RValue*, const RValue*) { return -1; },
                               +[](const RValue*, const RValue*) { return 1; }}) {
    std::vector<RValue> v(1000);
    for (int i = 0; i < 1000; ++i) {
      v[size_t(i)].flags = 0;
      RValue_InitReal(&v[size_t(i)], double(i));
    }
    // These orders contradict themselves when a pair is swapped, so a sort that relied on the
    // answers to stay within bounds could run off either end.
    Array_SortValues(v.data(), 1000, order);
    std::vector<double> seen;
    for (const RValue& e : v) seen.push_back(e.val);
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[size_t(i)], double(i));
  }
}

// The first three arrays differ only at the third level, so the comparison has to go all the way
// down to tell `a` from `c`.
TEST(ArrayCompare, NestedAndSelfContainingArrays) {
  Value a = Arr({1, Arr({2, Arr({3})})});
  Value b = Arr({1, Arr({2, Arr({3})})});
  Value c = Arr({1, Arr({2, Arr({4})})});
  EXPECT_EQ(RefArray_Compare(a.Raw()->pRefArray, b.Raw()->pRefArray), 0);
  EXPECT_NE(RefArray_Compare(a.Raw()->pRefArray, c.Raw()->pRefArray), 0);
  // x = [x] and y = [y]: the same shape, compared without endless recursion.
  Value x = Arr({0});
  Value y = Arr({0});
  RValue_Assign(x.Raw()->pRefArray->ElementAt(0), x.Raw());
  RValue_Assign(y.Raw()->pRefArray->ElementAt(0), y.Raw());
  // Only the answer is shown, never x or y, because Show would follow an array that contains
  // itself without end.
  EXPECT_EQ(Show(Call("array_equals", {x, y}).result), "true");
  // Break the cycles so the values can go.
  RValue_Free(x.Raw()->pRefArray->ElementAt(0));
  // The freed element gets a plain number again, so the array holds a valid value when it is
  // released later.
  RValue_InitReal(x.Raw()->pRefArray->ElementAt(0), 0);
  RValue_Free(y.Raw()->pRefArray->ElementAt(0));
  RValue_InitReal(y.Raw()->pRefArray->ElementAt(0), 0);
}

}  // namespace
