// Sequence tracks (see Sequence_Track.h).
#include "Sequence/Sequence_Track.h"

#include <algorithm>
#include <cmath>

double Sequence_HeadForImageIndex(float imageIndex, int32_t frameCount, int32_t keyframeCount,
                                  const float* keyframePositions, const float* keyframeLengths, double epsilon) {
  if (frameCount <= 0 || keyframeCount <= 0 || !keyframePositions || !keyframeLengths) return 0.0;
  double f = static_cast<double>(imageIndex) / frameCount;
  f -= std::trunc(f);
  if (f < 0.0) f += 1.0;
  const double h = f * keyframeCount;
  int32_t k = static_cast<int32_t>(h);
  double r = h - k;
  if (r + epsilon >= 1.0) {
    ++k;
    r = 0.0;
  }
  k = std::clamp(k, 0, keyframeCount - 1);
  return keyframePositions[k] + r * keyframeLengths[k];
}
