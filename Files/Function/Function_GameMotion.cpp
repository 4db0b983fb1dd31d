// The motion built-ins (motion_*, move_*) and path_start / path_end: argument
// handling over the instance's motion operations (Object/Object_Motion.cpp).
// Every built-in acts on self; those that need an instance and are given
// something else report it and do nothing.
#include "Function/Function_GameMotion.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Base/Base_Random.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_Operators.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_CollisionQuery.h"
#include "Object/Object_Instance.h"
#include "Path/Path_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"

namespace function_motion {

constexpr const char* kMotionNotAnInstance = "current self is not an instance";
constexpr int32_t kRefTypePath = 0x1000005;

bool SelfIsInstance(CInstance* self) { return self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE; }

// Self as an instance, or null after reporting that it is not one.
CInstance* RequireInstance(CInstance* self) {
  if (SelfIsInstance(self)) return self;
  Runtime_Error("%s", kMotionNotAnInstance);
  return nullptr;
}

// An optional argument: absent or undefined gives the default.
bool Given(int32_t argc, const RValue* args, int32_t i) {
  return argc > i && RValue_GetKind(&args[i]) != VALUE_UNDEFINED;
}

// Round to nearest, ties to even, through double.
double RoundEven(double v) { return std::nearbyint(v); }

}  // namespace function_motion

using namespace function_motion;

// ---------------------------------------------------------------------------
// Velocity

void F_MotionAdd(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (SelfIsInstance(self)) self->AddMotion(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1));
}

void F_MotionSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (!SelfIsInstance(self)) return;
  self->SetDirection(Arg_GetFloat(args, 0));
  self->SetSpeed(Arg_GetFloat(args, 1));
}

void F_MoveTowardsPoint(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  if (SelfIsInstance(self)) self->MoveTowardsPoint(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

// ---------------------------------------------------------------------------
// Placing

void F_MoveSnap(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CInstance* instance = RequireInstance(self)) instance->MoveSnap(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1));
}

void F_MoveWrap(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  if (!Run_Room || !SelfIsInstance(self)) return;
  const bool hor = Arg_GetBool(args, 0), vert = Arg_GetBool(args, 1);
  const float m = Arg_GetFloat(args, 2);
  const auto w = static_cast<float>(Run_Room->m_width), h = static_cast<float>(Run_Room->m_height);
  if (hor) {
    float x = self->x;
    if (x < -m) x = x + w + 2 * m;
    if (x > w + m) x = x - w - 2 * m;
    self->SetPosition(x, self->y);
  }
  if (vert) {
    float y = self->y;
    if (y < -m) y = y + h + 2 * m;
    if (y > h + m) y = y - h - 2 * m;
    self->SetPosition(self->x, y);
  }
}

namespace function_motion {

// A value in [low, high): low plus a random offset below the range's width.
// An empty (or reversed) range gives its low end.
double PickIn(double low, double high) {
  const double width = high - low;
  if (!(width >= 1.0)) return low;
  const int32_t n = width > 2147483647.0 ? 2147483647 : static_cast<int32_t>(width);
  return low + Random_Int(n);
}

}  // namespace function_motion

void F_MoveRandom(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (!Run_Room || !SelfIsInstance(self)) return;
  const int32_t hsnap = Arg_GetInt32(args, 0), vsnap = Arg_GetInt32(args, 1);
  const double w = Run_Room->m_width, h = Run_Room->m_height;
  double lowX = 0, highX = w, lowY = 0, highY = h;
  if (Sprite_Exists(self->sprite_index) || Sprite_Exists(self->mask_index)) {
    // The box stays inside the room.
    lowX = RoundEven(self->x - self->GetBBoxLeft());
    highX = RoundEven(w + self->x - self->GetBBoxRight());
    lowY = RoundEven(self->y - self->GetBBoxTop());
    highY = RoundEven(h + self->y - self->GetBBoxBottom());
  }
  for (int32_t attempt = 0; attempt < 100; ++attempt) {
    double nx = PickIn(lowX, highX), ny = PickIn(lowY, highY);
    if (hsnap > 0) nx = hsnap * std::floor(nx / hsnap);
    if (vsnap > 0) ny = vsnap * std::floor(ny / vsnap);
    if (CInstance::PlaceFree(self, static_cast<float>(nx), static_cast<float>(ny))) {
      self->SetPosition(static_cast<float>(nx), static_cast<float>(ny));
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Contact, outside and bounce

void F_MoveContactSolid(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CInstance* i = RequireInstance(self)) i->MoveContact(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), false);
}

void F_MoveContactAll(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CInstance* i = RequireInstance(self)) i->MoveContact(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), true);
}

