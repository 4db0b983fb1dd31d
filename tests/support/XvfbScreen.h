// A virtual X server for tests that need a real display: starts Xvfb on a
// free display number, takes screen dumps with xwd and reads their pixels.
// Tests skip themselves when Xvfb or xwd is not installed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace xvfb {

inline bool Available() { return ::access("/usr/bin/Xvfb", X_OK) == 0 && ::access("/usr/bin/xwd", X_OK) == 0; }

// One screen dump: 8-bit red, green and blue per pixel.
struct Screen {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, row by row

  uint32_t At(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height ? pixels[static_cast<size_t>(y) * width + x] : 0;
  }
};

namespace detail {

inline uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The 8-bit value of a channel given by its mask.
inline uint32_t Channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const uint32_t max = mask >> shift;
  return ((pixel & mask) >> shift) * 255 / max;
}

}  // namespace detail

// Reads an X window dump (ZPixmap, 24 or 32 bits per pixel); false when the
// bytes are not one.
inline bool ParseXwd(const std::vector<uint8_t>& b, Screen* out) {
  using detail::Be32;
  if (b.size() < 100) return false;
  const uint32_t headerSize = Be32(b, 0), version = Be32(b, 4), format = Be32(b, 8);
  const uint32_t width = Be32(b, 16), height = Be32(b, 20), byteOrder = Be32(b, 28);
  const uint32_t bitsPerPixel = Be32(b, 44), bytesPerLine = Be32(b, 48);
  const uint32_t redMask = Be32(b, 56), greenMask = Be32(b, 60), blueMask = Be32(b, 64);
  const uint32_t colours = Be32(b, 76);
  if (version != 7 || format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24)) return false;
  const size_t data = static_cast<size_t>(headerSize) + static_cast<size_t>(colours) * 12;
  const size_t bytesPerPixel = bitsPerPixel / 8;
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
  if (data + static_cast<size_t>(bytesPerLine) * height > b.size() || bytesPerLine < width * bytesPerPixel) return false;
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->pixels.assign(static_cast<size_t>(width) * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = data + static_cast<size_t>(y) * bytesPerLine + x * bytesPerPixel;
      uint32_t pixel = 0;
      for (size_t i = 0; i < bytesPerPixel; ++i) {
        const size_t index = byteOrder == 0 ? bytesPerPixel - 1 - i : i;  // 0: least significant byte first
        pixel = pixel << 8 | b[at + index];
      }
      out->pixels[static_cast<size_t>(y) * width + x] = detail::Channel(pixel, redMask) << 16 |
                                                        detail::Channel(pixel, greenMask) << 8 |
                                                        detail::Channel(pixel, blueMask);
    }
  }
  return true;
}

// An Xvfb process with one screen; stopped when the object goes. It never
// resets: by default the server starts over each time its last client leaves,
// and a client connecting meanwhile (the game, just as a screen dump ends) is
// refused.
class Server {
 public:
  // A screen of `depth` bits per pixel; `extra` arguments are added to the
  // server's command line ("-extension", "GLX" leaves OpenGL out).
  Server(int width, int height, int depth = 24, const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string size = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> argv = {"Xvfb", "-displayfd", fd, "-screen", "0", size, "-nolisten", "tcp", "-br",
                                     "-noreset"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv("/usr/bin/Xvfb", args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // Xvfb writes the display number it took once it is ready.
    char number[32] = {};
    size_t used = 0;
    for (ssize_t n; used + 1 < sizeof number && (n = ::read(fds[0], number + used, sizeof number - 1 - used)) > 0;) {
      used += static_cast<size_t>(n);
      if (number[used - 1] == '\n') break;
    }
    ::close(fds[0]);
    if (used > 0) m_display = ":" + std::string(number, number + used - (number[used - 1] == '\n' ? 1 : 0));
  }
  ~Server() {
    Stop();
    if (m_holder >= 0) ::close(m_holder);
  }
  // Ends the server now, as a logout does (its clients' connections close),
  // and waits for it.
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  // Ends the server as Stop does and keeps its display number from every
  // other X server until the object goes: a client still connecting (one
  // started just before) then finds no server there, never another test's
  // server that took the freed number. The number is held by the server's
  // abstract socket name, bound the moment the server lets it go and never
  // listened on (a connection to it is refused, and a server that tries the
  // number finds it taken and takes another).
  void StopHoldingItsNumber() {
    if (m_pid <= 0) return;
    const std::string number = m_display.size() > 1 ? m_display.substr(1) : "";
    const int fd = number.empty() ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "/tmp/.X11-unix/X" + number;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ::kill(m_pid, SIGTERM);
    bool ended = false;
    while (fd >= 0) {
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        m_holder = fd;
        break;
      }
      // Taken by another server after this one ended: not held.
      if (errno != EADDRINUSE || ended) {
        ::close(fd);
        break;
      }
      ended = ::waitpid(m_pid, nullptr, WNOHANG) == m_pid;
      if (!ended) ::usleep(100);
    }
    if (!ended) ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& Display() const { return m_display; }
  // The server's process (to stop it for a while with SIGSTOP, a frozen
  // server), -1 once it ended.
  pid_t Pid() const { return m_pid; }

  // Dumps the whole screen; false when xwd failed.
  bool Capture(Screen* out) const {
    const std::string command = "/usr/bin/xwd -root -silent -display " + m_display;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    return ::pclose(pipe) == 0 && ParseXwd(bytes, out);
  }

 private:
  pid_t m_pid = -1;
  std::string m_display;
  int m_holder = -1;
};

// A server of that size shared by the cases of one test program that need no
// screen of their own (each Xvfb takes most of a processor-second to start):
// started at first use, stopped when the program ends.
inline const Server& SharedServer(int width, int height) {
  static std::map<std::pair<int, int>, std::unique_ptr<Server>> servers;
  std::unique_ptr<Server>& server = servers[{width, height}];
  if (!server) server = std::make_unique<Server>(width, height);
  return *server;
}

// Starts this test program again on the server's display with SDL's X11
// driver, running only the cases `filter` names (a GoogleTest filter), with
// `childVariable` set so that the parent's own cases skip in the child. With
// `noLeakCheck` the sanitizers' leak check is off in the child: SDL's X11
// video (and the desktop bus) keep blocks to the end of the process that no
// one frees. The child's process id; -1 when it could not be started.
inline pid_t StartChildCases(const Server& server, const char* childVariable, const char* filter, bool noLeakCheck) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::setenv("DISPLAY", server.Display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ::setenv(childVariable, "1", 1);
  if (noLeakCheck) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
  }
  const std::string filterArgument = std::string("--gtest_filter=") + filter;
  char* args[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(filterArgument.c_str()), nullptr};
  ::execv("/proc/self/exe", args);
  ::_exit(127);
}

// Waits for a child started above: its exit code, or -1 when it did not end
// by exiting.
inline int WaitForChildCases(pid_t child) {
  int status = 0;
  if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace xvfb
