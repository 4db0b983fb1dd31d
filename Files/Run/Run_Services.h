// The subsystems' own functions for the engine's services table
// (Base/Base_EngineServices.h, included for the callers that name the table
// through this header).
#pragma once

#include "Base/Base_EngineServices.h"

// The subsystems' own functions.
RunServices Run_DefaultServices();
// Installs them (start-up; test and benchmark programs do the same).
void Run_InstallServices();
