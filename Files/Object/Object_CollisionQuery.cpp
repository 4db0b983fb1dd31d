// Collision queries: what lies at a point, in a shape or at a place.
//
// Sections:
//   [Targets]      target match, hit lists, plain targets of a target value
//   [Preparation]  CollisionTree_PrepareQuery: tree or list walk, lazy insertion
//   [Tree walks]   the visitors, the segment walk
//   [Shapes]       point, rectangle, ellipse and line queries
//   [Places]       InstancePlace, PlaceHandle, PlaceEmpty, PlaceFree
//   [Ellipses]     the ellipse queries on a full target value
//   [Helpers]      AppendHits, box distance, point in triangle
//
// A query searches the collision tree when it names all instances or an
// object that is worth it, and walks instance lists for ids, short object
// lists and the point and ellipse shapes. The tree holds, besides the
// instances that take part in collisions, every instance of an object some
// query has named (the object gets the collision-target flag and keeps its
// instances in the tree until the room is cleared), and after the first query
// against all instances every eligible instance: instances join lazily, so a
// game that never queries an object never pays for keeping it there.
#include "Object/Object_CollisionQuery.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Object/Object_Pending.h"
#include "Object/Object_RTree.h"
#include "Object/Object_TilemapCollision.h"
#include "Rollback/Rollback_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Sprite/Sprite_Class.h"
#include "Support/Support_Data_Structures.h"

namespace {

constexpr const char* kNotAnInstance = "current self is not an instance";

bool IsInstance(CInstance* self) { return self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE; }

// ===========================================================================
// [Targets]

// The search state of the running tree query; queries are not re-entrant.
struct QueryState {
  int32_t target = TARGET_NOONE;
  CInstance* self = nullptr;
  bool precise = false;
  bool notme = false;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  CInstance* hit = nullptr;
  CDS_List* list = nullptr;
  bool free = true;
};
QueryState s_query;

// -3 matches every instance, an object index the object's instances and its
// descendants', an id that one instance; other values nothing.
bool TargetMatches(const CInstance* candidate, int32_t target) {
  if (target == TARGET_ALL) return true;
  if (target >= kFirstInstanceId) return candidate->id == target;
  if (target < 0) return false;
  return candidate->object_index == target || Object_IsDescendantOf(candidate->m_pObject, target);
}

// Tree entries may be anything the tree was given; only live instances count.
bool IsLiveInstance(CInstance* candidate) { return IsInstance(candidate) && candidate->IsAlive(); }

void AppendInstance(CDS_List* list, CInstance* instance) {
  RValue v;
  v.flags = 0;
  v.kind = VALUE_PTR;
  v.ptr = instance;
  list->Add(&v);
}

int64_t InstanceRefPayload(int32_t id) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(REFTYPE_INSTANCE)) << 32) |
                              static_cast<uint32_t>(id));
}

void SetInstanceResult(RValue* result, const CInstance* instance) {
  RValue_Free(result);
  result->flags = 0;
  RValue_InitRef(result, REFTYPE_INSTANCE, instance->id);
}

void SetHandleResult(RValue* result, const RValue* handle) {
  RValue_Free(result);
  result->flags = 0;
  result->kind = VALUE_REF;
  result->v64 = handle->v64;
}

void RefreshBoxIfDirty(CInstance* instance, bool updateTree) {
  if (instance->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(instance, updateTree);
}

// The instance's box as the tree stores it (min and max corners).
void NormalisedBox(const CInstance* instance, float min[2], float max[2]) {
  min[0] = std::min(instance->bbox_left, instance->bbox_right);
  min[1] = std::min(instance->bbox_top, instance->bbox_bottom);
  max[0] = std::max(instance->bbox_left, instance->bbox_right);
  max[1] = std::max(instance->bbox_top, instance->bbox_bottom);
}

// The candidates of a list walk, in list order: the room's active list (-3),
// the object's all-instances list (an object index) or one instance (an id).
template <class Visit>
void WalkCandidates(int32_t target, Visit visit) {
  if (target == TARGET_ALL) {
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) {
      if (!visit(i)) return;
    }
  } else if (target >= kFirstInstanceId) {
    if (CInstance* i = Instance_FindById(target)) visit(i);
  } else if (target >= 0) {
    CObject* object = Object_Get(target);
    if (!object) return;
    for (auto* node = object->m_allInstances.m_pHead; node; node = node->m_pNext) {
      if (!visit(node->m_pValue)) return;
    }
  }
}

