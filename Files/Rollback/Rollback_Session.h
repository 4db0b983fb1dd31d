// The rollback session as the engine runs it: the module's state, the
// listener the core acts on the game through, the frame hook that replaces
// the ordinary frame while a session exists, the players' inputs, the
// session events, player objects, player information and preferences.
//
// Main thread only. The core (Rollback/Core) calls the listener from inside
// the session handle calls made here, so a save, a load or a replayed frame
// always happens inside the frame hook or a rollback built-in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/Base_Random.h"
#include "Rollback/Core/Rollback_Core.h"

class CLayer;
class TGObjectBase;
struct RValue;

// ---------------------------------------------------------------------------
// Player information and preferences

constexpr int32_t kPlayerPrefsBytes = 800;

struct PlayerPrefsBlock {
  uint32_t size = 0;
  bool set = false;
  uint8_t data[kPlayerPrefsBytes] = {};
};

struct PlayerInfo {
  std::string name;
  std::string avatarUrl;
  int32_t avatarSprite = -1;
  std::string status;
  bool guest = false;
  std::string userId;
};

// Serialises a script value into the block. False (block unchanged, a script
// error naming the size) when the serialised value does not fit in 800 bytes.
bool PlayerPrefs_Serialise(PlayerPrefsBlock* block, const RValue* value);
// The value held by a block (undefined for an empty or malformed one).
void PlayerPrefs_Deserialise(const PlayerPrefsBlock& block, RValue* out);
// The default record of a local player (name "player <index>", a 64 x 64
// placeholder avatar).
void PlayerInfo_SetLocal(int32_t index, bool guest);
// The information struct of a player (a script error when out of range).
void Rollback_GetPlayerInfo(int32_t playerId, RValue* out);

// ---------------------------------------------------------------------------
// The module's state

enum class SessionKind : int32_t { SinglePlayer = 0, SyncTest = 1, Multiplayer = 2, None = 3 };

struct RollbackStateFields {
  SessionKind sessionKind = SessionKind::None;
  bool sessionCreated = false;
  bool connected = false;
  bool gameRunning = false;
  int32_t numPlayers = 0;
  int32_t localPlayerId = -1;
  int32_t inputFrameDelay = -1;
  int32_t extraNetworkLatency = 0;
  int32_t playerObject = -1;
  std::string playerLayerName;
  bool displayEvents = true;
  bool useRandomInput = true;
  bool manualStart = false;
  bool lateJoin = false;
  bool usePlayerPrefs = false;
  PlayerPrefsBlock localPrefs;
  std::map<int32_t, PlayerPrefsBlock> playerPrefs;
  std::map<int32_t, PlayerInfo> playerInfo;
  int64_t currentFrame = 0;
  int64_t eventId = 0;
  std::string apiHost;
  // The session glue's own fields.
  bool playersPending = true;
  bool startEventPosted = false;
  bool endRequested = false;
  RandomState managedRandomState{};
  bool joinedLate = false;
  std::map<int32_t, int32_t> playerInstances;  // player id -> instance id (-1: none)
};

extern RollbackStateFields RollbackState;
// The current session (null without one).
extern SessionHandle* g_RollbackSession;
// Until this time (microseconds of the frame clock) the frame hook skips the
// simulation; 0 = none.
extern int64_t g_RollbackResumeTime;

// The host the rollback API server defaults to.
constexpr const char* kRollbackDefaultApiHost = "rollback.invalid";

// The current rollback event's parameter struct (undefined before the first).
void Rollback_GetEventParam(RValue* out);
void Rollback_SetEventParam(TGObjectBase* object);
// A new plain struct (event parameters).
TGObjectBase* Rollback_NewStruct();
// A launch parameter's value: the text after the first '=' of the first
// parameter (from index 1) that begins with key and holds '='; empty when none.
std::string Parameter_FindValue(const char* key);

// ---------------------------------------------------------------------------
// Listener and frame control

namespace Rollback {

class CVSessionListener : public SessionListener {
 public:
  bool SaveState(uint8_t** state, int32_t* stateSize, uint8_t** aux, int32_t* auxSize) override;
  bool CompressState(const uint8_t* block, uint32_t size, uint8_t** out, uint32_t* outSize) override;
  bool LoadState(const uint8_t* state, int32_t stateSize, const uint8_t* aux, int32_t auxSize) override;
  bool DecompressState(const uint8_t* block, uint32_t size, uint8_t** out, uint32_t* outSize) override;
  bool LogState(const char* fileName, const uint8_t* state, int32_t size) override;
  bool CompareStates(const uint8_t* base, int32_t baseSize, const uint8_t* rollback, int32_t rollbackSize) override;
  uint8_t* AllocBuffer(uint32_t size) override;
  void FreeBuffer(uint8_t* block) override;
  bool AdvanceFrame() override;
  bool OnEvent(const SessionEvent* event) override;
  bool Ready() override;
};

}  // namespace Rollback

SessionListener* Rollback_GetListener();
void Rollback_FrameHook(void* context);
bool Rollback_AdvanceFrame();
void Rollback_CheckPersistentReferences();
void Rollback_RequestEnd();
// Ends the session now (the reset of the frame hook's first call after an
// end request): frees the session, returns the state to its defaults and
// hands the frame back to the ordinary step.
void Rollback_ResetSession();
void Rollback_ShowMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Managed-instances mode: managed instances out of (on) or back in (off) the
// collision tree.
void Rollback_SetManagedMode(bool on);

// ---------------------------------------------------------------------------
// Inputs

struct RollbackInputDef {
  std::string label;
  int32_t constant;
};

extern std::vector<RollbackInputDef> g_RollbackInputDefs;
extern std::unordered_map<int32_t, std::vector<RollbackInputDef>> g_RollbackMockInputs;
extern int32_t g_RollbackInputBytes;
extern int32_t g_RollbackInputPlayers;

int32_t Rollback_InputFieldBits(int32_t constant);
void Rollback_DefineInput(TGObjectBase* definition);
void Rollback_DefineMockInput(int32_t playerId, TGObjectBase* definition);
void Rollback_DefineDefaultInput();
int32_t Rollback_GetInputBytes();
void Rollback_AllocInputBuffers(int32_t players);
void Rollback_ClearInputs();
// The local player's input of this frame, sampled from the devices.
const std::vector<uint8_t>& Rollback_SampleLocalInput();
void Rollback_SplitFrameInputs();
// The input struct of a player (a script error when out of range).
void Rollback_GetInput(int32_t playerId, bool useMock, RValue* out);
std::vector<uint8_t>& Rollback_FrameInputs();
std::vector<uint8_t>& Rollback_LastFrameInputs();
// A player's bytes of this frame and the frame before (tests, inspection).
const std::vector<uint8_t>& Rollback_PlayerInput(int32_t player, bool previous);

// ---------------------------------------------------------------------------
// Events and player objects

constexpr int32_t kRollbackStartEvent = 77;
constexpr int32_t kRollbackEvent = 78;

void Rollback_HandleEvent(const SessionEvent& event);
void Rollback_PostStartEvent(bool firstStart, bool lateJoin);
void Rollback_CreatePlayerObjects();
void Rollback_CreatePlayerObject(CLayer* layer, int32_t playerId);
void Rollback_SetPlayerStatus(int32_t playerId, const char* status);
