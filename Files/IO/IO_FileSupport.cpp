// Folder, attribute and file-name helpers of the file-system built-ins.
#include "IO/IO_FileSupport.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "Base/Base_CommandLine.h"
#include "Base/Base_SaveArea.h"
#include "Base/Base_UTF8.h"
#include "FileSystem/FileSystem.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Longest name a folder search hands out, in bytes.
constexpr size_t kFindNameMax = 8191;

// The source need not be terminated, since exactly n bytes are copied and the zero is added here.
// With n 0 the result is an empty text; null means the allocation failed.
char* NewText(const char* text, size_t n) {
  char* copy = static_cast<char*>(MemoryManager_Alloc(n + 1, "Support_FileM", __LINE__, false));
  if (!copy) return nullptr;
  if (n > 0) std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

char* NewText(const std::string& text) { return NewText(text.data(), text.size()); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Cuts a text at most n bytes long without splitting a UTF-8 sequence.
std::string CutName(const std::string& name, size_t n) {
  if (name.size() <= n) return name;
  // name[cut] is the first byte dropped, so cut moves back until that byte starts a character. For
  // bytes 61 C3 A9 and n = 2, A9 continues a character, cut becomes 1 and only 61 stays.
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

void CollectOne(FileFindList* list, const char* mask, int32_t attributes) {
  if (!mask || !mask[0]) return;
  std::string text = mask;
  size_t cut = text.find_last_of("/\\");
  std::string folder = cut == std::string::npos ? std::string(".") : text.substr(0, cut == 0 ? 1 : cut);
  std::string pattern = cut == std::string::npos ? text : text.substr(cut + 1);
  if (pattern.empty()) return;
  std::vector<FileSystemEntry> entries;
  FileSystem_ListDirectory(folder.c_str(), pattern.c_str(), entries);
  for (const FileSystemEntry& entry : entries) {
    bool take;
    // Request 18 (16 + 2) takes folders and hidden files, but not a file with only the archive
    // bit: 32 AND 18 is 0. Request 16 alone takes both folders and files.
    if (entry.attributes & kFileAttributes_Directory)
      take = (attributes & kFileAttributes_Directory) != 0;
    else
      take = attributes == 0 || attributes == static_cast<int32_t>(kFileAttributes_Directory) ||
             (entry.attributes & kFileAttributes_ScriptMask & static_cast<uint32_t>(attributes)) != 0;
    // Names are cut before the duplicate check, so two that differ only after the cut are listed
    // once.
    if (take) FileFind_AddName(list, CutName(entry.name, kFindNameMax).c_str());
  }
}

}  // namespace

uint32_t File_GetAttributes(const char* name) {
  char path[kLoadSave_PathSize];
  uint32_t bits = 0;
  LoadSave_ResolveSavePath(path, sizeof path, name);
  // The save area is asked first, so a saved file hides a bundled one of the same name.
  if (!FileSystem_GetAttributes(path, &bits)) {
    LoadSave_ResolveBundlePath(path, sizeof path, name);
    if (!FileSystem_GetAttributes(path, &bits)) return 0;
  }
  // A file with none of these bits also gives 0, so 0 alone does not prove that the name is
  // missing.
  return bits & kFileAttributes_ScriptMask;
}

bool File_IsPlainFile(const char* path) {
  uint32_t bits = 0;
  return FileSystem_GetAttributes(path, &bits) && (bits & (kFileAttribute_Directory | kFileAttribute_Device)) == 0;
}

char* File_GetCurrentDirectory() { return NewText(FileSystem_GetCurrentDirectory()); }

int File_Rename(const char* oldPath, const char* newPath) { return FileSystem_Rename(oldPath, newPath); }

void FileFind_Collect(FileFindList* list, const char* saveMask, const char* bundleMask, int32_t attributes) {
  if (!list) return;
  // Save-area names go in first; a bundle file of the same name is then dropped as a duplicate.
  CollectOne(list, saveMask, attributes);
  CollectOne(list, bundleMask, attributes);
}

void FileFind_AddName(FileFindList* list, const char* name) {
  if (!list || !name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return;
  // The comparison is exact, so names differing only in case both stay. It scans the whole list
  // for each name added.
  if (std::find(list->names.begin(), list->names.end(), name) != list->names.end()) return;
  list->names.emplace_back(name);
  list->count = static_cast<int32_t>(list->names.size());
}

void FileFind_Clear(FileFindList* list) {
  if (!list) return;
  list->names.clear();
  // The count and the position are reset with the names, so neither refers to an entry that is
  // gone.
  list->count = 0;
  list->index = 0;
}

char* Filename_GetName(const char* name) {
  if (!name) return NewText("", 0);
  const char* last = UTF8_FindLastOf(name, '\\', '/');
  // A name ending in a separator gives the empty text, because start then points at the
  // terminator.
  const char* start = last ? last + 1 : name;
  return NewText(start, std::strlen(start));
}

char* Filename_GetExtension(const char* name) {
  // "x.tar.gz" gives ".gz". Folders are not split off first, so "a.b/c" gives ".b/c".
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  return dot ? NewText(dot, std::strlen(dot)) : NewText("", 0);
}

char* Filename_GetDrive(const char* name) {
  // Only a letter followed by a colon is a drive, as in C:\x\y.txt.
  if (name && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return NewText(name, 2);
  return NewText("", 0);
}

char* Path_GetDirectory(const char* path, bool keepSeparator) {
  if (!path) return NewText("", 0);
  // n ends as the length up to and including the last separator: "a/b.txt" gives 2, so "a/" with
  // the separator kept and "a" without.
  size_t n = std::strlen(path);
  while (n > 0 && !IsSeparator(path[n - 1])) --n;
  if (n == 0) return NewText("", 0);
  return NewText(path, keepSeparator ? n : n - 1);
}

int32_t Parameter_GetCount() { return CommandLine_ParameterCount(); }

char* Parameter_GetString(int32_t i) {
  std::optional<std::string> token = CommandLine_ParameterString(i);
  // Null means there is no such token; an empty token still gives a new empty text.
  return token ? NewText(*token) : nullptr;
}

char* Platform_GetEnv(const char* name) {
  const char* value = name && name[0] ? std::getenv(name) : nullptr;
  // The copy keeps the result independent of later changes to the environment. A variable set to
  // nothing gives an empty text, not null.
  return value ? NewText(value, std::strlen(value)) : nullptr;
}
