// Host names looked up on the resolver's workers, their answers kept for a
// while, and the bounded wait of those who ask (see Network_Resolver.h).
#include "Network/Network_Resolver.h"

#include <netdb.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Socket/Socket.h"

namespace network_resolver {
namespace {

using Clock = std::chrono::steady_clock;

struct Entry {
  enum State { kWaiting, kRunning, kAnswered };
  explicit Entry(std::string name) : host(std::move(name)) {}
  const std::string host;
  State state = kWaiting;
  bool found = false;
  int code = 0;
  sockaddr_in6 address{};
  Clock::time_point answeredAt{};
  Clock::time_point lastAsked{};
  // Its answer has been given to an ask: only then may it go to make room.
  bool given = false;
  // What those who asked have waited for it in all.
  int64_t heldUs = 0;
  // The back end the lookup asks, taken by the thread that asked for it
  // (the back end may be replaced meanwhile: the lookup keeps its own).
  std::shared_ptr<ISocketBackend> backend;
};

struct Resolver {
  std::mutex lock;
  std::condition_variable answered;
  std::unordered_map<std::string, std::shared_ptr<Entry>> entries;
  std::deque<std::shared_ptr<Entry>> waiting;
  // The lookups the workers are on (kLookupWorkers at most).
  std::vector<std::shared_ptr<Entry>> running;
  size_t given = 0;  // the entries whose answer has been given
  int64_t keepMs = kLookupKeepMilliseconds;
  int64_t keepFailedMs = kLookupKeepFailedMilliseconds;
  // What the game's thread has waited since the last networking pass, and
  // the workers it has started.
  int64_t passHeldUs = 0;
  int32_t passStarts = 0;
  LookupCounts counts;
};

// Never freed: a worker still in the system's resolver as the process ends
// finds it as it was.
Resolver& R() {
  static Resolver* const resolver = new Resolver;
  return *resolver;
}

// Only an answer given has a time: one not given yet waits for its ask.
bool Expired(const Resolver& r, const Entry& e, Clock::time_point now) {
  if (e.state != Entry::kAnswered || !e.given) return false;
  const int64_t keep = e.found ? r.keepMs : r.keepFailedMs;
  return now - e.answeredAt >= std::chrono::milliseconds(keep);
}

void Answer(Resolver& r, Entry& e, bool found, int code, const sockaddr_in6& address) {
  e.found = found;
  e.code = code;
  e.address = address;
  e.state = Entry::kAnswered;
  e.answeredAt = Clock::now();
  r.answered.notify_all();
}

// The address the network layer connects and sends to: IPv4 preferred, the
// last of each kind.
bool Choose(const std::vector<ISocketBackend::Resolved>& all, sockaddr_in6* out) {
  const sockaddr_in6* v4 = nullptr;
  const sockaddr_in6* v6 = nullptr;
  for (const auto& a : all) {
    if (a.fromIPv4 || Socket_IsMappedIPv4(a.address.sin6_addr))
      v4 = &a.address;
    else
      v6 = &a.address;
  }
  const sockaddr_in6* pick = v4 ? v4 : v6;
  if (!pick) return false;
  *out = *pick;
  out->sin6_family = AF_INET6;
  out->sin6_port = 0;
  return true;
}

bool StartWorker(const std::shared_ptr<Entry>& e);

// While names wait and fewer than kLookupWorkers run, a worker starts one
// more on the first name waiting, so that a crowd of names gets its workers
// without the game's thread making more than a few threads a pass. The thread
// is made outside the lock; the name counts as running from here.
void StartForWaiting(Resolver& r, std::unique_lock<std::mutex>& hold) {
  if (r.waiting.empty() || r.counts.workers >= kLookupWorkers) return;
  std::shared_ptr<Entry> next = std::move(r.waiting.front());
  r.waiting.pop_front();
  next->state = Entry::kRunning;
  r.running.push_back(next);
  ++r.counts.workers;
  r.counts.workersMost = std::max(r.counts.workersMost, r.counts.workers);
  hold.unlock();
  const bool started = StartWorker(next);
  hold.lock();
  if (started) return;
  // No thread: first in line again, for the workers running.
  r.running.erase(std::find(r.running.begin(), r.running.end(), next));
  --r.counts.workers;
  next->state = Entry::kWaiting;
  r.waiting.push_front(std::move(next));
}

// A worker: its first lookup, then those waiting, one after another, until
// none waits. The next one counts as running from the moment its worker
// takes it.
void Work(std::shared_ptr<Entry> e) {
  Resolver& r = R();
  std::unique_lock<std::mutex> hold(r.lock);
  while (e) {
    StartForWaiting(r, hold);
    std::shared_ptr<ISocketBackend> backend = std::move(e->backend);
    ++r.counts.begun;
    hold.unlock();
    std::vector<ISocketBackend::Resolved> all;
    const int code = backend ? backend->Resolve(e->host.c_str(), &all) : EAI_FAIL;
    sockaddr_in6 address{};
    const bool found = code == 0 && Choose(all, &address);
    backend.reset();
    hold.lock();
    Answer(r, *e, found, code == 0 && !found ? EAI_NONAME : code, address);
    r.running.erase(std::find(r.running.begin(), r.running.end(), e));
    e.reset();
    if (!r.waiting.empty()) {
      e = std::move(r.waiting.front());
      r.waiting.pop_front();
      e->state = Entry::kRunning;
      r.running.push_back(e);
    }
  }
  --r.counts.workers;
}

void* WorkerMain(void* first) {
  std::unique_ptr<std::shared_ptr<Entry>> e(static_cast<std::shared_ptr<Entry>*>(first));
  Work(std::move(*e));
  return nullptr;
}

// A detached thread of kLookupWorkerStack for the lookup; false when the
// system gives none.
bool StartWorker(const std::shared_ptr<Entry>& e) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kLookupWorkerStack);
  auto* first = new std::shared_ptr<Entry>(e);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, WorkerMain, first) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) delete first;
  return started;
}

