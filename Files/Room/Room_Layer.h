// Room layers and their elements.
//
// Every room holds a list of layers sorted by depth (smaller depth first), and
// every layer an ordered list of elements of eight kinds: backgrounds,
// instances, old-style tilemaps, sprites, tilemaps, particle systems, single
// tiles and sequences. Room definitions read from the data file hold inert
// copies; a live room gets fresh copies at room start (Layer_CopyRoomLayers)
// whose run-time parts (instance bindings, sequence instances, particle
// systems, converted legacy tiles) are made by Layer_InitElement.
//
// Records come from per-kind pools that only grow (in doubling batches) and
// are reset to their defaults when given back, so a room change or a burst of
// element creation does not touch the heap once the pools are warm.
//
// Order rules kept by every operation:
// - a room's layers ascend by depth; a layer made at run time goes after the
//   layers of its depth;
// - a layer's elements run: instance elements whose instance is active, then
//   every other element, then instance elements whose instance is deactivated.
//
// Ids: element ids come from g_NextElementID (the first is 0) and are kept by
// live copies, so they are unique over all rooms; layers read from the data
// keep their stored ids, and layers made at run time take
// max(g_LastLayerID, g_MaxDataLayerID) + 1.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Code/Code_RValue.h"
#include "Hash/Hash_RobinHood.h"

class CInstance;
class CLayer;
class CRoom;
class Layer_GCProxy;
struct SaveReader;
struct SaveWriter;

// ---------------------------------------------------------------------------
// Element kinds.
constexpr uint32_t LAYER_ELEMENT_BACKGROUND = 1;
constexpr uint32_t LAYER_ELEMENT_INSTANCE = 2;
constexpr uint32_t LAYER_ELEMENT_OLD_TILEMAP = 3;
constexpr uint32_t LAYER_ELEMENT_SPRITE = 4;
constexpr uint32_t LAYER_ELEMENT_TILEMAP = 5;
constexpr uint32_t LAYER_ELEMENT_PARTICLE = 6;
constexpr uint32_t LAYER_ELEMENT_TILE = 7;
constexpr uint32_t LAYER_ELEMENT_SEQUENCE = 8;

// ---------------------------------------------------------------------------
// An intrusive doubly linked list over records with `next` and `previous`
// fields (layers of a room, elements of a layer, legacy tile blocks).
template <class T>
struct LayerLinkedList {
  T* first = nullptr;
  T* last = nullptr;
  int32_t count = 0;

  void Append(T* item) { InsertAfter(last, item); }
  void Prepend(T* item) { InsertBefore(first, item); }
  // After `at`; a null `at` puts the item first.
  void InsertAfter(T* at, T* item) {
    T* following = at ? at->next : first;
    Link(at, item, following);
  }
  // Before `at`; a null `at` puts the item last.
  void InsertBefore(T* at, T* item) {
    T* preceding = at ? at->previous : last;
    Link(preceding, item, at);
  }
  // Takes an item that is on this list off it.
  void Unlink(T* item) {
    if (item->previous) {
      item->previous->next = item->next;
    } else {
      first = item->next;
    }
    if (item->next) {
      item->next->previous = item->previous;
    } else {
      last = item->previous;
    }
    item->next = nullptr;
    item->previous = nullptr;
    --count;
  }

 private:
  void Link(T* preceding, T* item, T* following) {
    item->previous = preceding;
    item->next = following;
    if (preceding) {
      preceding->next = item;
    } else {
      first = item;
    }
    if (following) {
      following->previous = item;
    } else {
      last = item;
    }
    ++count;
  }
};

// A room's id -> record maps (layers, elements, instance elements): the
// engine's Robin Hood map, keys compared on every probe.
template <class T>
using RoomIdMap = RobinHoodMap<IntKeyTraits<T*>>;
constexpr int32_t kRoomIdMapCapacity = 8;

// ---------------------------------------------------------------------------
// Elements. Every kind starts with the common head; the defaults below are
// the values a record has when taken from its pool.

