// Temporary definition of Layer_ClearRoom for the layer section reader, until
// the room's layer teardown lands: every element and layer back to its pool,
// the maps emptied. Effect descriptions are freed here with the engine's
// memory manager (the reader makes them that way) while LayerEffectInfo::Free
// is still a stand-in.
#include "MemoryManager/MemoryManager.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"

namespace {

void FreeEffectInfo(LayerEffectInfo* info) {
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

}  // namespace

void Layer_ClearRoom(CRoom* room) {
  if (!room) return;
  while (CLayer* layer = room->m_Layers.first) {
    while (CLayerElement* e = layer->elements.first) {
      layer->elements.Unlink(e);
      switch (e->type) {
        case LAYER_ELEMENT_BACKGROUND: Layer_Give(static_cast<CLayerBackgroundElement*>(e)); break;
        case LAYER_ELEMENT_INSTANCE: Layer_Give(static_cast<CLayerInstanceElement*>(e)); break;
        case LAYER_ELEMENT_OLD_TILEMAP: Layer_Give(static_cast<CLayerOldTilemapElement*>(e)); break;
        case LAYER_ELEMENT_SPRITE: Layer_Give(static_cast<CLayerSpriteElement*>(e)); break;
        case LAYER_ELEMENT_TILEMAP: Layer_Give(static_cast<CLayerTilemapElement*>(e)); break;
        case LAYER_ELEMENT_PARTICLE: Layer_Give(static_cast<CLayerParticleElement*>(e)); break;
        case LAYER_ELEMENT_TILE: Layer_Give(static_cast<CLayerTileElement*>(e)); break;
        case LAYER_ELEMENT_SEQUENCE: Layer_Give(static_cast<CLayerSequenceElement*>(e)); break;
        default: break;
      }
    }
    room->m_Layers.Unlink(layer);
    FreeEffectInfo(layer->effectInfo);
    layer->effectInfo = nullptr;
    Layer_Give(layer);
  }
  room->m_LayerLookup.Destroy();
  room->m_ElementLookup.Destroy();
  room->m_InstanceElementLookup.Destroy();
  room->m_pLastElementLookedUp = nullptr;
}
