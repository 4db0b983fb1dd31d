// The game's own connections lost (a script's WebSocket client whose server
// closed or failed it, a script's socket dropped for not reading) and the
// sends refused on lost ones, told on the console (see Network_Socket.h):
// each with its own line, until more than kServerFloodNewcomers come within
// a second; then an episode begins, told once, in which each is counted
// instead, and which ends, told with its counts, once kServerFloodQuiet has
// passed without such a second, or with the game. A crowd of connections
// that go together (servers that stopped reading, a link gone) costs the
// console a few lines, not one a connection and one a send.
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "Base/Base_Console.h"
#include "Network/Network_Socket.h"

#include "Network/Network_SocketInternal.h"

using namespace network_socket;

namespace network_losses {
namespace {

struct LossWatch {
  std::mutex lock;
  int64_t windowStart = 0;  // the current second's start, and what came in it
  int32_t window = 0;
  int64_t lastBusy = 0;  // the last loss past kServerFloodNewcomers in its second
  bool active = false;
  int64_t since = 0;
  uint64_t counts[NetworkLoss_Kinds] = {};
} s_watch;

// A line of the watch: with the pass's drop lines when the thread has a pass
// open, else at once.
void Tell(const char* line) { sockTell("%s", line); }

// Under the lock: ends the episode, telling its counts.
void EndEpisode(int64_t now) {
  s_watch.active = false;
  char line[kConsoleLineMax];
  std::snprintf(line, sizeof line,
                "Sockets: the flood of lost connections is over after %.1f s: %llu lost, %llu dropped for not "
                "reading, %llu sends refused on lost connections\n",
                double(now - s_watch.since) / 1e6, (unsigned long long)s_watch.counts[NetworkLoss_Lost],
                (unsigned long long)s_watch.counts[NetworkLoss_Dropped],
                (unsigned long long)s_watch.counts[NetworkLoss_SentToClosed]);
  Tell(line);
}

}  // namespace
}  // namespace network_losses

using namespace network_losses;

void Network_NoteLoss(NetworkLoss what, const char* format, ...) {
  std::lock_guard<std::mutex> hold(s_watch.lock);
  const int64_t now = sockNowUs();
  if (now - s_watch.windowStart >= kServerFloodWindow) {
    s_watch.windowStart = now;
    s_watch.window = 0;
  }
  if (s_watch.active && now - s_watch.lastBusy >= kServerFloodQuiet) EndEpisode(now);
  if (++s_watch.window > kServerFloodNewcomers) {
    s_watch.lastBusy = now;
    if (!s_watch.active) {
      s_watch.active = true;
      s_watch.since = now;
      for (uint64_t& n : s_watch.counts) n = 0;
      char line[kConsoleLineMax];
      std::snprintf(line, sizeof line,
                    "Sockets: a flood of lost connections (more than %d lost, or sends refused on lost ones, in a "
                    "second); each one is counted until it ends\n",
                    int(kServerFloodNewcomers));
      Tell(line);
    }
  }
  if (s_watch.active) {
    ++s_watch.counts[what];
    return;
  }
  char line[kConsoleLineMax];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) Tell(line);
}

void Network_WatchLosses(bool end) {
  std::lock_guard<std::mutex> hold(s_watch.lock);
  if (!s_watch.active) return;
  const int64_t now = sockNowUs();
  if (end || now - s_watch.lastBusy >= kServerFloodQuiet) EndEpisode(now);
}

bool Network_InLossEpisode() {
  std::lock_guard<std::mutex> hold(s_watch.lock);
  return s_watch.active;
}
