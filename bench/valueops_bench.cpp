// Value operations of compiled code: nanoseconds per comparison and per
// addition, and number-to-text conversions per second with the heap calls
// they make.
//
// Heap calls are counted by interposing the C heap entry points (malloc,
// calloc, realloc, free) in this executable. The engine's memory manager is
// left without its size-class pools here, so every request it gets reaches
// the C heap once: "heap_calls_per_1e6" is then the number of memory-manager
// calls (allocations and frees) per million conversions.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Code/Code_Convert.h"
#include "Code/Code_JS.h"
#include "Code/Code_Nursery.h"
#include "Code/Code_Operators.h"
#include "Code/Code_RValue.h"
#include "Code/Code_ValueText.h"
#include "MemoryManager/MemoryManager.h"

#include "HeapCounter.h"

namespace valueops_bench {
namespace {

constexpr size_t kCount = 4096;  // a power of two

RValue Number(double x) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, x);
  return v;
}

RValue Int32(int32_t n) {
  RValue v;
  v.flags = 0;
  v.v64 = 0;
  v.v32 = n;
  v.kind = VALUE_INT32;
  return v;
}

const std::vector<RValue>& Numbers() {
  static const std::vector<RValue> values = [] {
    std::mt19937_64 rng(3);
    std::vector<RValue> v;
    for (size_t i = 0; i < kCount; ++i) v.push_back(Number(double(rng() % 20000) / 100.0 - 100.0));
    return v;
  }();
  return values;
}

// Script-typical numbers: integers and short decimals.
const std::vector<double>& PrintedNumbers() {
  static const std::vector<double> values = [] {
    std::mt19937_64 rng(4);
    std::vector<double> v;
    for (size_t i = 0; i < kCount; ++i)
      v.push_back(i % 2 ? double(int64_t(rng() % 200001) - 100000) : double(rng() % 100000) / 100.0);
    return v;
  }();
  return values;
}

void HeapCounter(benchmark::State& state, uint64_t before) {
  const uint64_t calls = g_heapCalls.load() - before;
  state.counters["heap_calls_per_1e6"] =
      benchmark::Counter(double(calls) * 1e6 / double(state.iterations() ? state.iterations() : 1));
}

