// The posix shell back end with a fake xdg-open first on PATH that logs its
// arguments: the URL arrives as exactly one argument, whatever it holds, and
// a helper that cannot start is reported.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "Shell/Shell.h"
#include "support/TestPatience.h"

namespace {

namespace fs = std::filesystem;

// PATH set to one folder for the object's lifetime.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) {
    const char* old = std::getenv("PATH");
    m_old = old ? old : "";
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", m_old.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string m_old;
};

std::string ReadWhenWritten(const fs::path& path) {
  while (!testpatience::Expired() && !fs::exists(path.string() + ".done")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ShellPosix, TheUrlIsXdgOpensOnlyArgument) {
  const fs::path dir = fs::temp_directory_path() / ("corvid_shell_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "argv.log";
  {
    std::ofstream script(dir / "xdg-open");
    // One line per argument, then the count; /bin/sh by full path since PATH
    // holds only this folder.
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log.string()
           << "'\necho $# >> '" << log.string() << "'\n: > '" << log.string() << ".done'\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  const std::string url = "http://a.com/x y;$(echo hi) --new-window";
  {
    ScopedPath path(dir.string());
    std::unique_ptr<IShellBackend> shell = Shell_CreatePosix();
    ASSERT_TRUE(shell->OpenURL(url));
    EXPECT_EQ(ReadWhenWritten(log), url + "\n1\n");
    shell->Reap();
  }
  {
    ScopedPath empty((dir / "none").string());
    EXPECT_FALSE(Shell_CreatePosix()->OpenURL("http://a.com"));
  }
  fs::remove_all(dir);
}

// CORVID_SHELL picks the back end; "null" hands nothing on.
TEST(Shell, TheVariableNamesTheBackEnd) {
  setenv("CORVID_SHELL", "null", 1);
  Shell_SetBackend(nullptr);
  EXPECT_FALSE(Shell_Get().OpenURL("http://a.com"));
  unsetenv("CORVID_SHELL");
  Shell_SetBackend(nullptr);
}

}  // namespace
