// The intro, title, stage-select and gallery scenes: the compiled functions of this subsystem, in code-index order.
#include "GameCode.h"

GameCodeList GameScenes_CodeList() { return GameCodeList{nullptr, 0}; }
