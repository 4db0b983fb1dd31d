// Drawing: the room's frame, the unit circle, the default colour and the
// display built-ins' state. The room's frame is drawn here (Graphics_Draw.cpp);
// the rest stands in (Graphics_Stubs.cpp) until the renderer lands.
#pragma once

#include <cstdint>

// Until the renderer draws rooms: the running room's background colour when
// the room draws it, nothing else.
void DrawRoom();
void GR_BuildUnitCircle();           // drawing: the 24-segment unit-circle table
void Display_Reset();                // window and display built-ins
void Draw_SetDefaultColour(uint32_t colour);
void GR_Draw_SetDefaultColour();
void GR_DrawTexturedQuad(uint32_t texture, float x0, float y0, float x1, float y1);
