// Sprite animation (see Sprite_Animation.h).
#include "Sprite/Sprite_Animation.h"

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