void BM_CompareNumbers(benchmark::State& state) {
  const auto& v = Numbers();
  size_t i = 0;
  int32_t sum = 0;
  for (auto _ : state) {
    sum += RValue_Compare(&v[i & (kCount - 1)], &v[(i + 1) & (kCount - 1)], g_MathEpsilon, true);
    ++i;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CompareNumbers);

void BM_CompareInt32WithNumber(benchmark::State& state) {
  const auto& v = Numbers();
  std::vector<RValue> ints;
  for (size_t k = 0; k < kCount; ++k) ints.push_back(Int32(int32_t(k) - 2048));
  size_t i = 0;
  int32_t sum = 0;
  for (auto _ : state) {
    sum += RValue_Compare(&ints[i & (kCount - 1)], &v[i & (kCount - 1)], g_MathEpsilon, true);
    ++i;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CompareInt32WithNumber);

void BM_CompareStrings(benchmark::State& state) {
  std::vector<RValue> texts(64);
  for (size_t k = 0; k < texts.size(); ++k) {
    texts[k].flags = 0;
    RValue_InitString(&texts[k], ("name_" + std::to_string(k % 16) + "_" + std::to_string(k)).c_str());
  }
  size_t i = 0;
  int32_t sum = 0;
  for (auto _ : state) {
    sum += RValue_Compare(&texts[i & 63], &texts[(i + 7) & 63], g_MathEpsilon, true);
    ++i;
  }
  benchmark::DoNotOptimize(sum);
  for (RValue& t : texts) RValue_Free(&t);
}
BENCHMARK(BM_CompareStrings);

void BM_AddNumbers(benchmark::State& state) {
  const auto& v = Numbers();
  size_t i = 0;
  RValue result;
  for (auto _ : state) {
    RValue_Add(&result, &v[i & (kCount - 1)], &v[(i + 1) & (kCount - 1)]);
    benchmark::DoNotOptimize(result.val);
    ++i;
  }
}
BENCHMARK(BM_AddNumbers);

void BM_AddAssignInt32(benchmark::State& state) {
  RValue l = Int32(0);
  const RValue r = Int32(3);
  for (auto _ : state) {
    RValue_OpAddAssign(&l, &r);
    benchmark::DoNotOptimize(l.v32);
  }
}
BENCHMARK(BM_AddAssignInt32);

void BM_AddStrings(benchmark::State& state) {
  RValue a, b;
  a.flags = b.flags = 0;
  RValue_InitString(&a, "player_");
  RValue_InitString(&b, "score");
  const uint64_t before = g_heapCalls.load();
  for (auto _ : state) {
    RValue result;
    RValue_Add(&result, &a, &b);
    RValue_Free(&result);
  }
  HeapCounter(state, before);
  RValue_Free(&a);
  RValue_Free(&b);
}
BENCHMARK(BM_AddStrings);

// A text built one character at a time with += (a script's text += chr(c)
// loop): the time per text of n pieces and the heap calls it makes, which
// grow with log n as the text grows in place. The peer is std::string's +=.
void BM_AddAssignStringPieces(benchmark::State& state) {
  const int64_t n = state.range(0);
  RValue piece;
  piece.flags = 0;
  RValue_InitString(&piece, "x");
  const uint64_t before = g_heapCalls.load();
  for (auto _ : state) {
    RValue text;
    text.flags = 0;
    RValue_InitString(&text, "");
    for (int64_t i = 0; i < n; ++i) RValue_OpAddAssign(&text, &piece);
    benchmark::DoNotOptimize(text.pRefString);
    RValue_Free(&text);
  }
  state.counters["heap_calls_per_text"] =
      benchmark::Counter(static_cast<double>(g_heapCalls.load() - before), benchmark::Counter::kAvgIterations);
  RValue_Free(&piece);
}
BENCHMARK(BM_AddAssignStringPieces)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18)->Unit(benchmark::kMicrosecond);

void BM_AddAssignStringPieces_StdString(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::string text;
    for (int64_t i = 0; i < n; ++i) text += "x";
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_AddAssignStringPieces_StdString)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18)->Unit(benchmark::kMicrosecond);

// The diagnostic text form at a cursor in one reused block.
void BM_NumberText_Diagnostic(benchmark::State& state) {
  const auto& v = PrintedNumbers();
  size_t capacity = 256;
  char* start = static_cast<char*>(MemoryManager_Alloc(capacity, __FILE__, __LINE__, true));
  size_t i = 0;
  const uint64_t before = g_heapCalls.load();
  for (auto _ : state) {
    char* cursor = start;
    *cursor = '\0';
    const RValue n = Number(v[i++ & (kCount - 1)]);
    RValue_AppendText(&cursor, &start, &capacity, &n);
    benchmark::DoNotOptimize(start[0]);
  }
  HeapCounter(state, before);
  state.SetItemsProcessed(state.iterations());
  MemoryManager_Free(start);
}
BENCHMARK(BM_NumberText_Diagnostic);

// The script conversion: the shortest text, as a new string value.
void BM_NumberText_JSToString(benchmark::State& state) {
  const auto& v = PrintedNumbers();
  size_t i = 0;
  RValue out;
  out.flags = 0;
  RValue_InitUndefined(&out);
  const uint64_t before = g_heapCalls.load();
  for (auto _ : state) {
    const RValue n = Number(v[i++ & (kCount - 1)]);
    JS_ToString(&out, &n);
    benchmark::DoNotOptimize(out.pRefString);
  }
  HeapCounter(state, before);
  state.SetItemsProcessed(state.iterations());
  RValue_Free(&out);
}
BENCHMARK(BM_NumberText_JSToString);

// The string argument getter: a temporary block, then a nursery copy (the
// nursery is reset as the main loop would, every 1,000 calls).
void BM_NumberText_ArgGetString(benchmark::State& state) {
  const auto& v = PrintedNumbers();
  size_t i = 0;
  const uint64_t before = g_heapCalls.load();
  for (auto _ : state) {
    const RValue n = Number(v[i & (kCount - 1)]);
    benchmark::DoNotOptimize(Arg_GetString(&n, 0));
    if (++i % 1000 == 0) Nursery_Reset();
  }
  HeapCounter(state, before);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberText_ArgGetString);

}  // namespace

}  // namespace valueops_bench
