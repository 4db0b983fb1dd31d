#include "Run/Run_Game_Stub.h"

CRoom* Run_Room = nullptr;
int32_t Run_RoomIndex = -1;
int32_t transition_kind = 0;
bool g_QuietMode = false;
int64_t g_HeaderFeatureFlags = -1;
