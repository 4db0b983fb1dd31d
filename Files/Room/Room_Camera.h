// Cameras as the rooms, the window and the frame update reach them.
// Stand-ins (Room_Stubs.cpp) until the camera manager lands; the script
// check is real (Room_Camera.cpp).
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
void CCameraManager_RoomStart(CRoom* room);

// A camera's view-projection matrix and its inverse (16 floats, row-vector
// form, brought up to date first); false when the camera does not exist.
bool Camera_GetViewProjMat(int32_t cameraId, float out[16]);
bool Camera_GetInvViewProjMat(int32_t cameraId, float out[16]);
void Camera_ResetAll();

// A script value for a camera or layer script: numbers, int32, int64, bools,
// methods and script references pass. Anything else raises the run-time error
// "<name> :: invalid script reference" and gives false.
bool Camera_ValidateScript(const RValue* value, const char* name);
