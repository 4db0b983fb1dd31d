// Graphics_RegisterFunctions: the drawing, display and window families in
// their registration order (the order fixes the built-ins' indexes).
#include "Function/Function_Graphics.h"

#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Families.h"

// Builds and extends script arrays for built-ins that answer with one, and runs the registration
// of the drawing, display and window families. One helper fills a new array from parallel number
// and text lists, a text winning over the number at the same index; the other adds a single value
// at the end. Registration is a fixed chain of calls, and moving one shifts the index of every
// built-in after it.
void Array_CreateFromRealsOrStrings(RValue* result, int32_t n, const double* numbers, const char* const* texts) {
  RValue_InitArray(result);
  for (int32_t i = 0; i < n; ++i) {
    RValue* element = Array_GetWritableElement(result, i);
    if (!element) return;
    if (texts && texts[i]) {
      RValue_SetString(element, texts[i]);
    } else {
      RValue_SetReal(element, numbers ? numbers[i] : 0.0);
    }
  }
}

void Array_AppendValue(RValue* array, const RValue* value) {
  if (!array || !value || RValue_GetKind(array) != VALUE_ARRAY || !array->pRefArray) return;
  // Length() is one past the last element, so an array of 3 gets its new value at index 3.
  RValue* element = Array_GetWritableElementPush(array, array->pRefArray->Length());
  if (element) RValue_Assign(element, value);
  // The pop follows the assignment, so the container is still current during the store, and it
  // runs even when no element came back.
  GC_PopContainers(1);
}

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
  GraphicsFontInfo_RegisterFunctions();
  GraphicsSpriteInfo_RegisterFunctions();
  GraphicsFontEffect_RegisterFunctions();
  GraphicsTexture_RegisterFunctions();
  GraphicsText_RegisterFunctions();
  GraphicsSprite_RegisterFunctions();
  GraphicsCornerId_RegisterFunctions();
  GraphicsSurface_RegisterFunctions();
  GraphicsSkeleton_RegisterFunctions();
  GraphicsSkeletonBlend_RegisterFunctions();
  GraphicsSwfAa_RegisterFunctions();
  GraphicsDebugView_RegisterFunctions();
  GraphicsDebugOverlay_RegisterFunctions();
}