struct CLayerElement {
  uint32_t type = 0;
  int32_t id = -1;
  bool initialised = false;
  const char* name = nullptr;  // from the data file (borrowed); null for elements made by scripts
  CLayer* layer = nullptr;
  CLayerElement* next = nullptr;
  CLayerElement* previous = nullptr;
};

// A background's properties, allocated with the element and freed with it.
// Zero-filled when made; the room reader and layer_background_create set what
// they need.
struct CLayerBackgroundProps {
  bool visible = false;
  bool foreground = false;
  int32_t sprite_index = 0;
  bool htiled = false;
  bool vtiled = false;
  float xscale = 0;
  float yscale = 0;
  bool stretch = false;
  uint32_t blendColour = 0;
  float blendAlpha = 0;
  float image_index = 0;
  float image_speed = 0;
  int32_t speed_type = 0;  // 0 frames per second, 1 frames per game frame
};

struct CLayerBackgroundElement : CLayerElement {
  CLayerBackgroundElement() { type = LAYER_ELEMENT_BACKGROUND; }
  CLayerBackgroundProps* props = nullptr;  // an element without props is ignored
};

struct CLayerInstanceElement : CLayerElement {
  CLayerInstanceElement() { type = LAYER_ELEMENT_INSTANCE; }
  int32_t inst_id = -1;
  CInstance* instance = nullptr;  // null until bound
};

// One converted legacy tile.
struct LegacyTile {
  float x = 0;
  float y = 0;
  int32_t backgroundIndex = 0;
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
  float depth = 0;
  int32_t id = 0;
  float xscale = 0;
  float yscale = 0;
  uint32_t blend = 0;  // 24-bit colour
  float alpha = 0;
  bool visible = false;
};

constexpr int32_t kLegacyTilesPerBlock = 32;
struct LegacyTileBlock {
  LegacyTile tiles[kLegacyTilesPerBlock];
  int32_t used = 0;
  LegacyTileBlock* next = nullptr;
  LegacyTileBlock* previous = nullptr;
};

// The stored form of a legacy tile: twelve 32-bit words (x, y, background,
// left, top, width, height, depth, id as int32; xscale, yscale as float;
// colour with alpha x 255 in its top byte).
constexpr int32_t kStoredTileWords = 12;

struct CLayerOldTilemapElement : CLayerElement {
  CLayerOldTilemapElement() { type = LAYER_ELEMENT_OLD_TILEMAP; }
  // A count followed by that many pointers to stored tiles: owned in a live
  // room, borrowed from the data in a room definition.
  const uint32_t* const* storedTiles = nullptr;
  bool ownsStoredTiles = false;
  int32_t tileCount = 0;
  LayerLinkedList<LegacyTileBlock> blocks;  // the converted tiles while initialised
};

struct CLayerSpriteElement : CLayerElement {
  CLayerSpriteElement() { type = LAYER_ELEMENT_SPRITE; }
  int32_t sprite_index = -1;
  float headPosition = 0;   // playback time of a sprite whose frames come from a sequence
  float headDirection = 1;
  float image_index = 0;
  float image_speed = 1;
  int32_t speed_type = 0;
  float image_xscale = 1;
  float image_yscale = 1;
  float image_angle = 0;
  uint32_t image_blend = 0xFFFFFFFF;
  float image_alpha = 1;
  float x = 0;
  float y = 0;
};

// A tilemap: width x height cells of 32-bit tile words, row-major. In a room
// definition `coded` points at the run-length coded cells inside the data
// file and `tiles` stays null; live copies decode them into an owned array.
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
  const uint8_t* coded = nullptr;  // definition only: coded cells in the data file
  uint64_t codedSize = 0;          // bytes of coded data the reader checked

  // Resizes to w x h cells (values below 2 become 1), keeping the overlap.
  void Resize(int32_t w, int32_t h);
};

struct CLayerParticleElement : CLayerElement {
  CLayerParticleElement() { type = LAYER_ELEMENT_PARTICLE; }
  int32_t systemID = -1;  // the live particle system
  int32_t ps = -1;        // particle system resource index
  float xscale = 1;
  float yscale = 1;
  float angle = 0;
  uint32_t blend = 0xFFFFFF;
  float alpha = 1;
  float x = 0;
  float y = 0;
};

