// The debugger link over loopback: the test acts as the debugger (port 0,
// handshake, token) and checks the replies byte for byte, the refusals, the
// breakpoint table, pause, step, restart, quit and disconnect.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Breakpoints.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/VMBuffer.h"
#include "Code/VM_Exec.h"
#include "Debug/Debug_Link.h"
#include "Debug/Debug_Main.h"
#include "Network/Network_Socket.h"
#include "Room/Room_Current.h"
#include "Socket/Socket.h"
#include "DataFile/DataFileChunks.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/DataFile_DebugInfo.h"
#include "Runner/Runner_Load.h"
#include "Base/Base_CommandLine.h"
#include "Draw/Draw_Surface.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Texture.h"
#include "renderer/DeviceFixture.h"
#include <poll.h>
#include "Support/Support_Data_Structures.h"
#include "MemoryManager/MemoryManager.h"
#include "Time/Time_Frame.h"
#include "Timing/ManualClock.h"
#include "debug/DebugTestSupport.h"
#include "support/CaptureConsoles.h"
#include "support/TempSaveArea.h"
#include "support/VMAssembler.h"
#include "support/TestPatience.h"

namespace DebugLink_test {

using debugtest::Client;
using debugtest::Reader;
using debugtest::Request;

class DebugLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_area.base.empty());
    Breakpoints_Reset();  // the table as start-up leaves it: every entry free
    ASSERT_TRUE(Debug_StartServer(0, false));
    port = Debug_ServerPort();
    ASSERT_GT(port, 0);
    Debug_ClearQueuedMessages();
  }
  void TearDown() override {
    m_client.reset();
    DebuggerDestroyIPSocket();  // a ping a test left switched on
    Debug_StopServer();
    g_DebugPaused = false;
    g_DebugStep = DebugStepRequest{};
    g_RunFrameState.waitEnabled = true;
    g_DebuggerRestarting = false;
    g_BreakpointsHeld = false;
    Run_PendingRoom = -1;
    Debug_ClearQueuedMessages();
  }

  // A debugger that has shown the right token.
  Client& Connect() {
    m_client = std::make_unique<Client>(port, [] { TickDebugger(); });
    EXPECT_TRUE(m_client->Handshake(Debug_ServerToken()));
    // The connection is the debugger once the link has read its token.
    EXPECT_TRUE(TickUntil([] { return g_DebugConnected; }));
    return *m_client;
  }
  std::string Ask(const Request& request) { return AskRaw(request.Bytes()); }
  std::string AskRaw(const std::string& bytes) {
    EXPECT_TRUE(m_client->Send(bytes));
    return m_client->Reply();
  }
  // Ticks until `done`, or a failing test until two minutes have passed.
  template <typename Fn>
  bool TickUntil(Fn done) {
    const auto end = testpatience::Deadline();
    while (!done() && std::chrono::steady_clock::now() < end) {
      TickDebugger();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  int port = 0;
  TempSaveArea m_area{"debuglink"};
  std::unique_ptr<Client> m_client;
};

// The breakpoint table on its own. Each test starts from the table as
// start-up leaves it: before any reset its entries hold null addresses,
// which the table treats as free but a count of "no address" would not.
class DebugBreakpoints : public ::testing::Test {
 protected:
  void SetUp() override { Breakpoints_Reset(); }
  // No lift: the code the entries stood in may be gone by now.
  void TearDown() override {
    g_BreakpointsHeld = false;
    Breakpoints_Reset();
  }
};

namespace {

constexpr uint32_t kMagic = 0xBE11C0DEu;

// Reads the 12-byte header and checks it.
void ExpectHeader(Reader& r, const std::string& reply, uint32_t command) {
  ASSERT_GE(reply.size(), 12u);
  EXPECT_EQ(r.U32(), kMagic);
  EXPECT_EQ(r.U32(), reply.size());
  EXPECT_EQ(r.U32(), command);
}

// Code a breakpoint may stand in: a listed code object over writable bytes.
struct ListedCode {
  explicit ListedCode(const std::string& source, int32_t index = 90) : bytes(VM_Assemble(source)), code(index, 1) {
    code.m_pName = "debug_code";
    code.m_pVMBuffer = new VMBuffer(bytes.data(), int32_t(bytes.size()));
  }
  uint32_t* Word(size_t offset) { return reinterpret_cast<uint32_t*>(bytes.data() + offset); }
  uint64_t Address(size_t offset) { return uint64_t(uintptr_t(bytes.data() + offset)); }
  std::vector<uint8_t> bytes;
  CCode code;
};

// A watch program: source text, code, and no fix-ups unless given.
std::string WatchProgram(const std::vector<uint8_t>& code, const std::string& fixups = "") {
  Request p(0);
  p.bytes.clear();
  p.Str("expr");
  p.U32(uint32_t(code.size()));
  p.bytes.append(reinterpret_cast<const char*>(code.data()), code.size());
  if (!fixups.empty()) return p.bytes + fixups;
  p.U32(0).U32(0).U32(0).U32(0);
  return p.bytes;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace
}  // namespace DebugLink_test

using namespace DebugLink_test;

TEST(DebugLinkServer, WithoutServerNoPortOpensAndATickChangesNothing) {
  Debug_StopServer();
  EXPECT_EQ(Debug_ServerPort(), -1);
  EXPECT_STREQ(Debug_ServerToken(), "");
  g_DebugPaused = false;
  TickDebugger();
  EXPECT_EQ(g_DebugServer, nullptr);
  EXPECT_FALSE(g_DebugPaused);
  EXPECT_FALSE(Debug_IsStartPending());
  EXPECT_FALSE(Debug_BreakLoop());
  EXPECT_FALSE(g_DebugPaused);
}

TEST_F(DebugLinkTest, ListensOnLoopbackOnlyAndWritesAPrivateToken) {
  sockaddr_in6 local{};
  ASSERT_EQ(Socket_Get().LocalAddress(Debug_GetServer()->m_listen->m_handle, &local), 0);
  char text[64];
  Socket_AddressText(local, text, sizeof text);
  EXPECT_STREQ(text, "127.0.0.1");

  const std::string path = m_area.base + "/save/debugger.token";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::string token;
  in >> token;
  EXPECT_EQ(token, Debug_ServerToken());
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(DebugLinkTest, ConnectionsWithoutTheTokenAreRefused) {
  const std::string right = Debug_ServerToken();
  std::string wrong = right;
  wrong[5] = wrong[5] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::string first;
  };
  const Case cases[] = {
      {"a wrong token", Request(0).Str(wrong).Bytes()},
      {"a token cut short", Request(0).Str(right.substr(0, 31)).Bytes()},
      {"a status before the token", Request(1).U32(7).U32(0).Bytes()},
      {"a token string longer than the request", Request(0).U32(4096).Bytes()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureConsoles consoles;
    Client client(port, [] { TickDebugger(); });
    ASSERT_TRUE(client.Handshake(nullptr));
    ASSERT_TRUE(client.Send(c.first));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_NE(consoles.text.find("Debugger refused: bad token\n"), std::string::npos);
    EXPECT_TRUE(TickUntil([] { return !g_DebugConnected; }));
  }
}

// A connection that answers the handshake and then says nothing is not the
// debugger: it holds no place, a script error is not held for it, the real
// debugger connects beside it with its token, and it is closed 2 s after its
// handshake (on the test's clock), as is one that never answers the greeting.
TEST_F(DebugLinkTest, ASilentConnectionHoldsNoPlaceAndIsClosedAfterTwoSeconds) {
  ManualClock clock(1000000);
  ScopedClockSource useClock(&clock);
  CaptureConsoles consoles;
  Client silent(port, [] { TickDebugger(); });
  ASSERT_TRUE(silent.Handshake(nullptr));
  Client mute(port, [] { TickDebugger(); });
  std::string greeting;
  ASSERT_TRUE(mute.ReadExact(18, &greeting));
  TickDebugger();
  // (Counted as the debugger, it would hold the error below for ever.)
  ASSERT_FALSE(g_DebugConnected);
  // Without a debugger the error goes on to the ordinary report at once.
  EXPECT_FALSE(Debug_HoldError("ERROR in action number 1"));
  EXPECT_FALSE(g_DebugPaused);

  Connect();
  ASSERT_TRUE(g_DebugConnected);
  // A second connection with the token while the debugger is there: refused.
  {
    Client second(port, [] { TickDebugger(); });
    ASSERT_TRUE(second.Handshake(Debug_ServerToken()));
    EXPECT_TRUE(second.WaitClosed());
    EXPECT_NE(consoles.Text().find("Debugger refused: another debugger is connected: 127.0.0.1"), std::string::npos);
  }
  // At 2 s after the handshakes nothing has gone; just past them both do.
  clock.Advance(kDebugTokenWindowMicroseconds);
  TickDebugger();
  EXPECT_EQ(consoles.Text().find("Debugger refused: no"), std::string::npos);
  clock.Advance(1);
  TickDebugger();
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_TRUE(mute.WaitClosed());
  EXPECT_NE(consoles.Text().find("Debugger refused: no token within 2 s: 127.0.0.1"), std::string::npos);
  EXPECT_NE(consoles.Text().find("Debugger refused: no handshake within 2 s: 127.0.0.1"), std::string::npos);
  // The debugger stays, and is served.
  EXPECT_TRUE(g_DebugConnected);
  EXPECT_FALSE(Ask(Request(1).U32(7).U32(0)).empty());
  EXPECT_EQ(consoles.Text().find("Debugger disconnected"), std::string::npos);
}

// A local program keeps all eight places taken with connections that say
// nothing, opening a new one as soon as one of its own is closed. The
// debugger still gets in: when the places are full a newcomer closes the
// oldest connection that has not shown the token, and the debugger shows it
// long before its own turn comes. Once in, it is never the one closed.
TEST_F(DebugLinkTest, SilentConnectionsRenewedAsTheyCloseCannotKeepTheDebuggerOut) {
  CaptureConsoles consoles;
  std::vector<std::unique_ptr<Client>> silent;
  int renewed = 0;
  const auto renew = [&] {
    for (auto& c : silent) {
      // What came (the greeting) is read and dropped; a close shows as the
      // end of the stream.
      char buffer[64];
      ssize_t n;
      while ((n = ::recv(c->fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
      }
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        c = std::make_unique<Client>(port, nullptr);
        ++renewed;
      }
    }
  };
  // Each accepted before the next (the listen queue is short).
  for (int i = 0; i < kDebugConnectionsMax; ++i) {
    silent.push_back(std::make_unique<Client>(port, nullptr));
    ASSERT_TRUE(TickUntil([&] { return Debug_GetServer()->m_clientCount == i + 1; }));
  }
  // The program renews its connections between every two rounds of the
  // link, the debugger's waits included.
  const auto round = [&] {
    TickDebugger();
    renew();
  };
  for (int attempt = 0; attempt < 3; ++attempt) {
    Client debugger(port, round);
    ASSERT_TRUE(debugger.Handshake(Debug_ServerToken())) << "attempt " << attempt;
    ASSERT_TRUE(TickUntil([&] {
      renew();
      return g_DebugConnected;
    })) << "attempt " << attempt;
    // The places stay full, the debugger among them, through more rounds
    // of renewals.
    for (int i = 0; i < 50; ++i) round();
    EXPECT_TRUE(g_DebugConnected);
    EXPECT_EQ(Debug_GetServer()->m_clientCount, kDebugConnectionsMax);
    debugger.SetPump(round);
    debugger.Send(Request(1).U32(7).U32(0).Bytes());
    EXPECT_FALSE(debugger.Reply().empty());
    debugger.Close();
    ASSERT_TRUE(TickUntil([&] {
      renew();
      return !g_DebugConnected;
    }));
  }
  EXPECT_GE(renewed, 3);
  EXPECT_EQ(consoles.Text().find("Client Refused"), std::string::npos) << consoles.Text();
}

TEST_F(DebugLinkTest, StatusCarriesMessagesLogAndProfilerExport) {
  Connect();
  Debug_AddMessage(1, "%s", "one");
  Debug_AddMessage("Room switch from a to b");
  Debug_AddMessage(4, "%s", std::string(600, 'x').c_str());
  g_pOutputConsole->Output("captured line\n");
  const std::string reply = Ask(Request(1).U32(0xABCD1234u).U32(0));
  Reader r(reply);
  ExpectHeader(r, reply, 1);
  EXPECT_EQ(r.U32(), 0u);  // not paused
  EXPECT_EQ(r.U32(), 0xABCD1234u);
  const uint32_t samples = r.U32();
  EXPECT_LE(samples, 128u);
  r.Skip(4 * samples);
  r.S32();   // frames of the last second
  r.U32();   // memory in use
  r.U64();   // reserves
  ASSERT_EQ(r.U16(), 3);
  EXPECT_EQ(r.U16(), 1);
  EXPECT_EQ(r.Str(), "one");
  EXPECT_EQ(r.U16(), 2);
  EXPECT_EQ(r.Str(), "Room switch from a to b");
  EXPECT_EQ(r.U16(), 4);
  EXPECT_EQ(r.Str(), std::string(511, 'x'));
  EXPECT_NE(r.Str().find("captured line\n"), std::string::npos);
  EXPECT_EQ(r.S32(), 0);  // the profiler has no frames to export
  EXPECT_EQ(r.Left(), 0u);

  // The queue was emptied; 4,096 fit, the 4,097th is dropped.
  auto queuedMessages = [this](uint32_t tag) {
    const std::string status = Ask(Request(1).U32(tag).U32(0));
    Reader q(status);
    ExpectHeader(q, status, 1);
    q.U32();
    q.U32();
    q.Skip(4 * q.U32());
    q.S32();
    q.U32();
    q.U64();
    return q.U16();
  };
  for (int i = 0; i < 4097; ++i) Debug_AddMessage(2, "m%d", i);
  EXPECT_EQ(queuedMessages(1), 4096);
  EXPECT_EQ(queuedMessages(2), 0);
}

TEST_F(DebugLinkTest, StatusOptionsSwitchProfilerAndPacing) {
  Connect();
  Ask(Request(1).U32(0).U32(2));
  EXPECT_FALSE(g_RunFrameState.waitEnabled);
  Ask(Request(1).U32(0).U32(0));
  EXPECT_TRUE(g_RunFrameState.waitEnabled);
}

TEST_F(DebugLinkTest, UnknownCommandsAreLoggedAndAnsweredWithNothing) {
  Connect();
  CaptureConsoles consoles;
  ASSERT_TRUE(m_client->Send(Request(5).Bytes()));
  ASSERT_TRUE(m_client->Send(Request(22).Bytes()));
  const std::string reply = Ask(Request(15));
  Reader r(reply);
  ExpectHeader(r, reply, 15);  // the first reply is the one to command 15
  EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
  EXPECT_NE(consoles.text.find("ProcessDebugPacket called with unknown command 5\n"), std::string::npos);
  EXPECT_NE(consoles.text.find("ProcessDebugPacket called with unknown command 22\n"), std::string::npos);
}

TEST_F(DebugLinkTest, SideFileBlobWithoutSideFile) {
  Connect();
  CaptureConsoles consoles;
  const std::string reply = Ask(Request(21));
  Reader r(reply);
  EXPECT_EQ(r.U32(), kMagic);
  EXPECT_EQ(r.U32(), 12u);
  EXPECT_EQ(r.U32(), 0u);  // no command word: the single 0 of "no side file"
  EXPECT_NE(consoles.text.find("Debug_SendTGDebug: packet size 12\n"), std::string::npos);
}

TEST_F(DebugLinkTest, InstancesDsAndBuffersOfOddRequests) {
  Connect();
  {
    const std::string reply = Ask(Request(7).U32(2).U32(0xFFFFFFFFu).U32(123456));
    Reader r(reply);
    ExpectHeader(r, reply, 7);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 123456u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Left(), 0u);
  }
  {
    // A count of 0xFFFFFFFF with no ids behind it: bounded by the bytes.
    const std::string reply = Ask(Request(7).U32(0xFFFFFFFFu));
    Reader r(reply);
    ExpectHeader(r, reply, 7);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Left(), 0u);
  }
  {
    const std::string reply = Ask(Request(13).U32(1).U32(7).U32(3).U32(0xFFFFFFFFu));
    Reader r(reply);
    ExpectHeader(r, reply, 13);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 7u);
    EXPECT_EQ(r.U32(), 3u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Left(), 0u);
  }
  const int32_t empty = BufferManager_CreateBuffer(0, eBuffer_Grow, 1);
  const int32_t big = BufferManager_CreateBuffer(3000, eBuffer_Fixed, 4);
  ASSERT_GE(empty, 0);
  ASSERT_GE(big, 0);
  BufferManager_Get(big)->GetData()[2048] = 0x5A;
  struct Case {
    int32_t index;
    uint32_t block;
    uint32_t size, kind, alignment, offset, count;
  };
  const Case cases[] = {
      {empty, 0, 0, eBuffer_Grow, 1, 0, 0},
      {big, 1, 3000, eBuffer_Fixed, 4, 1024, 1024},
      {big, 99, 3000, eBuffer_Fixed, 4, 2048, 952},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    const std::string reply = Ask(Request(16).U32(1).U32(uint32_t(c.index)).U32(c.block));
    Reader r(reply);
    ExpectHeader(r, reply, 16);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), uint32_t(c.index));
    EXPECT_EQ(r.U32(), c.size);
    EXPECT_EQ(r.U32(), c.kind);
    EXPECT_EQ(r.U32(), c.alignment);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), c.offset);
    EXPECT_EQ(r.U32(), c.count);
    EXPECT_EQ(r.Left(), c.count);
    if (c.offset == 2048) {
      EXPECT_EQ(uint8_t(reply[reply.size() - c.count]), 0x5A);
    }
  }
  const std::string missing = Ask(Request(16).U32(1).U32(9999).U32(0));
  Reader m(missing);
  ExpectHeader(m, missing, 16);
  EXPECT_EQ(m.U32(), 1u);
  EXPECT_EQ(m.U32(), 9999u);
  EXPECT_EQ(m.U32(), 0xFFFFFFFFu);
  BufferManager_Delete(empty);
  BufferManager_Delete(big);
}

