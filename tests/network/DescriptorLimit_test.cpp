// A server at the process's descriptor limit: every pass finds the waiting
// connection and fails to accept it. The error is told once per episode (not
// once a frame), and the server takes the connection once a descriptor is
// free again.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Network/Network_Socket.h"
#include "network/NetworkEventTest.h"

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


TEST_F(DescriptorLimit, AnAcceptThatFailsEveryFrameIsToldOncePerEpisode) {
  const int32_t server = int32_t(Call("network_create_server_raw", {0, 0, 8}).Number());
  ASSERT_GE(server, 0);
  const int port = PortOf(server);
  tgSocket* listen = g_SocketTable[server].server->m_listen;
  // The peers' descriptors are made before the limit comes down.
  const int first = ::socket(AF_INET, SOCK_STREAM, 0);
  const int second = ::socket(AF_INET, SOCK_STREAM, 0);
  const std::string error = "too many open files";
  for (int episode = 0; episode < 2; ++episode) {
    SCOPED_TRACE("episode " + std::to_string(episode));
    const uint64_t failuresBefore = listen->m_acceptFailures;
    const int eventsBefore = events;
    {
      NoMoreDescriptors limit;
      ASSERT_TRUE(limit.ok());
      ASSERT_EQ(Connected(episode == 0 ? first : second, port), 0);
      for (int frame = 0; frame < 200; ++frame) Frame();
    }
    // Every frame tried, one line told.
    EXPECT_GE(listen->m_acceptFailures - failuresBefore, 200u);
    EXPECT_EQ(Count(consoles->Text(), error), size_t(episode + 1)) << consoles->Text();
    // A descriptor free again: the waiting connection is taken, and the
    // episode is over.
    ASSERT_TRUE(FramesUntil([&] { return events > eventsBefore; }, 60));
    EXPECT_EQ(listen->m_acceptError, 0);
  }
  ::close(first);
  ::close(second);
}

}  // namespace
}  // namespace descriptorlimit_test
