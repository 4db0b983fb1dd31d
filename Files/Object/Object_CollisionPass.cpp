// The collision pass of one step.
//
// Two phases. The search phase runs no event code: the instances that moved
// get their tree entries refreshed, then each collision candidate searches the
// tree with its box and collects a pair for every partner whose object has a
// Collision event with its own (either way round). The dispatch phase then
// fires the Collision events of each collected pair that really collides. So
// event code that moves, creates or destroys instances never changes the tree
// under a search; an instance an earlier pair's events destroyed or
// deactivated simply fails the test of its later pairs.
//
// Each unordered pair is collected once per pass: an instance that has
// searched takes the pass stamp, and a later searcher skips it (the pair was
// seen from the other side). The candidate list is emptied by the pass; what
// lands on it for the next pass is the second instance of every pair that
// collided (so a resting overlapping pair is seen again, from the other side,
// with the order of its two events alternating), the precise instances whose
// mask has several frames (their shape may change without a move), and
// whatever the events moved.
//
// While a rollback game runs, managed instances are kept out of the tree;
// their pairs are found by walking the instance lists of each object pair of
// g_CollisionPairSet instead.
#include "Object/Object_CollisionPass.h"

#include "MemoryManager/MemoryManager.h"
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Object/Object_RTree.h"
#include "Debug/Debug_ProfilerScope.h"
#include "Rollback/Rollback_Main.h"
#include "Sprite/Sprite_Class.h"

CollisionPairArray g_CollisionPairs;
int32_t g_CollisionPassStamp = 0;

namespace {

constexpr int32_t kPairArrayMinGrowth = 32;

void AppendPair(CInstance* self, CInstance* other) {
  CollisionPairArray& a = g_CollisionPairs;
  if (a.count >= a.capacity) {
    const int32_t capacity = 2 * (a.capacity > kPairArrayMinGrowth ? a.capacity : kPairArrayMinGrowth);
    auto* grown = static_cast<CollisionPair*>(MemRealloc(a.pairs, sizeof(CollisionPair) * static_cast<size_t>(capacity)));
    // Out of memory the pair is lost for this step; the candidate that found
    // it is not marked again, but any later move of either brings it back.
    if (!grown) return;
    a.pairs = grown;
    a.capacity = capacity;
  }
  a.pairs[a.count++] = CollisionPair{self, other};
}

// Back to the position (and path position) saved at the start of the step,
// through the setters so the box and the collision lists follow.
void RestorePrevious(CInstance* instance) {
  instance->SetPosition(instance->xprevious, instance->yprevious);
  if (instance->GetPathIndex() >= 0) instance->SetPathPosition(instance->GetPathPositionPrevious());
}

bool EitherSolid(const CInstance* a, const CInstance* b) {
  return ((a->m_instFlags | b->m_instFlags) & INSTANCE_SOLID) != 0;
}

// The events of a colliding pair with the solid rule: a solid instance on
// either side puts both back where they were before they met, both events
// fire there, then (if either is solid after the events) both move on by
// their speeds and are put back again when they still collide. `refresh`
// recomputes dirty boxes for the re-test (the managed pass, whose instances
// are in no tree that keeps their boxes fresh).
void FireCollisionEvents(CInstance* self, CInstance* other, bool refresh) {
  if (EitherSolid(self, other)) {
    RestorePrevious(self);
    RestorePrevious(other);
  }
  PerformInstanceEvent(self, other, EVENT_COLLISION, other->object_index);
  PerformInstanceEvent(other, self, EVENT_COLLISION, self->object_index);
  // The events may have changed solidity: read the flags again.
  if (!EitherSolid(self, other)) return;
  self->AdvancePath();
  other->AdvancePath();
  self->SetPosition(self->x + self->hspeed, self->y + self->vspeed);
  other->SetPosition(other->x + other->hspeed, other->y + other->vspeed);
  if (Collision_Instance(self, other, refresh)) {
    RestorePrevious(self);
    RestorePrevious(other);
  }
}

// Refreshes the tree entries of the alive instances that moved and empties
// the moved list.
void ProcessMovedList() {
  while (CInstance* instance = g_CollisionMovedList.m_pHead) {
    InstanceLinkList_Unlink(instance, &CInstance::m_movedLink);
    if (instance->IsAlive()) Compute_BoundingBox(instance, true);
  }
}

// Every candidate searches the tree once and leaves the candidate list; the
// precise ones with several mask frames go to `keep`.
void SearchCandidates(InstanceLinkList* keep) {
  for (CInstance* e = g_CollisionCandidates.m_pHead; e;) {
    CInstance* next = e->m_candidateLink.m_pNext;
    InstanceLinkList_Unlink(e, &CInstance::m_candidateLink);
    if (e->IsAlive()) {
      const float min[2] = {e->bbox_left < e->bbox_right ? e->bbox_left : e->bbox_right,
                            e->bbox_top < e->bbox_bottom ? e->bbox_top : e->bbox_bottom};
      const float max[2] = {e->bbox_left < e->bbox_right ? e->bbox_right : e->bbox_left,
                            e->bbox_top < e->bbox_bottom ? e->bbox_bottom : e->bbox_top};
      Run_CollisionTree->Search(min, max, CollisionPair_Collect, e);
      if (e->m_instFlags & INSTANCE_PRECISE) {
        const CSprite* mask = Instance_GetMaskSprite(e);
        if (mask && mask->m_numb > 1) InstanceLinkList_PushHead(keep, e, &CInstance::m_candidateLink);
      }
      e->m_collisionPassStamp = g_CollisionPassStamp;
    }
    e = next;
  }
}

// Managed objects while a rollback game runs: every ordered pair of alive
// instances of the two objects of each pair of the collision pair set, one
// of which is managed.
void ManagedPass() {
  for (const CollisionPairSet::Entry& entry : g_CollisionPairSet) {
    CObject* first = Object_Get(static_cast<int32_t>(entry.key & 0xffffffffu));
    CObject* second = Object_Get(static_cast<int32_t>(entry.key >> 32));
    if (!first || !second || !((first->m_flags | second->m_flags) & OBJECT_MANAGED)) continue;
    for (auto* c = first->m_allInstances.m_pHead; c && c->m_pValue; c = c->m_pNext) {
      CInstance* self = c->m_pValue;
      if (!self->IsAlive()) continue;
      for (auto* d = second->m_allInstances.m_pHead; d && d->m_pValue; d = d->m_pNext) {
        CInstance* other = d->m_pValue;
        // The events of an earlier pair may have destroyed or deactivated self.
        if (!self->IsAlive()) break;
        if (!other->IsAlive()) continue;
        if (Collision_Instance(self, other, true)) FireCollisionEvents(self, other, true);
      }
    }
  }
}

}  // namespace