struct CLayerTileElement : CLayerElement {
  CLayerTileElement() { type = LAYER_ELEMENT_TILE; }
  bool visible = false;
  int32_t sprite_index = -1;
  float x = 0;
  float y = 0;
  int32_t width = 0;
  int32_t height = 0;
  float image_xscale = 1;
  float image_yscale = 1;
  float image_angle = 0;
  uint32_t image_blend = 0xFFFFFFFF;
  float image_alpha = 1;
  int32_t xo = 0;  // source region in the sprite's frame 0
  int32_t yo = 0;
};

// Bits of CLayerSequenceElement::changed_flags: what scripts changed since
// the sequence instance was last evaluated.
constexpr uint64_t kSequenceChanged_Angle = 0x100;
constexpr uint64_t kSequenceChanged_Position = 0x4000;
constexpr uint64_t kSequenceChanged_Scale = 0x8000;
constexpr uint64_t kSequenceChanged_HeadPosition = 0x1000000000000ull;

struct CLayerSequenceElement : CLayerElement {
  CLayerSequenceElement() { type = LAYER_ELEMENT_SEQUENCE; }
  int32_t seq_id = -1;
  int32_t instance_index = -1;  // its sequence instance, -1 until initialised
  float image_speed = 1;
  int32_t speedType = 0;
  float image_xscale = 1;
  float image_yscale = 1;
  float image_angle = 0;
  uint32_t image_blend = 0xFFFFFFFF;
  float image_alpha = 1;
  float x = 0;
  float y = 0;
  float head_position = 0;
  uint64_t changed_flags = 0;
};

// ---------------------------------------------------------------------------
// Effect descriptions read from the data file.

struct LayerEffectParam {
  char* name = nullptr;  // owned
  // 1 four-byte floats, 2 other four-byte values, 3 bytes, 4 owned texts.
  int32_t type = 0;
  int32_t count = 0;
  void* values = nullptr;  // owned array of `count` items of the type
};

struct LayerEffectInfo {
  char* typeName = nullptr;  // owned
  int32_t paramCount = 0;
  LayerEffectParam* params = nullptr;  // owned array of paramCount
  bool singleLayerOnly = true;

  // A deep copy (room start gives every live layer its own).
  static LayerEffectInfo* Copy(const LayerEffectInfo* source);
  // Frees the description with its names and values.
  static void Free(LayerEffectInfo* info);
};

// ---------------------------------------------------------------------------
// Layers.

class CLayer {
 public:
  int32_t id = -1;
  int32_t depth = 0;
  float xoffset = 0;
  float yoffset = 0;
  float hspeed = 0;
  float vspeed = 0;
  bool visible = true;
  bool destroying = false;   // set while Layer_Destroy runs
  bool autoCreated = false;  // made for a depth; such layers have no name
  const char* name = nullptr;
  bool ownsName = false;  // false for a name inside the data file
  RValue beginScript = {{-1.0}, 0, VALUE_REAL};
  RValue endScript = {{-1.0}, 0, VALUE_REAL};
  bool effectEnabled = true;
  bool effectToBeEnabled = true;
  RValue effect = {{0.0}, 0, VALUE_UNDEFINED};
  LayerEffectInfo* effectInfo = nullptr;
  int32_t shaderID = -1;
  int32_t effectSystem = -1;  // the particle system of the effects drawn on it
  LayerLinkedList<CLayerElement> elements;
  CLayer* next = nullptr;
  CLayer* previous = nullptr;
  Layer_GCProxy* gcProxy = nullptr;

  // Script values (Room_LayerScript.cpp). The begin and end setters refuse a
  // value that is not a script index, script reference or method with the
  // run-time error "%s :: invalid script reference"; false then, and the old
  // value stays.
  bool SetBeginScript(const RValue& value);
  bool SetEndScript(const RValue& value);
  // True for a method, or a non-struct whose int32 value is 0 or more.
  bool HasBeginScript() const;
  bool HasEndScript() const;

