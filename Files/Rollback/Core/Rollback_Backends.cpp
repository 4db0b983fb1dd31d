// The session handle and the two backends: one local player, and the sync
// test that simulates every frame twice and compares the states.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "MemoryManager/MemoryManager.h"
#include "Rollback/Core/Rollback_Core.h"

namespace Rollback_Backends {
namespace {

// Runs a session through one of two backends owned by a SessionHandle, whose functions answer
// NoBackend while none is installed. Poll raises the running event once the start conditions hold,
// and local input is refused until then. In each frame submitted input is ORed together,
// ReadFrameInputs hands it out and CompleteFrame clears it. The sync test also checkpoints each
// completed frame, restores the last verified one, has the listener run the frame again with the
// same inputs, and compares checksums.
void RaiseRunning(SessionListener* listener) {
  SessionEvent event{};
  event.code = kEventRunning;
  listener->OnEvent(&event);
}

// A chat text keeps at most 127 characters, so its data always ends in a NUL.
void RaiseChat(SessionListener* listener, const char* text, int32_t target) {
  SessionEvent event{};
  event.code = kEventChat;
  event.player = 0;
  event.value = target;
  if (text) {
    // The event starts zeroed, so a null text arrives as an empty string, and a longer text is cut
    // at 127 characters.
    const size_t n = strnlen(text, static_cast<size_t>(kChatTextMax));
    std::memcpy(event.data, text, n);
    event.data[n] = 0;
  }
  listener->OnEvent(&event);
}

// Copies without a bounds check of its own: callers must first reject sizes above
// kSessionEventDataBytes. The size travels in value.
void RaisePrefs(SessionListener* listener, int32_t player, const uint8_t* bytes, uint32_t size) {
  SessionEvent event{};
  event.code = kEventPlayerPrefs;
  event.player = player;
  event.value = static_cast<int32_t>(size);
  if (bytes && size) std::memcpy(event.data, bytes, size);
  listener->OnEvent(&event);
}

}  // namespace
}  // namespace Rollback_Backends

using Rollback_Backends::RaiseChat;
using Rollback_Backends::RaisePrefs;
using Rollback_Backends::RaiseRunning;

// ---------------------------------------------------------------------------
// One local player

SinglePlayerBackend::SinglePlayerBackend(SessionListener* listener, bool manualStart, bool usePlayerPrefs)
    : m_listener(listener), m_manualStart(manualStart), m_usePlayerPrefs(usePlayerPrefs) {}

BackendResult SinglePlayerBackend::Poll() {
  // Starts by itself only when neither manual start nor player prefs were asked for; otherwise it
  // waits for StartGame. m_running is still false during the event, so input submitted from inside
  // OnEvent gets NotStarted.
  if (!m_running && ((!m_manualStart && !m_usePlayerPrefs) || m_startRequested)) {
    RaiseRunning(m_listener);
    m_running = true;
  }
  return BackendResult::Success;
}

BackendResult SinglePlayerBackend::RegisterPlayer(const BackendPlayer& player, int32_t* handle) {
  // The one player is number 1 and gets handle 0, the only handle SubmitLocalInput accepts.
  if (player.player != 1) return BackendResult::BadPlayer;
  *handle = 0;
  return BackendResult::Success;
}

BackendResult SinglePlayerBackend::SubmitLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) {
  if (!m_running) return BackendResult::NotStarted;
  if (handle != 0) return BackendResult::BadPlayer;
  const int32_t n = std::clamp(size, 0, kGameInputMaxBytes);
  // ORed, not assigned, so several submissions in one frame add up: 0x01 then 0x04 gives 0x05. A
  // bit can't be taken back before CompleteFrame.
  for (int32_t i = 0; i < n; ++i) m_input.bits[i] |= bytes[i];
  return BackendResult::Success;
}

