// The update phase of a frame: the instances' event passes in their fixed
// order, with the pending list changes applied after every pass and an early
// return as soon as a room change is requested; and the pending lists that the
// event passes fill (activation changes, object changes, layer moves, particle
// systems whose depth changed).
//
// Main thread only.
#pragma once

#include "Object/Object_Pending.h"

#include <cstdint>

class CInstance;

// One update: see Run_Update.cpp for the order.
void Run_Update();

// Applies the pending lists, in this order: activation changes (the current
// room moves instances between its active and deactivated lists), object
// changes, layer moves, particle depth changes; then the audio engine's
// pending command batch.
void UpdateActiveLists();
// The activation part of UpdateActiveLists alone.
void Run_ApplyActivationChanges();
// Empties the activation list without applying it (room end).
void Run_ClearActivationList();
// Empties every pending list and queue without applying them.
void Run_ClearUpdateQueues();
// The instance lists themselves (add, remove, clear) are Object/Object_Pending.h.

void Run_AddPendingDepthChange(int32_t particleSystem);
int32_t Run_GetPendingActivationCount();
int32_t Run_GetPendingObjectChangeCount();
int32_t Run_GetPendingLayerMoveCount();
int32_t Run_GetPendingDepthChangeCount();

// A window-resize event (Draw 65) is fired at the start of the next update.
void Run_SetWindowResizeEventPending();
bool Run_IsWindowResizeEventPending();

// ---------------------------------------------------------------------------
// Sprite animation (Instance_AnimateSprite) of an instance whose sprite is not
// driven by a sequence.
enum class SpriteSpeedType : uint8_t { FramesPerGameFrame = 0, FramesPerSecond = 1 };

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
SpriteAnimation Instance_AdvanceImageIndex(float imageIndex, float loopOffset, float imageSpeed, bool hasSprite,
                                           int32_t frameCount, SpriteSpeedType speedType, float spriteSpeed,
                                           int32_t gameSpeed);

// The head position of a sequence's sprite-frames track that shows a given
// image_index: the fraction of image_index / frameCount (frameCount > 0)
// picks keyframe k of `keyframeCount` and the part r inside it; the head is
// keyframe k's position + r x its length. r within epsilon of 1 moves to the
// next keyframe. keyframeCount must be at least 1.
double Sequence_HeadForImageIndex(float imageIndex, int32_t frameCount, int32_t keyframeCount,
                                  const float* keyframePositions, const float* keyframeLengths, double epsilon);
