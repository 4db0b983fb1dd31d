// The high-score table and its file "hiscore.dat".
#include "IO/IO_Score.h"

#include <cstring>

#include "Base/Base_SaveArea.h"
#include "MemoryManager/MemoryManager.h"

const char* const kHighscore_DefaultName = "<nobody>";
const char* const kHighscore_FileName = "hiscore.dat";

namespace {

struct HighscoreEntry {
  char* name;  // owned copy; null for an entry without a name
  int32_t score;
};

HighscoreEntry s_table[kHighscore_Count];
bool s_changed = false;

constexpr char kMagic[4] = {'H', 'I', 'S', 'C'};
constexpr size_t kHeaderSize = 8;
constexpr uint8_t kFillByte = 0xF0;

size_t RoundUp4(size_t n) { return (n + 3) & ~size_t(3); }

int32_t ReadInt32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

void AppendInt32(std::vector<uint8_t>& out, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(u >> shift));
}

void SetName(HighscoreEntry& entry, char* name) {
  MemoryManager_Free(entry.name);
  entry.name = name;
}

char* CopyName(const char* bytes, size_t length) {
  char* copy = static_cast<char*>(MemoryManager_Alloc(length + 1, __FILE__, __LINE__, false));
  if (!copy) return nullptr;
  std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// A name is kept to the length the loader accepts, cut before a UTF-8
// character that would not fit whole, so that what is saved loads again.
size_t FittingNameLength(const char* name) {
  size_t length = std::strlen(name);
  if (length <= static_cast<size_t>(kHighscore_MaxNameLength)) return length;
  length = kHighscore_MaxNameLength;
  while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  return length;
}

void ResetTable() {
  for (HighscoreEntry& entry : s_table) {
    SetName(entry, MemoryManager_StrDup(kHighscore_DefaultName));
    entry.score = 0;
  }
}

// One entry as the file holds it, pointing into the file's bytes.
struct FileEntry {
  const uint8_t* name;  // null: no name
  size_t length;
  int32_t score;
};

// Reads the entries of a file whose first `size` bytes count. Returns the
// number of entries to take (fewer than ten when a name is too long), or -1
// when the file is not a high-score file or an entry runs past its end.
int ParseFile(const uint8_t* data, size_t fileSize, FileEntry out[kHighscore_Count]) {
  if (fileSize < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0) return -1;
  const int32_t stored = ReadInt32(data + 4);
  if (stored < 0 || static_cast<size_t>(stored) > fileSize) return -1;
  // Entries must lie within the size the file gives for itself.
  const size_t size = static_cast<size_t>(stored);
  size_t at = kHeaderSize;
  for (int i = 0; i < kHighscore_Count; ++i) {
    if (at > size || size - at < 4) return -1;
    const int32_t length = ReadInt32(data + at);
    at += 4;
    if (length < 0 || length > kHighscore_MaxNameLength) return i;
    const size_t nameLength = static_cast<size_t>(length);
    const size_t scoreAt = at + RoundUp4(nameLength);
    if (scoreAt > size || size - scoreAt < 4) return -1;
    out[i].name = nameLength ? data + at : nullptr;
    out[i].length = nameLength;
    out[i].score = ReadInt32(data + scoreAt);
    at = scoreAt + 4;
  }
  return kHighscore_Count;
}

}  // namespace

void Highscore_Init() { ResetTable(); }

bool Highscore_Load() {
  s_changed = false;
  int size = 0;
  void* block = LoadSave_ReadSaveFile(kHighscore_FileName, &size);
  if (!block) return false;
  FileEntry entries[kHighscore_Count];
  const int count = size > 0 ? ParseFile(static_cast<const uint8_t*>(block), static_cast<size_t>(size), entries) : -1;
  for (int i = 0; i < count; ++i) {
    const FileEntry& e = entries[i];
    SetName(s_table[i], e.name ? CopyName(reinterpret_cast<const char*>(e.name), e.length) : nullptr);
    s_table[i].score = e.score;
  }
  MemoryManager_Free(block);
  return count > 0;
}

std::vector<uint8_t> Highscore_Serialise() {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  AppendInt32(out, 0);  // the total size, filled in last
  for (const HighscoreEntry& entry : s_table) {
    const size_t length = entry.name ? std::strlen(entry.name) : 0;
    AppendInt32(out, static_cast<int32_t>(length));
    out.insert(out.end(), entry.name, entry.name + length);
    out.insert(out.end(), RoundUp4(length) - length, kFillByte);
    // An entry without a name keeps its score too: an empty name reads back
    // as none, and its score must survive the next save.
    AppendInt32(out, entry.score);
  }
  std::vector<uint8_t> total;
  AppendInt32(total, static_cast<int32_t>(out.size()));
  std::memcpy(out.data() + 4, total.data(), 4);
  return out;
}

bool Highscore_Save() {
  if (!s_changed) return true;
  const std::vector<uint8_t> bytes = Highscore_Serialise();
  // LoadSave_WriteSaveFile makes the folders, replaces the old file only
  // once the new one is on disk and reports a failure on the debug console.
  if (!LoadSave_WriteSaveFile(kHighscore_FileName, bytes.data(), static_cast<int>(bytes.size()))) return false;
  s_changed = false;
  return true;
}

void Highscore_Add(const char* name, int32_t score) {
  int at = 0;
  while (at < kHighscore_Count && s_table[at].score >= score) ++at;
  if (at == kHighscore_Count) return;
  MemoryManager_Free(s_table[kHighscore_Count - 1].name);
  for (int i = kHighscore_Count - 1; i > at; --i) s_table[i] = s_table[i - 1];
  s_table[at].name = name ? CopyName(name, FittingNameLength(name)) : nullptr;
  s_table[at].score = score;
  s_changed = true;
}

void Highscore_Clear() {
  ResetTable();
  s_changed = true;
}

const char* Highscore_GetName(int32_t position) {
  if (position < 1 || position > kHighscore_Count) return nullptr;
  return s_table[position - 1].name;
}

int32_t Highscore_GetValue(int32_t position) {
  if (position < 1 || position > kHighscore_Count) return 0;
  return s_table[position - 1].score;
}

bool Highscore_IsChanged() { return s_changed; }
