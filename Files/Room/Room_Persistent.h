// The carry of persistent instances from one room to the next.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

// The carry of persistent instances (the rooms', Room/Room_Persistent.cpp).
// At room end: for every active instance the physics body is destroyed and
// each persistent one that is neither destroyed, deactivated nor pending
// destruction is handed to Run_CarryInstance with its layer's name (null for
// none or for a layer made automatically for a depth).
void Instance_CollectCarried(CRoom* room);

// At room start: a carried instance joins the new room (merged into the
// instance of the same id when the room already holds one), is placed on the
// layer of that name (created at its depth when missing; by its depth when
// there is no name) and flagged as already created.
void Instance_PlaceCarried(CRoom* room, CInstance* instance, const char* layerName);

// At game restart the carried instances are dropped.
void Instance_DropCarried(CInstance* instance);
