// The renderer's state, effects and frame services as the shell reaches them.
// The vertex builder's flush and the render-state calls are the renderer's
// (Renderer/Renderer_Frame.h, included here), the effects the effects
// manager's (Graphics_Effects.cpp), the rest Graphics' own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Renderer/Renderer_Frame.h"

class CRoom;
struct RValue;

// The effects manager's entries for the shell (Graphics_Effects.cpp): game
// start, the frame's step (the current room when null), game end.
void EffectsManager_Init();
void EffectsManager_Step(CRoom* room);
void EffectsManager_Cleanup();
// Calls `method` without arguments on the host of every effect layer of the
// room (the current room when null), visible or not.
void Effects_CallLayerMethod(CRoom* room, const char* method);
// True when the value is an effect instance (a struct of object kind 22).
bool FX_IsEffectInstance(const RValue& value);
// The host object of an effect instance value (its filter host or the struct
// its constructor made), else null.
class TGObjectBase;
TGObjectBase* FX_GetHost(const RValue& value);

// Parameter kinds of an effect description.
enum : int32_t {
  kEffectParam_Other = 0,
  kEffectParam_Float = 1,
  kEffectParam_Int = 2,
  kEffectParam_Bool = 3,
  kEffectParam_Sampler = 4,
};
// Values of one parameter (its defaults, minimum or maximum): `count` values
// of the parameter's kind. Numbers hold floats, int32s and bools (0 or 1) as
// converted; texts hold a sampler's sprite names.
struct EffectParameterValues {
  bool present = false;
  std::vector<double> numbers;
  std::vector<std::string> texts;
};
// One declared parameter of an effect description.
struct EffectParameterInfo {
  bool hasName = false;
  std::string name;
  std::string displayName;
  float timeModulation = 0.0f;  // above 0: the value is turned into a phase over time
  int32_t type = kEffectParam_Other;
  int32_t elements = 0;   // components per value
  int32_t arraySize = 0;  // 0: not an array
  EffectParameterValues defaults, min, max;
  bool repeat = false;  // sampler address mode
  bool filter = false;  // sampler filtering
  // elements x (array size, or 1 when it is 0); 0 when either is negative.
  int32_t ValueCount() const;
};
// An effect description: what an effect instance was made from. The first
// three fields are what the fx built-ins read (the effect's name and its
// declared parameter names in declaration order; the parameters' values are
// the host object's properties of those names); Publish() points them into
// the record's own storage.
struct EffectInfo {
  const char* name = nullptr;
  int32_t paramCount = 0;
  const char* const* paramNames = nullptr;
  // 1 filter (a shader over what a layer drew), 2 effect (a script
  // constructor), 0 neither: no instance can be made.
  int32_t type = 0;
  bool hasName = false;
  std::string nameText;
  std::string displayName;
  std::string target;  // a filter's shader name, an effect's script name
  std::vector<EffectParameterInfo> parameters;
  std::vector<const char*> paramNameList;

  // Sets name, paramCount and paramNames from the stored fields.
  void Publish();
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
// The object's member slot `name` (*found true), else null (*found false,
// also for a null object).
RValue* Struct_GetMemberIfPresent(TGObjectBase* object, const char* name, bool* found);
void GR_UpdateScreenSizeForRoom();
// Linear filtering on every stage when the options ask for interpolated
// pixels, point filtering otherwise (the game's start).
void GR_SetTextureFilteringFromOptions();
void Video_Update();
// Registers Graphics' listeners of the renderer (Renderer_SetListeners): the
// surfaces, the frozen vertex buffers and the texture table forget their
// device objects, the window stays on a screen, messages are message boxes;
// and the views' listeners of the drawing primitives (Draw_SetViewListeners).
// Start-up calls it, and test and benchmark programs do too.
void Graphics_InstallRendererListeners();
// The font texture page size (1024 at start).
int32_t Font_GetTexturePageSize();
void Font_SetTexturePageSize(int32_t size);
// The measured frame rate of the last frame (the debug overlay's timing).
float GR_GetMeasuredFrameRate();
