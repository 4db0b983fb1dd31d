// The job manager: a fixed set of worker threads, each with its own job
// queue, plus a main-thread queue that the main loop serves in its spare
// time. Jobs may carry a task token (a reference-counted marker that stays
// alive while any job holding it is pending) and may depend on tokens: a job
// runs only once none of its dependency tokens exists any more.
//
// Locks: each worker's queue is guarded by its "JobWorker" mutex, the token
// map by the "JobManager" mutex; when both are held the worker's is taken
// first. Callbacks run outside every job-manager lock and may add jobs and
// create or release tokens.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Mutex/Mutex.h"
#include "Thread/Thread.h"

using JobCallback = void (*)(void* userData);

// How a misuse of the task tokens is reported ("JobManager::ReleaseTaskToken()
// - token 7 doesn't exist\n", ...). Null (the default) writes the text to
// stderr; start-up installs the script run-time error. Called with no
// job-manager lock held; it may not return.
using JobManagerErrorHandler = void (*)(const char* text);
void JobManager_SetErrorHandler(JobManagerErrorHandler handler);

struct Job {
  int64_t id;
  JobCallback callback;
  void* userData;
  int64_t value;                               // the caller's value, kept with the job
  int32_t token;                               // task token held while pending, or -1
  std::unique_ptr<int32_t[]> dependencies;     // own copy of the dependency tokens
  int32_t dependencyCount;
};

class JobManager;

class JobWorker {
 public:
  static constexpr int32_t kInitialCapacity = 8;
  static constexpr int64_t kIdlePollMicroseconds = 250;
  static constexpr int32_t kStateRunning = 1;
  static constexpr int32_t kStateIdle = 2;

  // index -1 and no thread for the main-thread worker.
  JobWorker(JobManager* manager, int32_t index, bool withThread);
  ~JobWorker();
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // Queues a job; its id, or -1 for a null callback or a manager that has shut down.
  int64_t PushJob(JobCallback callback, int64_t value, void* userData, int32_t token,
                  const int32_t* dependencies, int32_t dependencyCount);
  // Runs the first runnable job. True when one ran or the queue is empty,
  // false when jobs are queued but all wait on tokens.
  bool RunNextJob();
  static int ThreadMain(Thread* thread);

  int32_t GetQueuedCount() const { return m_queuedCount.load(std::memory_order_acquire); }
  int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
  int64_t GetRunningJobId() const { return m_runningJobId.load(std::memory_order_acquire); }
  // True while the worker's thread waits for work (not running, not spinning).
  bool IsSleeping() const { return m_sleeping.load(); }
  int32_t GetIndex() const { return m_index; }
  Thread* GetThread() const { return m_pThread.get(); }
  int32_t GetCapacity();
  int32_t GetHighestQueuedCount();

 private:
  friend class JobManager;

  // Wakes the worker's thread when it is waiting for work.
  void WakeIfSleeping();
  void Wake();
  // Sleeps until woken, unless jobs were pushed or tokens removed since the
  // counts `pushesSeen` and `removalsSeen` were read.
  void WaitForWork(uint32_t pushesSeen, uint32_t removalsSeen);
  void DropQueuedJobs();
  void GrowIfFull();  // with m_mutex held

  JobManager* m_pManager;
  std::unique_ptr<Thread> m_pThread;
  std::vector<Job*> m_ring;  // m_capacity slots; one stays free
  int32_t m_head = 0;
  int32_t m_tail = 0;
  std::atomic<int32_t> m_queuedCount{0};
  int32_t m_capacity = kInitialCapacity;
  int32_t m_highestQueuedCount = 0;
  int32_t m_index;
  std::atomic<int32_t> m_state{kStateIdle};
  std::atomic<int64_t> m_runningJobId{-1};
  Mutex m_mutex{"JobWorker"};

  // Idle workers wait here until a push, a removed token or the stop
  // request wakes them. Pushers only signal a worker that says
  // it is sleeping: it raises m_sleeping and then rereads m_pushCount, the
  // pusher bumps m_pushCount and then reads m_sleeping (both sequentially
  // consistent), so at least one of them sees the other.
  std::atomic<uint32_t> m_pushCount{0};
  std::atomic<bool> m_sleeping{false};
  std::mutex m_wakeMutex;
  std::condition_variable m_wakeCondition;
  bool m_wakePending = false;
};

