#include "JobManager/JobManager.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <random>

#include <sched.h>

#include "Timing/Timing.h"

JobManager* g_pJobManager = nullptr;


namespace {

// Job ids are unique across every manager in the process.
std::atomic<int64_t> s_nextJobId{0};

std::atomic<JobManagerErrorHandler> s_errorHandler{nullptr};

void ReportTokenError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void ReportTokenError(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (JobManagerErrorHandler handler = s_errorHandler.load(std::memory_order_acquire)) {
    handler(text);
  } else {
    std::fputs(text, stderr);
  }
}

// The worker whose thread is the calling thread, if any.
thread_local JobWorker* t_pCurrentWorker = nullptr;

// Picks workers when there are more than can be sampled; one generator per
// thread so that adding jobs from many threads never contends on it.
uint32_t RandomWorkerPick() {
  thread_local std::minstd_rand generator(static_cast<uint32_t>(
      std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
      static_cast<size_t>(std::chrono::steady_clock::now().time_since_epoch().count())));
  return static_cast<uint32_t>(generator());
}

// How long a worker that has just finished a job watches for the next one
// before it sleeps, on machines where it may (see IdleSpinMicroseconds).
constexpr int64_t kIdleSpinMicroseconds = 50;

// Processors this process may run on: the affinity mask's, which is what
// `taskset` and container limits leave, else the machine's.
int32_t UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return JobManager::HardwareThreadCount();
}

// The spin after a job costs a processor while it lasts: with two or fewer
// it would be taken from the main thread and the rasteriser, so there is
// none, and the sleep's wake-up is paid instead.
int64_t IdleSpinMicroseconds() {
  static const int64_t spin = UsableProcessorCount() > 2 ? kIdleSpinMicroseconds : 0;
  return spin;
}

inline int32_t NextSlot(int32_t slot, int32_t capacity) { return slot + 1 == capacity ? 0 : slot + 1; }
inline int32_t PreviousSlot(int32_t slot, int32_t capacity) { return slot == 0 ? capacity - 1 : slot - 1; }

}  // namespace

// ---------------------------------------------------------------------------
// JobWorker

JobWorker::JobWorker(JobManager* manager, int32_t index, bool withThread)
    : m_pManager(manager), m_ring(kInitialCapacity, nullptr), m_index(index) {
  if (withThread) m_pThread = std::make_unique<Thread>();
}

JobWorker::~JobWorker() {
  if (m_pThread) {
    m_pThread->RequestStop();
    Wake();
    m_pThread->Join();
  }
  DropQueuedJobs();
}

int32_t JobWorker::GetCapacity() {
  std::lock_guard<Mutex> lock(m_mutex);
  return m_capacity;
}

int32_t JobWorker::GetHighestQueuedCount() {
  std::lock_guard<Mutex> lock(m_mutex);
  return m_highestQueuedCount;
}

void JobWorker::GrowIfFull() {
  const int32_t used = (m_tail - m_head + m_capacity) % m_capacity;
  if (used < m_capacity - 1) return;
  const int32_t oldCapacity = m_capacity;
  const int32_t newCapacity = oldCapacity > 0 ? oldCapacity * 2 : 2;
  m_ring.resize(static_cast<size_t>(newCapacity), nullptr);
  // A wrapped queue continues behind the old end so that it stays in order.
  if (m_tail < m_head) {
    for (int32_t k = 0; k < m_tail; ++k) {
      m_ring[static_cast<size_t>(oldCapacity + k)] = m_ring[static_cast<size_t>(k)];
      m_ring[static_cast<size_t>(k)] = nullptr;
    }
    m_tail += oldCapacity;
  }
  m_capacity = newCapacity;
}

int64_t JobWorker::PushJob(JobCallback callback, int64_t value, void* userData, int32_t token,
                           const int32_t* dependencies, int32_t dependencyCount) {
  if (!callback) return -1;
  const int64_t id = s_nextJobId.fetch_add(1, std::memory_order_acq_rel) + 1;
  auto* job = new Job{id, callback, userData, value, -1, nullptr, 0};
  // A token that does not exist is reported and not held, so the job's end
  // does not report it a second time.
  if (token >= 0 && m_pManager->AcquireTaskToken(token)) job->token = token;
  if (dependencies && dependencyCount > 0) {
    job->dependencies = std::make_unique<int32_t[]>(static_cast<size_t>(dependencyCount));
    std::copy(dependencies, dependencies + dependencyCount, job->dependencies.get());
    job->dependencyCount = dependencyCount;
  }

  bool accepted;
  {
    std::lock_guard<Mutex> lock(m_mutex);
    accepted = !m_pManager->IsShutDown();
    if (accepted) {
      GrowIfFull();
      m_ring[static_cast<size_t>(m_tail)] = job;
      m_tail = NextSlot(m_tail, m_capacity);
      const int32_t queued = m_queuedCount.fetch_add(1, std::memory_order_acq_rel) + 1;
      m_highestQueuedCount = std::max(m_highestQueuedCount, queued);
      m_pushCount.fetch_add(1, std::memory_order_seq_cst);
    }
  }
  if (!accepted) {
    if (job->token >= 0) m_pManager->ReleaseTaskToken(job->token);
    delete job;
    return -1;
  }
  WakeIfSleeping();
  return id;
}

