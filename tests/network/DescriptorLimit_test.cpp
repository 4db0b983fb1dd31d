// A server at the process's descriptor limit: a joiner it cannot take is
// still answered by the pass that takes it from the kernel's queue (refused
// on a descriptor kept spare for it) rather than left waiting there; the error is told once per
// episode, and the server takes joiners again once a descriptor is free.
// Start-up raises the soft limit to the hard one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "Network/Network_Socket.h"
#include "Socket/Socket.h"
#include "network/NetworkEventTest.h"
#include "support/TestPatience.h"

namespace descriptorlimit_test {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The soft limit lowered to the descriptors open now (none can be opened)
// for the object's life.
class NoMoreDescriptors {
 public:
  NoMoreDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    const int probe = ::dup(0);
    rlimit low = m_saved;
    low.rlim_cur = rlim_t(probe);
    ::close(probe);
    m_ok = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
  bool ok() const { return m_ok; }

 private:
  rlimit m_saved{};
  bool m_ok = false;
};

int Connected(int fd, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

class DescriptorLimit : public nettest::NetworkEventTest {
 protected:
  void SetUp() override {
    NetworkEventTest::SetUp();
    ListenForNetworking([this](CInstance*, CInstance*) { ++events; });
  }
  int events = 0;
};


TEST_F(DescriptorLimit, AJoinerPastTheLimitIsRefusedAtOnceAndTheErrorToldOncePerEpisode) {
  const int32_t server = int32_t(Call("network_create_server_raw", {0, 0, 8}).Number());
  ASSERT_GE(server, 0);
  const int port = PortOf(server);
  tgSocket* listen = g_SocketTable[server].server->m_listen;
  const std::string error = "too many open files";
  for (int episode = 0; episode < 2; ++episode) {
    SCOPED_TRACE("episode " + std::to_string(episode));
    // The joiners' descriptors are made before the limit comes down.
    std::vector<int> joiners;
    for (int i = 0; i < 3; ++i) joiners.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    const int eventsBefore = events;
    {
      NoMoreDescriptors limit;
      ASSERT_TRUE(limit.ok());
      for (const int fd : joiners) {
        ASSERT_EQ(Connected(fd, port), 0);
        // One pass answers it: the refusal, then the end of the stream.
        Frame();
        std::string got;
        char buffer[64];
        ssize_t n = -1;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, testpatience::MillisecondsLeft()) == 1 && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
          got.append(buffer, size_t(n));
        EXPECT_EQ(n, 0);
        EXPECT_EQ(got, std::string(kNetworkRefusal, sizeof kNetworkRefusal));
      }
      for (int frame = 0; frame < 20; ++frame) Frame();
    }
    // (Closed only now: a descriptor of theirs closed under the limit would
    // let the server take the next joiner.)
    for (const int fd : joiners) ::close(fd);
    // None taken as a client; the failure told once an episode.
    EXPECT_EQ(events, eventsBefore);
    EXPECT_GE(listen->m_acceptFailures, uint64_t(3 * (episode + 1)));
    EXPECT_EQ(Count(consoles->Text(), error), size_t(episode + 1)) << consoles->Text();
    // A descriptor free again: the next joiner is taken, and the episode is
    // over.
    const int joiner = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(Connected(joiner, port), 0);
    ASSERT_TRUE(FramesUntil([&] { return events > eventsBefore; }, 60));
    EXPECT_EQ(listen->m_acceptError, 0);
    ::close(joiner);
    ASSERT_TRUE(FramesUntil([&] { return g_SocketTable[server].server->m_clientCount == 0; }, 60));
  }
}

// A thousand players joining a server whose process may open 256
// descriptors: every one is answered by the pass that finds it, greeted
// while descriptors last and refused past them, none left waiting for a
// greeting.
TEST_F(DescriptorLimit, JoinersPastASoftLimitOf256AreAnsweredByThePassesThatTakeThem) {
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  const int joiners = 1000;
  // The players' own descriptors lie above the limit (made while it is high).
  constexpr int kPlayersFrom = 1024;
  rlimit high = saved;
  high.rlim_cur = std::min<rlim_t>(saved.rlim_max, 8192);
  if (high.rlim_cur < rlim_t(kPlayersFrom + 2 * joiners)) GTEST_SKIP() << "too few descriptors for the players";
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &high), 0);
  const int32_t server = int32_t(Call("network_create_server", {0, 0, kServerMaxClients}).Number());
  ASSERT_GE(server, 0);
  const int port = PortOf(server);
  std::vector<int> players;
  for (int i = 0; i < joiners; ++i) {
    const int made = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(made, 0);
    players.push_back(::fcntl(made, F_DUPFD_CLOEXEC, kPlayersFrom));
    ::close(made);
    ASSERT_GE(players.back(), kPlayersFrom);
  }
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const int probe = ::dup(0);
  ::close(probe);
  ASSERT_LT(probe, 200) << "too many descriptors open below the limit already";
  for (const int fd : players) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS);
  }
  for (const int fd : players) {
    pollfd e{fd, POLLOUT, 0};
    ASSERT_EQ(::poll(&e, 1, 10000), 1);
  }
  // Passes under the limit, each taking its share of the joiners, until
  // none waits in the kernel (then the limit goes back up: poll() takes no
  // more handles at once than the limit).
  const int listening = g_SocketTable[server].server->m_listen->m_handle;
  const auto joinersWaiting = [&] {
    pollfd e{listening, POLLIN, 0};
    return ::poll(&e, 1, 0) == 1;
  };
  for (int pass = 0; pass <= joiners / kNetworkPassNewcomersLeast && joinersWaiting(); ++pass) Frame();
  EXPECT_FALSE(joinersWaiting());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &high), 0);
  // What it sent: each player's greeting, or its refusal and the end.
  std::vector<std::string> got(players.size());
  std::vector<bool> closed(players.size(), false);
  const auto answered = [&](size_t i) {
    return closed[i] || got[i].size() >= sizeof kNetworkGreeting;
  };
  for (;;) {
    std::vector<pollfd> waiting;
    std::vector<size_t> which;
    for (size_t i = 0; i < players.size(); ++i) {
      if (answered(i)) continue;
      waiting.push_back({players[i], POLLIN, 0});
      which.push_back(i);
    }
    // No answer for 5 s: the rest are left waiting.
    if (waiting.empty() || ::poll(waiting.data(), waiting.size(), 5000) <= 0) break;
    for (size_t w = 0; w < waiting.size(); ++w) {
      if (!waiting[w].revents) continue;
      const size_t i = which[w];
      char buffer[64];
      ssize_t n;
      while ((n = ::recv(players[i], buffer, sizeof buffer, 0)) > 0) got[i].append(buffer, size_t(n));
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) closed[i] = true;
    }
  }
  int greeted = 0, refused = 0, left = 0;
  for (size_t i = 0; i < players.size(); ++i) {
    if (!answered(i)) {
      ++left;
    } else if (got[i].compare(0, sizeof kNetworkGreeting, std::string(kNetworkGreeting, sizeof kNetworkGreeting)) ==
               0) {
      ++greeted;
    } else if (closed[i] && got[i] == std::string(kNetworkRefusal, sizeof kNetworkRefusal)) {
      ++refused;
    }
  }
  EXPECT_EQ(left, 0);
  EXPECT_EQ(greeted + refused, joiners);
  EXPECT_GT(greeted, 0);
  EXPECT_EQ(g_SocketTable[server].server->m_clientCount, greeted);
  for (const int fd : players) ::close(fd);
}

// Start-up raises the soft limit to the hard one.
TEST(DescriptorLimitRaise, TheSoftLimitGoesUpToTheHardOne) {
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  if (saved.rlim_max <= 256) GTEST_SKIP() << "the hard limit is 256 or less";
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const long now = Socket_RaiseDescriptorLimit();
  rlimit raised{};
  ::getrlimit(RLIMIT_NOFILE, &raised);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
  if (saved.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(now, long(saved.rlim_max));
  }
}

}  // namespace
}  // namespace descriptorlimit_test