  // Saved games (Room_LayerState.cpp): the layer record with its background,
  // tilemap, sprite and tile elements.
  void SaveState(SaveWriter& out) const;
};

// Reads a layer record into the room (by depth, and into its layer map); its
// elements take new ids and stay uninitialised. The layer, also when the
// reader refused the record part way (the room then frees it).
CLayer* Layer_LoadState(CRoom* room, SaveReader& in);

// Stores `value` into one of the layer's three script values (beginScript,
// endScript, effect) with the collector's write barrier, making the layer's
// proxy first when the value is a struct. No validation.
void Layer_StoreScriptValue(CLayer* layer, RValue* field, const RValue& value);
// Stores the layer's effect (no check; layer_set_fx checks it first).
void Layer_SetFX(CLayer* layer, const RValue& value);
// The layer's collector proxy goes with its layer (pool return).
void Layer_DetachGCProxy(CLayer* layer);

// The instance that layer scripts given as script indices run on: made on
// first need, forgotten at room end.
extern CInstance* g_LayerScriptInstance;
CInstance* Layer_EnsureScriptInstance();

// ---------------------------------------------------------------------------
// Id counters, the target room and the forced draw depth.

extern int32_t g_NextElementID;
extern int32_t g_MaxDataLayerID;
extern int32_t g_LastLayerID;
// Room index the layer built-ins act on; -1 the current room. Survives room
// changes.
extern int32_t g_LayerTargetRoom;
extern bool g_ForceDrawDepth;
extern float g_ForcedDrawDepth;

// The room the layer built-ins act on: the current room for -1, else the
// kept copy of a persistent room, else the room definition (the current room
// when there is none).
CRoom* Layer_GetTargetRoom();

// Back to the start state (tests and game restart): counters 0, target room
// -1, forced depth off. The pools are kept.
void Layer_ResetGlobals();

// ---------------------------------------------------------------------------
// Pools.

// Fills every pool with its first batch (the first room chunk read does it).
void Layer_InitPools();
// Frees every pool's records (process exit); records still in rooms must be
// gone by then.
void Layer_FreePools();

// A record of the kind from its pool, with the kind's defaults (elements get
// no id). Defined for CLayer, the eight element kinds and LegacyTileBlock.
template <class T>
T* Layer_Take();
// Resets a record and gives it back to its pool. For elements use
// Layer_RemoveElement, which also releases what the element owns.
template <class T>
void Layer_Give(T* record);
// Free records and the next batch size of a pool (tests and benchmarks).
template <class T>
int32_t Layer_PoolFreeCount();
template <class T>
int32_t Layer_PoolGrowCount();

CLayerParticleElement* Layer_NewParticleSystemElement();
CLayerSequenceElement* Layer_NewSequenceElement();

// ---------------------------------------------------------------------------
// Layers and elements of a room. With a null room lookups give null or -1 and
// changes do nothing, except that the two creators still return a layer,
// placed in no room.

// A named layer (name copied; null leaves it unnamed) inserted after the
// layers of its depth and entered in the layer map.
CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name);
// An unnamed auto-created layer at the depth.
CLayer* Layer_CreateAutoLayer(CRoom* room, int32_t depth);
CLayer* Layer_FindByID(CRoom* room, int32_t layerId);
// First layer in list order whose name equals `name` ignoring case.
CLayer* Layer_FindByName(CRoom* room, const char* name);
// First layer of that depth (only auto-created ones when asked); a layer
// being destroyed is passed over, so nothing new lands on it.
CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool autoCreatedOnly);
// The element with that id, through the room's last-hit cache, then its
// element map (a hit becomes the cache entry); `layerOut` (when given)
// receives its layer.
CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layerOut);
// Id of the layer whose element holds the instance id, -1 when none.
int32_t Layer_GetInstanceLayerID(CRoom* room, int32_t instanceId);

