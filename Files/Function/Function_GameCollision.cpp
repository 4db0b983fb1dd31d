// Collision, place and geometry built-ins: argument handling over the query
// cores of Object/Object_CollisionQuery.h and the tilemap tests of
// Object/Object_TilemapCollision.h.
//
// A target argument is an object index, an instance id, -3 for all
// instances, an object or instance reference, a tilemap handle, or an array
// of these tried in order. Results are numbers (flags as 1 or 0) or, for the
// collision_* forms, the first hit as a reference and -4 for none; the _list
// forms append their hits to a ds_list and give their number.
#include "Function/Function_GameCollision.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_BoundingBox.h"
#include "Object/Object_CollisionQuery.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Object/Object_TilemapCollision.h"
#include "Room/Room_Current.h"
#include "Support/Support_Data_Structures.h"

namespace {

// Reported by the built-ins that read self's own position or box. They still set a result
// afterwards: 0 from place_snapped, kFarAway from the two distance functions.
constexpr const char* kNotAnInstance = "current self is not an instance";
// Also the starting minimum of distance_to_object, so a search that meets no instance gives this
// value and no larger distance is ever returned.
constexpr double kFarAway = 1000000.0;

// Self may be null or a struct running a method, so the kind is checked before id, position or box
// are read from it.
bool IsInstance(CInstance* self) { return self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE; }

// ===========================================================================
// Shape queries

enum class Shape { Point, Rectangle, Circle, Ellipse, Line };

// The state ShapeVisit receives through its void pointer. The hits field selects the mode: null
// means the first hit goes to result, non-null means hits are collected there. A point uses only
// x1 and y1.
struct ShapeQuery {
  Shape shape;
  CInstance* self;
  float x1, y1, x2, y2;
  bool precise;
  bool notme;
  CDS_List* hits;  // the list forms' temporary list
  RValue* result;  // the single forms' first hit
};

// Tests one target of the argument. True means a hit was written to result, which settles the
// single forms; a miss gives false so that the next target can be tried.
bool ShapeVisit(const CollisionTargetItem& item, void* p) {
  auto* q = static_cast<ShapeQuery*>(p);
  if (item.tilemap) {
    bool hit = false;
    switch (q->shape) {
      case Shape::Point: hit = Tilemap_PointPlace(q->x1, q->y1, item.value, q->hits); break;
      case Shape::Rectangle:
        hit = Tilemap_CollisionRect(q->x1, q->y1, q->x2, q->y2, item.value, q->hits, q->precise);
        break;
      // Only lines get here: ShapeBuiltin sends circles and ellipses to the ellipse queries and
      // never through this function.
      default: hit = Tilemap_CollisionLine(q->x1, q->y1, q->x2, q->y2, item.value, q->hits, q->precise); break;
    }
    // With a list, the tilemap query has been given hits to fill, so false is returned even on a
    // hit and the remaining targets still add theirs.
    if (!hit || q->hits) return false;
    // The old value is released before its fields are overwritten. The 64 bits of the handle are
    // copied unchanged, so the script gets back the same tilemap reference it passed in.
    RValue_Free(q->result);
    q->result->flags = 0;
    q->result->kind = VALUE_REF;
    q->result->v64 = item.handle->v64;
    return true;
  }
  CInstance* hit = nullptr;
  switch (q->shape) {
    case Shape::Point:
      hit = Collision_QueryPoint(q->self, q->x1, q->y1, item.value, q->precise, q->notme, q->hits);
      break;
    case Shape::Rectangle:
      hit = Collision_QueryRectangle(q->self, q->x1, q->y1, q->x2, q->y2, item.value, q->precise, q->notme,
                                     q->hits);
      break;
    default:
      hit = Collision_QueryLine(q->self, q->x1, q->y1, q->x2, q->y2, item.value, q->precise, q->notme, q->hits);
      break;
  }
  if (!hit) return false;
  RValue_Free(q->result);
  q->result->flags = 0;
  RValue_InitRef(q->result, REFTYPE_INSTANCE, hit->id);
  return true;
}

// The arguments: the shape's coordinates (2 for a point, 3 for a circle, 4
// otherwise), obj, prec, notme and, for the list forms, list and ordered.
void ShapeBuiltin(RValue* result, CInstance* self, RValue* args, Shape shape, const char* name, bool listForm) {
  // This count also locates the arguments after the coordinates. For a circle it is 3, so obj is
  // argument 3, prec 4, notme 5, list 6 and ordered 7, which makes the 8 arguments of
  // collision_circle_list.
  const int32_t coords = shape == Shape::Point ? 2 : shape == Shape::Circle ? 3 : 4;
  float c[4] = {};
  for (int32_t i = 0; i < coords; ++i) c[i] = Arg_GetFloat(args, i);
  const RValue* target = &args[coords];
  const bool precise = Arg_GetBool(args, coords + 1);
  // Without an instance as self there is nothing to leave out, so notme is dropped.
  const bool notme = Arg_GetBool(args, coords + 2) && IsInstance(self);

  // The initialisers follow the field order of ShapeQuery, so a field added or moved there must be
  // matched here. Hits starts as null, the single-form mode.
  ShapeQuery q{shape, self, c[0], c[1], c[2], c[3], precise, notme, nullptr, result};
  // The reference point later handed to AppendHits for ordering: the point itself, the start of a
  // line, or the centre of a rectangle. A rectangle from (0, 0) to (10, 20) gives (5, 10).
  float orderX = c[0], orderY = c[1];
  if (shape == Shape::Circle) {
    // A circle becomes its bounding box and is then handled as an ellipse: centre (50, 40) with
    // radius 10 gives (40, 30) to (60, 50).
    q.x1 = c[0] - c[2], q.y1 = c[1] - c[2], q.x2 = c[0] + c[2], q.y2 = c[1] + c[2];
  } else if (shape == Shape::Rectangle || shape == Shape::Ellipse) {
    orderX = (c[0] + c[2]) / 2, orderY = (c[1] + c[3]) / 2;
  }
  const bool ellipse = shape == Shape::Circle || shape == Shape::Ellipse;

  if (!listForm) {
    // Set before anything can return, so both a missing room and a query without hits leave noone
    // as the answer.
    RValue_SetReal(result, TARGET_NOONE);
    if (!Run_Room) return;
    if (ellipse) {
      CInstance::CollisionEllipseQuery(self, q.x1, q.y1, q.x2, q.y2, target, precise, notme, result);
    } else {
      CollisionTarget_ForEach(target, name, ShapeVisit, &q);
    }
    return;
  }

  // The list is looked up before the room is checked, so a bad list is reported even when no room
  // is running.
  CDS_List* list = DsList_Get(Arg_GetRef(args, coords + 3, REFTYPE_DS_LIST, false));
  const bool ordered = Arg_GetBool(args, coords + 4);
  if (!list) {
    Runtime_Error("Data structure with index does not exist.");
    return;
  }
  // Without a room the count is 0 and the script's list is left as it was.
  if (!Run_Room) {
    RValue_SetReal(result, 0);
    return;
  }
  if (ellipse) {
    CInstance::CollisionEllipseListQuery(self, q.x1, q.y1, q.x2, q.y2, target, precise, notme, result, list, ordered);
    return;
  }
  // Hits are gathered in a temporary list first, so that what the script's list already holds is
  // neither counted nor mixed into the ordering. With 3 entries present and 2 new hits, the result
  // is 2.
  CDS_List hits;
  q.hits = &hits;
  CollisionTarget_ForEach(target, name, ShapeVisit, &q);
  // The count is read before AppendHits runs, so it does not depend on what that call does to the
  // temporary list.
  RValue_SetReal(result, hits.Size());
  hits.AppendHits(list, orderX, orderY, ordered);
}

}  // namespace

