// Stand-ins for the Sequence calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"

// Sequence tracks are not drawn yet, so a sequence element draws nothing.
void DrawSequenceElement(const CullRect&, CLayer*, CLayerSequenceElement*) {}
