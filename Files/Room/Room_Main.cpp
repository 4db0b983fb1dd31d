// The room table, the room names and the room order; the room chunk's reader;
// the live rooms; and the room operations the shell's driver calls.
#include "Room/Room_Main.h"

#include <algorithm>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_EngineServices.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/DataFile_Loaded.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Layer.h"

// Live rooms by room index, null where none is kept. The array owns its rooms: Room_FreeLiveRooms
// deletes them.
std::vector<CRoom*> g_RoomCopies;

namespace {

// Definitions by room index (null: an empty slot) and their names.
std::vector<CRoom*> s_rooms;
// s_names and s_named run parallel to s_rooms, so whatever grows or clears one must do the same to
// the others. s_order is separate: it holds room indices and may have a different length.
std::vector<std::string> s_names;
std::vector<bool> s_named;
std::vector<int32_t> s_order;

// Deletes every room and empties the array. Until the final clear the array keeps its size, so an
// index lookup made during a teardown gets null instead of a half-destroyed room. Nothing may
// resize the array while the loop runs.
void FreeRoomArray(std::vector<CRoom*>& rooms) {
  // A teardown may reach the array (Clean Up events); each slot is emptied
  // before its room goes.
  for (CRoom*& slot : rooms) {
    CRoom* room = slot;
    slot = nullptr;
    delete room;
  }
  rooms.clear();
}

}  // namespace

// ---------------------------------------------------------------------------
// The room table

CRoom* Room_Get(int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(s_rooms.size()) ? s_rooms[static_cast<size_t>(index)] : nullptr;
}

bool Room_Exists(int32_t index) { return Room_Get(index) != nullptr; }

int32_t Room_Count() { return static_cast<int32_t>(s_rooms.size()); }

int32_t Room_CountNamed() {
  int32_t n = 0;
  for (bool named : s_named) n += named ? 1 : 0;
  return n;
}

// The pointer refers to text inside s_names, so it holds only until a room is added or the table
// is reset or reloaded; copy the name to keep it longer.
const char* Room_GetName(int32_t index) {
  if (!Room_Exists(index) || !s_named[static_cast<size_t>(index)]) return "<undefined>";
  return s_names[static_cast<size_t>(index)].c_str();
}

// An exact, case-sensitive search from index 0: the lowest index wins when two rooms share a name.
// Null or an unknown name gives -1.
int32_t Room_FindByName(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < s_rooms.size(); ++i) {
    if (s_rooms[i] && s_named[i] && s_names[i] == name) return static_cast<int32_t>(i);
  }
  return -1;
}

// Appends to the list without clearing it, and skips empty slots.
void Room_ListIndices(std::vector<int32_t>* out) {
  for (size_t i = 0; i < s_rooms.size(); ++i) {
    if (s_rooms[i]) out->push_back(static_cast<int32_t>(i));
  }
}

// ---------------------------------------------------------------------------
// The room order

int32_t Room_First() { return s_order.empty() ? -1 : s_order.front(); }
int32_t Room_Last() { return s_order.empty() ? -1 : s_order.back(); }

int32_t Room_Next(int32_t r) {
  const size_t n = s_order.size();
  if (n < 2) return -1;
  // The decrement sits in the condition, so the first position tested is n - 2 and i + 1 stays
  // inside the order. With the order 3, 5, 3, 7, room 3 matches at position 2 and gives 7; room 7
  // stands only at the end, so the fallback gives 5.
  for (size_t i = n - 1; i-- > 0;) {
    if (s_order[i] == r) return s_order[i + 1];
  }
  return s_order[1];
}

int32_t Room_Previous(int32_t r) {
  const size_t n = s_order.size();
  if (n < 2) return -1;
  // Starts at 1 so that i - 1 exists. With the order 3, 5, 3, 7, room 3 matches at position 2 and
  // gives 5; room 9 is absent and gives the entry at n - 2, which is 3.
  for (size_t i = 1; i < n; ++i) {
    if (s_order[i] == r) return s_order[i - 1];
  }
  return s_order[n - 2];
}

// Replaces the order with a copy of the indices. A null pointer or a count of 0 or less leaves it
// empty. The indices are not checked against the room table.
void Room_LoadOrder(const int32_t* rooms, int32_t count) {
  s_order.clear();
  if (rooms && count > 0) s_order.assign(rooms, rooms + count);
}

// Sets the counter unconditionally, even to a lower value; Room_LoadChunk compares first, so that
// it only raises it.
void Room_SetLastInstanceID(int32_t lastId) { g_LastInstanceID = lastId; }

int32_t Room_HighestPlacedInstanceID() {
  int32_t highest = 0;
  for (const CRoom* room : s_rooms) {
    if (!room) continue;
    for (const RoomInstanceEntry& e : room->m_instanceEntries) highest = std::max(highest, e.id);
  }
  return highest;
}

int32_t g_LastTileID = 0;
void Room_SetLastTileID(int32_t lastId) { g_LastTileID = lastId; }

// ---------------------------------------------------------------------------
// Rooms made at run time

