// CPath: control points, the computed polyline and positions along it.
#include "Path/Path_Class.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MemoryManager/MemoryManager.h"

namespace path_class {

constexpr float kPi = 3.1415927f;

// Out-of-range control point lookups answer this.
const PathPoint kMissingPoint = {0.0f, 0.0f, 1.0f};

// Speed is averaged along with the position, so a smoothed curve blends its speeds the same way it
// blends its coordinates: (0, 0, 100) and (10, 4, 50) give (5, 2, 75).
PathPoint Mid(const PathPoint& a, const PathPoint& b) {
  return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.speed + b.speed) * 0.5f};
}

float DistanceSquared(const PathPoint& a, const PathPoint& b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

enum TransformMode { kRotate, kRescale };

}  // namespace path_class

using namespace path_class;

CPath::~CPath() {
  MemFree(m_pControl);
  MemFree(m_pComputed);
}

// ---------------------------------------------------------------------------
// Control points

void CPath::ReserveControl(int32_t capacity) {
  // Only ever grows. When the reallocation fails, the old array and the old capacity both stay as
  // they were, so callers compare the capacity again afterwards to learn whether there is room.
  if (capacity <= m_controlCapacity) return;
  auto* grown = static_cast<PathPoint*>(MemRealloc(m_pControl, sizeof(PathPoint) * static_cast<size_t>(capacity)));
  if (!grown) return;
  m_pControl = grown;
  m_controlCapacity = capacity;
}

int32_t CPath::AddPoint(float x, float y, float speed) {
  InsertPoint(m_controlCount, x, y, speed);
  return m_controlCount - 1;
}

void CPath::InsertPoint(int32_t index, float x, float y, float speed) {
  // An index equal to the count is allowed and appends, which is how AddPoint uses it.
  if (index < 0 || index > m_controlCount) return;
  // Five slots more than the count are asked for, so building a path point by point reallocates on
  // every fifth insertion only.
  if (m_controlCount >= m_controlCapacity) ReserveControl(m_controlCount + 5);
  if (m_controlCount >= m_controlCapacity) return;  // no memory: nothing changes
  // The source and target ranges overlap, hence memmove. Inserting at 1 among 4 points moves 3
  // records; appending moves none.
  std::memmove(m_pControl + index + 1, m_pControl + index,
               sizeof(PathPoint) * static_cast<size_t>(m_controlCount - index));
  m_pControl[index] = {x, y, speed};
  ++m_controlCount;
  Compute();
}

void CPath::ChangePoint(int32_t index, float x, float y, float speed) {
  if (index < 0 || index >= m_controlCount) return;
  m_pControl[index] = {x, y, speed};
  Compute();
}

void CPath::DeletePoint(int32_t index) {
  if (index < 0 || index >= m_controlCount) return;
  // Closes the gap by moving the points after the deleted one down; deleting the last point moves
  // nothing. The capacity is kept for later insertions.
  std::memmove(m_pControl + index, m_pControl + index + 1,
               sizeof(PathPoint) * static_cast<size_t>(m_controlCount - index - 1));
  --m_controlCount;
  Compute();
}

// Drops both arrays and their capacities but keeps kind, closed flag and precision, so points
// added later are computed with the same settings. Compute is not needed because the length is
// reset here.
void CPath::ClearPoints() {
  MemFree(m_pControl);
  MemFree(m_pComputed);
  m_pControl = nullptr;
  m_pComputed = nullptr;
  m_controlCapacity = m_controlCount = 0;
  m_computedCapacity = m_computedCount = 0;
  m_length = 0;
}

void CPath::Append(const CPath* other) {
  if (!other || other->m_controlCount <= 0) return;
  // Copied first: appending a path to itself reads the array being grown.
  const int32_t n = other->m_controlCount;
  auto* copy = static_cast<PathPoint*>(MemAlloc(sizeof(PathPoint) * static_cast<size_t>(n)));
  if (!copy) return;
  std::memcpy(copy, other->m_pControl, sizeof(PathPoint) * static_cast<size_t>(n));
  ReserveControl(m_controlCount + n);
  // If the reservation failed, the capacity is still too small and the points stay as they were;
  // either all n points are added or none.
  if (m_controlCount + n <= m_controlCapacity) {
    std::memcpy(m_pControl + m_controlCount, copy, sizeof(PathPoint) * static_cast<size_t>(n));
    m_controlCount += n;
  }
  MemFree(copy);
  Compute();
}

