// Temporary definitions of the layer calls that the element built-ins make
// and whose owners have not landed on main yet: argument lookups by walking,
// element and layer removal without shutdown or instance handling, and the
// frame count of layer animation. Deleted at merge.
#include "Code/Code_Convert.h"
#include "Function/Function_Layer.h"
#include "Room/Room_Class.h"
#include "Sprite/Sprite_Class.h"

CLayer* LayerArg_Layer(CRoom* room, const RValue* arg) {
  if (RValue_GetKind(arg) == VALUE_STRING) return Layer_FindByName(room, Arg_GetString(arg, 0));
  return Layer_FindByID(room, Arg_GetInt32(arg, 0));
}

CLayerElement* LayerArg_Element(CRoom* room, const RValue* arg, uint32_t kind) {
  CLayerElement* element = Layer_FindElement(room, Arg_GetInt32(arg, 0), nullptr);
  return element && (kind == 0 || element->type == kind) ? element : nullptr;
}

static void TempRemoveElement(CRoom* room, CLayerElement* element) {
  room->m_ElementLookup.Remove(element->id);
  if (room->m_pLastElementLookedUp == element) room->m_pLastElementLookedUp = nullptr;
  element->layer->elements.Unlink(element);
  switch (element->type) {
    case LAYER_ELEMENT_BACKGROUND: Layer_Give(static_cast<CLayerBackgroundElement*>(element)); break;
    case LAYER_ELEMENT_SPRITE: Layer_Give(static_cast<CLayerSpriteElement*>(element)); break;
    case LAYER_ELEMENT_TILE: Layer_Give(static_cast<CLayerTileElement*>(element)); break;
    default: break;
  }
}

static void TempRemoveLayer(CRoom* room, CLayer* layer) {
  while (layer->elements.first) TempRemoveElement(room, layer->elements.first);
  room->m_Layers.Unlink(layer);
  room->m_LayerLookup.Remove(layer->id);
  Layer_Give(layer);
}

void Layer_DestroyElement(CRoom* room, int32_t elementId, bool destroyEmptyAutoLayer, bool) {
  CLayer* layer = nullptr;
  CLayerElement* element = Layer_FindElement(room, elementId, &layer);
  if (!element) return;
  TempRemoveElement(room, element);
  if (destroyEmptyAutoLayer && layer->autoCreated && !layer->elements.first) TempRemoveLayer(room, layer);
}

void Layer_Destroy(CRoom* room, int32_t layerId) {
  CLayer* layer = Layer_FindByID(room, layerId);
  if (layer) TempRemoveLayer(room, layer);
}

int32_t Layer_GetSpriteFrameCount(int32_t spriteIndex) {
  const CSprite* sprite = Sprite_Get(spriteIndex);
  return sprite ? sprite->m_numb : 0;
}
