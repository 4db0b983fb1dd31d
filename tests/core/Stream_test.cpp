// CStream, its hexadecimal and inflated forms, Base64 and the text routines.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_Text.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Base64.h"
#include "Support/Support_Stream.h"
#include "support/CaptureConsoles.h"

// Named, so the file-local names stay apart from other test files built in
// the same unity batch.
namespace stream_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Routes the debug and output consoles into strings for one test.
class ConsoleCapture {
 public:
  ConsoleCapture() : debug_(g_pDebugConsole), output_(g_pOutputConsole) {
    g_pDebugConsole = &debug;
    g_pOutputConsole = &output;
  }
  ~ConsoleCapture() {
    g_pDebugConsole = debug_;
    g_pOutputConsole = output_;
  }
  TextConsole debug, output;

 private:
  tagIConsole* debug_;
  tagIConsole* output_;
};

Bytes Contents(const CStream& s, int64_t n) { return Bytes(s.data, s.data + n); }

std::string Hex(const CStream& s) {
  char* text = nullptr;
  s.ToHexString(&text);
  std::string r = text ? text : "<null>";
  MemFree(text);
  return r;
}

// A stream holding exactly these bytes, positioned at the start.
void Fill(CStream& s, const Bytes& bytes) {
  s.WriteBytes(bytes.data(), int32_t(bytes.size()));
  s.size = s.position;  // drop the spare capacity: reads stop at the data
  s.Seek(0, 0);
}

Bytes Compress(const Bytes& in) {
  uLongf n = compressBound(uLong(in.size()));
  Bytes out(n);
  EXPECT_EQ(compress(out.data(), &n, in.data(), uLong(in.size())), Z_OK);
  out.resize(n);
  return out;
}

Bytes LengthPrefixed(const Bytes& block, uint32_t length) {
  Bytes out(4 + block.size());
  for (int i = 0; i < 4; ++i) out[size_t(i)] = uint8_t(length >> (8 * i));
  std::copy(block.begin(), block.end(), out.begin() + 4);
  return out;
}

