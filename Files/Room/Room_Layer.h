// Room layers and their elements as the rooms and the frame update reach them
// (the room keeps its layer entries itself; the layer system builds its
// records and elements from them). Stand-ins in Room_Stubs.cpp until the
// layer system lands.
#pragma once

#include <cstdint>

class CInstance;
class CRoom;

void Layer_ClearRoom(CRoom* room);
void Layer_CopyRoomLayers(CRoom* destination, const CRoom* source);
void Layer_InitRoomElements(CRoom* room);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);

// Puts the instance on the layer of its layer id, or on a layer made for its depth.
void Layer_PlaceInstance(CRoom* room, CInstance* instance);
void Layer_MoveInstance(CRoom* room, CInstance* instance);
// Moves the instance's element to the end of its layer's list when the
// instance is deactivated, else to the front (activation changes applied).
void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance);
void Layer_RunScriptElements(CRoom* room);
void Layer_ShutdownRoomElements();

// Steps the sprite elements of the room's asset layers.
void CRoom_StepSpriteElements(CRoom* room);

// ---------------------------------------------------------------------------
// Layer records and elements as the collision tests read them. The layer
// system fills and owns them; until it lands no room holds any, and
// Layer_FindElement finds none (Room_Stubs.cpp).

class CLayer;

// Element kinds.
constexpr uint32_t LAYER_ELEMENT_BACKGROUND = 1;
constexpr uint32_t LAYER_ELEMENT_INSTANCE = 2;
constexpr uint32_t LAYER_ELEMENT_OLD_TILEMAP = 3;
constexpr uint32_t LAYER_ELEMENT_SPRITE = 4;
constexpr uint32_t LAYER_ELEMENT_TILEMAP = 5;
constexpr uint32_t LAYER_ELEMENT_PARTICLE = 6;
constexpr uint32_t LAYER_ELEMENT_TILE = 7;
constexpr uint32_t LAYER_ELEMENT_SEQUENCE = 8;

// The common head of every element kind.
struct CLayerElement {
  uint32_t type = 0;
  int32_t id = -1;
  bool initialised = false;
  const char* name = nullptr;
  CLayer* layer = nullptr;
  CLayerElement* next = nullptr;
  CLayerElement* previous = nullptr;
};

// A tilemap: width x height cells of 32-bit tile words, row-major.
struct CLayerTilemapElement : CLayerElement {
  CLayerTilemapElement() { type = LAYER_ELEMENT_TILEMAP; }
  int32_t tileset_index = -1;
  float x = 0;
  float y = 0;
  int32_t width = 0;
  int32_t height = 0;
  float frame = 0;  // animation frame counter
  uint32_t* tiles = nullptr;
  uint32_t data_mask = 0x7FFFFFFF;
};

class CLayer {
 public:
  int32_t id = -1;
  int32_t depth = 0;
  float xoffset = 0;
  float yoffset = 0;
  float hspeed = 0;
  float vspeed = 0;
  bool visible = true;
};

// The room the layer built-ins act on: the current room unless
// layer_set_target_room chose another.
CRoom* Layer_GetTargetRoom();
// The element with that id in the room, null when absent; `layerOut` (when
// given) receives its layer.
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layerOut);
