// WELL512a generator for scripts.
#include "Base/Base_Random.h"

#include <chrono>
#include <cstring>

#include "Timing/Timing.h"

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

// ---------------------------------------------------------------------------
// The scripts' draws and seeds.

bool g_RandomSeedReadOnly = false;

namespace {

// The injected seed of a test run and the randomize calls made since.
bool s_seedInjected = false;
uint32_t s_injectedSeed = 0;
uint32_t s_randomizeCalls = 0;

// Two outputs, the first as the low word.
uint64_t Draw64() {
  const uint64_t low = Random_Next();
  const uint64_t high = Random_Next();
  return high << 32 | low;
}

uint64_t Draw63() { return Draw64() & 0x7FFFFFFFFFFFFFFFull; }

// |n| as unsigned, without overflow for the most negative n.
uint64_t Magnitude(int64_t n) { return n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n); }

// A 63-bit draw modulo size (size 2^63 + 1 at most, never 0) with sign.
int64_t SignedDraw(uint64_t size, bool negative) {
  const uint64_t r = Draw63() % size;
  return negative ? int64_t(uint64_t(0) - r) : int64_t(r);
}

}  // namespace

int64_t Random_Int64(int64_t n) {
  if (n == 0) return 0;
  return SignedDraw(Magnitude(n), n < 0);
}

int64_t Random_IRandom(int64_t n) {
  // n + 1 (n - 1) counted as unsigned, so the extreme values do not overflow.
  return SignedDraw(Magnitude(n) + 1, n < 0);
}

int64_t Random_IRandomRange(int64_t a, int64_t b) {
  const int64_t low = a < b ? a : b;
  const int64_t high = a < b ? b : a;
  const uint64_t size = (uint64_t(high) - uint64_t(low)) + 1;  // 0: all 2^64 values
  uint64_t r;
  if (size != 0 && size <= 0x8000000000000000ull) {
    r = Draw63() % size;
  } else {
    const uint64_t v = Draw64();
    r = size == 0 ? v : v % size;
  }
  return int64_t(uint64_t(low) + r);
}

double Random_Range(double a, double b) {
  const double r = Random_Real(1.0);
  return b > a ? r * (b - a) + a : r * (a - b) + b;
}

uint32_t Random_SeedFromClock(int64_t t) {
  const uint64_t u = uint64_t(t);
  const uint32_t low = uint32_t(u);
  const uint32_t high = uint32_t(u >> 32);
  const uint32_t middle = uint32_t((u >> 16) & 0xFFFF);
  return (high + low) ^ middle ^ (low << 16);
}

int64_t Random_ClockReading() {
  const auto raw = std::chrono::steady_clock::now().time_since_epoch();
  return Clock_GetMicroseconds() + std::chrono::duration_cast<std::chrono::microseconds>(raw).count();
}

void Random_InjectSeed(uint32_t seed) {
  s_seedInjected = true;
  s_injectedSeed = seed;
  s_randomizeCalls = 0;
}

void Random_ClearInjectedSeed() { s_seedInjected = false; }

uint32_t Random_RandomiseSeed() {
  return s_seedInjected ? s_injectedSeed + s_randomizeCalls++ : Random_SeedFromClock(Random_ClockReading());
}
