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
// Turns each object's method list into declarations, with its event declarations beside it. An
// entry expands to one function: X(o_mask_block, damage) gives Play_o_mask_block_damage, bound on
// the instance as "damage" when the same list is expanded with PLAY_BIND. Renaming an entry
// therefore changes the function, the bound name and the trace name together, while callers that
// pass the name as a string, such as c.CallMethod(GS_VAR("enable")), are not checked by the
// compiler, so odd spellings must stay as they are. The macros bring their own semicolons, so the
// expansions need none. An entry that is bound or tabled without a PLAY_METHOD body fails at link
// time.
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

// o_ball: the ball, its modes, launch, bounces and block hits (Play_Ball.cpp,
// Play_BallBlock.cpp).
#define PLAY_BALL_METHODS(X)                    \
  X(o_ball, set_perfome_actor)                  \
  X(o_ball, set_speed)                          \
  X(o_ball, set_wait_launch)                    \
  X(o_ball, set_force_penetration)              \
  X(o_ball, set_penetration)                    \
  X(o_ball, set_normal)                         \
  X(o_ball, set_fireworks)                      \
  X(o_ball, execute_division_ball)              \
  X(o_ball, exexute_fireworks_hitblock)         \
  X(o_ball, get_ball_state)                     \
  X(o_ball, _set_angle)                         \
  X(o_ball, _bounce_vertical)                   \
  X(o_ball, _default_bounce_degree_index)       \
  X(o_ball, _default_reverse_state)             \
  X(o_ball, _default_bounce_state)              \
  X(o_ball, _bounce_horizonal)                  \
  X(o_ball, _play_se_hit_block)                 \
  X(o_ball, _play_se_hit_wall)                  \
  X(o_ball, _play_se_hit_paddle)                \
  X(o_ball, _play_se_hit_penetrate)             \
  X(o_ball, _damage_block)                      \
  X(o_ball, _bounce_wall)                       \
  X(o_ball, _bounce_paddle)                     \
  X(o_ball, _detect_paddle_parts_position)      \
  X(o_ball, _update_position)                   \
  X(o_ball, __update_position_fireworks)        \
  X(o_ball, __make_trails_fireworks)            \
  X(o_ball, __make_trails)                      \
  X(o_ball, _miss_ball)                         \
  X(o_ball, _update_launch_angle)               \
  X(o_ball, _update_bounce_deg_index)           \
  X(o_ball, _update_correct_position)           \
  X(o_ball, _is_input_launch_ball)              \
  X(o_ball, _launch_ball)                       \
  X(o_ball, _bounce_block)                      \
  X(o_ball, _find_block_in_path)                \
  X(o_ball, _penetrate_block)                   \
  X(o_ball, _hit_block)                         \
  X(o_ball, _check_position)                    \
  X(o_ball, _make_perfome_actor)                \
  X(o_ball, initialize_make_perfome_actor)      \
  X(o_ball, _draw_ball_line)                    \
  X(o_ball, _draw_ball)                         \
  X(o_ball, _draw_penetrate_counter)
PLAY_BALL_METHODS(PLAY_DECLARE_METHOD)
PLAY_DECLARE_EVENT(o_ball, Create_0)
PLAY_DECLARE_EVENT(o_ball, Step_0)
PLAY_DECLARE_EVENT(o_ball, Draw_0)

// o_ball_trails and o_ball_trails_fireworks: a flying ball's trail and the
// fireworks ball's sparks (Play_Trails.cpp).
#define PLAY_BALL_TRAILS_METHODS(X) X(o_ball_trails, set_penetrate_sprite)
PLAY_BALL_TRAILS_METHODS(PLAY_DECLARE_METHOD)
PLAY_DECLARE_EVENT(o_ball_trails, Create_0)
PLAY_DECLARE_EVENT(o_ball_trails, Step_0)
PLAY_DECLARE_EVENT(o_ball_trails, Draw_0)
PLAY_DECLARE_EVENT(o_ball_trails_fireworks, Create_0)
PLAY_DECLARE_EVENT(o_ball_trails_fireworks, Step_0)
PLAY_DECLARE_EVENT(o_ball_trails_fireworks, Draw_0)

// o_item: a falling item (Play_Item.cpp).
#define PLAY_ITEM_METHODS(X)         \
  X(o_item, make_item)               \
  X(o_item, make_random_item)        \
  X(o_item, _is_paddle_hit)          \
  X(o_item, _set_item)               \
  X(o_item, __get_paddle_instance)   \
  X(o_item, set_shot)                \
  X(o_item, set_fireworks)           \
  X(o_item, set_divball)             \
  X(o_item, set_long)                \
  X(o_item, set_short)
PLAY_ITEM_METHODS(PLAY_DECLARE_METHOD)
PLAY_DECLARE_EVENT(o_item, Create_0)
PLAY_DECLARE_EVENT(o_item, Step_0)
PLAY_DECLARE_EVENT(o_item, Draw_0)
