// Cameras as the rooms, the window and the frame update reach them, by id
// (the camera manager, Graphics/Graphics_Camera.h, holds them). The rooms and
// the window sit below it and call these through the engine's services
// table (Base/Base_EngineServices.h).
#pragma once

#include <cstdint>

class CRoom;
struct RValue;
struct RoomView;

// Cameras: a camera made from a room view of the data file, and a
// room-owned clone of a camera; -1 when none is made.
int32_t CCameraManager_CreateFromRoomView(const RoomView& view);
int32_t CCameraManager_CloneCamera(int32_t cameraId);
void CCameraManager_RoomEnd(CRoom* room);
// Room start: the camera script instance and the quick cameras. Room end:
// the view cameras are kept when the room is persistent; the other
// room-owned cameras go.
void CCameraManager_RoomStart(CRoom* room);
// After the room chunk: cameras made later take no slot below the rooms'.
void CCameraManager_RoomsRead();
// A definition copied from another at run time (room_duplicate,
// room_assign): the view cameras the copy cloned belong to the definition,
// not to a live room, so no room end destroys them.
void CCameraManager_AdoptDefinitionCameras(CRoom* room);

// Runs the camera's update (script or following) when its view rectangle
// or angle changed since its matrices were built; nothing for unknown ids.
void Camera_UpdateIfDirty(int32_t cameraId);

// A camera's view-projection matrix and its inverse (16 floats, row-vector
// form, brought up to date first); false when the camera does not exist.
bool Camera_GetViewProjMat(int32_t cameraId, float out[16]);
bool Camera_GetInvViewProjMat(int32_t cameraId, float out[16]);
// Start-up and shut-down of the camera manager.
void Camera_StaticInit();
void Camera_StaticRelease();

// Data load: every camera goes, then the default camera is made.
void Camera_ResetAll();

// A script value for a camera or layer script: numbers, int32, int64, bools,
// methods and script references pass. Anything else raises the run-time error
// "<name> :: invalid script reference" and gives false.
bool Camera_ValidateScript(const RValue* value, const char* name);
