// Stand-ins for the Sequence calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"

// Sequence tracks are not drawn yet, so a sequence element draws nothing.
void DrawSequenceElement(const CullRect&, CLayer*, CLayerSequenceElement*) {}
// Instance tracks bind no game instances yet, so there is nothing to replace.
void Sequence_OverrideObject(CSequenceInstance*, CSequence*, int32_t, int32_t) {}
