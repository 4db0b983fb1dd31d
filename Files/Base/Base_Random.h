// The scripts' pseudo-random generator: WELL512a with one global state.
// The state starts exactly as Random_SetSeed(0) would leave it, so a run that
// never reseeds draws the same numbers every time.
#pragma once

#include <cstdint>

// A snapshot of the whole generator (rollback and input recordings keep one).
struct RandomState {
  uint32_t state[16];  // the WELL512 state words
  uint32_t index;      // current word, 0 to 15
  uint32_t seed;       // the last seed given
};

// Fills the state from the seed (a 214013 / 2531011 congruential walk, each
// word below 65,536) and returns the seed.
uint32_t Random_SetSeed(uint32_t seed);
// The last seed given to Random_SetSeed (0 at start).
uint32_t Random_GetSeed();
// The next 32-bit output.
uint32_t Random_Next();
// An integer in [0, |n|). n = 0 gives 0 without drawing.
uint32_t Random_Int(int32_t n);
// A real in [0, x) for x > 0 (scaled into (x, 0] for negative x).
double Random_Real(double x);
void Random_GetState(RandomState* out);
void Random_SetState(const RandomState* in);

// ---------------------------------------------------------------------------
// The scripts' draws and seeds (the random built-ins', Function/Function_Random.h).

// Set by the rollback layer while a rollback game owns the seed; scripts may
// not change the seed then.
extern bool g_RandomSeedReadOnly;

// The ranged 64-bit draw: two generator outputs (low word first) make a 63-bit
// value v; the result is v mod |n| with the sign of n, in [0, |n|) for n > 0
// and (n, 0] for n < 0. n = 0 gives 0 without drawing.
int64_t Random_Int64(int64_t n);

// irandom: an integer from 0 to n inclusive (n may be negative).
int64_t Random_IRandom(int64_t n);
// irandom_range: an integer between the bounds inclusive, in either order.
// Spans wider than 2^63 draw all 64 bits, so the whole range is reachable.
int64_t Random_IRandomRange(int64_t a, int64_t b);
// random_range: a real in [min, max) of the bounds, in either order.
double Random_Range(double a, double b);

// The seed randomise makes of a 64-bit clock reading t (microseconds):
// ((t >> 32) + low32(t)) ^ ((t >> 16) & 0xFFFF) ^ (low32(t) << 16), in 32 bits.
uint32_t Random_SeedFromClock(int64_t t);
// The clock reading randomise uses: the engine clock plus the raw monotonic
// clock, so that two runs started at the same engine time still differ.
int64_t Random_ClockReading();

// Test seam: while a seed is injected, randomize reads no clock; its n-th
// call after the injection (from 0) seeds the generator with seed + n, so a
// run repeats its draws exactly. Cleared with Random_ClearInjectedSeed.
void Random_InjectSeed(uint32_t seed);
void Random_ClearInjectedSeed();
// The seed randomize takes: the injected seed plus the randomize calls made
// since its injection, else Random_SeedFromClock(Random_ClockReading()).
uint32_t Random_RandomiseSeed();
