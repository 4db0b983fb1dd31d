// The text engine: drawing and measuring, fonts and the text drawing state.
// Stand-ins (Graphics_Stubs.cpp) until the text engine lands: nothing is
// drawn and every text measures 0.
#pragma once

#include <cstdint>

// Draws a UTF-8 text at (x, y) in the current font, colour, alpha and
// alignment; separation and width -1 take the defaults (no wrapping).
void GR_Text_Draw(float x, float y, const char* text, int32_t separation, int32_t width);
// The width in pixels of the widest line of the text; a wrap width below 0
// means no wrapping.
int32_t GR_Text_Width(const char* text, int32_t wrapWidth);

// ---------------------------------------------------------------------------
// Fonts and the text drawing state.
void Text_ResetDrawState();
void Font_BindSDFUniforms();
void Draw_FreeFontState();
