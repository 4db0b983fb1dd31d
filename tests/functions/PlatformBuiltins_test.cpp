// The platform family: its registration (with the other targets' stub names
// and the Windows 8 names), URL opening through the recording shell, digests
// and Base64, the GUI size, mouse devices, the pause event and the system
// answers worked out from text (kernel release, locale, device id).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Base/Base_Hash.h"
#include "Base/Base_System.h"
#include "BuiltinFixture.h"
#include "Code/Code_Function.h"
#include "Function/Function_Families.h"
#include "Function/Function_Platform.h"
#include "Graphics/Graphics_Draw.h"
#include "Renderer/Renderer_Device.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Shell/recording/Shell_Recording.h"
#include "Support/Support_Data_Structures.h"
#include "support/TempSaveArea.h"
#include "FamilyRegistry.h"

namespace platformtest {
namespace {

using builtintest::Value;

// Platform and Windows 8 names are registered on the first call that finds the registry without
// os_get_config, the family's first name. The lookup matters because the registry takes a name
// twice (psn_account_id_for_pad has two entries), so registering on each call would keep growing
// it.
builtintest::CallResult PlatformCall(const char* name, const std::vector<Value>& args) {
  int32_t id = -1;
  if (!Function_Find("os_get_config", &id)) {
    Platform_RegisterFunctions();
    Win8_RegisterFunctions();
  }
  return builtintest::Call(name, args);
}

// Each case registers on an empty registry; the program's own is put back
// afterwards.
class PlatformRegistry : public ::testing::Test {
 private:
  // Held as a member so that it spans the whole test: the fixture object is built before the body
  // runs and destroyed after it, also when an ASSERT leaves the body early.
  familyregistry::SavedRegistry m_registry;
};

// Reads the registry back by index, so the checks on position, argument count and duplicates work
// on what was really entered, in the order of registration.
TEST_F(PlatformRegistry, FamilyOrderCountsAndTheDuplicatedName) {
  Function_Free();
  Platform_RegisterFunctions();
  // Taken between the two registrations, so this count is also the index of the first Windows 8
  // name.
  const int32_t platformEnd = Function_GetCount();
  Win8_RegisterFunctions();
  std::vector<std::string> order;
  std::map<std::string, int32_t> argcs;
  for (int32_t i = 0; i < Function_GetCount(); ++i) {
    const char* name = nullptr;
    int32_t argc = 0;
    Function_GetInfo(i, &name, nullptr, &argc);
    order.push_back(name);
    // emplace keeps the first entry when a name comes twice, which agrees with Function_Find
    // answering with the first.
    argcs.emplace(name, argc);
  }
  // Position of a name in registration order. A name that is absent gives order.size(), which is
  // one past the last valid index.
  auto at = [&order](const char* name) { return int32_t(std::find(order.begin(), order.end(), name) - order.begin()); };
  // The family's own 65, the 14 video built-ins, the other targets' names, the
  // script-support helpers last; then the Windows 8 and UWP names.
  EXPECT_EQ(order.front(), "os_get_config");
  // Indexes start at 0: the 65 own names fill 0 to 64, the 14 video names 65 to 78, and the other
  // targets' names begin at 79. Inserting a name anywhere before these shifts every later index.
  EXPECT_EQ(at("zqc_save_input_playback"), 64);
  EXPECT_EQ(at("video_open"), 65);
  EXPECT_EQ(at("video_get_volume"), 78);
  EXPECT_EQ(at("ps4_share_screenshot_enable"), 79);
  EXPECT_LT(at("extension_stubfunc_string"), at("@@NewCSLObject@@"));
  // The Windows 8 and UWP names are counted as a difference, so this stays right when the platform
  // family itself grows.
  EXPECT_EQ(Function_GetCount() - platformEnd, 54);
  EXPECT_EQ(order[size_t(platformEnd)], "win8_livetile_tile_notification");
  EXPECT_EQ(order.back(), "uwp_device_touchscreen_available");

  // A count of -1 marks a built-in that takes a varying number of arguments:
  // os_is_network_connected is called further down both with none and with one.
  const std::map<std::string, int32_t> some = {
      {"os_is_network_connected", -1}, {"url_open_full", 3},           {"display_set_gui_maximise", 2},
      {"virtual_key_add", 5},          {"shop_leave_rating", 4},       {"analytics_event_ext", -1},
      {"xboxlive_fire_event", -1},     {"switch_npln_session_find", -1}, {"zqc_file_sync", -1},
      {"xboxlive_get_user_count", 0},  {"window_has_focus", 0},
  };
  for (const auto& [name, argc] : some) {
    // This has to stop the test before the next line: operator[] on a missing name would insert a
    // 0, and that would pass for a built-in expected to take no arguments.
    ASSERT_TRUE(argcs.count(name)) << name;
    EXPECT_EQ(argcs[name], argc) << name;
  }

  // psn_account_id_for_pad has two entries; a lookup finds the first.
  std::vector<int32_t> psn;
  // Walks upwards, so psn[0] is the entry registered first, the one the lookup must give.
  for (int32_t i = 0; i < int32_t(order.size()); ++i) {
    if (order[size_t(i)] == "psn_account_id_for_pad") psn.push_back(i);
  }
  ASSERT_EQ(psn.size(), 2u);
  int32_t id = -1;
  ASSERT_TRUE(Function_Find("psn_account_id_for_pad", &id));
  EXPECT_EQ(id, psn[0]);
  // No other name twice.
  std::map<std::string, int> seen;
  for (const std::string& name : order) ++seen[name];
  for (const auto& [name, n] : seen) {
    if (name != "psn_account_id_for_pad") {
      EXPECT_EQ(n, 1) << name;
    }
  }
}

// csl_release_mode(1) binds the fast bodies of the grid accessors and the
// vertex built-ins under their names (their indexes, which compiled code
// calls, stay) and turns the grid's mixed-kind warning off; an argument below
// 0.5 binds the registered checking bodies again and turns it back on.
TEST_F(PlatformRegistry, ReleaseModeRebindsTheCheckedBuiltinsAndTheGridWarning) {
  // Starts from nothing and adds just the three families that the names below come from, so every
  // body read here is the one its family registered.
  Function_Free();
  Platform_RegisterFunctions();
  DataStructures_RegisterFunctions();
  VertexBuffer_RegisterFunctions();
  const char* const kSwapped[] = {
      "ds_grid_get",    "ds_grid_set",   "vertex_position", "vertex_position_3d", "vertex_colour", "vertex_color",
      "vertex_argb",    "vertex_texcoord", "vertex_normal", "vertex_float1",      "vertex_float2", "vertex_float3",
      "vertex_float4",  "vertex_ubyte4", "vertex_submit",   "vertex_submit_ext",  "vertex_freeze",
  };
  // What a name stands for in the registry: the index that compiled code calls and the body behind
  // it. Release mode may change the second but not the first.
  struct Bound {
    int32_t id;
    TBuiltinFunction fn;
  };
  // Takes a snapshot of all swapped names in the order of kSwapped, so entry i of two snapshots is
  // the same built-in.
  auto bound = [&] {
    std::vector<Bound> out;
    for (const char* name : kSwapped) {
      Bound b{-1, nullptr};
      EXPECT_TRUE(Function_Find(name, &b.id)) << name;
      Function_GetInfo(b.id, nullptr, &b.fn, nullptr);
      out.push_back(b);
    }
    return out;
  };
  // Must be taken before the first csl_release_mode call, since these checking bodies are what
  // every later snapshot is compared with.
  const std::vector<Bound> registered = bound();
  // ds_grid_add serves as the control: it belongs to the same grid family but is not among the
  // swapped names, so its body has to stay the same through all switches.
  int32_t untouched = -1;
  ASSERT_TRUE(Function_Find("ds_grid_add", &untouched));
  TBuiltinFunction addBody = nullptr;
  Function_GetInfo(untouched, nullptr, &addBody, nullptr);
  const Value grid = builtintest::Call("ds_grid_create", {2, 2}).result;

  struct Case {
    double flag;
    bool checks;
  };
  // The flags alternate between release and checking, so each call is a real change of state. 0.5
  // and 0.49 sit on both sides of the limit: 0.5 still means release. The last case turns the
  // checks on again, which leaves the global switches that way for the tests that follow.
  for (const Case c : {Case{1, false}, Case{0, true}, Case{0.5, false}, Case{0.49, true}}) {
    SCOPED_TRACE(c.flag);
    const builtintest::CallResult r = builtintest::Call("csl_release_mode", {c.flag});
    EXPECT_EQ(r.result.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Platform_ReleaseChecks(), c.checks);
    EXPECT_EQ(g_DsGridMixedWarning, c.checks);
    const std::vector<Bound> now = bound();
    for (size_t i = 0; i < now.size(); ++i) {
      EXPECT_EQ(now[i].id, registered[i].id) << kSwapped[i];
      // With checks on, the body must be the registered one again; with checks off it must be a
      // different one. Comparing the equality with c.checks covers both directions.
      EXPECT_EQ(now[i].fn == registered[i].fn, c.checks) << kSwapped[i];
    }
    TBuiltinFunction body = nullptr;
    Function_GetInfo(untouched, nullptr, &body, nullptr);
    EXPECT_EQ(body, addBody) << "ds_grid_add keeps its checks in every mode";
    // A read outside the grid: reported with checks, quietly undefined without.
    const builtintest::CallResult outside = builtintest::Call("ds_grid_get", {grid, 5, 0});
    EXPECT_EQ(outside.result.Kind(), VALUE_UNDEFINED);
    // The grid is 2 by 2, so column 5 lies outside it. The result is undefined in both modes and
    // only the error text tells them apart.
    EXPECT_EQ(outside.errors.empty(), !c.checks) << outside.errors;
  }
  builtintest::Call("ds_grid_destroy", {grid});
}

TEST(PlatformStubs, AnswerAndSayNotSupportedOncePerCall) {
  // The text field decides how a row is checked: when it is set, the result must be that string
  // and number is ignored; when it is null, the result must be a real equal to number.
  const struct {
    const char* name;
    std::vector<Value> args;
    double number;         // when the result is a number
    const char* text;      // when it is a string
    const char* message;   // printed once per call, or null
  } cases[] = {
      {"xboxlive_get_user_count", {}, -1, nullptr, nullptr},
      {"psn_account_id_for_pad", {0}, -1, nullptr, nullptr},
      {"achievement_login", {}, 0, nullptr, nullptr},
      {"extension_stubfunc_string", {}, 0, "", nullptr},
      {"win8_share_url", {"a", "b", "c"}, 0, nullptr, "Windows8 functionality not supported\n"},
      {"uwp_appbar_enable", {1}, 0, nullptr, "Windows UWP functionality not supported\n"},
  };
  for (const auto& c : cases) {
    // The second call shows that the message is not held back after its first appearance, and the
    // exact comparison below shows that one call does not print it twice.
    for (int call = 0; call < 2; ++call) {
      const builtintest::CallResult r = PlatformCall(c.name, c.args);
      if (c.text) {
        EXPECT_EQ(r.result.Kind(), uint32_t(VALUE_STRING)) << c.name;
        EXPECT_EQ(r.result.Text(), c.text) << c.name;
      } else {
        EXPECT_EQ(r.result.Kind(), uint32_t(VALUE_REAL)) << c.name;
        EXPECT_EQ(r.result.Number(), c.number) << c.name;
      }
      EXPECT_EQ(r.errors, c.message ? c.message : "") << c.name;
    }
  }
}

// url_open with the recording shell in place of xdg-open.
class UrlOpen : public ::testing::Test {
 protected:
  // The raw pointer is taken before the unique_ptr is moved away, because the tests still need to
  // read the recorded commands and set failStart after the shell layer has received the backend.
  UrlOpen() {
    auto shell = std::make_unique<ShellRecording>();
    m_shell = shell.get();
    Shell_SetBackend(std::move(shell));
  }
  // Takes the recording backend out again so that it does not serve later tests. m_shell must not
  // be used from here on.
  ~UrlOpen() override { Shell_SetBackend(nullptr); }
  ShellRecording* m_shell;
};

// The rows go through the refusals: too few and too many arguments, an argument that is no string,
// a name with neither a protocol nor a saved file behind it, and two protocols that are refused
// however their letters are cased.
TEST_F(UrlOpen, RefusedUrlsRaiseTheirMessageAndStartNothing) {
  const struct {
    std::vector<Value> args;
    const char* error;
  } cases[] = {
      {{}, "Illegal argument count"},
      {{"http://a", "b"}, "Illegal argument count"},
      {{1}, "Illegal argument type"},
      {{"no_such_file.html"}, "Protocol missing from URL. Should start with http, https, mailto etc or reference a "
                              "saved or included file."},
      {{"JavaScript:alert(1)"}, "Requested URI protocol is not supported."},
      {{"FiLe:/etc/passwd"}, "Requested URI protocol is not supported."},
  };
  // url_open looks for a saved file when the text has no protocol, so the no_such_file.html row
  // depends on what the save area holds.
  TempSaveArea area("url_open");
  for (const auto& c : cases) {
    const builtintest::CallResult r = PlatformCall("url_open", c.args);
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    EXPECT_EQ(r.result.Number(), 0.0);
  }
  // Checked once after all rows: a refusal must come before the shell is reached, so a single
  // recorded command here means that one of them was started anyway.
  EXPECT_TRUE(m_shell->argvs.empty());
}

// The space and the --new-window after it must stay inside the one URL argument; split at the
// space, the second part would reach xdg-open as an option of its own. The "_blank" target is not
// passed on.
TEST_F(UrlOpen, TheUrlIsOneArgumentWithSlashesCollapsed) {
  const builtintest::CallResult r = PlatformCall("url_open_ext", {"http://a.com//b///c?x=1 --new-window", "_blank"});
  EXPECT_EQ(r.result.Number(), 0.0);
  ASSERT_EQ(m_shell->argvs.size(), 1u);
  // The two slashes after "http:" stay, while "//b" becomes "/b" and "///c" becomes "/c".
  EXPECT_EQ(m_shell->argvs[0], (std::vector<std::string>{"xdg-open", "http://a.com/b/c?x=1 --new-window"}));

  // From here the recording shell reports that the start failed. url_open then answers 1 instead
  // of 0 and prints its message.
  m_shell->failStart = true;
  const builtintest::CallResult failed = PlatformCall("url_open", {"mailto:x@y"});
  EXPECT_EQ(failed.result.Number(), 1.0);
  EXPECT_EQ(failed.errors, "OpenURL: ShellExecute failed.\n");
}

// A name without a protocol is accepted when a file of that name is in the save area. The space
// and the # must be encoded, as a bare # would begin the fragment part of the URL.
TEST_F(UrlOpen, ASavedFileOpensAsAFileUrlWithItsSpecialCharactersEncoded) {
  TempSaveArea area("url_open");
  ASSERT_TRUE(LoadSave_WriteSaveFile("a b#.html", "<p>", 3));
  char path[1024];
  ASSERT_EQ(LoadSave_ResolveSavePath(path, sizeof path, "a b#.html"), 0);
  const builtintest::CallResult r = PlatformCall("url_open", {"a b#.html"});
  EXPECT_EQ(r.errors, "");
  ASSERT_EQ(m_shell->argvs.size(), 1u);
  // Cuts out the directory without its leading slash but with its closing one. For "/tmp/x/a
  // b#.html" the last slash is at 6, so six characters from position 1 give "tmp/x/", and the
  // expected URL becomes "file:/tmp/x/a%20b%23.html". The directory is compared as it stands, so
  // its own name must hold no character that gets encoded.
  const std::string dir = std::string(path).substr(1, std::string(path).rfind('/'));
  EXPECT_EQ(m_shell->argvs[0][1], "file:/" + dir + "a%20b%23.html");
}

TEST(PlatformText, SlashCollapseAndFileUrls) {
  const struct {
    const char* in;
    const char* out;
  } collapse[] = {
      {"http://a.com//b///c", "http://a.com/b/c"},
      {"x:///y", "x://y"},
      {"\\", "/"},
      {"//server//x", "/server/x"},
      {"c:\\dir\\\\f.txt", "c:/dir/f.txt"},
  };
  for (const auto& c : collapse) EXPECT_EQ(Platform_CollapseSlashes(c.in), c.out) << c.in;
  // The percent sign is encoded too, so "50% off" becomes "50%25%20off"; left bare, it could be
  // read as the start of an escape. The slashes stay, as they separate the parts of the path.
  EXPECT_EQ(Platform_FileURL("/home/u/50% off?#1 x"), "file:/home/u/50%25%20off%3F%231%20x");
}

TEST(PlatformText, KernelVersionAndLocale) {
  // The version is major * 65536 + minor: "6.1.0-13-amd64" gives 6 * 65536 + 1 = 393217, and what
  // follows the minor number is ignored. Text without a minor number, or not starting with a
  // digit, gives -1.
  const struct {
    const char* release;
    double version;
  } kernels[] = {{"6.1.0-13-amd64", 393217}, {"5.15", 5 * 65536 + 15}, {"6", -1}, {"v6.1", -1}, {"", -1}};
  for (const auto& k : kernels) EXPECT_EQ(Platform_ParseKernelVersion(k.release), k.version) << k.release;

  // The encoding after a dot and the modifier after an @ are cut off. C, POSIX and an unset locale
  // fall back to en and US, also when C carries an encoding. A language alone keeps an empty
  // region and does not borrow the fallback's.
  const struct {
    const char* locale;
    const char* language;
    const char* region;
  } locales[] = {{"pt_BR.UTF-8", "pt", "BR"}, {"de_DE@euro", "de", "DE"}, {"C", "en", "US"},
                 {"POSIX", "en", "US"},       {"C.UTF-8", "en", "US"},     {nullptr, "en", "US"},
                 {"fr", "fr", ""}};
  for (const auto& l : locales) {
    std::string language, region;
    Platform_LocaleParts(l.locale, &language, &region);
    EXPECT_EQ(language, l.language) << (l.locale ? l.locale : "(unset)");
    EXPECT_EQ(region, l.region) << (l.locale ? l.locale : "(unset)");
  }
}

TEST(PlatformDigests, StringsFilesAndBase64) {
  // The utf8 forms hash the bytes as they are, the unicode form hashes UTF-16LE, so "a" goes in as
  // the two bytes 61 00. A file that cannot be found gives an empty string rather than the digest
  // of no data.
  const struct {
    const char* name;
    const char* arg;
    const char* want;
  } cases[] = {
      {"md5_string_utf8", "abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"md5_string_unicode", "a", "4144e195f46de78a3623da7364d04f11"},
      {"sha1_string_utf8", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"md5_file", "missing.bin", ""},
      {"sha1_file", "missing.bin", ""},
      {"base64_decode", "YWIAYw==", "ab"},
      {"base64_encode", "ab", "YWI="},
  };
  TempSaveArea area("digests");
  for (const auto& c : cases) EXPECT_EQ(PlatformCall(c.name, {c.arg}).result.Text(), c.want) << c.name;

  // Three bytes without a terminator, so the file holds exactly the text hashed above and both
  // file digests must equal the string ones.
  ASSERT_TRUE(LoadSave_WriteSaveFile("abc.txt", "abc", 3));
  EXPECT_EQ(PlatformCall("md5_file", {"abc.txt"}).result.Text(), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(PlatformCall("sha1_file", {"abc.txt"}).result.Text(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // A character outside the 16-bit range is fed as its surrogate pair: the
  // digest is that of the four UTF-16LE bytes 3D D8 00 DE.
  MD5Context md5;
  MD5_Init(&md5);
  // The length is given explicitly because the data contains a zero byte, where a string length
  // would stop after two bytes.
  MD5_Update(&md5, "\x3D\xD8\x00\xDE", 4);
  MD5_Final(&md5);
  // 32 hex digits and the terminator.
  char want[33];
  MD5_DigestText(&md5, want);
  // These are the UTF-8 bytes of U+1F600. Less 0x10000 that leaves 0xF600, whose upper ten bits
  // give D83D and lower ten bits DE00: 3D D8 00 DE in little-endian order.
  EXPECT_EQ(PlatformCall("md5_string_unicode", {"\xF0\x9F\x98\x80"}).result.Text(), want);
}

TEST(PlatformGui, SizeMaximiseAndTheirDefaults) {
  // The GUI size is worked out from the global back buffer size, so a fixed one is put in for the
  // test and the old one is restored at the end. EXPECT is used throughout because an ASSERT could
  // leave before that.
  const GRSize savedBack = g_BackBufferSize;
  g_BackBufferSize = {1280, 720};
  // The scale divides the back buffer: 1280 / 2 = 640 and 720 / 2 = 360.
  PlatformCall("display_set_gui_maximise", {2, 2});
  EXPECT_EQ(PlatformCall("display_get_gui_width", {}).result.Number(), 640);
  EXPECT_EQ(PlatformCall("display_get_gui_height", {}).result.Number(), 360);
  // An explicit size takes the place of the maximised one, and the back buffer no longer matters.
  EXPECT_EQ(PlatformCall("display_set_gui_size", {800, 600}).result.Number(), 0);
  EXPECT_EQ(PlatformCall("display_get_gui_width", {}).result.Number(), 800);
  EXPECT_EQ(PlatformCall("display_get_gui_height", {}).result.Number(), 600);

  // The other spelling, here with the two optional offsets.
  PlatformCall("display_set_gui_maximize", {3, 3, 10, 20});
  EXPECT_EQ(GR_GetGUISettings().xoffset, 10.0f);
  // A scale of -1 asks for the default of 1. The offsets left out go to their own default of
  // 2147483648, which is 2 to the power of 31 and exact in a float; the 10 and 20 of the call
  // before are not kept.
  PlatformCall("display_set_gui_maximise", {-1, -1});
  const GUISettings& gui = GR_GetGUISettings();
  EXPECT_TRUE(gui.maximised);
  EXPECT_EQ(gui.xscale, 1.0f);
  EXPECT_EQ(gui.yscale, 1.0f);
  EXPECT_EQ(gui.xoffset, 2147483648.0f);
  EXPECT_EQ(gui.yoffset, 2147483648.0f);
  EXPECT_EQ(PlatformCall("display_get_gui_width", {}).result.Number(), 1280);
  // The GUI settings are global as well, so they are reset along with the back buffer size.
  GR_ResetGUISettings();
  g_BackBufferSize = savedBack;
}

// Devices are numbered 0 to 9, so 10 and -1 are the nearest numbers outside. The raw reads answer
// 0 there while the GUI reads answer undefined, and scripts can tell the two apart.
TEST(PlatformInput, DevicesOutsideTheTenAndBadHandles) {
  EXPECT_EQ(PlatformCall("device_mouse_raw_x", {10}).result.Number(), 0);
  EXPECT_EQ(PlatformCall("device_mouse_raw_y", {-1}).result.Number(), 0);
  EXPECT_EQ(PlatformCall("device_mouse_x_to_gui", {10}).result.Kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(PlatformCall("device_mouse_y_to_gui", {10}).result.Kind(), uint32_t(VALUE_UNDEFINED));
  EXPECT_NE(PlatformCall("virtual_key_hide", {0}).errors.find("Illegal virtual key handle"), std::string::npos);

  // An unsupported parameter is reported and answered with false. The call without arguments is
  // checked only for its kind, since its value depends on the machine that runs the test.
  const builtintest::CallResult network = PlatformCall("os_is_network_connected", {4});
  EXPECT_NE(network.errors.find("os_is_network_connected called with unsupported attempt_connection parameter (4)"),
            std::string::npos);
  EXPECT_EQ(network.result.Kind(), uint32_t(VALUE_BOOL));
  EXPECT_EQ(network.result.Number(), 0);
  EXPECT_EQ(PlatformCall("os_is_network_connected", {}).result.Kind(), uint32_t(VALUE_BOOL));

  // After the event name the arguments go in pairs of name and value. Here 1 stands where a name
  // belongs, which is an error; in the next line "k" and 1 make a pair and the leftover "j" raises
  // none.
  EXPECT_NE(PlatformCall("analytics_event_ext", {"e", 1, "k"}).errors.find("malformed analytics parameter"), std::string::npos);
  EXPECT_EQ(PlatformCall("analytics_event_ext", {"e", "k", 1, "j"}).errors, "");
}

// Pause_Register is called once, before the first update. The first Pause_Update makes the pause
// active, the second ends it, and the third has nothing left to do or to print.
TEST(PlatformPause, ActiveForTheOneFrameAfterItIsRegistered) {
  // Begins from a fresh state, so a pause left by an earlier test cannot shift the frames.
  Platform_InitState();
  CaptureConsoles lines;
  Pause_Register();
  const struct {
    const char* line;
    double paused;
  } frames[] = {
      {"Pause event has been registered for this frame\n", 1},
      {"Pause event has been unregistered\n", 0},
      {"", 0},
  };
  for (const auto& f : frames) {
    // Cleared before the update so that the comparison sees the output of this frame alone.
    lines.text.clear();
    Pause_Update();
    EXPECT_EQ(lines.text, f.line);
    EXPECT_EQ(PlatformCall("os_is_paused", {}).result.Number(), f.paused);
  }
}

bool IsHex32(const std::string& s) {
  // The cast is needed because isxdigit is undefined for negative values, which a plain char can
  // hold.
  return s.size() == 32 && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit((unsigned char)c); });
}

// The machine id is itself 32 hex digits, so the form of the answer cannot show that it was
// hashed; the last check compares it with the real one. Without a game name, null or empty, there
// is no id at all.
TEST(PlatformDeviceId, StablePerGameAndNeverTheMachineId) {
  EXPECT_EQ(Platform_DeviceId(nullptr), "NOT SUPPORTED");
  EXPECT_EQ(Platform_DeviceId(""), "NOT SUPPORTED");
  const std::string a = Platform_DeviceId("Breakout");
  // A machine without an id answers the same text as a missing game name. The checks above do not
  // need one, so only the rest is skipped.
  if (a == "NOT SUPPORTED") GTEST_SKIP() << "no machine id here";
  EXPECT_TRUE(IsHex32(a)) << a;
  EXPECT_EQ(Platform_DeviceId("Breakout"), a);
  EXPECT_NE(Platform_DeviceId("Other game"), a);
  std::ifstream in("/etc/machine-id");
  std::string machine;
  in >> machine;
  EXPECT_NE(a, machine);
}

}  // namespace
}  // namespace platformtest
