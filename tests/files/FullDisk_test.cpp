// Saves on a disk that runs out of room. Each write runs in a child process
// whose files may not grow past a few bytes (RLIMIT_FSIZE, with SIGXFSZ
// ignored so that the system's write() fails with EFBIG instead of killing
// the process): a real failure from the operating system, not the fault hook.
// The parent then checks what is on disk.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Base/IniFile.h"
#include "FileTestSupport.h"
#include "IO/IO_Score.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_Json.h"

namespace {

constexpr rlim_t kFileSizeLimit = 64;

struct ChildReport {
  bool finished = false;  // the child ran the write and exited normally
  bool reportedOk = false;
  std::string debugText;  // what the child printed on the debug console
};

// Runs write in a child process whose files cannot grow past limit bytes.
ChildReport RunWithFileSizeLimit(rlim_t limit, const std::function<bool()>& write, CapturingConsole& debug) {
  ChildReport report;
  int fds[2];
  if (::pipe(fds) != 0) return report;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return report;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    ::getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(2);
    debug.text.clear();
    const std::string message = std::string(write() ? "1" : "0") + debug.text;
    const ssize_t n = ::write(fds[1], message.data(), message.size());
    ::_exit(n == ssize_t(message.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  std::string received;
  char chunk[4096];
  for (;;) {
    struct pollfd p = {fds[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) {  // a hung child is killed, not waited for
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(chunk, size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  report.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !received.empty();
  if (report.finished) {
    report.reportedOk = received[0] == '1';
    report.debugText = received.substr(1);
  }
  return report;
}

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kBig(4096, 'x');  // far past the limit

std::string HighscoreFileOf(const char* name, int32_t score) {
  Highscore_Init();
  Highscore_Add(name, score);
  std::vector<uint8_t> bytes = Highscore_Serialise();
  Highscore_Init();
  return std::string(bytes.begin(), bytes.end());
}

struct SaveCase {
  const char* what;
  const char* file;                // in the save area
  std::optional<std::string> old;  // the file's contents before the save, if any
  std::function<bool()> save;      // runs in the child; true when it reports success
  bool fits;                       // the new contents fit under the limit
  std::string written;             // the file's contents after a save that fits
};

class FullDiskTest : public FileLayerTest {};

TEST_F(FullDiskTest, FailedSavesReportFailureAndKeepTheOldFile) {
  const std::string oldIni = "[s]\r\nk=\"old\"\r\n";
  const std::string oldScores = HighscoreFileOf("Ann", 300);  // 164 bytes: the old file may be past the limit
  const SaveCase cases[] = {
      {"atomic write, replacing", "keep.sav", std::string("precious"),
       [] { return LoadSave_WriteSaveFile("keep.sav", kBig.data(), int(kBig.size())); }, false, ""},
      {"atomic write, new file", "new.sav", std::nullopt,
       [] { return LoadSave_WriteSaveFile("new.sav", kBig.data(), int(kBig.size())); }, false, ""},
      {"atomic write that fits", "keep.sav", std::string("precious"),
       [] { return LoadSave_WriteSaveFile("keep.sav", "small", 5); }, true, "small"},
      {"ini write-back", "prefs.ini", oldIni,
       [] {
         IniFile ini("prefs.ini");
         ini.SetValue("s", "k", kBig.c_str());
         bool ok = true;
         ini.Serialise(&ok);
         return ok || !ini.IsDirty();  // a failure must leave the ini still to be written
       },
       false, ""},
      {"ini write-back that fits", "prefs.ini", oldIni,
       [] {
         IniFile ini("prefs.ini");
         ini.SetValue("s", "k", "new");
         bool ok = false;
         ini.Serialise(&ok);
         return ok;
       },
       true, "[s]\r\nk=\"new\"\r\n"},
      {"secure map save", "map.sav", std::string("precious"),
       [] {
         const int32_t map = DsMap_Create();
         DsMap_Get(map)->AddKeyValue("k", 0, kBig.c_str());
         return DsMapSecure_SaveFile(map, "map.sav");
       },
       false, ""},
      {"high-score save", "hiscore.dat", oldScores,
       [] {
         Highscore_Init();
         if (!Highscore_Load()) return true;  // the old table must load first
         Highscore_Add("Bob", 500);
         return Highscore_Save() || !Highscore_IsChanged();
       },
       false, ""},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(P("save"));
    ASSERT_TRUE(std::filesystem::create_directory(P("save")));
    if (c.old) WriteText(P("save/") + c.file, *c.old);

    const ChildReport r = RunWithFileSizeLimit(kFileSizeLimit, c.save, debug);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.reportedOk, c.fits) << r.debugText;
    if (c.fits) {
      EXPECT_EQ(ReadText(P("save/") + c.file), c.written);
    } else {
      EXPECT_NE(r.debugText.find("Error! unable to write file '" + P("save/") + c.file + "' (File too large)"),
                std::string::npos)
          << r.debugText;
      if (c.old) {
        EXPECT_EQ(ReadText(P("save/") + c.file), *c.old);
      }
    }
    // No temporary file is left beside it.
    const std::vector<std::string> expected = c.old || c.fits ? std::vector<std::string>{c.file}
                                                              : std::vector<std::string>{};
    EXPECT_EQ(Entries(P("save")), expected);
  }
}

TEST_F(FullDiskTest, AtomicWriteGivesTheSystemsError) {
  const std::string path = P("outside/data.bin");
  WriteText(path, "old bytes");
  const ChildReport r = RunWithFileSizeLimit(
      kFileSizeLimit, [&] { return FileSystem_WriteFileAtomic(path.c_str(), kBig.data(), kBig.size()) == EFBIG; },
      debug);
  ASSERT_TRUE(r.finished);
  EXPECT_TRUE(r.reportedOk) << "the write did not fail with EFBIG";
  EXPECT_EQ(ReadText(path), "old bytes");
  EXPECT_EQ(Entries(P("outside")), std::vector<std::string>{"data.bin"});
}

}  // namespace
