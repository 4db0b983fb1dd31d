// The game's data file, written from the game's resource table
// (game/GameResources.h) and the game's compiled code table
// (game/GameCode.h): make-game-data's work, shared with the data-file checker
// (tools/GameDataCheck.h) and the tests and benchmarks that need the file.
//
// Objects get their events from the code table by name: every entry named
// "csl_Object_<object>_<Event>_<n>" becomes event <Event> with subtype <n>
// of that object, so a game subsystem adds an event by listing a function of
// that name; the table needs no change. Rooms take their creation code by
// name ("csl_Room_<room>_Create"), the scripts table every "csl_Script_*"
// entry ("csl_Script_Easing" a constructor), and the global-initialisation
// list every "csl_GlobalScript_*" entry in code-index order (the loader
// refuses a script there: the save library's registrar runs its
// _safe_ini_init itself). Code the table does not hold yet is
// left out (-1), so the file always names the code the game was built with.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Code/Code_Main.h"
#include "DataFile/DataFileWriter.h"

struct SpriteChunkFields;
struct FontChunkFields;
struct SoundChunkFields;
struct ObjectChunkFields;
struct RoomChunkFields;

constexpr int32_t kGameDataVersion = 17;
constexpr int32_t kGameDataId = 0x43525644;  // "DVRC"
constexpr const char* kGameDataName = "Corvid";

// Changes made to a chunk's fields just before it is written: the checker's
// tests break one entry this way. Empty: the file as the table says.
struct GameDataEdits {
  std::function<void(SpriteChunkFields&)> sprites;
  std::function<void(FontChunkFields&)> fonts;
  std::function<void(SoundChunkFields&)> sounds;
  std::function<void(ObjectChunkFields&)> objects;
  std::function<void(RoomChunkFields&)> rooms;
  std::function<void(std::vector<int32_t>&)> globalInit;
};

struct GameDataOptions {
  // The ogg-encode program that encodes the music; empty writes the music
  // as WAV images instead (and says so on standard error).
  std::string oggEncode;
  // A folder for the encoder's temporary files.
  std::string scratch = ".";
  GameDataEdits edits;
};

// Writes every chunk of the game's data file, in file order, ending with the
// string table. Throws std::runtime_error when a generator fails (a font file
// missing, the encoder failing).
void GameData_Write(DataFileWriter& writer, const NativeCodeTable& code, const GameDataOptions& options);

// One event the code table gives an object.
struct GameObjectEvent {
  int32_t type = 0, subtype = 0;
  int32_t codeIndex = -1;
  std::string codeName;
};
// Splits "csl_Object_<object>_<Event>_<n>" into the object's name, the event
// type and its subtype; false for any other name or an unknown event.
bool GameData_ParseEventName(const std::string& codeName, std::string* object, int32_t* type, int32_t* subtype);
// The events of the named object, in code-index order.
std::vector<GameObjectEvent> GameData_ObjectEvents(const NativeCodeTable& code, const std::string& object);
// The global-initialisation list described above.
std::vector<int32_t> GameData_GlobalInit(const NativeCodeTable& code);
