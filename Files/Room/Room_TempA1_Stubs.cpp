// Temporary stand-ins for layer calls whose owners land in other branches;
// this file goes when they do.
#include "Room/Room_Layer.h"

// The collector proxy: nothing is ever made.
void Layer_DetachGCProxy(CLayer*) {}
