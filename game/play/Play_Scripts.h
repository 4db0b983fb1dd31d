// The play objects' compiled functions, declared for the code table
// (Play_Code.cpp). Each object's methods are one X-list in binding order.
#pragma once

#include "play/Play_Script.h"

// o_mask_block: one block of the stage's cloth (Play_MaskBlock.cpp).
#define PLAY_MASK_BLOCK_METHODS(X)          \
  X(o_mask_block, is_bounce_vertical)       \
  X(o_mask_block, damage)                   \
  X(o_mask_block, damage_at_shot)           \
  X(o_mask_block, is_destroy)               \
  X(o_mask_block, destroy)                  \
  X(o_mask_block, set_hit_point)
PLAY_MASK_BLOCK_METHODS(PLAY_DECLARE_METHOD)
PLAY_DECLARE_EVENT(o_mask_block, Create_0)
PLAY_DECLARE_EVENT(o_mask_block, Draw_0)

