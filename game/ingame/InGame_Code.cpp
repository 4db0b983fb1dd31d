// The game room's controller: the compiled functions of this subsystem, in code-index order.
#include "GameCode.h"

GameCodeList GameInGame_CodeList() { return GameCodeList{nullptr, 0}; }