namespace {

// Takes ownership of the room. The index is the table size before the push, and all three tables
// grow together to stay parallel. The room order is not touched, so Room_Next does not lead to the
// new room.
int32_t AppendRoom(CRoom* room) {
  const auto index = static_cast<int32_t>(s_rooms.size());
  char name[128];
  std::snprintf(name, sizeof name, "__newroom%d", index);
  room->m_name = name;
  s_rooms.push_back(room);
  s_names.emplace_back(name);
  s_named.push_back(true);
  return index;
}

}  // namespace

int32_t Room_Add() {
  auto* room = new CRoom();
  room->m_hasDefinition = true;  // a run-time entry: empty lists, speed 30
  return AppendRoom(room);
}

int32_t Room_Duplicate(int32_t index) {
  const CRoom* source = Room_Get(index);
  if (!source) return -1;
  auto* room = new CRoom();
  room->CopyFrom(source, false, false);
  Run_Services().CCameraManager_AdoptDefinitionCameras(room);
  return AppendRoom(room);
}

// Both indices are checked before the shortcut for equal ones, so assigning an empty slot to
// itself still answers false.
bool Room_Assign(int32_t target, int32_t source) {
  const CRoom* from = Room_Get(source);
  if (!from || !Room_Exists(target)) return false;
  if (target == source) return true;
  // The copy is a definition like any other: its placed instances become
  // instances when the room starts, not here.
  auto* room = new CRoom();
  room->CopyFrom(from, false, false);
  Run_Services().CCameraManager_AdoptDefinitionCameras(room);
  // CopyFrom works from the source room, so the target's own name is put back from the table,
  // which this function leaves unchanged.
  room->m_name = s_names[static_cast<size_t>(target)];
  CRoom* old = s_rooms[static_cast<size_t>(target)];
  // The slot gets the new room before the old one is deleted, so a lookup during the teardown
  // never meets the dying room.
  s_rooms[static_cast<size_t>(target)] = room;
  delete old;
  return true;
}

// ---------------------------------------------------------------------------
// Loading and release

void Room_ResetTable() {
  FreeRoomArray(s_rooms);
  s_names.clear();
  s_named.clear();
  s_order.clear();
}

void Room_ResetAll() { Room_ResetTable(); }

bool Room_LoadChunk(const GameImage& image, const GameChunk& chunk, int dataVersion, GameFileError* error) {
  // The rooms and names are replaced, but s_order stays: it comes from the header chunk, not from
  // this one.
  FreeRoomArray(s_rooms);
  s_names.clear();
  s_named.clear();
  auto fail = [&](uint64_t offset, const std::string& what) {
    if (error) {
      error->file = image.Name();
      error->offset = offset;
      error->what = what;
    }
    return false;
  };
  if (chunk.size < 4) {
    return fail(chunk.offset, "room chunk of " + std::to_string(chunk.size) + " bytes has no room for its count");
  }
  const uint32_t n = image.U32(chunk.dataOffset);
  // The count and its n offsets take 4 bytes each; the sum is done in 64 bits so that a huge count
  // cannot wrap. A 12-byte chunk holds 2 rooms: n = 2 needs 12 bytes and passes, n = 3 needs 16
  // and is refused.
  if ((static_cast<uint64_t>(n) + 1) * 4 > chunk.size) {
    return fail(chunk.dataOffset, "room chunk lists " + std::to_string(n) + " rooms but its " +
                                      std::to_string(chunk.size) + " bytes hold at most " +
                                      std::to_string(chunk.size / 4 - 1) + " offsets");
  }
  // All slots are made up front, so a room's position in the chunk is its index even when earlier
  // slots are empty.
  s_rooms.assign(n, nullptr);
  s_names.assign(n, std::string());
  s_named.assign(n, false);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = image.U32(chunk.dataOffset + 4 + 4 * static_cast<size_t>(i));
    // A zero offset marks an empty slot: it stays null and unnamed.
    if (at == 0) continue;
    auto* room = new CRoom();
    if (!room->LoadFromChunk(image, at, static_cast<int32_t>(i), dataVersion, error)) {
      // This room is not in the table yet, so FreeRoomArray would not reach it.
      delete room;
      FreeRoomArray(s_rooms);
      s_names.clear();
      s_named.clear();
      return false;
    }
    s_rooms[i] = room;
    s_names[i] = room->m_name;
    s_named[i] = true;
  }
  // Instances made at run time take ids after the counter the header set.
  // One a room places already would be handed out again (two instances of
  // one id: the new one off every layer, a destroy of its id taking the
  // other), so the counter goes above every placed id.
  const CRoom* holder = nullptr;
  int32_t highest = 0;
  for (const CRoom* room : s_rooms) {
    if (!room) continue;
    for (const RoomInstanceEntry& e : room->m_instanceEntries) {
      // holder, not highest, tells whether an id was seen, so the first id is taken whatever its
      // value. On a tie the earlier room stays the holder.
      if (holder && e.id <= highest) continue;
      holder = room;
      highest = e.id;
    }
  }
  // This has to come before the message below, where highest + 1 would overflow.
  if (holder && highest == INT32_MAX) {
    FreeRoomArray(s_rooms);
    s_names.clear();
    s_named.clear();
    return fail(chunk.dataOffset, "room chunk places instance id " + std::to_string(highest) +
                                      ", which leaves no id for instances made at run time");
  }
  // With a counter of 100 and a highest placed id of 150, the counter becomes 150 and the message
  // names 151 as the next id.
  if (holder && highest > g_LastInstanceID) {
    g_pDebugConsole->Output("The last instance id %d lies below instance %d placed in room %s: new instances take "
                            "ids from %d\n",
                            g_LastInstanceID, highest, holder->m_name.c_str(), highest + 1);
    Room_SetLastInstanceID(highest);
  }
  Run_Services().CCameraManager_RoomsRead();
  return true;
}

