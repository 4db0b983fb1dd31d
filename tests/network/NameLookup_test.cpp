// A host name whose lookup does not answer (a name server that is down) holds
// no caller on the game's thread past the lookup's hold: a connect goes on in
// the networking passes and tells its end by the NonBlockingConnect event, a
// datagram to the name is refused until the answer is in, network_resolve
// gives "" and finds the answer later; the game's end and network_destroy
// wait for no lookup. The names are the test's own, answered (127.0.0.1, or
// a failure) by its socket back end when the test opens their gates; what
// the callers waited shows in the resolver's counts, never in a clock.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netdb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Network/Network_Resolver.h"
#include "Network/Network_Socket.h"
#include "network/NetworkEventTest.h"
#include "support/TestPatience.h"

namespace namelookup_test {
namespace {

using nettest::Threads;

// The names the tests' back end answers itself, each once its gate is open:
// 127.0.0.1, or the failure given. Never freed: a lookup may still be in
// one when a test ends.
class ScriptedNames {
 public:
  void Add(const std::string& name, int failure, bool open) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_rows[name] = Row{failure, open, 0};
  }
  void Open(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_rows[name].open = true;
    m_changed.notify_all();
  }
  void OpenAll() {
    std::lock_guard<std::mutex> hold(m_lock);
    for (auto& row : m_rows) row.second.open = true;
    m_changed.notify_all();
  }
  // The lookups of the name the back end was asked for.
  int Asked(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto it = m_rows.find(name);
    return it == m_rows.end() ? 0 : it->second.asked;
  }
  int Resolve(const char* host, std::vector<ISocketBackend::Resolved>* out) {
    std::unique_lock<std::mutex> hold(m_lock);
    const auto it = m_rows.find(host);
    if (it == m_rows.end()) return EAI_NONAME;
    Row& row = it->second;
    ++row.asked;
    m_changed.wait_until(hold, testpatience::Deadline(), [&row] { return row.open; });
    if (!row.open) return EAI_AGAIN;
    if (row.failure != 0) return row.failure;
    out->push_back({Socket_MappedIPv4(INADDR_LOOPBACK, 0), true});
    return 0;
  }

 private:
  struct Row {
    int failure = 0;
    bool open = false;
    int asked = 0;
  };
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::map<std::string, Row> m_rows;
};

ScriptedNames& Names() {
  static ScriptedNames* const names = new ScriptedNames;
  return *names;
}

// A slow name server, answering in rounds: every lookup in it when the test
// gives a round is answered then (127.0.0.1), as one that answers each
// lookup after 3 s answers those asked together. Names under
// ".round.lookup.test". Never freed, as above.
class RoundServer {
 public:
  static bool Takes(const char* host) {
    static const char kSuffix[] = ".round.lookup.test";
    const size_t n = std::strlen(host), s = sizeof kSuffix - 1;
    return n > s && std::strcmp(host + n - s, kSuffix) == 0;
  }
  int Resolve(std::vector<ISocketBackend::Resolved>* out) {
    std::unique_lock<std::mutex> hold(m_lock);
    const int64_t mine = m_round;
    ++m_waiting;
    m_changed.wait_until(hold, testpatience::Deadline(), [&] { return m_round > mine || m_open; });
    if (m_round == mine) --m_waiting;
    if (m_round == mine && !m_open) return EAI_AGAIN;
    out->push_back({Socket_MappedIPv4(INADDR_LOOPBACK, 0), true});
    return 0;
  }
  // The lookups waiting for the next round.
  int Waiting() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_waiting;
  }
  void Answer() {
    std::lock_guard<std::mutex> hold(m_lock);
    ++m_round;
    m_waiting = 0;
    m_changed.notify_all();
  }
  void OpenAll() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_open = true;
    m_changed.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_open = false;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  int64_t m_round = 0;
  int m_waiting = 0;
  bool m_open = false;
};

RoundServer& Rounds() {
  static RoundServer* const rounds = new RoundServer;
  return *rounds;
}

