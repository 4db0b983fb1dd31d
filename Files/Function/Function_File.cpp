// The file family of built-ins: text files, binary files and the file system.
//
// Scripts hold numbered slots: 31 text slots and 31 binary slots (numbers 1
// to 31 of two separate tables, g_FileSlots of IO/IO_FileSlots.h; -1 stands
// for no file). A slot holds a buffered file (IO/IO_File.h): a file to be
// written is in memory while it is open and goes back to the disk,
// atomically, when it is closed; a file only read is read through a window.
// Every name a script passes goes through the save area's resolution, so
// what a script reaches is what the sandbox allows; reads look in the save
// area first and then in the bundle, and everything that changes the disk
// works in the save area.
#include "Function/Function_File.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Base/Base_TextBuffer.h"
#include "Base/IniFile.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueText.h"
#include "FileSystem/FileSystem.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Http.h"
#include "Function/Function_Json.h"
#include "Function/Function_Zip.h"
#include "IO/IO_Csv.h"
#include "IO/IO_File.h"
#include "IO/IO_FileSlots.h"
#include "IO/IO_FileSupport.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"

namespace {

// Path buffers of the file built-ins.
constexpr size_t kFilePathSize = 1024;

constexpr int64_t kLongestLine = int64_t(kMemoryManager_ScriptBlockBound) - 1;
int64_t s_longestLine = kLongestLine;

void SetNumber(RValue* result, double x) { RValue_SetReal(result, x); }
void SetText(RValue* result, const std::string& text) {
  Builtin_SetText(result, text.data(), static_cast<int64_t>(text.size()));
}
// A new MemoryManager text as the result (freed here).
void TakeText(RValue* result, char* text) { Builtin_TakeText(result, text); }

// The lowest free slot from 1 to 31; -1 with the script error when all are taken.
int FindFreeSlot(bool text) {
  for (int i = 1; i < kFileSlots; ++i) {
    bool free = text ? g_FileSlots.textModes[i] == kText_Closed : !g_FileSlots.binaryOpen[i];
    if (!free) continue;
    FileSlots_ReplaceName(text ? &g_FileSlots.text[i].name : &g_FileSlots.binary[i].name, nullptr);
    return i;
  }
  Runtime_Error("Cannot open another file (maximum exceeded).");
  return -1;
}

bool InSlotRange(int handle) { return handle >= 1 && handle < kFileSlots; }

// The full path of a file a script names for reading: the save area when the
// file is there, else the bundle when it is there; false (and an empty path)
// when it is in neither. With savePath, the name's save-area path is kept
// there too (empty when the save area refuses the name).
bool ResolveExisting(const char* name, char* out, char* savePath = nullptr) {
  LoadSave_ResolveSavePath(out, kFilePathSize, name);
  if (savePath) std::memcpy(savePath, out, std::strlen(out) + 1);
  if (LoadSave_FileExists(out)) return true;
  LoadSave_ResolveBundlePath(out, kFilePathSize, name);
  if (LoadSave_FileExists(out)) return true;
  out[0] = '\0';
  return false;
}

// The save-area path of a name with its folders made; false when the sandbox
// refuses the name.
bool ResolveForWriting(const char* name, char* out) {
  LoadSave_ResolveSavePath(out, kFilePathSize, name);
  if (!out[0]) return false;
  File_CreatePathDirectories(out);
  return true;
}

// The same for a save-area path already resolved.
bool PrepareForWriting(const char* savePath) {
  if (!savePath[0]) return false;
  File_CreatePathDirectories(savePath);
  return true;
}

// ---------------------------------------------------------------------------
// Text files

// Puts an opened file into a text slot; the slot number is the result.
void OpenTextSlot(RValue* result, int slot, BufferedFile* file, const char* name, TextMode mode) {
  FileSlots_ReplaceName(&g_FileSlots.text[slot].name, name);
  g_FileSlots.text[slot].file = file;
  g_FileSlots.textModes[slot] = mode;
  SetNumber(result, slot);
}

// Resolves a name into path and opens its file; null when it cannot, with
// *failed pointing at the text the failure message names.
using TextOpener = BufferedFile* (*)(const char* name, char* path, const char** failed);

BufferedFile* OpenForReading(const char* name, char* path, const char** failed) {
  if (!ResolveExisting(name, path)) return nullptr;
  *failed = path;
  return LoadSave_FOpenPaths(path, nullptr, "rt");
}

// A name the sandbox refuses is not opened: nothing could be written back.
BufferedFile* OpenForWriting(const char* name, char* path, const char**) {
  return ResolveForWriting(name, path) ? LoadSave_FOpenPaths(nullptr, path, "w") : nullptr;
}

BufferedFile* OpenForAppending(const char* name, char* path, const char** failed) {
  if (!ResolveForWriting(name, path)) return nullptr;
  *failed = path;
  // A file only the bundle has is read from there; the close writes the
  // whole file, appended text included, into the save area.
  char source[kFilePathSize];
  source[0] = '\0';
  if (LoadSave_FileExists(path))
    std::snprintf(source, sizeof source, "%s", path);
  else if (LoadSave_BundleFileExists(name))
    LoadSave_ResolveBundlePath(source, sizeof source, name);
  return LoadSave_FOpenPaths(source, path, "a+");
}

void OpenText(RValue* result, int32_t argc, RValue* args, TextOpener opener, TextMode mode) {
  BUILTIN_ARGS(1);
  SetNumber(result, -1);
  const char* name = Arg_GetString(args, 0);
  int slot = FindFreeSlot(true);
  if (slot < 0) return;
  char path[kFilePathSize];
  path[0] = '\0';
  const char* failed = name;
  BufferedFile* file = opener(name, path, &failed);
  if (!file) {
    g_pDebugConsole->Output("ERROR!!! :: Failed to open file: %s\n", failed);
    return;
  }
  OpenTextSlot(result, slot, file, path, mode);
}

void F_FileTextOpenRead(BUILTIN_PARAMS) { OpenText(result, argc, args, OpenForReading, kText_Read); }
void F_FileTextOpenWrite(BUILTIN_PARAMS) { OpenText(result, argc, args, OpenForWriting, kText_Write); }
void F_FileTextOpenAppend(BUILTIN_PARAMS) { OpenText(result, argc, args, OpenForAppending, kText_Write); }

void F_FileTextOpenFromString(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetNumber(result, -1);
  int slot = FindFreeSlot(true);
  if (slot < 0) return;
  if (RValue_GetKind(&args[0]) != VALUE_STRING) {
    g_pDebugConsole->Output("ERROR!!! :: wrong type for filename\n");
    return;
  }
  const char* text = Builtin_StringText(&args[0]);
  BufferedFile* file = LoadSave_FOpenBytes(text, std::strlen(text));
  if (!file) return;
  OpenTextSlot(result, slot, file, "FileFromString", kText_Read);
}

void F_FileTextClose(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int handle = Arg_GetInt32(args, 0);
  if (!InSlotRange(handle)) {
    Runtime_Error("Trying to close text file that has not been opened.");
    return;
  }
  if (g_FileSlots.textModes[handle] != kText_Closed) {
    FileSlots_ReplaceName(&g_FileSlots.text[handle].name, nullptr);
    LoadSave_FClose(g_FileSlots.text[handle].file);
    g_FileSlots.text[handle].file = nullptr;
  }
  g_FileSlots.textModes[handle] = kText_Closed;
}

// The file of a text handle open in the given mode; null with the script error otherwise.
BufferedFile* TextFile(RValue* args, TextMode mode) {
  int handle = Arg_GetInt32(args, 0);
  if (!InSlotRange(handle) || g_FileSlots.textModes[handle] != mode || !g_FileSlots.text[handle].file) {
    Runtime_Error(mode == kText_Read ? "File is not opened for reading." : "File not opened for writing.");
    return nullptr;
  }
  return g_FileSlots.text[handle].file;
}

// file_text_read_string (kWholeLine false): the bytes up to the line end,
// which stays unread, 0xFF bytes left out. file_text_readln (true): every
// byte up to and including the LF. Both stop at the end of the data; at (or
// past) it they take one byte's place, readln giving the byte 0xFF. Only the
// line is read (a file read through a window is not loaded for it), and a
// line that would make a text past the bound of one block is refused before
// any of it is kept, the position left at its start.
template <bool kWholeLine>
void F_FileTextReadLine(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  BufferedFile* file = TextFile(args, kText_Read);
  if (!file) return;
  const char* name = kWholeLine ? "file_text_readln" : "file_text_read_string";
  if (LoadSave_FEof(file)) {
    LoadSave_FGetc(file);
    SetText(result, kWholeLine ? "\xFF" : "");
    return;
  }
  const int64_t kLongest = s_longestLine;
  bool ended = false;
  int64_t length = kWholeLine ? LoadSave_FSpan(file, 10, 10, kLongest, &ended)
                              : LoadSave_FSpan(file, 13, 10, kLongest + 1, &ended);
  if (!kWholeLine && ended) --length;  // the line end stays unread
  if (length < 0 || length > kLongest) {
    SetText(result, "");
    Runtime_Error("%s: the line is longer than a text read from a file may be (%lld bytes)", name,
                  static_cast<long long>(kLongest));
    return;
  }
  std::string text(static_cast<size_t>(length), '\0');
  text.resize(LoadSave_FRead(text.data(), 1, text.size(), file));
  if (!kWholeLine) text.erase(std::remove(text.begin(), text.end(), '\xFF'), text.end());
  SetText(result, text);
}

void F_FileTextReadReal(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  BufferedFile* file = TextFile(args, kText_Read);
  if (!file) return;
  double value = 0;
  LoadSave_FReadReal(file, &value);
  SetNumber(result, value);
}

void F_FileTextEof(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (BufferedFile* file = TextFile(args, kText_Read)) SetNumber(result, LoadSave_FEof(file));
}

void F_FileTextEoln(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (BufferedFile* file = TextFile(args, kText_Read)) SetNumber(result, LoadSave_FEoln(file));
}

void F_FileTextWriteString(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (BufferedFile* file = TextFile(args, kText_Write)) LoadSave_FWriteText(file, Arg_GetString(args, 1));
}

void F_FileTextWriteReal(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  BufferedFile* file = TextFile(args, kText_Write);
  if (!file) return;
  char text[64];
  std::snprintf(text, sizeof text, "%g ", Arg_GetReal(args, 1));
  LoadSave_FWriteText(file, text);
}

void F_FileTextWriteln(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (BufferedFile* file = TextFile(args, kText_Write)) LoadSave_FWriteText(file, "\n");
}

// ---------------------------------------------------------------------------
// Binary files

void F_FileBinOpen(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SetNumber(result, -1);
  const char* name = Arg_GetString(args, 0);
  int mode = Arg_GetInt32(args, 1);
  int slot = FindFreeSlot(false);
  if (slot < 0) return;
  BinarySlot& s = g_FileSlots.binary[slot];
  if (s.file) FileSlots_CloseBinary(slot);

  // Read from where the file is (save area, else bundle); written back
  // into the save area only.
  char readPath[kFilePathSize];
  char writePath[kFilePathSize];
  bool exists = ResolveExisting(name, readPath, writePath);  // the save path resolved once for both
  BufferedFile* file = nullptr;
  if (mode == kBinary_Read) {
    FileSlots_ReplaceName(&s.name, readPath);
    file = exists ? LoadSave_FOpenPaths(readPath, nullptr, "rb") : nullptr;
  } else if (PrepareForWriting(writePath)) {
    FileSlots_ReplaceName(&s.name, writePath);
    file = LoadSave_FOpenPaths(exists ? readPath : nullptr, writePath, mode == kBinary_Write ? "wb" : "rw");
  }
  if (!file) {
    g_pDebugConsole->Output("Error opening binary file %s\n", name);
    return;
  }
  FileSlots_ReplaceName(&s.scriptName, name);
  s.file = file;
  s.mode = mode;
  g_FileSlots.binaryOpen[slot] = true;
  SetNumber(result, slot);
}

// The slot of an open binary handle; null with the script error otherwise.
BinarySlot* BinarySlotOf(RValue* args, const char* error) {
  int handle = Arg_GetInt32(args, 0);
  if (!InSlotRange(handle) || !g_FileSlots.binaryOpen[handle] || !g_FileSlots.binary[handle].file) {
    Runtime_Error("%s", error);
    return nullptr;
  }
  return &g_FileSlots.binary[handle];
}

constexpr const char* kNotOpened = "File is not opened.";

void F_FileBinClose(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (BinarySlotOf(args, "Trying to close unopened file.")) FileSlots_CloseBinary(Arg_GetInt32(args, 0));
}

void F_FileBinRewrite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  BinarySlot* s = BinarySlotOf(args, "Trying to rewrite unopened file.");
  if (!s) return;
  LoadSave_FClose(s->file);
  s->file = nullptr;
  char writePath[kFilePathSize];
  if (ResolveForWriting(s->scriptName ? s->scriptName : "", writePath))
    s->file = LoadSave_FOpenPaths(nullptr, writePath, "wb+");
  if (!s->file) {
    // The save area refuses the name (a bundle file opened for reading).
    g_pDebugConsole->Output("Error opening binary file %s\n", s->scriptName ? s->scriptName : "");
    FileSlots_CloseBinary(Arg_GetInt32(args, 0));
    return;
  }
  s->mode = kBinary_Write;
  FileSlots_ReplaceName(&s->name, writePath);
}

