// Saved games: game_save and game_load and their buffer forms.
//
// A saved game is a stream of typed buffer values (little-endian, alignment 1
// in the buffers made here; Buffer_SavedStream.h), in this order:
//   run header      GameState_WriteHeader (version 852 first)
//   globals         Variable_Global_Save
//   cameras         CCameraManager::WriteSaved
//   rooms           live room slot count, g_LastInstanceID, g_LastTileID,
//                   then per slot a present flag and the room record
//                   (CRoom::SaveState: settings, backgrounds, views, legacy
//                   tiles, layers with CLayer::SaveState, then the active and
//                   the deactivated instances with CInstance::SaveState)
//   virtual keys    VirtualKey_Save (5,640 bytes: tag, count, 128 records)
//
// An instance variable whose name the game made while it ran (with
// variable_instance_set, say) has no id a later run of the game shares, so it
// is saved by name: the id word -1, then the name, then the value. Names the
// game's code was linked with keep their ids from run to run and are saved by
// id.
//
// Loads are queued and applied at the start of the next frame
// (GameState_ApplyQueuedLoad). A save is outside input: a load reads and
// checks every field into staging records first (the header's values, the
// globals, the camera section, fresh rooms with their layers and unregistered
// instances, the virtual keys, the variable names the save brings) and
// replaces the running state only when the whole save read cleanly. A field
// that would name, index or size something the game does not have (a room,
// an object, a camera, a shader, a variable, an instance or layer id taken
// twice or out of range, a count larger than the bytes left) refuses the
// whole load: nothing changes and the debug console names the field, its
// byte and why. Values a script could have set (positions, scales, indexes
// of sprites that may not exist) load as they are.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "Buffer/Buffer_SavedStream.h"
#include "Code/Code_RValue.h"

class IBuffer;
class CRoom;

constexpr int32_t kGameState_Version = 852;
// Size of the grow buffer a save is written into.
constexpr int32_t kGameState_BufferSize = 131072;
// Largest tilemap a saved game may hold (cells); a bigger one is damage.
constexpr int64_t kGameState_MaxTilemapCells = int64_t(1) << 26;

// The fewest bytes each kind of record takes in a save: a count read from a
// save is refused when that many records of the kind could not fit in the
// bytes left. Each is the size the writer gives the kind's smallest record
// (alignment 1; a text at least its NUL); a figure above it would refuse an
// honest save that holds many small records.
//   instance: 46 four-byte fields (no path or timeline state, no variables)
//   instance variable: its id and the value's kind word
//   layer: 12 four-byte fields, its name, and its 4 element counts
//   legacy tile: 14 four-byte fields
//   layer elements: background 13, sprite 10 and tile 13 four-byte fields;
//   tilemap 7 four-byte fields and its name (no cells)
constexpr int64_t kGameState_InstanceLeastBytes = 46 * 4;
constexpr int64_t kGameState_VariableLeastBytes = 4 + 4;
constexpr int64_t kGameState_LayerLeastBytes = 12 * 4 + 1 + 4 * 4;
constexpr int64_t kGameState_LegacyTileLeastBytes = 14 * 4;
constexpr int64_t kGameState_BackgroundLeastBytes = 13 * 4;
constexpr int64_t kGameState_TilemapLeastBytes = 7 * 4 + 1;
constexpr int64_t kGameState_SpriteLeastBytes = 10 * 4;
constexpr int64_t kGameState_TileLeastBytes = 13 * 4;

// ---------------------------------------------------------------------------
// The run header: the game's run values.
struct GameStateHeader {
  int32_t gameId = 0;
  int32_t room = -1;
  int32_t pendingRoom = -1;
  int32_t transitionKind = 0;
  int32_t score = 0;
  bool showScore = false;
  bool showScoreSet = false;
  char* captionScore = nullptr;  // owned (MemoryManager)
  int32_t lives = 0;
  bool showLives = false;
  char* captionLives = nullptr;
  double health = 0;
  bool showHealth = false;
  char* captionHealth = nullptr;
  int32_t cursorSprite = -1;
  int32_t frameCount = 0;
  bool drawEnabled = true;

