// The platform family of built-ins: queries of the system and the device,
// opening URLs, digests and Base64, cloud and analytics entry points (empty
// here), the GUI size and application-surface switches, mouse devices,
// virtual keys and the input recorder; the six os_* / browser_* variables and
// the one-frame pause event.
//
// Sections: system answers (kernel version, locale, network, device id) ·
// URLs · built-ins · registration · variables and the pause event.
#include "Function/Function_Platform.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/utsname.h>
#include <systemd/sd-id128.h>

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_Hash.h"
#include "Base/Base_SaveArea.h"
#include "Base/Base_System.h"
#include "Base/Base_UTF8.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "DataFile/DataFile_Loaded.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Data_Structures.h"
#include "Network/Network_Socket.h"
#include "Function/Function_Families.h"
#include "Function/Function_InputRecord.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Surface.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_Device.h"
#include "IO/IO_Input.h"
#include "IO/IO_VirtualKey.h"
#include "Network/Network_Main.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Shell/Shell.h"
#include "Support/Support_Base64.h"
#include "Support/Support_Data_Structures.h"
#include "Timing/Timing.h"
#include "Variable/Variable_BuiltIn.h"

// ---------------------------------------------------------------------------
// System answers.

void Platform_LocaleParts(const char* locale, std::string* language, std::string* region) {
  // A null locale is read as an empty one and takes the en / US fallback below.
  std::string name = locale ? locale : "";
  // Drops the codeset and modifier: "de_DE.UTF-8@euro" becomes "de_DE". With neither mark present,
  // find_first_of gives npos and substr keeps the whole name.
  name = name.substr(0, name.find_first_of(".@"));
  // These names carry no language, so scripts get a usable pair instead of "C" or an empty text.
  if (name.empty() || name == "C" || name == "POSIX") {
    *language = "en";
    *region = "US";
    return;
  }
  // Without an underscore the whole name is the language and the region is empty: "de" gives "de"
  // and "", while "pt_BR" gives "pt" and "BR".
  const size_t underscore = name.find('_');
  // The engine hands at most 15 bytes of each to scripts.
  *language = name.substr(0, underscore).substr(0, 15);
  *region = underscore == std::string::npos ? "" : name.substr(underscore + 1).substr(0, 15);
}

namespace {

// The first of LC_ALL, LC_MESSAGES, LANG that is set and not empty.
const char* UserLocale() {
  // This is the precedence POSIX gives these variables for messages. One that is set but empty
  // counts as unset, so the search moves on to the next.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  // Platform_LocaleParts takes this null and answers en / US.
  return nullptr;
}

}  // namespace

// Derives an id from the machine id and the game's name through systemd. No name and a failed
// lookup give the same "NOT SUPPORTED" text, so callers need only one test.
std::string Platform_DeviceId(const char* gameName) {
  if (!gameName || !*gameName) return "NOT SUPPORTED";
  // The application key is the MD5 of the game's name: the same game gets the
  // same id on this machine, another game another one, and neither reveals
  // the machine id.
  MD5Context md5;
  MD5_Init(&md5);
  MD5_Update(&md5, gameName, uint32_t(std::strlen(gameName)));
  MD5_Final(&md5);
  sd_id128_t app{}, id{};
  // An MD5 digest and an sd_id128_t are both 16 bytes, so the copy fills the key exactly.
  std::memcpy(app.bytes, md5.digest, sizeof app.bytes);
  // A negative return is an error code, for instance when the machine has no readable machine id;
  // id is not used then.
  if (sd_id128_get_machine_app_specific(app, &id) < 0) return "NOT SUPPORTED";
  char text[SD_ID128_STRING_MAX];
  // The returned pointer is the local buffer itself; it is copied into the std::string result
  // before the buffer goes away. The text is 32 hexadecimal digits.
  return sd_id128_to_string(id, text);
}

// ---------------------------------------------------------------------------
// URLs.

std::string Platform_CollapseSlashes(const std::string& url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    // Backslashes are turned before the test, so a mixed pair such as "\/" collapses like "//".
    if (c == '\\') c = '/';
    if (c == '/' && !out.empty() && out.back() == '/') {
      // A second slash stays only where the first follows a ':'.
      const size_t n = out.size();
      if (n < 2 || out[n - 2] != ':') continue;
    }
    out += c;
  }
  return out;
}

