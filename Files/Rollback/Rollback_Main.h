// The rollback session as the rooms and start-up reach it.
// Stand-ins (Rollback_Stubs.cpp) until rollback sessions land.
#pragma once

#include <cstdint>

// The rollback session's confirmed frame (-1 outside a session).
int64_t Run_GetConfirmedFrame();
void Rollback_StaticInit();        // session state, state names, bit widths
void Rollback_StaticRelease();
