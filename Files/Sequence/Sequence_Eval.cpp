// Track evaluation: the evaluation nodes' values and their placement
// matrix, the walk over a sequence's track tree that refills them, the
// per-kind work of graphic, instance, particle, nested-sequence, text and
// audio tracks, and the set-up walks of a sequence instance.
#include "Sequence/Sequence_Eval.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Base_Console.h"
#include "Base/Base_Matrix.h"
#include "Code/Code_GC.h"
#include "Code/Code_Operators.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_Create.h"
#include "Object/Object_Instance.h"
#include "Particle/Particle_Main.h"
#include "Particle/Particle_Structs.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sound/Sound_BusStructs.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_System.h"
#include "Sprite/Sprite_Class.h"
#include "Time/Time_Frame.h"

// ---------------------------------------------------------------------------
// Colours

void TextEffect_ColourFromARGB(int32_t argb, uint32_t* word, float* alpha) {
  // The cast to unsigned makes the shifts plain bit moves even when the top alpha bit makes `argb`
  // negative. Red and blue change places: 0x80FF4020 gives an alpha of 128/255 (about 0.502) and
  // the word 0x2040FF, with red in the low byte.
  const uint32_t c = uint32_t(argb);
  *alpha = float(double((c >> 24) & 255u) / 255.0);
  *word = ((c >> 16) & 255u) | (c & 0xFF00u) | ((c & 255u) << 16);
}

// Component 0 is alpha, and 1, 2 and 3 are red, green and blue from the low byte up. With the word
// 0x2040FF, i = 2 shifts by 8 and gives 64/255, about 0.251. `i` is not checked, so callers must
// keep it within 0 to 3.
float TextEffect_ColourComponent(uint32_t word, float alpha, int32_t i) {
  if (i == 0) return alpha;
  return float((word >> (8 * (i - 1))) & 255u) / 255.0f;
}

void TextEffect_SetColourComponent(uint32_t* word, float* alpha, int32_t i, double value) {
  // Alpha is stored as given, with no rounding to a byte and no limit, unlike the three colour
  // bytes below.
  if (i == 0) {
    *alpha = float(value);
    return;
  }
  // Truncated toward zero, then cut to its low byte (1.5 × 255 = 382 -> 126);
  // values outside the 64-bit range count as 0 rather than overflow.
  const double scaled = std::trunc(value * 255.0);
  // Converting a double outside the int64 range is undefined in C++. A NaN fails both comparisons
  // and so counts as 0 too.
  const int64_t whole = (scaled > -9.2e18 && scaled < 9.2e18) ? int64_t(scaled) : 0;
  // Only the one byte is cleared and written; its neighbours stay. A negative value wraps like a
  // large one: -0.5 scales to -127 and is stored as 129.
  const int32_t shift = 8 * (i - 1);
  *word = (*word & ~(255u << shift)) | (uint32_t(uint64_t(whole) & 255u) << shift);
}

// The order here is red, green, blue, alpha, whereas TextEffect_ColourComponent counts alpha
// first. 0xFF804000 becomes about {0.502, 0.251, 0, 1}.
void TrackEvalValues_ColourFromARGB(int32_t argb, float colour[4]) {
  const uint32_t c = uint32_t(argb);
  colour[0] = float(double((c >> 16) & 255u) / 255.0);
  colour[1] = float(double((c >> 8) & 255u) / 255.0);
  colour[2] = float(double(c & 255u) / 255.0);
  colour[3] = float(double((c >> 24) & 255u) / 255.0);
}

// ---------------------------------------------------------------------------
// Values

TrackEvalValues::TrackEvalValues()
    : matrix{},
      fillTime(-1),
      overrideFlags(0),
      paramMask(0),
      paramsSet(0),
      posx(0),
      posy(0),
      rotation(0),
      scalex(1),
      scaley(1),
      colourMultiply{1, 1, 1, 1},
      colourAdd{0, 0, 0, 0},
      xorigin(0),
      yorigin(0),
      gain(1),
      pitch(1),
      falloff(0),
      imageindex(0),
      imagespeed(1),
      imageSpeedPosition(0),
      textEffects(std::make_unique<TextEffectValues>()),
      spriteIndex(0),
      emitterIndex(0),
      soundIndex(0),
      sequence(nullptr),
      sequenceID(0),
      instanceID(0),
      frameSizeX(0),
      frameSizeY(0),
      characterSpacing(0),
      lineSpacing(0),
      paragraphSpacing(0) {}

// `m` is both input and output: it must hold a valid matrix on entry, and the steps are added
// after whatever it already does. Each product puts the new step on the right, so a point meets
// them in the order written: origin, scale, rotation, position. Changing that order would scale or
// turn the position as well.
void TrackEvalValues::BuildMatrix(float m[16], float posx, float posy, float scalex, float scaley, float rotation,
                                  float xorigin, float yorigin) {
  float t[16];
  // With no origin this step would be a product with the identity, so it is skipped.
  if (xorigin != 0.0f || yorigin != 0.0f) {
    Matrix_Identity(t);
    t[12] = -xorigin;
    t[13] = -yorigin;
    Matrix_Multiply(m, m, t);
  }
  Matrix_Identity(t);
  t[0] = scalex;
  t[5] = scaley;
  Matrix_Multiply(m, m, t);
  Matrix_BuildRotationZ(t, rotation);
  Matrix_Multiply(m, m, t);
  Matrix_Identity(t);
  t[12] = posx;
  t[13] = posy;
  Matrix_Multiply(m, m, t);
}

void TrackEvalValues::RebuildMatrix() {
  // BuildMatrix on the identity, written out: a point moves by minus the
  // origin, is scaled, turned and moved to the position. Rebuilt for every
  // refilled node of every playing sequence, so no 4 x 4 products here.
  float c = 1.0f, s = 0.0f;
  // Most of the work is in the sine and cosine, and an unturned node needs neither: c = 1 and s =
  // 0 are exact for it.
  if (rotation != 0.0f) {
    const float r = rotation * kMatrixDegToRad;
    c = std::cos(r);
    s = std::sin(r);
  }
  std::memset(matrix, 0, sizeof matrix);
  matrix[0] = scalex * c;
  // The sine is negative here and positive in matrix[4]. With a rotation of 90 and scales of 1,
  // the point (1, 0) lands at (0, -1). DriveInstance negates its angle to undo this.
  matrix[1] = -scalex * s;
  matrix[4] = scaley * s;
  matrix[5] = scaley * c;
  matrix[10] = 1.0f;
  matrix[15] = 1.0f;
  // These two need the scale and rotation entries above, so they come last. They make the origin
  // land on the position: with origin (16, 8), scale 2, no rotation and position (100, 50), the
  // entries are 68 and 34, and the point (16, 8) goes to (68 + 32, 34 + 16) = (100, 50).
  matrix[12] = posx - (xorigin * matrix[0] + yorigin * matrix[4]);
  matrix[13] = posy - (xorigin * matrix[1] + yorigin * matrix[5]);
}

