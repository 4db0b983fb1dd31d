// Parameter tracks: the per-channel rows of (frame, value) points built from
// keyframes and curves, the value and area lookups on them, parameter ids
// from track names, and the application of a track's parameter sub-tracks
// to its evaluation node (with the audio bus and effect parameters).
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "MemoryManager/MemoryManager.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Tables.h"
#include "Sound/Bus/Bus_Effects.h"
#include "Sound/Sound_BusStructs.h"

namespace sequence_param {
namespace {

struct ParamName {
  const char* name;
  int32_t id;
};
// Several names may share an id: rotation and image_angle are both 8, and some parameters are
// listed both in camelCase and with underscores. The ids have to agree with the SEQ_PARAM_
// constants that Sequence_ApplyParameterTracks switches on.
constexpr ParamName kParamNames[] = {
    {"position", 14},
    {"scale", 15},
    {"gain", 5},
    {"pitch", 6},
    {"falloff", 7},
    {"rotation", 8},
    {"image_angle", 8},
    {"blend_add", 9},
    {"blend_multiply", 10},
    {"image_blend", 10},
    {"mask", 12},
    {"subject", 13},
    {"origin", 16},
    {"image_speed", 17},
    {"image_index", 18},
    {"frameSize", 20},
    {"frame_size", 20},
    {"characterSpacing", 21},
    {"character_spacing", 21},
    {"lineSpacing", 22},
    {"line_spacing", 22},
    {"paragraphSpacing", 23},
    {"paragraph_spacing", 23},
    {"texteffect_thickness", 24},
    {"texteffect_coreColour", 25},
    {"texteffect_glowStart", 26},
    {"texteffect_glowEnd", 27},
    {"texteffect_glowColour", 28},
    {"texteffect_outlineDist", 29},
    {"texteffect_outlineColour", 30},
    {"textEffect_shadowSoftness", 31},
    {"textEffect_shadowOffset", 32},
    {"textEffect_shadowColour", 33},
    {"audioEffect_bus", 34},
    {"audioEffect_bitcrusher", 35},
    {"audioEffect_compressor", 36},
    {"audioEffect_delay", 37},
    {"audioEffect_gain", 38},
    {"audioEffect_hishelf", 39},
    {"audioEffect_hpf2", 40},
    {"audioEffect_loshelf", 41},
    {"audioEffect_lpf2", 42},
    {"audioEffect_peakeq", 43},
    {"audioEffect_reverb1", 44},
    {"audioEffect_tremolo", 45},
};

// The effect kind an audio-effect parameter id makes (ids 35 to 45).
constexpr int32_t kEffectTypeOfId[] = {
    kEffect_Bitcrusher, kEffect_Compressor, kEffect_Delay,   kEffect_Gain,    kEffect_HiShelf, kEffect_HPF2,
    kEffect_LoShelf,    kEffect_LPF2,       kEffect_PeakEQ,  kEffect_Reverb1, kEffect_Tremolo,
};
constexpr int32_t kBusEffectSlots = 8;

// Ids map to kinds by position in kEffectTypeOfId, so that table must stay in id order with no
// gaps: id 38 is entry 3, the gain effect. Other ids give -1.
int32_t EffectTypeOfId(int32_t id) {
  if (id < SEQ_PARAM_AUDIO_EFFECT_FIRST || id > SEQ_PARAM_AUDIO_EFFECT_LAST) return -1;
  return kEffectTypeOfId[id - SEQ_PARAM_AUDIO_EFFECT_FIRST];
}

// The parameter table an audio-effect track's channels follow: the bus's
// for id 34, the effect kind's for 35 to 45, none otherwise.
const AudioParamDesc* ParamTableOf(int32_t id, int32_t* count) {
  *count = 0;
  if (id == SEQ_PARAM_AUDIO_BUS) return AudioBus_ParamTable(count);
  const int32_t type = EffectTypeOfId(id);
  return type >= 0 ? AudioEffect_ParamTable(type, count) : nullptr;
}

// A channel value times 255 as a colour byte: 255 for anything not in 0 to
// 254 after truncation (negative values and NaN included).
uint32_t ColourByte(float v) {
  // 0.5 gives 127.5 and so 127, 1.0 gives 255, and -0.2 gives -51 and so 255, not 0. The range
  // test comes before the cast because converting a negative or too large float to an unsigned
  // integer is undefined in C++.
  const float s = std::trunc(v * 255.0f);
  return (s >= 0.0f && s < 255.0f) ? uint32_t(s) : 255u;
}

bool KeyLinksCurve(const CCurveTrackKey* key) { return key->m_curveIndex != -1 || key->m_pEmbeddedCurve; }

}  // namespace
}  // namespace sequence_param

