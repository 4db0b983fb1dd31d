// The room table (every room definition by room index, with a parallel table
// of names) and the room order (the indices the game moves through with
// room_goto_next and room_goto_previous; its first entry is the first room).
//
// The table is filled from the "ROOM" chunk, the order from the header
// chunk; both last until the game's data is released.
#pragma once

#include <cstdint>
#include <vector>

class CRoom;
struct GameChunk;
struct GameFileError;
class GameImage;

// Room definitions.
CRoom* Room_Get(int32_t index);
bool Room_Exists(int32_t index);
int32_t Room_Count();
int32_t Room_CountNamed();
// "<undefined>" for an index outside the table or an empty slot.
const char* Room_GetName(int32_t index);
int32_t Room_FindByName(const char* name);
void Room_ListIndices(std::vector<int32_t>* out);

// The room order. Room_First and Room_Last give -1 for an empty order.
int32_t Room_First();
int32_t Room_Last();
// The entry after the last occurrence of r in positions 0..count-2 (entry 1
// when r is only last or absent); -1 with fewer than two entries.
int32_t Room_Next(int32_t r);
// The entry before the first occurrence of r in positions 1..count-1 (entry
// count-2 when r is only first or absent); -1 with fewer than two entries.
int32_t Room_Previous(int32_t r);
// The header reader hands the order over (count indices).
void Room_LoadOrder(const int32_t* rooms, int32_t count);
// The header reader hands over the last instance id it records: instances
// made at run time take ids after it (g_LastInstanceID).
void Room_SetLastInstanceID(int32_t lastId);
// The highest instance id a room definition places (room_instance_add
// entries included); 0 when none places one.
int32_t Room_HighestPlacedInstanceID();
// The last id given to a legacy tile: the header sets it, saved games store
// and restore it.
extern int32_t g_LastTileID;
void Room_SetLastTileID(int32_t lastId);

// Loading and release.
// Before the chunk pass: the table, the names and the order are emptied.
void Room_ResetTable();
void Room_ResetAll();
// Reads the room chunk into the room table. A damaged chunk (an entry, list
// or string outside the file, a placed instance id of the largest integer)
// empties the table and answers false with the reason and the byte offset in
// `error`. The last instance id rises to the highest placed id when it lies
// below it.
bool Room_LoadChunk(const GameImage& image, const GameChunk& chunk, int dataVersion, GameFileError* error);
// The rooms' step of preparing the game: reads the chunk the loader kept.
bool Room_Prepare();
// Shutdown: live rooms and definitions torn down, the order and names freed.
void Room_FreeAll();
// Sets the current room (Run_Room).
void Room_SetCurrent(CRoom* room);

// Rooms made at run time. room_add: a new empty room at the end of the
// table, named "__newroom<index>"; its index.
int32_t Room_Add();
// room_duplicate: a copy of the room (settings, layers, placed instances and
// tiles) at the end of the table; -1 for a bad or empty index.
int32_t Room_Duplicate(int32_t index);
// room_assign: the target slot gets a copy of the source room (it keeps its
// name); false for a bad or empty index on either side.
bool Room_Assign(int32_t target, int32_t source);
