// The socket layer over the recording back end: what reaches the system for
// broadcasts (SO_BROADCAST set once, the IPv4 broadcast address), for
// multicast (FF02::1 joined, left and sent to on each adapter as the flag and
// the adapters change) and for stream sends that the system takes in pieces
// or refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <set>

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

// Script network functions are run here against a back end that performs no real I/O but writes
// down the calls that reach it. A test sets the scripted results and the adapter list, calls
// functions by name through Call, and then compares the log, the sent datagrams, the console text
// and the socket's own state. Each scripted result answers one call, in order; once a script is
// empty, calls succeed. Adapter changes take effect only after a report followed by
// Network_Update, which AdaptersBecome does in one go. Adapter lists, the socket table and the
// started flag are global, so TearDown has to undo them for the next test.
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
    // Taken before the move, because Socket_SetBackend becomes the owner. The pointer must not be
    // used once TearDown has installed the next back end.
    sockets = backend.get();
    Socket_SetBackend(std::move(backend));
  }
  void TearDown() override {
    // Sockets are closed while the recording back end is still installed, so that the handles it
    // gave out go back to it and not to its successor.
    Network_CloseAll();
    AsyncRequest_Pump();
    Socket_SetBackend(nullptr);
    // The next back end's adapters, not these, from the next frame on.
    Network_OnInterfaceChange();
    consoles.reset();
    BufferManager_FreeAll();
  }
  Value Call(const char* name, const std::vector<Value>& args) {
    Value result;
    builtintest::CallInto(name, args, &result);
    return result;
  }
  Value BufferRef(const std::string& bytes) {
    // The buffer is exactly as long as the bytes and belongs to the buffer manager, not to the
    // Value; TearDown frees it with all the others.
    const int32_t b = BufferManager_CreateBuffer(int32_t(bytes.size()), 1, 1);
    BufferManager_Get(b)->WriteBytes(bytes.data(), 1, int32_t(bytes.size()));
    Value v;
    RValue_InitRef(v.Raw(), REFTYPE_BUFFER, b);
    return v;
  }
  // The join and leave lines logged since `from`, without their handles.
  std::vector<std::string> Memberships(size_t from) const {
    std::vector<std::string> out;
    for (size_t i = from; i < sockets->log.size(); ++i) {
      const std::string& line = sockets->log[i];
      // Log lines read "<handle> <call>", so "4 join ff02::1%3" becomes "join ff02::1%3". With no
      // space in the line, npos + 1 wraps to 0 and the whole line is kept.
      const size_t space = line.find(' ');
      const std::string call = line.substr(space + 1);
      if (call.rfind("join ", 0) == 0 || call.rfind("leave ", 0) == 0) out.push_back(call);
    }
    return out;
  }
  // The adapters the system reports from now on, as the next frame sees them.
  void AdaptersBecome(std::vector<uint32_t> interfaces) {
    sockets->interfaces = std::move(interfaces);
    // Setting the list is not enough: without this report Network_Update would go on using the
    // adapters it already knows.
    sockets->ReportInterfaceChange();
    Network_Update();
  }
  std::vector<std::string> SentTo() const {
    std::vector<std::string> out;
    for (const auto& s : sockets->sent) out.push_back(s.to);
    return out;
  }
  size_t Count(const std::string& suffix) const {
    return size_t(std::count_if(sockets->log.begin(), sockets->log.end(), [&](const std::string& line) {
      // The length is checked first because the subtraction is unsigned: for a line shorter than
      // the suffix it would wrap to a huge position and compare would throw.
      return line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0;
    }));
  }

  std::unique_ptr<CaptureConsoles> consoles;
  RecordingSockets* sockets = nullptr;
};

