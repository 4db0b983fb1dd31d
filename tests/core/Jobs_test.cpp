// Job manager and thread wrapper: worker count, queues, task tokens, the
// main-thread queue, waiting and shutdown.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_Console.h"
#include "JobManager/JobManager.h"
#include "Thread/Thread.h"
#include "Timing/ManualClock.h"
#include "support/CaptureConsoles.h"
#include "support/TestPatience.h"

namespace {

// Collects what runtime errors print while it is installed.
class ErrorCapture final : public TextConsole {
 public:
  // Takes the place of the global console and puts the old one back on destruction, so captures
  // must end in reverse order of their start. The tests declare it before the JobManager, which
  // means that it is still installed while the manager shuts down.
  ErrorCapture() : m_previous(g_pOutputConsole) { g_pOutputConsole = this; }
  ~ErrorCapture() override { g_pOutputConsole = m_previous; }
  // Returns a copy made under the lock, because a worker may be adding a line at the same moment.
  std::string Text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return text;
  }
  // Counts in a copy, so the lock is not held during the search. An empty result means that the
  // message was never printed, which the tests tell apart from printing it twice.
  int Count(const std::string& what) {
    const std::string text = Text();
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

 protected:
  // Jobs report from their own threads.
  void Add(const char* line) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    TextConsole::Add(line);
  }

 private:
  tagIConsole* m_previous;
  std::mutex m_mutex;
};

// The job most tests queue: its argument is a counter. It is atomic because several workers may
// run it at the same time.
void Increment(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1, std::memory_order_relaxed); }

// Main-thread jobs that note the order they ran in.
struct OrderLog {
  // These vectors have no lock, so RecordOrder may only be used for jobs that all run on one
  // thread, as those of the main-thread queue do.
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  // When set, each job moves this clock forward by costMicroseconds, so that it seems to take
  // exactly that long without any real waiting.
  ManualClock* clock = nullptr;
  int64_t costMicroseconds = 0;
};
struct OrderedJob {
  // Jobs get a raw pointer to this record, so the record and its log have to stay in place until
  // the job has run.
  OrderLog* log;
  int index;
};
void RecordOrder(void* data) {
  auto* job = static_cast<OrderedJob*>(data);
  job->log->order.push_back(job->index);
  job->log->threads.push_back(std::this_thread::get_id());
  if (job->log->clock) job->log->clock->Advance(job->log->costMicroseconds);
}

// Two minutes. A wait normally ends long before that; the limit is there so that a lost wake-up or
// a deadlock fails the test instead of hanging it.
constexpr int64_t kGenerousWaitUs = 2 * 60 * 1000 * 1000LL;

}  // namespace

// ---------------------------------------------------------------------------
// Workers

TEST(JobManagerWorkers, CountIsHardwareThreadsLessTwoButAtLeastOne) {
  // Two hardware threads are left free, so 8 gives 6 workers. With three or fewer the result would
  // be 1, 0 or less, and it is held at 1.
  const struct {
    int32_t hardwareThreads, workers;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 6}, {64, 62}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hardwareThreads);
    EXPECT_EQ(JobManager::WorkerCountFor(c.hardwareThreads), c.workers);
    JobManager manager;
    // Init creates the workers and their Thread objects but starts nothing, so jobs can be queued
    // and counted before any of them runs.
    manager.Init(c.hardwareThreads);
    ASSERT_EQ(manager.GetWorkerCount(), c.workers);
    for (int32_t i = 0; i < c.workers; ++i) {
      ASSERT_NE(manager.GetWorker(i)->GetThread(), nullptr);
      EXPECT_EQ(manager.GetWorker(i)->GetIndex(), i);
      EXPECT_FALSE(manager.GetWorker(i)->GetThread()->IsRunning());
    }
    // One past the last worker gives null, so a bad index can be noticed by the caller.
    EXPECT_EQ(manager.GetWorker(c.workers), nullptr);
    ASSERT_NE(manager.GetMainThreadWorker(), nullptr);
    // The main-thread queue is a worker too, but it has index -1 and no thread: it runs only when
    // somebody pumps it.
    EXPECT_EQ(manager.GetMainThreadWorker()->GetIndex(), -1);
    EXPECT_EQ(manager.GetMainThreadWorker()->GetThread(), nullptr);
  }
  EXPECT_GE(JobManager::HardwareThreadCount(), 1);
}

TEST(JobManagerWorkers, ThreadsRunUnderTheirNameUntilShutdown) {
  JobManager manager;
  manager.Init(4);
  manager.StartThreads();
  for (int32_t i = 0; i < manager.GetWorkerCount(); ++i) {
    Thread* thread = manager.GetWorker(i)->GetThread();
    ASSERT_TRUE(thread->IsRunning());
    char name[32] = {};
    ASSERT_EQ(pthread_getname_np(thread->GetHandle(), name, sizeof name), 0);
    // Linux keeps 15 bytes of a thread name and a terminator, so "Job Worker Thread" loses its
    // last two letters.
    EXPECT_STREQ(name, "Job Worker Thre");
  }
  // Shutdown stops the threads but keeps the workers and their Thread objects, which can still be
  // asked for their state.
  manager.Shutdown();
  for (int32_t i = 0; i < manager.GetWorkerCount(); ++i)
    EXPECT_FALSE(manager.GetWorker(i)->GetThread()->IsRunning());
}

