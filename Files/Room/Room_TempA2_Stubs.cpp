// Temporary definitions of the layer core and layer script calls this branch
// uses, until their owners' code is merged. Plain allocations stand in for
// the pools. Deleted at merge.
#include <cctype>
#include <cstring>

#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"

int32_t g_NextElementID = 0;
int32_t g_MaxDataLayerID = 0;
int32_t g_LastLayerID = 0;
CInstance* g_LayerScriptInstance = nullptr;

template <class T>
T* Layer_Take() {
  return new T();
}
template <class T>
void Layer_Give(T* record) {
  if constexpr (std::is_same_v<T, CLayerBackgroundElement>) delete record->props;
  if constexpr (std::is_same_v<T, CLayer>) {
    if (record->ownsName) delete[] record->name;
  }
  delete record;
}
#define TEMP_POOL(T)          \
  template T* Layer_Take<T>(); \
  template void Layer_Give<T>(T*);
TEMP_POOL(CLayer)
TEMP_POOL(CLayerBackgroundElement)
TEMP_POOL(CLayerInstanceElement)
TEMP_POOL(CLayerOldTilemapElement)
TEMP_POOL(CLayerSpriteElement)
TEMP_POOL(CLayerTilemapElement)
TEMP_POOL(CLayerParticleElement)
TEMP_POOL(CLayerTileElement)
TEMP_POOL(CLayerSequenceElement)
TEMP_POOL(LegacyTileBlock)

namespace {
CLayer* TempNewLayer(CRoom* room, int32_t depth, bool autoCreated) {
  auto* layer = new CLayer();
  layer->id = (g_LastLayerID > g_MaxDataLayerID ? g_LastLayerID : g_MaxDataLayerID) + 1;
  g_LastLayerID = layer->id;
  layer->depth = depth;
  layer->autoCreated = autoCreated;
  if (!room) return layer;
  CLayer* at = room->m_Layers.first;
  while (at && at->depth <= depth) at = at->next;
  room->m_Layers.InsertBefore(at, layer);
  room->m_LayerLookup.Insert(layer->id, layer);
  return layer;
}
}  // namespace

CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name) {
  CLayer* layer = TempNewLayer(room, depth, false);
  if (name) {
    char* copy = new char[std::strlen(name) + 1];
    std::strcpy(copy, name);
    layer->name = copy;
    layer->ownsName = true;
  }
  return layer;
}
CLayer* Layer_CreateAutoLayer(CRoom* room, int32_t depth) { return TempNewLayer(room, depth, true); }
CLayer* Layer_FindByID(CRoom* room, int32_t layerId) { return room ? room->m_LayerLookup.Find(layerId) : nullptr; }
CLayer* Layer_FindByName(CRoom* room, const char* name) {
  if (!room || !name) return nullptr;
  for (CLayer* l = room->m_Layers.first; l; l = l->next) {
    if (l->name && strcasecmp(l->name, name) == 0) return l;
  }
  return nullptr;
}
CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool autoOnly) {
  for (CLayer* l = room ? room->m_Layers.first : nullptr; l && l->depth <= depth; l = l->next) {
    if (l->depth == depth && (!autoOnly || l->autoCreated)) return l;
  }
  return nullptr;
}
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append) {
  if (append) {
    layer->elements.Append(element);
  } else if (element->type == LAYER_ELEMENT_INSTANCE) {
    layer->elements.Prepend(element);
  } else {
    CLayerElement* after = nullptr;
    for (CLayerElement* e = layer->elements.first; e && e->type == LAYER_ELEMENT_INSTANCE; e = e->next) {
      const CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance;
      if (i && (i->m_instFlags & INSTANCE_DEACTIVATED)) break;
      after = e;
    }
    layer->elements.InsertAfter(after, element);
  }
  element->layer = layer;
  room->m_ElementLookup.Insert(element->id, element);
  if (element->type == LAYER_ELEMENT_INSTANCE) {
    auto* ie = static_cast<CLayerInstanceElement*>(element);
    room->m_InstanceElementLookup.Insert(ie->inst_id, ie);
  }
}
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool initialise) {
  if (!room || !layer || !element) return -1;
  element->id = g_NextElementID++;
  Layer_InsertElement(room, layer, element, false);
  if (initialise) Layer_InitElement(room, layer, element);
  return element->id;
}
void Layer_Destroy(CRoom* room, int32_t layerId) {
  CLayer* layer = Layer_FindByID(room, layerId);
  if (!layer || layer->destroying) return;
  layer->destroying = true;
  while (CLayerElement* e = layer->elements.first) Layer_RemoveElement(room, layer, e, true);
  room->m_Layers.Unlink(layer);
  room->m_LayerLookup.Remove(layerId);
  Layer_Give(layer);
}
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool) {
  room->m_ElementLookup.Remove(element->id);
  if (room->m_pLastElementLookedUp == element) room->m_pLastElementLookedUp = nullptr;
  Layer_ShutdownElement(room, element);
  if (element->type == LAYER_ELEMENT_INSTANCE) {
    auto* ie = static_cast<CLayerInstanceElement*>(element);
    if (room->m_InstanceElementLookup.Find(ie->inst_id) == ie) room->m_InstanceElementLookup.Remove(ie->inst_id);
    if (ie->instance) {
      ie->instance->m_instFlags &= ~INSTANCE_ON_LAYER;
      ie->instance->layer = -1;
    }
  }
  layer->elements.Unlink(element);
  switch (element->type) {
    case LAYER_ELEMENT_BACKGROUND: Layer_Give(static_cast<CLayerBackgroundElement*>(element)); break;
    case LAYER_ELEMENT_TILEMAP: MemFree(static_cast<CLayerTilemapElement*>(element)->tiles); delete element; break;
    case LAYER_ELEMENT_OLD_TILEMAP: {
      auto* o = static_cast<CLayerOldTilemapElement*>(element);
      if (o->ownsStoredTiles) MemFree(const_cast<const uint32_t**>(o->storedTiles));
      delete element;
      break;
    }
    default: delete element; break;
  }
}
void Layer_DestroyElement(CRoom* room, int32_t elementId, bool destroyEmptyAutoLayer, bool destroyInstance) {
  CLayerElement* e = room ? room->m_ElementLookup.Find(elementId) : nullptr;
  if (!e) return;
  CLayer* layer = e->layer;
  Layer_RemoveElement(room, layer, e, destroyInstance);
  if (destroyEmptyAutoLayer && layer->autoCreated && layer->elements.count == 0) Layer_Destroy(room, layer->id);
}
void Layer_ChangeDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge) {
  if (depth == layer->depth) return;
  CLayer* into = merge && layer->autoCreated ? Layer_FindAtDepth(room, depth, true) : nullptr;
  if (into) {
    while (CLayerElement* e = layer->elements.first) {
      layer->elements.Unlink(e);
      into->elements.Prepend(e);
      e->layer = into;
      if (e->type == LAYER_ELEMENT_INSTANCE) {
        if (CInstance* i = static_cast<CLayerInstanceElement*>(e)->instance) i->layer = into->id;
      }
    }
    room->m_Layers.Unlink(layer);
    room->m_LayerLookup.Remove(layer->id);
    Layer_Give(layer);
    return;
  }
  room->m_Layers.Unlink(layer);
  layer->depth = depth;
  CLayer* at = room->m_Layers.first;
  while (at && at->depth <= depth) at = at->next;
  room->m_Layers.InsertBefore(at, layer);
}
void CRoom::AddSequenceElement(int32_t id) { m_SeqElements.push_back(id); }
void CRoom::RemoveSequenceElement(int32_t id) {
  for (size_t i = 0; i < m_SeqElements.size(); ++i) {
    if (m_SeqElements[i] == id) {
      m_SeqElements[i] = m_SeqElements.back();
      m_SeqElements.pop_back();
      return;
    }
  }
}
void CRoom::AddEffectLayer(int32_t id) { m_EffectLayerIDs.push_back(id); }

bool CLayer::SetBeginScript(const RValue& value) {
  beginScript = value;
  return true;
}
bool CLayer::SetEndScript(const RValue& value) {
  endScript = value;
  return true;
}
bool CLayer::HasBeginScript() const { return false; }
bool CLayer::HasEndScript() const { return false; }
void Layer_StoreScriptValue(CLayer*, RValue* field, const RValue& value) { *field = value; }
LayerEffectInfo* LayerEffectInfo::Copy(const LayerEffectInfo*) { return nullptr; }
CInstance* Layer_EnsureScriptInstance() { return nullptr; }

void Layer_ResetGlobals() {
  g_NextElementID = 0;
  g_MaxDataLayerID = 0;
  g_LastLayerID = 0;
}
void Layer_ClearRoom(CRoom* room) {
  if (!room) return;
  while (CLayer* layer = room->m_Layers.first) {
    while (CLayerElement* e = layer->elements.first) Layer_RemoveElement(room, layer, e, false);
    room->m_Layers.Unlink(layer);
    Layer_Give(layer);
  }
  room->m_LayerLookup.Destroy();
  room->m_ElementLookup.Destroy();
  room->m_InstanceElementLookup.Destroy();
  room->m_pLastElementLookedUp = nullptr;
  room->m_SeqElements.clear();
}
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layerOut) {
  CLayerElement* e = room ? room->m_ElementLookup.Find(elementId) : nullptr;
  if (layerOut) *layerOut = e ? e->layer : nullptr;
  return e;
}
