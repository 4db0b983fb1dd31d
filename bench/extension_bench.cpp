// Native calls and the live wallpaper's link:
// - BM_DLLCall_TwoNumbers: a native function of two numbers from the test
//   extension library through DLL_Call (marshalling into doubles, the
//   parameter-list dispatch), beside BM_BuiltinCall_TwoNumbers, a built-in of
//   two arguments through Function_CallByIndex (the peer: the call a script
//   makes to any engine built-in). The native call should stay within 3x.
// - BM_WallpaperReceive_Packets: N small packets arriving in one read, each
//   handled; the time per packet must not grow with N.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "DynamicLibrary/DynamicLibrary.h"
#include "Extension/Extension_NativeCall.h"
#include "Wallpaper/Wallpaper_Main.h"

namespace extension_bench {
namespace {

void Sum(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  double s = 0;
  for (int32_t i = 0; i < argc; ++i) s += args[i].val;
  result->kind = VALUE_REAL;
  result->val = s;
}

void BM_DLLCall_TwoNumbers(benchmark::State& state) {
  DLL_StaticInit();
  DynamicLibrary_SetBackend(DynamicLibrary_CreatePosix());
  const bool flags[2] = {false, false};
  const int32_t id = DLL_Define(CORVID_BENCH_EXTENSION_PATH, "m_nn_n", 0, 2, flags, false);
  if (id < 0) {
    state.SkipWithError("the test extension library did not load");
    return;
  }
  RValue args[2];
  args[0].kind = args[1].kind = VALUE_REAL;
  args[0].flags = args[1].flags = 0;
  args[0].val = 1;
  args[1].val = 2;
  RValue result{};
  result.kind = VALUE_UNDEFINED;
  for (auto _ : state) {
    DLL_Call(nullptr, nullptr, id, 2, args, &result);
    benchmark::DoNotOptimize(result.val);
  }
  DLL_StaticInit();
  DynamicLibrary_SetBackend(nullptr);
}
BENCHMARK(BM_DLLCall_TwoNumbers);

void BM_BuiltinCall_TwoNumbers(benchmark::State& state) {
  Function_Free();
  Function_Add("bench_sum", Sum, 2, 0);
  int32_t id = -1;
  Function_Find("bench_sum", &id);
  RValue values[2];
  for (RValue& v : values) {
    v.kind = VALUE_REAL;
    v.flags = 0;
    v.val = 1;
  }
  RValue* argv[2] = {&values[0], &values[1]};
  RValue result{};
  result.kind = VALUE_UNDEFINED;
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, &result, 2, id, argv);
    benchmark::DoNotOptimize(result.val);
  }
  Function_Free();
}
BENCHMARK(BM_BuiltinCall_TwoNumbers);

void BM_WallpaperReceive_Packets(benchmark::State& state) {
  tagIConsole* saved = g_pDebugConsole;
  g_pDebugConsole = g_pQuietConsole;  // one line per packet otherwise
  const std::string json = R"({"type":"other"})";
  std::string block;
  for (int64_t i = 0; i < state.range(0); ++i) {
    const uint32_t n = static_cast<uint32_t>(json.size());
    for (int b = 0; b < 4; ++b) block.push_back(static_cast<char>(n >> (8 * b)));
    block += json;
  }
  Wallpaper_Reset();
  for (auto _ : state) Wallpaper_Receive(block.data(), block.size());
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
  Wallpaper_Reset();
  g_pDebugConsole = saved;
}
BENCHMARK(BM_WallpaperReceive_Packets)->Arg(1000)->Arg(10000)->Arg(40000)->Complexity(benchmark::oN);

}  // namespace
}  // namespace extension_bench