bool Room_Prepare() {
  const GameChunk* chunk = Runner_GetKeptChunk("ROOM");
  // A game without a kept room chunk is no error: the step succeeds and leaves the table as it is.
  if (!chunk) return true;
  GameFileError error;
  if (!Room_LoadChunk(g_GameImage, *chunk, g_GameHeader.dataVersion, &error)) {
    g_pOutputConsole->Output("%s\n", error.Text().c_str());
    return false;
  }
  return true;
}

void Room_FreeAll() {
  // The current room is cleared before any room is deleted, so Run_Room never points at a freed
  // one. Live rooms go before the definitions, and the layer pools last.
  Room_SetCurrent(nullptr);
  Run_RoomIndex = -1;
  Room_FreeLiveRooms();
  Room_ResetTable();
  // Every room is gone, so every layer record is back in its pool.
  Layer_FreePools();
}

void Room_SetCurrent(CRoom* room) { Run_Room = room; }

// ---------------------------------------------------------------------------
// Live rooms

CRoom* Room_GetLive(int32_t index) {
  return index >= 0 && index < static_cast<int32_t>(g_RoomCopies.size()) ? g_RoomCopies[static_cast<size_t>(index)]
                                                                          : nullptr;
}

void Room_EnsureLiveSlot(int32_t index) {
  // Only grows: existing entries keep their rooms, new ones are null, and a negative index does
  // nothing.
  if (index >= static_cast<int32_t>(g_RoomCopies.size())) g_RoomCopies.resize(static_cast<size_t>(index) + 1, nullptr);
}

void Room_FreeLiveRooms() { FreeRoomArray(g_RoomCopies); }

// ---------------------------------------------------------------------------
// What the driver calls

CRoom* Room_BuildObject(int32_t index) {
  const CRoom* definition = Room_Get(index);
  if (!definition) return nullptr;
  // The new room belongs to the caller; it is not entered in g_RoomCopies here. The last CopyFrom
  // argument is true here, while the copies made for the table pass false.
  auto* room = new CRoom();
  room->CopyFrom(definition, false, true);
  return room;
}

void Room_FreeObject(CRoom* room) { delete room; }
bool CRoom_IsPersistent(CRoom* room) { return room && room->m_persistent; }
bool CRoom_HasPhysicsWorld(CRoom* room) { return room && room->m_pPhysicsWorld; }
void CRoom_RemoveDestroyedInstances(CRoom* room, bool inRoomEnd) {
  if (room) room->RemoveDestroyedInstances(inRoomEnd);
}
void CRoom_ApplyActivation(CRoom* room) {
  if (room) room->ApplyActivation();
}
void CRoom_ScrollBackgrounds(CRoom* room) {
  if (room) room->ScrollBackgrounds();
}
void CRoom_UpdateLayers(CRoom* room) {
  if (room) room->UpdateLayers();
}
void CRoom_TakeOutInstance(CRoom* room, CInstance* instance) {
  if (room) room->DetachInstance(instance, false);
}
void CRoom_CleanUpPersistent(CRoom* room) {
  if (room) room->CleanUpPersistent();
}
void CRoom_RemoveInstanceFromLists(CRoom* room, CInstance* instance) {
  if (room) room->UnlinkInstance(instance);
}
void CRoom_InstantiateSequences(CRoom* room) { Layer_InitRoomElements(room); }
void CRoom_Suspend(CRoom* room) {
  if (room) room->Suspend();
}
void CRoom_Resume(CRoom* room) {
  if (room) room->Resume();
}
void CRoom_CreateInstances(CRoom* room) {
  if (room) room->RunInstanceCreation();
}
void CRoom_RunCreationCode(CRoom* room) {
  if (room) room->RunCreationCode();
}
void CRoom_GetSize(CRoom* room, int32_t* width, int32_t* height) {
  // Either output may be null when the caller wants just one; without a room the sizes are 0.
  if (width) *width = room ? room->m_width : 0;
  if (height) *height = room ? room->m_height : 0;
}
bool CRoom_IsViewOnScreen(CRoom* room, int32_t view) {
  if (!room || view < 0 || view >= kRoomViews) return false;
  const RoomView* v = room->m_pViews[view];
  // A visible view with a surface id of 0 or more does not count as on screen.
  return v->visible && v->surfaceId < 0;
}
