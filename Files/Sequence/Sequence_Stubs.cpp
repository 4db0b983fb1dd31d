// Stand-ins for the Sequence calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"

// No sequence is played yet: nothing to step.
void SequenceManager_PerformRoomEvent(CRoom*, int32_t) {}
void SequenceManager_UpdateAll(CRoom*) {}
// Sequence tracks are not drawn yet, so a sequence element draws nothing.
void DrawSequenceElement(const CullRect&, CLayer*, CLayerSequenceElement*) {}

// No instance plays yet: events, pause and play do nothing.
void SequenceManager_PerformInstanceEvent(CSequenceInstance*, int32_t, int32_t) {}
void CSequenceInstance_Pause(CSequenceInstance*) {}
void CSequenceInstance_Play(CSequenceInstance*) {}
