// Fuzz target: a whole game data file through the loader as the runner reads
// it: the FORM container and chunk walk, the header pass (GEN8, STRG, VARI),
// the chunk pass and its readers (OPTN, LANG, SCPT, GLOB, CVEN, TAGS, CODE,
// FUNC, TXTR with TPAG, FEAT, ...; EXTN on the null native library back end), then the object table (OBJT) and the room
// table (ROOM with its layers and tile data) as the prepare step reads them,
// with the curves, sequences and sprites' own sequences (ACRV, SEQN) before
// the rooms.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "Base/Base_SaveArea.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Variable.h"
#include "DynamicLibrary/DynamicLibrary.h"
#include "Extension/Extension_Main.h"
#include "Object/Object_Class.h"
#include "Object/Object_Lists.h"
#include "Object/Object_Startup.h"
#include "Room/Room_Main.h"
#include "Runner/Runner_Load.h"
#include "Script/Script_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Sprite/Sprite_Class.h"
#include "fuzz/FuzzGameCode.h"
#include "fuzz/FuzzSupport.h"

namespace {
// CORVID_FUZZ_VERBOSE=1 prints how far each input got (to check the seeds).
bool s_verbose = false;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_verbose = std::getenv("CORVID_FUZZ_VERBOSE") != nullptr;
  if (!s_verbose) fuzzsupport::QuietConsoles();
  // The header names the save area under the data home: keep it in scratch.
  ::setenv("XDG_DATA_HOME", fuzzsupport::ScratchFolder().c_str(), 1);
  Code_SetNativeTable(&fuzzgame::Table());
  // The EXTN chunk names native libraries: never load what an input names.
  DynamicLibrary_SetBackend(DynamicLibrary_CreateNull());
  fuzzsupport::InstallRoomServices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Code_CreateNativeLink();
  GameFileError error;
  const char* reached = "image";
  if (g_GameImage.LoadBytes(data, size, "fuzz.win", &error) && (reached = "header pass", ReadHeaderChunks(g_GameImage)) &&
      (reached = "chunk pass", LoadGameChunks(g_GameImage)) && (reached = "objects", Object_Prepare()) &&
      (reached = "sequences", Sequence_LoadGameData(g_GameImage, &error)) && (reached = "rooms", Room_Prepare())) {
    Sequence_BindEventMethods();
    reached = nullptr;
  }
  if (s_verbose) {
    std::fprintf(stderr, "%s: %s %s %s (%d objects, %d rooms, %d sequences)\n", reached ? "stopped at" : "loaded",
                 reached ? reached : "", Runner_GetLoadError().c_str(), error.what.c_str(), g_ObjectCount, Room_Count(),
                 g_SequenceManager.m_sequenceCount);
  }
  // Shutdown's order for what the load made.
  Function_Free();
  Extension_Reset();
  DLL_StaticInit();
  Room_FreeAll();
  for (int32_t i = 0; i < Sprite_Count(); ++i) Sprite_FreeSequence(Sprite_Get(i));
  Sequence_FreeTables();
  ObjectLists_Free();
  Object_FreeAll();
  Script_Free();
  Variable_FreeNameTables();
  Runner_FreeGameData();
  Code_FreeTable();
  GC_FreeAll();
  Nursery_Shutdown();
  LoadSave_Reset();
  return 0;
}
