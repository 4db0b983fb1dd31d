// Sequence tracks (see Sequence_Track.h).
#include "Sequence/Sequence_Track.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Sequence/Sequence_Class.h"

// Maps between image indices and head positions on a sprite-frames track, and finds the keyframe
// under a head. Sequence_HeadForImageIndex goes from an index to a head; GetImageIndex goes back
// with a fractional index, while GetKeyImageAt gives the whole index stored in the key that
// FindKeyframeAt locates. Both lookups are binary searches, so a store's keyframes must stand in
// ascending m_frame order.
double Sequence_HeadForImageIndex(float imageIndex, int32_t frameCount, int32_t keyframeCount,
                                  const float* keyframePositions, const float* keyframeLengths, double epsilon) {
  if (frameCount <= 0 || keyframeCount <= 0 || !keyframePositions || !keyframeLengths) return 0.0;
  // An index that is not a number or infinite names the first frame.
  if (!std::isfinite(imageIndex)) return keyframePositions[0];
  double f = static_cast<double>(imageIndex) / frameCount;
  // Wraps the index into one cycle, negatives included: with 4 frames, 5 gives 1.25 and then 0.25,
  // and -1 gives -0.25 and then 0.75.
  f -= std::trunc(f);
  if (f < 0.0) f += 1.0;
  const double h = f * keyframeCount;
  int32_t k = static_cast<int32_t>(h);
  double r = h - k;
  // Division can leave a whole index just short of its keyframe, such as 2.9999999 for 3, which
  // would put the head at the end of keyframe 2.
  if (r + epsilon >= 1.0) {
    ++k;
    r = 0.0;
  }
  // Rounding up past the last keyframe gives k == keyframeCount, which would read beyond both
  // arrays.
  k = std::clamp(k, 0, keyframeCount - 1);
  return keyframePositions[k] + r * keyframeLengths[k];
}

float CSequenceSpriteFramesTrack::GetImageIndex(float x) const {
  const CKeyFrameStoreBase* store = m_pKeyframeStore;
  const int32_t n = store ? store->m_count : 0;
  if (n == 0) return -1.0f;
  CKeyframeBase* const* k = store->m_ppKeyframes;
  // A stretched keyframe reaches the next one (the last one, everything on).
  const auto covers = [k, n](int32_t i, float v) {
    const float extent = !k[i]->m_stretch ? k[i]->m_length
                         : i + 1 < n      ? k[i + 1]->m_frame - k[i]->m_frame
                                          : std::numeric_limits<float>::max();
    return v >= k[i]->m_frame && v < k[i]->m_frame + extent;
  };
  int32_t lo = 0, hi = n, mid = n / 2, found = -1;
  while (mid != lo) {
    if (covers(mid, x)) {
      found = mid;
      break;
    }
    if (x < k[mid]->m_frame) hi = mid;
    else lo = mid;
    mid = (lo + hi) / 2;
  }
  // The loop stops once mid equals lo, before testing that keyframe; with a single keyframe it
  // never runs at all.
  if (found < 0 && covers(mid, x)) found = mid;
  const int32_t next = (found < 0 ? mid : found) + 1;
  const auto* keyK = found >= 0 ? static_cast<CSpriteFramesTrackKey*>(k[found]->GetFirstChannelKey()) : nullptr;
  const auto* keyN = found >= 0 && next < n ? static_cast<CSpriteFramesTrackKey*>(k[next]->GetFirstChannelKey()) : nullptr;
  const float kFrame = keyK ? k[found]->m_frame : 0.0f;
  // Two keyframes on one frame give no span to interpolate over: K's own
  // span is used instead.
  if (keyK && keyN && k[next]->m_frame != kFrame) {
    // Keys at frames 0 and 4 with images 0 and 2 give 0.5 at x = 1.
    return (x - kFrame) / (k[next]->m_frame - kFrame) * static_cast<float>(keyN->m_imageIndex - keyK->m_imageIndex) +
           static_cast<float>(keyK->m_imageIndex);
  }
  if (keyK) {
    float end = kFrame + k[found]->m_length;
    // A stretched last keyframe may have a stored length of 0, which would divide by zero below.
    if (end == kFrame) end = kFrame + 1;
    return (x - kFrame) / (end - kFrame) + static_cast<float>(keyK->m_imageIndex);
  }
  if (keyN) return static_cast<float>(keyN->m_imageIndex);
  return -1.0f;
}

int32_t CSequenceSpriteFramesTrack::GetKeyImageAt(float position, float sequenceLength) const {
  const CKeyFrameStoreBase* store = m_pKeyframeStore;
  const int32_t i = store ? store->FindKeyframeAt(position, sequenceLength) : -1;
  if (i < 0) return -1;
  const auto* key = static_cast<const CSpriteFramesTrackKey*>(store->At(i)->GetFirstChannelKey());
  return key ? key->m_imageIndex : -1;
}

int32_t CKeyFrameStoreBase::FindKeyframeAt(float head, float sequenceLength) const {
  const int32_t n = m_count;
  if (n <= 0) return -1;
  CKeyframeBase* const* k = m_ppKeyframes;
  const auto span = [k, n](int32_t i) {
    if (!k[i]->m_stretch) return k[i]->m_length;
    return i + 1 < n ? k[i + 1]->m_frame - k[i]->m_frame : std::numeric_limits<float>::max();
  };
  const auto covers = [&](int32_t i) { return k[i]->m_frame <= head && head < k[i]->m_frame + span(i); };
  int32_t lo = 0, hi = n, mid = n / 2;
  while (mid != lo) {
    if (covers(mid)) return mid;
    if (k[mid]->m_frame > head) hi = mid;
    else lo = mid;
    mid = (lo + hi) / 2;
  }
  if (covers(mid)) return mid;
  // Spans exclude their end, so a head resting exactly on the sequence's end needs this case: with
  // length 10 and a last keyframe at 8 lasting 2, head 10 still finds it.
  if (mid == n - 1 && head == sequenceLength && k[mid]->m_frame + span(mid) == sequenceLength) return mid;
  return -1;
}

float CKeyFrameStoreBase::GetKeyframeLength(int32_t i, float sequenceLength) const {
  if (i < 0 || i >= m_count) return 0.0f;
  const CKeyframeBase* f = m_ppKeyframes[i];
  if (!f->m_stretch) return f->m_length;
  // Stretched keyframes at 4 and 10 give 5 here, whereas the span used by FindKeyframeAt is 6.
  if (i + 1 < m_count) return m_ppKeyframes[i + 1]->m_frame - f->m_frame - 1;
  return sequenceLength - f->m_frame - 1;
}
