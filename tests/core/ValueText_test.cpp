// The diagnostic text form of values, text buffers and the visited set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Code/Code_ValueText.h"
#include "MemoryManager/MemoryManager.h"
#include "RuntimeTestSupport.h"
#include "Code/Code_JS.h"
#include "ValueTestSupport.h"
#include "support/CaptureConsoles.h"

using namespace valuetest;

namespace {

// Starts from an empty buffer and hands back the appended text as a std::string, so that the tests
// compare plain strings and no buffer outlives the call.
std::string TextOf(const RValue* v) {
  TextBuffer buffer{nullptr, 0, 0};
  TextBuffer_AppendValue(&buffer, v);
  // The text is copied before TextBuffer_Free releases the block it lies in. A null data pointer
  // reads as "".
  std::string s = buffer.data ? buffer.data : "";
  TextBuffer_Free(&buffer);
  return s;
}

TEST(ValueText, ScalarForms) {
  struct Case {
    const char* name;
    Value v;
    const char* want;
  };
  // Numbers show the split: 1e18 fits an int64 and prints without decimals, while 1e19 is past the
  // int64 limit of about 9.22e18 and falls back to two decimals. The double nearest 2.345 lies
  // slightly above it, hence 2.35. A bool prints 1 for a payload other than zero, so 0.25 and NaN
  // give 1.
  const std::vector<Case> cases = {
      {"integral number", Num(3.0), "3"},
      {"negative zero", Num(-0.0), "0"},
      {"fraction", Num(0.5), "0.50"},
      {"rounded fraction", Num(2.345), "2.35"},
      {"large integral", Num(1e18), "1000000000000000000"},
      {"beyond int64", Num(1e19), "10000000000000000000.00"},
      {"NaN", Num(std::nan("")), "NaN"},
      {"infinity", Num(INFINITY), "inf"},
      {"minus infinity", Num(-INFINITY), "-inf"},
      {"string alone is not quoted", Str("a"), "a"},
      {"missing string", MissingStr(), ""},
      {"null ptr", Ptr(nullptr), "null"},
      {"undefined", Undef(), "undefined"},
      {"int32", I32(-12), "-12"},
      {"int64", I64(1LL << 40), "1099511627776"},
      {"bool true", Bool(1), "1"},
      {"bool with any payload", Bool(0.25), "1"},
      {"bool NaN", Bool(std::nan("")), "1"},
      {"bool false", Bool(0), "0"},
      {"ref", Ref(0x2000002, 3), "ref ds_map 3"},
      {"ref of an unknown type", Ref(0x7777, 3), "ref unknown 3"},
      {"negative ref index", Ref(0x1000001, -1), "ref sprite -1"},
      {"vec3", Kind(VALUE_VEC3), ""},
      {"null", Null(), ""},
      {"iterator", Kind(VALUE_ITERATOR), ""},
  };
  for (const Case& c : cases) {
    // All rows share one EXPECT_EQ, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextOf(c.v.get()), c.want);
  }
}

// The address differs from run to run and the look of %p depends on the platform, so the expected
// text is made with snprintf rather than written out.
TEST(ValueText, PointerIsHexadecimal) {
  int anchor = 0;
  char want[64];
  std::snprintf(want, sizeof want, "%p", static_cast<void*>(&anchor));
  // The temporary Value lives until the end of the full expression, so the pointer from get()
  // stays valid while TextOf runs. The other tests rely on the same rule.
  EXPECT_EQ(TextOf(Ptr(&anchor).get()), want);
}

TEST(ValueText, UnsetIsReportedAndAppendsNothing) {
  // Must exist before the call: its constructor puts it in g_pOutputConsole and its destructor
  // puts the previous console back.
  CapturedErrors errors;
  EXPECT_EQ(TextOf(Unset().get()), "");
  EXPECT_EQ(errors.all(), "STRING argument is unset");
}

// The caller keeps cursor, start and capacity, and an append updates them through their addresses
// when the text no longer fits. The new capacity is the larger of twice the old one and the bytes
// needed with the NUL.
TEST(ValueText, CursorGrowsToTwiceOrTheNeededSize) {
  size_t capacity = 4;
  // Growth may replace this block, so start has to be read again after each append, and the block
  // in use at the end goes to MemoryManager_Free.
  char* start = static_cast<char*>(MemoryManager_Alloc(capacity, __FILE__, __LINE__, true));
  char* cursor = start;
  // Two characters and the NUL take 3 of the 4 bytes, so nothing grows.
  TextCursor_Append(&cursor, &start, &capacity, "ab");
  EXPECT_EQ(capacity, 4u);
  TextCursor_Append(&cursor, &start, &capacity, "cd");  // 4 bytes and the NUL: twice the capacity
  EXPECT_EQ(capacity, 8u);
  TextCursor_Append(&cursor, &start, &capacity, "01234567890123456789");  // 24 bytes and the NUL: the needed size
  EXPECT_EQ(capacity, 25u);
  EXPECT_STREQ(start, "abcd01234567890123456789");
  // The cursor rests on the terminating NUL, 4 + 20 characters from the start, where the next
  // append begins.
  EXPECT_EQ(cursor, start + 24);
  // 24 characters, one digit and the NUL need 26 bytes; twice 25 is 50 and covers them.
  RValue_AppendText(&cursor, &start, &capacity, Num(7).get());  // twice the capacity
  EXPECT_EQ(capacity, 50u);
  EXPECT_STREQ(start, "abcd012345678901234567897");
  MemoryManager_Free(start);

  // A null start makes a new block.
  char* fresh = nullptr;
  char* at = nullptr;
  size_t none = 0;
  // Both pointers are set by the call, and the caller then owns the block.
  TextCursor_Append(&at, &fresh, &none, "xyz");
  EXPECT_STREQ(fresh, "xyz");
  MemoryManager_Free(fresh);
}

// TextBuffer_Reserve makes room without advancing length, which is why the test sets length by
// hand to stand for written bytes.
TEST(ValueText, TextBufferGrowth) {
  TextBuffer buffer{nullptr, 0, 0};
  // An empty buffer takes n x 3 / 2, but always room for the bytes and the NUL.
  ASSERT_NE(TextBuffer_Reserve(&buffer, 1), nullptr);
  // In integers 1 x 3 / 2 is 1, one short of the byte and its NUL, so the minimum decides here.
  EXPECT_GE(buffer.capacity, 2);
  TextBuffer_Free(&buffer);

  // A freed buffer can be used again at once: 10 x 3 / 2 gives 15.
  ASSERT_NE(TextBuffer_Reserve(&buffer, 10), nullptr);
  EXPECT_EQ(buffer.capacity, 15);
  buffer.length = 10;
  ASSERT_NE(TextBuffer_Reserve(&buffer, 4), nullptr);  // 15 - 10 - 1 = 4 bytes free: no growth
  EXPECT_EQ(buffer.capacity, 15);
  // Only 4 bytes are free, so 5 force growth. The 22 bytes hold the 10 in use, the 5 new ones and
  // the NUL, 16 in all.
  ASSERT_NE(TextBuffer_Reserve(&buffer, 5), nullptr);  // capacity x 3 / 2 = 22 is enough
  EXPECT_EQ(buffer.capacity, 22);
  // One step of 3 / 2 from 22 would give 33, less than the 51 bytes needed, so the size is worked
  // out from the request instead.
  ASSERT_NE(TextBuffer_Reserve(&buffer, 40), nullptr);  // (40 + 10) x 3 / 2
  EXPECT_EQ(buffer.capacity, 75);
  TextBuffer_Free(&buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0);

  // Freeing also set length back to 0: the three appends of 6, 5 and 4 characters end at exactly
  // 15.
  TextBuffer_Append(&buffer, "hello ");
  TextBuffer_Append(&buffer, "world");
  TextBuffer_AppendValue(&buffer, Num(2.5).get());
  EXPECT_STREQ(buffer.data, "hello world2.50");
  EXPECT_EQ(buffer.length, 15);
  TextBuffer_Free(&buffer);
  // A negative request is refused with null instead of being used in the size calculation.
  EXPECT_EQ(TextBuffer_Reserve(&buffer, -1), nullptr);
}

// The set is shared by the whole program and holds one entry for each add, so adds and removes
// must pair up. The test has to end at zero because later tests check the count.
TEST(ValueText, VisitedSetCountsItsEntries) {
  int cells[5] = {};
  for (int k : {3, 1, 4, 2}) EXPECT_TRUE(VisitedSet_Add(&cells[k]));
  EXPECT_TRUE(VisitedSet_Contains(&cells[2]));
  EXPECT_FALSE(VisitedSet_Contains(&cells[0]));
  // An address added twice stays until removed twice.
  EXPECT_TRUE(VisitedSet_Add(&cells[3]));
  // Two entries for this address less one leaves it in the set.
  VisitedSet_Remove(&cells[3]);
  EXPECT_TRUE(VisitedSet_Contains(&cells[3]));
  // Past the set's first capacity, and removed in another order than added.
  std::vector<int> many(30);
  for (int& m : many) VisitedSet_Add(&m);
  // The four cells, with the extra entry for cells[3] already gone, and the 30 new addresses make
  // 34.
  EXPECT_EQ(VisitedSet_Count(), 34);
  // Taking out the 15 even positions first shows that removal from the middle does not lose the
  // neighbours, which are looked up next.
  for (size_t i = 0; i < many.size(); i += 2) VisitedSet_Remove(&many[i]);
  for (size_t i = 1; i < many.size(); i += 2) EXPECT_TRUE(VisitedSet_Contains(&many[i]));
  for (size_t i = 1; i < many.size(); i += 2) VisitedSet_Remove(&many[i]);
  for (int k : {1, 2, 3, 4}) VisitedSet_Remove(&cells[k]);
  EXPECT_EQ(VisitedSet_Count(), 0);
}

TEST(ValueText, RemovingAnAbsentEntryOnlyWarns) {
  TextConsole capture;
  tagIConsole* saved = g_pDebugConsole;
  g_pDebugConsole = &capture;
  int cell = 0;
  VisitedSet_Remove(&cell);
  // Put back before the checks, since capture is a local and the global pointer must not outlive
  // it.
  g_pDebugConsole = saved;
  EXPECT_EQ(capture.text, "This should not happen\n");
  // The failed removal must not push the count below zero.
  EXPECT_EQ(VisitedSet_Count(), 0);
}

// Arrays and structs need the collector that the RuntimeTest fixture sets up; the scalar tests
// above do without it.
class ValueTextOfObjects : public RuntimeTest {};

// A string is quoted only as an element. The brackets bring their own spaces, so an empty array
// shows two of them, and an array value without a record gives the same warning text as a
// recursive one.
TEST_F(ValueTextOfObjects, ArraysNestAndQuoteTheirStrings) {
  EXPECT_EQ(TextOf(ArrayOf({Num(1), ArrayOf({Bool(1)})}).get()), "[ 1,[ 1 ] ]");
  EXPECT_EQ(TextOf(ArrayOf({Str("a"), Num(0.5)}).get()), "[ \"a\",0.50 ]");
  EXPECT_EQ(TextOf(Str("a").get()), "a");
  EXPECT_EQ(TextOf(ArrayOf({}).get()), "[  ]");
  EXPECT_EQ(TextOf(NoRecordArray().get()), "\"Warning: recursive array found\"");
  // The same record appears twice without being inside itself. Its entry must leave the visited
  // set after the first print, or the second would be taken for recursion.
  Value inner = ArrayOf({Num(1)});
  EXPECT_EQ(TextOf(ArrayOf({inner, inner}).get()), "[ [ 1 ],[ 1 ] ]");  // twice side by side, in full
  EXPECT_EQ(ValueText_NestingDepth(), 0);
  EXPECT_EQ(VisitedSet_Count(), 0);
}

TEST_F(ValueTextOfObjects, AnArrayInsideItselfGivesTheWarning) {
  Value a = ArrayOf({Num(1)});
  RefArray* record = a.v.pRefArray;
  // The store is bracketed by the owning container as in ArrayOf, and the pop count must match the
  // pushes.
  GC_PushContainer(record->m_pOwnerObject);
  RValue_Assign(&record->m_pElements[0], a.get());
  GC_PopContainers(1);
  // The outer level prints its brackets; its element leads back to the same record, already in the
  // visited set, and becomes the warning.
  EXPECT_EQ(TextOf(a.get()), "[ \"Warning: recursive array found\" ]");
  EXPECT_EQ(VisitedSet_Count(), 0);
  // Break the cycle so that the reference counts settle.
  RValue_Free(&record->m_pElements[0]);
  record->m_pElements[0] = Num(0).v;
}

void ToStringGivesText(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetString(result, "custom"); }
// Gives a result that is not a string, to show that such a result is not converted to text.
void ToStringGivesNumber(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 5); }

