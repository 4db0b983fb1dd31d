// The live wallpaper's companion link against a loopback server of the
// test's own, and the settings and subscriptions the scripts declare.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Code/Code_Runtime.h"
#include "Variable/Variable_BuiltIn.h"
#include "Wallpaper/Wallpaper_Main.h"
#include "functions/BuiltinFixture.h"
#include "support/TestPatience.h"

namespace wallpapertest {
namespace {

using builtintest::Call;
using builtintest::Value;

// A companion: listens on a free loopback port and accepts the link.
class Companion {
 public:
  Companion() {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(m_listen, 1);
    socklen_t n = sizeof a;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Companion() {
    if (m_peer >= 0) close(m_peer);
    close(m_listen);
  }
  bool Accept() {
    pollfd p{m_listen, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    m_peer = accept(m_listen, nullptr, nullptr);
    return m_peer >= 0;
  }
  void SendRaw(const std::string& bytes) { ASSERT_EQ(send(m_peer, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
  static std::string Packet(const std::string& json, uint32_t length) {
    std::string p(4, '\0');
    for (int i = 0; i < 4; ++i) p[size_t(i)] = char(length >> (8 * i));
    return p + json;
  }
  static std::string Packet(const std::string& json) { return Packet(json, uint32_t(json.size())); }
  void Send(const std::string& json) { SendRaw(Packet(json)); }
  // The next packet's text, "" when none comes within a second.
  std::string Receive() {
    std::string head = Read(4);
    if (head.size() < 4) return "";
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t(uint8_t(head[size_t(i)])) << (8 * i);
    return Read(length);
  }
  bool Closed() {
    pollfd p{m_peer, POLLIN, 0};
    char c;
    return poll(&p, 1, 1000) > 0 && recv(m_peer, &c, 1, MSG_PEEK) == 0;
  }
  int port = 0;

 private:
  std::string Read(size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{m_peer, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      char block[4096];
      const ssize_t got = recv(m_peer, block, std::min(sizeof block, n - out.size()), 0);
      if (got <= 0) break;
      out.append(block, size_t(got));
    }
    return out;
  }
  int m_listen = -1;
  int m_peer = -1;
};

class WallpaperLink : public ::testing::Test {
 protected:
  void SetUp() override {
    builtintest::RegisterOnce();
    int32_t id = -1;
    if (!Function_Find("wallpaper_set_config", &id)) Wallpaper_RegisterFunctions();
    Wallpaper_Reset();
    g_CommandLine.wallpaper = true;
    Wallpaper_SetLinkPort(companion.port);
    Wallpaper_StartNetwork();
    ASSERT_TRUE(companion.Accept());
  }
  void TearDown() override {
    Wallpaper_Reset();
    g_CommandLine.wallpaper = false;
  }
  // Processes until `done` holds (the bytes may take a moment to arrive), or
  // `tries` times (0: until the test program's deadline, a failing test's
  // end).
  bool ProcessUntil(const std::function<bool()>& done, int tries = 0) {
    for (int i = 0; (tries == 0 || i < tries) && !testpatience::Expired(); ++i) {
      Wallpaper_Process();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  double ConfigNumber(const char* name) {
    Value config;
    if (Variable_BuiltIn_Find("wallpaper_config") < 0) Variable_BuiltIn_Init();
    if (!Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find("wallpaper_config"), 0, config.Raw())) return -2;
    RValue* v = config.Kind() == VALUE_OBJECT ? config.Raw()->pObj->FindVarByName(name) : nullptr;
    return v ? v->val : -1;
  }
  void DefineSpeed() {
    const Value def = Value::Array({StructOf("speed", 1)});
    ASSERT_EQ(Call("wallpaper_set_config", {def}).errors, "");
    // The definition and the current values went out.
    ExpectMessage(companion.Receive(), "config_definition", {R"("name":"speed")"});
    ExpectMessage(companion.Receive(), "config", {R"({"speed":1)"});
  }
  // A message as json_stringify writes it: its type, and pieces of its value.
  static void ExpectMessage(const std::string& text, const char* type, std::vector<std::string> pieces) {
    EXPECT_NE(text.find(std::string(R"("type":")") + type + "\""), std::string::npos) << text;
    for (const std::string& piece : pieces) EXPECT_NE(text.find(piece), std::string::npos) << piece << " in " << text;
  }
  static Value StructOf(const char* name, double value) {
    Value s;
    TGObjectBase* o = RValue_InitStruct(s.Raw());
    Struct_InitObject(s.Raw());
    o->SetPropString("name", name, 0);
    o->SetPropReal("value", value, 0);
    return s;
  }

  Companion companion;
  builtintest::ErrorCapture quiet;
};

TEST_F(WallpaperLink, KeepAliveSendsTheTwentyBytePing) {
  Wallpaper_SetKeepAliveInterval(0);
  Wallpaper_Process();
  EXPECT_EQ(companion.Receive(), "{\"type\": \"ping\"}");
}

TEST_F(WallpaperLink, PacketsAreHandledWholeHoweverTheyArrive) {
  DefineSpeed();
  // Two in one read, in order.
  companion.SendRaw(Companion::Packet(R"({"type":"config_update","value":{"speed":2}})") +
                    Companion::Packet(R"({"type":"config_update","value":{"speed":3}})"));
  EXPECT_TRUE(ProcessUntil([&] { return ConfigNumber("speed") == 3; }));
  // One split across calls: the first part waits for the rest.
  const std::string split = Companion::Packet(R"({"type":"config_update","value":{"speed":4}})");
  companion.SendRaw(split.substr(0, 9));
  ProcessUntil([] { return false; }, 200);
  EXPECT_EQ(ConfigNumber("speed"), 3);
  companion.SendRaw(split.substr(9));
  EXPECT_TRUE(ProcessUntil([&] { return ConfigNumber("speed") == 4; }));
}

// Anything a local process might send: the game runs on.
TEST_F(WallpaperLink, MalformedPacketsAreDroppedAndTheGameRunsOn) {
  DefineSpeed();
  for (const char* bad : {"{not json", "[1, 2]", "42", R"({"type":"config_update","value":7})",
                          R"({"type":5,"value":{"speed":9}})"}) {
    companion.Send(bad);
  }
  companion.Send(R"({"type":"config_update","value":{"speed":8}})");
  EXPECT_TRUE(ProcessUntil([&] { return ConfigNumber("speed") == 8; }));
  EXPECT_TRUE(Wallpaper_IsConnected());
  // A length beyond any packet drops the link, which comes back later.
  companion.SendRaw(Companion::Packet("", 1u << 30));
  EXPECT_TRUE(ProcessUntil([] { return !Wallpaper_IsConnected(); }));
  EXPECT_TRUE(companion.Closed());
  EXPECT_EQ(ConfigNumber("speed"), 8);
}

TEST_F(WallpaperLink, ConnectedWithoutAValueSendsWhatTheGameDeclared) {
  DefineSpeed();
  ASSERT_EQ(Call("wallpaper_set_subscriptions", {Value::Array({Value("weather")})}).errors, "");
  const std::vector<std::string> subscriptions = {R"("subscriber":"win_runner")", R"("subscriptions":["weather"])"};
  ExpectMessage(companion.Receive(), "subscriptions", subscriptions);
  companion.Send(R"({"type":"connected"})");
  ProcessUntil([] { return false; }, 200);
  ExpectMessage(companion.Receive(), "config_definition", {R"("name":"speed")"});
  ExpectMessage(companion.Receive(), "config", {R"({"speed":1)"});
  ExpectMessage(companion.Receive(), "subscriptions", subscriptions);
  EXPECT_EQ(ConfigNumber("speed"), 1);
  // A reset brings the definition's values back.
  companion.Send(R"({"type":"config_update","value":{"speed":5}})");
  EXPECT_TRUE(ProcessUntil([&] { return ConfigNumber("speed") == 5; }));
  companion.Send(R"({"type":"config_reset"})");
  EXPECT_TRUE(ProcessUntil([&] { return ConfigNumber("speed") == 1; }));
  ExpectMessage(companion.Receive(), "config", {R"({"speed":1)"});
}

// The companion's listener must be the player's own: the user of the socket
// listening on the port, on loopback or every address (connections and
// other ports do not count).
TEST(WallpaperListener, TheOwnerComesFromTheListeningSocketOfThePort) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:9527 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1\n"
      "   1: 0100007F:9527 0100007F:C350 01 00000000:00000000 00:00000000 00000000     7        0 2\n"
      "   2: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 3\n"
      "   3: 0200A8C0:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 4\n";
  EXPECT_EQ(Wallpaper_ListenerUid(table, 38183), 1001);  // 0x9527
  EXPECT_EQ(Wallpaper_ListenerUid(table, 8080), 0);      // every address
  EXPECT_EQ(Wallpaper_ListenerUid(table, 80), -1);       // another address only
  EXPECT_EQ(Wallpaper_ListenerUid(table, 50000), -1);    // a connection, no listener
  EXPECT_EQ(Wallpaper_ListenerUid("", 38183), -1);
}

// Definitions: sections nest, values of other kinds are refused naming the
// property, and subscriptions with a non-text name leave the previous ones.
TEST_F(WallpaperLink, DefinitionsNestSectionsAndRefuseOtherValues) {
  Value section;
  TGObjectBase* o = RValue_InitStruct(section.Raw());
  Struct_InitObject(section.Raw());
  o->SetPropString("type", "section", 0);
  o->SetPropString("name", "colours", 0);
  Value children = Value::Array({StructOf("red", 0.5)});
  o->SetProp("children", children.Raw(), 0);
  ASSERT_EQ(Call("wallpaper_set_config", {Value::Array({section, StructOf("speed", 2)})}).errors, "");
  EXPECT_EQ(ConfigNumber("speed"), 2);
  Value config;
  ASSERT_TRUE(Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find("wallpaper_config"), 0, config.Raw()));
  RValue* colours = config.Raw()->pObj->FindVarByName("colours");
  ASSERT_NE(colours, nullptr);
  ASSERT_EQ(RValue_GetKind(colours), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(colours->pObj->FindVarByName("red")->val, 0.5);

  Value listValued = StructOf("list", 0);
  Value list = Value::Array({Value(1)});
  listValued.Raw()->pObj->SetProp("value", list.Raw(), 0);
  struct Case {
    const char* name;
    Value arg;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"wallpaper_set_config", Value(3), "Error in LiveWallpaper config definition. Expected array."},
      {"wallpaper_set_config", Value::Array({Value(3)}),
       "Error in LiveWallpaper config definition. Array members should be objects."},
      {"wallpaper_set_config", Value::Array({listValued}),
       "Error in LiveWallpaper config definition. Unsupported value of property 'list' of kind '2'."},
      {"wallpaper_set_subscriptions", Value::Array({Value("a"), Value(1)}),
       "Error in LiveWallpaper subscriptions definition. Array members should be strings."},
  };
  for (const Case& c : cases) {
    const std::string errors = Call(c.name, {c.arg}).errors;
    EXPECT_NE(errors.find(c.error), std::string::npos) << c.error;
    // A definition array whose members cannot be taken ends with the
    // initial config's failure.
    const bool filled = std::string(c.name) == "wallpaper_set_config" && c.arg.Kind() == VALUE_ARRAY;
    EXPECT_EQ(errors.find("Error parsing LiveWallpaper initial config.") != std::string::npos, filled) << errors;
  }
  EXPECT_EQ(ConfigNumber("speed"), 2);  // the refused definitions changed nothing

  // Raised as a script's catch sees it (game data loaded, so the error is
  // thrown): a failed fill raises the definition's failure; what was wrong
  // inside it goes to the debug console.
  Runtime_SetGameLoadedOverride(1);
  for (const Case& c : cases) {
    const bool filled = std::string(c.name) == "wallpaper_set_config" && c.arg.Kind() == VALUE_ARRAY;
    if (!filled) continue;
    SCOPED_TRACE(c.error);
    builtintest::ErrorCapture capture;
    std::string message;
    try {
      Value result;
      builtintest::CallInto(c.name, {c.arg}, &result);
    } catch (const TGCSLException& e) {
      const RValue* m = RValue_GetObject(&e.value)->FindVarByName("message");
      message = m ? RValue_GetCString(m) : "";
    }
    EXPECT_EQ(message, "Error parsing LiveWallpaper initial config.");
    EXPECT_NE(capture.text.find(c.error), std::string::npos) << capture.text;
  }
  Runtime_SetGameLoadedOverride(-1);
  EXPECT_EQ(ConfigNumber("speed"), 2);
  EXPECT_FALSE(Wallpaper_MouseHooked());
  EXPECT_EQ(Call("wallpaper_set_subscriptions", {Value::Array({Value("desktop_mouse")})}).errors,
            "#######!!!!!####### Hooking Mouse Input\n");
  EXPECT_TRUE(Wallpaper_MouseHooked());
}

}  // namespace
}  // namespace wallpapertest
