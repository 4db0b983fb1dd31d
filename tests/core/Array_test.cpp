// Script arrays: owner tokens and copy on write, growth, immutability, index
// errors, two-dimensional writes and accessor elements.
#include <climits>
#include <functional>
#include <string>
#include <vector>


#include "MemoryManager/MemoryManager.h"
#include "RuntimeTestSupport.h"

namespace {

class ArrayTest : public RuntimeTest {
 protected:
  // [x0, x1, ...] in a fresh value.
  static RValue MakeArray(std::initializer_list<double> elements) {
    RValue v = Real(0);
    int32_t i = 0;
    for (double x : elements) {
      RValue element = Real(x);
      Array_SetElement(&v, &element, nullptr, i++);
    }
    return v;
  }
  static double At(const RValue& v, int32_t i) { return v.pRefArray->m_pElements[i].val; }
};

TEST_F(ArrayTest, CopyOnWriteUnderAnotherOwnerToken) {
  RValue a = MakeArray({1, 2});
  RefArray* original = a.pRefArray;
  RValue b = Real(0);
  RValue_Assign(&b, &a);
  EXPECT_EQ(original->m_refCount, 2);

  g_ArrayOwner = 42;  // another holder writes
  RValue nine = Real(9);
  Array_SetElement(&b, &nine, nullptr, 0);
  ASSERT_NE(b.pRefArray, original);
  EXPECT_EQ(At(a, 0), 1.0);
  EXPECT_EQ(At(b, 0), 9.0);
  EXPECT_EQ(At(b, 1), 2.0);
  EXPECT_EQ(original->m_refCount, 1);
  EXPECT_EQ(b.pRefArray->m_refCount, 1);
  EXPECT_EQ(b.pRefArray->m_ownerToken, 42);

  // The copy now belongs to the current token: further writes are in place.
  RefArray* copy = b.pRefArray;
  RValue eight = Real(8);
  Array_SetElement(&b, &eight, nullptr, 1);
  EXPECT_EQ(b.pRefArray, copy);
  EXPECT_EQ(At(b, 1), 8.0);
  EXPECT_EQ(At(a, 1), 2.0);
}

TEST_F(ArrayTest, WritesInPlaceForTheOwnerOrTheOnlyHolder) {
  RValue a = MakeArray({1, 2});
  RefArray* record = a.pRefArray;
  RValue b = Real(0);
  RValue_Assign(&b, &a);
  // Same token as the record's: in place, both holders see it.
  RValue seven = Real(7);
  Array_SetElement(&b, &seven, nullptr, 0);
  EXPECT_EQ(b.pRefArray, record);
  EXPECT_EQ(At(a, 0), 7.0);

  // A single holder writes in place under any token.
  RValue_Free(&b);
  g_ArrayOwner = 99;
  RValue six = Real(6);
  Array_SetElement(&a, &six, nullptr, 1);
  EXPECT_EQ(a.pRefArray, record);
}

TEST_F(ArrayTest, WithTrackingOffCopiesShareWrites) {
  g_ArrayTracking = false;
  RValue a = MakeArray({1, 2});
  RValue b = Real(0);
  RValue_Assign(&b, &a);
  g_ArrayOwner = 5;
  RValue nine = Real(9);
  Array_SetElement(&b, &nine, nullptr, 0);
  EXPECT_EQ(b.pRefArray, a.pRefArray);
  EXPECT_EQ(At(a, 0), 9.0);
}

TEST_F(ArrayTest, GrowthFillsWithTheNumberZero) {
  RValue a = MakeArray({1, 2});
  RValue x = Real(5);
  Array_SetElement(&a, &x, nullptr, 5);
  ASSERT_EQ(a.pRefArray->m_length, 6);
  for (int32_t i = 2; i < 5; ++i) {
    EXPECT_EQ(RValue_GetKind(&a.pRefArray->m_pElements[i]), VALUE_REAL);
    EXPECT_EQ(At(a, i), 0.0);
    EXPECT_EQ(a.pRefArray->m_pElements[i].flags, 0);
  }
  // One element at a time, through every pool size the block passes.
  RValue b = Real(0);
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, "filler");
  for (int32_t i = 0; i < 70; ++i) {
    RValue* slot = Array_GetWritableElement(&b, i);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->kind, static_cast<uint32_t>(VALUE_REAL)) << i;
    EXPECT_EQ(slot->v64, 0) << i;
    RValue_Assign(slot, &text);
  }
  EXPECT_EQ(text.pRefString->RefCount(), 71);
  RValue_Free(&text);
}