void F_FileBinPosition(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (BinarySlot* s = BinarySlotOf(args, kNotOpened)) SetNumber(result, double(LoadSave_FTell(s->file)));
}

void F_FileBinSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (BinarySlot* s = BinarySlotOf(args, kNotOpened)) SetNumber(result, double(LoadSave_FSize(s->file)));
}

void F_FileBinSeek(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  BinarySlot* s = BinarySlotOf(args, kNotOpened);
  if (!s) return;
  double position = Arg_GetReal(args, 1);
  // Positions beyond what a file can hold stay beyond it; NaN counts as 0.
  int64_t offset = std::isnan(position) ? 0 : position >= 9.0e18 ? INT64_MAX : position <= 0 ? 0 : int64_t(position);
  LoadSave_FSeek(s->file, offset, 0);
}

void F_FileBinReadByte(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  BinarySlot* s = BinarySlotOf(args, kNotOpened);
  if (!s) return;
  uint8_t byte = 0;
  if (s->mode == kBinary_Write || !s->name || LoadSave_FRead(&byte, 1, 1, s->file) != 1) {
    Runtime_Error("Error reading byte.");
    return;
  }
  SetNumber(result, byte);
}

void F_FileBinWriteByte(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  BinarySlot* s = BinarySlotOf(args, kNotOpened);
  if (!s || s->mode == kBinary_Read) return;
  uint8_t byte = static_cast<uint8_t>(Arg_GetInt32(args, 1) & 0xFF);
  if (LoadSave_FWrite(&byte, 1, 1, s->file) != 1)
    g_pDebugConsole->Output("Error! unable to write byte at position %lld of %s\n",
                            static_cast<long long>(LoadSave_FTell(s->file)), s->name ? s->name : "");
}

