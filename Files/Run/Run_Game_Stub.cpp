/*
 * Gives three shell globals their storage and start values.
 */
#include "Run/Run_Game_Stub.h"

int32_t transition_kind = 0;
bool g_QuietMode = false;
// All 64 bits set.
int64_t g_HeaderFeatureFlags = -1;
