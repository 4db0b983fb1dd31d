// Sprite animation (see Sprite_Animation.h).
#include "Sprite/Sprite_Animation.h"

#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Sprite/Sprite_Class.h"
#include "Time/Time_Frame.h"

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
    a.imageIndex += spriteSpeed / static_cast<float>(gameSpeed) * imageSpeed;
  }
  const float n = static_cast<float>(frameCount);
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

void Instance_AnimateSprite(CInstance* instance) {
  if (instance->m_instFlags & INSTANCE_SEQUENCE_DRIVEN) return;
  CSprite* sprite = Sprite_Get(instance->sprite_index);
  const int32_t frames = sprite ? static_cast<int32_t>(instance->GetImageNumber()) : 0;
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