// ---------------------------------------------------------------------------
// Files and folders

void F_FileExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* name = Arg_GetString(args, 0);
  SetNumber(result, LoadSave_BundleFileExists(name) || LoadSave_SaveFileExists(name));
}

void F_FileDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* name = Arg_GetString(args, 0);
  // Bundle files are never deleted. The name is resolved once for the test
  // and the delete.
  char path[kLoadSave_PathSize];
  LoadSave_ResolveSavePath(path, sizeof path, name);
  SetNumber(result, path[0] && LoadSave_FileExists(path) && FileSystem_DeleteFile(path) == 0);
}

void F_FileRename(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const char* oldName = Arg_GetString(args, 0);
  const char* newName = Arg_GetString(args, 1);
  SetNumber(result, 0);
  char oldPath[kLoadSave_PathSize];
  char newPath[kLoadSave_PathSize];
  LoadSave_ResolveSavePath(oldPath, sizeof oldPath, oldName);  // once, for the test and the rename
  if (!LoadSave_FileExists(oldPath)) return;
  LoadSave_ResolveSavePath(newPath, sizeof newPath, newName);
  SetNumber(result, oldPath[0] && newPath[0] && File_Rename(oldPath, newPath) == 0);
}

void F_FileCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SetNumber(result, -1);
  const char* source = Arg_GetString(args, 0);
  const char* destination = Arg_GetString(args, 1);
  char sourcePath[kFilePathSize];
  ResolveExisting(source, sourcePath);
  int size = 0;
  void* data = sourcePath[0] ? LoadSave_ReadFile(sourcePath, &size) : nullptr;
  if (!data) data = LoadSave_ReadBundleFile(source, &size);
  if (!data) {
    g_pDebugConsole->Output("Unable to open source file %s\n", source);
    return;
  }
  // The copy replaces the destination whole, or leaves it as it was.
  char destinationPath[kFilePathSize];
  bool ok = ResolveForWriting(destination, destinationPath) &&
            LoadSave_WriteSaveFile(destinationPath, data, size);
  MemoryManager_Free(data);
  if (!ok) {
    g_pDebugConsole->Output("Unable to open destination file %s\n", destination);
    return;
  }
  SetNumber(result, 0);
}

