// Room layers and their elements as the rooms and the frame update reach them
// (the room keeps its layer entries itself; the layer system builds its
// records and elements from them). Stand-ins in Room_Stubs.cpp until the
// layer system lands.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

void Layer_ClearRoom(CRoom* room);
void Layer_CopyRoomLayers(CRoom* destination, const CRoom* source);
void Layer_InitRoomElements(CRoom* room);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);

// Puts the instance on the layer of its layer id, or on a layer made for its depth.
void Layer_PlaceInstance(CRoom* room, CInstance* instance);
void Layer_MoveInstance(CRoom* room, CInstance* instance);
void Layer_RunScriptElements(CRoom* room);
void Layer_ShutdownRoomElements();

// Steps the sprite elements of the room's asset layers.
void CRoom_StepSpriteElements(CRoom* room);
