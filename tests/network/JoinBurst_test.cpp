// Many players joining a game server at the same moment: every connection
// the kernel completed is accepted by the frames' passes, each taking at
// most its share of newcomers (the rest wait in the kernel for the next),
// greeted up to the server's client limit and closed at once past it; none
// is left waiting for a greeting that never comes. The console tells the
// burst in a few lines, not one per connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Network/Network_Socket.h"
#include "network/CountingSocketBackend.h"
#include "network/NetworkEventTest.h"
#include "support/CaptureConsoles.h"
#include "support/ManualClockScope.h"

namespace joinburst_test {
namespace {

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A player's connection: begun without waiting, then what the server sent
// and whether it closed.
struct Player {
  int fd = -1;
  std::string got;
  bool closed = false;
};

bool BeginConnect(Player* p, int port) {
  p->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (p->fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(p->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS;
}

// Reads what has come; true once the player has its answer (the greeting
// whole, or the end of the stream).
bool Answered(Player* p) {
  char buffer[256];
  while (!p->closed) {
    const ssize_t n = ::recv(p->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      p->got.append(buffer, size_t(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) p->closed = true;
    break;
  }
  return p->closed || p->got.size() >= sizeof kNetworkGreeting;
}

bool Greeted(const Player& p) {
  return p.got.size() >= sizeof kNetworkGreeting &&
         std::memcmp(p.got.data(), kNetworkGreeting, sizeof kNetworkGreeting) == 0;
}

class JoinBurst : public nettest::NetworkEventTest {
 protected:
  void SetUp() override {
    NetworkEventTest::SetUp();
    Socket_SetBackend(std::make_unique<nettest::CountingSocketBackend>(&counts));
    ListenForNetworking([](CInstance*, CInstance*) {});
  }
  void TearDown() override {
    for (Player& p : players)
      if (p.fd >= 0) ::close(p.fd);
    NetworkEventTest::TearDown();
    Socket_SetBackend(nullptr);
  }
  // Passes until every player has its answer (or `most` passes): each pass
  // accepts at most the pass's share of newcomers, and, while any wait, at
  // least the share every server has whatever the clock says (counted at
  // the socket layer). The passes it took.
  int PassesUntilAllAnswered(int most) {
    int passes = 0;
    const auto allAnswered = [&] {
      for (Player& p : players)
        if (!Answered(&p)) return false;
      return true;
    };
    while (passes < most && !allAnswered()) {
      const uint64_t before = counts.accepts;
      Frame();
      ++passes;
      const uint64_t accepted = counts.accepts - before;
      EXPECT_LE(accepted, uint64_t(kNetworkPassNewcomers)) << "pass " << passes;
      if (accepted < uint64_t(kNetworkPassNewcomersLeast)) break;
    }
    // What the passes sent has arrived on the loopback, or soon does.
    for (Player& p : players) {
      pollfd e{p.fd, POLLIN, 0};
      while (!Answered(&p) && ::poll(&e, 1, 10000) == 1) {
      }
    }
    return passes;
  }
  nettest::SocketCounts counts;
  std::vector<Player> players;
};

TEST_F(JoinBurst, EveryPlayerOfABurstIsGreetedOrClosedWithinThePassesItsShareTakes) {
  struct Case {
    int players;
    int32_t limit;
  };
  // Under the limit, at it, and past it by a quarter.
  const Case cases[] = {{40, 64}, {200, 1014}, {200, 200}, {200, 160}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.players) + " players, limit " + std::to_string(c.limit));
    CaptureConsoles consoles;
    const int32_t server = int32_t(Call("network_create_server", {0, 0, c.limit}).Number());
    ASSERT_GE(server, 0);
    const int port = PortOf(server);
    players.assign(size_t(c.players), Player{});
    for (Player& p : players) ASSERT_TRUE(BeginConnect(&p, port)) << std::strerror(errno);
    // Every connection is complete (the kernel holds it for the server)
    // before the server's next pass.
    for (Player& p : players) {
      pollfd e{p.fd, POLLOUT, 0};
      ASSERT_EQ(::poll(&e, 1, 10000), 1);
    }
    // The passes take them a share at a time, at least the least share
    // each (the clock is the system's: a loaded machine's passes may take
    // no more): up to the limit as clients, the rest closed.
    const int passes = PassesUntilAllAnswered(c.players);
    // (and one more when the last answers were still on their way)
    EXPECT_LE(passes, (c.players + kNetworkPassNewcomersLeast - 1) / kNetworkPassNewcomersLeast + 1);
    const int32_t expected = c.players < c.limit ? c.players : c.limit;
    EXPECT_EQ(g_SocketTable[server].server->m_clientCount, expected);
    int greeted = 0, closed = 0, waiting = 0;
    for (Player& p : players) {
      if (Greeted(p))
        ++greeted;
      else if (p.closed)
        ++closed;
      else
        ++waiting;
    }
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(greeted, expected);
    EXPECT_EQ(closed, c.players - expected);
    // A burst is told in a few lines whatever its size (the first
    // connections one by one, then the burst as a whole once the server
    // goes), with its counts.
    CloseSockets();
    const std::string text = consoles.Text();
    EXPECT_LE(Lines(text), size_t(kServerFloodNewcomers) + 4) << text;
    if (c.players > kServerFloodNewcomers) {
      EXPECT_NE(text.find(std::to_string(c.players - expected) + " refused"), std::string::npos) << text;
    }
    for (Player& p : players) ::close(p.fd);
    players.clear();
  }
}

// A flood of connections is told in two lines, its beginning and its end
// with the counts, episode after episode; between floods each connection's
// own lines come back. (The clock is the test's: a second of quiet passes at
// once.)
TEST_F(JoinBurst, AFloodIsToldWhenItBeginsAndWithItsCountsWhenItEnds) {
  ManualClockScope manual;
  ManualClock& clock = manual.clock;
  CaptureConsoles consoles;
  const int32_t limit = 16;
  const int32_t server = int32_t(Call("network_create_server", {0, 0, limit}).Number());
  ASSERT_GE(server, 0);
  const int port = PortOf(server);
  tgServer* s = g_SocketTable[server].server;
  // Frames a second apart up to the end of a quiet period.
  const auto quietPeriod = [&] {
    for (int64_t quiet = 0; quiet <= kServerFloodQuiet; quiet += kServerFloodWindow) {
      clock.Advance(kServerFloodWindow);
      Frame();
    }
  };
  for (const int burst : {40, kServerFloodNewcomers + 1, 200}) {
    SCOPED_TRACE(std::to_string(burst) + " at once");
    consoles.Clear();
    players.assign(size_t(burst), Player{});
    for (Player& p : players) ASSERT_TRUE(BeginConnect(&p, port));
    for (Player& p : players) {
      pollfd e{p.fd, POLLOUT, 0};
      ASSERT_EQ(::poll(&e, 1, 10000), 1);
    }
    PassesUntilAllAnswered(burst);
    const int accepted = std::min(burst, int(limit));
    ASSERT_EQ(s->m_clientCount, accepted);
    EXPECT_TRUE(s->InFlood());
    // The players leave; the server sees them go.
    for (Player& p : players) ::close(p.fd);
    players.clear();
    ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 0; }, 20));
    // A quiet period after they came and went: the flood ends.
    quietPeriod();
    EXPECT_FALSE(s->InFlood());
    const std::string text = consoles.Text();
    const int told = kServerFloodNewcomers;  // the first ones, one by one
    const std::string counts = std::to_string(accepted - told) + " accepted, 0 closed to make room, " +
                               std::to_string(burst - accepted) + " refused, " + std::to_string(accepted) +
                               " closed by their peers, 0 let go unproven";
    EXPECT_NE(text.find(counts), std::string::npos) << text;
    EXPECT_EQ(Lines(text), size_t(told + 2)) << text;
    // Once it is over, a newcomer is told as before.
    consoles.Clear();
    Player late;
    ASSERT_TRUE(BeginConnect(&late, port));
    players.push_back(late);
    ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 1; }, 20));
    EXPECT_NE(consoles.Text().find("Connected"), std::string::npos) << consoles.Text();
    ::close(players[0].fd);
    players.clear();
    ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 0; }, 20));
    quietPeriod();
  }
}

