// Game options: the options file and the options chunk.
#include "Option/Option_Main.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Base/Base_ErrorReport.h"
#include "Base/Base_SaveArea.h"
#include "Base/IniFile.h"
#include "DataFile/DataFile_ChunkReader.h"
#include "Extension/Extension_Main.h"
#include "Draw/Draw_Colour.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Window.h"
#include "MemoryManager/MemoryManager.h"
#include "Sprite/Sprite_Class.h"
#include "Timing/Timing.h"

// Holds the game's options and fills them from two sources: the options file, read first, and the
// options chunk of the game data. A reset returns the options to their defaults but carries over
// what the options file set. The chunk reader accepts two layouts, builds its result in a local
// copy, and replaces the shared options only once every field and constant has been read. Some
// values also go to engine globals, such as the sleep margin, the version numbers and the window
// colour.
GameOptions g_Options;
bool g_ArrayCopyOnWrite = true;
int32_t g_VersionMajor = 0, g_VersionMinor = 0, g_VersionBuild = 0, g_VersionRevision = 0;

namespace {

// Integer in C notation: decimal, 0x hexadecimal or leading-0 octal.
long ToIntegerC(const char* text) { return std::strtol(text, nullptr, 0); }

void FreeConstants(GameOptions& o) {
  // Frees each string before the arrays that hold the pointers. Clearing the pointers and the
  // count afterwards means a second call, such as a reset after a free, finds no stale entries.
  for (int32_t i = 0; i < o.constantCount; ++i) {
    MemoryManager_Free(o.constantNames ? o.constantNames[i] : nullptr);
    MemoryManager_Free(o.constantValues ? o.constantValues[i] : nullptr);
  }
  MemoryManager_Free(o.constantNames);
  MemoryManager_Free(o.constantValues);
  o.constantNames = nullptr;
  o.constantValues = nullptr;
  o.constantCount = 0;
}

}  // namespace

void Options_Free() { FreeConstants(g_Options); }

void Options_Reset() {
  // Must come before the assignment below, which overwrites the only pointers to the constant
  // arrays and would leak them.
  FreeConstants(g_Options);
  const int32_t vbMethod = g_Options.vertexBufferMethod;
  const bool alternateSync = g_Options.alternateSync;
  g_Options = GameOptions{};
  // The options file's settings are read before the chunk pass and stay.
  g_Options.vertexBufferMethod = vbMethod;
  g_Options.alternateSync = alternateSync;
  // Errors are shown in the error box unless "-noerrors" (the debugger turns
  // it off for a moment of its own).
  Error_SetShowErrors(!g_CommandLine.noErrors);
}

// ---------------------------------------------------------------------------
// Options file

void Options_ReadStartupFile(IniFile* ini) {
  if (!ini) return;
  // The sections in the file's order.
  std::vector<IniSection*> sections;
  // Sorting by id restores file order, which matters because the loop below calls into libraries
  // one section after another.
  for (auto& [name, section] : ini->Sections()) sections.push_back(section.get());
  std::sort(sections.begin(), sections.end(), [](IniSection* a, IniSection* b) { return a->id < b->id; });
  for (IniSection* section : sections) {
    IniKey* file = ini->GetValue(section->name.c_str(), "PreGraphicsInitFile");
    if (!file) continue;
    IniKey* arg = ini->GetValue(section->name.c_str(), "PreGraphicsInitArg");
    // A section without an argument key still gets its call, with an empty string as the argument.
    DLL_CallFirstExisting(file->value.c_str(), "PreGraphicsInitialisation", arg ? arg->value.c_str() : "");
  }

  // Each setting below is skipped when the command line has already chosen it, so the command line
  // wins over the file.
  if (!g_CommandLine.vbMethodFromCommandLine) {
    if (IniKey* k = ini->GetValue("Windows", "VertexBufferMethod")) {
      int v = CommandLine_ToInteger(k->value);
      // Only 0, 1 and 2 are accepted; a value such as 3 is ignored and the previous method stays.
      if (v >= 0 && v <= 2) g_Options.vertexBufferMethod = v;
    }
  }
  if (!g_CommandLine.manualVSync) {
    if (IniKey* k = ini->GetValue("Windows", "AlternateSyncMethod"))
      g_Options.alternateSync = CommandLine_ToInteger(k->value) != 0;
  }
  if (!g_CommandLine.sleepMarginFromCommandLine) {
    // A negative margin is raised to zero, so -5 becomes 0.
    if (IniKey* k = ini->GetValue("Windows", "SleepMargin")) g_SleepMargin = std::max(0, CommandLine_ToInteger(k->value));
  }
}

// ---------------------------------------------------------------------------
// Options chunk

