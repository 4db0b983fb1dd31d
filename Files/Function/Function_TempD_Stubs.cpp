// Temporary definitions of the layer core that the element built-ins call,
// until the layer core's own land on main: records made with new and deleted
// when given back, lookups by walking the lists. Deleted at merge.
#include <strings.h>

#include "Code/Code_Convert.h"
#include "Function/Function_Layer.h"
#include "Room/Room_Class.h"
#include "Room/Room_Main.h"
#include "Run/Run_Room.h"
#include "Sprite/Sprite_Class.h"

int32_t g_NextElementID = 0;
int32_t g_LayerTargetRoom = -1;
int32_t g_LastLayerID = 0;
int32_t g_MaxDataLayerID = 0;

template <class T>
T* Layer_Take() {
  return new T();
}
template CLayer* Layer_Take<CLayer>();
template CLayerBackgroundElement* Layer_Take<CLayerBackgroundElement>();
template CLayerSpriteElement* Layer_Take<CLayerSpriteElement>();
template CLayerTileElement* Layer_Take<CLayerTileElement>();

CRoom* Layer_GetTargetRoom() {
  if (g_LayerTargetRoom == -1) return g_CurrentRoom;
  CRoom* live = Room_GetLive(g_LayerTargetRoom);
  if (live && live->m_persistent) return live;
  CRoom* definition = Room_Get(g_LayerTargetRoom);
  return definition ? definition : g_CurrentRoom;
}

CLayer* Layer_FindByID(CRoom* room, int32_t layerId) {
  if (!room) return nullptr;
  for (CLayer* l = room->m_Layers.first; l; l = l->next) {
    if (l->id == layerId) return l;
  }
  return nullptr;
}

CLayer* Layer_FindByName(CRoom* room, const char* name) {
  if (!room || !name) return nullptr;
  for (CLayer* l = room->m_Layers.first; l; l = l->next) {
    if (l->name && strcasecmp(l->name, name) == 0) return l;
  }
  return nullptr;
}

CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layerOut) {
  if (layerOut) *layerOut = nullptr;
  if (!room) return nullptr;
  for (CLayer* l = room->m_Layers.first; l; l = l->next) {
    for (CLayerElement* e = l->elements.first; e; e = e->next) {
      if (e->id != elementId) continue;
      if (layerOut) *layerOut = l;
      return e;
    }
  }
  return nullptr;
}

CLayer* LayerArg_Layer(CRoom* room, const RValue* arg) {
  if (RValue_GetKind(arg) == VALUE_STRING) return Layer_FindByName(room, Arg_GetString(arg, 0));
  return Layer_FindByID(room, Arg_GetInt32(arg, 0));
}

CLayerElement* LayerArg_Element(CRoom* room, const RValue* arg, uint32_t kind) {
  CLayerElement* element = Layer_FindElement(room, Arg_GetInt32(arg, 0), nullptr);
  return element && (kind == 0 || element->type == kind) ? element : nullptr;
}

static CLayer* TempNewLayer(CRoom* room, int32_t depth, const char* name, bool autoCreated) {
  CLayer* layer = new CLayer();
  layer->id = ++g_LastLayerID;
  layer->depth = depth;
  layer->autoCreated = autoCreated;
  if (name) {
    layer->name = strdup(name);
    layer->ownsName = true;
  }
  if (room) room->m_Layers.Append(layer);
  return layer;
}
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name) { return TempNewLayer(room, depth, name, false); }
CLayer* Layer_CreateAutoLayer(CRoom* room, int32_t depth) { return TempNewLayer(room, depth, nullptr, true); }

void Layer_InsertElement(CRoom*, CLayer* layer, CLayerElement* element, bool append) {
  if (append) {
    layer->elements.Append(element);
  } else {
    layer->elements.Prepend(element);
  }
  element->layer = layer;
}

void Layer_InitElement(CRoom*, CLayer*, CLayerElement* element) { element->initialised = true; }

int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool initialise) {
  if (!room || !layer || !element) return -1;
  element->id = g_NextElementID++;
  Layer_InsertElement(room, layer, element, false);
  if (initialise) Layer_InitElement(room, layer, element);
  return element->id;
}

static void TempFreeElement(CLayerElement* element) {
  element->layer->elements.Unlink(element);
  if (element->type == LAYER_ELEMENT_BACKGROUND) delete static_cast<CLayerBackgroundElement*>(element)->props;
  switch (element->type) {
    case LAYER_ELEMENT_BACKGROUND: delete static_cast<CLayerBackgroundElement*>(element); break;
    case LAYER_ELEMENT_SPRITE: delete static_cast<CLayerSpriteElement*>(element); break;
    case LAYER_ELEMENT_TILE: delete static_cast<CLayerTileElement*>(element); break;
    default: break;
  }
}

static void TempFreeLayer(CRoom* room, CLayer* layer) {
  while (layer->elements.first) TempFreeElement(layer->elements.first);
  room->m_Layers.Unlink(layer);
  if (layer->ownsName) free(const_cast<char*>(layer->name));
  delete layer;
}

void Layer_DestroyElement(CRoom* room, int32_t elementId, bool destroyEmptyAutoLayer, bool) {
  CLayer* layer = nullptr;
  CLayerElement* element = Layer_FindElement(room, elementId, &layer);
  if (!element) return;
  TempFreeElement(element);
  if (destroyEmptyAutoLayer && layer->autoCreated && !layer->elements.first) TempFreeLayer(room, layer);
}

void Layer_Destroy(CRoom* room, int32_t layerId) {
  CLayer* layer = Layer_FindByID(room, layerId);
  if (layer) TempFreeLayer(room, layer);
}

int32_t Layer_GetSpriteFrameCount(int32_t spriteIndex) {
  const CSprite* sprite = Sprite_Get(spriteIndex);
  return sprite ? sprite->m_numb : 0;
}
