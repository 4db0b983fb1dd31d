// The modal dialogs: the compiled functions of this subsystem, in code-index order.
#include "GameCode.h"

GameCodeList GameDialogs_CodeList() { return GameCodeList{nullptr, 0}; }
