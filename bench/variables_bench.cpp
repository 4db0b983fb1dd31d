// Built-in variables on the path compiled scripts take: reading and writing
// an instance's x through the variable id (Variable_GetFromObject /
// Variable_SetOnObject, which call the table's accessor), beside the same
// operations on an ordinary instance variable (the property store) and the
// plain field access the accessor wraps.
#include <benchmark/benchmark.h>

#include "Code/Code_GC.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Variable/Variable_BuiltIn.h"

#include "BenchObjects.h"

namespace variables_bench {
namespace {

// One instance of one object in a current room, the built-in table
// registered, and an ordinary instance variable "hp" set to 3.
class World {
 public:
  World() {
    g_GCActive = true;
    ObjectChunkFields f;
    f.add("o_bench");
    LoadBenchObjects(&m_image, f);
    Run_Room = &m_room;
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Init();
    Variable_FreeNameTables();
    Variable_InitNameTables(0, 0);
    hp = Variable_FindOrAddInstanceName("hp");
    instance = new CInstance(0, 0, 100000, 0, true);
    m_room.m_Active.Append(instance);
    RValue v;
    v.flags = 0;
    RValue_InitReal(&v, 3);
    Variable_SetOnObject(instance, hp, ARRAY_INDEX_NO_INDEX, &v);
  }
  ~World() {
    m_room.m_Active.Remove(instance);
    delete instance;
    Run_Room = nullptr;
    Variable_FreeNameTables();
    Variable_BuiltIn_Free();
    Object_FreeAll();
  }

  CInstance* instance = nullptr;
  int32_t hp = -1;

 private:
  GameImage m_image;
  CRoom m_room;
};

void BM_ReadBuiltinX(benchmark::State& state) {
  World world;
  RValue out;
  out.flags = 0;
  for (auto _ : state) {
    RValue_InitUnset(&out);
    Variable_GetFromObject(world.instance, 0, ARRAY_INDEX_NO_INDEX, &out, false, false);
    benchmark::DoNotOptimize(out.val);
  }
}
BENCHMARK(BM_ReadBuiltinX);

void BM_ReadInstanceVariable(benchmark::State& state) {
  World world;
  RValue out;
  out.flags = 0;
  for (auto _ : state) {
    RValue_InitUnset(&out);
    Variable_GetFromObject(world.instance, world.hp, ARRAY_INDEX_NO_INDEX, &out, false, false);
    benchmark::DoNotOptimize(out.val);
  }
}
BENCHMARK(BM_ReadInstanceVariable);

void BM_ReadFieldDirectly(benchmark::State& state) {
  World world;
  for (auto _ : state) {
    CInstance* volatile inst = world.instance;
    benchmark::DoNotOptimize(static_cast<double>(inst->x));
  }
}
BENCHMARK(BM_ReadFieldDirectly);

void BM_WriteBuiltinX(benchmark::State& state) {
  World world;
  RValue v;
  v.flags = 0;
  double x = 0;
  for (auto _ : state) {
    RValue_InitReal(&v, x);
    x += 1;
    Variable_SetOnObject(world.instance, 0, ARRAY_INDEX_NO_INDEX, &v);
  }
  benchmark::DoNotOptimize(world.instance->x);
}
BENCHMARK(BM_WriteBuiltinX);

void BM_WriteInstanceVariable(benchmark::State& state) {
  World world;
  RValue v;
  v.flags = 0;
  double x = 0;
  for (auto _ : state) {
    RValue_InitReal(&v, x);
    x += 1;
    Variable_SetOnObject(world.instance, world.hp, ARRAY_INDEX_NO_INDEX, &v);
  }
}
BENCHMARK(BM_WriteInstanceVariable);

}  // namespace

}  // namespace variables_bench
