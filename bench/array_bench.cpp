// The array built-ins through the registry, each beside a plain C++ baseline:
//   array_sort of n numbers (ascending)  vs  std::sort of n doubles
//   array_union of two n-element arrays   (linear: 10x elements, ~10x time)
//   array_push one element at a time      (cost per element flat in n)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_set>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Array.h"
#include "Function/Function_Math.h"

namespace array_bench {
namespace {

int32_t BuiltinId(const char* name) {
  static const bool registered = [] {
    Math_RegisterFunctions();
    return true;
  }();
  (void)registered;
  int32_t id = -1;
  Function_Find(name, &id);
  return id;
}

// Calls a built-in on argument values (bit copies, as compiled code passes them).
void CallBuiltin(int32_t id, std::vector<RValue>& args, RValue* result) {
  std::vector<RValue*> argv;
  for (RValue& a : args) argv.push_back(&a);
  Function_CallByIndex(nullptr, nullptr, result, int32_t(argv.size()), id, argv.data());
}

std::vector<double> RandomNumbers(size_t n, uint32_t seed, double range) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> d(0, range);
  std::vector<double> out(n);
  for (double& x : out) x = d(rng);
  return out;
}

RValue NumberArray(const std::vector<double>& numbers) {
  RValue v;
  v.flags = 0;
  RValue_InitUndefined(&v);
  RefArray* a = RValue_InitArray(&v);
  a->Resize(int32_t(numbers.size()));
  for (size_t i = 0; i < numbers.size(); ++i) RValue_InitReal(a->ElementAt(int32_t(i)), numbers[i]);
  return v;
}

RValue Undefined() {
  RValue v;
  v.flags = 0;
  RValue_InitUndefined(&v);
  return v;
}

void BM_ArraySort(benchmark::State& state) {
  const int32_t id = BuiltinId("array_sort");
  const std::vector<double> numbers = RandomNumbers(size_t(state.range(0)), 7, 1e6);
  RValue array = NumberArray(numbers);
  RefArray* a = array.pRefArray;
  RValue ascending;
  ascending.flags = 0;
  RValue_InitBool(&ascending, true);
  RValue result = Undefined();
  for (auto _ : state) {
    // Numbers hold no references: the unsorted values go back bit for bit.
    for (size_t i = 0; i < numbers.size(); ++i) a->ElementAt(int32_t(i))->val = numbers[i];
    std::vector<RValue> args = {array, ascending};
    CallBuiltin(id, args, &result);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
  RValue_Free(&array);
}
BENCHMARK(BM_ArraySort)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StdSortDoubles(benchmark::State& state) {
  const std::vector<double> numbers = RandomNumbers(size_t(state.range(0)), 7, 1e6);
  std::vector<double> work(numbers.size());
  for (auto _ : state) {
    std::copy(numbers.begin(), numbers.end(), work.begin());
    std::sort(work.begin(), work.end());
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StdSortDoubles)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ArrayUnion(benchmark::State& state) {
  const int32_t id = BuiltinId("array_union");
  const size_t n = size_t(state.range(0));
  // Whole numbers in [0, 1.5 n): the two arrays overlap in part.
  std::vector<double> x = RandomNumbers(n, 1, double(n) * 1.5), y = RandomNumbers(n, 2, double(n) * 1.5);
  for (double& v : x) v = double(int64_t(v));
  for (double& v : y) v = double(int64_t(v));
  RValue a = NumberArray(x), b = NumberArray(y);
  RValue result = Undefined();
  for (auto _ : state) {
    std::vector<RValue> args = {a, b};
    CallBuiltin(id, args, &result);
    benchmark::DoNotOptimize(result.pRefArray);
    // No collector runs here: the result's buffer goes now, as a collection
    // would free it, instead of piling up.
    Array_Resize(result.pRefArray, 0);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(2 * n));
  RValue_Free(&result);
  RValue_Free(&a);
  RValue_Free(&b);
}
BENCHMARK(BM_ArrayUnion)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same two arrays joined by array_concat (no hashing): what making and
// filling a result of that size costs alone.
void BM_ArrayConcat(benchmark::State& state) {
  const int32_t id = BuiltinId("array_concat");
  const size_t n = size_t(state.range(0));
  RValue a = NumberArray(RandomNumbers(n, 1, 1e6)), b = NumberArray(RandomNumbers(n, 2, 1e6));
  RValue result = Undefined();
  for (auto _ : state) {
    std::vector<RValue> args = {a, b};
    CallBuiltin(id, args, &result);
    benchmark::DoNotOptimize(result.pRefArray);
    Array_Resize(result.pRefArray, 0);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(2 * n));
  RValue_Free(&result);
  RValue_Free(&a);
  RValue_Free(&b);
}
BENCHMARK(BM_ArrayConcat)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Baseline: the same union of doubles with std::unordered_set.
void BM_StdUnorderedSetUnion(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  std::vector<double> x = RandomNumbers(n, 1, double(n) * 1.5), y = RandomNumbers(n, 2, double(n) * 1.5);
  for (double& v : x) v = double(int64_t(v));
  for (double& v : y) v = double(int64_t(v));
  for (auto _ : state) {
    std::unordered_set<double> seen;
    std::vector<double> out;
    for (const std::vector<double>* in : {&x, &y})
      for (double v : *in)
        if (seen.insert(v).second) out.push_back(v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(2 * n));
}
BENCHMARK(BM_StdUnorderedSetUnion)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ArrayPush(benchmark::State& state) {
  const int32_t id = BuiltinId("array_push");
  const int64_t n = state.range(0);
  RValue one;
  one.flags = 0;
  RValue_InitReal(&one, 1.0);
  for (auto _ : state) {
    RValue array = Undefined();
    RValue_InitArray(&array);
    RValue result = Undefined();
    for (int64_t i = 0; i < n; ++i) {
      std::vector<RValue> args = {array, one};
      CallBuiltin(id, args, &result);
    }
    RValue_Free(&array);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_ArrayPush)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Baseline: std::vector<double>::push_back.
void BM_VectorPush(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::vector<double> v;
    for (int64_t i = 0; i < n; ++i) v.push_back(1.0);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_VectorPush)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace array_bench
