// Transform matrices, view set-up and culling (see Renderer_Matrix.h).
#include "Renderer/Renderer_Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Base_Matrix.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_StateObjects.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"

// Turns a 2D view into matrices, and a camera's matrices back into view and cull rectangles.
// GR_D3D_SetView sets both rectangles, builds view and projection and passes them to
// GR_D3D_SetMatrices, which flushes, copies, recomputes the products and announces the change, in
// that order. GR_SetCullRectFromMatrices goes the other way and leaves the current matrices alone.
// The frustum planes are rebuilt on request, when a flag says view or projection changed. The
// scripts' matrix stack at the end shares no state with the rest.
ViewRect g_ViewRect;
CullRect g_CullRect;

namespace {

// The flag starts true so that the first GR_GetFrustumPlanes call builds the planes instead of
// returning zeros.
struct MtxState {
  float m[eMatrix_Count][16];
  FrustumPlane planes[6];
  bool frustumDirty = true;

  MtxState() {
    for (float* mat : m) Matrix_Identity(mat);
  }
};
MtxState s_mtxState;

// World x view comes first because the second product reads it. With worldView false, after a
// change of the projection alone, the stored world x view still holds and is reused.
void MatrixRecomputeProducts(bool worldView) {
  float(&m)[eMatrix_Count][16] = s_mtxState.m;
  if (worldView) Matrix_Multiply(m[eMatrix_WorldView], m[eMatrix_World], m[eMatrix_View]);
  Matrix_Multiply(m[eMatrix_WorldViewProjection], m[eMatrix_WorldView], m[eMatrix_Projection]);
}

// What follows every change: the fixed-function constants are uploaded again
// at the next draw, and a current game shader gets them in its cv_Matrices.
void MatrixChanged() {
  StateManager::MarkDirty(kDirty_Transforms);
  Shader_WriteMatrices();
}

}  // namespace

void GR_D3D_GetMatrix(int index, float out[16]) {
  if (index < 0 || index >= eMatrix_Count) return;
  std::memcpy(out, s_mtxState.m[index], 16 * sizeof(float));
}

// An index out of range gives the world matrix, not null. The pointer leads into the live state,
// so what it shows changes with the next set; GR_D3D_GetMatrix makes a copy to keep.
const float* GR_D3D_GetMatrixPtr(int index) {
  return index >= 0 && index < eMatrix_Count ? s_mtxState.m[index] : s_mtxState.m[eMatrix_World];
}

void GR_D3D_SetMatrix(int index, const float values[16]) {
  // Indices 3 and 4 are refused because they are derived: a value written there would be lost at
  // the next recompute.
  if (!GR_D3D_GetDevice() || index < 0 || index > eMatrix_World) return;
  VertexBuilder_Flush();
  std::memcpy(s_mtxState.m[index], values, 16 * sizeof(float));
  MatrixRecomputeProducts(true);
  MatrixChanged();
  // The planes come from view x projection, so a new world matrix leaves them valid.
  if (index == eMatrix_View || index == eMatrix_Projection) s_mtxState.frustumDirty = true;
}

// Setting several matrices here costs one flush and one recompute, where separate GR_D3D_SetMatrix
// calls would flush and recompute for each.
void GR_D3D_SetMatrices(const float* world, const float* view, const float* projection) {
  if (!GR_D3D_GetDevice()) return;
  VertexBuilder_Flush();
  float(&m)[eMatrix_Count][16] = s_mtxState.m;
  if (world) std::memcpy(m[eMatrix_World], world, 16 * sizeof(float));
  if (view) std::memcpy(m[eMatrix_View], view, 16 * sizeof(float));
  if (projection) std::memcpy(m[eMatrix_Projection], projection, 16 * sizeof(float));
  if (view || projection) s_mtxState.frustumDirty = true;
  MatrixRecomputeProducts(world || view);
  MatrixChanged();
}

// ---------------------------------------------------------------------------
// The 2D view and the cull rectangle.

void GR_D3D_SetView(float x, float y, float w, float h, float angle) {
  // Both rectangles are set before GR_D3D_SetMatrices tests for a device, so without one they
  // still change while the matrices stay.
  g_ViewRect = ViewRect{x, y, w, h, angle};
  GR_SetCullRect(x, y, w, h, angle);
  const float cx = x + w / 2.0f, cy = y + h / 2.0f;
  const float r = -angle * kMatrixDegToRad;
  const float eye[3] = {cx, cy, -16000.0f};
  const float target[3] = {cx, cy, 0.0f};
  const float up[3] = {std::sin(r), std::cos(r), 0.0f};
  float view[16], projection[16];
  Matrix_BuildLookAt(view, eye, target, up);
  // Height -h: room y grows downwards on the screen. With the eye at z -16000
  // and near 1, drawing depth -16000 lies before the near plane.
  Matrix_BuildOrtho(projection, w, -h, 1.0f, 32000.0f);
  GR_D3D_SetMatrices(nullptr, view, projection);
}

