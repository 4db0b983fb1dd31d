// An evaluation node's property read the way compiled scripts read a struct
// member (Variable_GetFromObject by variable id): the node's "posx" comes
// from its class prototype's accessor, beside the same read of a plain
// struct's own member "posx" (target: the accessor within 2 times the plain
// member).
//
//   build/bench/corvid_bench --benchmark_filter='BM_(NodePropertyRead|StructMemberRead)'
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Eval.h"

namespace sequence_face_bench {
namespace {

// The node and the struct, made once and kept in the collector's root.
struct Objects {
  TrackEvalNode* node = nullptr;
  TGObjectBase* plain = nullptr;
  int32_t posx = -1;

  Objects() {
    const bool saved = g_GCActive;
    g_GCActive = false;
    posx = Variable_FindOrAddInstanceName("posx");
    node = new TrackEvalNode();
    TrackEvalNode_InitProperties(node);
    node->m_values.posx = 12.5f;
    RValue v;
    v.flags = 0;
    plain = RValue_InitStruct(&v);
    Struct_InitObject(&v);
    RValue x;
    x.flags = 0;
    RValue_InitReal(&x, 12.5);
    Variable_SetOnObject(plain, posx, ARRAY_INDEX_NO_INDEX, &x);
    g_GCActive = saved;
    GC_AddToRoot(node);
    GC_AddToRoot(plain);
  }
};

Objects& Made() {
  static Objects objects;
  return objects;
}

void ReadMember(benchmark::State& state, TGObjectBase* object, int32_t id) {
  RValue out;
  out.flags = 0;
  RValue_InitUnset(&out);
  const bool saved = g_GCActive;
  g_GCActive = false;
  for (auto _ : state) {
    RValue_InitUnset(&out);
    Variable_GetFromObject(object, id, ARRAY_INDEX_NO_INDEX, &out, false, false);
    // A copy: the sink's register constraint must not meet the union.
    double read = out.val;
    benchmark::DoNotOptimize(read);
  }
  g_GCActive = saved;
  if (state.iterations() > 0 && out.val != 12.5) state.SkipWithError("the read did not give the stored value");
}

void BM_NodePropertyRead(benchmark::State& state) { ReadMember(state, Made().node, Made().posx); }
BENCHMARK(BM_NodePropertyRead);

// The baseline: a plain struct's own member, read the same way.
void BM_StructMemberRead(benchmark::State& state) { ReadMember(state, Made().plain, Made().posx); }
BENCHMARK(BM_StructMemberRead);

}  // namespace
}  // namespace sequence_face_bench
