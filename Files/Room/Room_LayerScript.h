// A layer's script values and the collector proxy that keeps them alive.
//
// A layer is no collector object, yet its begin script, end script and effect
// may hold a method or struct. The first time one of them does, the layer
// gets a Layer_GCProxy: a rooted collector object (kind 7) whose mark marks
// the layer's three values. The proxy lives until the layer goes back to its
// pool (Layer_DetachGCProxy), then the collector frees it like any other
// unreferenced object, together with whatever only the layer held.
//
// The rest of the operations are declared in Room_Layer.h: CLayer's script
// setters, Layer_StoreScriptValue, Layer_SetFX, Layer_DetachGCProxy,
// g_LayerScriptInstance, Layer_EnsureScriptInstance and LayerEffectInfo.
//
// LayerEffectInfo ownership: the record itself is made with new; its type
// name, parameter names and type-4 texts are memory-manager texts
// (String_Duplicate); the parameter array and every value array are
// memory-manager blocks (MemAlloc / MemRealloc). LayerEffectInfo::Free
// releases them that way.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Code/Code_ValueProxy.h"

class CLayer;

class Layer_GCProxy : public ScriptValuesProxy {
 public:
  explicit Layer_GCProxy(CLayer* layer) : m_pLayer(layer) {}

  CLayer* m_pLayer;  // null once the layer went back to its pool

 protected:
  // The layer's beginScript, endScript and effect while it is there.
  void MarkValues() override;
};

// The collector's engine roots while a room runs: the layer script instance.
// Layer_EnsureScriptInstance installs it when it makes the instance.
int32_t Layer_CollectorRoots(TGObjectBase** out, int32_t max);