// The script's error for a store that would grow an array to `elements`.
std::string TooLong(int64_t elements, int32_t largest = kArrayDefaultMaxLength) {
  return "array index " + std::to_string(elements - 1) + " :: an array of " + std::to_string(elements) +
         " elements is out of range (0 to " + std::to_string(largest) + ")";
}

TEST_F(ArrayTest, AStoreAtAHugeIndexIsTheScriptsErrorAndChangesNothing) {
  CaptureConsoles out;
  RValue a = MakeArray({1, 2});
  RValue x = Real(5);
  // The largest array's elements fill one block of the bound a script sizes
  // (2^26 elements, 1 GiB): one element more is refused before anything is
  // allocated, as are a store at 2^27 and the last 32-bit index; the last
  // index the largest array has is honest (checked apart, on a lowered
  // limit, to keep the test small).
  EXPECT_EQ(sizeof(RValue) * size_t(kArrayDefaultMaxLength), kMemoryManager_ScriptBlockBound);
  for (int32_t index : {kArrayDefaultMaxLength, 1 << 27, INT32_MAX - 1}) {
    int64_t inUse = 0, peak = 0, peakAfter = 0;
    int32_t blocks = 0;
    MemoryManager_GetLargeStats(&inUse, &peak, &blocks);
    Array_SetElement(&a, &x, nullptr, index);
    MemoryManager_GetLargeStats(nullptr, &peakAfter, &blocks);
    EXPECT_LT(peakAfter > peak ? peakAfter - inUse : 0, int64_t(1) << 20) << index;
    EXPECT_NE(out.text.find(TooLong(int64_t(index) + 1)), std::string::npos) << index << out.text;
  }
  EXPECT_EQ(out.text.find("Memory allocation failed"), std::string::npos) << out.text;
  Array_SetMaxLength(4);
  Array_SetElement(&a, &x, nullptr, 4);
  EXPECT_NE(out.text.find(TooLong(5, 4)), std::string::npos) << out.text;
  Array_SetElement(&a, &x, nullptr, 3);  // the last index within the lowered limit
  Array_SetMaxLength(0);
  ASSERT_EQ(a.pRefArray->m_length, 4);
  EXPECT_EQ(At(a, 0), 1.0);
  EXPECT_EQ(At(a, 3), 5.0);
  RValue_Free(&a);
}

// The last index a script can name, 2^31-1, through each path that grows an
// array to hold it: one length past it is past the largest array (its sum is
// not wrapped to a negative length that "fits").
TEST_F(ArrayTest, TheLastIndexIsTheScriptsErrorOnEveryGrowingPath) {
  const struct {
    const char* path;
    std::function<void(RValue*)> grow;
  } paths[] = {
      {"Array_SetElement", [](RValue* a) { RValue x = Real(5); Array_SetElement(a, &x, nullptr, INT32_MAX); }},
      {"Array_GetWritableElement", [](RValue* a) { EXPECT_EQ(Array_GetWritableElement(a, INT32_MAX), nullptr); }},
      {"Array_GetElement for writing",
       [](RValue* a) {
         RValue out = Real(0);
         Array_GetElement(&out, a, nullptr, INT32_MAX, true, true);
         RValue_Free(&out);
       }},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    CaptureConsoles out;
    RValue a = MakeArray({1, 2});
    p.grow(&a);
    EXPECT_NE(out.text.find(TooLong(int64_t(INT32_MAX) + 1)), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find("Memory allocation failed"), std::string::npos) << out.text;
    EXPECT_EQ(a.pRefArray->m_length, 2);
    RValue_Free(&a);
  }
}

