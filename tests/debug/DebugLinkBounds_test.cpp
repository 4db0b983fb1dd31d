// The debugger link under requests of every command up to the largest a
// request may be (16 MiB): each is answered whole or refused whole, with one
// console line, the replies come in the order of their requests, a pass of
// the link does a bounded share of work, a large reply does not make the
// next one fail, the reply buffer's memory goes back after a large reply,
// and a debugger the link let go does not keep the next one out.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Breakpoints.h"
#include "Code/Code_RValue.h"
#include "Debug/Debug_Link.h"
#include "Debug/Debug_Main.h"
#include "Room/Room_Current.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Frame.h"
#include "debug/DebugTestSupport.h"
#include "support/CaptureConsoles.h"
#include "support/TempSaveArea.h"
#include "support/TestPatience.h"

namespace DebugLinkBounds_test {
namespace {

using debugtest::Client;
using debugtest::Reader;
using debugtest::Request;

constexpr uint32_t kMagic = 0xBE11C0DEu;
constexpr uint32_t kInitialReply = 131072;

// A pass does its share (half a request's) and at most one request's more
// (see kDebugRequestWorkMost); the slack is the pass's own small requests.
constexpr int64_t kPassMost = kDebugRequestWorkMost + kDebugRequestWorkMost / 2 + 4096;

class DebugLinkBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_area.base.empty());
    Breakpoints_Reset();
    ASSERT_TRUE(Debug_StartServer(0, false));
    port = Debug_ServerPort();
    Debug_ResetLinkFigures();
  }
  void TearDown() override {
    m_client.reset();
    Debug_StopServer();
    g_DebugPaused = false;
    g_RunFrameState.waitEnabled = true;
    Run_PendingRoom = -1;
    Debug_ClearQueuedMessages();
  }
  std::unique_ptr<Client> Connect() {
    auto client = std::make_unique<Client>(port, [] { TickDebugger(); });
    EXPECT_TRUE(client->Handshake(Debug_ServerToken()));
    EXPECT_TRUE(TickUntil([] { return g_DebugConnected; }));
    return client;
  }
  template <typename Fn>
  bool TickUntil(Fn done) {
    const auto end = testpatience::Deadline();
    while (!done() && std::chrono::steady_clock::now() < end) {
      TickDebugger();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // A status request with its echo word.
  static std::string Status(uint32_t echo) { return Request(1).U32(echo).U32(0).Bytes(); }
  // Reads a status reply and checks its echo.
  static void ExpectStatus(const std::string& reply, uint32_t echo) {
    Reader r(reply);
    ASSERT_GE(reply.size(), 20u);
    EXPECT_EQ(r.U32(), kMagic);
    EXPECT_EQ(r.U32(), reply.size());
    EXPECT_EQ(r.U32(), 1u) << "the status reply comes after the one before it";
    r.U32();
    EXPECT_EQ(r.U32(), echo);
  }
  // Sends the bytes whole, ticking the link while the kernel takes no more
  // (the link reads a request only as it is ticked).
  bool SendTicking(const std::string& bytes) {
    const auto end = testpatience::Deadline();
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(m_client->fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        at += size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (std::chrono::steady_clock::now() > end) return false;
      TickDebugger();
    }
    return true;
  }
  // Lines written on the consoles.
  static size_t Lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

  int port = 0;
  TempSaveArea m_area{"debuglinkbounds"};
  std::unique_ptr<Client> m_client;
};

// A request of `size` bytes: the command, a count and `entry` repeated.
std::string Filled(uint32_t command, size_t size, const std::string& entry, bool counted = true) {
  Request r(command);
  const size_t room = size - r.bytes.size() - (counted ? 4 : 0);
  const size_t n = room / entry.size();
  if (counted) r.U32(uint32_t(n));
  r.bytes.reserve(size);
  for (size_t i = 0; i < n; ++i) r.bytes += entry;
  return r.Bytes();
}

// One watch whose program is as long as the request allows (its code all
// zero words).
std::string LongWatch(size_t size) {
  Request r(10);
  r.U32(1).U32(42).Str("x");
  const uint32_t code = uint32_t((size - r.bytes.size() - 64) & ~size_t(3));
  r.U32(code);
  r.bytes.append(code, '\0');
  r.U32(0).U32(0).U32(0).U32(0);
  return r.Bytes();
}

std::string Words(std::initializer_list<uint32_t> words) {
  Request r(0);
  r.bytes.clear();
  for (uint32_t w : words) r.U32(w);
  return r.bytes;
}

// Every command filled to the largest request with entries the link serves
// (or does not know), each sent with a status request behind it in the same
// write: the reply (where the command has one) comes whole, refused to its
// header when past the bounds, then the status; each pass of the link did
// at most its share of work and one request's more; the request left one
// console line at most; the reply buffer is back to its first size.
TEST_F(DebugLinkBounds, RequestsOfEveryCommandUpToTheLargestAreServedWithinBounds) {
  m_client = Connect();
  const size_t size = testpatience::ShortRuns() ? size_t(2) << 20 : size_t(16) << 20;
  struct Case {
    const char* name;
    std::string request;
    int32_t replyCommand;  // -1: no reply
  };
  const Case cases[] = {
      {"batch of sub-commands it does not know", Filled(19, size, Words({5})), 19},
      {"batch of the instance under the mouse", Filled(19, size, Words({15})), 19},
      {"batch of empty instance requests", Filled(19, size, Words({7, 0})), 19},
      {"breakpoints at no code", Filled(9, size, Words({0x1000, 0, 1, 0})), -1},
      {"instances that do not exist", Filled(7, size, Words({0x7fffffff})), 7},
      {"struct handles", Filled(8, size, Words({0x1234, 0})), 8},
      {"array handles", Filled(12, size, Words({0x1234, 0, 0})), 12},
      {"ds contents", Filled(13, size, Words({0, 0, 0})), 13},
      {"buffer blocks", Filled(16, size, Words({0, 0})), 16},
      {"texture pages", Filled(18, size, Words({0, 1})), 18},
      {"a watch of one long program", LongWatch(size), 10},
      {"status with trailing bytes", Filled(1, size, Words({0}), false), 1},
  };
  // Something for the ds and buffer entries to name.
  const int32_t list = DsList_Create();
  RValue item;
  item.flags = 0;
  RValue_InitReal(&item, 1);
  DsList_Get(list)->Add(&item);
  uint32_t echo = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Debug_ResetLinkFigures();
    CaptureConsoles consoles;
    ASSERT_TRUE(SendTicking(c.request + Status(++echo)));
    if (c.replyCommand >= 0) {
      const std::string reply = m_client->Reply();
      Reader r(reply);
      ASSERT_GE(reply.size(), 12u);
      EXPECT_EQ(r.U32(), kMagic);
      EXPECT_EQ(r.U32(), reply.size()) << "whole";
      EXPECT_EQ(r.U32(), uint32_t(c.replyCommand));
    }
    ExpectStatus(m_client->Reply(), echo);
    EXPECT_TRUE(g_DebugConnected);
    const DebugLinkFigures f = Debug_LinkFigures();
    EXPECT_LE(f.mostPassUnits, kPassMost);
    EXPECT_LE(f.mostPassBytes, kDebugReplyMost + 65536);
    EXPECT_LE(f.replyBufferBytes, int64_t(2) << 20) << "the reply's memory is back";
    EXPECT_EQ(f.requestsWaiting, 0u);
    EXPECT_LE(Lines(consoles.Text()), 1u) << consoles.Text().substr(0, 300);
  }
  DsList_Destroy(list);
}