// Turns a path into a file: URL with a single slash after the colon, a form that
// Platform_CollapseSlashes leaves alone when OpenURL runs it.
std::string Platform_FileURL(const std::string& path) {
  std::string out = "file:/";
  // The prefix already ends in a slash, so the path's own leading one is skipped: "/home/a b"
  // gives "file:/home/a%20b".
  const size_t start = !path.empty() && path[0] == '/' ? 1 : 0;
  for (size_t i = start; i < path.size(); ++i) {
    const char c = path[i];
    switch (c) {
      case ' ': out += "%20"; break;
      case '#': out += "%23"; break;
      // '%' has to be escaped too, or a file really named "a%20b" would be read as "a b". '#' and
      // '?' would otherwise start a fragment or a query. Other bytes, UTF-8 included, are copied
      // unchanged.
      case '%': out += "%25"; break;
      case '?': out += "%3F"; break;
      default: out += c;
    }
  }
  return out;
}

// The return value goes straight to the script as url_open's result: 0 when the shell accepted the
// URL, 1 when it did not. Slashes are collapsed here, for script URLs and file URLs alike.
double OpenURL(const std::string& url) {
  if (!Shell_Get().OpenURL(Platform_CollapseSlashes(url))) {
    g_pDebugConsole->Output("OpenURL: ShellExecute failed.\n");
    return 1.0;
  }
  return 0.0;
}

// ---------------------------------------------------------------------------
// Built-ins.

