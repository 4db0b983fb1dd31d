// The renderer's transform matrices (view, projection, world and the two
// products the shaders use), the default 2D view of a room rectangle, the
// visible world rectangle that drawing culls against, the frustum planes and
// the 4 x 4 inverse.
//
// Matrices are 16 floats, row-major, points as row vectors (p x M), so A x B
// applies A first; index 3 is world x view and 4 world x view x projection,
// both always recomputed. Every change flushes the pending batch first, so
// queued vertices are drawn with the matrices they were queued under.
//
// Main thread only.
#pragma once

enum : int {
  eMatrix_View = 0,
  eMatrix_Projection = 1,
  eMatrix_World = 2,
  eMatrix_WorldView = 3,
  eMatrix_WorldViewProjection = 4,
  eMatrix_Count = 5,
};

struct ViewRect {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  float angle = 0.0f;  // degrees
};
struct CullRect {
  float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
};
// A point p is inside when a p.x + b p.y + c p.z + d >= 0.
struct FrustumPlane {
  float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
};

extern ViewRect g_ViewRect;
extern CullRect g_CullRect;

void GR_D3D_GetMatrix(int index, float out[16]);
const float* GR_D3D_GetMatrixPtr(int index);  // index 0 to 4
// Index 0 to 2. Nothing without a device.
void GR_D3D_SetMatrix(int index, const float values[16]);
// Each may be null (kept). Nothing without a device.
void GR_D3D_SetMatrices(const float* world, const float* view, const float* projection);
// The 2D view of a room rectangle turned by `angle` degrees about its centre.
void GR_D3D_SetView(float x, float y, float width, float height, float angle);
void GR_SetCullRect(float x, float y, float width, float height, float angle);
// The view and cull rectangles from a camera's matrices; the inverses are
// computed when null. A perspective projection makes the whole room visible
// (the room's size is handed in: 1 x 1 when no room runs).
void GR_SetCullRectFromMatrices(const float view[16], const float projection[16], const float* inverseView,
                                const float* inverseViewProjection, float roomWidth, float roomHeight);
// The six planes (left, right, top, bottom, near, far) of view x projection,
// rebuilt when the view or projection changed since the last call.
const FrustumPlane* GR_GetFrustumPlanes();
void GR_BuildFrustumPlanes(const float matrix[16], FrustumPlane out[6]);
// In place; false (matrix unchanged) when the determinant is 0.
bool Matrix_Invert(float m[16]);

// The scripts' matrix stack: 51 slots and a depth of 0 to 50, the top being
// the slot at the depth; the identity in slot 0 at start. Process-wide, kept
// across rooms; nothing of it reaches the renderer by itself.
constexpr int kMatrixStackMaxDepth = 50;
// Pushes a copy of the top (m null) or m x top; false (nothing changed) when
// the depth is already 50.
bool MatrixStack_Push(const float* m);
// One slot down; popping past the bottom leaves depth 0 with the identity in
// slot 0. A popped slot keeps its contents.
void MatrixStack_Pop();
void MatrixStack_SetTop(const float m[16]);
// Depth 0, the identity in slot 0.
void MatrixStack_Clear();
const float* MatrixStack_Top();
int MatrixStack_Depth();