// The text is taken from what toString returns, and only if that is a string: the number 5 appends
// nothing. Unlike a string element, the result stays unquoted inside an array.
TEST_F(ValueTextOfObjects, StructsPrintThroughTheirToString) {
  TGObjectBase* custom = NewStruct();
  Store(custom, "toString", ObjectValue(JS_CreateBuiltinFunction(ToStringGivesText, 0, false)).v);
  EXPECT_EQ(TextOf(ObjectValue(custom).get()), "custom");
  EXPECT_EQ(TextOf(ArrayOf({ObjectValue(custom)}).get()), "[ custom ]");  // never quoted

  TGObjectBase* number = NewStruct();
  Store(number, "toString", ObjectValue(JS_CreateBuiltinFunction(ToStringGivesNumber, 0, false)).v);
  EXPECT_EQ(TextOf(ObjectValue(number).get()), "");

  TGObjectBase* bare = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  EXPECT_EQ(TextOf(ObjectValue(bare).get()), "");  // no callable toString anywhere

  // A value of kind object may hold a null pointer, and it has to print without a toString lookup
  // on it.
  RValue nullObject;
  nullObject.flags = 0;
  RValue_InitObject(&nullObject, nullptr);
  EXPECT_EQ(TextOf(&nullObject), "null");
}