TEST_F(DebugLinkTest, TexturePixelsOfNothingAnswerMinusOneAndTheCountIsBoundedByTheBytes) {
  Connect();
  {
    // A texture slot and a surface id that name nothing; no device here.
    const std::string reply = Ask(Request(18).U32(2).U32(9999).U32(1).U32(4321).U32(0));
    Reader r(reply);
    ExpectHeader(r, reply, 18);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.Left(), 0u);
  }
  {
    const std::string reply = Ask(Request(18).U32(0xFFFFFFFFu).U32(1).U32(1));
    Reader r(reply);
    ExpectHeader(r, reply, 18);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
    EXPECT_EQ(r.Left(), 0u);
  }
}

TEST_F(DebugLinkTest, TexturePixelsOfASurfaceAndOfItsTextureSlotComeBackWhole) {
  // The recording device keeps texture pixels in memory.
  struct Device {
    Device() {
      GR_D3D_Shutdown();
      GR_D3D_SetDeviceKindForTests(GPUBackendKind::Recording);
      started = GR_D3D_Init(nullptr, 64, 32, 0);
    }
    ~Device() {
      GR_D3D_Shutdown();
      GR_D3D_SetDeviceKindForTests(GPUBackendKind::Auto);
      GR_D3D_SetRemovedReasonForTests(kGR_DeviceRemoved);
      GR_D3D_GetWindowSizes() = GRWindowSizes{};
    }
    bool started = false;
  } device;
  ASSERT_TRUE(device.started);
  const int32_t surface = Surface_Create(4, 2, -1, eSurfaceFormat_RGBA8);
  ASSERT_GE(surface, 0);
  const int32_t texture = Surface_GetTexture(surface);
  std::vector<uint8_t> pixels(4 * 2 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + 1);
  GR_Texture_WritePixels(pixels.data(), texture, 0, 0, 4, 2);
  Connect();
  const std::string reply = Ask(Request(18).U32(2).U32(uint32_t(surface)).U32(0).U32(uint32_t(texture)).U32(1));
  Reader r(reply);
  ExpectHeader(r, reply, 18);
  EXPECT_EQ(r.U32(), 2u);
  for (const int32_t surfaceId : {surface, -1}) {
    SCOPED_TRACE(surfaceId);
    EXPECT_EQ(int32_t(r.U32()), texture);
    EXPECT_EQ(int32_t(r.U32()), surfaceId);
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.U32(), 2u);
    ASSERT_EQ(r.U32(), 32u);
    std::vector<uint8_t> got;
    for (int word = 0; word < 8; ++word) {
      const uint32_t v = r.U32();
      for (int i = 0; i < 4; ++i) got.push_back(uint8_t(v >> (8 * i)));
    }
    EXPECT_EQ(got, pixels);
  }
  EXPECT_EQ(r.Left(), 0u);
  Surface_Free(surface, true);
}

