// The socket layer over the recording back end: what reaches the system for
// broadcasts (SO_BROADCAST set once, the IPv4 broadcast address) and for
// stream sends that the system takes in pieces or refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Function/Function_Families.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Socket/recording/Socket_Recording.h"
#include "functions/BuiltinFixture.h"
#include "support/CaptureConsoles.h"

namespace socketrecording_test {
namespace {

using builtintest::Value;

class SocketRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      Buffer_RegisterFunctions();
      Network_RegisterFunctions();
      return true;
    }();
    (void)registered;
    consoles = std::make_unique<CaptureConsoles>();
    auto backend = std::make_unique<RecordingSockets>();
    sockets = backend.get();
    Socket_SetBackend(std::move(backend));
  }
  void TearDown() override {
    Network_CloseAll();
    AsyncRequest_Pump();
    Socket_SetBackend(nullptr);
    consoles.reset();
    BufferManager_FreeAll();
  }
  Value Call(const char* name, const std::vector<Value>& args) {
    Value result;
    builtintest::CallInto(name, args, &result);
    return result;
  }
  Value BufferRef(const std::string& bytes) {
    const int32_t b = BufferManager_CreateBuffer(int32_t(bytes.size()), 1, 1);
    BufferManager_Get(b)->WriteBytes(bytes.data(), 1, int32_t(bytes.size()));
    Value v;
    RValue_InitRef(v.Raw(), REFTYPE_BUFFER, b);
    return v;
  }
  size_t Count(const std::string& suffix) const {
    return size_t(std::count_if(sockets->log.begin(), sockets->log.end(), [&](const std::string& line) {
      return line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    }));
  }

  std::unique_ptr<CaptureConsoles> consoles;
  RecordingSockets* sockets = nullptr;
};

TEST_F(SocketRecording, BroadcastsSetTheOptionOnceAndGoToTheIPv4BroadcastAddress) {
  const int32_t udp = int32_t(Call("network_create_socket", {1}).Number());
  ASSERT_GE(udp, 0);
  EXPECT_EQ(Call("network_send_broadcast", {udp, 6510, BufferRef("hello"), 5}).Number(), 5);
  EXPECT_EQ(Call("network_send_broadcast", {udp, 6510, BufferRef("again"), 5}).Number(), 5);
  EXPECT_EQ(Count(" broadcast"), 1u);
  ASSERT_EQ(sockets->sent.size(), 2u);
  EXPECT_EQ(sockets->sent[0].to, "255.255.255.255:6510");
  EXPECT_EQ(std::string(sockets->sent[1].bytes.begin(), sockets->sent[1].bytes.end()), "again");

  struct Case {
    const char* what;
    std::vector<Value> args;
    double result;
    const char* logged;
  };
  const int32_t tcp = int32_t(Call("network_create_socket", {0}).Number());
  const int32_t fresh = int32_t(Call("network_create_socket", {1}).Number());
  sockets->scriptedOptionResults = {};
  const Case cases[] = {
      {"a TCP socket", {tcp, 1, BufferRef("x"), 1}, -1, "can only send broadcast on UDP sockets"},
      {"a free id", {900, 1, BufferRef("x"), 1}, -1, "invalid socket ID specified (900)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    consoles->text.clear();
    EXPECT_EQ(Call("network_send_broadcast", c.args).Number(), c.result);
    EXPECT_NE(consoles->text.find(c.logged), std::string::npos) << consoles->text;
  }
  // The option refused: -1 and the reason, and it is tried again next time.
  sockets->scriptedOptionResults = {-1};
  consoles->text.clear();
  EXPECT_EQ(Call("network_send_broadcast", {fresh, 1, BufferRef("x"), 1}).Number(), -1);
  EXPECT_NE(consoles->text.find("Error setting SO_BROADCAST option"), std::string::npos);
  EXPECT_EQ(Call("network_send_broadcast", {fresh, 1, BufferRef("x"), 1}).Number(), 1);
}

TEST_F(SocketRecording, StreamSendsGoOutWholeOrReportFailure) {
  const int32_t tcp = int32_t(Call("network_create_socket", {0}).Number());
  ASSERT_EQ(Call("network_connect_raw", {tcp, "127.0.0.1", 80}).Number(), 0);
  struct Case {
    const char* what;
    std::deque<long> results;
    double expected;
    std::vector<size_t> sends;
  };
  const Case cases[] = {
      {"taken whole", {}, 22, {22}},
      {"taken in two pieces", {5}, 22, {22, 17}},
      {"refused after a piece", {5, -1}, -1, {22, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sockets->sent.clear();
    sockets->scriptedSendResults = c.results;
    EXPECT_EQ(Call("network_send_packet", {tcp, BufferRef("0123456789"), 10}).Number(), c.expected);
    std::vector<size_t> sizes;
    for (const auto& s : sockets->sent) sizes.push_back(s.bytes.size());
    EXPECT_EQ(sizes, c.sends);
  }
}

}  // namespace
}  // namespace socketrecording_test
