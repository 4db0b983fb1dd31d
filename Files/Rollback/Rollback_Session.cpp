// The rollback session glue (see Rollback_Session.h).
//
// Sections: state; the listener; the frame hook and the advance of one
// rollback frame; the reset; session events; player objects.
//
// The session's own random generator runs the simulation and the ordinary
// one the draw: the hook swaps their states around each part of the frame, so
// that random numbers drawn while drawing never change what the simulation
// sees, and the session's state is what every saved state holds.
#include "Rollback/Rollback_Session.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_EngineServices.h"
#include "Base/Base_Random.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Create.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Rollback/Rollback_Frame.h"
#include "Rollback/Rollback_Main.h"
#include "Rollback/Rollback_SavedState.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sprite/Sprite_Class.h"
#include "Timing/FrameTimer.h"
#include "Timing/Timing.h"

// Drives a rollback game one engine frame at a time. Rollback_FrameHook polls the session, samples
// local input and calls Rollback_AdvanceFrame, which the session can also call through the
// listener to replay frames after LoadState. SaveState and LoadState must agree byte for byte,
// because they share a format with no lengths or tags in it. Session events arrive through
// OnEvent, change RollbackState and are mostly passed on to the game as a rollback event with a
// parameter struct. Ending is deferred: Rollback_RequestEnd sets flags, and the next hook call
// does the reset that frees the session.
RollbackStateFields RollbackState;
// Null means no session. Rollback_ResetSession deletes the handle, and game code run during a
// frame can lead to that, so the pointer is tested again after such calls.
SessionHandle* g_RollbackSession = nullptr;
// Clock time in microseconds before which the hook neither simulates nor draws; 0 means no pause.
// Event 1005 sets it and the hook clears it once the time has passed.
int64_t g_RollbackResumeTime = 0;

