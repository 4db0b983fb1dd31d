// CPath: one path resource, a list of control points (position and speed
// factor) and the polyline computed from them (straight or smoothed, open or
// closed) with the running distance along it. Instances follow the computed
// points; the motion planners write their routes as control points.
//
// Every change of control points, kind, closed flag or precision recomputes
// the polyline at once (Compute). All arithmetic is single precision.
#pragma once

#include <cstdint>

// A control point; speed is a percentage of the follower's path speed.
struct PathPoint {
  float x;
  float y;
  float speed;
};

// A computed point; distance is the polyline's length up to this point.
struct PathComputedPoint {
  float x;
  float y;
  float speed;
  float distance;
};

class CPath {
 public:
  CPath() = default;
  ~CPath();
  CPath(const CPath&) = delete;
  CPath& operator=(const CPath&) = delete;

  // Point operations; an index out of range is ignored.
  int32_t AddPoint(float x, float y, float speed);
  void InsertPoint(int32_t index, float x, float y, float speed);
  void ChangePoint(int32_t index, float x, float y, float speed);
  void DeletePoint(int32_t index);
  void ClearPoints();
  // Adds the other path's control points after this one's (null: nothing).
  void Append(const CPath* other);
  // Copies kind, closed flag, precision and the control points.
  void Assign(const CPath* source);

  // Transforms of the control points; rotate, rescale, mirror and flip work
  // about the centre of the points' bounding box.
  void Shift(float dx, float dy);
  void Rotate(float angle);
  void Rescale(float sx, float sy);
  void Mirror();
  void Flip();
  void Reverse();
  void GetCentre(float* cx, float* cy) const;

  void SetClosed(bool closed);
  void SetKind(uint32_t kind);  // 1 smooth, 0 straight; anything else is 0
  void SetPrecision(int32_t precision);  // clamped to 0..8

  // Position on the polyline at t in [0, 1] (clamped); no points gives
  // (0, 0) with speed 100.
  void GetPosition(float t, float* x, float* y, float* speed) const;
  float GetX(float t) const;
  float GetY(float t) const;
  float GetSpeed(float t) const;

  float GetLength() const { return m_length; }
  int32_t GetKind() const { return m_kind; }
  bool GetClosed() const { return m_closed; }
  int32_t GetPrecision() const { return m_precision; }
  int32_t GetCount() const { return m_controlCount; }
  // The control point, or {0, 0, 1} when out of range.
  const PathPoint& GetPoint(int32_t index) const;

  int32_t GetComputedCount() const { return m_computedCount; }
  const PathComputedPoint* GetComputedPoints() const { return m_pComputed; }

  // Recomputes the polyline, its distances and the length.
  void Compute();

  // Loader access: sets the fields as read (kind and precision unchecked)
  // and takes `count` control points, then computes.
  void SetFromData(int32_t kind, bool closed, int32_t precision, const PathPoint* points, int32_t count);

 private:
  void ComputeSmooth();
  void Subdivide(int32_t depth, const PathPoint& s, const PathPoint& k, const PathPoint& e);
  void AddComputedPoint(float x, float y, float speed);
  void ReserveControl(int32_t capacity);
  void Transform(int mode, float a, float b);

  int32_t m_controlCapacity = 0;
  PathPoint* m_pControl = nullptr;
  int32_t m_computedCapacity = 0;
  PathComputedPoint* m_pComputed = nullptr;
  int32_t m_controlCount = 0;
  int32_t m_kind = 0;
  bool m_closed = true;
  int32_t m_precision = 4;
  int32_t m_computedCount = 0;
  float m_length = 0;
};