TEST_F(SocketRecording, BroadcastsSetTheOptionOnceAndGoToTheIPv4BroadcastAddress) {
  // Type 1 makes a UDP socket and type 0 a TCP one, here and in the tests below.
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
  // Not used until the refusal at the end. On udp the option is already set, so another broadcast
  // from it would never reach a scripted option result.
  const int32_t fresh = int32_t(Call("network_create_socket", {1}).Number());
  sockets->scriptedOptionResults = {};
  const Case cases[] = {
      {"a TCP socket", {tcp, 1, BufferRef("x"), 1}, -1, "can only send broadcast on UDP sockets"},
      {"a free id", {900, 1, BufferRef("x"), 1}, -1, "invalid socket ID specified (900)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    consoles->Clear();
    EXPECT_EQ(Call("network_send_broadcast", c.args).Number(), c.result);
    EXPECT_NE(consoles->Text().find(c.logged), std::string::npos) << consoles->Text();
  }
  // The option refused: -1 and the reason, and it is tried again next time.
  sockets->scriptedOptionResults = {-1};
  consoles->Clear();
  EXPECT_EQ(Call("network_send_broadcast", {fresh, 1, BufferRef("x"), 1}).Number(), -1);
  EXPECT_NE(consoles->Text().find("Error setting SO_BROADCAST option"), std::string::npos);
  // The one scripted refusal is used up, so the option is now accepted and the result is the 1
  // byte sent.
  EXPECT_EQ(Call("network_send_broadcast", {fresh, 1, BufferRef("x"), 1}).Number(), 1);
}

TEST_F(SocketRecording, TheAdapterListIsRebuiltOnlyWhenTheSystemReportsAChange) {
  sockets->interfaces = {7, 3};
  // Marks the list as out of date by hand, without the back end's report; the rebuild itself
  // happens in Network_Update.
  Network_OnInterfaceChange();
  Network_Update();
  EXPECT_EQ(Network_GetAdapters(), (std::set<uint32_t>{3, 7}));
  // Quiet frames do not ask the system again.
  sockets->interfaces = {9};
  // Emptied so that the count below covers just the two quiet frames.
  sockets->log.clear();
  Network_Update();
  Network_Update();
  EXPECT_EQ(Count("- interfaces"), 0u);
  EXPECT_EQ(Network_GetAdapters(), (std::set<uint32_t>{3, 7}));
  sockets->ReportInterfaceChange();
  Network_Update();
  EXPECT_EQ(Network_GetAdapters(), (std::set<uint32_t>{9}));
  // A query that fails leaves the list empty until the next change.
  sockets->scriptedInterfaceResults = {-1};
  AdaptersBecome({4});
  EXPECT_TRUE(Network_GetAdapters().empty());
  // The same list as before, but the new report causes a new query, and this one finds no scripted
  // failure.
  AdaptersBecome({4});
  EXPECT_EQ(Network_GetAdapters(), (std::set<uint32_t>{4}));

  // Networking's start watches for changes, and says when it cannot.
  g_NetworkStarted = false;
  // The same script answers both the listing and the watch call. Here the watch takes the -1,
  // since starting networking calls it first; the start still counts as done.
  sockets->scriptedInterfaceResults = {-1};
  consoles->Clear();
  Call("network_create_socket", {1});
  EXPECT_TRUE(g_NetworkStarted);
  EXPECT_NE(consoles->Text().find("Unable to register for network interface change events (5)"), std::string::npos)
      << consoles->Text();
  EXPECT_EQ(Count("- watch interfaces"), 1u);
  // Once watching, the list is looked at again: changes before the watch
  // began went unseen.
  g_NetworkStarted = false;
  // No change is reported here, so finding 6 in place of the earlier 4 shows that the successful
  // watch alone made the list out of date.
  sockets->interfaces = {6};
  Call("network_create_socket", {1});
  Network_Update();
  EXPECT_EQ(Network_GetAdapters(), (std::set<uint32_t>{6}));
}

TEST_F(SocketRecording, MulticastSocketsFollowTheAdaptersOnFF02_1) {
  AdaptersBecome({3, 7});
  const int32_t udp = int32_t(Call("network_create_socket", {1}).Number());
  ASSERT_GE(udp, 0);
  tgSocket* socket = g_SocketTable[udp].socket;

  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> memberships;  // join and leave calls, in order
    std::set<uint32_t> joined;
  };
  // The steps run in order on one socket, each starting from the set the last one left. Going from
  // {3, 7} to {7, 9}, interface 7 is in both, so it is neither left nor joined again; only 3 and 9
  // cause calls.
  const Step steps[] = {
      {"option 6 joins on every adapter at once", [&] { Call("network_set_config", {6, udp}); },
       {"join ff02::1%3", "join ff02::1%7"}, {3, 7}},
      {"an adapter goes, another comes: left first, then joined", [&] { AdaptersBecome({7, 9}); },
       {"leave ff02::1%3", "join ff02::1%9"}, {7, 9}},
      {"a quiet frame changes nothing", [&] { Network_Update(); }, {}, {7, 9}},
      {"option 7 leaves every joined interface", [&] { Call("network_set_config", {7, udp}); },
       {"leave ff02::1%7", "leave ff02::1%9"}, {}},
      {"with the flag off, changes pass the socket by", [&] { AdaptersBecome({1, 2}); }, {}, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Remembers where the log stood, so that only calls made by this step are compared.
    const size_t mark = sockets->log.size();
    step.act();
    EXPECT_EQ(Memberships(mark), step.memberships);
    EXPECT_EQ(socket->m_joined, step.joined);
  }
  EXPECT_EQ(Call("network_set_config", {6, 900}).Number(), 0);  // a free id: nothing
}

TEST_F(SocketRecording, FailedJoinsAndLeavesAreLoggedAndTheSetStaysTrue) {
  AdaptersBecome({3, 7});
  const int32_t udp = int32_t(Call("network_create_socket", {1}).Number());
  tgSocket* socket = g_SocketTable[udp].socket;
  // The join on 3 is refused: logged, not joined, tried again at the next
  // change.
  sockets->scriptedOptionResults = {-1};
  // Joins go out in ascending order, so the single -1 falls to interface 3, and 7 finds the script
  // empty and succeeds.
  Call("network_set_config", {6, udp});
  EXPECT_EQ(socket->m_joined, (std::set<uint32_t>{7}));
  const std::string failedJoin =
      "[Socket " + std::to_string(udp) + "] Failed to join multicast group FF02::1%3 (error code 5)";
  EXPECT_NE(consoles->Text().find(failedJoin), std::string::npos) << consoles->Text();
  size_t mark = sockets->log.size();
  // The adapters are the same as before, but 3 is missing from m_joined, so it alone is joined; 7
  // must not be joined twice.
  AdaptersBecome({3, 7});
  EXPECT_EQ(Memberships(mark), (std::vector<std::string>{"join ff02::1%3"}));
  EXPECT_EQ(socket->m_joined, (std::set<uint32_t>{3, 7}));
  // An adapter that went away cannot be left: logged and forgotten anyway.
  sockets->scriptedOptionResults = {-1};
  consoles->Clear();
  // Only 3 has to be left, so it takes the scripted failure. Had it stayed in m_joined, a later
  // return of that adapter would not lead to a new join.
  AdaptersBecome({7});
  EXPECT_EQ(socket->m_joined, (std::set<uint32_t>{7}));
  EXPECT_NE(consoles->Text().find("] Failed to leave multicast group FF02::1%3 (error code 5)"), std::string::npos)
      << consoles->Text();
}

TEST_F(SocketRecording, OnlyDatagramHandlesJoinAndServersJoinThroughTheirListeningSocket) {
  AdaptersBecome({3});
  const int32_t tcp = int32_t(Call("network_create_socket", {0}).Number());
  const int32_t udpServer = int32_t(Call("network_create_server", {1, 6510, 4}).Number());
  ASSERT_GE(udpServer, 0);
  size_t mark = sockets->log.size();
  Call("network_set_config", {6, tcp});
  Call("network_set_config", {6, udpServer});
  EXPECT_EQ(Memberships(mark), (std::vector<std::string>{"join ff02::1%3"}));
  EXPECT_TRUE(g_SocketTable[tcp].socket->m_multicast);
  // A server has no flag of its own: the option is kept on the socket it listens with.
  EXPECT_TRUE(g_SocketTable[udpServer].server->m_listen->m_multicast);
  // A stream socket keeps its flag but never tries to join (it cannot), so
  // adapter changes log nothing for it; the server follows them.
  consoles->Clear();
  mark = sockets->log.size();
  AdaptersBecome({3, 5});
  EXPECT_EQ(Memberships(mark), (std::vector<std::string>{"join ff02::1%5"}));
  EXPECT_TRUE(g_SocketTable[tcp].socket->m_joined.empty());
  EXPECT_EQ(consoles->Text().find("Failed"), std::string::npos) << consoles->Text();
}

TEST_F(SocketRecording, BroadcastsWithMulticastAlsoGoToFF02_1OnEachAdapter) {
  const int32_t udp = int32_t(Call("network_create_socket", {1}).Number());
  Call("network_set_config", {6, udp});
  struct Case {
    const char* what;
    std::vector<uint32_t> adapters;
    std::deque<long> sendResults;
    double result;
    std::vector<std::string> sentTo;
    const char* logged;
  };
  // Send results are used up in sending order, IPv4 first. In the third case IPv4 gets 3,
  // interface 2 gets -1, and 9 finds the script empty and goes out. In the last, IPv4 takes 1 byte
  // of 3, which gives -3 although the multicast send that follows is whole. A refused send is
  // still recorded, so sentTo lists attempts, not deliveries.
  const Case cases[] = {
      {"no link-local adapter: IPv4 only", {}, {}, 3, {"255.255.255.255:6510"}, ""},
      {"every adapter in ascending order", {9, 2}, {}, 3,
       {"255.255.255.255:6510", "ff02::1%2:6510", "ff02::1%9:6510"}, ""},
      {"a failed multicast send: -2, the others still go", {2, 9}, {3, -1}, -2,
       {"255.255.255.255:6510", "ff02::1%2:6510", "ff02::1%9:6510"},
       "Failed to send multicast message to [FF02::1%2]:6510: (5)"},
      {"the IPv4 send cut short", {2}, {1}, -3, {"255.255.255.255:6510", "ff02::1%2:6510"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdaptersBecome(c.adapters);
    consoles->Clear();
    sockets->sent.clear();
    sockets->scriptedSendResults = c.sendResults;
    EXPECT_EQ(Call("network_send_broadcast", {udp, 6510, BufferRef("abc"), 3}).Number(), c.result);
    EXPECT_EQ(SentTo(), c.sentTo);
    if (*c.logged) {
      EXPECT_NE(consoles->Text().find(c.logged), std::string::npos) << consoles->Text();
    }
  }
  // SO_BROADCAST refused: -1 and no IPv4 send, but multicast needs no such
  // option and still goes.
  const int32_t fresh = int32_t(Call("network_create_socket", {1}).Number());
  // Adapter 2 is left over from the last case, so the join happens here. It has to come before the
  // refusal is scripted, or the join would use up the -1 meant for SO_BROADCAST.
  Call("network_set_config", {6, fresh});
  sockets->sent.clear();
  sockets->scriptedOptionResults = {-1};
  EXPECT_EQ(Call("network_send_broadcast", {fresh, 6510, BufferRef("abc"), 3}).Number(), -1);
  EXPECT_EQ(SentTo(), (std::vector<std::string>{"ff02::1%2:6510"}));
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
  // A packet is a 12-byte header and the 10 bytes of payload, 22 in all, and the result counts
  // both. When the system takes 5, the remaining 22 - 5 = 17 are offered in a second send; if that
  // is refused the call gives -1, although 5 bytes have already gone.
  const Case cases[] = {
      {"taken whole", {}, 22, {22}},
      {"taken in two pieces", {5}, 22, {22, 17}},
      {"refused after a piece", {5, -1}, -1, {22, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case because the same connection serves them all.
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
