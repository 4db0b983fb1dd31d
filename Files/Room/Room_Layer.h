// Room layers and their elements as the rooms and the frame update reach them
// (the room keeps its layer entries itself; the layer system builds its
// records and elements from them).
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

// Layers (the room keeps its layer entries itself; the layer system builds
// its records and elements from them).
void Layer_ClearRoom(CRoom* room);
void Layer_CopyRoomLayers(CRoom* destination, const CRoom* source);
void Layer_InitRoomElements(CRoom* room);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);

// Puts the instance on the layer of its layer id, or on a layer made for its depth.
void Layer_PlaceInstance(CRoom* room, CInstance* instance);
void Layer_MoveInstance(CRoom* room, CInstance* instance);
void Layer_RunScriptElements(CRoom* room);
void Layer_ShutdownRoomElements();

// The room table and order (Room/Room_Main.h) and the room operations the
// driver calls (Room/Room_Driver.h) are the rooms' own; what follows stands in
// for the layers and cameras.
void CRoom_StepSpriteElements(CRoom* room);
