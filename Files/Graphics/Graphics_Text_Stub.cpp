/*
 * Text calls draw nothing, and any string, even null, measures 0 wide.
 */
#include "Graphics/Graphics_Text_Stub.h"

void GR_Text_Draw(float, float, const char*, int32_t, int32_t) {}
int32_t GR_Text_Width(const char*, int32_t) { return 0; }
