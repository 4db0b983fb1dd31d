// The layer core: the id counters and the target room, the record pools, and
// the operations on a room's layers and elements (create, find, insert, add,
// move, remove, destroy, clear), with the room's id maps and its sequence
// element and effect layer lists.
//
// Sections: globals and target room; pools; room lists (CRoom); finding;
// layers; elements; removal and destruction; tilemap resize.
//
// Scripts can run in the middle of a removal (a sequence element's clean-up
// event, an instance's Destroy event) and may remove or destroy anything of
// the same room. So a removal takes the element out of its list and the maps
// before any script can run, and every walk that removes re-reads its list
// head, or looks its layer up again by id, after each removal: it never
// follows a record that a script sent back to its pool.
#include "Room/Room_Layer.h"

#include <cstring>

#include "Base/Base_UTF8.h"
#include "DataFile/DataFile_GameFile.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Create.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Room/Room_Class.h"
#include "Room/Room_LayerPool.h"
#include "Room/Room_Main.h"
#include "Room/Room_Tiles.h"
#include "Room/Room_Current.h"

// ---------------------------------------------------------------------------
// Globals and target room

int32_t g_NextElementID = 0;
int32_t g_MaxDataLayerID = 0;
int32_t g_LastLayerID = 0;
int32_t g_LayerTargetRoom = -1;
bool g_ForceDrawDepth = false;
float g_ForcedDrawDepth = 0;

void Layer_ResetGlobals() {
  g_NextElementID = 0;
  g_MaxDataLayerID = 0;
  g_LastLayerID = 0;
  g_LayerTargetRoom = -1;
  g_ForceDrawDepth = false;
  g_ForcedDrawDepth = 0;
}

CRoom* Layer_GetTargetRoom() {
  if (g_LayerTargetRoom == -1) return g_CurrentRoom;
  if (CRoom* live = Room_GetLive(g_LayerTargetRoom); live && live->m_persistent) return live;
  CRoom* definition = Room_Get(g_LayerTargetRoom);
  return definition ? definition : g_CurrentRoom;
}

// ---------------------------------------------------------------------------
// Pools

namespace {

// The first batch of each pool, which is also its first refill.
template <class T>
constexpr int32_t kFirstPoolSize = 32;
template <>
constexpr int32_t kFirstPoolSize<CLayerInstanceElement> = 256;
template <>
constexpr int32_t kFirstPoolSize<CLayerSpriteElement> = 64;
template <>
constexpr int32_t kFirstPoolSize<CLayerTileElement> = 1024;

template <class T>
constinit LayerPool<T> s_pool(kFirstPoolSize<T>);

template <class... T>
struct PoolSet {
  static void Fill() { (s_pool<T>.Fill(), ...); }
  static void Clear() { (s_pool<T>.Clear(), ...); }
};
using AllPools = PoolSet<CLayer, CLayerBackgroundElement, CLayerInstanceElement, CLayerOldTilemapElement,
                         CLayerSpriteElement, CLayerTilemapElement, CLayerParticleElement, CLayerTileElement,
                         CLayerSequenceElement, LegacyTileBlock>;

// What a record owns goes before the record is reset, whoever gives it back.
void ReleaseOwned(CLayer* layer) {
  if (layer->ownsName && layer->name) MemFree(const_cast<char*>(layer->name));
  if (layer->effectInfo) LayerEffectInfo::Free(layer->effectInfo);
  if (layer->gcProxy) Layer_DetachGCProxy(layer);
  RValue_Free(&layer->beginScript);
  RValue_Free(&layer->endScript);
  RValue_Free(&layer->effect);
}
void ReleaseOwned(CLayerBackgroundElement* element) {
  if (element->props) MemFree(element->props);
}
void ReleaseOwned(CLayerOldTilemapElement* element) {
  // An owned stored tile list is one block: the pointers and the tiles they
  // point at.
  if (element->ownsStoredTiles && element->storedTiles) MemFree(const_cast<uint32_t**>(element->storedTiles));
  while (LegacyTileBlock* block = element->blocks.first) {
    element->blocks.Unlink(block);
    Layer_Give(block);
  }
}
void ReleaseOwned(CLayerTilemapElement* element) {
  if (element->tiles && !WAD_Contains(element->tiles)) MemFree(element->tiles);
}
void ReleaseOwned(void*) {}

}  // namespace

