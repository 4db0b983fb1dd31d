// The shell's game state (see Run_GameState.h).
#include "Run/Run_GameState.h"

int32_t transition_kind = 0;
bool g_QuietMode = false;
int64_t g_HeaderFeatureFlags = -1;
