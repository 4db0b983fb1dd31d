// Temporary stand-ins for the instance built-ins of the game family (creation
// and destruction; queries and activation) until their own files land: each
// does nothing and leaves the preset result.
#include "Function/Function_GameInstance.h"
#include "Function/Function_GameQuery.h"

FUNCTION_BUILTIN(F_InstanceCreateDepth) {}
FUNCTION_BUILTIN(F_InstanceCreateLayer) {}
FUNCTION_BUILTIN(F_InstanceCopy) {}
FUNCTION_BUILTIN(F_InstanceChange) {}
FUNCTION_BUILTIN(F_InstanceDestroy) {}
FUNCTION_BUILTIN(F_PositionDestroy) {}
FUNCTION_BUILTIN(F_PositionChange) {}

FUNCTION_BUILTIN(F_InstanceFind) {}
FUNCTION_BUILTIN(F_InstanceExists) {}
FUNCTION_BUILTIN(F_InstanceNumber) {}
FUNCTION_BUILTIN(F_InstancePosition) {}
FUNCTION_BUILTIN(F_InstancePositionList) {}
FUNCTION_BUILTIN(F_InstanceNearest) {}
FUNCTION_BUILTIN(F_InstanceFurthest) {}
FUNCTION_BUILTIN(F_InstancePlace) {}
FUNCTION_BUILTIN(F_InstancePlaceList) {}
FUNCTION_BUILTIN(F_InstanceIdGet) {}
FUNCTION_BUILTIN(F_InstanceDeactivateAll) {}
FUNCTION_BUILTIN(F_InstanceDeactivateObject) {}
FUNCTION_BUILTIN(F_InstanceDeactivateRegion) {}
FUNCTION_BUILTIN(F_InstanceActivateAll) {}
FUNCTION_BUILTIN(F_InstanceActivateObject) {}
FUNCTION_BUILTIN(F_InstanceActivateRegion) {}