// The values are made again on demand, so callers get a usable pointer even when the member has
// been emptied. The node keeps ownership.
TextEffectValues* TrackEvalValues::TextEffects() {
  if (!textEffects) textEffects = std::make_unique<TextEffectValues>();
  return textEffects.get();
}

void TrackEvalValues::UpdateTextEffectSwitches() {
  TextEffectValues* fx = TextEffects();
  fx->effectsEnabled = false;
  // The mask covers bits 24 to 33 of paramsSet. A node with none of them set is done once
  // effectsEnabled is cleared.
  constexpr uint64_t kEffectBits = ((uint64_t(1) << 34) - 1) & ~((uint64_t(1) << 24) - 1);
  if ((paramsSet & kEffectBits) == 0) return;
  // `!(v == 0)` so that a NaN counts as not 0.
  const auto nonZero = [](float v) { return !(v == 0.0f); };
  if (Has(SEQ_PARAM_THICKNESS) && nonZero(fx->thickness)) fx->effectsEnabled = true;
  // An opaque white core is the neutral colour and switches nothing on. The top byte of the word
  // is masked off because alpha is kept apart, and the negated comparison lets a NaN alpha count
  // as a change.
  if (Has(SEQ_PARAM_CORE_COLOUR) && ((fx->coreColour & 0xFFFFFFu) != 0xFFFFFFu || !(fx->coreAlpha == 1.0f)))
    fx->effectsEnabled = true;
  fx->glowEnabled =
      (Has(SEQ_PARAM_GLOW_START) && nonZero(fx->glowStart)) || (Has(SEQ_PARAM_GLOW_END) && nonZero(fx->glowEnd));
  fx->outlineEnabled = Has(SEQ_PARAM_OUTLINE_DIST) && nonZero(fx->outlineDist);
  fx->dropShadowEnabled =
      (Has(SEQ_PARAM_SHADOW_SOFTNESS) && nonZero(fx->shadowSoftness)) ||
      (Has(SEQ_PARAM_SHADOW_OFFSET) && (nonZero(fx->shadowOffsetX) || nonZero(fx->shadowOffsetY)));
  // effectsEnabled sums up the rest, so it is settled after the three single switches.
  if (fx->glowEnabled || fx->outlineEnabled || fx->dropShadowEnabled) fx->effectsEnabled = true;
}

// ---------------------------------------------------------------------------
// The walk
//
// Sections: path helpers, per-kind steps (graphic, instance, particle,
// sequence, text, audio), combination with the parent node, the walk, and
// the set-up walks that make a sequence instance's game instances and
// emitters.

namespace sequence_eval {
namespace {

// The range test relies on the kinds between SEQ_TRACK_REAL and SEQ_TRACK_STRING staying next to
// each other in the enumeration. Tracks of these kinds get no node of their own in the evaluation
// walk; audio effects are picked up by AssignEffects from the audio track above them.
bool IsParameterTrack(int32_t type) {
  return (type >= SEQ_TRACK_REAL && type <= SEQ_TRACK_STRING) || type == SEQ_TRACK_AUDIO_EFFECT;
}

// The path stack as a path, without a copy: for lookups only.
SequencePath PathView() {
  // The view shares the stack's storage, so it must not be freed, nor kept past the next push or
  // pop. Entries that are to stay in a table are made with g_SequenceTrackPath.Copy instead.
  SequencePath view;
  view.count = g_SequenceTrackPath.count;
  view.items = g_SequenceTrackPath.items;
  return view;
}

// The tracks taken by the walk under way (an evaluation or a set-up walk,
// nested calls included), against kSequenceMaxTracksPerWalk.
struct WalkCount {
  int32_t depth = 0;
  int32_t tracks = 0;
  bool cut = false;
};
// Evaluation and set-up count apart, so a set-up walk started while an evaluation is under way
// does not use up its tracks. Both counters are shared by all sequence instances, and a walk of
// one instance nested in that of another counts toward the outer one.
WalkCount s_evaluationWalk;
WalkCount s_setUpWalk;

// Counts the walk's levels; the outermost starts the count afresh, and at
// its end tells the instance (once) when the walk was cut.
class WalkScope {
 public:
  WalkScope(WalkCount* count, CSequenceInstance* instance) : m_count(count), m_instance(instance) {
    // Only the outermost scope sees a depth of 0 before the increment, so the recursive calls go
    // on with the running count.
    if (m_count->depth++ == 0) {
      m_count->tracks = 0;
      m_count->cut = false;
    }
  }
  ~WalkScope() {
    // The decrement is the first operand, so it is done on every exit whatever the other tests
    // say. Inner scopes stop there, and the message waits for the outermost one.
    if (--m_count->depth != 0 || !m_count->cut || !m_instance || m_instance->m_toldWalkBound) return;
    m_instance->m_toldWalkBound = true;
    const CSequence* q = SequenceManager_GetSequence(m_instance->m_sequenceIndex);
    g_pDebugConsole->Output("sequence %s: its tracks and the sequences they nest reach past %d tracks in one walk; "
                            "the rest are not evaluated\n",
                            q && q->m_pName ? q->m_pName : "(none)", kSequenceMaxTracksPerWalk);
  }
  WalkScope(const WalkScope&) = delete;
  WalkScope& operator=(const WalkScope&) = delete;

