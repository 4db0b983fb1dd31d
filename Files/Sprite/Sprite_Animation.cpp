// Sprite animation (see Sprite_Animation.h).
#include "Sprite/Sprite_Animation.h"

#include <cmath>
#include <vector>

#include "Code/Code_Operators.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Track.h"
#include "Sprite/Sprite_Class.h"
#include "Time/Time_Frame.h"

// An update moves image_index along one of two paths. Instance_AnimateSprite either adds a step
// through Sprite_AdvanceImageIndex or, when the sprite has a sequence, moves the sequence head and
// reads image_index back from the track. On the second path head moves go through
// Instance_SetSequenceHead, which wraps the head, takes the index, queues messages and fires the
// event in that order. On both paths Animation End comes after image_index is stored, so the
// event's code sees the new index.
SpriteAnimation Sprite_AdvanceImageIndex(float imageIndex, float loopOffset, float imageSpeed, bool hasSprite,
                                         int32_t frameCount, SpriteSpeedType speedType, float spriteSpeed,
                                         int32_t gameSpeed) {
  SpriteAnimation a;
  a.imageIndex = imageIndex;
  a.loopOffset = loopOffset;
  if (!hasSprite) {
    a.imageIndex += imageSpeed;
    frameCount = 0;
  } else if (speedType == SpriteSpeedType::FramesPerGameFrame) {
    a.imageIndex += imageSpeed * spriteSpeed;
  } else if (gameSpeed != 0) {
    // At a game speed of 60, a sprite speed of 30 and an imageSpeed of 1 add 0.5, so a frame lasts
    // two updates.
    a.imageIndex += spriteSpeed / static_cast<float>(gameSpeed) * imageSpeed;
  }
  const float n = static_cast<float>(frameCount);
  // With 4 frames, 3.5 plus a step of 1 gives 4.5, which wraps to 0.5 and raises loopOffset by 4,
  // so their sum is unchanged. A step of 9 gives 12.5 and leaves 8.5, still past the end, as one
  // call wraps once.
  if (a.imageIndex >= n) {
    a.imageIndex -= n;
    a.loopOffset += n;
    a.animationEnd = true;
  } else if (a.imageIndex < 0.0f) {
    a.imageIndex += n;
    a.loopOffset -= n;
    a.animationEnd = true;
  }
  return a;
}

namespace sprite_animation {
namespace {

// The sprite-frames track heading a sprite's own sequence, or null.
CSequenceSpriteFramesTrack* FramesTrackOf(const CSequence* sequence) {
  // The type tag is tested before the static_cast, which checks nothing itself.
  CSequenceBaseTrack* track = sequence ? sequence->m_pFirstTrack : nullptr;
  return track && track->m_type == SEQ_TRACK_SPRITEFRAMES ? static_cast<CSequenceSpriteFramesTrack*>(track)
                                                           : nullptr;
}

// The head's rate per step: frames per game frame, or frames per second
// over the game speed.
float SequenceRate(const CSequence* sequence) {
  if (sequence->m_playbackSpeedType != 0) return sequence->m_playbackSpeed;
  const int32_t gameSpeed = Run_GetGameSpeed();
  return gameSpeed != 0 ? static_cast<float>(static_cast<double>(sequence->m_playbackSpeed) / gameSpeed) : 0.0f;
}

// Makes up to two moves: a quiet one that brings the head in line with image_index, then the timed
// one. The sprite's sequence must not be null, since SequenceRate reads it without a test.
void AnimateBySequence(CInstance* instance, CSprite* sprite) {
  CSequence* sequence = sprite->m_pSequence;
  if (CSequenceSpriteFramesTrack* track = FramesTrackOf(sequence)) {
    const CKeyFrameStoreBase* store = track->m_pKeyframeStore;
    const int32_t keys = store->m_count;
    // Instance_SetSequenceHead stores the track's own value in image_index unless it is negative,
    // so a difference from the track at the current head points to a change made elsewhere.
    const int32_t frames = static_cast<int32_t>(instance->GetImageNumber());
    // A script set image_index: the head moves to the frame it names.
    if (keys > 0 && frames > 0 &&
        std::fabs(instance->image_index - track->GetImageIndex(instance->m_sequenceHeadPosition)) > g_MathEpsilon) {
      std::vector<float> positions(static_cast<size_t>(keys)), lengths(static_cast<size_t>(keys));
      for (int32_t i = 0; i < keys; ++i) {
        positions[static_cast<size_t>(i)] = store->At(i)->m_frame;
        lengths[static_cast<size_t>(i)] = store->At(i)->m_length;
      }
      const double head = Sequence_HeadForImageIndex(instance->image_index, frames, keys, positions.data(),
                                                     lengths.data(), g_MathEpsilon);
      Instance_SetSequenceHead(instance, static_cast<float>(head), true);
    }
  }
  // The head is read again here, so the timed step starts from the frame the script chose.
  const float head = instance->m_sequenceHeadPosition +
                     instance->image_speed * instance->m_imageSpeedScale * SequenceRate(sequence);
  Instance_SetSequenceHead(instance, head, false);
}

}  // namespace
}  // namespace sprite_animation