// A shape query by list walk: the first alive candidate (not self with
// notme) that `test` accepts, or every one appended to the list.
template <class Test>
CInstance* WalkShape(CInstance* self, int32_t target, bool notme, CDS_List* list, Test test) {
  if (!IsInstance(self)) notme = false;
  if (notme && target >= kFirstInstanceId && target == self->id) return nullptr;
  CInstance* first = nullptr;
  WalkCandidates(target, [&](CInstance* candidate) {
    if (!candidate->IsAlive() || (notme && candidate == self) || !test(candidate)) return true;
    if (!list) {
      first = candidate;
      return false;
    }
    AppendInstance(list, candidate);
    return true;
  });
  return first;
}

}  // namespace

bool CollisionTarget_ForEach(const RValue* target, const char* who, CollisionTargetVisit visit, void* context) {
  auto plain = [&](const RValue* v, bool inArray) {
    CollisionTargetItem item{false, 0, v};
    if (RValue_GetKind(v) == VALUE_REF) {
      const int32_t type = RValue_RefType(v);
      item.value = RValue_RefIndex(v);
      if (type == REFTYPE_TILEMAP) {
        item.tilemap = true;
      } else if (!inArray && type != REFTYPE_INSTANCE && type != REFTYPE_ASSET_BASE) {
        Runtime_Error("%s being called with handle that isn't a tilemap, instance or object %d\n", who, type);
      }
    } else {
      item.value = RValue_ToInt32(v);
    }
    return visit(item, context);
  };
  if (RValue_GetKind(target) == VALUE_ARRAY) {
    RefArray* array = target->pRefArray;
    const int32_t length = array ? array->Length() : 0;
    for (int32_t i = 0; i < length; ++i) {
      if (plain(array->ElementAt(i), true)) return true;
    }
    return false;
  }
  return plain(target, false);
}

// ===========================================================================
// [Preparation]

int32_t CollisionTree_PrepareQuery(int32_t target, CObject** objectOut) {
  CObject* object = target >= 0 ? Object_Get(target) : nullptr;
  if (objectOut) *objectOut = object;
  if ((g_RollbackGameActive && object && (object->m_flags & OBJECT_MANAGED)) || target >= kFirstInstanceId) return 2;

  if (target == TARGET_ALL) {
    if (g_CollisionAllInTree) return 1;
    g_CollisionAllInTree = true;
    if (!Object_Table) return 1;
    // Every object that was not yet kept in the tree is from now on: its
    // instances join it here, later ones through the membership rule.
    Object_Table->ForEach([](int32_t, CObject* o) {
      if (o->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET)) return;
      o->m_flags |= OBJECT_COLLISION_TARGET;
      if (o->m_directInstances.Count() <= 0) return;
      for (auto* node = o->m_directInstances.m_pHead; node; node = node->m_pNext) {
        CInstance* instance = node->m_pValue;
        if (instance->m_instFlags & g_CollisionTreeExcludeMask) continue;
        if (!Sprite_Get(instance->mask_index >= 0 ? instance->mask_index : instance->sprite_index)) continue;
        CollisionTree_InsertForQuery(instance);
      }
    });
    return 1;
  }

  if (!object || object->m_allInstances.Count() <= 0) return -1;
  // A list shorter than the tree is deep is cheaper to walk.
  if (Run_CollisionTree && object->m_allInstances.Count() < Run_CollisionTree->RootLevel()) return 2;
  if ((object->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET)) || g_CollisionAllInTree) return 1;
  object->MarkCollisionTargets();
  for (auto* node = object->m_allInstances.m_pHead; node; node = node->m_pNext) {
    CInstance* instance = node->m_pValue;
    if (instance->m_instFlags & g_CollisionTreeExcludeMask) continue;
    CollisionTree_InsertForQuery(instance);
  }
  return 1;
}

