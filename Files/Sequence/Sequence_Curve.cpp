// Animation curves: curves, channels and points, the three samplers that turn
// a channel's points into its evaluated polyline, and evaluation at a
// position.
#include <algorithm>
#include <cmath>

#include "Base/Base_Console.h"
#include "MemoryManager/MemoryManager.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Tables.h"

namespace sequence_curve {
namespace {

// Slots in the point and channel arrays may be null, so both Mark methods come through here
// instead of testing each slot themselves.
void MarkChild(TGObjectBase* child, TGObjectBase* holder) {
  if (child) GC_MarkObject(child, false, holder, false);
}

// The catmull-rom sampler's extended point list, kept between calls.
struct Scratch {
  CAnimCurveChannel::EvaluatedPoint* points = nullptr;
  // Counted in points, not bytes. The buffer only grows, and every channel shares it, so its
  // contents hold for a single sampler run.
  int32_t capacity = 0;
  ~Scratch() { MemoryManager_Free(points); }
  bool Reserve(int32_t n) {
    if (n <= capacity) return true;
    void* grown = MemoryManager_Realloc(points, sizeof(*points) * size_t(n), __FILE__, __LINE__);
    // On failure the old buffer and capacity stay as they were, so the next call can try again.
    if (!grown) return false;
    points = static_cast<CAnimCurveChannel::EvaluatedPoint*>(grown);
    capacity = n;
    return true;
  }
};
Scratch s_scratch;

bool Append(CAnimCurveChannel* channel, float x, float y) {
  // The pointer is used at once, because a later append may move the array.
  CAnimCurveChannel::EvaluatedPoint* p = channel->AppendPoint();
  if (!p) return false;
  p->x = x;
  p->y = y;
  return true;
}

// (√d)^0.5 of the squared distance, 0.0001 for coincident points.
double KnotInterval(const CAnimCurveChannel::EvaluatedPoint& a, const CAnimCurveChannel::EvaluatedPoint& b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  double d = double(dx * dx + dy * dy);
  // A zero interval would make two knots equal and the sampler would divide by zero. Coincident
  // points get sqrt(0.0001) = 0.01, then 0.01^0.5 = 0.1. For comparison, points 4 apart get an
  // interval of 2.
  if (d == 0.0) d = 0.0001;
  return std::pow(std::sqrt(d), 0.5);
}

}  // namespace
}  // namespace sequence_curve

// ---------------------------------------------------------------------------
// Points and channels

int64_t AnimCurveChannel_EvaluatedPoints(int32_t type, int32_t iterations, int32_t pointCount) {
  // The count is per segment, and n points make n - 1 segments. Bezier with 10 iterations and 4
  // points gives 20 * 3 = 60; the closing point that the sampler appends is not included. Negative
  // iterations and empty channels come out as 0.
  const int64_t perSegment = type == 2 ? 2 * int64_t(iterations) : (type == 1 ? int64_t(iterations) : 1);
  return std::max<int64_t>(perSegment, 0) * std::max<int64_t>(int64_t(pointCount) - 1, 0);
}

CCurvePoint::CCurvePoint() {
  m_kind = OBJECT_KIND_CURVE_POINT;
  SequenceFace_BindPoint(this);
}

CAnimCurveChannel::CAnimCurveChannel() {
  m_kind = OBJECT_KIND_ANIMCURVE_CHANNEL;
  SequenceFace_BindChannel(this);
}

CAnimCurveChannel::~CAnimCurveChannel() {
  MemoryManager_Free(m_pName);
  m_pName = nullptr;
  // Only the pointer array is freed. The points are collected objects, kept alive through Mark.
  MemoryManager_Free(m_ppPoints);
  m_ppPoints = nullptr;
  m_pointCount = 0;
  MemoryManager_Free(m_pEvaluated);
  m_pEvaluated = nullptr;
  m_evaluatedCount = m_evaluatedCapacity = 0;
}

bool CAnimCurveChannel::Mark(uint32_t* bitmap, int32_t bitCount) {
  // The points are passed on only when the base class returns true for this channel.
  if (!CSequenceBaseClass::Mark(bitmap, bitCount)) return false;
  for (int32_t i = 0; i < m_pointCount; ++i) sequence_curve::MarkChild(m_ppPoints[i], this);
  return true;
}

