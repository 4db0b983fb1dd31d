// Persistent instances between rooms: collected at room end with the name of
// the layer they were on, placed in the next room at its start (merged into
// an instance of the same id when the room already holds one), dropped when
// the game restarts.
#include "Room/Room_Persistent.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Class.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"

namespace {

constexpr size_t kCarryInitialCapacity = 10;
constexpr size_t kCarryGrowth = 5;

struct CarriedInstance {
  CInstance* instance;
  bool hasLayer;
  std::string layerName;  // a copy: the layer goes away with the room
};

std::vector<CarriedInstance> s_carried;

int32_t DepthOf(const CInstance* instance) {
  const float d = instance->depth;
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (d <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

// The id of the room's layer named `name` (case-insensitive), made at the
// depth when there is none; -1 without a name or when no layer can be made.
int32_t LayerForName(CRoom* room, const char* name, int32_t depth) {
  if (!name) return -1;
  CLayer* layer = Layer_FindByName(room, name);
  if (!layer) layer = Layer_Create(room, depth, name);
  return layer ? layer->id : -1;
}

// On the layer of its layer id (else the auto-created layer of its depth), at
// that layer's depth.
void PlaceOnLayer(CRoom* room, CInstance* instance, int32_t layerId) {
  instance->m_instFlags &= ~INSTANCE_ON_LAYER;
  instance->layer = layerId;
  Layer_PlaceInstance(room, instance);
  if (const CLayer* layer = Layer_FindByID(room, instance->layer)) instance->depth = static_cast<float>(layer->depth);
  instance->m_instFlags &= ~INSTANCE_IN_COLLISION_TREE;
  instance->m_instFlags |= INSTANCE_SKIP_ROOM_START_CREATE;
}

// The carried instance has no further use: the collector or the delete takes it.
void Release(CInstance* instance) {
  if (g_GCActive) {
    instance->DetachFromRoom();
    GC_RemoveFromRoot(instance);
  } else {
    delete instance;
  }
}

}  // namespace

void Instance_CollectCarried(CRoom* room) {
  if (!room) return;
  for (CInstance* i = room->m_Active.m_pFirst; i; i = i->m_pNext) {
    if (i->m_pPhysicsObject) {
      PhysicsObject_Destroy(i->m_pPhysicsObject);
      PhysicsObject_Free(i->m_pPhysicsObject);
      i->m_pPhysicsObject = nullptr;
    }
    constexpr uint32_t kState = INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PERSISTENT | INSTANCE_PENDING_DESTROY;
    if ((i->m_instFlags & kState) != INSTANCE_PERSISTENT) continue;
    // The name of its layer goes with it; none for an auto-created layer.
    const CLayer* layer = Layer_FindByID(room, i->layer);
    Run_CarryInstance(i, layer && !layer->autoCreated ? layer->name : nullptr);
  }
}

namespace {

// The room's first active instance of each id (a suspended room's are not in
// the id map), kept as the carried ones join at the head of the list.
using FirstOfId = std::unordered_map<int32_t, CInstance*>;

void PlaceCarried(CRoom* room, CInstance* p, const char* layerName, FirstOfId* firstOfId) {
  if (!room || !p) return;
  const int32_t layerId = LayerForName(room, layerName, DepthOf(p));
  CInstance* same = nullptr;
  if (firstOfId) {
    const auto found = firstOfId->find(p->id);
    if (found != firstOfId->end()) same = found->second;
  } else {
    for (CInstance* i = room->m_Active.m_pFirst; i && !same; i = i->m_pNext) {
      if (i->id == p->id) same = i;
    }
  }
  if (same) {
    // A persistent room entered again: its instance takes over the carried state.
    same->depth = p->depth;
    Layer_RemoveInstance(room, same);
    same->CopyFrom(p, true);
    same->ResetPhysicsBody(room);
    PlaceOnLayer(room, same, layerId);
    Release(p);
    return;
  }
  if (p->m_pObject) Object_AddInstance(p->m_pObject, p);
  p->m_instFlags |= INSTANCE_BBOX_DIRTY;
  p->MarkCollisionDirty();
  // An element of the room's own for this id on another layer (a persistent
  // room entered again) goes; one on the target layer takes the instance back.
  if (const CLayerInstanceElement* element = room->m_InstanceElementLookup.Find(p->id)) {
    if (!element->layer || element->layer->id != layerId) Layer_DestroyElement(room, element->id, true, false);
  }
  p->ResetPhysicsBody(room);
  room->m_Active.Prepend(p);
  if (firstOfId) (*firstOfId)[p->id] = p;
  p->AddToIdMap();
  PlaceOnLayer(room, p, layerId);
  Room_InheritCollisionTarget(p);
}

}  // namespace

void Instance_PlaceCarried(CRoom* room, CInstance* p, const char* layerName) {
  PlaceCarried(room, p, layerName, nullptr);
}

void Instance_PlaceAllCarried(CRoom* room) {
  if (!room || s_carried.empty()) return;
  // One walk of the room's list, not one a carried instance: a room change
  // with many persistent instances stays linear.
  FirstOfId firstOfId;
  firstOfId.reserve(size_t(room->m_Active.m_count) + s_carried.size());
  for (CInstance* i = room->m_Active.m_pFirst; i; i = i->m_pNext) firstOfId.emplace(i->id, i);
  for (const CarriedInstance& c : s_carried) {
    PlaceCarried(room, c.instance, c.hasLayer ? c.layerName.c_str() : nullptr, &firstOfId);
  }
}

void Instance_DropCarried(CInstance* instance) {
  if (instance) Release(instance);
}

// ---------------------------------------------------------------------------
// The carry lists.

void Run_CarryInstance(CInstance* instance, const char* layerName) {
  if (!instance) return;
  // Grows by five at first, then by half: a fixed step made a room change
  // with many persistent instances cost the square of their number.
  if (s_carried.size() == s_carried.capacity()) {
    s_carried.reserve(s_carried.size() + std::max(kCarryGrowth, s_carried.size() / 2));
  }
  s_carried.push_back(CarriedInstance{instance, layerName != nullptr, layerName ? layerName : ""});
}
int32_t Run_GetCarriedCount() { return static_cast<int32_t>(s_carried.size()); }
CInstance* Run_GetCarriedInstance(int32_t i) {
  return i >= 0 && i < Run_GetCarriedCount() ? s_carried[static_cast<size_t>(i)].instance : nullptr;
}
const char* Run_GetCarriedLayerName(int32_t i) {
  if (i < 0 || i >= Run_GetCarriedCount()) return nullptr;
  const CarriedInstance& c = s_carried[static_cast<size_t>(i)];
  return c.hasLayer ? c.layerName.c_str() : nullptr;
}
int32_t Run_GetCarryCapacity() { return static_cast<int32_t>(s_carried.capacity()); }
void Run_ResetCarryLists() {
  s_carried.clear();
  s_carried.shrink_to_fit();
  s_carried.reserve(kCarryInitialCapacity);
}
void Run_ForgetCarriedInstances() { s_carried.clear(); }
void Run_FreeCarryLists() {
  s_carried.clear();
  s_carried.shrink_to_fit();
}
void Run_DropCarriedInstances() {
  for (const CarriedInstance& c : s_carried) Instance_DropCarried(c.instance);
  s_carried.clear();
}
