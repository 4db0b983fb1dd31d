// The high-score table: the ten best scores with a player name each, kept in
// order of descending score (position 1 is the best).
//
// It is filled with defaults at start-up (Highscore_Init), replaced by the
// contents of "hiscore.dat" from the save area when that file is valid
// (Highscore_Load), changed by the highscore_ built-ins and written back to
// "hiscore.dat" at shutdown when it changed (Highscore_Save).
//
// "hiscore.dat", little-endian throughout:
//   0  4  the ASCII bytes "HISC"
//   4  4  total file size in bytes (int32)
//   8  ...10 entries in table order, each:
//          4  name length L in bytes (int32), no terminator; 0: no name
//          L  the name's bytes
//          0xF0 fill bytes up to the next multiple of 4
//          4  score (int32)
//
// Everything runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t kHighscore_Count = 10;
// Longest name the loader accepts; a longer one stops the loading there.
constexpr int32_t kHighscore_MaxNameLength = 256;
// Name of every entry of a fresh table.
extern const char* const kHighscore_DefaultName;  // "<nobody>"
// The file in the save area.
extern const char* const kHighscore_FileName;  // "hiscore.dat"

// Every entry gets a fresh copy of the default name and score 0.
void Highscore_Init();
// Reads "hiscore.dat" from the save area. The table is replaced only when the
// file exists, starts with "HISC", its stored size is not larger than the
// file, and every entry it reads lies within the stored size; a name length
// above kHighscore_MaxNameLength (or below 0) ends the reading there, so that
// entry and those after it keep what they had. Any other fault leaves the
// whole table as it was. The changed flag is cleared in every case. True when
// entries were taken from the file.
bool Highscore_Load();
// Writes the table to "hiscore.dat" in the save area when it changed; the old
// file is replaced only once the new one is whole on disk. True when there was
// nothing to write or the file was written; on failure the reason is printed
// on the debug console and the table stays marked changed.
bool Highscore_Save();
// Inserts (name, score) before the first entry with a lower score (an equal
// score goes after the ones already there); the tenth entry drops out. Nothing
// changes when no entry has a lower score. A null name gives an entry without
// a name; a name longer than kHighscore_MaxNameLength bytes is cut to fit
// (before a UTF-8 character that would not fit whole), so the saved table
// loads again whole.
void Highscore_Add(const char* name, int32_t score);
// Back to the fresh table. Marks the table changed, so that the cleared table
// reaches the file at shutdown.
void Highscore_Clear();
// The entry at position 1 to 10: its name (null for an entry without a name
// or a position outside 1 to 10) and its score (0 outside 1 to 10).
const char* Highscore_GetName(int32_t position);
int32_t Highscore_GetValue(int32_t position);
// Whether the table changed since it was loaded or saved.
bool Highscore_IsChanged();

// The bytes of "hiscore.dat" for the current table.
std::vector<uint8_t> Highscore_Serialise();
