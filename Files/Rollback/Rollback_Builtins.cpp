// The rollback built-ins and read-only variables, player information and
// preferences.
//
// Sections: module set-up; player information and preferences; built-ins;
// variables.
//
// Only the local sessions exist in this runner: the single player and the
// sync test, which runs each frame twice and reports what is not
// deterministic. A request for a multiplayer session is refused.
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_EngineServices.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Base/Base_Random.h"
#include "IO/IO_FileSupport.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Rollback/Rollback_Frame.h"
#include "Rollback/Rollback_Main.h"
#include "Rollback/Rollback_SavedState.h"
#include "Rollback/Rollback_Session.h"
#include "Sprite/Sprite_Runtime.h"

namespace Rollback_Builtins {
namespace {

// This text goes through Runtime_Error and has no line end, while kJoinRefused is printed as it
// stands by Say and brings its own.
constexpr const char* kMultiplayerRefused =
    "rollback_create_game: multiplayer sessions are not available on this platform.";
constexpr const char* kJoinRefused = "rollback_join_game: multiplayer sessions are not available on this platform.\n";

// Without a console the text is dropped. It is passed as an argument, not as the format, so a
// percent sign in it prints unchanged.
void Say(const char* text) {
  if (g_pDebugConsole) g_pDebugConsole->Output("%s", text);
}

// The option built-ins refuse once a session was created or joined.
bool BeforeCreate(const char* name) {
  if (!RollbackState.sessionCreated) return true;
  Runtime_Error("%s must be called before rollback_create_game and rollback_join_game.", name);
  return false;
}

// Called by create and join before they check anything, so even a refused call leaves the session
// marked as created and BeforeCreate turns down the options from then on.
void EnterSession() {
  Rollback_SetManagedMode(true);
  RollbackState.sessionCreated = true;
  g_RandomSeedReadOnly = true;
}

}  // namespace
}  // namespace Rollback_Builtins

using Rollback_Builtins::BeforeCreate;

// ---------------------------------------------------------------------------
// Module set-up

void Rollback_StaticInit() {
  // The whole state goes back to its defaults first; the host has to be set after that or it would
  // be overwritten.
  RollbackState = RollbackStateFields{};
  RollbackState.apiHost = kRollbackDefaultApiHost;
  g_RollbackResumeTime = 0;
}

void Rollback_StaticRelease() {
  if (g_RollbackSession) {
    // SessionHandle_Free releases what the handle holds, and delete then releases the handle
    // itself. The pointer is nulled because the built-ins test it to learn whether a session
    // exists.
    SessionHandle_Free(g_RollbackSession);
    delete g_RollbackSession;
    g_RollbackSession = nullptr;
  }
  Rollback_ClearInputs();
}

