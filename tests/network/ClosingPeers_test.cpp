// Closing connections whose peers stopped reading, or read a byte or a
// kilobyte a second, with 4 MiB sent to them, on 127.0.0.1: no call of the
// game's waits for such a peer. network_destroy of a script's client of each
// kind (a WebSocket client, a packet socket, a raw socket) returns having
// waited for nothing (no poll that may wait; the WebSocket clients' service
// is still closing the connection on its own when it returns) and the peer sees
// the connection end; a hundred such destroys leave no thread and no
// descriptor behind. The game's end with such clients, a server whose
// hundred peers read nothing and HTTP requests a server never answers cuts
// what is still closing once its bound is spent. And a crowd of script
// WebSocket clients whose servers never read holds the queues within the
// bound of all of them, gives their memory back when the connections are
// lost, and tells the losses as one episode.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Network/Network_Main.h"
#include "Network/Network_SendQueue.h"
#include "Network/Network_Socket.h"
#include "network/NetworkEventTest.h"
#include "network/RationedPeers.h"
#include "support/TestPatience.h"

namespace closingpeers_test {
namespace {

using nettest::RationedPeers;

constexpr size_t kPacket = 64 * 1024;
constexpr size_t kQueued = size_t(4) << 20;

const char* OpeningName(RationedPeers::Opening o) {
  switch (o) {
    case RationedPeers::kWebSocket: return "a WebSocket client";
    case RationedPeers::kPacket: return "a packet socket";
    case RationedPeers::kRaw: return "a raw socket";
  }
  return "?";
}

class ClosingPeers : public nettest::PeersEventTest {
 protected:
  void SetUp() override {
    PeersEventTest::SetUp();
    // 4 MiB waits for one peer.
    Network_SetSendQueue(2 * kQueued, 0);
    packet = Buffer(std::string(kPacket, 'p'));
  }
  void TearDown() override {
    BufferManager_Delete(packet);
    PeersEventTest::TearDown();
  }

