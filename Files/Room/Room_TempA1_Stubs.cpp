// Temporary stand-ins for layer calls whose owners land in other branches;
// this file goes when they do.
#include "Room/Room_Layer.h"

// Effect descriptions and the collector proxy: nothing is ever made.
void LayerEffectInfo::Free(LayerEffectInfo*) {}
void Layer_DetachGCProxy(CLayer*) {}
