// Host names looked up on the resolver's workers, their answers kept for a
// while, and the bounded wait of those who ask (see Network_Resolver.h).
#include "Network/Network_Resolver.h"

#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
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
  int64_t keepMs = kLookupKeepMilliseconds;
  int64_t keepFailedMs = kLookupKeepFailedMilliseconds;
  LookupCounts counts;
};

// Never freed: a worker still in the system's resolver as the process ends
// finds it as it was.
Resolver& R() {
  static Resolver* const resolver = new Resolver;
  return *resolver;
}

bool Expired(const Resolver& r, const Entry& e, Clock::time_point now) {
  if (e.state != Entry::kAnswered) return false;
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

// A worker: the lookups waiting, one after another, until none waits.
void Work() {
  Resolver& r = R();
  std::unique_lock<std::mutex> hold(r.lock);
  while (!r.waiting.empty()) {
    std::shared_ptr<Entry> e = std::move(r.waiting.front());
    r.waiting.pop_front();
    e->state = Entry::kRunning;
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
  }
  --r.counts.workers;
}

// Room for one more name: expired answers go, then, while full, the name
// asked for longest ago that is not being looked up.
void MakeRoom(Resolver& r, Clock::time_point now) {
  for (auto it = r.entries.begin(); it != r.entries.end();)
    it = Expired(r, *it->second, now) ? r.entries.erase(it) : std::next(it);
  while (r.entries.size() >= kLookupEntries) {
    auto oldest = r.entries.end();
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
      if (it->second->state == Entry::kRunning) continue;
      if (oldest == r.entries.end() || it->second->lastAsked < oldest->second->lastAsked) oldest = it;
    }
    if (oldest == r.entries.end()) return;
    const std::shared_ptr<Entry> gone = oldest->second;
    if (gone->state == Entry::kWaiting) {
      r.waiting.erase(std::find(r.waiting.begin(), r.waiting.end(), gone));
      gone->backend.reset();
    }
    r.entries.erase(oldest);
  }
}

// A new lookup for `host`, handed to a worker (one more started while fewer
// than kLookupWorkers run). One that no worker can take fails at once.
std::shared_ptr<Entry> Begin(Resolver& r, const std::string& host, Clock::time_point now) {
  MakeRoom(r, now);
  auto e = std::make_shared<Entry>(host);
  e->backend = Socket_Shared();
  r.entries[host] = e;
  r.waiting.push_back(e);
  if (r.counts.workers < kLookupWorkers) {
    try {
      std::thread(Work).detach();
      ++r.counts.workers;
      r.counts.workersMost = std::max(r.counts.workersMost, r.counts.workers);
    } catch (const std::system_error&) {
      // No thread: the workers running take it in turn, if any.
    }
  }
  if (r.counts.workers == 0) {
    r.waiting.pop_back();
    e->backend.reset();
    Answer(r, *e, false, EAI_AGAIN, sockaddr_in6{});
  }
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
    if (it != r.entries.end()) r.entries.erase(it);
    e = Begin(r, name, now);
  }
  e->lastAsked = now;
  if (e->state != Entry::kAnswered) {
    const auto left = std::chrono::microseconds(std::max<int64_t>(0, kNetworkLookupHold - e->heldUs));
    const Clock::time_point until = std::min(waitUntil, now + left);
    if (until > now) {
      ++r.counts.waits;
      r.counts.waitAskedUs += std::chrono::duration_cast<std::chrono::microseconds>(until - now).count();
      r.answered.wait_until(hold, until, [&e] { return e->state == Entry::kAnswered; });
      const Clock::time_point after = Clock::now();
      e->heldUs += std::chrono::duration_cast<std::chrono::microseconds>(after - now).count();
      now = after;
    }
  }
  if (e->state != Entry::kAnswered) {
    result.state = HostLookup::kPending;
    result.code = EAI_AGAIN;
    return result;
  }
  result.state = e->found ? HostLookup::kFound : HostLookup::kFailed;
  result.code = e->code;
  result.address = e->address;
  return result;
}

LookupCounts Network_LookupCounts() {
  Resolver& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  LookupCounts counts = r.counts;
  counts.entries = r.entries.size();
  return counts;
}

void Network_ForgetLookups() {
  Resolver& r = R();
  std::lock_guard<std::mutex> hold(r.lock);
  for (auto& e : r.waiting) e->backend.reset();
  r.waiting.clear();
  for (auto it = r.entries.begin(); it != r.entries.end();)
    it = it->second->state == Entry::kRunning ? std::next(it) : r.entries.erase(it);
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
