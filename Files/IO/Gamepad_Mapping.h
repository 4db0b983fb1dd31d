// The gamepad mapping database: lines in SDL's game controller mapping format
// ("GUID,name,key:value,...") that turn a raw controller layout into the
// standard one the script constants address. Built at start-up from the
// device back end's own table, "gamecontrollerdb.txt" (save area, then the
// program's folder) and "SDL_GAMECONTROLLERCONFIG", and extended by scripts;
// the newest record comes first, so a later line overrides an earlier one for
// the same GUID and platform. Records live until the process ends.
//
// Raw indices follow the raw reads of the device back end (SDL's joystick
// order), which only this platform's lines describe: the running platform is
// Linux (6), and a line without a platform field is taken as Linux.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CGamepad;

constexpr int32_t kGamepadMapping_Inputs = 29;
// Platform codes of the "platform" field.
constexpr int32_t kGamepadPlatform_Windows = 0;
constexpr int32_t kGamepadPlatform_MacOS = 1;
constexpr int32_t kGamepadPlatform_Android = 4;
constexpr int32_t kGamepadPlatform_Linux = 6;
constexpr int32_t kGamepadPlatform_Running = kGamepadPlatform_Linux;

enum : uint32_t { kMappingEntry_Unset = 0, kMappingEntry_Axis = 1, kMappingEntry_Button = 2, kMappingEntry_Hat = 3 };
enum : uint32_t { kMappingFlag_Positive = 1, kMappingFlag_Negative = 2, kMappingFlag_Inverted = 4 };

struct GamepadMappingEntry {
  uint32_t kind = kMappingEntry_Unset;
  int32_t index = -1;
  uint32_t hat_mask = 0xFFFFFFFFu;
  uint32_t flags = 0;
};

// Standard inputs: 0 a, 1 b, 2 x, 3 y, 4 leftshoulder, 5 rightshoulder,
// 6 lefttrigger, 7 righttrigger, 8 guide, 9 start, 10 leftstick,
// 11 rightstick, 12..15 dpup, dpdown, dpleft, dpright, 16 leftx, 17 +leftx,
// 18 -leftx, 19..21 lefty and its halves, 22..24 rightx, 25..27 righty,
// 28 back.
struct GamepadMapping {
  GamepadMapping* next = nullptr;
  std::string guid;  // as written (compared ignoring case)
  std::string name;
  int32_t platform = kGamepadPlatform_Running;
  bool shared = false;  // in the database; pads only point to it
  GamepadMappingEntry entries[kGamepadMapping_Inputs];
};

// The database, newest first.
extern GamepadMapping* g_GamepadMappings;

// Every line of a text (lines end at CR or LF; "#" lines are comments) that
// parses goes to the front of the database; the number added.
int32_t GamepadMapping_ParseText(const char* text, size_t length);
// One line as a new record outside the database (the caller deletes it);
// null when it has no GUID and name fields.
GamepadMapping* GamepadMapping_ParseString(const char* text);
// One line into the database; false when it does not parse.
bool GamepadMapping_Add(const char* text);
// The file from the save area, else the program's folder; the number added.
int32_t GamepadMapping_LoadFile(const char* name);
// The newest record for the running platform whose GUID is this pad's.
GamepadMapping* GamepadMapping_Find(const uint8_t guid[16]);
// GUID, name, "platform:<name>", then every set entry in input order, each
// field followed by a comma.
std::string GamepadMapping_ToString(const GamepadMapping* mapping);
// One standard input's value from raw values.
float getMappedPadValueForMappingInput(const GamepadMapping* mapping, int32_t input, const float* axes,
                                       int32_t axisCount, const float* buttons, int32_t buttonCount,
                                       const int32_t* hats, int32_t hatCount);
// The mapped layout of raw values into the pad: buttons 0..15 the standard
// inputs 0..15, button 16 "back", then the raw buttons no entry names; axes
// 0..3 leftx, lefty, rightx, righty, then the raw axes no entry names.
void Gamepad_ApplyMapping(CGamepad* pad, const float* axes, int32_t axisCount, const float* buttons,
                          int32_t buttonCount, const int32_t* hats, int32_t hatCount);
// Start-up: the back end's table, the file, the environment variable.
void GamepadMapping_LoadDatabase();
// Frees every record (tests; no pad may point to one).
void GamepadMapping_FreeAll();
