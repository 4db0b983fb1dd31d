// The effect built-ins of the resource family: fx_* make effect instances
// and read or set their parameters; layer_*_fx attach an effect instance to a
// layer of the target room, take it off and switch it on or off.
//
// Parameter values live as properties of the effect's host object (its
// filter host or the struct its constructor made); only the parameters the
// effect declares are read or written, matched by exact name. Every built-in
// presets -1, then checks its argument count and its effect argument (a
// wrong one is a run-time error and nothing more happens). A layer that is
// not found makes a layer built-in do nothing.
#include <cstdint>
#include <cstring>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Graphics.h"
#include "Function/Function_Layer.h"
#include "Function/Function_Resource.h"
#include "Graphics/Graphics_Render.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_LayerScript.h"

// Named, not anonymous: the engine's sources are compiled in unity batches.
namespace resource_effect {
namespace {

constexpr const char* kSingleLayerKey = "cvAffectsSingleLayerOnly";

const ResourceEffectAccess kManagerAccess = {FX_IsEffectInstance, FX_GetHost, FX_GetInfo,
                                             EffectsManager_CreateEffectInstance};
const ResourceEffectAccess* s_access = &kManagerAccess;

// True (after raising `message`) when the count is wrong.
bool WrongCount(bool wrong, const char* message) {
  if (wrong) Runtime_Error("%s", message);
  return wrong;
}

// True (after raising `message`) when the value is not an effect instance.
bool NotEffect(const RValue& value, const char* message) {
  if (s_access->isEffect(value)) return false;
  Runtime_Error("%s", message);
  return true;
}

bool Declares(const EffectInfo* info, const char* name) {
  if (!info || !name) return false;
  for (int32_t i = 0; i < info->paramCount; ++i) {
    if (info->paramNames[i] && std::strcmp(info->paramNames[i], name) == 0) return true;
  }
  return false;
}

bool HasParameters(const RValue& fx) {
  const EffectInfo* info = s_access->info(fx);
  return s_access->host(fx) && info && info->paramCount > 0;
}

// Stores a declared parameter's value as the host's property, through the
// collector's write barrier against the host.
void SetParameter(const RValue& fx, const char* name, const RValue* value) {
  TGObjectBase* host = s_access->host(fx);
  if (!host || !Declares(s_access->info(fx), name)) return;
  GC_PushContainer(host);
  host->SetProp(name, value, 0);
  GC_PopContainers(1);
}

// A new prototype for a parameter struct: class "[[EffectParameterObject]]"
// with the structs' toString. Each struct gets its own (the struct keeps it
// alive), so nothing outlives a restart of the collector's roots.
TGObjectBase* NewParameterPrototype() {
  TGObjectBase* prototype = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
  prototype->m_pPrototype = nullptr;
  prototype->m_pClassName = "[[EffectParameterObject]]";
  prototype->m_flags |= OBJFLAG_EXTENSIBLE;
  prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
  if (TGObjectBase* fn = JS_CreateBuiltinFunction(JS_StructToString, 0, false)) {
    prototype->SetPropObject("toString", fn, 6);
  }
  return prototype;
}

// ---------------------------------------------------------------------------
// Effect instances

void F_FxCreate(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 1, "fx_create() - wrong number of arguments")) return;
  RValue made;
  made.flags = 0;
  RValue_InitUndefined(&made);
  if (!s_access->create(Arg_GetString(args, 0), &made)) return;
  RValue_Free(result);
  *result = made;
}

void F_FxGetName(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 1, "fx_get_name() - wrong number of arguments")) return;
  if (NotEffect(args[0], "fx_get_name() - parameter should be an FX object")) return;
  const EffectInfo* info = s_access->info(args[0]);
  RValue_SetString(result, info && info->name ? info->name : "");
}

void F_FxGetParameterNames(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 1, "fx_get_parameter_names() - wrong number of arguments")) return;
  if (NotEffect(args[0], "fx_get_parameter_names() - parameter should be an FX object")) return;
  if (!HasParameters(args[0])) return;
  const EffectInfo* info = s_access->info(args[0]);
  RValue_Free(result);
  RefArray* array = RValue_InitArray(result);
  if (!array || !array->Resize(info->paramCount)) return;
  for (int32_t i = 0; i < info->paramCount; ++i) {
    RValue_SetString(array->ElementAt(i), info->paramNames[i] ? info->paramNames[i] : "");
  }
}

void F_FxGetParameter(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 2, "fx_get_parameter() - wrong number of arguments")) return;
  if (NotEffect(args[0], "fx_get_parameter() - first parameter should be an FX object")) return;
  const char* name = Arg_GetString(args, 1);
  TGObjectBase* host = s_access->host(args[0]);
  if (!host || !Declares(s_access->info(args[0]), name) || !host->HasVar(name)) return;
  RValue_Assign(result, host->FindVarByName(name));
}

void F_FxGetParameters(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 1, "fx_get_parameters() - wrong number of arguments")) return;
  if (NotEffect(args[0], "fx_get_parameters() - parameter should be an FX object")) return;
  if (!HasParameters(args[0])) return;
  TGObjectBase* host = s_access->host(args[0]);
  const EffectInfo* info = s_access->info(args[0]);
  RValue_Free(result);
  result->flags = 0;
  TGObjectBase* out = RValue_InitStruct(result);
  out->m_pClassName = "EffectParameterObject";
  out->m_pPrototype = NewParameterPrototype();
  for (int32_t i = 0; i < info->paramCount; ++i) {
    const char* name = info->paramNames[i];
    if (name && host->HasVar(name)) out->SetProp(name, host->FindVarByName(name), 0);
  }
}

