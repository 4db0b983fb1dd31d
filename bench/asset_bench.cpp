// asset_get_index of a name that matches nothing, over 2,000 objects and
// 2,000 rooms (every kind's table asked in turn), beside its baseline: a plain
// strcmp scan of the same 4,000 names.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Families.h"
#include "Object/Object_Class.h"
#include "Room/Room_Main.h"

namespace asset_bench {
namespace {

constexpr int kCount = 2000;
const char* const kMiss = "o_player_missing";

struct Assets {
  std::vector<std::string> names;  // the objects' and the rooms' names
  int32_t builtin = -1;
  Assets() {
    Object_InitTable();
    for (int i = 0; i < kCount; ++i) {
      auto* o = new CObject(i);
      o->SetName(("o_object_" + std::to_string(i)).c_str());
      Object_Table->Insert(i, o);
      names.push_back(o->GetName());
    }
    g_ObjectCount = kCount;
    Room_ResetTable();
    for (int i = 0; i < kCount; ++i) names.push_back(Room_GetName(Room_Add()));
    Function_Free();
    Resource_RegisterFunctions();
    Function_Find("asset_get_index", &builtin);
  }
};
Assets& Fixture() {
  static Assets assets;
  return assets;
}

void BM_AssetGetIndexMiss(benchmark::State& state) {
  Assets& a = Fixture();
  RValue name;
  RValue_InitString(&name, kMiss);
  RValue* argv[] = {&name};
  RValue result;
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    Function_CallByIndex(nullptr, nullptr, &result, 1, a.builtin, argv);
    benchmark::DoNotOptimize(result.val);
  }
  RValue_Free(&name);
}
BENCHMARK(BM_AssetGetIndexMiss);

// The baseline: the same names compared one by one.
void BM_AssetNamesStrcmpScan(benchmark::State& state) {
  Assets& a = Fixture();
  std::vector<const char*> names;
  for (const std::string& n : a.names) names.push_back(n.c_str());
  for (auto _ : state) {
    int found = -1;
    for (size_t i = 0; i < names.size(); ++i) {
      if (std::strcmp(names[i], kMiss) == 0) {
        found = int(i);
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_AssetNamesStrcmpScan);

}  // namespace
}  // namespace asset_bench