TEST_F(ArrayTest, WriteFromAnElementPastTheEndSurvivesTheMove) {
  RValue a = MakeArray({3.5, 4});
  Array_SetElement(&a, &a.pRefArray->m_pElements[0], nullptr, 40);
  EXPECT_EQ(a.pRefArray->m_length, 41);
  EXPECT_EQ(At(a, 40), 3.5);
}

TEST_F(ArrayTest, ImmutableArraysRefuseEveryWrite) {
  RValue a = MakeArray({1, 2});
  a.pRefArray->m_flags |= REFARRAY_FLAG_IMMUTABLE;
  RValue nine = Real(9);

  Array_SetElement(&a, &nine, nullptr, 0);
  EXPECT_TRUE(m_errors.Contains("Unable to write to immutable array"));
  EXPECT_EQ(At(a, 0), 1.0);

  m_errors.Clear();
  EXPECT_EQ(Array_GetWritableElement(&a, 5), nullptr);
  EXPECT_TRUE(m_errors.Contains("Unable to write to immutable array"));
  EXPECT_EQ(a.pRefArray->m_length, 2);

  m_errors.Clear();
  RValue row = Real(0);
  EXPECT_FALSE(Array_GetElement(&row, &a, nullptr, 1, true, false));
  EXPECT_TRUE(m_errors.Contains("Unable to write to immutable array"));
  EXPECT_EQ(RValue_GetKind(&a.pRefArray->m_pElements[1]), VALUE_REAL);
}

TEST_F(ArrayTest, IndexErrors) {
  RValue a = MakeArray({1, 2, 3});
  EXPECT_EQ(RValue_IndexArray(&a, 3), nullptr);
  EXPECT_TRUE(m_errors.Contains("index out of bounds request 3 maximum size is 3"));
  EXPECT_EQ(RValue_IndexArray(&a, 2)->val, 3.0);

  m_errors.Clear();
  RValue number = Real(1);
  EXPECT_EQ(RValue_IndexArray(&number, 0), &number);
  EXPECT_TRUE(m_errors.Contains("trying to index variable that is not an array"));

  m_errors.Clear();
  Array_ClearRangeError();
  RValue result = Real(5);
  EXPECT_FALSE(Array_GetElement(&result, &a, nullptr, 3, false, false));
  EXPECT_EQ(RValue_GetKind(&result), VALUE_REAL);
  EXPECT_EQ(result.val, 0.0);
  EXPECT_EQ(g_ArrayRangeError.m_flag, 1);
  EXPECT_EQ(g_ArrayRangeError.m_index, 3);
  EXPECT_EQ(g_ArrayRangeError.m_length, 3);
  EXPECT_EQ(g_ArrayRangeError.m_minusOne, -1);
  EXPECT_TRUE(m_errors.Text().empty());

  EXPECT_TRUE(Array_GetElement(&result, &a, nullptr, 1, false, false));
  EXPECT_EQ(result.val, 2.0);

  m_errors.Clear();
  EXPECT_TRUE(Array_GetElement(&result, &number, nullptr, 0, false, false));
  EXPECT_TRUE(m_errors.Contains("trying to index a variable which is not an array"));
  EXPECT_EQ(result.val, 1.0);

  RValue unset = Unset();
  m_errors.Clear();
  EXPECT_EQ(Array_ElementOrNull(&unset, 0), nullptr);
  EXPECT_TRUE(m_errors.Contains("ARRAY argument is unset"));
  EXPECT_EQ(Array_ElementOrNull(&a, 3), nullptr);
  EXPECT_EQ(Array_ElementOrNull(&a, 0)->val, 1.0);
}

