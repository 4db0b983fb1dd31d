// Stand-ins for the Room calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Room/Room_Camera.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Tiles.h"
#include "Run/Run_Room.h"

// Layers: no layer records or elements exist.
void Layer_RunScriptElements(CRoom*) {}

// Cameras: none is made (-1) and no camera has matrices.
int32_t CCameraManager_CreateFromRoomView(const RoomView&) { return -1; }
int32_t CCameraManager_CloneCamera(int32_t) { return -1; }
void CCameraManager_RoomEnd(CRoom*) {}
void CCameraManager_RoomStart(CRoom*) {}
bool Camera_GetViewProjMat(int32_t, float*) { return false; }
bool Camera_GetInvViewProjMat(int32_t, float*) { return false; }
void Camera_ResetAll() {}

// Start state of the room globals: nothing to set up.
void Rooms_StaticInit() {}
void Rooms_StaticRelease() {}