 private:
  WalkCount* m_count;
  CSequenceInstance* m_instance;
};

// Whether the walk may take one more track.
bool TakeTrack(WalkCount* count) {
  // Once the bound is met every further request fails until the outermost scope ends, so the track
  // loops of all levels break one after the other instead of only the innermost.
  if (count->tracks >= kSequenceMaxTracksPerWalk) {
    count->cut = true;
    return false;
  }
  ++count->tracks;
  return true;
}

// Whether a sequence is on the walk already: entering it again would walk
// forever.
bool OnPath(const CSequence* sequence) {
  // The path mixes tracks, keyframes, keys and sequences, and they are compared by address. It
  // therefore finds a nested sequence only because the walks push the sequence itself along with
  // its key.
  for (int32_t i = 0; i < g_SequenceTrackPath.count; ++i)
    if (g_SequenceTrackPath.items[i] == sequence) return true;
  return false;
}

// Calls visit(key) for each channel slot of each keyframe of a store (a key
// may be null), the keyframe on the path meanwhile; missing keyframes are
// passed over.
template <class Visit>
void ForEachKey(const CKeyFrameStoreBase* store, const Visit& visit) {
  for (int32_t i = 0; i < store->m_count; ++i) {
    CKeyframeBase* keyframe = store->At(i);
    if (!keyframe) continue;
    // Only the keyframe is pushed here. A visitor that looks something up by path must push and
    // pop the key itself, or its path will not match the stored one.
    g_SequenceTrackPath.Push(keyframe);
    for (auto& slot : *keyframe->m_pChannels) visit(slot.value);
    g_SequenceTrackPath.Pop();
  }
}

// A time inside a sequence folded by its loop mode and length; with
// ping-pong the direction follows the pass (when asked for).
float FoldTime(const CSequence* s, float t, float* direction) {
  // With a length of 60, mode 0 holds 75 at 60 and mode 1 wraps it to 15. In mode 2, 75 is in pass
  // 1, an odd one, so 15 is mirrored to 45 and the direction becomes -1; 130 is in pass 2 and
  // gives 10 with direction 1. A time already inside the length leaves `direction` untouched, so
  // the caller has to set it beforehand.
  const float length = s->m_length;
  switch (s->m_loopMode) {
    case 0: return t <= 0.0f ? 0.0f : std::min(length, t);
    case 1: return (t < 0.0f || t >= length) ? Math_WrapFloat(t, length) : t;
    case 2:
      if (t < 0.0f || t >= length) {
        t = std::fabs(t);
        const float passes = t / length;
        // A length of 0 makes the quotient infinite or NaN, and converting that to an integer is
        // undefined, so such a time counts as pass 0.
        const int64_t n = std::isfinite(passes) ? int64_t(passes) : 0;
        t = Math_WrapFloat(t, length);
        if (n % 2 != 0) {
          t = length - t;
          if (direction) *direction = -1.0f;
        } else if (direction) {
          *direction = 1.0f;
        }
      }
      return t;
    default: return t;
  }
}

// Only the key of the first channel is looked at. The type test is what makes the static_cast at
// each call site valid, and a null keyframe is allowed so that callers can pass a failed lookup
// straight in.
CTrackKeyBase* KeyOfType(const CKeyframeBase* keyframe, int32_t type) {
  CTrackKeyBase* key = keyframe ? keyframe->GetFirstChannelKey() : nullptr;
  return key && key->m_keyType == type ? key : nullptr;
}

// ---------------------------------------------------------------------------
// Graphic tracks

// The broadcast messages of the sprite's own sequence that its frame
// position passed during the keyframe, with the element's id. Both ends of
// the movement are converted to the sprite sequence's frames.
void QueueGraphicSpriteMessages(const TrackEvalNode* node, CLayerSequenceElement* element, float fps, float head,
                                float previous, float direction, const CSequence* q, const CSprite* sprite,
                                const CKeyframeBase* keyframe, const CKeyFrameStoreBase* store) {
  const TrackEvalValues& v = node->m_values;
  // When the image index is overridden, the frame shown does not follow the head, so there is no
  // movement to report.
  if (!q || (v.overrideFlags & EVAL_OVERRIDE_IMAGE_INDEX)) return;
  const int32_t i = store->FindKeyframeAt(head, q->m_length);
  if (i < 0 || sprite->m_numb < 2) return;
  CSequence* r = sprite->m_pSequence;
  if (!r) return;
  const float start = keyframe->m_frame;
  const float end = start + store->GetKeyframeLength(i, q->m_length);
  // Times are held to the keyframe and counted from its start. For a keyframe from 10 to 30, a
  // step from 8 to 12 becomes 0 to 2, so movement before the keyframe is not counted.
  const auto local = [start, end](float at) { return std::min(std::max(at, start), end) - start; };
  // Sprite frames per sequence frame. For speed type 0, a sprite speed of 15 in a sequence of 60
  // gives 0.25, so 2 sequence frames are half a sprite frame. In the other case the sprite's speed
  // is multiplied by the game speed before the division.
  const float ratio = r->m_playbackSpeedType == 0
                          ? r->m_playbackSpeed / q->m_playbackSpeed
                          : float(double(r->m_playbackSpeed) * (double(Run_GetGameSpeed()) / q->m_playbackSpeed));
  float t = local(head) * ratio;
  float from = local(previous) * ratio;
  // A position from an overridden image speed takes the place of the head's; a negative one means
  // there is none to use.
  if ((v.overrideFlags & EVAL_OVERRIDE_IMAGE_SPEED) && v.imageSpeedPosition >= 0.0f) t = v.imageSpeedPosition * ratio;
  t = FoldTime(r, t, nullptr);
  from = FoldTime(r, from, nullptr);
  if (r->m_pFirstTrack && r->m_pFirstTrack->m_type == SEQ_TRACK_SPRITEFRAMES)
    Sprite_QueueBroadcastMessages(r, element ? element->id : -1, double(fps), r->m_playbackSpeed, direction, from, t);
}

void EvaluateGraphicTrack(TrackEvalNode* node, CLayerSequenceElement* element, CSequenceBaseTrack* track, float fps,
                          float direction, float previous, float head, const CSequence* q, bool changed) {
  TrackEvalValues& v = node->m_values;
  // Set first, so that each early return below leaves the node with no sprite rather than with the
  // one from the last evaluation.
  v.spriteIndex = -1;
  const CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
  if (!store) return;
  const int32_t k = store->FindKeyframeAt(head, q->m_length);
  const CKeyframeBase* keyframe = k >= 0 ? store->At(k) : nullptr;
  const auto* key = static_cast<const CGraphicTrackKey*>(KeyOfType(keyframe, SEQ_TRACK_GRAPHIC));
  if (!key || !Sprite_Exists(key->m_spriteIndex)) return;
  v.spriteIndex = key->m_spriteIndex;
  const CSprite* sprite = Sprite_Get(key->m_spriteIndex);
  // The origins are added to values that the caller has just refilled. Doing this on an unchanged
  // node would add them again each time: 16, then 32, then 48. It also has to happen before the
  // caller's RebuildMatrix, which reads them.
  if (changed) {
    if (!(v.overrideFlags & EVAL_OVERRIDE_XORIGIN)) v.xorigin += float(sprite->m_xOrigin);
    if (!(v.overrideFlags & EVAL_OVERRIDE_YORIGIN)) v.yorigin += float(sprite->m_yOrigin);
  }
  QueueGraphicSpriteMessages(node, element, fps, head, previous, direction, q, sprite, keyframe, store);
}

// ---------------------------------------------------------------------------
// Instance tracks

// The image index of the frames of the instance's sprite's own sequence at
// the node's image position from speed.
void ImageFromSpriteSequence(CInstance* g, const TrackEvalNode* node, const CSequence* q) {
  const CSprite* sprite = Sprite_Exists(g->sprite_index) ? Sprite_Get(g->sprite_index) : nullptr;
  const CSequence* r = sprite ? sprite->m_pSequence : nullptr;
  if (!r) return;
  const float ratio = r->m_playbackSpeedType == 0
                          ? r->m_playbackSpeed / q->m_playbackSpeed
                          : float(double(r->m_playbackSpeed) * (double(Run_GetGameSpeed()) / q->m_playbackSpeed));
  float t = node->m_values.imageSpeedPosition;
  // A negative position means there is none, and the instance keeps its image index.
  if (t < 0.0f) return;
  t = FoldTime(r, t * ratio, nullptr);
  const CSequenceBaseTrack* first = r->m_pFirstTrack;
  if (!first || first->m_type != SEQ_TRACK_SPRITEFRAMES) return;
  const CKeyFrameStoreBase* store = first->GetKeyframeStore();
  if (!store) return;
  const int32_t k = store->FindKeyframeAt(t, r->m_length);
  const auto* key = static_cast<const CSpriteFramesTrackKey*>(
      KeyOfType(k >= 0 ? store->At(k) : nullptr, SEQ_TRACK_SPRITEFRAMES));
  // Once a frames store is found, a position with no frame key under it gives -1; the earlier
  // returns leave the index alone.
  g->image_index = key ? float(key->m_imageIndex) : -1.0f;
}

void DriveInstance(CInstance* g, CLayerSequenceElement* element, const TrackEvalNode* node, const float m[16],
                   const CSequence* q) {
  const TrackEvalValues& v = node->m_values;
  // The reverse of RebuildMatrix: the first row holds scalex·cos and -scalex·sin, so its angle is
  // negated and turned into degrees. The row lengths give the scales, but without their signs.
  float a = std::atan2(m[1], m[0]) * -57.295776f;
  float sx = std::sqrt(m[0] * m[0] + m[1] * m[1]);
  float sy = std::sqrt(m[4] * m[4] + m[5] * m[5]);
  // A negative determinant means that one axis is mirrored; the node's own rotation tells which.
  // With scalex = -1 and no rotation the angle comes out as -180, differs from 0, and the result
  // is sx = -1 at -360, the same as 0. With scaley = -1 the angle agrees and sy takes the sign.
  // Two mirrored axes give a positive determinant and come out as a half turn.
  if (m[5] * m[0] - m[4] * m[1] < 0.0f) {
    if (std::fabs(a - v.rotation) > 0.0001f) {
      sx = -sx;
      a -= 180.0f;
    } else {
      sy = -sy;
    }
  }
  g->m_instFlags |= INSTANCE_VISIBLE;
  const uint64_t s = v.paramsSet;
  const uint64_t c = element ? element->changed_flags : 0;
  const CLayer* layer = element ? element->layer : nullptr;
  // A shifted layer moves the instance even when nothing sets its position, so the offset alone is
  // enough for the write below.
  const bool layerMoved = layer && (layer->xoffset != 0.0f || layer->yoffset != 0.0f);
  const auto has = [](uint64_t set, int32_t id) { return (set & SequenceParamBit(id)) != 0; };
  // Position, angle and scale are written only when the track or the element has set them, so
  // values that the instance's own events give it are not overwritten at every evaluation.
  if (has(s, SEQ_PARAM_POSITION) || has(c, SEQ_PARAM_POSITION) || layerMoved) g->SetPosition(m[12], m[13]);
  if (has(s | c, SEQ_PARAM_ROTATION)) g->SetImageAngle(a);
  if (has(s | c, SEQ_PARAM_SCALE)) {
    g->SetImageXScale(sx);
    g->SetImageYScale(sy);
  }
  const uint32_t blend = element ? element->image_blend : 0xFFFFFFFFu;
  const float alpha = element ? element->image_alpha : 1.0f;
  const bool tinted = (blend & 0xFFFFFFu) != 0xFFFFFFu;
  // The element's tint and alpha are applied on top of the track's colour. With neither of them
  // nor a track colour, the instance's own blend and alpha stay as they are.
  if (has(s, SEQ_PARAM_COLOUR_MULTIPLY) || tinted || alpha != 1.0f) {
    uint32_t packed = 0;
    for (int32_t i = 0; i < 3; ++i) {
      float mi = v.colourMultiply[i];
      if (tinted) mi *= float((blend >> (8 * i)) & 255u) / 255.0f;
      // Cut to a byte as in TextEffect_SetColourComponent: 0.5 without a tint scales to 127.5 and
      // is stored as 127.
      const double scaled = std::trunc(double(mi) * 255.0);
      const int64_t whole = (scaled > -9.2e18 && scaled < 9.2e18) ? int64_t(scaled) : 0;
      packed |= uint32_t(uint64_t(whole) & 255u) << (8 * i);
    }
    g->image_blend = packed;
    g->UpdateSimpleDrawFlag();
    g->image_alpha = alpha * v.colourMultiply[3];
    g->UpdateSimpleDrawFlag();
  }
  if (has(s, SEQ_PARAM_IMAGE_SPEED)) {
    g->image_speed = v.imagespeed;
    // An image index set by the track wins: it is written last, and the frame lookup from speed is
    // not made at all.
    if (!has(s, SEQ_PARAM_IMAGE_INDEX)) ImageFromSpriteSequence(g, node, q);
  }
  if (has(s, SEQ_PARAM_IMAGE_INDEX)) g->image_index = v.imageindex;
}

void EvaluateInstanceTrack(CLayerSequenceElement* element, const CSequence* q, CSequenceInstance* instance,
                           TrackEvalNode* node, const float m[16], CSequenceBaseTrack* track, float head) {
  // This value stays when no live instance is found under the head.
  node->m_values.instanceID = -4;
  const CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
  if (!store) return;
  const int32_t under = store->FindKeyframeAt(head, q->m_length);
  // The loop goes over all keyframes and not just the one under the head, because the instances of
  // the others have to be hidden.
  for (int32_t i = 0; i < store->m_count; ++i) {
    CKeyframeBase* keyframe = store->At(i);
    if (!keyframe) continue;
    g_SequenceTrackPath.Push(keyframe);
    for (auto& slot : *keyframe->m_pChannels) {
      g_SequenceTrackPath.Push(slot.value);
      // The path now ends in keyframe and key, just as CreateTrackInstances had it when it stored
      // the entry. Both pushes are needed for the lookup to match, and both are popped on the way
      // out.
      const auto* entry = instance->m_instanceTable.Find(PathView());
      CInstance* g = entry && entry->value.instanceId >= 0 ? Instance_FindById(entry->value.instanceId) : nullptr;
      if (g) {
        g->m_instFlags |= INSTANCE_IN_SEQUENCE | INSTANCE_SEQUENCE_DRIVEN;
        g->m_pSequenceInstance = instance;
        // The instance now refers to the sequence instance, and the collector has to be told of a
        // reference stored in an object it manages.
        GC_WriteBarrier(g, instance);
        if (i == under) {
          node->m_values.instanceID = g->id;
          DriveInstance(g, element, node, m, q);
        } else {
          g->m_instFlags &= ~INSTANCE_VISIBLE;
        }
      }
      g_SequenceTrackPath.Pop();
    }
    g_SequenceTrackPath.Pop();
  }
}

// ---------------------------------------------------------------------------
// Particle tracks

void EvaluateParticleTrack(const CSequence* q, CSequenceInstance* instance, const float m[16],
                           CSequenceBaseTrack* track, float head) {
  const CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
  if (!store) return;
  const int32_t k = store->FindKeyframeAt(head, q->m_length);
  // With no particle key under the head the system is neither moved nor updated, so it stands
  // still until the head comes back over one.
  if (!KeyOfType(k >= 0 ? store->At(k) : nullptr, SEQ_TRACK_PARTICLE)) return;
  // Found by the track's id, whereas the instance and audio tables are searched by the whole path.
  const auto* entry = instance->m_particleTable.FindEntry(track->m_trackId);
  if (!entry || entry->value == -1 || !ParticleSystem_Exists(entry->value)) return;
  const int32_t id = entry->value;
  ParticleSystem_SetMatrix(id, m);
  // When playback has wrapped, the emitters in mode 1 get a new delay and burst again, unless the
  // new delay is still above 0. This comes before the update below, so the new particles take part
  // in it.
  if (instance->m_wrapped) {
    if (ParticleSystem* system = ParticleSystem_Get(id)) {
      for (int32_t e = 0; e < system->emitter_count; ++e) {
        ParticleEmitter* emitter = system->emitters[e];
        if (!emitter) continue;
        ParticleEmitter_RollDelay(emitter);
        if (emitter->in_use && emitter->enabled && emitter->mode == 1 && !(emitter->delay > 0.0))
          ParticleEmitter_Burst(id, e, emitter->parttype, emitter->number);
      }
    }
  }
  ParticleSystem_Update(id);
}

// ---------------------------------------------------------------------------
// Text tracks

void EvaluateTextTrack(TrackEvalNode* node, CSequenceBaseTrack* track, float head, float length) {
  // Without a keyframe under the head the switches are left alone, since there is no text for them
  // to act on.
  const CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
  if (!store || store->GetKeyframeCount() == 0) return;
  const int32_t k = store->FindKeyframeAt(head, length);
  if (k < 0 || !store->At(k)) return;
  node->m_values.UpdateTextEffectSwitches();
}

// ---------------------------------------------------------------------------
// Audio tracks

constexpr int32_t kBusSlots = 8;

// The handle is reset together with the stop, because -1 is how EvaluateAudioTrack knows that the
// record has no voice and may start one.
void StopVoice(SequenceAudioRecord* record, TGObjectBase* bus) {
  Audio_StopSound(record->soundHandle);
  record->soundHandle = -1;
  if (bus) Audio_BusClearEmitters(bus);
}

// The effects of the track's audio-effect sub-tracks into its bus's slots,
// the first in slot 7 and down; slots below the last used are emptied.
void AssignEffects(CSequenceAudioTrack* track) {
  // Slots are filled from the top: two effects go into 7 and 6, and slots 5 to 0 are emptied at
  // the end. `s` is thus always the next free slot, and -1 once all are taken.
  int32_t s = kBusSlots - 1;
  AudioBusStruct* bus = dynamic_cast<AudioBusStruct*>(track->m_pBus);
  for (CSequenceBaseTrack* sub = track->m_pFirstSubTrack; sub; sub = sub->m_pNext) {
    if (sub->m_type != SEQ_TRACK_AUDIO_EFFECT) continue;
    auto* effect = dynamic_cast<AudioEffectStruct*>(static_cast<CSequenceAudioEffectTrack*>(sub)->m_pEffect);
    if (!effect) continue;
    // The bus is made only when the first effect turns up, so a track without effects and without
    // a bus of its own never gets one.
    if (!bus) {
      bus = AudioBusStruct::Create();
      if (!bus) return;  // audio off
      track->m_pBus = bus;
      GC_WriteBarrier(track, bus);
    }
    // Reached by the ninth effect. The first eight stay assigned, and with s at -1 the emptying
    // loop below has nothing to do.
    if (s < 0) {
      Runtime_Error("Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                    kBusSlots);
      break;
    }
    // This runs at every evaluation of a sounding voice, so a slot is written only when its effect
    // differs.
    if (bus->GetEffect(s) != effect) bus->SetEffect(s, effect);
    --s;
  }
  if (!bus) return;
  for (int32_t j = s; j >= 0; --j)
    if (bus->GetEffect(j)) bus->SetEffect(j, nullptr);
}

void EvaluateAudioTrack(const CSequence* q, CSequenceInstance* instance, TrackEvalNode* node, const float m[16],
                        CSequenceBaseTrack* base, float head, float previous, float direction) {
  auto* track = static_cast<CSequenceAudioTrack*>(base);
  TrackEvalValues& v = node->m_values;
  v.emitterIndex = -1;
  v.soundIndex = -1;
  const CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
  if (!store) return;
  // The track's gain is scaled by the volumes of the sequence instance and the sequence; the pitch
  // is taken as it is.
  const float gain = v.gain * instance->m_volume * q->m_volume;
  const float pitch = v.pitch;
  int32_t active = store->FindKeyframeAt(head, q->m_length);
  // No keyframe has index -1, so a paused, finished or hidden track sends every keyframe into the
  // branch below that stops its voice.
  if (instance->m_paused || instance->m_finished || !track->IsVisible()) active = -1;
  for (int32_t i = 0; i < store->m_count; ++i) {
    CKeyframeBase* keyframe = store->At(i);
    if (!keyframe) continue;
    g_SequenceTrackPath.Push(keyframe);
    for (auto& slot : *keyframe->m_pChannels) {
      CTrackKeyBase* key = slot.value;
      g_SequenceTrackPath.Push(key);
      // Matched by the whole path, so two paths never share one voice.
      auto* entry = instance->m_audioTable.Find(PathView());
      // Popped right after the lookup, so that the `continue` statements below leave the path
      // balanced.
      g_SequenceTrackPath.Pop();
      if (!entry || !key || key->m_keyType != SEQ_TRACK_AUDIO) continue;
      SequenceAudioRecord& record = entry->value;
      TGObjectBase* bus = track->m_pBus;
      if (i != active) {
        if (record.soundHandle != -1) StopVoice(&record, bus);
        continue;
      }
      // A voice is stopped when the direction has turned or when the head has not moved on in the
      // voice's direction. After a loop from 58 back to 2, (2 - 58) × 1 is negative: the old voice
      // ends here, and the next block starts a new one at the head.
      if (record.soundHandle != -1 &&
          (record.playDirection * direction <= 0.0f || (head - previous) * record.playDirection <= 0.0f))
        StopVoice(&record, bus);
      if (record.soundHandle == -1) {
        record.playDirection = std::trunc(direction);
        if (bus) Audio_EmitterSetBus(record.emitter, bus);
        const auto* audioKey = static_cast<const CAudioTrackKey*>(key);
        // Frames into the keyframe, counted from its end when playing backwards. For a keyframe at
        // 10 with length 20 and the head at 25, that is 15 forwards and 19 + 10 - 25 = 4
        // backwards. Divided by a rate of 60, the 15 frames become an offset of 0.25 seconds.
        const float offset = record.playDirection > 0.0f
                                 ? head - keyframe->m_frame
                                 : std::max(0.0f, keyframe->m_length - 1.0f + keyframe->m_frame - head);
        const float rate = instance->m_speedScale * q->m_playbackSpeed;
        AudioPlayParams params;
        params.play_mode = 2;
        params.emitter = record.emitter;
        params.sound = audioKey->m_soundIndex;
        params.priority = 1.0;
        params.loop = audioKey->m_playbackMode == 0;
        // The voice starts at the head's place in the sound: given with the
        // request, so that no block plays from the start before a seek.
        params.offset = rate > 0.0f ? double(offset / rate) : double(offset);
        record.soundHandle = params.Play();
      }
      // Done for a running voice as well as for one just started, so that gain, pitch and position
      // follow the track while it sounds.
      if (record.soundHandle != -1 && Audio_EmitterExists(record.emitter)) {
        Audio_EmitterSetGain(record.emitter, gain);
        Audio_EmitterSetPitch(record.emitter, pitch);
        Audio_EmitterSetPosition(record.emitter, m[12], m[13], 0.0f);
        AssignEffects(track);
        // AssignEffects may have made the bus only now, after the voice was started without one,
        // so the emitter's bus is compared again here.
        if (track->m_pBus && Audio_EmitterGetBus(record.emitter) != track->m_pBus)
          Audio_EmitterSetBus(record.emitter, track->m_pBus);
      }
      // With several channels in the keyframe, the last one handled is the one the node shows.
      v.emitterIndex = record.emitter;
      v.soundIndex = record.soundHandle;
    }
    g_SequenceTrackPath.Pop();
  }
}

// ---------------------------------------------------------------------------
// Combination with the parent node

void CombineWithParent(TrackEvalNode* node, const TrackEvalNode* parent, const CSequenceBaseTrack* parentTrack) {
  TrackEvalValues& v = node->m_values;
  const TrackEvalValues& p = parent->m_values;
  // The parent's matrix begins by taking its origin away. Adding it here, after the child's own
  // placement, cancels that: with a parent origin of (16, 8) and position (100, 50), a child at
  // (0, 0) is moved to (16, 8) and then lands on (100, 50). Parents with the lowest trait bit set
  // keep the shift.
  if (!(parentTrack && (parentTrack->m_traits & 1))) {
    float t[16];
    Matrix_Identity(t);
    t[12] = p.xorigin;
    t[13] = p.yorigin;
    Matrix_Multiply(v.matrix, v.matrix, t);
  }
  const uint64_t own = v.paramsSet;
  // Worked out before paramsSet becomes the union, since the difference is lost afterwards. The
  // union lets the node's own children inherit these values in turn.
  const uint64_t only = p.paramsSet & ~own;
  v.paramsSet = own | p.paramsSet;
  // A value set only by the parent is copied down; otherwise the two are combined. A gain of 0.5
  // under a parent of 0.5 becomes 0.25, and an image index of 2 under 3 becomes 5. Because the
  // result replaces the child's value, this may run only once per refill, which is why the caller
  // ties it to `changed`.
  const auto merge = [&](int32_t id, float* value, float from, bool add) {
    if (!(v.paramsSet & SequenceParamBit(id))) return;
    if (only & SequenceParamBit(id))
      *value = from;
    else
      *value = add ? *value + from : *value * from;
  };
  for (int32_t i = 0; i < 4; ++i) merge(SEQ_PARAM_COLOUR_MULTIPLY, &v.colourMultiply[i], p.colourMultiply[i], false);
  for (int32_t i = 0; i < 4; ++i) merge(SEQ_PARAM_COLOUR_ADD, &v.colourAdd[i], p.colourAdd[i], true);
  merge(SEQ_PARAM_GAIN, &v.gain, p.gain, false);
  merge(SEQ_PARAM_PITCH, &v.pitch, p.pitch, false);
  merge(SEQ_PARAM_FALLOFF, &v.falloff, p.falloff, false);
  merge(SEQ_PARAM_IMAGE_SPEED, &v.imagespeed, p.imagespeed, false);
  merge(SEQ_PARAM_IMAGE_INDEX, &v.imageindex, p.imageindex, true);
}

// ---------------------------------------------------------------------------
// Sequence tracks

void EvaluateSequenceTrack(CLayerSequenceElement* element, const CSequence* q, CSequenceInstance* instance,
                           TrackEvalNode* node, float m[16], CSequenceBaseTrack* track, float head, float previous,
                           float direction, bool evaluate, bool changed) {
  TrackEvalValues& v = node->m_values;
  // The walk calls this twice for each track: first with `evaluate` false, to add the nested
  // sequence's origin before the matrix is built, then with it true, to evaluate the nested tracks
  // under the finished matrix. Both calls reset the two results, and only the second fills them.
  v.sequenceID = -1;
  v.sequence = nullptr;
  const CKeyFrameStoreBase* store = track->GetLinkedKeyframeStore();
  if (!store) return;
  float rate = q->m_playbackSpeed, dir = direction;
  // The crossing test gets a rate that is not negative; the sign goes into the direction instead.
  if (rate < 0.0f) {
    rate = -rate;
    dir = -dir;
  }
  CrossedKeyframes crossed;
  const bool met =
      store->GetCrossedKeyframes(q->m_loopMode, rate, q->m_length, previous, head, dir, &crossed, false, false);
  // The crossing judges a keyframe by its own length; a stretched one spans
  // to the next keyframe (or the end), so the one under the head is visited
  // as well when the crossing left it out (a head inside its stretch).
  const int32_t under = store->FindKeyframeAt(head, q->m_length);
  // Starts as true when there is nothing to make up for: no keyframe under the head, or one that
  // is not stretched.
  bool underVisited = under < 0 || !store->At(under) || !store->At(under)->m_stretch;
  const auto visit = [&](int32_t i) {
    if (i == under) underVisited = true;
    CKeyframeBase* keyframe = store->At(i);
    auto* key = static_cast<CSequenceTrackKey*>(KeyOfType(keyframe, SEQ_TRACK_SEQUENCE));
    CSequence* nested = key ? SequenceManager_GetSequence(key->m_sequenceIndex) : nullptr;
    // A sequence already on the walk (one that holds itself, directly or
    // further down) is not entered again, nor one past the path's bound.
    if (!nested || OnPath(nested) || g_SequenceTrackPath.count >= kSequenceMaxPathEntries) return;
    const float start = keyframe->m_frame;
    float span = keyframe->m_length;
    if (keyframe->m_stretch) {
      // A stretched keyframe at 10 with the next at 40 spans 30 frames; the last one, at 40 in a
      // sequence of 60, spans the remaining 20.
      const CKeyframeBase* next = i < store->GetKeyframeCount() - 1 ? store->At(i + 1) : nullptr;
      span = next ? next->m_frame - start : q->m_length - start;
    }
    // The head is judged by its whole frame and the end is exclusive: for a keyframe at 10 with
    // span 20, a head at 29.9 counts as 29 and is inside, and 30 is outside. Crossed keyframes
    // that the head has already left are dropped here.
    const float whole = std::trunc(head);
    if (!(whole >= start && whole < start + span)) return;
    // The set-up walk pushes keyframe, key and sequence in this same order, so the paths below
    // match the ones it stored. The sequence on the path is also what OnPath looks for.
    g_SequenceTrackPath.Push(keyframe);
    g_SequenceTrackPath.Push(key);
    g_SequenceTrackPath.Push(nested);
    if (!evaluate) {
      if (changed) {
        if (!(v.overrideFlags & EVAL_OVERRIDE_XORIGIN)) v.xorigin += nested->m_xOrigin;
        if (!(v.overrideFlags & EVAL_OVERRIDE_YORIGIN)) v.yorigin += nested->m_yOrigin;
      }
    } else {
      v.sequenceID = nested->m_index;
      v.sequence = nested;
      GC_WriteBarrier(node, nested);
      const float end = start + span;
      float t = std::min(std::max(head, start), end) - start;
      float tp = std::min(std::max(previous, start), end) - start;
      // Stays 1 for a speed of 0, which could not be divided by. For speed type 0, a nested
      // sequence at 30 in one at 60 gives 0.5, so a head 15 frames into the keyframe is at 7.5 in
      // the nested one.
      float ratio = 1.0f;
      if (q->m_playbackSpeed != 0.0f)
        ratio = q->m_playbackSpeedType == 0 ? nested->m_playbackSpeed / q->m_playbackSpeed : nested->m_playbackSpeed;
      t *= ratio;
      tp *= ratio;
      // Set from the movement of the head before the fold, because FoldTime changes it only when
      // the time lies outside the nested length.
      float nestedDirection = previous > head ? -1.0f : 1.0f;
      t = FoldTime(nested, t, &nestedDirection);
      Sequence_EvaluateTracks(element, nested, instance, &node->m_pActiveTracks, node, m, track,
                              nested->m_pFirstTrack, t, tp, nestedDirection, changed);
    }
    g_SequenceTrackPath.Pop();
    g_SequenceTrackPath.Pop();
    g_SequenceTrackPath.Pop();
  };
  // The crossing comes in up to two ranges, with -1 marking an unused one. A range may run
  // downwards and includes its last keyframe: from 4 to 2 visits 4, 3 and 2.
  for (int32_t range = 0; met && range < 2; ++range) {
    const int32_t first = crossed.first[range], last = crossed.last[range];
    if (first == -1) continue;
    const int32_t step = first <= last ? 1 : -1;
    for (int32_t i = first;; i += step) {
      visit(i);
      if (i == last) break;
    }
  }
  if (!underVisited) visit(under);
}

}  // namespace
}  // namespace sequence_eval

void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* q, CSequenceInstance* instance,
                             TrackEvalNode** slot, TrackEvalNode* parentNode, float m[16],
                             CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* first, float head, float previous,
                             float direction, bool force) {
  using namespace sequence_eval;
  if (!q || !instance || !slot) return;
  WalkScope scope(&s_evaluationWalk, instance);
  // The object that owns `slot`, and so the one on whose behalf a new node is reported to the
  // collector.
  TGObjectBase* holder = parentNode ? static_cast<TGObjectBase*>(parentNode) : instance;
  const float fps = float(Run_GetFPS());
  for (CSequenceBaseTrack* track = first; track; track = track->m_pNext) {
    // Tracks passed over here do not move `slot` on, so the node list holds only the tracks
    // evaluated.
    if (IsParameterTrack(track->m_type) || !track->IsEnabled()) continue;
    // Tested before the push, so leaving the loop keeps the path balanced.
    if (!TakeTrack(&s_evaluationWalk)) break;
    g_SequenceTrackPath.Push(track);
    TrackEvalNode* node = *slot;
    if (!node) {
      node = new TrackEvalNode();
      TrackEvalNode_InitProperties(node);
      node->m_pParent = parentNode;
      if (parentNode) GC_WriteBarrier(node, parentNode);
      GC_WriteBarrier(holder, node);
      *slot = node;
    }
    // Nodes are matched by their place in the list and not by track, so when a track is switched
    // on or off a node can come to serve a different one.
    if (node->m_pTrack != track) {
      node->m_pTrack = track;
      GC_WriteBarrier(node, track);
    }
    TrackEvalValues& v = node->m_values;
    // A node is refilled when the head has moved or when its parent was refilled. Written as a
    // negated equality so that a NaN time counts as moved.
    const bool changed = force || !(v.fillTime == head);
    if (changed) {
      const uint32_t inherited =
          parentNode ? uint32_t(~parentNode->m_values.paramsSet | parentNode->m_values.paramMask) : 0xFFFFFFFFu;
      Sequence_ApplyParameterTracks(track, head, q->m_length, node, inherited);
      v.fillTime = head;
    }
    // These two kinds add the origin of their sprite or nested sequence, which has to be in the
    // values before RebuildMatrix reads them below.
    if (track->m_type == SEQ_TRACK_GRAPHIC)
      EvaluateGraphicTrack(node, element, track, fps, direction, previous, head, q, changed);
    else if (track->m_type == SEQ_TRACK_SEQUENCE)
      EvaluateSequenceTrack(element, q, instance, node, m, track, head, previous, direction, false, changed);
    if (changed) {
      v.RebuildMatrix();
      if (parentNode) CombineWithParent(node, parentNode, parentTrack);
    }
    // `m` is one buffer shared by the whole list, so its contents are kept here and put back once
    // the track is done. Without that, each track would be placed relative to the sibling before
    // it.
    float incoming[16];
    std::memcpy(incoming, m, sizeof incoming);
    // The node's own placement goes on the left, so it is applied first and the parent's after it.
    Matrix_Multiply(m, v.matrix, incoming);
    switch (track->m_type) {
      case SEQ_TRACK_AUDIO:
        EvaluateAudioTrack(q, instance, node, m, track, head, previous, direction);
        break;
      case SEQ_TRACK_SEQUENCE:
        EvaluateSequenceTrack(element, q, instance, node, m, track, head, previous, direction, true, changed);
        break;
      case SEQ_TRACK_INSTANCE: EvaluateInstanceTrack(element, q, instance, node, m, track, head); break;
      case SEQ_TRACK_TEXT: EvaluateTextTrack(node, track, head, q->m_length); break;
      case SEQ_TRACK_PARTICLE: EvaluateParticleTrack(q, instance, m, track, head); break;
      default: break;
    }
    // Sub-tracks come after the track's own work, with its matrix still in `m`. `changed` is
    // handed on as `force` because their values were combined with this node's and are stale once
    // it has been refilled.
    if (track->m_pFirstSubTrack)
      Sequence_EvaluateTracks(element, q, instance, &node->m_pActiveTracks, node, m, track, track->m_pFirstSubTrack,
                              head, previous, direction, changed);
    std::memcpy(m, incoming, sizeof incoming);
    g_SequenceTrackPath.Pop();
    // Moves to the link inside the node, so the next track finds its node there or hangs a new one
    // on it.
    slot = &node->m_pNext;
  }
}

