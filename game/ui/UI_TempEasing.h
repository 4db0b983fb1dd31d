// Temporary, until the library's Easing is on main: a minimal Easing
// constructor with its cursor methods and a registrar that stores it in the
// global `Easing`, listed apart from the game's code table so that only the
// widget kit's tests append it. Every curve kind is the quadratic ease-out.
#pragma once

#include "GameCode.h"

GameCodeList GameUI_TempEasingCodeList();