void F_MoveOutsideSolid(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CInstance* i = RequireInstance(self)) i->MoveOutside(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), false);
}

void F_MoveOutsideAll(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CInstance* i = RequireInstance(self)) i->MoveOutside(Arg_GetFloat(args, 0), Arg_GetFloat(args, 1), true);
}

void F_MoveBounceSolid(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CInstance* i = RequireInstance(self)) i->MoveBounce(Arg_GetBool(args, 0), false);
}

void F_MoveBounceAll(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CInstance* i = RequireInstance(self)) i->MoveBounce(Arg_GetBool(args, 0), true);
}

// ---------------------------------------------------------------------------
// move_and_collide

namespace function_motion {

// The walk of move_and_collide: collisions met, in first-met order, once each.
class CollideWalk {
 public:
  CollideWalk(CInstance* self, const RValue* target) : m_self(self), m_target(target) {}

  // The instance can stand at (x, y); a collision there is recorded.
  bool Free(float x, float y) {
    const int64_t hit = CInstance::PlaceHandle(m_self, x, y, m_target);
    if (hit == kCollisionNoHit) return true;
    for (int64_t seen : m_hits)
      if (seen == hit) return false;
    m_hits.push_back(hit);
    return false;
  }
  const std::vector<int64_t>& Hits() const { return m_hits; }

 private:
  CInstance* m_self;
  const RValue* m_target;
  std::vector<int64_t> m_hits;
};

// Bounds that keep one call within a frame whatever numbers it is given.
// Each iteration makes one place test, and the slides of all iterations
// together at most five per iteration (a slide of k steps uses up k steps of
// the distance; the failed search that ends the call tries each k left
// twice), so the iterations bound the call's work.
constexpr int32_t kMaxCollideIterations = 1000;
// Moves longer than this (and infinite ones) are cut to it, along their
// direction; the length's square stays finite in single precision.
constexpr float kMaxCollideDistance = 1e9f;

// A move component as the walk can use it: NaN moves nothing, anything else
// is held within the distance bound.
float BoundedMove(float d) {
  if (std::isnan(d)) return 0.0f;
  return std::fmax(-kMaxCollideDistance, std::fmin(d, kMaxCollideDistance));
}

void Collide(CInstance* self, float dx, float dy, const RValue* target, int32_t iterations, float xoff, float yoff,
             float maxX, float maxY, CollideWalk* walk) {
  dx = BoundedMove(dx);
  dy = BoundedMove(dy);
  iterations = std::min(iterations, kMaxCollideIterations);
  if (CInstance::PlaceHandle(self, self->x, self->y, target) != kCollisionNoHit) return;
  const float startX = self->x, startY = self->y;
  auto clampX = [&](float x) {
    if (maxX < 0) return x;
    return x < startX - maxX ? startX - maxX : (x > startX + maxX ? startX + maxX : x);
  };
  auto clampY = [&](float y) {
    if (maxY < 0) return y;
    return y < startY - maxY ? startY - maxY : (y > startY + maxY ? startY + maxY : y);
  };
  if (std::fabs(static_cast<double>(dx)) < g_MathEpsilon && std::fabs(static_cast<double>(dy)) < g_MathEpsilon) return;
  const bool defaultSlide = xoff == 0 && yoff == 0;
  float sx = 0, sy = 0;
  if (!defaultSlide) {
    // In doubles, scaled first: any finite offsets give a unit direction, an
    // infinite one its axis; NaN offsets slide nowhere.
    double ox = std::isnan(xoff) ? 0.0 : xoff, oy = std::isnan(yoff) ? 0.0 : yoff;
    if (std::isinf(ox) || std::isinf(oy)) {
      ox = std::isinf(ox) ? std::copysign(1.0, ox) : 0.0;
      oy = std::isinf(oy) ? std::copysign(1.0, oy) : 0.0;
    }
    const double l = std::hypot(ox, oy);
    if (l > 0) {
      sx = static_cast<float>(ox / l);
      sy = static_cast<float>(oy / l);
    }
  }
  if (iterations <= 0) return;
  const float len = std::sqrt(dx * dx + dy * dy);
  const float ux = dx / len, uy = dy / len;
  const float step = len / static_cast<float>(iterations);
  float remaining = len;
  int32_t budget = iterations + 1;
  constexpr float kHalfRoot2 = 0.70710677f;

  // Tries a candidate; true (and moved) when it is free.
  auto tryAt = [&](float x, float y) {
    x = clampX(x);
    y = clampY(y);
    if (!walk->Free(x, y)) return false;
    self->SetPosition(x, y);
    return true;
  };

  for (int32_t i = 0; i < iterations; ++i, --budget) {
    if (remaining <= 0) return;
    const float d = step > remaining ? remaining : step;
    const float x = self->x, y = self->y;
    if (tryAt(x + ux * d, y + uy * d)) {
      remaining -= d;
      continue;
    }
    bool slid = false;
    for (int32_t k = 1; k < budget && !slid; ++k) {
      const float fk = static_cast<float>(k);
      if (defaultSlide) {
        slid = tryAt(x + (ux + fk * uy) * kHalfRoot2 * d, y + (uy - fk * ux) * kHalfRoot2 * d) ||
               tryAt(x + (ux - fk * uy) * kHalfRoot2 * d, y + (uy + fk * ux) * kHalfRoot2 * d);
      } else {
        slid = tryAt(x + (ux + fk * sx) * kHalfRoot2 * d, y + (uy + fk * sy) * kHalfRoot2 * d);
      }
      if (slid) remaining -= fk * d;
    }
    if (!slid) return;
  }
}

}  // namespace function_motion

