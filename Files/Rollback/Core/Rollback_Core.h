// The rollback core: the backend interface a session is driven through, the
// session handle, the single-player and sync-test backends, the frame
// synchroniser with its ring of saved states, the fixed game input record,
// the core's log and its assertion report.
//
// The core knows nothing of the engine: it reaches the game only through a
// SessionListener (save, load and free state blocks, run one frame, log and
// compare two states, receive session events). Everything runs on the main
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------
// Results and events

enum class BackendResult : int32_t {
  Success = 0,
  NoBackend = 1,
  BadPlayer = 3,
  NotSupported = 5,
  NotStarted = 6,
  WrongState = 11,
  DataTooLarge = 14,
};

constexpr int32_t kSessionEventDataBytes = 800;
constexpr int32_t kEventRunning = 1003;
constexpr int32_t kEventChat = 1013;
constexpr int32_t kEventPlayerPrefs = 1014;
// Chat texts keep at most this many characters and their NUL.
constexpr int32_t kChatTextMax = 127;

struct SessionEvent {
  int32_t code;
  int32_t player;
  int32_t value;
  uint8_t data[kSessionEventDataBytes];
};

struct BackendPlayer {
  int32_t type;    // 0 local, 1 other
  int32_t player;  // from 1
};

// What a backend asks of the game.
class SessionListener {
 public:
  virtual ~SessionListener() = default;
  // Serialises the game: a state block and an auxiliary block (the instance
  // id list), both released through FreeBuffer.
  virtual bool SaveState(uint8_t** state, int32_t* stateSize, uint8_t** aux, int32_t* auxSize) = 0;
  virtual bool LoadState(const uint8_t* state, int32_t stateSize, const uint8_t* aux, int32_t auxSize) = 0;
  virtual void FreeBuffer(uint8_t* block) = 0;
  // Runs one frame of the game (during a re-simulation).
  virtual bool AdvanceFrame() = 0;
  virtual bool LogState(const char* fileName, const uint8_t* state, int32_t size) = 0;
  virtual bool CompareStates(const uint8_t* base, int32_t baseSize, const uint8_t* rollback, int32_t rollbackSize) = 0;
  virtual bool OnEvent(const SessionEvent* event) = 0;
  // Block compression (no backend here uses it), a zero-filled block of the
  // listener's allocator, and whether the game may start (avatars loaded).
  // A listener that does not offer them answers no.
  virtual bool CompressState(const uint8_t* /*block*/, uint32_t /*size*/, uint8_t** /*out*/, uint32_t* /*outSize*/) {
    return false;
  }
  virtual bool DecompressState(const uint8_t* /*block*/, uint32_t /*size*/, uint8_t** /*out*/,
                               uint32_t* /*outSize*/) {
    return false;
  }
  virtual uint8_t* AllocBuffer(uint32_t size) { return new uint8_t[size](); }
  virtual bool Ready() { return true; }
};

// ---------------------------------------------------------------------------
// Game input

constexpr int32_t kGameInputMaxBytes = 30;  // per record, all players together

struct GameInput {
  int32_t frame;
  int32_t secondFrame;
  int32_t size;
  uint8_t bits[kGameInputMaxBytes];

  // size must be 1 .. 30 (an assertion report otherwise).
  void Init(const uint8_t* from, int32_t newSize);
};

struct PlayerInputQueue {
  explicit PlayerInputQueue(int32_t inputSize);
  void Init(int32_t queueId, int32_t inputSize);

  int32_t id = -1;
  bool firstFrame = true;
  int32_t frameMarks[7];
  int32_t counter = 0;
  bool flag = false;
  GameInput inputs[128];
  GameInput prediction;
};

// Fletcher-style checksum of a state (16-bit signed words, folded every 360
// words; an odd last byte added on its own).
uint32_t FrameChecksum(const uint8_t* bytes, int32_t length);

// ---------------------------------------------------------------------------
// Log and assertions

// True when the environment variable is set to a non-zero integer or to
// "true" in any case.
bool Env_GetFlag(const char* name);
// A log line when "rollback_log" is on: to "log-<pid>.log" with
// "rollback_log_file", else to standard output; each line prefixed with the
// seconds and milliseconds since the first.
void Rollback_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reports a failed assertion (log, standard error, the report handler) and
// ends the process with exit code 1.
[[noreturn]] void Rollback_AssertFail(const char* expression, const char* file, int line);
// What shows the report to the player (a message box); none by default.
using RollbackReportHandler = void (*)(const char* caption, const char* text);
void Rollback_SetReportHandler(RollbackReportHandler handler);
// Milliseconds of the log's clock (a test seam; the monotonic clock by default).
using RollbackClock = uint32_t (*)();
void Rollback_SetLogClock(RollbackClock clock);
// Forgets the log's decisions, file and start time (tests).
void Rollback_ResetLog();

