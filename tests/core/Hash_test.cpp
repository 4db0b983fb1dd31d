// Digests, MurmurHash3, the scripts' random generator and the matrix kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Hash.h"
#include "Base/Base_Matrix.h"
#include "Base/Base_Random.h"
#include "Base/Base_Text.h"
#include "MemoryManager/MemoryManager.h"

namespace {

std::string MD5Hex(const void* bytes, size_t n) {
  MD5Context ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, bytes, uint32_t(n));
  MD5_Final(&ctx);
  char text[33];
  MD5_DigestText(&ctx, text);
  return text;
}

std::string SHA1Hex(const void* bytes, size_t n) {
  SHA1Context ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, bytes, int32_t(n));
  EXPECT_EQ(SHA1_Final(&ctx), 1);
  char text[41];
  SHA1_DigestText(&ctx, text);
  return text;
}

// ---------------------------------------------------------------------------
// Digests

struct DigestCase {
  std::string input;
  const char* md5;
  const char* sha1;  // null where no published value is used
};

// RFC 1321 appendix A.5, FIPS 180-1 appendix A and B, and lengths around the
// padding boundaries (55/56 bytes fit the length in one block or not, 63/64
// and 119/120 cross block ends) checked against an independent digest tool.
const std::vector<DigestCase> kDigestCases = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"a", "0cc175b9c0f1b6a831c399e269772661", nullptr},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f",
     nullptr},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a", nullptr},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72", "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
    {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b", "901305367c259952f4e7af8323f480d59f81335b"},
    {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981", "0ddc4e0cccd9a12850deb5abb0853a4425559fec"},
    {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456", "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
    {std::string(119, 'x'), "ab347a5f68c8a443cfcddc633f12c24f", "4300320394f7ee239bcdce7d3b8bcee173a0cd5c"},
    {std::string(120, 'x'), "fb98667f98096de92620b64f46e1c5b5", "ceb2821639c4b6dcb10bce0e522ca2e608ce056d"},
};

TEST(Digest, PublishedAndBoundaryVectors) {
  for (const auto& c : kDigestCases) {
    SCOPED_TRACE("length " + std::to_string(c.input.size()) + ": " + c.input.substr(0, 20));
    if (c.md5) {
      EXPECT_EQ(MD5Hex(c.input.data(), c.input.size()), c.md5);
    }
    if (c.sha1) {
      EXPECT_EQ(SHA1Hex(c.input.data(), c.input.size()), c.sha1);
    }
  }
}

TEST(Digest, FeedingInPiecesMatchesOneCall) {
  // A million 'a' (FIPS 180-1 appendix C) fed in uneven pieces that straddle
  // block ends in every way.
  const std::string million(1000000, 'a');
  MD5Context md5;
  SHA1Context sha1;
  MD5_Init(&md5);
  SHA1_Init(&sha1);
  size_t at = 0, step = 1;
  while (at < million.size()) {
    const size_t n = std::min(step, million.size() - at);
    MD5_Update(&md5, million.data() + at, uint32_t(n));
    SHA1_Update(&sha1, million.data() + at, int32_t(n));
    at += n;
    step = step * 7 % 131 + 1;
  }
  MD5_Final(&md5);
  ASSERT_EQ(SHA1_Final(&sha1), 1);
  char m[33], s[41];
  MD5_DigestText(&md5, m);
  SHA1_DigestText(&sha1, s);
  EXPECT_STREQ(m, "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_STREQ(s, "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Digest, Sha1RefusesInputAfterTheResultAndLengthOverflow) {
  SHA1Context ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, "abc", 3);
  ASSERT_EQ(SHA1_Final(&ctx), 1);
  EXPECT_EQ(SHA1_Final(&ctx), 1) << "a second final keeps the result";
  char text[41];
  SHA1_DigestText(&ctx, text);
  EXPECT_STREQ(text, "a9993e364706816aba3e25717850c26c9cd0d89d");
  SHA1_Update(&ctx, "d", 1);
  EXPECT_EQ(ctx.corrupted, 1);
  EXPECT_EQ(SHA1_Final(&ctx), 0);

  SHA1_Init(&ctx);
  ctx.lengthHigh = 0xFFFFFFFFu;
  ctx.lengthLow = 0xFFFFFFF0u;
  SHA1_Update(&ctx, "xyz", 3);  // the second byte wraps the 64-bit bit count
  EXPECT_EQ(ctx.corrupted, 1);
  EXPECT_EQ(ctx.blockIndex, 2) << "bytes after the overflow are ignored";
  EXPECT_EQ(SHA1_Final(&ctx), 0);

  SHA1_Init(&ctx);
  SHA1_Update(&ctx, "abc", 0);
  SHA1_Update(&ctx, nullptr, 5);
  EXPECT_EQ(ctx.lengthLow, 0u);
}

TEST(Digest, UnicodeFormOfAnAstralCharacter) {
  // U+1F600 gives its low 16 bits then its high 16 bits: bytes 00 F6 01 00.
  int32_t n = 0;
  uint8_t* units = Text_UTF8ToUnicodeBytes("\xF0\x9F\x98\x80", &n);
  ASSERT_NE(units, nullptr);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::vector<uint8_t>(units, units + n), (std::vector<uint8_t>{0x00, 0xF6, 0x01, 0x00}));
  EXPECT_EQ(MD5Hex(units, size_t(n)), "3a027bf5e5541e10f98dc576cc42b991");
  EXPECT_EQ(SHA1Hex(units, size_t(n)), "c7caa935d2910f33488d8a17bd12be06d29cee1c");
  MemFree(units);
}

// ---------------------------------------------------------------------------
// MurmurHash3 x86 32-bit

uint32_t Murmur(const std::string& s, uint32_t seed) {
  return Hash_MurmurHash3(s.data(), int32_t(s.size()), seed);
}

TEST(MurmurHash3, KnownVectors) {
  struct Case {
    std::string key;
    uint32_t seed;
    uint32_t hash;
  };
  const Case cases[] = {
      {"", 0, 0x00000000},
      {"", 1, 0x514E28B7},
      {"", 0xFFFFFFFF, 0x81F16F39},
      {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
      {"\xFF\xFF\xFF\xFF", 0, 0x76293B50},
      {"!Ce\x87", 0, 0xF55B516B},  // one whole block
      {"!Ce", 0, 0x7E4A8634},      // tails of 3, 2 and 1 bytes
      {"!C", 0, 0xA0F7B07A},
      {"!", 0, 0x72661CF4},
      {"aaaa", 0x9747B28C, 0x5A97808A},
      {"abc", 0x9747B28C, 0xC84A62DD},
      {"Hello, world!", 0x9747B28C, 0x24884CBA},
      {"Hello, world!", 1234, 0xFAF6CDB3},
      {"test", 0, 0xBA6BD213},
      {"The quick brown fox jumps over the lazy dog", 0, 0x2E4FF723},
  };
  for (const auto& c : cases) EXPECT_EQ(Murmur(c.key, c.seed), c.hash) << '"' << c.key << "\" seed " << c.seed;
}

TEST(MurmurHash3, PublishedVerificationValue) {
  // The published self-check: hash the keys {}, {0}, {0,1}, ... {0..254} with
  // seed 256 - length, then hash the 256 results (little-endian) with seed 0.
  uint8_t key[256];
  uint8_t hashes[256 * 4];
  for (int i = 0; i < 256; ++i) {
    key[i] = uint8_t(i);
    const uint32_t h = Hash_MurmurHash3(key, i, uint32_t(256 - i));
    for (int b = 0; b < 4; ++b) hashes[4 * i + b] = uint8_t(h >> (8 * b));
  }
  EXPECT_EQ(Hash_MurmurHash3(hashes, sizeof hashes, 0), 0xB0F57EE3u);
}

TEST(MurmurHash3, ReadsOnlyItsLengthAtAnyAlignment) {
  // The same key at every offset of a buffer hashes the same; bytes around it
  // do not leak in. A null key or negative length hashes as the empty key.
  alignas(8) char buffer[32];
  for (int offset = 0; offset < 8; ++offset) {
    std::memset(buffer, 0x5A, sizeof buffer);
    std::memcpy(buffer + offset, "Hello, world!", 13);
    EXPECT_EQ(Hash_MurmurHash3(buffer + offset, 13, 1234), 0xFAF6CDB3u) << "offset " << offset;
  }
  EXPECT_EQ(Hash_MurmurHash3(nullptr, 5, 1), 0x514E28B7u);
  EXPECT_EQ(Hash_MurmurHash3("abc", -1, 1), 0x514E28B7u);
}

// ---------------------------------------------------------------------------
// Random generator

// Every test leaves the global generator as it found it.
class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override { Random_GetState(&saved_); }
  void TearDown() override { Random_SetState(&saved_); }
  RandomState saved_{};
};

const uint32_t kSeedZeroWords[16] = {38,    162,   567,   1890, 6210, 20317, 849, 2811,
                                     9218, 30140, 32927, 42028, 6212, 20324, 872, 2886};

TEST_F(RandomTest, StartsAsIfSeededWithZero) {
  // Valid while every test restores the state it changed.
  RandomState s;
  Random_GetState(&s);
  EXPECT_EQ(std::vector<uint32_t>(s.state, s.state + 16), std::vector<uint32_t>(kSeedZeroWords, kSeedZeroWords + 16));
  EXPECT_EQ(s.index, 0u);
  EXPECT_EQ(s.seed, 0u);
  EXPECT_EQ(Random_GetSeed(), 0u);
}

TEST_F(RandomTest, SeedingFillsTheStateWords) {
  EXPECT_EQ(Random_SetSeed(7), 7u);
  EXPECT_EQ(Random_GetSeed(), 7u);
  Random_Next();
  EXPECT_EQ(Random_SetSeed(0), 0u);
  RandomState s;
  Random_GetState(&s);
  EXPECT_EQ(std::vector<uint32_t>(s.state, s.state + 16), std::vector<uint32_t>(kSeedZeroWords, kSeedZeroWords + 16));
  EXPECT_EQ(s.index, 0u);
  // Every seeded word is the high half of a 32-bit step, so below 65,536.
  for (uint32_t seed : {1u, 12345u, 0x80000000u, 0xFFFFFFFFu}) {
    Random_SetSeed(seed);
    Random_GetState(&s);
    for (uint32_t w : s.state) EXPECT_LT(w, 65536u) << "seed " << seed;
  }
}

TEST_F(RandomTest, SequencesFromFixedSeeds) {
  // Pinned outputs: recordings and rollback depend on these never changing.
  struct Case {
    uint32_t seed;
    std::vector<uint32_t> first;
  };
  const Case cases[] = {
      {0, {0xcf0c5fec, 0xe6e40fce, 0x4d8d590e, 0xee447205, 0x8ca676e8, 0x53ea9f82}},
      {12345, {0x9f2e1bc8, 0xea6d9b00, 0x3610b680, 0x57740f7f}},
      {0xFFFFFFFF, {0x012963b2, 0xd56008e0, 0xa3ed13c4, 0xc68d1b96}},
  };
  for (const auto& c : cases) {
    Random_SetSeed(c.seed);
    std::vector<uint32_t> got;
    for (size_t i = 0; i < c.first.size(); ++i) got.push_back(Random_Next());
    EXPECT_EQ(got, c.first) << "seed " << c.seed;
  }
  // Far enough to wrap the state index many times.
  Random_SetSeed(0);
  uint32_t last = 0;
  for (int i = 0; i < 1000; ++i) last = Random_Next();
  EXPECT_EQ(last, 1588546085u);
}

TEST_F(RandomTest, SameSeedAndRestoredSnapshotRepeatTheSequence) {
  Random_SetSeed(99);
  std::vector<uint32_t> a(50), b(50);
  for (auto& v : a) v = Random_Next();
  Random_SetSeed(99);
  for (auto& v : b) v = Random_Next();
  EXPECT_EQ(a, b);

  for (int i = 0; i < 7; ++i) Random_Next();  // mid-cycle index
  RandomState snap;
  Random_GetState(&snap);
  for (auto& v : a) v = Random_Next();
  Random_SetSeed(1);  // disturb everything
  Random_SetState(&snap);
  for (auto& v : b) v = Random_Next();
  EXPECT_EQ(a, b);
  EXPECT_EQ(Random_GetSeed(), 99u) << "the snapshot carries the seed";
}

TEST_F(RandomTest, SnapshotWithAnOutOfRangeIndexStaysInsideTheState) {
  // A recording's header is outside data: its index must not address memory
  // beyond the 16 words.
  RandomState s;
  Random_SetSeed(5);
  Random_GetState(&s);
  s.index = 0xFFFFFFF0u;
  Random_SetState(&s);
  RandomState back;
  Random_GetState(&back);
  EXPECT_LT(back.index, 16u);
  Random_Next();
}

TEST_F(RandomTest, RangesOfIntAndReal) {
  Random_SetSeed(2024);
  bool seen[6] = {};
  for (int i = 0; i < 2000; ++i) {
    const uint32_t v = Random_Int(-6);
    ASSERT_LT(v, 6u);
    seen[v] = true;
    const double r = Random_Real(1.0);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    const double r10 = Random_Real(10.0);
    ASSERT_GE(r10, 0.0);
    ASSERT_LT(r10, 10.0);
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(Random_Int(1), 0u);
  EXPECT_LT(Random_Int(INT32_MIN), 0x80000000u);
  // An empty range gives 0 instead of dividing by zero, and draws nothing.
  RandomState before, after;
  Random_GetState(&before);
  EXPECT_EQ(Random_Int(0), 0u);
  Random_GetState(&after);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(RandomTest, RealIsTheDrawScaledBy2ToMinus32) {
  // The largest draw stays below 1 and below x; the scale is exactly 2^-32.
  RandomState s;
  Random_SetSeed(3);
  Random_GetState(&s);
  const uint32_t next = Random_Next();
  Random_SetState(&s);
  EXPECT_EQ(Random_Real(1.0), std::ldexp(double(next), -32));
  Random_SetState(&s);
  EXPECT_EQ(Random_Real(3.0), std::ldexp(double(next), -32) * 3.0);
  EXPECT_LT(std::ldexp(double(0xFFFFFFFFu), -32), 1.0);
}

// ---------------------------------------------------------------------------
// Matrices

using Mat = std::vector<float>;

Mat Build(void (*fn)(float*, float, float, float, float), float a, float b, float c, float d) {
  Mat m(16, -99.0f);
  fn(m.data(), a, b, c, d);
  return m;
}

const Mat kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void ExpectNear(const Mat& got, const Mat& want, const char* what) {
  ASSERT_EQ(got.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << what << " entry " << i;
}

// (x, y, z, w) x M.
std::vector<float> Transform(const Mat& m, float x, float y, float z, float w = 1.0f) {
  std::vector<float> r(4);
  for (int j = 0; j < 4; ++j) r[j] = x * m[j] + y * m[4 + j] + z * m[8 + j] + w * m[12 + j];
  return r;
}

TEST(Matrix, ProjectionBuilders) {
  struct Case {
    const char* what;
    void (*fn)(float*, float, float, float, float);
    float a, b, c, d;
    Mat want;
  };
  const float t = std::tan(0.5f);  // fov 1 radian
  const Case cases[] = {
      {"ortho 640x480 z 0..1", Matrix_BuildOrtho, 640, 480, 0, 1,
       {2.0f / 640, 0, 0, 0, 0, 2.0f / 480, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"ortho 100x-50 z -10..10", Matrix_BuildOrtho, 100, -50, -10, 10,
       {0.02f, 0, 0, 0, 0, -0.04f, 0, 0, 0, 0, 0.05f, 0, 0, 0, 0.5f, 1}},
      {"perspective 2x1 z 1..101", Matrix_BuildPerspective, 2, 1, 1, 101,
       {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0}},
      {"fov 1 rad aspect 2 z 1..101", Matrix_BuildPerspectiveFov, 1.0f, 2, 1, 101,
       {1 / t / 2, 0, 0, 0, 0, 1 / t, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0}},
      // Degenerate forms give the identity instead of dividing by zero.
      {"ortho zero width", Matrix_BuildOrtho, 0, 480, 0, 1, kIdentity},
      {"ortho zero height", Matrix_BuildOrtho, 640, 0, 0, 1, kIdentity},
      {"ortho equal planes", Matrix_BuildOrtho, 640, 480, 5, 5, kIdentity},
      {"perspective zero width", Matrix_BuildPerspective, 0, 480, 1, 100, kIdentity},
      {"perspective equal planes", Matrix_BuildPerspective, 640, 480, 3, 3, kIdentity},
      {"fov zero angle", Matrix_BuildPerspectiveFov, 0, 1.5f, 1, 100, kIdentity},
      {"fov zero aspect", Matrix_BuildPerspectiveFov, 1, 0, 1, 100, kIdentity},
      {"fov equal planes", Matrix_BuildPerspectiveFov, 1, 1.5f, 2, 2, kIdentity},
  };
  for (const auto& c : cases) ExpectNear(Build(c.fn, c.a, c.b, c.c, c.d), c.want, c.what);
}

TEST(Matrix, PerspectiveMapsNearAndFarToDepthZeroAndOne) {
  Mat m = Build(Matrix_BuildPerspective, 640, 480, 2, 50);
  for (float z : {2.0f, 50.0f}) {
    const auto p = Transform(m, 0, 0, z);
    EXPECT_NEAR(p[2] / p[3], z == 2.0f ? 0.0f : 1.0f, 1e-6f);
  }
  m = Build(Matrix_BuildOrtho, 640, 480, 2, 50);
  EXPECT_NEAR(Transform(m, 0, 0, 2)[2], 0.0f, 1e-6f);
  EXPECT_NEAR(Transform(m, 0, 0, 50)[2], 1.0f, 1e-6f);
  EXPECT_NEAR(Transform(m, 320, -240, 2)[0], 1.0f, 1e-6f);
  EXPECT_NEAR(Transform(m, 320, -240, 2)[1], -1.0f, 1e-6f);
}

TEST(Matrix, RotationZ) {
  struct Case {
    float degrees;
    float c, s;
  };
  for (const Case& k : {Case{0, 1, 0}, Case{90, 0, 1}, Case{180, -1, 0}, Case{-90, 0, -1}, Case{30, 0.8660254f, 0.5f}}) {
    Mat m(16, -99.0f);
    Matrix_BuildRotationZ(m.data(), k.degrees);
    ExpectNear(m, {k.c, -k.s, 0, 0, k.s, k.c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, "rotation");
  }
}

TEST(Matrix, LookAt) {
  struct Case {
    float eye[3], target[3], up[3];
  };
  const Case cases[] = {
      {{0, 0, -10}, {0, 0, 0}, {0, 1, 0}},
      {{1, 2, 3}, {-4, 5, 0.5f}, {0, 0, 1}},
      {{100, 50, -20}, {100, 0, -20.5f}, {0, 1, 0}},
  };
  for (const auto& c : cases) {
    Mat m(16, -99.0f);
    Matrix_BuildLookAt(m.data(), c.eye, c.target, c.up);
    // The eye goes to the origin and the target onto +z at its distance.
    const float dx = c.target[0] - c.eye[0], dy = c.target[1] - c.eye[1], dz = c.target[2] - c.eye[2];
    const float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    const auto e = Transform(m, c.eye[0], c.eye[1], c.eye[2]);
    const auto t = Transform(m, c.target[0], c.target[1], c.target[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(e[i], 0.0f, 1e-3f);
    EXPECT_NEAR(t[0], 0.0f, 1e-3f);
    EXPECT_NEAR(t[1], 0.0f, 1e-3f);
    EXPECT_NEAR(t[2], dist, 1e-3f);
    // The rotation part is orthonormal; the last column is (0, 0, 0, 1).
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        float dot = 0;
        for (int k = 0; k < 3; ++k) dot += m[4 * k + a] * m[4 * k + b];
        EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f);
      }
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[7], 0.0f);
    EXPECT_EQ(m[11], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
  }
  // The first case is the textbook view: z forward, x right, y up.
  Mat m(16);
  Matrix_BuildLookAt(m.data(), cases[0].eye, cases[0].target, cases[0].up);
  ExpectNear(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1}, "look along +z");
}

TEST(Matrix, LookAtDegenerateVectorsGiveIdentity) {
  const float eye[3] = {1, 2, 3}, up[3] = {0, 1, 0}, above[3] = {1, 7, 3}, zero[3] = {0, 0, 0};
  Mat m(16, -99.0f);
  Matrix_BuildLookAt(m.data(), eye, eye, up);  // no view direction
  ExpectNear(m, kIdentity, "eye = target");
  Matrix_BuildLookAt(m.data(), eye, above, up);  // up parallel to the view
  ExpectNear(m, kIdentity, "up parallel");
  Matrix_BuildLookAt(m.data(), eye, above, zero);  // no up at all
  ExpectNear(m, kIdentity, "zero up");
  for (float v : m) EXPECT_FALSE(std::isnan(v));
}

TEST(Matrix, Products) {
  const Mat a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const Mat b = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};  // scale then translate
  // a x b worked by hand: each row (r0, r1, r2, r3) -> (2 r0 + r3, 3 r1 + 2 r3, 4 r2 + 3 r3, r3).
  const Mat ab = {6, 14, 24, 4, 18, 34, 52, 8, 30, 54, 80, 12, 42, 74, 108, 16};
  Mat out(16, -1.0f);
  Matrix_Multiply(out.data(), a.data(), b.data());
  ExpectNear(out, ab, "multiply");
  Matrix_Multiply(out.data(), a.data(), kIdentity.data());
  ExpectNear(out, a, "a x I");
  Matrix_Multiply(out.data(), kIdentity.data(), b.data());
  ExpectNear(out, b, "I x b");

  // In place: out = a, and (as a safety net) out = b for both forms.
  Mat inA = a;
  EXPECT_EQ(Matrix_Product(inA.data(), inA.data(), b.data()), inA.data());
  ExpectNear(inA, ab, "product in place on a");
  Mat inB = b;
  Matrix_Product(inB.data(), a.data(), inB.data());
  ExpectNear(inB, ab, "product in place on b");
  Mat inM = a;
  Matrix_Multiply(inM.data(), inM.data(), b.data());
  ExpectNear(inM, ab, "multiply in place on a");
  Mat sq = a;
  Matrix_Product(sq.data(), sq.data(), sq.data());
  Mat want(16);
  Matrix_Multiply(want.data(), a.data(), a.data());
  ExpectNear(sq, want, "a x a in place");

  // Rotations compose: 30 degrees twice is 60 degrees.
  Mat r30(16), r60(16), twice(16);
  Matrix_BuildRotationZ(r30.data(), 30);
  Matrix_BuildRotationZ(r60.data(), 60);
  Matrix_Multiply(twice.data(), r30.data(), r30.data());
  ExpectNear(twice, r60, "rotation composition");
}

}  // namespace
