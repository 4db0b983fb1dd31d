// Text walking and the string operations the HUD and save code use per frame.
#include <benchmark/benchmark.h>

#include <string>

#include "Base/Base_StringOps.h"
#include "Base/Base_UTF8.h"
#include "MemoryManager/MemoryManager.h"

namespace strings_bench {
namespace {

// Whole 28-byte pieces are appended until the size is reached, so no multi-byte character is cut
// and the text usually overshoots: 16 gives 28 bytes, 4096 gives 4,116.
std::string MixedText(size_t bytes) {
  std::string text;
  const std::string piece = "Score: 12345 h\xC3\xA9llo w\xE2\x82\xACrld ";
  while (text.size() < bytes) text += piece;
  return text;
}

void BM_UTF8Length(benchmark::State& state) {
  const std::string text = MixedText(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(UTF8_Length(text.c_str()));
  // Counts the real text size, since the argument is only a lower bound.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_UTF8Length)->Arg(16)->Arg(256)->Arg(4096);

// The same count one byte at a time, for comparison.
void BM_UTF8LengthBytewise(benchmark::State& state) {
  const std::string text = MixedText(size_t(state.range(0)));
  for (auto _ : state) {
    int64_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so C3 A9 adds one and each
    // 28-byte piece counts 25 characters.
    for (const char* p = text.c_str(); *p; ++p) n += (uint8_t(*p) & 0xC0) != 0x80;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_UTF8LengthBytewise)->Arg(16)->Arg(256)->Arg(4096);

void BM_FormatPlaceholders(benchmark::State& state) {
  const char* args[] = {"Player", "12345", "7"};
  for (auto _ : state) {
    char* text = String_FormatPlaceholders("{0} scored {1} points in level {2}", args, 3);
    benchmark::DoNotOptimize(text);
    // The caller owns the returned string; freeing it here puts the release inside the timed loop.
    MemFree(text);
  }
}
BENCHMARK(BM_FormatPlaceholders);

void BM_ReplaceAll(benchmark::State& state) {
  const std::string text = MixedText(4096);
  for (auto _ : state) {
    // Each piece has three l's, so the 147 pieces offer 441 matches.
    char* out = String_Replace(text.c_str(), "l", "LL", true);
    benchmark::DoNotOptimize(out);
    MemFree(out);
  }
}
BENCHMARK(BM_ReplaceAll);

void BM_StringPos(benchmark::State& state) {
  // The pieces contain no n, so the only match is at the very end and the whole text must be
  // passed first.
  const std::string text = MixedText(4096) + "needle";
  for (auto _ : state) benchmark::DoNotOptimize(String_Pos("needle", text.c_str()));
}
BENCHMARK(BM_StringPos);

}  // namespace

}  // namespace strings_bench
