// The game's scripts library, system singleton and room creation code: the compiled functions of this subsystem, in code-index order.
#include "GameCode.h"

GameCodeList GameLibrary_CodeList() { return GameCodeList{nullptr, 0}; }