ChunkResult Options_ReadChunk(const GameImage& image, const GameChunk& chunk, int dataVersion,
                                     GameFileError* error) {
  ChunkReader r(image, chunk, error);
  // Starting from the current options lets fields and flag bits the chunk doesn't supply keep
  // their values. Every early return drops this copy and leaves the shared options untouched.
  GameOptions o = g_Options;
  o.constantNames = nullptr;  // the old constants stay with g_Options until the new ones are in
  o.constantValues = nullptr;
  o.constantCount = 0;
  auto damaged = [] { return ChunkResult::Damaged; };

  int32_t first = 0;
  if (!r.I32(0, &first, "first word")) return damaged();
  uint64_t constantsAt = 0;
  uint32_t count = 0;
  uint64_t flags = 0;
  uint32_t windowColour = 0;
  // The sign of the first word picks the layout. In the old layout that word is itself the first
  // option, so 0 or 1 there means old, while -1 means new.
  const bool newLayout = first < 0;

  if (newLayout) {
    // New layout.
    uint32_t version = 0;
    if (!r.U32(4, &version, "version")) return damaged();
    if (version != 2) return ChunkResult::Rejected;
    uint32_t lo = 0, hi = 0, n16 = 0, n36 = 0, n40 = 0, b56 = 0;
    if (!r.U32(8, &lo, "flags") || !r.U32(12, &hi, "flags") || !r.U32(16, &n16, "number at byte 16") ||
        !r.U32(20, &windowColour, "window colour") || !r.U32(36, &n36, "number at byte 36") ||
        !r.U32(40, &n40, "number at byte 40") || !r.TextAt(52, &o.text52, "text at byte 52", true) ||
        !r.U32(56, &b56, "value at byte 56") || !r.Count(60, &count, 8, "constant table")) {
      return damaged();
    }
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // With lo = 1 and hi = 1 the result is 0x100000001.
    flags = static_cast<uint64_t>(lo) | static_cast<uint64_t>(hi) << 32;
    o.number16 = static_cast<int32_t>(n16);
    o.number36 = static_cast<int32_t>(n36);
    o.number40 = static_cast<int32_t>(n40);
    o.byte56 = b56 != 0 ? 1 : 0;
    constantsAt = 64;
    // Bits that are not read keep their value.
    const uint64_t unread = (1ull << 2) | (1ull << 7) | (1ull << 19) | (1ull << 26) | ~0x3fffffffull;
    uint64_t read = ~unread;
    // Data older than version 5 doesn't supply the gated bits, so they join the unread ones and
    // keep their current value.
    if (dataVersion < 5) read &= ~kOption_VersionGated;
    // Takes the read bits from the chunk and the rest from the current options. If bit 2 is set
    // now and clear in the chunk, it stays set.
    flags = (o.flags & ~read) | (flags & read);
  } else {
    // Old layout: one word per field, non-zero meaning on; the words map onto
    // the new layout's flag bits in order.
    struct WordBit {
      uint32_t at;
      int bit;
    };
    // Each pair is a byte offset and a flag bit: a non-zero word at byte 12 sets bit 3, and a zero
    // there clears it. Bits missing from the table, such as 2, 7 and 19, keep their current value.
    static constexpr WordBit kWords[] = {{0, 0},   {4, 1},   {12, 3},  {16, 4},  {24, 5},  {28, 6},
                                         {52, 8},  {60, 9},  {64, 10}, {68, 11}, {72, 12}, {76, 13},
                                         {80, 14}, {88, 15}, {92, 16}, {108, 17}, {116, 18}, {124, 20},
                                         {128, 21}, {132, 22}, {136, 23}};
    flags = o.flags & ~(1ull << 24) & ~(1ull << 25) & ~(kOption_IntegerBBoxes | kOption_FileSandboxOff | kOption_ArrayTracking);
    // Bits 27 to 29 keep the values in force.
    if (g_IntegerBBoxes) flags |= kOption_IntegerBBoxes;
    if (FileSandbox_Disabled) flags |= kOption_FileSandboxOff;
    if (g_ArrayCopyOnWrite) flags |= kOption_ArrayTracking;
    for (const WordBit& w : kWords) {
      // Skipped for older data, which leaves bit 23 as it was instead of reading its word.
      if (w.bit == 23 && dataVersion < 5) continue;
      uint32_t v = 0;
      if (!r.U32(w.at, &v, "option word")) return damaged();
      if (v != 0)
        flags |= 1ull << w.bit;
      else
        flags &= ~(1ull << w.bit);
    }
    uint32_t n20 = 0, n56 = 0, n84 = 0, b112 = 0;
    if (!r.U32(20, &n20, "number at byte 20") || !r.U32(32, &windowColour, "window colour") ||
        !r.U32(56, &n56, "number at byte 56") || !r.U32(84, &n84, "number at byte 84") ||
        !r.TextAt(104, &o.text52, "text at byte 104", true) || !r.U32(112, &b112, "value at byte 112") ||
        !r.Count(140, &count, 8, "constant table")) {
      return damaged();
    }
    o.number16 = static_cast<int32_t>(n20);
    o.number36 = static_cast<int32_t>(n56);
    o.number40 = static_cast<int32_t>(n84);
    o.byte56 = b112 != 0 ? 1 : 0;
    // The table starts right after its count word at byte 140, just as the new layout's starts at
    // 64 after the count at 60.
    constantsAt = 144;
  }

  // Every constant's texts must be there before anything is set.
  std::vector<const char*> names(count), values(count);
  for (uint32_t i = 0; i < count; ++i) {
    // An entry is 8 bytes, the name's reference and then the value's. In the new layout entry 2
    // has its name at byte 80 and its value at 84. Multiplying in 64 bits keeps a large index from
    // wrapping.
    const uint64_t at = constantsAt + 8ull * i;
    if (!r.TextAt(at, &names[i], "constant name", false) || !r.TextAt(at + 4, &values[i], "constant value", false))
      return damaged();
  }

  // Interpret the flags.
  if (g_CommandLine.inAWindow) flags &= ~kOption_FullScreen;
  if (g_CommandLine.wallpaper) flags &= ~kOption_FileSandboxOff;
  o.flags = flags;
  o.fullScreen = (flags & kOption_FullScreen) != 0;
  o.showCursor = (flags & kOption_ShowCursor) != 0;
  o.altEnterFullScreen = (flags & kOption_AltEnterFullScreen) != 0;
  o.pauseWhenInactive = (flags & kOption_PauseWhenInactive) != 0;
  o.everyErrorAborts = (flags & kOption_EveryErrorAborts) != 0;
  o.windowColour = windowColour;

  // First pass: the engine's own constants.
  int32_t kept = static_cast<int32_t>(count);
  // Also works out how many constants will be copied: three entries, one of them "@@SleepMargin",
  // leave two. A repeated engine name is subtracted each time it occurs.
  for (uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(names[i], "@@SleepMargin") == 0) {
      g_SleepMargin = CommandLine_ToInteger(values[i]);
      --kept;
    } else if (std::strcmp(names[i], "@@DrawColour") == 0) {
      // Parsed in C notation, so "0x10" gives 16 and "010" gives 8.
      Draw_SetDefaultColour(static_cast<uint32_t>(ToIntegerC(values[i])));
      --kept;
    }
  }
  // Second pass: version numbers, and copies of every other constant.
  if (kept > 0) {
    o.constantNames = static_cast<char**>(MemoryManager_Alloc(sizeof(char*) * kept, __FILE__, __LINE__, true));
    o.constantValues = static_cast<char**>(MemoryManager_Alloc(sizeof(char*) * kept, __FILE__, __LINE__, true));
  }
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = names[i];
    // Must skip exactly the names subtracted in the first pass, or the copies would run past the
    // arrays sized from that count.
    if (std::strcmp(name, "@@SleepMargin") == 0 || std::strcmp(name, "@@DrawColour") == 0) continue;
    if (std::strcmp(name, "@@VersionMajor") == 0) g_VersionMajor = CommandLine_ToInteger(values[i]);
    else if (std::strcmp(name, "@@VersionMinor") == 0) g_VersionMinor = CommandLine_ToInteger(values[i]);
    else if (std::strcmp(name, "@@VersionBuild") == 0) g_VersionBuild = CommandLine_ToInteger(values[i]);
    else if (std::strcmp(name, "@@VersionRevision") == 0) g_VersionRevision = CommandLine_ToInteger(values[i]);
    // Version constants are copied too, so they stay in the table as well as setting the globals.
    // Duplicating the strings gives the options their own copies, which FreeConstants later
    // releases.
    o.constantNames[o.constantCount] = MemoryManager_StrDup(name);
    o.constantValues[o.constantCount] = MemoryManager_StrDup(values[i]);
    ++o.constantCount;
  }

  // The old constants go only now that nothing can fail. The assignment then hands the new arrays
  // to the shared options, so the local copy must not free them.
  FreeConstants(g_Options);
  g_Options = o;
  // The old layout has no words for these three settings and took them from these same globals, so
  // only the new layout writes them back.
  if (newLayout) {
    g_IntegerBBoxes = (flags & kOption_IntegerBBoxes) != 0;
    FileSandbox_Disabled = (flags & kOption_FileSandboxOff) != 0;
    g_ArrayCopyOnWrite = (flags & kOption_ArrayTracking) != 0;
  }
  Window_SetColour(windowColour);
  return ChunkResult::Ok;
}
