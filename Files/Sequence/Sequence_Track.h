// Sequence tracks: where a sprite-frames track's head stands for a frame.
#pragma once

#include <cstdint>

// The head position of a sequence's sprite-frames track that shows a given
// image_index: the fraction of image_index / frameCount (frameCount > 0)
// picks keyframe k of `keyframeCount` and the part r inside it; the head is
// keyframe k's position + r x its length. r within epsilon of 1 moves to the
// next keyframe. keyframeCount must be at least 1.
double Sequence_HeadForImageIndex(float imageIndex, int32_t frameCount, int32_t keyframeCount,
                                  const float* keyframePositions, const float* keyframeLengths, double epsilon);
