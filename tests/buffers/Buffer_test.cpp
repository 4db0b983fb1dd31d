// The buffer object: typed access at the ends of each kind, alignment and
// wrap, raw transfer, digests, base64, compression and half floats.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Buffer/IBuffer.h"
#include "MemoryManager/MemoryManager.h"
#include "functions/BuiltinFixture.h"
#include "support/Bombs.h"
#include "support/CaptureConsoles.h"
#include "support/TestPatience.h"

using builtintest::Value;

namespace {

// A negative n means all m_Size bytes, including those beyond the used size. A larger n is not
// checked against the buffer.
std::vector<uint8_t> Contents(const IBuffer& b, int32_t n = -1) {
  return std::vector<uint8_t>(b.m_pData, b.m_pData + (n < 0 ? b.m_Size : n));
}

// Leaves m_UsedSize and m_Position alone. Tests use it to mark bytes, so that those a later call
// skips can be told from those it zeroes.
void Fill(IBuffer* b, uint8_t byte) { std::memset(b->m_pData, byte, size_t(b->m_Size)); }

// A standard buffer whose bytes are the given text (used size = size).
struct TextBuffer : Buffer_Standard {
  TextBuffer(const std::string& text, int32_t kind = eBuffer_Fixed)
      : Buffer_Standard(int32_t(text.size()), kind, 1) {
    std::memcpy(m_pData, text.data(), text.size());
    // The memcpy goes round the write methods that keep the used size, so it is set by hand.
    // Without it, calls that work on used bytes, such as Compress and Decompress, would find
    // nothing.
    m_UsedSize = m_Size;
  }
};

TEST(BufferAlignment, RequestsRoundToPowersOfTwoBelow512) {
  // From 512 up the results match taking the request modulo 512 before rounding: 600 leaves 88,
  // which rounds up to 128, while 512 and 1024 leave 0 and give 1, as a request of 0 does.
  const struct {
    int32_t requested, alignment;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {256, 256}, {511, 512}, {512, 1}, {600, 128}, {1024, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(Buffer_RoundAlignment(c.requested), c.alignment) << c.requested;
    Buffer_Standard b(8, eBuffer_Fixed, c.requested);
    EXPECT_EQ(b.m_Alignment, c.alignment);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % uintptr_t(c.alignment), 0u) << c.requested;
  }
}

TEST(BufferAlignment, TypedAccessRoundsThePositionUp) {
  Buffer_Standard b(16, eBuffer_Fixed, 4);
  // With alignment 4, position 1 rounds up to 4 before the write, and the position ends at 5, not
  // at the next multiple of 4.
  b.m_Position = 1;
  ASSERT_EQ(b.Write(eBuffer_U8, Value(9).Raw()), eBufferStatus_Done);
  EXPECT_EQ(b.m_pData[4], 9);
  EXPECT_EQ(b.m_Position, 5);
  // Raw writes do not align.
  EXPECT_EQ(b.WriteBytes("\x07", 1, 1), 1);
  EXPECT_EQ(b.m_pData[5], 7);
  Value r;
  // Reading rounds in the same way, so a seek to 1 finds the value stored at 4.
  b.Seek(eBufferSeek_Start, 1);
  ASSERT_EQ(b.Read(eBuffer_U8, r.Raw()), eBufferStatus_Done);
  EXPECT_EQ(r.Raw()->v32, 9);
}

TEST(BufferEnds, GrowBuffersDoubleAndOthersStop) {
  Buffer_Standard empty;
  ASSERT_EQ(empty.Write(eBuffer_U32, Value(1).Raw()), eBufferStatus_Done);
  EXPECT_EQ(empty.m_Size, 4);

  Buffer_Standard grow(0, eBuffer_Grow, 1);
  // The first one-byte write makes room for 4 bytes; the fifth finds those full and doubles the
  // size to 8. Bytes not yet written read as zero.
  std::vector<int32_t> sizes;
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(grow.Write(eBuffer_U8, Value(i).Raw()), eBufferStatus_Done);
    sizes.push_back(grow.m_Size);
  }
  EXPECT_EQ(sizes, (std::vector<int32_t>{4, 4, 4, 4, 8}));
  EXPECT_EQ(Contents(grow), (std::vector<uint8_t>{0, 1, 2, 3, 4, 0, 0, 0}));
  EXPECT_EQ(grow.m_UsedSize, 5);