namespace Rollback_Session {
namespace {

Rollback::CVSessionListener s_listener;

// The event parameter lives in the global object under a name no script can
// write, so the collector keeps it while the game can still read it.
constexpr const char* kEventParamName = "@@RollbackEventParam@@";

// An instance with either of these bits set no longer counts as live.
constexpr uint32_t kLiveFlags = INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY;

bool IsLiveManaged(const CInstance* i) {
  return (i->m_instFlags & INSTANCE_MANAGED) && !(i->m_instFlags & kLiveFlags);
}

// Managed instances may not change while the pass runs.
class ReadOnlyScope {
 public:
  // The guard is a counter, so scopes may nest and the restriction holds until the outermost one
  // ends. The text is that of the scope opened last and is cut to fit its buffer.
  explicit ReadOnlyScope(const char* reason) {
    std::snprintf(g_RollbackRestrictionText, sizeof g_RollbackRestrictionText, "%s", reason);
    ++g_RollbackGuard;
  }
  ~ReadOnlyScope() { --g_RollbackGuard; }
  // A copy would lower the guard a second time when destroyed.
  ReadOnlyScope(const ReadOnlyScope&) = delete;
  ReadOnlyScope& operator=(const ReadOnlyScope&) = delete;
};

// Must be paired with InstallOrdinaryRandom. The running generator is parked in the caller's
// variable before the session's replaces it, and the seed is then locked so that scripts can't
// reseed the simulation.
void InstallSessionRandom(RandomState* ordinary) {
  Random_GetState(ordinary);
  Random_SetState(&RollbackState.managedRandomState);
  g_RandomSeedReadOnly = true;
}

// Expects the session's generator to be installed: whatever is running now is stored as the
// session's state. Calling it twice in a row would overwrite that state with the ordinary
// generator's.
void InstallOrdinaryRandom(const RandomState* ordinary) {
  g_RandomSeedReadOnly = false;
  Random_GetState(&RollbackState.managedRandomState);
  Random_SetState(ordinary);
}

// The trailing parentheses zero the block. A size of 0 still gives one byte, so an empty result is
// an ordinary block to be freed like the others.
uint8_t* NewBlock(size_t size) { return new uint8_t[size == 0 ? 1 : size](); }
// A new block holding a copy of `size` bytes (not cleared first).
uint8_t* NewBlockFrom(const void* bytes, size_t size) {
  auto* block = new uint8_t[size == 0 ? 1 : size];
  if (size) std::memcpy(block, bytes, size);
  return block;
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Print(const char* format, ...) {
  if (!g_pDebugConsole) return;
  // Longer texts are cut to 1023 characters plus the terminator.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Passed as an argument and not as the format, since chat texts and error messages may contain
  // percent signs.
  g_pDebugConsole->Output("%s", text);
}

// Returns null without a current room. An empty configured name falls back to the layer called
// "Instances".
CLayer* PlayerLayer() {
  if (!Run_Room) return nullptr;
  const std::string& name = RollbackState.playerLayerName;
  return Layer_FindByName(Run_Room, name.empty() ? "Instances" : name.c_str());
}

constexpr const char* kNoLayerText =
    "Could not get the layer to create players. You should pass layer name to the rollback_define_player function "
    "or create Instances layer.";

}  // namespace
}  // namespace Rollback_Session

using Rollback_Session::Print;

// ---------------------------------------------------------------------------
// State

void Rollback_GetEventParam(RValue* out) {
  // The output is released first, so it must already hold a valid RValue. It stays undefined when
  // there is no global object or the stored value isn't an object.
  RValue_Free(out);
  RValue_InitUndefined(out);
  if (!g_GlobalObject) return;
  TGObjectBase* param = nullptr;
  if (const RValue* v = g_GlobalObject->FindVarByName(Rollback_Session::kEventParamName)) {
    if (RValue_GetKind(v) == VALUE_OBJECT) param = v->pObj;
  }
  if (param) RValue_InitObject(out, param);
}

void Rollback_SetEventParam(TGObjectBase* object) {
  if (!g_GlobalObject) return;
  if (object) {
    g_GlobalObject->SetPropObject(Rollback_Session::kEventParamName, object, 0);
  } else {
    // Clearing overwrites the property with undefined, which drops the reference to the last
    // event's struct and makes Rollback_GetEventParam return undefined.
    RValue undefined;
    undefined.flags = 0;
    RValue_InitUndefined(&undefined);
    g_GlobalObject->SetProp(Rollback_Session::kEventParamName, &undefined, 0);
  }
}

TGObjectBase* Rollback_NewStruct() {
  RValue v;
  v.flags = 0;
  RValue_InitUndefined(&v);
  TGObjectBase* object = RValue_InitStruct(&v);
  Struct_InitObject(&v);
  return object;
}

// Both flags and the collision tree change together: managed instances are taken out of the tree
// while the mode is on and put back when it goes off.
void Rollback_SetManagedMode(bool on) {
  g_RollbackActive = on;
  g_RollbackGameActive = on;
  if (on) {
    CollisionTree_ExcludeManaged();
  } else {
    CollisionTree_IncludeManaged();
  }
}

void Rollback_ShowMessage(const char* format, ...) {
  // No on-screen notices in this runner: the texts reach the debug console
  // through the event lines already printed.
  (void)format;
}

// ---------------------------------------------------------------------------
// The listener

namespace Rollback {

bool CVSessionListener::SaveState(uint8_t** state, int32_t* stateSize, uint8_t** aux, int32_t* auxSize) {
  // One buffer for every save, kept between frames: a large state is not
  // allocated, cleared and faulted in again each frame. It shrinks again when
  // the states have become much smaller than what it holds.
  static IBuffer* s_saveBuffer = nullptr;
  // A size guess for the next new buffer, taken from the last state plus an eighth. It is also the
  // yardstick for dropping a buffer that has grown too large.
  static int32_t s_lastSize = 128;
  // Only buffers above 1 MiB are dropped, and only when a quarter of their size still exceeds the
  // guess. With a guess of 900000, a buffer of 4000000 bytes goes (1000000 is more), while one of
  // 3000000 stays.
  if (s_saveBuffer && s_saveBuffer->GetSize() > (1 << 20) && s_saveBuffer->GetSize() / 4 > s_lastSize) {
    delete s_saveBuffer;
    s_saveBuffer = nullptr;
  }
  if (!s_saveBuffer) s_saveBuffer = new IBuffer(s_lastSize, eBuffer_Grow, 1);
  IBuffer& buffer = *s_saveBuffer;
  // The buffer is reused, so writing restarts at the front. Bytes of an older, longer state may
  // remain behind the end, which is why only the bytes up to the final position are copied out.
  buffer.Seek(eBufferSeek_Start, 0);
  const uint64_t frame = static_cast<uint64_t>(RollbackState.currentFrame);
  const int32_t room = Run_RoomIndex;
  // The layout is the frame number (8 bytes), room index (4), instances, last frame inputs and
  // random state. LoadState reads the same order, so a change here needs the same change there.
  buffer.WriteBlock(eBuffer_U8, &frame, sizeof frame);
  buffer.WriteBlock(eBuffer_U8, &room, sizeof room);
  const int32_t before = buffer.GetPosition();
  int32_t* list = nullptr;
  int32_t listBytes = 0;
  int32_t count = 0;
  Rollback_SaveInstances(&buffer, &list, &listBytes, &count);
  if (g_RollbackSession) {
    g_RollbackSession->lastSaveBytes = buffer.GetPosition() - before;
    g_RollbackSession->lastSaveCount = static_cast<uint32_t>(count);
  }
  // No length is stored with the inputs. LoadState reads as many bytes as its own vector holds, so
  // the input buffers must have the same size at save and load.
  const std::vector<uint8_t>& inputs = Rollback_LastFrameInputs();
  if (!inputs.empty()) buffer.WriteBlock(eBuffer_U8, inputs.data(), static_cast<int32_t>(inputs.size()));
  RandomState random;
  // Takes the generator that is installed at this moment, so saving has to happen while the
  // session's generator is in place.
  Random_GetState(&random);
  buffer.WriteBlock(eBuffer_U8, &random, sizeof random);

  const int32_t used = buffer.GetPosition();
  // For 800000 bytes used this gives 900000; tiny states are held at 128.
  s_lastSize = std::max(used + used / 8, 128);
  *state = Rollback_Session::NewBlockFrom(buffer.GetData(), static_cast<size_t>(used));
  *stateSize = used;
  *aux = Rollback_Session::NewBlock(static_cast<size_t>(listBytes));
  if (list && listBytes > 0) std::memcpy(*aux, list, static_cast<size_t>(listBytes));
  *auxSize = listBytes;
  // The id list was allocated by Rollback_SaveInstances and belongs to this method once returned.
  // The caller gets its own copy, which FreeBuffer can release.
  delete[] list;
  return true;
}

bool CVSessionListener::LoadState(const uint8_t* state, int32_t stateSize, const uint8_t* aux, int32_t /*auxSize*/) {
  // 12 bytes are the frame number and room index, the fixed head of each state.
  if (!state || stateSize < 12) return false;
  // Read where it lies: the load only reads.
  IBuffer buffer(const_cast<uint8_t*>(state), stateSize, eBuffer_Fixed, 1, false);
  uint64_t frame = 0;
  int32_t room = 0;
  buffer.ReadBytes(&frame, sizeof frame, 1);
  buffer.ReadBytes(&room, sizeof room, 1);
  // The frame counter goes back to the saved frame before the instances are loaded, and the
  // runner's copy is kept in step with it.
  RollbackState.currentFrame = static_cast<int64_t>(frame);
  Run_SetRollbackFrame(RollbackState.currentFrame);
  // Without an id list the state has to stand alone: the room is switched if it differs, and the
  // managed instances present are removed before the saved ones are loaded. With a list, the saved
  // room index is read but not used.
  if (!aux) {
    if (room != Run_RoomIndex) Run_Services().Run_SwitchRoom(room);
    if (Run_Room) Run_Room->RemoveManagedInstances();
  }
  // The id list is n and then n ids, which the reader takes whole.
  Rollback_LoadInstances(&buffer, reinterpret_cast<const int32_t*>(aux));
  std::vector<uint8_t>& inputs = Rollback_LastFrameInputs();
  if (!inputs.empty()) buffer.ReadBytes(inputs.data(), 1, static_cast<int32_t>(inputs.size()));
  RandomState random{};
  // A state too short to hold the whole generator leaves the installed one as it is, rather than
  // installing a partly filled record.
  if (buffer.ReadBytes(&random, sizeof random, 1) == static_cast<int32_t>(sizeof random)) Random_SetState(&random);
  return true;
}

bool CVSessionListener::CompressState(const uint8_t* block, uint32_t size, uint8_t** out, uint32_t* outSize) {
  // compressBound gives the worst case for this size, so compress2 can't run out of room. The same
  // variable then receives the actual packed length, which sizes the final block.
  uLongf bound = compressBound(size);
  std::vector<uint8_t> packed(bound);
  if (compress2(packed.data(), &bound, block, size, Z_DEFAULT_COMPRESSION) != Z_OK || bound == 0) return false;
  *out = Rollback_Session::NewBlock(bound);
  std::memcpy(*out, packed.data(), bound);
  *outSize = static_cast<uint32_t>(bound);
  return true;
}

bool CVSessionListener::DecompressState(const uint8_t* block, uint32_t size, uint8_t** out, uint32_t* outSize) {
  IBuffer buffer(static_cast<int32_t>(size), eBuffer_Fixed, 1);
  if (size) std::memcpy(buffer.GetData(), block, size);
  buffer.Seek(eBufferSeek_Start, static_cast<int32_t>(size));
  int32_t count = 0;
  uint8_t* inflated = buffer.Decompress(&count);
  if (!inflated || count <= 0) {
    if (inflated) MemoryManager_Free(inflated);
    return false;
  }
  *out = Rollback_Session::NewBlock(static_cast<size_t>(count));
  // The inflated data comes from the memory manager, but FreeBuffer uses delete[]. Copying it into
  // a NewBlock keeps each allocation with its matching release.
  std::memcpy(*out, inflated, static_cast<size_t>(count));
  *outSize = static_cast<uint32_t>(count);
  MemoryManager_Free(inflated);
  return true;
}

bool CVSessionListener::LogState(const char* /*fileName*/, const uint8_t* state, int32_t size) {
  Rollback_LogState(state, size);
  return false;
}

bool CVSessionListener::CompareStates(const uint8_t* base, int32_t baseSize, const uint8_t* rollback,
                                      int32_t rollbackSize) {
  StateDiff diff;
  diff.Compare(base, baseSize, rollback, rollbackSize);
  // The result doesn't depend on whether the states matched; the comparison is left to StateDiff.
  return true;
}

uint8_t* CVSessionListener::AllocBuffer(uint32_t size) { return Rollback_Session::NewBlock(size); }
// Valid only for blocks made with new uint8_t[], which covers AllocBuffer and the blocks that the
// save, compress and decompress methods hand out.
void CVSessionListener::FreeBuffer(uint8_t* block) { delete[] block; }
bool CVSessionListener::AdvanceFrame() { return Rollback_AdvanceFrame(); }

bool CVSessionListener::OnEvent(const SessionEvent* event) {
  if (event) Rollback_HandleEvent(*event);
  return true;
}

// Before the start, each known player needs an info record and an avatar sprite that exists and is
// larger than 1 by 1. With no players yet the answer is true, and once the game runs nothing is
// checked.
bool CVSessionListener::Ready() {
  if (RollbackState.gameRunning) return true;
  for (const auto& [player, instance] : RollbackState.playerInstances) {
    (void)instance;
    auto it = RollbackState.playerInfo.find(player);
    if (it == RollbackState.playerInfo.end()) return false;
    CSprite* sprite = Sprite_Get(it->second.avatarSprite);
    if (!sprite) return false;
    if (sprite->m_width == 1 && sprite->m_height == 1) return false;
  }
  return true;
}

}  // namespace Rollback

SessionListener* Rollback_GetListener() { return &Rollback_Session::s_listener; }

// ---------------------------------------------------------------------------
// Frame control

void Rollback_RequestEnd() {
  // Only flags are set, because this can be reached from inside a session callback, where freeing
  // the handle would pull it from under its caller. The hook does the reset on its next call.
  RollbackState.endRequested = true;
  RollbackState.gameRunning = false;
}

// The checker knows all managed active instances, but only the persistent ones, which outlive a
// room change, are examined. It runs before player objects are created.
void Rollback_CheckPersistentReferences() {
  if (!Run_Room) return;
  const std::vector<CInstance*> managed = Rollback_ManagedActiveInstances();
  RollbackReferenceChecker checker(managed);
  for (CInstance* i : managed) {
    if (i->m_instFlags & INSTANCE_PERSISTENT) checker.CheckInstance(i);
  }
}

// Runs for new frames from the hook and for replayed ones from the listener. A false return means
// the frame was not completed, and the steps before the counter increment also leave the frame
// number unchanged.
bool Rollback_AdvanceFrame() {
  if (!g_RollbackSession) return false;
  std::vector<uint8_t>& inputs = Rollback_FrameInputs();
  int32_t disconnectFlags = 0;
  // The session fills in the inputs of all players for this frame. They are split per player
  // before the update, so that game code reads this frame's values.
  if (SessionHandle_ReadFrameInputs(g_RollbackSession, inputs.data(), static_cast<int32_t>(inputs.size()),
                                    &disconnectFlags) != BackendResult::Success) {
    return false;
  }
  Rollback_SplitFrameInputs();
  Run_Services().Run_RollbackUpdate();
  // The update runs game code, which may have asked for the end or dropped the session, so the
  // handle can't be used before this test.
  if (RollbackState.endRequested || !g_RollbackSession) return false;
  if (Run_PendingRoom != kNewRoom_None) {
    const int32_t pending = Run_PendingRoom;
    // A room change is allowed only once the session has synchronised on this frame. If that
    // fails, the request is cleared and the frame is not counted, so the game has to ask for the
    // room again when the frame is rerun.
    if (SessionHandle_SyncOnFrame(g_RollbackSession, 1) != BackendResult::Success) {
      Print("Failed sync_on_frame: %ld, skip changing rooms to %d and rerun the frame.\n",
            static_cast<long>(RollbackState.currentFrame), pending);
      Run_PendingRoom = kNewRoom_None;
      return false;
    }
    Print("Success sync_on_frame: %ld, change room to %d.\n", static_cast<long>(RollbackState.currentFrame),
          pending);
  }
  // Counted before the room change, so code run by the new room's start already sees the next
  // frame number.
  ++RollbackState.currentFrame;
  Run_SetRollbackFrame(RollbackState.currentFrame);
  Run_SetRollbackConfirmedFrame(SessionHandle_CurrentFrame(g_RollbackSession));
  if (Run_PendingRoom != kNewRoom_None) {
    // When this returns true, the method leaves without creating players or completing the frame.
    if (Run_Services().Run_ProcessRoomChange()) return false;
    Rollback_CheckPersistentReferences();
    Rollback_CreatePlayerObjects();
    Rollback_PostStartEvent(false, false);
  }
  // Reached only when the update, and any room change, went through.
  SessionHandle_CompleteFrame(g_RollbackSession);
  return true;
}

void Rollback_FrameHook(void* context) {
  (void)context;
  RollbackStateFields& s = RollbackState;
  // Handled before the generators are swapped, so the reset runs with the ordinary generator in
  // place and needs no swap back.
  if (s.endRequested) {
    Rollback_ResetSession();
    return;
  }
  if (!g_RollbackSession) return;
  RandomState ordinary;
  Rollback_Session::InstallSessionRandom(&ordinary);
  Run_Services().Step_Begin();
  // Polling can deliver events, and these may start the game, set a pause or request the end; the
  // tests below see their effect in this same frame.
  SessionHandle_Poll(g_RollbackSession);
  bool skip = false;
  if (g_RollbackResumeTime > 0) {
    // While paused, polling and garbage collection go on, but input, simulation and drawing are
    // skipped.
    if (Clock_GetMicroseconds() < g_RollbackResumeTime) {
      skip = true;
    } else {
      g_RollbackResumeTime = 0;
    }
  }
  if (!skip) {
    Run_Services().Step_PollInput();
    if (!s.gameRunning) {
      // While waiting for the start, updates still run but managed instances are locked.
      Rollback_Session::ReadOnlyScope scope("Managed object can't be changed before the game has started");
      Run_Services().Run_RollbackUpdate();
    } else {
      bool run = true;
      if (!s.startEventPosted) {
        // Set before the event is posted, so the start event with first_start true goes out once
        // per session.
        s.startEventPosted = true;
        Rollback_PostStartEvent(true, s.joinedLate);
        // If the start event asked for another room, this frame's simulation is skipped.
        // playersPending is still set, so the next hook call continues from there.
        if (Run_PendingRoom != kNewRoom_None) run = false;
      }
      if (run && s.playersPending) {
        s.playersPending = false;
        Rollback_CheckPersistentReferences();
        if (!s.joinedLate) Rollback_CreatePlayerObjects();
      }
      // The session is tested again because the start event and the player create events run game
      // code.
      if (run && g_RollbackSession) {
        // With no local player there is no input to submit, so the frame advances on what the
        // session supplies.
        if (s.localPlayerId == -1) {
          Rollback_AdvanceFrame();
        } else {
          const std::vector<uint8_t>& local = Rollback_SampleLocalInput();
          // If the session refuses the input, no frame is advanced, but drawing still takes place.
          if (SessionHandle_SubmitLocalInput(g_RollbackSession, s.localPlayerId, local.data(),
                                             static_cast<int32_t>(local.size())) == BackendResult::Success) {
            Rollback_AdvanceFrame();
          }
        }
      }
    }
    // The draw runs with the ordinary generator, the seed writable.
    Rollback_Session::InstallOrdinaryRandom(&ordinary);
    {
      Rollback_Session::ReadOnlyScope scope("Managed object can't be changed during the draw event");
      Run_Services().Step_Draw();
    }
    // Stores the ordinary generator as the draw left it and brings back the session's. Both the
    // drawn and the skipped path thus reach the final swap with the session's generator installed,
    // as that swap requires.
    Rollback_Session::InstallSessionRandom(&ordinary);
  }
  Run_Services().Step_CollectGarbage();
  Rollback_Session::InstallOrdinaryRandom(&ordinary);
}

void Rollback_ResetSession() {
  Print("Resetting the game state\n");
  // A new session numbers its frames afresh: its reports get budgets anew.
  Rollback_ResetStateLogBudget();
  // SessionHandle_Free shuts the handle down and delete releases the object itself. The null
  // pointer then makes later hook and advance calls return early.
  if (g_RollbackSession) {
    SessionHandle_Free(g_RollbackSession);
    delete g_RollbackSession;
    g_RollbackSession = nullptr;
  }
  RollbackStateFields& s = RollbackState;
  // The one flag that starts out true: the next session must create its player objects on its
  // first running frame.
  s.playersPending = true;
  s.startEventPosted = s.sessionCreated = s.endRequested = s.connected = s.gameRunning = s.joinedLate = false;
  s.numPlayers = 0;
  s.playerInstances.clear();
  s.playerInfo.clear();
  s.localPlayerId = -1;
  s.sessionKind = SessionKind::None;
  s.currentFrame = 0;
  s.eventId = 0;
  Rollback_SetEventParam(nullptr);
  s.usePlayerPrefs = false;
  s.localPrefs = PlayerPrefsBlock{};
  s.playerPrefs.clear();
  Run_Services().Run_SetFrameHook(nullptr);
  Run_SetRollbackActive(false);
  Run_SetRollbackFrame(-1);
  Run_SetRollbackConfirmedFrame(-1);
  Rollback_ClearInputs();
}

// ---------------------------------------------------------------------------
// Session events

namespace Rollback_Session {
namespace {

void EndGame() { Rollback_RequestEnd(); }

// The id and parameter are stored before the event is performed, because handlers read them from
// there and not from arguments.
void DeliverEvent(int32_t code, TGObjectBase* param) {
  RollbackState.eventId = code;
  Rollback_SetEventParam(param);
  PerformEventAll(EVENT_OTHER, kRollbackEvent);
}

// A NUL-terminated text `offset` bytes into the event record, never read
// past the record's end.
std::string TextAt(const SessionEvent& event, size_t offset) {
  const char* start = reinterpret_cast<const char*>(&event) + offset;
  // The length limit is what remains of the record after the offset, so a text without a
  // terminator stops at the record's end.
  return std::string(start, strnlen(start, sizeof event - offset));
}

}  // namespace
}  // namespace Rollback_Session

// Does nothing for a player without an info record; no entry is created.
void Rollback_SetPlayerStatus(int32_t playerId, const char* status) {
  auto it = RollbackState.playerInfo.find(playerId);
  if (it != RollbackState.playerInfo.end()) it->second.status = status;
}

void Rollback_HandleEvent(const SessionEvent& event) {
  using Rollback_Session::EndGame;
  RollbackStateFields& s = RollbackState;
  TGObjectBase* param = Rollback_NewStruct();
  int32_t at = 0;
  // The first four data bytes read as an integer, copied because the byte array need not be
  // aligned. Event 1001 uses it as the total and event 1009 as the starting frame.
  std::memcpy(&at, event.data, sizeof at);
  switch (event.code) {
    case 1000:
      Print("Connected to player %d.\n", event.player);
      // -1 marks a player who is known but has no instance yet. Rollback_CreatePlayerObjects walks
      // these keys and fills in the real ids.
      s.playerInstances[event.player] = -1;
      param->SetPropReal("player_id", event.player, 0);
      break;
    case 1001:
      // The test for zero protects the division. A total of 5 prints 20%, and the division drops
      // any fraction.
      if (event.value == 1 && at != 0) {
        Print("Synchronizing with player %d, progress: %d%%\n", event.player, 100 / at);
      }
      param->SetPropReal("player_id", event.player, 0);
      param->SetPropReal("count", event.value, 0);
      param->SetPropReal("total", at, 0);
      break;
    case 1002:
      Print("Synchronized with player %d.\n", event.player);
      param->SetPropReal("player_id", event.player, 0);
      break;
    case 1003: {
      Print("Game is running! You are player %u.\n", static_cast<uint32_t>(s.localPlayerId));
      if (!s.joinedLate) s.playerInstances[s.localPlayerId] = -1;
      if (s.sessionKind == SessionKind::SyncTest) {
        // In a sync test all players are local and no connect events are relied on: with two
        // players, slots 0 and 1 are added here.
        for (int32_t p = 0; p < s.numPlayers; ++p) s.playerInstances[p] = -1;
      }
      if (s.sessionKind == SessionKind::SinglePlayer || s.sessionKind == SessionKind::SyncTest) {
        // These kinds get their input buffers here; the server's welcome, event 1009, allocates
        // them from its own player count.
        Rollback_AllocInputBuffers(s.numPlayers);
      }
      s.gameRunning = true;
      Run_SetRollbackFrame(s.currentFrame);
      // A late joiner must not reseed or reset animations, since that would put it out of step
      // with a game already under way. No rollback event is delivered from this case; the hook
      // posts the start event instead.
      if (s.joinedLate) return;
      // The session's generator is the one installed here.
      const bool readOnly = g_RandomSeedReadOnly;
      // The hook keeps the seed locked while the session's generator is installed, so the lock is
      // lifted for this one call and then put back as it was.
      g_RandomSeedReadOnly = false;
      Random_SetSeed(0);
      g_RandomSeedReadOnly = readOnly;
      if (Run_Room) {
        // Brings live managed instances to image_index 0, whatever value they had reached during
        // the wait, so the simulation starts from a common point.
        for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) {
          if (Rollback_Session::IsLiveManaged(i)) {
            RValue zero;
            zero.flags = 0;
            RValue_InitReal(&zero, 0);
            i->SetProp("image_index", &zero, 0);
          }
        }
      }
      return;
    }
    case 1004: {
      Print("Disconnected from player %u.\n", static_cast<uint32_t>(event.player));
      auto it = s.playerInstances.find(event.player);
      if (it != s.playerInstances.end()) {
        if (it->second != -1) DestroyInstances(nullptr, nullptr, it->second, true, false);
        // Erased by key and not through the iterator, because destroying the instance may have
        // changed the map in the meantime.
        s.playerInstances.erase(event.player);
      }
      param->SetPropReal("player_id", event.player, 0);
      Rollback_SetPlayerStatus(event.player, "DISCONNECTED");
      break;
    }
    case 1005: {
      double fps = FrameTimer::GetFPS();
      // Without a usable frame rate, 60 is assumed. The player field carries a number of frames
      // here: 3 frames at 60 per second pause the hook for 50000 microseconds.
      if (fps <= 0) fps = 60;
      g_RollbackResumeTime =
          Clock_GetMicroseconds() + static_cast<int64_t>(static_cast<double>(event.player) * 1000000.0 / fps);
      return;
    }
    case 1006:
      Print("Connection to player %u interrupted, timeout: %d\n", static_cast<uint32_t>(event.player), event.value);
      param->SetPropReal("player_id", event.player, 0);
      param->SetPropReal("timeout", event.value, 0);
      Rollback_SetPlayerStatus(event.player, "INTERRUPTED");
      break;
    case 1007:
      Print("Connection to player %u resumed.\n", static_cast<uint32_t>(event.player));
      param->SetPropReal("player_id", event.player, 0);
      Rollback_SetPlayerStatus(event.player, "RESUMED");
      break;
    case 1008:
      Print("Game is full!\n");
      EndGame();
      break;
    case 1009:
      Print("Server says you are player %d of total %d players.\n", event.player, event.value);
      {
        const bool readOnly = g_RandomSeedReadOnly;
        g_RandomSeedReadOnly = false;
        Random_SetSeed(0);
        g_RandomSeedReadOnly = readOnly;
      }
      param->SetPropReal("player_id", event.player, 0);
      param->SetPropReal("num_players", event.value, 0);
      s.currentFrame = 0;
      // A negative value means a fresh start at frame 0. Zero or more marks a late join and
      // becomes the current frame, so 1200 resumes the count at 1200.
      if (at >= 0) {
        s.joinedLate = true;
        s.currentFrame = at;
      }
      s.localPlayerId = event.player;
      s.numPlayers = event.value;
      s.connected = true;
      if (g_RollbackSession) {
        // Settings chosen before the connection are handed to the session now. Preferences are
        // sent only if they are in use and have been set.
        SessionHandle_SetInputFrameDelay(g_RollbackSession, s.inputFrameDelay);
        SessionHandle_SetExtraNetworkLatency(g_RollbackSession, s.extraNetworkLatency);
        if (s.usePlayerPrefs && s.localPrefs.set) {
          SessionHandle_SetPlayerPrefs(g_RollbackSession, s.localPrefs.data, s.localPrefs.size);
        }
      }
      // Must follow the assignment of numPlayers, which determines the buffer size.
      Rollback_AllocInputBuffers(s.numPlayers);
      break;
    case 1010:
      Print("Client version unsupported\n");
      EndGame();
      break;
    case 1011: {
      const std::string text = Rollback_Session::TextAt(event, 5);
      Print("Unsupported protocol version. Error: %s\n", text.c_str());
      Rollback_ShowMessage("%s", text.c_str());
      EndGame();
      break;
    }
    case 1012: {
      const std::string text = Rollback_Session::TextAt(event, 4);
      Print("The game has ended. Error: %s\n", text.c_str());
      Rollback_ShowMessage("%s", text.c_str());
      // Managed mode goes off at once, while the session itself lives on until the hook resets it.
      Rollback_SetManagedMode(false);
      EndGame();
      break;
    }
    case 1013: {
      // A message may fill the data completely with no terminator, so the length is limited to the
      // array.
      const std::string text(reinterpret_cast<const char*>(event.data),
                             strnlen(reinterpret_cast<const char*>(event.data), kSessionEventDataBytes));
      param->SetPropString("message", text.c_str(), 0);
      param->SetPropReal("from", event.player, 0);
      param->SetPropReal("to", event.value, 0);
      // -1 as the receiver stands for everyone.
      if (event.value == -1) {
        Print("Received chat message from player %d to everyone: \"%s\".\n", event.player, text.c_str());
        if (s.displayEvents) {
          Rollback_ShowMessage("Received chat message from player %d to everyone: \"%s\".", event.player,
                               text.c_str());
        }
      } else {
        Print("Received chat message from player %d to %d: \"%s\".\n", event.player, event.value, text.c_str());
        if (s.displayEvents) {
          Rollback_ShowMessage("Received chat message from player %d to %d: \"%s\".", event.player, event.value,
                               text.c_str());
        }
      }
      break;
    }
    case 1014: {
      Print("Preferences set for player %d.\n", event.player);
      PlayerPrefsBlock block;
      const uint32_t size = static_cast<uint32_t>(event.value) > kPlayerPrefsBytes
                                ? kPlayerPrefsBytes
                                : static_cast<uint32_t>(event.value < 0 ? 0 : event.value);
      block.size = size;
      block.set = true;
      std::memcpy(block.data, event.data, size);
      RValue prefs;
      prefs.flags = 0;
      RValue_InitUndefined(&prefs);
      PlayerPrefs_Deserialise(block, &prefs);
      param->SetProp("preferences", &prefs, 0);
      RValue_Free(&prefs);
      param->SetPropReal("player_id", event.player, 0);
      // Kept for Rollback_CreatePlayerObject, which unpacks it again into player_prefs when the
      // player's instance is made.
      s.playerPrefs[event.player] = block;
      break;
    }
    case 1015:
      Print("Latency too high, not allowed to join game.\n");
      EndGame();
      break;
    case 1016: {
      Print("Player %d joined the game.\n", event.player);
      // The object is created right away, because the hook's own creation pass runs only once and
      // may already be over.
      if (CLayer* layer = Rollback_Session::PlayerLayer()) {
        Rollback_CreatePlayerObject(layer, event.player);
      } else {
        Runtime_Error("%s", Rollback_Session::kNoLayerText);
      }
      break;
    }
    default:
      break;
  }
  // Each case that breaks ends up here, also those that end the game. An unknown code is delivered
  // too, with an empty struct.
  Rollback_Session::DeliverEvent(event.code, param);
}

