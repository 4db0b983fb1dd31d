// The scripts' open files: 31 text slots and 31 binary slots (numbers 1 to 31
// of two separate tables; 0 stays empty), each holding a buffered file
// (IO_File.h), and the file search in progress. The file built-ins
// (Function/Function_File.cpp) open, read, write and close them; shutdown
// closes what is left.
//
// Main thread only.
#pragma once

#include "IO/IO_File.h"
#include "IO/IO_FileSupport.h"

// Slots 1 to 31 are handed out; 0 stays empty.
constexpr int kFileSlots = 32;

enum TextMode { kText_Closed = 0, kText_Read = 1, kText_Write = 2 };
enum BinaryMode { kBinary_Read = 0, kBinary_Write = 1, kBinary_ReadWrite = 2 };

struct BinarySlot {
  char* name;        // the resolved path
  char* scriptName;  // the name the script gave (file_bin_rewrite writes to it in the save area)
  int mode;
  BufferedFile* file;
};

struct TextSlot {
  char* name;
  BufferedFile* file;
};

struct FileSlotTables {
  BinarySlot binary[kFileSlots];
  bool binaryOpen[kFileSlots];
  TextSlot text[kFileSlots];
  int textModes[kFileSlots];
  FileFindList find;
  bool findActive = false;
};
extern FileSlotTables g_FileSlots;

// Start-up: both tables empty.
void FileSlots_Reset();
// A slot's name becomes a copy of `text` (none for null); the old one is freed.
void FileSlots_ReplaceName(char** slot, const char* text);
// Closes binary slot `slot` (writing back a file open for writing) and frees
// its names.
void FileSlots_CloseBinary(int slot);
// Ends the file search in progress.
void FileSlots_EndFind();

// Shutdown: closes every open file slot, writing back the ones open for
// writing, and frees the slots' names.
void File_CloseAll();
