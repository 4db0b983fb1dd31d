// Temporary stand-ins for layer calls whose owners land in other branches;
// this file goes when they do.
#include "Room/Room_Layer.h"

// The collector proxy: nothing is ever made.
void Layer_DetachGCProxy(CLayer*) {}
// Elements in live rooms: nothing is initialised or shut down.
void Layer_InitElement(CRoom*, CLayer*, CLayerElement*) {}
void Layer_ShutdownElement(CRoom*, CLayerElement*) {}
