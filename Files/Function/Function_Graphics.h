// The drawing, display and window built-ins, registered by
// Graphics_RegisterFunctions (Function_Families.h) one family after another,
// in this order. Each family has its own table and registration function;
// the families of skeletons and the debug view register with theirs at the
// places marked in Function_Graphics.cpp.
#pragma once

#include <cstdint>

void GraphicsDisplay_RegisterFunctions();     // display_* (Function_Display.cpp)
void GraphicsDrawEvent_RegisterFunctions();   // draw_enable_drawevent (Function_Draw.cpp)
void GraphicsWindow_RegisterFunctions();      // window_* (Function_Display.cpp)
void GraphicsScreenSave_RegisterFunctions();  // screen_save, screen_save_part (Function_Texture.cpp)
void GraphicsGetPixel_RegisterFunctions();    // draw_getpixel, draw_getpixel_ext (Function_Draw.cpp)
void GraphicsColour_RegisterFunctions();      // draw colour and alpha, colour making and reading (Function_Draw.cpp)
void GraphicsShape_RegisterFunctions();       // draw_clear and the shapes (Function_Draw.cpp)
void GraphicsPrimitive_RegisterFunctions();   // circle precision and user primitives (Function_Draw.cpp)
void GraphicsSpriteUvs_RegisterFunctions();   // sprite_get_uvs (Function_Texture.cpp)
void GraphicsFontInfo_RegisterFunctions();   // font_get_texture, font_get_uvs, font_cache_glyph, font_get_info
void GraphicsSpriteInfo_RegisterFunctions();  // sprite_get_texture, sprite_get_info (Function_Texture.cpp)
void GraphicsFontEffect_RegisterFunctions(); // SDF and font effect switches
void GraphicsTexture_RegisterFunctions();     // texture_* (Function_Texture.cpp)
void GraphicsText_RegisterFunctions();       // draw_set_font and alignment, text drawing and measuring
void GraphicsSprite_RegisterFunctions();      // draw_sprite*, draw_self (Function_Draw.cpp)
void GraphicsCornerId_RegisterFunctions();    // shader_enable_corner_id (Function_Draw.cpp)
void GraphicsSurface_RegisterFunctions();     // surface_* (Function_Surface.cpp)
void GraphicsSkeleton_RegisterFunctions();      // skeleton_*, draw_skeleton* (Function_Skeleton.cpp)
void GraphicsSkeletonBlend_RegisterFunctions();  // skeleton blend-mode switch (Function_Draw.cpp)
void GraphicsSwfAa_RegisterFunctions();       // vector anti-alias switch and level (Function_Draw.cpp)
void GraphicsDebugView_RegisterFunctions();    // ref_create, dbg_* (Function_DebugView.cpp)
void GraphicsDebugOverlay_RegisterFunctions(); // is_mouse_over_debug_overlay, is_keyboard_used_debug_overlay

struct RValue;

// Array helpers of the drawing family, for built-ins of any family that
// answer with arrays (Function_Graphics.cpp).
// Makes `result` a new array of n elements: a copy of texts[i] where it is
// not null (texts itself may be null), else numbers[i].
void Array_CreateFromRealsOrStrings(RValue* result, int32_t n, const double* numbers, const char* const* texts);
// When `array` holds an array, appends a copy of `value` (texts, arrays and
// structs shared by reference) with the array's owner as the collector's
// current container while it is stored; otherwise nothing.
void Array_AppendValue(RValue* array, const RValue* value);

// The anti-alias level display_reset asks for: aa's low byte when it is not 0
// and shares a bit with the device's mask of supported levels, else 0.
int32_t Display_AntialiasLevel(int32_t aa, uint32_t supportedMask);
// display_reset: stores the level (as the device accepts it) and vertical
// sync, and asks the renderer to rebuild the swap chain at its next frame.
void Display_RequestReset(int32_t aa, bool vsync);

// One read-back pixel of a surface format (eSurfaceFormat_*) as a script
// value: a number for the 8-bit unsigned formats (red in bits 0-7 up to alpha
// in 24-31), an array of four numbers for the float formats. 0 when decoded;
// -1 for any other format, with the result set to the number 0
// (Function_Surface.cpp).
int32_t Surface_DecodePixel(int32_t format, const void* pixel, RValue* result);
// A decoded pixel without its alpha, as the getpixel forms without _ext give
// it: the number's low 24 bits, or a new array of the first three numbers.
void Surface_DropPixelAlpha(RValue* pixel);