bool JobWorker::RunNextJob() {
  if (m_queuedCount.load(std::memory_order_acquire) == 0) return true;
  Job* job = nullptr;
  {
    std::lock_guard<Mutex> lock(m_mutex);
    if (m_head == m_tail) return true;
    bool managerLocked = false;
    for (int32_t slot = m_head; slot != m_tail; slot = NextSlot(slot, m_capacity)) {
      Job* candidate = m_ring[static_cast<size_t>(slot)];
      if (candidate->dependencyCount > 0) {
        if (!managerLocked) {
          m_pManager->m_mutex.lock();
          managerLocked = true;
        }
        if (!m_pManager->DependenciesDone(*candidate)) continue;
      }
      // Close the gap: the jobs passed over move up one slot and keep their order.
      for (int32_t k = slot; k != m_head;) {
        const int32_t previous = PreviousSlot(k, m_capacity);
        m_ring[static_cast<size_t>(k)] = m_ring[static_cast<size_t>(previous)];
        k = previous;
      }
      m_ring[static_cast<size_t>(m_head)] = nullptr;
      m_head = NextSlot(m_head, m_capacity);
      m_queuedCount.fetch_sub(1, std::memory_order_acq_rel);
      job = candidate;
      break;
    }
    if (managerLocked) m_pManager->m_mutex.unlock();
  }
  if (!job) return false;

  // Finish the job even when its callback throws: release its token, clear
  // the running id and free it.
  struct Finish {
    JobWorker* worker;
    Job* job;
    ~Finish() {
      if (job->token >= 0) worker->m_pManager->ReleaseTaskToken(job->token);
      worker->m_runningJobId.store(-1, std::memory_order_release);
      delete job;
    }
  } finish{this, job};
  m_runningJobId.store(job->id, std::memory_order_release);
  job->callback(job->userData);
  return true;
}

void JobWorker::WakeIfSleeping() {
  if (m_sleeping.load(std::memory_order_seq_cst)) Wake();
}

void JobWorker::Wake() {
  if (!m_pThread) return;
  {
    std::lock_guard<std::mutex> lock(m_wakeMutex);
    m_wakePending = true;
  }
  m_wakeCondition.notify_one();
}

void JobWorker::WaitForWork(uint32_t pushesSeen, uint32_t removalsSeen) {
  std::unique_lock<std::mutex> lock(m_wakeMutex);
  m_sleeping.store(true, std::memory_order_seq_cst);
  // No time limit: every event that can give this worker something to run
  // (a push onto its queue, a token's removal while it holds jobs, the stop
  // request) sets m_wakePending or moves one of the two counts first.
  if (!m_wakePending && m_pushCount.load(std::memory_order_seq_cst) == pushesSeen &&
      m_pManager->m_tokenRemovals.load(std::memory_order_seq_cst) == removalsSeen) {
    m_wakeCondition.wait(lock, [this] { return m_wakePending; });
  }
  m_sleeping.store(false, std::memory_order_relaxed);
  m_wakePending = false;
}

void JobWorker::DropQueuedJobs() {
  std::lock_guard<Mutex> lock(m_mutex);
  for (int32_t slot = m_head; slot != m_tail; slot = NextSlot(slot, m_capacity)) {
    delete m_ring[static_cast<size_t>(slot)];
    m_ring[static_cast<size_t>(slot)] = nullptr;
  }
  m_head = m_tail = 0;
  m_queuedCount.store(0, std::memory_order_release);
}

int JobWorker::ThreadMain(Thread* thread) {
  auto* worker = static_cast<JobWorker*>(thread->GetArgument());
  t_pCurrentWorker = worker;
  const int64_t spinMicroseconds = IdleSpinMicroseconds();
  bool ranJob = false;
  while (!thread->IsStopRequested()) {
    const uint32_t pushesSeen = worker->m_pushCount.load(std::memory_order_seq_cst);
    const uint32_t removalsSeen = worker->m_pManager->m_tokenRemovals.load(std::memory_order_seq_cst);
    if (worker->m_queuedCount.load(std::memory_order_acquire) > 0) {
      worker->m_state.store(kStateRunning, std::memory_order_release);
      if (worker->RunNextJob()) {
        ranJob = true;
        continue;
      }
    }
    worker->m_state.store(kStateIdle, std::memory_order_release);
    // Jobs often come in streams: after a job, watch a little while for the
    // next one before paying for a sleep and a wake-up. Only after a job, so
    // that a worker with nothing to do never spins.
    bool more = false;
    if (ranJob && spinMicroseconds > 0) {
      const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicroseconds);
      for (int spin = 1; !more; ++spin) {
        CpuRelax();
        more = worker->m_pushCount.load(std::memory_order_acquire) != pushesSeen ||
               worker->m_pManager->m_tokenRemovals.load(std::memory_order_acquire) != removalsSeen;
        if (spin % 32 == 0 && std::chrono::steady_clock::now() >= spinUntil) break;
      }
    }
    ranJob = false;
    if (!more) worker->WaitForWork(pushesSeen, removalsSeen);
  }
  t_pCurrentWorker = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// JobManager

