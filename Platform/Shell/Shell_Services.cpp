// The outside services asked at start-up (see Shell_Services.h): parsing the
// addresses the environment gives, a bounded connection and first exchange
// on each, and the environment changed for the services left out.
#include "Shell/Shell_Services.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Where a service listens.
struct Endpoint {
  bool local = true;     // a Unix socket: `path`; else TCP: `host`, `port`
  bool abstract = false;  // a Unix socket in the abstract namespace
  std::string path, host, port;
};

// What a service said to the first exchange.
enum class Answer { None, Protocol, Other, Unreachable };

int64_t NowMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out.
bool WaitFor(int fd, short events, int64_t deadline) {
  for (;;) {
    const int64_t left = deadline - NowMilliseconds();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// A non-blocking connection to `e`, or -1 when nothing takes it by the
// deadline (a listening socket whose queue is full counts as not taking it).
int Connect(const Endpoint& e, int64_t deadline) {
  if (e.local) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t room = sizeof address.sun_path - (e.abstract ? 1 : 0);
    if (e.path.empty() || e.path.size() >= room) return -1;
    std::memcpy(address.sun_path + (e.abstract ? 1 : 0), e.path.data(), e.path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (e.abstract ? 1 : 0) +
                                                    e.path.size() + (e.abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
    ::close(fd);
    return -1;
  }
  // Names are looked up only when numeric: a name service that never answers
  // would be one more wait (the library looks the name up itself).
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string host = e.host == "localhost" || e.host.empty() ? "127.0.0.1" : e.host;
  if (::getaddrinfo(host.c_str(), e.port.c_str(), &hints, &found) != 0 || !found) return -2;
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int result = fd < 0 ? -1 : ::connect(fd, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  if (result != 0 && errno == EINPROGRESS && WaitFor(fd, POLLOUT, deadline)) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) result = 0;
  }
  if (result == 0) return fd;
  ::close(fd);
  return -1;
}

bool SendAll(int fd, const void* bytes, size_t size, int64_t deadline) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::send(fd, at, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      at += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!WaitFor(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// A bus's first exchange: the EXTERNAL authentication with this user's id.
// A bus answers with a line: "OK <guid>" or "REJECTED <mechanisms>" (the
// library then goes on, or gives up, at once). Anything else is not a bus.
Answer AskBus(const Endpoint& e, int64_t deadline) {
  const int fd = Connect(e, deadline);
  if (fd < 0) return Answer::Unreachable;
  const std::string uid = std::to_string(::getuid());
  std::string request(1, '\0');
  request += "AUTH EXTERNAL ";
  static const char kHex[] = "0123456789abcdef";
  for (const char c : uid) request += {kHex[(c >> 4) & 15], kHex[c & 15]};
  request += "\r\n";
  Answer answer = Answer::None;
  if (SendAll(fd, request.data(), request.size(), deadline)) {
    std::string line;
    while (answer == Answer::None && WaitFor(fd, POLLIN, deadline)) {
      char chunk[256];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        answer = Answer::Other;  // closed: the library fails at once too
        break;
      }
      line.append(chunk, static_cast<size_t>(n));
      const size_t end = line.find("\r\n");
      if (end != std::string::npos) {
        const std::string first = line.substr(0, end);
        answer = first.rfind("OK ", 0) == 0 || first.rfind("REJECTED", 0) == 0 ? Answer::Protocol : Answer::Other;
      } else if (line.size() > 4096) {
        answer = Answer::Other;
      }
    }
  }
  ::close(fd);
  return answer;
}

// The sound server's first exchange: an authentication request with an
// empty cookie. The server answers it (a reply, or an error when it wants
// another cookie) or closes the connection; either way the library is not
// held.
Answer AskSoundServer(const Endpoint& e, int64_t deadline) {
  const int fd = Connect(e, deadline);
  if (fd < 0) return Answer::Unreachable;
  std::vector<uint8_t> payload;
  auto u32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(static_cast<uint8_t>(v >> shift));
  };
  payload.push_back('L');
  u32(8);  // the authentication command
  payload.push_back('L');
  u32(1);  // its tag
  payload.push_back('L');
  u32(32);  // the protocol version
  payload.push_back('x');
  u32(256);
  payload.insert(payload.end(), 256, 0);  // the cookie
  std::vector<uint8_t> packet;
  std::swap(packet, payload);
  u32(static_cast<uint32_t>(packet.size()));  // the descriptor: length, channel (control), offset, flags
  u32(0xFFFFFFFFu);
  u32(0);
  u32(0);
  u32(0);
  payload.insert(payload.end(), packet.begin(), packet.end());
  Answer answer = Answer::None;
  if (SendAll(fd, payload.data(), payload.size(), deadline) && WaitFor(fd, POLLIN, deadline)) answer = Answer::Protocol;
  ::close(fd);
  return answer;
}

// "%xx" escapes of a bus address's values.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One entry of a bus address ("unix:path=/run/bus,guid=..."); nothing for
// a kind reached otherwise than by a socket (left to the library).
std::optional<Endpoint> BusEndpoint(const std::string& entry) {
  const size_t colon = entry.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string kind = entry.substr(0, colon);
  std::string path, abstract, host, port;
  size_t at = colon + 1;
  while (at <= entry.size()) {
    const size_t comma = std::min(entry.find(',', at), entry.size());
    const std::string pair = entry.substr(at, comma - at);
    const size_t equals = pair.find('=');
    if (equals != std::string::npos) {
      const std::string key = pair.substr(0, equals), value = Unescape(pair.substr(equals + 1));
      if (key == "path") path = value;
      if (key == "abstract") abstract = value;
      if (key == "host") host = value;
      if (key == "port") port = value;
    }
    at = comma + 1;
  }
  Endpoint e;
  if (kind == "unix" && !path.empty()) {
    e.path = path;
  } else if (kind == "unix" && !abstract.empty()) {
    e.path = abstract;
    e.abstract = true;
  } else if (kind == "tcp" && !port.empty()) {
    e.local = false;
    e.host = host;
    e.port = port;
  } else {
    return std::nullopt;
  }
  return e;
}

std::vector<std::string> Split(const std::string& text, const char* separators) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find_first_of(separators, at), text.size());
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// One entry of the sound server's list ("unix:/run/pulse/native",
// "/run/pulse/native", "tcp:host:4713", "{machine}unix:...").
std::optional<Endpoint> SoundEndpoint(std::string entry) {
  if (!entry.empty() && entry[0] == '{') {
    const size_t close = entry.find('}');
    if (close == std::string::npos) return std::nullopt;
    entry = entry.substr(close + 1);
  }
  Endpoint e;
  if (entry.rfind("unix:", 0) == 0) {
    e.path = entry.substr(5);
    return e;
  }
  if (!entry.empty() && entry[0] == '/') {
    e.path = entry;
    return e;
  }
  for (const char* prefix : {"tcp6:", "tcp4:", "tcp:"}) {
    if (entry.rfind(prefix, 0) == 0) {
      entry = entry.substr(std::strlen(prefix));
      break;
    }
  }
  e.local = false;
  e.port = "4713";
  if (!entry.empty() && entry[0] == '[') {
    const size_t close = entry.find(']');
    if (close == std::string::npos) return std::nullopt;
    e.host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') e.port = entry.substr(close + 2);
  } else {
    const size_t colon = entry.find(':');
    e.host = entry.substr(0, colon);
    if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) e.port = entry.substr(colon + 1);
    else if (colon != std::string::npos) e.host = entry;  // a bare IPv6 address
  }
  return e;
}

