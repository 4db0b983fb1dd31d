// The binary form of values and the in-memory buffer it is written to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "BufferTestSupport.h"
#include "Buffer/Buffer_ValueBinary.h"
#include "Code/Code_ValueText.h"
#include "Code/Code_ValueWalk.h"
#include "MemoryManager/MemoryManager.h"
#include "RuntimeTestSupport.h"
#include "ValueTestSupport.h"

using namespace valuetest;

// Named, so the file-local names stay apart from other test files built in
// the same unity batch.
namespace valuebinary_test {
namespace {

std::vector<uint8_t> Bytes(const IBuffer& b) {
  return std::vector<uint8_t>(b.GetData(), b.GetData() + b.GetUsedSize());
}

std::vector<uint8_t> FormOf(const RValue* v) {
  Buffer_Standard buffer(0, eBuffer_Grow, 1);
  EXPECT_TRUE(RValue_WriteToBuffer(v, &buffer));
  return Bytes(buffer);
}

TEST(ValueBinary, ScalarLayouts) {
  struct Case {
    const char* name;
    Value v;
    std::vector<uint8_t> want;
  };
  const std::vector<Case> cases = {
      {"int32 -2", I32(-2), {7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"number 1", Num(1.0), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"bool", Bool(1), {13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"string", Str("ab"), {1, 0, 0, 0, 'a', 'b', 0}},
      {"missing string", MissingStr(), {1, 0, 0, 0, 4, 0}},
      {"int64", I64(-1), {10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"ref", Ref(0x1000001, 4), {15, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 1}},
      {"undefined", Undef(), {5, 0, 0, 0}},
      {"unset", Unset(), {0xFF, 0xFF, 0xFF, 0}},
      {"empty array", NoRecordArray(), {2, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormOf(c.v.get()), c.want);
  }
}

TEST(ValueBinary, ScalarsRoundTrip) {
  const std::vector<Value> values = {Num(2.5),     Num(-0.0),         Num(std::nan("")), Bool(0.25), Str("text"),
                                     Str(""),      I32(INT32_MIN),    I64(INT64_MIN),    Ref(0x2000002, 9),
                                     Undef(),      Null(),            Unset(),           Ptr(reinterpret_cast<void*>(0x1234))};
  Buffer_Standard buffer(0, eBuffer_Grow, 1);
  for (const Value& v : values) ASSERT_TRUE(RValue_WriteToBuffer(v.get(), &buffer));
  buffer.Seek(eBufferSeek_Start, 0);
  for (const Value& v : values) {
    Value back;
    ASSERT_TRUE(RValue_ReadFromBuffer(back.get(), &buffer));
    EXPECT_TRUE(SameValue(back.get(), v));
  }
  EXPECT_EQ(buffer.GetPosition(), buffer.GetUsedSize());
}

TEST(ValueBinary, ARefusedFormLeavesUndefinedAndStopsAtTheEnd) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "RValue_ReadFromBuffer: value at offset 0 runs past the end of the buffer (0 bytes)"},
      {"short kind", {7, 0}, "RValue_ReadFromBuffer: value at offset 0 runs past the end of the buffer (2 bytes)"},
      {"short int32", {7, 0, 0, 0, 1}, "RValue_ReadFromBuffer: value at offset 0 runs past the end of the buffer (5 bytes)"},
      {"short number", {0, 0, 0, 0, 1, 2, 3}, "RValue_ReadFromBuffer: value at offset 0 runs past the end of the buffer (7 bytes)"},
      {"string without NUL", {1, 0, 0, 0, 'a', 'b'},
       "RValue_ReadFromBuffer: value at offset 0 runs past the end of the buffer (6 bytes)"},
      {"string without bytes", {1, 0, 0, 0}, "RValue_ReadFromBuffer: value at offset 0 runs past the end of the buffer (4 bytes)"},
      {"short int64", {10, 0, 0, 0, 1, 2, 3, 4}, "RValue_ReadFromBuffer: value at offset 0 runs past the end of the buffer (8 bytes)"},
      {"unknown kind", {99, 0, 0, 0}, "RValue_ReadFromBuffer: unknown kind 99 at offset 0"},
      {"kind with high bits", {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "RValue_ReadFromBuffer: unknown kind 16777216 at offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedErrors errors;
    BytesBuffer buffer(c.bytes);
    Value out = Num(5);
    EXPECT_FALSE(RValue_ReadFromBuffer(out.get(), &buffer));
    EXPECT_EQ(out.kind(), uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(errors.all(), c.error);
  }
}

TEST(ValueBinary, FixedBufferThatIsTooSmallReportsFailure) {
  Buffer_Standard buffer(6, eBuffer_Fixed, 1);
  EXPECT_FALSE(RValue_WriteToBuffer(Num(1).get(), &buffer));
  EXPECT_EQ(buffer.GetPosition(), 4);  // the kind went in, the payload did not
}

TEST(BufferTypedAccess, TypedWritesAndReads) {
  Buffer_Standard buffer(0, eBuffer_Grow, 1);
  Value v = Num(-1);
  ASSERT_EQ(buffer.Write(eBuffer_U8, v.get()), eBufferStatus_Done);
  EXPECT_EQ(buffer.GetSize(), 4);  // an empty grow buffer starts at 4 bytes
  ASSERT_EQ(buffer.Write(eBuffer_S16, v.get()), eBufferStatus_Done);
  ASSERT_EQ(buffer.Write(eBuffer_U32, v.get()), eBufferStatus_Done);
  EXPECT_EQ(buffer.GetSize(), 8);
  Value h = Num(0.1);
  ASSERT_EQ(buffer.Write(eBuffer_F16, h.get()), eBufferStatus_Done);
  ASSERT_EQ(buffer.Write(eBuffer_F32, h.get()), eBufferStatus_Done);
  ASSERT_EQ(buffer.Write(eBuffer_Bool, h.get()), eBufferStatus_Done);
  Value t = Str("hi");
  ASSERT_EQ(buffer.Write(eBuffer_Text, t.get()), eBufferStatus_Done);
  ASSERT_EQ(buffer.Write(eBuffer_U64, I64(-2).get()), eBufferStatus_Done);
  EXPECT_EQ(buffer.Write(0, v.get()), eBufferStatus_Invalid);
  EXPECT_EQ(buffer.Write(14, v.get()), eBufferStatus_Invalid);
  EXPECT_EQ(buffer.GetUsedSize(), 1 + 2 + 4 + 2 + 4 + 1 + 2 + 8);

  buffer.Seek(eBufferSeek_Start, 0);
  Value r;
  buffer.Read(eBuffer_U8, r.get());
  EXPECT_TRUE(SameValue(r.get(), I32(255)));
  buffer.Read(eBuffer_S16, r.get());
  EXPECT_TRUE(SameValue(r.get(), I32(-1)));
  buffer.Read(eBuffer_U32, r.get());
  EXPECT_TRUE(SameValue(r.get(), I64(4294967295LL)));
  buffer.Read(eBuffer_F16, r.get());
  EXPECT_NEAR(r.v.val, 0.1, 1e-4);
  buffer.Read(eBuffer_F32, r.get());
  EXPECT_TRUE(SameValue(r.get(), Num(double(0.1f))));
  buffer.Read(eBuffer_Bool, r.get());
  EXPECT_TRUE(SameValue(r.get(), I32(0)));  // 0.1 is not above one half
  buffer.Read(eBuffer_Text, r.get());       // no NUL: the text runs to the next zero byte
  EXPECT_EQ(r.kind(), uint32_t(VALUE_STRING));
  buffer.Seek(eBufferSeek_Start, buffer.GetUsedSize() - 8);
  buffer.Read(eBuffer_U64, r.get());
  EXPECT_TRUE(SameValue(r.get(), I64(-2)));
  // Reads go by the size, not the used size: the grown bytes read as zero.
  EXPECT_EQ(buffer.Read(eBuffer_U8, r.get()), eBufferStatus_Done);
  EXPECT_TRUE(SameValue(r.get(), I32(0)));
  buffer.Seek(eBufferSeek_Start, buffer.GetSize());
  EXPECT_EQ(buffer.Read(eBuffer_U8, r.get()), eBufferStatus_Invalid);
  EXPECT_TRUE(SameValue(r.get(), Num(-3)));
}

TEST(BufferTypedAccess, FixedBufferRefusesToPassItsEnd) {
  Buffer_Standard buffer(3, eBuffer_Fixed, 1);
  EXPECT_EQ(buffer.Write(eBuffer_U32, Num(1).get()), eBufferStatus_NoRoom);
  EXPECT_EQ(buffer.GetPosition(), 0);
  EXPECT_EQ(buffer.GetUsedSize(), 0);
  Value r;
  EXPECT_EQ(buffer.Read(eBuffer_U32, r.get()), eBufferStatus_Invalid);
  EXPECT_TRUE(SameValue(r.get(), Num(-3)));
}

TEST(BufferTypedAccess, StringsThroughTheScratchValue) {
  Buffer_Standard buffer(0, eBuffer_Grow, 1);
  EXPECT_EQ(buffer.WriteString("abc"), eBufferStatus_Done);
  EXPECT_EQ(buffer.WriteString(nullptr), eBufferStatus_Done);
  ASSERT_EQ(buffer.Write(eBuffer_S32, Num(-5).get()), eBufferStatus_Done);
  EXPECT_EQ(Bytes(buffer), (std::vector<uint8_t>{'a', 'b', 'c', 0, 4, 0, 0xFB, 0xFF, 0xFF, 0xFF}));
  buffer.Seek(eBufferSeek_Start, 0);
  char* a = buffer.ReadString();
  char* b = buffer.ReadString();
  EXPECT_STREQ(a, "abc");
  EXPECT_STREQ(b, "\x04");
  MemoryManager_Free(a);
  MemoryManager_Free(b);
  Value n;
  EXPECT_EQ(buffer.Read(eBuffer_S32, n.get()), eBufferStatus_Done);
  EXPECT_TRUE(SameValue(n.get(), I32(-5)));
  buffer.Seek(eBufferSeek_Start, buffer.GetSize());
  EXPECT_EQ(buffer.ReadString(), nullptr);  // past the end
}

TEST(BufferTypedAccess, HalfFloats) {
  EXPECT_EQ(FloatToHalf(1.0), 0x3C00);
  EXPECT_EQ(FloatToHalf(0.1), 0x2E66);
  EXPECT_EQ(FloatToHalf(65519), 0x7BFF);
  EXPECT_EQ(FloatToHalf(65520), 0x7C00);
  EXPECT_EQ(FloatToHalf(70000), 0x7C00);
  EXPECT_EQ(FloatToHalf(-INFINITY), 0xFC00);
  EXPECT_EQ(FloatToHalf(std::nan("")) & 0x7FFF, 0x7E00);
  EXPECT_EQ(FloatToHalf(1e-8), 0);
  EXPECT_EQ(FloatToHalf(-0.0), 0x8000);
  EXPECT_EQ(HalfToFloat(0x3C00), 0x3F800000u);
  EXPECT_EQ(HalfToFloat(0x0001), 0x33800000u);  // the smallest subnormal, 2^-24
  EXPECT_EQ(HalfToFloat(0xFC00), 0xFF800000u);
}

class ValueBinaryOfArrays : public RuntimeTest {
 protected:
  static std::string Text(const RValue* v) {
    TextBuffer buffer{nullptr, 0, 0};
    TextBuffer_AppendValue(&buffer, v);
    std::string text = buffer.data ? buffer.data : "";
    TextBuffer_Free(&buffer);
    return text;
  }
};

TEST_F(ValueBinaryOfArrays, NestedArraysAndStructsRoundTrip) {
  TGObjectBase* s = NewStruct();
  Store(s, "a", Num(1).v);
  const Value original = ArrayOf({Num(1), Str("s"), ArrayOf({I32(2), ArrayOf({Num(3.5), I64(-4)}), ArrayOf({})}),
                                  ObjectValue(s), Undef()});
  Buffer_Standard buffer(0, eBuffer_Grow, 1);
  ASSERT_TRUE(RValue_WriteToBuffer(original.get(), &buffer));
  buffer.Seek(eBufferSeek_Start, 0);
  Value back;
  ASSERT_TRUE(RValue_ReadFromBuffer(back.get(), &buffer));
  EXPECT_EQ(buffer.GetPosition(), buffer.GetUsedSize());
  // A struct carries only its kind: it reads back as undefined, never as a
  // struct naming nothing.
  EXPECT_EQ(Text(back.get()), "[ 1,\"s\",[ 2,[ 3.50,-4 ],[  ] ],undefined,undefined ]");
  RefArray* record = back.v.pRefArray;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->m_length, 5);
  EXPECT_EQ(RValue_GetKind(&record->m_pElements[3]), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(RValue_GetKind(&record->m_pElements[2].pRefArray->m_pElements[1].pRefArray->m_pElements[1]),
            uint32_t(VALUE_INT64));
  EXPECT_EQ(m_errors.Text(), "");
}

TEST_F(ValueBinaryOfArrays, EmptyArrayLayout) {
  EXPECT_EQ(FormOf(ArrayOf({}).get()), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(FormOf(ArrayOf({I32(-2)}).get()), (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
}

// An array inside itself has no form: that place is written as undefined,
// with no error, and the rest of the value as it is.
TEST_F(ValueBinaryOfArrays, AnArrayInsideItselfIsWrittenAsUndefinedAndTheRestKept) {
  Value a = ArrayOf({Num(1), Num(2), Num(3)});
  RefArray* record = a.v.pRefArray;
  GC_PushContainer(record->m_pOwnerObject);
  RValue_Assign(&record->m_pElements[1], a.get());
  GC_PopContainers(1);
  EXPECT_EQ(FormOf(a.get()), (std::vector<uint8_t>{2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
                                                    5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0x40}));
  EXPECT_EQ(m_errors.Text(), "");
  RValue_Free(&record->m_pElements[1]);
  record->m_pElements[1] = Num(0).v;
}

// Arrays that hold the next one twice, `depth` levels: 2^depth places, depth
// distinct arrays.
Value SharedChain(int depth) {
  Value inner = ArrayOf({Num(7)});
  for (int k = 1; k < depth; ++k) inner = ArrayOf({inner, inner});
  return inner;
}

// Each array of a shared value is written once and referred to after: the
// form and the work grow with the distinct arrays, not the places, and the
// value reads back with the same sharing.
TEST_F(ValueBinaryOfArrays, SharedArraysAreWrittenOnceAndReadBackShared) {
  for (const int depth : {1, 2, 20, 41, 60}) {
    SCOPED_TRACE(depth);
    const Value chain = SharedChain(depth);
    // Each level: its head (8 bytes), its first element (a whole array or
    // the number) and a reference (8 bytes) to that array: the form fits a
    // buffer of 24 bytes a level, and a writer that wrote each place in full
    // would fail there at once.
    Buffer_Standard buffer(24 * depth, eBuffer_Fixed, 1);
    const int64_t before = ValueWalk_Work();
    ASSERT_TRUE(RValue_WriteToBuffer(chain.get(), &buffer));
    // About 10 units a level: the values visited and the probes of the
    // writer's address sets, which vary a little with where the arrays lie
    // in memory (a writer of every place would do 2^depth).
    EXPECT_LE(ValueWalk_Work() - before, 16 * depth);
    const int32_t size = buffer.GetPosition();
    buffer.Seek(eBufferSeek_Start, 0);
    Value back;
    ASSERT_TRUE(RValue_ReadFromBuffer(back.get(), &buffer));
    EXPECT_EQ(buffer.GetPosition(), size);
    const RefArray* level = back.v.pRefArray;
    for (int k = 1; k < depth; ++k) {
      ASSERT_NE(level, nullptr);
      ASSERT_EQ(level->m_length, 2);
      EXPECT_EQ(level->m_pElements[0].pRefArray, level->m_pElements[1].pRefArray) << "level " << k;
      level = level->m_pElements[0].pRefArray;
    }
    ASSERT_NE(level, nullptr);
    ASSERT_EQ(level->m_length, 1);
    EXPECT_EQ(level->m_pElements[0].val, 7);
    EXPECT_EQ(m_errors.Text(), "");
  }
  // Written again in full at each place (the form before references): read
  // as it always was, each place an array of its own.
  const std::vector<uint8_t> older{2, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0,
                                   2, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 9, 0, 0, 0};
  BytesBuffer buffer(older);
  Value back;
  ASSERT_TRUE(RValue_ReadFromBuffer(back.get(), &buffer));
  EXPECT_EQ(Text(back.get()), "[ [ 9 ],[ 9 ] ]");
  EXPECT_NE(back.v.pRefArray->m_pElements[0].pRefArray, back.v.pRefArray->m_pElements[1].pRefArray);
}

TEST_F(ValueBinaryOfArrays, LyingOrTruncatedArraysAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  std::vector<Case> cases = {
      {"count beyond the bytes", {2, 0, 0, 0, 0xE8, 3, 0, 0, 5, 0, 0, 0},
       "RValue_ReadFromBuffer: array length 1000 at offset 4 does not fit the 4 bytes left"},
      {"negative count", {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
       "RValue_ReadFromBuffer: array length -1 at offset 4 does not fit the 0 bytes left"},
      {"count missing", {2, 0, 0, 0, 1}, "RValue_ReadFromBuffer: value at offset 0 runs past the end of the buffer (5 bytes)"},
      {"element cut short", {2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 7, 0, 0, 0, 9},
       "RValue_ReadFromBuffer: value at offset 14 runs past the end of the buffer (19 bytes)"},
      {"nested element cut short", {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'x'},
       "RValue_ReadFromBuffer: value at offset 16 runs past the end of the buffer (21 bytes)"},
  };
  // References to arrays: to none read yet, a negative number, one cut
  // short, the value itself at the top, and the array being filled (it
  // would then hold itself).
  const uint8_t r0 = 2, r3 = 0x40;
  cases.push_back({"reference to no array read before", {2, 0, 0, 0, 1, 0, 0, 0, r0, 0, 0, r3, 1, 0, 0, 0},
                   "RValue_ReadFromBuffer: the array reference at offset 8 names no array read before it (1)"});
  cases.push_back({"negative reference", {2, 0, 0, 0, 1, 0, 0, 0, r0, 0, 0, r3, 0xFF, 0xFF, 0xFF, 0xFF},
                   "RValue_ReadFromBuffer: the array reference at offset 8 names no array read before it (-1)"});
  cases.push_back({"reference cut short", {2, 0, 0, 0, 1, 0, 0, 0, r0, 0, 0, r3, 0},
                   "RValue_ReadFromBuffer: value at offset 8 runs past the end of the buffer (13 bytes)"});
  cases.push_back({"reference at the top", {r0, 0, 0, r3, 0, 0, 0, 0},
                   "RValue_ReadFromBuffer: the array reference at offset 0 names no array read before it (0)"});
  cases.push_back({"reference to the array being filled", {2, 0, 0, 0, 1, 0, 0, 0, r0, 0, 0, r3, 0, 0, 0, 0},
                   "RValue_ReadFromBuffer: the array reference at offset 8 names an array that holds it"});
  // A chain of arrays whose innermost element is missing: the fault is met
  // 3,000 arrays down, and everything made on the way is let go.
  std::vector<uint8_t> deep;
  for (int k = 0; k < 3000; ++k) deep.insert(deep.end(), {2, 0, 0, 0, 1, 0, 0, 0});
  cases.push_back({"deep chain cut short", deep,
                   "RValue_ReadFromBuffer: array length 1 at offset 23996 does not fit the 0 bytes left"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_errors.Clear();
    BytesBuffer buffer(c.bytes);
    Value out;
    EXPECT_FALSE(RValue_ReadFromBuffer(out.get(), &buffer));
    EXPECT_EQ(out.kind(), uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(m_errors.Text(), std::string("ERROR!!! :: ") + c.error + "\n");
    EXPECT_LE(buffer.GetPosition(), buffer.GetSize() + 1);
  }
}

}  // namespace
}  // namespace valuebinary_test
