// Random-number built-ins of the scripts and their direct-call forms. Every
// draw comes from the one WELL512 generator (Base/Base_Random.h), so a seed
// reproduces a game's whole sequence.
#pragma once

#include <cstdint>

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

// Direct-call forms for compiled scripts (same draws as the built-ins).
double Math_IRandom_Fast(int64_t n);
double Math_IRandomRange_Fast(int64_t a, int64_t b);
double Math_RandomRange_Fast(double a, double b);

// Registers the random built-ins (part of the math family's registration).
void Random_RegisterFunctions();