// A service: the variable naming it, the entries to try in order, and the
// outcome.
struct Service {
  const char* what;      // as the line names it
  const char* variable;  // the environment variable that names it
  bool bus = true;
  std::vector<std::string> entries;  // the variable's entries, or the usual sockets
  bool named = false;                // the variable named it (else the usual sockets)
  // The outcome: whether the entry the library would take was reached and
  // kept silent (None) or answered something other than its protocol (Other).
  bool leftOut = false;
  Answer outcome = Answer::Protocol;

  void Ask(int64_t deadline) {
    for (const std::string& entry : entries) {
      const std::optional<Endpoint> e = bus ? BusEndpoint(entry) : SoundEndpoint(entry);
      if (!e) return;  // the library's own way: left to it
      const Answer a = bus ? AskBus(*e, deadline) : AskSoundServer(*e, deadline);
      if (a == Answer::Protocol) return;
      if (a != Answer::Unreachable) {
        // The library would take this one and wait on it.
        leftOut = true;
        outcome = a;
        return;
      }
    }
  }
};

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::vector<std::string> Shell_LeaveOutSilentServices() {
  std::vector<Service> services;
  const std::string session = Variable("DBUS_SESSION_BUS_ADDRESS");
  if (session.empty()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  } else {
    services.push_back({"The session bus", "DBUS_SESSION_BUS_ADDRESS", true, Split(session, ";"), true});
  }
  const std::string system = Variable("DBUS_SYSTEM_BUS_ADDRESS");
  services.push_back({"The system bus", "DBUS_SYSTEM_BUS_ADDRESS", true,
                      Split(system.empty() ? "unix:path=/var/run/dbus/system_bus_socket" : system, ";"),
                      !system.empty()});
  const std::string ibus = Variable("IBUS_ADDRESS");
  if (!ibus.empty()) services.push_back({"The input method's bus", "IBUS_ADDRESS", true, Split(ibus, ";"), true});
  const std::string pulse = Variable("PULSE_SERVER");
  if (!pulse.empty()) {
    services.push_back({"The sound server", "PULSE_SERVER", false, Split(pulse, " \t"), true});
  } else {
    std::vector<std::string> usual;
    const std::string runtime = Variable("PULSE_RUNTIME_PATH"), xdg = Variable("XDG_RUNTIME_DIR");
    if (!runtime.empty()) usual.push_back("unix:" + runtime + "/native");
    else if (!xdg.empty()) usual.push_back("unix:" + xdg + "/pulse/native");
    usual.push_back("unix:/var/run/pulse/native");
    services.push_back({"The sound server", "PULSE_SERVER", false, usual, false});
  }

  // Side by side: the bound is the longest wait, not their sum.
  const int64_t deadline = NowMilliseconds() + kServiceAnswerMilliseconds;
  std::vector<std::thread> askers;
  for (Service& s : services) {
    try {
      askers.emplace_back([&s, deadline] { s.Ask(deadline); });
    } catch (const std::system_error&) {
      s.Ask(deadline);
    }
  }
  for (std::thread& t : askers) t.join();

  std::vector<std::string> lines;
  for (const Service& s : services) {
    if (s.leftOut) {
      const std::string named = s.named ? std::string(" (") + s.variable + "=" + Variable(s.variable) + ")"
                                        : std::string(" (its usual socket)");
      const std::string what = s.outcome == Answer::None ? " did not answer within " +
                                                               std::to_string(kServiceAnswerMilliseconds) + " ms"
                                                         : std::string(" answered in a way its library does not speak");
      lines.push_back(std::string(s.what) + named + what + ": the game goes on without it");
      // An address nothing stands behind: the library finds no service there
      // at once, and does not look for the usual one instead.
      ::setenv(s.variable, s.bus ? "disabled:" : "unix:/nonexistent/corvid-no-sound-server", 1);
    }
  }
  return lines;
}
