// Loading the game data file: finding and reading it (RunnerLoadGame), the
// header pass at start-up, the chunk pass with its dispatch table
// (LoadGameData), the linking of the bytecode's function and variable
// references, the texture chunk, the options file and the debug side file.
//
// The image is read once and kept for the run; readers keep pointers into
// it. Every count and offset read from the file is checked against the chunk
// or the file: a damaged file makes the pass fail with the reason in
// Runner_GetLoadError, never a read outside the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DataFile/DataFile_GameFile.h"
#include "DataFile/DataFile_Loaded.h"

class IniFile;

// ---------------------------------------------------------------------------
// Run state of the loader.

// The game file's path (absolute once the entry made it so). Its image, its
// header, its string table and the kept chunks are in DataFile/DataFile_Loaded.h.
extern std::string g_GameFilePath;
// The options file beside the game file (null when there is none) and its path.
extern IniFile* g_pOptionsIni;
extern std::string g_OptionsPath;

// Orientation permissions from the options file's DEFAULT section.
struct OrientationOptions {
  bool landscape = true, landscapeFlipped = true, portrait = true, portraitFlipped = true;
};
extern OrientationOptions g_Orientation;

// The reason the last pass failed: "<file>: <what> (at byte offset N)".
const std::string& Runner_GetLoadError();

// ---------------------------------------------------------------------------
// Finding and reading the file.

enum class LoadGameStatus {
  Loaded,       // the image is in g_GameImage
  NoGameFile,   // no path and no way to ask for one (headless, or the picker gave nothing)
  ReadFailed,   // the file could not be read ("Unable to find game!!: %s")
};
// Prints "RunnerLoadGame: %s\n", creates the native code link, chooses the
// file, reads the options file and the debug side file, then the image.
// Where the system ends the process with exit code 1 this returns the
// status instead; the program entry then ends the run with that code.
LoadGameStatus RunnerLoadGame();
// With no data file beside the program and none named, the open-file picker
// asks for one (filter kRunner_GameFileFilter); the path chosen, or empty
// when the picker is cancelled, cannot be shown (no display) or gives a name
// that is no readable file.
constexpr const char* kRunner_GameFileFilter = "All Files (*.*)|*.*";
std::string Runner_PickGameFile();
// The reason given when no game file was found or chosen.
constexpr const char* kRunner_NoGameFileText =
    "No game file: there is no data.win beside the program; name one with -game <file>";
// The options file's DEFAULT section (orientations, "Debug", "Trace").
void Runner_ReadStartupOptions(IniFile* options);
// Whether the external-call built-ins are left out ("-steam" or header flag 0x1000).
bool Runner_NoExternalCalls();

// ---------------------------------------------------------------------------
// The passes.

// The header pass at "Get Resolution": strings, code, variables, extensions
// and the header, then InitCSLFunctions. False (reason in Runner_GetLoadError)
// for a wrong FORM size, a damaged chunk, no header chunk or a variable
// reference that cannot be linked.
bool ReadHeaderChunks(const GameImage& image);
// Prints "LoadGameData()\n" and runs LoadGameChunks on the image.
bool LoadGameData();
// The chunk pass. False for an unknown tag (the walk still goes on) or a
// damaged chunk (the walk stops).
bool LoadGameChunks(const GameImage& image);

// ---------------------------------------------------------------------------
// Chunk readers of this loader (chunk data, size and the image).

// Links the bytecode's function references ("FUNC"), then the code locals.
bool FUNC_Load(const GameImage& image, const GameChunk& chunk, bool newLayout, GameFileError* error);
// Links the bytecode's variable references ("VARI"). A chunk shorter than 32
// bytes only sizes the name tables (true, nothing linked).
bool VARI_Load(const GameImage& image, const GameChunk& chunk, bool newLayout, GameFileError* error);
// Older-layout bytecode: rewrites the opcodes of every code entry ("CODE").
bool CODE_Fixup(const GameImage& image, const GameChunk& chunk, bool newLayout, GameFileError* error);
// Texture-page entries ("TPAG"): checks every entry and registers it for
// handles; the texture numbers are rewritten by TXTR_Load.
bool TPAG_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// Texture pages ("TXTR") and the texture numbers of the "TPAG" entries (when
// a TPAG chunk was met before it).
bool TXTR_Load(const GameImage& image, const GameChunk& chunk, const GameChunk* tpag, GameFileError* error);
// Feature names ("FEAT").
bool FEAT_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);

// The "TXTR" records and their slots: g_PageTextures (Draw/Draw_Texture.h).
// The "FEAT" feature names (entries may be null).
extern std::vector<const char*> g_FeatureNames;

// The error texts of the linking steps.
constexpr const char* kErrorUnknownFunction = "Error on load\nUnable to find function %s\n";
constexpr const char* kErrorUnknownVariable = "Error on load\nUnable to find variable %s\n";

// ---------------------------------------------------------------------------
// At shutdown: the image, the paths, the options file, the side file
// (DataFile/DataFile_DebugInfo.h) and the loader's tables.
void Runner_FreeGameData();
