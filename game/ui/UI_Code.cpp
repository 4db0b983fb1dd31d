// The game's widget kit: the compiled functions of this subsystem, in code-index order.
#include "GameCode.h"

GameCodeList GameUI_CodeList() { return GameCodeList{nullptr, 0}; }
