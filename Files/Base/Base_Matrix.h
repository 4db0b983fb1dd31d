// 4 x 4 float matrices in the Direct3D convention: row-major (m[4 * row + col]),
// row vectors ((x, y, z, 1) x M), translation in m[12..14], left-handed
// projections with depth from 0 to 1.
#pragma once

// Degrees to radians, in single precision as the engine has always used it.
constexpr float kMatrixDegToRad = 0.017453292f;

void Matrix_Identity(float out[16]);
// View matrix looking from eye at target. A zero view direction, or an up
// vector parallel to it, gives the identity.
void Matrix_BuildLookAt(float out[16], const float eye[3], const float target[3], const float up[3]);
// The degenerate forms (zero width or height, equal near and far planes, zero
// field of view or aspect) give the identity.
void Matrix_BuildOrtho(float out[16], float width, float height, float znear, float zfar);
void Matrix_BuildPerspective(float out[16], float width, float height, float znear, float zfar);
void Matrix_BuildPerspectiveFov(float out[16], float fovRadians, float aspect, float znear, float zfar);
void Matrix_BuildRotationZ(float out[16], float degrees);
// out = a x b. Both forms accept any overlap of out with a or b.
void Matrix_Multiply(float out[16], const float a[16], const float b[16]);
float* Matrix_Product(float out[16], const float a[16], const float b[16]);
