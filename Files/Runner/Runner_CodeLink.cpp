/*
 * Turns names into numbers in two places: in the bytecode image, where each reference word is
 * overwritten with a slot or index, and in the native link's records. The two chunk linkers share
 * WalkChain, which follows references threaded through the image, while the two list readers share
 * LoadIndexList. Damage to the file ends a reader with false and a filled GameFileError, but a
 * native function that cannot be found is just printed and counted. Runner_LinkGlobalVariables has
 * to run before the chunks are read and Runner_BindCodeLink after them.
 */
#include "Runner/Runner_CodeLink.h"
#include "Script/Script_Main.h"

#include <cstdint>
#include <string>

#include "Base/Base_Console.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFile_GameFile.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// Reads a count and that many code indices; each must name compiled code of
// `kind`, the kind the list's slot runs on its receiver.
bool LoadIndexList(const char* tag, NativeCodeKind kind, const GameImage& image, const GameChunk& chunk,
                   CodeIndexList* list, GameFileError* error) {
  // Freed before anything is read, so a refused chunk leaves an empty list and not the one of an
  // earlier load. The fail lambda frees again because the array may be partly filled by then.
  CodeIndexList_Free(list);
  auto fail = [&](uint64_t at, const std::string& what) {
    if (error) {
      error->file = image.Name();
      error->offset = at;
      error->what = std::string(tag) + " " + what;
    }
    CodeIndexList_Free(list);
    return false;
  };
  if (chunk.size < 4) return fail(chunk.dataOffset, "chunk too short for its count");
  const uint32_t count = GameFile_ReadU32(chunk.data);
  // Widened to 64 bits because a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
  // The subtraction cannot wrap, since a size below 4 was refused above.
  if (static_cast<uint64_t>(count) * 4 > chunk.size - 4 || count > INT32_MAX) {
    return fail(chunk.dataOffset, "code-index list runs past the end of the chunk");
  }
  if (count == 0) return true;
  list->indices = static_cast<int32_t*>(MemoryManager_Alloc(sizeof(int32_t) * count, __FILE__, __LINE__, false));
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t index = static_cast<int32_t>(GameFile_ReadU32(chunk.data + 4 + 4 * static_cast<size_t>(i)));
    const std::string problem = Code_SlotProblem(index, kind);
    if (!problem.empty()) return fail(chunk.dataOffset + 4 + 4 * static_cast<uint64_t>(i), "entry " + problem);
    list->indices[i] = index;
  }
  // Set last, once each entry has passed its check.
  list->count = static_cast<int32_t>(count);
  return true;
}

// Always returns false, so a caller can report and leave in one statement. The error pointer may
// be null.
bool Fail(const GameImage& image, GameFileError* error, uint64_t at, const std::string& what) {
  if (error) {
    error->file = image.Name();
    error->offset = at;
    error->what = what;
  }
  return false;
}

// Walks `count` references from `first`; `patch` rewrites the reference at r
// (whose words [r + lo, r + hi) are inside the image) and returns the distance
// to the next one. A chain that leaves the image, or claims more references
// than the file has words, is refused.
template <typename Patch>
bool WalkChain(GameImage& image, const char* tag, const char* name, uint32_t count, uint32_t first, int64_t lo,
               int64_t hi, GameFileError* error, Patch patch) {
  // Bounds the work as well as the count: a distance of 0 would otherwise patch the same word up
  // to four billion times.
  if (count > image.Size() / 4) {
    return Fail(image, error, first, std::string(tag) + " reference count of " + name + " exceeds the file");
  }
  // Signed and 64 bits wide because distances can be negative, so a chain that runs backwards past
  // the start shows up as r below 0.
  int64_t r = first;
  for (uint32_t i = 0; i < count; ++i) {
    if (r + lo < 0 || r + hi > static_cast<int64_t>(image.Size())) {
      return Fail(image, error, static_cast<uint64_t>(r < 0 ? 0 : r),
                  std::string(tag) + " reference chain of " + name + " runs outside the file");
    }
    // The distance is stored in the very word that gets patched, so the callback has to read the
    // old word before it writes.
    r += patch(static_cast<size_t>(r));
  }
  return true;
}

}  // namespace

