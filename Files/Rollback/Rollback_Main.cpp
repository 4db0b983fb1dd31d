// The rollback session's state flags; the session sets them when it starts a
// game and clears them when it leaves.
#include "Rollback/Rollback_Main.h"

bool g_RollbackActive = false;
bool g_RollbackGameActive = false;