// Whether a lookup that has spent its hold is still running: the name
// server is slow, and nobody waits for any lookup until it answers.
bool SlowLookupRunning(const Resolver& r) {
  for (const auto& e : r.running)
    if (e->heldUs >= kNetworkLookupHold) return true;
  return false;
}

std::unordered_map<std::string, std::shared_ptr<Entry>>::iterator Erase(
    Resolver& r, std::unordered_map<std::string, std::shared_ptr<Entry>>::iterator it) {
  if (it->second->given) --r.given;
  return r.entries.erase(it);
}

// Room for one more name: of the answers given, those past their time go,
// then, while they are more than kLookupEntries, those asked for longest ago
// (down to three quarters of it, so that a burst of new names walks the
// names once in a while, not once each). A name whose answer has not been
// given yet stays, unless the names are at their most: then such answers
// older than an answer's time go too. False when there is still no room.
bool MakeRoom(Resolver& r, Clock::time_point now) {
  if (r.given >= kLookupEntries) {
    std::vector<std::pair<Clock::time_point, std::string>> given;
    for (auto it = r.entries.begin(); it != r.entries.end();) {
      if (Expired(r, *it->second, now)) {
        it = Erase(r, it);
        continue;
      }
      if (it->second->given) given.emplace_back(it->second->lastAsked, it->first);
      ++it;
    }
    if (r.given >= kLookupEntries) {
      std::sort(given.begin(), given.end());
      const size_t keep = kLookupEntries * 3 / 4;
      for (size_t i = 0; i < given.size() && r.given > keep; ++i) Erase(r, r.entries.find(given[i].second));
    }
  }
  if (r.entries.size() < kLookupNamesMost) return true;
  const auto stale = std::chrono::milliseconds(r.keepMs);
  for (auto it = r.entries.begin(); it != r.entries.end();) {
    const Entry& e = *it->second;
    const bool gone = Expired(r, e, now) || (e.state == Entry::kAnswered && now - e.answeredAt >= stale);
    it = gone ? Erase(r, it) : std::next(it);
  }
  return r.entries.size() < kLookupNamesMost;
}

// A new lookup for `host`: taken by a worker at once while fewer than
// kLookupWorkers run (it counts as running from here), else queued for the
// first that is free. One that no worker can take fails at once; null when
// the names are at their most.
std::shared_ptr<Entry> Begin(Resolver& r, const std::string& host, Clock::time_point now) {
  if (!MakeRoom(r, now)) return nullptr;
  auto e = std::make_shared<Entry>(host);
  e->backend = Socket_Shared();
  r.entries[host] = e;
  bool taken = false, tried = false;
  if (r.counts.workers < kLookupWorkers && r.passStarts < kLookupStartsPerPass) {
    tried = true;
    ++r.passStarts;
    ++r.counts.askerStarts;
    e->state = Entry::kRunning;
    r.running.push_back(e);
    if (StartWorker(e)) {
      taken = true;
      ++r.counts.workers;
      r.counts.workersMost = std::max(r.counts.workersMost, r.counts.workers);
    } else {
      // No thread: the workers running take it in turn, if any.
      r.running.pop_back();
      e->state = Entry::kWaiting;
    }
  }
  if (taken) return e;
  if (tried && r.counts.workers == 0) {
    e->backend.reset();
    Answer(r, *e, false, EAI_AGAIN, sockaddr_in6{});
    return e;
  }
  r.waiting.push_back(e);
  return e;
}

}  // namespace
}  // namespace network_resolver

using namespace network_resolver;