TEST_F(ArrayTest, NegativeIndexWritesNothing) {
  RValue a = MakeArray({1, 2});
  Array_ClearRangeError();
  RValue nine = Real(9);
  Array_SetElement(&a, &nine, nullptr, -1);
  EXPECT_EQ(a.pRefArray->m_length, 2);
  EXPECT_EQ(g_ArrayRangeError.m_flag, 1);
  EXPECT_EQ(g_ArrayRangeError.m_index, -1);
  EXPECT_EQ(g_ArrayRangeError.m_length, 2);
  EXPECT_EQ(Array_GetWritableElement(&a, -3), nullptr);
}

TEST_F(ArrayTest, WriteModeTurnsARowIntoAnArray) {
  RValue grid = MakeArray({0, 0, 7});
  RValue row = Real(0);
  ASSERT_TRUE(Array_GetElement(&row, &grid, nullptr, 2, true, false));
  ASSERT_EQ(RValue_GetKind(&row), VALUE_PTR);
  auto* element = static_cast<RValue*>(row.ptr);
  EXPECT_EQ(element, &grid.pRefArray->m_pElements[2]);
  ASSERT_EQ(RValue_GetKind(element), VALUE_ARRAY);
  EXPECT_EQ(element->pRefArray->m_length, 0);
  EXPECT_EQ(g_pArrayElementContainer, grid.pRefArray->m_pOwnerObject);

  RValue x = Real(4);
  Array_SetElement(element, &x, nullptr, 1);
  EXPECT_EQ(element->pRefArray->m_length, 2);

  // A number written in write mode becomes an empty array with growth.
  RValue number = Real(3);
  RValue out = Real(0);
  ASSERT_TRUE(Array_GetElement(&out, &number, nullptr, 4, true, true));
  EXPECT_EQ(RValue_GetKind(&number), VALUE_ARRAY);
  EXPECT_EQ(number.pRefArray->m_length, 5);
}

TEST_F(ArrayTest, WholeValueOperations) {
  RValue a = MakeArray({1});
  RValue b = Real(0);
  Array_SetElement(&b, &a, nullptr, ARRAY_INDEX_NO_INDEX);  // not an array: plain assignment
  EXPECT_EQ(b.pRefArray, a.pRefArray);
  RValue c = MakeArray({5});
  Array_SetElement(&b, &c, nullptr, ARRAY_INDEX_NO_INDEX);
  EXPECT_EQ(b.pRefArray, c.pRefArray);
  EXPECT_EQ(a.pRefArray->m_refCount, 1);
  EXPECT_EQ(c.pRefArray->m_refCount, 2);

  RValue whole = Real(0);
  ASSERT_TRUE(Array_GetElement(&whole, &c, nullptr, ARRAY_INDEX_NO_INDEX, false, false));
  EXPECT_EQ(whole.pRefArray, c.pRefArray);
  EXPECT_EQ(c.pRefArray->m_refCount, 3);
}

TEST_F(ArrayTest, CloneCopiesARangeWithReferences) {
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, "t");
  RValue a = MakeArray({1, 2, 3});
  Array_SetElement(&a, &text, nullptr, 1);
  RefArray* clone = Array_Clone(a.pRefArray, 11, 1, 2);
  EXPECT_EQ(clone->m_length, 2);
  EXPECT_EQ(clone->m_ownerToken, 11);
  EXPECT_EQ(clone->m_refCount, 1);
  EXPECT_STREQ(RValue_GetCString(&clone->m_pElements[0]), "t");
  EXPECT_EQ(clone->m_pElements[1].val, 3.0);
  EXPECT_EQ(text.pRefString->RefCount(), 3);
  EXPECT_EQ(a.pRefArray->m_refCount, 0);  // the source lost one reference

  RValue empty = Real(0);
  RefArray* none = RValue_InitArray(&empty);
  RefArray* emptyClone = Array_Clone(none, 0, 0, 0x7fffffff);
  EXPECT_EQ(emptyClone->m_length, 0);
  EXPECT_EQ(emptyClone->m_pElements, nullptr);
  RValue_Free(&text);
}