namespace {

// Set by Pause_Register and consumed by the next Pause_Update, which moves it into g_pauseActive.
// Two flags are kept so that a pause registered at any point shows up only from an update onward.
bool g_pausePending = false;
// What os_is_paused and Pause_IsActive report; only Pause_Update raises it.
bool g_pauseActive = false;
bool g_releaseChecks = true;  // csl_release_mode: the bounds-testing bodies wanted

void SetResultText(RValue* result, const std::string& text) { RValue_SetString(result, text.c_str()); }

// strncasecmp stops at the end of a shorter text, so a text shorter than the prefix simply does
// not match.
bool StartsWithNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// A file name's full path, from the save area first and then the bundle;
// empty when it is in neither.
std::string FindFile(const char* name) {
  char path[1024];
  // A name counts as found only if it exists, resolves without error and gives a non-empty path.
  // If any of these fails for the save area, the bundle is still tried, so a saved file hides a
  // bundled one of the same name.
  if (LoadSave_SaveFileExists(name) && LoadSave_ResolveSavePath(path, sizeof path, name) == 0 && path[0]) return path;
  if (LoadSave_BundleFileExists(name) && LoadSave_ResolveBundlePath(path, sizeof path, name) == 0 && path[0]) {
    return path;
  }
  return std::string();
}

// Feeds the file to `feed` in chunks; false when it cannot be read.
template <class Feed>
bool FeedFile(const char* name, Feed feed) {
  const std::string path = FindFile(name);
  if (path.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  // The buffer is on the heap and bounds memory use to 64 KiB whatever the file's size. It also
  // keeps each count small enough for the 32-bit lengths of the digest functions.
  std::vector<char> chunk(64 * 1024);
  size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) feed(chunk.data(), n);
  std::fclose(f);
  // An empty file also ends here, with feed never called, so its digest is that of no bytes rather
  // than "".
  return true;
}

// UTF-16LE bytes of UTF-8 text (the "unicode" digests feed these).
std::string Utf16Bytes(const char* text) {
  // Neither a byte order mark nor a closing zero unit is added, as either would change the digest.
  std::string out;
  const char* p = text;
  while (*p) {
    // UTF8_ReadChar moves p forward past the character it reads; the loop has no other step.
    uint32_t cp = UTF8_ReadChar(&p);
    auto unit = [&out](uint32_t u) {
      // Low byte first: 'A' (U+0041) becomes the bytes 41 00.
      out += char(u & 0xFF);
      out += char((u >> 8) & 0xFF);
    };
    if (cp >= 0x10000) {
      // Code points past the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is 0xF600;
      // its upper bits give 0xD800 + 0x3D = 0xD83D and its lower ten give 0xDC00 + 0x200 = 0xDE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// A digest over the hash layer's functions: started when made, fed bytes,
// then ended into its hexadecimal text (kText characters with the zero).
template <class Context, typename Count, auto Init, auto Update, auto Final, auto Write, size_t kText>
struct HashDigest {
  Context c;
  // Starting in the constructor means Feed can never reach an unstarted context.
  HashDigest() { Init(&c); }
  // Count is the length type each hash's update function takes, unsigned for MD5 and signed for
  // SHA-1, so one call's n must fit in it.
  void Feed(const char* p, size_t n) { Update(&c, p, Count(n)); }
  // Final closes the context, so call this once and feed nothing afterwards; make a new digest for
  // other data.
  std::string Text() {
    Final(&c);
    // The size is two digits per digest byte plus the zero: 16 bytes give 33 for MD5, 20 bytes
    // give 41 for SHA-1.
    char out[kText];
    Write(&c, out);
    return out;
  }
};
using Md5Digest = HashDigest<MD5Context, uint32_t, MD5_Init, MD5_Update, MD5_Final, MD5_DigestText, 33>;
using Sha1Digest = HashDigest<SHA1Context, int32_t, SHA1_Init, SHA1_Update, SHA1_Final, SHA1_DigestText, 41>;

// The one-shot form for text already in memory; DigestFile is the counterpart that feeds a file in
// pieces.
template <class Digest>
std::string DigestText(const std::string& bytes) {
  Digest d;
  d.Feed(bytes.data(), bytes.size());
  return d.Text();
}
std::string Md5Text(const std::string& bytes) { return DigestText<Md5Digest>(bytes); }
std::string Sha1Text(const std::string& bytes) { return DigestText<Sha1Digest>(bytes); }

// The digest text of the file the first argument names; "" when it cannot be
// read.
template <class Digest>
void DigestFile(RValue* result, RValue* args) {
  // The lambda feeds this one object by reference chunk by chunk, so the result equals a digest
  // over the whole file at once. On failure it is dropped without being ended.
  Digest d;
  if (!FeedFile(Arg_GetString(args, 0), [&d](const char* p, size_t n) { d.Feed(p, n); })) {
    RValue_SetString(result, "");
    return;
  }
  SetResultText(result, d.Text());
}

// --- device and system ---

void F_OsGetConfig(BUILTIN_PARAMS) {
  // "Default" stands in both before the game header is read and when the header names no
  // configuration.
  const char* name = g_GameHeaderRead && g_GameHeader.configName ? g_GameHeader.configName : "Default";
  RValue_SetString(result, name);
}

void F_OsGetLanguage(BUILTIN_PARAMS) {
  std::string language, region;
  // The environment is read again on each call; the region half is discarded here, and
  // F_OsGetRegion discards the language half.
  Platform_LocaleParts(UserLocale(), &language, &region);
  SetResultText(result, language);
}

void F_OsGetRegion(BUILTIN_PARAMS) {
  std::string language, region;
  Platform_LocaleParts(UserLocale(), &language, &region);
  SetResultText(result, region);
}

// The adapter entries are not known on this platform and read 0.
void F_OsGetInfo(BUILTIN_PARAMS) {
  // Before the header is read a null name is passed, which Platform_DeviceId answers with "NOT
  // SUPPORTED", so the udid entry is present either way.
  const std::string udid = Platform_DeviceId(g_GameHeaderRead ? g_GameHeader.gameName : nullptr);
  // The 13 is the number of key, number, text triples that follow. It has to change with the list
  // whenever an entry is added or removed.
  const int32_t map = DsMap_CreateWithValues(
      13, "video_adapter_description", 0.0, "", "video_adapter_vendorid", 0.0, nullptr, "video_adapter_deviceid", 0.0,
      nullptr, "video_adapter_subsysid", 0.0, nullptr, "video_adapter_revision", 0.0, nullptr,
      "video_adapter_dedicatedvideomemory", 0.0, nullptr, "video_adapter_dedicatedsystemmemory", 0.0, nullptr,
      "video_adapter_sharedsystemmemory", 0.0, nullptr, "video_d3d11_device", 0.0, nullptr, "video_d3d11_context",
      0.0, nullptr, "video_d3d11_swapchain", 0.0, nullptr, "udid", 0.0, udid.c_str(), "is64bit", 1.0, nullptr);
  RValue_SetReal(result, map);
}

void F_OsIsNetworkConnected(BUILTIN_PARAMS) {
  // The argument is optional and counts as 1 when left out. It is only checked for the range 0 to
  // 3; the answer is the same for each accepted value.
  const int32_t attempt = argc > 0 ? Arg_GetInt32(args, 0) : 1;
  if (attempt < 0 || attempt > 3) {
    RValue_SetBool(result, false);
    Runtime_Error("os_is_network_connected called with unsupported attempt_connection parameter (%d)\n", attempt);
    return;
  }
  RValue_SetBool(result, Network_IsConnected());
}

void F_OsIsPaused(BUILTIN_PARAMS) { RValue_SetReal(result, g_pauseActive ? 1.0 : 0.0); }
void F_Zero(BUILTIN_PARAMS) { RValue_SetReal(result, 0.0); }
void F_One(BUILTIN_PARAMS) { RValue_SetReal(result, 1.0); }
void F_NoEffectHere(BUILTIN_PARAMS) {}

// The orientation hook is empty here: the arguments are read and 0 given.
void F_OsLockOrientation(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  (void)Arg_GetInt32(args, 0);
  RValue_SetReal(result, 0.0);
}

void F_OsSetOrientationLock(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  (void)Arg_GetBool(args, 0);
  (void)Arg_GetBool(args, 1);
  RValue_SetReal(result, 0.0);
}

void F_CslReleaseMode(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The sense is inverted: csl_release_mode(0) turns the checks on (0 < 0.5), and
  // csl_release_mode(1) turns them off.
  Platform_SetReleaseMode(Arg_GetReal(args, 0) < 0.5);
}

// A double holds whole microseconds exactly up to 2^53, about 285 years, so the conversion loses
// nothing in practice.
void F_GetTimer(BUILTIN_PARAMS) { RValue_SetReal(result, double(Clock_GetMicroseconds())); }
void F_UrlGetDomain(BUILTIN_PARAMS) { RValue_SetString(result, "localhost"); }
void F_DisplayGetDpiX(BUILTIN_PARAMS) { RValue_SetReal(result, Display_GetDpiX()); }
void F_DisplayGetDpiY(BUILTIN_PARAMS) { RValue_SetReal(result, Display_GetDpiY()); }
void F_WindowHasFocus(BUILTIN_PARAMS) { RValue_SetReal(result, Window_HasFocus() ? 1.0 : 0.0); }

// --- URLs, digests, Base64 ---

void UrlOpen(RValue* result, int32_t argc, RValue* args) {
  // Set first so that each error return below leaves a number in the result. A successful open
  // also gives 0; 1 means the shell refused.
  RValue_SetReal(result, 0.0);
  if (argc != 1) {
    Runtime_Error("Illegal argument count");
    return;
  }
  if (RValue_GetKind(&args[0]) != VALUE_STRING) {
    Runtime_Error("Illegal argument type");
    return;
  }
  const char* u = Builtin_StringText(&args[0]);
  const char* colon = std::strchr(u, ':');
  // No colon means a plain file name. A colon at index 1, as in "C:\a.txt", is taken as a drive
  // letter and not as a one-letter protocol, so it is looked up as a file too.
  if (!colon || colon - u == 1) {
    const std::string path = FindFile(u);
    if (path.empty()) {
      Runtime_Error(
          "Protocol missing from URL. Should start with http, https, mailto etc or reference a saved or included "
          "file.");
      return;
    }
    // The path comes from FindFile, so it lies in the save area or the bundle, and it is escaped
    // before it is opened.
    RValue_SetReal(result, OpenURL(Platform_FileURL(path)));
    return;
  }
  // A script cannot name a file: URL itself; local files go through the lookup above. The
  // comparison ignores case, so "FILE:/" is turned away as well.
  if (StartsWithNoCase(u, "file:/") || StartsWithNoCase(u, "javascript:")) {
    Runtime_Error("Requested URI protocol is not supported.");
    return;
  }
  RValue_SetReal(result, OpenURL(u));
}

void F_UrlOpen(BUILTIN_PARAMS) { UrlOpen(result, argc, args); }
// The target and options are not used.
void F_UrlOpenExt(BUILTIN_PARAMS) { UrlOpen(result, argc > 0 ? 1 : 0, args); }

void F_Md5StringUtf8(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The text's own UTF-8 bytes are hashed, without the closing zero.
  SetResultText(result, Md5Text(Arg_GetString(args, 0)));
}
void F_Md5StringUnicode(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The same text gives another digest than the utf8 variant, because 'A' is fed as two bytes here
  // and as one there.
  SetResultText(result, Md5Text(Utf16Bytes(Arg_GetString(args, 0))));
}
void F_Sha1StringUtf8(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetResultText(result, Sha1Text(Arg_GetString(args, 0)));
}
void F_Sha1StringUnicode(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetResultText(result, Sha1Text(Utf16Bytes(Arg_GetString(args, 0))));
}

void F_Md5File(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  DigestFile<Md5Digest>(result, args);
}

void F_Sha1File(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  DigestFile<Sha1Digest>(result, args);
}

void F_Base64Encode(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* text = Arg_GetString(args, 0);
  const int32_t n = int32_t(std::strlen(text));
  // Base64 writes 4 characters for each started group of 3 bytes. The division drops a partial
  // group, and the extra 8 covers it and the closing zero: 4 bytes of text need 8 + 1 and get 4 +
  // 8 = 12.
  std::vector<char> out(size_t(n) / 3 * 4 + 8, '\0');
  base64_encode(text, n, out.data(), int32_t(out.size()));
  RValue_SetString(result, out.data());
}

// Decoded bytes up to the first zero byte: the result is a text.
void F_Base64Decode(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* text = Arg_GetString(args, 0);
  const size_t n = std::strlen(text);
  // Each 4 characters give at most 3 bytes, and the spare zeroed bytes end the text: 8 characters
  // decode to at most 6 bytes in a buffer of 10.
  std::vector<char> out(n / 4 * 3 + 4, '\0');
  base64_decode(text, int32_t(out.size()), out.data(), true);
  RValue_SetString(result, out.data());
}

// --- cloud and analytics: no back end on this platform ---

void F_CloudSave(BUILTIN_PARAMS) {
  RValue_SetReal(result, 0.0);
  if (argc != 2) {
    Runtime_Error("Illegal argument count");
    return;
  }
  if (RValue_GetKind(&args[0]) != VALUE_STRING && RValue_GetKind(&args[1]) != VALUE_STRING) {
    Runtime_Error("Illegal argument type");
    return;
  }
  // The current request id is handed back without being advanced, since no request is started.
  RValue_SetReal(result, g_AsyncRequestIdCounter);
}

void F_CloudFileSave(BUILTIN_PARAMS) {
  RValue_SetReal(result, 0.0);
  if (argc != 2) {
    Runtime_Error("Illegal argument count");
    return;
  }
  if (RValue_GetKind(&args[0]) != VALUE_STRING && RValue_GetKind(&args[1]) != VALUE_STRING) {
    Runtime_Error("Illegal argument type");
    return;
  }
  const char* name = Builtin_StringText(&args[0]);
  // The file is only looked for, never read. When it is missing the 0 set at the top stays as the
  // result.
  if (FindFile(name).empty()) {
    g_pDebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
    return;
  }
  RValue_SetReal(result, g_AsyncRequestIdCounter);
}

void F_CloudSynchronise(BUILTIN_PARAMS) { RValue_SetReal(result, g_AsyncRequestIdCounter); }

// Booleans and both integer kinds count as numbers besides reals; a text holding digits does not.
bool IsNumber(const RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

// Pairs of (string, number) after the name; a trailing single one is ignored.
void F_AnalyticsEventExt(BUILTIN_PARAMS) {
  // Argument 0 is the event's name, so pairs start at 1. With argc 4 the pair (1, 2) is checked
  // and argument 3, having no partner, is not. The first bad pair ends the check.
  for (int32_t i = 1; i + 1 < argc; i += 2) {
    if (RValue_GetKind(&args[i]) != VALUE_STRING || !IsNumber(&args[i + 1])) {
      Runtime_Error("malformed analytics parameter must be string, number pair");
      return;
    }
  }
}

// --- GUI size and the application surface ---

void RebuildGuiTransform() {
  // Scripts may change the GUI settings before graphics are up; the values are then only stored.
  if (GR_D3D_IsGraphicsReady()) GR_UpdateGUITransform();
}

// Answers in three steps: an explicit size if one is set, else the extent of a surface, then a
// division by the GUI scale.
int32_t GuiExtent(bool vertical) {
  const GUISettings& gui = GR_GetGUISettings();
  // A negative size means none was chosen; F_DisplaySetGuiMaximise writes -1 for this.
  int32_t base = vertical ? gui.height : gui.width;
  if (base < 0) {
    // Maximised GUI follows the back buffer. Otherwise the application surface gives the size,
    // with the back buffer as the fallback while that surface does not exist.
    if (gui.maximised || !Surface_Exists(g_ApplicationSurface)) {
      base = vertical ? g_BackBufferSize.height : g_BackBufferSize.width;
    } else {
      base = vertical ? Surface_GetHeight(g_ApplicationSurface) : Surface_GetWidth(g_ApplicationSurface);
    }
  }
  float scale = vertical ? gui.yscale : gui.xscale;
  // Keeps a zero scale from dividing; it counts as unscaled.
  if (scale == 0.0f) scale = 1.0f;
  // The fraction is cut off: a base of 1365 at scale 2 gives 682, not 682.5.
  return int32_t(double(base) / double(scale));
}

void F_DisplayGetGuiWidth(BUILTIN_PARAMS) { RValue_SetReal(result, GuiExtent(false)); }
void F_DisplayGetGuiHeight(BUILTIN_PARAMS) { RValue_SetReal(result, GuiExtent(true)); }

void F_DisplaySetGuiSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  GUISettings& gui = GR_GetGUISettings();
  gui.width = Arg_GetInt32(args, 0);
  gui.height = Arg_GetInt32(args, 1);
  // A chosen size and maximising exclude each other, so offsets and scales from an earlier
  // maximise call are reset along with this flag.
  gui.maximised = false;
  gui.xoffset = gui.yoffset = kGUINoOffset;
  gui.xscale = gui.yscale = 1.0f;
  RValue_SetReal(result, 0.0);
  // Runs last so that the transform is rebuilt from the complete new settings.
  RebuildGuiTransform();
}

void F_DisplaySetGuiMaximise(BUILTIN_PARAMS) {
  GUISettings& gui = GR_GetGUISettings();
  gui.maximised = true;
  // Everything is reset before the arguments are read, so an argument left out gets its default
  // and not the value of an earlier call.
  gui.xoffset = gui.yoffset = kGUINoOffset;
  gui.xscale = gui.yscale = 1.0f;
  gui.width = gui.height = -1;
  // Exactly two arguments of -1 ask for the defaults. Without this test they would be stored as
  // scales of -1.
  const bool defaults = argc == 2 && Arg_GetReal(args, 0) == -1.0 && Arg_GetReal(args, 1) == -1.0;
  if (!defaults) {
    // Arguments fill in from the left: a single one changes xscale and leaves yscale at 1.
    if (argc > 0) gui.xscale = Arg_GetFloat(args, 0);
    if (argc > 1) gui.yscale = Arg_GetFloat(args, 1);
    if (argc > 2) gui.xoffset = Arg_GetFloat(args, 2);
    if (argc > 3) gui.yoffset = Arg_GetFloat(args, 3);
  }
  RebuildGuiTransform();
}

void F_ApplicationSurfaceEnable(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  ApplicationSurfaceSettings& app = GR_GetApplicationSurfaceSettings();
  const bool enable = Arg_GetReal(args, 0) > 0.5;
  // The size is saved before the flag changes, and only while the surface is enabled, so disabling
  // it twice does not overwrite the size saved the first time.
  if (app.enabled) {
    app.requestedWidth = app.width;
    app.requestedHeight = app.height;
  }
  app.enabled = enable;
}

void F_ApplicationSurfaceIsEnabled(BUILTIN_PARAMS) {
  RValue_SetReal(result, GR_GetApplicationSurfaceSettings().enabled ? 1.0 : 0.0);
}

void F_ApplicationSurfaceDrawEnable(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Separate from the enabled flag: this changes neither that flag nor the saved size.
  GR_GetApplicationSurfaceSettings().drawEnabled = Arg_GetReal(args, 0) > 0.5;
}

void F_ApplicationGetPosition(BUILTIN_PARAMS) {
  int32_t rect[4] = {0, 0, 0, 0};
  Window_GetAppSurfaceRect(Window_GetLetterboxSettings(), &rect[0], &rect[1], &rect[2], &rect[3]);
  // The result's old value is released before the result is initialised anew as an array.
  RValue_Free(result);
  RefArray* array = RValue_InitArray(result);
  array->Resize(4);
  for (int32_t i = 0; i < 4; ++i) RValue_InitReal(array->ElementAt(i), rect[i]);
}

// --- mouse devices ---

bool IsMouseDevice(int32_t device) { return device >= 0 && device < kIO_MouseDeviceCount; }

// One body serves the down, pressed and released checks. Scripts pass the device first and the
// button second, while Test takes the button first.
template <bool (*Test)(int32_t, int32_t)>
void F_DeviceMouseButton(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t device = Arg_GetInt32(args, 0);
  RValue_SetReal(result, Test(Arg_GetInt32(args, 1), device) ? 1.0 : 0.0);
}

// Get is chosen at registration, so the room and raw positions share this body.
template <int32_t (*Get)(int32_t)>
void F_DeviceMouseInt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Get(Arg_GetInt32(args, 0)));
}

// A device number outside the table reads 0 and never reaches the input layer.
int32_t RawX(int32_t device) { return IsMouseDevice(device) ? IO_GetMouseDeviceX(device) : 0; }
int32_t RawY(int32_t device) { return IsMouseDevice(device) ? IO_GetMouseDeviceY(device) : 0; }

template <bool kVertical>
void F_DeviceMouseToGui(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t device = Arg_GetInt32(args, 0);
  if (!IsMouseDevice(device)) return;
  float x = 0, y = 0;
  // The point is converted as a whole, and kVertical then picks the coordinate the built-in
  // reports.
  GR_WindowToGUI(float(IO_GetMouseDeviceX(device)), float(IO_GetMouseDeviceY(device)), &x, &y);
  // floor rounds down on both sides of zero, so -0.5 gives -1; a cast would give 0 and make the
  // pixel at the origin two wide.
  RValue_SetReal(result, std::floor(kVertical ? y : x));
}

// --- virtual keys ---

// handle - 1 must be a record of the table; otherwise a script error.
int32_t VirtualKeyIndex(const RValue* args) {
  // Taken off wide: the most negative handle has no record before it.
  const int64_t wide = int64_t(Arg_GetInt32(args, 0)) - 1;
  // Handles start at 1, so handle 1 is record 0. Handle 0 and all negative ones become -1, for
  // which VirtualKey_Get has to give null.
  const int32_t index = wide < 0 ? -1 : int32_t(wide);
  if (!VirtualKey_Get(index)) {
    Runtime_Error("Illegal virtual key handle");
    return -1;
  }
  return index;
}

// A hidden key acting as key code; its handle, or -1 when all are in use.
void F_VirtualKeyAdd(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  RValue_SetReal(result, VirtualKey_Add(Arg_GetInt32(args, 0), Arg_GetInt32(args, 1), Arg_GetInt32(args, 2),
                                        Arg_GetInt32(args, 3), Arg_GetInt32(args, 4)));
}

void F_VirtualKeyDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t index = VirtualKeyIndex(args);
  // A bad handle has already raised its error in VirtualKeyIndex, so a negative index only means
  // there is nothing left to do. Show and hide follow the same pattern.
  if (index >= 0) VirtualKey_Delete(index);
}

void F_VirtualKeyShow(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t index = VirtualKeyIndex(args);
  if (index >= 0) VirtualKey_SetVisible(index, true);
}

void F_VirtualKeyHide(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t index = VirtualKeyIndex(args);
  if (index >= 0) VirtualKey_SetVisible(index, false);
}

// ---------------------------------------------------------------------------
// Registration, in the family's table order.

const BuiltinFunctionEntry kPlatformBuiltins[] = {
    {"os_get_config", F_OsGetConfig, 0},
    {"os_get_language", F_OsGetLanguage, 0},
    {"os_get_region", F_OsGetRegion, 0},
    {"os_get_info", F_OsGetInfo, 0},
    {"os_is_network_connected", F_OsIsNetworkConnected, -1},
    {"os_is_paused", F_OsIsPaused, 0},
    {"os_check_permission", F_Zero, 1},
    {"os_request_permission", F_Zero, 1},
    {"os_lock_orientation", F_OsLockOrientation, 1},
    {"os_set_orientation_lock", F_OsSetOrientationLock, 2},
    {"os_powersave_enable", F_NoEffectHere, 1},
    {"code_is_compiled", F_One, 0},
    {"csl_release_mode", F_CslReleaseMode, 1},
    {"get_timer", F_GetTimer, 0},
    {"url_get_domain", F_UrlGetDomain, 0},
    {"display_get_dpi_x", F_DisplayGetDpiX, 0},
    {"display_get_dpi_y", F_DisplayGetDpiY, 0},
    {"device_get_tilt_x", F_Zero, 0},
    {"device_get_tilt_y", F_Zero, 0},
    {"device_get_tilt_z", F_Zero, 0},
    {"device_is_keypad_open", F_Zero, 0},
    {"Tanager_IsKeypadOpen", F_Zero, 0},
    {"window_has_focus", F_WindowHasFocus, 0},
    {"shop_leave_rating", F_NoEffectHere, 4},
    {"url_open", F_UrlOpen, 1},
    {"url_open_ext", F_UrlOpenExt, 2},
    {"url_open_full", F_UrlOpenExt, 3},
    {"md5_string_utf8", F_Md5StringUtf8, 1},
    {"md5_string_unicode", F_Md5StringUnicode, 1},
    {"md5_file", F_Md5File, 1},
    {"sha1_string_utf8", F_Sha1StringUtf8, 1},
    {"sha1_string_unicode", F_Sha1StringUnicode, 1},
    {"sha1_file", F_Sha1File, 1},
    {"base64_encode", F_Base64Encode, 1},
    {"base64_decode", F_Base64Decode, 1},
    {"cloud_file_save", F_CloudFileSave, 2},
    {"cloud_string_save", F_CloudSave, 2},
    {"cloud_synchronise", F_CloudSynchronise, 0},
    {"analytics_event", F_NoEffectHere, 1},
    {"analytics_event_ext", F_AnalyticsEventExt, -1},
    {"display_get_gui_width", F_DisplayGetGuiWidth, 0},
    {"display_get_gui_height", F_DisplayGetGuiHeight, 0},
    {"display_set_gui_size", F_DisplaySetGuiSize, 2},
    {"display_set_gui_maximise", F_DisplaySetGuiMaximise, 2},
    {"display_set_gui_maximize", F_DisplaySetGuiMaximise, 2},
    {"application_surface_enable", F_ApplicationSurfaceEnable, 1},
    {"application_surface_is_enabled", F_ApplicationSurfaceIsEnabled, 0},
    {"application_surface_draw_enable", F_ApplicationSurfaceDrawEnable, 1},
    {"application_get_position", F_ApplicationGetPosition, 0},
    {"device_mouse_check_button", F_DeviceMouseButton<IO_Button_Down>, 2},
    {"device_mouse_check_button_pressed", F_DeviceMouseButton<IO_Button_Pressed>, 2},
    {"device_mouse_check_button_released", F_DeviceMouseButton<IO_Button_Released>, 2},
    {"device_mouse_x", F_DeviceMouseInt<Mouse_GetRoomX>, 1},
    {"device_mouse_y", F_DeviceMouseInt<Mouse_GetRoomY>, 1},
    {"device_mouse_raw_x", F_DeviceMouseInt<RawX>, 1},
    {"device_mouse_raw_y", F_DeviceMouseInt<RawY>, 1},
    {"device_mouse_x_to_gui", F_DeviceMouseToGui<false>, 1},
    {"device_mouse_y_to_gui", F_DeviceMouseToGui<true>, 1},
    {"virtual_key_add", F_VirtualKeyAdd, 5},
    {"virtual_key_delete", F_VirtualKeyDelete, 1},
    {"virtual_key_show", F_VirtualKeyShow, 1},
    {"virtual_key_hide", F_VirtualKeyHide, 1},
};

}  // namespace

