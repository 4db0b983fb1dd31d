// Sequences and animation curves as the rooms and the frame update reach them.
// The frame update and drawing of sequences are stand-ins (Sequence_Stubs.cpp)
// until sequence playback lands; the tables are in Sequence_Tables.cpp.
#pragma once

#include <cstdint>
#include <vector>

class CLayer;
class CRoom;
struct CLayerSequenceElement;
struct CullRect;

// The sequences' step events on the room's sequence instances (subtype 1
// begin, 0 step, 2 end).
void SequenceManager_PerformRoomEvent(CRoom* room, int32_t subtype);
void SequenceManager_UpdateAll(CRoom* room);

// The room's sequence list (read by the room reader) handed to the sequence
// manager, which puts a "Sequence" layer of sequence elements in the room.
void SequenceManager_AddRoomSequenceLayer(CRoom* room, const std::vector<int32_t>& sequences);
void Sequences_StaticInit();       // track registry

void Sequences_StaticRelease();

// Draws a sequence element of a layer: its sequence instance's tracks at the
// element's place, culled to the view rectangle (left, top, right, bottom).
void DrawSequenceElement(const CullRect& rect, CLayer* layer, CLayerSequenceElement* element);

// The sequence and animation-curve tables as the asset lookups see them (as
// Path_Exists and the rest in Path/Path_Main.h).
bool Sequence_Exists(int32_t index);
const char* Sequence_GetName(int32_t index);
int32_t Sequence_FindByName(const char* name);
void Sequence_GetIds(std::vector<int32_t>* ids);
bool AnimCurve_Exists(int32_t index);
const char* AnimCurve_GetName(int32_t index);
int32_t AnimCurve_FindByName(const char* name);
void AnimCurve_ListIds(std::vector<int32_t>* ids);
