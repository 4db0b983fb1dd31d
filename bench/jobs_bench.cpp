// Job manager throughput and latency.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "JobManager/JobManager.h"

namespace jobs_bench {
namespace {

// The manager and its worker threads are set up once, on the first call, and shared by the
// benchmarks below. Initialisation of function-local statics is thread-safe, so several benchmark
// threads may make that first call together.
JobManager& Manager() {
  static JobManager manager;
  static bool started = [] {
    // CORVID_BENCH_HW_THREADS stands in for the machine's hardware threads.
    const char* threads = std::getenv("CORVID_BENCH_HW_THREADS");
    // An unset variable passes 0, and so does text that is not a number, since atoi returns 0 for
    // it.
    manager.Init(threads ? std::atoi(threads) : 0);
    manager.StartThreads();
    return true;
  }();
  (void)started;
  return manager;
}

void Increment(void* counter) { static_cast<std::atomic<int64_t>*>(counter)->fetch_add(1, std::memory_order_relaxed); }

// A steady clock never steps back, so a time read on a worker can be subtracted from one read on
// the submitter.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A batch of empty jobs under one token, submitted from one thread and waited for.
static void BM_SubmitAndComplete(benchmark::State& state) {
  JobManager& manager = Manager();
  const int64_t batch = state.range(0);
  // Jobs hold a pointer to this stack counter, so each iteration has to wait for its batch before
  // the function can return.
  std::atomic<int64_t> counter{0};
  for (auto _ : state) {
    const int32_t token = manager.CreateTaskToken();
    for (int64_t i = 0; i < batch; ++i) manager.AddJob(Increment, i, &counter, token);
    manager.ReleaseTaskToken(token);
    manager.WaitForTaskToken(token);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["workers"] = manager.GetWorkerCount();
}
// Real time, because the jobs run on workers whose CPU time the submitting thread's own clock
// would miss.
BENCHMARK(BM_SubmitAndComplete)->Arg(1)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

// The same with several submitting threads at once.
static void BM_SubmitAndCompleteManyProducers(benchmark::State& state) {
  // Each benchmark thread runs this whole function with its own counter and token; only the
  // manager is contended. The library sums the items of the threads.
  JobManager& manager = Manager();
  constexpr int64_t kBatch = 1024;
  std::atomic<int64_t> counter{0};
  for (auto _ : state) {
    const int32_t token = manager.CreateTaskToken();
    for (int64_t i = 0; i < kBatch; ++i) manager.AddJob(Increment, i, &counter, token);
    manager.ReleaseTaskToken(token);
    manager.WaitForTaskToken(token);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SubmitAndCompleteManyProducers)->Threads(2)->Threads(4)->UseRealTime();

// Submit cost alone: jobs queued on the main-thread queue, then served.
static void BM_MainThreadSubmitAndRun(benchmark::State& state) {
  JobManager& manager = Manager();
  const int64_t batch = state.range(0);
  std::atomic<int64_t> counter{0};
  for (auto _ : state) {
    // No token and no wait: this same thread serves the queue on the next line, so queuing and
    // running are both timed.
    for (int64_t i = 0; i < batch; ++i) manager.AddJob(Increment, i, &counter, -1, nullptr, 0, true);
    manager.RunMainThreadJobs(INT64_MAX / 2);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_MainThreadSubmitAndRun)->Arg(1024);

// Time from AddJob to the job starting on an otherwise idle worker, and to
// the submitter seeing it done.
static void BM_JobLatency(benchmark::State& state) {
  JobManager& manager = Manager();
  struct Probe {
    std::atomic<int64_t> startedNs{0};
    std::atomic<bool> done{false};
  } probe;
  std::vector<int64_t> startLatencies;
  // Reserved up front, and samples stop once the capacity is reached, so push_back never
  // reallocates in the timed loop. The percentiles of a very long run cover its first million or
  // so jobs.
  startLatencies.reserve(1 << 20);
  for (auto _ : state) {
    // Must be cleared before AddJob, or the spin below would end on the previous job's flag and
    // read its old start time.
    probe.done.store(false, std::memory_order_relaxed);
    const int64_t submitted = NowNs();
    manager.AddJob(
        [](void* data) {
          auto* p = static_cast<Probe*>(data);
          p->startedNs.store(NowNs(), std::memory_order_relaxed);
          // Release pairs with the acquire in the spin, which makes the relaxed startedNs visible
          // once done reads true.
          p->done.store(true, std::memory_order_release);
        },
        0, &probe);
    while (!probe.done.load(std::memory_order_acquire)) {
    }
    if (startLatencies.size() < startLatencies.capacity())
      startLatencies.push_back(probe.startedNs.load(std::memory_order_relaxed) - submitted);
  }
  std::sort(startLatencies.begin(), startLatencies.end());
  if (!startLatencies.empty()) {
    // With 1000 sorted samples, p50 is index 500 and p99 index 990; dividing by 1000 turns
    // nanoseconds into microseconds.
    state.counters["start_p50_us"] = static_cast<double>(startLatencies[startLatencies.size() / 2]) / 1000.0;
    state.counters["start_p99_us"] = static_cast<double>(startLatencies[startLatencies.size() * 99 / 100]) / 1000.0;
    state.counters["start_max_us"] = static_cast<double>(startLatencies.back()) / 1000.0;
  }
}
BENCHMARK(BM_JobLatency)->UseRealTime();

// Latency when the submitter pauses between jobs, so the worker has gone idle.
static void BM_JobLatencyFromIdle(benchmark::State& state) {
  JobManager& manager = Manager();
  std::atomic<int64_t> startedNs{0};
  std::vector<int64_t> latencies;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t pauseUntil = NowNs() + 2000000;  // 2 ms: every worker is waiting
    while (NowNs() < pauseUntil) {
    }
    // 0 means not started yet, so one atomic serves as both flag and timestamp.
    startedNs.store(0, std::memory_order_relaxed);
    state.ResumeTiming();
    // Taken after ResumeTiming, so the cost of restarting the timer stays out of the latency.
    const int64_t submitted = NowNs();
    manager.AddJob([](void* data) { static_cast<std::atomic<int64_t>*>(data)->store(NowNs(), std::memory_order_release); },
                   0, &startedNs);
    int64_t started;
    while ((started = startedNs.load(std::memory_order_acquire)) == 0) {
    }
    latencies.push_back(started - submitted);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["start_p50_us"] = static_cast<double>(latencies[latencies.size() / 2]) / 1000.0;
    state.counters["start_p99_us"] = static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000.0;
  }
}
// The count is fixed because the untimed pauses still take real time: 300 of them add 0.6 s.
BENCHMARK(BM_JobLatencyFromIdle)->Iterations(300)->UseRealTime();

// A chain of jobs each depending on the previous one's token.
static void BM_DependencyChain(benchmark::State& state) {
  JobManager& manager = Manager();
  constexpr int kLength = 64;
  std::atomic<int64_t> counter{0};
  for (auto _ : state) {
    int32_t previous = -1;
    int32_t tokens[kLength];
    for (int i = 0; i < kLength; ++i) {
      tokens[i] = manager.CreateTaskToken();
      // Job 0 has no dependency; job i names the token of job i - 1. AddJob has to read the
      // dependency before it returns, as previous is overwritten next.
      manager.AddJob(Increment, i, &counter, tokens[i], previous >= 0 ? &previous : nullptr, previous >= 0 ? 1 : 0);
      previous = tokens[i];
    }
    for (int i = 0; i < kLength; ++i) manager.ReleaseTaskToken(tokens[i]);
    // The last job comes after all the others, so waiting for its token covers the chain.
    manager.WaitForTaskToken(tokens[kLength - 1]);
  }
  state.SetItemsProcessed(state.iterations() * kLength);
}
BENCHMARK(BM_DependencyChain)->UseRealTime();

// A batch without a token: completion is counted instead, so the token
// lock's share of the cost shows against BM_SubmitAndComplete.
static void BM_SubmitAndCompleteNoToken(benchmark::State& state) {
  JobManager& manager = Manager();
  const int64_t batch = state.range(0);
  std::atomic<int64_t> counter{0};
  int64_t expected = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) manager.AddJob(Increment, i, &counter);
    // The counter is never reset, so the target grows: with a batch of 1024, the third iteration
    // waits for 3072.
    expected += batch;
    while (counter.load(std::memory_order_acquire) < expected) {
    }
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_SubmitAndCompleteNoToken)->Arg(1024)->Arg(16384)->UseRealTime();

}  // namespace jobs_bench