void F_CollisionPoint(BUILTIN_PARAMS) {
  // The number must cover what ShapeBuiltin reads: the coordinates plus 3, and 2 more in the list
  // forms. That gives 5 and 7 for a point, 6 and 8 for a circle, 7 and 9 for the other shapes.
  BUILTIN_ARGS(5);
  ShapeBuiltin(result, self, args, Shape::Point, "collision_point", false);
}
void F_CollisionPointList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  ShapeBuiltin(result, self, args, Shape::Point, "collision_point_list", true);
}
void F_CollisionRectangle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  ShapeBuiltin(result, self, args, Shape::Rectangle, "collision_rectangle", false);
}
void F_CollisionRectangleList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(9);
  ShapeBuiltin(result, self, args, Shape::Rectangle, "collision_rectangle_list", true);
}
void F_CollisionCircle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  ShapeBuiltin(result, self, args, Shape::Circle, "collision_circle", false);
}
void F_CollisionCircleList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  ShapeBuiltin(result, self, args, Shape::Circle, "collision_circle_list", true);
}
void F_CollisionEllipse(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  ShapeBuiltin(result, self, args, Shape::Ellipse, "collision_ellipse", false);
}
void F_CollisionEllipseList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(9);
  ShapeBuiltin(result, self, args, Shape::Ellipse, "collision_ellipse_list", true);
}
void F_CollisionLine(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  ShapeBuiltin(result, self, args, Shape::Line, "collision_line", false);
}
void F_CollisionLineList(BUILTIN_PARAMS) {
  BUILTIN_ARGS(9);
  ShapeBuiltin(result, self, args, Shape::Line, "collision_line_list", true);
}