BackendResult SinglePlayerBackend::ReadFrameInputs(uint8_t* destination, int32_t size, int32_t* disconnectFlags) {
  // Reading does not consume the input, so a second read in the same frame gives the same bytes.
  std::memcpy(destination, m_input.bits, static_cast<size_t>(std::clamp(size, 0, kGameInputMaxBytes)));
  *disconnectFlags = 0;
  return BackendResult::Success;
}

BackendResult SinglePlayerBackend::CompleteFrame() {
  // m_frame starts at -1, so the first completed frame is 0.
  ++m_frame;
  std::memset(m_input.bits, 0, sizeof m_input.bits);
  return BackendResult::Success;
}

BackendResult SinglePlayerBackend::StartGame() {
  // With player prefs in use, an accepted SetPlayerPrefs has to come first. The request only takes
  // effect at the next Poll.
  if (m_usePlayerPrefs && !m_prefsSet) return BackendResult::WrongState;
  m_startRequested = true;
  return BackendResult::Success;
}

BackendResult SinglePlayerBackend::SendChat(const char* text, int32_t target) {
  RaiseChat(m_listener, text, target);
  return BackendResult::Success;
}

BackendResult SinglePlayerBackend::SetPlayerPrefs(const uint8_t* bytes, uint32_t size) {
  // Prefs are taken only before the game runs.
  if (!m_usePlayerPrefs || m_running) return BackendResult::WrongState;
  if (size > kSessionEventDataBytes) return BackendResult::DataTooLarge;
  RaisePrefs(m_listener, 0, bytes, size);
  m_prefsSet = true;
  return BackendResult::Success;
}

// ---------------------------------------------------------------------------
// The sync test

SyncTestBackend::SyncTestBackend(SessionListener* listener, const char* /*gameName*/, int32_t players,
                                 int32_t inputSize, bool manualStart, bool usePlayerPrefs)
    : m_listener(listener),
      m_players(std::max(players, 0)),
      m_inputSize(std::clamp(inputSize, 0, kGameInputMaxBytes)),
      m_manualStart(manualStart),
      m_usePlayerPrefs(usePlayerPrefs),
      m_current(static_cast<size_t>(m_players), GameInput{}),
      m_last(static_cast<size_t>(m_players), GameInput{}) {
  SyncConfig config;
  config.listener = listener;
  config.predictionFrames = 8;
  m_sync.Configure(config);
  // One entry per player from the start, so ReadFrameInputs can index a copy of it just as it does
  // m_current.
  m_checkpoint.inputs.assign(static_cast<size_t>(m_players), GameInput{});
}

SyncTestBackend::~SyncTestBackend() { MemoryManager_Free(m_checkpoint.state); }

int32_t SyncTestBackend::NextRandom() {
  // The Microsoft C library's rand step, with results from 0 to 32767. Seed 1 gives state 2745024,
  // and shifted right by 16 that is 41.
  m_randomState = m_randomState * 214013u + 2531011u;
  return static_cast<int32_t>((m_randomState >> 16) & 0x7fff);
}

BackendResult SyncTestBackend::Poll() {
  // Same start rule as the single-player backend: automatic unless manual start or prefs hold it
  // back until StartGame.
  if (!m_running && ((!m_manualStart && !m_usePlayerPrefs) || m_startRequested)) {
    RaiseRunning(m_listener);
    m_running = true;
  }
  return BackendResult::Success;
}

BackendResult SyncTestBackend::RegisterPlayer(const BackendPlayer& player, int32_t* handle) {
  // Players count from 1 and handles from 0, so player 2 gets handle 1, which indexes m_current.
  if (player.player < 1 || player.player > m_players) return BackendResult::BadPlayer;
  *handle = player.player - 1;
  return BackendResult::Success;
}

BackendResult SyncTestBackend::SubmitLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) {
  if (!m_running) return BackendResult::NotStarted;
  if (handle < 0 || handle >= m_players) return BackendResult::BadPlayer;
  const int32_t n = std::clamp(size, 0, kGameInputMaxBytes);
  for (int32_t i = 0; i < n; ++i) m_current[static_cast<size_t>(handle)].bits[i] |= bytes[i];
  return BackendResult::Success;
}