class NamesBackend final : public nettest::CountingSocketBackend {
 public:
  using CountingSocketBackend::CountingSocketBackend;
  int Resolve(const char* host, std::vector<Resolved>* out) override {
    return RoundServer::Takes(host) ? Rounds().Resolve(out) : Names().Resolve(host, out);
  }
};

// A name no other test uses.
std::string NewName(const char* what) {
  static int next = 0;
  return std::string(what) + "-" + std::to_string(++next) + ".lookup.test";
}

class NameLookup : public nettest::PeersEventTest {
 protected:
  // One frame of a lobby: every name in `left` asked again; those answered
  // (each with the loopback address) leave it.
  void AskAgain(std::vector<std::string>* left) {
    std::vector<std::string> still;
    for (const std::string& name : *left) {
      const std::string address = Call("network_resolve", {name}).Text();
      if (address.empty()) still.push_back(name);
      else EXPECT_EQ(address, "127.0.0.1") << name;
    }
    left->swap(still);
  }
  void SetUp() override {
    PeersEventTest::SetUp();
    Socket_SetBackend(std::make_unique<NamesBackend>(&counts));
    Network_ForgetLookups();
    // The events, a data event's bytes with it.
    On(0, [this](CInstance*, CInstance*) {
      asynctest::EventMap m = asynctest::EventMapOf(g_AsyncLoadMapIndex, 6);
      if (m["type"] == "3") {
        IBuffer* b = nettest::EventBuffer(g_AsyncLoadMapIndex);
        m["bytes"] = b ? std::string(reinterpret_cast<const char*>(b->GetData()), size_t(b->GetUsedSize())) : "?";
      }
      events.push_back(m);
    });
  }
  void TearDown() override {
    // Every worker ends once its lookup has answered: none is left running.
    Names().OpenAll();
    Rounds().OpenAll();
    while (Network_LookupCounts().workers > 0 && std::chrono::steady_clock::now() < testpatience::Deadline())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(Network_LookupCounts().workers, 0);
    Network_SetLookupKeep(0, 0);
    Network_ForgetLookups();
    Rounds().Close();
    PeersEventTest::TearDown();
  }
  // Frames until the resolver has the lookup's answer.
  void FramesUntilAnswered(const std::string& name) {
    ASSERT_TRUE(FramesUntil(
        [&] { return Network_LookupHost(name.c_str(), {}).state != HostLookup::kPending; },
        testpatience::SecondsLeft()));
  }
  double Send(const char* builtin, int32_t id, const std::string& bytes) {
    return Call(builtin, {id, BufferRef(Buffer(bytes)), int(bytes.size())}).Number();
  }
  double SendTo(const char* builtin, int32_t id, const std::string& host, int32_t port, const std::string& bytes) {
    return Call(builtin, {id, host, port, BufferRef(Buffer(bytes)), int(bytes.size())}).Number();
  }
  // The data events' payloads, in order.
  std::vector<std::string> Received() const {
    std::vector<std::string> out;
    for (const auto& e : OfType("3")) out.push_back(e.at("bytes"));
    return out;
  }
};

enum class Caller { kConnect, kConnectRaw, kConnectAsync, kConnectRawAsync, kSendUdp, kSendUdpRaw, kResolve };
struct CallerRow {
  const char* name;
  Caller caller;
};
const CallerRow kCallers[] = {
    {"network_connect", Caller::kConnect},
    {"network_connect_raw", Caller::kConnectRaw},
    {"network_connect_async", Caller::kConnectAsync},
    {"network_connect_raw_async", Caller::kConnectRawAsync},
    {"network_send_udp", Caller::kSendUdp},
    {"network_send_udp_raw", Caller::kSendUdpRaw},
    {"network_resolve", Caller::kResolve},
};

bool IsConnect(Caller c) { return c <= Caller::kConnectRawAsync; }
bool IsRaw(Caller c) { return c == Caller::kConnectRaw || c == Caller::kConnectRawAsync || c == Caller::kSendUdpRaw; }
bool IsAsync(Caller c) { return c == Caller::kConnectAsync || c == Caller::kConnectRawAsync; }

