// Random-number built-ins of the scripts and their direct-call forms. Every
// draw comes from the one WELL512 generator and the scripts' draws and seeds
// beside it (Base/Base_Random.h), so a seed reproduces a game's whole
// sequence.
#pragma once

#include <cstdint>

// Direct-call forms for compiled scripts (same draws as the built-ins).
double Math_IRandom_Fast(int64_t n);
double Math_IRandomRange_Fast(int64_t a, int64_t b);
double Math_RandomRange_Fast(double a, double b);

// Registers the random built-ins (part of the math family's registration).
void Random_RegisterFunctions();
