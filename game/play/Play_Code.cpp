// The play objects: the compiled functions of this subsystem, in code-index order.
#include "GameCode.h"

GameCodeList GamePlay_CodeList() { return GameCodeList{nullptr, 0}; }
