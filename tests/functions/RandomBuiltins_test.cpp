/*
 * Calls the random built-ins by name through the registry and compares them with the generator
 * functions underneath. Both work on one global generator state, so a test sets a seed, draws
 * through the built-ins, sets the same seed again and repeats the draws directly; the order and
 * number of draws must match, as each one moves the state on. The fixture saves that state before
 * a test and puts it back afterwards. Other tests pin known values, check ranges, and follow how
 * randomize picks its seed.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Base/Base_Random.h"
#include "BuiltinFixture.h"

namespace {

using builtintest::Call;
using builtintest::Value;
using V = std::vector<Value>;

class RandomBuiltins : public ::testing::Test {
 protected:
  void SetUp() override { Random_GetState(&m_saved); }
  // The read-only flag is not part of the saved state, so it is cleared separately; left set, it
  // would make later seed calls report errors.
  void TearDown() override {
    Random_SetState(&m_saved);
    g_RandomSeedReadOnly = false;
  }
  RandomState m_saved{};
};

TEST_F(RandomBuiltins, FixedSeedDraws) {
  Call("random_set_seed", {42});
  EXPECT_EQ(Call("random_get_seed", {}).result.Number(), 42);
  std::vector<double> first;
  for (const char* name : {"random", "irandom", "random_range", "irandom_range"}) {
    // The two range forms take a lower and an upper bound, the others only an upper one.
    const V args = std::string(name).find("range") != std::string::npos ? V{-10, 10} : V{100};
    first.push_back(Call(name, args).result.Number());
  }
  // The same sequence from the generator directly: one output for random and
  // random_range, two for the integer draws.
  Random_SetSeed(42);
  // Exact equality is meant: the built-in must do the same arithmetic on the same output. The four
  // lines must stay in the order of the calls above.
  EXPECT_EQ(first[0], 100 * Random_Real(1.0));
  EXPECT_EQ(first[1], double(Random_IRandom(100)));
  EXPECT_EQ(first[2], Random_Range(-10, 10));
  EXPECT_EQ(first[3], double(Random_IRandomRange(-10, 10)));
}

TEST_F(RandomBuiltins, KnownSequenceOfSeed42) {
  // Pinned draws: a change here changes every seeded game.
  Call("random_set_seed", {42});
  std::vector<double> draws;
  for (int i = 0; i < 5; ++i) draws.push_back(Call("irandom", {100}).result.Number());
  EXPECT_EQ(draws, (std::vector<double>{4, 34, 94, 44, 69}));
  Call("random_set_seed", {42});
  EXPECT_DOUBLE_EQ(Call("random_range", {0, 10}).result.Number(), 1.1948629561811686);
  Call("random_set_seed", {42});
  EXPECT_EQ(Call("irandom_range", {-1000000, 1000000}).result.Number(), -910409);
}

TEST_F(RandomBuiltins, Ranges) {
  Call("random_set_seed", {7});
  std::set<double> seen;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(Call("irandom", {0}).result.Number(), 0);
    // A negative limit mirrors the range: -3 gives -3 to 0, both ends included.
    const double n = Call("irandom", {-3}).result.Number();
    EXPECT_TRUE(n >= -3 && n <= 0);
    // The bounds are given in reverse, and 2 to 5 must still come out with both ends; the set
    // below proves that each value is reached.
    seen.insert(Call("irandom_range", {5, 2}).result.Number());
    EXPECT_EQ(Call("random_range", {10, 10}).result.Number(), 10);
    const double r = Call("random_range", {3, 1}).result.Number();
    EXPECT_TRUE(r >= 1 && r < 3);
    EXPECT_EQ(Call("random", {0}).result.Number(), 0);
  }
  EXPECT_EQ(seen, (std::set<double>{2, 3, 4, 5}));
}

TEST_F(RandomBuiltins, Choose) {
  EXPECT_EQ(Call("choose", {}).result.Number(), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Call("choose", {"a"}).result.Text(), "a");
  Call("random_set_seed", {3});
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(Call("choose", {"a", "b", "c"}).result.Text());
  EXPECT_EQ(seen.size(), 3u);
  // One output per call, the index being that output modulo the count.
  Random_SetSeed(99);
  // Looks at the output that choose will take, then the seed is set again so that choose gets the
  // same one. The arguments are 10 to 14, so the value is 10 plus the index.
  const uint32_t next = Random_Next();
  Random_SetSeed(99);
  EXPECT_EQ(Call("choose", {10, 11, 12, 13, 14}).result.Number(), 10 + next % 5);
}

TEST_F(RandomBuiltins, Randomise) {
  const double seed = Call("randomise", {}).result.Number();
  EXPECT_EQ(Call("random_get_seed", {}).result.Number(), seed);
  const double again = Call("randomize", {}).result.Number();
  EXPECT_EQ(Call("random_get_seed", {}).result.Number(), again);
}

// A test run's injected seed: randomize's calls take it and the seeds after
// it, one each, and a run started anew repeats them; once cleared, randomize
// reads the clock again.
TEST_F(RandomBuiltins, RandomiseTakesTheInjectedSeedInOrder) {
  std::vector<double> runs[2];
  // Each run stores a seed and then a draw, three times over: even positions are seeds and odd
  // ones draws. The seeds lie above the signed 32-bit range, so they must stay unsigned on the way
  // to a number.
  for (std::vector<double>& run : runs) {
    Random_InjectSeed(4000000000u);
    for (const char* name : {"randomize", "randomise", "randomize"}) {
      run.push_back(Call(name, {}).result.Number());
      run.push_back(Call("irandom", {1000000}).result.Number());
    }
  }
  Random_ClearInjectedSeed();
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0][0], 4000000000.0);
  EXPECT_EQ(runs[0][2], 4000000001.0);
  EXPECT_EQ(runs[0][4], 4000000002.0);
  Random_SetSeed(4000000001u);
  // Position 3 is the draw made after the second seed, so randomize must have truly seeded the
  // generator with the value it returned.
  EXPECT_EQ(Call("irandom", {1000000}).result.Number(), runs[0][3]);
  std::set<double> seeds;
  for (int i = 0; i < 3; ++i) seeds.insert(Call("randomize", {}).result.Number());
  // 4000000003 would be the next injected seed; seeing it would mean that clearing had no effect.
  EXPECT_EQ(seeds.count(4000000003.0), 0u);
}

TEST_F(RandomBuiltins, ReadOnlySeedReportsAndGoesOn) {
  g_RandomSeedReadOnly = true;
  const auto r = Call("random_set_seed", {5});
  EXPECT_NE(r.errors.find("The random number seed is set to be read-only"), std::string::npos);
  EXPECT_EQ(r.result.Number(), 0);
  EXPECT_NE(Call("randomise", {}).errors.find("The random number seed is set to be read-only"), std::string::npos);
  EXPECT_NE(Call("randomize", {}).errors.find("The random number seed is set to be read-only"), std::string::npos);
}

}  // namespace
