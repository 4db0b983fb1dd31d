#include "Runner/Runner_CodeLink.h"

#include <cstdint>
#include <string>

#include "Base/Base_Console.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "MemoryManager/MemoryManager.h"
#include "Runner/Runner_GameFile.h"

CodeIndexList g_GlobalInitCodes;
CodeIndexList g_GameEndCodes;

void CodeIndexList_Free(CodeIndexList* list) {
  MemoryManager_Free(list->indices);
  list->indices = nullptr;
  list->count = 0;
}

namespace {

bool LoadIndexList(const char* tag, const GameImage& image, const GameChunk& chunk, CodeIndexList* list,
                   GameFileError* error) {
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
  if (static_cast<uint64_t>(count) * 4 > chunk.size - 4 || count > INT32_MAX) {
    return fail(chunk.dataOffset, "code-index list runs past the end of the chunk");
  }
  if (count == 0) return true;
  list->indices = static_cast<int32_t*>(MemoryManager_Alloc(sizeof(int32_t) * count, __FILE__, __LINE__, false));
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t index = static_cast<int32_t>(GameFile_ReadU32(chunk.data + 4 + 4 * static_cast<size_t>(i)));
    if (g_pNativeCodeLink && !Code_GetEntry(index)) {
      return fail(chunk.dataOffset + 4 + 4 * static_cast<uint64_t>(i),
                  "entry names code index " + std::to_string(index) + ", which has no compiled code (the game has " +
                      std::to_string(g_pNativeCodeLink->codeEntryCount) + ")");
    }
    list->indices[i] = index;
  }
  list->count = static_cast<int32_t>(count);
  return true;
}

}  // namespace

bool GLOB_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  return LoadIndexList("GLOB", image, chunk, &g_GlobalInitCodes, error);
}

bool CVEN_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  return LoadIndexList("CVEN", image, chunk, &g_GameEndCodes, error);
}

void Runner_LinkGlobalVariables(NativeCodeLink* link) {
  if (!g_pGlobal) {
    if (link->globalVariableCount >= 1) g_VariableGlobalCount = link->globalVariableCount;
  }
  Variable_InitNameTables(g_VariableGlobalCount, link->instanceVariableCount);
  if (!link->variables) return;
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
    if (id > 0) e.ref->id = id;
  }
  return unresolved;
}
