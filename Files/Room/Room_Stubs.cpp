// Stand-ins for the Room calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Room/Room_Camera.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Tiles.h"
#include "Run/Run_Room.h"

// Layers: no layer records or elements exist.
void Layer_RunScriptElements(CRoom*) {}