TEST(JobManagerWorkers, JobGoesToFirstEmptyWorkerElseTheLeastLoaded) {
  JobManager manager;
  manager.Init(6);  // 4 workers, not started: queues only fill
  std::atomic<int> counter{0};
  // The first four jobs each find an empty worker. The fifth finds one job in every queue, and the
  // tie goes to the first worker, which gives 2, 1, 1, 1.
  for (int i = 0; i < 5; ++i) ASSERT_GE(manager.AddJob(Increment, 0, &counter), 0);
  const int32_t expected[] = {2, 1, 1, 1};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(manager.GetWorker(i)->GetQueuedCount(), expected[i]) << i;
  EXPECT_EQ(manager.GetMainThreadWorker()->GetQueuedCount(), 0);
  EXPECT_EQ(counter.load(), 0);
}

TEST(JobManagerWorkers, ManyWorkersSpreadJobsOverSampledQueues) {
  JobManager manager;
  manager.Init(64);  // 62 workers, sampled at random
  std::atomic<int> counter{0};
  for (int i = 0; i < 200; ++i) ASSERT_GE(manager.AddJob(Increment, 0, &counter), 0);
  // 200 jobs over 62 queues make about 3.2 each, so the limit of 10 below leaves room for the
  // random choice but not for jobs piling up on one worker.
  int32_t total = 0, busiest = 0;
  for (int32_t i = 0; i < manager.GetWorkerCount(); ++i) {
    total += manager.GetWorker(i)->GetQueuedCount();
    busiest = std::max(busiest, manager.GetWorker(i)->GetQueuedCount());
  }
  EXPECT_EQ(total, 200);
  // Each job goes to the least loaded of 8 samples, so no queue runs far ahead.
  EXPECT_LE(busiest, 10);
}

// ---------------------------------------------------------------------------
// Jobs and task tokens

TEST(JobManagerJobs, JobsRunAndTheirTokenCompletesOnce) {
  // No runtime error may be printed during the whole run; the capture also serves to see the one
  // provoked on purpose at the end.
  ErrorCapture errors;
  JobManager manager;
  manager.Init(6);
  manager.StartThreads();
  std::atomic<int> counter{0};
  // The creator holds a reference of its own. Without it the token could complete as soon as the
  // first jobs had finished, while later ones were still being added.
  const int32_t token = manager.CreateTaskToken();
  int64_t lastId = 0;
  for (int i = 0; i < 200; ++i) {
    const int64_t id = manager.AddJob(Increment, i, &counter, token);
    // Job ids are above 0 and grow with each job; a negative value is kept for a refused job.
    ASSERT_GT(id, lastId);
    lastId = id;
  }
  // Even if all 200 jobs have already run, the token is not complete, because the creator's
  // reference is still there.
  EXPECT_FALSE(manager.IsTaskTokenComplete(token));
  manager.ReleaseTaskToken(token);
  ASSERT_TRUE(manager.WaitForTaskToken(token, kGenerousWaitUs));
  EXPECT_EQ(counter.load(), 200);
  // A completed token no longer exists and its count reads as 0.
  EXPECT_EQ(manager.GetTaskTokenRefCount(token), 0);
  EXPECT_EQ(errors.Text(), "");

  // Every reference went exactly once: one more release is misuse.
  manager.ReleaseTaskToken(token);
  EXPECT_EQ(errors.Count("JobManager::ReleaseTaskToken() - token " + std::to_string(token) + " doesn't exist\n"), 1);
}

// Uses the main-thread queue, which stands still until it is pumped, so the count can be checked
// at each stage: 1 for the creator, 2 with the job, 1 after the creator's release, and complete
// once the job has run.
TEST(JobManagerJobs, QueuedJobHoldsItsTokenUntilItHasRun) {
  JobManager manager;
  manager.Init(3);
  std::atomic<int> counter{0};
  const int32_t token = manager.CreateTaskToken();
  EXPECT_EQ(manager.GetTaskTokenRefCount(token), 1);
  ASSERT_GE(manager.AddJob(Increment, 0, &counter, token, nullptr, 0, true), 0);
  EXPECT_EQ(manager.GetTaskTokenRefCount(token), 2);
  manager.ReleaseTaskToken(token);
  EXPECT_EQ(manager.GetTaskTokenRefCount(token), 1);
  EXPECT_FALSE(manager.IsTaskTokenComplete(token));
  // The budget is in microseconds, so this is one second, far more than a single small job needs.
  manager.RunMainThreadJobs(1000000);
  EXPECT_EQ(counter.load(), 1);
  EXPECT_TRUE(manager.IsTaskTokenComplete(token));
}