HostLookup Network_LookupHost(const char* host, Clock::time_point waitUntil) {
  HostLookup result;
  result.code = EAI_NONAME;
  if (!host) return result;
  if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
  bool fromIPv4 = false;
  if (Socket_NumericAddress(host, &result.address, &fromIPv4)) {
    result.state = HostLookup::kFound;
    result.code = 0;
    return result;
  }
  const size_t length = std::strlen(host);
  if (length == 0 || length > kLookupNameMost) return result;

  Resolver& r = R();
  std::unique_lock<std::mutex> hold(r.lock);
  Clock::time_point now = Clock::now();
  const std::string name(host, length);
  std::shared_ptr<Entry> e;
  const auto it = r.entries.find(name);
  if (it != r.entries.end() && !Expired(r, *it->second, now)) {
    e = it->second;
    if (e->state == Entry::kAnswered) ++r.counts.fromKept;
  } else {
    if (it != r.entries.end()) Erase(r, it);
    e = Begin(r, name, now);
    if (!e) {
      result.state = HostLookup::kPending;
      result.code = EAI_AGAIN;
      return result;
    }
  }
  e->lastAsked = now;
  // Only a lookup a worker is on may answer soon: one queued behind busy
  // workers is not waited for, nor any while a slow one runs.
  // Nor past the hold in all between two passes: as answers come, lookups
  // that answer within their holds one after another (a server answering
  // each after 4 ms) must not each hold the same frame.
  if (e->state == Entry::kRunning && !SlowLookupRunning(r)) {
    const int64_t leftUs = std::min(kNetworkLookupHold - e->heldUs, kNetworkLookupHold - r.passHeldUs);
    const Clock::time_point until = std::min(waitUntil, now + std::chrono::microseconds(std::max<int64_t>(0, leftUs)));
    if (until > now) {
      const int64_t askedUs = std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
      ++r.counts.waits;
      r.counts.waitAskedUs += askedUs;
      r.answered.wait_until(hold, until, [&e] { return e->state == Entry::kAnswered; });
      const Clock::time_point after = Clock::now();
      const int64_t waitedUs = std::chrono::duration_cast<std::chrono::microseconds>(after - now).count();
      // A wait that ran out (at its hold, or at the caller's deadline a
      // little before it) spends the lookup's hold and the pass's: the name
      // server is slow, and no other wait comes until the next pass. One
      // answered in time counts what it held.
      e->heldUs = e->state == Entry::kAnswered ? e->heldUs + waitedUs
                                               : std::max(e->heldUs + waitedUs, kNetworkLookupHold);
      const int64_t spentUs =
          e->state == Entry::kAnswered ? std::min(askedUs, waitedUs) : kNetworkLookupHold - r.passHeldUs;
      r.passHeldUs += spentUs;
      r.counts.waitHeldUs += e->state == Entry::kAnswered ? std::min(askedUs, waitedUs) : askedUs;
      now = after;
    }
  }
  if (e->state != Entry::kAnswered) {
    result.state = HostLookup::kPending;
    result.code = EAI_AGAIN;
    return result;
  }
  if (!e->given) {
    e->given = true;
    ++r.given;
  }
  result.state = e->found ? HostLookup::kFound : HostLookup::kFailed;
  result.code = e->code;
  result.address = e->address;
  return result;
}

void Network_LookupPass() {
  Resolver& r = R();
  std::unique_lock<std::mutex> hold(r.lock);
  r.passHeldUs = 0;
  r.passStarts = 0;
  // Names queued behind busy workers (which start others only as they
  // begin a lookup): one more worker for them, which starts the others.
  if (!r.waiting.empty() && r.counts.workers < kLookupWorkers) {
    ++r.passStarts;
    ++r.counts.askerStarts;
    StartForWaiting(r, hold);
  }
}

LookupCounts Network_LookupCounts() {
  Resolver& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  LookupCounts counts = r.counts;
  counts.entries = r.entries.size();
  counts.given = r.given;
  counts.queued = r.waiting.size();
  return counts;
}

void Network_ForgetLookups() {
  Resolver& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  for (auto& e : r.waiting) e->backend.reset();
  r.waiting.clear();
  for (auto it = r.entries.begin(); it != r.entries.end();)
    it = it->second->state == Entry::kRunning ? std::next(it) : Erase(r, it);
  const int32_t workers = r.counts.workers;
  r.counts = LookupCounts{};
  r.counts.workers = r.counts.workersMost = workers;
}

void Network_SetLookupKeep(int64_t answeredMs, int64_t failedMs) {
  Resolver& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  r.keepMs = answeredMs > 0 ? answeredMs : kLookupKeepMilliseconds;
  r.keepFailedMs = failedMs > 0 ? failedMs : kLookupKeepFailedMilliseconds;
}
