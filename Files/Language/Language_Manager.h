// The language chunk "LANG": named entries and one text per entry for each
// language. All texts point into the data file. Nothing else reads the tables
// yet; they are kept for the language built-ins.
#pragma once

#include <cstdint>

class GameImage;
struct GameChunk;
struct GameFileError;

struct LanguageRecord {
  const char* name;     // may be null (offset 0)
  const char* region;   // may be null
  const char** texts;   // one per entry; entries may be null
};

struct LanguageTables {
  int32_t languageCount = 0;
  int32_t entryCount = 0;
  const char** entryNames = nullptr;   // one per entry
  LanguageRecord* languages = nullptr;
  int32_t current = -1;                // 0 after a valid chunk, -1 without one
};

extern LanguageTables g_Language;

// Reads "LANG". A chunk with no languages or no entries leaves index -1 and
// both counts 0. A chunk whose tables or texts lie outside the chunk or the
// file is refused (error filled) and leaves the tables empty.
bool Language_ReadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// Frees the tables; index -1.
void Language_Free();