// Each caller, the name's lookup answering only after the hold: the call
// waits the hold at most (an asynchronous connect not at all) and calls
// after it none, the frames none; once the lookup answers, the caller goes
// on: a connect is made (what was sent meanwhile follows, in order) or fails
// with its event, a datagram goes or stays refused, network_resolve gives
// the address or "".
TEST_F(NameLookup, EachCallerWaitsTheHoldAtMostThenGoesOnWhenTheAnswerComes) {
  for (const bool answers : {true, false}) {
    for (const CallerRow& row : kCallers) {
      SCOPED_TRACE(std::string(row.name) + (answers ? ", the name answers" : ", the name fails"));
      const Caller c = row.caller;
      events.clear();
      const std::string name = NewName(row.name);
      Names().Add(name, answers ? 0 : EAI_NONAME, false);
      const LookupCounts before = Network_LookupCounts();
      int32_t server = -1, id = -1;
      std::vector<std::string> sentMeanwhile;
      if (IsConnect(c)) {
        server = int32_t(Call(IsRaw(c) ? "network_create_server_raw" : "network_create_server", {0, 0, 4}).Number());
        id = int32_t(Call("network_create_socket", {0}).Number());
        const double rc = Call(row.name, {id, name, PortOf(server)}).Number();
        EXPECT_EQ(rc, IsAsync(c) ? id : 0) << consoles->Text();
        EXPECT_TRUE(g_SocketTable[id].socket->Opening());
        // Sent while the name is looked up: it waits.
        for (const char* bytes : {"first", "second"}) {
          EXPECT_GE(Send(IsRaw(c) ? "network_send_raw" : "network_send_packet", id, bytes), 5);
          sentMeanwhile.push_back(bytes);
        }
      } else if (c == Caller::kResolve) {
        EXPECT_EQ(Call("network_resolve", {name}).Text(), "");
      } else {
        server = int32_t(Call("network_create_server", {1, 0, 4}).Number());
        id = int32_t(Call("network_create_socket", {1}).Number());
        EXPECT_EQ(SendTo(row.name, id, name, PortOf(server), "early"), -1);
      }
      // Asked again, every frame: no more waiting.
      for (int i = 0; i < 10; ++i) {
        Frame();
        if (c == Caller::kResolve) {
          EXPECT_EQ(Call("network_resolve", {name}).Text(), "");
        } else if (!IsConnect(c)) {
          EXPECT_EQ(SendTo(row.name, id, name, PortOf(server), "early"), -1);
        }
      }
      const LookupCounts asked = Network_LookupCounts();
      EXPECT_LE(asked.waitAskedUs - before.waitAskedUs, IsAsync(c) ? 0 : kNetworkLookupHold);
      EXPECT_TRUE(OfType("4").empty());
      // The lookup is in the back end, once, before it answers.
      ASSERT_TRUE(FramesUntil([&] { return Names().Asked(name) == 1; }, testpatience::SecondsLeft()));

      Names().Open(name);
      if (IsConnect(c)) {
        ASSERT_TRUE(FramesUntil([&] { return !OfType("4").empty(); }, testpatience::SecondsLeft()))
            << consoles->Text();
        EXPECT_EQ(OfType("4").size(), 1u);
        EXPECT_EQ(OfType("4")[0].at("succeeded"), answers ? "1" : "0");
        if (answers) {
          EXPECT_EQ(OfType("4")[0].at("ip"), "127.0.0.1");
          // A raw stream's bytes may come together.
          const auto whole = [&] {
            std::string all;
            for (const std::string& bytes : Received()) all += bytes;
            return all;
          };
          ASSERT_TRUE(FramesUntil([&] { return whole().size() >= 11; }, testpatience::SecondsLeft()));
          EXPECT_EQ(whole(), "firstsecond");
          if (!IsRaw(c)) {
            EXPECT_EQ(Received(), sentMeanwhile);
          }
        } else {
          EXPECT_FALSE(g_SocketTable[id].socket->HasOut());
          EXPECT_EQ(Send("network_send_packet", id, "later"), -1);
        }
      } else {
        FramesUntilAnswered(name);
        if (c == Caller::kResolve) {
          EXPECT_EQ(Call("network_resolve", {name}).Text(), answers ? "127.0.0.1" : "");
        } else {
          const double sent = SendTo(row.name, id, name, PortOf(server), "later");
          EXPECT_EQ(sent, answers ? (c == Caller::kSendUdp ? 17 : 5) : -1);
          if (answers) {
            ASSERT_TRUE(FramesUntil([&] { return !Received().empty(); }, testpatience::SecondsLeft()));
            EXPECT_EQ(Received(), std::vector<std::string>{"later"});
          }
        }
      }
      // The answer was kept: no second lookup, and no wait after the first.
      EXPECT_EQ(Names().Asked(name), 1);
      EXPECT_LE(Network_LookupCounts().waitAskedUs - before.waitAskedUs, IsAsync(c) ? 0 : kNetworkLookupHold);
      if (id >= 0) Call("network_destroy", {id});
      if (server >= 0) Call("network_destroy", {server});
    }
  }
}

