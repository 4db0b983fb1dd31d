// Motion of one instance: friction and gravity, added motion, the move_*
// operations (contact, outside, bounce, towards a point, snap) and following
// a path. All arithmetic is in 32-bit floats; angles convert with the
// single-precision pi. The speed setters keep the two forms of the velocity
// (speed and direction, hspeed and vspeed) in step.
#include <cmath>

#include "Object/Object_Instance.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"

namespace object_motion {

constexpr float kPi = 3.1415927f;

inline float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Round to nearest, ties to even, through double.
inline double RoundEven(double v) { return std::nearbyint(v); }

// Free below: no solid instance there, or (all) no instance at all.
bool FreeAt(CInstance* self, float x, float y, bool all) {
  return all ? CInstance::PlaceEmpty(self, x, y, -3) : CInstance::PlaceFree(self, x, y);
}

int32_t StepCount(float maxDistance) {
  if (!(maxDistance > 0)) return 1000;
  const double n = RoundEven(maxDistance);
  return n > 1000000.0 ? 1000000 : static_cast<int32_t>(n);
}

}  // namespace object_motion

using namespace object_motion;

// ---------------------------------------------------------------------------
// Friction, gravity and added motion

void CInstance::ApplyFrictionGravity() {
  if (friction != 0.0f) {
    const float s = speed;
    const float n = s > 0.0f ? s - friction : s + friction;
    // Friction that would carry the speed past zero stops it instead: speed 0.3 with friction 0.5
    // gives -0.2, so 0 is stored. A speed of 0 matches neither branch and stays 0.
    if ((s > 0.0f && n < 0.0f) || (s < 0.0f && n > 0.0f)) {
      speed = 0.0f;
      ComputeHVSpeed();
    } else if (s != 0.0f && n != s) {
      speed = n;
      ComputeHVSpeed();
    }
  }
  if (gravity != 0.0f) {
    const float r = Radians(gravity_direction);
    hspeed += std::cos(r) * gravity;
    // Minus because y grows downwards while angles turn counter-clockwise: direction 90 gives a
    // negative vspeed.
    vspeed -= std::sin(r) * gravity;
    ComputeDirectionSpeed();
  }
}

void CInstance::AddMotion(float dir, float spd) {
  const float r = Radians(dir);
  hspeed += std::cos(r) * spd;
  vspeed -= std::sin(r) * spd;
  ComputeDirectionSpeed();
}

// The offset to the point first serves as the velocity, only to fix the direction; SetSpeed then
// rescales it. An offset of (30, 40) with spd 5 ends as hspeed 3 and vspeed 4.
void CInstance::MoveTowardsPoint(float px, float py, float spd) {
  SetHspeed(px - x);
  SetVspeed(py - y);
  SetSpeed(spd);
}

// A step of 0 or less leaves that axis alone. Ties go to the even multiple: with a step of 10, 25
// snaps to 20 and 35 to 40.
void CInstance::MoveSnap(float hsnap, float vsnap) {
  float nx = x, ny = y;
  if (hsnap > 0.0f) nx = static_cast<float>(RoundEven(x / hsnap) * hsnap);
  if (vsnap > 0.0f) ny = static_cast<float>(RoundEven(y / vsnap) * vsnap);
  SetPosition(nx, ny);
}

// ---------------------------------------------------------------------------
// Contact, outside and bounce

void CInstance::MoveContact(float dir, float maxDistance, bool all) {
  const float r = Radians(dir);
  const float dx = std::cos(r), dy = -std::sin(r);
  const int32_t steps = StepCount(maxDistance);
  // An instance that already overlaps something does not move at all.
  if (!FreeAt(this, x, y, all)) return;
  for (int32_t i = 1; i <= steps; ++i) {
    // Tests the next place before moving there, so the instance stops at the last free one.
    if (!FreeAt(this, x + dx, y + dy, all)) return;
    SetPosition(x + dx, y + dy);
  }
}