// Every kind of stream server tells a crowd in a few lines: a crowd that
// joins at once (and upgrades, on a WebSocket server) and leaves at once,
// and a crowd that joined a few at a time and leaves at once. (The clock is
// the test's.)
TEST_F(JoinBurst, EveryKindOfServerTellsACrowdComingAndGoingInAFewLines) {
  ManualClockScope manual;
  ManualClock& clock = manual.clock;
  struct Kind {
    const char* what;
    int32_t kind;
    bool raw;
  };
  const Kind kinds[] = {
      {"packet server", 0, false},
      {"raw server", 0, true},
      {"WebSocket packet server", 6, false},
      {"raw WebSocket server", 6, true},
  };
  const std::string upgrade =
      "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: a2V5\r\n\r\n";
  const int crowd = 200;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.what);
    CaptureConsoles consoles;
    const int32_t server =
        int32_t(Call(k.raw ? "network_create_server_raw" : "network_create_server", {k.kind, 0, 1014}).Number());
    ASSERT_GE(server, 0);
    const int port = PortOf(server);
    tgServer* s = g_SocketTable[server].server;
    const auto settled = [&] {
      if (k.kind != 6) return true;
      for (tgSocket* c : s->m_clients.m_entries)
        if (c->m_state == SocketState_AwaitingUpgrade) return false;
      return true;
    };
    // Players join; a WebSocket player sends its request at once.
    const auto join = [&](int n) {
      for (int i = 0; i < n; ++i) {
        players.push_back(Player{});
        ASSERT_TRUE(BeginConnect(&players.back(), port));
      }
      for (size_t i = players.size() - size_t(n); i < players.size(); ++i) {
        pollfd e{players[i].fd, POLLOUT, 0};
        ASSERT_EQ(::poll(&e, 1, 10000), 1);
        if (k.kind == 6) {
          ASSERT_EQ(::send(players[i].fd, upgrade.data(), upgrade.size(), 0), ssize_t(upgrade.size()));
        }
      }
      ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == int32_t(players.size()) && settled(); }, 60));
    };
    // A WebSocket player says goodbye with its close frame (1000), as
    // clients do.
    const uint8_t goodbye[] = {0x88, 0x82, 1, 2, 3, 4, 0x03 ^ 1, 0xE8 ^ 2};
    const auto leave = [&] {
      for (Player& p : players) {
        if (k.kind == 6) ::send(p.fd, goodbye, sizeof goodbye, MSG_NOSIGNAL);
        ::close(p.fd);
      }
      players.clear();
      ASSERT_TRUE(FramesUntil([&] { return s->m_clientCount == 0; }, 60));
      for (int64_t quiet = 0; quiet <= kServerFloodQuiet; quiet += kServerFloodWindow) {
        clock.Advance(kServerFloodWindow);
        Frame();
      }
    };
    const std::string upgraded = k.kind == 6 ? std::to_string(crowd) + " upgraded, 0 failed their upgrade, " : "";
    // At once: the first comers told one by one, then the flood's two lines.
    consoles.Clear();
    join(crowd);
    leave();
    std::string text = consoles.Text();
    EXPECT_LE(Lines(text), size_t(kServerFloodNewcomers) + 2) << text;
    EXPECT_NE(text.find(std::to_string(crowd - kServerFloodNewcomers) + " accepted, " + upgraded +
                        "0 closed to make room, 0 refused, " + std::to_string(crowd) + " closed by their peers"),
              std::string::npos)
        << text;
    // A few at a time, then all at once: the leaving is the flood, its first
    // leavings told one by one (a WebSocket client's in two lines, its close
    // and its going).
    consoles.Clear();
    for (int batch = 0; batch < crowd / 4; ++batch) {
      join(4);
      clock.Advance(kServerFloodWindow);
    }
    EXPECT_EQ(consoles.Text().find("a flood"), std::string::npos) << "joining a few a second is no flood";
    consoles.Clear();
    leave();
    text = consoles.Text();
    EXPECT_LE(Lines(text), size_t(k.kind == 6 ? 2 : 1) * (kServerFloodNewcomers + 1) + 2) << text;
    EXPECT_NE(text.find(std::to_string(crowd - kServerFloodNewcomers) + " closed by their peers"), std::string::npos)
        << text;
    CloseSockets();
  }
}

