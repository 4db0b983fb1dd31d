// Texts of the game that its fonts must hold beyond printable ASCII: the
// option dialog's texts, listed once in the game's resource table
// (game/GameResources.h) so the game's code and make-game-data share them.
#pragma once

#include "GameResources.h"