void CPath::Assign(const CPath* source) {
  // Self-assignment must stop here: SetFromData frees the control array before it copies from the
  // source pointer, which would then be the freed array.
  if (!source || source == this) return;
  m_kind = source->m_kind;
  m_closed = source->m_closed;
  m_precision = source->m_precision;
  SetFromData(source->m_kind, source->m_closed, source->m_precision, source->m_pControl, source->m_controlCount);
}

// The points must not lie in this path's own control array, since that is freed first. A count of
// zero or less, or a failed allocation, leaves a path without control points; the final Compute
// then brings the polyline in line with that.
void CPath::SetFromData(int32_t kind, bool closed, int32_t precision, const PathPoint* points, int32_t count) {
  m_kind = kind;
  m_closed = closed;
  m_precision = precision;
  MemFree(m_pControl);
  m_pControl = nullptr;
  m_controlCapacity = m_controlCount = 0;
  if (count > 0) {
    m_pControl = static_cast<PathPoint*>(MemAlloc(sizeof(PathPoint) * static_cast<size_t>(count)));
    if (m_pControl) {
      std::memcpy(m_pControl, points, sizeof(PathPoint) * static_cast<size_t>(count));
      m_controlCapacity = m_controlCount = count;
    }
  }
  Compute();
}

const PathPoint& CPath::GetPoint(int32_t index) const {
  if (index < 0 || index >= m_controlCount) return kMissingPoint;
  return m_pControl[index];
}

// ---------------------------------------------------------------------------
// Transforms

void CPath::Shift(float dx, float dy) {
  for (int32_t i = 0; i < m_controlCount; ++i) {
    m_pControl[i].x += dx;
    m_pControl[i].y += dy;
  }
  Compute();
}

// Takes the middle of the extremes, not the mean of the points: x values 0, 10 and 100 give 50.
// Without points the starting limits cancel out and the answer is (0, 0).
void CPath::GetCentre(float* cx, float* cy) const {
  float minX = 100000000.0f, minY = 100000000.0f, maxX = -100000000.0f, maxY = -100000000.0f;
  for (int32_t i = 0; i < m_controlCount; ++i) {
    minX = std::min(minX, m_pControl[i].x);
    maxX = std::max(maxX, m_pControl[i].x);
    minY = std::min(minY, m_pControl[i].y);
    maxY = std::max(maxY, m_pControl[i].y);
  }
  *cx = (minX + maxX) / 2.0f;
  *cy = (minY + maxY) / 2.0f;
}

// Rotate (a = angle) or rescale (a, b = scales) about the centre.
void CPath::Transform(int mode, float a, float b) {
  float cx, cy;
  GetCentre(&cx, &cy);
  const float r = a * kPi / 180.0f;
  const float c = std::cos(r), s = std::sin(r);
  for (int32_t i = 0; i < m_controlCount; ++i) {
    // Both offsets are taken before either coordinate is written, because the rotation needs the
    // old x for the new y. Turning by 90 takes the offset (1, 0) to (0, -1), counter-clockwise
    // where y grows downwards.
    const float u = m_pControl[i].x - cx, v = m_pControl[i].y - cy;
    if (mode == kRotate) {
      m_pControl[i].x = u * c + v * s + cx;
      m_pControl[i].y = v * c - u * s + cy;
    } else {
      m_pControl[i].x = u * a + cx;
      m_pControl[i].y = v * b + cy;
    }
  }
  Compute();
}

void CPath::Rotate(float angle) { Transform(kRotate, angle, 0); }
void CPath::Rescale(float sx, float sy) { Transform(kRescale, sx, sy); }
// A scale of -1 reflects about the centre: with the centre at x = 5, a point at 0 moves to 10.
void CPath::Mirror() { Transform(kRescale, -1, 1); }
void CPath::Flip() { Transform(kRescale, 1, -1); }