void F_FileAttributes(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const char* name = Arg_GetString(args, 0);
  uint32_t wanted = static_cast<uint32_t>(Arg_GetInt32(args, 1));
  SetNumber(result, wanted & File_GetAttributes(name));
}

void F_DirectoryExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* name = Arg_GetString(args, 0);
  char path[kFilePathSize];
  LoadSave_ResolveSavePath(path, sizeof path, name);
  bool found = File_DirectoryExists(path);
  if (!found && LoadSave_ResolveBundlePath(path, sizeof path, name) == 0) found = File_DirectoryExists(path);
  SetNumber(result, found);
}

void F_DirectoryCreate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  char path[kFilePathSize];
  LoadSave_ResolveSavePath(path, sizeof path, Arg_GetString(args, 0));
  SetNumber(result, path[0] && File_CreateDirectory(path));
}

void F_DirectoryDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  char path[kFilePathSize];
  LoadSave_ResolveSavePath(path, sizeof path, Arg_GetString(args, 0));
  // Links inside are removed as links; what they lead to is never touched.
  if (path[0]) File_RemoveDirectoryTree(path);
}

void F_FileFindFirst(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SetText(result, "");
  FileSlots_EndFind();
  const char* mask = Arg_GetString(args, 0);
  char saveMask[kFilePathSize];
  char bundleMask[kFilePathSize];
  LoadSave_ResolveSavePath(saveMask, sizeof saveMask, mask);
  LoadSave_ResolveBundlePath(bundleMask, sizeof bundleMask, mask);
  FileFind_Collect(&g_FileSlots.find, saveMask, bundleMask, Arg_GetInt32(args, 1));
  if (g_FileSlots.find.count > 0) {
    g_FileSlots.findActive = true;
    SetText(result, g_FileSlots.find.names[0]);
  }
}