JobManager::JobManager() = default;

JobManager::~JobManager() { Shutdown(); }

int32_t JobManager::WorkerCountFor(int32_t hardwareThreads) { return std::max(1, hardwareThreads - 2); }

int32_t JobManager::HardwareThreadCount() {
  const unsigned count = std::thread::hardware_concurrency();
  if (count == 0) return 1;
  return count > static_cast<unsigned>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(count);
}

void JobManager::Init(int32_t hardwareThreads) {
  if (m_pMainThreadWorker) return;
  const int32_t threads = hardwareThreads > 0 ? hardwareThreads : HardwareThreadCount();
  m_workerCount = WorkerCountFor(threads);
  m_workers.reserve(static_cast<size_t>(m_workerCount));
  for (int32_t i = 0; i < m_workerCount; ++i) m_workers.push_back(std::make_unique<JobWorker>(this, i, true));
  m_pMainThreadWorker = std::make_unique<JobWorker>(this, -1, false);
  m_mainThreadId = std::this_thread::get_id();
  m_nextTokenId.store(0, std::memory_order_release);
  std::lock_guard<Mutex> lock(m_mutex);
  m_tokens.clear();
  m_tokens.reserve(8);
}

void JobManager::StartThreads() {
  if (IsShutDown()) return;
  for (auto& worker : m_workers) {
    if (Thread* thread = worker->GetThread())
      thread->Start(&JobWorker::ThreadMain, worker.get(), "Job Worker Thread", kThreadPriorityNormal);
  }
}

JobWorker* JobManager::GetWorker(int32_t index) const {
  if (index < 0 || index >= m_workerCount) return nullptr;
  return m_workers[static_cast<size_t>(index)].get();
}

int64_t JobManager::AddJob(JobCallback callback, int64_t value, void* userData, int32_t token,
                           const int32_t* dependencies, int32_t dependencyCount, bool mainThread) {
  if (!m_pMainThreadWorker) return -1;
  JobWorker* target = m_pMainThreadWorker.get();
  if (m_workerCount > 0 && !mainThread) {
    // Sample at most 8 workers; the first idle one takes the job, else the
    // least loaded (the first on a tie). A job being run counts as load, so
    // a short job does not queue behind a long one while others stand idle.
    const int32_t samples = std::min(8, m_workerCount);
    int32_t bestLoad = INT32_MAX;
    for (int32_t s = 0; s < samples; ++s) {
      JobWorker* worker = m_workerCount > 8
                              ? m_workers[RandomWorkerPick() % static_cast<uint32_t>(m_workerCount)].get()
                              : m_workers[static_cast<size_t>(s)].get();
      const int32_t load = worker->GetQueuedCount() + (worker->GetRunningJobId() >= 0 ? 1 : 0);
      if (load == 0) {
        target = worker;
        break;
      }
      if (load < bestLoad) {
        bestLoad = load;
        target = worker;
      }
    }
  }
  return target->PushJob(callback, value, userData, token, dependencies, dependencyCount);
}

int32_t JobManager::CreateTaskToken() {
  std::lock_guard<Mutex> lock(m_mutex);
  int32_t token;
  // After the counter wraps, ids still in use are passed over so that two
  // live tasks never share a token.
  do {
    // The counter wraps; the new value is computed the same way.
    token = static_cast<int32_t>(static_cast<uint32_t>(m_nextTokenId.fetch_add(1, std::memory_order_acq_rel)) + 1u);
    if (token < 0) {
      m_nextTokenId.store(0, std::memory_order_release);
      token = 0;
    }
  } while (m_tokens.count(token) != 0);
  m_tokens.emplace(token, 1);
  return token;
}

bool JobManager::AcquireTaskToken(int32_t token) {
  {
    std::lock_guard<Mutex> lock(m_mutex);
    auto it = m_tokens.find(token);
    if (it != m_tokens.end()) {
      ++it->second;
      return true;
    }
  }
  // Reported outside the lock: the report may not return.
  ReportTokenError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
  return false;
}

