// A layer's begin script, end script and effect: validation, storage through
// the collector proxy, the proxy itself, the layer script instance and the
// effect descriptions read from the data file.
#include "Room/Room_LayerScript.h"

#include <cstring>

#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Layer.h"

CInstance* g_LayerScriptInstance = nullptr;

// ===========================================================================
// Script values

namespace {

// A method: an object value whose object is a method object.
bool IsMethodValue(const RValue& value) {
  const TGObjectBase* object = RValue_GetObject(&value);
  return object && object->m_kind == OBJECT_KIND_SCRIPTREF;
}

// Runnable: a method, or a script index (number, int32, int64, bool or
// script reference) of 0 or more. A value of any other kind never runs.
bool IsRunnable(const RValue& value) {
  switch (RValue_GetKind(&value)) {
    case VALUE_OBJECT: return IsMethodValue(value);
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: return RValue_ToInt32(&value) >= 0;
    default: return false;
  }
}

bool SetScript(CLayer* layer, RValue* field, const RValue& value, const char* name) {
  if (!Camera_ValidateScript(&value, name)) return false;
  Layer_StoreScriptValue(layer, field, value);
  return true;
}

}  // namespace

bool CLayer::SetBeginScript(const RValue& value) { return SetScript(this, &beginScript, value, "layer_script_begin"); }
bool CLayer::SetEndScript(const RValue& value) { return SetScript(this, &endScript, value, "layer_script_end"); }
bool CLayer::HasBeginScript() const { return IsRunnable(beginScript); }
bool CLayer::HasEndScript() const { return IsRunnable(endScript); }

void Layer_StoreScriptValue(CLayer* layer, RValue* field, const RValue& value) {
  if (!layer || !field) return;
  // The value is read before anything is released: it may be the field itself.
  const RValue source = value;
  if (RValue_GetKind(&source) == VALUE_OBJECT && !layer->gcProxy) layer->gcProxy = new Layer_GCProxy(layer);
  // A stored reference passes the write barrier against the proxy (null when
  // the layer has none: no collector object then holds the value).
  GC_PushContainer(layer->gcProxy);
  RValue_Assign(field, &source);
  GC_PopContainers(1);
}

void Layer_SetFX(CLayer* layer, const RValue& value) {
  if (layer) Layer_StoreScriptValue(layer, &layer->effect, value);
}

// ===========================================================================
// The collector proxy

void Layer_GCProxy::MarkValues() {
  if (!m_pLayer) return;
  GC_MarkValue(&m_pLayer->beginScript, this);
  GC_MarkValue(&m_pLayer->endScript, this);
  GC_MarkValue(&m_pLayer->effect, this);
}

void Layer_DetachGCProxy(CLayer* layer) {
  if (!layer || !layer->gcProxy) return;
  Layer_GCProxy* proxy = layer->gcProxy;
  proxy->m_pLayer = nullptr;
  layer->gcProxy = nullptr;
  GC_RemoveFromRoot(proxy);
}

// ===========================================================================
// The layer script instance

int32_t Layer_CollectorRoots(TGObjectBase** out, int32_t max) {
  if (!g_LayerScriptInstance || max < 1) return 0;
  out[0] = g_LayerScriptInstance;
  return 1;
}

CInstance* Layer_EnsureScriptInstance() {
  if (g_LayerScriptInstance) return g_LayerScriptInstance;
  // In no id table, object list or room list: scripts given as indices run on
  // it, and nothing else finds it.
  g_LayerScriptInstance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
  // Nothing holds it but this pointer: the collector asks for it as an engine
  // root, and frees it once room end has forgotten it.
  GC_AddEngineRootsProvider(Layer_CollectorRoots);
  return g_LayerScriptInstance;
}

// ===========================================================================
// Effect descriptions

namespace {

size_t EffectValueSize(int32_t type) {
  switch (type) {
    case 1:
    case 2: return 4;
    case 3: return 1;
    case 4: return sizeof(char*);
    default: return 0;
  }
}

void CopyParam(LayerEffectParam* to, const LayerEffectParam& from) {
  to->name = String_Duplicate(from.name);
  to->type = from.type;
  to->count = from.count;
  const size_t size = EffectValueSize(from.type);
  if (from.count <= 0 || size == 0 || !from.values) return;
  const size_t n = static_cast<size_t>(from.count);
  to->values = MemAlloc(n * size);
  if (!to->values) {
    to->count = 0;
    return;
  }
  if (from.type == 4) {
    const auto* texts = static_cast<char* const*>(from.values);
    auto* copies = static_cast<char**>(to->values);
    for (size_t i = 0; i < n; ++i) copies[i] = String_Duplicate(texts[i]);
  } else {
    std::memcpy(to->values, from.values, n * size);
  }
}

void FreeParam(LayerEffectParam* param) {
  MemFree(param->name);
  if (param->type == 4 && param->values) {
    auto* texts = static_cast<char**>(param->values);
    for (int32_t i = 0; i < param->count; ++i) MemFree(texts[i]);
  }
  MemFree(param->values);
}

}  // namespace

LayerEffectInfo* LayerEffectInfo::Copy(const LayerEffectInfo* source) {
  if (!source) return nullptr;
  auto* copy = new LayerEffectInfo;
  copy->typeName = String_Duplicate(source->typeName);
  copy->singleLayerOnly = source->singleLayerOnly;
  if (source->paramCount > 0 && source->params) {
    const size_t n = static_cast<size_t>(source->paramCount);
    copy->params = static_cast<LayerEffectParam*>(MemAlloc(n * sizeof(LayerEffectParam)));
    if (copy->params) {
      copy->paramCount = source->paramCount;
      for (size_t i = 0; i < n; ++i) CopyParam(&copy->params[i], source->params[i]);
    }
  }
  return copy;
}

void LayerEffectInfo::Free(LayerEffectInfo* info) {
  if (!info) return;
  MemFree(info->typeName);
  if (info->params) {
    for (int32_t i = 0; i < info->paramCount; ++i) FreeParam(&info->params[i]);
    MemFree(info->params);
  }
  delete info;
}