  // Fixed and vbuffer buffers refuse a value that does not fit with -2 and
  // leave position and used size alone; so do fast buffers at their end.
  for (int32_t kind : {eBuffer_Fixed, eBuffer_VBuffer}) {
    // A u32 needs 4 bytes and only 3 exist. Nothing is written in part, and the position stays for
    // a smaller value to be tried.
    Buffer_Standard b(3, kind, 1);
    EXPECT_EQ(b.Write(eBuffer_U32, Value(1).Raw()), eBufferStatus_NoRoom) << kind;
    EXPECT_EQ(b.m_Position, 0);
    EXPECT_EQ(b.m_UsedSize, 0);
    // Seeking to exactly the size is allowed; it is the access from there that fails. A failed
    // read also stores -3 in the result, so the status is not the only sign.
    b.Seek(eBufferSeek_Start, 3);
    EXPECT_EQ(b.Write(eBuffer_U8, Value(1).Raw()), eBufferStatus_NoRoom) << kind;
    Value r;
    EXPECT_EQ(b.Read(eBuffer_U8, r.Raw()), eBufferStatus_Invalid);
    EXPECT_EQ(r.Number(), -3.0);
  }
  Buffer_Fast fast(2, eBuffer_Fast, 1);
  EXPECT_EQ(fast.Write(eBuffer_U8, Value(1).Raw()), eBufferStatus_Done);
  EXPECT_EQ(fast.Write(eBuffer_U8, Value(2).Raw()), eBufferStatus_Done);
  EXPECT_EQ(fast.Write(eBuffer_U8, Value(3).Raw()), eBufferStatus_NoRoom);
  // The fast buffer is already full here, yet the answer is the wrong type and not the lack of
  // room: the type is checked first.
  EXPECT_EQ(fast.Write(eBuffer_S16, Value(3).Raw()), eBufferStatus_WrongType);
  Value r;
  fast.Seek(eBufferSeek_Start, 0);
  EXPECT_EQ(fast.Read(eBuffer_U8, r.Raw()), eBufferStatus_Done);
  // A fast buffer hands a u8 back as a real, where a standard buffer gives an int32.
  EXPECT_EQ(r.Kind(), uint32_t(VALUE_REAL));
  EXPECT_EQ(r.Number(), 1.0);
  fast.Seek(eBufferSeek_Start, 2);
  // At the end a fast buffer's read answers NoRoom, while a standard buffer's read answers
  // Invalid.
  EXPECT_EQ(fast.Read(eBuffer_U8, r.Raw()), eBufferStatus_NoRoom);
  // A read of a u32 two bytes before the end of a fixed buffer.
  Buffer_Standard fixed(6, eBuffer_Fixed, 1);
  fixed.Seek(eBufferSeek_Start, 4);
  EXPECT_EQ(fixed.Read(eBuffer_U32, r.Raw()), eBufferStatus_Invalid);
  EXPECT_EQ(r.Number(), -3.0);
  EXPECT_EQ(fixed.m_Position, 4);
}

TEST(BufferWrap, ValuesContinueAtTheStartAndShiftThePhase) {
  // The size is not a multiple of the alignment, which is what makes the phase matter. Each pass
  // over the end adds 6 modulo 4 to it. The second write covers 4, 5, 0 and 1 and leaves position
  // 2 with phase 2; their sum, 4, is aligned, so the third write starts at 2. Without the phase it
  // would round up to 4. The next pass brings the phase back to 0.
  Buffer_Standard b(6, eBuffer_Wrap, 4);
  ASSERT_EQ(b.Write(eBuffer_U32, Value(0x11111111).Raw()), eBufferStatus_Done);
  EXPECT_EQ(b.m_Position, 4);
  ASSERT_EQ(b.Write(eBuffer_U32, Value(0x22222222).Raw()), eBufferStatus_Done);
  EXPECT_EQ(Contents(b), (std::vector<uint8_t>{0x22, 0x22, 0x11, 0x11, 0x22, 0x22}));
  EXPECT_EQ(b.m_Position, 2);
  EXPECT_EQ(b.m_WrapPhase, 2);
  ASSERT_EQ(b.Write(eBuffer_U32, Value(0x33333333).Raw()), eBufferStatus_Done);
  EXPECT_EQ(Contents(b), (std::vector<uint8_t>{0x22, 0x22, 0x33, 0x33, 0x33, 0x33}));
  EXPECT_EQ(b.m_Position, 0);
  EXPECT_EQ(b.m_WrapPhase, 0);
  // Every byte up to the end was written, so all of them are used.
  EXPECT_EQ(b.m_UsedSize, 6);

  // Reads follow the same steps.
  b.Seek(eBufferSeek_Start, 4);
  Value r;
  ASSERT_EQ(b.Read(eBuffer_U32, r.Raw()), eBufferStatus_Done);
  // The low half comes from bytes 4 and 5 and the high half from bytes 0 and 1, since values are
  // stored low byte first.
  EXPECT_EQ(r.Raw()->v64, 0x22223333);
  EXPECT_EQ(b.m_Position, 2);
  EXPECT_EQ(b.m_WrapPhase, 2);

  // Relative seeks keep the phase in step in both directions.
  b.Seek(eBufferSeek_Relative, 5);
  EXPECT_EQ(b.m_Position, 1);
  EXPECT_EQ(b.m_WrapPhase, 0);
  b.Seek(eBufferSeek_Relative, -3);
  EXPECT_EQ(b.m_Position, 4);
  EXPECT_EQ(b.m_WrapPhase, 2);

  // An empty wrap buffer refuses typed access instead of looping.
  Buffer_Standard none(0, eBuffer_Wrap, 1);
  EXPECT_EQ(none.Write(eBuffer_U8, Value(1).Raw()), eBufferStatus_NoRoom);
  EXPECT_EQ(none.Read(eBuffer_U8, r.Raw()), eBufferStatus_Invalid);
}

