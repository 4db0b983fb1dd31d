/*
 * Holds the one shared room request, starting with no change pending.
 */
#include "Run/Run_NewRoom_Stub.h"

int32_t New_Room = kNewRoom_None;
