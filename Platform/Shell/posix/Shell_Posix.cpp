// xdg-open started directly (no shell), its exit collected later.
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "Shell/Shell.h"

extern char** environ;

namespace {

class ShellPosix final : public IShellBackend {
 public:
  ~ShellPosix() override { Reap(); }

  bool OpenURL(const std::string& url) override {
    Reap();
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
    m_children.push_back(pid);
    return true;
  }

  // xdg-open hands the URL to the browser and exits; a child still running is
  // asked again on the next call.
  void Reap() override {
    std::vector<pid_t> running;
    for (pid_t pid : m_children) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == 0) running.push_back(pid);
    }
    m_children.swap(running);
  }

 private:
  std::vector<pid_t> m_children;
};

}  // namespace

std::unique_ptr<IShellBackend> Shell_CreatePosix() { return std::make_unique<ShellPosix>(); }
