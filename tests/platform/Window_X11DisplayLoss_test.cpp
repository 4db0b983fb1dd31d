// The end of the X display as the process meets it: a connection whose
// server went away (a logout) ends the process with exit code 1 and the line
// naming the display, whether the first thing the process does on it is a
// read or a write. A write to a connection the server has closed raises
// SIGPIPE, whose default action ended the process before Xlib saw the error,
// with no line and a status that says "killed": Xlib itself reads first when
// one thread uses the connection, but a thread that writes while another
// holds the connection's read (the game's thread and the GL driver's) writes
// first. The "write" case writes a request on the connection's socket as
// that thread does, then waits for the reply.
//
// Each case runs in a child process (this program again, on the server's
// display), which opens the display, says so, waits for the parent to stop
// the server, then writes or reads. Skipped when Xvfb is not installed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Window/Window_QuitSignal.h"
#include "support/XvfbScreen.h"

// After the window layer's headers: Xlib's macros would rename its names.
#include <X11/Xlib.h>

namespace windowx11displaylosstest {
namespace {

constexpr const char* kChildVariable = "CORVID_X11_DISPLAY_LOSS_CHILD";
constexpr const char* kHowVariable = "CORVID_X11_DISPLAY_LOSS_HOW";
constexpr const char* kPipesVariable = "CORVID_X11_DISPLAY_LOSS_PIPES";
// The child's exit code when it went on after the display had gone.
constexpr int kWentOn = 3;

TEST(DisplayLossChild, EndsTheProcessAtTheFirstWriteOrRead) {
  if (!std::getenv(kChildVariable)) GTEST_SKIP() << "runs in the child of DisplayLoss.*";
  int ready = -1, go = -1, err = -1;
  ASSERT_EQ(std::sscanf(std::getenv(kPipesVariable), "%d %d %d", &ready, &go, &err), 3);
  const std::string how = std::getenv(kHowVariable);
  Window_CatchDisplayLoss();
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSync(display, False);
  ::dup2(err, 2);
  ASSERT_EQ(::write(ready, "r", 1), 1);
  char c = 0;
  ASSERT_EQ(::read(go, &c, 1), 1);  // the server has ended
  if (how == "write") {
    const unsigned char noOperation[4] = {127, 0, 1, 0};
    [[maybe_unused]] const ssize_t written = ::write(ConnectionNumber(display), noOperation, sizeof noOperation);
  }
  XSync(display, False);
  ::_exit(kWentOn);
}

TEST(DisplayLoss, EndsTheProcessWithItsLineWhetherItsFirstTouchWritesOrReads) {
  if (std::getenv(kChildVariable)) GTEST_SKIP() << "the child meets the display's end";
  if (!xvfb::Available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
  for (const char* how : {"write", "read"}) {
    SCOPED_TRACE(std::string("first touch: a ") + how);
    xvfb::Server server(320, 240);
    ASSERT_FALSE(server.Display().empty()) << "Xvfb did not start";
    int ready[2], go[2], err[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(err), 0);
    const std::string pipes =
        std::to_string(ready[1]) + " " + std::to_string(go[0]) + " " + std::to_string(err[1]);
    ::setenv(kPipesVariable, pipes.c_str(), 1);
    ::setenv(kHowVariable, how, 1);
    const pid_t child = xvfb::StartChildCases(server, kChildVariable, "DisplayLossChild.*", true);
    ::unsetenv(kPipesVariable);
    ::unsetenv(kHowVariable);
    ::close(ready[1]);
    ::close(go[0]);
    ::close(err[1]);
    ASSERT_GT(child, 0);
    char c = 0;
    const bool opened = ::read(ready[0], &c, 1) == 1;
    server.Stop();
    if (opened) {
      EXPECT_EQ(::write(go[1], "g", 1), 1);
    }
    ::close(go[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(err[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    ::close(ready[0]);
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(opened) << "the child did not open the display\n" << text;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("The connection to the X display " + server.Display() + " is lost"), std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace windowx11displaylosstest
