// Temporary definitions of the layer core and layer script calls this branch
// uses, until their owners' code is merged. Deleted at merge.
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"

CInstance* g_LayerScriptInstance = nullptr;

namespace {
void TempGiveElement(CLayerElement* element) {
  switch (element->type) {
    case LAYER_ELEMENT_BACKGROUND: Layer_Give(static_cast<CLayerBackgroundElement*>(element)); break;
    case LAYER_ELEMENT_INSTANCE: Layer_Give(static_cast<CLayerInstanceElement*>(element)); break;
    case LAYER_ELEMENT_OLD_TILEMAP: Layer_Give(static_cast<CLayerOldTilemapElement*>(element)); break;
    case LAYER_ELEMENT_SPRITE: Layer_Give(static_cast<CLayerSpriteElement*>(element)); break;
    case LAYER_ELEMENT_TILEMAP: Layer_Give(static_cast<CLayerTilemapElement*>(element)); break;
    case LAYER_ELEMENT_PARTICLE: Layer_Give(static_cast<CLayerParticleElement*>(element)); break;
    case LAYER_ELEMENT_TILE: Layer_Give(static_cast<CLayerTileElement*>(element)); break;
    case LAYER_ELEMENT_SEQUENCE: Layer_Give(static_cast<CLayerSequenceElement*>(element)); break;
    default: break;
  }
}
}  // namespace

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
    if (CInstance* instance = ie->instance ? Instance_FindById(ie->inst_id) : nullptr) {
      instance->m_instFlags &= ~INSTANCE_ON_LAYER;
      instance->layer = -1;
    }
  }
  layer->elements.Unlink(element);
  TempGiveElement(element);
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