void F_FileFindNext(BUILTIN_PARAMS) {
  SetText(result, "");
  if (!g_FileSlots.findActive) return;
  if (g_FileSlots.find.index < g_FileSlots.find.count) ++g_FileSlots.find.index;
  if (g_FileSlots.find.index < g_FileSlots.find.count) SetText(result, g_FileSlots.find.names[g_FileSlots.find.index]);
}

void F_FileFindClose(BUILTIN_PARAMS) { FileSlots_EndFind(); }

// ---------------------------------------------------------------------------
// File names

bool EndsWithSeparator(const std::string& text) {
  return !text.empty() && (text.back() == '\\' || text.back() == '/');
}

std::string TakeString(char* text) {
  std::string out = text ? text : "";
  MemoryManager_Free(text);
  return out;
}

// The folder part of a bare name that exists (save area first, then bundle),
// without its separator; the empty text when the file is in neither.
std::string FolderOfExisting(const char* name) {
  char path[kFilePathSize];
  if (!ResolveExisting(name, path)) return std::string();
  return TakeString(Path_GetDirectory(path, false));
}

// filename_path (with a trailing separator) and filename_dir (without): the
// folder part as written, or for a bare name that exists, its folder there.
void FolderPart(RValue* result, int32_t argc, RValue* args, bool trailingSeparator, const char* missingError) {
  if (argc < 1) {
    Runtime_Error("%s", missingError);
    return;
  }
  const char* name = Arg_GetString(args, 0);
  std::string dir = TakeString(Path_GetDirectory(name, trailingSeparator));
  if (name[0] && dir.empty()) dir = FolderOfExisting(name);
  if (trailingSeparator) {
    // Folders found on this system end in its own separator.
    if (!dir.empty() && !EndsWithSeparator(dir)) dir += '/';
  } else if (dir.size() >= 2 && EndsWithSeparator(dir)) {
    dir.pop_back();
  }
  SetText(result, dir);
}

