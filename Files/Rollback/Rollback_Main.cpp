// The rollback session's state flags and its lock on managed instances; the
// session sets them when it starts a game and clears them when it leaves.
#include "Rollback/Rollback_Main.h"

bool g_RollbackActive = false;
bool g_RollbackGameActive = false;
int32_t g_RollbackGuard = 0;
char g_RollbackRestrictionText[128] = "No error";