void JobManager::ReleaseTaskToken(int32_t token) {
  enum { kReleased, kRemoved, kMissing, kBadCount } outcome;
  int32_t count = 0;
  {
    std::lock_guard<Mutex> lock(m_mutex);
    auto it = m_tokens.find(token);
    if (it == m_tokens.end()) {
      outcome = kMissing;
    } else if (it->second == 1) {
      m_tokens.erase(it);
      outcome = kRemoved;
    } else if (it->second < 1) {
      count = it->second;
      outcome = kBadCount;
    } else {
      --it->second;
      outcome = kReleased;
    }
  }
  switch (outcome) {
    case kRemoved:
      // Jobs that depend on the token may run now.
      m_tokenRemovals.fetch_add(1, std::memory_order_seq_cst);
      for (auto& worker : m_workers)
        if (worker->GetQueuedCount() > 0) worker->WakeIfSleeping();
      m_tokenRemoved.notify_all();
      break;
    case kMissing:
      ReportTokenError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
      break;
    case kBadCount:
      ReportTokenError("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have you missed an acquire?\n",
                    token, count - 1);
      break;
    case kReleased:
      break;
  }
}

bool JobManager::DependenciesDone(const Job& job) const {
  for (int32_t i = 0; i < job.dependencyCount; ++i) {
    const int32_t token = job.dependencies[static_cast<size_t>(i)];
    if (token >= 0 && m_tokens.count(token) != 0) return false;
  }
  return true;
}

int32_t JobManager::GetTaskTokenRefCount(int32_t token) {
  std::lock_guard<Mutex> lock(m_mutex);
  auto it = m_tokens.find(token);
  return it == m_tokens.end() ? 0 : it->second;
}

bool JobManager::IsTaskTokenComplete(int32_t token) { return GetTaskTokenRefCount(token) == 0; }

int64_t JobManager::RunMainThreadJobs(int64_t budgetMicroseconds) {
  JobWorker* worker = m_pMainThreadWorker.get();
  if (!worker || worker->GetQueuedCount() == 0) return budgetMicroseconds;
  const int64_t start = Clock_GetMicroseconds();
  int64_t elapsed = 0;
  // The main thread never sleeps here: a job whose tokens are still held is
  // looked at again until they go or the budget runs out.
  while (worker->GetQueuedCount() > 0 && elapsed < budgetMicroseconds) {
    if (!worker->RunNextJob()) std::this_thread::yield();
    elapsed = Clock_GetMicroseconds() - start;
  }
  return std::max<int64_t>(0, budgetMicroseconds - elapsed);
}

JobWorker* JobManager::OwnWorkerOfCallingThread() const {
  if (t_pCurrentWorker && t_pCurrentWorker->m_pManager == this) return t_pCurrentWorker;
  if (std::this_thread::get_id() == m_mainThreadId) return m_pMainThreadWorker.get();
  return nullptr;
}

bool JobManager::WaitForTaskToken(int32_t token, int64_t timeoutMicroseconds) {
  using Clock = std::chrono::steady_clock;
  const bool limited = timeoutMicroseconds >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(limited ? timeoutMicroseconds : 0);
  JobWorker* own = OwnWorkerOfCallingThread();

  std::unique_lock<Mutex> lock(m_mutex);
  for (;;) {
    if (m_tokens.count(token) == 0) return true;
    if (IsShutDown()) return false;
    const Clock::time_point now = Clock::now();
    if (limited && now >= deadline) return false;
    if (own && own->GetQueuedCount() > 0) {
      lock.unlock();
      const bool ran = own->RunNextJob();
      lock.lock();
      if (ran) continue;
    }
    // With a queue of its own to serve, look again soon: new jobs there do
    // not signal this wait.
    Clock::time_point until = limited ? deadline : Clock::time_point::max();
    if (own) until = std::min(until, now + std::chrono::microseconds(JobWorker::kIdlePollMicroseconds));
    if (until == Clock::time_point::max())
      m_tokenRemoved.wait(lock);
    else
      m_tokenRemoved.wait_until(lock, until);
  }
}

void JobManager::Shutdown() {
  {
    std::lock_guard<Mutex> lock(m_mutex);
    if (m_shutDown.exchange(true, std::memory_order_acq_rel)) return;
  }
  m_tokenRemoved.notify_all();
  for (auto& worker : m_workers) {
    if (Thread* thread = worker->GetThread()) {
      thread->RequestStop();
      worker->Wake();
    }
  }
  for (auto& worker : m_workers)
    if (Thread* thread = worker->GetThread()) thread->Join();
  for (auto& worker : m_workers) worker->DropQueuedJobs();
  if (m_pMainThreadWorker) m_pMainThreadWorker->DropQueuedJobs();
}

void JobManager_SetErrorHandler(JobManagerErrorHandler handler) {
  s_errorHandler.store(handler, std::memory_order_release);
}