// A flood waiting for the server: each pass takes its share of it (the
// clock standing still, the share's count, not its time, bounds it), the
// passes after the rest, greeted up to the limit and refused past it.
TEST_F(JoinBurst, APassTakesAtMostItsShareOfTheConnectionsWaiting) {
  ManualClockScope manual;
  const int count = 300;
  const int32_t limit = 220;
  CaptureConsoles consoles;
  const int32_t server = int32_t(Call("network_create_server", {0, 0, limit}).Number());
  ASSERT_GE(server, 0);
  const int port = PortOf(server);
  players.assign(size_t(count), Player{});
  for (Player& p : players) ASSERT_TRUE(BeginConnect(&p, port)) << std::strerror(errno);
  for (Player& p : players) {
    pollfd e{p.fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&e, 1, 10000), 1);
  }
  for (int pass = 1; pass <= (count + kNetworkPassNewcomers - 1) / kNetworkPassNewcomers; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const uint64_t before = counts.accepts;
    Frame();
    EXPECT_EQ(counts.accepts - before, uint64_t(std::min(kNetworkPassNewcomers, count - int(before))));
  }
  EXPECT_EQ(counts.accepts, uint64_t(count));
  EXPECT_EQ(PassesUntilAllAnswered(1), 0);
  int greeted = 0, closed = 0;
  for (const Player& p : players) {
    greeted += Greeted(p);
    closed += p.closed && !Greeted(p);
  }
  EXPECT_EQ(greeted, limit);
  EXPECT_EQ(closed, count - limit);
  EXPECT_EQ(g_SocketTable[server].server->m_clientCount, limit);
}

}  // namespace
}  // namespace joinburst_test
