// Temporary: the layer operation the layer built-ins call, until instances
// on layers land. Nothing changes.
#include "Room/Room_Layer.h"

void Layer_AddInstance(CRoom*, CLayer*, CInstance*) {}
