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
// The same for every carried instance, in the order they were carried, with
// one walk of the room's list for them all.
void Instance_PlaceAllCarried(CRoom* room);

// At game restart the carried instances are dropped.
void Instance_DropCarried(CInstance* instance);

// The carried persistent instances: Instance_CollectCarried hands each one
// over at room end with the name of its layer (null: none). Both lists start
// each room end with room for 10 and grow to the count + 5 when full.
void Run_CarryInstance(CInstance* instance, const char* layerName);
int32_t Run_GetCarriedCount();
CInstance* Run_GetCarriedInstance(int32_t i);
// The layer name carried with instance i, null when it had none.
const char* Run_GetCarriedLayerName(int32_t i);
int32_t Run_GetCarryCapacity();
// Empties the lists and gives them room for 10 (each room end).
void Run_ResetCarryLists();
// Forgets the carried instances, keeping the lists' room (once the next room
// has placed them).
void Run_ForgetCarriedInstances();
// Empties the carry lists (at shutdown).
void Run_FreeCarryLists();
// Drops every carried instance (Instance_DropCarried) and empties the lists:
// at a game restart, and at shutdown while the instances' objects still exist.
void Run_DropCarriedInstances();
