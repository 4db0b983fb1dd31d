// Temporary definitions of the layer operations the layer section reader
// needs, until the layer pools and operations land (Room_Layer.cpp). Records
// come from the heap and go back to it; the order rule knows only unbound
// instance elements, which is all a room definition holds.
#include <new>

#include "MemoryManager/MemoryManager.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"

int32_t g_NextElementID = 0;
int32_t g_MaxDataLayerID = 0;

void Layer_InitPools() {}

template <class T>
T* Layer_Take() {
  return new T();
}
template CLayer* Layer_Take<CLayer>();
template CLayerBackgroundElement* Layer_Take<CLayerBackgroundElement>();
template CLayerInstanceElement* Layer_Take<CLayerInstanceElement>();
template CLayerSpriteElement* Layer_Take<CLayerSpriteElement>();
template CLayerTilemapElement* Layer_Take<CLayerTilemapElement>();
template CLayerParticleElement* Layer_Take<CLayerParticleElement>();
template CLayerTileElement* Layer_Take<CLayerTileElement>();
template CLayerSequenceElement* Layer_Take<CLayerSequenceElement>();

void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append) {
  if (append) {
    layer->elements.Append(element);
  } else if (element->type == LAYER_ELEMENT_INSTANCE) {
    layer->elements.Prepend(element);
  } else {
    CLayerElement* after = nullptr;
    for (CLayerElement* e = layer->elements.first; e && e->type == LAYER_ELEMENT_INSTANCE; e = e->next) after = e;
    layer->elements.InsertAfter(after, element);
  }
  element->layer = layer;
  room->m_ElementLookup.Insert(element->id, element);
  if (element->type == LAYER_ELEMENT_INSTANCE) {
    auto* instance = static_cast<CLayerInstanceElement*>(element);
    room->m_InstanceElementLookup.Insert(instance->inst_id, instance);
  }
}

void LayerEffectInfo::Free(LayerEffectInfo* info) {
  if (!info) return;
  for (int32_t k = 0; k < info->paramCount; ++k) {
    LayerEffectParam& p = info->params[k];
    if (p.type == 4) {
      for (int32_t v = 0; v < p.count; ++v) MemFree(static_cast<char**>(p.values)[v]);
    }
    MemFree(p.values);
    MemFree(p.name);
  }
  MemFree(info->params);
  MemFree(info->typeName);
  MemFree(info);
}

void Layer_ClearRoom(CRoom* room) {
  if (!room) return;
  while (CLayer* layer = room->m_Layers.first) {
    while (CLayerElement* e = layer->elements.first) {
      layer->elements.Unlink(e);
      switch (e->type) {
        case LAYER_ELEMENT_BACKGROUND:
          MemFree(static_cast<CLayerBackgroundElement*>(e)->props);
          delete static_cast<CLayerBackgroundElement*>(e);
          break;
        case LAYER_ELEMENT_INSTANCE: delete static_cast<CLayerInstanceElement*>(e); break;
        case LAYER_ELEMENT_SPRITE: delete static_cast<CLayerSpriteElement*>(e); break;
        case LAYER_ELEMENT_TILEMAP: delete static_cast<CLayerTilemapElement*>(e); break;
        case LAYER_ELEMENT_PARTICLE: delete static_cast<CLayerParticleElement*>(e); break;
        case LAYER_ELEMENT_TILE: delete static_cast<CLayerTileElement*>(e); break;
        case LAYER_ELEMENT_SEQUENCE: delete static_cast<CLayerSequenceElement*>(e); break;
        default: delete e; break;
      }
    }
    room->m_Layers.Unlink(layer);
    LayerEffectInfo::Free(layer->effectInfo);
    delete layer;
  }
  room->m_LayerLookup.Destroy();
  room->m_ElementLookup.Destroy();
  room->m_InstanceElementLookup.Destroy();
  room->m_pLastElementLookedUp = nullptr;
}

void Layer_ResetGlobals() {
  g_NextElementID = 0;
  g_MaxDataLayerID = 0;
}