// Posted by the hook at the start of a session and by Rollback_AdvanceFrame after a room change,
// where both arguments are false.
void Rollback_PostStartEvent(bool firstStart, bool lateJoin) {
  TGObjectBase* param = Rollback_NewStruct();
  param->SetPropReal("num_players", RollbackState.numPlayers, 0);
  param->SetPropReal("player_id", RollbackState.localPlayerId, 0);
  param->SetPropBool("first_start", firstStart, 0);
  param->SetPropBool("late_join", lateJoin, 0);
  RollbackState.eventId = 0;
  Rollback_SetEventParam(param);
  PerformEventAll(EVENT_OTHER, kRollbackStartEvent);
}

// ---------------------------------------------------------------------------
// Player objects

void Rollback_CreatePlayerObjects() {
  Print("Creating %d player objects in room.\n", static_cast<int32_t>(RollbackState.playerInstances.size()));
  CLayer* layer = Rollback_Session::PlayerLayer();
  if (!layer) {
    Runtime_Error("%s", Rollback_Session::kNoLayerText);
    return;
  }
  std::vector<int32_t> players;
  // The ids are copied first, because creating a player writes to playerInstances and runs create
  // events, either of which could upset a loop over the map itself.
  for (const auto& entry : RollbackState.playerInstances) players.push_back(entry.first);
  for (int32_t player : players) Rollback_CreatePlayerObject(layer, player);
}