// ---------------------------------------------------------------------------
// Set-up walks

namespace sequence_eval {
namespace {

// The set-up walks' order: each track of a list on the path in turn, handed
// to `visit` with its keyframe store (null when it has none); then the
// sequences a sequence track's keys nest, key and sequence on the path (a
// sequence already on the walk is not entered again); then its sub-tracks.
template <class Visit>
void WalkSetUpTracks(CSequenceBaseTrack* first, const Visit& visit) {
  // Unlike the evaluation walk, this one does not ask whether a track is enabled, and ForEachKey
  // visits keys wherever they lie. Instances and emitters are thus ready before a track is
  // switched on or the head arrives.
  for (CSequenceBaseTrack* track = first; track; track = track->m_pNext) {
    if (!TakeTrack(&s_setUpWalk)) break;
    g_SequenceTrackPath.Push(track);
    const CKeyFrameStoreBase* store = track->GetKeyframeStore();
    visit(track, store);
    if (track->m_type == SEQ_TRACK_SEQUENCE && store) {
      ForEachKey(store, [&visit](CTrackKeyBase* k) {
        auto* key = static_cast<CSequenceTrackKey*>(k);
        if (!key || key->m_keyType != SEQ_TRACK_SEQUENCE) return;
        CSequence* nested = SequenceManager_GetSequence(key->m_sequenceIndex);
        if (!nested || OnPath(nested) || g_SequenceTrackPath.count >= kSequenceMaxPathEntries) return;
        g_SequenceTrackPath.Push(key);
        g_SequenceTrackPath.Push(nested);
        // Nested tracks are handed to the same visitor with the longer path, so one sequence
        // nested by two keys gets separate table entries for each.
        WalkSetUpTracks(nested->m_pFirstTrack, visit);
        g_SequenceTrackPath.Pop();
        g_SequenceTrackPath.Pop();
      });
    }
    // A track without sub-tracks passes null, and the loop simply does not run.
    WalkSetUpTracks(track->m_pFirstSubTrack, visit);
    g_SequenceTrackPath.Pop();
  }
}

}  // namespace
}  // namespace sequence_eval