void F_FilenamePath(BUILTIN_PARAMS) { FolderPart(result, argc, args, true, "null string passed to filename_path"); }
void F_FilenameDir(BUILTIN_PARAMS) { FolderPart(result, argc, args, false, "null string passed to filename_dir"); }

void F_FilenameChangeExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  std::string name = Arg_GetString(args, 0);
  const char* extension = Arg_GetString(args, 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    SetText(result, name.substr(0, dot) + extension);
  } else if (extension[0] && extension[0] != '.') {
    SetText(result, name + "." + extension);
  } else {
    SetText(result, name + extension);
  }
}

// ---------------------------------------------------------------------------
// Command line and environment

void F_ParameterCount(BUILTIN_PARAMS) { SetNumber(result, Parameter_GetCount()); }

void F_ParameterString(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  TakeText(result, Parameter_GetString(Arg_GetInt32(args, 0)));
}

// ---------------------------------------------------------------------------
// CSV

void F_LoadCsv(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetNumber(result, -1);
  if (RValue_GetKind(&args[0]) != VALUE_STRING) {
    Runtime_Error("load_csv - parameter should be a filename");
    return;
  }
  SetNumber(result, CSV_LoadToGrid(Builtin_StringText(&args[0])));
}

// ---------------------------------------------------------------------------
// Ini files: one current ini (Base/IniFile). Without one, IniFile raises the
// script error and these leave the result undefined (ini_read_real: its
// default).

void F_IniOpenFromString(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  IniFile_OpenFromString(Arg_GetString(args, 0));
}

void F_IniOpen(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  IniFile_Open(Arg_GetString(args, 0));
}

void F_IniClose(BUILTIN_PARAMS) { SetText(result, IniFile_Close()); }

void F_IniReadString(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  std::string section = Arg_GetString(args, 0);
  std::string key = Arg_GetString(args, 1);
  std::optional<std::string> text;
  if (RValue_GetKind(&args[2]) == VALUE_STRING) {
    text = IniFile_ReadString(section.c_str(), key.c_str(), Builtin_StringText(&args[2]));
  } else {
    // A default of another kind reads as its display text.
    TextBuffer display = {nullptr, 0, 0};
    TextBuffer_AppendValue(&display, &args[2]);
    text = IniFile_ReadString(section.c_str(), key.c_str(), display.data ? display.data : "");
    TextBuffer_Free(&display);
  }
  if (text) SetText(result, *text);
}

void F_IniReadReal(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  std::string section = Arg_GetString(args, 0);
  std::string key = Arg_GetString(args, 1);
  SetNumber(result, IniFile_ReadReal(section.c_str(), key.c_str(), Arg_GetReal(args, 2)));
}

void F_IniWriteString(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  std::string section = Arg_GetString(args, 0);
  std::string key = Arg_GetString(args, 1);
  IniFile_WriteString(section.c_str(), key.c_str(), Arg_GetString(args, 2));
}

void F_IniWriteReal(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  std::string section = Arg_GetString(args, 0);
  std::string key = Arg_GetString(args, 1);
  IniFile_WriteReal(section.c_str(), key.c_str(), Arg_GetReal(args, 2));
}

void F_IniKeyExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  std::string section = Arg_GetString(args, 0);
  if (std::optional<bool> found = IniFile_KeyExists(section.c_str(), Arg_GetString(args, 1)))
    SetNumber(result, *found ? 1.0 : 0.0);
}

void F_IniSectionExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (std::optional<bool> found = IniFile_SectionExists(Arg_GetString(args, 0))) SetNumber(result, *found ? 1.0 : 0.0);
}

void F_IniKeyDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  std::string section = Arg_GetString(args, 0);
  IniFile_KeyDelete(section.c_str(), Arg_GetString(args, 1));
}

void F_IniSectionDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  IniFile_SectionDelete(Arg_GetString(args, 0));
}

}  // namespace