TEST(JobManagerJobs, TokenMisuseIsReportedAndOtherwiseIgnored) {
  ErrorCapture errors;
  JobManager manager;
  manager.Init(3);
  std::atomic<int> counter{0};

  // No such token was created. The call must report that and leave the manager usable, as the rest
  // of the test relies on it.
  manager.ReleaseTaskToken(77);
  EXPECT_EQ(errors.Count("JobManager::ReleaseTaskToken() - token 77 doesn't exist\n"), 1);

  // A job given an unknown token is still queued and run, and its end does
  // not report the token a second time.
  ASSERT_GE(manager.AddJob(Increment, 0, &counter, 55, nullptr, 0, true), 0);
  EXPECT_EQ(errors.Count("JobManager::AcquireTaskToken() - token 55 doesn't exist\n"), 1);
  manager.RunMainThreadJobs(1000000);
  EXPECT_EQ(counter.load(), 1);
  EXPECT_EQ(errors.Count("token 55"), 1);

  const int32_t token = manager.CreateTaskToken();
  manager.ReleaseTaskToken(token);
  // The first release dropped the only reference and removed the token, so this second one refers
  // to a token that is gone.
  manager.ReleaseTaskToken(token);
  EXPECT_EQ(errors.Count("JobManager::ReleaseTaskToken() - token " + std::to_string(token) + " doesn't exist\n"), 1);
}

TEST(JobManagerJobs, RefusesNullCallbacksAndManagersNotInitialised) {
  std::atomic<int> counter{0};
  JobManager idle;
  // Without Init there is no worker to take the job, so it is refused with -1. Pumping such a
  // manager does nothing and returns the whole budget.
  EXPECT_EQ(idle.AddJob(Increment, 0, &counter), -1);
  EXPECT_EQ(idle.RunMainThreadJobs(500), 500);

  JobManager manager;
  manager.Init(3);
  const int32_t token = manager.CreateTaskToken();
  EXPECT_EQ(manager.AddJob(nullptr, 0, &counter, token), -1);
  EXPECT_EQ(manager.AddJob(nullptr, 0, &counter, token, nullptr, 0, true), -1);
  EXPECT_EQ(manager.GetTaskTokenRefCount(token), 1);  // a refused job takes no reference
}

TEST(JobManagerJobs, TokenIdsWrapToZeroAndPassOverLiveTokens) {
  JobManager manager;
  manager.Init(3);
  EXPECT_EQ(manager.CreateTaskToken(), 1);
  // The number set here is treated as the last one given out, so the next token gets the one after
  // it, INT32_MAX.
  manager.SetNextTokenId(INT32_MAX - 1);
  EXPECT_EQ(manager.CreateTaskToken(), INT32_MAX);
  const int32_t zero = manager.CreateTaskToken();
  // The count goes on at 0 and not at a negative number, because negative ids stand for no token:
  // the tests pass -1 for that.
  EXPECT_EQ(zero, 0);
  manager.SetNextTokenId(INT32_MAX);
  // 0 and 1 are still live.
  EXPECT_EQ(manager.CreateTaskToken(), 2);
}

TEST(JobManagerJobs, DependentJobWaitsWhileLaterJobsPassIt) {
  ManualClock clock;
  clock.SetStepPerRead(1);  // a spinning pump still spends its budget
  ScopedClockSource useClock(&clock);
  JobManager manager;
  manager.Init(3);
  OrderLog log;
  // The token is held until the release below, so jobs 1 and 2, which depend on it, stay blocked
  // while job 3 is free to run.
  const int32_t token = manager.CreateTaskToken();
  OrderedJob a{&log, 1}, b{&log, 2}, c{&log, 3};
  manager.AddJob(RecordOrder, 0, &a, -1, &token, 1, true);
  manager.AddJob(RecordOrder, 0, &b, -1, &token, 1, true);
  manager.AddJob(RecordOrder, 0, &c, -1, nullptr, 0, true);

  // Nothing is left of the budget: after job 3 the pump keeps looking at the two blocked jobs, and
  // each reading of the clock costs a microsecond.
  EXPECT_EQ(manager.RunMainThreadJobs(50), 0);
  EXPECT_EQ(log.order, (std::vector<int>{3}));
  EXPECT_EQ(manager.GetMainThreadWorker()->GetQueuedCount(), 2);

  manager.ReleaseTaskToken(token);
  // With the token gone both jobs run and the queue is empty, so the pump stops early and returns
  // what it has not used.
  EXPECT_GT(manager.RunMainThreadJobs(1000), 0);
  // The jobs passed over keep their order.
  EXPECT_EQ(log.order, (std::vector<int>{3, 1, 2}));
}

