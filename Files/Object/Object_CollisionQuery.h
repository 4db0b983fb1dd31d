// Collision queries: what lies at a point, in a shape or at a place.
//
// A query names what it looks for with a target: -3 all instances, an object
// index (with its descendants), an instance id; the built-ins also take
// tilemap handles and arrays of targets. The cores below decide per query
// whether to search the collision tree or to walk instance lists, and insert
// instances into the tree the first time a query needs them there. Queries
// keep their search state in module globals, so a visitor must not start
// another query.
#pragma once

#include <cstdint>

class CDS_List;
class CInstance;
class CObject;
struct RValue;

// No instance.
constexpr int64_t kCollisionNoHit = -1;

// 1 search the tree, 2 walk the lists, -1 nothing can match; `object`
// receives the object record of an object target.
int32_t CollisionTree_PrepareQuery(int32_t target, CObject** object);

// The first hit (or, with a list, every hit appended as an instance pointer
// and the result null).
CInstance* Collision_QueryPoint(CInstance* self, float x, float y, int32_t target, bool precise, bool notme,
                                CDS_List* list);
CInstance* Collision_QueryRectangle(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                    bool precise, bool notme, CDS_List* list);
CInstance* Collision_QueryEllipse(CInstance* self, float x1, float y1, float x2, float y2, int32_t target,
                                  bool precise, bool notme, CDS_List* list);
CInstance* Collision_QueryLine(CInstance* self, float x1, float y1, float x2, float y2, int32_t target, bool precise,
                               bool notme, CDS_List* list);

// Instances of the target whose mask covers the point, self included.
CInstance* Instance_AtPosition(float x, float y, int32_t target, CDS_List* list);
bool Instance_IsAtPosition(float x, float y, int32_t target);

// The distance between two instances' boxes (1000000 when `other` is null,
// self, or not alive).
float Instance_BoxDistance(CInstance* other, CInstance* self);
// Barycentric point-in-triangle test in single precision.
bool Point_InTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
// Consulted first by the place-query visitors; never skips an instance.
bool CollisionQuery_SkipHook();

// One plain target of a target value: a tilemap (its element id and handle)
// or an object index / instance id.
struct CollisionTargetItem {
  bool tilemap;
  int32_t value;
  const RValue* handle;
};
// Returns true when the item hit, which ends the walk.
using CollisionTargetVisit = bool (*)(const CollisionTargetItem& item, void* context);
// Gives `visit` the plain targets of a target value in order: the elements of
// an array, or the value itself. Object and instance references and numbers
// pass as their integer; a reference of another type is reported as
// "<who> being called with handle that isn't a tilemap, instance or object
// <type>" and then used through its index (inside an array it is used so
// without a report). True when a visit hit.
bool CollisionTarget_ForEach(const RValue* target, const char* who, CollisionTargetVisit visit, void* context);

// Tree walks. A visitor gets each tree entry the search reaches and returns
// true to go on, false to stop; the query's state is module state, set by the
// query that starts the search.
using CollisionQueryVisitor = bool (*)(CInstance* candidate, void* context);
bool CollisionQuery_VisitLine(CInstance* candidate, void* context);
bool CollisionQuery_VisitRectangle(CInstance* candidate, void* context);
bool CollisionQuery_VisitPlace(CInstance* candidate, void* context);
bool CollisionQuery_VisitPlaceEmpty(CInstance* candidate, void* context);
bool CollisionQuery_VisitPlaceFree(CInstance* candidate, void* context);
// Walks the tree along the segment: every node and entry whose box
// Segment_HitsNodeBox accepts.
void CollisionTree_SearchSegment(float x1, float y1, float x2, float y2, CollisionQueryVisitor visit, void* context);
// Whether the segment from (x0, y0) with extent (w >= 0, h) reaches the box
// (min and max corners); the box reaches one pixel further right and down.
bool Segment_HitsNodeBox(float x0, float y0, float w, float h, float minx, float miny, float maxx, float maxy);