void F_FxSetParameter(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc < 3, "fx_set_parameter() - wrong number of arguments")) return;
  if (NotEffect(args[0], "fx_set_parameter() - first parameter should be an FX object")) return;
  const char* name = Arg_GetString(args, 1);
  if (argc == 3) {
    SetParameter(args[0], name, &args[2]);
    return;
  }
  // More than one value: the parameter gets them as one array.
  RValue values;
  values.flags = 0;
  RValue_InitUndefined(&values);
  Array_CreateFromReals(&values, 0, nullptr);
  for (int32_t i = 2; i < argc; ++i) Array_AppendValue(&values, &args[i]);
  SetParameter(args[0], name, &values);
  RValue_Free(&values);
}

void F_FxSetParameters(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 2, "fx_set_parameters() - wrong number of arguments")) return;
  if (NotEffect(args[0], "fx_set_parameters() - first parameter should be an FX object")) return;
  TGObjectBase* source = RValue_GetKind(&args[1]) == VALUE_OBJECT ? args[1].pObj : nullptr;
  if (!source || source->m_kind != OBJECT_KIND_STRUCT) {
    Runtime_Error("fx_set_parameters() - second parameter should be a parameter struct");
    return;
  }
  const EffectInfo* info = s_access->info(args[0]);
  for (int32_t i = 0; info && i < info->paramCount; ++i) {
    const char* name = info->paramNames[i];
    if (name && source->HasVar(name)) SetParameter(args[0], name, source->FindVarByName(name));
  }
}

void F_FxGetSingleLayer(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 1, "fx_get_single_layer() - wrong number of arguments")) return;
  if (NotEffect(args[0], "fx_get_single_layer() - parameter should be an FX object")) return;
  TGObjectBase* host = s_access->host(args[0]);
  const bool on = host && host->HasVar(kSingleLayerKey) && RValue_ToBool(host->FindVarByName(kSingleLayerKey));
  RValue_SetReal(result, on ? 1 : 0);
}

void F_FxSetSingleLayer(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 2, "fx_set_single_layer() - wrong number of arguments")) return;
  if (NotEffect(args[0], "fx_set_single_layer() - first parameter should be an FX object")) return;
  TGObjectBase* host = s_access->host(args[0]);
  if (!host) return;
  RValue flag;
  flag.v64 = Arg_GetBool(args, 1) ? 1 : 0;
  flag.flags = 0;
  flag.kind = VALUE_INT32;
  host->SetProp(kSingleLayerKey, &flag, 0);
}

// ---------------------------------------------------------------------------
// Layer effects

void F_LayerSetFx(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 2, "layer_set_fx() - wrong number of arguments")) return;
  if (NotEffect(args[1], "layer_set_fx() - second parameter should be an FX object")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = LayerArg_Layer(room, &args[0]);
  if (!layer) return;
  Layer_SetFX(layer, args[1]);
  room->AddEffectLayer(layer->id);
}

void F_LayerGetFx(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 1, "layer_get_fx() - wrong number of arguments")) return;
  const CLayer* layer = LayerArg_Layer(Layer_GetTargetRoom(), &args[0]);
  if (layer && s_access->isEffect(layer->effect)) RValue_Assign(result, &layer->effect);
}

void F_LayerClearFx(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 1, "layer_clear_fx() - wrong number of arguments")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = LayerArg_Layer(room, &args[0]);
  if (!layer) return;
  GC_PushContainer(layer->gcProxy);
  RValue_Free(&layer->effect);
  RValue_InitUndefined(&layer->effect);
  GC_PopContainers(1);
  room->RemoveEffectLayer(layer->id);
}

void F_LayerEnableFx(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 2, "layer_enable_fx() - wrong number of arguments")) return;
  CLayer* layer = LayerArg_Layer(Layer_GetTargetRoom(), &args[0]);
  const bool enable = Arg_GetBool(args, 1);
  if (layer) layer->effectToBeEnabled = enable;
}

void F_LayerFxIsEnabled(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc != 1, "layer_fx_is_enabled() - wrong number of arguments")) return;
  const CLayer* layer = LayerArg_Layer(Layer_GetTargetRoom(), &args[0]);
  RValue_SetReal(result, !layer || layer->effectToBeEnabled ? 1 : 0);
}

const BuiltinFunctionEntry kEffectBuiltins[] = {
    {"fx_create", F_FxCreate, 1},
    {"fx_get_name", F_FxGetName, 1},
    {"fx_get_parameter_names", F_FxGetParameterNames, 1},
    {"fx_get_parameter", F_FxGetParameter, 2},
    {"fx_get_parameters", F_FxGetParameters, 1},
    {"fx_set_parameter", F_FxSetParameter, -1},
    {"fx_set_parameters", F_FxSetParameters, 2},
    {"fx_get_single_layer", F_FxGetSingleLayer, 1},
    {"fx_set_single_layer", F_FxSetSingleLayer, 2},
    {"layer_set_fx", F_LayerSetFx, 2},
    {"layer_get_fx", F_LayerGetFx, 1},
    {"layer_clear_fx", F_LayerClearFx, 1},
    {"layer_enable_fx", F_LayerEnableFx, 2},
    {"layer_fx_is_enabled", F_LayerFxIsEnabled, 1},
};

}  // namespace
}  // namespace resource_effect

void ResourceEffect_SetAccess(const ResourceEffectAccess* access) {
  resource_effect::s_access = access ? access : &resource_effect::kManagerAccess;
}

void ResourceEffect_RegisterFunctions() { Function_AddTable(resource_effect::kEffectBuiltins); }
