// Script values and the collector: the cost of assigning and releasing
// values of each managed kind, the longest collector step on large heaps
// against the step's time budget, and the walks over a value's nesting.
//
// The walks (BM_TextOf*, BM_WriteOf*): the text form string() and
// show_debug_message give, and the binary form game_save writes, of a chain
// of n arrays each inside the next ("Nested"), of n numbers in one array
// ("Wide") and of n structs each a member of the next ("NestedStructs").
// Each reports items per second, n per walk: a walk linear in the value's
// size keeps its rate as n grows, one that grows with n squared loses it in
// proportion. The same source builds against an older engine (it uses no
// newer call), so a run of each at the same n puts the two side by side;
// keep n where the older one still runs (its recursive walks overflowed the
// stack at about 13,000 arrays or 6,000 structs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "Buffer/Buffer_ValueBinary.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_ValueText.h"
#include "MemoryManager/MemoryManager.h"
#include "Timing/Timing.h"

#include "BenchRoots.h"

namespace value_bench {
namespace {

const bool s_initialised = (MemoryManager_Init(), Clock_Init(), true);

// The world the loader makes: a global object and a root container in the
// oldest generation.
void MakeWorld() {
  GC_FreeAll();
  Bench_MakeCollectorRoots();
}

RValue Number(double x) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, x);
  return v;
}

// Each iteration: `source` assigned into a variable that holds a number, and
// the copy released. Inlined into each benchmark, so that the loop is
// compiled with what the benchmark knows of its source, as when written out.
[[gnu::always_inline]] inline void AssignRelease(benchmark::State& state, RValue* source) {
  RValue target = Number(0);
  for (auto _ : state) {
    RValue_Assign(&target, source);
    benchmark::DoNotOptimize(target);
    RValue_FreeChecked(&target);
  }
}

// One assignment into a variable that holds a number, and its release.
void BM_AssignReleaseNumber(benchmark::State& state) {
  RValue source = Number(1.5);
  AssignRelease(state, &source);
}
BENCHMARK(BM_AssignReleaseNumber);

void BM_AssignReleaseString(benchmark::State& state) {
  RValue source;
  source.flags = 0;
  RValue_InitString(&source, "a string of some length");
  AssignRelease(state, &source);
  RValue_Free(&source);
}
BENCHMARK(BM_AssignReleaseString);

// Assigning a literal over a string: the old reference dropped, the new added.
void BM_OverwriteString(benchmark::State& state) {
  RValue a, b, target = Number(0);
  a.flags = b.flags = 0;
  RValue_InitConstString(&a, "first");
  RValue_InitConstString(&b, "second");
  for (auto _ : state) {
    RValue_Assign(&target, &a);
    RValue_Assign(&target, &b);
    benchmark::DoNotOptimize(target);
  }
  RValue_Free(&target);
  RValue_Free(&a);
  RValue_Free(&b);
}
BENCHMARK(BM_OverwriteString);

void BM_AssignReleaseArray(benchmark::State& state) {
  MakeWorld();
  RValue source = Number(0);
  RValue_InitArray(&source);
  AssignRelease(state, &source);
  GC_FreeAll();
}
BENCHMARK(BM_AssignReleaseArray);

// The same with an old container on the collector's container stack: every
// copy of the young array goes through the remembering write barrier.
void BM_AssignReleaseArrayIntoOldContainer(benchmark::State& state) {
  MakeWorld();
  RValue source = Number(0);
  RValue_InitArray(&source);
  GC_PushContainer(g_GlobalObject);
  AssignRelease(state, &source);
  GC_PopContainers(1);
  GC_FreeAll();
}
BENCHMARK(BM_AssignReleaseArrayIntoOldContainer);

void BM_AssignObject(benchmark::State& state) {
  MakeWorld();
  RValue source;
  source.flags = 0;
  RValue_InitStruct(&source);
  AssignRelease(state, &source);
  GC_FreeAll();
}
BENCHMARK(BM_AssignObject);