void F_MoveAndCollide(BUILTIN_PARAMS) {
  if (!SelfIsInstance(self)) {
    Runtime_Error("Error:: move_and_collide::current self is not an instance");
    return;
  }
  BUILTIN_ARGS(3);
  RefArray* array = RValue_InitArray(result);
  const float dx = Arg_GetFloat(args, 0), dy = Arg_GetFloat(args, 1);
  const int32_t iterations = Given(argc, args, 3) ? Arg_GetInt32(args, 3) : 4;
  const float xoff = Given(argc, args, 4) ? Arg_GetFloat(args, 4) : 0.0f;
  const float yoff = Given(argc, args, 5) ? Arg_GetFloat(args, 5) : 0.0f;
  const float maxX = Given(argc, args, 6) ? Arg_GetFloat(args, 6) : -1.0f;
  const float maxY = Given(argc, args, 7) ? Arg_GetFloat(args, 7) : -1.0f;

  // Numbers naming self (-1) and other (-2) become their ids; noone (-4)
  // meets nothing.
  RValue target = args[2];
  const uint32_t kind = RValue_GetKind(&args[2]);
  if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
    const int32_t n = Arg_GetInt32(args, 2);
    if (n == -4) return;
    if (n == -1 || (n == -2 && other)) {
      target.flags = 0;
      RValue_InitReal(&target, n == -1 ? self->id : other->id);
    }
  }
  CollideWalk walk(self, &target);
  Collide(self, dx, dy, &target, iterations, xoff, yoff, maxX, maxY, &walk);

  const auto n = static_cast<int32_t>(walk.Hits().size());
  if (n == 0 || !array->Resize(n)) return;
  for (int32_t i = 0; i < n; ++i) {
    RValue* element = array->ElementAt(i);
    element->flags = 0;
    element->kind = VALUE_REF;
    element->v64 = walk.Hits()[static_cast<size_t>(i)];
  }
}

// ---------------------------------------------------------------------------
// Paths

void F_PathStart(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  if (!SelfIsInstance(self)) {
    Runtime_Error("path_start :: function cannot be called from outside the scope of an instance");
    return;
  }
  const int32_t path = Arg_GetRefInRange(args, 0, kRefTypePath, Path_Count(), nullptr, false, false);
  const float speed = Arg_GetFloat(args, 1);
  const int32_t endAction = Arg_GetInt32(args, 2);
  const bool absolute = Arg_GetBool(args, 3);
  self->StartPath(path, speed, 1.0f, 0.0f, !absolute, endAction);
}

void F_PathEnd(BUILTIN_PARAMS) {
  if (!SelfIsInstance(self)) {
    Runtime_Error("path_end :: function cannot be called from outside the scope of an instance");
    return;
  }
  self->StartPath(-1, 0.0f, 1.0f, 0.0f, false, 0);
}