class JobManager {
 public:
  JobManager();
  // Shuts down: see Shutdown.
  ~JobManager();
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  // max(1, hardware threads - 2).
  static int32_t WorkerCountFor(int32_t hardwareThreads);
  static int32_t HardwareThreadCount();

  // Creates the workers (for `hardwareThreads`, or the machine's count when
  // it is 0 or less) and the main-thread worker. The calling thread becomes
  // the main thread. A second call does nothing.
  void Init(int32_t hardwareThreads = 0);
  // Starts every worker's thread ("Job Worker Thread", normal priority).
  void StartThreads();

  // Queues callback(userData) on the least busy worker, or on the
  // main-thread worker when `mainThread` is set or there are no workers.
  // With token >= 0 the job holds a reference on it until it has run. The
  // job runs only after every token in `dependencies` has gone. The job id,
  // or -1 when nothing was queued.
  int64_t AddJob(JobCallback callback, int64_t value, void* userData, int32_t token = -1,
                 const int32_t* dependencies = nullptr, int32_t dependencyCount = 0, bool mainThread = false);

  // A new token with one reference (the creator's).
  int32_t CreateTaskToken();
  // Drops one reference; the last one removes the token, which lets the jobs
  // that depend on it run. Misuse is reported as a runtime error.
  void ReleaseTaskToken(int32_t token);

  // Runs main-thread jobs until none is queued or `budgetMicroseconds` is
  // spent; returns the budget left (never below 0), or the budget unchanged
  // when nothing was queued.
  int64_t RunMainThreadJobs(int64_t budgetMicroseconds);

  // True once the token no longer exists.
  bool IsTaskTokenComplete(int32_t token);
  // Waits until the token no longer exists: true, or false on time-out
  // (real time; -1 waits without limit) or shutdown. A worker or the main
  // thread keeps running its own queue meanwhile, so waiting on a token held
  // by a job queued behind the caller cannot lock up.
  bool WaitForTaskToken(int32_t token, int64_t timeoutMicroseconds = -1);

  // Stops and joins the workers (a running job finishes first) and frees
  // every job still queued without running it. Jobs added afterwards are
  // refused. Call from the main thread, not from a job.
  void Shutdown();
  bool IsShutDown() const { return m_shutDown.load(std::memory_order_acquire); }

  int32_t GetWorkerCount() const { return m_workerCount; }
  JobWorker* GetWorker(int32_t index) const;
  JobWorker* GetMainThreadWorker() const { return m_pMainThreadWorker.get(); }
  // Current references on a token; 0 when it does not exist.
  int32_t GetTaskTokenRefCount(int32_t token);
  // Moves the token counter (the next token is id + 1); for tests of wrap-around.
  void SetNextTokenId(int32_t id) { m_nextTokenId.store(id, std::memory_order_release); }

 private:
  friend class JobWorker;

  // One more reference on an existing token; a missing one is reported and false.
  bool AcquireTaskToken(int32_t token);
  // With m_mutex held: no dependency token of the job exists any more.
  bool DependenciesDone(const Job& job) const;
  // The queue the calling thread serves while it waits, if any.
  JobWorker* OwnWorkerOfCallingThread() const;

  std::vector<std::unique_ptr<JobWorker>> m_workers;
  int32_t m_workerCount = 0;
  std::unique_ptr<JobWorker> m_pMainThreadWorker;
  std::atomic<int32_t> m_nextTokenId{0};
  std::unordered_map<int32_t, int32_t> m_tokens;  // token -> reference count
  Mutex m_mutex{"JobManager"};
  std::condition_variable_any m_tokenRemoved;
  std::atomic<uint32_t> m_tokenRemovals{0};  // bumped whenever a token goes
  std::atomic<bool> m_shutDown{false};
  std::thread::id m_mainThreadId;
};

// The engine's job manager, created at start-up.
extern JobManager* g_pJobManager;