// An answer kept (the name looked up before) serves every caller at once, as
// the system's answer did: a synchronous connect is made within its call, a
// name that fails fails the call.
TEST_F(NameLookup, AKeptAnswerServesTheCallAtOnce) {
  const std::string good = NewName("good"), bad = NewName("bad");
  Names().Add(good, 0, true);
  Names().Add(bad, EAI_NONAME, true);
  for (const std::string& name : {good, bad})
    ASSERT_TRUE(FramesUntil([&] { return Network_LookupHost(name.c_str(), {}).state != HostLookup::kPending; },
                            testpatience::SecondsLeft()));
  const int32_t server = int32_t(Call("network_create_server_raw", {0, 0, 4}).Number());
  const int32_t id = int32_t(Call("network_create_socket", {0}).Number());
  EXPECT_EQ(Call("network_connect_raw", {id, good, PortOf(server)}).Number(), 0);
  EXPECT_FALSE(g_SocketTable[id].socket->Opening());
  const int32_t other = int32_t(Call("network_create_socket", {0}).Number());
  EXPECT_EQ(Call("network_connect", {other, bad, PortOf(server)}).Number(), -1);
  EXPECT_EQ(Call("network_resolve", {good}).Text(), "127.0.0.1");
  EXPECT_EQ(Call("network_resolve", {bad}).Text(), "");
  EXPECT_EQ(Names().Asked(good), 1);
  EXPECT_EQ(Names().Asked(bad), 1);
  // The lookups were begun by asks that waited for nothing.
  EXPECT_EQ(Network_LookupCounts().waits, 0u);
}

// network_destroy of a socket whose name is being looked up, and the game's
// end with more such sockets, wait for none of the lookups; the answers that
// come later touch no socket.
TEST_F(NameLookup, DestroyAndTheGamesEndWaitForNoLookup) {
  const std::string names[] = {NewName("destroyed"), NewName("ending"), NewName("ending-async")};
  for (const std::string& name : names) Names().Add(name, 0, false);
  const int32_t server = int32_t(Call("network_create_server", {0, 0, 4}).Number());
  int32_t ids[3];
  for (int32_t& id : ids) id = int32_t(Call("network_create_socket", {0}).Number());
  EXPECT_EQ(Call("network_connect", {ids[0], names[0], PortOf(server)}).Number(), 0);
  EXPECT_EQ(Call("network_connect", {ids[1], names[1], PortOf(server)}).Number(), 0);
  EXPECT_EQ(Call("network_connect_async", {ids[2], names[2], PortOf(server)}).Number(), ids[2]);
  EXPECT_GE(Send("network_send_packet", ids[1], "queued"), 0);
  // The lookups have begun (each in the back end): the gates hold them.
  ASSERT_TRUE(FramesUntil([&] { return Network_LookupCounts().begun == 3; }, testpatience::SecondsLeft()));
  Call("network_destroy", {ids[0]});
  EXPECT_FALSE(g_SocketTable[ids[0]].inUse);
  Network_CloseAll();
  // Both came back while every lookup still waits for its answer.
  EXPECT_EQ(Network_LookupCounts().workers, 3);
  for (const std::string& name : names) EXPECT_EQ(Names().Asked(name), 1);
  Names().OpenAll();
  for (const std::string& name : names) {
    ASSERT_TRUE(FramesUntil([&] { return Network_LookupHost(name.c_str(), {}).state == HostLookup::kFound; },
                            testpatience::SecondsLeft()));
  }
  EXPECT_TRUE(OfType("4").empty());
}