BackendResult SyncTestBackend::ReadFrameInputs(uint8_t* destination, int32_t size, int32_t* disconnectFlags) {
  // A rerun must see exactly the inputs of the first run; otherwise the checksums could differ
  // though the game is deterministic.
  const std::vector<GameInput>* source = &m_checkpoint.inputs;
  if (!m_rollingBack) {
    // CompleteFrame saves only from frame 1 on, so frame 0 is saved here, before it is simulated.
    if (m_sync.FrameCount() == 0) m_sync.SaveFrame();
    if (m_randomInput && m_players >= 2) {
      // Handle 0 keeps its submitted input, while the others are overwritten. All 30 bytes are
      // drawn whatever m_inputSize is, so each player uses 30 generator steps per read.
      for (int32_t p = 1; p < m_players; ++p) {
        for (uint8_t& b : m_current[static_cast<size_t>(p)].bits) b = static_cast<uint8_t>(NextRandom() & 0xff);
      }
    }
    source = &m_current;
  }
  // Remembers what was really handed out, random bytes included; CompleteFrame stores it as the
  // checkpoint's inputs.
  m_last = *source;
  // Within the caller's buffer: players x input size bytes at most.
  const int32_t room = std::max(size, 0);
  for (int32_t p = 0; p < m_players; ++p) {
    const int32_t at = p * m_inputSize;
    // With 4 bytes per player and a size of 6, player 0 gets 4 bytes and player 1, at offset 4,
    // only the 2 that fit.
    const int32_t n = std::min(m_inputSize, room - at);
    if (n <= 0) break;
    std::memcpy(destination + at, m_last[static_cast<size_t>(p)].bits, static_cast<size_t>(n));
  }
  *disconnectFlags = 0;
  return BackendResult::Success;
}

BackendResult SyncTestBackend::CompleteFrame() {
  // Taken before the count moves on: this is the number of the frame just simulated, which the
  // room change test below needs.
  const int32_t previous = m_sync.FrameCount();
  m_sync.CompleteFrame();
  for (GameInput& input : m_current) std::memset(input.bits, 0, sizeof input.bits);
  // The nested call made while the listener reruns the frame ends here, with the frame advanced
  // and saved. Going on would overwrite the checkpoint and start another rerun; the outer call
  // does the comparing.
  if (m_rollingBack) return BackendResult::Success;

  const int32_t frame = m_sync.FrameCount();
  const FrameSnapshot& saved = m_sync.CurrentSavedFrame();
  m_checkpoint.frame = frame;
  m_checkpoint.inputs = m_last;
  // The checkpoint owns a copy of the state because the rerun saves the same frame number again.
  // The pointer is nulled after the free, so it stays null when the saved state is empty.
  MemoryManager_Free(m_checkpoint.state);
  m_checkpoint.state = nullptr;
  m_checkpoint.size = saved.stateSize;
  if (saved.stateSize > 0 && saved.state) {
    m_checkpoint.state = static_cast<uint8_t*>(
        MemoryManager_Alloc(static_cast<size_t>(saved.stateSize), __FILE__, __LINE__, false));
    std::memcpy(m_checkpoint.state, saved.state, static_cast<size_t>(saved.stateSize));
  }
  m_checkpoint.checksum = saved.checksum;

  // The frame of a room change and the one after it are not simulated again.
  if (previous == m_syncFrame || previous == m_syncFrame + 1) {
    m_lastVerified = frame;
    return BackendResult::Success;
  }
  if (frame <= m_lastVerified) return BackendResult::Success;

  // With frame 13 and m_lastVerified 12, state 12 is loaded and one frame is run, which should
  // bring the count back to 13. m_rollingBack must be set before AdvanceFrame, since it selects
  // the checkpoint inputs and ends the nested CompleteFrame early.
  m_sync.RestoreFrame(m_lastVerified);
  m_rollingBack = true;
  m_listener->AdvanceFrame();

  // Differs when the listener's AdvanceFrame did not complete exactly one frame. It is only
  // reported, and the checksum comparison still follows.
  if (m_checkpoint.frame != m_sync.FrameCount()) {
    std::fprintf(stderr, "Frame number %d does not match saved frame number %d\n", m_sync.FrameCount(),
                 m_checkpoint.frame);
    std::fflush(stderr);
  }
  const FrameSnapshot& again = m_sync.CurrentSavedFrame();
  // A mismatch means the same inputs from the restored state led to a different result. Both
  // states go to the listener for logging and comparison, and the session carries on.
  if (m_checkpoint.checksum != again.checksum) {
    m_listener->LogState("state-original.log", m_checkpoint.state, m_checkpoint.size);
    m_listener->LogState("state-rollback.log", again.state, again.stateSize);
    m_listener->CompareStates(m_checkpoint.state, m_checkpoint.size, again.state, again.stateSize);
    std::fprintf(stderr, "Checksum for frame %d does not match saved (%d != %d)\n", frame,
                 static_cast<int32_t>(again.checksum), static_cast<int32_t>(m_checkpoint.checksum));
    std::fflush(stderr);
  }
  // Counted as verified even after a mismatch, so one bad frame is reported once and the next
  // check starts from the rerun's state.
  m_lastVerified = frame;
  m_rollingBack = false;
  return BackendResult::Success;
}