TEST_F(ValueTextOfObjects, PlainStructsListTheirProperties) {
  TGObjectBase* s = NewStruct();
  Store(s, "a", Num(1).v);
  Store(s, "b", Str("x").v);
  const std::string text = TextOf(ObjectValue(s).get());
  // The order of the properties is not fixed, so both are accepted. Strings are quoted here as
  // they are in arrays.
  EXPECT_TRUE(text == "{ a : 1, b : \"x\" }" || text == "{ b : \"x\", a : 1 }") << text;

  TGObjectBase* loop = NewStruct();
  // The struct is its own member, so printing meets it a second time while it is still being
  // visited and writes the struct form of the warning.
  Store(loop, "self", ObjectValue(loop).v);
  EXPECT_EQ(TextOf(ObjectValue(loop).get()), "{ self : \"Warning: recursive struct found\" }");
  EXPECT_EQ(VisitedSet_Count(), 0);
  EXPECT_EQ(ValueText_NestingDepth(), 0);
}

TEST_F(ValueTextOfObjects, MethodText) {
  auto* unnamed = new CScriptRef(0, VALUE_UNSET);
  auto* named = new CScriptRef(0, VALUE_UNSET);
  named->m_pName = "jump";
  Value result;
  // The method object travels in the self argument, hence the cast; no arguments are passed.
  // Without m_pName the text is just "function".
  Method_ToString(result.get(), reinterpret_cast<CInstance*>(unnamed), nullptr, 0, nullptr);
  EXPECT_EQ(result.text(), "function");
  Method_ToString(result.get(), reinterpret_cast<CInstance*>(named), nullptr, 0, nullptr);
  EXPECT_EQ(result.text(), "function jump");
}

}  // namespace