bool VARI_Load(GameImage& image, const GameChunk& chunk, bool newLayout, GameFileError* error) {
  if (chunk.size < 32) {
    Variable_InitNameTables(0, 0);
    return Fail(image, error, chunk.dataOffset, "VARI chunk too short");
  }
  size_t at = chunk.dataOffset;
  const size_t end = chunk.dataOffset + chunk.size;
  // New entries hold the name at 0, the count at 12 and the first reference at 16; old ones hold
  // them at 0, 4 and 8.
  const size_t entrySize = newLayout ? 20 : 12;
  if (newLayout) {
    const int32_t globals = static_cast<int32_t>(image.U32(at));
    int32_t instances = static_cast<int32_t>(image.U32(at + 4));
    if (instances == 0) instances = 2;
    (void)instances;  // the interpreter's own count; the tables grow as names come
    // The entries after the 12-byte head, rounded up: a 52-byte chunk gives 59 / 20 = 2, a 53-byte
    // one gives 3.
    Variable_InitNameTables(globals, static_cast<int32_t>((chunk.size + 7) / 20));
    at += 12;
  }
  g_VariableNewLayout = newLayout;
  while (end - at >= entrySize) {
    const uint32_t nameOffset = image.U32(at);
    if (newLayout && nameOffset == 0) break;
    const char* name = image.StringAt(nameOffset);
    if (!name) return Fail(image, error, at, "VARI entry's name lies outside the file");
    const uint32_t count = image.U32(at + (newLayout ? 12 : 4));
    const uint32_t first = image.U32(at + (newLayout ? 16 : 8));
    const int32_t slot = newLayout ? Variable_ResolveName(name) : Variable_FindOrAddName_Legacy(name);
    if (slot < 0) return Fail(image, error, at, std::string("Error on load\nUnable to find variable ") + name);
    const bool ok = WalkChain(image, "VARI", name, count, first, 4, 8, error, [&](size_t r) -> int64_t {
      const uint32_t old = image.U32(r + 4);
      // The top five bits stay and the low 27 take the slot. With slot 5, an old word of
      // 0x90000018 becomes 0x90000005, and its distance of 24 comes from the saved copy.
      image.PutU32(r + 4, (old & 0xf8000000u) | (static_cast<uint32_t>(slot) & 0x07ffffffu));
      // The distance to the next reference: low 28 bits (new layout) or 29, signed.
      return newLayout ? static_cast<int32_t>(old << 4) >> 4 : static_cast<int32_t>(old << 3) >> 3;
    });
    if (!ok) return false;
    at += entrySize;
  }
  return true;
}

