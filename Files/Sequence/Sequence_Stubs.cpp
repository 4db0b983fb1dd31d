// Stand-ins for the Sequence calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"

// No sequence instances: nothing to step; PrepareGame goes on.
void SequenceManager_PerformRoomEvent(CRoom*, int32_t) {}
void SequenceManager_UpdateAll(CRoom*) {}
void SequenceManager_AddRoomSequenceLayer(CRoom*, const std::vector<int32_t>&) {}
bool Sequence_Prepare() { return true; }
void AnimCurve_FreeAll() {}
void Sequences_StaticInit() {}
void Sequences_StaticRelease() {}
// No sequence instance exists, so a sequence element draws nothing.
void DrawSequenceElement(const CullRect&, CLayer*, CLayerSequenceElement*) {}

// No sequences are loaded and no sequence instance can be made.
CSequenceInstance* SequenceManager_CreateInstance() { return nullptr; }
CSequence* SequenceManager_GetSequence(int32_t) { return nullptr; }
CSequenceInstance* SequenceManager_GetInstance(int32_t) { return nullptr; }
void SequenceManager_PerformInstanceEvent(CSequenceInstance*, int32_t, int32_t) {}
void SequenceManager_DestroyInstance(CSequenceInstance*) {}
void CSequenceInstance_Pause(CSequenceInstance*) {}
void CSequenceInstance_Play(CSequenceInstance*) {}

// The asset lookups find no sequence and no animation curve.
bool Sequence_Exists(int32_t) { return false; }
const char* Sequence_GetName(int32_t) { return nullptr; }
int32_t Sequence_FindByName(const char*) { return -1; }
void Sequence_ListIds(std::vector<int32_t>*) {}
bool AnimCurve_Exists(int32_t) { return false; }
const char* AnimCurve_GetName(int32_t) { return nullptr; }
int32_t AnimCurve_FindByName(const char*) { return -1; }
void AnimCurve_ListIds(std::vector<int32_t>*) {}
