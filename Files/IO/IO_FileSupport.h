// Folder, attribute and file-name helpers of the file-system built-ins, the
// folder search behind file_find_first/next, the command-line parameters and
// the environment as scripts see them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Attribute bits scripts can ask for: read-only 1, hidden 2, system 4,
// directory 16, archive 32.
constexpr uint32_t kFileAttributes_ScriptMask = 0x37;
constexpr uint32_t kFileAttributes_Directory = 16;

// Attribute bits of a name: resolved in the save area and, when they cannot
// be read there, in the bundle; 0 when neither works, else the bits AND 0x37.
uint32_t File_GetAttributes(const char* name);
// True when the attributes of a full path can be read and show neither a
// folder nor a device.
bool File_IsPlainFile(const char* path);
// The current folder as a new text (MemoryManager; the caller frees it).
char* File_GetCurrentDirectory();
// Renames a full path; 0 on success, else the system's error number.
int File_Rename(const char* oldPath, const char* newPath);

// The names one folder search found, in the order found, each once.
struct FileFindList {
  int32_t count = 0;
  int32_t index = 0;  // the name file_find_next reached
  std::vector<std::string> names;
};
// Appends the names matching the save-area mask and then the bundle mask
// (full paths whose last part may hold '*' and '?'; an empty mask matches
// nothing) that the attribute request takes: folders only when it has bit
// 16; other entries when it is 0 or exactly 16, or when their bits AND 0x37
// share a bit with it.
void FileFind_Collect(FileFindList* list, const char* saveMask, const char* bundleMask, int32_t attributes);
// Appends a copy of name unless it is "." or ".." or already listed.
void FileFind_AddName(FileFindList* list, const char* name);
void FileFind_Clear(FileFindList* list);

// New texts (MemoryManager; the caller frees them). The separators are '\'
// and '/'.
// The part after the last separator, or the whole name.
char* Filename_GetName(const char* name);
// From the last '.' of the whole text on, or the empty text.
char* Filename_GetExtension(const char* name);
// The drive part ("C:" of "C:\x\y.txt"), or the empty text.
char* Filename_GetDrive(const char* name);
// The folder part of a path up to its last '\' or '/', with that separator
// when keepSeparator is set; the empty text when there is none.
char* Path_GetDirectory(const char* path, bool keepSeparator);

// The command-line tokens kept at start-up.
int32_t Parameter_GetCount();
// A new copy of token i for 0 <= i < count, else null.
char* Parameter_GetString(int32_t i);

// The value of an environment variable as a new text, null when it is not set.
char* Platform_GetEnv(const char* name);