// The family's own table goes in first, then those of the input recorder, video, other targets and
// runtime helpers. Compiled code calls built-ins by index, so check any change of order against
// that.
void Platform_RegisterFunctions() {
  Function_AddTable(kPlatformBuiltins);
  InputRecorder_RegisterFunctions();
  VideoBuiltins_RegisterFunctions();
  OtherTargets_RegisterFunctions();
  Function_RegisterRuntimeHelpers();
}

// ---------------------------------------------------------------------------
// The pause event.

void Platform_InitState() {
  // Puts the flags back to their starting values. The last two match what
  // Platform_SetReleaseMode(true) stores, but no accessor bodies are selected here.
  g_pausePending = false;
  g_pauseActive = false;
  g_releaseChecks = true;
  g_DsGridMixedWarning = true;
}

// The bodies are swapped by name, so the built-ins' indexes (what compiled
// code calls) stay the same.
void Platform_SetReleaseMode(bool checks) {
  // The flag, both sets of accessors and the grid warning change together, so
  // Platform_ReleaseChecks agrees with the bodies this call selected.
  g_releaseChecks = checks;
  DsGrid_SelectAccessors(checks);
  VertexBuffer_SelectAccessors(checks);
  g_DsGridMixedWarning = checks;
}

bool Platform_ReleaseChecks() { return g_releaseChecks; }

// Collects finished URL helpers.
void Platform_ShutdownHook() { Shell_Get().Reap(); }

// Only marks the request, so registering several times before an update counts as one pause.
void Pause_Register() { g_pausePending = true; }

// True from the Pause_Update that took up a request until the next one that finds no new request.
bool Pause_IsActive() { return g_pauseActive; }

// Meant to run once per frame. A request makes the first update set the active flag and the second
// clear it; a new request in between takes the first branch again and keeps it set.
void Pause_Update() {
  // Collecting finished URL helpers at each update keeps them from piling up while the game runs;
  // Platform_ShutdownHook does it once more at the end.
  Shell_Get().Reap();
  if (g_pausePending) {
    g_pDebugConsole->Output("Pause event has been registered for this frame\n");
    g_pauseActive = true;
    // Cleared here so that the next update can end the pause.
    g_pausePending = false;
  } else if (g_pauseActive) {
    g_pDebugConsole->Output("Pause event has been unregistered\n");
    g_pauseActive = false;
  }
}
