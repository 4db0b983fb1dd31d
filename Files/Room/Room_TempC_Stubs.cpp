// Temporary: the layer operations the layer built-ins call, until the layer
// core's removals and instances on layers land. Nothing changes.
#include "Room/Room_Layer.h"

void Layer_ChangeDepth(CRoom*, CLayer*, int32_t, bool) {}
void Layer_RemoveElement(CRoom*, CLayer*, CLayerElement*, bool) {}
void Layer_DestroyElement(CRoom*, int32_t, bool, bool) {}
void Layer_Destroy(CRoom*, int32_t) {}
void Layer_AddInstance(CRoom*, CLayer*, CInstance*) {}