bool CollisionPair_Collect(CInstance* found, void* searching) {
  auto* e = static_cast<CInstance*>(searching);
  if (found == e || found->m_collisionPassStamp == g_CollisionPassStamp) return true;
  if (Object_HasEvent(e->m_pObject, EVENT_COLLISION, found->object_index) ||
      Object_HasEvent(found->m_pObject, EVENT_COLLISION, e->object_index)) {
    AppendPair(e, found);
  }
  return true;
}

void CollisionPair_Dispatch(const CollisionPair& pair) {
  CInstance* self = pair.self;
  CInstance* other = pair.other;
  if ((self->m_instFlags | other->m_instFlags) & INSTANCE_DEACTIVATED) return;
  if (!Collision_Instance(self, other, false)) return;
  // Seen again next step, from the other side.
  other->MarkCollisionCandidate();
  FireCollisionEvents(self, other, false);
}

void HandleCollision() {
  ProfilerScope profiler(kProfilerCategory_Collision, kProfilerId_HandleCollision);
  g_CollisionPairs.count = 0;

  InstanceLinkList keep;
  if (Run_CollisionTree) {
    ProcessMovedList();
    SearchCandidates(&keep);
  }
  ++g_CollisionPassStamp;

  while (CInstance* instance = g_CollisionCandidates.m_pHead) {
    InstanceLinkList_Unlink(instance, &CInstance::m_candidateLink);
  }
  while (CInstance* instance = keep.m_pHead) {
    InstanceLinkList_PushHead(&g_CollisionCandidates, instance, &CInstance::m_candidateLink);
  }

  // Events may move instances (and so mark them) but never add pairs: the
  // count is fixed before the first dispatch.
  const int32_t count = g_CollisionPairs.count;
  for (int32_t i = 0; i < count; ++i) CollisionPair_Dispatch(g_CollisionPairs.pairs[i]);

  if (g_RollbackActive) ManagedPass();
}

void CollisionPairs_Free() {
  MemFree(g_CollisionPairs.pairs);
  g_CollisionPairs = CollisionPairArray{};
}
