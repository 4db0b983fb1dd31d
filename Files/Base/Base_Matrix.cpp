// Matrix builders and products for cameras, views and the matrix built-ins.
#include "Base/Base_Matrix.h"

#include <cmath>
#include <cstring>

namespace {

// Builds view, projection and rotation matrices in the caller's 16 floats and multiplies them. The
// builders set all 16 elements, so out needs no earlier contents; the projections write the
// identity first and replace parts of it only once their arguments pass the zero tests. The
// look-at builder derives its axes with the small vector helpers, while both products go through
// one kernel and a temporary.
struct Vec3 {
  float x, y, z;
};

Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Normalises v in place; false when it has no usable length.
bool Normalise(Vec3& v) {
  const float len = std::sqrt(Dot(v, v));
  // Written as a negated comparison so that a NaN length fails too; the finite test rejects
  // lengths that overflowed.
  if (!(len > 0.0f) || !std::isfinite(len)) return false;
  v = {v.x / len, v.y / len, v.z / len};
  return true;
}

// out must not overlap a or b, since elements are written while later sums still read the
// operands.
void MultiplyInto(float out[16], const float a[16], const float b[16]) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0.0f;
      for (int k = 0; k < 4; ++k) sum += a[4 * i + k] * b[4 * k + j];
      out[4 * i + j] = sum;
    }
}

}  // namespace

void Matrix_Identity(float out[16]) {
  std::memset(out, 0, 16 * sizeof(float));
  out[0] = out[5] = out[10] = out[15] = 1.0f;
}

void Matrix_BuildLookAt(float out[16], const float eye[3], const float target[3], const float up[3]) {
  const Vec3 e{eye[0], eye[1], eye[2]};
  Vec3 z = Sub(Vec3{target[0], target[1], target[2]}, e);
  Vec3 x, y;
  bool ok = Normalise(z);
  if (ok) {
    // x is perpendicular to up and z but shorter than 1 unless those two are at right angles, so
    // it is normalised; y then completes the axes.
    x = Cross(Vec3{up[0], up[1], up[2]}, z);
    ok = Normalise(x);
  }
  if (ok) {
    y = Cross(z, x);
    ok = Normalise(y);
  }
  if (!ok) {
    Matrix_Identity(out);
    return;
  }
  std::memset(out, 0, 16 * sizeof(float));
  out[0] = x.x; out[1] = y.x; out[2] = z.x;
  out[4] = x.y; out[5] = y.y; out[6] = z.y;
  out[8] = x.z; out[9] = y.z; out[10] = z.z;
  // Moves the eye to the origin, measured along the new axes.
  out[12] = -Dot(x, e);
  out[13] = -Dot(y, e);
  out[14] = -Dot(z, e);
  out[15] = 1.0f;
}

void Matrix_BuildOrtho(float out[16], float width, float height, float znear, float zfar) {
  Matrix_Identity(out);
  if (width == 0.0f || height == 0.0f || znear == zfar) return;
  out[0] = 2.0f / width;
  out[5] = 2.0f / height;
  // Maps znear to 0 and zfar to 1: with planes 1 and 3, out[10] is 0.5 and out[14] is -0.5.
  out[10] = 1.0f / (zfar - znear);
  out[14] = znear / (znear - zfar);
}

void Matrix_BuildPerspective(float out[16], float width, float height, float znear, float zfar) {
  Matrix_Identity(out);
  if (width == 0.0f || height == 0.0f || znear == zfar) return;
  out[0] = 2.0f * znear / width;
  out[5] = 2.0f * znear / height;
  out[10] = zfar / (zfar - znear);
  // Copies view z into w, so the later divide by w shrinks distant points. With planes 1 and 2,
  // out[10] = 2 and out[14] = -2: z = 1 gives 0 / 1 and z = 2 gives 2 / 2.
  out[11] = 1.0f;
  out[14] = -znear * zfar / (zfar - znear);
  out[15] = 0.0f;
}

void Matrix_BuildPerspectiveFov(float out[16], float fovRadians, float aspect, float znear, float zfar) {
  Matrix_Identity(out);
  if (fovRadians == 0.0f || aspect == 0.0f || znear == zfar) return;
  const float t = std::tan(fovRadians / 2.0f);
  // The angle is the vertical one; aspect narrows x only. At 90 degrees t is about 1, so an aspect
  // of 2 gives out[0] of about 0.5.
  out[5] = 1.0f / t;
  out[0] = (1.0f / t) / aspect;
  out[10] = zfar / (zfar - znear);
  out[11] = 1.0f;
  out[14] = -znear * zfar / (zfar - znear);
  out[15] = 0.0f;
}

void Matrix_BuildRotationZ(float out[16], float degrees) {
  const float r = degrees * kMatrixDegToRad;
  const float c = std::cos(r), s = std::sin(r);
  std::memset(out, 0, 16 * sizeof(float));
  out[0] = c;
  // With row vectors, 90 degrees takes (1, 0) to about (0, -1), which is counter-clockwise where y
  // points down.
  out[1] = -s;
  out[4] = s;
  out[5] = c;
  out[10] = 1.0f;
  out[15] = 1.0f;
}

void Matrix_Multiply(float out[16], const float a[16], const float b[16]) {
  // Built in a temporary, so a caller that passes an operand as out still
  // gets a x b rather than a half-overwritten mix.
  float tmp[16];
  MultiplyInto(tmp, a, b);
  std::memcpy(out, tmp, sizeof tmp);
}

float* Matrix_Product(float out[16], const float a[16], const float b[16]) {
  Matrix_Multiply(out, a, b);
  return out;
}
