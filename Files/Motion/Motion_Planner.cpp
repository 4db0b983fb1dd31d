// The linear and potential-field planners: one step per call, or the whole
// walk simulated and recorded into a path with the instance put back.
#include "Motion/Motion_Planner.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Path/Path_Class.h"

float g_MPPotentialMaxRotation = 30.0f;
float g_MPPotentialRotationStep = 10.0f;
float g_MPPotentialAhead = 3.0f;
bool g_MPPotentialOnSpot = true;

void MP_PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot) {
  g_MPPotentialMaxRotation = std::max(maxRotation, 1.0f);
  g_MPPotentialRotationStep = std::max(rotationStep, 1.0f);
  g_MPPotentialAhead = std::max(ahead, 1.0f);
  g_MPPotentialOnSpot = onSpot;
}

float Motion_PointDirection(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1;
  const float dy = y2 - y1;
  if (dx == 0.0f) {
    if (dy > 0.0f) return 270.0f;
    if (dy < 0.0f) return 90.0f;
    return 0.0f;
  }
  const float a = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)) * 180.0 /
                                     static_cast<double>(3.1415927f));
  return a <= 0.0f ? -a : 360.0f - a;
}

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kWalkPointSpeed = 100.0f;
// Steps of a potential path that add no length before it gives up.
constexpr int kMaxIdleSteps = 100;
// A walk of more points than this fails: a step tiny against the distance
// would otherwise take unbounded time and memory.
constexpr size_t kMaxWalkPoints = size_t(1) << 20;

float Distance(float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1, dy = y2 - y1;
  return std::sqrt(dx * dx + dy * dy);
}

// Whether self placed at (x, y) is free of the target (see the header).
bool IsFree(CInstance* self, float x, float y, int32_t target, bool all) {
  if (target == TARGET_ALL) {
    return all ? CInstance::PlaceEmpty(self, x, y, TARGET_ALL) : CInstance::PlaceFree(self, x, y);
  }
  return !CInstance::PlaceMeetingBool(self, target, x, y);
}

float Wrap360(float a) {
  float w = std::fmod(a, 360.0f);
  if (w < 0.0f) w += 360.0f;
  return w;
}

// Takes heading a when it is within the allowed turn and both the look-ahead
// point and the step point are free: the instance turns and steps.
bool TryDirection(float a, CInstance* self, float step, int32_t target, bool all) {
  float turn = std::fabs(Wrap360(a) - Wrap360(self->direction));
  if (turn > 180.0f) turn = 360.0f - turn;
  if (turn > g_MPPotentialMaxRotation) return false;
  const float r = a * kPi / 180.0f;
  const float c = std::cos(r), s = std::sin(r);
  const float ahead = step * g_MPPotentialAhead;
  if (!IsFree(self, self->x + c * ahead, self->y - s * ahead, target, all)) return false;
  const float nx = self->x + c * step, ny = self->y - s * step;
  if (!IsFree(self, nx, ny, target, all)) return false;
  self->SetDirection(a);
  self->SetPosition(nx, ny);
  return true;
}

// The heading search of a potential step that is not the last: the first
// free heading nearest the goal direction, or the turn on the spot.
void PotentialHeadingSearch(CInstance* self, float x, float y, float step, int32_t target, bool all) {
  const float g = Motion_PointDirection(self->x, self->y, x, y);
  for (float d = 0.0f; d < 180.0f; d += g_MPPotentialRotationStep) {
    if (TryDirection(g - d, self, step, target, all)) return;
    if (TryDirection(g + d, self, step, target, all)) return;
  }
  if (g_MPPotentialOnSpot) self->SetDirection(self->direction + g_MPPotentialMaxRotation);
}

// Moves self onto (x, y) facing it, when it is free there.
void StepOntoGoal(CInstance* self, float x, float y, int32_t target, bool all) {
  if (!IsFree(self, x, y, target, all)) return;
  self->SetDirection(Motion_PointDirection(self->x, self->y, x, y));
  self->SetPosition(x, y);
}

