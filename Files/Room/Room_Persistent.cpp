// Persistent instances between rooms: collected at room end with the name of
// the layer they were on, placed in the next room at its start (merged into
// an instance of the same id when the room already holds one), dropped when
// the game restarts.
#include "Room/Room_Persistent.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cmath>
#include <limits>

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Physics/Physics_World.h"
#include "Room/Room_Class.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Run/Run_Room.h"

namespace {

int32_t DepthOf(const CInstance* instance) {
  const float d = instance->depth;
  if (std::isnan(d)) return 0;
  if (d >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (d <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(d);
}

// The layer named `name` in the room (case-insensitive), made at the depth
// when there is none; its id.
int32_t LayerForName(CRoom* room, const char* name, int32_t depth) {
  auto same = [name](const std::string& layerName) {
    return std::equal(layerName.begin(), layerName.end(), name, name + std::strlen(name),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                  std::tolower(static_cast<unsigned char>(b)); });
  };
  int32_t maxId = 0;
  for (const RoomLayerInfo& l : room->m_layers) {
    if (same(l.name)) return l.id;
    maxId = std::max(maxId, l.id);
  }
  RoomLayerInfo layer;
  layer.id = maxId + 1;
  layer.type = kLayerType_Instances;
  layer.depth = depth;
  layer.name = name;
  auto at = room->m_layers.begin();
  while (at != room->m_layers.end() && at->depth <= depth) ++at;
  room->m_layers.insert(at, std::move(layer));
  return maxId + 1;
}

// On the layer of its layer id, at that layer's depth.
void PlaceOnLayer(CRoom* room, CInstance* instance, int32_t layerId) {
  instance->m_instFlags &= ~INSTANCE_ON_LAYER;
  instance->layer = layerId;
  Layer_PlaceInstance(room, instance);
  if (const RoomLayerInfo* layer = room->FindLayerByID(layerId)) instance->depth = static_cast<float>(layer->depth);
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
    const RoomLayerInfo* layer = room->FindLayerByID(i->layer);
    Run_CarryInstance(i, layer ? layer->name.c_str() : nullptr);
  }
}

void Instance_PlaceCarried(CRoom* room, CInstance* p, const char* layerName) {
  if (!room || !p) return;
  const int32_t layerId = layerName ? LayerForName(room, layerName, DepthOf(p)) : -1;
  CInstance* same = nullptr;
  for (CInstance* i = room->m_Active.m_pFirst; i && !same; i = i->m_pNext) {
    if (i->id == p->id) same = i;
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
  p->ResetPhysicsBody(room);
  room->m_Active.Prepend(p);
  p->AddToIdMap();
  PlaceOnLayer(room, p, layerId);
  Room_InheritCollisionTarget(p);
}

void Instance_DropCarried(CInstance* instance) {
  if (instance) Release(instance);
}