// Accessor functions for the tests: record the call and serve a number.
struct AccessorLog {
  int gets = 0;
  int sets = 0;
  int32_t lastIndex = 0;
  double lastSet = 0;
  TGObjectBase* lastSelf = nullptr;
};
AccessorLog g_log;

void TestGetter(TGObjectBase*, int64_t, RValue* out, TGObjectBase* self, int32_t index) {
  ++g_log.gets;
  g_log.lastIndex = index;
  g_log.lastSelf = self;
  RValue_SetReal(out, 100 + (index == ARRAY_INDEX_NO_INDEX ? 0 : index));
}
void TestSetter(TGObjectBase*, int64_t, RValue* value, TGObjectBase* self, int32_t index) {
  ++g_log.sets;
  g_log.lastIndex = index;
  g_log.lastSelf = self;
  g_log.lastSet = value->val;
}

TEST_F(ArrayTest, AccessorElementsAndValues) {
  g_log = AccessorLog{};
  TGObjectBase* self = NewStruct();
  TGObjectBase* accessor = Accessor_Create(nullptr, TestGetter, TestSetter);
  RValue a = MakeArray({1, 2, 3});
  RValue accessorValue = Object(accessor);
  // On an array value the no-index marker assigns the whole value.
  Array_SetElement(&a, &accessorValue, self, ARRAY_INDEX_NO_INDEX);
  ASSERT_TRUE(RValue_IsAccessorObject(&a));
  EXPECT_EQ(g_log.sets, 0);

  RValue arr = MakeArray({1, 2, 3});
  RValue_Assign(&arr.pRefArray->m_pElements[1], &accessorValue);
  RValue result = Real(0);
  ASSERT_TRUE(Array_GetElement(&result, &arr, self, 1, false, false));
  EXPECT_EQ(result.val, 101.0);
  EXPECT_EQ(g_log.lastIndex, 1);
  EXPECT_EQ(g_log.lastSelf, self);

  // Writing the whole accessor value calls its setter with no index.
  RValue five = Real(5);
  Array_SetElement(&accessorValue, &five, self, ARRAY_INDEX_NO_INDEX);
  EXPECT_EQ(g_log.sets, 1);
  EXPECT_EQ(g_log.lastIndex, ARRAY_INDEX_NO_INDEX);
  EXPECT_EQ(g_log.lastSet, 5.0);

  // An element holding an accessor is written through its setter.
  Array_SetElement(&arr, &five, self, 1);
  EXPECT_EQ(g_log.sets, 2);
  EXPECT_EQ(g_log.lastIndex, 1);
  EXPECT_TRUE(RValue_IsAccessorObject(&arr.pRefArray->m_pElements[1]));
}

TEST_F(ArrayTest, AccessorErrors) {
  TGObjectBase* noSetter = Accessor_Create(nullptr, TestGetter, nullptr);
  TGObjectBase* noGetter = Accessor_Create(nullptr, nullptr, TestSetter);
  TGObjectBase* self = NewStruct();
  RValue result = Real(0);

  RValue v = Object(noSetter);
  RValue_GetThroughAccessor(&result, &v, nullptr, 0);
  EXPECT_TRUE(m_errors.Contains("Dynamically bound property called with NULL self"));
  RValue one = Real(1);
  RValue_SetThroughAccessor(&v, &one, self, 0);
  EXPECT_TRUE(m_errors.Contains("Unable to set property"));
  RValue w = Object(noGetter);
  RValue_GetThroughAccessor(&result, &w, self, 0);
  EXPECT_TRUE(m_errors.Contains("Unable to get property"));

  // Through a prototype object nothing is called.
  g_log = AccessorLog{};
  TGObjectBase* prototype = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
  RValue_GetThroughAccessor(&result, &v, prototype, 0);
  EXPECT_EQ(g_log.gets, 0);
}

}  // namespace