BackendResult SyncTestBackend::UseRandomInput(bool on) {
  m_randomInput = on;
  return BackendResult::Success;
}

BackendResult SyncTestBackend::SyncOnFrame(int32_t /*flag*/) {
  // Records the current count; CompleteFrame then leaves out the rerun for the step from this
  // count and the one after it.
  m_syncFrame = m_sync.FrameCount();
  return BackendResult::Success;
}

BackendResult SyncTestBackend::StartGame() {
  // One accepted prefs call is enough, whichever player it was for.
  if (m_usePlayerPrefs && !m_prefsSet) return BackendResult::WrongState;
  m_startRequested = true;
  return BackendResult::Success;
}

BackendResult SyncTestBackend::SendChat(const char* text, int32_t target) {
  RaiseChat(m_listener, text, target);
  return BackendResult::Success;
}

BackendResult SyncTestBackend::SetDefaultPlayerPrefs(const uint8_t* bytes, uint32_t size, int32_t player) {
  if (!m_usePlayerPrefs || m_running) return BackendResult::WrongState;
  if (size > kSessionEventDataBytes) return BackendResult::DataTooLarge;
  // Must stay behind the size check above, as the event's data block is fixed at 800 bytes.
  RaisePrefs(m_listener, player, bytes, size);
  m_prefsSet = true;
  return BackendResult::Success;
}

BackendResult SyncTestBackend::SetPlayerPrefs(const uint8_t* bytes, uint32_t size) {
  return SetDefaultPlayerPrefs(bytes, size, 0);
}

int32_t SyncTestBackend::CurrentFrame() {
  const int32_t frame = m_rollingBack ? m_sync.FrameCount() : m_sync.FrameCount() - 1;
  // Keeps the result at 0 before any frame is complete, when the count less one would be -1.
  return std::max(frame, 0);
}

// ---------------------------------------------------------------------------
// The session handle

void SessionHandle_Init(SessionHandle* handle) { *handle = SessionHandle{}; }

void SessionHandle_Free(SessionHandle* handle) {
  delete handle->backend;
  // Nulled so that later calls answer NoBackend and a second free deletes nothing.
  handle->backend = nullptr;
}

namespace Rollback_Backends {
namespace {
// Takes ownership of backend. The new one is stored before the old is deleted, so the handle never
// points at a destroyed object.
BackendResult Install(SessionHandle* handle, Backend* backend) {
  Backend* old = handle->backend;
  handle->backend = backend;
  delete old;
  return BackendResult::Success;
}
}  // namespace
}  // namespace Rollback_Backends