// The simulated walk of a path planner: the points it passes, the instance
// put back where it started when it goes.
class Walk {
 public:
  explicit Walk(CInstance* self) : m_self(self), m_x(self->x), m_y(self->y), m_direction(self->direction) {
    Add(self->x, self->y);
  }
  ~Walk() {
    m_self->SetPosition(m_x, m_y);
    m_self->SetDirection(m_direction);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  void Add(float x, float y) {
    if (!m_points.empty()) {
      const PathPoint& last = m_points.back();
      m_length += Distance(last.x, last.y, x, y);
    }
    m_points.push_back({x, y, kWalkPointSpeed});
  }
  float Length() const { return m_length; }
  bool Full() const { return m_points.size() >= kMaxWalkPoints; }
  // The points as a straight, open path (one computation for the whole walk).
  void WriteTo(CPath* path) const {
    path->SetFromData(0, false, path->GetPrecision(), m_points.data(), static_cast<int32_t>(m_points.size()));
  }

 private:
  CInstance* m_self;
  float m_x, m_y, m_direction;
  std::vector<PathPoint> m_points;
  float m_length = 0.0f;
};

}  // namespace

bool CInstance::MPLinearStep(float gx, float gy, float step, int32_t target, bool all) {
  if (x == gx && y == gy) return true;
  const float d = Distance(x, y, gx, gy);
  float cx = gx, cy = gy;
  const bool last = d <= step;
  if (!last) {
    cx = x + (gx - x) * step / d;
    cy = y + (gy - y) * step / d;
  }
  if (IsFree(this, cx, cy, target, all)) {
    SetDirection(Motion_PointDirection(x, y, cx, cy));
    SetPosition(cx, cy);
  }
  return last;
}

bool CInstance::MPLinearPath(CPath* path, float gx, float gy, float step, int32_t target, bool all) {
  if (!path || !(step > 0.0f)) return false;
  Walk walk(this);
  bool reached = false;
  for (;;) {
    if (x == gx && y == gy) {
      reached = true;
      break;
    }
    const float px = x, py = y;
    if (MPLinearStep(gx, gy, step, target, all)) {
      reached = true;
      break;
    }
    if (x == px && y == py) break;  // blocked
    walk.Add(x, y);
    if (walk.Full()) break;
  }
  if (reached) walk.Add(gx, gy);
  walk.WriteTo(path);
  return reached;
}

bool CInstance::MPPotentialStep(float gx, float gy, float step, int32_t target, bool all) {
  if (x == gx && y == gy) return true;
  if (Distance(x, y, gx, gy) <= step) {
    StepOntoGoal(this, gx, gy, target, all);
    return true;
  }
  PotentialHeadingSearch(this, gx, gy, step, target, all);
  return false;
}

bool CInstance::MPPotentialPath(CPath* path, float gx, float gy, float step, float factor, int32_t target,
                                bool all) {
  if (!path || !(factor >= 1.0f) || !(step > 0.0f)) return false;
  const float allowed = Distance(x, y, gx, gy) * factor;
  Walk walk(this);
  bool reached = false;
  int idle = 0;
  float previousLength = 0.0f;
  for (;;) {
    if (x == gx && y == gy) {
      reached = true;
      break;
    }
    if (Distance(x, y, gx, gy) <= step) {
      StepOntoGoal(this, gx, gy, target, all);
      reached = true;
      break;
    }
    PotentialHeadingSearch(this, gx, gy, step, target, all);
    walk.Add(x, y);
    if (walk.Length() > allowed || walk.Full()) break;
    if (walk.Length() == previousLength) {
      if (++idle > kMaxIdleSteps) break;
    } else {
      idle = 0;
    }
    previousLength = walk.Length();
  }
  if (reached) walk.Add(gx, gy);
  walk.WriteTo(path);
  return reached;
}