// A heap of n live structs (reachable from the global object through arrays
// of 1000) plus garbage made every frame; the collector runs one step per
// frame as the main loop does. Reports the longest step, the longest step that
// only marked (the budgeted part), and the mean.
void BM_GCStepOnHeap(benchmark::State& state) {
  const int64_t live = state.range(0);
  const bool thread = state.range(1) != 0;
  MakeWorld();
  GC_SetThreadSetting(thread);
  if (thread) GC_StartThread();
  GC_SetTargetFrameTime(100);

  RValue rows = Number(0);
  for (int64_t i = 0; i < live;) {
    RValue row = Number(0);
    for (int j = 0; j < 1000 && i < live; ++j, ++i) {
      RValue element;
      element.flags = 0;
      RValue_InitStruct(&element);
      Array_SetElement(&row, &element, nullptr, j);
    }
    Array_SetElement(&rows, &row, nullptr, static_cast<int32_t>(i / 1000));
    RValue_FreeChecked(&row);
  }
  RValue* slot = g_GlobalObject->FindOrAllocVarByName("rows");
  GC_PushContainer(g_GlobalObject);
  RValue_Assign(slot, &rows);
  GC_PopContainers(1);
  RValue_FreeChecked(&rows);

  // Warm: two complete collections first, so the heap has been promoted out
  // of the young generations and the mark stack has grown to the heap's size
  // (one-off reallocations of up to 16 MB). Cold: the steps start on the
  // freshly built, all-young heap.
  if (state.range(2) != 0) {
    GC_CollectAll();
    GC_CollectAll();
  }

  std::vector<int64_t> times;
  int64_t longestMarking = 0;  // steps that ended with the cycle still marking
  int64_t cycles = 0;
  const int64_t garbagePerFrame = std::max<int64_t>(100, live / 1000);
  for (auto _ : state) {
    for (int64_t g = 0; g < garbagePerFrame; ++g) TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    const int64_t start = Clock_GetMicroseconds();
    GC_Step(-1);
    const int64_t spent = Clock_GetMicroseconds() - start;
    times.push_back(spent);
    if (g_GCState == 1) longestMarking = std::max(longestMarking, spent);
    if (g_GCState == 0) ++cycles;
  }
  std::sort(times.begin(), times.end());
  int64_t total = 0;
  for (int64_t t : times) total += t;
  const auto at = [&times](double q) {
    return times.empty() ? 0.0 : static_cast<double>(times[static_cast<size_t>(q * static_cast<double>(times.size() - 1))]);
  };
  state.counters["longest_step_us"] = times.empty() ? 0.0 : static_cast<double>(times.back());
  state.counters["p99_step_us"] = at(0.99);
  state.counters["median_step_us"] = at(0.5);
  state.counters["longest_marking_step_us"] = static_cast<double>(longestMarking);
  state.counters["mean_step_us"] = times.empty() ? 0.0 : static_cast<double>(total) / static_cast<double>(times.size());
  state.counters["cycles"] = static_cast<double>(cycles);
  state.counters["objects"] = static_cast<double>(g_GCObjectTable.m_liveCount);
  GC_FreeAll();
  GC_SetThreadSetting(false);
}
BENCHMARK(BM_GCStepOnHeap)
    ->ArgNames({"live", "thread", "warm"})
    ->ArgsProduct({{100000, 1000000}, {0, 1}, {0, 1}})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// A complete collection of a heap of n live structs.
void BM_CollectAll(benchmark::State& state) {
  const int64_t live = state.range(0);
  MakeWorld();
  GC_SetThreadSetting(false);
  RValue rows = Number(0);
  for (int64_t i = 0; i < live;) {
    RValue row = Number(0);
    for (int j = 0; j < 1000 && i < live; ++j, ++i) {
      RValue element;
      element.flags = 0;
      RValue_InitStruct(&element);
      Array_SetElement(&row, &element, nullptr, j);
    }
    Array_SetElement(&rows, &row, nullptr, static_cast<int32_t>(i / 1000));
    RValue_FreeChecked(&row);
  }
  RValue* slot = g_GlobalObject->FindOrAllocVarByName("rows");
  RValue_Assign(slot, &rows);
  RValue_FreeChecked(&rows);
  for (auto _ : state) GC_CollectAll();
  GC_FreeAll();
}
BENCHMARK(BM_CollectAll)->Arg(100000)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Walks of deep and wide values.

