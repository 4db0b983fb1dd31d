// The scripts table: one CScript per entry of the data file's "SCPT" chunk,
// script ids 100000 + index, lookups by name, function, code index and id,
// running a script by id, and Script_Prepare, which binds the scripts and
// runs the global-initialisation code.
#pragma once

#include <cstdint>
#include <vector>

#include "Code/Code_Main.h"

class CInstance;
class TGObjectBase;
struct RValue;
struct GameChunk;
struct GameFileError;
class GameImage;

// A count and that many code indices, copied out of the data file.
struct CodeIndexList {
  int32_t count = 0;            // -1 once game end has run its codes
  int32_t* indices = nullptr;
};

// Global-initialisation code, run in order by Script_Prepare.
extern CodeIndexList g_GlobalInitCodes;
// Game-end code, run by the game-end command.
extern CodeIndexList g_GameEndCodes;

void CodeIndexList_Free(CodeIndexList* list);

constexpr int32_t kScriptIdBase = 100000;
// Bit 31 of a script's code index marks a constructor.
constexpr uint32_t kScriptConstructorBit = 0x80000000u;

struct CScript {
 public:
  CScript() = default;
  virtual ~CScript() = default;
  CScript(const CScript&) = delete;
  CScript& operator=(const CScript&) = delete;

  // Takes the script's name (kept, not copied: it points into the data file)
  // and its code index.
  void Load(const char* name, int32_t codeIndex);
  // Binds the compiled entry of the code index; false when the index names
  // no compiled code.
  bool Prepare();

  bool IsConstructor() const { return (static_cast<uint32_t>(m_codeIndex) & kScriptConstructorBit) != 0; }
  int32_t CodeIndex() const { return m_codeIndex & 0x7fffffff; }

  CCode* m_pCode = nullptr;                   // null: scripts are compiled
  const NativeCodeEntry* m_pEntry = nullptr;  // bound by Prepare
  TGObjectBase* m_pStatic = nullptr;          // made on demand
  int32_t m_codeIndex = -1;                   // bit 31: constructor
  const char* m_pName = nullptr;
  int32_t m_reserved = 0;
};

// Number of entries in the scripts table.
extern int32_t Script_Main_number;

// Empties the scripts table.
void Script_Init();
// Script_Init, then deletes the global-initialisation code objects.
void Script_Free();

// Reads a "SCPT" chunk: a count, that many file offsets (0: no script), each
// leading to {name offset, code index}. A chunk whose table or entries run
// past the chunk or the file, or whose names are not terminated texts inside
// the file, is refused with the table left empty.
bool Script_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);

// Binds every script and runs the global-initialisation code (the "GLOB"
// list) with the global struct as self and other, in list order, stopping
// early when the game is ending. False when a script or a global-init entry
// names a code index without compiled code (nothing runs then).
bool Script_Prepare();

CScript* Script_Get(int32_t index);
// Puts `scripts` (count entries, the caller's) in place of the table and
// returns the table that was there, its count in *count (test programs).
CScript** Script_SwapTable(CScript** scripts, int32_t* count);
bool Script_Exists(int32_t id);
int32_t Script_GetCount();
void Script_ListIds(std::vector<int32_t>* ids);
// 0-based index of the last script with exactly this name, -1.
int32_t Script_FindIndex(const char* name);
// Id of the last script stored as "csl_Script_" + name or as name, -1.
int32_t Script_FindId(const char* name);
// The stored name without a leading "csl_Script_"; "<undefined>" for none.
const char* Script_GetName(int32_t id);
CScript* Script_FindByFunction(PFUNC_Code fn);
CScript* Script_FindByCodeIndex(int32_t codeIndex);
TGObjectBase* Script_GetStatic(int32_t id);

struct ScriptArgList {
  int32_t count;
  RValue* values;
};
// Runs script `id` (either form of id) with the first argc values of args;
// false when there is no such script or it has no compiled code.
bool Script_Run(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* result, ScriptArgList args);

// Global-initialisation code objects made by Script_Prepare, in list order.
int32_t Script_GetGlobalInitCount();
CCode* Script_GetGlobalInit(int32_t i);
