// Game change and relaunch (see Runner/Runner_GameChange.h).
#include "Runner/Runner_GameChange.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "FileSystem/FileSystem_ProcessFolder.h"
#include "Graphics/Graphics_Window.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Run/Run_Main.h"
#include "Sound/Sound_Main.h"
#include "Timing/Timing.h"
#include "Window/Window_QuitSignal.h"

extern char** environ;

std::string Runner_GameChangeFolder(const std::string& current, const char* text) {
  std::string rest = text ? text : "";
  size_t skip = 0;
  while (skip < rest.size() && (rest[skip] == '/' || rest[skip] == '\\')) ++skip;
  rest.erase(0, skip);
  std::string folder = current;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (rest.empty()) return folder;
  return folder + (folder == "/" ? "" : "/") + rest;
}

namespace {

// The window as it is now, for the new process to take over.
void StoreWindowState(SharedRunnerBlock* b) {
  const WindowState& w = Window_GetState();
  if (w.backend) {
    int x = 0, y = 0;
    w.backend->GetPosition(&x, &y);
    b->windowX = x;
    b->windowY = y;
  }
  b->clientWidth = b->outerWidth = w.clientWidth;
  b->clientHeight = b->outerHeight = w.clientHeight;
  b->savedWindowedWidth = w.savedWindowedWidth;
  b->savedWindowedHeight = w.savedWindowedHeight;
  b->currentStyle = b->createStyle = w.currentStyle == WindowStyle::Borderless ? 1u : 0u;
  b->fullscreen = w.fullscreen ? 1 : 0;
  b->exclusiveActive = w.exclusiveActive ? 1 : 0;
  b->borderlessFullscreen = w.borderlessFullscreen ? 1 : 0;
  b->minWidth = w.minWidth;
  b->maxWidth = w.maxWidth;
  b->minHeight = w.minHeight;
  b->maxHeight = w.maxHeight;
}

std::string ExecutablePath() {
  char path[1024];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof path - 1)) return std::string();
  return std::string(path, static_cast<size_t>(n));
}

std::string CurrentFolder() {
  char path[4096];
  return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

// This process's end once the new game showed (or could not show) its
// first frame: its own temporary folder goes with it, the new game has its own.
[[noreturn]] void EndChangedGame(int code) {
  std::fflush(nullptr);
  FileSystem_RemoveProcessFolders();
  _exit(code);
}

// Waits for the child's first frame; never returns.
[[noreturn]] void WaitForFirstFrame(pid_t child, int32_t count) {
  for (;;) {
    if (SharedRunnerBlock_PresentCount() != count) EndChangedGame(0);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      // One last look: it may have shown a frame just before it ended.
      if (SharedRunnerBlock_PresentCount() != count) EndChangedGame(0);
      g_pDebugConsole->Output("game_change: the new game ended (%s %d) before showing its first frame\n",
                              WIFEXITED(status) ? "exit code" : "signal",
                              WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
      EndChangedGame(1);
    }
    Clock_SleepMicroseconds(1000, false);
  }
}

}  // namespace

void Runner_GameChange(const char* executable, const char* parameters, const char* workingDir) {
  if (!executable) return;
  const std::string exe = *executable ? std::string(executable) : ExecutablePath();
  if (exe.empty()) return;
  const std::string folder = Runner_GameChangeFolder(CurrentFolder(), workingDir);
  g_pDebugConsole->Output("Setting workingdir to %s\n", folder.c_str());

  SharedRunnerBlock* block = SharedRunnerBlock_Get();
  StoreWindowState(block);

  // argv: the executable, then the parameters as the command line splits them.
  std::vector<std::string> args = {exe};
  for (std::string& token : CommandLine_Split(parameters ? parameters : "")) args.push_back(std::move(token));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The environment as it is, with the block's descriptor for the child
  // alone (setenv here would race other threads reading the environment).
  std::vector<std::string> env;
  const size_t nameLength = std::strlen(kSharedRunnerBlockVariable);
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, kSharedRunnerBlockVariable, nameLength) == 0 && (*e)[nameLength] == '=') continue;
    env.emplace_back(*e);
  }
  const int fd = SharedRunnerBlock_Descriptor();
  if (SharedRunnerBlock_IsMapped()) {
    char text[64];
    std::snprintf(text, sizeof text, "%s=%llX", kSharedRunnerBlockVariable, static_cast<unsigned long long>(fd));
    env.emplace_back(text);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Duplicating the descriptor onto itself clears its close-on-exec flag in
  // the child only.
  if (fd >= 0) posix_spawn_file_actions_adddup2(&actions, fd, fd);

  const int32_t count = SharedRunnerBlock_PresentCount();
  pid_t child = 0;
  const int error = posix_spawn(&child, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    g_pDebugConsole->Output("posix_spawn() failed with error code: 0x%x\n", static_cast<unsigned>(error));
    return;
  }
  block->childThreadId = static_cast<int32_t>(child);

  if (block->fullscreen && !block->borderlessFullscreen) {
    g_pDebugConsole->Output(
        "WARNING: game_change() called while in full-screen mode! This will not transition cleanly due to mode "
        "switching. Use of windowed/borderless full-screen is suggested instead.");
  }
  Audio_Shutdown();
  // This process only waits for the new one now: a quit signal ends it at once.
  Window_SetEnding(true);
  WaitForFirstFrame(child, count);
}

void Runner_Relaunch() {
  if (!g_CommandLine.exitFile) return;
  std::string file = *g_CommandLine.exitFile;
  if (file.size() > 4096) file.resize(4096);
  g_CommandLine.exitFile.reset();
  LoadSave_SetSavePrePend(nullptr);
  LoadSave_SetProjectName("", false);
  Runner_RequestRestart({"-game", file});
}