// Bytes that compress poorly, so the compressed block spans several input chunks.
Bytes Noise(size_t n, uint32_t seed) {
  Bytes out(n);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = uint8_t(seed >> 24);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Writing and reading

TEST(Stream, GrowthFromEmptyAndHexOfWrittenBytes) {
  CStream s(0);
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(Hex(s), "<null>");
  s.WriteInteger(603);
  EXPECT_EQ(s.GetSize(), 4);
  s.WriteInteger(5);
  EXPECT_EQ(s.GetSize(), 8);
  s.WriteInteger(7);
  EXPECT_EQ(s.GetSize(), 16);
  EXPECT_EQ(s.position, 12);
  EXPECT_EQ(Hex(s), "5B0200000500000007000000");
  // The capacity past the written bytes reads as zeros.
  EXPECT_EQ(Contents(s, 16), (Bytes{0x5B, 2, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}));

  CStream sized(10);
  EXPECT_EQ(sized.GetSize(), 10);
  EXPECT_EQ(Contents(sized, 10), Bytes(10, 0));
  sized.WriteBytes("0123456789AB", 12);  // 10 - 0 < 12: max(20, 12)
  EXPECT_EQ(sized.GetSize(), 20);
  CStream negative(-5);
  EXPECT_EQ(negative.GetSize(), 0);
  EXPECT_EQ(negative.data, nullptr);
}

TEST(Stream, EveryTypeRoundTripsLittleEndian) {
  const int32_t ints[] = {0, 1, -1, INT32_MIN, INT32_MAX, 0x12345678};
  const int64_t longs[] = {0, -1, INT64_MIN, INT64_MAX, 0x0102030405060708LL};
  const double reals[] = {0.0, -0.0, 1.5, -1e308, 5e-324, std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  const char* texts[] = {"hello", "", nullptr, "h\xC3\xA9llo \xF0\x9F\x98\x80"};
  const Bytes raw = {0, 0xFF, 0x80, 7};

  CStream s(0);
  for (int32_t v : ints) s.WriteInteger(v);
  for (int64_t v : longs) s.WriteInt64(v);
  for (double v : reals) s.WriteReal(v);
  for (const char* t : texts) s.WriteString(t);
  EXPECT_EQ(s.WriteBytes(raw.data(), int32_t(raw.size())), 4);
  const int64_t written = s.position;

  EXPECT_EQ(s.Seek(0, 0), 0);
  for (int32_t v : ints) EXPECT_EQ(s.ReadInteger(), v);
  for (int64_t v : longs) EXPECT_EQ(s.ReadInt64(), v);
  for (double v : reals) {
    const double got = s.ReadReal();
    EXPECT_EQ(std::memcmp(&got, &v, sizeof v), 0) << v;  // the bit pattern as is
  }
  for (const char* t : texts) {
    char* got = reinterpret_cast<char*>(1);
    s.ReadString(&got);
    if (!t || !*t) {
      EXPECT_EQ(got, nullptr) << "length 0 reads back as no text";
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, t);
    }
    MemFree(got);
  }
  Bytes back(4);
  EXPECT_EQ(s.ReadBytes(back.data(), 4), 4);
  EXPECT_EQ(back, raw);
  EXPECT_EQ(s.position, written);

  // Byte layout: least significant byte first, strings as length then bytes.
  CStream layout(0);
  layout.WriteInteger(-2);
  layout.WriteInt64(0x0102030405060708LL);
  layout.WriteReal(1.0);
  layout.WriteString("ab");
  EXPECT_EQ(Hex(layout), "FEFFFFFF" "0807060504030201" "000000000000F03F" "02000000" "6162");
}

TEST(Stream, ReadsThatWouldRunPastTheEnd) {
  // 6 bytes: a whole int32 and a 2-byte tail.
  struct Case {
    const char* what;
    int64_t position;
  };
  const Case cases[] = {{"at the end", 6}, {"past the end", 40}, {"before the start", -3}, {"2 bytes left", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CStream s(0);
    Fill(s, {1, 2, 3, 4, 5, 6});
    s.position = c.position;
    EXPECT_EQ(s.ReadInteger(), 0);
    EXPECT_EQ(s.ReadInt64(), 0);
    EXPECT_EQ(s.ReadReal(), 0.0);
    char* text = reinterpret_cast<char*>(1);
    s.ReadString(&text);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(s.position, c.position) << "failed reads leave the position";
    uint8_t buf[8] = {};
    const int32_t n = s.ReadBytes(buf, 8);
    EXPECT_EQ(n, c.position == 4 ? 2 : 0);
    if (c.position == 4) {
      EXPECT_EQ(buf[1], 6);
    }
  }
  CStream empty(0);
  uint8_t b;
  EXPECT_EQ(empty.ReadBytes(&b, 1), 0);
  EXPECT_EQ(empty.ReadInteger(), 0);
  CStream s(8);
  EXPECT_EQ(s.ReadBytes(nullptr, 4), 0);
  EXPECT_EQ(s.ReadBytes(&b, -1), 0);
  EXPECT_EQ(s.position, 0);
}

TEST(Stream, ReadStringWithAShortOrLyingLength) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* want;       // null: no text
    int64_t endPosition;
  };
  const Case cases[] = {
      {"length 5, 3 bytes present", {5, 0, 0, 0, 'a', 'b', 'c'}, "abc", 7},
      {"length far beyond the data", {0xFF, 0xFF, 0xFF, 0x7F, 'x', 'y'}, "xy", 6},
      {"negative length", {0xFE, 0xFF, 0xFF, 0xFF, 'x'}, nullptr, 4},
      {"length 0", {0, 0, 0, 0, 'x'}, nullptr, 4},
      {"length word cut short", {3, 0}, nullptr, 0},
      {"length with nothing after it", {9, 0, 0, 0}, "", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CStream s(0);
    Fill(s, c.bytes);
    char* text = nullptr;
    s.ReadString(&text);
    if (c.want) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.want);
    } else {
      EXPECT_EQ(text, nullptr);
    }
    EXPECT_EQ(s.position, c.endPosition);
    MemFree(text);
  }
}