// ===========================================================================
// [Tree walks]

bool CollisionQuery_SkipHook() { return false; }

namespace {

// A tree entry a shape query tests: alive, of the target, and not self when
// the query says "not me".
bool ShapeCandidate(CInstance* candidate) {
  return IsLiveInstance(candidate) && TargetMatches(candidate, s_query.target) &&
         !(s_query.notme && candidate == s_query.self);
}

// A hit: the first one stops the search, or every one joins the list.
bool RecordHit(CInstance* candidate) {
  if (!s_query.list) {
    s_query.hit = candidate;
    return false;
  }
  AppendInstance(s_query.list, candidate);
  return true;
}

}  // namespace

// Each visitor returns true to go on and false to stop the search.
bool CollisionQuery_VisitRectangle(CInstance* candidate, void*) {
  if (!ShapeCandidate(candidate)) return true;
  if (!candidate->CollisionRectangle(s_query.x1, s_query.y1, s_query.x2, s_query.y2, s_query.precise)) return true;
  return RecordHit(candidate);
}

bool CollisionQuery_VisitLine(CInstance* candidate, void*) {
  if (!ShapeCandidate(candidate)) return true;
  if (!candidate->CollisionLine(s_query.x1, s_query.y1, s_query.x2, s_query.y2, s_query.precise)) return true;
  return RecordHit(candidate);
}

bool CollisionQuery_VisitPlace(CInstance* candidate, void*) {
  if (CollisionQuery_SkipHook()) return true;
  if (candidate == s_query.self || !IsLiveInstance(candidate) || !TargetMatches(candidate, s_query.target)) {
    return true;
  }
  if (!Collision_Instance(candidate, s_query.self, false)) return true;
  return RecordHit(candidate);
}

bool CollisionQuery_VisitPlaceEmpty(CInstance* candidate, void*) {
  if (CollisionQuery_SkipHook()) return true;
  if (!IsLiveInstance(candidate) || candidate->id == s_query.self->id) return true;
  if (!TargetMatches(candidate, s_query.target)) return true;
  if (!Collision_Instance(candidate, s_query.self, false)) return true;
  s_query.free = false;
  return false;
}

bool CollisionQuery_VisitPlaceFree(CInstance* candidate, void*) {
  if (CollisionQuery_SkipHook()) return true;
  if (!IsLiveInstance(candidate) || candidate->id == s_query.self->id) return true;
  if (!(candidate->m_instFlags & INSTANCE_SOLID)) return true;
  if (!Collision_Instance(candidate, s_query.self, false)) return true;
  s_query.free = false;
  return false;
}

bool Segment_HitsNodeBox(float x0, float y0, float w, float h, float minx, float miny, float maxx, float maxy) {
  const float x1 = x0 + w;
  const float y1 = y0 + h;
  if (x0 >= maxx + 1 || x1 < minx || std::min(y0, y1) >= maxy + 1) return false;
  // Where the segment enters the box's columns, and where it leaves them.
  const float ya = x0 < minx ? y0 + (minx - x0) * (y1 - y0) / (x1 - x0) : y0;
  if (miny > std::max(y0, y1)) return false;
  const float yb = maxx < x1 ? y1 + (maxx - x1) * (y1 - ya) / (x1 - std::max(x0, minx)) : y1;
  if (ya < miny && yb < miny) return false;
  if (ya >= maxy + 1 && yb >= maxy + 1) return false;
  return true;
}