void CSequenceInstance::CreateTrackInstances(CSequenceBaseTrack* first, int32_t objectFilter, int32_t replacement,
                                             int32_t layerId) {
  using namespace sequence_eval;
  // A layer id of -1 means no layer, and the instance is created by depth, at 0.
  const auto create = [this, layerId](int32_t object) {
    CInstance* made = layerId == -1 ? Command_InstanceCreateDepth(object, 0, 0, 0, this, nullptr)
                                    : Command_InstanceCreateLayer(object, 0, 0, layerId, this, nullptr);
    if (made) GC_WriteBarrier(this, made);
    return made;
  };
  WalkScope scope(&s_setUpWalk, this);
  WalkSetUpTracks(first, [&](CSequenceBaseTrack* track, const CKeyFrameStoreBase* store) {
    if (track->m_type != SEQ_TRACK_INSTANCE || !store) return;
    ForEachKey(store, [&](CTrackKeyBase* k) {
      auto* key = static_cast<CInstanceTrackKey*>(k);
      if (!key || key->m_keyType != SEQ_TRACK_INSTANCE || key->m_objectIndex == -1) return;
      g_SequenceTrackPath.Push(key);
      SequencePath path;
      // A real copy is needed because the path is used again after calls that create or destroy
      // instances. It is freed at the end, past the last branch.
      g_SequenceTrackPath.Copy(&path);
      auto* entry = m_instanceTable.Find(path);
      // An objectFilter of -3 fits every key. A fitting key has its entry replaced and nothing
      // created in this pass; the two branches below serve the keys that do not fit.
      if (objectFilter == -3 || objectFilter == key->m_objectIndex) {
        if (entry) {
          const SequenceInstanceRecord old = entry->value;
          // Only an instance that the sequence made itself is destroyed. One that was handed in as
          // a replacement just loses its entry and lives on.
          if (old.createdBySequence && old.instanceId >= 0)
            if (CInstance* g = Instance_FindById(old.instanceId)) CInstance_DestroyWithEvents(g);
          m_instanceTable.Remove(path);
        }
        SequenceInstanceRecord record;
        record.key = key;
        // Below 10000 the replacement is an object index, and from there on the id of an existing
        // instance. For an object the instance is made in a later pass whose filter does not fit,
        // by the last branch; a replacement of -1 leaves an entry that branch passes over, so the
        // key stays without an instance.
        if (replacement < 10000) {
          record.objectIndex = replacement;
          record.createdBySequence = true;
        } else {
          record.instanceId = replacement;
        }
        m_instanceTable.InsertPath(&path, record);
      } else if (!entry) {
        if (CInstance* made = create(key->m_objectIndex)) {
          SequenceInstanceRecord record;
          record.key = key;
          record.instanceId = made->id;
          record.createdBySequence = true;
          m_instanceTable.InsertPath(&path, record);
        }
      } else if (entry->value.objectIndex != -1 && entry->value.instanceId == -1) {
        // Read out before the creation, since `entry` may no longer be valid after it.
        const int32_t object = entry->value.objectIndex;
        if (CInstance* made = create(object)) {
          // The creation may have grown the table: find the entry again.
          if (auto* again = m_instanceTable.Find(path)) again->value.instanceId = made->id;
        }
      }
      path.Free();
      g_SequenceTrackPath.Pop();
    });
  });
}