static const BuiltinFunctionEntry kFileBuiltins[] = {
    {"file_bin_open", F_FileBinOpen, 2},
    {"file_bin_rewrite", F_FileBinRewrite, 1},
    {"file_bin_close", F_FileBinClose, 1},
    {"file_bin_position", F_FileBinPosition, 1},
    {"file_bin_size", F_FileBinSize, 1},
    {"file_bin_seek", F_FileBinSeek, 2},
    {"file_bin_read_byte", F_FileBinReadByte, 1},
    {"file_bin_write_byte", F_FileBinWriteByte, 2},
    {"file_text_open_from_string", F_FileTextOpenFromString, 1},
    {"file_text_open_read", F_FileTextOpenRead, 1},
    {"file_text_open_write", F_FileTextOpenWrite, 1},
    {"file_text_open_append", F_FileTextOpenAppend, 1},
    {"file_text_close", F_FileTextClose, 1},
    {"file_text_read_string", F_FileTextReadLine<false>, 1},
    {"file_text_read_real", F_FileTextReadReal, 1},
    {"file_text_readln", F_FileTextReadLine<true>, 1},
    {"file_text_eof", F_FileTextEof, 1},
    {"file_text_eoln", F_FileTextEoln, 1},
    {"file_text_write_string", F_FileTextWriteString, 2},
    {"file_text_write_real", F_FileTextWriteReal, 2},
    {"file_text_writeln", F_FileTextWriteln, 1},
    {"file_exists", F_FileExists, 1},
    {"file_delete", F_FileDelete, 1},
    {"file_rename", F_FileRename, 2},
    {"file_copy", F_FileCopy, 2},
    {"directory_exists", F_DirectoryExists, 1},
    {"directory_create", F_DirectoryCreate, 1},
    {"directory_destroy", F_DirectoryDestroy, 1},
    {"file_find_first", F_FileFindFirst, 2},
    {"file_find_next", F_FileFindNext, 0},
    {"file_find_close", F_FileFindClose, 0},
    {"file_attributes", F_FileAttributes, 2},
    {"filename_name", F_Call<Filename_GetName>, 1},
    {"filename_path", F_FilenamePath, 1},
    {"filename_dir", F_FilenameDir, 1},
    {"filename_drive", F_Call<Filename_GetDrive>, 1},
    {"filename_ext", F_Call<Filename_GetExtension>, 1},
    {"filename_change_ext", F_FilenameChangeExt, 2},
    {"parameter_count", F_ParameterCount, 0},
    {"parameter_string", F_ParameterString, 1},
    {"environment_get_variable", F_Call<Platform_GetEnv>, 1},
    {"ini_open_from_string", F_IniOpenFromString, 1},
    {"ini_open", F_IniOpen, 1},
    {"ini_close", F_IniClose, 0},
    {"ini_read_string", F_IniReadString, 3},
    {"ini_read_real", F_IniReadReal, 3},
    {"ini_write_string", F_IniWriteString, 3},
    {"ini_write_real", F_IniWriteReal, 3},
    {"ini_key_exists", F_IniKeyExists, 2},
    {"ini_section_exists", F_IniSectionExists, 1},
    {"ini_key_delete", F_IniKeyDelete, 2},
    {"ini_section_delete", F_IniSectionDelete, 1},
    {"http_post_string", F_HttpPostString, 2},
    {"http_get", F_HttpGet, 1},
    {"http_get_file", F_HttpGetFile, 2},
    {"http_request", F_HttpRequest, 4},
    {"http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0},
    {"http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1},
    {"json_encode", F_JsonEncode, -1},
    {"json_decode", F_JsonDecode, 1},
    {"json_stringify", F_JsonStringify, -1},
    {"json_parse", F_JsonParse, 1},
    {"zip_unzip", F_ZipUnzip, 2},
    {"zip_unzip_async", F_ZipUnzipAsync, 2},
    {"zip_create", F_ZipCreate, -1},
    {"zip_add_file", F_ZipAddFile, 3},
    {"zip_save", F_ZipSave, 2},
    {"load_csv", F_LoadCsv, 1},
};

int64_t File_GetLongestLine() { return s_longestLine; }
void File_SetLongestLine(int64_t bytes) { s_longestLine = bytes > 0 ? bytes : kLongestLine; }

void File_RegisterFunctions() {
  FileSlots_Reset();
  Json_InstallReferenceHooks();
  Function_AddTable(kFileBuiltins);
}
