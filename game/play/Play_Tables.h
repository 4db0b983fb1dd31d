// The play objects' fixed tables in one place: the paddle's parts for each
// size, the ball's launch directions and burst angles, and the falling items'
// kinds. The scripts read them as numbers and hand them to the runtime as
// values; nothing here is computed.
#pragma once

#include <cstdint>

#include "GameResources.h"

namespace play {

// ---------------------------------------------------------------------------
// Paddle.

// Sizes as the paddle's `_currentSize` holds them.
constexpr int32_t kSizeShort = 0;
constexpr int32_t kSizeNormal = 1;
constexpr int32_t kSizeLong = 2;
constexpr int32_t kSizeCount = 3;

// The nine parts, left to right: each part's bounce direction (degrees, 270
// straight up) and its sprite at each size. Mirror positions share a sprite
// and have directions symmetric about 270.
struct PaddlePartRow {
  double angle;
  int32_t sprite[kSizeCount];  // short, normal, long
};
constexpr int32_t kPaddlePartCount = 9;
constexpr PaddlePartRow kPaddleParts[kPaddlePartCount] = {
    {210, {kSpr_paddle_short_end, kSpr_paddle_normal_end, kSpr_paddle_long_end}},
    {220, {kSpr_paddle_short_side3, kSpr_paddle_normal_side3, kSpr_paddle_long_side3}},
    {250, {kSpr_paddle_short_side2, kSpr_paddle_normal_side2, kSpr_paddle_long_side2}},
    {260, {kSpr_paddle_short_side1, kSpr_paddle_normal_side1, kSpr_paddle_long_side1}},
    {270, {kSpr_paddle_short_center, kSpr_paddle_normal_center, kSpr_paddle_long_center}},
    {280, {kSpr_paddle_short_side1, kSpr_paddle_normal_side1, kSpr_paddle_long_side1}},
    {290, {kSpr_paddle_short_side2, kSpr_paddle_normal_side2, kSpr_paddle_long_side2}},
    {320, {kSpr_paddle_short_side3, kSpr_paddle_normal_side3, kSpr_paddle_long_side3}},
    {330, {kSpr_paddle_short_end, kSpr_paddle_normal_end, kSpr_paddle_long_end}},
};
// The paddle's own sprite at each size.
constexpr int32_t kPaddleSprite[kSizeCount] = {kSpr_paddle_short, kSpr_paddle_normal, kSpr_paddle_long};

// Frames of shooter mode one shot item gives.
constexpr double kShooterFrames = 180;
// The shots leave this far left and right of the paddle's centre.
constexpr double kShotOffset = 20;

// The play area's inner edges and the miss line (room pixels).
constexpr double kFieldLeft = 386;
constexpr double kFieldRight = 894;
constexpr double kMissLine = 780;

// ---------------------------------------------------------------------------
// Ball.

// Modes as `_ballMode` holds them.
constexpr int32_t kModeWait = 0;
constexpr int32_t kModeNormal = 1;
constexpr int32_t kModePenetrate = 2;
constexpr int32_t kModeForcePenetrate = 3;
constexpr int32_t kModeFireworks = 4;

// The launch directions the waiting ball's guide sweeps through
// (`BOUNCE_DEG`), and the index a new wait starts from.
constexpr double kBounceDeg[] = {330, 320, 290, 280, 260, 250, 220, 210};
constexpr int32_t kBounceDegCount = 8;
constexpr int32_t kBounceDegStart = 4;

// Balls a fireworks ball bursts into, in creation order, and the heading it
// takes itself: on a block, and near the top.
constexpr double kBurstBlockAngles[] = {220, 250, 110, 140};
constexpr double kBurstBlockHeading = 260;
constexpr double kBurstTopAngles[] = {210, 250, 280, 320, 30, 70, 100, 140};
constexpr double kBurstTopHeading = 210;
constexpr double kBurstTopHeight = 80;

// Division: a lone ball's companions; with more balls, one companion at
// kDivisionAngle, or kDivisionAltAngle when the ball itself flies at
// kDivisionAngle. No division once kBallLimit balls exist.
constexpr double kDivisionLoneAngles[] = {220, 250, 110};
constexpr double kDivisionAngle = 220;
constexpr double kDivisionAltAngle = 250;
constexpr double kBallLimit = 32;

// The reaction performance of a centre-part hit.
constexpr double kActorX = 1280, kActorY = 921;
constexpr double kCleanHitLeftX = -1280, kCleanHitRightX = 1280;
constexpr double kCleanHitDepth = -10000, kActorDepth = -10010;

// ---------------------------------------------------------------------------
// Falling items.

// Kinds as `_itemIndex` holds them.
constexpr int32_t kItemShot = 0;
constexpr int32_t kItemFireworks = 1;
constexpr int32_t kItemDivision = 2;
constexpr int32_t kItemLong = 3;
constexpr int32_t kItemShort = 4;
constexpr int32_t kItemKindCount = 5;

// Each kind's band of the 1 to 100 draw (both ends included), sprite and fall
// speed in pixels per step, by kind.
struct ItemKindRow {
  double low, high;
  int32_t sprite;
  double speed;
};
constexpr ItemKindRow kItemKinds[kItemKindCount] = {
    {1, 20, kSpr_item_shot, 8},       {21, 40, kSpr_item_fireworks, 8}, {41, 60, kSpr_item_divball, 10},
    {61, 80, kSpr_item_long, 6},      {81, 100, kSpr_item_short, 3},
};

// ---------------------------------------------------------------------------
// Depth offsets.

// Parts stand just behind the paddle, shots just in front; trails and burst
// effects behind their ball.
constexpr double kPartDepthOffset = 1;
constexpr double kShotDepthOffset = -1;
constexpr double kTrailDepthOffset = 3;

}  // namespace play