// Each speed travels with its point, so the factors are reversed along with the route.
void CPath::Reverse() {
  if (m_controlCount < 2) return;
  std::reverse(m_pControl, m_pControl + m_controlCount);
  Compute();
}

void CPath::SetClosed(bool closed) {
  m_closed = closed;
  Compute();
}

void CPath::SetKind(uint32_t kind) {
  m_kind = kind == 1 ? 1 : 0;
  Compute();
}

void CPath::SetPrecision(int32_t precision) {
  // The precision is the recursion depth of Subdivide. Depth d adds at most 2^d - 1 points for
  // each curve piece: 15 at depth 4, 255 at depth 8.
  m_precision = std::clamp(precision, 0, 8);
  Compute();
}

// ---------------------------------------------------------------------------
// The computed polyline

void CPath::AddComputedPoint(float x, float y, float speed) {
  if (m_computedCount + 1 > m_computedCapacity) {
    // Ten spare slots beyond the one needed keep most additions free of a reallocation. If growing
    // fails the point is dropped and the existing array stays valid.
    const int32_t capacity = m_computedCount + 1 + 10;
    auto* grown = static_cast<PathComputedPoint*>(
        MemRealloc(m_pComputed, sizeof(PathComputedPoint) * static_cast<size_t>(capacity)));
    if (!grown) return;
    m_pComputed = grown;
    m_computedCapacity = capacity;
  }
  m_pComputed[m_computedCount++] = {x, y, speed, 0.0f};
}

// Halves the quadratic curve from s to e with control point k. The curve's middle is m = (s + 2k +
// e) / 4, and the halves have Mid(s, k) and Mid(k, e) as their control points. For s (0, 0), k (8,
// 8), e (16, 0), m is (8, 4). Left half, m, right half is the order that keeps the points in
// sequence along the path; s and e themselves are left to the caller or the neighbouring pieces.
void CPath::Subdivide(int32_t depth, const PathPoint& s, const PathPoint& k, const PathPoint& e) {
  if (depth <= 0) return;
  const PathPoint m = {(s.x + 2 * k.x + e.x) * 0.25f, (s.y + 2 * k.y + e.y) * 0.25f,
                       (s.speed + 2 * k.speed + e.speed) * 0.25f};
  // A half is split further only while its end is more than 4 units from k (16 is 4 squared), so
  // short stretches stop before the depth runs out.
  if (DistanceSquared(k, s) > 16.0f) Subdivide(depth - 1, s, Mid(s, k), m);
  AddComputedPoint(m.x, m.y, m.speed);
  if (DistanceSquared(k, e) > 16.0f) Subdivide(depth - 1, m, Mid(k, e), e);
}

void CPath::ComputeSmooth() {
  const int32_t n = m_controlCount;
  if (n <= 0) return;
  if (!m_closed) AddComputedPoint(m_pControl[0].x, m_pControl[0].y, m_pControl[0].speed);
  // An open path has a curve around each inner point only: with 5 points, i runs 0 to 2 and the
  // curves bend at points 1 to 3. With fewer than 3 points the loop is skipped and just the ends
  // are added. A closed path wraps round by the modulo. Neighbouring curves meet at the midpoint
  // between two control points.
  const int32_t last = m_closed ? n - 1 : n - 3;
  for (int32_t i = 0; i <= last; ++i) {
    const PathPoint& a = m_pControl[i % n];
    const PathPoint& b = m_pControl[(i + 1) % n];
    const PathPoint& c = m_pControl[(i + 2) % n];
    // The precision a data file gives is kept as read, but the depth is held
    // to 8 like every other precision: an unchecked depth multiplies the
    // points without bound on long curves.
    Subdivide(std::min(m_precision, 8), Mid(a, b), b, Mid(b, c));
  }
  if (m_closed) {
    // Precision 0 appends nothing, so there is no first point to repeat: the
    // closed smooth path then stays empty (length 0).
    if (m_computedCount > 0) {
      const PathComputedPoint first = m_pComputed[0];
      AddComputedPoint(first.x, first.y, first.speed);
    }
  } else {
    AddComputedPoint(m_pControl[n - 1].x, m_pControl[n - 1].y, m_pControl[n - 1].speed);
  }
}