// ===========================================================================
// Places and positions

void F_PlaceFree(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const float x = Arg_GetFloat(args, 0);
  const float y = Arg_GetFloat(args, 1);
  RValue_SetReal(result, CInstance::PlaceFree(self, x, y) ? 1 : 0);
}

void F_PlaceEmpty(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const float x = Arg_GetFloat(args, 0);
  const float y = Arg_GetFloat(args, 1);
  // The argument count is tested first because args[2] may be read only when the script passed a
  // third argument.
  const bool empty = argc >= 3 ? CInstance::PlaceHandle(self, x, y, &args[2]) == kCollisionNoHit
                               : CInstance::PlaceEmpty(self, x, y, TARGET_ALL);
  RValue_SetReal(result, empty ? 1 : 0);
}

namespace {

// Tells plain numbers, which may be the special values -1 and -2, from references and arrays,
// which must reach the queries unchanged.
bool IsNumberKind(const RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
}

// -1 and -2 as self's and other's ids (when they are instances).
int32_t ResolveSelfOther(int32_t target, CInstance* self, CInstance* other) {
  if (target == TARGET_SELF && IsInstance(self)) return self->id;
  if (target == TARGET_OTHER && IsInstance(other)) return other->id;
  return target;
}

}  // namespace

void F_PlaceMeeting(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const float x = Arg_GetFloat(args, 0);
  const float y = Arg_GetFloat(args, 1);
  // The rewriting is done on a local value, so the script's argument stays as passed. With target
  // -2 and an other whose id is 100012, the query looks for 100012.
  RValue target = args[2];
  if (IsNumberKind(&args[2])) RValue_InitReal(&target, ResolveSelfOther(RValue_ToInt32(&args[2]), self, other));
  RValue_SetReal(result, CInstance::PlaceHandle(self, x, y, &target) != kCollisionNoHit ? 1 : 0);
}

// Whether self's position lies on the grid (within 0.001); a snap of 0 or
// less is not tested.
void F_PlaceSnapped(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double hsnap = Arg_GetReal(args, 0);
  const double vsnap = Arg_GetReal(args, 1);
  if (!IsInstance(self)) {
    Runtime_Error("%s", kNotAnInstance);
    RValue_SetReal(result, 0);
    return;
  }
  auto off = [](double v, double snap) { return snap > 0 && std::fabs(v - std::nearbyint(v / snap) * snap) >= 0.001; };
  RValue_SetReal(result, off(self->x, hsnap) || off(self->y, vsnap) ? 0 : 1);
}

void F_PositionEmpty(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const float x = Arg_GetFloat(args, 0);
  const float y = Arg_GetFloat(args, 1);
  RValue_SetReal(result, Instance_IsAtPosition(x, y, TARGET_ALL) ? 0 : 1);
}

void F_PositionMeeting(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // The callback captures nothing and gets its state through a void pointer, as ShapeVisit does,
  // so everything it needs is packed here.
  struct Context {
    CInstance* self;
    CInstance* other;
    float x, y;
  } c{self, other, Arg_GetFloat(args, 0), Arg_GetFloat(args, 1)};
  RValue_SetReal(result, 0);
  if (!Run_Room) return;
  const bool hit = CollisionTarget_ForEach(&args[2], "position_meeting", [](const CollisionTargetItem& item, void* p) {
    auto* c = static_cast<Context*>(p);
    if (item.tilemap) return Tilemap_PointPlace(c->x, c->y, item.value, nullptr);
    // Self and other are resolved for each item rather than once for the whole argument, and only
    // where the item was given as a number.
    const int32_t target = IsNumberKind(item.handle) ? ResolveSelfOther(item.value, c->self, c->other) : item.value;
    // The test is precise, and notme is false, so self can be the instance that is met.
    return Collision_QueryPoint(c->self, c->x, c->y, target, true, false, nullptr) != nullptr;
  }, &c);
  RValue_SetReal(result, hit ? 1 : 0);
}