void CAnimCurveChannel::SetPoints(CCurvePoint* const* points, int32_t count) {
  CCurvePoint** array = nullptr;
  if (count > 0) {
    // The new array is filled before the old one is freed, so a failed allocation leaves the
    // channel with its previous points, and the caller may pass the current array.
    array =
        static_cast<CCurvePoint**>(MemoryManager_Alloc(sizeof(CCurvePoint*) * size_t(count), __FILE__, __LINE__, true));
    if (!array) return;
    for (int32_t i = 0; i < count; ++i) {
      array[i] = points[i];
      if (points[i]) GC_WriteBarrier(this, points[i]);
    }
  }
  MemoryManager_Free(m_ppPoints);
  m_ppPoints = array;
  m_pointCount = count > 0 ? count : 0;
}

// The buffer and its capacity are kept for the next build. A count of 0 also makes NeedsRebuild
// answer true.
void CAnimCurveChannel::ClearEvaluated() { m_evaluatedCount = 0; }

CAnimCurveChannel::EvaluatedPoint* CAnimCurveChannel::AppendPoint() {
  if (m_evaluatedCount == m_evaluatedCapacity) {
    // Capacity runs 1, 2, 4, 8 and so on, so a long polyline needs few reallocations.
    const int32_t grown = m_evaluatedCapacity == 0 ? 1 : m_evaluatedCapacity * 2;
    void* moved = MemoryManager_Realloc(m_pEvaluated, sizeof(EvaluatedPoint) * size_t(grown), __FILE__, __LINE__);
    if (!moved) return nullptr;
    m_pEvaluated = static_cast<EvaluatedPoint*>(moved);
    m_evaluatedCapacity = grown;
  }
  EvaluatedPoint* p = &m_pEvaluated[m_evaluatedCount++];
  *p = EvaluatedPoint{0, 0};
  return p;
}

bool CAnimCurveChannel::NeedsRebuild() {
  if (m_evaluatedCount == 0) return true;
  // The points are scanned at most once per value of the global counter. If the last scan was at 7
  // and the counter is still 7, the answer is false without touching them.
  if (m_versionCheckedAt >= g_SequenceChangeCounter) return false;
  // Stored before the scan, so a change found below is reported once for this counter value. The
  // caller must act on a true result, as RebuildIfStale does.
  m_versionCheckedAt = g_SequenceChangeCounter;
  for (int32_t i = 0; i < m_pointCount; ++i)
    if (m_ppPoints[i] && m_ppPoints[i]->HasChangedSince(m_version)) return true;
  return false;
}

void CAnimCurveChannel::Rebuild() {
  ClearEvaluated();
  bool whole = true;
  if (m_type == 1) {
    whole = SampleCatmullRom();
  } else if (m_type == 2) {
    whole = SampleBezier();
  } else {
    // Any other type uses the points themselves as the polyline and skips null slots.
    for (int32_t i = 0; i < m_pointCount && whole; ++i)
      if (m_ppPoints[i]) whole = sequence_curve::Append(this, m_ppPoints[i]->m_posx, m_ppPoints[i]->m_value);
  }
  if (!whole) {
    // Part of a curve read as the whole would give wrong values without a
    // word: none are kept (evaluation gives 0) and the failure is said.
    if (!m_buildFailed)
      g_pDebugConsole->Output("Out of memory evaluating animation curve channel '%s' (%lld points)\n",
                              m_pName ? m_pName : "",
                              (long long)AnimCurveChannel_EvaluatedPoints(m_type, m_iterations, m_pointCount));
    ClearEvaluated();
  }
  // A failed build leaves no samples, so NeedsRebuild asks for another attempt each time. This
  // flag keeps the message to one per run of failures.
  m_buildFailed = !whole;
  for (int32_t i = 0; i < m_pointCount; ++i)
    if (m_ppPoints[i]) m_version = std::max(m_version, m_ppPoints[i]->m_version);
}

void CAnimCurveChannel::RefreshVersion() {
  for (int32_t i = 0; i < m_pointCount; ++i) {
    // One changed point is enough, since Rebuild resamples the whole channel and raises m_version
    // over all points.
    if (m_ppPoints[i] && m_ppPoints[i]->HasChangedSince(m_version)) {
      Rebuild();
      return;
    }
  }
}