void CollisionTree_SearchSegment(float x1, float y1, float x2, float y2, CollisionQueryVisitor visit, void* context) {
  if (!Run_CollisionTree) return;
  // Held as its left end and its extent to the right.
  const float x0 = x1 <= x2 ? x1 : x2;
  const float y0 = x1 <= x2 ? y1 : y2;
  const float w = std::fabs(x2 - x1);
  const float h = x1 <= x2 ? y2 - y1 : y1 - y2;
  Run_CollisionTree->SearchWhere(
      [&](const CollisionRTree::Rect& r) {
        return Segment_HitsNodeBox(x0, y0, w, h, r.min[0], r.min[1], r.max[0], r.max[1]);
      },
      [&](CInstance* candidate) { return visit(candidate, context); });
}

namespace {

// Starts a tree query: the state set, the pending box updates applied.
void BeginTreeQuery(CInstance* self, int32_t target, bool precise, bool notme, CDS_List* list) {
  s_query = QueryState{};
  s_query.self = self;
  s_query.target = target;
  s_query.precise = precise;
  s_query.notme = notme && IsInstance(self);
  s_query.list = list;
}

int32_t TreeSearch(const float min[2], const float max[2], CollisionRTree::Callback visit) {
  if (!Run_CollisionTree) return 0;
  return Run_CollisionTree->Search(min, max, visit, nullptr);
}

// Searches the tree with self's precise shape placed at (x, y) over the
// target's candidates, then puts self back; the visit leaves its answer in
// s_query. Moved boxes are applied first, self's own with the tree.
void SearchTreeAt(CInstance* self, float x, float y, int32_t target, CollisionRTree::Callback visit) {
  const float oldX = self->x;
  const float oldY = self->y;
  CollisionTree_ProcessMoved();
  self->SetPosition(x, y);
  RefreshBoxIfDirty(self, true);
  BeginTreeQuery(self, target, true, false, nullptr);
  float min[2], max[2];
  NormalisedBox(self, min, max);
  TreeSearch(min, max, visit);
  self->SetPosition(oldX, oldY);
}

}  // namespace

// ===========================================================================
// [Shapes]

