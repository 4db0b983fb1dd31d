// Activation and deactivation: the cached instance lists and the cores of
// the instance_(de)activate_* built-ins.
#include "Object/Object_Activation.h"

#include <algorithm>
#include <vector>

#include "Base/Base_EngineServices.h"
#include "Code/Code_Object.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Object/Object_Pending.h"
#include "Object/Object_Query.h"
#include "Base/Base_ProfilerScope.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Driver.h"
#include "Sprite/Sprite_Class.h"

namespace {

constexpr int32_t kCachedInstanceListCapacity = 32;
// Destroyed or pending destroy: such an instance is never activated again.
constexpr uint32_t kActivationGone = INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY;

bool IsActivatable(CInstance* i) { return i && Instance_KindOf(i) == OBJECT_KIND_INSTANCE; }

// Deactivated, and neither destroyed nor pending destroy.
bool IsDormant(const CInstance* i) { return (i->m_instFlags & INSTANCE_NOT_ALIVE) == INSTANCE_DEACTIVATED; }

// One cached list with the room it was built from: a list built in another
// room names instances that may be gone.
struct CachedList {
  PtrList<CInstance> list{kCachedInstanceListCapacity};
  const CRoom* room = nullptr;
};

CachedList& ActiveCache() {
  static CachedList s_cache;
  return s_cache;
}

CachedList& DeactivatedCache() {
  static CachedList s_cache;
  return s_cache;
}

// Steps 2 to 4 of both cached lists: `select` walks the room and gives each
// selected instance to the callback.
template <class Select>
const PtrList<CInstance>& GetCachedList(CachedList& cache, bool* stale, InstanceListAction action, void* context,
                                        Select select) {
  if (!action && !*stale && cache.room == Run_Room) return cache.list;
  *stale = false;
  cache.list.Clear();
  cache.room = Run_Room;
  if (Run_Room) {
    select(Run_Room, [&](CInstance* i) {
      if (action) {
        action(i, context);
      } else {
        cache.list.Append(i);
      }
    });
  }
  // The walk gave the instances to the action, not to the list: the next
  // use without one must build it.
  if (action) *stale = true;
  return cache.list;
}

// The region of the region built-ins.
struct Region {
  float left, top, right, bottom;
  bool inside;
};

Region MakeRegion(float left, float top, float width, float height, bool inside) {
  return Region{left, top, left + width, top + height, inside};
}

// With inside, the instances that overlap the region (touching counts);
// without, those wholly outside it. `pointWithoutMask`: an instance with
// neither a sprite nor a mask is tested by its position.
bool RegionSelects(const Region& r, CInstance* i, bool pointWithoutMask) {
  bool outside;
  if (pointWithoutMask && !Sprite_Exists(i->sprite_index) && !Sprite_Exists(i->mask_index)) {
    outside = i->y > r.bottom || r.top > i->y || i->x > r.right || r.left > i->x;
  } else {
    // Recomputes a dirty box (and updates the tree) before the fields are read.
    i->GetBBoxLeft();
    outside = i->bbox_top > r.bottom || r.top > i->bbox_bottom || i->bbox_left > r.right || r.left > i->bbox_right;
  }
  return outside != r.inside;
}

// Activation changes of one call, queued for the room without searching the
// whole queue for each instance (as CInstance::Activate and Deactivate do):
// within a call an instance is queued at most once, because once changed it
// no longer qualifies, so only the entries queued before the call can repeat
// it, and those are looked up in a sorted copy.
class ActivationBatch {
 public:
  ActivationBatch() : m_queued(g_PendingActivationList.begin(), g_PendingActivationList.end()) {
    std::sort(m_queued.begin(), m_queued.end());
  }
  void Queue(CInstance* i) {
    if (!std::binary_search(m_queued.begin(), m_queued.end(), i)) g_PendingActivationList.Append(i);
  }
  // CInstance::Activate and CInstance::Deactivate through the batch.
  void Activate(CInstance* i) {
    if (i->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST) Queue(i);
    i->SetDeactivated(false);
  }
  void Deactivate(CInstance* i) {
    if (!(i->m_instFlags & INSTANCE_ON_DEACTIVATED_LIST)) Queue(i);
    i->SetDeactivated(true);
  }

 private:
  std::vector<CInstance*> m_queued;
};

// notme: self, when it is an instance still in the game, is active again.
void KeepSelfActive(CInstance* self) {
  if (IsActivatable(self) && !(self->m_instFlags & kActivationGone) && (self->m_instFlags & INSTANCE_DEACTIVATED)) {
    self->Activate();
  }
}

}  // namespace

// ===========================================================================
// Cached lists

const PtrList<CInstance>& Instance_GetActiveList(InstanceListAction action, void* context) {
  return GetCachedList(ActiveCache(), &g_ActiveListStale, action, context, [](CRoom* room, auto&& take) {
    for (CInstance* i = room->m_Active.m_pFirst; i; i = i->m_pNext) {
      if (i->IsAlive()) take(i);
    }
    if (g_PendingActivationList.Count() == 0) return;
    for (CInstance* i = room->m_Deactive.m_pFirst; i; i = i->m_pNext) {
      if (i->IsAlive()) take(i);
    }
  });
}

