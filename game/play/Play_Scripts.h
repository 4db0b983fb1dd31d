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

// o_paddle: the player's paddle and its size and shooter state (Play_Paddle.cpp).
#define PLAY_PADDLE_METHODS(X)                 \
  X(o_paddle, disable_shoot)                   \
  X(o_paddle, enable_shoot)                    \
  X(o_paddle, enable_paddle)                   \
  X(o_paddle, get_paddle_state)                \
  X(o_paddle, to_long)                         \
  X(o_paddle, to_short)                        \
  X(o_paddle, set_default_size)                \
  X(o_paddle, get_paddle_width)                \
  X(o_paddle, get_paddle_height)               \
  X(o_paddle, get_paddle_size)                 \
  X(o_paddle, _update_size)                    \
  X(o_paddle, _setup_short_paddle)             \
  X(o_paddle, _setup_nomral_paddle)            \
  X(o_paddle, _setup_long_paddle)              \
  X(o_paddle, _setup_paddle_correct_position)  \
  X(o_paddle, _destroy_each_paddle_parts)
PLAY_PADDLE_METHODS(PLAY_DECLARE_METHOD)
PLAY_DECLARE_EVENT(o_paddle, Create_0)
PLAY_DECLARE_EVENT(o_paddle, Step_0)
PLAY_DECLARE_EVENT(o_paddle, Draw_0)

// o_paddle_parts: one of the paddle's nine collision pieces (Play_Paddle.cpp).
#define PLAY_PADDLE_PARTS_METHODS(X)    \
  X(o_paddle_parts, initialize)         \
  X(o_paddle_parts, _set_bounce_angle)  \
  X(o_paddle_parts, _set_sprite)        \
  X(o_paddle_parts, get_bounce_angle)
PLAY_PADDLE_PARTS_METHODS(PLAY_DECLARE_METHOD)
PLAY_DECLARE_EVENT(o_paddle_parts, Create_0)
PLAY_DECLARE_EVENT(o_paddle_parts, Draw_0)