bool CAnimCurveChannel::SampleBezier() {
  const int32_t n = m_pointCount;
  if (n < 2) {
    g_pDebugConsole->Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
    // False is reserved for running out of memory. Too few points, or a null one below, counts as
    // a finished build with no samples.
    return true;
  }
  for (int32_t i = 0; i < n; ++i)
    if (!m_ppPoints[i]) return true;
  // Counted in 64 bits: twice the iterations may not fit in 32.
  const int64_t samples = 2 * int64_t(m_iterations);
  const float step = 1.0f / float(samples);
  for (int32_t k = 0; k + 1 < n; ++k) {
    const CCurvePoint& a = *m_ppPoints[k];
    const CCurvePoint& b = *m_ppPoints[k + 1];
    // Handles are offsets from their point. The factor 3 of the cubic Bernstein weights is folded
    // in here: position 1 with handle 0.5 gives 3 * 1.5 = 4.5.
    const float c1x = 3.0f * (a.m_posx + a.m_handleOutX), c1y = 3.0f * (a.m_value + a.m_handleOutY);
    const float c2x = 3.0f * (b.m_posx + b.m_handleInX), c2y = 3.0f * (b.m_value + b.m_handleInY);
    // t stops short of 1, because a segment's end is the next one's start. With 2 iterations t
    // takes 0, 0.25, 0.5 and 0.75; the last point is appended after the loops.
    for (int64_t s = 0; s < samples; ++s) {
      const float t = float(s) * step;
      const float u = 1.0f - t;
      const float x = ((c1x * u * u * t + u * u * u * a.m_posx) + c2x * u * t * t) + t * t * t * b.m_posx;
      const float y = ((c1y * u * u * t + u * u * u * a.m_value) + c2y * u * t * t) + t * t * t * b.m_value;
      if (!sequence_curve::Append(this, x, y)) return false;
    }
  }
  return sequence_curve::Append(this, m_ppPoints[n - 1]->m_posx, m_ppPoints[n - 1]->m_value);
}

bool CAnimCurveChannel::SampleCatmullRom() {
  using sequence_curve::KnotInterval;
  const int32_t n = m_pointCount;
  if (n < 2) {
    g_pDebugConsole->Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
    return true;
  }
  for (int32_t i = 0; i < n; ++i)
    if (!m_ppPoints[i]) return true;
  float low = m_ppPoints[0]->m_value, high = low;
  for (int32_t i = 1; i < n; ++i) {
    low = std::min(low, m_ppPoints[i]->m_value);
    high = std::max(high, m_ppPoints[i]->m_value);
  }
  // Knot spacing mixes x and value distances, so a value range above 1 is scaled to 0..1. Values
  // from 10 to 60 give scale 50, and 35 becomes 0.5. Smaller ranges are only shifted by low, which
  // also avoids dividing by zero on a flat curve.
  const float scale = high - low > 1.0f ? high - low : 1.0f;
  const float inverse = 1.0f / scale;
  sequence_curve::Scratch& e = sequence_curve::s_scratch;
  if (!e.Reserve(n + 2)) return false;
  for (int32_t i = 0; i < n; ++i) e.points[i + 1] = {m_ppPoints[i]->m_posx, (m_ppPoints[i]->m_value - low) * inverse};
  // The end points are doubled so that the first and last segments also have four control points.
  e.points[0] = e.points[1];
  e.points[n + 1] = e.points[n];

  const int32_t m = m_iterations;
  for (int32_t k = 0; k + 1 < n && m > 0; ++k) {
    // The curve runs from q1 to q2; q0 and q3 only shape it. At the last k, n - 2, q3 is the
    // doubled end at n + 1.
    const EvaluatedPoint q0 = e.points[k], q1 = e.points[k + 1], q2 = e.points[k + 2], q3 = e.points[k + 3];
    const double t0 = 0.0;
    const double t1 = t0 + KnotInterval(q0, q1);
    const double t2 = t1 + KnotInterval(q1, q2);
    const double t3 = t2 + KnotInterval(q2, q3);
    float floor = q1.x;
    for (int32_t j = 0; j < m; ++j) {
      // At j = 0, t equals t1 and the blend gives q1, so the curve passes through its points.
      const double t = t1 + double(j) * ((t2 - t1) / double(m));
      const auto lerp = [](double wa, float a, double wb, float b) { return float(wa * double(a) + wb * double(b)); };
      const auto at = [&](const EvaluatedPoint& a, const EvaluatedPoint& b, double ta, double tb) {
        // A weighted pair with the weights (tb - t) / (tb - ta) and (t - ta) / (tb - ta).
        const double wa = (tb - t) / (tb - ta), wb = (t - ta) / (tb - ta);
        return EvaluatedPoint{lerp(wa, a.x, wb, b.x), lerp(wa, a.y, wb, b.y)};
      };
      // Three blends of neighbouring points become two, then one, each over its own knot span. The
      // result lies on the curve at t.
      const EvaluatedPoint a1 = at(q0, q1, t0, t1);
      const EvaluatedPoint a2 = at(q1, q2, t1, t2);
      const EvaluatedPoint a3 = at(q2, q3, t2, t3);
      const EvaluatedPoint b1 = at(a1, a2, t0, t2);
      const EvaluatedPoint b2 = at(a2, a3, t1, t3);
      const EvaluatedPoint c = at(b1, b2, t1, t2);
      float x = c.x;
      // Keeps x from running backwards within a segment whose x rises. Between 0 and 1, a computed
      // -0.1 becomes 0 and 1.2 becomes 1. The negated test also replaces a NaN with the floor.
      if (!(x > floor)) x = floor;
      if (!(x < q2.x)) x = q2.x;
      floor = x;
      // Undoes the scaling: 0.5 * 50 + 10 = 35.
      if (!sequence_curve::Append(this, x, c.y * scale + low)) return false;
    }
  }
  return sequence_curve::Append(this, m_ppPoints[n - 1]->m_posx, m_ppPoints[n - 1]->m_value);
}