TEST(Stream, SeekOriginsAndWritesAroundTheBuffer) {
  struct Case {
    int32_t offset;
    uint16_t origin;
    int32_t want;
  };
  // Start: size 16, position 4.
  const Case cases[] = {{3, 0, 3}, {3, 1, 7}, {-2, 1, 2}, {-4, 2, 12}, {10, 2, 26}, {5, 3, 4}, {-9, 0, -9}};
  for (const auto& c : cases) {
    CStream s(16);
    s.position = 4;
    EXPECT_EQ(s.Seek(c.offset, c.origin), c.want) << c.offset << " from " << c.origin;
    EXPECT_EQ(s.position, c.want);
  }

  // A write past the end grows over the gap, which reads as zeros.
  CStream s(4);
  s.Seek(10, 0);
  s.WriteInteger(0x01020304);
  EXPECT_EQ(s.GetSize(), 14);
  EXPECT_EQ(Hex(s), "0000000000000000000004030201");

  // A position before the buffer has nowhere to write: nothing happens.
  CStream before(8);
  before.Seek(-4, 0);
  before.WriteInteger(1);
  before.WriteInt64(1);
  before.WriteReal(1.0);
  before.WriteString("abc");
  EXPECT_EQ(before.WriteBytes("abc", 3), 0);
  EXPECT_EQ(before.position, -4);
  EXPECT_EQ(Contents(before, 8), Bytes(8, 0));

  CStream none(0);
  EXPECT_EQ(none.WriteBytes(nullptr, 3), 0);
  EXPECT_EQ(none.WriteBytes("abc", 0), 0);
  EXPECT_EQ(none.WriteBytes("abc", -1), 0);
  EXPECT_EQ(none.GetSize(), 0);
}

TEST(Stream, HexAfterASeekPastTheEndSpellsOnlyRealBytes) {
  CStream s(0);
  s.WriteInteger(0x0A0B0C0D);
  s.Seek(100, 0);
  EXPECT_EQ(Hex(s), "0D0C0B0A");
}