// Returns the text after the first '=' of the first parameter that begins with key. For "api_env",
// the parameter "api_env=a=b" gives "a=b". A parameter without '=' is passed over, and an empty
// result means either no match or an empty value. The search starts at 1, as index 0 is by custom
// the program itself.
std::string Parameter_FindValue(const char* key) {
  const int32_t count = Parameter_GetCount();
  const size_t keyLength = std::strlen(key);
  for (int32_t i = 1; i < count; ++i) {
    char* parameter = Parameter_GetString(i);
    if (!parameter) continue;
    // The text is copied so that the parameter can be freed at once, before the paths that leave
    // or continue the loop.
    std::string text(parameter);
    MemoryManager_Free(parameter);
    if (text.compare(0, keyLength, key) != 0) continue;
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    return text.substr(equals + 1);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Player information and preferences

bool PlayerPrefs_Serialise(PlayerPrefsBlock* block, const RValue* value) {
  // The value is written to a growing buffer first, since its size is known only afterwards. The
  // block is touched only once the bytes are known to fit, so on failure the caller's block keeps
  // its old contents.
  IBuffer buffer(64, eBuffer_Grow, 1);
  RollbackSerializer writer;
  writer.WriteValue(&buffer, nullptr, value);
  const int32_t used = buffer.GetPosition();
  if (used > kPlayerPrefsBytes) {
    Runtime_Error("Player preferences take %d bytes, more than the %d bytes a player's preferences can hold.", used,
                  kPlayerPrefsBytes);
    return false;
  }
  *block = PlayerPrefsBlock{};
  block->set = true;
  block->size = static_cast<uint32_t>(used);
  std::memcpy(block->data, buffer.GetData(), static_cast<size_t>(used));
  return true;
}

void PlayerPrefs_Deserialise(const PlayerPrefsBlock& block, RValue* out) {
  // The result is undefined from the start, so the early returns for an unset block, an empty one
  // or a failed read need not set it.
  RValue_Free(out);
  RValue_InitUndefined(out);
  if (!block.set || block.size == 0) return;
  // The stored size is capped at the capacity of the data array, so the copy can't read past the
  // block.
  const int32_t size = static_cast<int32_t>(block.size > kPlayerPrefsBytes ? kPlayerPrefsBytes : block.size);
  IBuffer buffer(size, eBuffer_Fixed, 1);
  // The bytes go straight into the buffer's memory, which doesn't move its position, so the reader
  // starts at the first byte.
  std::memcpy(buffer.GetData(), block.data, static_cast<size_t>(size));
  RollbackDeserializer reader;
  // Reading into a local value keeps a half-read result away from the caller. On failure it is
  // freed here; on success its contents pass to out and must not be freed as well.
  RValue value;
  value.flags = 0;
  RValue_InitUndefined(&value);
  reader.ReadValue(&buffer, nullptr, nullptr, &value);
  if (reader.Failed()) {
    RValue_Free(&value);
    return;
  }
  *out = value;
}

void PlayerInfo_SetLocal(int32_t index, bool guest) {
  // The index operator adds the entry if the player has none yet, and Rollback_GetPlayerInfo
  // prefers such an entry to its built-up name.
  PlayerInfo& info = RollbackState.playerInfo[index];
  info.name = "player " + std::to_string(index);
  info.avatarUrl.clear();
  info.status = "JOINED";
  info.guest = guest;
  info.userId.clear();
  // The placeholder picture needs a render target; without one the sprite
  // stays empty (1 x 1), which Ready reads as an avatar not loaded yet.
  info.avatarSprite = Sprite_AddEmpty();
  Sprite_MakePlaceholder(info.avatarSprite);
}

void Rollback_GetPlayerInfo(int32_t playerId, RValue* out) {
  // The struct is handed to out before the checks, so after an error the result is still an
  // object, only without members.
  TGObjectBase* object = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  RValue_Free(out);
  RValue_InitObject(out, object);
  const RollbackStateFields& s = RollbackState;
  if (playerId < 0 || playerId >= s.numPlayers) {
    Runtime_Error("Info player_id %d is out of range.", playerId);
    return;
  }
  // find is used so that asking about a player does not create an entry, as the index operator
  // would.
  auto it = s.playerInfo.find(playerId);
  if (it != s.playerInfo.end()) {
    const PlayerInfo& info = it->second;
    object->SetPropString("player_name", info.name.c_str(), 0);
    object->SetPropString("player_avatar_url", info.avatarUrl.c_str(), 0);
    object->SetPropReal("player_avatar_sprite", info.avatarSprite, 0);
    object->SetPropString("player_type", info.guest ? "Guest" : "User", 0);
    object->SetPropString("player_user_id", info.userId.c_str(), 0);
    return;
  }
  // With no stored entry, a local session still gets an answer with just a name, such as "local
  // player 2". Other sessions report an error.
  if (s.numPlayers == 1 || s.sessionKind == SessionKind::SyncTest) {
    object->SetPropString("player_name", ("local player " + std::to_string(playerId)).c_str(), 0);
    return;
  }
  Runtime_Error("Failed to get user info for player_id %d.", playerId);
}

// ---------------------------------------------------------------------------
// Built-ins

namespace Rollback_Builtins {
namespace {

void SetUndefined(RValue* result) {
  RValue_Free(result);
  RValue_InitUndefined(result);
}

// The player id of rollback_get_input and rollback_get_info: the argument, or
// the calling instance's player_id. False when the game does not run.
bool PlayerIdOf(CInstance* self, int32_t argc, RValue* args, const char* what, const char* call, int32_t* id) {
  // This is the one case that returns false. A missing player_id is reported too, but then id is
  // set to 0 and the result is true, so a caller that gets control back goes on with player 0.
  if (!RollbackState.gameRunning) {
    Runtime_Error("Do not read player %s before the game has started. Call to %s().", what, call);
    return false;
  }
  if (argc > 0) {
    *id = Arg_GetInt32(args, 0);
    return true;
  }
  // self may be null when no instance is calling; that is treated like an instance without the
  // variable.
  const RValue* v = self ? self->FindVarByName("player_id") : nullptr;
  if (!v || RValue_GetKind(v) == VALUE_UNSET) {
    Runtime_Error("Could not find player_id on this instance, you need to pass it in to %s().", call);
    *id = 0;
    return true;
  }
  *id = Double_TruncToInt32(RValue_ToReal(v));
  return true;
}

void F_RollbackUseManualStart(BUILTIN_PARAMS) {
  if (BeforeCreate("rollback_use_manual_start")) RollbackState.manualStart = true;
}

void F_RollbackUseLateJoin(BUILTIN_PARAMS) {
  if (BeforeCreate("rollback_use_late_join")) RollbackState.lateJoin = true;
}

void F_RollbackChat(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // Only an unconnected multiplayer session is an error here. In the local kinds the arguments are
  // read and dropped.
  if (RollbackState.sessionKind == SessionKind::Multiplayer && !RollbackState.connected) {
    Runtime_Error(
        "Could not call rollback_chat before fully connected to the game. Try waiting for the rollback_game_info "
        "event.");
    return;
  }
  // No session kind of this runner has anyone to chat with.
  (void)Arg_GetString(args, 0);
  if (argc >= 2) (void)Arg_GetInt32(args, 1);
}

void F_RollbackUsePlayerPrefs(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (!BeforeCreate("rollback_use_player_prefs")) return;
  // Without an argument the preferences are switched on and localPrefs stays as it was. If the
  // given value doesn't fit, the function leaves before the switch is set.
  if (argc > 0) {
    PlayerPrefsBlock block;
    if (!PlayerPrefs_Serialise(&block, &args[0])) return;
    RollbackState.localPrefs = block;
  }
  RollbackState.usePlayerPrefs = true;
}

void F_RollbackSetPlayerPrefs(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RollbackStateFields& s = RollbackState;
  if (!s.usePlayerPrefs) {
    Runtime_Error("rollback_use_player_prefs must be called before rollback_set_player_prefs.");
    return;
  }
  if (s.gameRunning) {
    Runtime_Error("rollback_set_player_prefs has to be called before rollback_start_game.");
    return;
  }
  PlayerPrefsBlock block;
  if (!PlayerPrefs_Serialise(&block, &args[0])) return;
  // With no session to take them, the preferences wait in localPrefs until RegisterLocalPlayers
  // passes them on. Otherwise they go to the session directly and localPrefs is not changed.
  if ((s.sessionKind == SessionKind::Multiplayer && !s.connected) || !g_RollbackSession) {
    s.localPrefs = block;
    return;
  }
  if (SessionHandle_SetPlayerPrefs(g_RollbackSession, block.data, block.size) != BackendResult::Success) {
    Runtime_Error("rollback_set_player_prefs failed to set the preferences.");
  }
}

void F_RollbackGetPlayerPrefs(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Set first, so that an unknown player or one without preferences simply yields undefined.
  SetUndefined(result);
  const RollbackStateFields& s = RollbackState;
  if (!s.usePlayerPrefs) {
    Runtime_Error("rollback_use_player_prefs must be called before rollback_get_player_prefs.");
    return;
  }
  const int32_t id = argc > 0 ? Arg_GetInt32(args, 0) : s.localPlayerId;
  // Until a multiplayer session is connected, the local player's own preferences are answered from
  // localPrefs. All other requests use the playerPrefs map.
  if (s.sessionKind == SessionKind::Multiplayer && !s.connected && id == s.localPlayerId && s.localPrefs.set) {
    PlayerPrefs_Deserialise(s.localPrefs, result);
    return;
  }
  auto it = s.playerPrefs.find(id);
  if (it == s.playerPrefs.end() || !it->second.set) return;
  PlayerPrefs_Deserialise(it->second, result);
}

void F_RollbackDefinePlayer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t object = Arg_GetInt32(args, 0);
  // After creation the call is still accepted if it names the same object, which allows the layer
  // name alone to change.
  if (RollbackState.sessionCreated && object != RollbackState.playerObject) {
    Runtime_Error("rollback_define_player must be called before rollback_create_game and rollback_join_game.");
    return;
  }
  // The layer is replaced only when a string is given; otherwise the earlier name stays.
  if (argc >= 2 && RValue_GetKind(&args[1]) == VALUE_STRING) RollbackState.playerLayerName = Arg_GetString(args, 1);
  RollbackState.playerObject = object;
}

void F_RollbackDefineInput(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (!BeforeCreate("rollback_define_input")) return;
  // An argument that is not an object is ignored without an error, and the earlier definition
  // stays. The mock input below follows the same rule.
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) Rollback_DefineInput(args[0].pObj);
}

void F_RollbackDefineMockInput(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (!BeforeCreate("rollback_define_mock_input")) return;
  if (RValue_GetKind(&args[1]) == VALUE_OBJECT) Rollback_DefineMockInput(Arg_GetInt32(args, 0), args[1].pObj);
}

void F_RollbackDefineInputFrameDelay(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Not guarded by BeforeCreate: the value may change during a session and is then passed on at
  // once. The extra latency below works the same way.
  RollbackState.inputFrameDelay = Arg_GetInt32(args, 0);
  if (g_RollbackSession) SessionHandle_SetInputFrameDelay(g_RollbackSession, RollbackState.inputFrameDelay);
}

void F_RollbackDefineExtraNetworkLatency(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RollbackState.extraNetworkLatency = Arg_GetInt32(args, 0);
  if (g_RollbackSession) SessionHandle_SetExtraNetworkLatency(g_RollbackSession, RollbackState.extraNetworkLatency);
}

// A session made while another exists replaces it: the old one is ended and
// freed first, so its backend never outlives its handle.
SessionHandle* NewSession() {
  if (g_RollbackSession) {
    SessionHandle_Free(g_RollbackSession);
    delete g_RollbackSession;
  }
  g_RollbackSession = new SessionHandle;
  // The global already points to the new handle here, and RegisterLocalPlayers reaches the session
  // through that global, not through a parameter.
  SessionHandle_Init(g_RollbackSession);
  return g_RollbackSession;
}

// Needs the session made by NewSession. The sync test registers all numPlayers, the single player
// just one. Player 0 is the local player, and in the sync test the others are marked as guests.
void RegisterLocalPlayers(bool syncTest) {
  RollbackStateFields& s = RollbackState;
  s.localPlayerId = 0;
  const int32_t players = syncTest ? s.numPlayers : 1;
  for (int32_t i = 0; i < players; ++i) {
    PlayerInfo_SetLocal(i, syncTest && i != 0);
    int32_t handle = -1;
    // Handles count from 1 while the index counts from 0: with two players the records are {0, 1}
    // and {1, 2}. The first number is 0 for the first player only.
    SessionHandle_RegisterPlayer(g_RollbackSession, BackendPlayer{i == 0 ? 0 : 1, i + 1}, &handle);
    if (!s.localPrefs.set) continue;
    // The sync test gives the same local preferences to each player by index; the single player
    // sets them as its own.
    const BackendResult r =
        syncTest ? SessionHandle_SetDefaultPlayerPrefs(g_RollbackSession, s.localPrefs.data, s.localPrefs.size, i)
                 : SessionHandle_SetPlayerPrefs(g_RollbackSession, s.localPrefs.data, s.localPrefs.size);
    if (r != BackendResult::Success) {
      Runtime_Error("rollback_create_game failed to set the default player preferences.");
    }
  }
}

// Marks the session as entered, settles the host, player count and kind, then checks the input
// size. All refusals come before NewSession, so a refused call does not replace a session that
// already exists.
void F_RollbackCreateGame(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RollbackStateFields& s = RollbackState;
  EnterSession();
  if (self && !(self->m_instFlags & INSTANCE_MANAGED)) {
    Say("Warning: Function rollback_create_game is called from an unmanaged instance.\n");
  }
  // A host given on the command line replaces the one in the state.
  const std::string env = Parameter_FindValue("api_env");
  if (!env.empty()) s.apiHost = env;
  s.numPlayers = Arg_GetInt32(args, 0);
  if (s.numPlayers < 1 || s.numPlayers > 4) {
    Runtime_Error("rollback_create_game, number of players set to %d but must be in the range 1 to 4.",
                  s.numPlayers);
    return;
  }
  // The sync test is the default. With the argument 2 alone, two players run in a sync test; (1,
  // false) gives the single player, and (2, false) asks for multiplayer, which is refused below.
  if (argc == 1 || Arg_GetBool(args, 1)) {
    s.sessionKind = SessionKind::SyncTest;
  } else {
    s.sessionKind = s.numPlayers == 1 ? SessionKind::SinglePlayer : SessionKind::Multiplayer;
  }
  if (argc >= 3) (void)Arg_GetString(args, 2);
  // Must come before the size check, which measures whichever input definition stands at that
  // point.
  Rollback_DefineDefaultInput();
  if (s.sessionKind == SessionKind::Multiplayer) {
    Runtime_Error("%s", kMultiplayerRefused);
    return;
  }
  // The backends' input record holds 30 bytes a player.
  if (Rollback_GetInputBytes() > kGameInputMaxBytes) {
    Runtime_Error("rollback_create_game: the input definition takes %d bytes per player, more than the %d allowed.",
                  Rollback_GetInputBytes(), kGameInputMaxBytes);
    return;
  }
  if (s.sessionKind == SessionKind::SyncTest) {
    Say("Starting in local synctest mode, all events will fire twice.\n");
    // The session is started first, then the frame hook is set and the players are registered, as
    // registration needs the new session in g_RollbackSession.
    SessionHandle* session = NewSession();
    SessionHandle_StartSyncTest(session, Rollback_GetListener(), "corvid", s.numPlayers, Rollback_GetInputBytes(),
                                s.manualStart, s.usePlayerPrefs);
    // The choice may have been made before any session existed, so it is handed over from the
    // state here.
    SessionHandle_UseRandomInput(session, s.useRandomInput);
    Run_Services().Run_SetFrameHook(Rollback_FrameHook);
    // Switched on for the sync test only; the single-player branch leaves this setting as it was.
    Run_SetRollbackActive(true);
    RegisterLocalPlayers(true);
  } else {
    Say("Starting in single player mode.\n");
    SessionHandle* session = NewSession();
    SessionHandle_StartSinglePlayer(session, Rollback_GetListener(), s.manualStart, s.usePlayerPrefs);
    Run_Services().Run_SetFrameHook(Rollback_FrameHook);
    RegisterLocalPlayers(false);
  }
}

void F_RollbackJoinGame(BUILTIN_PARAMS) {
  // No session is made, yet the state is marked as entered. The script learns of the refusal from
  // the false result.
  EnterSession();
  Say(kJoinRefused);
  RValue_SetBool(result, false);
}

void F_RollbackStartGame(BUILTIN_PARAMS) {
  // Does nothing, and reports nothing, when there is no session or the game already runs.
  if (g_RollbackSession && !RollbackState.gameRunning) SessionHandle_StartGame(g_RollbackSession);
}

void F_RollbackLeaveGame(BUILTIN_PARAMS) {
  // Managed mode goes off at once, while the end itself is only requested. The handle is not freed
  // here; NewSession or Rollback_StaticRelease does that.
  Rollback_SetManagedMode(false);
  Rollback_RequestEnd();
}

void F_RollbackGetInput(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Cleared before the checks, so a call made before the game runs gives undefined rather than an
  // old value.
  SetUndefined(result);
  int32_t id = 0;
  if (!PlayerIdOf(self, argc, args, "input", "rollback_get_input", &id)) return;
  Rollback_GetInput(id, RollbackState.sessionKind == SessionKind::SyncTest, result);
}

void F_RollbackGetInfo(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetUndefined(result);
  int32_t id = 0;
  if (!PlayerIdOf(self, argc, args, "info", "rollback_get_info", &id)) return;
  Rollback_GetPlayerInfo(id, result);
}

void F_RollbackUseRandomInput(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Kept in the state as well as passed on, so that a sync test created later picks it up.
  RollbackState.useRandomInput = Arg_GetBool(args, 0);
  if (g_RollbackSession) SessionHandle_UseRandomInput(g_RollbackSession, RollbackState.useRandomInput);
}

void F_RollbackDisplayEvents(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Called without an argument, it means true.
  RollbackState.displayEvents = argc > 0 ? Arg_GetBool(args, 0) : true;
}

void F_RollbackSyncOnFrame(BUILTIN_PARAMS) {
  // Without a session the call is skipped and the result is false, the same as when the session
  // reports a failure.
  const bool ok = g_RollbackSession && SessionHandle_SyncOnFrame(g_RollbackSession, 0) == BackendResult::Success;
  RValue_SetBool(result, ok);
}

// Ties each script name to its handler. A new built-in needs a row here, as
// Rollback_RegisterFunctions passes on just this table.
const BuiltinFunctionEntry kRollbackBuiltins[] = {
    {"rollback_use_manual_start", F_RollbackUseManualStart, 0},
    {"rollback_use_late_join", F_RollbackUseLateJoin, 0},
    {"rollback_chat", F_RollbackChat, 2},
    {"rollback_use_player_prefs", F_RollbackUsePlayerPrefs, 1},
    {"rollback_set_player_prefs", F_RollbackSetPlayerPrefs, 1},
    {"rollback_get_player_prefs", F_RollbackGetPlayerPrefs, 1},
    {"rollback_define_player", F_RollbackDefinePlayer, 1},
    {"rollback_define_input", F_RollbackDefineInput, 1},
    {"rollback_define_mock_input", F_RollbackDefineMockInput, 1},
    {"rollback_define_input_frame_delay", F_RollbackDefineInputFrameDelay, 1},
    {"rollback_define_extra_network_latency", F_RollbackDefineExtraNetworkLatency, 1},
    {"rollback_create_game", F_RollbackCreateGame, 1},
    {"rollback_join_game", F_RollbackJoinGame, 1},
    {"rollback_start_game", F_RollbackStartGame, 1},
    {"rollback_leave_game", F_RollbackLeaveGame, 1},
    {"rollback_get_input", F_RollbackGetInput, 1},
    {"rollback_get_info", F_RollbackGetInfo, 1},
    {"rollback_use_random_input", F_RollbackUseRandomInput, 1},
    {"rollback_display_events", F_RollbackDisplayEvents, 1},
    {"rollback_sync_on_frame", F_RollbackSyncOnFrame, 1},
};

// ---------------------------------------------------------------------------
// Variables

bool GetCurrentFrame(CInstance*, int32_t, RValue* out) {
  // This frame number comes from the state, while the confirmed frame below is asked from the
  // session and is -1 when there is none.
  RValue_SetRealFromInt(out, RollbackState.currentFrame);
  return true;
}
bool GetConfirmedFrame(CInstance*, int32_t, RValue* out) {
  RValue_SetRealFromInt(out, g_RollbackSession ? SessionHandle_CurrentFrame(g_RollbackSession) : -1);
  return true;
}
bool GetEventId(CInstance*, int32_t, RValue* out) {
  RValue_SetRealFromInt(out, RollbackState.eventId);
  return true;
}
bool GetEventParam(CInstance*, int32_t, RValue* out) {
  Rollback_GetEventParam(out);
  return true;
}
bool GetGameRunning(CInstance*, int32_t, RValue* out) {
  RValue_SetBool(out, RollbackState.gameRunning);
  return true;
}
bool GetApiServer(CInstance*, int32_t, RValue* out) {
  // The command line is searched again on each read and wins over the stored host, so the result
  // doesn't depend on whether a game was created. The scheme is put in front, so the host must be
  // given without one.
  std::string host = Parameter_FindValue("api_env");
  if (host.empty()) host = RollbackState.apiHost;
  // The old value is released before the new string is stored, or its memory would be lost.
  RValue_Free(out);
  RValue_InitString(out, ("https://" + host).c_str());
  return true;
}

}  // namespace
}  // namespace Rollback_Builtins

void Rollback_RegisterFunctions() { Function_AddTable(Rollback_Builtins::kRollbackBuiltins); }

void Rollback_RegisterVariables() {
  using namespace Rollback_Builtins;
  // The getters ignore the instance and index they are given. The null beside each getter means
  // that no setter exists, which keeps these variables read-only.
  Variable_BuiltIn_Add("rollback_current_frame", GetCurrentFrame, nullptr, 0);
  Variable_BuiltIn_Add("rollback_confirmed_frame", GetConfirmedFrame, nullptr, 0);
  Variable_BuiltIn_Add("rollback_event_id", GetEventId, nullptr, 0);
  Variable_BuiltIn_Add("rollback_event_param", GetEventParam, nullptr, 0);
  Variable_BuiltIn_Add("rollback_game_running", GetGameRunning, nullptr, 0);
  Variable_BuiltIn_Add("rollback_api_server", GetApiServer, nullptr, 0);
}