// Links the element into the layer by the order rule (or at the end with
// `append`), sets its layer and enters it in the element map (and, for an
// instance element, in the instance map under inst_id).
void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append);
// Gives the element the next element id, inserts it and, when asked,
// initialises it. The id, or -1 when room, layer or element is missing.
int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool initialise);
// As Layer_AddElement on the first layer of the depth (auto-created ones only
// when `autoCreated`, which also makes one when none exists; -1 otherwise).
int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool initialise,
                                bool autoCreated);
// Moves the layer to a new depth in the sorted list; with `merge` an
// auto-created layer meeting an auto-created layer of that depth merges into
// it (and goes back to its pool).
void Layer_ChangeDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
// Removes one element: maps, shutdown, what it owns, its list; back to the
// pool. With `destroyInstance` an instance element's instance is destroyed
// with its Destroy event.
void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance);
// Finds and removes an element by id; with `destroyEmptyAutoLayer` an
// auto-created layer it leaves empty goes too.
void Layer_DestroyElement(CRoom* room, int32_t elementId, bool destroyEmptyAutoLayer, bool destroyInstance);
// Destroys a layer: its elements (instances destroyed with their Destroy
// events), then the layer itself.
void Layer_Destroy(CRoom* room, int32_t layerId);
// Every element (instances kept) and every layer back to the pools; the maps
// are left without entry arrays.
void Layer_ClearRoom(CRoom* room);

// ---------------------------------------------------------------------------
// Instances on layers.

// Puts the instance on the layer (reusing an unbound element of its id).
void Layer_AddInstance(CRoom* room, CLayer* layer, CInstance* instance);
// The id of the layer whose element holds the instance of this id, or -1.
int32_t Room_GetElementLayerId(CRoom* room, int32_t instanceId);
// Puts an instance that is on no layer on the layer of its layer id, else on
// an auto-created layer of its depth (truncated).
void Layer_PlaceInstance(CRoom* room, CInstance* instance);
// Takes the instance off its layer.
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
void Layer_RemoveInstanceElement(CRoom* room, CLayer* layer, CInstance* instance);
// Follows a change of the instance's depth (g_PendingLayerMoves).
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance);
// Moves the instance's element to the end of its layer's list when the
// instance is deactivated, else to the front.
void Layer_RepositionInstanceElement(CRoom* room, CInstance* instance);
// The layer depth an instance depth goes to: truncated toward zero (NaN 0,
// values outside the 32-bit range clamped).
int32_t LayerDepthOfInstance(float depth);

// ---------------------------------------------------------------------------
// Elements in live rooms.

void Layer_InitElement(CRoom* room, CLayer* layer, CLayerElement* element);
void Layer_InitOldTilemap(CRoom* room, CLayer* layer, CLayerOldTilemapElement* element);
// Room start: every element initialised, every instance put on a layer,
// unbound instance elements removed, deactivated instances' elements last.
void Layer_InitRoomElements(CRoom* room);
void Layer_ShutdownElement(CRoom* room, CLayerElement* element);
// Room end: every element shut down; the layer script instance forgotten.
void Layer_ShutdownRoomElements(CRoom* room);

// Replaces the destination's layers with copies of the source's: ids kept,
// the source's list order, elements in file order (definitions hold them
// reversed), coded tilemaps decoded.
void Layer_CopyRoomLayers(CRoom* destination, const CRoom* source);

// Frame count used for layer animation: 0 for no sprite, the frame count, or
// for a skeletal sprite its first animation's length in frames.
int32_t Layer_GetSpriteFrameCount(int32_t spriteIndex);

// ---------------------------------------------------------------------------
// The layer section of the room chunk (Room_LayerChunk.cpp).

struct GameFileError;
class GameImage;

// Builds the room definition's layers and elements from the list of layer
// entries at `listOffset` (0: none). Every list, count, name, property and
// tile run is checked against the file; a damaged section answers false with
// the reason and byte offset in `error` and leaves the room without layers.
bool Layer_LoadFromChunk(CRoom* room, const GameImage& image, uint64_t listOffset, GameFileError* error);