TEST(Stream, ExternalBuffersAreNeverResizedOrFreed) {
  uint8_t theirs[4] = {1, 2, 3, 4};
  {
    CStream s(0);
    s.external = true;
    s.data = theirs;
    s.size = 4;
    s.Seek(0, 2);
    s.WriteInteger(0x55667788);  // needs room: the stream takes its own copy
    EXPECT_FALSE(s.external);
    EXPECT_NE(s.data, theirs);
    EXPECT_EQ(Hex(s), "0102030488776655");
  }
  EXPECT_EQ(theirs[3], 4);
  {
    CStream s(0);
    s.external = true;
    s.data = theirs;
    s.size = 4;
    s.FromHexString("AABB");
    EXPECT_EQ(Contents(s, 2), (Bytes{0xAA, 0xBB}));
    EXPECT_NE(s.data, theirs);
  }
  {
    CStream s(0);
    s.external = true;
    s.data = theirs;
    s.size = 4;
    s.FromHexString("zz");
    EXPECT_EQ(s.data, nullptr);
  }
  EXPECT_EQ(Bytes(theirs, theirs + 4), (Bytes{1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------
// Hexadecimal text

TEST(Stream, FromHexString) {
  struct Case {
    const char* text;
    Bytes want;
  };
  const Case cases[] = {
      {"0aFf", {0x0A, 0xFF}},
      {"ABC", {0xAB}},                 // an odd last digit is lost
      {"zz12", {}},                    // a leading non-digit gives nothing
      {"12 34", {0x12}},               // the first pair that is not two digits ends it
      {"1g23", {}},
      {"00", {0x00}},
      {"deadBEEF\n", {0xDE, 0xAD, 0xBE, 0xEF}},
      {"0123456789abcdefABCDEF", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
  };
  for (const auto& c : cases) {
    CStream s(0);
    s.WriteInteger(-1);  // old content and position are replaced
    s.FromHexString(c.text);
    EXPECT_EQ(s.size, int64_t(c.want.size())) << c.text;
    EXPECT_EQ(s.position, 0) << c.text;
    EXPECT_EQ(Contents(s, s.size), c.want) << c.text;
    if (c.want.empty()) {
      EXPECT_EQ(s.data, nullptr);
    }
  }
  // An empty or missing text leaves the stream as it was.
  for (const char* text : {"", static_cast<const char*>(nullptr)}) {
    CStream s(0);
    s.WriteInteger(0x11223344);
    s.FromHexString(text);
    EXPECT_EQ(s.position, 4);
    EXPECT_EQ(Hex(s), "44332211");
  }
}

TEST(Stream, HexRoundTripOfEveryByteValue) {
  CStream s(0);
  for (int i = 0; i < 256; ++i) {
    const uint8_t b = uint8_t(i);
    s.WriteBytes(&b, 1);
  }
  const std::string hex = Hex(s);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(504), "FCFDFEFF");
  CStream back(0);
  back.FromHexString(hex.c_str());
  ASSERT_EQ(back.size, 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(back.data[i], i);
  back.Seek(0, 2);
  EXPECT_EQ(Hex(back), hex);
}

// ---------------------------------------------------------------------------
// Inflation

TEST(Stream, InflatesALengthPrefixedBlock) {
  ConsoleCapture console;
  const std::string text = "the alpha plane of a sprite frame, the alpha plane of a sprite frame";
  const Bytes plain(text.begin(), text.end());
  const Bytes block = Compress(plain);
  CStream src(0);
  src.WriteInteger(77);  // something before the block
  src.WriteBytes(LengthPrefixed(block, uint32_t(block.size())).data(), int32_t(block.size() + 4));
  src.WriteInteger(99);  // and after it
  src.Seek(4, 0);

  CStream* out = ZDecompressStream(&src);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->position, 0);
  ASSERT_EQ(out->size, int64_t(plain.size()));
  EXPECT_EQ(Contents(*out, out->size), plain);
  EXPECT_EQ(src.position, int64_t(8 + block.size())) << "the source moves past the block";
  EXPECT_EQ(src.ReadInteger(), 99);
  EXPECT_EQ(console.debug.text, "ZDecompressStream " + std::to_string(block.size()) + "\nDone ZDecompressStream\n");
  delete out;
}

TEST(Stream, InflatesAcrossManyChunks) {
  // 100 KB of noise: the compressed block is several 16 KB input chunks and
  // the output many 16 KB blocks.
  ConsoleCapture console;
  const Bytes plain = Noise(100000, 7);
  const Bytes block = Compress(plain);
  ASSERT_GT(block.size(), 3u * 16384u);
  CStream src(0);
  Fill(src, LengthPrefixed(block, uint32_t(block.size())));
  CStream* out = ZDecompressStream(&src);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(out->size, int64_t(plain.size()));
  EXPECT_EQ(Contents(*out, out->size), plain);
  delete out;

  // Highly compressible: a tiny input inflating to many output blocks.
  const Bytes zeros(200000, 0);
  const Bytes small = Compress(zeros);
  CStream src2(0);
  Fill(src2, LengthPrefixed(small, uint32_t(small.size())));
  out = ZDecompressStream(&src2);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->size, int64_t(zeros.size()));
  EXPECT_EQ(Contents(*out, out->size), zeros);
  delete out;
}

TEST(Stream, WithoutALengthTheWholeBufferIsTheBlock) {
  ConsoleCapture console;
  const Bytes plain = {'a', 'b', 'c', 'a', 'b', 'c'};
  const Bytes block = Compress(plain);
  CStream src(0);
  Fill(src, block);
  src.Seek(0, 2);  // no room for a length word: n = 0
  CStream* out = ZDecompressStream(&src);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Contents(*out, out->size), plain);
  EXPECT_EQ(src.position, src.size);
  EXPECT_EQ(console.debug.text.substr(0, 20), "ZDecompressStream 0\n");
  delete out;

  // An explicit zero length: the block is read from the buffer's start, and
  // the four zero bytes in front of it make it fail as zlib data.
  CStream zero(0);
  Fill(zero, LengthPrefixed(block, 0));
  EXPECT_EQ(ZDecompressStream(&zero), nullptr);
  EXPECT_EQ(zero.position, zero.size);
}

TEST(Stream, BrokenBlocksGiveNull) {
  ConsoleCapture console;
  const Bytes plain = Noise(40000, 3);
  const Bytes block = Compress(plain);
  const uint32_t n = uint32_t(block.size());

  Bytes cut(block.begin(), block.begin() + block.size() / 2);
  Bytes flipped = block;
  flipped[0] ^= 0xFF;  // not a zlib header
  Bytes damaged = block;
  for (size_t i = 100; i < 140; ++i) damaged[i] ^= 0x5A;
  Bytes checksum = block;
  checksum.back() ^= 1;  // the Adler-32 at the end

  // A stream that needs a preset dictionary.
  Bytes dict(256);
  {
    z_stream zs{};
    ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
    ASSERT_EQ(deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>("dictionary"), 10), Z_OK);
    zs.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>("dictionary dictionary"));
    zs.avail_in = 21;
    zs.next_out = dict.data();
    zs.avail_out = uInt(dict.size());
    ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    dict.resize(dict.size() - zs.avail_out);
    deflateEnd(&zs);
  }

  struct Case {
    const char* what;
    Bytes bytes;
  };
  const Case cases[] = {
      {"honest length, block cut in half", LengthPrefixed(cut, uint32_t(cut.size()))},
      {"length claims more than is there", LengthPrefixed(cut, n)},
      {"length claims 2 GB", LengthPrefixed(cut, 0x7FFFFFFF)},
      {"negative length", LengthPrefixed(cut, 0xFFFFFFFF)},
      {"length only", LengthPrefixed({}, 100)},
      {"bad header", LengthPrefixed(flipped, n)},
      {"damaged body", LengthPrefixed(damaged, n)},
      {"bad checksum", LengthPrefixed(checksum, n)},
      {"needs a dictionary", LengthPrefixed(dict, uint32_t(dict.size()))},
      {"garbage", LengthPrefixed(Noise(300, 9), 300)},
      {"nothing at all", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CStream src(0);
    Fill(src, c.bytes);
    CStream* out = ZDecompressStream(&src);
    EXPECT_EQ(out, nullptr);
    delete out;
    EXPECT_LE(src.position, src.size) << "the source position stays inside its buffer";
  }
  EXPECT_EQ(ZDecompressStream(nullptr), nullptr);
  EXPECT_EQ(console.debug.text.find("Done"), std::string::npos);
}

TEST(Stream, LengthThatOverstatesAWholeBlockStillInflates) {
  // The block is complete; only the length word exaggerates. The view ends at
  // the source's end and zlib finds the stream end inside it.
  ConsoleCapture console;
  const Bytes plain = {'x', 'y', 'z'};
  const Bytes block = Compress(plain);
  CStream src(0);
  Fill(src, LengthPrefixed(block, 0x7FFFFFFF));
  CStream* out = ZDecompressStream(&src);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Contents(*out, out->size), plain);
  EXPECT_EQ(src.position, src.size);
  delete out;
}

