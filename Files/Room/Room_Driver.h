// The room operations the application shell's frame and room-change driver
// call (Run_Room, Run_Update, Run_MainLoop), by room object.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

// A new live room for a room index, built from its definition with the
// instances of its placed-instance list (no events run yet); null when the
// index names no room.
CRoom* Room_BuildObject(int32_t index);
// Tears a live room down (Clean Up on its instances) and frees it.
void Room_FreeObject(CRoom* room);
bool CRoom_IsPersistent(CRoom* room);
// The room uses a physics world.
bool CRoom_HasPhysicsWorld(CRoom* room);
void CRoom_RemoveDestroyedInstances(CRoom* room, bool inRoomEnd);
void CRoom_ApplyActivation(CRoom* room);
void CRoom_ScrollBackgrounds(CRoom* room);
// Layer offsets and element animation, once per frame (CRoom::UpdateLayers).
void CRoom_UpdateLayers(CRoom* room);
// A carried instance leaves a persistent room (it keeps its layer element).
void CRoom_TakeOutInstance(CRoom* room, CInstance* instance);
void CRoom_CleanUpPersistent(CRoom* room);
void CRoom_RemoveInstanceFromLists(CRoom* room, CInstance* instance);
// The room's layer elements are initialised (sequence instances made,
// instances placed on their layers).
void CRoom_InstantiateSequences(CRoom* room);
// A persistent room left behind: the instances that stay are taken off their
// objects' lists and the id map, the layers shut their run-time parts down and
// the collision tree is reset.
void CRoom_Suspend(CRoom* room);
// A persistent room visited again: its instances go back into their objects'
// lists, the id map and the collision tree, with new physics bodies.
void CRoom_Resume(CRoom* room);
// For each id of the room's new-instance list, in room order: Pre Create,
// pre-create code, Create and creation code, skipping instances already
// created, destroyed or pending destruction.
void CRoom_CreateInstances(CRoom* room);
// Runs the room's creation code (event context: type -2, number -1, object -1).
void CRoom_RunCreationCode(CRoom* room);
// The room's size and, for views 0 to 7, whether the view is visible and
// drawn to the screen (no target surface).
void CRoom_GetSize(CRoom* room, int32_t* width, int32_t* height);
bool CRoom_IsViewOnScreen(CRoom* room, int32_t view);