void CPath::Compute() {
  // Only the count is reset; the array is reused by the next computation.
  m_computedCount = 0;
  if (m_kind == 1) {
    ComputeSmooth();
  } else if (m_controlCount > 0) {
    for (int32_t i = 0; i < m_controlCount; ++i) AddComputedPoint(m_pControl[i].x, m_pControl[i].y, m_pControl[i].speed);
    // Repeating the first point gives the closing segment, so its length counts too: a square of 4
    // points has 5 computed points.
    if (m_closed) AddComputedPoint(m_pControl[0].x, m_pControl[0].y, m_pControl[0].speed);
  }
  // Sums the segment lengths: (0, 0), (3, 4), (3, 10) get the distances 0, 5 and 11, and the
  // length is 11. Without points it stays 0.
  m_length = 0;
  for (int32_t i = 0; i < m_computedCount; ++i) {
    if (i > 0) {
      const float dx = m_pComputed[i].x - m_pComputed[i - 1].x;
      const float dy = m_pComputed[i].y - m_pComputed[i - 1].y;
      m_pComputed[i].distance = m_pComputed[i - 1].distance + std::sqrt(dx * dx + dy * dy);
    } else {
      m_pComputed[i].distance = 0;
    }
    m_length = m_pComputed[i].distance;
  }
}

void CPath::GetPosition(float t, float* x, float* y, float* speed) const {
  float px = 0, py = 0, ps = 100;
  const PathComputedPoint* p = m_pComputed;
  const int32_t count = m_computedCount;
  if (count == 1 || (count > 0 && m_length == 0)) {
    px = p[0].x, py = p[0].y, ps = p[0].speed;
  } else if (count > 1) {
    t = std::clamp(t, 0.0f, 1.0f);
    // std::clamp passes a NaN through, so it is caught here and answered with the first point.
    if (std::isnan(t) || t == 0) {
      px = p[0].x, py = p[0].y, ps = p[0].speed;
    } else if (t == 1) {
      px = p[count - 1].x, py = p[count - 1].y, ps = p[count - 1].speed;
    } else {
      const float target = m_length * t;
      // Finds the segment holding the target distance. The strict comparison moves past a point
      // lying exactly at the target, and so past zero-length segments, while the limit count - 2
      // keeps b + 1 inside the array. With distances 0, 5, 11 and t = 0.5, the target 5.5 gives b
      // = 1 and f = 0.5 / 6.
      int32_t b = 0;
      while (b < count - 2 && !(target < p[b + 1].distance)) ++b;
      const float span = p[b + 1].distance - p[b].distance;
      // The last segment can be reached with zero length, because the search stops there
      // regardless; this avoids dividing by zero.
      if (span == 0) {
        px = p[b].x, py = p[b].y, ps = p[b].speed;
      } else {
        const float f = (target - p[b].distance) / span;
        px = p[b].x + (p[b + 1].x - p[b].x) * f;
        py = p[b].y + (p[b + 1].y - p[b].y) * f;
        ps = p[b].speed + (p[b + 1].speed - p[b].speed) * f;
      }
    }
  }
  if (x) *x = px;
  if (y) *y = py;
  if (speed) *speed = ps;
}

float CPath::GetX(float t) const {
  // Needs no initial value: GetPosition writes every output whose pointer is not null, even for an
  // empty path.
  float x;
  GetPosition(t, &x, nullptr, nullptr);
  return x;
}

float CPath::GetY(float t) const {
  float y;
  GetPosition(t, nullptr, &y, nullptr);
  return y;
}

float CPath::GetSpeed(float t) const {
  float s;
  GetPosition(t, nullptr, nullptr, &s);
  return s;
}