  GameStateHeader() = default;
  GameStateHeader(const GameStateHeader&) = delete;
  GameStateHeader& operator=(const GameStateHeader&) = delete;
  ~GameStateHeader();
};

void GameState_WriteHeader(IBuffer* buffer);
// Reads and checks the header into `out`; false (the reader failed) for
// another version, a short save, or a room change that names no room.
bool GameState_ReadHeader(SaveReader& in, GameStateHeader* out);
// Puts the header's values into the running game.
void GameState_ApplyHeader(const GameStateHeader& header);

// ---------------------------------------------------------------------------
// Saving.

// Writes the whole running state at the buffer's position; false when the
// save was abandoned (a room with physics) or the buffer did not take it all.
// An abandoned save puts the buffer's position back.
bool GameState_WriteAll(IBuffer* buffer);
// game_save: the state into a new buffer, written as one whole file in the
// save area (the old file is replaced only once the new one is whole). False,
// with the reason on the debug console, when nothing was written.
bool GameState_Save(const char* name);
// game_save_buffer: false when no buffer has the index or the save was
// abandoned.
bool GameState_SaveToBuffer(int32_t index);

// ---------------------------------------------------------------------------
// Loading.

// game_load: reads the file (save area first, then the program folder) into
// a new buffer and queues it.
void GameState_QueueLoad(const char* name);
// game_load_buffer: queues the caller's buffer, holding a reference on it
// until the load is applied (a buffer_delete meanwhile frees it afterwards).
bool GameState_QueueLoadBuffer(int32_t index);
// Start of every frame: applies a queued load; false when nothing was queued
// or the save was refused.
bool GameState_ApplyQueuedLoad();
// Reads a whole save at the buffer's position and applies it (what a queued
// load does); false, with nothing changed, when any part is refused.
bool GameState_LoadFromBuffer(IBuffer* buffer);
// Whether a load is queued.
bool GameState_IsLoadQueued();
// Drops a queued load (game end, tests).
void GameState_CancelQueuedLoad();

// The file a room change request of -300 loads (game_load through the
// driver); kept as a copy.
void GameState_SetPendingLoadName(const char* name);
const char* GameState_GetPendingLoadName();

// ---------------------------------------------------------------------------
// Instance variables saved by name.

// The word a saved variable's id is replaced by when its name follows.
constexpr int32_t kGameState_VariableByName = -1;

// The names a save brings that the game does not have yet. While the save is
// read they take the ids the name table will give them, in the order met;
// Commit adds them to the table once the load is accepted (a refused load
// adds nothing).
struct SavedVariableNames {
  std::vector<std::string> names;
  // The id a saved name stands for: the table's, or a staged one; -1 (the
  // reader refused) for the name of a built-in variable.
  int32_t IdFor(SaveReader& in, const char* name);
  void Commit();
};

// What a load has read so far, for the checks that span the save.
struct SavedLoad {
  SavedVariableNames names;
  std::vector<bool> cameras;              // slot i holds a saved camera
  std::unordered_set<int32_t> instanceIds;
  int32_t highestInstanceId = 0;
};

// ---------------------------------------------------------------------------
// The globals' part of a saved game.

// Saved games: G (s32), the value of every global 100000 + k for k in
// 0 .. G - 1 in binary form, the global-name flag count (s32) and each flag
// (s32). False when the buffer could not take it all.
bool Variable_Global_Save(IBuffer* buffer);
// Reads that layout back. A G other than this game's (the run-time error
// "Save game format has changed") or a short or broken buffer gives false
// with nothing changed.
bool Variable_Global_Load(IBuffer* buffer);

// The same in two steps, for loads that check every part of a save before
// they change anything: ReadSaved reads and checks into `out` (false as
// above, the run-time error included, nothing changed); ApplySaved puts what
// was read into the globals and empties `out`.
struct SavedGlobals {
  std::vector<RValue> values;
  std::vector<uint8_t> flags;
  SavedGlobals() = default;
  SavedGlobals(const SavedGlobals&) = delete;
  SavedGlobals& operator=(const SavedGlobals&) = delete;
  ~SavedGlobals();
};
bool Variable_Global_ReadSaved(SaveReader& in, SavedGlobals* out);
void Variable_Global_ApplySaved(SavedGlobals* saved);