TEST_F(DebugLinkTest, ARequestSplitInTwoWritesIsAnsweredOnce) {
  Connect();
  const std::string whole = Request(1).U32(77).U32(0).Bytes();
  ASSERT_TRUE(m_client->Send(whole.substr(0, 10)));
  EXPECT_EQ(m_client->Reply(0.2), "");
  ASSERT_TRUE(m_client->Send(whole.substr(10)));
  const std::string reply = m_client->Reply();
  Reader r(reply);
  ExpectHeader(r, reply, 1);
  r.U32();
  EXPECT_EQ(r.U32(), 77u);
  EXPECT_EQ(m_client->Reply(0.2), "");
}

TEST_F(DebugLinkTest, BatchAnswersItsSubCommandsAndSkipsBreakpointsAndRestart) {
  Connect();
  CaptureConsoles consoles;
  const std::string reply = Ask(Request(19).U32(3).U32(9).U32(14).U32(15));
  Reader r(reply);
  ExpectHeader(r, reply, 19);
  EXPECT_EQ(r.U32(), 3u);
  EXPECT_EQ(r.U32(), 9u);
  EXPECT_EQ(r.U32(), 14u);
  EXPECT_EQ(r.U32(), 15u);
  EXPECT_EQ(r.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(r.Left(), 0u);
  // One line for the request, however many it does not know.
  EXPECT_NE(consoles.text.find("Debug_ReadCommand: unknown command 9 and 1 more unknown in the request\n"),
            std::string::npos);
  EXPECT_EQ(consoles.text.find("unknown command 14"), std::string::npos);
  EXPECT_EQ(Run_PendingRoom, -1);  // no restart
}

TEST_F(DebugLinkTest, ImpossibleLengthWordsCloseTheConnection) {
  struct Case {
    const char* name;
    int64_t length;
  };
  const Case cases[] = {{"below 16", 15}, {"above 16 MiB", (16 << 20) + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect();
    ASSERT_TRUE(m_client->Send(Request(1).U32(0).U32(0).Bytes(c.length)));
    EXPECT_TRUE(m_client->WaitClosed());
    EXPECT_TRUE(TickUntil([] { return !g_DebugConnected; }));
  }
}

TEST_F(DebugLinkTest, HandlesThatNameNoLiveObjectAreNotFound) {
  Connect();
  RValue structValue, arrayValue;
  structValue.flags = arrayValue.flags = 0;
  RValue_InitUndefined(&structValue);
  RValue_InitUndefined(&arrayValue);
  TGObjectBase* object = RValue_InitStruct(&structValue);
  RefArray* array = RValue_InitArray(&arrayValue);
  ASSERT_TRUE(array->Resize(2));
  RValue_SetReal(array->ElementAt(1), 4.5);
  int local = 0;
  const uint64_t bogus[] = {0, 0x1234, uint64_t(uintptr_t(&local)), uint64_t(uintptr_t(array))};
  {
    Request req(8);
    req.U32(5).U64(uint64_t(uintptr_t(object)));
    for (uint64_t h : bogus) req.U64(h);
    const std::string reply = Ask(req);
    Reader r(reply);
    ExpectHeader(r, reply, 8);
    EXPECT_EQ(r.U32(), 5u);
    EXPECT_EQ(r.U64(), uint64_t(uintptr_t(object)));
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 0u);  // an empty struct: no members
    for (uint64_t h : bogus) {
      EXPECT_EQ(r.U64(), h);
      EXPECT_EQ(r.U32(), 0u);
    }
    EXPECT_EQ(r.Left(), 0u);
  }
  {
    Request req(12);
    req.U32(2).U64(uint64_t(uintptr_t(array))).U32(0).U64(uint64_t(uintptr_t(object))).U32(0);
    const std::string reply = Ask(req);
    Reader r(reply);
    ExpectHeader(r, reply, 12);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U64(), uint64_t(uintptr_t(array)));
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));
    EXPECT_EQ(r.F64(), 0.0);
    EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));
    EXPECT_EQ(r.F64(), 4.5);
    EXPECT_EQ(r.U64(), uint64_t(uintptr_t(object)));  // a struct is no array
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.Left(), 0u);
  }
  RValue_Free(&structValue);
  RValue_Free(&arrayValue);
}