TEST(Stream, InflateToStatuses) {
  const Bytes plain = {'q', 'q', 'q', 'q'};
  const Bytes block = Compress(plain);
  CStream src(0);
  Fill(src, block);
  CStream dest(0);
  dest.WriteInteger(0x41414141);  // inflated bytes are appended at the position
  EXPECT_EQ(src.InflateTo(&dest), 0);
  EXPECT_EQ(Hex(dest), "4141414171717171");

  CStream cut(0);
  Fill(cut, Bytes(block.begin(), block.end() - 3));
  CStream sink(0);
  EXPECT_EQ(cut.InflateTo(&sink), Z_DATA_ERROR);

  CStream empty(0);
  EXPECT_EQ(empty.InflateTo(&sink), Z_DATA_ERROR);
  // Trailing bytes after the stream end are left alone.
  Bytes withTail = block;
  for (uint8_t b : {1, 2, 3}) withTail.push_back(b);
  CStream tail(0);
  Fill(tail, withTail);
  CStream out(0);
  EXPECT_EQ(tail.InflateTo(&out), 0);
  EXPECT_EQ(out.position, 4);
  // Inflating into the source itself or nowhere is refused.
  EXPECT_NE(src.InflateTo(&src), 0);
  EXPECT_NE(src.InflateTo(nullptr), 0);
}

