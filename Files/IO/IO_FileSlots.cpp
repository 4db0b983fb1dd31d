// The scripts' open files (see IO_FileSlots.h).
#include "IO/IO_FileSlots.h"

#include <cstring>

#include "MemoryManager/MemoryManager.h"

// Holds the files that scripts have open in one global set of tables and releases them again. Name
// texts belong to their slots, and closing a slot drops its names through the same helper that
// replaces them. The reset overwrites pointers without freeing or closing anything, so it has to
// run before the first slot is filled. The shutdown pass leaves the slots closed and nameless,
// then ends the file search.
FileSlotTables g_FileSlots;

namespace {

char* CopySlotName(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager_Alloc(n, "Function_File", __LINE__, false));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

}  // namespace

void FileSlots_Reset() {
  for (int i = 0; i < kFileSlots; ++i) {
    g_FileSlots.binary[i] = BinarySlot{nullptr, nullptr, 0, nullptr};
    g_FileSlots.binaryOpen[i] = false;
    g_FileSlots.text[i] = TextSlot{nullptr, nullptr};
    g_FileSlots.textModes[i] = kText_Closed;
  }
}

void FileSlots_ReplaceName(char** slot, const char* text) {
  // The old text is freed before the new one is copied, so `text` must not point into the slot's
  // own name.
  MemoryManager_Free(*slot);
  *slot = text ? CopySlotName(text) : nullptr;
}

void FileSlots_CloseBinary(int slot) {
  BinarySlot& s = g_FileSlots.binary[slot];
  LoadSave_FClose(s.file);
  s.file = nullptr;
  FileSlots_ReplaceName(&s.name, nullptr);
  FileSlots_ReplaceName(&s.scriptName, nullptr);
  g_FileSlots.binaryOpen[slot] = false;
}

void FileSlots_EndFind() {
  FileFind_Clear(&g_FileSlots.find);
  g_FileSlots.findActive = false;
}

void File_CloseAll() {
  for (int i = 1; i < kFileSlots; ++i) {
    // Either sign is enough, the flag or a leftover file pointer. The two calls below then free
    // names left on a slot that was not open.
    if (g_FileSlots.binaryOpen[i] || g_FileSlots.binary[i].file) FileSlots_CloseBinary(i);
    FileSlots_ReplaceName(&g_FileSlots.binary[i].name, nullptr);
    FileSlots_ReplaceName(&g_FileSlots.binary[i].scriptName, nullptr);
    // Text files still open are closed too: a file written and never closed
    // keeps what was written.
    if (g_FileSlots.textModes[i] != kText_Closed) LoadSave_FClose(g_FileSlots.text[i].file);
    g_FileSlots.text[i].file = nullptr;
    g_FileSlots.textModes[i] = kText_Closed;
    FileSlots_ReplaceName(&g_FileSlots.text[i].name, nullptr);
  }
  FileSlots_EndFind();
}
