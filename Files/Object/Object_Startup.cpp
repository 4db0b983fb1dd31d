// The object table in the runner's load and prepare steps.
//
// The chunk pass keeps the "OBJT" chunk for this subsystem; Object_Prepare
// reads it once all chunks are in (before the rooms, which refer to objects)
// and logs the object count.
#include "Object/Object_Startup.h"

#include "Base/Base_Console.h"
#include "DataFile/DataFile_Loaded.h"
#include "Object/Object_Class.h"

void Object_ResetAll() { Object_InitTable(); }

bool Object_Prepare() {
  if (const GameChunk* chunk = Runner_GetKeptChunk("OBJT")) {
    GameFileError error;
    if (!Object_Load(g_GameImage, *chunk, g_GameHeader.dataVersion, &error)) {
      g_pOutputConsole->Output("%s\n", error.Text().c_str());
      return false;
    }
  }
  Object_LogPreparing();
  return true;
}