// A value made for one benchmark and held by the global object (so the
// collector keeps it), let go when the benchmark ends.
class HeldValue {
 public:
  HeldValue() {
    MakeWorld();
    GC_SetEnabled(false);
    m_value = Number(0);
  }
  ~HeldValue() {
    RValue_FreeChecked(&m_value);
    GC_FreeAll();
    GC_SetEnabled(true);
  }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;

  RValue* get() { return &m_value; }

  // n arrays, each the only element of the next, around the number 1.
  void Nest(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      RValue outer = Number(0);
      Array_SetElement(&outer, &m_value, nullptr, 0);
      RValue_FreeChecked(&m_value);
      m_value = outer;
    }
    Hold();
  }
  // One array of n numbers.
  void Widen(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      RValue x = Number(double(i));
      Array_SetElement(&m_value, &x, nullptr, static_cast<int32_t>(i));
    }
    Hold();
  }
  // n plain structs, each the member "a" of the next, around the number 1.
  void NestStructs(int64_t n) {
    m_value = Number(1);
    for (int64_t i = 0; i < n; ++i) {
      RValue outer;
      outer.flags = 0;
      TGObjectBase* object = RValue_InitStruct(&outer);
      Struct_InitObject(&outer);
      GC_PushContainer(object);
      RValue_Assign(object->FindOrAllocVarByName("a"), &m_value);
      GC_PopContainers(1);
      RValue_FreeChecked(&m_value);
      m_value = outer;
    }
    Hold();
  }

 private:
  void Hold() { RValue_Assign(g_GlobalObject->FindOrAllocVarByName("held"), &m_value); }

  RValue m_value;
};

// The value's text, in a block that starts at 256 bytes as the string
// built-ins' does.
void TextWalk(benchmark::State& state, HeldValue* held) {
  for (auto _ : state) {
    size_t capacity = 256;
    char* start = static_cast<char*>(MemoryManager_Alloc(capacity, __FILE__, __LINE__, false));
    char* cursor = start;
    *start = 0;
    RValue_AppendText(&cursor, &start, &capacity, held->get());
    benchmark::DoNotOptimize(start);
    MemoryManager_Free(start);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The value's binary form into a grow buffer, as game_save writes a global.
void BinaryWalk(benchmark::State& state, HeldValue* held) {
  for (auto _ : state) {
    IBuffer buffer(0, eBuffer_Grow, 1);
    benchmark::DoNotOptimize(RValue_WriteToBuffer(held->get(), &buffer));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TextOfNested(benchmark::State& state) {
  HeldValue held;
  held.Nest(state.range(0));
  TextWalk(state, &held);
}
BENCHMARK(BM_TextOfNested)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_TextOfWide(benchmark::State& state) {
  HeldValue held;
  held.Widen(state.range(0));
  TextWalk(state, &held);
}
BENCHMARK(BM_TextOfWide)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_TextOfNestedStructs(benchmark::State& state) {
  HeldValue held;
  held.NestStructs(state.range(0));
  TextWalk(state, &held);
}
BENCHMARK(BM_TextOfNestedStructs)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

void BM_WriteOfNested(benchmark::State& state) {
  HeldValue held;
  held.Nest(state.range(0));
  BinaryWalk(state, &held);
}
BENCHMARK(BM_WriteOfNested)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_WriteOfWide(benchmark::State& state) {
  HeldValue held;
  held.Widen(state.range(0));
  BinaryWalk(state, &held);
}
BENCHMARK(BM_WriteOfWide)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace value_bench