void CAnimCurveChannel::RebuildIfStale() {
  if (NeedsRebuild()) {
    Rebuild();
    // A new stamp: newer than every change before the rebuild and older
    // than every later change of the points.
    MarkChanged();
  }
}

// ---------------------------------------------------------------------------
// Curves

CAnimCurve::CAnimCurve() {
  m_kind = OBJECT_KIND_ANIMCURVE;
  SequenceFace_BindCurve(this);
}

CAnimCurve::~CAnimCurve() {
  MemoryManager_Free(m_pName);
  m_pName = nullptr;
  // As with a channel's points, only the array belongs to the curve; the channels are collected
  // objects.
  MemoryManager_Free(m_ppChannels);
  m_ppChannels = nullptr;
  m_channelCount = 0;
}

bool CAnimCurve::Mark(uint32_t* bitmap, int32_t bitCount) {
  if (!CSequenceBaseClass::Mark(bitmap, bitCount)) return false;
  for (int32_t i = 0; i < m_channelCount; ++i) sequence_curve::MarkChild(m_ppChannels[i], this);
  return true;
}

void CAnimCurve::RefreshVersion() {
  // Each channel is compared with the version at entry, not with the rising m_version. From 5,
  // channels at 9 and 7 are both checked against 5, and the curve ends at 9.
  const int32_t entry = m_version;
  for (int32_t i = 0; i < m_channelCount; ++i) {
    CAnimCurveChannel* c = m_ppChannels[i];
    if (c && c->HasChangedSince(entry)) m_version = std::max(m_version, c->m_version);
  }
}

void CAnimCurve::FreeNow() {
  // Runs before the base class takes over, while the curve's own members are still in place.
  AnimCurve_Destroy(this);
  CSequenceBaseClass::FreeNow();
}

void CAnimCurve::ClearWeakRefs() {
  AnimCurve_Destroy(this);
  // Goes straight to TGObjectBase, whereas FreeNow continues in CSequenceBaseClass.
  TGObjectBase::ClearWeakRefs();
}

void CAnimCurve::SetChannels(CAnimCurveChannel* const* channels, int32_t count) {
  CAnimCurveChannel** array = nullptr;
  if (count > 0) {
    // Same order as SetPoints: fill the new array, then free the old. A count of 0 or less drops
    // the list.
    array = static_cast<CAnimCurveChannel**>(
        MemoryManager_Alloc(sizeof(CAnimCurveChannel*) * size_t(count), __FILE__, __LINE__, true));
    if (!array) return;
    for (int32_t i = 0; i < count; ++i) {
      array[i] = channels[i];
      if (channels[i]) GC_WriteBarrier(this, channels[i]);
    }
  }
  MemoryManager_Free(m_ppChannels);
  m_ppChannels = array;
  m_channelCount = count > 0 ? count : 0;
}