namespace {

// Point queries find what a walk over the target's list finds (the first hit
// in list order, or every hit in list order), but take their candidates from
// the collision tree when it holds every instance of that list: the room's
// active list for -3, the object's all-instances list for an object. The
// tree's hits are put in list order by the instances' keys on that list.
//
// The tree holds them all except in these cases, where the lists are walked:
// an instance id (one candidate), a rollback session (managed instances are
// out of the tree), a pending object change (the instance still stands on
// its old object's lists, but the tree follows the new object), a point that
// is not finite, and targets the preparation sends to the list walk.
// Instances whose box has a NaN or infinite edge are kept beside the tree and
// tested too.
bool PointQueryMayUseTree(float x, float y, int32_t target) {
  return (target == TARGET_ALL || (target >= 0 && target < kFirstInstanceId)) && std::isfinite(x) &&
         std::isfinite(y) && !g_RollbackGameActive && !g_RollbackActive && g_PendingObjectChangeList.Count() == 0;
}

// Whether the candidate stands on the list a walk for the target goes over,
// and its place there.
bool OnTargetList(const CInstance* candidate, const CObject* object, int64_t* order) {
  if (!object) {
    *order = candidate->m_roomListOrder;
    return candidate->m_pRoomList == &Run_Room->m_Active;
  }
  *order = static_cast<int64_t>(candidate->m_objectListOrder);
  for (const CObject* o = candidate->m_pListedObject; o; o = o->m_pParent) {
    if (o == object) return true;
  }
  return false;
}

struct PointHit {
  int64_t order;
  CInstance* instance;
};

struct PointSearch {
  const CObject* object;  // null for all instances
  CInstance* self;        // skipped when not null
  std::vector<PointHit>* hits;
};

template <class Test>
void ConsiderPointCandidate(const PointSearch& search, CInstance* candidate, Test& test) {
  int64_t order;
  if (!IsLiveInstance(candidate) || candidate == search.self || !OnTargetList(candidate, search.object, &order)) {
    return;
  }
  if (test(candidate)) search.hits->push_back(PointHit{order, candidate});
}

// The tree path of a point query; false when the lists must be walked.
template <class Test>
bool TreePointQuery(CInstance* self, float x, float y, int32_t target, bool notme, CDS_List* list, Test test,
                    CInstance** first) {
  *first = nullptr;
  if (!PointQueryMayUseTree(x, y, target)) return false;
  CObject* object = nullptr;
  const int32_t how = CollisionTree_PrepareQuery(target, &object);
  if (how == -1) return true;
  if (how != 1 || !Run_CollisionTree) return false;
  CollisionTree_ProcessMoved();

  // Kept between queries so that they do not allocate (queries are not
  // re-entrant: no test below runs script code).
  static std::vector<PointHit> hits;
  hits.clear();
  const PointSearch search{target == TARGET_ALL ? nullptr : object, notme && IsInstance(self) ? self : nullptr,
                           &hits};

  // Every box that can hold the point: the point test reaches one allowance
  // (at most a pixel) past the box's right and bottom edges; the margin also
  // covers the rounding of far coordinates.
  const float margin = 2.0f + std::max(std::fabs(x), std::fabs(y)) * 1e-6f;
  const CollisionRTree::Rect area{{x - margin, y - margin}, {x, y}};
  Run_CollisionTree->SearchWhere(
      [&](const CollisionRTree::Rect& r) {
        return !(area.min[0] > r.max[0] || r.min[0] > area.max[0] || area.min[1] > r.max[1] ||
                 r.min[1] > area.max[1]);
      },
      [&](CInstance* candidate) {
        ConsiderPointCandidate(search, candidate, test);
        return true;
      });
  for (CInstance* candidate : CollisionTree_OutOfTree()) ConsiderPointCandidate(search, candidate, test);

  if (!list) {
    const PointHit* best = nullptr;
    for (const PointHit& hit : hits) {
      if (!best || hit.order < best->order) best = &hit;
    }
    if (best) *first = best->instance;
    return true;
  }
  std::sort(hits.begin(), hits.end(), [](const PointHit& a, const PointHit& b) { return a.order < b.order; });
  for (const PointHit& hit : hits) AppendInstance(list, hit.instance);
  return true;
}

template <class Test>
CInstance* PointQuery(CInstance* self, float x, float y, int32_t target, bool notme, CDS_List* list, Test test) {
  if (!Run_Room) return nullptr;
  CInstance* first;
  if (TreePointQuery(self, x, y, target, notme, list, test, &first)) return first;
  return WalkShape(self, target, notme, list, test);
}

}  // namespace

CInstance* Collision_QueryPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                                CDS_List* list) {
  return PointQuery(self, x, y, target, notme, list,
                    [&](CInstance* candidate) { return candidate->CollisionPoint(x, y, precise); });
}

CInstance* Collision_QueryEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                  bool precise, bool notme, CDS_List* list) {
  if (!Run_Room) return nullptr;
  return WalkShape(self, target, notme, list,
                   [&](CInstance* candidate) { return candidate->CollisionEllipse(x1, y1, x2, y2, precise); });
}

namespace {

// A shape query that may search the tree: nothing without a room or when no
// instance can match; the list walk for ids and short lists (`test` on each
// candidate); else the tree, through `search` after the pending box updates.
template <class Test, class Search>
CInstance* TreeOrWalk(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool precise,
                      bool notme, CDS_List* list, Test test, Search search) {
  if (!Run_Room) return nullptr;
  const int32_t how = CollisionTree_PrepareQuery(target, nullptr);
  if (how == -1) return nullptr;
  if (how == 2) return WalkShape(self, target, notme, list, test);
  CollisionTree_ProcessMoved();
  BeginTreeQuery(self, target, precise, notme, list);
  s_query.x1 = x1, s_query.y1 = y1, s_query.x2 = x2, s_query.y2 = y2;
  search();
  return s_query.hit;
}

}  // namespace