TEST(BufferTyped, EveryDataTypeRoundTrips) {
  struct Case {
    int32_t type;
    Value in;
    uint32_t kind;
    double number;  // for numbers, int32 and int64
    const char* text;
    int32_t bytes;
  };
  // Integers too large for their type keep the low bits: 300 becomes 300 - 256 = 44 and 70000
  // becomes 70000 - 65536 = 4464. A u32 comes back as int64 because it may exceed an int32. The é
  // takes two bytes, so the string needs 6 and a NUL; text is stored without one.
  const std::vector<Case> cases = {
      {eBuffer_U8, Value(300), VALUE_INT32, 44, nullptr, 1},
      {eBuffer_S8, Value(-1), VALUE_INT32, -1, nullptr, 1},
      {eBuffer_U16, Value(70000), VALUE_INT32, 4464, nullptr, 2},
      {eBuffer_S16, Value(-2), VALUE_INT32, -2, nullptr, 2},
      {eBuffer_U32, Value(4000000000.0), VALUE_INT64, 4000000000.0, nullptr, 4},
      {eBuffer_S32, Value(-70000), VALUE_INT32, -70000, nullptr, 4},
      {eBuffer_F16, Value(0.5), VALUE_REAL, 0.5, nullptr, 2},
      {eBuffer_F32, Value(0.25), VALUE_REAL, 0.25, nullptr, 4},
      {eBuffer_F64, Value(0.1), VALUE_REAL, 0.1, nullptr, 8},
      {eBuffer_Bool, Value(2), VALUE_INT32, 1, nullptr, 1},
      {eBuffer_String, Value("h\xC3\xA9llo"), VALUE_STRING, 0, "h\xC3\xA9llo", 7},
      {eBuffer_U64, Value::Int64(-2), VALUE_INT64, -2, nullptr, 8},
      {eBuffer_Text, Value("ab"), VALUE_STRING, 0, "ab", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The 16 bytes start as zeros, which is why the text type, written without a NUL, still stops
    // after "ab" when read back.
    Buffer_Standard b(16, eBuffer_Fixed, 1);
    Value in = c.in;
    ASSERT_EQ(b.Write(c.type, in.Raw()), eBufferStatus_Done);
    EXPECT_EQ(b.m_Position, c.bytes);
    b.Seek(eBufferSeek_Start, 0);
    Value out;
    ASSERT_EQ(b.Read(c.type, out.Raw()), eBufferStatus_Done);
    ASSERT_EQ(out.Kind(), c.kind);
    if (c.text) {
      EXPECT_EQ(out.Text(), c.text);
      // Both text types consume the byte after the text.
      EXPECT_EQ(b.m_Position, int32_t(std::strlen(c.text)) + 1);
    } else if (c.kind == VALUE_INT32) {
      EXPECT_EQ(out.Raw()->v32, int32_t(c.number));
    } else if (c.kind == VALUE_INT64) {
      EXPECT_EQ(out.Raw()->v64, int64_t(c.number));
    } else {
      EXPECT_EQ(out.Number(), c.number);
    }
  }
  Buffer_Standard b(4, eBuffer_Fixed, 1);
  Value r;
  // Type numbers 14 and 0 are both refused. The result then reads as 0, unlike the -3 left by a
  // read that runs out of bytes.
  EXPECT_EQ(b.Write(14, Value(1).Raw()), eBufferStatus_Invalid);
  EXPECT_EQ(b.Read(0, r.Raw()), eBufferStatus_Invalid);
  EXPECT_EQ(r.Number(), 0.0);
  // A string value that holds a null pointer is refused, although WriteString accepts a null
  // pointer.
  RValue nullText;
  nullText.flags = 0;
  RValue_InitString(&nullText, nullptr);
  EXPECT_EQ(b.Write(eBuffer_String, &nullText), eBufferStatus_Invalid);
  RValue_Free(&nullText);
}

// The largest finite half is 65504. 65520 lies midway between it and 65536 and rounds to infinity,
// while 65519 still rounds down. At the other end 2^-14 is the smallest normal half, 2^-24 the
// smallest of all, and 1e-8 is less than half of that, so it becomes 0.
TEST(BufferTyped, HalfFloatGoldenValues) {
  const struct {
    double x;
    uint16_t half;
  } cases[] = {{1.0, 0x3C00}, {0.1, 0x2E66}, {65519, 0x7BFF}, {65520, 0x7C00}, {70000, 0x7C00}, {1e-8, 0},
               {-2.0, 0xC000}, {6.103515625e-05, 0x0400}, {5.9604644775390625e-08, 0x0001}};
  for (const auto& c : cases) {
    EXPECT_EQ(FloatToHalf(c.x), c.half) << c.x;
    Buffer_Standard b(2, eBuffer_Fixed, 1);
    ASSERT_EQ(b.Write(eBuffer_F16, Value(c.x).Raw()), eBufferStatus_Done);
    EXPECT_EQ(b.m_pData[0] | (b.m_pData[1] << 8), c.half);
  }
  // Half to float is exact for every finite half.
  for (uint32_t h = 0; h < 0x7C00; h += 7) {
    // HalfToFloat returns the float's bit pattern as an integer, hence the memcpy rather than a
    // conversion.
    const uint32_t bits = HalfToFloat(uint16_t(h));
    float f;
    std::memcpy(&f, &bits, 4);
    EXPECT_EQ(FloatToHalf(f), h);
  }
}

TEST(BufferTyped, StringsThroughTheScratchValue) {
  Buffer_Standard b(0, eBuffer_Grow, 1);
  // A null text is stored as the byte 0x04 and a NUL, which distinguishes it from an empty text.
  // That takes 2 bytes, so "ok" starts at offset 2.
  EXPECT_EQ(b.WriteString(nullptr), eBufferStatus_Done);
  EXPECT_EQ(b.WriteString("ok"), eBufferStatus_Done);
  EXPECT_EQ(Contents(b, b.m_UsedSize), (std::vector<uint8_t>{0x04, 0x00, 'o', 'k', 0}));
  // WriteString must not leave its text behind in the buffer's scratch value.
  EXPECT_EQ(RValue_GetKind(&b.m_Scratch), uint32_t(VALUE_UNDEFINED));
  b.Seek(eBufferSeek_Start, 2);
  char* text = b.ReadString();
  EXPECT_STREQ(text, "ok");
  // ReadString hands over its own copy, which the caller has to free.
  MemoryManager_Free(text);
  // A text without a NUL runs to the end.
  TextBuffer raw("abc");
  Value r;
  ASSERT_EQ(raw.Read(eBuffer_String, r.Raw()), eBufferStatus_Done);
  EXPECT_EQ(r.Text(), "abc");
  // The position moves past the missing NUL as well, so it ends one beyond the 3-byte buffer.
  EXPECT_EQ(raw.m_Position, 4);
}

TEST(BufferSeek, BasesAndLimits) {
  Buffer_Standard b(10, eBuffer_Fixed, 1);
  // From the end, the offset counts backwards: 10 - 2 = 8. Results below 0 are held at 0, but
  // nothing holds the position down to the size, so 20 is accepted and the next write fails. An
  // unknown base leaves the position where it was.
  EXPECT_EQ(b.Seek(eBufferSeek_End, 2), 8);
  EXPECT_EQ(b.Seek(eBufferSeek_End, 20), 0);
  EXPECT_EQ(b.Seek(eBufferSeek_Relative, -5), 0);
  EXPECT_EQ(b.Seek(eBufferSeek_Start, 20), 20);
  EXPECT_EQ(b.Write(eBuffer_U8, Value(1).Raw()), eBufferStatus_NoRoom);
  EXPECT_EQ(b.Seek(7, 3), 20);
  EXPECT_EQ(b.Seek(eBufferSeek_Start, -4), 0);
}

TEST(BufferPeekPoke, OffsetsAtTheEnd) {
  Buffer_Standard b(4, eBuffer_Fixed, 1);
  Value r;
  // A string read at exactly the end yields an empty text, while a number that does not fit, or a
  // negative offset, leaves the result untouched.
  b.Peek(4, eBuffer_String, r.Raw());
  EXPECT_EQ(r.Kind(), uint32_t(VALUE_STRING));
  EXPECT_EQ(r.Text(), "");
  Value untouched;
  b.Peek(3, eBuffer_U16, untouched.Raw());
  EXPECT_EQ(untouched.Kind(), uint32_t(VALUE_UNDEFINED));
  b.Peek(-1, eBuffer_U8, untouched.Raw());
  EXPECT_EQ(untouched.Kind(), uint32_t(VALUE_UNDEFINED));

  b.Poke(3, eBuffer_U16, Value(0xFFFF).Raw());  // does not fit
  EXPECT_EQ(b.m_UsedSize, 0);
  // Poke raises the used size to the end of its value, 2 + 2 = 4, but never moves the position.
  b.Poke(2, eBuffer_U16, Value(0x0102).Raw());
  EXPECT_EQ(Contents(b), (std::vector<uint8_t>{0, 0, 2, 1}));
  EXPECT_EQ(b.m_UsedSize, 4);
  EXPECT_EQ(b.m_Position, 0);

  Buffer_Standard w(4, eBuffer_Wrap, 1);
  // Offset 7 modulo 4 is 3, so the low byte lands at 3 and the high byte at 0. Offset 11 reduces
  // to the same place for the peek.
  w.Poke(7, eBuffer_U16, Value(0x0102).Raw());
  EXPECT_EQ(Contents(w), (std::vector<uint8_t>{1, 0, 0, 2}));
  w.Peek(11, eBuffer_U16, r.Raw());
  EXPECT_EQ(r.Raw()->v32, 0x0102);
}

TEST(BufferFill, ValuesAtAlignmentOrStride) {
  Buffer_Standard b(8, eBuffer_Fixed, 1);
  Fill(&b, 0xEE);
  // Only one whole u32 fits in the 6 bytes. The two left over stay as they were, even though
  // clearing is on.
  b.Fill(0, 6, eBuffer_U32, Value(0x01020304).Raw(), -1, true);
  EXPECT_EQ(Contents(b), (std::vector<uint8_t>{4, 3, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE}));

  Buffer_Standard a(8, eBuffer_Fixed, 4);
  Fill(&a, 0xEE);
  // A stride of -1 steps by the alignment, here 4, and the last argument zeroes the gaps between
  // values. The cleared gap after the last value counts as used, which gives 8 rather than 5.
  a.Fill(0, -1, eBuffer_U8, Value(7).Raw(), -1, true);
  EXPECT_EQ(Contents(a), (std::vector<uint8_t>{7, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(a.m_UsedSize, 8);
  Fill(&a, 0xEE);
  a.Fill(1, -1, eBuffer_U8, Value(7).Raw(), -1, false);  // starts in a gap, gaps kept
  EXPECT_EQ(Contents(a), (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE, 7, 0xEE, 0xEE, 0xEE}));

  Buffer_Standard s(8, eBuffer_Fixed, 1);
  // With stride 3 the values start at 1 and 4. One at 7 would need byte 8, so it is left out.
  s.Fill(1, 7, eBuffer_U16, Value(0x0909).Raw(), 3, true);
  EXPECT_EQ(Contents(s), (std::vector<uint8_t>{0, 9, 9, 0, 9, 9, 0, 0}));
  // An empty text has nothing to repeat.
  s.Fill(0, -1, eBuffer_Text, Value("").Raw(), -1, true);
  EXPECT_EQ(s.m_pData[1], 9);
}

TEST(BufferResize, KeepsContentsAndResetsAPositionPastTheEnd) {
  Buffer_Standard b(0, eBuffer_Grow, 8);
  // With alignment 8 the six bytes go to 0, 8, 16, 24, 32 and 40, leaving the position at 41.
  // Resizing to 12 puts that beyond the end, so it returns to 0.
  for (int i = 0; i < 6; ++i) b.Write(eBuffer_U8, Value(i + 1).Raw());
  EXPECT_EQ(b.Resize(100), 41);  // the used size: the last byte went to 40
  EXPECT_EQ(b.Resize(12), 12);
  EXPECT_EQ(b.m_Position, 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.m_pData) % 8, 0u);
  Buffer_Standard w(6, eBuffer_Wrap, 4);
  w.Write(eBuffer_U32, Value(1).Raw());
  w.Write(eBuffer_U32, Value(2).Raw());
  ASSERT_EQ(w.m_WrapPhase, 2);
  // Position 2 is the end of the smaller buffer, so it goes back to 0. The phase has to go with
  // it, or the next write would be aligned from the wrong place.
  w.Resize(2);
  EXPECT_EQ(w.m_Position, 0);
  EXPECT_EQ(w.m_WrapPhase, 0);
  EXPECT_EQ(w.m_UsedSize, 2);
  EXPECT_EQ(Contents(w), (std::vector<uint8_t>{0, 0}));
  EXPECT_EQ(w.Resize(-1), 2);  // refused
}

TEST(BufferDigests, KnownValuesOverRanges) {
  TextBuffer abc("xabcx");
  Value r;
  // Offset 1 and length 3 select "abc" between the two x bytes, so the well-known digests of "abc"
  // show that neither neighbour was included.
  abc.CRC32(r.Raw(), 1, 3);
  EXPECT_EQ(r.Number(), 3403398717.0);
  EXPECT_EQ(Hash_CRC32("abc", 3), 3403398717u);
  abc.MD5(r.Raw(), 1, 3);
  EXPECT_EQ(r.Text(), "900150983cd24fb0d6963f7d28e17f72");
  abc.SHA1(r.Raw(), 1, 3);
  EXPECT_EQ(r.Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // A wrap buffer's range continues at the start.
  TextBuffer wrapped("bcxxa", eBuffer_Wrap);
  // Starting at 4, the range takes "a" from the last byte and "bc" from the start.
  wrapped.MD5(r.Raw(), 4, 3);
  EXPECT_EQ(r.Text(), "900150983cd24fb0d6963f7d28e17f72");
  Buffer_Standard empty(0, eBuffer_Fixed, 1);
  // An empty buffer leaves the result as it was, so the 5 survives.
  Value kept(5);
  empty.CRC32(kept.Raw(), 0, -1);
  EXPECT_EQ(kept.Number(), 5.0);
}

TEST(BufferBase64, EncodesUsedBytesAndRefusesBadText) {
  TextBuffer hello("hello");
  Value r;
  hello.Base64Encode(r.Raw(), 0, -1);
  EXPECT_EQ(r.Text(), "aGVsbG8=");
  hello.Base64Encode(r.Raw(), 1, 2);
  EXPECT_EQ(r.Text(), "ZWw=");

  Buffer_Standard b(0, eBuffer_Grow, 1);
  // The buffer grows to exactly the decoded length, and decoding does not move the position.
  ASSERT_TRUE(b.Base64Decode("aGVsbG8=", 0, -1));
  EXPECT_EQ(Contents(b), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(b.m_UsedSize, 5);
  EXPECT_EQ(b.m_Position, 0);
  // The offset is where the decoded bytes go, so "hi" replaces the last two letters of "hello".
  ASSERT_TRUE(b.Base64Decode("aGk", 3, -1));  // unpadded
  EXPECT_EQ(Contents(b), (std::vector<uint8_t>{'h', 'e', 'l', 'h', 'i'}));
  // In turn: no text, a character outside the alphabet, a lone last character whose 6 bits cannot
  // make a byte, data after padding, too much padding, a space, and a lone character with padding.
  // The contents are compared afterwards because a refused text must change nothing.
  for (const char* bad : {"", "aGVs!G8=", "aGVsb", "aG=V", "aGVsbG8===", "aGVs bG8=", "a==="}) {
    EXPECT_FALSE(b.Base64Decode(bad, 0, -1)) << bad;
  }
  EXPECT_FALSE(b.Base64Decode(nullptr, 0, -1));
  EXPECT_EQ(Contents(b), (std::vector<uint8_t>{'h', 'e', 'l', 'h', 'i'}));
}

TEST(BufferCompression, RoundTripAndBrokenStreams) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "corvid " + std::to_string(i % 17);
  TextBuffer source(text);
  int32_t n = 0;
  uint8_t* packed = source.Compress(0, -1, &n);
  ASSERT_NE(packed, nullptr);
  ASSERT_GT(n, 2);
  EXPECT_LT(n, int32_t(text.size()));
  // 0x78 0x9C is the zlib header for a 32 KiB window at the default compression level.
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_EQ(packed[1], 0x9C);

  // The buffer takes over the packed block, which is why it is not freed here as the decompressed
  // copy is.
  Buffer_Standard stream(packed, n, eBuffer_Fixed, 1, true);
  stream.m_UsedSize = n;
  int32_t m = 0;
  uint8_t* back = stream.Decompress(&m);
  ASSERT_NE(back, nullptr);
  // This has to stop the test on a mismatch, because the memcmp below would otherwise read past a
  // shorter result.
  ASSERT_EQ(m, int32_t(text.size()));
  EXPECT_EQ(std::memcmp(back, text.data(), text.size()), 0);
  MemoryManager_Free(back);

  // A single byte does not shrink; it still compresses in one call.
  TextBuffer one("z");
  uint8_t* tiny = one.Compress(0, -1, &m);
  ASSERT_NE(tiny, nullptr);
  MemoryManager_Free(tiny);

  CaptureConsoles consoles;
  // Decompress reads only the used bytes, so lowering this count cuts the stream short without
  // touching its data.
  stream.m_UsedSize = n / 2;  // truncated
  EXPECT_EQ(stream.Decompress(&m), nullptr);
  EXPECT_EQ(m, 0);
  EXPECT_NE(consoles.text.find("inflate failed with error:-5"), std::string::npos) << consoles.text;
  consoles.text.clear();
  TextBuffer garbage("this is not a zlib stream");
  EXPECT_EQ(garbage.Decompress(&m), nullptr);
  EXPECT_NE(consoles.text.find("inflate failed with error:-3 incorrect header check"), std::string::npos)
      << consoles.text;
  // The buffer has 4 bytes but none are used, so there is nothing to pack or unpack and both calls
  // return null.
  Buffer_Standard empty(4, eBuffer_Fixed, 1);
  EXPECT_EQ(empty.Decompress(&m), nullptr);
  EXPECT_EQ(empty.Compress(0, -1, &m), nullptr);
}

// Streams that inflate to far more than they hold: each is refused ("output
// too large") after at most the output of any ratio and one piece more,
// however much it would make, and a bomb behind megabytes of noise (an
// input large enough to allow a GiB) is stopped as early, its ratio checked
// as it goes.
TEST(BufferCompression, BombsAreRefusedAfterBoundedWork) {
  // Under the sanitizers, the noise that lets a GiB through by the input's
  // size alone is a quarter as long, and the 10 GiB bomb (the 1 GiB one's
  // paths) is left out.
  const bool shortRun = testpatience::ShortRuns();
  std::string noise(size_t(shortRun ? 2 : 8) << 20, '\0');
  uint32_t seed = 12345;
  // The fixed seed gives the same noise on every run. The top byte is taken because the low bits
  // of such a generator repeat after a short cycle. The arithmetic is unsigned, so overflow simply
  // wraps.
  for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  struct Bomb {
    std::string name;
    std::string stream;
  };
  // The last of these is one byte over the limit. The round trip test below decompresses zeros of
  // exactly the limit, so together they pin the boundary.
  std::vector<Bomb> cases = {
      {"1 GiB of zeros", bombs::DeflateZeros(uint64_t(1) << 30, true)},
      {"1 GiB of zeros, then noise", bombs::DeflateZeros(uint64_t(1) << 30, true, noise)},
      {"the bound of any ratio and a byte", bombs::DeflateZeros(uint64_t(kInflate_AnyRatioBytes) + 1, true)},
  };
  if (!shortRun) cases.push_back({"10 GiB of zeros", bombs::DeflateZeros(uint64_t(10) << 30, true)});
  CaptureConsoles consoles;
  for (const Bomb& bomb : cases) {
    SCOPED_TRACE(bomb.name);
    Buffer_Standard in(int32_t(bomb.stream.size()), eBuffer_Fixed, 1);
    std::memcpy(in.m_pData, bomb.stream.data(), bomb.stream.size());
    in.m_UsedSize = in.m_Size;
    consoles.text.clear();
    // The work counter is a running total, so only the difference across the call says anything
    // about this stream.
    const int64_t before = Inflate_WorkDone();
    // Starts at -1 so that the 0 expected below must have been stored by the failing call.
    int32_t n = -1;
    EXPECT_EQ(in.Decompress(&n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_LE(Inflate_WorkDone() - before, kInflate_AnyRatioBytes + kInflate_Piece);
    EXPECT_NE(consoles.text.find("inflate failed with error:-4 output too large"), std::string::npos) << consoles.text;
  }
}

// What buffer_compress writes, buffer_decompress reads back, at every size up
// to the bound: zeros (the highest ratio there is) up to the output any
// ratio may have, noise and sparse data (about 25 to 1) past it, and the
// sizes around the first block (8 KiB) and a piece (1 MiB).
TEST(BufferCompression, RoundTripsAtEverySizeUpToTheBound) {
  // The bytes arrive as zeros, so kind 'z' needs no writes. Sparse data takes a random byte at
  // indexes 0, 61, 122 and so on.
  auto fill = [](std::string* bytes, char kind) {
    uint32_t seed = 99;
    for (size_t i = 0; i < bytes->size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      if (kind == 'n' || (kind == 's' && i % 61 == 0)) (*bytes)[i] = char(seed >> 24);
    }
  };
  struct Case {
    int64_t size;
    char kind;  // z zeros, n noise, s sparse: a random byte in 61
  };
  std::vector<Case> cases;
  for (int64_t size : {int64_t(1), int64_t(2), int64_t(100), int64_t(8191), int64_t(8192), int64_t(8193),
                       (int64_t(1) << 20) - 1, (int64_t(1) << 20) + 1, (int64_t(5) << 20) + 3}) {
    for (char kind : {'z', 'n', 's'}) cases.push_back({size, kind});
  }
  // Zeros may reach this size but not pass it. The sparse case goes 8 MiB further and must still
  // succeed, because its ratio is modest.
  cases.push_back({kInflate_AnyRatioBytes, 'z'});
  cases.push_back({kInflate_AnyRatioBytes + (int64_t(8) << 20), 's'});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes of " + c.kind);
    std::string bytes(size_t(c.size), '\0');
    fill(&bytes, c.kind);
    TextBuffer source(bytes);
    int32_t packedSize = 0;
    uint8_t* packed = source.Compress(0, -1, &packedSize);
    ASSERT_NE(packed, nullptr);
    Buffer_Standard stream(packed, packedSize, eBuffer_Fixed, 1, true);
    stream.m_UsedSize = packedSize;
    int32_t n = 0;
    uint8_t* back = stream.Decompress(&n);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(n, c.size);
    EXPECT_EQ(std::memcmp(back, bytes.data(), bytes.size()), 0);
    MemoryManager_Free(back);
  }
}

TEST(BufferRaw, WriteAndReadBytesAtTheEnds) {
  Buffer_Standard w(4, eBuffer_Wrap, 1);
  w.Seek(eBufferSeek_Start, 3);
  // From 3 the letters land at 3, 0, 1, 2, 3 and 0, so "e" and "f" replace "a" and "b". The
  // position ends at (3 + 6) modulo 4 = 1.
  EXPECT_EQ(w.WriteBytes("abcdef", 1, 6), 6);
  EXPECT_EQ(Contents(w), (std::vector<uint8_t>{'f', 'c', 'd', 'e'}));
  EXPECT_EQ(w.m_Position, 1);
  EXPECT_EQ(w.m_UsedSize, 4);
  char out[6] = {};
  w.Seek(eBufferSeek_Start, 2);
  // Three items of 2 bytes are read, and the count returned is in bytes. The read goes round the
  // 4-byte buffer and returns some bytes twice.
  EXPECT_EQ(w.ReadBytes(out, 2, 3), 6);
  EXPECT_EQ(std::string(out, 6), "defcde");

  Buffer_Standard f(4, eBuffer_Fixed, 1);
  f.Seek(eBufferSeek_Start, 2);
  // Only the 2 bytes that fit are written, unlike a typed write, which is refused whole.
  EXPECT_EQ(f.WriteBytes("abcdef", 1, 6), 2);
  EXPECT_EQ(f.WriteBytes("abcdef", 1, 6), 0);
  EXPECT_EQ(f.WriteBlock(eBuffer_U16, "ab", 2), eBufferStatus_WrongType);

  Buffer_Standard g(0, eBuffer_Grow, 1);
  // WriteBytes grows to exactly what is needed, while WriteBlock doubles: 5 bytes are needed and
  // the size goes from 3 to 6.
  EXPECT_EQ(g.WriteBytes("abc", 1, 3), 3);
  EXPECT_EQ(g.m_Size, 3);
  EXPECT_EQ(g.WriteBlock(eBuffer_U8, "de", 2), eBufferStatus_Done);
  EXPECT_EQ(g.m_Size, 6);
}

TEST(BufferCopy, FromMemoryClipsWrapsAndGrows) {
  const char* src = "0123456789";
  struct Case {
    int32_t kind, size, sourceOffset, count, destOffset;
    bool sourceWrap;
    int32_t result;
    std::string contents;
  };
  // The result is the offset just after the last byte written, or -1 when the destination starts
  // at the end. A count of -1 takes the rest of the source. In the wrap case offset 6 becomes 2,
  // "01" fills the end and "2" goes to 0, so the result is 1. A wrapping source turns offset -3
  // into 7 and carries on from "9" to "0".
  const std::vector<Case> cases = {
      {eBuffer_Fixed, 4, 2, 3, 0, false, 3, std::string("234\0", 4)},
      {eBuffer_Fixed, 4, 2, -1, 1, false, 4, std::string("\0" "234", 4)},
      {eBuffer_Fixed, 4, 0, 2, 4, false, -1, std::string(4, '\0')},
      {eBuffer_Wrap, 4, 0, 3, 6, false, 1, std::string("2\0" "01", 4)},
      {eBuffer_Fixed, 4, -3, 4, 0, true, 4, "7890"},
      {eBuffer_Grow, 0, 8, 5, 1, true, 6, std::string("\0" "89012", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    Buffer_Standard b(c.size, c.kind, 1);
    EXPECT_EQ(IBuffer_CopyFromMemory(&b, src, 10, c.sourceOffset, c.count, c.destOffset, true,
                                     c.kind == eBuffer_Wrap, c.sourceWrap),
              c.result);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.m_pData), size_t(b.m_Size)), c.contents);
    EXPECT_EQ(b.m_Position, 0);
  }
  char plain[4] = {};
  // Plain memory follows the same rules: "89" goes to 2 and 3, the source wraps, "01" goes to 0
  // and 1, and the result is 2.
  EXPECT_EQ(Buffer_CopyMemoryRange(plain, 4, src, 10, 8, 4, 2, true, true), 2);
  EXPECT_EQ(std::string(plain, 4), "0189");
  EXPECT_EQ(Buffer_CopyMemoryRange(plain, 0, src, 10, 0, 1, 0, false, false), -1);

  // Copying a buffer into itself reads what was there before.
  TextBuffer self("abcdef", eBuffer_Grow);
  // The ranges overlap by three bytes. A plain forward copy would read back what it had just
  // written and end in "abcabcabc".
  self.Copy(0, 6, &self, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(self.m_pData), 9), "abcabcdef");
}

}  // namespace
