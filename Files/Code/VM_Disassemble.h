// Source lines of bytecode (line tables, "#line" names, the text of a line)
// and the interpreter's listing of code buffers.
#pragma once

#include <cstdint>

#include "Base/Base_TextBuffer.h"

class VMBuffer;
struct tagIConsole;

// One line-table entry: the first bytecode offset it covers and a character
// position in the source text.
struct LineTableEntry {
  int32_t offset;
  int32_t position;
};

// The lines of one source text: entry 0 is {0, 1, null}; entry k holds the
// character index of the k-th newline, the number of the line after it and
// the "#line" name in force; the last entry holds the character count.
struct SourceLineEntry {
  int32_t position;
  int32_t line;
  char* name;  // owned by the index, or null
};
struct SourceLineIndex {
  int32_t lineCount = 0;
  int64_t textLength = 0;
  SourceLineEntry* entries = nullptr;
};

// The last entry whose offset is not above `offset` (a scan that stops at the
// first entry beyond it); null for no table or an offset before its first entry.
const LineTableEntry* LineTable_Find(const VMBuffer* lineTable, int32_t offset);
// The line number of an entry's position in `source` (-1 for no entry or a
// position outside the text); with `name`, a copy of the line's "#line" name
// (new[]-allocated, the caller's to delete[]) or null.
int32_t Source_GetLineNumber(const LineTableEntry* entry, const char* source, char** name = nullptr);
// The text of the line holding the entry's position (clamped to the last
// character), in a static 256-byte buffer the next call overwrites;
// "<unknown source line>" for no entry.
const char* Source_GetLineText(const LineTableEntry* entry, const char* source);
// Fills `index` for `source`, freeing what it held.
void SourceLineIndex_Build(SourceLineIndex* index, const char* source);
void SourceLineIndex_Free(SourceLineIndex* index);

// Names used by the listing.
const char* VM_OpcodeName(uint32_t word);
const char* VM_TypeSuffix(uint32_t type);

// Appends printf-style text (cut at 4,095 bytes); the bytes appended.
int32_t TextBuffer_Printf(TextBuffer* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Lists the instruction at `offset` on the console; the offset after it.
// `length` bounds what is read (an instruction running past it lists the bytes
// there are).
int32_t VM_DisassembleInstruction(const char* scriptName, const uint8_t* code, int32_t length, int32_t offset,
                                  tagIConsole* console);
// Lists every instruction of the buffer.
void VM_Disassemble(const char* scriptName, const VMBuffer* buffer, tagIConsole* console);
// The listing flag: when set, each run lists its code on the debug console first.
void VM_SetListing(bool on);
bool VM_IsListing();