// The listener is kept as a plain pointer and never deleted here, so it must outlive the backend.
// A backend already in the handle is replaced and deleted.
BackendResult SessionHandle_StartSinglePlayer(SessionHandle* handle, SessionListener* listener, bool manualStart,
                                              bool usePlayerPrefs) {
  return Rollback_Backends::Install(handle, new SinglePlayerBackend(listener, manualStart, usePlayerPrefs));
}

BackendResult SessionHandle_StartSyncTest(SessionHandle* handle, SessionListener* listener, const char* gameName,
                                          int32_t players, int32_t inputSize, bool manualStart, bool usePlayerPrefs) {
  return Rollback_Backends::Install(
      handle, new SyncTestBackend(listener, gameName, players, inputSize, manualStart, usePlayerPrefs));
}

BackendResult SessionHandle_Poll(SessionHandle* handle) {
  if (!handle->backend) return BackendResult::NoBackend;
  const BackendResult result = handle->backend->Poll();
  // Runs after every poll, whatever the result. The base class version leaves the handle's
  // statistics untouched.
  handle->backend->FillStatistics(handle->statistics);
  return result;
}

// Expands to a whole return statement, so it suits only functions returning BackendResult. The
// call's arguments are not evaluated when there is no backend.
#define CORVID_FORWARD(call) return handle->backend ? handle->backend->call : BackendResult::NoBackend

BackendResult SessionHandle_RegisterPlayer(SessionHandle* handle, const BackendPlayer& player, int32_t* playerHandle) {
  CORVID_FORWARD(RegisterPlayer(player, playerHandle));
}
BackendResult SessionHandle_SubmitLocalInput(SessionHandle* handle, int32_t player, const uint8_t* bytes,
                                             int32_t size) {
  CORVID_FORWARD(SubmitLocalInput(player, bytes, size));
}
BackendResult SessionHandle_ReadFrameInputs(SessionHandle* handle, uint8_t* destination, int32_t size,
                                            int32_t* disconnectFlags) {
  CORVID_FORWARD(ReadFrameInputs(destination, size, disconnectFlags));
}
BackendResult SessionHandle_CompleteFrame(SessionHandle* handle) { CORVID_FORWARD(CompleteFrame()); }
int32_t SessionHandle_CurrentFrame(SessionHandle* handle) {
  // Written out because it returns a frame number; -1 stands for no backend.
  return handle->backend ? handle->backend->CurrentFrame() : -1;
}
// Neither backend here overrides this, so both answer NotSupported; the same goes for the extra
// network latency.
BackendResult SessionHandle_SetInputFrameDelay(SessionHandle* handle, int32_t frames) {
  CORVID_FORWARD(SetInputFrameDelay(frames));
}
BackendResult SessionHandle_SetExtraNetworkLatency(SessionHandle* handle, int32_t value) {
  CORVID_FORWARD(SetExtraNetworkLatency(value));
}
// Only the sync test takes this; the single-player backend answers NotSupported.
BackendResult SessionHandle_UseRandomInput(SessionHandle* handle, bool on) { CORVID_FORWARD(UseRandomInput(on)); }
// The single-player backend accepts this and does nothing, so callers need not know which backend
// is running.
BackendResult SessionHandle_SyncOnFrame(SessionHandle* handle, int32_t flag) { CORVID_FORWARD(SyncOnFrame(flag)); }
BackendResult SessionHandle_StartGame(SessionHandle* handle) { CORVID_FORWARD(StartGame()); }
BackendResult SessionHandle_SetPlayerPrefs(SessionHandle* handle, const uint8_t* bytes, uint32_t size) {
  CORVID_FORWARD(SetPlayerPrefs(bytes, size));
}
// Supported by the sync test only, where SetPlayerPrefs is the same call for player 0.
BackendResult SessionHandle_SetDefaultPlayerPrefs(SessionHandle* handle, const uint8_t* bytes, uint32_t size,
                                                  int32_t player) {
  CORVID_FORWARD(SetDefaultPlayerPrefs(bytes, size, player));
}

#undef CORVID_FORWARD
