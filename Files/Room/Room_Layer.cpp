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
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Create.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Room/Room_Class.h"
#include "Room/Room_LayerPool.h"
#include "Room/Room_Main.h"
#include "Run/Run_Room.h"
#include "Runner/Runner_GameFile.h"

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

LayerPool<CLayer> s_layerPool(32);
LayerPool<CLayerBackgroundElement> s_backgroundPool(32);
LayerPool<CLayerInstanceElement> s_instancePool(256);
LayerPool<CLayerOldTilemapElement> s_oldTilemapPool(32);
LayerPool<CLayerSpriteElement> s_spritePool(64);
LayerPool<CLayerTilemapElement> s_tilemapPool(32);
LayerPool<CLayerParticleElement> s_particlePool(32);
LayerPool<CLayerTileElement> s_tilePool(1024);
LayerPool<CLayerSequenceElement> s_sequencePool(32);
LayerPool<LegacyTileBlock> s_blockPool(32);

template <class T>
LayerPool<T>& PoolOf();
template <>
LayerPool<CLayer>& PoolOf() { return s_layerPool; }
template <>
LayerPool<CLayerBackgroundElement>& PoolOf() { return s_backgroundPool; }
template <>
LayerPool<CLayerInstanceElement>& PoolOf() { return s_instancePool; }
template <>
LayerPool<CLayerOldTilemapElement>& PoolOf() { return s_oldTilemapPool; }
template <>
LayerPool<CLayerSpriteElement>& PoolOf() { return s_spritePool; }
template <>
LayerPool<CLayerTilemapElement>& PoolOf() { return s_tilemapPool; }
template <>
LayerPool<CLayerParticleElement>& PoolOf() { return s_particlePool; }
template <>
LayerPool<CLayerTileElement>& PoolOf() { return s_tilePool; }
template <>
LayerPool<CLayerSequenceElement>& PoolOf() { return s_sequencePool; }
template <>
LayerPool<LegacyTileBlock>& PoolOf() { return s_blockPool; }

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
  return PoolOf<T>().Take();
}

template <class T>
void Layer_Give(T* record) {
  if (!record) return;
  ReleaseOwned(record);
  *record = T{};
  PoolOf<T>().Give(record);
}

template <class T>
int32_t Layer_PoolFreeCount() {
  return PoolOf<T>().FreeCount();
}

template <class T>
int32_t Layer_PoolGrowCount() {
  return PoolOf<T>().GrowCount();
}

#define LAYER_POOL_INSTANTIATE(T)                 \
  template T* Layer_Take<T>();                    \
  template void Layer_Give<T>(T*);                \
  template int32_t Layer_PoolFreeCount<T>();      \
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

void Layer_InitPools() {
  s_layerPool.Fill();
  s_backgroundPool.Fill();
  s_instancePool.Fill();
  s_oldTilemapPool.Fill();
  s_spritePool.Fill();
  s_tilemapPool.Fill();
  s_particlePool.Fill();
  s_tilePool.Fill();
  s_sequencePool.Fill();
  s_blockPool.Fill();
}

void Layer_FreePools() {
  s_layerPool.Clear();
  s_backgroundPool.Clear();
  s_instancePool.Clear();
  s_oldTilemapPool.Clear();
  s_spritePool.Clear();
  s_tilemapPool.Clear();
  s_particlePool.Clear();
  s_tilePool.Clear();
  s_sequencePool.Clear();
  s_blockPool.Clear();
}

CLayerParticleElement* Layer_NewParticleSystemElement() { return Layer_Take<CLayerParticleElement>(); }
CLayerSequenceElement* Layer_NewSequenceElement() { return Layer_Take<CLayerSequenceElement>(); }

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

CLayer* NewLayer(CRoom* room, int32_t depth, bool autoCreated) {
  CLayer* layer = Layer_Take<CLayer>();
  if (!layer) return nullptr;
  layer->id = (g_LastLayerID > g_MaxDataLayerID ? g_LastLayerID : g_MaxDataLayerID) + 1;
  g_LastLayerID = layer->id;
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