// The reverse of MoveContact: it moves first and tests afterwards. If the steps run out, the
// instance stays where the last one left it, still overlapping.
void CInstance::MoveOutside(float dir, float maxDistance, bool all) {
  const float r = Radians(dir);
  const float dx = std::cos(r), dy = -std::sin(r);
  const int32_t steps = StepCount(maxDistance);
  if (FreeAt(this, x, y, all)) return;
  for (int32_t i = 1; i <= steps; ++i) {
    SetPosition(x + dx, y + dy);
    if (FreeAt(this, x, y, all)) return;
  }
}

void CInstance::MoveBounce(bool advanced, bool all) {
  bool collided = false;
  if (!FreeAt(this, x, y, all)) {
    SetPosition(xprevious, yprevious);
    collided = true;
  }
  if (!advanced) {
    // All three places are probed before any speed is reversed, since a reversal would change the
    // later probes. If only the diagonal is blocked, the instance faces a corner and both speeds
    // turn.
    const bool h = FreeAt(this, x + hspeed, y, all);
    const bool v = FreeAt(this, x, y + vspeed, all);
    const bool d = FreeAt(this, x + hspeed, y + vspeed, all);
    if (!h) {
      SetHspeed(-hspeed);
      if (!v) SetVspeed(-vspeed);
    } else if (!v) {
      SetVspeed(-vspeed);
    } else if (!d) {
      SetHspeed(-hspeed);
      SetVspeed(-vspeed);
    }
    return;
  }
  const float d0 = static_cast<float>(RoundEven(direction / 10.0f) * 10.0);
  const float s = speed;
  // Turns in steps of 10 degrees, at most 35 times, until the place one move ahead is free. The
  // first angle tried is d0 plus the turn, not d0 itself.
  auto search = [&](float turn) {
    float a = d0;
    for (int32_t i = 0; i < 35; ++i) {
      a += turn;
      const float r = Radians(a);
      if (FreeAt(this, x + std::cos(r) * s, y - std::sin(r) * s, all)) break;
      collided = true;
    }
    return a;
  };
  const float a1 = search(-10.0f);
  const float a2 = search(10.0f);
  // Mirrors the heading between the two free angles. Falling at 310 onto a flat floor, the
  // searches stop at 180 and 360, and 180 + 360 + 180 - 310 = 410, the same heading as 50.
  if (collided) SetDirection(a1 + a2 + 180.0f - d0);
}

// ---------------------------------------------------------------------------
// Path following

void CInstance::StartPath(int32_t index, float pathSpeed, float scale, float orientation, bool relative,
                          int32_t endAction) {
  PathTimelineState* state = PathState();
  state->path_index = index;
  // A negative index stops the current path and leaves the other path fields as they were.
  if (index < 0) return;
  const CPath* path = Path_Get(index);
  if (!path || !(path->GetLength() > 0.0f)) {
    state->path_index = -1;
    return;
  }
  state->path_speed = pathSpeed;
  // Backward travel starts at the end of the path.
  state->path_position = pathSpeed >= 0.0f ? 0.0f : 1.0f;
  state->path_positionprevious = state->path_position;
  state->path_scale = scale;
  if (scale < 0.0f) {
    state->path_index = -1;
    return;
  }
  state->path_orientation = orientation;
  state->path_endaction = endAction;
  float sx, sy;
  path->GetPosition(0.0f, &sx, &sy, nullptr);
  if (relative) {
    state->path_xorigin = x;
    state->path_yorigin = y;
  } else {
    float ex = sx, ey = sy;
    // The instance is placed at the end for backward travel, but the origin stays at the path's
    // start, because AdvancePath measures its offsets from there.
    if (state->path_speed < 0.0f) path->GetPosition(1.0f, &ex, &ey, nullptr);
    SetPosition(ex, ey);
    state->path_xorigin = sx;
    state->path_yorigin = sy;
  }
}

