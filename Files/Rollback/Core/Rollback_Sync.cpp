// The frame synchroniser, the game input record, the state checksum, the
// core's log and its assertion report.
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Rollback/Core/Rollback_Core.h"
#include "FileSystem/FileSystem_ProcessFolder.h"

namespace Rollback_Sync {
namespace {

RollbackReportHandler g_reportHandler = nullptr;

// The count is cut to 32 bits and wraps after about 49.7 days. Rollback_Log uses only the unsigned
// difference of two readings, which stays right across one wrap.
uint32_t MonotonicMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The two decided flags record that the environment was already asked, so each switch is read once
// and then kept until Rollback_ResetLog.
struct LogState {
  bool decided = false;
  bool on = false;
  bool fileDecided = false;
  bool toFile = false;
  FILE* file = nullptr;
  bool started = false;
  uint32_t start = 0;
  RollbackClock clock = MonotonicMilliseconds;
};
LogState g_log;

}  // namespace
}  // namespace Rollback_Sync

// ---------------------------------------------------------------------------
// Game input

void GameInput::Init(const uint8_t* from, int32_t newSize) {
  if (newSize == 0) Rollback_AssertFail("new_size", __FILE__, __LINE__);
  if (newSize < 0 || newSize > kGameInputMaxBytes) {
    Rollback_AssertFail("new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS", __FILE__, __LINE__);
  }
  // Frame -1 stands for no frame yet. All of bits is zeroed before the copy, so bytes past newSize
  // are zero. A bad size never gets here, because Rollback_AssertFail does not return.
  frame = -1;
  secondFrame = -1;
  size = newSize;
  std::memset(bits, 0, sizeof bits);
  if (from) std::memcpy(bits, from, static_cast<size_t>(newSize));
}

PlayerInputQueue::PlayerInputQueue(int32_t inputSize) { Init(-1, inputSize); }

void PlayerInputQueue::Init(int32_t queueId, int32_t inputSize) {
  id = queueId;
  firstFrame = true;
  for (int32_t& mark : frameMarks) mark = -1;
  counter = 0;
  prediction.Init(nullptr, inputSize);
  for (GameInput& input : inputs) {
    // Init sets only some members, so the memset first clears whatever else the record holds,
    // padding included.
    std::memset(&input, 0, sizeof input);
    input.Init(nullptr, inputSize);
  }
}

// Two running sums in the manner of Fletcher's checksum, over little-endian 16-bit words taken as
// signed. For the bytes 01 00, sum1 becomes 65536 and sum2 131071; folding gives 1 and 65536, and
// the last fold gives 0x00010001. With length 0 nothing is read and the result is 0xffffffff.
uint32_t FrameChecksum(const uint8_t* bytes, int32_t length) {
  int32_t sum1 = 65535;
  int32_t sum2 = 65535;
  int32_t words = length > 0 ? length / 2 : 0;
  const uint8_t* p = bytes;
  while (words > 0) {
    const int32_t block = words > 360 ? 360 : words;
    words -= block;
    for (int32_t i = 0; i < block; ++i, p += 2) {
      const auto word = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
      sum1 += word;
      sum2 += sum1;
    }
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  }
  // An odd last byte counts as a word of its own, unsigned, and is folded by the return
  // expression.
  if (length > 0 && (length & 1)) {
    sum1 += bytes[length - 1];
    sum2 += sum1;
  }
  const uint32_t high = ((static_cast<uint32_t>(sum2) >> 16) + (static_cast<uint32_t>(sum2) & 0xffff)) << 16;
  const uint32_t low = static_cast<uint32_t>((sum1 >> 16) + (sum1 & 0xffff));
  return high | low;
}

// ---------------------------------------------------------------------------
// Log and assertions

bool Env_GetFlag(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return false;
  // The whole text counts, however long it is.
  if (strcasecmp(value, "true") == 0) return true;
  const char* p = value;
  if (*p == '+' || *p == '-') ++p;
  // A digit must follow the optional sign at once, so " 1" and "yes" are false although strtoll
  // would skip the blank. "-2" and "12abc" are true, "0" is false.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  return std::strtoll(value, nullptr, 10) != 0;
}

void Rollback_SetLogClock(RollbackClock clock) {
  Rollback_Sync::g_log.clock = clock ? clock : Rollback_Sync::MonotonicMilliseconds;
}

// Closes the file and forgets the decisions and the start time, so the next message reads the
// environment again. The chosen clock survives.
void Rollback_ResetLog() {
  auto& log = Rollback_Sync::g_log;
  if (log.file) std::fclose(log.file);
  const RollbackClock clock = log.clock;
  log = Rollback_Sync::LogState{};
  log.clock = clock;
}