// ===========================================================================
// Geometry

void F_PointInRectangle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  float v[6];
  for (int32_t i = 0; i < 6; ++i) v[i] = Arg_GetFloat(args, i);
  // Borders count as inside. The corners are not sorted: the first must be the top left, since a
  // left edge greater than the right one leaves no x that passes.
  const bool inside = v[2] <= v[0] && v[0] <= v[4] && v[3] <= v[1] && v[1] <= v[5];
  RValue_SetReal(result, inside ? 1 : 0);
}

void F_PointInCircle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  float v[5];
  for (int32_t i = 0; i < 5; ++i) v[i] = Arg_GetFloat(args, i);
  const float dx = v[0] - v[2];
  const float dy = v[1] - v[3];
  // A point on the rim counts: offsets 3 and 4 give a distance of 5, which is inside a radius of
  // 5. A negative radius contains nothing.
  RValue_SetReal(result, std::sqrt(dx * dx + dy * dy) <= v[4] ? 1 : 0);
}

void F_PointInTriangle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  float v[8];
  for (int32_t i = 0; i < 8; ++i) v[i] = Arg_GetFloat(args, i);
  RValue_SetReal(result, Point_InTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1 : 0);
}

// 1 when the source lies wholly inside the destination, 2 when they share a
// point otherwise (touching edges count), 0 apart.
void F_RectangleInRectangle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  float v[8];
  for (int32_t i = 0; i < 8; ++i) v[i] = Arg_GetFloat(args, i);
  // Either pair of opposite corners may be given in any order, because each rectangle is sorted
  // into left, right, top and bottom first.
  const float sl = std::min(v[0], v[2]), sr = std::max(v[0], v[2]);
  const float st = std::min(v[1], v[3]), sb = std::max(v[1], v[3]);
  const float dl = std::min(v[4], v[6]), dr = std::max(v[4], v[6]);
  const float dt = std::min(v[5], v[7]), db = std::max(v[5], v[7]);
  int32_t answer = 0;
  // Containment is tested before overlap, since a contained rectangle would pass the overlap test
  // too. Two equal rectangles give 1.
  if (sl >= dl && sr <= dr && st >= dt && sb <= db) {
    answer = 1;
  } else if (std::max(sl, dl) <= std::min(sr, dr) && std::max(st, dt) <= std::min(sb, db)) {
    // The larger of the low edges does not pass the smaller of the high edges on either axis. For
    // x ranges 0 to 10 and 10 to 20 that is 10 <= 10, so a shared edge is enough.
    answer = 2;
  }
  RValue_SetReal(result, answer);
}

// The rectangle is taken as given (not normalised).
void F_RectangleInCircle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  float v[7];
  for (int32_t i = 0; i < 7; ++i) v[i] = Arg_GetFloat(args, i);
  const float sx1 = v[0], sy1 = v[1], sx2 = v[2], sy2 = v[3], cx = v[4], cy = v[5], rad = v[6];
  const float r2 = rad * rad;
  auto d2 = [&](float px, float py) { return (px - cx) * (px - cx) + (py - cy) * (py - cy); };
  // Clamping the centre to the rectangle gives the rectangle's point nearest to it. For (0, 0) to
  // (10, 10) and a circle at (13, 5) with radius 4, that is (10, 5): squared distance 9 is within
  // 16, so they meet, but corner (0, 0) at 194 is not, and the answer is 2.
  const float nearX = std::min(sx2, std::max(sx1, cx));
  const float nearY = std::min(sy2, std::max(sy1, cy));
  int32_t answer = 0;
  if (d2(nearX, nearY) <= r2) {
    // A disc is convex, so four corners inside it mean that the whole rectangle is inside.
    const bool all = d2(sx1, sy1) <= r2 && d2(sx2, sy1) <= r2 && d2(sx2, sy2) <= r2 && d2(sx1, sy2) <= r2;
    answer = all ? 1 : 2;
  }
  RValue_SetReal(result, answer);
}