// ---------------------------------------------------------------------------
// Parameter ids

void CSequenceBaseTrack::SetSubTypeFromName() {
  // Cleared first, so a missing or unknown name leaves id 0, not the id of an earlier name.
  m_subType = 0;
  if (!m_pName) return;
  for (const auto& entry : sequence_param::kParamNames) {
    // Case is ignored but underscores are not, so frameSize and frame_size both need an entry
    // while framesize does not. The first match ends the search.
    if (strcasecmp(m_pName, entry.name) == 0) {
      m_subType = entry.id;
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Rows

CSequenceParameterTrack::Point* CSequenceParameterTrack::AppendPoint(int32_t channel) {
  // Returns a slot that is already counted but not filled in, so the caller must write it at once.
  // The pointer holds only until the next append to the same channel, which may move the row. Null
  // means a negative channel or no memory.
  if (channel < 0) return nullptr;
  if (channel >= m_cacheRowCount) {
    // Each moved block is stored as soon as its realloc succeeds, since the old pointer is dead by
    // then, while m_cacheRowCount rises only when all three arrays have grown. After a failure an
    // array may be longer than the count says, but never shorter.
    const size_t n = size_t(channel) + 1;
    void* lengths = MemoryManager_Realloc(m_pCacheRowLengths, sizeof(int32_t) * n, __FILE__, __LINE__);
    if (lengths) m_pCacheRowLengths = static_cast<int32_t*>(lengths);
    void* caps = MemoryManager_Realloc(m_pCacheRowCapacities, sizeof(int32_t) * n, __FILE__, __LINE__);
    if (caps) m_pCacheRowCapacities = static_cast<int32_t*>(caps);
    void* rows = MemoryManager_Realloc(m_ppCacheRows, sizeof(Point*) * n, __FILE__, __LINE__);
    if (rows) m_ppCacheRows = static_cast<Point**>(rows);
    if (!lengths || !caps || !rows) return nullptr;
    for (int32_t c = m_cacheRowCount; c <= channel; ++c) {
      // A length of -1 marks a row that has never been filled, unlike 0 for an empty one. A first
      // append to channel 3 makes rows 0 to 2 this way, and PrepareRows leaves such rows out of a
      // rebuild.
      m_pCacheRowLengths[c] = -1;
      m_pCacheRowCapacities[c] = 0;
      m_ppCacheRows[c] = nullptr;
    }
    m_cacheRowCount = channel + 1;
  }
  int32_t& count = m_pCacheRowLengths[channel];
  if (count < 0) count = 0;
  int32_t& capacity = m_pCacheRowCapacities[channel];
  if (count == capacity) {
    const int32_t grown = capacity == 0 ? 1 : capacity * 2;
    void* moved = MemoryManager_Realloc(m_ppCacheRows[channel], sizeof(Point) * size_t(grown), __FILE__, __LINE__);
    if (!moved) return nullptr;
    m_ppCacheRows[channel] = static_cast<Point*>(moved);
    capacity = grown;
  }
  return &m_ppCacheRows[channel][count++];
}

// Null covers a channel out of range, a row never filled and an empty row. A non-null result
// therefore has at least one point, which the lookups rely on when they read p[n - 1].
const CSequenceParameterTrack::Point* CSequenceParameterTrack::Row(int32_t channel, int32_t* count) const {
  *count = 0;
  if (channel < 0 || channel >= m_cacheRowCount || m_pCacheRowLengths[channel] <= 0) return nullptr;
  *count = m_pCacheRowLengths[channel];
  return m_ppCacheRows[channel];
}

// Copies a curve channel's sampled points into the row, moved and scaled: with offset 10 and
// xscale 20 a sample at x 0.5 lands on frame 20. A missing curve or channel adds nothing.
void CSequenceParameterTrack::AppendCurveSamples(CAnimCurve* curve, int32_t curveChannel, int32_t channel,
                                                 float offset, float xscale, float vscale) {
  if (!curve || curveChannel < 0 || curveChannel >= curve->m_channelCount) return;
  CAnimCurveChannel* source = curve->m_ppChannels[curveChannel];
  if (!source) return;
  // Has to come before the loop, which reads the evaluated points this brings up to date.
  source->RebuildIfStale();
  for (int32_t i = 0; i < source->m_evaluatedCount; ++i) {
    const CAnimCurveChannel::EvaluatedPoint& e = source->m_pEvaluated[i];
    Point* p = AppendPoint(channel);
    if (!p) return;
    *p = {offset + xscale * e.x, vscale * e.y};
  }
}

// Builds one row from the keyframes in store order. A constant key gives a point at its frame and,
// if it holds long enough, a second with the same value at the end of the hold; holdBack moves
// that second point earlier, except for a last stretched key. A curve key gives the curve's
// samples. The lookups search by frame, so the keyframes need to be in frame order.
template <typename ConstantOf>
void CSequenceParameterTrack::FillRow(int32_t c, float length, float holdBack, ConstantOf constant) {
  // The row exists (empty) even when no keyframe gives it a point.
  if (c >= m_cacheRowCount) {
    // Appends a point just to get the row allocated; the reset below drops it again and keeps the
    // memory for reuse.
    if (!AppendPoint(c)) return;
  }
  m_pCacheRowLengths[c] = 0;
  const CKeyFrameStoreBase* store = GetKeyframeStore();
  if (!store) return;
  const float end = length + 1.0f;
  const int32_t n = store->m_count;
  for (int32_t i = 0; i < n; ++i) {
    const CKeyframeBase* k = store->At(i);
    if (!k) continue;
    CTrackKeyBase* found = k->m_pChannels->Find(c);
    if (!found) {
      // A keyframe without the channel lends its first key when that key
      // names a curve (one curve can drive every channel).
      found = k->GetFirstChannelKey();
      if (!found || found->m_keyType != m_type || !sequence_param::KeyLinksCurve(static_cast<CCurveTrackKey*>(found)))
        continue;
    }
    if (found->m_keyType != m_type) continue;
    auto* key = static_cast<CCurveTrackKey*>(found);
    const float frame = k->m_frame, span = k->m_length;
    const bool last = i == n - 1;
    const CKeyframeBase* next = last ? nullptr : store->At(i + 1);
    const float nextFrame = next ? next->m_frame : frame;
    if (!sequence_param::KeyLinksCurve(key)) {
      const float v = constant(key, c);
      if (Point* p = AppendPoint(c)) *p = {frame, v};
      if (!k->m_stretch) {
        // A key at frame 10 with length 5 gives points at 10 and 15, or at 10 and 14 with a
        // holdBack of 1.
        if (span > 1.0f) {
          if (Point* p = AppendPoint(c)) *p = {frame + span - holdBack, v};
        }
      } else if (last) {
        // The last stretched key runs to one frame past the sequence length: at frame 40 of 60 its
        // second point is at 61.
        if (end - frame > 1.0f) {
          if (Point* p = AppendPoint(c)) *p = {end, v};
        }
      } else if (nextFrame > frame + 1.0f) {
        // With keys at 10 and 20 and no holdBack, this point and the next key's first both sit on
        // frame 20. That makes a step, and the upper_bound in EvaluateChannel picks the later of
        // the two. With a holdBack of 1 this point is at 19.
        if (Point* p = AppendPoint(c)) *p = {nextFrame - holdBack, v};
      }
      continue;
    }
    // Curve samples are spread over this many whole frames from the key on. A stretched key
    // reaches to the next key or the end instead; if the next key's frame is not later, its own
    // length stays.
    float width = std::trunc(span);
    if (k->m_stretch) {
      if (last) {
        if (end <= 0.0f) continue;
        width = std::trunc(end - frame);
      } else if (nextFrame > frame) {
        width = std::trunc(nextFrame - frame);
      }
    }
    CAnimCurve* curve = key->m_curveEmbedded ? key->m_pEmbeddedCurve : AnimCurve_Get(key->m_curveIndex);
    if (!curve) {
      g_pDebugConsole->Output("Could not find anim curve.\n");
      continue;
    }
    if (curve->m_channelCount <= 0) continue;
    // A curve with fewer channels than the track lends its last one to the rest: channel 3 reads
    // channel 1 of a two-channel curve.
    const int32_t curveChannel = c < curve->m_channelCount ? c : curve->m_channelCount - 1;
    AppendCurveSamples(curve, curveChannel, c, frame, width, 1.0f);
  }
}

void CSequenceParameterTrack::RebuildChannel(int32_t c, float length) {
  FillRow(c, length, 0.0f, [](const CCurveTrackKey* key, int32_t) {
    return key->m_keyType == SEQ_TRACK_REAL ? static_cast<const CRealTrackKey*>(key)->m_value
                                            : static_cast<const CAudioEffectTrackKey*>(key)->m_value;
  });
}

void CSequenceColorTrack::RebuildChannel(int32_t c, float length) {
  // Colour holds end one frame early: the next key's colour starts ramping
  // from the frame before it.
  FillRow(c, length, 1.0f, [](const CCurveTrackKey* key, int32_t channel) {
    // Channel 0 is the top byte and channels 1 to 3 are the bytes from the lowest up, so
    // 0x80FF0000 gives about 0.502, 0, 0 and 1. EvaluateColour packs in the same order.
    const uint32_t colour = static_cast<const CColorTrackKey*>(key)->m_colour;
    switch (channel) {
      case 0: return float(double((colour >> 24) & 255u) / 255.0);
      case 1: return float(double(colour & 255u) / 255.0);
      case 2: return float(double((colour >> 8) & 255u) / 255.0);
      case 3: return float(double((colour >> 16) & 255u) / 255.0);
      default: return 0.0f;
    }
  });
}

bool CSequenceParameterTrack::StoreChangedSince(int32_t version) {
  CKeyFrameStoreBase* store = GetKeyframeStore();
  return store && store->HasChangedSince(version);
}

int32_t CSequenceParameterTrack::GetStoreVersion() {
  CKeyFrameStoreBase* store = GetKeyframeStore();
  return store ? store->m_version : -1;
}

// Brings the rows up to date with the keyframes and length before a lookup. True does not promise
// any points, as a track without keyframes has an empty row; callers still have to test the result
// of Row.
bool CSequenceParameterTrack::PrepareRows(int32_t c, float length) {
  if (c < 0) return false;
  // The length matters because a last stretched key's end is computed from it. The negated
  // equality makes a NaN length count as changed.
  bool rebuild = c >= m_cacheRowCount || m_pCacheRowLengths[c] <= 0 || !(length == m_cacheLength);
  // The store is asked once for each move of the global change counter, so lookups between changes
  // cost just an integer comparison.
  if (!rebuild && m_versionCheckedAt < g_SequenceChangeCounter) {
    rebuild = StoreChangedSince(m_version);
    m_versionCheckedAt = g_SequenceChangeCounter;
  }
  if (rebuild) {
    const int32_t rows = std::max(m_cacheRowCount, c + 1);
    // All filled rows are rebuilt, not only c, since m_version and m_cacheLength are shared by the
    // whole track: a row left out would pass as current with old points.
    for (int32_t i = 0; i < rows; ++i)
      if (i >= m_cacheRowCount || m_pCacheRowLengths[i] != -1) RebuildChannel(i, length);
    m_version = std::max(m_version, GetStoreVersion());
    m_cacheLength = length;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Lookups

bool CSequenceAudioEffectTrack::EvaluateChannel(int32_t c, float t, float length, float* out) {
  if (!out || !PrepareRows(c, length)) return false;
  int32_t n = 0;
  const Point* p = Row(c, &n);
  if (!p) return false;
  if (t > p[n - 1].frame) {
    *out = p[n - 1].value;
    return true;
  }
  // The search starts at the second point, so stepping back one cannot go below the first, even
  // when t lies before it. Of several points on the same frame the last is taken.
  const Point* at = std::upper_bound(p + 1, p + n, t, [](float v, const Point& q) { return v < q.frame; }) - 1;
  int32_t rows = 0;
  const AudioParamDesc* table = sequence_param::ParamTableOf(m_subType, &rows);
  const bool hasRow = table && c < rows;
  const float fallback = hasRow ? table[c].defaultValue : 0.0f;
  const bool isInteger = hasRow && table[c].integer;
  const bool before = t < p[0].frame;
  if (m_interpolation == 0 || at == p + n - 1) {
    *out = before ? fallback : at->value;
    return true;
  }
  // Before the first point the ramp starts from the table's default at frame 0. With default 1 and
  // a first point of 3 at frame 10, t = 5 gives 2.
  const Point left = before ? Point{0.0f, fallback} : at[0];
  const Point right = before ? at[0] : at[1];
  if (c == 0) {
    *out = left.value;  // bypass never ramps
    return true;
  }
  const float dx = right.frame - left.frame;
  if (dx > 0.0f) {
    const float g = (t - left.frame) / dx;
    float v = g * right.value + (1.0f - g) * left.value;
    // Integer parameters move in whole steps: 2.9 on the way to 3 gives 2.
    if (isInteger) v = std::floor(v);
    *out = v;
  } else {
    *out = left.value;
  }
  return true;
}

bool CSequenceColorTrack::EvaluateColour(float position, float length, uint32_t* out) {
  if (!out || !IsEnabled()) return false;
  const CKeyFrameStoreBase* store = GetKeyframeStore();
  if (!store || store->GetKeyframeCount() == 0) return false;
  // All four channels are read into a local first, so a failure in any of them leaves the caller's
  // colour as it was. The preset colour word in Sequence_ApplyParameterTracks depends on that.
  float v[4];
  for (int32_t c = 0; c < 4; ++c)
    if (!EvaluateChannel(c, position, length, &v[c])) return false;
  using sequence_param::ColourByte;
  *out = ColourByte(v[1]) | ColourByte(v[2]) << 8 | ColourByte(v[3]) << 16 | ColourByte(v[0]) << 24;
  return true;
}

// Sums the area under the row from a to b, the first value holding before the first point and the
// last value after the last. It reads the row as it stands and does not build it, so the channel
// should have been evaluated first. A negative total is given as 0.
bool CSequenceParameterTrack::IntegrateChannel(int32_t c, float a, float b, float* out) {
  if (!out || !IsEnabled()) return false;
  const CKeyFrameStoreBase* store = GetKeyframeStore();
  if (!store || store->GetKeyframeCount() == 0) return false;
  int32_t n = 0;
  const Point* p = Row(c, &n);
  if (!p) return false;
  if (!(b - a > 0.0f)) {
    *out = 0.0f;
    return true;
  }
  if (n == 1) {
    *out = (b - a) * p[0].value;
    return true;
  }
  float sum = 0.0f;
  const float head = std::min(p[0].frame, b) - a;
  if (head > 0.0f) sum += head * p[0].value;
  for (int32_t k = 0; k + 1 < n && p[k].frame < b; ++k) {
    const Point& p0 = p[k];
    const Point& p1 = p[k + 1];
    const float from = std::max(p0.frame, a);
    const float w = std::min(p1.frame, b) - from;
    if (!(w > 0.0f)) continue;
    const float dx = p1.frame - p0.frame;
    if (m_interpolation == 1 && dx > 0.0f) {
      // Area of a slanted segment, from the value u at its cut left edge. With points (0, 0) and
      // (10, 10), a = 2 and b = 6: m is 1, u is 2, w is 4, and the sum grows by 8 + 8 = 16.
      const float m = (p1.value - p0.value) / dx;
      const float u = p0.value + m * (from - p0.frame);
      sum += m * 0.5f * w * w + u * w;
    } else {
      sum += p0.value * w;
    }
  }
  const float tail = b - std::max(p[n - 1].frame, a);
  if (tail > 0.0f) sum += tail * p[n - 1].value;
  *out = sum < 0.0f ? 0.0f : sum;
  return true;
}

// ---------------------------------------------------------------------------
// Applying parameter sub-tracks

namespace sequence_param {
namespace {

// A real value of a channel from the end of the sub-track's link chain;
// false (destination untouched) when that track has no real value.
bool ReadReal(CSequenceBaseTrack* source, int32_t channel, float head, float length, float* out) {
  if (!source || (source->m_type != SEQ_TRACK_REAL && source->m_type != SEQ_TRACK_AUDIO_EFFECT)) return false;
  return static_cast<CSequenceParameterTrack*>(source)->Evaluate(channel, head, length, out);
}

bool ReadColour(CSequenceBaseTrack* source, float head, float length, uint32_t* out) {
  if (!source || source->m_type != SEQ_TRACK_COLOUR) return false;
  return static_cast<CSequenceColorTrack*>(source)->EvaluateColour(head, length, out);
}

void UnpackColour(uint32_t word, float colour[4]) {
  for (int32_t i = 0; i < 4; ++i) colour[i] = float(double((word >> (8 * i)) & 255u) / 255.0);
}

// The bus of an audio track, made on first need; null with audio off.
AudioBusStruct* BusOf(CSequenceAudioTrack* track) {
  if (!track->m_pBus) {
    AudioBusStruct* bus = AudioBusStruct::Create();
    if (!bus) return nullptr;
    track->m_pBus = bus;
    // Tells the garbage collector about the new reference from the track to the bus.
    GC_WriteBarrier(track, bus);
  }
  return dynamic_cast<AudioBusStruct*>(track->m_pBus);
}

// Bus (id 34) or effect (35-45) parameters from an audio-effect sub-track
// whose parent is an audio track; nothing under any other parent, and
// nothing with audio off (no bus can be made).
void ApplyAudioEffect(CSequenceBaseTrack* parent, CSequenceBaseTrack* sub, CSequenceBaseTrack* source, int32_t id,
                      float head, float length) {
  if (sub->m_type != SEQ_TRACK_AUDIO_EFFECT || !parent || parent->m_type != SEQ_TRACK_AUDIO) return;
  auto* audio = static_cast<CSequenceAudioTrack*>(parent);
  auto* effectTrack = static_cast<CSequenceAudioEffectTrack*>(sub);
  AudioBusStruct* bus = BusOf(audio);
  if (!bus) return;
  if (id == SEQ_PARAM_AUDIO_BUS) {
    const std::vector<double>& current = bus->GetValues();
    for (size_t i = 0; i < current.size(); ++i) {
      // Starting from the current value means that a channel without a real value writes back what
      // was there.
      float v = float(current[i]);
      ReadReal(source, int32_t(i), head, length, &v);
      bus->SetParam(int32_t(i), v);
    }
    return;
  }
  auto* effect = dynamic_cast<AudioEffectStruct*>(effectTrack->m_pEffect);
  if (!effect) {
    effect = AudioEffectStruct::Create(EffectTypeOfId(id), nullptr);
    if (!effect) return;
    // Kept on the sub-track, so the effect is made and given a slot once, and later runs only set
    // its parameters. For the same reason a full bus raises its error once per effect, not on each
    // run.
    effectTrack->m_pEffect = effect;
    GC_WriteBarrier(effectTrack, effect);
    // Takes the highest free slot: on an empty bus the first effect goes to 7 and the next to 6.
    int32_t slot = kBusEffectSlots - 1;
    while (slot >= 0 && bus->GetEffect(slot)) --slot;
    // A ninth effect stays with its sub-track without a slot.
    if (slot < 0)
      Runtime_Error("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                    kBusEffectSlots);
    else
      bus->SetEffect(slot, effect);
  }
  const std::vector<double> current = effect->GetValues();
  for (size_t i = 0; i < current.size(); ++i) {
    float v = float(current[i]);
    ReadReal(source, int32_t(i), head, length, &v);
    effect->SetParam(int32_t(i), v);
  }
}

}  // namespace
}  // namespace sequence_param

void Sequence_ApplyParameterTracks(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                   uint32_t inheritedMask) {
  using namespace sequence_param;
  TrackEvalValues& v = node->m_values;
  v.xorigin = 0.0f;
  v.yorigin = 0.0f;
  v.paramsSet = 0;
  v.overrideFlags = 0;
  // With the origin bit taken out, a flagged origin track is read on each run. It has to be, as
  // the origin was just reset to 0.
  const uint64_t mask = uint64_t(inheritedMask & ~(1u << SEQ_PARAM_ORIGIN));
  uint64_t applied = v.paramMask & mask;
  for (CSequenceBaseTrack* sub = track->m_pFirstSubTrack; sub; sub = sub->m_pNext) {
    const int32_t type = sub->m_type;
    if (!((type >= SEQ_TRACK_REAL && type <= SEQ_TRACK_STRING) || type == SEQ_TRACK_AUDIO_EFFECT)) continue;
    if (!sub->IsEnabled()) continue;
    const int32_t id = sub->m_subType;
    // Ids outside the set's 64 bits (a data file may hold any number) have
    // no bit and no action.
    const uint64_t bit = (id >= 0 && id < 64) ? SequenceParamBit(id) : 0;
    // A flagged sub-track is read once: its bit stays in paramMask, and later runs skip it while
    // the inherited mask keeps the bit. An unflagged one clears the bit and is read on every run.
    // If an unflagged one came first, a flagged one with the same counted id is skipped below and
    // does not claim the bit.
    if (sub->m_creationFlag) {
      if (applied & bit) continue;
      if (!(v.paramsSet & bit)) applied |= bit;
    } else {
      applied &= ~bit;
    }
    const bool counted = id >= SEQ_PARAM_GAIN && id <= SEQ_PARAM_SHADOW_COLOUR;
    if (counted && sub->m_creationFlag && (v.paramsSet & bit)) continue;
    CSequenceBaseTrack* source = sub->GetLinkEnd();
    const bool real = type == SEQ_TRACK_REAL;
    const bool colour = type == SEQ_TRACK_COLOUR;
    TextEffectValues* fx = nullptr;
    switch (id) {
      case SEQ_PARAM_POSITION:
        ReadReal(source, 0, head, length, &v.posx);
        ReadReal(source, 1, head, length, &v.posy);
        break;
      case SEQ_PARAM_SCALE:
        ReadReal(source, 0, head, length, &v.scalex);
        ReadReal(source, 1, head, length, &v.scaley);
        break;
      case SEQ_PARAM_ORIGIN:
        ReadReal(source, 0, head, length, &v.xorigin);
        ReadReal(source, 1, head, length, &v.yorigin);
        break;
      case SEQ_PARAM_ROTATION: ReadReal(source, 0, head, length, &v.rotation); break;
      case SEQ_PARAM_GAIN:
        // This continue belongs to the loop, not the switch, so a sub-track of the wrong type gets
        // no bit in paramsSet.
        if (!real) continue;
        ReadReal(source, 0, head, length, &v.gain);
        break;
      case SEQ_PARAM_PITCH:
        if (!real) continue;
        ReadReal(source, 0, head, length, &v.pitch);
        break;
      case SEQ_PARAM_FALLOFF:
        if (!real) continue;
        ReadReal(source, 0, head, length, &v.falloff);
        break;
      case SEQ_PARAM_COLOUR_ADD:
      case SEQ_PARAM_COLOUR_MULTIPLY: {
        // Preset so that a track without a value gives all 0 (add) or all
        // 1 (multiply).
        uint32_t word = id == SEQ_PARAM_COLOUR_ADD ? 0u : 0xFFFFFFFFu;
        ReadColour(source, head, length, &word);
        UnpackColour(word, id == SEQ_PARAM_COLOUR_ADD ? v.colourAdd : v.colourMultiply);
        break;
      }
      case SEQ_PARAM_IMAGE_SPEED: {
        if (!real) continue;
        ReadReal(source, 0, head, length, &v.imagespeed);
        v.overrideFlags |= EVAL_OVERRIDE_IMAGE_SPEED;
        // Stands for no area worked out; a real area cannot be mistaken for it, as
        // IntegrateChannel never gives less than 0.
        v.imageSpeedPosition = -1.0f;
        if (track->m_type == SEQ_TRACK_GRAPHIC || track->m_type == SEQ_TRACK_INSTANCE) {
          const CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
          const int32_t k = store ? store->FindKeyframeAt(head, length) : -1;
          if (k >= 0 && store->At(k) && source->m_type == SEQ_TRACK_REAL) {
            float area = 0.0f;
            // Adds up the speed since the start of the keyframe under head: a constant speed of
            // 0.5 from frame 10 to head 30 gives 10.
            if (static_cast<CSequenceParameterTrack*>(source)->IntegrateChannel(0, store->At(k)->m_frame, head, &area))
              v.imageSpeedPosition = area;
          }
        }
        break;
      }
      case SEQ_PARAM_IMAGE_INDEX:
        if (!real) continue;
        ReadReal(source, 0, head, length, &v.imageindex);
        v.overrideFlags |= EVAL_OVERRIDE_IMAGE_INDEX;
        break;
      case SEQ_PARAM_FRAME_SIZE:
        if (!real) continue;
        ReadReal(source, 0, head, length, &v.frameSizeX);
        ReadReal(source, 1, head, length, &v.frameSizeY);
        break;
      case SEQ_PARAM_CHARACTER_SPACING:
        if (!real) continue;
        ReadReal(source, 0, head, length, &v.characterSpacing);
        break;
      case SEQ_PARAM_LINE_SPACING:
        if (!real) continue;
        ReadReal(source, 0, head, length, &v.lineSpacing);
        break;
      case SEQ_PARAM_PARAGRAPH_SPACING:
        if (!real) continue;
        ReadReal(source, 0, head, length, &v.paragraphSpacing);
        break;
      case SEQ_PARAM_THICKNESS:
      case SEQ_PARAM_GLOW_START:
      case SEQ_PARAM_GLOW_END:
      case SEQ_PARAM_OUTLINE_DIST:
      case SEQ_PARAM_SHADOW_SOFTNESS: {
        if (!real) continue;
        fx = v.TextEffects();
        float* field = id == SEQ_PARAM_THICKNESS    ? &fx->thickness
                       : id == SEQ_PARAM_GLOW_START ? &fx->glowStart
                       : id == SEQ_PARAM_GLOW_END   ? &fx->glowEnd
                       : id == SEQ_PARAM_OUTLINE_DIST ? &fx->outlineDist
                                                      : &fx->shadowSoftness;
        ReadReal(source, 0, head, length, field);
        break;
      }
      case SEQ_PARAM_SHADOW_OFFSET:
        if (!real) continue;
        fx = v.TextEffects();
        ReadReal(source, 0, head, length, &fx->shadowOffsetX);
        ReadReal(source, 1, head, length, &fx->shadowOffsetY);
        break;
      case SEQ_PARAM_CORE_COLOUR:
      case SEQ_PARAM_GLOW_COLOUR:
      case SEQ_PARAM_OUTLINE_COLOUR:
      case SEQ_PARAM_SHADOW_COLOUR: {
        if (!colour) continue;
        fx = v.TextEffects();
        uint32_t* word = id == SEQ_PARAM_CORE_COLOUR      ? &fx->coreColour
                         : id == SEQ_PARAM_GLOW_COLOUR    ? &fx->glowColour
                         : id == SEQ_PARAM_OUTLINE_COLOUR ? &fx->outlineColour
                                                          : &fx->shadowColour;
        float* alpha = id == SEQ_PARAM_CORE_COLOUR      ? &fx->coreAlpha
                       : id == SEQ_PARAM_GLOW_COLOUR    ? &fx->glowAlpha
                       : id == SEQ_PARAM_OUTLINE_COLOUR ? &fx->outlineAlpha
                                                        : &fx->shadowAlpha;
        ReadColour(source, head, length, word);
        *alpha = float(double((*word >> 24) & 255u) / 255.0);
        break;
      }
      default:
        if (id >= SEQ_PARAM_AUDIO_BUS && id <= SEQ_PARAM_AUDIO_EFFECT_LAST)
          ApplyAudioEffect(track, sub, source, id, head, length);
        break;
    }
    // Set even when the source gave no value, as the results of ReadReal and ReadColour are not
    // looked at. The audio ids lie outside the counted range and get no bit here.
    if (counted) v.paramsSet |= bit;
  }
  // Remembers for the next run which flagged sub-tracks are done. A parameter missing from
  // inheritedMask loses its bit, so its flagged track will be read again.
  v.paramMask = mask & applied;
}