  // A script's client of the kind connected to one of `peers`, 4 MiB sent to
  // it in 64 KiB packets as far as the bounds take them (*taken: the bytes
  // taken); -1 when it did not connect.
  int32_t Client(RationedPeers::Opening kind, RationedPeers& peers, size_t* taken = nullptr) {
    const int opened = peers.Opened();
    const bool websocket = kind == RationedPeers::kWebSocket;
    const int32_t id = int32_t(Call("network_create_socket", {websocket ? 6 : 0}).Number());
    double rc;
    if (websocket)
      rc = Call("network_connect_raw", {id, "ws://127.0.0.1:" + std::to_string(peers.port) + "/", 0}).Number();
    else
      rc = Call(kind == RationedPeers::kPacket ? "network_connect" : "network_connect_raw",
                {id, "127.0.0.1", peers.port})
               .Number();
    if (rc != 0 || !WaitUntil([&] { return peers.Opened() > opened; })) return -1;
    const char* send = kind == RationedPeers::kPacket ? "network_send_packet" : "network_send_raw";
    size_t sent = 0;
    while (sent < kQueued && Call(send, {id, BufferRef(packet), int(kPacket)}).Number() >= 0) sent += kPacket;
    if (taken) *taken = sent;
    return id;
  }
  // Frames (which reap the closed clients) until `done`, or the program's
  // deadline.
  template <class F>
  bool WaitUntil(F done) {
    while (!testpatience::Expired()) {
      Frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  int32_t packet = -1;
};

constexpr RationedPeers::Opening kKinds[] = {RationedPeers::kWebSocket, RationedPeers::kPacket,
                                              RationedPeers::kRaw};

// A peer that reads nothing, a byte a second or a kilobyte a second: the
// destroy waits for none of them, and each sees its connection end (a reset:
// what was sent could not all reach it within the close's second).
TEST_F(ClosingPeers, DestroyWaitsForNoPeerAndThePeerSeesTheEnd) {
  for (const RationedPeers::Opening kind : kKinds) {
    for (const int rate : {0, 1, 1024}) {
      SCOPED_TRACE(std::string(OpeningName(kind)) + ", its peer reading " + std::to_string(rate) + " bytes a second");
      RationedPeers peers(kind, rate);
      size_t taken = 0;
      const int32_t id = Client(kind, peers, &taken);
      ASSERT_GE(id, 0) << consoles->Text();
      EXPECT_EQ(taken, kQueued);
      const WebSocketCounts before = WebSocket_Counts();
      counts.Reset();
      Call("network_destroy", {id});
      EXPECT_EQ(counts.waits.load(), 0u) << "the destroy waited on a socket";
      EXPECT_FALSE(g_SocketTable[id].inUse);
      if (kind == RationedPeers::kWebSocket) {
        // The service was not waited for: it closes the connection on its
        // own, and frees the client once it has.
        EXPECT_EQ(WebSocket_ClosingClients(), 1u);
        EXPECT_EQ(WebSocket_Counts().reaped, before.reaped);
      }
      ASSERT_TRUE(WaitUntil([&] { return peers.Ended() == 1; })) << "the peer never saw the end";
      ASSERT_TRUE(WaitUntil([] { return WebSocket_ClosingClients() == 0; }));
      if (kind == RationedPeers::kWebSocket) {
        EXPECT_EQ(WebSocket_Counts().resets, before.resets + 1);
        EXPECT_EQ(WebSocket_Counts().reaped, before.reaped + 1);
      }
    }
  }
}

// A hundred destroys of clients whose peers read nothing (the kinds in
// turn, one after the other: what the WebSocket clients still closing hold
// counts against the bound of all queues, so that later clients are sent
// less): every peer sees its end, and the threads and descriptors come back
// to what they were.
TEST_F(ClosingPeers, AHundredDestroysLeaveNoThreadOrDescriptor) {
  const int destroys = testpatience::ShortRuns() ? 12 : 100;
  std::vector<std::unique_ptr<RationedPeers>> peers;
  for (const RationedPeers::Opening kind : kKinds) peers.push_back(std::make_unique<RationedPeers>(kind, 0));
  // One of each kind first: what the first use makes once (libcurl's state,
  // the pool of the queues' blocks) is not counted as left behind.
  const auto ended = [&] {
    int n = 0;
    for (const auto& p : peers) n += p->Ended();
    return n;
  };
  for (size_t k = 0; k < 3; ++k) Call("network_destroy", {Client(kKinds[k], *peers[k])});
  ASSERT_TRUE(WaitUntil([&] { return ended() == 3 && WebSocket_ClosingClients() == 0; }));
  const int threads = nettest::FolderEntries("/proc/self/task"), descriptors = nettest::FolderEntries("/proc/self/fd");
  uint64_t waits = 0;
  for (int i = 0; i < destroys; ++i) {
    const size_t k = size_t(i) % 3;
    const int32_t id = Client(kKinds[k], *peers[k]);
    ASSERT_GE(id, 0) << consoles->Text();
    counts.Reset();
    Call("network_destroy", {id});
    waits += counts.waits;
  }
  EXPECT_EQ(waits, 0u) << "a destroy waited on a socket";
  ASSERT_TRUE(WaitUntil([&] { return ended() == destroys + 3 && WebSocket_ClosingClients() == 0; }))
      << "the peers saw " << ended() << " ends";
  EXPECT_EQ(nettest::FolderEntries("/proc/self/task"), threads);
  EXPECT_EQ(nettest::FolderEntries("/proc/self/fd"), descriptors);
}

// The game's end (its network part, as the runner's shutdown runs it) with
// ten clients of the three kinds whose peers read nothing or a kilobyte a
// second, a raw server whose hundred peers read nothing with 256 KiB waiting
// for each, and HTTP requests to a server that never answers: it waits for
// no peer to take what was sent. Once its bound is spent, the WebSocket
// clients still closing are cut (a reset each) and none of their threads is
// left running, every HTTP worker is joined, and the clients' peers see
// their ends.
TEST_F(ClosingPeers, TheGamesEndCutsWhatStillClosesOnceItsBoundIsSpent) {
  std::vector<std::unique_ptr<RationedPeers>> peers;
  std::vector<int32_t> clients;
  int websockets = 0;
  for (int i = 0; i < 10; ++i) {
    const RationedPeers::Opening kind = kKinds[i % 3];
    peers.push_back(std::make_unique<RationedPeers>(kind, i % 2 ? 1024 : 0));
    clients.push_back(Client(kind, *peers.back()));
    ASSERT_GE(clients.back(), 0) << consoles->Text();
    websockets += kind == RationedPeers::kWebSocket;
  }
  const int32_t server = int32_t(Call("network_create_server_raw", {0, 0, 200}).Number());
  ASSERT_GE(server, 0);
  for (int i = 0; i < 100; ++i) Keep(nettest::RawConnect(PortOf(server), 4096));
  ASSERT_TRUE(WaitUntil([&] { return OfType("1").size() == 100; }));
  for (const asynctest::EventMap& e : OfType("1"))
    for (int k = 0; k < 4; ++k) Call("network_send_raw", {std::stoi(e.at("socket")), BufferRef(packet), int(kPacket)});
  int port = 0;
  Keep(nettest::LoopbackListener(&port));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/silent";
  for (int i = 0; i < kHttpMaxThreads; ++i) Http_StartGet(url.c_str(), nullptr, nullptr, nullptr);
  ASSERT_EQ(Http_RunningCount(), kHttpMaxThreads);

  const WebSocketCounts before = WebSocket_Counts();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetworkEndMilliseconds);
  Http_Shutdown(until);
  Network_CloseAll(until);
  const WebSocketCounts after = WebSocket_Counts();
  EXPECT_EQ(WebSocket_ClosingClients(), 0u);
  EXPECT_EQ(after.resets - before.resets, uint64_t(websockets));
  EXPECT_EQ(after.reaped - before.reaped, uint64_t(websockets));
  EXPECT_EQ(after.leftRunning, before.leftRunning);
  EXPECT_EQ(Http_RunningCount(), 0);
  for (const auto& p : peers) EXPECT_TRUE(WaitUntil([&] { return p->Ended() == 1; })) << "a peer never saw its end";
  Run_ClearDeferredCallbacks();
}

// The game's end with a crowd of script WebSocket clients (1,000, 20 under
// the sanitizers) whose server reads nothing and never answers their
// closes: the clients cost no thread each (the service's one at most,
// however many there are), and the end cuts them within its bound, its
// thread ends and is joined before it returns, none is left running, and
// the server sees every connection end.
TEST_F(ClosingPeers, TheGamesEndWithACrowdOfWebSocketClientsLeavesNoThread) {
  const int crowd = testpatience::ShortRuns() ? 20 : 1000;
  Socket_RaiseDescriptorLimit();
  // No service from earlier tests: the threads counted are this test's.
  Network_CloseAll();
  const int threads = nettest::FolderEntries("/proc/self/task");
  const WebSocketCounts before = WebSocket_Counts();
  RationedPeers peers(RationedPeers::kWebSocket, 0);
  std::vector<int32_t> ids;
  const std::string url = "ws://127.0.0.1:" + std::to_string(peers.port) + "/";
  for (int i = 0; i < crowd; ++i) {
    const int32_t id = int32_t(Call("network_create_socket", {6}).Number());
    ASSERT_GE(id, 0);
    ASSERT_EQ(Call("network_connect_raw_async", {id, url, 0}).Number(), id);
    ids.push_back(id);
  }
  ASSERT_TRUE(WaitUntil([&] { return peers.Opened() == crowd; })) << peers.Opened() << " opened";
  EXPECT_LE(WebSocket_Counts().threadsStarted - before.threadsStarted, 1u);
  EXPECT_LE(nettest::FolderEntries("/proc/self/task"), threads + 2) << "the peers' thread and the service's, and no other";
  // One client let go before the end.
  Call("network_destroy", {ids[0]});
  Network_CloseAll(std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetworkEndMilliseconds));
  const WebSocketCounts after = WebSocket_Counts();
  EXPECT_EQ(WebSocket_ClosingClients(), 0u);
  EXPECT_EQ(after.leftRunning, before.leftRunning);
  EXPECT_EQ(after.started - before.started, uint64_t(crowd));
  EXPECT_EQ(after.reaped - before.reaped, uint64_t(crowd));
  EXPECT_EQ(nettest::FolderEntries("/proc/self/task"), threads + 1) << "the peers' thread, and no other";
  EXPECT_TRUE(WaitUntil([&] { return peers.Ended() == crowd; })) << peers.Ended() << " ends seen";
}

// A crowd of open script WebSocket clients (300, 20 under the sanitizers)
// destroyed in one step, to a server that reads all and never answers a
// close: no networking pass is needed for any of it (the passes do no work
// for clients let go): with none run, every client sends its close, waits
// its bound for the answer and is freed, and the server sees every end;
// the clients never cost more than the service's one thread.
TEST_F(ClosingPeers, ACrowdDestroyedInOneStepIsClosedAndFreedWithoutAPass) {
  const int crowd = testpatience::ShortRuns() ? 20 : 300;
  Socket_RaiseDescriptorLimit();
  Network_CloseAll();
  const int threads = nettest::FolderEntries("/proc/self/task");
  const WebSocketCounts before = WebSocket_Counts();
  RationedPeers peers(RationedPeers::kWebSocket, -1);
  std::vector<int32_t> ids;
  const std::string url = "ws://127.0.0.1:" + std::to_string(peers.port) + "/";
  for (int i = 0; i < crowd; ++i) {
    ids.push_back(int32_t(Call("network_create_socket", {6}).Number()));
    ASSERT_EQ(Call("network_connect_raw_async", {ids.back(), url, 0}).Number(), ids.back());
  }
  ASSERT_TRUE(WaitUntil([&] { return peers.Opened() == crowd && OfType("4").size() == size_t(crowd); }));
  for (const int32_t id : ids) Call("network_destroy", {id});
  int mostThreads = 0;
  while (!testpatience::Expired() && (WebSocket_ClosingClients() > 0 || peers.Ended() < crowd)) {
    mostThreads = std::max(mostThreads, nettest::FolderEntries("/proc/self/task"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(WebSocket_ClosingClients(), 0u);
  EXPECT_EQ(peers.Ended(), crowd);
  EXPECT_EQ(WebSocket_Counts().reaped - before.reaped, uint64_t(crowd));
  EXPECT_LE(WebSocket_Counts().threadsStarted - before.threadsStarted, 1u);
  EXPECT_LE(mostThreads, threads + 2) << "the peers' thread and the service's, and no other";
}

// A debug console that holds whoever writes a line holding `what` until it
// is let go (or the program's deadline): the service's thread held where
// nothing can wake it.
class HoldingConsole : public tagIConsole {
 public:
  explicit HoldingConsole(const char* what) : m_what(what), m_previous(g_pDebugConsole) { g_pDebugConsole = this; }
  ~HoldingConsole() override {
    g_pDebugConsole = m_previous;
    // No writer is left inside before the console goes.
    std::unique_lock<std::mutex> hold(m_lock);
    m_letGo = true;
    m_changed.notify_all();
    m_changed.wait(hold, [this] { return m_holding == 0; });
  }
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    char line[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (std::string(line).find(m_what) == std::string::npos) return;
    std::unique_lock<std::mutex> hold(m_lock);
    ++m_holding;
    m_changed.notify_all();
    m_changed.wait_until(hold, testpatience::Deadline(), [this] { return m_letGo; });
    --m_holding;
    m_changed.notify_all();
  }
  int Holding() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_holding;
  }
  void LetGo() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_letGo = true;
    m_changed.notify_all();
  }

 private:
  const std::string m_what;
  tagIConsole* const m_previous;
  std::mutex m_lock;
  std::condition_variable m_changed;
  int m_holding = 0;
  bool m_letGo = false;
};

// The game's end while the clients' service is held where nothing wakes it
// (here its console line as a client's connection is made): the end keeps
// its bound, returning with the service still held, which it counts as left
// running; let go later, that thread ends on its own and the next client
// gets a service of its own.
TEST_F(ClosingPeers, TheGamesEndKeepsItsBoundWhenTheServiceIsHeld) {
  Network_CloseAll();
  const int threads = nettest::FolderEntries("/proc/self/task");
  const WebSocketCounts before = WebSocket_Counts();
  RationedPeers peers(RationedPeers::kWebSocket, -1);
  const std::string url = "ws://127.0.0.1:" + std::to_string(peers.port) + "/";
  {
    HoldingConsole console("WebSocket connection established");
    const int32_t id = int32_t(Call("network_create_socket", {6}).Number());
    ASSERT_EQ(Call("network_connect_raw_async", {id, url, 0}).Number(), id);
    while (console.Holding() == 0 && !testpatience::Expired()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(console.Holding(), 1);
    Network_CloseAll(std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetworkEndMilliseconds));
    EXPECT_EQ(console.Holding(), 1) << "the end waited for the held service";
    EXPECT_EQ(WebSocket_Counts().leftRunning, before.leftRunning + 1);
    EXPECT_EQ(WebSocket_ClosingClients(), 0u);
  }
  // Let go, the thread ends on its own.
  EXPECT_TRUE(WaitUntil([&] { return nettest::FolderEntries("/proc/self/task") == threads + 1; })) << "the peers' thread, and no other";
  // A later client is served.
  const int32_t id = Client(RationedPeers::kWebSocket, peers);
  EXPECT_GE(id, 0) << consoles->Text();
  EXPECT_EQ(WebSocket_Counts().threadsStarted, before.threadsStarted + 2);
  Network_CloseAll();
  EXPECT_TRUE(WaitUntil([&] { return peers.Ended() == 2; }));
}

// 300 script WebSocket clients (30 under the sanitizers), all but one to a
// server that never reads, sent a 64 KiB message each frame: what their
// queues hold stays within the bound of all queues and a message a client
// (the one an empty queue takes), and so does what the process holds. Once
// the stalled servers have taken nothing for the stall bound, their
// connections go, their queues' memory is given back, and the console tells
// the losses, and the sends refused on them, as one episode: a line as it
// begins and its counts as it ends, beside the few told before it began.
// The server that reads gets every message it was sent.
TEST_F(ClosingPeers, ACrowdOfWebSocketClientsWhoseServersNeverReadStaysWithinTheBound) {
  const bool shortRun = testpatience::ShortRuns();
  const int crowd = shortRun ? 30 : 300;
  // The default bounds, a stall bound of a second.
  Network_SetSendQueue(0, 1000000);
  const int32_t message = Buffer(std::string(kPacket, 'm'));
  RationedPeers stalled(RationedPeers::kWebSocket, 0);
  RationedPeers reader(RationedPeers::kWebSocket, -1, 0);
  const int64_t resident = nettest::ResidentBytes();
  std::vector<int32_t> ids;
  for (int i = 0; i < crowd; ++i) {
    RationedPeers& peers = i + 1 < crowd ? stalled : reader;
    ids.push_back(int32_t(Call("network_create_socket", {6}).Number()));
    ASSERT_EQ(Call("network_connect_raw_async", {ids.back(), "ws://127.0.0.1:" + std::to_string(peers.port) + "/", 0})
                  .Number(),
              ids.back());
  }
  const int32_t readerId = ids.back();
  ASSERT_TRUE(WaitUntil([&] { return stalled.Opened() == crowd - 1 && OfType("4").size() == size_t(crowd); }));
  const uint64_t frame = kPacket + WebSocket_FrameHeaderSize(kPacket, true);
  const uint64_t bound = Network_SendQueueTotal() + uint64_t(crowd) * frame;
  uint64_t readerTaken = 0, mostQueued = 0;
  int64_t mostResident = 0;
  const auto lost = [&] {
    int n = 0;
    for (int32_t id : ids) n += g_SocketTable[id].socket->m_wsClient->IsClosed();
    return n;
  };
  // A message to each a frame, until the stalled ones are lost.
  ASSERT_TRUE(WaitUntil([&] {
    for (int32_t id : ids)
      if (Call("network_send_raw", {id, BufferRef(message), int(kPacket)}).Number() >= 0 && id == readerId)
        ++readerTaken;
    mostQueued = std::max(mostQueued, SendQueue::TotalBytes() + SendQueue::DroppedBytes());
    mostResident = std::max(mostResident, nettest::ResidentBytes() - resident);
    return lost() == crowd - 1;
  })) << consoles->Text();
  EXPECT_LE(mostQueued, bound);
  EXPECT_FALSE(g_SocketTable[readerId].socket->m_wsClient->IsClosed());
  // The reader gets every message it was sent, whole (a masked frame's
  // header each), and then nothing waits in any queue.
  ASSERT_TRUE(WaitUntil([&] { return reader.Read() == readerTaken * frame; }))
      << reader.Read() << " bytes read of " << readerTaken * frame;
  ASSERT_TRUE(WaitUntil([] { return SendQueue::TotalBytes() == 0; }));
  // What the queues of the lost connections held is given back (as their
  // threads let it go), but for the pool that later queues take first.
  EXPECT_TRUE(WaitUntil([] { return SendQueue::MappedBytes() <= SendQueue::PoolBound(); }))
      << SendQueue::MappedBytes() << " bytes mapped";
  if (!shortRun) {
    EXPECT_LE(uint64_t(mostResident), bound + (uint64_t(64) << 20));
    EXPECT_LE(nettest::ResidentBytes() - resident, int64_t(SendQueue::PoolBound() + (uint64_t(64) << 20)));
  }
  // One episode: begun once, ended once with its counts; the losses told
  // before it began and those it counted make the whole crowd.
  Network_WatchLosses(true);
  const std::string text = consoles->Text();
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Sockets: a flood of lost connections"), 1u) << text;
  ASSERT_EQ(count("Sockets: the flood of lost connections is over"), 1u) << text;
  const size_t told = count("took none of the");
  EXPECT_LE(told, size_t(kServerFloodNewcomers));
  unsigned long long lostCount = 0, dropped = 0, refused = 0;
  const size_t at = text.find("is over after");
  ASSERT_EQ(std::sscanf(text.c_str() + at, "is over after %*f s: %llu lost, %llu dropped for not reading, %llu sends",
                        &lostCount, &dropped, &refused),
            3)
      << text;
  EXPECT_EQ(told + dropped, size_t(crowd - 1));
  EXPECT_EQ(lostCount, 0u);
  EXPECT_GT(refused, 0u);
  BufferManager_Delete(message);
}

}  // namespace
}  // namespace closingpeers_test
