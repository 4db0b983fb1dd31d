// Number-to-text conversion against snprintf("%.17g"), in conversions per
// second (items_per_second), for two kinds of input:
//   - Random: uniform random finite bit patterns (every exponent, 15-17 digits);
//   - Typical: what scripts mostly print: integers and short decimals.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "Code/Code_NumberText.h"

namespace numtext_bench {
namespace {

// Times number formatting over fixed pools of doubles. Each pool is built once, on first use, from
// a constant seed, so the converters given the same pool format the same values in the same order.
// The benchmark templates take the pool's accessor as a parameter and fetch the vector before the
// timed loop, which keeps generation out of the measurement.
constexpr size_t kCount = 4096;  // a power of two, see the index mask below

const std::vector<double>& RandomValues() {
  static const std::vector<double> values = [] {
    std::mt19937_64 rng(1);
    std::vector<double> v;
    while (v.size() < kCount) {
      double d = std::bit_cast<double>(rng());
      // NaN and infinity patterns are dropped and redrawn, so the loop runs until the vector holds
      // kCount values, not for a fixed number of draws.
      if (std::isfinite(d)) v.push_back(d);
    }
    return v;
  }();
  return values;
}

const std::vector<double>& TypicalValues() {
  static const std::vector<double> values = [] {
    std::mt19937_64 rng(2);
    std::vector<double> v;
    while (v.size() < kCount) {
      switch (rng() % 3) {
        case 0:
          // The cast to signed comes before the subtraction: a draw of 5 gives -99995, where
          // unsigned arithmetic would wrap to a huge value.
          v.push_back(static_cast<double>(static_cast<int64_t>(rng() % 200001) - 100000));
          break;
        case 1:
          v.push_back(static_cast<double>(rng() % 100000) / 100.0);
          break;
        default:
          // Unless the draw is a multiple of 7 the decimal expansion never ends: 1 / 7.0 is
          // 0.142857..., so this case brings in long fractions.
          v.push_back(static_cast<double>(rng() % 1000) / 7.0);
          break;
      }
    }
    return v;
  }();
  return values;
}

template <const std::vector<double>& (*Values)()>
void BM_NumberToShortestText(benchmark::State& state) {
  const std::vector<double>& values = Values();
  char buffer[256];
  size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index without a division: 4095 is the last value and 4096 goes back to 0.
    char* end = Number_ToShortestText(buffer, values[i++ & (kCount - 1)], 0, sizeof(buffer));
    benchmark::DoNotOptimize(end);
    // Makes the compiler treat the text in buffer as read, so its writes are not dropped.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

template <const std::vector<double>& (*Values)()>
void BM_Snprintf17g(benchmark::State& state) {
  const std::vector<double>& values = Values();
  char buffer[256];
  size_t i = 0;
  for (auto _ : state) {
    int n = std::snprintf(buffer, sizeof(buffer), "%.17g", values[i++ & (kCount - 1)]);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

template <const std::vector<double>& (*Values)()>
void BM_NumberToShortestText_Digits6(benchmark::State& state) {
  const std::vector<double>& values = Values();
  char buffer[256];
  size_t i = 0;
  for (auto _ : state) {
    char* end = Number_ToShortestText(buffer, values[i++ & (kCount - 1)], 6, sizeof(buffer));
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

}  // namespace

BENCHMARK(BM_NumberToShortestText<RandomValues>)->Name("NumberToShortestText/Random");
BENCHMARK(BM_Snprintf17g<RandomValues>)->Name("Snprintf17g/Random");
BENCHMARK(BM_NumberToShortestText<TypicalValues>)->Name("NumberToShortestText/Typical");
BENCHMARK(BM_Snprintf17g<TypicalValues>)->Name("Snprintf17g/Typical");
BENCHMARK(BM_NumberToShortestText_Digits6<RandomValues>)->Name("NumberToShortestText_6digits/Random");

}  // namespace numtext_bench