TEST(JobManagerJobs, DependencyOnTokensThatAreGoneOrNegativeIsMet) {
  JobManager manager;
  manager.Init(3);
  std::atomic<int> counter{0};
  const int32_t gone = manager.CreateTaskToken();
  manager.ReleaseTaskToken(gone);
  // A token that was already completed and a negative id both count as met, so callers can pass on
  // a dependency without checking first whether it is still alive.
  const int32_t dependencies[] = {gone, -1};
  manager.AddJob(Increment, 0, &counter, -1, dependencies, 2, true);
  manager.RunMainThreadJobs(1000000);
  EXPECT_EQ(counter.load(), 1);
}

TEST(JobManagerJobs, WorkerJobsWaitForDependencies) {
  JobManager manager;
  manager.Init(6);
  manager.StartThreads();
  std::atomic<int> counter{0};
  const int32_t first = manager.CreateTaskToken();
  const int32_t second = manager.CreateTaskToken();
  // Each job of the second group checks that the whole first group ran.
  struct Check {
    std::atomic<int>* counter;
    // Counts jobs of the second group that started before all 50 of the first had run. It has to
    // stay 0.
    std::atomic<int> early{0};
  } check{&counter};
  for (int i = 0; i < 50; ++i) manager.AddJob(Increment, 0, &counter, first);
  for (int i = 0; i < 50; ++i)
    manager.AddJob(
        [](void* data) {
          auto* c = static_cast<Check*>(data);
          if (c->counter->load() < 50) c->early.fetch_add(1);
        },
        0, &check, second, &first, 1);
  // Dropping the creator's reference on the second token first releases nothing yet, as its jobs
  // still hold it. Only the release of the first token lets that one complete and so unblocks the
  // second group.
  manager.ReleaseTaskToken(second);
  manager.ReleaseTaskToken(first);
  // Waiting for the second token is enough to know that both groups have run, since its jobs
  // depend on the first.
  ASSERT_TRUE(manager.WaitForTaskToken(second, kGenerousWaitUs));
  EXPECT_EQ(counter.load(), 50);
  EXPECT_EQ(check.early.load(), 0);
}