void Rollback_Log(const char* format, ...) {
  auto& log = Rollback_Sync::g_log;
  if (!log.decided) {
    log.decided = true;
    log.on = Env_GetFlag("rollback_log");
  }
  if (!log.on) return;
  if (!log.fileDecided) {
    log.fileDecided = true;
    log.toFile = Env_GetFlag("rollback_log_file");
  }
  // If the file can't be opened, the message goes to stdout and the next one tries again. Mode "w"
  // empties a file already made under this process id.
  if (log.toFile && !log.file) {
    char name[128];
    std::snprintf(name, sizeof name, "log-%d.log", static_cast<int>(getpid()));
    log.file = std::fopen(name, "w");
  }
  const uint32_t now = log.clock();
  // The first message sets time zero. One written 12345 ms later starts with "12.345 : ".
  if (!log.started) {
    log.started = true;
    log.start = now;
  }
  const uint32_t t = now - log.start;
  FILE* out = log.file ? log.file : stdout;
  std::fprintf(out, "%d.%03d : ", static_cast<int>(t / 1000), static_cast<int>(t % 1000));
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  // Flushed after each message, because Rollback_AssertFail ends with _Exit, which need not write
  // out buffered text.
  std::fflush(out);
}

void Rollback_SetReportHandler(RollbackReportHandler handler) { Rollback_Sync::g_reportHandler = handler; }

// Does not return, and callers rely on that instead of handling the error themselves. _Exit skips
// destructors and atexit handlers, so the process folders are removed by hand just before it. Text
// beyond 1023 characters is cut.
void Rollback_AssertFail(const char* expression, const char* file, int line) {
  char text[1024];
  std::snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", expression, file, line,
                static_cast<int>(getpid()));
  Rollback_Log("%s\n\n\n\n", text);
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  if (Rollback_Sync::g_reportHandler) Rollback_Sync::g_reportHandler("Rollback Assertion Failed", text);
  // A failed assertion is a failure: the process ends with a non-zero code.
  FileSystem_RemoveProcessFolders();
  std::_Exit(1);
}

// ---------------------------------------------------------------------------
// The frame synchroniser

Sync::~Sync() {
  // The ring owns the state and aux buffers, but the listener has to free them, so it must outlive
  // this object. Before Configure there is no listener and nothing to free.
  for (FrameSnapshot& slot : m_ring) {
    if (!m_listener) break;
    if (slot.state) m_listener->FreeBuffer(slot.state);
    if (slot.aux) m_listener->FreeBuffer(slot.aux);
    slot = FrameSnapshot{};
  }
}

// The unsigned remainder keeps the index inside the ring even for a negative frame such as -1.
int32_t Sync::SlotOf(int32_t frame) {
  return static_cast<int32_t>(static_cast<uint64_t>(static_cast<int64_t>(frame)) % kSyncRingSize);
}

void Sync::Configure(const SyncConfig& config) {
  m_config = config;
  m_listener = config.listener;
  m_frameCount = 0;
  m_queues.clear();
  for (int32_t i = 0; i < config.players; ++i) {
    // The 4 is just a starting size for the constructor; Init then sets the real one along with
    // the queue's id.
    m_queues.emplace_back(4);
    m_queues.back().Init(i, config.inputSize);
  }
}

// The counter moves first, so the snapshot carries the number of the frame about to run:
// completing frame 0 saves frame 1.
void Sync::CompleteFrame() {
  ++m_frameCount;
  SaveFrame();
}

// A slot is reused once kSyncRingSize further frames are saved, so its old buffers are freed and
// nulled before the listener fills it again.
void Sync::SaveFrame() {
  FrameSnapshot& slot = m_ring[SlotOf(m_frameCount)];
  if (slot.state) m_listener->FreeBuffer(slot.state);
  slot.state = nullptr;
  if (slot.aux) m_listener->FreeBuffer(slot.aux);
  slot.aux = nullptr;
  slot.frame = m_frameCount;
  m_listener->SaveState(&slot.state, &slot.stateSize, &slot.aux, &slot.auxSize);
  slot.checksum = FrameChecksum(slot.state, slot.stateSize);
  Rollback_Log("=== Saved frame info %d (size: %d  checksum: %08x).\n", slot.frame, slot.stateSize, slot.checksum);
  m_head = m_frameCount;
}

// The slot may by now hold another frame that shares its index, hence the check on the number.
// Afterwards both counters stand at the restored frame, and running on from there overwrites the
// later snapshots.
void Sync::RestoreFrame(int32_t frame) {
  FrameSnapshot* state = &m_ring[SlotOf(frame)];
  if (state->frame != frame) Rollback_AssertFail("state->frame == frame", __FILE__, __LINE__);
  Rollback_Log("=== Loading frame info %d (size: %d  checksum: %08x).\n", state->frame, state->stateSize,
               state->checksum);
  if (!state->state || !state->stateSize) {
    Rollback_AssertFail("state->state && state->stateSize", __FILE__, __LINE__);
  }
  m_listener->LoadState(state->state, state->stateSize, state->aux, state->auxSize);
  m_frameCount = m_head = state->frame;
}

FrameSnapshot& Sync::CurrentSavedFrame() { return m_ring[SlotOf(m_head)]; }
