// Instance query and activation built-ins: argument handling over the cores
// of Object/Object_Query.h, Object/Object_Activation.h and the collision
// queries (Object/Object_CollisionQuery.h).
//
// An instance comes back as an instance reference, no instance as the
// number -4; counts and truth values are numbers. The place and position
// queries take what the collision built-ins take (an object index, an
// instance id, -3, an object or instance reference, a tilemap handle, or an
// array of these tried in order); a plain -1 or -2 there names self or other,
// as in place_meeting and position_meeting.
#include "Function/Function_GameQuery.h"

#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_Activation.h"
#include "Object/Object_CollisionQuery.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Object/Object_Query.h"
#include "Object/Object_TilemapCollision.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Support/Support_Data_Structures.h"

namespace {

constexpr const char* kQuerySelfNotAnInstance = "current self is not an instance";

bool IsQuerySelf(CInstance* i) { return i && Instance_KindOf(i) == OBJECT_KIND_INSTANCE; }

void SetQueryResult(RValue* result, const CInstance* instance) {
  if (!instance) {
    RValue_SetReal(result, TARGET_NOONE);
    return;
  }
  RValue_Free(result);
  result->flags = 0;
  RValue_InitRef(result, REFTYPE_INSTANCE, instance->id);
}

bool IsPlainNumber(const RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

// ===========================================================================
// Places and positions

enum class Probe { Place, Position };

struct ProbeQuery {
  Probe probe;
  CInstance* self;
  CInstance* other;
  float x, y;
  CDS_List* hits;  // the list forms' temporary list
  RValue* result;  // the single forms' first hit
};

bool ProbeVisit(const CollisionTargetItem& item, void* p) {
  auto* q = static_cast<ProbeQuery*>(p);
  if (item.tilemap) {
    const bool hit = q->probe == Probe::Place ? Tilemap_InstancePlace(q->self, q->x, q->y, item.value, q->hits, true)
                                              : Tilemap_PointPlace(q->x, q->y, item.value, q->hits);
    if (!hit || q->hits) return false;
    RValue_Free(q->result);
    q->result->flags = 0;
    q->result->kind = VALUE_REF;
    q->result->v64 = item.handle->v64;
    return true;
  }
  int32_t target = item.value;
  if (IsPlainNumber(item.handle)) {
    if (target == TARGET_SELF && IsQuerySelf(q->self)) target = q->self->id;
    if (target == TARGET_OTHER && IsQuerySelf(q->other)) target = q->other->id;
  }
  CInstance* hit = q->probe == Probe::Place ? CInstance::InstancePlace(q->self, q->x, q->y, target, q->hits)
                                            : Instance_AtPosition(q->x, q->y, target, q->hits);
  if (!hit) return false;
  SetQueryResult(q->result, hit);
  return true;
}

// The place forms need self to be an instance: it is the mask that is moved.
bool ProbeCanRun(Probe probe, CInstance* self) {
  if (!Run_Room) return false;
  if (probe == Probe::Place && !IsQuerySelf(self)) {
    Runtime_Error("%s", kQuerySelfNotAnInstance);
    return false;
  }
  return true;
}

// x, y, obj: the first hit, or -4.
void ProbeFirst(RValue* result, CInstance* self, CInstance* other, RValue* args, Probe probe, const char* name) {
  RValue_SetReal(result, TARGET_NOONE);
  if (!ProbeCanRun(probe, self)) return;
  ProbeQuery q{probe, self, other, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), nullptr, result};
  CollisionTarget_ForEach(&args[2], name, ProbeVisit, &q);
}

// x, y, obj, list, optional ordered: every hit appended to the list
// (ordered by distance from (x, y)), and their number.
void ProbeList(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args, Probe probe,
               const char* name) {
  CDS_List* list = DsList_Get(Arg_GetRef(args, 3, REFTYPE_DS_LIST, false));
  if (!list) {
    Runtime_Error("Data structure with index does not exist.");
    return;
  }
  const bool ordered = argc >= 5 && Arg_GetBool(args, 4);
  RValue_SetReal(result, 0);
  if (!ProbeCanRun(probe, self)) return;
  CDS_List hits;
  ProbeQuery q{probe, self, other, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), &hits, result};
  CollisionTarget_ForEach(&args[2], name, ProbeVisit, &q);
  RValue_SetReal(result, hits.Size());
  hits.AppendHits(list, q.x, q.y, ordered);
}

}  // namespace