// A zlib stream of `zeros` zero bytes, made a megabyte at a time (a run of
// zeros is how a bomb is made: about 1,000 to 1).
Bytes CompressedZeros(int64_t zeros) {
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
  const Bytes piece(size_t(1) << 20, 0);
  Bytes out;
  uint8_t chunk[1 << 16];
  int64_t left = zeros;
  for (;;) {
    const auto take = uInt(std::min<int64_t>(left, int64_t(piece.size())));
    zs.next_in = const_cast<Bytef*>(piece.data());
    zs.avail_in = take;
    left -= take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int ret = Z_OK;
    do {
      zs.next_out = chunk;
      zs.avail_out = sizeof chunk;
      ret = deflate(&zs, flush);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - zs.avail_out));
    } while (zs.avail_out == 0);
    if (flush == Z_FINISH) {
      EXPECT_EQ(ret, Z_STREAM_END);
      break;
    }
  }
  deflateEnd(&zs);
  return out;
}

// Inflation keeps the bound every compressed input has: any ratio up to
// 16 MiB, past that 64 bytes a compressed byte; a caller that knows how much
// is due (a bitmap's alpha plane) may have that much. A bomb is refused
// after bounded work (the inflaters' work count), with its status and a line
// on the debug console; output at the bound, and every honest size below it,
// inflates whole.
TEST(Stream, InflationStopsAtTheBoundEveryCompressedInputHas) {
  constexpr int64_t kAny = kInflate_AnyRatioBytes;
  struct Case {
    const char* name;
    int64_t zeros;     // what the stream inflates to
    int64_t expected;  // what the caller says is due
    bool inflates;
  } const cases[] = {
      {"one byte", 1, 0, true},
      {"a chunk and one", 16385, 0, true},
      {"at the any-ratio bound", kAny, 0, true},
      {"one past it, at 1,000 to 1", kAny + 1, 0, false},
      {"a bomb of twice the bound", 2 * kAny, 0, false},
      {"a bomb past what the caller said was due", 2 * kAny, kAny + 4096, false},
      {"what the caller said was due", kAny + 4096, kAny + 4096, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes block = CompressedZeros(c.zeros);
    ConsoleCapture console;
    CStream src(0);
    src.WriteBytes(LengthPrefixed(block, uint32_t(block.size())).data(), int32_t(block.size() + 4));
    src.Seek(0, 0);
    const int64_t before = Inflate_WorkDone();
    CStream* out = ZDecompressStream(&src, c.expected);
    const int64_t work = Inflate_WorkDone() - before;
    // Never more than the bound and one inflater chunk.
    EXPECT_LE(work, std::max(kAny, c.expected) + 16384);
    if (c.inflates) {
      ASSERT_NE(out, nullptr) << console.debug.text;
      EXPECT_EQ(out->size, c.zeros);
      EXPECT_EQ(work, c.zeros);
      EXPECT_TRUE(std::all_of(out->data, out->data + out->size, [](uint8_t b) { return b == 0; }));
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_NE(console.debug.text.find("inflate failed with error:-4 output too large"), std::string::npos)
          << console.debug.text;
      CStream again(0);
      Fill(again, block);
      CStream sink(0);
      EXPECT_EQ(again.InflateTo(&sink, c.expected), Z_MEM_ERROR);
    }
    delete out;
  }
}

// ---------------------------------------------------------------------------
// Base64

std::string Encode(const std::string& in) {
  std::vector<char> out(4 * ((in.size() + 2) / 3) + 1, '#');
  base64_encode(in.data(), int32_t(in.size()), out.data(), int32_t(out.size()));
  return out.data();
}

std::string Decode(const char* text, int32_t size, bool terminate, int32_t* written = nullptr) {
  std::vector<char> out(size_t(size) + 8, '#');
  base64_decode(text, size, out.data(), terminate);
  if (written) *written = int32_t(std::find(out.begin(), out.end(), '#') - out.begin());
  return std::string(out.begin(), std::find(out.begin(), out.end(), '#'));
}

TEST(Base64, EncodesTheRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(Encode(plain), text);
    EXPECT_EQ(Decode(text, 16, true), std::string(plain) + '\0');
    EXPECT_EQ(base64_decoded_length(text), *text ? int32_t(std::strlen(plain)) : -3) << text;
  }
  const uint8_t all[3] = {0xFB, 0xFF, 0xBF};
  char out[5];
  base64_encode(all, 3, out, 5);
  EXPECT_STREQ(out, "+/+/");
}