void CSequenceInstance::CreateAudioEmitters(CSequenceBaseTrack* first) {
  using namespace sequence_eval;
  WalkScope scope(&s_setUpWalk, this);
  WalkSetUpTracks(first, [this](CSequenceBaseTrack* track, const CKeyFrameStoreBase* store) {
    if (track->m_type == SEQ_TRACK_AUDIO && store) {
      ForEachKey(store, [this](CTrackKeyBase* k) {
        auto* key = static_cast<CAudioTrackKey*>(k);
        if (!key || key->m_keyType != SEQ_TRACK_AUDIO || key->m_soundIndex == -1) return;
        g_SequenceTrackPath.Push(key);
        // The lookup goes by the view, so a key that already has an emitter costs no copy, and
        // calling this again adds nothing for it.
        if (!m_audioTable.Find(PathView())) {
          const int32_t emitter = Audio_EmitterCreate();
          // When no emitter could be made no entry is stored, so a later call tries this key
          // again.
          if (Audio_EmitterExists(emitter)) {
            SequencePath path;
            g_SequenceTrackPath.Copy(&path);
            SequenceAudioRecord record;
            record.emitter = emitter;
            m_audioTable.InsertPath(&path, record);
            path.Free();
          }
        }
        g_SequenceTrackPath.Pop();
      });
    } else if (track->m_type == SEQ_TRACK_CLIPMASK) {
      // The mask's and the subject's lists, as the drawing walks them; the
      // ordinary sub-track walk finds their keys again (no second entry is
      // made).
      for (int32_t part : {SEQ_TRACK_CLIPMASK_MASK, SEQ_TRACK_CLIPMASK_SUBJECT}) {
        CSequenceBaseTrack* sub = track->m_pFirstSubTrack;
        while (sub && sub->m_type != part) sub = sub->m_pNext;
        // The inner call opens a WalkScope of its own, but since this walk is still under way its
        // tracks count toward the same bound.
        if (sub) CreateAudioEmitters(sub);
      }
    }
  });
}

// Each voice is stopped before the emitter it plays through is freed. Both ids are set to -1 as
// they are given up, and the table goes last, because it is what holds them.
void CSequenceInstance::ReleaseAudio() {
  for (auto& e : m_audioTable) {
    SequenceAudioRecord& record = e.value;
    if (record.soundHandle >= 0) Audio_StopSound(record.soundHandle);
    record.soundHandle = -1;
    if (record.emitter >= 0 && Audio_EmitterExists(record.emitter)) Audio_EmitterFree(record.emitter);
    record.emitter = -1;
  }
  m_audioTable.Destroy();
}
