// Angle constants shared by the skeletal-animation layer's sources (not part
// of its interface).
#pragma once

namespace skeletal {

inline constexpr float kPi = 3.14159265358979f;
inline constexpr float kDegRad = kPi / 180.0f;
inline constexpr float kRadDeg = 180.0f / kPi;

}  // namespace skeletal