void GR_SetCullRect(float x, float y, float w, float h, float angle) {
  // An unturned view gets a margin of just under one unit on each side: 0, 0, 640, 480 becomes
  // -0.999 to 640.999 by -0.999 to 480.999.
  if (std::fabs(angle) < 0.001f) {
    g_CullRect = CullRect{x - 0.999f, y - 0.999f, x + w + 0.999f, y + h + 0.999f};
    return;
  }
  const float r = angle * kMatrixDegToRad;
  const float s = std::fabs(std::sin(r)), c = std::fabs(std::cos(r));
  // Size of the upright box around the turned rectangle, centred on the same point. 640 x 480 at
  // 0, 0 turned by 90 degrees gives bw 480 and bh 640, so the box runs from 80 to 560 in x and
  // from -80 to 560 in y.
  const float bw = c * w + s * h, bh = s * w + c * h;
  g_CullRect = CullRect{x + (w - bw) / 2.0f, y + (h - bh) / 2.0f, x + (w + bw) / 2.0f, y + (h + bh) / 2.0f};
}

namespace {

// (x, y, 0, 1) x M without the divide by w.
void MatrixTransformClipPoint(const float m[16], float x, float y, float out[2]) {
  // With z 0 the row m[8] to m[11] drops out. Leaving out the divide holds where w comes out as 1,
  // which is why the caller turns perspective projections away first.
  out[0] = x * m[0] + y * m[4] + m[12];
  out[1] = x * m[1] + y * m[5] + m[13];
}

}  // namespace

void GR_SetCullRectFromMatrices(const float view[16], const float projection[16], const float* inverseView,
                                const float* inverseViewProjection, float roomWidth, float roomHeight) {
  if (projection[11] != 0.0f) {  // element [2][3]: a perspective projection
    const float w = roomWidth, h = roomHeight;
    g_ViewRect = ViewRect{0.0f, 0.0f, w, h, 0.0f};
    GR_SetCullRect(0.0f, 0.0f, w, h, 0.0f);
    return;
  }
  float invView[16], invViewProj[16];
  // Inverses handed in are used without checking them against view and projection, so the caller
  // must keep them matching.
  if (inverseView) {
    std::memcpy(invView, inverseView, sizeof invView);
  } else {
    std::memcpy(invView, view, sizeof invView);
    Matrix_Invert(invView);  // a singular matrix is used as it is
  }
  if (inverseViewProjection) {
    std::memcpy(invViewProj, inverseViewProjection, sizeof invViewProj);
  } else {
    Matrix_Multiply(invViewProj, view, projection);
    Matrix_Invert(invViewProj);
  }
  float left[2], right[2], bottom[2], top[2];
  // The midpoints of the four clip edges, taken back into the room. The distance between opposite
  // ones is the view's size, which holds for a turned view too.
  MatrixTransformClipPoint(invViewProj, -1.0f, 0.0f, left);
  MatrixTransformClipPoint(invViewProj, 1.0f, 0.0f, right);
  MatrixTransformClipPoint(invViewProj, 0.0f, -1.0f, bottom);
  MatrixTransformClipPoint(invViewProj, 0.0f, 1.0f, top);
  const float width = std::hypot(right[0] - left[0], right[1] - left[1]);
  const float height = std::hypot(top[0] - bottom[0], top[1] - bottom[1]);
  // The last row of the inverse view is the eye's position, which GR_D3D_SetView puts at the
  // view's centre; half the size less gives the corner: 320 - 640 / 2 = 0.
  const float x = invView[12] - width / 2.0f, y = invView[13] - height / 2.0f;
  float angle = 0.0f;
  if (height != 0.0f) {
    // (ux, uy): the screen's up direction in the room. Room y grows downwards
    // on the screen, so an unturned view looks up along -y: the angle is
    // measured from there (measured from +y it would read 180 - angle, and
    // a camera's view would not come back as it was set).
    const float ux = (top[0] - bottom[0]) / height, uy = (top[1] - bottom[1]) / height;
    // Rounding can leave uy slightly beyond 1 in size, where acos would return NaN.
    float a = std::acos(std::clamp(-uy, -1.0f, 1.0f));
    constexpr float kTwoPi = 6.2831855f;
    // acos covers 0 to 180 degrees, so the sign of ux picks the half turn: up (1, 0) gives 90, up
    // (-1, 0) gives 360 - 90 = 270.
    if (ux < 0.0f) a = kTwoPi - a;
    angle = a / kTwoPi * 360.0f;
  }
  g_ViewRect = ViewRect{x, y, width, height, angle};
  GR_SetCullRect(x, y, width, height, angle);
}