TEST_F(DebugLinkTest, WatchesEvaluateAndFixUpsOutsideTheCodeAreRefused) {
  Connect();
  const std::vector<uint8_t> code = VM_Assemble("push.d 2.5\nconv.d.v");
  const auto fixups = [](uint32_t varOffset, uint32_t funcOffset, uint32_t stringRef) {
    Request f(0);
    f.bytes.clear();
    if (varOffset != kDebugNone) {
      f.U32(1).Str("x").U32(1).U32(0).U32(varOffset);
    } else {
      f.U32(0);
    }
    if (funcOffset != kDebugNone) {
      f.U32(1).Str("abs").U32(1).U32(funcOffset);
    } else {
      f.U32(0);
    }
    f.U32(0);
    if (stringRef != kDebugNone) {
      f.U32(1).U32(stringRef);
    } else {
      f.U32(0);
    }
    return f.bytes;
  };
  // What the reply holds: the value 2.5, "Unable to evaluate", or unset (a
  // program whose ways out leave plain numbers, not a value).
  enum Answer { kValue, kUnable, kUnset };
  struct Case {
    const char* name;
    std::string program;
    Answer answer;
  };
  const Case cases[] = {
      {"no fix-ups", WatchProgram(code), kValue},
      {"a program ending with a plain double", WatchProgram(VM_Assemble("push.d 2.5")), kUnset},
      {"a program ending with plain numbers", WatchProgram(VM_Assemble("push.l 5\npush.i 7")), kUnset},
      {"a variable fix-up past the end", WatchProgram(code, fixups(uint32_t(code.size()), kDebugNone, kDebugNone)),
       kUnable},
      {"a variable fix-up off a word", WatchProgram(code, fixups(1, kDebugNone, kDebugNone)), kUnable},
      {"a function fix-up past the end", WatchProgram(code, fixups(kDebugNone, uint32_t(code.size()), kDebugNone)),
       kUnable},
      {"a function fix-up at 0xFFFFFFFC", WatchProgram(code, fixups(kDebugNone, 0xFFFFFFFCu, kDebugNone)), kUnable},
      {"a debug-string reference before the code", WatchProgram(code, fixups(kDebugNone, kDebugNone, 0)), kUnable},
      {"a program that loops", WatchProgram(VM_Assemble("top:\npush.d 1\nconv.d.v\npopz.v\nb top")), kUnable},
      {"code the verifier refuses", WatchProgram(VM_Assemble("popz.v")), kUnable},
      {"code longer than the request", [&] {
         std::string p = WatchProgram(code);
         p[9] = char(0x7F);
         return p;
       }(),
       kUnable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = Ask(Request(10).U32(1).U32(42).Raw(c.program));
    Reader r(reply);
    ExpectHeader(r, reply, 10);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 42u);
    if (c.answer == kValue) {
      EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));
      EXPECT_EQ(r.F64(), 2.5);
    } else if (c.answer == kUnset) {
      EXPECT_EQ(r.U32(), uint32_t(VALUE_UNSET));
    } else {
      EXPECT_EQ(r.U32(), uint32_t(VALUE_STRING));
      EXPECT_EQ(r.Str(), "Unable to evaluate");
    }
    EXPECT_EQ(r.Left(), 0u);
  }
  // An oversized watch count with nothing behind it.
  const std::string reply = Ask(Request(10).U32(0xFFFFFFFFu));
  Reader r(reply);
  ExpectHeader(r, reply, 10);
  EXPECT_EQ(r.U32(), 0u);
}

