// Instance creation, copies, object changes and destruction.
#include "Object/Object_Create.h"

#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Shared.h"
#include "Code/Code_Variable.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Rollback/Rollback_Frame.h"
#include "Rollback/Rollback_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

int32_t g_LastInstanceID = 0;

namespace {

bool CreateIsInstance(const CInstance* self) { return self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE; }

bool CreateObjectIsManaged(const CInstance* instance) {
  return instance->m_pObject && (instance->m_pObject->m_flags & OBJECT_MANAGED);
}

void CreatePerform(CInstance* instance, int32_t type) { PerformInstanceEvent(instance, instance, type, 0); }

// Steps shared by the three creation cores once the room has made and
// registered the instance.
CInstance* CreateFinish(CInstance* instance, TGObjectBase* sequenceOwner, TGObjectBase* variables) {
  if (!instance) return nullptr;
  if (sequenceOwner) {
    instance->m_instFlags |= INSTANCE_CREATED_BY_SEQUENCE | INSTANCE_IN_SEQUENCE | INSTANCE_SEQUENCE_DRIVEN;
    instance->m_pSequenceInstance = sequenceOwner;
    GC_WriteBarrier(instance, sequenceOwner);
  }
  CreatePerform(instance, EVENT_PRE_CREATE);
  Instance_ApplyCreateVariables(instance, variables);
  CreatePerform(instance, EVENT_CREATE);
  instance->m_instFlags |= INSTANCE_CREATED;
  return instance;
}

bool CreateCheckObject(int32_t objectIndex) {
  if (Object_Exists(objectIndex)) return true;
  Runtime_Error("Creating instance for non-existing object: %d", objectIndex);
  return false;
}

bool CreateCheckChangeObject(int32_t objectIndex) {
  if (Object_Exists(objectIndex)) return true;
  Runtime_Error("Asking to change into non-existing object: %d", objectIndex);
  return false;
}

// The change itself, once the object and the instance are known good.
void CreateChangeObject(CInstance* instance, int32_t objectIndex, bool performEvents) {
  if (performEvents && !(instance->m_instFlags & INSTANCE_DESTROY_RUNNING)) {
    CreatePerform(instance, EVENT_DESTROY);
    CreatePerform(instance, EVENT_CLEANUP);
  }
  instance->ChangeObject(objectIndex);
  if (performEvents) {
    CreatePerform(instance, EVENT_PRE_CREATE);
    CreatePerform(instance, EVENT_CREATE);
  }
}

// A method bound to the variables struct, copied onto the instance, is bound
// to the instance: the instance's slot gets a new method with the same code,
// and the struct's own method is rebound too.
void CreateRebindMethod(CInstance* instance, TGObjectBase* variables, RValue* slot) {
  CScriptRef* method = AsMethod(slot);
  if (!method || RValue_GetObject(&method->m_boundSelf) != variables) return;
  TGObjectBase* self = AsObject(instance);
  RValue made;
  made.flags = 0;
  CScriptRef* rebound = RValue_InitEmptyMethod(&made);
  rebound->CopyTargetFrom(method);
  rebound->m_flags |= method->m_flags & OBJFLAG_CONSTRUCTOR;
  RValue_InitObject(&rebound->m_boundSelf, self);
  GC_WriteBarrier(rebound, self);

  // The slot keeps its attribute word; only the value changes.
  const uint32_t attributes = slot->flags;
  RValue_Free(slot);
  slot->v64 = made.v64;
  slot->kind = made.kind;
  slot->flags = attributes;
  GC_WriteBarrier(self, rebound);

  RValue_Free(&method->m_boundSelf);
  RValue_InitObject(&method->m_boundSelf, self);
  GC_WriteBarrier(method, self);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

CInstance* Command_InstanceCreateDepth(int32_t objectIndex, float x, float y, int32_t depth,
                                       TGObjectBase* sequenceOwner, TGObjectBase* variables) {
  if (!Run_Room) return nullptr;
  if (!CreateCheckObject(objectIndex)) return nullptr;
  return CreateFinish(Room_CreateInstanceAtDepth(Run_Room, x, y, depth, objectIndex), sequenceOwner, variables);
}

CInstance* Command_InstanceCreateLayer(int32_t objectIndex, float x, float y, int32_t layerId,
                                       TGObjectBase* sequenceOwner, TGObjectBase* variables) {
  if (!CreateCheckObject(objectIndex)) return nullptr;
  CLayer* layer = Layer_FindByID(Run_Room, layerId);
  if (!layer) {
    g_pDebugConsole->Output("Specified layer does not exist\n");
    return nullptr;
  }
  return CreateFinish(Room_CreateInstanceOnLayer(Run_Room, x, y, layer, objectIndex), sequenceOwner, variables);
}

CInstance* Command_InstanceCreateLayerByName(int32_t objectIndex, float x, float y, const char* layerName,
                                             TGObjectBase* sequenceOwner, TGObjectBase* variables) {
  if (!CreateCheckObject(objectIndex)) return nullptr;
  CLayer* layer = Layer_FindByName(Run_Room, layerName);
  if (!layer) {
    Runtime_Error("instance_create_layer :: specified layer \"%s\" does not exist", layerName ? layerName : "");
    return nullptr;
  }
  return CreateFinish(Room_CreateInstanceOnLayer(Run_Room, x, y, layer, objectIndex), sequenceOwner, variables);
}

void Instance_ApplyCreateVariables(CInstance* instance, TGObjectBase* variables) {
  if (!instance || !variables || !variables->m_pPropertyMap) return;
  // The ids first: a write may run a setter that reaches the struct's map.
  std::vector<int32_t> ids;
  variables->m_pPropertyMap->ForEach([&ids](PropertyMap::Entry& e) { ids.push_back(e.key); });
  TGObjectBase* self = AsObject(instance);
  for (int32_t id : ids) {
    RValue* value = variables->FindOwnVar(id);
    if (!value) continue;
    if (!Variable_SetOnObject(self, id, ARRAY_INDEX_NO_INDEX, value)) continue;
    if (RValue* slot = self->FindOwnVar(id)) CreateRebindMethod(instance, variables, slot);
  }
}

// ---------------------------------------------------------------------------
// Copies and object changes

CInstance* Command_InstanceCopy(CInstance* self, bool performEvent) {
  if (!Run_Room) return nullptr;
  if (!CreateIsInstance(self)) {
    // A struct has none of the fields a copy reads: nothing is made.
    Runtime_Error("instance_copy : source is not an instance");
    return nullptr;
  }
  const int32_t id = ++g_LastInstanceID;
  auto* copy = new CInstance(self->x, self->y, id, self->object_index, true);
  copy->CopyFrom(self, true);
  copy->id = id;
  // The flags that say which lists hold the source are not true of the copy:
  // the room registers it afresh (active list, layer, collision tree).
  copy->m_instFlags &= ~(INSTANCE_ON_LAYER | INSTANCE_IN_COLLISION_TREE | INSTANCE_ON_DEACTIVATED_LIST |
                         INSTANCE_OBJECT_CHANGE_PENDING);
  Room_AddCopiedInstance(Run_Room, copy);
  if (performEvent) {
    CreatePerform(copy, EVENT_PRE_CREATE);
    CreatePerform(copy, EVENT_CREATE);
    copy->m_instFlags |= INSTANCE_CREATED;
  }
  return copy;
}

void Command_InstanceChange(CInstance* instance, int32_t objectIndex, bool performEvents) {
  if (!CreateCheckChangeObject(objectIndex)) return;
  // Checked before the object index is read: a struct has none.
  if (!CreateIsInstance(instance)) {
    Runtime_Error("not an instance");
    return;
  }
  if (instance->object_index == objectIndex) return;
  CreateChangeObject(instance, objectIndex, performEvents);
}

// ---------------------------------------------------------------------------
// Destruction

void CInstance::DestroyWithEvents() {
  if (!CreateIsInstance(this)) {
    Runtime_Error("not an instance");
    return;
  }
  // A nested destroy of the same instance (from its own Destroy event, say)
  // does nothing: Destroy and Clean Up run once.
  if (m_instFlags & INSTANCE_DESTROY_RUNNING) return;
  m_instFlags |= INSTANCE_DESTROY_RUNNING;
  CreatePerform(this, EVENT_DESTROY);
  CreatePerform(this, EVENT_CLEANUP);
  m_instFlags |= INSTANCE_DESTROYED;
  ++g_DestroyedCount;
  if (m_instFlags & INSTANCE_DEACTIVATED) {
    g_DeactivatedListStale = true;
  } else {
    g_ActiveListStale = true;
  }
}

void CInstance_DestroyWithEvents(CInstance* instance) {
  if (instance) instance->DestroyWithEvents();
}

void DestroyInstances(CInstance* self, CInstance* other, int32_t target, bool executeEvent, bool immediate) {
  InstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    // Self, other or the global object may be a struct: no flag of it is read.
    if (!CreateIsInstance(i)) {
      Runtime_Error("not an instance");
      continue;
    }
    if (CreateObjectIsManaged(i) && g_RollbackGuard != 0) {
      Runtime_Error("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
    }
    if (i->m_instFlags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) continue;
    if (!immediate && (i->m_instFlags & INSTANCE_MANAGED) && Run_IsRollbackActive()) {
      // The rollback session may still roll this frame back: the removal
      // pass finishes the destruction once the frame is confirmed.
      if (!(i->m_instFlags & INSTANCE_PENDING_DESTROY)) {
        i->m_instFlags |= INSTANCE_PENDING_DESTROY;
        ++g_PendingDestroyCount;
        i->m_deferredDestroyFrame = Run_GetRollbackFrame();
        if (executeEvent) {
          i->m_instFlags |= INSTANCE_DEFERRED_DESTROY_EVENT;
        } else {
          i->m_instFlags &= ~INSTANCE_DEFERRED_DESTROY_EVENT;
        }
      }
      continue;
    }
    if (executeEvent) {
      i->DestroyWithEvents();
      continue;
    }
    CreatePerform(i, EVENT_CLEANUP);
    i->m_instFlags |= INSTANCE_DESTROYED;
    ++g_DestroyedCount;
    g_ActiveListStale = true;
  }
}

// ---------------------------------------------------------------------------
// By position

namespace {

// Calls `act` for each active instance of the current room whose mask holds
// the point. The next instance is taken before the current one is handled.
template <class Act>
void CreateForEachAtPoint(float x, float y, Act act) {
  for (CInstance* i = Run_Room->m_Active.m_pFirst; i;) {
    CInstance* next = i->m_pNext;
    if (i->CollisionPoint(x, y, true)) act(i);
    i = next;
  }
}

}  // namespace

void Command_PositionDestroy(float x, float y) {
  if (!Run_Room) return;
  CreateForEachAtPoint(x, y, [](CInstance* i) { i->DestroyWithEvents(); });
}

void Command_PositionChange(float x, float y, int32_t objectIndex, bool performEvents) {
  if (!Run_Room) return;
  if (!CreateCheckChangeObject(objectIndex)) return;
  CreateForEachAtPoint(x, y, [objectIndex, performEvents](CInstance* i) {
    if (i->object_index != objectIndex) CreateChangeObject(i, objectIndex, performEvents);
  });
}
