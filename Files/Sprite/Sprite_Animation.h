// Sprite animation: how an instance's image_index advances by its sprite.
#pragma once

#include <cstdint>

// The animation (Instance_AnimateSprite) of an instance whose sprite is not
// driven by a sequence. The values are the sprite record's playback speed kind.
enum class SpriteSpeedType : uint8_t { FramesPerSecond = 0, FramesPerGameFrame = 1 };

struct SpriteAnimation {
  float imageIndex = 0;
  float loopOffset = 0;        // raised or lowered by the frame count at each wrap
  bool animationEnd = false;   // the index wrapped: Animation End (Other 7) fires
};

// Advances image_index by one update: without a sprite by image_speed; with
// one by image_speed x the sprite's speed (frames per game frame) or by the
// sprite's speed / game speed x image_speed (frames per second; nothing at a
// game speed of 0); then wraps once by the frame count. Without a sprite the
// frame count is 0, so the index is left as advanced and the wrap still
// reports Animation End, in every update.
SpriteAnimation Sprite_AdvanceImageIndex(float imageIndex, float loopOffset, float imageSpeed, bool hasSprite,
                                         int32_t frameCount, SpriteSpeedType speedType, float spriteSpeed,
                                         int32_t gameSpeed);

class CInstance;

// One update of an instance's image_index by its sprite (Sprite_AdvanceImageIndex
// with the instance's sprite and the game speed); a wrap fires Animation End
// (Other 7) on the instance. An instance whose sprite a sequence drives is
// left to the sequence. A sprite with a frame sequence of its own moves that
// sequence's head instead (a script's change of image_index first moves the
// head to the frame it names).
void Instance_AnimateSprite(CInstance* instance);
// Puts the head of the instance's sprite sequence at a position: the loop
// mode applied, image_index taken from the sprite-frames track, the message
// keyframes met queued as sprite messages with the instance's id (unless
// quiet), and Animation End fired when a play-once sequence ends.
void Instance_SetSequenceHead(CInstance* instance, float position, bool quiet);