// ---------------------------------------------------------------------------
// The frame synchroniser

constexpr int32_t kSyncRingSize = 22;

struct FrameSnapshot {
  uint8_t* state = nullptr;
  int32_t stateSize = 0;
  uint8_t* aux = nullptr;
  int32_t auxSize = 0;
  int32_t frame = 0;
  uint32_t checksum = 0;
};

struct SyncConfig {
  SessionListener* listener = nullptr;
  int32_t predictionFrames = 0;
  int32_t players = 0;
  int32_t inputSize = 0;
};

class Sync {
 public:
  Sync() = default;
  virtual ~Sync();
  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  void Configure(const SyncConfig& config);
  // Frame count + 1, then the frame saved.
  void CompleteFrame();
  void SaveFrame();
  // The saved frame back into the game (an assertion when it is not in the
  // ring).
  void RestoreFrame(int32_t frame);
  FrameSnapshot& CurrentSavedFrame();
  int32_t FrameCount() const { return m_frameCount; }

 private:
  static int32_t SlotOf(int32_t frame);
  SessionListener* m_listener = nullptr;
  FrameSnapshot m_ring[kSyncRingSize];
  int32_t m_head = -1;
  SyncConfig m_config;
  int32_t m_frameCount = 0;
  std::vector<PlayerInputQueue> m_queues;
};

// ---------------------------------------------------------------------------
// Backends

class Backend {
 public:
  virtual ~Backend() = default;
  virtual BackendResult Poll() { return BackendResult::Success; }
  virtual BackendResult RegisterPlayer(const BackendPlayer& player, int32_t* handle) = 0;
  virtual BackendResult SubmitLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) = 0;
  virtual BackendResult ReadFrameInputs(uint8_t* destination, int32_t size, int32_t* disconnectFlags) = 0;
  virtual BackendResult CompleteFrame() { return BackendResult::Success; }
  virtual BackendResult ReservedA() { return BackendResult::Success; }
  virtual BackendResult ReservedB() { return BackendResult::Success; }
  virtual BackendResult SetInputFrameDelay(int32_t) { return BackendResult::NotSupported; }
  virtual BackendResult ReservedC() { return BackendResult::NotSupported; }
  virtual BackendResult ReservedD() { return BackendResult::NotSupported; }
  virtual BackendResult ReservedE() { return BackendResult::NotSupported; }
  virtual BackendResult UseRandomInput(bool) { return BackendResult::NotSupported; }
  virtual BackendResult SyncOnFrame(int32_t) { return BackendResult::NotSupported; }
  virtual BackendResult StartGame() { return BackendResult::NotSupported; }
  virtual BackendResult SendChat(const char*, int32_t) { return BackendResult::NotSupported; }
  virtual BackendResult SetDefaultPlayerPrefs(const uint8_t*, uint32_t, int32_t) { return BackendResult::NotSupported; }
  virtual BackendResult SetPlayerPrefs(const uint8_t*, uint32_t) { return BackendResult::NotSupported; }
  virtual BackendResult ReservedF() { return BackendResult::NotSupported; }
  virtual BackendResult SetExtraNetworkLatency(int32_t) { return BackendResult::NotSupported; }
  virtual int32_t CurrentFrame() { return -1; }
  virtual void FillStatistics(int64_t* /*statistics*/) {}
};

class SinglePlayerBackend : public Backend {
 public:
  SinglePlayerBackend(SessionListener* listener, bool manualStart, bool usePlayerPrefs);
  BackendResult Poll() override;
  BackendResult RegisterPlayer(const BackendPlayer& player, int32_t* handle) override;
  BackendResult SubmitLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
  BackendResult ReadFrameInputs(uint8_t* destination, int32_t size, int32_t* disconnectFlags) override;
  BackendResult CompleteFrame() override;
  BackendResult SyncOnFrame(int32_t) override { return BackendResult::Success; }
  BackendResult StartGame() override;
  BackendResult SendChat(const char* text, int32_t target) override;
  BackendResult SetPlayerPrefs(const uint8_t* bytes, uint32_t size) override;
  int32_t CurrentFrame() override { return m_frame; }

 private:
  SessionListener* m_listener;
  bool m_running = false;
  int32_t m_frame = -1;
  GameInput m_input{};
  bool m_manualStart;
  bool m_usePlayerPrefs;
  bool m_prefsSet = false;
  bool m_startRequested = false;
};

