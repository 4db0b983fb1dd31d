// Event dispatch.
#include "Object/Object_Events.h"

int32_t Event_CurrentType = 0;
int32_t Event_CurrentNumber = 0;
int32_t Event_CurrentObject = -1;
int32_t Event_Nesting = 0;
bool g_ArgumentRelative = false;
