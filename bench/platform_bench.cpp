// md5_file and sha1_file on a 64 MiB file in the save area, beside the
// system's md5sum and sha1sum on the same file (the baseline: the built-ins
// should reach at least half their throughput).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Families.h"

namespace platform_bench {
namespace {

// Times hashing by two routes over one shared file. The first benchmark to ask for the save folder
// creates it, fills the file and registers the platform built-ins, all before its timed loop;
// later ones reuse that folder. One route finds a built-in by name and calls it by index, the
// other runs a command through the shell, and both report bytes processed so the rates compare
// directly.
constexpr int64_t kFileBytes = 64 << 20;

// The save-area folder holding "big.bin", made once and removed at exit.
struct BigFile {
  std::string dir;
  ~BigFile() {
    // Failures go into the error code instead of being thrown, since an exception leaving a
    // destructor ends the program.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const std::string& SaveFolder() {
  static const BigFile folder{[] {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("corvid_platform_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    std::vector<char> block(1 << 20);
    uint32_t x = 12345;
    for (char& b : block) {
      x = x * 1664525u + 1013904223u;
      // The top byte is kept because the low bits repeat quickly: with an odd multiplier and an
      // odd increment, the lowest bit of x simply alternates.
      b = char(x >> 24);
    }
    std::ofstream out(dir + "/big.bin", std::ios::binary);
    for (int64_t i = 0; i < kFileBytes / int64_t(block.size()); ++i) out.write(block.data(), std::streamsize(block.size()));
    Platform_RegisterFunctions();
    return dir;
  }()};
  return folder.dir;
}

void BuiltinOnFile(benchmark::State& state, const char* name) {
  // This has to come before Function_Find, as the first SaveFolder() call is what registers the
  // built-ins.
  LoadSave_SetSavePrePend((SaveFolder() + "/").c_str());
  int32_t id = -1;
  if (!Function_Find(name, &id)) {
    state.SkipWithError("built-in not registered");
    return;
  }
  RValue arg, result;
  RValue* argv[] = {&arg};
  RValue_InitString(&arg, "big.bin");
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, &result, 1, id, argv);
    benchmark::DoNotOptimize(result);
  }
  if (std::string(RValue_GetCString(&result) ? RValue_GetCString(&result) : "").empty()) {
    state.SkipWithError("empty digest: file not found");
  }
  RValue_Free(&result);
  RValue_Free(&arg);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

void ToolOnFile(benchmark::State& state, const char* tool) {
  // Each iteration also pays for starting a shell and the tool, not just for hashing.
  const std::string command = std::string(tool) + " '" + SaveFolder() + "/big.bin' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("tool failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
}

void BM_Md5File(benchmark::State& state) { BuiltinOnFile(state, "md5_file"); }
void BM_Sha1File(benchmark::State& state) { BuiltinOnFile(state, "sha1_file"); }
void BM_Md5sumTool(benchmark::State& state) { ToolOnFile(state, "md5sum"); }
void BM_Sha1sumTool(benchmark::State& state) { ToolOnFile(state, "sha1sum"); }
// Wall-clock time is needed because this process's CPU time would leave out work done in the
// tools' child processes.
BENCHMARK(BM_Md5File)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5sumTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha1File)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sha1sumTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace platform_bench