class SyncTestBackend : public Backend {
 public:
  // inputSize: bytes per player (1 .. 30; a larger one is cut to 30).
  SyncTestBackend(SessionListener* listener, const char* gameName, int32_t players, int32_t inputSize,
                  bool manualStart, bool usePlayerPrefs);
  ~SyncTestBackend() override;
  BackendResult Poll() override;
  BackendResult RegisterPlayer(const BackendPlayer& player, int32_t* handle) override;
  BackendResult SubmitLocalInput(int32_t handle, const uint8_t* bytes, int32_t size) override;
  BackendResult ReadFrameInputs(uint8_t* destination, int32_t size, int32_t* disconnectFlags) override;
  BackendResult CompleteFrame() override;
  BackendResult UseRandomInput(bool on) override;
  BackendResult SyncOnFrame(int32_t flag) override;
  BackendResult StartGame() override;
  BackendResult SendChat(const char* text, int32_t target) override;
  BackendResult SetDefaultPlayerPrefs(const uint8_t* bytes, uint32_t size, int32_t player) override;
  BackendResult SetPlayerPrefs(const uint8_t* bytes, uint32_t size) override;
  int32_t CurrentFrame() override;

  // The generator the other players' random inputs come from (the C
  // library's rand sequence): a seed of its own, for repeatable sessions.
  void SeedRandom(uint32_t seed) { m_randomState = seed; }

 private:
  int32_t NextRandom();
  SessionListener* m_listener;
  Sync m_sync;
  int32_t m_players;
  int32_t m_inputSize;
  int32_t m_lastVerified = 0;
  int32_t m_syncFrame = -1;
  bool m_rollingBack = false;
  bool m_running = false;
  bool m_randomInput = true;
  bool m_manualStart;
  bool m_usePlayerPrefs;
  bool m_startRequested = false;
  bool m_prefsSet = false;
  std::vector<GameInput> m_current;
  std::vector<GameInput> m_last;
  struct Checkpoint {
    int32_t frame = 0;
    uint32_t checksum = 0;
    uint8_t* state = nullptr;
    int32_t size = 0;
    std::vector<GameInput> inputs;
  } m_checkpoint;
  uint32_t m_randomState = 1;
};

// ---------------------------------------------------------------------------
// The session handle: forwards to its backend.

struct SessionHandle {
  Backend* backend = nullptr;
  int64_t statistics[6] = {};
  int32_t lastSaveBytes = 0;
  uint32_t lastSaveCount = 0;
};

void SessionHandle_Init(SessionHandle* handle);
// Deletes the handle's backend.
void SessionHandle_Free(SessionHandle* handle);
BackendResult SessionHandle_StartSinglePlayer(SessionHandle* handle, SessionListener* listener, bool manualStart,
                                              bool usePlayerPrefs);
BackendResult SessionHandle_StartSyncTest(SessionHandle* handle, SessionListener* listener, const char* gameName,
                                          int32_t players, int32_t inputSize, bool manualStart, bool usePlayerPrefs);
BackendResult SessionHandle_Poll(SessionHandle* handle);
BackendResult SessionHandle_RegisterPlayer(SessionHandle* handle, const BackendPlayer& player, int32_t* playerHandle);
BackendResult SessionHandle_SubmitLocalInput(SessionHandle* handle, int32_t player, const uint8_t* bytes, int32_t size);
BackendResult SessionHandle_ReadFrameInputs(SessionHandle* handle, uint8_t* destination, int32_t size,
                                            int32_t* disconnectFlags);
BackendResult SessionHandle_CompleteFrame(SessionHandle* handle);
int32_t SessionHandle_CurrentFrame(SessionHandle* handle);
BackendResult SessionHandle_SetInputFrameDelay(SessionHandle* handle, int32_t frames);
BackendResult SessionHandle_SetExtraNetworkLatency(SessionHandle* handle, int32_t value);
BackendResult SessionHandle_UseRandomInput(SessionHandle* handle, bool on);
BackendResult SessionHandle_SyncOnFrame(SessionHandle* handle, int32_t flag);
BackendResult SessionHandle_StartGame(SessionHandle* handle);
BackendResult SessionHandle_SetPlayerPrefs(SessionHandle* handle, const uint8_t* bytes, uint32_t size);
BackendResult SessionHandle_SetDefaultPlayerPrefs(SessionHandle* handle, const uint8_t* bytes, uint32_t size,
                                                  int32_t player);
