// ds_map insert and find, and ds_list append, against std::unordered_map and
// std::vector as a reference line. The map has its fixed 256 buckets, so its
// lookups grow linearly with entries per bucket; the reference shows the cost
// of that choice (kept for the persisted iteration order).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "Code/Code_Function.h"
#include "Function/Function_Families.h"
#include "Support/Support_Data_Structures.h"

namespace ds_bench {
namespace {

// Returns a plain number by value. Callers in these benchmarks drop such values without
// RValue_Free.
RValue Number(double x) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, x);
  return v;
}

// Builds "key0" to "key<n-1>", all distinct, so a map filled from them gets n different keys. The
// caller owns the strings and hands the vector to FreeAll when done.
std::vector<RValue> StringKeys(int n) {
  std::vector<RValue> keys(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    keys[size_t(i)].flags = 0;
    RValue_InitString(&keys[size_t(i)], ("key" + std::to_string(i)).c_str());
  }
  return keys;
}

// Frees what the elements hold but leaves them in the vector, so the values must not be read
// afterwards.
void FreeAll(std::vector<RValue>& values) {
  for (RValue& v : values) RValue_Free(&v);
}

// The map is made and destroyed inside the timed loop, so each iteration starts empty and pays for
// setup and teardown as well as n inserts.
void BM_DsMapInsertNumbers(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    CDS_Map m;
    for (int i = 0; i < n; ++i) {
      const RValue k = Number(i);
      m.Add(&k, &k);
    }
    benchmark::DoNotOptimize(m.Size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdMapInsertNumbers(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    std::unordered_map<double, double> m;
    // No reserve beforehand, so the reference pays for its rehashing as it grows.
    for (int i = 0; i < n; ++i) m.emplace(double(i), double(i));
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The map is filled once before timing. Each pass looks up the same n keys it was filled with, so
// every search is for a key that was added.
void BM_DsMapFindStrings(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<RValue> keys = StringKeys(n);
  CDS_Map m;
  for (const RValue& k : keys) m.Add(&k, &k);
  for (auto _ : state) {
    for (const RValue& k : keys) benchmark::DoNotOptimize(m.Find(&k));
  }
  state.SetItemsProcessed(state.iterations() * n);
  // The map is emptied before the keys are freed, so no entry outlives the strings it was added
  // from.
  m.Clear();
  FreeAll(keys);
}

void BM_StdMapFindStrings(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<std::string> keys;
  std::unordered_map<std::string, int> m;
  for (int i = 0; i < n; ++i) {
    keys.push_back("key" + std::to_string(i));
    m.emplace(keys.back(), i);
  }
  for (auto _ : state) {
    // The std::string keys already exist, so no string is built inside the timed loop.
    for (const std::string& k : keys) benchmark::DoNotOptimize(m.find(k));
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_DsListAppend(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    CDS_List l;
    for (int i = 0; i < n; ++i) {
      const RValue v = Number(i);
      l.Add(&v);
    }
    benchmark::DoNotOptimize(l.Size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdVectorAppend(benchmark::State& state) {
  const int n = int(state.range(0));
  for (auto _ : state) {
    std::vector<RValue> v;
    // Builds each value with Number inside the loop, as the ds_list case does, so that cost falls
    // on both sides.
    for (int i = 0; i < n; ++i) v.push_back(Number(i));
    benchmark::DoNotOptimize(v.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// ds_map_find_value as compiled code calls it (registry by index, handle and
// key arguments, result copied out) against CDS_Map::Find on the same map:
// the built-in layer's cost over the lookup itself.
struct FindFixture {
  std::vector<RValue> keys;
  int32_t index = -1;
  // Pairs "key<i>" with the number i, for example "key7" with 7.
  explicit FindFixture(int n) : keys(StringKeys(n)) {
    index = DsMap_Create();
    CDS_Map* m = DsMap_Get(index);
    for (int i = 0; i < n; ++i) {
      const RValue v = Number(i);
      m->Add(&keys[size_t(i)], &v);
    }
  }
  // The map goes first, while the key strings are still valid.
  ~FindFixture() {
    DsMap_Destroy(index);
    FreeAll(keys);
  }
};

void BM_DsMapFindValueBuiltin(benchmark::State& state) {
  // The runner's game thread takes DsMutex by the favoured path; this thread
  // stands for it.
  DsMutex_FavourThisThread();
  Function_Free();
  DataStructures_RegisterFunctions();
  int32_t id = -1;
  // The name is resolved once, outside the timing. The loop calls by index only.
  Function_Find("ds_map_find_value", &id);
  FindFixture f(int(state.range(0)));
  RValue args[2];
  Ds_MakeHandle(&args[0], REFTYPE_DS_MAP, f.index);
  args[0].flags = 0;
  RValue* argv[2] = {&args[0], &args[1]};
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  for (auto _ : state) {
    for (const RValue& k : f.keys) {
      // args[1] only borrows the key: f.keys keeps ownership, and the args are not freed here.
      args[1] = k;
      Function_CallByIndex(nullptr, nullptr, &result, 2, id, argv);
      benchmark::DoNotOptimize(result.val);
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(f.keys.size()));
  RValue_Free(&result);
  // f is destroyed after this, when the function returns. Its destructor calls the map functions
  // directly, not through the registry.
  Function_Free();
}

void BM_DsMapFindDirect(benchmark::State& state) {
  FindFixture f(int(state.range(0)));
  // The handle is resolved once, so the loop times the lookup alone.
  CDS_Map* m = DsMap_Get(f.index);
  for (auto _ : state) {
    // The result is dereferenced without a null check, which relies on the fixture having inserted
    // every key.
    for (const RValue& k : f.keys) benchmark::DoNotOptimize(m->Find(&k)->m_value.val);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(f.keys.size()));
}

}  // namespace

// This and the next case use the same sizes, so their times per item can be subtracted to give the
// built-in layer's cost.
BENCHMARK(BM_DsMapFindValueBuiltin)->Arg(100)->Arg(1000);
BENCHMARK(BM_DsMapFindDirect)->Arg(100)->Arg(1000);
// With 256 buckets evenly filled, these sizes give under 1, about 4 and about 39 entries per
// bucket.
BENCHMARK(BM_DsMapInsertNumbers)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_StdMapInsertNumbers)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_DsMapFindStrings)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_StdMapFindStrings)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_DsListAppend)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdVectorAppend)->Arg(1000)->Arg(100000);

}  // namespace ds_bench