// ---------------------------------------------------------------------------
// Frustum planes and the inverse.

const FrustumPlane* GR_GetFrustumPlanes() {
  if (s_mtxState.frustumDirty) {
    float m[16];
    Matrix_Product(m, s_mtxState.m[eMatrix_View], s_mtxState.m[eMatrix_Projection]);
    GR_BuildFrustumPlanes(m, s_mtxState.planes);
    s_mtxState.frustumDirty = false;
  }
  return s_mtxState.planes;
}

void GR_BuildFrustumPlanes(const float m[16], FrustumPlane out[6]) {
  // Column j of M: (m[j], m[4 + j], m[8 + j], m[12 + j]).
  auto col = [m](int j, int k) { return m[4 * k + j]; };
  // Each plane is a clip condition written as column 3 plus or minus another column: left is w + x
  // >= 0, right w - x >= 0. Near takes column 2 alone, because clip depth starts at 0 and not at
  // -w.
  const float sign[6][2] = {{1, 1}, {1, -1}, {1, -1}, {1, 1}, {0, 1}, {1, -1}};
  const int other[6] = {0, 0, 1, 1, 2, 2};
  for (int p = 0; p < 6; ++p) {
    float v[4];
    for (int k = 0; k < 4; ++k) v[k] = sign[p][0] * col(3, k) + sign[p][1] * col(other[p], k);
    // Dividing all four values, d included, by the normal's length makes the plane equation give a
    // distance in world units. A zero normal is left as it is.
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0.0f)
      for (float& f : v) f /= len;
    out[p] = FrustumPlane{v[0], v[1], v[2], v[3]};
  }
}

bool Matrix_Invert(float m[16]) {
  // Cofactors of the transpose layout (the classic expansion into 2 x 2 minors).
  float inv[16];
  // All sixteen cofactors go to a separate array because each reads elements of m that writing in
  // place would already have replaced.
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // The determinant along the first row with its cofactors.
  const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  // Only an exact 0 is refused, so a nearly singular matrix yields very large values. For a scale
  // of 2 on x, y and z the determinant is 8 and inv[0] is 4, giving 0.5.
  if (det == 0.0f) return false;
  const float r = 1.0f / det;
  for (int i = 0; i < 16; ++i) m[i] = inv[i] * r;
  return true;
}

// ---------------------------------------------------------------------------
// The scripts' matrix stack.

namespace {

struct MatrixStackState {
  // One slot more than the maximum depth, since the depth is itself the index of the top. Slots
  // above 0 start unset and are filled by a push before they can become the top.
  float slots[kMatrixStackMaxDepth + 1][16];
  int depth = 0;

  MatrixStackState() { Matrix_Identity(slots[0]); }
};
MatrixStackState s_matrixStack;

}  // namespace

bool MatrixStack_Push(const float* m) {
  MatrixStackState& s = s_matrixStack;
  if (s.depth >= kMatrixStackMaxDepth) return false;
  if (m) {
    // m x top applies the new matrix first and then what was stacked before. The result goes to
    // the next slot, so m may be the pointer from MatrixStack_Top().
    Matrix_Multiply(s.slots[s.depth + 1], m, s.slots[s.depth]);
  } else {
    std::memcpy(s.slots[s.depth + 1], s.slots[s.depth], 16 * sizeof(float));
  }
  ++s.depth;
  return true;
}

void MatrixStack_Pop() {
  MatrixStackState& s = s_matrixStack;
  if (s.depth > 0) {
    --s.depth;
    return;
  }
  // Reached at depth 0, where this also discards a matrix that MatrixStack_SetTop put in the
  // bottom slot.
  Matrix_Identity(s.slots[0]);
}

// Replaces the accumulated product rather than multiplying into it; the slots below stay, so a pop
// returns to the earlier top.
void MatrixStack_SetTop(const float m[16]) { std::memcpy(s_matrixStack.slots[s_matrixStack.depth], m, 16 * sizeof(float)); }

void MatrixStack_Clear() {
  s_matrixStack.depth = 0;
  Matrix_Identity(s_matrixStack.slots[0]);
}

// The pointer stays on its slot: after a push or pop it no longer marks the top, so fetch it
// again.
const float* MatrixStack_Top() { return s_matrixStack.slots[s_matrixStack.depth]; }

int MatrixStack_Depth() { return s_matrixStack.depth; }
