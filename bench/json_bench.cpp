// json_encode and json_decode of a 10,000-entry map against json-c alone
// (the same members built and printed, or the same text parsed and walked):
// the reference shows what the conversion to and from containers adds.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "Support/Support_Data_Structures.h"
#include "Support/Support_Json.h"

namespace json_bench {
namespace {

constexpr int kEntries = 10000;

std::string KeyOf(int i) { return "key" + std::to_string(i); }

// Half the values numbers, half strings, as a save file holds.
int32_t MakeMap() {
  const int32_t index = DsMap_Create();
  CDS_Map* map = DsMap_Get(index);
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = KeyOf(i);
    if (i % 2) {
      map->AddKeyValue(key.c_str(), 0, ("text" + std::to_string(i)).c_str());
    } else {
      map->AddKeyValue(key.c_str(), i * 0.5, nullptr);
    }
  }
  return index;
}

json_object* MakeObject() {
  json_object* object = json_object_new_object();
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = KeyOf(i);
    json_object* value = i % 2 ? json_object_new_string(("text" + std::to_string(i)).c_str())
                               : json_object_new_double(i * 0.5);
    json_object_object_add(object, key.c_str(), value);
  }
  return object;
}

void BM_JsonEncodeMap(benchmark::State& state) {
  const int32_t map = MakeMap();
  std::string text;
  for (auto _ : state) {
    DsMap_ToJsonText(map, &text, false, false);
    benchmark::DoNotOptimize(text.data());
  }
  DsMap_Destroy(map);
  state.SetItemsProcessed(state.iterations() * kEntries);
}

// The reference keeps the keys and values ready, as the map does.
void BM_JsoncBuildAndPrint(benchmark::State& state) {
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  for (int i = 0; i < kEntries; ++i) {
    keys.push_back(KeyOf(i));
    texts.push_back("text" + std::to_string(i));
  }
  std::string text;
  for (auto _ : state) {
    json_object* object = json_object_new_object();
    for (int i = 0; i < kEntries; ++i) {
      json_object* value =
          i % 2 ? json_object_new_string(texts[size_t(i)].c_str()) : json_object_new_double(i * 0.5);
      json_object_object_add(object, keys[size_t(i)].c_str(), value);
    }
    text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
    json_object_put(object);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

std::string SampleText() {
  json_object* object = MakeObject();
  std::string text = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
  json_object_put(object);
  return text;
}

void BM_JsonDecodeMap(benchmark::State& state) {
  const std::string text = SampleText();
  for (auto _ : state) {
    const int32_t map = DsMap_FromAnyJsonText(text.c_str());
    benchmark::DoNotOptimize(map);
    DsMap_Destroy(map);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

// The reference parses and reads every member once.
void BM_JsoncParseAndWalk(benchmark::State& state) {
  const std::string text = SampleText();
  for (auto _ : state) {
    json_object* object = json_tokener_parse(text.c_str());
    double sum = 0;
    json_object_object_foreach(object, key, value) {
      sum += key[0];
      sum += json_object_get_type(value) == json_type_string ? json_object_get_string_len(value)
                                                              : json_object_get_double(value);
    }
    json_object_put(object);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_JsonEncodeMap);
BENCHMARK(BM_JsoncBuildAndPrint);
BENCHMARK(BM_JsonDecodeMap);
BENCHMARK(BM_JsoncParseAndWalk);

}  // namespace
}  // namespace json_bench