TEST(Base64, TooSmallABufferWritesNothingAndReports) {
  ConsoleCapture console;
  char out[8];
  std::memset(out, '#', sizeof out);
  base64_encode("foobar", 6, out, 8);  // needs 8 + 1
  EXPECT_EQ(std::string(out, 8), "########");
  EXPECT_NE(console.output.text.find("base64_encode:: error too small a buffer passed in to base64_encode, "
                                     "encoded size 8, buffer size 8\n"),
            std::string::npos)
      << console.output.text;
  console.output.text.clear();
  base64_encode("foobar", 6, nullptr, 100);
  EXPECT_NE(console.output.text.find("encoded size 8"), std::string::npos);
}

TEST(Base64, DecodesUpToTheFirstInvalidCharacter) {
  struct Case {
    const char* text;
    int32_t size;
    bool terminate;
    std::string want;  // bytes written, the NUL included
  };
  const Case cases[] = {
      {"YWI=", 16, true, std::string("ab") + '\0'},
      {"YW I=", 16, true, std::string("a") + '\0'},     // stops at the blank after a group of two
      {"YWJj", 16, false, "abc"},
      {"YWJjZA", 16, false, "abcd"},                    // unpadded
      {"YWJjZ", 16, false, "abc"},                      // a single trailing character gives nothing
      {"YWJj=ZGVm", 16, false, "abc"},                  // nothing after "="
      {"YWJj!ZGVm", 16, false, "abc"},
      {"\xC3\xA9YWJj", 16, false, ""},
      {"", 16, true, std::string(1, '\0')},
      {"Zm9vYmFy", 3, false, "foo"},                     // bytes that do not fit are dropped
      {"Zm9vYmFy", 3, true, std::string("fo") + '\0'},
      {"Zm9vYmFy", 1, true, std::string(1, '\0')},
      {"Zm9vYmFy", 0, true, ""},
      {"Zm9vYmFy", 0, false, ""},
      {"Zm9vYmFy", -5, true, ""},
      {"YWIAYw==", 16, true, std::string("ab\0c\0", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(c.text, c.size, c.terminate), c.want) << '"' << c.text << "\" size " << c.size;
    // The length estimate is never short of what decoding produces.
    const int32_t estimate = base64_decoded_length(c.text);
    EXPECT_GE(std::max(estimate, 0), int32_t(Decode(c.text, 64, false).size())) << c.text;
  }
  char untouched = '#';
  base64_decode(nullptr, 1, &untouched, false);
  EXPECT_EQ(untouched, '#');
  base64_decode("YWJj", 10, nullptr, true);  // no destination: nothing to do
}

TEST(Base64, DecodedLength) {
  const std::pair<const char*, int32_t> cases[] = {
      {"YWJjZA==", 4}, {"YWJjZA", 4}, {"YWJj", 3}, {"", -3},     {"Y", 0},
      {"YW", 1},       {"YWJ", 2},    {"YWI=", 2}, {"YQ==", 1}, {"Zm9vYmFy", 6},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(base64_decoded_length(text), want) << text;
  EXPECT_EQ(base64_decoded_length(nullptr), -3);
}

TEST(Base64, RoundTripOfBinaryData) {
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 255u, 256u, 1000u}) {
    const Bytes data = Noise(n, uint32_t(n) + 1);
    std::vector<char> text(4 * ((n + 2) / 3) + 1);
    base64_encode(data.data(), int32_t(n), text.data(), int32_t(text.size()));
    EXPECT_EQ(base64_decoded_length(text.data()), n ? int32_t(n) : -3);
    Bytes back(n + 1, 0xEE);
    base64_decode(text.data(), int32_t(n), back.data(), false);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + n), data) << n;
    EXPECT_EQ(back[n], 0xEE) << "nothing written past the given size";
  }
}

// ---------------------------------------------------------------------------
// Text routines

TEST(Text, AppendIntBuildsATextInAGrowingBuffer) {
  TextBuffer tb{nullptr, 0, 0};
  const int32_t values[] = {-42, 0, 7, INT32_MIN, INT32_MAX, 1000000};
  std::string want;
  for (int32_t v : values) {
    EXPECT_EQ(TextBuffer_AppendInt(&tb, v), &tb);
    want += std::to_string(v);
    ASSERT_EQ(tb.length, int32_t(want.size()));
    EXPECT_STREQ(tb.data, want.c_str());
    EXPECT_GT(tb.capacity, tb.length) << "room for the NUL";
  }
  TextBuffer_Free(&tb);
  EXPECT_EQ(tb.data, nullptr);
  EXPECT_EQ(tb.capacity, 0);

  TextBuffer one{nullptr, 0, 0};
  TextBuffer_AppendInt(&one, -42);
  EXPECT_STREQ(one.data, "-42");
  TextBuffer_Free(&one);
}

