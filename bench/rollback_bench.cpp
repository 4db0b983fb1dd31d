// The rollback saved state beside json-c, same run: 1,000 managed instances
// of 10 variables each (numbers and texts, as game state mostly is).
//
// Cases:
// - RollbackWrite: the instance section written (every saved frame does it).
// - JsonWrite: json-c serialising the same values (an object per instance).
// - RollbackRead: the section read back into instances outside every room
//   (the read path loads share), and freed.
// - RollbackLoad: the section read back into the room's instances (a
//   rollback's load).
// - JsonParse: json-c parsing that text, and freeing it.
// - RollbackCompareEqual: two equal states compared (the sync test's report),
//   to be set beside one RollbackLoad.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_GC.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Rollback/Rollback_SavedState.h"

#include "BenchObjects.h"

namespace rollback_bench {
namespace {

constexpr int kInstances = 1000;
// With the i % 3 == 2 rule in World, ten variables make seven numbers and three texts (v2, v5, v8)
// per instance, so 3,000 texts in the whole state.
constexpr int kVariables = 10;

// Builds the room that each case here measures and takes it down again. The instances are raw
// pointers held both here and in the room's active list; the destructor body frees them while
// m_room, a member, still exists.
class World {
 public:
  World() {
    g_GCActive = true;
    ObjectChunkFields f;
    f.add("o_bench").managed = true;
    LoadBenchObjects(&m_image, f);
    Run_Room = &m_room;
    for (int i = 0; i < kVariables; ++i) names.push_back("v" + std::to_string(i));
    for (int k = 0; k < kInstances; ++k) {
      // Ids run from 100000 to 100999, so no two instances share one.
      auto* instance = new CInstance(float(k), float(k * 2), 100000 + k, 0, true);
      m_room.m_Active.Append(instance);
      for (int i = 0; i < kVariables; ++i) {
        if (i % 3 == 2) {
          instance->SetPropString(names[size_t(i)].c_str(), ("text" + std::to_string(k)).c_str(), 0);
        } else {
          // Values differ between instances: instance 4 gets v0 = 2.0, v1 = 3.0 and the text
          // "text4" in v2.
          instance->SetPropReal(names[size_t(i)].c_str(), k * 0.5 + i, 0);
        }
      }
      instances.push_back(instance);
    }
  }
  // Each instance leaves the active list before it is freed, so the list never holds a dead
  // pointer. Run_Room is cleared because m_room goes away with this object.
  ~World() {
    for (CInstance* instance : instances) {
      m_room.m_Active.Remove(instance);
      instance->FreeNow();
    }
    Run_Room = nullptr;
    Object_FreeAll();
  }
  // The whole image: frame, room, section, a random state.
  std::vector<uint8_t> Image() {
    IBuffer buffer(1 << 16, eBuffer_Grow, 1);
    const uint64_t frame = 1;
    const int32_t room = 0;
    // The header is 8 bytes of frame and 4 of room, so the instance section starts at offset 12,
    // where BM_RollbackRead seeks.
    buffer.WriteBlock(eBuffer_U8, &frame, 8);
    buffer.WriteBlock(eBuffer_U8, &room, 4);
    int32_t* list = nullptr;
    int32_t bytes = 0;
    int32_t count = 0;
    Rollback_SaveInstances(&buffer, &list, &bytes, &count);
    // The save hands its list over to the caller, who must delete[] it; the image needs only the
    // bytes.
    delete[] list;
    // The write position, not the buffer's capacity, marks the end of the data.
    std::vector<uint8_t> image(buffer.GetData(), buffer.GetData() + buffer.GetPosition());
    // resize fills the random state with zeros.
    image.resize(image.size() + kRollbackRandomStateBytes);
    return image;
  }

  std::vector<std::string> names;
  std::vector<CInstance*> instances;

