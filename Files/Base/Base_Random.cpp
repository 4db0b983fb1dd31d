// WELL512a generator for scripts.
#include "Base/Base_Random.h"

#include <cstring>

namespace {

constexpr uint32_t kTemperMask = 0xDA442D24u;

constexpr RandomState SeededState(uint32_t seed) {
  RandomState s{};
  uint32_t x = seed;
  for (uint32_t& word : s.state) {
    x = (x * 214013u + 2531011u) >> 16;
    word = x;
  }
  s.index = 0;
  s.seed = seed;
  return s;
}

// Filled at compile time: there is no start-up order to get wrong.
constinit RandomState g_Random = SeededState(0);

}  // namespace

uint32_t Random_SetSeed(uint32_t seed) {
  g_Random = SeededState(seed);
  return seed;
}

uint32_t Random_GetSeed() { return g_Random.seed; }

uint32_t Random_Next() {
  uint32_t* state = g_Random.state;
  uint32_t i = g_Random.index & 15u;
  uint32_t a = state[i];
  uint32_t c = state[(i + 13) & 15u];
  const uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
  c = state[(i + 9) & 15u];
  c ^= c >> 11;
  a = b ^ c;
  state[i] = a;
  const uint32_t d = a ^ ((a << 5) & kTemperMask);
  i = (i + 15) & 15u;
  g_Random.index = i;
  a = state[i];
  state[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
  return state[i];
}

uint32_t Random_Int(int32_t n) {
  if (n == 0) return 0;
  // |n| as unsigned, so that INT32_MIN gives 2^31 instead of overflowing.
  const uint32_t range = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
  return Random_Next() % range;
}

double Random_Real(double x) {
  const double r = double(Random_Next()) * 2.3283064365386963e-10;
  return x == 1.0 ? r : r * x;
}

void Random_GetState(RandomState* out) {
  if (out) *out = g_Random;
}

void Random_SetState(const RandomState* in) {
  if (!in) return;
  g_Random = *in;
  g_Random.index &= 15u;
}