void Instance_SetSequenceHead(CInstance* instance, float position, bool quiet) {
  CSprite* sprite = Sprite_Get(instance->sprite_index);
  CSequence* sequence = sprite ? sprite->m_pSequence : nullptr;
  // Saved before the head is overwritten, because the message range below runs from the old head
  // to the wrapped one.
  const float previous = instance->m_sequenceHeadPosition;
  instance->m_lastSequenceHeadPosition = previous;
  instance->m_sequenceHeadPosition = position;
  // Without a sequence the position is kept as given, unwrapped, and nothing else happens.
  if (!sequence) return;
  bool finished = false, wrapped = false;
  CSequence::WrapHeadPosition(sequence, &instance->m_sequenceHeadPosition, &instance->m_sequenceHeadDirection,
                              &finished, &wrapped);
  if (CSequenceSpriteFramesTrack* track = sprite_animation::FramesTrackOf(sequence)) {
    const float index = track->GetImageIndex(instance->m_sequenceHeadPosition);
    // A negative index from the track leaves image_index as it was.
    if (index >= 0) instance->image_index = index;
  }
  if (!quiet && sequence->m_playbackSpeed != 0) {
    Sprite_QueueBroadcastMessages(sequence, instance->id, Run_GetGameSpeed(), instance->image_speed,
                                  instance->m_sequenceHeadDirection, previous, instance->m_sequenceHeadPosition);
  }
  // This does not depend on quiet: a quiet move that ends the sequence fires the event too.
  if (finished) PerformInstanceEvent(instance, instance, EVENT_OTHER, kOther_AnimationEnd);
}

void Instance_AnimateSprite(CInstance* instance) {
  if (instance->m_instFlags & INSTANCE_SEQUENCE_DRIVEN) return;
  CSprite* sprite = Sprite_Get(instance->sprite_index);
  if (sprite && sprite->m_pSequence) {
    sprite_animation::AnimateBySequence(instance, sprite);
    return;
  }
  const int32_t frames = sprite ? static_cast<int32_t>(instance->GetImageNumber()) : 0;
  // Type 0 is frames per second and other values count as frames per game frame, so the record's
  // number is not cast straight to the enum.
  const SpriteSpeedType type = sprite && sprite->m_playbackSpeedType == 0 ? SpriteSpeedType::FramesPerSecond
                                                                         : SpriteSpeedType::FramesPerGameFrame;
  const SpriteAnimation a =
      Sprite_AdvanceImageIndex(instance->image_index, 0.0f, instance->image_speed,
                               sprite != nullptr, frames, type, sprite ? sprite->m_playbackSpeed : 1.0f,
                               Run_GetGameSpeed());
  // The instance keeps no loop offset: only the index is taken.
  instance->image_index = a.imageIndex;
  if (a.animationEnd) PerformInstanceEvent(instance, instance, EVENT_OTHER, kOther_AnimationEnd);
}
