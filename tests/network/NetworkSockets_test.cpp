// Sockets and servers as scripts drive them: the packet framing and its
// reassembly, servers and clients of one runner on 127.0.0.1 through the
// built-ins, the handshake and its failures, the socket table's limits, and
// the networking events (Other 68) an instance receives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Function/Function_Families.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "functions/BuiltinFixture.h"
#include "network/CountingSockets.h"
#include "network/NetworkEventTest.h"
#include "objects/InstanceFixtures.h"
#include "support/CaptureConsoles.h"
#include "support/TestPatience.h"

namespace networksockets_test {
namespace {

using asynctest::AsyncListenerTest;
using asynctest::EventMap;
using asynctest::EventMapOf;
using builtintest::Value;
using nettest::RawConnect;

// Lays out a packet as three 32-bit words (magic, header size, payload size) followed by the
// payload, so Packet("first") is 12 + 5 = 17 bytes. The last parameters let a test state a header
// that does not match what follows it; a negative size means the payload's real length.
std::vector<uint8_t> Packet(const std::string& payload, uint32_t magic = kPacketMagic, uint32_t header = 12,
                            int64_t size = -1) {
  std::vector<uint8_t> out(12);
  // The size travels as 64 bits so that a value such as 0xFFFFFFF8 stays positive here and is not
  // taken for the -1 default.
  const uint32_t words[3] = {magic, header, uint32_t(size < 0 ? payload.size() : size_t(size))};
  std::memcpy(out.data(), words, 12);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// ---------------------------------------------------------------------------
// The byte cutter alone, on sockets that are never connected.

struct Cut {
  // In the order they were cut, across all the reads of one Feed call. Each is built from a
  // pointer and a length, so zero bytes inside a message survive.
  std::vector<std::string> messages;
  bool warned = false;
};

// Feeds the reads one by one to a socket of the kind, collecting what
// UnpackCVS gives.
Cut Feed(uint32_t kind, bool raw, const std::vector<std::vector<uint8_t>>& reads) {
  // The capture has to be in place before the first read is unpacked, since the malformed-data
  // warning is known only by its console text.
  CaptureConsoles consoles;
  // The socket is local to the call: bytes held back by one read are there for the next, and are
  // given up by the time the caller looks at Network_HeldBytes.
  tgSocket socket(kind);
  socket.m_raw = raw;
  Cut cut;
  for (const auto& read : reads) {
    std::vector<uint8_t> copy = read;
    const uint8_t* cursor = copy.data();
    const uint8_t* end = cursor + copy.size();
    const uint8_t* message;
    size_t length;
    // One read can hold several messages, so the cutter is called until it returns false. Each
    // message is copied out before the next call, so nothing here depends on how long its pointer
    // stays valid.
    while (UnpackCVS(&socket, &cursor, &end, &message, &length))
      cut.messages.emplace_back(reinterpret_cast<const char*>(message), length);
  }
  cut.warned = consoles.Text().find("Discarding malformed data") != std::string::npos;
  return cut;
}

// The first argument is taken by value, so the caller's packet is left as it was and can be used
// in another case.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(NetworkFraming, UnpackCutsStreamsAndDatagramsIntoMessages) {
  const auto two = Join(Packet("first"), Packet("second"));
  const auto whole = Packet("0123456789");
  // The whole packet is 22 bytes, and the cut after 7 falls inside the second header word, so
  // neither half holds a complete header.
  const std::vector<uint8_t> firstHalf(whole.begin(), whole.begin() + 7);
  const std::vector<uint8_t> secondHalf(whole.begin() + 7, whole.end());
  std::vector<uint8_t> debug(20, 'd');
  // The third word of a debugger packet counts the header too: 20 here is the full length, where
  // an ordinary packet would state 8. The expected message is therefore all 20 bytes, header
  // included.
  const uint32_t debugWords[3] = {kDebugPacketMagic, 44, 20};
  std::memcpy(debug.data(), debugWords, 12);
  // 12 + 18 = 30 bytes arrive, but the header claims a payload of 10, so the last 8 bytes must be
  // dropped.
  auto datagram30 = Packet(std::string(18, 'p'), kPacketMagic, 12, 10);
  struct Case {
    const char* what;
    // 0 is a stream socket and 1 a datagram socket, the same numbers the create built-ins take.
    uint32_t kind;
    bool raw;
    std::vector<std::vector<uint8_t>> reads;
    std::vector<std::string> messages;
    bool warned;
  };
  // The same lack of a header is judged by kind: on a framed stream, 12 bytes without the magic
  // are malformed and the packet behind them is lost with them, while a datagram without it is
  // delivered as it came. An empty payload still has to give a message, hence {""} and not {}.
  const Case cases[] = {
      {"two packets in one read", 0, false, {two}, {"first", "second"}, false},
      {"one packet split over two reads", 0, false, {firstHalf, secondHalf}, {"0123456789"}, false},
      {"a header split after 3 bytes", 0, false, {{whole.begin(), whole.begin() + 3}, {whole.begin() + 3, whole.end()}},
       {"0123456789"}, false},
      {"an empty payload", 0, false, {Packet("")}, {""}, false},
      {"12 bytes without the magic", 0, false, {Join(Bytes("not a header"), Packet("lost"))}, {}, true},
      {"the magic with another header size", 0, false, {Packet("x", kPacketMagic, 16)}, {}, true},
      {"a debugger packet passes whole", 0, false, {debug}, {std::string(debug.begin(), debug.end())}, false},
      {"a raw stream gives each read", 0, true, {Bytes("ab"), Bytes("cde")}, {"ab", "cde"}, false},
      {"a short datagram is delivered whole", 1, false, {Bytes("hello")}, {"hello"}, false},
      {"a datagram keeps only its header's payload", 1, false, {datagram30}, {std::string(10, 'p')}, false},
      {"a datagram without a header is whole", 1, false, {Bytes("0123456789abcdef")}, {"0123456789abcdef"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Cut cut = Feed(c.kind, c.raw, c.reads);
    EXPECT_EQ(cut.messages, c.messages);
    // Compared in both directions, so a warning on well-formed input fails the test as well.
    EXPECT_EQ(cut.warned, c.warned);
  }
}

TEST(NetworkFraming, SizesThatCannotBeTrustedAreMalformedAndFreeWhatWasHeld) {
  // The second case below is one byte over this limit of 1,048,576, so the two must change
  // together.
  Network_SetMaxMessage(1 << 20);
  // Taken as a baseline because the count covers the sockets of the whole process, not just those
  // of this test.
  const uint64_t heldBefore = Network_HeldBytes();
  std::vector<uint8_t> debugTiny(12);
  // A stated total of 4 is less than the 12 bytes of header that carry it.
  const uint32_t tiny[3] = {kDebugPacketMagic, 44, 4};
  std::memcpy(debugTiny.data(), tiny, 12);
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> reads;
  };
  // In the first case 0xFFFFFFF8 + 12 is 4 in 32-bit arithmetic, so a check of the wrapped sum
  // would let the packet through as a tiny one. In the last, 6 bytes are too few for a header and
  // are held; the next 10 make 16, and only then can the magic be found wrong.
  const Case cases[] = {
      {"a payload size that would wrap 32 bits", {Packet("abc", kPacketMagic, 12, 0xFFFFFFF8u)}},
      {"a payload above the maximum message", {Packet("abc", kPacketMagic, 12, (1 << 20) + 1)}},
      {"a debugger size below its own header", {debugTiny}},
      {"held bytes that turn out bad", {Bytes("garbag"), Bytes("e!garbage!")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Cut cut = Feed(0, false, c.reads);
    EXPECT_TRUE(cut.messages.empty());
    EXPECT_TRUE(cut.warned);
    EXPECT_EQ(Network_HeldBytes(), heldBefore);
  }
  // The limit is process-wide, so the one set above must not carry over into later tests.
  Network_SetMaxMessage(0);
}

TEST(NetworkFraming, PartialPacketsOfAllSocketsTogetherAreCapped) {
  // The cap is on the sum over all sockets, which is why four separate sockets are fed below.
  Network_SetMaxHeld(64);
  CaptureConsoles consoles;
  std::vector<std::unique_ptr<tgSocket>> sockets;
  int held = 0;
  // 112 bytes in full. Each socket gets the first 30, the header and 18 bytes of payload, so none
  // can complete a message.
  const auto partial = Packet(std::string(100, 'z'));
  for (int i = 0; i < 4; ++i) {
    sockets.push_back(std::make_unique<tgSocket>(0));
    std::vector<uint8_t> piece(partial.begin(), partial.begin() + 30);
    const uint8_t* cursor = piece.data();
    const uint8_t* end = cursor + piece.size();
    const uint8_t* message;
    size_t length;
    EXPECT_FALSE(UnpackCVS(sockets.back().get(), &cursor, &end, &message, &length));
    // A leftover buffer is the sign that the socket kept its piece; one that would break the cap
    // leaves the pointer null.
    if (sockets.back()->m_leftover) ++held;
  }
  EXPECT_EQ(held, 2);  // two pieces of 30 fit under 64, the third does not
  EXPECT_LE(Network_HeldBytes(), 64u);
  // Destroying a socket must also subtract its leftover from the shared count, or the cap would
  // fill up for good.
  sockets.clear();
  EXPECT_EQ(Network_HeldBytes(), 0u);
  Network_SetMaxHeld(0);
}

// ---------------------------------------------------------------------------
// Servers and clients of one runner, through the built-ins.

std::string RawRead(int fd, size_t want, int ms = -1) {
  // Reads until `want` bytes are there, a poll passes `ms` without data, or the peer closes. The
  // time applies to each poll, not to the whole call, and a negative one stands for what is left
  // of the test's patience. The result can be shorter than `want`, and also longer, since a single
  // recv takes up to 256 bytes.
  if (ms < 0) ms = testpatience::MillisecondsLeft();
  std::string out;
  pollfd p{fd, POLLIN, 0};
  while (out.size() < want && ::poll(&p, 1, ms) > 0) {
    char buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // 0 means the peer has closed the stream and a negative value an error; in both cases what was
    // read so far is returned.
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

class NetworkSockets : public nettest::NetworkEventTest {
 protected:
  void SetUp() override {
    NetworkEventTest::SetUp();
    // Runs inside each networking event, while g_AsyncLoadMapIndex names that event's map. The map
    // and the buffer's bytes are copied out here so that tests can look at them frames later.
    ListenForNetworking([this](CInstance*, CInstance*) {
      EventMap m = EventMapOf(g_AsyncLoadMapIndex, 6);
      if (m["type"] == "3") {
        IBuffer* b = nettest::EventBuffer(g_AsyncLoadMapIndex);
        // "bytes" is a key of the tests' own, added next to those of the event. "?" marks a Data
        // event that came without a buffer.
        m["bytes"] = b ? std::string(reinterpret_cast<const char*>(b->GetData()), size_t(b->GetUsedSize())) : "?";
      }
      events.push_back(m);
    });
  }
  void TearDown() override {
    CloseSockets();
    // These two are globals that outlast a test; the handshake test, for one, lowers the time-out
    // to 200.
    g_NetworkConnectTimeout = 50000;
    g_network_async_connect = false;
    AsyncListenerTest::TearDown();
  }

  // Frames until `done`, or a failing test until two minutes have passed.
  template <class F>
  bool FramesUntil(F done) {
    return NetworkEventTest::FramesUntil(done, 120);
  }
  // Reads from a peer of the test while frames run (the server accepts and
  // answers only inside Network_Update).
  std::string ReadFraming(int fd, size_t want) {
    std::string got;
    FramesUntil([&] {
      // Polls for just 1 ms at a time and then lets another frame run. A long wait here would keep
      // the server, which runs on this same thread, from sending the bytes being waited for.
      got += RawRead(fd, want - got.size(), 1);
      return got.size() >= want;
    });
    // Short if the frames ran out of time, so callers check the size or the contents.
    return got;
  }
  std::vector<EventMap> OfType(const char* type) const {
    // Returns copies, so a result stays usable after events.clear().
    std::vector<EventMap> out;
    for (const EventMap& e : events)
      if (e.at("type") == type) out.push_back(e);
    return out;
  }

  // In order of arrival. By "type": "1" is a client connecting to a server, "2" its disconnect,
  // "3" data, and "4" the outcome of an asynchronous connect.
  std::vector<EventMap> events;
};

TEST_F(NetworkSockets, ClientAndServerShakeHandsAndExchangePackets) {
  // Kind 0, port 0, at most 4 clients. Port 0 lets the system pick a free one, which PortOf then
  // looks up, so tests do not collide on a fixed port.
  const int32_t server = int32_t(Call("network_create_server", {0, 0, 4}).Number());
  ASSERT_GE(server, 0);
  const int32_t client = int32_t(Call("network_create_socket", {0}).Number());
  ASSERT_GE(client, 0);
  EXPECT_EQ(Call("network_connect", {client, "127.0.0.1", PortOf(server)}).Number(), 0);
  ASSERT_TRUE(FramesUntil([&] { return !OfType("1").empty(); })) << consoles->Text();
  const EventMap connect = OfType("1")[0];
  EXPECT_EQ(connect.at("id"), std::to_string(server));
  EXPECT_EQ(connect.at("port"), std::to_string(PortOf(server)));
  EXPECT_EQ(connect.at("ip"), "127.0.0.1");
  // The connection has two ids, as both ends live in this one runner: `client` is the connecting
  // end and `accepted` the slot the server made for it. Data is reported under the id of the end
  // that receives it.
  const int32_t accepted = std::stoi(connect.at("socket"));

  // Client to server: 10 bytes go out as 22; two packets in one frame come
  // out as two events in order; an empty payload is an event of size 0.
  const int32_t ten = Buffer("0123456789");
  // The result counts the header: 12 + 10 = 22, and below 12 + 6 = 18 and 12 + 0 = 12.
  EXPECT_EQ(Call("network_send_packet", {client, BufferRef(ten), 10}).Number(), 22);
  EXPECT_EQ(Call("network_send_packet", {client, BufferRef(Buffer("second")), 6}).Number(), 18);
  EXPECT_EQ(Call("network_send_packet", {client, BufferRef(ten), 0}).Number(), 12);
  ASSERT_TRUE(FramesUntil([&] { return OfType("3").size() >= 3; }));
  auto data = OfType("3");
  EXPECT_EQ(data[0].at("bytes"), "0123456789");
  EXPECT_EQ(data[0].at("id"), std::to_string(accepted));
  EXPECT_EQ(data[1].at("bytes"), "second");
  EXPECT_EQ(data[2].at("size"), "0");

  // A size past the buffer's end is cut to it; a negative one sends nothing.
  EXPECT_EQ(Call("network_send_packet", {client, BufferRef(ten), 5000}).Number(), 22);
  // With the size cut to the buffer's 10 bytes the line above gives 22 again; a negative size is
  // refused with -1 and not treated as 0, which would have sent a bare header.
  EXPECT_EQ(Call("network_send_packet", {client, BufferRef(ten), -4}).Number(), -1);

  // Server to client, on the accepted client's id.
  events.clear();
  EXPECT_EQ(Call("network_send_packet", {accepted, BufferRef(Buffer("back")), 4}).Number(), 16);
  ASSERT_TRUE(FramesUntil([&] {
    // The packet of the cut size may still be on its way to the server when the list is cleared,
    // so a Data event alone proves nothing; the one wanted carries the client's id.
    for (const EventMap& e : OfType("3"))
      if (e.at("id") == std::to_string(client)) return true;
    return false;
  }));
  for (const EventMap& e : OfType("3")) {
    if (e.at("id") == std::to_string(client)) {
      EXPECT_EQ(e.at("bytes"), "back");
    }
  }

  // The client goes: the server posts Disconnect for the accepted slot.
  events.clear();
  Call("network_destroy", {client});
  ASSERT_TRUE(FramesUntil([&] { return !OfType("2").empty(); }));
  EXPECT_EQ(OfType("2")[0].at("socket"), std::to_string(accepted));
  // The slot is already free when the script sees the event, so the id in it must not be used for
  // further calls.
  EXPECT_FALSE(g_SocketTable[accepted].inUse);
}

TEST_F(NetworkSockets, AFullServerRefusesAndTakesTheNextClientOnceOneGoes) {
  // A raw server does no handshake, so a plain connect from the test is enough for a Connect
  // event.
  const int32_t server = int32_t(Call("network_create_server_raw", {0, 0, 2}).Number());
  ASSERT_GE(server, 0);
  const int a = RawConnect(PortOf(server));
  const int b = RawConnect(PortOf(server));
  ASSERT_TRUE(FramesUntil([&] { return OfType("1").size() == 2; }));
  const int c = RawConnect(PortOf(server));
  std::string refusal;
  // The refusal reaches the peer as six bytes on its connection, and they may come in pieces, so
  // they are gathered over several frames.
  FramesUntil([&] {
    refusal += RawRead(c, 6, 1);
    return refusal.size() >= 6;
  });
  EXPECT_EQ(refusal, "CV:BYE");
  EXPECT_NE(consoles->Text().find("Client Refused: 127.0.0.1"), std::string::npos);
  // Still the first two: a refused client causes no Connect event.
  EXPECT_EQ(OfType("1").size(), 2u);
  ::close(a);
  // The place becomes free when the server notices the close, not at the close itself. Connecting
  // before this event could meet a server that is still full.
  ASSERT_TRUE(FramesUntil([&] { return OfType("2").size() == 1; }));
  const int d = RawConnect(PortOf(server));
  EXPECT_TRUE(FramesUntil([&] { return OfType("1").size() == 3; }));
  // A raw server delivers each read as it came.
  ASSERT_EQ(::send(d, "raw bytes", 9, 0), 9);
  ASSERT_TRUE(FramesUntil([&] { return !OfType("3").empty(); }));
  EXPECT_EQ(OfType("3")[0].at("bytes"), "raw bytes");
  for (int fd : {b, c, d}) ::close(fd);
}

TEST_F(NetworkSockets, HandshakeFailuresReleaseClientsWithoutEvents) {
  const int32_t server = int32_t(Call("network_create_server", {0, 0, 4}).Number());
  ASSERT_GE(server, 0);
  struct Case {
    const char* what;
    // What the peer sends back after the greeting; empty means it stays silent.
    std::string answer;
    const char* logged;
  };
  // The wrong answer has the 16 bytes of a real one, so it fails by its contents and not by its
  // length.
  const Case cases[] = {
      {"a wrong answer", std::string(16, 'x'), "ERROR: login failed"},
      {"a silent client", "", "no handshake within the time-out"},
  };
  // Lets the silent client run out of time soon, in place of the 50000 that TearDown puts back.
  g_NetworkConnectTimeout = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Otherwise text logged by the case before could satisfy the wait below.
    consoles->Clear();
    const int fd = RawConnect(PortOf(server));
    EXPECT_EQ(ReadFraming(fd, 18), std::string(kNetworkGreeting, 18));
    if (!c.answer.empty()) {
      ASSERT_EQ(::send(fd, c.answer.data(), c.answer.size(), 0), ssize_t(c.answer.size()));
    }
    EXPECT_TRUE(FramesUntil([&] { return consoles->Text().find(c.logged) != std::string::npos; }));
    // A client that fails the handshake must give its place back, or failed logins would use up
    // the server's four.
    EXPECT_EQ(g_SocketTable[server].server->m_clientCount, 0);
    EXPECT_TRUE(events.empty());
    ::close(fd);
  }
}

TEST_F(NetworkSockets, AnswerInTwoPiecesIsAcceptedOnceWhole) {
  const int32_t server = int32_t(Call("network_create_server", {0, 0, 4}).Number());
  const int fd = RawConnect(PortOf(server));
  ASSERT_EQ(ReadFraming(fd, 18).size(), 18u);
  uint32_t proof[4];
  Network_ProofWords(proof);
  // The client's answer: the first two proof words, the answer's own size of 16, and a fourth
  // word. The packet flood test sends 0 in that last place and is accepted too.
  const uint32_t answer[4] = {proof[0], proof[1], 16, 0xABCDEF};
  ASSERT_EQ(::send(fd, answer, 8, 0), 8);
  // Gives the server several chances to act on the first 8 bytes, which it must hold without
  // accepting or rejecting them.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(OfType("1").empty());
  ASSERT_EQ(::send(fd, reinterpret_cast<const char*>(answer) + 8, 8, 0), 8);
  ASSERT_TRUE(FramesUntil([&] { return !OfType("1").empty(); }));
  // The server's reply is 12 bytes: the other two proof words, then its own size. Each side thus
  // shows half of the proof to the other.
  const std::string reply = ReadFraming(fd, 12);
  ASSERT_EQ(reply.size(), 12u);
  uint32_t words[3];
  std::memcpy(words, reply.data(), 12);
  EXPECT_EQ(words[0], proof[2]);
  EXPECT_EQ(words[1], proof[3]);
  EXPECT_EQ(words[2], 12u);
  ::close(fd);
}

TEST_F(NetworkSockets, ConnectsFailAtOnceWhenRefusedAndAsyncOnesReportIt) {
  // A port with nothing behind it: bind one, learn it, close it.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The bind left the port at 0, so the number the system chose has to be asked for before the
  // socket is closed.
  socklen_t len = sizeof a;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  ::close(probe);

  // At once: the refusal ends the wait, which never runs out its time-out.
  nettest::CountingSocketsScope polls;
  const int32_t s = int32_t(Call("network_create_socket", {0}).Number());
  EXPECT_EQ(Call("network_connect", {s, "127.0.0.1", port}).Number(), -1);
  EXPECT_EQ(polls->pollsTimedOut.load(), 0);
  // The asynchronous call returns the socket's id once the attempt has started. Its failure comes
  // later as an event of type "4", and the same socket can be used again after the refused connect
  // above.
  EXPECT_EQ(Call("network_connect_async", {s, "127.0.0.1", port}).Number(), s);
  ASSERT_TRUE(FramesUntil([&] { return !OfType("4").empty(); }));
  EXPECT_EQ(OfType("4")[0].at("succeeded"), "0");
  // The failure must be reported once, not again on each frame.
  EXPECT_EQ(OfType("4").size(), 1u);
}

TEST_F(NetworkSockets, AsyncConnectWithHandshakeReportsOnceTheReplyArrived) {
  const int32_t server = int32_t(Call("network_create_server", {0, 0, 4}).Number());
  const int32_t s = int32_t(Call("network_create_socket", {0}).Number());
  EXPECT_EQ(Call("network_connect_async", {s, "127.0.0.1", PortOf(server)}).Number(), s);
  ASSERT_TRUE(FramesUntil([&] { return !OfType("4").empty(); })) << consoles->Text();
  // Success means that the handshake is through, not just the connection: by the time this event
  // is seen, the server has posted its own Connect.
  EXPECT_EQ(OfType("4")[0].at("succeeded"), "1");
  EXPECT_EQ(OfType("4")[0].at("ip"), "127.0.0.1");
  EXPECT_EQ(OfType("1").size(), 1u);
}

TEST_F(NetworkSockets, UdpPacketsAndRawDatagramsReachADatagramServer) {
  const int32_t server = int32_t(Call("network_create_server", {1, 0, 4}).Number());
  ASSERT_GE(server, 0);
  const int32_t s = int32_t(Call("network_create_socket", {1}).Number());
  const int32_t hundred = Buffer(std::string(100, 'u'));
  // 100 bytes of payload and the 12-byte header. The raw call below adds no header and gives 5.
  EXPECT_EQ(Call("network_send_udp", {s, "127.0.0.1", PortOf(server), BufferRef(hundred), 100}).Number(), 112);
  EXPECT_EQ(Call("network_send_udp_raw", {s, "localhost", PortOf(server), BufferRef(Buffer("plain")), 5}).Number(), 5);
  // Names under .invalid are reserved never to resolve, so this fails on any network. It sends
  // nothing, which is why two Data events are waited for and not three.
  EXPECT_EQ(Call("network_send_udp", {s, "no.such.host.invalid", PortOf(server), BufferRef(hundred), 100}).Number(),
            -1);
  ASSERT_TRUE(FramesUntil([&] { return OfType("3").size() == 2; }));
  const auto data = OfType("3");
  EXPECT_EQ(data[0].at("size"), "100");
  // A datagram server has no accepted clients, so its data is reported under the server's own id.
  EXPECT_EQ(data[0].at("id"), std::to_string(server));
  EXPECT_EQ(data[0].at("ip"), "127.0.0.1");
  // Five bytes are too few for a header, so the datagram is delivered whole, as in the framing
  // cases.
  EXPECT_EQ(data[1].at("bytes"), "plain");
}

TEST_F(NetworkSockets, AnEmptyDatagramHoldsUpNothingBehindIt) {
  const int32_t sender = int32_t(Call("network_create_socket", {1}).Number());
  const int32_t server = int32_t(Call("network_create_server", {1, 0, 4}).Number());
  const int32_t bound = int32_t(Call("network_create_socket_ext", {1, 0}).Number());
  ASSERT_GE(server, 0);
  ASSERT_GE(bound, 0);
  sockaddr_in6 local{};
  // The socket was bound with port 0 as well; its real port is read from the handle.
  Socket_Get().LocalAddress(g_SocketTable[bound].socket->m_handle, &local);
  struct Case {
    const char* what;
    int32_t id;
    int32_t port;
  };
  const Case cases[] = {
      {"a datagram server", server, PortOf(server)},
      {"a bound UDP socket", bound, ntohs(local.sin6_port)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    // A read of 0 bytes means the end of a stream but is a valid empty datagram. Taking it for a
    // close, or for nothing left to read, would leave "after" stuck behind it.
    EXPECT_EQ(Call("network_send_udp_raw", {sender, "127.0.0.1", c.port, BufferRef(Buffer("")), 0}).Number(), 0);
    EXPECT_EQ(Call("network_send_udp_raw", {sender, "127.0.0.1", c.port, BufferRef(Buffer("after")), 5}).Number(), 5);
    // One event for two datagrams: the empty one is consumed without an event of its own.
    ASSERT_TRUE(FramesUntil([&] { return OfType("3").size() == 1; }));
    EXPECT_EQ(OfType("3")[0].at("bytes"), "after");
    EXPECT_EQ(OfType("3")[0].at("id"), std::to_string(c.id));
  }
}

TEST_F(NetworkSockets, TheTableHoldsNoMoreThan1024AndReusesTheLowestId) {
  std::vector<int32_t> ids;
  for (int i = 0; i < kSocketTableSize; ++i) {
    const int32_t id = int32_t(Call("network_create_socket", {0}).Number());
    // From an empty table the ids run 0, 1, 2 and so on, as each creation takes the lowest free
    // slot.
    ASSERT_EQ(id, i);
    ids.push_back(id);
  }
  consoles->Clear();
  EXPECT_EQ(Call("network_create_socket", {0}).Number(), -1);
  EXPECT_NE(consoles->Text().find("Cannot allocate any more sockets"), std::string::npos);
  Call("network_destroy", {37});
  // 37 is the one hole in a full table, so it must be the id given out.
  EXPECT_EQ(Call("network_create_socket", {0}).Number(), 37);
  // An id beyond the table's end must be reported on the console and not used as an index.
  Call("network_destroy", {5000});
  EXPECT_NE(consoles->Text().find("FreeSocket: Specified socket 5000 invalid"), std::string::npos);
}

TEST_F(NetworkSockets, BuiltinsRefuseWhatScriptsGetWrong) {
  const int32_t tcp = int32_t(Call("network_create_socket", {0}).Number());
  const int32_t buffer = Buffer("abc");
  struct Case {
    const char* name;
    std::vector<Value> args;
    double result;
    // A piece of the console text, which has to appear besides the result.
    const char* error;
  };
  // The illegal indices differ: 9999 lies beyond the table, while 900 is within its 1024 slots but
  // not in use. For network_send_raw the fourth argument is a set of bits: 1 asks for binary, 3
  // adds text to it, which cannot be combined, and 8 is no known option.
  const Case cases[] = {
      {"network_create_socket", {2}, -1, "Error: Bluetooth not yet implemented"},
      {"network_create_server", {0, 0, 1015}, -1,
       "Maximum number of clients for server must be less than 1014 on this platform"},
      {"network_create_server", {0, 0, 0}, -1, "Maximum number of clients for server cannot be less than 1"},
      {"network_create_server", {7, 0, 4}, -1, "Error: WSS not yet implemented"},
      {"network_connect", {9999, "127.0.0.1", 1}, 0, "Illegal socket index"},
      {"network_connect_async", {900, "127.0.0.1", 1}, -1, "Illegal socket index"},
      {"network_send_raw", {tcp, BufferRef(buffer), 3, 3}, -1,
       "Invalid combined use of network_send_binary and network_send_text"},
      {"network_send_raw", {tcp, BufferRef(buffer), 3, 8}, -1, "Invalid 'options' parameter"},
      {"network_send_raw", {tcp, BufferRef(buffer), 3, 1}, -1,
       "Invalid use of network_send_binary option with non-WebSocket socket"},
      {"network_set_config", {99, 0}, -1, "network_set_config : unknown parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    consoles->Clear();
    EXPECT_EQ(Call(c.name, c.args).Number(), c.result);
    EXPECT_NE(consoles->Text().find(c.error), std::string::npos) << consoles->Text();
  }
  EXPECT_EQ(Call("network_resolve", {"localhost"}).Text(), "127.0.0.1");
  // A name that cannot be resolved gives an empty string, not an error value.
  EXPECT_EQ(Call("network_resolve", {"no.such.host.invalid"}).Text(), "");
  g_CommandLine.wallpaper = true;
  consoles->Clear();
  EXPECT_EQ(Call("network_create_socket", {0}).Number(), -1);
  EXPECT_NE(consoles->Text().find("network_create_socket invalid in a Live Wallpaper"), std::string::npos);
  // The flag is global and would make later tests fail to create sockets.
  g_CommandLine.wallpaper = false;
}

TEST_F(NetworkSockets, DestroyingAServerFreesItsClientsWithoutEvents) {
  const int32_t server = int32_t(Call("network_create_server_raw", {0, 0, 4}).Number());
  const int a = RawConnect(PortOf(server));
  const int b = RawConnect(PortOf(server));
  ASSERT_TRUE(FramesUntil([&] { return OfType("1").size() == 2; }));
  const int32_t first = std::stoi(OfType("1")[0].at("socket"));
  // Destroying one client from script lowers the server's count.
  Call("network_destroy", {first});
  EXPECT_EQ(g_SocketTable[server].server->m_clientCount, 1);
  // From here on, only what the server's destruction causes is recorded.
  events.clear();
  Call("network_destroy", {server});
  // Events are delivered by frames, so a few must pass before their absence means anything.
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_TRUE(events.empty());
  // Covers the server's own slot, the client destroyed by script and the one that went down with
  // the server.
  for (const SocketSlot& slot : g_SocketTable) {
    EXPECT_FALSE(slot.inUse);
  }
  ::close(a);
  ::close(b);
}

// The machine's first IPv4 address that is not a loopback one, or "".
std::string OtherAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  // The loop ends by its condition once an address is found, without a return, so that the list is
  // freed on that path too.
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // An interface may have no address at all, in which case ifa_addr is null.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
    char text[64];
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(list);
  return found;
}

// The game's servers are for LAN and online play: bound to every address
// (IPv4 and IPv6), said once on the console, and reached at an address of
// this machine other than the loopback when there is one; sockets bound by
// network_create_socket_ext too.
TEST_F(NetworkSockets, ServersListenOnEveryAddressAndSaySo) {
  consoles->Clear();
  const int32_t server = int32_t(Call("network_create_server", {0, 0, 4}).Number());
  ASSERT_GE(server, 0);
  const int port = PortOf(server);
  // Gives the local address of an id's socket as text. A server's slot keeps its socket in
  // m_listen, other slots in `socket`.
  const auto bound = [](int32_t id) {
    const SocketSlot& slot = g_SocketTable[id];
    const tgSocket* s = slot.server ? slot.server->m_listen : slot.socket;
    sockaddr_in6 local{};
    EXPECT_EQ(Socket_Get().LocalAddress(s->m_handle, &local), 0);
    char text[64] = {};
    inet_ntop(AF_INET6, &local.sin6_addr, text, sizeof text);
    return std::string(text);
  };
  // "::" is IPv6's unspecified address. That such a socket also takes IPv4 clients is shown
  // further down by the connect to this machine's other address.
  EXPECT_EQ(bound(server), "::");
  const std::string said = "Server listening on port " + std::to_string(port) + ", on all addresses\n";
  const std::string text = consoles->Text();
  // Must stop the test when the line is missing: the next search starts one past this position,
  // and npos + 1 wraps to 0, so it would pass on a console that said nothing.
  ASSERT_NE(text.find(said), std::string::npos) << text;
  EXPECT_EQ(text.find(said, text.find(said) + 1), std::string::npos) << text;
  const int32_t udp = int32_t(Call("network_create_socket_ext", {1, 0}).Number());
  ASSERT_GE(udp, 0);
  EXPECT_EQ(bound(udp), "::");

  // Connections by the IPv6 loopback and, when this machine has one,
  // another address are taken and greeted.
  std::vector<std::pair<int, std::string>> targets{{AF_INET6, "::1"}};
  if (const std::string other = OtherAddress(); !other.empty()) targets.push_back({AF_INET, other});
  for (const auto& [family, address] : targets) {
    SCOPED_TRACE(address);
    const int fd = ::socket(family, SOCK_STREAM, 0);
    // Large enough for either family's address; the size given to connect is that of the family in
    // use.
    sockaddr_storage to{};
    socklen_t size = 0;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&to);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(uint16_t(port));
      inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
      size = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&to);
      a->sin_family = AF_INET;
      a->sin_port = htons(uint16_t(port));
      inet_pton(AF_INET, address.c_str(), &a->sin_addr);
      size = sizeof *a;
    }
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), size), 0) << std::strerror(errno);
    std::string greeting;
    ASSERT_TRUE(FramesUntil([&] {
      char buf[64];
      // A blocking read would stop the frames, and it is within them that the server accepts and
      // greets.
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) greeting.append(buf, size_t(n));
      return greeting.size() >= 18;
    }));
    // Compares the 17 readable characters; the handshake test checks the full 18 bytes.
    EXPECT_EQ(greeting.substr(0, 17), "CV:Corvid-Connect");
    ::close(fd);
  }
  Call("network_destroy", {server});
  Call("network_destroy", {udp});
}

