// The room change driver: room end, room start, game start and game end.
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_ErrorReport.h"
#include "Code/Code_GC.h"
#include "Debug/Debug_Main.h"
#include "Extension/Extension_Main.h"
#include "Graphics/Graphics_Render.h"
#include "Graphics/Graphics_Text.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Events.h"
#include "Object/Object_Lists.h"
#include "Object/Object_Pending.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Class.h"
#include "Room/Room_Driver.h"
#include "Room/Room_GameState.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Persistent.h"
#include "Run/Run_Main.h"
#include "Run/Run_MainLoop.h"
#include "Base/Base_EngineServices.h"
#include "Run/Run_Update.h"
#include "Sound/Sound_Main.h"

namespace {

bool s_roomStarted = false;

bool IsRoomIndexRequest(int32_t value) { return value >= 0; }

// Applies the pending lists and takes destroyed instances out of the room.
void SettleRoom(CRoom* room) {
  UpdateActiveLists();
  if (room) CRoom_RemoveDestroyedInstances(room, false);
}

// The live rooms are the rooms' own (g_RoomCopies): one slot per room index.
void FreeAllRooms() {
  Room_FreeLiveRooms();
  g_CurrentRoom = nullptr;
  g_CurrentRoomIndex = -1;
  Room_SetCurrent(nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------

bool Run_IsGameRunning() { return Run_IsRunning(); }
bool Run_HasRoomStarted() { return s_roomStarted; }

CRoom* Run_GetRoomSlot(int32_t index) { return Room_GetLive(index); }
int32_t Run_GetRoomTableSize() { return static_cast<int32_t>(g_RoomCopies.size()); }

void RoomChange_StaticInit() { Run_StartPendingLists(); }

void RoomChange_StaticRelease() {
  Run_FreePendingLists();
  Run_FreeCarryLists();
}

void Run_ResetRoomState() {
  FreeAllRooms();
  Run_FreeCarryLists();
  Run_ClearUpdateQueues();
  New_Room = kNewRoom_None;
  s_roomStarted = false;
}

// ---------------------------------------------------------------------------

bool Run_ProcessRoomChange() {
  ScopedErrorActivity changing("the room's change");
  const int32_t request = New_Room;
  switch (request) {
    case kNewRoom_None:
      return false;
    case kNewRoom_EndGame:
    case kNewRoom_EndAfterError:
      Run_SetRunning(false);
      return true;
    case kNewRoom_LoadGame:
      // The load itself is queued for the start of the next frame.
      New_Room = kNewRoom_None;
      IO_Clear();
      GameState_QueueLoad(GameState_GetPendingLoadName());
      return false;
    case kNewRoom_Restart:
      Run_EndGame();
      Gamepad_PostDiscovered();
      Debug_ReapplyAfterRestart();
      Run_StartGame();
      return false;
    default:
      break;
  }
  if (!IsRoomIndexRequest(request)) {
    g_pDebugConsole->Output("Ignoring unknown room change request %d\n", request);
    New_Room = kNewRoom_None;
    return false;
  }
  if (!Room_Exists(request)) {
    // Only a room the game defines can be built; anything else ends the game
    // as the failed room_goto would have.
    g_pDebugConsole->Output("Unexisting room number: %d\n", request);
    New_Room = kNewRoom_EndAfterError;
    Run_SetRunning(false);
    return true;
  }
  Run_SwitchRoom(request);
  return false;
}

void Run_SwitchRoom(int32_t index) {
  char message[512];
  std::snprintf(message, sizeof message, "Room switch from %s to %s", Room_GetName(g_CurrentRoomIndex),
                Room_GetName(index));
  Debug_AddMessage(message);
  Run_EndRoom(false);
  Run_StartRoom(index, false);
}

void Run_EndRoom(bool gameEnd) {
  CRoom* room = g_CurrentRoom;
  if (!room) return;

  CCameraManager_RoomEnd(room);
  UpdateActiveLists();
  CRoom_RemoveDestroyedInstances(room, true);

  // Events run only while no change is pending.
  const int32_t request = New_Room;
  New_Room = kNewRoom_None;
  Effects_CallLayerMethod(room, "room_end");
  Run_Services().PerformEventAll(kEvent_Other, kOther_RoomEnd);
  SettleRoom(room);
  if (gameEnd) {
    Run_Services().PerformEventAll(kEvent_Other, kOther_GameEnd);
    CRoom_CleanUpPersistent(room);
    SettleRoom(room);
  }
  New_Room = request;

  ParticleSystem_RoomEnd();
  VirtualKey_ClearAll();
  Run_ApplyActivationChanges();

  Run_ResetCarryLists();
  Instance_CollectCarried(room);

  const bool persistent = CRoom_IsPersistent(room);
  if (persistent) {
    for (int32_t i = 0; i < Run_GetCarriedCount(); ++i) CRoom_TakeOutInstance(room, Run_GetCarriedInstance(i));
    SettleRoom(room);
  }

  if (persistent) {
    CRoom_Suspend(room);
  } else {
    Layer_ShutdownRoomElements(room);
    if (Room_GetLive(g_CurrentRoomIndex) == room) g_RoomCopies[static_cast<size_t>(g_CurrentRoomIndex)] = nullptr;
    Room_FreeObject(room);
    g_CurrentRoom = nullptr;
    Room_SetCurrent(nullptr);
  }
  Run_ClearActivationList();
}

void Run_StartRoom(int32_t index, bool first) {
  New_Room = kNewRoom_None;
  if (index < 0) return;
  if (first) IO_Clear();
  Effect_Clear();

  Room_EnsureLiveSlot(index);
  g_CurrentRoomIndex = index;
  CRoom* room = g_RoomCopies[static_cast<size_t>(index)];
  const bool revisited = room != nullptr;
  if (revisited) {
    CRoom_Resume(room);
  } else {
    room = Room_BuildObject(index);
    g_RoomCopies[static_cast<size_t>(index)] = room;
  }
  g_CurrentRoom = room;
  Room_SetCurrent(room);

  CollisionTree_EnsureBuilt();
  CCameraManager_RoomStart(room);
  ParticleSystem_RoomStart();
  GR_UpdateScreenSizeForRoom();

  Instance_PlaceAllCarried(room);
  Run_ForgetCarriedInstances();
  if (room) CRoom_InstantiateSequences(room);

  if (!revisited && room) CRoom_CreateInstances(room);
  SettleRoom(room);

  if (first) {
    Run_Services().PerformEventAll(kEvent_Other, kOther_GameStart);
    SettleRoom(room);
  }
  if (!revisited && room) CRoom_RunCreationCode(room);

  Run_Services().PerformEventAll(kEvent_Other, kOther_RoomStart);
  Effects_CallLayerMethod(room, "room_start");
  SettleRoom(room);
  s_roomStarted = true;
}

void Run_StartGame() {
  ScopedErrorActivity starting("the game's start");
  Run_Services().EffectsManager_Init();
  g_pOutputConsole->Output("Done g_EffectsManager.Init()\n");
  RenderStateManager_PopPush();
  g_pOutputConsole->Output("Done RenderStateManager\n");
  ObjectLists_Build();
  g_pOutputConsole->Output("Done ObjectLists\n");
  if (!Run_Services().Extension_Initialize()) return;
  g_pOutputConsole->Output("Done Extension_Initialize\n");

  if (Room_Count() > 0) Room_EnsureLiveSlot(Room_Count() - 1);

  if (Run_GetCarriedCount() > 0) {
    g_pOutputConsole->Output("Doing Persistent Instances\n");
    Run_DropCarriedInstances();
    g_pOutputConsole->Output("Done Persistent Instances\n");
  }
  s_roomStarted = false;

  // A game held for the debugger starts its first room all the same (the
  // main loop runs no frame until the debugger resumes it).
  if (New_Room == kNewRoom_None || New_Room == kNewRoom_Restart) {
    New_Room = Room_First();
  } else if ((New_Room == kNewRoom_EndGame || New_Room == kNewRoom_EndAfterError) && !Debug_IsStartPending()) {
    g_pDebugConsole->Output("Game ended before loading first room\n");
    Run_SetRunning(false);
    return;
  }
  if (!Room_Exists(New_Room)) {
    // No room to start with (an empty room order, or a room that does not exist).
    g_pDebugConsole->Output("Game has no room %d to start\n", New_Room);
    New_Room = kNewRoom_EndAfterError;
    Run_SetRunning(false);
    return;
  }
  g_pOutputConsole->Output("About to startroom\n");
  // A quit asked for while the game started (the window closed, a SIGTERM)
  // is taken now, just before the first room is built and its creation
  // events run: no room runs, and the loop ends the run as after any quit.
  if (g_Runner.startingUp) {
    ProcessMessages();
    if (Run_WasQuitReceived()) {
      g_pOutputConsole->Output("Quit during start-up\n");
      return;
    }
  }
  Run_StartRoom(New_Room, true);
  if (New_Room >= 0) Run_SwitchRoom(New_Room);
  MemoryManager_DumpStats(nullptr, nullptr, false);
}

void Run_EndGame() {
  ScopedErrorActivity ending("the game's end");
  // A load queued by the game that ends would apply to the next one.
  GameState_CancelQueuedLoad();
  Run_EndRoom(true);
  FreeAllRooms();
  if (Extension_Finalize()) {
    Window_SetCursor(0);
    Audio_StopAll(true);
    GR_Text_ResetState();
    RenderStateManager_SetDefaults();
    CollisionTree_Reset();
    EffectsManager_Cleanup();
    GC_Step(4);
  }
  s_roomStarted = false;
}