bool FUNC_Load(GameImage& image, const GameChunk& chunk, bool newLayout, GameFileError* error) {
  size_t at = chunk.dataOffset;
  const size_t end = chunk.dataOffset + chunk.size;
  uint32_t count = 0;
  if (newLayout) {
    if (chunk.size < 4) return Fail(image, error, at, "FUNC chunk too short for its count");
    count = image.U32(at);
    at += 4;
    if (static_cast<uint64_t>(count) * 12 > end - at) {
      return Fail(image, error, chunk.dataOffset, "FUNC function table runs past the end of the chunk");
    }
  } else {
    count = static_cast<uint32_t>(chunk.size / 12);
  }
  for (uint32_t i = 0; i < count; ++i, at += 12) {
    const char* name = image.StringAt(image.U32(at));
    if (!name) return Fail(image, error, at, "FUNC entry's name lies outside the file");
    int32_t index = -1;
    if (!Function_Find(name, &index)) {
      return Fail(image, error, at, std::string("Error on load\nUnable to find function ") + name);
    }
    const uint32_t occurrences = image.U32(at + 4);
    const uint32_t first = image.U32(at + 8);
    // A new-layout reference is itself the word to patch, and the word before it is read too,
    // hence the range -4 to 4. In the old layout the word lies 4 bytes after the reference. Here
    // the whole old word is the signed distance.
    const bool ok = newLayout
        ? WalkChain(image, "FUNC", name, occurrences, first, -4, 4, error, [&](size_t r) -> int64_t {
            const uint32_t old = image.U32(r);
            const bool tagged = (image.U32(r - 4) & 0xffffu) == 0xfff5u;
            // After a word whose low half is 0xfff5, index 0x2A is stored as 0x0600002A; otherwise
            // as plain 0x2A.
            image.PutU32(r, static_cast<uint32_t>(index) | (tagged ? 0x06000000u : 0u));
            return static_cast<int32_t>(old);
          })
        : WalkChain(image, "FUNC", name, occurrences, first, 4, 8, error, [&](size_t r) -> int64_t {
            const uint32_t old = image.U32(r + 4);
            image.PutU32(r + 4, static_cast<uint32_t>(index));
            return static_cast<int32_t>(old);
          });
    if (!ok) return false;
  }
  // The code locals follow the functions.
  if (newLayout && at < end) return Code_LoadLocalNames(image, at, end, error);
  return true;
}

bool GLOB_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  // Run on the global object.
  return LoadIndexList("GLOB", NativeCodeKind::kGlobalScript, image, chunk, &g_GlobalInitCodes, error);
}

bool CVEN_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  // Game-end scripts, run on the global object.
  return LoadIndexList("CVEN", NativeCodeKind::kScript, image, chunk, &g_GameEndCodes, error);
}

void Runner_LinkGlobalVariables(NativeCodeLink* link) {
  if (!g_GlobalObject) {
    // A link without globals leaves the present count alone, and so does a global object that
    // already exists.
    if (link->globalVariableCount >= 1) g_VariableGlobalCount = link->globalVariableCount;
  }
  Variable_InitNameTables(g_VariableGlobalCount, link->instanceVariableCount);
  if (!link->variables) return;
  // Stops at the count or at the terminating null, whichever comes first. Names are appended in
  // link order, so the order of the records matters.
  for (int32_t i = 0; i < g_VariableGlobalCount && link->variables[i]; ++i) {
    VariableRef* ref = link->variables[i];
    ref->id = Variable_ResolveName(ref->name);
    Variable_AddGlobalName(ref->name);
  }
}

int32_t Runner_BindCodeLink(NativeCodeLink* link) {
  if (link->variables) {
    // Names that already have their id take their positions first, so that a
    // name added afterwards can never land on a position that one of them owns.
    for (VariableRef** v = link->variables; *v; ++v) {
      if ((*v)->id >= kVariableIdBase) Variable_StoreNameAt((*v)->name, (*v)->id);
    }
    for (VariableRef** v = link->variables; *v; ++v) {
      if ((*v)->id < kVariableIdBase) (*v)->id = Variable_FindOrAddName_Legacy((*v)->name);
    }
  }

  int32_t unresolved = 0;
  if (link->functions) {
    for (FunctionRef** f = link->functions; *f; ++f) {
      // The id is written straight into the record. A failed lookup does not stop the loop, so one
      // run prints all the names that have no function.
      if (!Function_Find((*f)->name, &(*f)->id)) {
        g_pDebugConsole->Output("Unable to find function %s\n", (*f)->name ? (*f)->name : "(null)");
        ++unresolved;
      }
    }
  }
  for (uint32_t i = 0; link->entries && i < link->codeEntryCount; ++i) {
    const NativeCodeEntry& e = link->entries[i];
    if (!e.ref) continue;
    int32_t id = -1;
    Function_Find(e.name, &id);
    // An entry whose name is not found, or whose id is 0, leaves its reference as the loops above
    // set it.
    if (id > 0) e.ref->id = id;
  }
  return unresolved;
}
