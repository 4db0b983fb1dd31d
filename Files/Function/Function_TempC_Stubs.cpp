// Temporary: the element families' registration until their tables land.
#include "Function/Function_Layer.h"

void LayerBackground_RegisterFunctions() {}
void LayerSprite_RegisterFunctions() {}
void LayerTile_RegisterFunctions() {}
void LayerSequence_RegisterFunctions() {}
