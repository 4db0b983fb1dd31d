// Checks a data file of the game against the game's resource table
// (game/GameResources.h) and the game's compiled code table: it reads the file
// with the engine's own chunk readers (no graphics device, no audio device)
// and compares what they made with what the tables say: each object's name,
// parent, sprite, flags and event code names; each sprite's name, size,
// origin and frame count; each sound's name, format, group and data; each
// font's name and its glyphs for printable ASCII and, in the option fonts,
// every character of the option texts; each room's name, size, speed,
// creation code and its empty placement; the room order; the scripts table
// and the global-initialisation list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Main.h"

struct GameDataCheckResult {
  // One line per missing or wrong entry, naming it ("object 57 o_mask_block:
  // parent is 0, not -1"). Empty when the file matches the tables.
  std::vector<std::string> problems;
  // Things the code table does not hold yet (a creation code not compiled):
  // reported, not counted as problems.
  std::vector<std::string> notes;
};

// Checks the file's bytes. The engine's tables it fills while reading are
// emptied again before it returns.
GameDataCheckResult GameData_Check(const uint8_t* bytes, size_t size, const std::string& name,
                                   const NativeCodeTable& code);
