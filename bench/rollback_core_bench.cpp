// The rollback core's state checksum beside zlib's adler32, same run, on a
// 1 MiB state (every saved frame is checksummed whole).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "Rollback/Core/Rollback_Core.h"

namespace rollback_core_bench {
namespace {

std::vector<uint8_t> State() {
  std::vector<uint8_t> bytes(1 << 20);
  uint32_t x = 12345;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

void BM_FrameChecksum(benchmark::State& state) {
  const std::vector<uint8_t> bytes = State();
  for (auto _ : state) benchmark::DoNotOptimize(FrameChecksum(bytes.data(), int32_t(bytes.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_FrameChecksum);

void BM_Adler32(benchmark::State& state) {
  const std::vector<uint8_t> bytes = State();
  for (auto _ : state) benchmark::DoNotOptimize(adler32(1, bytes.data(), uInt(bytes.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_Adler32);

}  // namespace
}  // namespace rollback_core_bench
