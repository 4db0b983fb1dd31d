// The language chunk.
#include "Language/Language_Manager.h"

#include "DataFile/DataFile_ChunkReader.h"
#include "MemoryManager/MemoryManager.h"

// Reads the game file's language chunk into one global set of tables and frees it again. A read
// first drops the tables of an earlier one, checks that the chunk can hold everything the two
// counts promise, then allocates the arrays and fills them with text pointers. The global takes
// ownership before the first text is read, so a failure at any later point is undone by the same
// free function.
LanguageTables g_Language;

void Language_Free() {
  if (g_Language.languages) {
    // The text arrays hang off the records, so they go before the record array. This walks every
    // record, even after a read that failed halfway.
    for (int32_t i = 0; i < g_Language.languageCount; ++i) MemoryManager_Free(g_Language.languages[i].texts);
  }
  MemoryManager_Free(g_Language.languages);
  MemoryManager_Free(g_Language.entryNames);
  g_Language = LanguageTables{};
}

bool Language_ReadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  Language_Free();
  ChunkReader r(image, chunk, error);
  int32_t languages = 0, entries = 0;
  if (!r.I32(4, &languages, "language count") || !r.I32(8, &entries, "entry count")) return false;
  if (languages <= 0 || entries <= 0) return true;

  // Entry names, then per language {name, region, one text per entry}.
  const uint64_t recordWords = static_cast<uint64_t>(entries) + 2;
  // 12 is where the entry names begin. With 2 languages of 3 entries a record has 5 words, so 12 +
  // 4 * (3 + 5 * 2) = 64 bytes.
  const uint64_t needed = 12 + 4 * (static_cast<uint64_t>(entries) + recordWords * static_cast<uint64_t>(languages));
  if (needed > chunk.size) {
    return r.Fail(4, "%d languages of %d entries need %llu bytes, the chunk has %u", languages, entries,
                  static_cast<unsigned long long>(needed), chunk.size);
  }
  LanguageTables t;
  t.languageCount = languages;
  t.entryCount = entries;
  t.entryNames = static_cast<const char**>(MemoryManager_Alloc(sizeof(char*) * entries, __FILE__, __LINE__, true));
  t.languages =
      static_cast<LanguageRecord*>(MemoryManager_Alloc(sizeof(LanguageRecord) * languages, __FILE__, __LINE__, true));
  g_Language = t;  // owned from here, so a failure below frees it
  for (int32_t e = 0; e < entries; ++e) {
    if (!r.TextAt(12 + 4ull * e, &t.entryNames[e], "entry name", true)) return Language_Free(), false;
  }
  uint64_t at = 12 + 4ull * entries;
  for (int32_t l = 0; l < languages; ++l, at += 4 * recordWords) {
    LanguageRecord& rec = t.languages[l];
    rec.texts = static_cast<const char**>(MemoryManager_Alloc(sizeof(char*) * entries, __FILE__, __LINE__, true));
    if (!r.TextAt(at, &rec.name, "language name", true) || !r.TextAt(at + 4, &rec.region, "language region", true))
      return Language_Free(), false;
    for (int32_t e = 0; e < entries; ++e) {
      if (!r.TextAt(at + 8 + 4ull * e, &rec.texts[e], "language text", true)) return Language_Free(), false;
    }
  }
  // Set last, so the index leaves -1 only once every text has been read.
  g_Language.current = 0;
  return true;
}
