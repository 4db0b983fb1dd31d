// Graphics_RegisterFunctions: the drawing, display and window families in
// their registration order (the order fixes the built-ins' indexes).
#include "Function/Function_Graphics.h"

#include "Function/Function_Families.h"

void Graphics_RegisterFunctions() {
  GraphicsDisplay_RegisterFunctions();
  GraphicsDrawEvent_RegisterFunctions();
  GraphicsWindow_RegisterFunctions();
  GraphicsScreenSave_RegisterFunctions();
  GraphicsGetPixel_RegisterFunctions();
  GraphicsColour_RegisterFunctions();
  GraphicsShape_RegisterFunctions();
  GraphicsPrimitive_RegisterFunctions();
  GraphicsSpriteUvs_RegisterFunctions();
  // (font information built-ins)
  GraphicsSpriteInfo_RegisterFunctions();
  // (font SDF and effect built-ins)
  GraphicsTexture_RegisterFunctions();
  // (text and font state built-ins)
  GraphicsSprite_RegisterFunctions();
  GraphicsCornerId_RegisterFunctions();
  GraphicsSurface_RegisterFunctions();
  // (skeleton built-ins)
  GraphicsSkeletonBlend_RegisterFunctions();
  GraphicsSwfAa_RegisterFunctions();
  // (ref_create and the debug view built-ins, then the debug overlay queries)
}
