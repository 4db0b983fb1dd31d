// Game options: the start-up options file ("options.ini" beside the game file)
// and the options chunk "OPTN" of the data file with the game's named constants.
#pragma once

#include <cstdint>

class IniFile;
class GameImage;
struct GameChunk;
struct GameFileError;
enum class ChunkResult;

// Flag bits of the options chunk (new layout; the old layout's words map onto
// the same bits).
enum : uint64_t {
  kOption_FullScreen = 1ull << 0,
  kOption_Interpolate = 1ull << 1,  // interpolated pixels: linear texture filtering (Game_Prepare)
  kOption_ShowCursor = 1ull << 4,
  kOption_AltEnterFullScreen = 1ull << 9,
  kOption_PauseWhenInactive = 1ull << 15,
  kOption_EveryErrorAborts = 1ull << 21,
  kOption_VersionGated = 1ull << 23,  // read only from data version 5
  kOption_IntegerBBoxes = 1ull << 27,  // g_IntegerBBoxes (Sprite/Sprite_Class.h)
  kOption_FileSandboxOff = 1ull << 28,
  kOption_ArrayTracking = 1ull << 29,
};
// The flags that are on before the chunk is read: bits 10 to 14, 16 and 18,
// show cursor and Alt+Enter.
constexpr uint64_t kOption_DefaultFlags =
    kOption_ShowCursor | kOption_AltEnterFullScreen | (0x1full << 10) | (1ull << 16) | (1ull << 18);

struct GameOptions {
  uint64_t flags = kOption_DefaultFlags;  // every flag as read (stored and interpreted alike)
  bool fullScreen = false;                // stored; the window follows the header instead
  bool showCursor = true;
  bool altEnterFullScreen = true;
  bool pauseWhenInactive = false;
  bool everyErrorAborts = false;
  uint32_t windowColour = 0xFFFFFF;
  int32_t number16 = 100;      // new layout byte 16, old byte 20
  int32_t number36 = 0;        // new layout byte 36, old byte 56
  int32_t number40 = 0;        // new layout byte 40, old byte 84
  const char* text52 = nullptr;  // new layout byte 52, old byte 104: a text in the data file
  uint8_t byte56 = 255;        // new layout byte 56, old byte 112: 0 or 1 once read

  // The named constants that are not the engine's own, copies owned here.
  int32_t constantCount = 0;
  char** constantNames = nullptr;
  char** constantValues = nullptr;

  // From the options file.
  int32_t vertexBufferMethod = -1;  // 0, 1 or 2 once set
  bool alternateSync = false;
};

extern GameOptions g_Options;

// Kept from program start, not reset with the others.
extern bool g_ArrayCopyOnWrite;
extern int32_t g_VersionMajor, g_VersionMinor, g_VersionBuild, g_VersionRevision;
// The defaults above (the chunk pass calls it before the chunks); the named
// constants are freed. The error report's show-errors setting goes back on,
// unless "-noerrors".
void Options_Reset();
// Frees the named constants.
void Options_Free();

// The options file: the pre-graphics hook of every section, then the
// "Windows" section. Null does nothing.
void Options_ReadStartupFile(IniFile* iniFile);

// Reads "OPTN". A new-layout chunk of a version other than 2 is Rejected and
// sets nothing; a chunk whose fields, constants or texts lie outside the
// chunk or the file is Damaged (error filled) and sets nothing either.
ChunkResult Options_ReadChunk(const GameImage& image, const GameChunk& chunk, int dataVersion,
                                     GameFileError* error);
