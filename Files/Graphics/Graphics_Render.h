// The renderer's state, effects and frame services as the shell reaches them.
// The vertex builder's flush and the render-state calls are the renderer's
// (Renderer/Renderer_Frame.h, included here); the rest stands in
// (Graphics_Stubs.cpp) until its owner lands.
#pragma once

#include <cstdint>

#include "Renderer/Renderer_Frame.h"

class CRoom;
struct RValue;

void EffectsManager_Init();
void Effects_CallLayerMethod(CRoom* room, const char* method);
// True when the value is an effect instance (a struct of object kind 22).
bool FX_IsEffectInstance(const RValue& value);
// The host object of an effect instance value (its filter host or the struct
// its constructor made), else null.
class TGObjectBase;
TGObjectBase* FX_GetHost(const RValue& value);
// What an effect instance was made from: the effect's name and its declared
// parameter names in declaration order (the parameters' values are the host
// object's properties of those names).
struct EffectInfo {
  const char* name = nullptr;
  int32_t paramCount = 0;
  const char* const* paramNames = nullptr;
};
// The description of an effect instance value, else null.
const EffectInfo* FX_GetInfo(const RValue& value);
// EffectsManager::CreateEffectInstance: a new effect instance for the effect
// named `name` in *out (its host's "cvAffectsSingleLayerOnly" the int32 0);
// false, *out untouched, when the effect's shader or script does not exist.
bool EffectsManager_CreateEffectInstance(const char* name, RValue* out);
// Calls the object's member `name` with the object as self and other when it
// is a method of a script function; nothing otherwise.
void Struct_CallMethodIfPresent(TGObjectBase* object, const char* name, int32_t argc, RValue* args);
void Effects_FreeLayerState();
void GR_UpdateScreenSizeForRoom();
void GR_SetTextureFilteringFromOptions();
void Video_Update();
// Registers Graphics' listeners of the renderer (Renderer_SetListeners): the
// surfaces, the frozen vertex buffers and the texture table forget their
// device objects, the window stays on a screen, messages are message boxes.
// Start-up calls it, and test and benchmark programs do too.
void Graphics_InstallRendererListeners();
void Renderer_StaticInit();        // render-state defaults, cameras, frustum, vertex formats, effects
void Renderer_StaticRelease();

// The views changed: the renderer works out its view state again.
void GR_MarkViewDirty();
// Bit mask of the multisample levels the display device supports (2, 4, 8 ... as bits).
int32_t GR_GetSupportedAALevels();
// The font texture page size (1024 at start).
int32_t Font_GetTexturePageSize();
void Font_SetTexturePageSize(int32_t size);
// The measured frame rate of the last frame (the debug overlay's timing).
float GR_GetMeasuredFrameRate();
