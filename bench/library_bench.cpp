// The game's scripts library: one owner's step of an Easing (next,
// get_value, is_last, each called by name as the owner calls it) against
// the owner's three calls of an empty method made the same way, and against
// the nine calls a step makes in all, with the heap calls per step (counter
// "heap", must be 0); and the close of the game's safe ini store
// (its fifteen entries enciphered and written) against an atomic write of
// the same bytes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Shared.h"
#include "FileSystem/FileSystem.h"
#include "HeapCounter.h"
#include "Base/Base_SaveArea.h"
#include "MemoryManager/MemoryManager.h"
#include "Run/Run_StartUp.h"
#include "Timing/Timing.h"
#include "Variable/Variable_BuiltIn.h"
#include "library/Library.h"

#include "BenchRoots.h"

namespace library_bench {
namespace {

using gs::Value;

// The world the loader makes, the built-ins and the library's globals.
gs::Ctx& World() {
  static gs::Ctx s_ctx = [] {
    MemoryManager_Init();
    Clock_Init();
    GC_FreeAll();
    Bench_MakeCollectorRoots();
    if (g_BuiltinVariableCount == 0) Variable_BuiltIn_Init();
    if (Function_GetCount() == 0) InitCSLFunctions();
    gs::Ctx c(AsInstance(g_GlobalObject), AsInstance(g_GlobalObject));
    for (PFUNC_Script registrar : Library_Registrars()) c.Run(registrar);
    return c;
  }();
  return s_ctx;
}

RValue* EmptyMethod(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

void SetHeap(benchmark::State& state, uint64_t before) {
  state.counters["heap"] =
      benchmark::Counter(static_cast<double>(g_heapCalls.load() - before), benchmark::Counter::kAvgIterations);
}

// An owner's step: next, then get_value and is_last; at the end, reset.
void BM_EasingStep(benchmark::State& state) {
  gs::Ctx& c = World();
  const Value easing = c.New(GS_VAR("Easing"), 0, 100, 60, 6);
  c.SetGlobal(GS_VAR("bench_easing"), easing);  // kept from the collector's root
  const uint64_t before = g_heapCalls.load();
  for (auto _ : state) {
    easing.CallMethod(c, GS_VAR("next"));
    benchmark::DoNotOptimize(easing.CallMethod(c, GS_VAR("get_value")));
    if (easing.CallMethod(c, GS_VAR("is_last")).Truth()) easing.CallMethod(c, GS_VAR("reset"));
  }
  SetHeap(state, before);
}
BENCHMARK(BM_EasingStep);

// The owner's three calls, each of an empty method held by a struct.
void BM_EmptyMethodCalls3(benchmark::State& state) {
  gs::Ctx& c = World();
  const Value holder = c.Struct();
  c.SetGlobal(GS_VAR("bench_holder"), holder);
  holder.Set(GS_VAR("nothing"), Value::Method(EmptyMethod, holder.Object()));
  const uint64_t before = g_heapCalls.load();
  for (auto _ : state) {
    holder.CallMethod(c, GS_VAR("nothing"));
    benchmark::DoNotOptimize(holder.CallMethod(c, GS_VAR("nothing")));
    holder.CallMethod(c, GS_VAR("nothing"));
  }
  SetHeap(state, before);
}
BENCHMARK(BM_EmptyMethodCalls3);

// The nine calls a step makes (the owner's three and the six that next and
// its _Init make in turn), each of an empty method: what a step would cost
// if every method body but its calls were free. A step's figure over this
// one is the cost of the bodies' member reads, writes and frames.
void BM_EmptyMethodCalls9(benchmark::State& state) {
  gs::Ctx& c = World();
  const Value holder = c.Struct();
  c.SetGlobal(GS_VAR("bench_holder9"), holder);
  holder.Set(GS_VAR("nothing"), Value::Method(EmptyMethod, holder.Object()));
  const uint64_t before = g_heapCalls.load();
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) holder.CallMethod(c, GS_VAR("nothing"));
    benchmark::DoNotOptimize(holder.CallMethod(c, GS_VAR("nothing")));
  }
  SetHeap(state, before);
}
BENCHMARK(BM_EmptyMethodCalls9);

// The game's store: the fifteen entries of section "save", closed (and so
// enciphered and written) each iteration.
std::string SaveFolder() {
  static const std::string s_folder = [] {
    char pattern[] = "/tmp/corvid-library-bench-XXXXXX";
    std::string folder = ::mkdtemp(pattern) ? pattern : "";
    LoadSave_SetSavePrePend(folder.c_str());
    LoadSave_SetBundleFolder(folder.c_str());
    return folder;
  }();
  return s_folder;
}

void OpenGameStore(gs::Ctx& c) {
  c.Run(csl_Script_safe_ini_open, "save", GameLibrary_SaveKey());
  for (const char* key : {"isFirstRun", "volmaster", "volbgm", "volse", "screenMode", "screenResolution",
                          "clearstateren1", "clearstateren2", "clearstatekotone1", "clearstatekotone2",
                          "isUnlockRenCG", "isUnlockKotoneCG", "isUnlockRenProf", "isUnlockKotoneProf",
                          "isUnlockComic"}) {
    c.Run(csl_Script_safe_ini_write_real, "save", key, 0.8);
  }
}

void BM_SafeIniCloseGameStore(benchmark::State& state) {
  gs::Ctx& c = World();
  SaveFolder();
  for (auto _ : state) {
    state.PauseTiming();
    OpenGameStore(c);
    state.ResumeTiming();
    c.Run(csl_Script_safe_ini_close);
  }
}
BENCHMARK(BM_SafeIniCloseGameStore)->Unit(benchmark::kMicrosecond);

// The peer: the same file's bytes written atomically (temporary file, write,
// fsync, rename) by the platform layer.
void BM_AtomicWriteOfTheSaveBytes(benchmark::State& state) {
  gs::Ctx& c = World();
  const std::string folder = SaveFolder();
  OpenGameStore(c);
  c.Run(csl_Script_safe_ini_close);
  std::ifstream in(folder + "/save", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  const std::string path = folder + "/peer";
  for (auto _ : state) {
    state.PauseTiming();  // as the store's benchmark pauses for its open
    state.ResumeTiming();
    benchmark::DoNotOptimize(FileSystem_WriteFileAtomic(path.c_str(), bytes.data(), bytes.size()));
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_AtomicWriteOfTheSaveBytes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace library_bench