// However many names are asked for at once, at most kLookupWorkers lookups
// run; every name is kept until its answer has been given (at most
// kLookupNamesMost of them: a name past that is pending and begun once
// there is room), and of the answers given, the newest kLookupEntries or
// so; numeric addresses, and names no resolver takes, ask no worker.
TEST_F(NameLookup, LookupsAreBoundedInWorkersAndInNamesKept) {
  const int kAsked = int(kLookupEntries) * 2 + 10;
  std::vector<std::string> names;
  for (int i = 0; i < kAsked; ++i) {
    names.push_back(NewName("many"));
    Names().Add(names.back(), 0, false);
    EXPECT_EQ(Network_LookupHost(names.back().c_str(), {}).state, HostLookup::kPending);
  }
  // The game's thread started one worker; the workers start the others.
  ASSERT_TRUE(FramesUntil([&] { return Network_LookupCounts().begun == uint64_t(kLookupWorkers); },
                          testpatience::SecondsLeft()));
  LookupCounts counts = Network_LookupCounts();
  EXPECT_EQ(counts.workersMost, kLookupWorkers);
  EXPECT_LE(counts.begun, uint64_t(kLookupWorkers));
  EXPECT_EQ(counts.entries, size_t(kAsked));
  for (const char* numeric : {"127.0.0.1", "::1", "::ffff:10.1.2.3", "localhost"})
    EXPECT_EQ(Network_LookupHost(numeric, {}).state, HostLookup::kFound) << numeric;
  const HostLookup tooLong = Network_LookupHost(std::string(kLookupNameMost + 1, 'a').c_str(), {});
  EXPECT_EQ(tooLong.state, HostLookup::kFailed);
  EXPECT_EQ(tooLong.code, EAI_NONAME);
  EXPECT_EQ(Network_LookupHost("", {}).state, HostLookup::kFailed);
  EXPECT_EQ(Network_LookupCounts().begun, counts.begun);
  // Once the names answer, every lookup runs in turn, once, and its answer
  // waits for its ask.
  Names().OpenAll();
  ASSERT_TRUE(FramesUntil([&] { return Network_LookupCounts().workers == 0; }, testpatience::SecondsLeft()));
  counts = Network_LookupCounts();
  EXPECT_EQ(counts.workersMost, kLookupWorkers);
  EXPECT_EQ(counts.begun, uint64_t(kAsked));
  EXPECT_EQ(counts.entries, size_t(kAsked));
  EXPECT_EQ(counts.given, 0u);
  for (const std::string& name : names) {
    EXPECT_EQ(Network_LookupHost(name.c_str(), {}).state, HostLookup::kFound);
    EXPECT_EQ(Names().Asked(name), 1);
  }
  // A new name makes room among the answers given: the newest stay.
  const std::string next = NewName("next");
  Names().Add(next, 0, true);
  Network_LookupHost(next.c_str(), {});
  counts = Network_LookupCounts();
  EXPECT_LE(counts.given, kLookupEntries);
  EXPECT_LE(counts.entries, kLookupEntries + 1);
  EXPECT_EQ(Network_LookupHost(names.back().c_str(), {}).state, HostLookup::kFound);
  EXPECT_EQ(Names().Asked(names.back()), 1);
  EXPECT_EQ(Network_LookupHost(names.front().c_str(), {}).state, HostLookup::kPending);

  // At their most, the names not answered stay and a new one waits for room
  // without a lookup; answers never asked for go once they are older than an
  // answer's time.
  Names().OpenAll();
  ASSERT_TRUE(FramesUntil([&] { return Network_LookupCounts().workers == 0; }, testpatience::SecondsLeft()));
  Network_ForgetLookups();
  std::vector<std::string> crowd;
  for (size_t i = 0; i < kLookupNamesMost; ++i) {
    crowd.push_back(NewName("crowd"));
    Names().Add(crowd.back(), 0, false);
    Network_LookupHost(crowd.back().c_str(), {});
  }
  const std::string late = NewName("late");
  Names().Add(late, 0, true);
  EXPECT_EQ(Network_LookupHost(late.c_str(), {}).state, HostLookup::kPending);
  EXPECT_EQ(Network_LookupCounts().entries, kLookupNamesMost);
  EXPECT_EQ(Names().Asked(late), 0);
  Names().OpenAll();
  ASSERT_TRUE(FramesUntil([&] { return Network_LookupCounts().workers == 0; }, testpatience::SecondsLeft()));
  EXPECT_EQ(Network_LookupHost(late.c_str(), {}).state, HostLookup::kPending);
  Network_SetLookupKeep(1, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  FramesUntilAnswered(late);
  EXPECT_EQ(Names().Asked(late), 1);
  Network_SetLookupKeep(0, 0);
}

// A crowd of names, asked again every frame while the name server says
// nothing: the game's thread waits for one lookup's hold in all (the names
// queued behind the busy workers, and those running beside a lookup that has
// spent its hold, are not waited for), and each name is looked up once;
// once the server answers, every name is answered, however many there are.
TEST_F(NameLookup, AQueuedNameHoldsNoFrameAndEveryNameIsAnswered) {
  for (const int n : {10, 200, 1000}) {
    SCOPED_TRACE(std::to_string(n) + " names");
    Network_ForgetLookups();
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) {
      names.push_back(NewName("crowd"));
      Names().Add(names.back(), 0, false);
    }
    for (int frame = 0; frame < 3; ++frame) {
      for (const std::string& name : names) EXPECT_EQ(Call("network_resolve", {name}).Text(), "");
      Frame();
    }
    LookupCounts counts = Network_LookupCounts();
    EXPECT_LE(counts.waits, 1u);
    EXPECT_LE(counts.waitAskedUs, kNetworkLookupHold);
    EXPECT_LE(counts.begun, uint64_t(kLookupWorkers));
    Names().OpenAll();
    std::vector<std::string> left = names;
    ASSERT_TRUE(FramesUntil(
        [&] {
          AskAgain(&left);
          return left.empty();
        },
        testpatience::SecondsLeft()))
        << left.size() << " names not answered";
    int lookedUpTwice = 0;
    for (const std::string& name : names) lookedUpTwice += Names().Asked(name) != 1;
    EXPECT_EQ(lookedUpTwice, 0);
    EXPECT_EQ(Network_LookupCounts().begun, uint64_t(n));
  }
}