TEST(JobManagerJobs, ManySmallJobsFromSeveralThreads) {
  ErrorCapture errors;
  JobManager manager;
  manager.Init(0);
  manager.StartThreads();
  constexpr int kProducers = 4, kJobs = 4000;
  struct Producer {
    JobManager* manager;
    int32_t token;
    std::atomic<int> ran{0};
  };
  // Made at its final size, because jobs keep pointers to the elements and growing the vector
  // would have to move them. The atomic member would not allow such a move anyway.
  std::vector<Producer> producers(kProducers);
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (auto& p : producers) {
    p.manager = &manager;
    threads.emplace_back([&p, &refused] {
      p.token = p.manager->CreateTaskToken();
      for (int i = 0; i < kJobs; ++i) {
        // Every tenth job queues a follow-up under the same token while it
        // still holds it.
        JobCallback callback = i % 10 == 0 ? [](void* data) {
          auto* producer = static_cast<Producer*>(data);
          producer->ran.fetch_add(1);
          // The running job still holds the token here, so the token cannot complete before the
          // follow-up has taken a reference of its own. A producer that waits on the token
          // therefore waits for the follow-ups too.
          producer->manager->AddJob([](void* d) { static_cast<Producer*>(d)->ran.fetch_add(1); }, 0, data,
                                    producer->token);
        }
                                           : [](void* data) { static_cast<Producer*>(data)->ran.fetch_add(1); };
        // Refusals are counted and checked after the threads have been joined, so that a producer
        // always goes on to release its token.
        if (p.manager->AddJob(callback, i, &p, p.token) < 0) refused.fetch_add(1);
      }
      p.manager->ReleaseTaskToken(p.token);
      p.manager->WaitForTaskToken(p.token, kGenerousWaitUs);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  for (auto& p : producers) {
    EXPECT_TRUE(manager.IsTaskTokenComplete(p.token));
    // 4000 jobs and a follow-up for every tenth make 4400 for each producer. A smaller number
    // means a lost job, a larger one a job that ran twice.
    EXPECT_EQ(p.ran.load(), kJobs + kJobs / 10);
  }
  EXPECT_EQ(errors.Text(), "");
}

// ---------------------------------------------------------------------------
// Main-thread queue

TEST(JobManagerMainThread, JobsRunOnlyWhenPumpedInOrderOnTheMainThread) {
  JobManager manager;
  manager.Init(4);
  manager.StartThreads();
  OrderLog log;
  std::vector<OrderedJob> jobs;
  // All records are added before the first address is handed to a job, since a growing vector
  // would move them.
  for (int i = 0; i < 20; ++i) jobs.push_back({&log, i});
  for (auto& job : jobs) ASSERT_GE(manager.AddJob(RecordOrder, 0, &job, -1, nullptr, 0, true), 0);
  // Gives the running workers time to take jobs that are not meant for them. The log may then be
  // read without a lock, because nothing should have written to it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(log.order.empty());
  EXPECT_EQ(manager.GetMainThreadWorker()->GetQueuedCount(), 20);

  manager.RunMainThreadJobs(1000000);
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(log.order, expected);
  // The log holds the thread each job ran on, and every one must be the thread that pumped.
  for (auto id : log.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(JobManagerMainThread, BudgetLimitsTheJobsRunAndWhatIsLeftIsReturned) {
  // The clock moves only when a job advances it by 10, so the number of jobs that fit into a
  // budget is exact and does not depend on the machine.
  ManualClock clock(1000);
  ScopedClockSource useClock(&clock);
  JobManager manager;
  manager.Init(3);
  OrderLog log;
  log.clock = &clock;
  log.costMicroseconds = 10;
  std::vector<OrderedJob> jobs;
  for (int i = 0; i < 10; ++i) jobs.push_back({&log, i});
  for (auto& job : jobs) manager.AddJob(RecordOrder, 0, &job, -1, nullptr, 0, true);

  // The steps build on each other. With a budget of 35, jobs start at 0, 10, 20 and 30 and the
  // fourth ends at 40: four have run and the remainder is held at 0. The next step runs the other
  // six for 60 and returns 940 of 1000. The last step shows that with an empty queue even a
  // negative budget comes back unchanged.
  const struct {
    int64_t budget, left;
    size_t ranSoFar;
  } steps[] = {
      {0, 0, 0},       // no budget: nothing runs
      {-20, 0, 0},     // an overrun budget likewise
      {35, 0, 4},      // the job that crosses the budget still finishes
      {1000, 940, 10}, // the rest, 10 µs each
      {1000, 1000, 10},// nothing queued: the budget comes back whole
      {-7, -7, 10},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.budget);
    EXPECT_EQ(manager.RunMainThreadJobs(s.budget), s.left);
    EXPECT_EQ(log.order.size(), s.ranSoFar);
  }
}

TEST(JobManagerMainThread, QueueGrowsAndKeepsOrderWhenItHasWrapped) {
  JobManager manager;
  manager.Init(3);
  JobWorker* worker = manager.GetMainThreadWorker();
  OrderLog log;
  std::vector<OrderedJob> jobs;
  for (int i = 0; i < 17; ++i) jobs.push_back({&log, i});
  for (int i = 0; i < 5; ++i) manager.AddJob(RecordOrder, 0, &jobs[i], -1, nullptr, 0, true);
  // Running three of the five jobs leaves two in the queue and moves its start away from the
  // beginning of the ring, which is needed for the wrap that follows.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(worker->RunNextJob());
  EXPECT_EQ(worker->GetCapacity(), 8);
  // The queue wraps round the ring's end before it is full.
  for (int i = 5; i < 17; ++i) manager.AddJob(RecordOrder, 0, &jobs[i], -1, nullptr, 0, true);
  // Two jobs were left and twelve were added. Those 14 do not fit into 8 places, so the ring grows
  // to 16, and the jobs must be taken over from the oldest on or the order below would be broken.
  EXPECT_EQ(worker->GetCapacity(), 16);
  EXPECT_EQ(worker->GetQueuedCount(), 14);
  // The peak is 14 and not 17, because three jobs were already gone when the others came.
  EXPECT_EQ(worker->GetHighestQueuedCount(), 14);
  manager.RunMainThreadJobs(1000000);
  std::vector<int> expected;
  for (int i = 0; i < 17; ++i) expected.push_back(i);
  EXPECT_EQ(log.order, expected);
  // The result is true with nothing to run, so it must not be read as a sign that a job was run.
  EXPECT_TRUE(worker->RunNextJob());  // empty queue
}

// ---------------------------------------------------------------------------
// Waiting and shutdown

TEST(JobManagerWait, TimesOutOnAHeldTokenAndReturnsAtOnceForAGoneOne) {
  JobManager manager;
  manager.Init(3);
  const int32_t token = manager.CreateTaskToken();
  // The test itself holds the token, so this wait uses up its 1000 microseconds and fails. The
  // wait of 0 that follows only looks at the token and returns.
  EXPECT_FALSE(manager.WaitForTaskToken(token, 1000));
  EXPECT_FALSE(manager.WaitForTaskToken(token, 0));
  manager.ReleaseTaskToken(token);
  EXPECT_TRUE(manager.WaitForTaskToken(token, 0));
  // A token that never existed counts as complete, just like one that is gone. If it did not, this
  // call without a time limit could hang.
  EXPECT_TRUE(manager.WaitForTaskToken(12345));
}

TEST(JobManagerWait, MainThreadRunsItsQueueWhileWaiting) {
  JobManager manager;
  manager.Init(3);
  std::atomic<int> counter{0};
  const int32_t token = manager.CreateTaskToken();
  manager.AddJob(Increment, 0, &counter, token, nullptr, 0, true);
  // From here on only the queued job holds the token. The worker threads were never started, so
  // the job can run only if the waiting thread pumps the main-thread queue itself.
  manager.ReleaseTaskToken(token);
  EXPECT_TRUE(manager.WaitForTaskToken(token, kGenerousWaitUs));
  EXPECT_EQ(counter.load(), 1);
}

TEST(JobManagerWait, JobWaitingOnATokenQueuedBehindItOnItsOwnWorker) {
  JobManager manager;
  manager.Init(3);  // one worker: both jobs share its queue
  manager.StartThreads();
  struct Context {
    JobManager* manager;
    // The token of the second job, which the first job waits for. It is made together with the
    // context, so it exists before either job is queued.
    int32_t inner;
    std::atomic<int> innerRan{0};
    std::atomic<bool> waited{false};
  } context{&manager, manager.CreateTaskToken()};
  const int32_t outer = manager.CreateTaskToken();
  manager.AddJob(
      [](void* data) {
        auto* c = static_cast<Context*>(data);
        // This wait blocks the only worker, and the job it waits for is behind it in the same
        // queue. It can end well only if the waiting worker runs queued jobs meanwhile; otherwise
        // it would time out and store false.
        c->waited = c->manager->WaitForTaskToken(c->inner, kGenerousWaitUs);
      },
      0, &context, outer);
  manager.AddJob([](void* data) { static_cast<Context*>(data)->innerRan.fetch_add(1); }, 0, &context,
                 context.inner);
  // Both creator's references go after the jobs have been queued, so neither token can complete
  // too early.
  manager.ReleaseTaskToken(context.inner);
  manager.ReleaseTaskToken(outer);
  ASSERT_TRUE(manager.WaitForTaskToken(outer, kGenerousWaitUs));
  EXPECT_TRUE(context.waited.load());
  EXPECT_EQ(context.innerRan.load(), 1);
}

TEST(JobManagerShutdown, PendingJobsOfAManagerNeverStartedAreFreed) {
  std::atomic<int> counter{0};
  {
    JobManager manager;
    manager.Init(6);
    const int32_t token = manager.CreateTaskToken();
    // Each job depends on the very token it holds, so none of them could ever run. Destroying the
    // manager must still free them and not wait for them.
    for (int i = 0; i < 100; ++i) manager.AddJob(Increment, 0, &counter, token, &token, 1);
    for (int i = 0; i < 10; ++i) manager.AddJob(Increment, 0, &counter, token, &token, 1, true);
  }  // destroyed with every job still queued
  // Dropping a job means that its callback is not called, not even during destruction.
  EXPECT_EQ(counter.load(), 0);
}

TEST(JobManagerShutdown, RunningJobsFinishPendingOnesAreDroppedAndLaterOnesRefused) {
  ErrorCapture errors;
  JobManager manager;
  manager.Init(4);
  manager.StartThreads();
  std::atomic<int> counter{0};
  const int32_t token = manager.CreateTaskToken();
  // Each job takes at least half a millisecond. With two workers, 200 of them need about 50 ms, so
  // most are still waiting when Shutdown is called.
  auto slowJob = [](void* data) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    static_cast<std::atomic<int>*>(data)->fetch_add(1);
  };
  for (int i = 0; i < 200; ++i) manager.AddJob(slowJob, 0, &counter, token);
  manager.AddJob(Increment, 0, &counter, token, nullptr, 0, true);
  manager.ReleaseTaskToken(token);

  manager.Shutdown();
  // Read after Shutdown has returned, when the workers have stopped, so the number is final. It is
  // compared again at the end to show that no dropped job ran later.
  const int ran = counter.load();
  EXPECT_LT(ran, 200);
  EXPECT_TRUE(manager.IsShutDown());
  for (int32_t i = 0; i < manager.GetWorkerCount(); ++i) {
    EXPECT_EQ(manager.GetWorker(i)->GetQueuedCount(), 0);
    // -1 means that the worker is not running any job.
    EXPECT_EQ(manager.GetWorker(i)->GetRunningJobId(), -1);
  }
  EXPECT_EQ(manager.GetMainThreadWorker()->GetQueuedCount(), 0);

  EXPECT_EQ(manager.AddJob(Increment, 0, &counter), -1);
  EXPECT_EQ(manager.AddJob(Increment, 0, &counter, -1, nullptr, 0, true), -1);
  EXPECT_FALSE(manager.WaitForTaskToken(token, kGenerousWaitUs));  // its jobs will never run
  manager.Shutdown();                                              // a second time does nothing
  EXPECT_EQ(counter.load(), ran);
  // The dropped jobs and the refused ones are part of a normal shutdown, so nothing may be
  // reported for them.
  EXPECT_EQ(errors.Text(), "");
}

TEST(JobManagerShutdown, WakesAThreadWaitingOnAToken) {
  JobManager manager;
  manager.Init(3);
  // This token is never released and the waiter below sets no time limit, so Shutdown is the only
  // thing that can end the wait.
  const int32_t token = manager.CreateTaskToken();
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = manager.WaitForTaskToken(token) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  manager.Shutdown();  // before or during the wait: either way it ends
  // Would hang here if Shutdown failed to wake the waiter. The result must be 0, as the token was
  // never completed.
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

// ---------------------------------------------------------------------------
// Idle workers

namespace {

// CPU time a thread has used, in microseconds (-1 when it cannot be read).
int64_t ThreadCpuMicroseconds(pthread_t thread) {
  // Every thread has a processor-time clock of its own, which stands still while the thread
  // sleeps. Unlike the time of day, it shows whether a worker is really idle.
  clockid_t id;
  timespec ts;
  if (pthread_getcpuclockid(thread, &id) != 0 || clock_gettime(id, &ts) != 0) return -1;
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

// Workers with nothing to do sleep until work comes: over a quiet spell
// after a burst of jobs they use next to no processor time.
TEST(JobManagerIdle, WorkersWithNothingToDoUseNoProcessorTime) {
  JobManager manager;
  manager.Init(8);
  manager.StartThreads();
  std::atomic<int> counter{0};
  const int32_t token = manager.CreateTaskToken();
  for (int i = 0; i < 200; ++i) manager.AddJob(Increment, 0, &counter, token);
  manager.ReleaseTaskToken(token);
  ASSERT_TRUE(manager.WaitForTaskToken(token, kGenerousWaitUs));
  // Past any spin after the last job: every worker asleep.
  const auto asleep = [&] {
    for (int32_t i = 0; i < manager.GetWorkerCount(); ++i)
      if (!manager.GetWorker(i)->IsSleeping()) return false;
    return true;
  };
  // Bounds the wait for the workers to fall asleep. If one never does, the assertion after the
  // loop fails instead of the loop running on.
  const auto end = testpatience::Deadline();
  while (!asleep() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(asleep());
  // Processor time each worker had used before the quiet spell. Only the increase is judged, so
  // the burst of jobs above does not count.
  std::vector<int64_t> before;
  for (int32_t i = 0; i < manager.GetWorkerCount(); ++i)
    before.push_back(ThreadCpuMicroseconds(manager.GetWorker(i)->GetThread()->GetHandle()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int32_t i = 0; i < manager.GetWorkerCount(); ++i) {
    // A reading of -1 means that the clock could not be read, and a difference taken from it would
    // mean nothing.
    ASSERT_GE(before[static_cast<size_t>(i)], 0);
    const int64_t used = ThreadCpuMicroseconds(manager.GetWorker(i)->GetThread()->GetHandle()) - before[static_cast<size_t>(i)];
    // A worker that polled or spun while idle would show tens of milliseconds.
    EXPECT_LT(used, 5000) << "worker " << i;
  }
  EXPECT_EQ(counter.load(), 200);
}

// With no polling, a sleeping worker runs only what wakes it: every way work
// reaches a worker must wake it, whether the worker is busy, spinning after
// a job, on its way to sleep or asleep when the work comes. (The stop
// request is the third way: every manager here is shut down by its
// destructor, which would never return.)
TEST(JobManagerIdle, EveryWayWorkArrivesWakesTheWorker) {
  // The two arrivals differ in what reaches the worker: a new entry in its queue, or only the end
  // of a token, with the queue itself unchanged.
  enum class Arrival { Push, TokenRemoved };
  const struct {
    const char* name;
    Arrival arrival;
  } kCases[] = {
      {"a job pushed onto its queue", Arrival::Push},
      {"the token its queued job waits on removed", Arrival::TokenRemoved},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    JobManager manager;
    manager.Init(3);  // one worker: everything goes to it
    manager.StartThreads();
    ASSERT_EQ(manager.GetWorkerCount(), 1);
    std::atomic<int> counter{0};
    constexpr int kRounds = 600;
    for (int round = 0; round < kRounds; ++round) {
      // Pauses of 0 to ~200 µs land the work at every stage of the worker's
      // way to sleep; every hundredth round it is surely asleep.
      const auto pause = round % 100 == 99 ? std::chrono::microseconds(2000) : std::chrono::microseconds(round % 7 * 30);
      // Round 5 pauses for 150 microseconds and round 99 for 2000. The time is spent in a loop
      // because a sleep this short would run over by an uneven amount and blur the differences.
      const auto until = std::chrono::steady_clock::now() + pause;
      while (std::chrono::steady_clock::now() < until) {
      }
      // Lets the round wait for exactly its own job, so the next round starts with an empty queue
      // again.
      const int32_t done = manager.CreateTaskToken();
      switch (k.arrival) {
        case Arrival::Push:
          manager.AddJob(Increment, 0, &counter, done);
          break;
        case Arrival::TokenRemoved: {
          const int32_t gate = manager.CreateTaskToken();
          // The job is blocked by the gate from the start, so its arrival wakes the worker for
          // nothing and it may go back to sleep.
          manager.AddJob(Increment, 0, &counter, done, &gate, 1);
          // Let the worker find the job blocked and go back to sleep.
          const auto settle = std::chrono::steady_clock::now() + pause;
          while (std::chrono::steady_clock::now() < settle) {
          }
          // Nothing is queued at this point. Completing the gate must itself wake the worker, or
          // the job would stay in the queue.
          manager.ReleaseTaskToken(gate);
          break;
        }
      }
      manager.ReleaseTaskToken(done);
      // Stops at the first lost wake-up, since each further round could cost the full two minutes.
      // The counter check after the loop then fails as well.
      if (!manager.WaitForTaskToken(done, kGenerousWaitUs)) {
        ADD_FAILURE() << "round " << round << ": the job never ran";
        break;
      }
    }
    EXPECT_EQ(counter.load(), kRounds);
  }
}

// ---------------------------------------------------------------------------
// Thread

namespace {
struct Spinner {
  // Tells the test that the thread has really entered its function, before it is asked to stop.
  std::atomic<int> loops{0};
  std::atomic<bool> sawArgument{false};
};
int SpinUntilStopped(Thread* thread) {
  auto* spinner = static_cast<Spinner*>(thread->GetArgument());
  spinner->sawArgument = spinner != nullptr;
  // Stopping is cooperative: the thread ends only because its function keeps asking for the
  // request. A function that never asked would block Join for ever.
  while (!thread->IsStopRequested()) {
    spinner->loops.fetch_add(1);
    std::this_thread::yield();
  }
  return 0;
}
}  // namespace

TEST(Thread, RunsEntryWithItsArgumentUntilStopRequested) {
  // Declared before the thread so that it is destroyed after it: the second run uses the spinner
  // until the thread's destructor has joined.
  Spinner spinner;
  Thread thread;
  ASSERT_TRUE(thread.Start(SpinUntilStopped, &spinner, "Worker Thread Named Long", kThreadPriorityBelowNormal));
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_STREQ(thread.GetName(), "Worker Thread N");
  // A thread that is running cannot be started again. The attempt is refused and the first run
  // goes on with its own name.
  EXPECT_FALSE(thread.Start(SpinUntilStopped, &spinner, "again", kThreadPriorityNormal));
  while (spinner.loops.load() == 0) std::this_thread::yield();
  char name[32] = {};
  ASSERT_EQ(pthread_getname_np(thread.GetHandle(), name, sizeof name), 0);
  EXPECT_STREQ(name, "Worker Thread N");

  // Only raises the request and does not wait; it is Join that waits until the function has
  // returned.
  thread.RequestStop();
  EXPECT_TRUE(thread.IsStopRequested());
  thread.Join();
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(spinner.sawArgument.load());

  // A joined record can run again; its stop request starts cleared.
  ASSERT_TRUE(thread.Start(SpinUntilStopped, &spinner, nullptr, 7));
  EXPECT_FALSE(thread.IsStopRequested());
  // A missing name is stored as empty text, and the name of the first run must not remain.
  EXPECT_STREQ(thread.GetName(), "");
}  // the destructor stops and joins the second run

// The limit is 15 bytes. With 14 letters the two-byte character would end at byte 16, so it is
// dropped whole; with 13 letters it ends at byte 15 and is kept.
TEST(Thread, NamesAreCutAtTheLimitWithoutSplittingCharacters) {
  const struct {
    const char* name;
    const char* kept;
  } cases[] = {
      {"Job Worker Thread", "Job Worker Thre"},
      {"short", "short"},
      {"abcdefghijklmn\xc3\xa9", "abcdefghijklmn"},  // 14 bytes + a 2-byte character
      {"abcdefghijklm\xc3\xa9", "abcdefghijklm\xc3\xa9"},
  };
  for (const auto& c : cases) {
    Thread thread;
    ASSERT_TRUE(thread.Start([](Thread*) { return 0; }, nullptr, c.name, kThreadPriorityNormal));
    // The name is read after the thread has ended, so it must be kept in the Thread object and not
    // fetched from the system.
    thread.Join();
    EXPECT_STREQ(thread.GetName(), c.kept);
  }
}

TEST(Thread, RefusesAMissingEntryAndJoinWithoutStartDoesNothing) {
  Thread thread;
  // Without a function to run the start is refused and the object stays as if never started, so
  // the Join at the end has nothing to wait for and returns.
  EXPECT_FALSE(thread.Start(nullptr, nullptr, "none", kThreadPriorityNormal));
  EXPECT_FALSE(thread.IsRunning());
  thread.Join();
}
