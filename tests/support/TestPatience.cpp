#include "support/TestPatience.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "MemoryManager/MemoryManager.h"

namespace testpatience {
namespace {

// Taken as the program starts (the support objects' static set-up runs before
// main).
const Clock::time_point g_programStart = Clock::now();

}  // namespace

Clock::time_point ProgramStart() { return g_programStart; }

std::chrono::seconds Limit() {
  const char* text = std::getenv("CORVID_TEST_TIMEOUT");
  if (!text || !*text) return kDefaultLimit;
  char* end = nullptr;
  errno = 0;
  const long seconds = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || seconds <= 0) return kDefaultLimit;
  return std::chrono::seconds(seconds);
}

Clock::time_point Deadline() {
  const std::chrono::seconds limit = Limit();
  // A limit no longer than the margin leaves half of itself to wait.
  const std::chrono::seconds wait = limit > 2 * kMargin ? limit - kMargin : limit / 2;
  return g_programStart + wait;
}

bool Expired() { return Clock::now() >= Deadline(); }

int SecondsLeft() {
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(Deadline() - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int MillisecondsLeft() {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline() - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool ShortRuns() {
  if (MemoryManager_UnderAddressSanitizer()) return true;
  const char* text = std::getenv("CORVID_TEST_SHORT");
  return text && std::strcmp(text, "1") == 0;
}

}  // namespace testpatience
