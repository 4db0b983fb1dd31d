// Random-number built-ins and the plain draws behind them.
#include "Function/Function_Random.h"

#include "Base/Base_Random.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"

// Draws random numbers for scripts by two routes that meet in the same generator functions: the
// plain forms take ready numbers, while the built-ins first convert their script arguments. The
// draws share the generator's state, so their order decides the values, and an extra draw shifts
// the ones that follow. The built-ins that change the seed report a read-only seed before they set
// it. Registering the table is what makes the built-ins known by name.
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
  // Without arguments the answer is 0 and nothing is drawn, so the sequence does not move on.
  if (argc <= 0) {
    RValue_SetReal(result, 0.0);
    return;
  }
  uint32_t index = Random_Int(argc);
  // Holds the index to the last argument: with three arguments a draw of 3 would become 2 and not
  // read past args.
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
  // The script gets what Random_SetSeed returns, not the value passed to it.
  const uint32_t seed = Random_SetSeed(Random_RandomiseSeed());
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
