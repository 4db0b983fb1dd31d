// The stage object, shots and performances: the compiled functions of this subsystem, in code-index order.
#include "GameCode.h"

GameCodeList GameStage_CodeList() { return GameCodeList{nullptr, 0}; }
