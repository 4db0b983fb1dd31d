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