// A client of a packet server sends 40,000 small packets in one go. Each
// frame delivers at most a pass's share of them (counted), in order, every
// one arrives, no pass waits on the socket, and the process holds little
// more than the bytes in flight. (The time of a frame: BM_SmallPacketFlood.)
TEST_F(NetworkSockets, FortyThousandSmallPacketsArriveABoundedShareAFrame) {
  const int32_t server = int32_t(Call("network_create_server", {0, 0, 4}).Number());
  ASSERT_GE(server, 0);
  const int fd = RawConnect(PortOf(server));
  // The handshake is done by hand on a plain socket: greeting, answer, reply. The event list is
  // emptied after it so that it holds nothing of the connect.
  ASSERT_EQ(ReadFraming(fd, 18).size(), 18u);
  uint32_t proof[4];
  Network_ProofWords(proof);
  const uint32_t answer[4] = {proof[0], proof[1], 16, 0};
  ASSERT_EQ(::send(fd, answer, sizeof answer, 0), ssize_t(sizeof answer));
  ASSERT_EQ(ReadFraming(fd, 12).size(), 12u);
  ASSERT_TRUE(FramesUntil([&] { return !OfType("1").empty(); }));
  const int32_t accepted = std::stoi(OfType("1")[0].at("socket"));
  events.clear();
  // Only the sizes and the order are kept from here: 40,000 maps would cost
  // more than the packets.
  std::vector<std::string> payloads;
  // Reserved in advance so that the list is not reallocated inside the loop that measures memory.
  payloads.reserve(40000);
  RValue bufferKey;
  RValue_InitString(&bufferKey, "buffer");
  // Takes the place of the fixture's handler and reads just the buffer out of the event's map,
  // with a key made once.
  On(0, [&](CInstance*, CInstance*) {
    const DsMapEntry* e = DsMap_Get(g_AsyncLoadMapIndex)->Find(&bufferKey);
    const IBuffer* b = e ? BufferManager_Get(RValue_RefIndex(&e->m_value)) : nullptr;
    if (b) payloads.emplace_back(reinterpret_cast<const char*>(b->GetData()), size_t(b->GetUsedSize()));
  });
  std::vector<uint8_t> all;
  for (int i = 0; i < 40000; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "p%05d", i);
    // "p00000" and four dots are 10 bytes, so each packet is 22 and the whole stream 880,000
    // bytes.
    const std::vector<uint8_t> packet = Packet(std::string(text) + "....");
    all.insert(all.end(), packet.begin(), packet.end());
  }
  ASSERT_EQ(all.size(), 40000u * 22);
  // Sent from a second thread because so much may not fit in the socket's buffers: the send would
  // then block until this thread's passes have read some of it.
  std::thread sender([&] { nettest::SendAll(fd, std::string(all.begin(), all.end())); });
  // Read after the stream has been built, so that the test's own data does not count as growth.
  const int64_t resident = nettest::ResidentBytes();
  int64_t grown = 0;
  size_t mostInAFrame = 0;
  nettest::CountingSocketsScope polls;
  const auto end = testpatience::Deadline();
  while (payloads.size() < 40000 && std::chrono::steady_clock::now() < end) {
    const size_t before = payloads.size();
    // The first call reads the socket and queues events, the second delivers them to the handler;
    // together they stand for one frame.
    Network_Update();
    AsyncRequest_Pump();
    mostInAFrame = std::max(mostInAFrame, payloads.size() - before);
    // The bound is checked after each pass, on the socket's own count of its work, as well as by
    // the number of payloads delivered.
    ASSERT_LE(g_SocketTable[accepted].socket->m_lastPassWork, Network_PassMessages());
    grown = std::max(grown, nettest::ResidentBytes() - resident);
    // Rests only when a frame brought nothing, so the loop does not spin while the sender is
    // behind.
    if (payloads.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sender.join();
  ASSERT_EQ(payloads.size(), 40000u);
  // A sample of 41 positions, 0 to 39880. As the total is exact and payloads are kept in order of
  // arrival, a message out of place shifts those around it.
  for (int i = 0; i < 40000; i += 997) {
    char text[16];
    std::snprintf(text, sizeof text, "p%05d....", i);
    ASSERT_EQ(payloads[size_t(i)], text) << i;
  }
  EXPECT_LE(mostInAFrame, size_t(Network_PassMessages()));
  EXPECT_EQ(polls->waitingPolls.load(), 0) << "polls of the networking passes that waited";
  std::printf("40,000 packets: at most %zu a frame, resident growth %lld KiB\n", mostInAFrame,
              static_cast<long long>(grown / 1024));
  RValue_Free(&bufferKey);
  // The sanitizer adds memory of its own to the process, so the limit of 8 MiB would say nothing
  // there.
  if (!MemoryManager_UnderAddressSanitizer()) {
    EXPECT_LT(grown, int64_t(8) << 20);
  }
  // The handler above refers to locals of this test, so it is replaced before they go out of
  // scope.
  On(0, [](CInstance*, CInstance*) {});
  ::close(fd);
}

// An event waiting to be delivered holds its message and a small record:
// no ds_map or buffer slot (both tables are searched for a free slot at
// every creation) and little memory beyond the message.
TEST_F(NetworkSockets, WaitingEventsHoldNoSlotsAndLittleBeyondTheirMessages) {
  tgSocket socket(0);
  int32_t lastMap = -1, mapSlots = 0;
  const int32_t maps = DsMap_CountUsed(&lastMap, &mapSlots);
  int64_t used = 0, freeBytes = 0, peak = 0;
  MemoryManager_GetUsageFigures(&used, &freeBytes, &peak);
  const std::string message(100, 'm');
  {
    // Held for the deliveries and released at the end of the block, before the pump runs the
    // handlers.
    SocketLock lock;
    for (int i = 0; i < 10000; ++i)
      socket.DeliverData(message.size(), reinterpret_cast<const uint8_t*>(message.data()), -1);
  }
  int64_t after = 0;
  MemoryManager_GetUsageFigures(&after, &freeBytes, &peak);
  int32_t slotsAfter = 0;
  EXPECT_EQ(DsMap_CountUsed(&lastMap, &slotsAfter), maps);
  // One waiting event for each delivery, while the number of ds_maps above has not changed: a map
  // is made only when its event is delivered.
  EXPECT_EQ(AsyncRequest_Count(), 10000);
  // The message's 100 bytes and a few hundred more.
  EXPECT_LT((after - used) / 10000, 100 + 512);
  size_t delivered = 0;
  On(0, [&](CInstance*, CInstance*) { ++delivered; });
  AsyncRequest_Pump();
  EXPECT_EQ(delivered, 10000u);
  // The maps made for delivery must be gone again after their events.
  EXPECT_EQ(DsMap_CountUsed(&lastMap, &slotsAfter), maps);
  On(0, [](CInstance*, CInstance*) {});
}

// A thread polls a server while the main thread's handlers send: the locks
// are taken in one order, so neither waits for the other for ever.
TEST_F(NetworkSockets, APollingThreadAndSendingHandlersNeverDeadlock) {
  const int32_t server = int32_t(Call("network_create_server_raw", {0, 0, 8}).Number());
  const int32_t client = int32_t(Call("network_create_socket", {0}).Number());
  ASSERT_EQ(Call("network_connect_raw", {client, "127.0.0.1", PortOf(server)}).Number(), 0);
  const int32_t buffer = Buffer("ping");
  // Each Data event at the server sends another packet from the handler,
  // inside the pump.
  std::atomic<bool> stop{false};
  // Polls without a pause, to meet the main thread's sends as often as possible.
  std::thread poller([&] {
    while (!stop) Network_PollServers();
  });
  // A plain int is enough: the handler runs inside AsyncRequest_Pump, on the main thread, and the
  // polling thread does not touch it.
  int rounds = 0;
  On(0, [&](CInstance*, CInstance*) {
    ++rounds;
    Value r;
    builtintest::CallInto("network_send_raw", {client, BufferRef(buffer), 4}, &r);
  });
  // Starts the exchange. From then on the handler answers each event with another send, so the
  // traffic keeps itself going.
  Call("network_send_raw", {client, BufferRef(buffer), 4});
  const auto end = testpatience::Deadline();
  while (rounds < 1000 && std::chrono::steady_clock::now() < end) {
    Network_Update();
    AsyncRequest_Pump();
  }
  // Set before the join, as the polling thread has no other way to end.
  stop = true;
  poller.join();
  EXPECT_GE(rounds, 1000);
  // Events still queued must not reach this test's locals after it ends.
  On(0, [](CInstance*, CInstance*) {});
}

}  // namespace
}  // namespace networksockets_test