template <class T>
T* Layer_Take() {
  return s_pool<T>.Take();
}

template <class T>
void Layer_Give(T* record) {
  if (!record) return;
  ReleaseOwned(record);
  *record = T{};
  s_pool<T>.Give(record);
}

template <class T>
int32_t Layer_PoolFreeCount() {
  return s_pool<T>.FreeCount();
}

template <class T>
int32_t Layer_PoolGrowCount() {
  return s_pool<T>.GrowCount();
}

#define LAYER_POOL_INSTANTIATE(T)            \
  template T* Layer_Take<T>();               \
  template void Layer_Give<T>(T*);           \
  template int32_t Layer_PoolFreeCount<T>(); \
  template int32_t Layer_PoolGrowCount<T>();
LAYER_POOL_INSTANTIATE(CLayer)
LAYER_POOL_INSTANTIATE(CLayerBackgroundElement)
LAYER_POOL_INSTANTIATE(CLayerInstanceElement)
LAYER_POOL_INSTANTIATE(CLayerOldTilemapElement)
LAYER_POOL_INSTANTIATE(CLayerSpriteElement)
LAYER_POOL_INSTANTIATE(CLayerTilemapElement)
LAYER_POOL_INSTANTIATE(CLayerParticleElement)
LAYER_POOL_INSTANTIATE(CLayerTileElement)
LAYER_POOL_INSTANTIATE(CLayerSequenceElement)
LAYER_POOL_INSTANTIATE(LegacyTileBlock)
#undef LAYER_POOL_INSTANTIATE

void Layer_InitPools() { AllPools::Fill(); }

void Layer_FreePools() { AllPools::Clear(); }

CLayerParticleElement* Layer_NewParticleSystemElement() { return Layer_Take<CLayerParticleElement>(); }
CLayerSequenceElement* Layer_NewSequenceElement() { return Layer_Take<CLayerSequenceElement>(); }

