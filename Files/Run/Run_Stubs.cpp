// Stand-ins for the shell's own calls whose owners are not built yet. Each
// goes when its owner's real definition lands, in the same change.
#include "Run/Run_Main.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"

// No pooled objects and no room-change lists to set up.
void RoomChange_StaticInit() {}
void RoomChange_StaticRelease() {}
void Run_FreeObjectPools() {}