TEST(Text, ReserveGrowthRule) {
  // capacity x 3 / 2 (n x 3 / 2 from nothing), or (n + length) x 3 / 2 when
  // that is still too small.
  TextBuffer tb{nullptr, 0, 0};
  TextBuffer_Reserve(&tb, 10);
  EXPECT_EQ(tb.capacity, 15);
  tb.length = 13;
  TextBuffer_Reserve(&tb, 1);  // 15 - 13 - 1 = 1: fits
  EXPECT_EQ(tb.capacity, 15);
  TextBuffer_Reserve(&tb, 2);  // 22 >= 15
  EXPECT_EQ(tb.capacity, 22);
  TextBuffer_Reserve(&tb, 40);  // 33 < 53: (53) x 3 / 2
  EXPECT_EQ(tb.capacity, 79);
  EXPECT_EQ(TextBuffer_Reserve(&tb, -1), nullptr);
  TextBuffer_Free(&tb);
}

TEST(Text, WideToNarrowKeepsTheLowByteOfEachUnit) {
  struct Case {
    std::u16string wide;
    Bytes narrow;
  };
  const Case cases[] = {
      {u"", {}},
      {u"abc", {'a', 'b', 'c'}},
      {u"\u00E9t\u00E9", {0xE9, 't', 0xE9}},
      {u"\u20AC1", {0xAC, '1'}},
      {u"\U0001F600!", {0x3D, 0x00, '!'}},  // surrogates D83D DE00: the second becomes a NUL byte
      {u"\uFFFF\u0100", {0xFF, 0x00}},
  };
  for (const auto& c : cases) {
    char* out = Text_WideToNarrow(c.wide.c_str());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Bytes(out, out + c.narrow.size() + 1), [&] { Bytes b = c.narrow; b.push_back(0); return b; }());
    MemFree(out);
  }
  EXPECT_EQ(Text_WideToNarrow(nullptr), nullptr);
}

TEST(Text, Utf8ToUnicodeUnits) {
  struct Case {
    const char* what;
    const char* text;
    Bytes units;  // two bytes per unit, low byte first
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"ascii", "Az", {'A', 0, 'z', 0}},
      {"two-byte", "\xC3\xA9", {0xE9, 0x00}},
      {"three-byte", "\xE2\x82\xAC", {0xAC, 0x20}},
      {"astral: low half then high half", "\xF0\x9F\x98\x80", {0x00, 0xF6, 0x01, 0x00}},
      {"highest code point", "\xF4\x8F\xBF\xBF", {0xFF, 0xFF, 0x10, 0x00}},
      {"encoded surrogate taken as is", "\xED\xA0\xBD", {0x3D, 0xD8}},
      {"overlong NUL", "\xC0\x80!", {0x00, 0x00, '!', 0}},
      {"stray continuation leads two bytes", "\x80" "A", {0x01, 0x00}},
      {"0xFF leads three bytes", "\xFF\xBF\xBF" "B", {0xFF, 0xFF, 'B', 0}},
      {"two-byte cut by the end", "a\xC3", {'a', 0, 0xC0, 0x00}},
      {"three-byte cut by the end", "\xE2\x82", {0x80, 0x20}},
      {"lone four-byte lead at the end", "\xF4", {0x00, 0x00, 0x10, 0x00}},
      {"continuation not checked", "\xC3" "A", {0xC1, 0x00}},
  };
  for (const auto& c : cases) {
    int32_t n = -1;
    uint8_t* out = Text_UTF8ToUnicodeBytes(c.text, &n);
    ASSERT_NE(out, nullptr) << c.what;
    EXPECT_EQ(Bytes(out, out + n), c.units) << c.what;
    MemFree(out);
  }
  int32_t n = 5;
  EXPECT_EQ(Text_UTF8ToUnicodeBytes(nullptr, &n), nullptr);
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace stream_test
