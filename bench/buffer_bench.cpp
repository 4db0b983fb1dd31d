// Typed buffer writes and reads, one value per call as scripts and the save
// code make them: time per value for u8, s32, f64 and string.
#include <benchmark/benchmark.h>

#include "Buffer/IBuffer.h"

namespace buffer_bench {
namespace {

constexpr int32_t kValues = 1024;

// Reports the time of one value ("per_value") beside the time of a pass.
void CountValues(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
  state.counters["per_value"] = benchmark::Counter(double(state.iterations()) * kValues,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One value of a data type: a number, or a short text for strings.
struct BenchValue {
  explicit BenchValue(int32_t type) {
    v.flags = 0;
    if (type == eBuffer_String) {
      RValue_InitString(&v, "player_name");
    } else {
      RValue_InitReal(&v, type == eBuffer_F64 ? 1234.5678 : 100.0);
    }
  }
  ~BenchValue() { RValue_Free(&v); }
  RValue v;
};

// Writes kValues values into a fixed buffer, from the start each pass.
void BM_BufferWrite(benchmark::State& state) {
  const int32_t type = int32_t(state.range(0));
  BenchValue value(type);
  Buffer_Standard buffer(kValues * 16, eBuffer_Fixed, 1);
  for (auto _ : state) {
    buffer.Seek(eBufferSeek_Start, 0);
    for (int32_t i = 0; i < kValues; ++i) benchmark::DoNotOptimize(buffer.Write(type, &value.v));
  }
  CountValues(state);
}

// Reads the values back, one per call.
void BM_BufferRead(benchmark::State& state) {
  const int32_t type = int32_t(state.range(0));
  BenchValue value(type);
  Buffer_Standard buffer(kValues * 16, eBuffer_Fixed, 1);
  for (int32_t i = 0; i < kValues; ++i) buffer.Write(type, &value.v);
  RValue out;
  out.flags = 0;
  RValue_InitUndefined(&out);
  for (auto _ : state) {
    buffer.Seek(eBufferSeek_Start, 0);
    for (int32_t i = 0; i < kValues; ++i) benchmark::DoNotOptimize(buffer.Read(type, &out));
  }
  RValue_Free(&out);
  CountValues(state);
}

// Appends to a grow buffer that starts empty each pass (growth included).
void BM_BufferGrowAppend(benchmark::State& state) {
  const int32_t type = int32_t(state.range(0));
  BenchValue value(type);
  for (auto _ : state) {
    Buffer_Standard buffer;
    for (int32_t i = 0; i < kValues; ++i) benchmark::DoNotOptimize(buffer.Write(type, &value.v));
  }
  CountValues(state);
}

void DataTypes(benchmark::internal::Benchmark* b) {
  b->ArgName("type");
  for (int32_t type : {eBuffer_U8, eBuffer_S32, eBuffer_F64, eBuffer_String}) b->Arg(type);
}

}  // namespace

BENCHMARK(BM_BufferWrite)->Apply(DataTypes);
BENCHMARK(BM_BufferRead)->Apply(DataTypes);
BENCHMARK(BM_BufferGrowAppend)->Apply(DataTypes);

}  // namespace buffer_bench