CInstance* Collision_QueryRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notme, CDS_List* list) {
  return TreeOrWalk(
      self, x1, y1, x2, y2, target, precise, notme, list,
      [&](CInstance* candidate) { return candidate->CollisionRectangle(x1, y1, x2, y2, precise); },
      [&] {
        const float min[2] = {std::min(x1, x2), std::min(y1, y2)};
        const float max[2] = {std::max(x1, x2), std::max(y1, y2)};
        TreeSearch(min, max, CollisionQuery_VisitRectangle);
      });
}

CInstance* Collision_QueryLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool precise,
                               bool notme, CDS_List* list) {
  return TreeOrWalk(
      self, x1, y1, x2, y2, target, precise, notme, list,
      [&](CInstance* candidate) { return candidate->CollisionLine(x1, y1, x2, y2, precise); },
      [&] { CollisionTree_SearchSegment(x1, y1, x2, y2, CollisionQuery_VisitLine, nullptr); });
}

CInstance* Instance_AtPosition(float x, float y, int32_t target, CDS_List* list) {
  return PointQuery(nullptr, x, y, target, false, list,
                    [&](CInstance* candidate) { return candidate->CollisionPoint(x, y, true); });
}

bool Instance_IsAtPosition(float x, float y, int32_t target) {
  return Instance_AtPosition(x, y, target, nullptr) != nullptr;
}

// ===========================================================================
// [Places]
//
// A place test stands self at (x, y) and compares masks; self always goes
// back to where it was before the call returns.

CInstance* CInstance::InstancePlace(CInstance* self, float x, float y, int32_t target, CDS_List* list) {
  if (!Run_Room) return nullptr;
  if (!IsInstance(self)) {
    Runtime_Error("%s", kNotAnInstance);
    return nullptr;
  }
  const int32_t how = CollisionTree_PrepareQuery(target, nullptr);
  if (how == -1) return nullptr;
  const float oldX = self->x;
  const float oldY = self->y;

  if (how == 1) {
    CollisionTree_ProcessMoved();
    RefreshBoxIfDirty(self, true);
    const float box[4] = {self->bbox_left, self->bbox_top, self->bbox_right, self->bbox_bottom};
    const uint32_t dirty = self->m_instFlags & INSTANCE_BBOX_DIRTY;
    self->SetPosition(x, y);
    RefreshBoxIfDirty(self, false);
    BeginTreeQuery(self, target, true, false, list);
    float min[2], max[2];
    NormalisedBox(self, min, max);
    TreeSearch(min, max, CollisionQuery_VisitPlace);
    self->SetPosition(oldX, oldY);
    // Back where it was, the kept box is right again.
    self->bbox_left = box[0], self->bbox_top = box[1], self->bbox_right = box[2], self->bbox_bottom = box[3];
    self->m_instFlags = (self->m_instFlags & ~INSTANCE_BBOX_DIRTY) | dirty;
    return s_query.hit;
  }

  self->SetPosition(x, y);
  CInstance* first = nullptr;
  WalkCandidates(target, [&](CInstance* candidate) {
    if (!candidate->IsAlive() || !Collision_Instance(candidate, self, true)) return true;
    if (!list) {
      first = candidate;
      return false;
    }
    AppendInstance(list, candidate);
    return true;
  });
  self->SetPosition(oldX, oldY);
  return first;
}

int64_t CInstance::PlaceHandle(CInstance* self, float x, float y, const RValue* target) {
  if (!Run_Room) return kCollisionNoHit;
  if (!IsInstance(self)) {
    Runtime_Error("%s", kNotAnInstance);
    return kCollisionNoHit;
  }
  struct Context {
    CInstance* self;
    float x, y;
    int64_t hit;
  } context{self, x, y, kCollisionNoHit};
  CollisionTarget_ForEach(target, "Collision test", [](const CollisionTargetItem& item, void* p) {
    auto* c = static_cast<Context*>(p);
    if (item.tilemap) {
      if (!Tilemap_InstancePlace(c->self, c->x, c->y, item.value, nullptr, true)) return false;
      c->hit = item.handle->v64;
      return true;
    }
    CInstance* hit = CInstance::InstancePlace(c->self, c->x, c->y, item.value, nullptr);
    if (!hit) return false;
    c->hit = InstanceRefPayload(hit->id);
    return true;
  }, &context);
  return context.hit;
}

