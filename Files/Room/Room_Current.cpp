// The room in play (see Room_Current.h).
#include "Room/Room_Current.h"

#include "Room/Room_Class.h"

// Defines the shared state of the running game, which starts with no room in play and no change
// pending.
int32_t New_Room = kNewRoom_None;
CRoom* g_CurrentRoom = nullptr;
int32_t g_CurrentRoomIndex = -1;

int32_t transition_kind = 0;
bool g_QuietMode = false;
// As -1 has all 64 bits set, any single-bit test succeeds until another value is stored.
int64_t g_HeaderFeatureFlags = -1;
RunGameState g_RunState;

void Room_GetCurrentSize(float* width, float* height) {
  *width = g_CurrentRoom ? float(g_CurrentRoom->m_width) : 1.0f;
  *height = g_CurrentRoom ? float(g_CurrentRoom->m_height) : 1.0f;
}