// ===========================================================================
// Finding and counting

// A reference of a type other than instance or object, undefined and arrays
// name nothing.
void F_InstanceExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, 0);
  const RValue* obj = &args[0];
  int32_t target;
  switch (RValue_GetKind(obj)) {
    case VALUE_REF: {
      const int32_t type = RValue_RefType(obj);
      if (type != REFTYPE_INSTANCE && type != REFTYPE_ASSET_BASE) return;
      target = RValue_RefIndex(obj);
      break;
    }
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
    case VALUE_ARRAY:
      return;
    default:
      target = RValue_ToInt32(obj);
      break;
  }
  RValue_SetReal(result, Instance_FindNth(target, 0, self, other) ? 1 : 0);
}

void F_InstanceNumber(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Instance_Exists_Fast(self, other, Arg_GetInt32(args, 0)));
}

void F_InstanceFind(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t target = Arg_GetInt32(args, 0);
  const int32_t n = Arg_GetInt32(args, 1);
  SetQueryResult(result, Instance_FindNth(target, n, self, other));
}

void F_InstanceNearest(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const float x = Arg_GetFloat(args, 0);
  const float y = Arg_GetFloat(args, 1);
  SetQueryResult(result, Instance_Nearest(x, y, Arg_GetInt32(args, 2)));
}

void F_InstanceFurthest(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const float x = Arg_GetFloat(args, 0);
  const float y = Arg_GetFloat(args, 1);
  SetQueryResult(result, Instance_Furthest(x, y, Arg_GetInt32(args, 2)));
}

// The id, as a number, of the n-th instance of the room's active list
// whatever its flags (one destroyed or deactivated this phase still counts);
// -4 past the end.
void F_InstanceIdGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t n = Arg_GetInt32(args, 0);
  RValue_SetReal(result, TARGET_NOONE);
  if (!Run_Room || n < 0 || n >= Run_Room->m_Active.m_count) return;
  CInstance* i = Run_Room->m_Active.m_pFirst;
  for (int32_t k = 0; k < n && i; ++k) i = i->m_pNext;
  if (i) RValue_SetReal(result, i->id);
}

void F_InstancePlace(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  ProbeFirst(result, self, other, args, Probe::Place, "Collision test");
}

void F_InstancePlaceList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  ProbeList(result, self, other, argc, args, Probe::Place, "instance_place_list");
}

void F_InstancePosition(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  ProbeFirst(result, self, other, args, Probe::Position, "instance_position");
}

void F_InstancePositionList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  ProbeList(result, self, other, argc, args, Probe::Position, "instance_position_list");
}

// ===========================================================================
// Activation (no result)

void F_InstanceDeactivateAll(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Instance_DeactivateAll(self, Arg_GetBool(args, 0));
}

void F_InstanceDeactivateObject(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Instance_DeactivateObject(self, other, Arg_GetInt32(args, 0));
}

void F_InstanceDeactivateRegion(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  float r[4];
  for (int32_t i = 0; i < 4; ++i) r[i] = Arg_GetFloat(args, i);
  Instance_DeactivateRegion(self, r[0], r[1], r[2], r[3], Arg_GetBool(args, 4), Arg_GetBool(args, 5));
}

void F_InstanceActivateAll(BUILTIN_PARAMS) { Instance_ActivateAll(); }

void F_InstanceActivateObject(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Instance_ActivateObject(self, other, Arg_GetInt32(args, 0));
}

void F_InstanceActivateRegion(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  float r[4];
  for (int32_t i = 0; i < 4; ++i) r[i] = Arg_GetFloat(args, i);
  Instance_ActivateRegion(r[0], r[1], r[2], r[3], Arg_GetBool(args, 4));
}
