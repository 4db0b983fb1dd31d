// Temporary: a minimal entity base (`base_entity`'s Create event and its
// switch methods) for the play objects' tests until the UI framework's own
// lands. Not in the game's code table; tests add its list when the game has
// no base_entity Create event of its own.
#pragma once

#include "GameCode.h"

GameCodeList PlayTemp_BaseCodeList();