namespace {

// Gives an element back to the pool of its kind.
void GiveElement(CLayerElement* element) {
  switch (element->type) {
    case LAYER_ELEMENT_BACKGROUND: Layer_Give(static_cast<CLayerBackgroundElement*>(element)); break;
    case LAYER_ELEMENT_INSTANCE: Layer_Give(static_cast<CLayerInstanceElement*>(element)); break;
    case LAYER_ELEMENT_OLD_TILEMAP: Layer_Give(static_cast<CLayerOldTilemapElement*>(element)); break;
    case LAYER_ELEMENT_SPRITE: Layer_Give(static_cast<CLayerSpriteElement*>(element)); break;
    case LAYER_ELEMENT_TILEMAP: Layer_Give(static_cast<CLayerTilemapElement*>(element)); break;
    case LAYER_ELEMENT_PARTICLE: Layer_Give(static_cast<CLayerParticleElement*>(element)); break;
    case LAYER_ELEMENT_TILE: Layer_Give(static_cast<CLayerTileElement*>(element)); break;
    case LAYER_ELEMENT_SEQUENCE: Layer_Give(static_cast<CLayerSequenceElement*>(element)); break;
    default: break;  // not a pooled record: left alone
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Room lists (CRoom)

namespace {

// Removes the first `id` by moving the last item into its place.
void RemoveSwapLast(std::vector<int32_t>& ids, int32_t id) {
  for (size_t k = 0; k < ids.size(); ++k) {
    if (ids[k] == id) {
      ids[k] = ids.back();
      ids.pop_back();
      return;
    }
  }
}

}  // namespace

void CRoom::AddSequenceElement(int32_t elementId) { m_SeqElements.push_back(elementId); }

void CRoom::RemoveSequenceElement(int32_t elementId) { RemoveSwapLast(m_SeqElements, elementId); }

void CRoom::AddEffectLayer(int32_t layerId) {
  for (int32_t id : m_EffectLayerIDs) {
    if (id == layerId) return;
  }
  m_EffectLayerIDs.push_back(layerId);
}

void CRoom::RemoveEffectLayer(int32_t layerId) { RemoveSwapLast(m_EffectLayerIDs, layerId); }

// ---------------------------------------------------------------------------
// Finding

CLayer* Layer_FindByID(CRoom* room, int32_t layerId) {
  return room ? room->m_LayerLookup.Find(layerId) : nullptr;
}

CLayer* Layer_FindByName(CRoom* room, const char* name) {
  if (!room || !name) return nullptr;
  for (CLayer* layer = room->m_Layers.first; layer; layer = layer->next) {
    if (layer->name && UTF8_CompareNoCase(layer->name, name) == 0) return layer;
  }
  return nullptr;
}

CLayer* Layer_FindAtDepth(CRoom* room, int32_t depth, bool autoCreatedOnly) {
  if (!room) return nullptr;
  for (CLayer* layer = room->m_Layers.first; layer && layer->depth <= depth; layer = layer->next) {
    // A layer being destroyed takes nothing new: whatever a Destroy event
    // puts at its depth would be removed with it.
    if (layer->depth == depth && !layer->destroying && (!autoCreatedOnly || layer->autoCreated)) return layer;
  }
  return nullptr;
}

CLayerElement* Layer_FindElement(CRoom* room, int32_t elementId, CLayer** layerOut) {
  if (layerOut) *layerOut = nullptr;
  if (!room) return nullptr;
  CLayerElement* element = room->m_pLastElementLookedUp;
  if (!element || element->id != elementId) {
    element = room->m_ElementLookup.Find(elementId);
    if (!element) return nullptr;
    room->m_pLastElementLookedUp = element;
  }
  if (layerOut) *layerOut = element->layer;
  return element;
}

// ---------------------------------------------------------------------------
// Layers

namespace {

// The id of a layer made now: one past every id given so far. Once that
// passes the largest id (a game that made two thousand million layers, or
// loaded a save whose layer had the largest id) the lowest id no layer of the
// room has: the room's layers are all the id must differ from.
int32_t NewLayerId(CRoom* room) {
  const int64_t next = int64_t(g_LastLayerID > g_MaxDataLayerID ? g_LastLayerID : g_MaxDataLayerID) + 1;
  if (next <= INT32_MAX) {
    g_LastLayerID = static_cast<int32_t>(next);
    return g_LastLayerID;
  }
  int32_t id = 0;
  while (room && room->m_LayerLookup.Find(id)) ++id;
  return id;
}

CLayer* NewLayer(CRoom* room, int32_t depth, bool autoCreated) {
  CLayer* layer = Layer_Take<CLayer>();
  if (!layer) return nullptr;
  layer->id = NewLayerId(room);
  layer->depth = depth;
  layer->autoCreated = autoCreated;
  if (!room) return layer;
  // After every layer of the same depth.
  CLayer* at = room->m_Layers.first;
  while (at && at->depth <= depth) at = at->next;
  room->m_Layers.InsertBefore(at, layer);
  room->m_LayerLookup.Insert(layer->id, layer);
  return layer;
}

// True while the layer is still the room's layer of that id (a script may
// have destroyed it, sending the record back to the pool).
bool LayerIsInRoom(CRoom* room, CLayer* layer, int32_t layerId) {
  return room->m_LayerLookup.Find(layerId) == layer;
}

// Takes a layer out of the room (list, map, effect list) and back to the pool.
void ReturnLayer(CRoom* room, CLayer* layer) {
  room->m_Layers.Unlink(layer);
  room->m_LayerLookup.Remove(layer->id);
  room->RemoveEffectLayer(layer->id);
  Layer_Give(layer);
}

}  // namespace

CLayer* Layer_Create(CRoom* room, int32_t depth, const char* name) {
  CLayer* layer = NewLayer(room, depth, false);
  if (layer && name) {
    const size_t n = std::strlen(name) + 1;
    if (auto* copy = static_cast<char*>(MemAllocNoClear(n))) {
      std::memcpy(copy, name, n);
      layer->name = copy;
      layer->ownsName = true;
    }
  }
  return layer;
}

CLayer* Layer_CreateAutoLayer(CRoom* room, int32_t depth) { return NewLayer(room, depth, true); }

// ---------------------------------------------------------------------------
// Elements

namespace {

bool IsInstanceElement(const CLayerElement* element) { return element->type == LAYER_ELEMENT_INSTANCE; }

CInstance* InstanceOf(const CLayerElement* element) {
  return static_cast<const CLayerInstanceElement*>(element)->instance;
}

// An instance element whose instance is deactivated (flag).
bool HoldsDeactivated(const CLayerElement* element) {
  if (!IsInstanceElement(element)) return false;
  const CInstance* instance = InstanceOf(element);
  return instance && (instance->m_instFlags & INSTANCE_DEACTIVATED);
}

}  // namespace

void Layer_InsertElement(CRoom* room, CLayer* layer, CLayerElement* element, bool append) {
  if (!room || !layer || !element) return;
  LayerLinkedList<CLayerElement>& list = layer->elements;
  if (append) {
    list.Append(element);
  } else if (IsInstanceElement(element)) {
    list.Prepend(element);
  } else {
    // After the leading instance elements of active (or unbound) instances.
    CLayerElement* after = nullptr;
    for (CLayerElement* e = list.first; e && IsInstanceElement(e) && !HoldsDeactivated(e); e = e->next) after = e;
    list.InsertAfter(after, element);
  }
  element->layer = layer;
  room->m_ElementLookup.Insert(element->id, element);
  if (IsInstanceElement(element)) {
    auto* instanceElement = static_cast<CLayerInstanceElement*>(element);
    room->m_InstanceElementLookup.Insert(instanceElement->inst_id, instanceElement);
  }
}

int32_t Layer_AddElement(CRoom* room, CLayer* layer, CLayerElement* element, bool initialise) {
  if (!room || !layer || !element) return -1;
  element->id = g_NextElementID++;
  Layer_InsertElement(room, layer, element, false);
  if (initialise) Layer_InitElement(room, layer, element);
  return element->id;
}

int32_t Layer_AddElementAtDepth(CRoom* room, int32_t depth, CLayerElement* element, bool initialise,
                                bool autoCreated) {
  if (!room || !element) return -1;
  CLayer* layer = Layer_FindAtDepth(room, depth, autoCreated);
  if (!layer && autoCreated) layer = Layer_CreateAutoLayer(room, depth);
  if (!layer) return -1;
  return Layer_AddElement(room, layer, element, initialise);
}

// ---------------------------------------------------------------------------
// Depth changes

namespace {

// An instance element whose instance sits on the room's deactivated list.
bool HoldsListedDeactivated(const CLayerElement* element) {
  if (!IsInstanceElement(element)) return false;
  const CInstance* instance = InstanceOf(element);
  return instance && (instance->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST);
}

// Moves every element of `from` into `into`, keeping the order rule, and
// sends the emptied layer back to the pool. No script runs.
void MergeInto(CRoom* room, CLayer* from, CLayer* into) {
  LayerLinkedList<CLayerElement>& target = into->elements;
  // The target's first deactivated instance element: deactivated ones of
  // `from` go in front of it (at the end when there is none).
  CLayerElement* firstDeactivated = target.first;
  while (firstDeactivated && !HoldsListedDeactivated(firstDeactivated)) firstDeactivated = firstDeactivated->next;
  // `from`'s leading active instance elements go to the front in order.
  CLayerElement* anchor = nullptr;
  while (CLayerElement* e = from->elements.first) {
    if (!IsInstanceElement(e) || HoldsListedDeactivated(e)) break;
    from->elements.Unlink(e);
    target.InsertAfter(anchor, e);
    anchor = e;
  }
  // The rest of the target's leading active instance elements.
  for (CLayerElement* e = anchor ? anchor->next : target.first; e && IsInstanceElement(e) && !HoldsListedDeactivated(e);
       e = e->next) {
    anchor = e;
  }
  while (CLayerElement* e = from->elements.first) {
    from->elements.Unlink(e);
    if (HoldsListedDeactivated(e)) {
      target.InsertBefore(firstDeactivated, e);
    } else {
      target.InsertAfter(anchor, e);
      anchor = e;
    }
  }
  for (CLayerElement* e = target.first; e; e = e->next) {
    if (e->layer != from) continue;
    e->layer = into;
    if (IsInstanceElement(e)) {
      if (CInstance* instance = InstanceOf(e)) instance->layer = into->id;
    }
  }
  ReturnLayer(room, from);
}

}  // namespace

void Layer_ChangeDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge) {
  if (!room || !layer || layer->depth == depth) return;
  const bool inRoom = LayerIsInRoom(room, layer, layer->id);
  const int32_t old = layer->depth;
  layer->depth = depth;
  if (!inRoom) return;  // a layer of no room (or another room) has no place to move to
  // A layer being destroyed neither merges nor takes a merge: its elements
  // are on their way out.
  const bool merging = merge && layer->autoCreated && !layer->destroying;
  auto mergeTarget = [&](CLayer* r) {
    return merging && r->depth == depth && r->autoCreated && !r->destroying;
  };
  LayerLinkedList<CLayer>& list = room->m_Layers;
  if (depth < old) {
    // Backwards to the first layer of a smaller depth: in front of the
    // layers that already have this depth.
    CLayer* r = layer->previous;
    for (; r && r->depth >= depth; r = r->previous) {
      if (mergeTarget(r)) {
        MergeInto(room, layer, r);
        return;
      }
    }
    if (layer->previous == r) return;
    list.Unlink(layer);
    list.InsertAfter(r, layer);
  } else {
    // Forwards to the first layer of a greater depth: after them.
    CLayer* r = layer->next;
    for (; r && r->depth <= depth; r = r->next) {
      if (mergeTarget(r)) {
        MergeInto(room, layer, r);
        return;
      }
    }
    if (layer->next == r) return;
    list.Unlink(layer);
    list.InsertBefore(r, layer);
  }
}

// ---------------------------------------------------------------------------
// Removal and destruction

void Layer_RemoveElement(CRoom* room, CLayer* layer, CLayerElement* element, bool destroyInstance) {
  // The element must be on this layer's list: anything else (a pooled
  // record, an element of another layer) would corrupt the lists.
  if (!room || !layer || !element || element->layer != layer) return;
  // Out of the maps and the list before anything can run a script.
  if (room->m_ElementLookup.Find(element->id) == element) room->m_ElementLookup.Remove(element->id);
  if (room->m_pLastElementLookedUp == element) room->m_pLastElementLookedUp = nullptr;
  layer->elements.Unlink(element);
  element->layer = nullptr;

  int32_t instanceId = -1;
  bool bound = false;     // the element holds the live instance of its id
  CInstance* held = nullptr;  // ... and is the one the instance map names
  if (IsInstanceElement(element)) {
    auto* ie = static_cast<CLayerInstanceElement*>(element);
    instanceId = ie->inst_id;
    // The pointer is trusted only while the id still names that instance.
    bound = ie->instance && Instance_FindById(instanceId) == ie->instance;
    if (room->m_InstanceElementLookup.Find(instanceId) == ie) {
      room->m_InstanceElementLookup.Remove(instanceId);
      if (bound) held = ie->instance;
    }
  }
  // May run scripts (a sequence's clean-up event); the element is out of
  // their reach.
  Layer_ShutdownElement(room, element);
  if (held) {
    held->m_instFlags &= ~INSTANCE_ON_LAYER;
    held->layer = -1;
  }
  // Owned parts (background props, tile lists, cells) go with the reset.
  GiveElement(element);
  // Only an instance the element holds: an unbound element (a room
  // definition's, say) must not take the current room's instance of the
  // same id with it. Destroy and Clean Up run here and may remove anything;
  // nothing of the element or its layer is read afterwards.
  if (destroyInstance && bound) {
    if (CInstance* instance = Instance_FindById(instanceId)) DestroyInstances(instance, instance, TARGET_SELF, true, false);
  }
}

void Layer_DestroyElement(CRoom* room, int32_t elementId, bool destroyEmptyAutoLayer, bool destroyInstance) {
  CLayer* layer = nullptr;
  CLayerElement* element = Layer_FindElement(room, elementId, &layer);
  if (!element || !layer) return;
  const int32_t layerId = layer->id;
  Layer_RemoveElement(room, layer, element, destroyInstance);
  if (!destroyEmptyAutoLayer) return;
  // Looked up again: a Destroy event may have taken the layer away.
  CLayer* after = Layer_FindByID(room, layerId);
  if (after && after->autoCreated && after->elements.count == 0) Layer_Destroy(room, layerId);
}

void Layer_Destroy(CRoom* room, int32_t layerId) {
  CLayer* layer = Layer_FindByID(room, layerId);
  if (!layer || layer->destroying) return;
  layer->destroying = true;
  // Each removal may run Destroy events that remove further elements of
  // this layer; the head is read again every time, and the layer itself is
  // checked to be still the room's.
  while (CLayerElement* element = layer->elements.first) {
    Layer_RemoveElement(room, layer, element, true);
    if (!LayerIsInRoom(room, layer, layerId)) return;
  }
  ReturnLayer(room, layer);
}

void Layer_ClearRoom(CRoom* room) {
  if (!room) return;
  while (CLayer* layer = room->m_Layers.first) {
    const int32_t layerId = layer->id;
    // Clean-up events may take the layer away (or give its record to a new
    // layer, which has a new id): the walk goes on from the list's head.
    auto stillFirst = [room, layer, layerId] { return room->m_Layers.first == layer && layer->id == layerId; };
    // Keeps Layer_Destroy and merges away while clean-up events run.
    layer->destroying = true;
    while (CLayerElement* element = layer->elements.first) {
      Layer_RemoveElement(room, layer, element, false);
      if (!stillFirst()) break;
    }
    if (!stillFirst()) continue;
    if (LayerIsInRoom(room, layer, layerId)) {
      ReturnLayer(room, layer);
    } else {
      // Listed but in no map: unlinked all the same, so the walk moves on.
      room->m_Layers.Unlink(layer);
      Layer_Give(layer);
    }
  }
  room->m_pLastElementLookedUp = nullptr;
  room->m_SeqElements.clear();
  // The maps' tables go; the next insert makes a fresh one at capacity 8.
  room->m_LayerLookup.Destroy();
  room->m_ElementLookup.Destroy();
  room->m_InstanceElementLookup.Destroy();
  room->m_LayerLookup.m_capacity = kRoomIdMapCapacity;
  room->m_ElementLookup.m_capacity = kRoomIdMapCapacity;
  room->m_InstanceElementLookup.m_capacity = kRoomIdMapCapacity;
}

// ---------------------------------------------------------------------------
// Tilemap resize

void CLayerTilemapElement::Resize(int32_t w, int32_t h) {
  if (w == width && h == height) return;
  if (w < 2) w = 1;
  if (h < 2) h = 1;
  // A definition's cells are still coded in the data file: decoded first,
  // so the overlap keeps them and the tilemap has one source of cells.
  if (!tiles && coded && width > 0 && height > 0) {
    auto* decoded = static_cast<uint32_t*>(
        MemAlloc(sizeof(uint32_t) * static_cast<size_t>(width) * static_cast<size_t>(height)));
    if (!decoded) return;
    Layer_DecodeTileData(coded, static_cast<size_t>(codedSize), width, height, decoded);
    tiles = decoded;
  }
  coded = nullptr;
  codedSize = 0;
  auto* cells = static_cast<uint32_t*>(MemAlloc(sizeof(uint32_t) * static_cast<size_t>(w) * static_cast<size_t>(h)));
  if (!cells) return;  // no memory: the tilemap stays as it was
  const int32_t rows = h < height ? h : height;
  const int32_t columns = w < width ? w : width;
  if (tiles) {
    for (int32_t y = 0; y < rows; ++y) {
      std::memcpy(cells + static_cast<size_t>(y) * static_cast<size_t>(w),
                  tiles + static_cast<size_t>(y) * static_cast<size_t>(width), sizeof(uint32_t) * static_cast<size_t>(columns));
    }
    if (!WAD_Contains(tiles)) MemFree(tiles);
  }
  tiles = cells;
  width = w;
  height = h;
}