// A watch's debug strings: each reference turns the instruction before it into
// a push of the table entry its operand numbers.
TEST_F(DebugLinkTest, WatchesPushTheirDebugStrings) {
  Connect();
  // push.i N stands where the debugger's compiler leaves a string push: the
  // references at 4 and 16 make them pushes of entries 1 and 0.
  const std::vector<uint8_t> code = VM_Assemble("push.i 1\nconv.s.v\npush.i 0\nconv.s.v\nadd.v.v");
  const auto program = [&](const std::vector<std::string>& strings, std::vector<uint32_t> refs) {
    Request f(0);
    f.bytes.clear();
    f.U32(0).U32(0).U32(uint32_t(strings.size()));
    for (const std::string& text : strings) f.Str(text.c_str());
    f.U32(uint32_t(refs.size()));
    for (uint32_t at : refs) f.U32(at);
    return WatchProgram(code, f.bytes);
  };
  struct Case {
    const char* name;
    std::string program;
    const char* value;  // the string the watch gives
  };
  const Case cases[] = {
      {"two entries, by their numbers", program({"cd", "ab"}, {4, 16}), "abcd"},
      {"an empty entry", program({"", "x"}, {4, 16}), "x"},
      {"a number past the table", program({"only"}, {4, 16}), "Unable to evaluate"},
      {"no table", program({}, {4, 16}), "Unable to evaluate"},
      {"a table whose strings run past the request", [&] {
         std::string p = program({"cd", "ab"}, {4, 16});
         return p.substr(0, p.size() - 14);
       }(),
       "Unable to evaluate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = Ask(Request(10).U32(1).U32(7).Raw(c.program));
    Reader r(reply);
    ExpectHeader(r, reply, 10);
    EXPECT_EQ(r.U32(), 1u);
    EXPECT_EQ(r.U32(), 7u);
    EXPECT_EQ(r.U32(), uint32_t(VALUE_STRING));
    EXPECT_EQ(r.Str(), c.value);
    EXPECT_EQ(r.Left(), 0u);
  }
}

TEST_F(DebugLinkTest, BreakpointsStandOnlyOnInstructionStartsOfLoadedCode) {
  Connect();
  ListedCode listed("push.d 1.5\nconv.d.v\npopz.v\npushi.i 3\npopz.i");
  const uint32_t first = *listed.Word(0), conv = *listed.Word(12);
  int notCode[4] = {};
  Request set(9);
  set.U32(5);
  for (uint64_t address : {listed.Address(0), listed.Address(2), listed.Address(4), uint64_t(uintptr_t(notCode)),
                           listed.Address(12)})
    set.U64(address).U32(1).U32(0);
  ASSERT_TRUE(m_client->Send(set.Bytes()));
  ASSERT_TRUE(TickUntil([&] { return *listed.Word(0) == kBreakWord; }));
  EXPECT_EQ(*listed.Word(12), kBreakWord);
  EXPECT_NE(*listed.Word(4), kBreakWord);  // inside push.d's operand
  EXPECT_EQ(notCode[0], 0);
  int used = 0;
  for (const Breakpoint& b : g_Breakpoints) used += b.address != kBreakpointNoAddress;
  EXPECT_EQ(used, 2);
  // Lifting gives the code back whole.
  Breakpoints_Lift();
  EXPECT_EQ(*listed.Word(0), first);
  EXPECT_EQ(*listed.Word(12), conv);
  Breakpoints_Apply();
  // Clearing: the next tick no longer applies the word.
  ASSERT_TRUE(m_client->Send(Request(9).U32(1).U64(listed.Address(0)).U32(0).U32(0).Bytes()));
  ASSERT_TRUE(TickUntil([&] { return *listed.Word(0) == first; }));
  EXPECT_EQ(*listed.Word(12), kBreakWord);
  Breakpoints_Lift();
  Breakpoints_Reset();
}

TEST_F(DebugBreakpoints, TableLimitsAndFirstConditionKept) {
  std::string source;
  for (int i = 0; i < 260; ++i) source += "pushi.i 1\npopz.i\n";
  ListedCode listed(source, 91);
  for (int i = 0; i < 256; ++i) Breakpoint_Add(listed.Word(size_t(i) * 8), 0, nullptr);
  int used = 0;
  for (const Breakpoint& b : g_Breakpoints) used += b.address != kBreakpointNoAddress;
  EXPECT_EQ(used, 255);
  EXPECT_EQ(g_Breakpoints[255].address, kBreakpointNoAddress);
  EXPECT_EQ(Breakpoint_Find(listed.Word(255 * 8)), nullptr);
  Breakpoints_Apply();
  EXPECT_EQ(*listed.Word(254 * 8), kBreakWord);
  EXPECT_NE(*listed.Word(255 * 8), kBreakWord);
  Breakpoints_Lift();
  Breakpoints_Reset();

  auto* a = static_cast<uint8_t*>(MemoryManager_Alloc(3, __FILE__, __LINE__, false));
  auto* b = static_cast<uint8_t*>(MemoryManager_Alloc(5, __FILE__, __LINE__, false));
  EXPECT_TRUE(Breakpoint_Add(listed.Word(8), 3, a));
  EXPECT_FALSE(Breakpoint_Add(listed.Word(8), 5, b));
  ASSERT_NE(Breakpoint_Find(listed.Word(8)), nullptr);
  EXPECT_EQ(Breakpoint_Find(listed.Word(8))->condition, a);
  // Held during a restart: applying writes nothing.
  g_BreakpointsHeld = true;
  Breakpoints_Apply();
  EXPECT_NE(*listed.Word(8), kBreakWord);
  g_BreakpointsHeld = false;
  Breakpoints_Reset();
}

TEST_F(DebugBreakpoints, ConditionsDecideTheStop) {
  ListedCode listed("pushi.i 1\npopz.i\npushi.i 2\npopz.i\npushi.i 3\npopz.i\npushi.i 4\npopz.i", 92);
  struct Case {
    const char* name;
    const char* condition;  // null: unconditional
    size_t offset;
    bool stops;
  };
  const Case cases[] = {
      {"no condition", nullptr, 0, true},
      {"0.5 runs on", "push.d 0.5\nconv.d.v", 8, false},
      {"0.6 stops", "push.d 0.6\nconv.d.v", 16, true},
      {"a failing condition stops", "push.d 1\nconv.d.v\nadd.v.v", 24, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t* program = nullptr;
    int32_t length = 0;
    if (c.condition) {
      const std::string bytes = WatchProgram(VM_Assemble(c.condition));
      length = int32_t(bytes.size());
      program = static_cast<uint8_t*>(MemoryManager_Alloc(size_t(length), __FILE__, __LINE__, false));
      std::memcpy(program, bytes.data(), bytes.size());
    }
    ASSERT_TRUE(Breakpoint_Add(listed.Word(c.offset), length, program));
    EXPECT_EQ(Debug_BreakpointStops(listed.Word(c.offset)), c.stops);
  }
  // A break word without an entry (the step trap's path) stops.
  EXPECT_TRUE(Debug_BreakpointStops(listed.Word(4)));
  Breakpoints_Reset();
}

TEST_F(DebugLinkTest, PauseResumeAndStepFromTheBreakLoopWithoutSpinning) {
  Connect();
  ASSERT_TRUE(m_client->Send(Request(3).Bytes()));
  ASSERT_TRUE(TickUntil([] { return g_DebugPaused; }));
  ASSERT_TRUE(m_client->Send(Request(4).Bytes()));
  ASSERT_TRUE(TickUntil([] { return !g_DebugPaused; }));

  struct Case {
    const char* name;
    std::string request;
    bool stepped;
    int32_t kind;
  };
  const Case cases[] = {
      {"step over", Request(6).U32(1).Bytes(), true, 1},
      {"step into", Request(6).U32(0).Bytes(), true, 0},
      {"resume", Request(4).Bytes(), false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_DebugStep.kind = -1;
    const int fd = m_client->fd;
    std::thread debugger([fd, request = c.request] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    });
    const double cpu = ThreadCpuSeconds();
    const bool stepped = Debug_BreakLoop();
    const double used = ThreadCpuSeconds() - cpu;
    debugger.join();
    EXPECT_EQ(stepped, c.stepped);
    EXPECT_EQ(g_DebugStep.kind, c.kind);
    EXPECT_FALSE(g_DebugPaused);
    // The loop waits on the socket: well under the 300 ms it waited.
    EXPECT_LT(used, 0.15);
  }
  // No script runs: the step records no line, no source and depth 0.
  EXPECT_EQ(g_DebugStep.line, -1);
  EXPECT_EQ(g_DebugStep.source, nullptr);
  EXPECT_EQ(g_DebugStep.depth, 0);
}

TEST_F(DebugLinkTest, AnErrorWhileConnectedStopsAndReachesTheGameState) {
  Connect();
  const int fd = m_client->fd;
  std::string stateReply;
  std::thread debugger([&, fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string ask = Request(11).U32(0).Bytes();
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    // Read the reply on this thread, then resume.
    char buffer[65536];
    while (stateReply.size() < 8 || stateReply.size() < Reader(stateReply.substr(4, 4)).U32()) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      stateReply.append(buffer, size_t(n));
    }
    const std::string resume = Request(4).Bytes();
    ::send(fd, resume.data(), resume.size(), MSG_NOSIGNAL);
  });
  EXPECT_TRUE(Debug_HoldError("ERROR in action number 1"));
  debugger.join();
  Reader r(stateReply);
  ExpectHeader(r, stateReply, 11);
  EXPECT_EQ(r.U32(), 1u);  // paused
  r.U32();
  r.U64();
  EXPECT_EQ(r.U64(), ~uint64_t{0});  // no script runs
  EXPECT_EQ(r.U32(), 0u);            // globals placeholder
  r.Str();                           // captured log
  r.Skip(6 * 4);                     // ds counts
  EXPECT_EQ(r.U32(), 0u);            // instance list placeholder
  EXPECT_EQ(r.U32(), 0u);            // render state
  EXPECT_EQ(r.U32(), 0u);            // textures
  EXPECT_EQ(r.U32(), 0u);            // surfaces
  EXPECT_EQ(r.Str(), "ERROR in action number 1");
  EXPECT_EQ(r.Left(), 0u);
  EXPECT_FALSE(g_DebugPaused);
}

TEST_F(DebugLinkTest, RestartLiftsTheBreakpointsUntilTheNewGameStarts) {
  Connect();
  ListedCode listed("pushi.i 1\npopz.i", 93);
  ASSERT_TRUE(m_client->Send(Request(9).U32(1).U64(listed.Address(0)).U32(1).U32(0).Bytes()));
  ASSERT_TRUE(TickUntil([&] { return *listed.Word(0) == kBreakWord; }));
  ASSERT_TRUE(m_client->Send(Request(3).Bytes()));
  ASSERT_TRUE(m_client->Send(Request(14).Bytes()));
  ASSERT_TRUE(TickUntil([] { return g_DebuggerRestarting; }));
  TickDebugger();
  EXPECT_EQ(Run_PendingRoom, -200);
  EXPECT_NE(*listed.Word(0), kBreakWord);
  EXPECT_FALSE(g_DebugPaused);  // a paused game resumes
  Debug_ReapplyAfterRestart();
  EXPECT_FALSE(g_DebuggerRestarting);
  EXPECT_EQ(*listed.Word(0), kBreakWord);
  Breakpoints_Lift();
  Breakpoints_Reset();
}

TEST_F(DebugLinkTest, QuitWaitsForTheDisconnect) {
  Connect();
  CaptureConsoles consoles;
  ASSERT_TRUE(m_client->Send(Request(20).Bytes()));
  ASSERT_TRUE(TickUntil([&] { return consoles.text.find("Got Debugger quit command\n") != std::string::npos; }));
  for (int i = 0; i < 5; ++i) TickDebugger();
  EXPECT_NE(g_DebugServer, nullptr);
  m_client->Close();
  EXPECT_TRUE(TickUntil([] { return g_DebugServer == nullptr; }));
  EXPECT_NE(consoles.text.find("Killing debug server\n"), std::string::npos);
}

TEST_F(DebugLinkTest, DisconnectForgetsBreakpointsAndResumes) {
  Connect();
  ListedCode listed("pushi.i 1\npopz.i", 94);
  const uint32_t original = *listed.Word(0);
  ASSERT_TRUE(m_client->Send(Request(9).U32(1).U64(listed.Address(0)).U32(1).U32(0).Bytes()));
  ASSERT_TRUE(m_client->Send(Request(3).Bytes()));
  ASSERT_TRUE(TickUntil([&] { return g_DebugPaused && *listed.Word(0) == kBreakWord; }));
  m_client->Close();
  EXPECT_TRUE(TickUntil([] { return !g_DebugConnected; }));
  EXPECT_FALSE(g_DebugPaused);
  EXPECT_EQ(*listed.Word(0), original);
  EXPECT_EQ(Breakpoint_Find(listed.Word(0)), nullptr);
}

TEST_F(DebugLinkTest, SetValueRefusesShortRequestsAndUnknownKinds) {
  Connect();
  const int32_t list = DsList_Create();
  RValue one;
  one.flags = 0;
  RValue_InitReal(&one, 1);
  DsList_Get(list)->Add(&one);
  struct Case {
    const char* name;
    std::string request;
    uint32_t result;
  };
  const Case cases[] = {
      {"a number into the list", Request(17).U32(0).U32(uint32_t(list)).U32(0).U32(0).U32(0).F64(9).Bytes(), 1},
      {"a string into the list", Request(17).U32(0).U32(uint32_t(list)).U32(0).U32(0).U32(1).Str("s").Bytes(), 1},
      {"kind 6", Request(17).U32(6).U32(uint32_t(list)).U32(0).U32(0).U32(0).F64(9).Bytes(), 0},
      {"the value missing", Request(17).U32(0).U32(uint32_t(list)).U32(0).U32(0).U32(0).Bytes(), 0},
      {"a string length past the end", Request(17).U32(0).U32(uint32_t(list)).U32(0).U32(0).U32(1).U32(99).Bytes(),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = AskRaw(c.request);
    Reader r(reply);
    ExpectHeader(r, reply, 17);
    EXPECT_EQ(r.U32(), c.result);
    EXPECT_EQ(r.Left(), 0u);
  }
  EXPECT_STREQ(RValue_GetCString(DsList_Get(list)->GetItem(0)), "s");
  DsList_Destroy(list);
}

TEST_F(DebugLinkTest, TheDebuggerThreadServesWithTheWordsLiftedAndRunsNoScript) {
  Connect();
  ListedCode listed("pushi.i 1\npopz.i\npushi.i 2\npopz.i", 95);
  const uint32_t first = *listed.Word(0), second = *listed.Word(8);
  ASSERT_TRUE(m_client->Send(Request(9).U32(1).U64(listed.Address(0)).U32(1).U32(0).Bytes()));
  ASSERT_TRUE(TickUntil([&] { return *listed.Word(0) == kBreakWord; }));

  // A modal dialog holds the main thread: the thread serves the link.
  Debug_StartThread();
  m_client->SetPump(nullptr);
  const std::string status = Ask(Request(1).U32(5).U32(0));
  Reader s(status);
  ExpectHeader(s, status, 1);
  s.U32();
  EXPECT_EQ(s.U32(), 5u);
  const std::string watch =
      Ask(Request(10).U32(1).U32(1).Raw(WatchProgram(VM_Assemble("push.d 2.5\nconv.d.v"))));
  Reader w(watch);
  ExpectHeader(w, watch, 10);
  EXPECT_EQ(w.U32(), 1u);
  EXPECT_EQ(w.U32(), 1u);
  EXPECT_EQ(w.U32(), uint32_t(VALUE_STRING));
  EXPECT_EQ(w.Str(), "Unable to evaluate");
  // Table changes made there save real instructions, never a break word.
  Request change(9);
  change.U32(2).U64(listed.Address(8)).U32(1).U32(0).U64(listed.Address(0)).U32(0).U32(0);
  ASSERT_TRUE(m_client->Send(change.Bytes()));
  ASSERT_TRUE(m_client->Send(Request(1).U32(6).U32(0).Bytes()));
  EXPECT_NE(m_client->Reply(), "");  // served after the change
  Debug_StopThread();
  m_client->SetPump([] { TickDebugger(); });
  ASSERT_NE(Breakpoint_Find(listed.Word(8)), nullptr);
  EXPECT_EQ(Breakpoint_Find(listed.Word(8))->savedWord, second);
  EXPECT_EQ(Breakpoint_Find(listed.Word(0)), nullptr);
  EXPECT_EQ(*listed.Word(0), first);
  EXPECT_EQ(*listed.Word(8), kBreakWord);
  Breakpoints_Lift();
  EXPECT_EQ(*listed.Word(8), second);
  Breakpoints_Reset();
}

TEST_F(DebugLinkTest, ThePingIsTwentyBytesOnTheWire) {
  const int receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(receiver, reinterpret_cast<sockaddr*>(&a), &len);
  const int32_t slot = AllocSocket();
  ASSERT_GE(slot, 0);
  auto* socket = new tgSocket(eSocketType_udp);
  socket->m_id = uint32_t(slot);
  socket->CreateSocket();
  g_SocketTable[slot].socket = socket;
  CaptureConsoles consoles;
  // The clock in its first half-second, as in a process just started: the
  // first ping still goes at the first tick.
  ManualClock clock(1000);
  ScopedClockSource useClock(&clock);
  Debug_EnablePing("127.0.0.1", ntohs(a.sin_port), slot);
  TickDebugger();
  pollfd p{receiver, POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 2000), 0);
  uint8_t datagram[64];
  const ssize_t n = ::recv(receiver, datagram, sizeof datagram, 0);
  ASSERT_EQ(n, 20);
  const uint8_t expected[20] = {0xde, 0xc0, 0xad, 0xde, 12, 0, 0, 0, 8, 0, 0, 0, 'C', 'V', 'S', ':', 'P', 'i', 'n', 'g'};
  EXPECT_EQ(std::memcmp(datagram, expected, 20), 0);
  EXPECT_NE(consoles.Text().find("PingIP 127.0.0.1 Port:"), std::string::npos);
  EXPECT_NE(consoles.Text().find("---sent= "), std::string::npos);

  // Then one ping each time more than half a second has passed since the
  // last; a clock that went back (its source switched) does not stall it.
  struct Step {
    const char* name;
    int64_t advance;  // microseconds, from the time of the step before
    bool pings;
  };
  const Step steps[] = {
      {"the same tick time", 0, false},
      {"exactly half a second on", 500000, false},
      {"just past half a second", 1, true},
      {"a tick soon after", 1000, false},
      {"the clock went back", -400000, true},
      {"a tick soon after that", 1000, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.Set(clock.Peek() + step.advance);
    consoles.Clear();
    TickDebugger();
    EXPECT_EQ(consoles.Text().find("PingIP") != std::string::npos, step.pings);
  }

  // A debugger that connects switches the ping off and frees its socket.
  consoles.Clear();
  DebuggerDestroyIPSocket();
  EXPECT_NE(consoles.Text().find("DebuggerDestroyIPSocket " + std::to_string(slot)), std::string::npos);
  EXPECT_FALSE(g_SocketTable[slot].inUse);
  clock.Advance(2000000);
  consoles.Clear();
  TickDebugger();
  EXPECT_EQ(consoles.Text().find("PingIP"), std::string::npos);
  ::close(receiver);
}

TEST(DebugLinkServer, TheCommandLineAsksForTheServer) {
  TempSaveArea area("debugcli");
  const CommandLineSettings saved = g_CommandLine;
  struct Case {
    const char* name;
    std::vector<const char*> args;
    bool server;
    bool waits;
  };
  const Case cases[] = {
      {"no switch", {"runner"}, false, false},
      {"-debugserver 0", {"runner", "-debugserver", "0"}, true, false},
      {"-debugserver 0 -debugwait", {"runner", "-debugserver", "0", "-debugwait"}, true, true},
      {"-debugserver -5", {"runner", "-debugserver", "-5"}, false, false},
      {"-debugserver 70000", {"runner", "-debugserver", "70000"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_CommandLine = CommandLineSettings{};
    ParseCommandLineArgs(int(c.args.size()), c.args.data());
    Debug_InitRemoteInterface();
    EXPECT_EQ(g_DebugServer != nullptr, c.server);
    EXPECT_EQ(Debug_IsStartPending(), c.waits);
    Debug_StopServer();
  }
  g_CommandLine = saved;
}

TEST_F(DebugLinkTest, SideFileBlobAndItsInstanceNames) {
  DataFileWriter w;
  DebugInfoFields f;
  f.indices = {0};
  std::vector<uint8_t> entry(8, 0);
  for (char c : std::string("inst_create")) entry.push_back(uint8_t(c));
  entry.push_back(0);
  f.entries = {entry};
  f.instances = {1, 2, 3, 4, 5};
  writeDebugInfo(w, f);
  std::vector<uint8_t> bytes = w.build();
  const std::string all(bytes.begin(), bytes.end());
  const size_t text = all.find("inst_create");
  ASSERT_NE(text, std::string::npos);
  const auto put = [&bytes](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put(text - 8, uint32_t(text));
  put(text - 4, uint32_t(bytes.size() - 2));  // a name with no zero before the end
  const size_t table = w.chunkDataOffset("INST") + 4;
  const uint32_t positions[] = {uint32_t(text - 8), 0, 0x7FFFFFF0u, uint32_t(text - 4), 0x41414141u};
  for (size_t k = 0; k < 5; ++k) put(table + 4 * k, positions[k]);
  const std::string path = m_area.base + "/game.tgdebug";
  DataFileWriter::writeBytes(path, bytes);
  GameFileError error;
  ASSERT_TRUE(DebugInfo_Load(path, &error)) << error.Text();

  const char* expected[] = {"inst_create", "<null>", "<null>", "<null>", "<null>", "<null>"};
  for (uint32_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    EXPECT_STREQ(DebugInfo_InstanceName(k), expected[k]);
  }
  Connect();
  const std::string reply = Ask(Request(21));
  Reader r(reply);
  EXPECT_EQ(r.U32(), kMagic);
  EXPECT_EQ(r.U32(), reply.size());
  EXPECT_EQ(reply.substr(8), std::string(bytes.begin(), bytes.end()));
  DebugInfo_Free();
}

TEST_F(DebugBreakpoints, CodeThatGoesTakesItsBreakpoints) {
  auto* listed = new ListedCode("pushi.i 1\npopz.i\npushi.i 2\npopz.i", 96);
  ListedCode other("pushi.i 3\npopz.i", 97);
  ASSERT_TRUE(Breakpoint_Add(listed->Word(0), 0, nullptr));
  ASSERT_TRUE(Breakpoint_Add(listed->Word(8), 0, nullptr));
  ASSERT_TRUE(Breakpoint_Add(other.Word(0), 0, nullptr));
  Breakpoints_Apply();
  delete listed;
  int used = 0;
  for (const Breakpoint& b : g_Breakpoints) used += b.address != kBreakpointNoAddress;
  EXPECT_EQ(used, 1);
  Breakpoints_Lift();  // writes only where code still is
  EXPECT_NE(*other.Word(0), kBreakWord);
  Breakpoints_Reset();
}

// A reply never waits for the debugger: 12 MB of it to a debugger that reads
// nothing wait in the connection's outgoing queue, and once the debugger has
// taken none of it for the stall bound the link closes the connection.
TEST_F(DebugLinkTest, ADebuggerThatReadsNoReplyIsClosedAfterTheStallBound) {
  Connect();
  ManualClock clock(Clock_GetMicroseconds());
  Timing_SetClockSource(&clock);
  struct Restore {
    ~Restore() { Timing_SetClockSource(nullptr); }
  } restore;
  // Requests within a request's bounds whose replies (24 MiB in all) are
  // more than the kernel's buffers take.
  Request big(7);
  const uint32_t ids = 30000;
  big.U32(ids);
  big.bytes.append(size_t(ids) * 4, '\xff');
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += big.Bytes();
  const int fd = m_client->fd;
  std::atomic<bool> sent{false};
  std::thread sender([fd, &bytes, &sent] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += size_t(n);
    }
    sent = true;
  });
  const auto replyWaits = [] {
    for (const tgSocket* c : Debug_GetServer()->m_clients.m_entries)
      if (c->HasOut()) return true;
    return false;
  };
  EXPECT_TRUE(TickUntil(replyWaits));
  // The link goes on reading the requests behind the waiting reply.
  EXPECT_TRUE(TickUntil([&sent] { return sent.load(); }));
  sender.join();
  // Within the bound the debugger stays.
  clock.Advance(Network_SendStall() / 2);
  for (int i = 0; i < 20; ++i) TickDebugger();
  EXPECT_TRUE(g_DebugConnected);
  // The kernel may still take a little of the reply for a while: the clock
  // goes on by a quarter of the bound a tick until nothing has moved for all
  // of it.
  EXPECT_TRUE(TickUntil([&clock] {
    clock.Advance(Network_SendStall() / 4);
    return !g_DebugConnected;
  }));
}