// Returns true only when an end is reached at a nonzero speed; HandleInstanceMovement then
// performs the end-of-path event.
bool CInstance::AdvancePath() {
  PathTimelineState* state = m_pPathTimeline;
  if (!state) return false;
  const CPath* path = Path_Get(state->path_index);
  const float length = path ? path->GetLength() : 0.0f;
  // A scale of 0 (or less, set through the variable) shrinks the path to
  // nothing: like a path of length 0, it is not followed.
  if (!path || !(length > 0.0f) || !(state->path_scale > 0.0f)) return false;

  const float a = Radians(state->path_orientation);
  const float ca = std::cos(a), sa = std::sin(a);
  // Point speed is a percentage, and a larger scale means a longer way. At point speed 100 and
  // scale 1, f is 1, so path_speed 4 on a length of 200 adds 0.02 to the position.
  const float f = path->GetSpeed(state->path_position) / (state->path_scale * 100.0f);
  float pos = state->path_position + state->path_speed * f / length;
  pos = pos < 0.0f ? 0.0f : (pos > 1.0f ? 1.0f : pos);
  state->path_position = pos;

  bool ended = false;
  if (pos >= 1.0f || pos <= 0.0f) {
    ended = state->path_speed != 0.0f;
    const bool atStart = pos < 0.0f || (pos == 0.0f && state->path_speed < 0.0f);
    const bool atEnd = pos > 1.0f || (pos == 1.0f && state->path_speed > 0.0f);
    // Actions 0 to 3 need a direction of travel (not at speed 0); any other
    // action ends the path wherever it stands.
    const int32_t action = state->path_endaction;
    if (action < 0 || action > 3) {
      state->path_position = 1.0f;
      state->path_index = -1;
    } else if (atStart || atEnd) {
      switch (action) {
        case 0:
          state->path_position = atStart ? 0.0f : 1.0f;
          state->path_index = -1;
          break;
        case 1:
          state->path_position += atStart ? 1.0f : -1.0f;
          break;
        case 2: {
          // Shifts the origin by the rotated and scaled vector from start to end, so the next lap
          // begins where this one stopped. An unrotated path from (0, 0) to (100, 0) at scale 1
          // moves the origin by 100 per lap.
          const float dx = path->GetX(1.0f) - path->GetX(0.0f);
          const float dy = path->GetY(1.0f) - path->GetY(0.0f);
          const float ox = (dx * ca + dy * sa) * state->path_scale;
          const float oy = (dy * ca - dx * sa) * state->path_scale;
          const float sign = atStart ? -1.0f : 1.0f;
          state->path_xorigin += sign * ox;
          state->path_yorigin += sign * oy;
          state->path_position += atStart ? 1.0f : -1.0f;
          break;
        }
        case 3:
          if (atStart) {
            state->path_position = -state->path_position;
            state->path_speed = std::fabs(state->path_speed);
          } else {
            state->path_position = 2.0f - state->path_position;
            state->path_speed = -std::fabs(state->path_speed);
          }
          break;
      }
    }
  }

  float px, py, sx, sy;
  path->GetPosition(state->path_position, &px, &py, nullptr);
  path->GetPosition(0.0f, &sx, &sy, nullptr);
  px -= sx;
  py -= sy;
  // Rotates the offset from the path's start, scales it and adds the origin. At orientation 90 an
  // offset of (10, 0) becomes (0, -10), which is up.
  const float nx = (px * ca + py * sa) * state->path_scale + state->path_xorigin;
  const float ny = (py * ca - px * sa) * state->path_scale + state->path_yorigin;

  if (hspeed != nx - x) {
    hspeed = nx - x;
    ComputeDirectionSpeed();
  }
  if (vspeed != ny - y) {
    vspeed = ny - y;
    ComputeDirectionSpeed();
  }
  // The displacement was stored as a velocity only to derive the direction. Speed must return to
  // 0, or HandleInstanceMovement would add the same displacement again after this call.
  if (speed != 0.0f) {
    speed = 0.0f;
    ComputeHVSpeed();
  }
  SetPosition(nx, ny);
  return ended;
}
