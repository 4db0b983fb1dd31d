// Random-number built-ins and the plain draws behind them.
#include "Function/Function_Random.h"

#include <chrono>

#include "Base/Base_Random.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Timing/Timing.h"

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

double Math_IRandom_Fast(int64_t n) { return double(Random_IRandom(n)); }
double Math_IRandomRange_Fast(int64_t a, int64_t b) { return double(Random_IRandomRange(a, b)); }
double Math_RandomRange_Fast(double a, double b) { return Random_Range(a, b); }

// ---------------------------------------------------------------------------
// Built-ins

namespace {

void F_Random(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const double x = Arg_GetReal(args, 0);
  RValue_SetReal(result, x * Random_Real(1.0));
}

void F_RandomRange(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double a = Arg_GetReal(args, 0);
  const double b = Arg_GetReal(args, 1);
  RValue_SetReal(result, Random_Range(a, b));
}

void F_IRandom(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, double(Random_IRandom(Arg_GetInt64(args, 0))));
}

void F_IRandomRange(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int64_t a = Arg_GetInt64(args, 0);
  const int64_t b = Arg_GetInt64(args, 1);
  RValue_SetReal(result, double(Random_IRandomRange(a, b)));
}

void F_Choose(BUILTIN_PARAMS) {
  if (argc <= 0) {
    RValue_SetReal(result, 0.0);
    return;
  }
  uint32_t index = Random_Int(argc);
  if (index > uint32_t(argc - 1)) index = uint32_t(argc - 1);
  RValue_Assign(result, &args[index]);
}

// The rollback layer's lock on the seed; the built-in goes on after the report.
void CheckSeedWritable() {
  if (g_RandomSeedReadOnly) Runtime_Error("The random number seed is set to be read-only");
}

void F_RandomSetSeed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const uint32_t seed = Arg_GetUInt32(args, 0);
  CheckSeedWritable();
  Random_SetSeed(seed);
  RValue_SetReal(result, 0.0);
}

void F_RandomGetSeed(BUILTIN_PARAMS) { RValue_SetReal(result, double(Random_GetSeed())); }

void F_Randomise(BUILTIN_PARAMS) {
  CheckSeedWritable();
  const uint32_t drawn =
      s_seedInjected ? s_injectedSeed + s_randomizeCalls++ : Random_SeedFromClock(Random_ClockReading());
  const uint32_t seed = Random_SetSeed(drawn);
  RValue_SetReal(result, double(seed));
}

}  // namespace

static const BuiltinFunctionEntry kRandomBuiltins[] = {
    {"random", F_Random, 1},
    {"random_range", F_RandomRange, 2},
    {"irandom", F_IRandom, 1},
    {"irandom_range", F_IRandomRange, 2},
    {"choose", F_Choose, -1},
    {"random_set_seed", F_RandomSetSeed, 1},
    {"random_get_seed", F_RandomGetSeed, 0},
    {"randomise", F_Randomise, 0},
    {"randomize", F_Randomise, 0},
};

void Random_RegisterFunctions() {
  Function_AddTable(kRandomBuiltins);
}
