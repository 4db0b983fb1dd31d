// Throughput of the hashes and digests, and draws per second of the scripts'
// random generator.
#include <benchmark/benchmark.h>

#include <vector>

#include "Base/Base_Hash.h"
#include "Base/Base_Random.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Stream.h"

namespace hash_bench {
namespace {

// Times hashes, digests, random draws and a hex round trip, and passes every result to
// DoNotOptimize so that the work cannot be dropped as unused. The hash and digest cases build
// their input before timing from a fixed seed, so runs compare on the same bytes. The random cases
// share one global generator and seed it before they draw.
std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of this kind of generator repeat quickly: bit 0 of
    // x simply alternates.
    b = uint8_t(x >> 24);
  }
  return v;
}

void BM_MurmurHash3(benchmark::State& state) {
  const auto data = Data(size_t(state.range(0)));
  uint32_t seed = 0;
  for (auto _ : state) {
    // Each result seeds the next call, so the calls form a chain and cannot be folded into one.
    seed = Hash_MurmurHash3(data.data(), int32_t(data.size()), seed);
    benchmark::DoNotOptimize(seed);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_MurmurHash3)->Arg(8)->Arg(32)->Arg(256)->Arg(4096)->Arg(1 << 20);

void BM_MD5(benchmark::State& state) {
  const auto data = Data(size_t(state.range(0)));
  for (auto _ : state) {
    MD5Context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, data.data(), uint32_t(data.size()));
    MD5_Final(&ctx);
    benchmark::DoNotOptimize(ctx.digest);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// MD5 pads a message by at least 9 bytes, so the 64-byte case hashes two 64-byte blocks while its
// rate counts only one.
BENCHMARK(BM_MD5)->Arg(64)->Arg(1 << 20);

void BM_SHA1(benchmark::State& state) {
  const auto data = Data(size_t(state.range(0)));
  for (auto _ : state) {
    SHA1Context ctx;
    SHA1_Init(&ctx);
    SHA1_Update(&ctx, data.data(), int32_t(data.size()));
    SHA1_Final(&ctx);
    benchmark::DoNotOptimize(ctx.H);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SHA1)->Arg(64)->Arg(1 << 20);

void BM_RandomNext(benchmark::State& state) {
  RandomState saved;
  // Saved before the reseed and put back after the loop, so this case leaves the shared generator
  // as it found it.
  Random_GetState(&saved);
  Random_SetSeed(1);
  for (auto _ : state) benchmark::DoNotOptimize(Random_Next());
  state.SetItemsProcessed(int64_t(state.iterations()));
  Random_SetState(&saved);
}
BENCHMARK(BM_RandomNext);

void BM_RandomReal(benchmark::State& state) {
  Random_SetSeed(2);
  for (auto _ : state) benchmark::DoNotOptimize(Random_Real(100.0));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RandomReal);

void BM_RandomInt(benchmark::State& state) {
  Random_SetSeed(3);
  for (auto _ : state) benchmark::DoNotOptimize(Random_Int(6));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RandomInt);

// A ds-style text form: 1,000 int32 written, spelled as hex and read back.
void BM_StreamHexRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    CStream s(0);
    for (int i = 0; i < 1000; ++i) s.WriteInteger(i);
    char* text = nullptr;
    s.ToHexString(&text);
    CStream back(0);
    back.FromHexString(text);
    int64_t sum = 0;
    for (int i = 0; i < 1000; ++i) sum += back.ReadInteger();
    benchmark::DoNotOptimize(sum);
    MemFree(text);
  }
  // 1,000 integers of 4 bytes, counted once per round trip; the hex text is not counted.
  state.SetBytesProcessed(int64_t(state.iterations()) * 4000);
}
BENCHMARK(BM_StreamHexRoundTrip);

}  // namespace

}  // namespace hash_bench