void Rollback_CreatePlayerObject(CLayer* layer, int32_t playerId) {
  RollbackStateFields& s = RollbackState;
  Print("Creating player object for player %d.\n", playerId);
  // -1 means no player object was given, so the game is expected to make its own and nothing is
  // recorded for the player.
  if (s.playerObject == -1) {
    Print("If player objects are created manually, make sure they are managed or multiplayer may not work "
          "correctly.\n");
    return;
  }
  if (!Object_Exists(s.playerObject)) {
    Print("Could not find the provided player object: %d.\n", s.playerObject);
    return;
  }
  CInstance* instance = Room_CreateInstanceOnLayer(Run_Room, 0, 0, layer, s.playerObject);
  if (!instance) return;
  if (!(instance->m_instFlags & INSTANCE_MANAGED)) {
    Runtime_Error("Player objects must be managed when running multiplayer games.");
  }
  // Recorded before the create events run, so code in them can already find the instance. Event
  // 1004 later uses this id to destroy it.
  s.playerInstances[playerId] = instance->id;
  auto info = s.playerInfo.find(playerId);
  if (info != s.playerInfo.end()) {
    instance->SetPropString("player_name", info->second.name.c_str(), 0);
  } else if (s.numPlayers == 1 || s.sessionKind == SessionKind::SyncTest) {
    // Local sessions may have no info records, so a name is made up: player 1 becomes "local
    // player 1".
    instance->SetPropString("player_name", ("local player " + std::to_string(playerId)).c_str(), 0);
  } else {
    Runtime_Error("Failed to get user info for player_id %d.", playerId);
  }
  // A default record stands in when there is no info, so the properties below are set in either
  // case.
  const PlayerInfo none;
  const PlayerInfo& record = info != s.playerInfo.end() ? info->second : none;
  instance->SetPropReal("player_id", playerId, 0);
  instance->SetPropBool("player_local", playerId == s.localPlayerId, 0);
  instance->SetPropString("player_avatar_url", record.avatarUrl.c_str(), 0);
  instance->SetPropReal("player_avatar_sprite", record.avatarSprite, 0);
  instance->SetPropString("player_type", record.guest ? "Guest" : "User", 0);
  instance->SetPropString("player_user_id", record.userId.c_str(), 0);
  RValue prefs;
  prefs.flags = 0;
  RValue_InitUndefined(&prefs);
  auto block = s.playerPrefs.find(playerId);
  // Without stored preferences, player_prefs is still set, but to undefined.
  if (block != s.playerPrefs.end()) PlayerPrefs_Deserialise(block->second, &prefs);
  instance->SetProp("player_prefs", &prefs, 0);
  RValue_Free(&prefs);
  // The events run only after all player properties are set, so create code can read them. The
  // created flag follows once both events have finished.
  PerformInstanceEvent(instance, instance, EVENT_PRE_CREATE, 0);
  PerformInstanceEvent(instance, instance, EVENT_CREATE, 0);
  instance->m_instFlags |= INSTANCE_CREATED;
}
