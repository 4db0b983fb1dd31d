// Source lines and listings of bytecode (see VM_Disassemble.h).
#include "Code/VM_Disassemble.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "Base/Base_Console.h"
#include "Base/Base_UTF8.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Code/VMBuffer.h"

namespace VM_Disassemble_cpp {
namespace {

// Turns bytecode offsets into source lines and bytecode into readable listings. For a line number,
// LineTable_Find maps an offset to a character position, and Source_GetLineNumber looks that
// position up in a per-text index that SourceLineIndex_Build makes on first use.
// Source_GetLineText takes the same entry but walks the text itself and never touches the index.
// For a listing, VM_Disassemble steps through a buffer, and VM_DisassembleInstruction prints one
// line per call and returns where the next instruction starts. Positions count characters, not
// bytes, so every walk over source text advances with UTF8_NextChar.
bool s_listing = false;

// Each source text's index, by the text's address; built once, kept.
std::unordered_map<const char*, SourceLineIndex*>& LineIndexCache() {
  static auto* cache = new std::unordered_map<const char*, SourceLineIndex*>();
  return *cache;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// True when the n bytes at p are all inside the text (no NUL among them).
bool HasBytes(const char* p, size_t n) {
  // Stops at the first NUL, so a text that ends early is never read past its terminator.
  for (size_t k = 0; k < n; ++k)
    if (p[k] == '\0') return false;
  return true;
}

}  // namespace
}  // namespace VM_Disassemble_cpp

using namespace VM_Disassemble_cpp;

void SourceLineIndex_Free(SourceLineIndex* index) {
  if (index->entries) {
    // The bound is inclusive because the array holds lineCount + 1 entries, the closing one
    // included. Names come from malloc and the array from new[], so each is released in its own
    // way.
    for (int32_t k = 0; k <= index->lineCount; ++k) std::free(index->entries[k].name);
    delete[] index->entries;
  }
  index->entries = nullptr;
  index->lineCount = 0;
  index->textLength = 0;
}

void SourceLineIndex_Build(SourceLineIndex* index, const char* source) {
  SourceLineIndex_Free(index);
  if (!source) source = "";
  int32_t newlines = 0;
  // Must step exactly as the filling loop below does: the array is sized from this count.
  for (const char* p = source; *p; p = UTF8_NextChar(p))
    if (*p == '\n') ++newlines;
  index->textLength = int64_t(std::strlen(source));
  index->lineCount = newlines + 1;
  // One entry for the start, one per newline and one to close. "a\nb" gives lineCount 2 and three
  // entries: {0, 1}, {1, 2} and {3, 2}.
  index->entries = new SourceLineEntry[size_t(newlines) + 2];
  index->entries[0] = {0, 1, nullptr};
  int32_t used = 1;
  int32_t line = 1;
  const char* name = nullptr;
  int32_t k = 0;
  for (const char* p = source; *p; p = UTF8_NextChar(p), ++k) {
    if (*p != '\n') continue;
    // A directive: "#line NAME NUMBER" starting at the second byte of the next
    // line. Every byte looked at lies inside the text.
    const char* directive = p + 1;
    // The first byte of the line may be anything but NUL; that has to be known before the six
    // bytes after it are examined. The name then starts at byte 7.
    if (*directive && HasBytes(directive + 1, 6) && std::memcmp(directive + 1, "#line ", 6) == 0) {
      const char* start = directive + 7;
      const char* end = start;
      while (*end && !IsSpace(*end)) ++end;
      char* copy = static_cast<char*>(std::malloc(size_t(end - start) + 1));
      std::memcpy(copy, start, size_t(end - start));
      copy[end - start] = '\0';
      // Borrowed from the entry stored below, which owns the string; it is read only to make
      // copies for later lines.
      name = copy;
      const char* number = end;
      while (*number && IsSpace(*number) && *number != '\n') ++number;
      // The directive's own line takes the number it states: after "#line foo 10" that line is 10
      // and the following one 11.
      line = int32_t(std::atoi(number)) - 1;
      ++line;
      index->entries[used++] = {k, line, copy};
      continue;
    }
    ++line;
    // Names stay with the entries that carry them: each later entry gets its own copy.
    char* copy = nullptr;
    if (name) {
      // SourceLineIndex_Free frees the name of each entry, so a pointer shared between entries
      // would be freed twice.
      copy = static_cast<char*>(std::malloc(std::strlen(name) + 1));
      std::strcpy(copy, name);
    }
    index->entries[used++] = {k, line, copy};
  }
  // Closes the last line: its position is the total character count, which gives the search in
  // Source_GetLineNumber an upper bound to compare with.
  index->entries[used] = {k, line, nullptr};
}

const LineTableEntry* LineTable_Find(const VMBuffer* lineTable, int32_t offset) {
  if (!lineTable || !lineTable->m_pCode || lineTable->m_size < 8) return nullptr;
  const auto* entries = reinterpret_cast<const LineTableEntry*>(lineTable->m_pCode);
  const int32_t count = lineTable->m_size / 8;
  const LineTableEntry* found = nullptr;
  // Relies on entries sorted by ascending offset. With offsets 0, 8 and 20, offset 12 yields the
  // entry at 8. Trailing bytes that do not fill an 8-byte entry are ignored by the division above.
  for (int32_t k = 0; k < count && entries[k].offset <= offset; ++k) found = &entries[k];
  return found;
}

int32_t Source_GetLineNumber(const LineTableEntry* entry, const char* source, char** name) {
  if (name) *name = nullptr;
  if (!entry || !source) return -1;
  auto& cache = LineIndexCache();
  // A reference into the map, so the assignment below also fills the cache. The key is the pointer
  // alone and nothing here drops an entry, so a source text must stay unchanged at its address.
  SourceLineIndex*& index = cache[source];
  if (!index) {
    index = new SourceLineIndex();
    SourceLineIndex_Build(index, source);
  }
  const int32_t wanted = entry->position;
  // Ends one short of the closing entry, so that mid + 1 is always a valid index.
  int32_t lo = 0, hi = index->lineCount - 1;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const SourceLineEntry& here = index->entries[mid];
    if (here.position <= wanted && index->entries[mid + 1].position > wanted) {
      if (name && here.name) {
        *name = new char[std::strlen(here.name) + 1];
        std::strcpy(*name, here.name);
      }
      return here.line;
    }
    if (wanted < here.position) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return -1;
}

const char* Source_GetLineText(const LineTableEntry* entry, const char* source) {
  static char s_line[256];
  if (!entry || !source) return "<unknown source line>";
  int64_t count = 0;
  for (const char* p = source; *p; p = UTF8_NextChar(p)) ++count;
  int64_t k = entry->position;
  // An empty text makes this -1, and the walk below then takes no step, leaving an empty line.
  if (k > count) k = count - 1;
  const char* lineStart = source;
  const char* p = source;
  for (int64_t n = 0; n < k && *p; ++n) {
    const bool newline = *p == '\n';
    p = UTF8_NextChar(p);
    if (newline) lineStart = p;
  }
  size_t used = 0;
  for (const char* q = lineStart; *q && *q != '\n';) {
    const int bytes = UTF8_CharBytes(q);
    // Keeps a byte for the terminator and copies whole characters only, so a long line is never
    // cut inside a multi-byte character.
    if (used + size_t(bytes) > 255) break;
    std::memcpy(s_line + used, q, size_t(bytes));
    used += size_t(bytes);
    q += bytes;
  }
  s_line[used] = '\0';
  return s_line;
}

// ---------------------------------------------------------------------------
// Listings.

const char* VM_OpcodeName(uint32_t word) {
  // The whole top byte selects the name, operand flag included, which is why 0x05 and 0x45 are
  // named apart and call appears under two values.
  switch (word >> 24) {
    case 0x05: return "popv";
    case 0x07: return "conv";
    case 0x08: return "mul";
    case 0x09: return "div";
    case 0x0A: return "rem";
    case 0x0B: return "mod";
    case 0x0C: return "add";
    case 0x0D: return "sub";
    case 0x0E: return "and";
    case 0x0F: return "or";
    case 0x10: return "xor";
    case 0x11: return "neg";
    case 0x12: return "not";
    case 0x13: return "shl";
    case 0x14: return "shr";
    case 0x15: return "set";
    case 0x45: return "pop";
    case 0x80: return "pushv";
    case 0x84: return "push.i";
    case 0x86: return "dup";
    case 0x99:
    case 0xD9: return "call";
    case 0x9C: return "ret";
    case 0x9D: return "exit";
    case 0x9E: return "popz";
    case 0xB6: return "b";
    case 0xB7: return "bt";
    case 0xB8: return "bf";
    case 0xBA: return "pushenv";
    case 0xBB: return "popenv";
    case 0xC0: return "push";
    case 0xC1: return "push.l";
    case 0xC2: return "push.g";
    case 0xC3: return "push.b";
    case 0xFF:
      // All extended operations share opcode 0xFF; the low 16 bits, read as signed, tell them
      // apart.
      switch (int16_t(word & 0xffff)) {
        case eVMExt_PushRef: return "pushref";
        case eVMExt_IsNullish: return "isnullish";
        case eVMExt_RestoreARef: return "restorearef";
        case eVMExt_SaveARef: return "savearef";
        case eVMExt_SetStatic: return "setstatic";
        case eVMExt_IsStaticOK: return "isstaticok";
        case eVMExt_SetOwner: return "setowner";
        case eVMExt_PushAC: return "pushac";
        case eVMExt_PopAF: return "popaf";
        case eVMExt_PushAF: return "pushaf";
        case eVMExt_ChkIndex: return "chkindex";
        default: return "break";
      }
    default:
      return "unknown";
  }
}

const char* VM_TypeSuffix(uint32_t type) {
  static const char* const suffixes[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                           ".~", ".u", "",   "",   "",   "",   "",   ".e"};
  return suffixes[type & 0xf];
}

int32_t TextBuffer_Printf(TextBuffer* buffer, const char* format, ...) {
  char scratch[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(scratch, sizeof scratch, format, args);
  va_end(args);
  if (n < 0) return 0;
  // vsnprintf returns the length the full text would have had; without this cap the copy below
  // would read past scratch.
  if (n > int(sizeof scratch) - 1) n = int(sizeof scratch) - 1;
  char* at = TextBuffer_Reserve(buffer, n);
  if (!at) return 0;
  std::memcpy(at, scratch, size_t(n));
  // The terminator is not counted in length, so the next append starts on top of it. The reserved
  // space must have room for it beyond the n bytes.
  at[n] = '\0';
  buffer->length += n;
  return n;
}

int32_t VM_DisassembleInstruction(const char*, const uint8_t* code, int32_t length, int32_t offset,
                                  tagIConsole* console) {
  uint32_t word = 0;
  // Read before any bounds check: the caller must ensure that four bytes remain at offset.
  std::memcpy(&word, code + offset, 4);
  const uint32_t opcode = word >> 24;
  const uint32_t t1 = (word >> 16) & 0xf;
  const uint32_t t2 = (word >> 20) & 0xf;
  static const int32_t kListedSizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  // Bit 0x40 of the opcode byte says that an operand follows. A push of a double takes 4 + 8 = 12
  // bytes; a variable operand is a 4-byte reference word, not the 16 bytes its value takes on the
  // stack.
  int32_t size = 4 + ((opcode & 0x40) ? kListedSizes[t1] : 0);
  // An operand that would run past the code is shown as far as it goes.
  const int32_t shown = size < length - offset ? size : length - offset;
  TextBuffer text{nullptr, 0, 0};
  TextBuffer_Printf(&text, "[%08x] %08x : ", uint32_t(offset), word);
  for (int32_t k = 0; k < shown; ++k) TextBuffer_Printf(&text, "%02x", code[offset + k]);
  // Two hex digits per byte plus padding fill 25 columns: 8 digits and 17 spaces for a bare word,
  // 24 and 1 for twelve bytes.
  for (int32_t pad = 25 - 2 * size; pad > 0; --pad) TextBuffer_Printf(&text, " ");
  const char* name = VM_OpcodeName(word);
  TextBuffer_Printf(&text, "%s", name);
  int32_t suffixes = 0;
  // The two tested bits sort the opcodes: only 0x80 set shows one type, neither shows two, and
  // both (branches, with statements, extended operations) show none.
  if ((opcode & 0xA0) == 0x80) {
    TextBuffer_Printf(&text, "%s", VM_TypeSuffix(t1));
    suffixes = 1;
  } else if ((opcode & 0xA0) == 0) {
    TextBuffer_Printf(&text, "%s%s", VM_TypeSuffix(t1), VM_TypeSuffix(t2));
    suffixes = 2;
  }
  for (int32_t pad = 10 - int32_t(std::strlen(name)) - 2 * suffixes; pad > 0; --pad) TextBuffer_Printf(&text, " ");
  const uint8_t* operand = code + offset + 4;
  // False when the code ends inside the operand; the raw bytes are then listed without being
  // decoded.
  const bool whole = shown == size;
  if (opcode == 0x84) {
    TextBuffer_Printf(&text, "%d", int(int16_t(word & 0xffff)));
  } else if ((opcode & 0x40) && whole) {
    int32_t i32;
    std::memcpy(&i32, operand, 4);
    switch (t1) {
      case eVMType_Double: {
        double d;
        std::memcpy(&d, operand, 8);
        TextBuffer_Printf(&text, "%f", d);
        break;
      }
      case eVMType_Float: {
        float f;
        std::memcpy(&f, operand, 4);
        TextBuffer_Printf(&text, "%f", double(f));
        break;
      }
      case eVMType_Int32: {
        const char* builtin = nullptr;
        // Matches DoCall, where ids below 100000 are built-ins. Script ids, and built-ins for
        // which no name was found, are listed as numbers.
        if (opcode == 0xD9 && i32 >= 0 && i32 <= 99999) {
          TBuiltinFunction fn = nullptr;
          int32_t argc = 0;
          Function_GetInfo(i32, &builtin, &fn, &argc);
        }
        if (builtin) {
          TextBuffer_Printf(&text, "%s", builtin);
        } else {
          TextBuffer_Printf(&text, "%d", i32);
        }
        break;
      }
      case eVMType_Int64: {
        long long l;
        std::memcpy(&l, operand, 8);
        TextBuffer_Printf(&text, "%lld", l);
        break;
      }
      case eVMType_Bool:
        TextBuffer_Printf(&text, "%s", i32 == 1 ? "true" : "false");
        break;
      case eVMType_Variable:
        // The bit DecodeRef tests too: when it is clear the scope comes from the stack, and no
        // name is shown. The low 27 bits are the id, so 0xA00186A0 names variable 100000.
        if (uint32_t(i32) & 0x20000000u) {
          const int32_t id = (uint32_t(i32) & 0x7ffffff);
          const char* variable = Variable_GetName(id);
          TextBuffer_Printf(&text, "$%s$", variable ? variable : "unknown");
        } else {
          TextBuffer_Printf(&text, "$unknown$");
        }
        break;
      case eVMType_String:
      case eVMType_DebugString:
        // String constants are listed by their table number.
        TextBuffer_Printf(&text, "\"#%d\"", i32);
        break;
      case eVMType_Int16:
        TextBuffer_Printf(&text, "%d", int(int16_t(word & 0xffff)));
        break;
      default:
        break;
    }
  } else if (!(opcode & 0x40) && (opcode & 0x20)) {
    // The same arithmetic as Jump: shifting left by 9 drops the upper bits, and shifting back by 7
    // extends the sign and leaves words times four. A count of -2 at offset 0x20 shows 0x00000018.
    TextBuffer_Printf(&text, "0x%08x", uint32_t(offset + (int32_t(word << 9) >> 7)));
  }
  TextBuffer_Printf(&text, "\n");
  // Passed as an argument, not as the format, so a percent sign in a name is printed as it is.
  if (console && text.data) console->Output("%s", text.data);
  TextBuffer_Free(&text);
  // Uses the full size even when the operand was cut short; the result may then exceed length,
  // which ends the loop in VM_Disassemble.
  return offset + size;
}

void VM_Disassemble(const char* scriptName, const VMBuffer* buffer, tagIConsole* console) {
  if (!buffer || !buffer->m_pCode) return;
  // Only whole words are read.
  const int32_t length = buffer->m_size & ~3;
  for (int32_t offset = 0; offset < length;)
    offset = VM_DisassembleInstruction(scriptName, buffer->m_pCode, length, offset, console);
}

void VM_SetListing(bool on) { s_listing = on; }
// VM_ExecuteBuffer asks this after preparation, so refused code is not listed. A script that
// VM_CallScript enters as a frame of the current run is not listed by that call.
bool VM_IsListing() { return s_listing; }