namespace {

// The smallest and largest dot product of the points with the axis.
void Points_ProjectMinMax(const float (*points)[2], int32_t count, const float axis[2], float* min, float* max) {
  *min = *max = points[0][0] * axis[0] + points[0][1] * axis[1];
  // The first point has already set both limits, so the loop starts at the second; count must be
  // at least 1.
  for (int32_t i = 1; i < count; ++i) {
    const float d = points[i][0] * axis[0] + points[i][1] * axis[1];
    *min = std::min(*min, d);
    *max = std::max(*max, d);
  }
}

}  // namespace

// 1 when every corner lies in the triangle, 2 when some do or, with none
// inside, the shapes overlap on every axis of a separating-axis test (the
// two box axes and the triangle's edge normals; touching counts as apart).
void F_RectangleInTriangle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(10);
  float v[10];
  for (int32_t i = 0; i < 10; ++i) v[i] = Arg_GetFloat(args, i);
  const float corners[4][2] = {{v[0], v[1]}, {v[2], v[1]}, {v[2], v[3]}, {v[0], v[3]}};
  const float triangle[3][2] = {{v[4], v[5]}, {v[6], v[7]}, {v[8], v[9]}};
  int32_t inside = 0;
  for (const auto& p : corners) {
    if (Point_InTriangle(p[0], p[1], v[4], v[5], v[6], v[7], v[8], v[9])) ++inside;
  }
  // The triangle is convex, so four corners inside put the whole rectangle inside, and one to
  // three already prove an overlap.
  int32_t answer = inside == 4 ? 1 : inside > 0 ? 2 : 0;
  // The shapes can still overlap with no corner inside, for example when the triangle lies within
  // the rectangle or a tip of it crosses one side.
  if (inside == 0) {
    // The last three axes are perpendicular to the triangle's edges. They are not scaled to unit
    // length, which is fine because both shapes are projected on the same axis and only compared
    // with each other.
    const float axes[5][2] = {{0, 1},
                              {1, 0},
                              {v[5] - v[7], v[6] - v[4]},
                              {v[7] - v[9], v[8] - v[6]},
                              {v[9] - v[5], v[4] - v[8]}};
    // Overlap is assumed until one axis shows a gap; a single such axis is enough to prove the
    // shapes apart.
    answer = 2;
    for (const auto& axis : axes) {
      float tmin, tmax, rmin, rmax;
      Points_ProjectMinMax(triangle, 3, axis, &tmin, &tmax);
      Points_ProjectMinMax(corners, 4, axis, &rmin, &rmax);
      if (tmin >= rmax || rmin >= tmax) {
        answer = 0;
        break;
      }
    }
  }
  RValue_SetReal(result, answer);
}

// ===========================================================================
// Distances from self's box

void F_DistanceToPoint(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const double x = Arg_GetReal(args, 0);
  const double y = Arg_GetReal(args, 1);
  if (!IsInstance(self)) {
    Runtime_Error("%s", kNotAnInstance);
    RValue_SetReal(result, kFarAway);
    return;
  }
  // Moving can leave the stored box out of date, so a dirty box is recomputed before its edges are
  // read.
  if (self->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(self, true);
  // An offset stays 0 while the point is within the box's span on that axis, so a point inside the
  // box gives distance 0. For a box from (10, 10) to (20, 20) and the point (23, 6), dx is 3 and
  // dy is -4, giving 5.
  double dx = 0, dy = 0;
  if (x < self->bbox_left) {
    dx = x - self->bbox_left;
  } else if (x > self->bbox_right) {
    dx = x - self->bbox_right;
  }
  if (y < self->bbox_top) {
    dy = y - self->bbox_top;
  } else if (y > self->bbox_bottom) {
    dy = y - self->bbox_bottom;
  }
  RValue_SetReal(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t target = Arg_GetInt32(args, 0);
  if (!IsInstance(self)) {
    Runtime_Error("%s", kNotAnInstance);
    RValue_SetReal(result, kFarAway);
    return;
  }
  float best = float(kFarAway);
  InstanceIterator it;
  // Self and other are passed along so that targets naming them can be resolved.
  InstanceIterator_Init(&it, target, self, other, false);
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    // -2 may name a struct running a method: only instances have boxes.
    if (!IsInstance(i)) continue;
    best = std::min(best, Instance_BoxDistance(i, self));
  }
  // The smallest distance found, or kFarAway when no instance matched the target.
  RValue_SetReal(result, best);
}