bool CInstance::PlaceEmpty(CInstance* self, float x, float y, int32_t target) {
  if (!Run_Room) return true;
  if (!IsInstance(self)) {
    Runtime_Error("%s", kNotAnInstance);
    return true;
  }
  if (CollisionTree_PrepareQuery(target, nullptr) == 1) {
    SearchTreeAt(self, x, y, target, CollisionQuery_VisitPlaceEmpty);
    return s_query.free;
  }
  const float oldX = self->x;
  const float oldY = self->y;
  self->SetPosition(x, y);
  bool free = true;
  if (target == TARGET_ALL || target >= 0) {
    WalkCandidates(target, [&](CInstance* candidate) {
      if (!candidate->IsAlive() || !Collision_Instance(candidate, self, true)) return true;
      free = false;
      return false;
    });
  }
  self->SetPosition(oldX, oldY);
  return free;
}

bool CInstance::PlaceFree(CInstance* self, float x, float y) {
  if (!Run_Room) return true;
  if (!IsInstance(self)) {
    Runtime_Error("%s", kNotAnInstance);
    return true;
  }
  if (g_RollbackGameActive) {
    // Managed instances are out of the tree while a rollback game runs, but
    // a solid one still blocks.
    const float oldX = self->x;
    const float oldY = self->y;
    self->SetPosition(x, y);
    bool free = true;
    for (CInstance* i = Run_Room->m_Active.m_pFirst; i; i = i->m_pNext) {
      if ((i->m_instFlags & INSTANCE_SOLID) && Collision_Instance(i, self, true)) {
        free = false;
        break;
      }
    }
    self->SetPosition(oldX, oldY);
    return free;
  }
  // Solid instances are always kept in the tree: no preparation needed.
  SearchTreeAt(self, x, y, TARGET_ALL, CollisionQuery_VisitPlaceFree);
  return s_query.free;
}

bool CInstance::PlaceMeetingBool(CInstance* self, int32_t target, float x, float y) {
  if (!IsInstance(self)) {
    Runtime_Error("%s", kNotAnInstance);
    return false;
  }
  return InstancePlace(self, x, y, target, nullptr) != nullptr;
}

// ===========================================================================
// [Ellipses]

namespace {

struct EllipseContext {
  CInstance* self;
  float x1, y1, x2, y2;
  bool precise;
  bool notme;
  CDS_List* list;  // the temporary hit list of the list form
  RValue* result;  // the first hit of the single form
};

bool EllipseVisit(const CollisionTargetItem& item, void* p) {
  auto* c = static_cast<EllipseContext*>(p);
  if (item.tilemap) {
    if (!Tilemap_CollisionEllipse(c->x1, c->y1, c->x2, c->y2, item.value, c->list, c->precise)) return false;
    if (c->list) return false;
    SetHandleResult(c->result, item.handle);
    return true;
  }
  CInstance* hit = Collision_QueryEllipse(c->self, c->x1, c->y1, c->x2, c->y2, item.value, c->precise, c->notme,
                                          c->list);
  if (!hit) return false;
  SetInstanceResult(c->result, hit);
  return true;
}

}  // namespace

void CInstance::CollisionEllipseQuery(CInstance* self, float x1, float y1, float x2, float y2, const RValue* target,
                                      bool precise, bool notme, RValue* result) {
  RValue_Free(result);
  result->flags = 0;
  RValue_InitReal(result, TARGET_NOONE);
  EllipseContext context{self, x1, y1, x2, y2, precise, notme, nullptr, result};
  CollisionTarget_ForEach(target, "Collision test", EllipseVisit, &context);
}