// A reply of 22 MiB (the value of a long string, asked 22 times: each record
// carries its first MiB) with a status request in the same write: both come,
// whole and in order, and the debugger stays; the reply's memory goes back.
TEST_F(DebugLinkBounds, ALargeReplyAndTheNextAreBothSentWhole) {
  m_client = Connect();
  const int32_t list = DsList_Create();
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, std::string(size_t(3) << 20, 'x').c_str());
  DsList_Get(list)->Add(&text);
  RValue_Free(&text);
  const uint32_t asks = 22;
  Request big(13);
  big.U32(asks);
  for (uint32_t i = 0; i < asks; ++i) big.U32(0).U32(uint32_t(list)).U32(0);
  ASSERT_TRUE(SendTicking(big.Bytes() + Status(7)));
  const std::string reply = m_client->Reply();
  Reader r(reply);
  ASSERT_GE(reply.size(), 16u);
  EXPECT_EQ(r.U32(), kMagic);
  EXPECT_EQ(r.U32(), reply.size());
  EXPECT_EQ(r.U32(), 13u);
  ASSERT_EQ(r.U32(), asks);
  for (uint32_t i = 0; i < asks; ++i) {
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), uint32_t(list));
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 1u);  // total
    EXPECT_EQ(r.U32(), 1u);  // page
    EXPECT_EQ(r.U32(), uint32_t(VALUE_STRING));
    const std::string value = r.Str();
    ASSERT_EQ(value.size(), kDebugValueTextMost);
    EXPECT_EQ(value.find_first_not_of('x'), std::string::npos);
  }
  EXPECT_EQ(r.Left(), 0u);
  ExpectStatus(m_client->Reply(), 7);
  EXPECT_TRUE(g_DebugConnected);
  EXPECT_EQ(Debug_LinkFigures().replyBufferBytes, kInitialReply);
  DsList_Destroy(list);
}