const PtrList<CInstance>& Instance_GetDeactivatedList(InstanceListAction action, void* context) {
  return GetCachedList(DeactivatedCache(), &g_DeactivatedListStale, action, context, [](CRoom* room, auto&& take) {
    if (g_PendingActivationList.Count() != 0) {
      for (CInstance* i = room->m_Active.m_pFirst; i; i = i->m_pNext) {
        if (IsDormant(i)) take(i);
      }
    }
    for (CInstance* i = room->m_Deactive.m_pFirst; i; i = i->m_pNext) {
      if (IsDormant(i)) take(i);
    }
  });
}

// ===========================================================================
// Deactivation

void Instance_DeactivateAll(CInstance* self, bool notme) {
  // Making an instance does not mark the list stale, so a list kept from
  // before would miss the instances made since: build it afresh.
  g_ActiveListStale = true;
  const PtrList<CInstance>& active = Instance_GetActiveList();
  ActivationBatch batch;
  for (CInstance* i : active) {
    if (i->IsAlive()) batch.Deactivate(i);
  }
  if (notme) KeepSelfActive(self);
}

void Instance_DeactivateObject(CInstance* self, CInstance* other, int32_t target) {
  InstanceIterator it;
  InstanceIterator_Init(&it, target, self, other, false);
  ActivationBatch batch;
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    if (IsActivatable(i) && i->IsAlive()) batch.Deactivate(i);
  }
}

void Instance_DeactivateRegion(CInstance* self, float left, float top, float width, float height, bool inside,
                               bool notme) {
  const Region region = MakeRegion(left, top, width, height, inside);
  g_ActiveListStale = true;
  if (Run_Room) {
    ActivationBatch batch;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) {
      if (i->IsAlive() && RegionSelects(region, i, false)) batch.Deactivate(i);
    }
    // Instances activated this phase still sit on the deactivated list.
    if (g_PendingActivationList.Count() != 0) {
      for (CInstance* i = Run_Room->m_Deactive.m_pFirst; i; i = i->m_pNext) {
        if (i->IsAlive() && RegionSelects(region, i, false)) batch.Deactivate(i);
      }
    }
  }
  if (notme) KeepSelfActive(self);
}

// ===========================================================================
// Activation

void Instance_ActivateAll() {
  // Every instance is queued, wherever it sits (an instance deactivated this
  // phase is queued already).
  const PtrList<CInstance>& dormant = Instance_GetDeactivatedList();
  ActivationBatch batch;
  for (CInstance* i : dormant) {
    if (!IsDormant(i)) continue;
    batch.Queue(i);
    i->SetDeactivated(false);
  }
}

void Instance_ActivateObject(CInstance* self, CInstance* other, int32_t target) {
  auto activateOne = [](CInstance* i) {
    if (IsActivatable(i) && IsDormant(i)) i->Activate();
  };
  if (target == TARGET_SELF) return activateOne(self);
  if (target == TARGET_OTHER) return activateOne(other);
  if (target >= kFirstInstanceId) return activateOne(Instance_FindById(target));
  if (target != TARGET_ALL && target < 0) return;
  const PtrList<CInstance>& dormant = Instance_GetDeactivatedList();
  ActivationBatch batch;
  for (CInstance* i : dormant) {
    if (IsDormant(i) && (target == TARGET_ALL || Instance_IsOfObject(i, target))) batch.Activate(i);
  }
}

void Instance_ActivateRegion(float left, float top, float width, float height, bool inside) {
  struct Context {
    Region region;
    ActivationBatch batch;
  } context{MakeRegion(left, top, width, height, inside), {}};
  Instance_GetDeactivatedList(
      [](CInstance* i, void* p) {
        auto* c = static_cast<Context*>(p);
        if (IsDormant(i) && RegionSelects(c->region, i, true)) c->batch.Activate(i);
      },
      &context);
}

// ---------------------------------------------------------------------------
// The pending lists, applied between event passes.

void UpdateActiveLists() {
  constexpr int kProfilerId_ActiveLists = 7;
  const RunServices& services = Run_Services();
  ProfilerScope profiler(kProfilerCategory_Frame, kProfilerId_ActiveLists);
  Run_ApplyActivationChanges();
  for (int32_t i = 0; i < g_PendingObjectChangeList.Count(); ++i) services.CInstance_ApplyObjectChange(g_PendingObjectChangeList[i]);
  g_PendingObjectChangeList.Clear();
  for (int32_t i = 0; i < g_PendingLayerMoves.Count(); ++i) {
    services.Layer_UpdateInstanceDepth(g_CurrentRoom, g_PendingLayerMoves[i]);
  }
  g_PendingLayerMoves.Clear();
  for (int32_t i = 0; i < Run_GetPendingDepthChangeCount(); ++i) {
    services.ParticleSystem_Relayer(Run_GetPendingDepthChange(i));
  }
  Run_ClearPendingDepthChanges();
}

void Run_ApplyActivationChanges() {
  if (g_PendingActivationList.Count() == 0) return;
  if (g_CurrentRoom) CRoom_ApplyActivation(g_CurrentRoom);
  g_PendingActivationList.Clear();
}

void Run_ClearActivationList() { g_PendingActivationList.Clear(); }