void CInstance::CollisionEllipseListQuery(CInstance* self, float x1, float y1, float x2, float y2,
                                          const RValue* target, bool precise, bool notme, RValue* result,
                                          CDS_List* list, bool ordered) {
  CDS_List hits;
  EllipseContext context{self, x1, y1, x2, y2, precise, notme, &hits, result};
  CollisionTarget_ForEach(target, "Collision test", EllipseVisit, &context);
  RValue_Free(result);
  result->flags = 0;
  RValue_InitReal(result, hits.Size());
  if (list) hits.AppendHits(list, (x1 + x2) / 2, (y1 + y2) / 2, ordered);
}

// ===========================================================================
// [Helpers]

void CDS_List::AppendHits(CDS_List* destination, float x, float y, bool ordered) const {
  if (m_count == 0 || !destination) return;
  struct Entry {
    RValue ref;
    float distance2;
  };
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(m_count));
  for (int32_t i = 0; i < m_count; ++i) {
    const RValue* item = &m_pItems[i];
    Entry e{};
    e.ref.flags = 0;
    if (RValue_GetKind(item) == VALUE_PTR) {
      auto* instance = static_cast<CInstance*>(item->ptr);
      RValue_InitRef(&e.ref, REFTYPE_INSTANCE, instance ? instance->id : -1);
      if (ordered && instance) {
        const float dx = instance->x - x;
        const float dy = instance->y - y;
        e.distance2 = dy * dy + dx * dx;
      }
    } else if (RValue_GetKind(item) == VALUE_REF) {
      e.ref.kind = VALUE_REF;
      e.ref.v64 = item->v64;
      if (ordered && RValue_RefType(item) == REFTYPE_TILEMAP) {
        // From the tilemap element's own position (its layer's offsets are
        // not added).
        CLayer* layer = nullptr;
        CLayerElement* element = Layer_FindElement(Layer_GetTargetRoom(), RValue_RefIndex(item), &layer);
        if (element && element->type == LAYER_ELEMENT_TILEMAP && layer) {
          auto* tilemap = static_cast<CLayerTilemapElement*>(element);
          if (tilemap->tiles) {
            const float dx = tilemap->x - x;
            const float dy = tilemap->y - y;
            e.distance2 = dy * dy + dx * dx;
          }
        }
      }
    } else {
      continue;
    }
    entries.push_back(e);
  }
  if (ordered) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.distance2 < b.distance2; });
  }
  for (Entry& e : entries) destination->Add(&e.ref);
}

float Instance_BoxDistance(CInstance* other, CInstance* self) {
  constexpr float kFar = 1000000.0f;
  if (!other || other == self || !other->IsAlive()) return kFar;
  RefreshBoxIfDirty(other, true);
  RefreshBoxIfDirty(self, true);
  float dx = 0;
  if (other->bbox_right < self->bbox_left) {
    dx = other->bbox_right - self->bbox_left;
  } else if (other->bbox_left > self->bbox_right) {
    dx = other->bbox_left - self->bbox_right;
  }
  float dy = 0;
  if (other->bbox_bottom < self->bbox_top) {
    dy = other->bbox_bottom - self->bbox_top;
  } else if (other->bbox_top > self->bbox_bottom) {
    dy = other->bbox_top - self->bbox_bottom;
  }
  return std::sqrt(dx * dx + dy * dy);
}

bool Point_InTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3) {
  const float ex = x2 - x1, ey = y2 - y1;
  const float fx = x3 - x1, fy = y3 - y1;
  const float qx = px - x1, qy = py - y1;
  const float ee = ex * ex + ey * ey;
  const float ef = ex * fx + ey * fy;
  const float ep = ex * qx + ey * qy;
  const float ff = fx * fx + fy * fy;
  const float fp = fx * qx + fy * qy;
  // A degenerate triangle makes k infinite and a, b not numbers or infinite
  // with opposite signs: every comparison below then fails.
  const float k = 1.0f / (ee * ff - ef * ef);
  const float a = (ee * fp - ef * ep) * k;
  const float b = (ff * ep - ef * fp) * k;
  return a >= 0 && b >= 0 && a + b < 1;
}