// Forty requests of 30,000 instances each and forty of 1,024 breakpoints
// (each within a request's bounds) in one write, then a status: served over
// several passes, none doing more than its share and one request's, every
// reply whole and in order.
TEST_F(DebugLinkBounds, ManyRequestsAtOnceAreServedOverSeveralPassesInOrder) {
  m_client = Connect();
  const uint32_t requests = testpatience::ShortRuns() ? 8 : 40;
  const uint32_t ids = 30000;
  const std::string breakpoints = Filled(9, 16 + 4 + 1024 * 16, Words({0x1000, 0, 1, 0}));
  std::string bytes;
  for (uint32_t k = 0; k < requests; ++k) {
    Request r(7);
    r.U32(ids);
    for (uint32_t i = 0; i < ids; ++i) r.U32(0x7fff0000u + k);
    bytes += r.Bytes() + breakpoints;
  }
  std::atomic<bool> sent{false};
  bytes += Status(9);
  const int fd = m_client->fd;
  std::thread sender([fd, &bytes, &sent] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
    }
    sent = true;
  });
  for (uint32_t k = 0; k < requests; ++k) {
    const std::string reply = m_client->Reply();
    Reader r(reply);
    ASSERT_EQ(reply.size(), 16u + size_t(ids) * 8) << k;
    r.Skip(12);
    EXPECT_EQ(r.U32(), ids);
    EXPECT_EQ(r.U32(), 0x7fff0000u + k) << "in order";
  }
  ExpectStatus(m_client->Reply(), 9);
  TickUntil([&sent] { return sent.load(); });
  sender.join();
  const DebugLinkFigures f = Debug_LinkFigures();
  EXPECT_LE(f.mostPassUnits, kPassMost);
  EXPECT_EQ(f.refused, 0);
}

// A debugger the link closes itself (it sends requests faster than it
// reads their replies, past what the link holds for it) and one that resets
// its connection in the middle of a large reply: the next debugger with the
// token gets in.
TEST_F(DebugLinkBounds, ADebuggerLetGoMidReplyDoesNotKeepTheNextOut) {
  const int32_t list = DsList_Create();
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, std::string(size_t(1) << 20, 'y').c_str());
  DsList_Get(list)->Add(&text);
  RValue_Free(&text);
  Request big(13);
  big.U32(20);
  for (int i = 0; i < 20; ++i) big.U32(0).U32(uint32_t(list)).U32(0);
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset by the debugger" : "closed by the link");
    m_client = Connect();
    if (reset) {
      ASSERT_TRUE(SendTicking(big.Bytes() + big.Bytes()));
      std::string head;
      ASSERT_TRUE(m_client->ReadExact(4096, &head)) << "the reply has begun";
      const linger abortive{1, 0};
      ::setsockopt(m_client->fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      m_client->Close();
    } else {
      // Requests of 4 MiB each behind the large reply, none of it read.
      const std::string filler = Filled(1, size_t(4) << 20, Words({0}), false);
      std::string bytes = big.Bytes();
      while (bytes.size() <= kDebugRequestsHeldMost + (size_t(8) << 20)) bytes += filler;
      SendTicking(bytes);  // fails once the link has closed the connection
    }
    EXPECT_TRUE(TickUntil([] { return !g_DebugConnected; }));
    m_client.reset();
    for (int i = 0; i < 20; ++i) TickDebugger();
    m_client = Connect();
    EXPECT_TRUE(g_DebugConnected) << "the next debugger is not refused";
    m_client.reset();
    EXPECT_TRUE(TickUntil([] { return !g_DebugConnected; }));
  }
  DsList_Destroy(list);
}

}  // namespace
}  // namespace DebugLinkBounds_test