// A step that connects to a few names gives each its worker at once, so
// that each may be waited for (a queued name is not): the first four names
// of a step are begun by the asking thread; a fifth waits for a worker (the
// next pass starts one).
TEST_F(NameLookup, AFewNamesInOneStepEachHaveAWorkerAtOnce) {
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) {
    names.push_back(NewName("few"));
    Names().Add(names.back(), 0, false);
  }
  Frame();
  const LookupCounts before = Network_LookupCounts();
  for (int i = 0; i < 4; ++i) {
    Network_LookupHost(names[size_t(i)].c_str(), {});
    const LookupCounts c = Network_LookupCounts();
    EXPECT_EQ(c.askerStarts - before.askerStarts, uint64_t(i + 1)) << names[size_t(i)];
    EXPECT_EQ(c.queued, 0u) << names[size_t(i)];
  }
  Network_LookupHost(names[4].c_str(), {});
  EXPECT_EQ(Network_LookupCounts().askerStarts - before.askerStarts, 4u);
  ASSERT_TRUE(FramesUntil([&] { return Names().Asked(names[4]) == 1; }, testpatience::SecondsLeft()));
}

// A lobby of names against a slow name server, asked every frame: the
// server is given many lookups together (as many as the bound on workers),
// so that every name is answered within a few of its rounds of answers
// rather than one round per few names; each name is looked up once, the
// lookups' threads never pass the bound, and no frame waits past one hold
// or makes more than a few of them.
TEST_F(NameLookup, ASlowNameServerAnswersACrowdInAFewRounds) {
  constexpr int kNames = 200;
  // 200 names of a lobby, in at most this many of the server's rounds.
  constexpr int kRoundsMost = 4;
  const int threadsBefore = Threads();
  std::vector<std::string> left;
  for (int i = 0; i < kNames; ++i) left.push_back("n" + std::to_string(i) + "-" + NewName("r") + ".round.lookup.test");
  int rounds = 0, threadsMost = 0;
  int64_t frameWaitMost = 0;
  uint64_t frameStartsMost = 0;
  // One frame of the lobby: every name not answered yet asked again.
  auto frame = [&] {
    const int64_t waitedBefore = Network_LookupCounts().waitHeldUs;
    const uint64_t startedBefore = Network_LookupCounts().askerStarts;
    AskAgain(&left);
    frameWaitMost = std::max(frameWaitMost, Network_LookupCounts().waitHeldUs - waitedBefore);
    frameStartsMost = std::max(frameStartsMost, Network_LookupCounts().askerStarts - startedBefore);
    threadsMost = std::max(threadsMost, Threads() - threadsBefore);
  };
  while (!left.empty() && rounds < kNames) {
    // The round's lookups are all in the server: every worker waits in it,
    // and they are as many as may be (the bound, or every name left).
    ASSERT_TRUE(FramesUntil(
        [&] {
          frame();
          const LookupCounts c = Network_LookupCounts();
          return left.empty() || (c.workers > 0 && Rounds().Waiting() == c.workers &&
                                  (c.workers == kLookupWorkers || c.queued == 0));
        },
        testpatience::SecondsLeft()))
        << left.size() << " names not answered after " << rounds << " rounds";
    if (left.empty()) break;
    Rounds().Answer();
    ++rounds;
  }
  EXPECT_TRUE(left.empty());
  EXPECT_LE(rounds, kRoundsMost);
  const LookupCounts counts = Network_LookupCounts();
  EXPECT_EQ(counts.begun, uint64_t(kNames)) << "each name looked up once";
  EXPECT_LE(counts.workersMost, kLookupWorkers);
  EXPECT_LE(threadsMost, kLookupWorkers);
  EXPECT_GT(threadsMost, 0);
  EXPECT_LE(frameWaitMost, kNetworkLookupHold);
  // A thread costs the game's thread up to a millisecond to make: the asks
  // of a frame make a few at most, the workers the rest.
  EXPECT_LE(frameStartsMost, 4u);
}

// An answer is kept for its time, a failure for its shorter one; then the
// name is looked up again.
TEST_F(NameLookup, AnAnswerIsKeptForItsTimeThenLookedUpAgain) {
  for (const int failure : {0, EAI_NONAME}) {
    SCOPED_TRACE(failure ? "a failure" : "an answer");
    Network_SetLookupKeep(0, 0);
    const std::string name = NewName("kept");
    Names().Add(name, failure, true);
    FramesUntilAnswered(name);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(Network_LookupHost(name.c_str(), {}).state, failure ? HostLookup::kFailed : HostLookup::kFound);
    EXPECT_EQ(Names().Asked(name), 1);
    Network_SetLookupKeep(failure ? kLookupKeepMilliseconds : 1, failure ? 1 : kLookupKeepMilliseconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Network_LookupHost(name.c_str(), {}).state, HostLookup::kPending);
    Network_SetLookupKeep(0, 0);
    FramesUntilAnswered(name);
    EXPECT_EQ(Names().Asked(name), 2);
  }
}

}  // namespace
}  // namespace namelookup_test