 private:
  GameImage m_image;
  CRoom m_room;
};

void BM_RollbackWrite(benchmark::State& state) {
  World world;
  IBuffer buffer(1 << 20, eBuffer_Grow, 1);
  for (auto _ : state) {
    // Rewinding makes each round overwrite the last one. Without it the buffer would keep growing,
    // and "bytes" would report the sum of all rounds instead of one section.
    buffer.Seek(eBufferSeek_Start, 0);
    int32_t* list = nullptr;
    int32_t bytes = 0;
    int32_t count = 0;
    Rollback_SaveInstances(&buffer, &list, &bytes, &count);
    delete[] list;
  }
  state.counters["bytes"] = buffer.GetPosition();
}
BENCHMARK(BM_RollbackWrite)->Unit(benchmark::kMicrosecond);

// Returns a tree the caller owns: the array owns its objects and they own their values, so one
// json_object_put on the result frees everything.
json_object* JsonOf(World& world) {
  json_object* all = json_object_new_array();
  for (CInstance* instance : world.instances) {
    json_object* o = json_object_new_object();
    for (const std::string& name : world.names) {
      const RValue* v = instance->FindOwnVar(Variable_FindInstanceName(name.c_str()));
      json_object_object_add(o, name.c_str(),
                             RValue_GetKind(v) == VALUE_STRING ? json_object_new_string(RValue_GetCString(v))
                                                               : json_object_new_double(v->val));
    }
    json_object_array_add(all, o);
  }
  return all;
}

void BM_JsonWrite(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    // The tree is rebuilt every round, so the variable lookups and json-c's allocations are timed
    // along with the serialising.
    json_object* all = JsonOf(world);
    // The text belongs to the tree and dies with it, so it needs no free of its own.
    benchmark::DoNotOptimize(json_object_to_json_string_ext(all, JSON_C_TO_STRING_PLAIN));
    json_object_put(all);
  }
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMicrosecond);

void BM_RollbackRead(benchmark::State& state) {
  World world;
  const std::vector<uint8_t> image = world.Image();
  IBuffer buffer(int32_t(image.size()), eBuffer_Fixed, 1);
  std::memcpy(buffer.GetData(), image.data(), image.size());
  for (auto _ : state) {
    buffer.Seek(eBufferSeek_Start, 12);
    std::vector<CInstance*> read;
    Rollback_ReadInstancesDetached(&buffer, &read);
    Rollback_FreeDetached(&read);
  }
}
BENCHMARK(BM_RollbackRead)->Unit(benchmark::kMicrosecond);

void BM_RollbackLoad(benchmark::State& state) {
  World world;
  IBuffer saved(1 << 20, eBuffer_Grow, 1);
  int32_t* list = nullptr;
  int32_t bytes = 0;
  int32_t count = 0;
  Rollback_SaveInstances(&saved, &list, &bytes, &count);
  // Holds the bare section without the 12-byte header, hence the seek to 0 below. The list from
  // the save is kept until the loop ends, since every load takes it.
  IBuffer buffer(saved.GetPosition(), eBuffer_Fixed, 1);
  std::memcpy(buffer.GetData(), saved.GetData(), size_t(saved.GetPosition()));
  for (auto _ : state) {
    buffer.Seek(eBufferSeek_Start, 0);
    Rollback_LoadInstances(&buffer, list);
  }
  delete[] list;
}
BENCHMARK(BM_RollbackLoad)->Unit(benchmark::kMicrosecond);

void BM_JsonParse(benchmark::State& state) {
  World world;
  json_object* all = JsonOf(world);
  // Copied into a string because json-c's own text is released with the tree on the next line.
  const std::string text = json_object_to_json_string_ext(all, JSON_C_TO_STRING_PLAIN);
  json_object_put(all);
  for (auto _ : state) json_object_put(json_tokener_parse(text.c_str()));
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMicrosecond);

void BM_RollbackCompareEqual(benchmark::State& state) {
  World world;
  const std::vector<uint8_t> image = world.Image();
  static DummyConsole quiet;
  tagIConsole* debug = g_pDebugConsole;
  // Whatever the comparison writes to the debug console goes to the dummy while timing; the
  // previous console is put back after the loop.
  g_pDebugConsole = &quiet;
  for (auto _ : state) {
    Rollback::StateDiff diff;
    // Both sides are the same block, so the states are equal by construction.
    diff.Compare(image.data(), int32_t(image.size()), image.data(), int32_t(image.size()));
  }
  g_pDebugConsole = debug;
}
BENCHMARK(BM_RollbackCompareEqual)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace rollback_bench
