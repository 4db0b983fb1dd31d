// The registry's hot paths: a built-in call by index (array access plus the
// argument copy), lookups by name at load, and the built-in variable lookup.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Variable/Variable_BuiltIn.h"

namespace registry_bench {
namespace {

// Measures calls and name lookups against process-wide tables filled with made-up entries. Each
// benchmark empties the table it uses, fills it, times one operation in its loop and empties it
// again, so its entries do not carry over to the next. Sum is the body behind every function
// entry, so a timed call costs the dispatch plus a short loop over the arguments.
void Sum(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  double s = 0;
  for (int32_t i = 0; i < argc; ++i) s += args[i].val;
  result->kind = VALUE_REAL;
  result->val = s;
}

bool Get(CInstance*, int32_t, RValue* out) {
  out->kind = VALUE_REAL;
  out->val = 1;
  return true;
}

// A table the size of the engine's: about 2,000 built-ins.
std::vector<std::string>& Names() {
  static std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (int i = 0; i < 2000; ++i) n.push_back("builtin_function_" + std::to_string(i));
    return n;
  }();
  return names;
}

void FillTable() {
  Function_Free();
  for (const auto& n : Names()) Function_Add(n.c_str(), Sum, -1, 0);
}

void BM_CallByIndex(benchmark::State& state) {
  FillTable();
  const int32_t argc = static_cast<int32_t>(state.range(0));
  // Sized up front, since argv keeps pointers to the elements and growing the vector would
  // invalidate them.
  std::vector<RValue> values(static_cast<size_t>(argc));
  std::vector<RValue*> argv;
  for (auto& v : values) {
    v.kind = VALUE_REAL;
    v.val = 1;
    argv.push_back(&v);
  }
  RValue result{};
  result.kind = VALUE_UNDEFINED;
  for (auto _ : state) {
    // argv is an array of pointers while Sum reads a flat array of values, so the arguments have
    // to be gathered on the way. With argc 3 the result is 1 + 1 + 1 = 3.
    Function_CallByIndex(nullptr, nullptr, &result, argc, 1234, argv.data());
    benchmark::DoNotOptimize(result.val);
  }
  Function_Free();
}
BENCHMARK(BM_CallByIndex)->Arg(0)->Arg(3)->Arg(32)->Arg(33);

void BM_FunctionFind(benchmark::State& state) {
  FillTable();
  const std::string& name = Names()[static_cast<size_t>(state.range(0))];
  int32_t id = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Function_Find(name.c_str(), &id));
  }
  Function_Free();
}
// The first, a middle and the last name registered, to show whether lookup cost depends on
// position.
BENCHMARK(BM_FunctionFind)->Arg(0)->Arg(1000)->Arg(1999);

void BM_BuiltinVariableFind(benchmark::State& state) {
  Variable_BuiltIn_Free();
  Variable_BuiltIn_Reset();
  std::vector<std::string> names;
  for (int i = 0; i < 225; ++i) names.push_back("builtin_var_" + std::to_string(i));
  // Runs only once names is complete: growing the vector could move the strings and invalidate
  // pointers already passed on.
  for (const auto& n : names) Variable_BuiltIn_Add(n.c_str(), Get, nullptr, 0);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Variable_BuiltIn_Find(names[i].c_str()));
    i = (i + 1) % names.size();
  }
  Variable_BuiltIn_Free();
}
BENCHMARK(BM_BuiltinVariableFind);

void BM_FindOrAddInstanceName(benchmark::State& state) {
  Variable_FreeNameTables();
  Variable_InitNameTables(0, 0);
  std::vector<std::string> names;
  for (int i = 0; i < 750; ++i) names.push_back("instance_var_" + std::to_string(i));
  for (const auto& n : names) Variable_FindOrAddInstanceName(n.c_str());
  size_t i = 0;
  for (auto _ : state) {
    // Every name was added above, so this times finding an existing name, not adding one.
    benchmark::DoNotOptimize(Variable_FindOrAddInstanceName(names[i].c_str()));
    i = (i + 1) % names.size();
  }
  Variable_FreeNameTables();
}
BENCHMARK(BM_FindOrAddInstanceName);

}  // namespace

}  // namespace registry_bench
