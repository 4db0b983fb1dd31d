/*
 * Tests the generator functions directly, without the registry. Most tests save the state, draw,
 * put the state back and draw again in another way, so equal results also prove that both ways
 * take the same number of outputs. Range tests use reversed, empty and extreme bounds, and the
 * clock seed is checked as plain arithmetic.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Base/Base_Random.h"
#include "Function/Function_Random.h"

namespace {

// Each test starts from a fixed seed and leaves the generator as it found it.
class RandomPlain : public ::testing::Test {
 protected:
  void SetUp() override {
    Random_GetState(&m_saved);
    Random_SetSeed(12345);
  }
  void TearDown() override { Random_SetState(&m_saved); }
  RandomState m_saved{};
};

TEST_F(RandomPlain, SameSeedSameSequence) {
  std::vector<int64_t> first;
  for (int i = 0; i < 20; ++i) first.push_back(Random_IRandom(100));
  Random_SetSeed(12345);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Random_IRandom(100), first[size_t(i)]);
}

TEST_F(RandomPlain, Int64TakesTwoOutputsLowWordFirst) {
  RandomState s{};
  Random_GetState(&s);
  const uint64_t low = Random_Next();
  const uint64_t high = Random_Next();
  // The top bit is cleared so that the value is not negative before the remainder is taken; the
  // sign of the limit is applied afterwards.
  const uint64_t v = ((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull;
  Random_SetState(&s);
  EXPECT_EQ(Random_Int64(1000), int64_t(v % 1000));
  Random_SetState(&s);
  EXPECT_EQ(Random_Int64(-1000), -int64_t(v % 1000));
  // The next draw is the third output: two were taken.
  Random_SetState(&s);
  Random_Next();
  Random_Next();
  const uint32_t third = Random_Next();
  Random_SetState(&s);
  Random_Int64(7);
  EXPECT_EQ(Random_Next(), third);
}

TEST_F(RandomPlain, RangesStayInside) {
  std::set<int64_t> seen;
  for (int i = 0; i < 400; ++i) {
    EXPECT_EQ(Random_IRandom(0), 0);
    const int64_t n = Random_IRandom(-3);
    EXPECT_GE(n, -3);
    EXPECT_LE(n, 0);
    const int64_t r = Random_IRandomRange(5, 2);
    EXPECT_GE(r, 2);
    EXPECT_LE(r, 5);
    seen.insert(r);
    EXPECT_EQ(Random_Range(10, 10), 10);
    const double d = Random_Range(3, 1);
    EXPECT_GE(d, 1);
    EXPECT_LT(d, 3);
  }
  EXPECT_EQ(seen, (std::set<int64_t>{2, 3, 4, 5}));
}

TEST_F(RandomPlain, ExtremeBoundsDoNotOverflow) {
  for (int i = 0; i < 50; ++i) {
    const int64_t top = Random_IRandom(INT64_MAX);
    EXPECT_GE(top, 0);
    const int64_t bottom = Random_IRandom(INT64_MIN);
    EXPECT_LE(bottom, 0);
    // Every 64-bit value is allowed here, so there is nothing to compare. The span, INT64_MAX -
    // INT64_MIN + 1, is 2 to the power of 64 and wraps to 0 in 64 bits, which must not end in a
    // division by zero.
    const int64_t all = Random_IRandomRange(INT64_MIN, INT64_MAX);
    (void)all;
    const int64_t wide = Random_IRandomRange(-10, INT64_MAX);
    EXPECT_GE(wide, -10);
    EXPECT_EQ(Random_IRandomRange(INT64_MAX, INT64_MAX), INT64_MAX);
  }
  // Over the full 64-bit span both halves are reached.
  bool negative = false, positive = false;
  // The seed is fixed, so the outcome is the same in each run.
  for (int i = 0; i < 64; ++i) {
    const int64_t v = Random_IRandomRange(INT64_MIN, INT64_MAX);
    negative |= v < 0;
    positive |= v >= 0;
  }
  EXPECT_TRUE(negative && positive);
}

TEST_F(RandomPlain, FastFormsMatchTheDraws) {
  RandomState s{};
  Random_GetState(&s);
  const int64_t a = Random_IRandom(50);
  const int64_t b = Random_IRandomRange(-5, 5);
  const double c = Random_Range(2, 4);
  Random_SetState(&s);
  EXPECT_EQ(Math_IRandom_Fast(50), double(a));
  // The bounds are swapped against the draw above, so the fast form must order them itself. The
  // draws share one stream and must keep their order.
  EXPECT_EQ(Math_IRandomRange_Fast(5, -5), double(b));
  EXPECT_EQ(Math_RandomRange_Fast(4, 2), c);
}

TEST(RandomSeed, FromClock) {
  EXPECT_EQ(Random_SeedFromClock(0), 0u);
  // t = 0x00000001_00010002: (1 + 0x00010002) ^ 0x0001 ^ 0x00020000.
  EXPECT_EQ(Random_SeedFromClock(0x0000000100010002ll), (0x00010003u ^ 0x0001u ^ 0x00020000u));
  // The sum wraps to 0xFFFFFFFE, and the two XORs flip all bits, leaving 1.
  EXPECT_EQ(Random_SeedFromClock(-1), (0xFFFFFFFFu + 0xFFFFFFFFu) ^ 0xFFFFu ^ 0xFFFF0000u);
}

}  // namespace
