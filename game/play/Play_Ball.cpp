// o_ball, the object and its flight: constants and state, the Step list of
// each mode, the state setters other objects call, the launch with its
// sweeping guide, direction changes, the wall and paddle bounces, the move
// and the miss, and the Draw event. Block collision, the special modes and
// the trails are in Play_BallBlock.cpp.
//
// Modes (`_ballMode`): 0 waiting on the paddle, 1 normal flight, 2
// penetrating, 3 forced penetration (never entered by the game), 4 fireworks.
// The Step list is chosen once per step: a method that changes the mode
// midway leaves the rest of the list chosen at the start to run.
#include "play/Play_Scripts.h"
#include "play/Play_Tables.h"

namespace {

gs::Value Round(const gs::Ctx& c, const gs::Value& v) { return c.Call(GS_FN("round"), v); }

// _degree and _radian together.
void SetDegree(const gs::Ctx& c, const gs::Value& degree) {
  c.Set(GS_VAR("_degree"), degree);
  c.Set(GS_VAR("_radian"), c.Call(GS_FN("degtorad"), c.Get(GS_VAR("_degree"))));
}

}  // namespace

// ---------------------------------------------------------------------------
// Events

PLAY_EVENT(o_ball, Create_0) {
  c.Inherited();
  c.Set(GS_VAR("ANGLE_LINE_DOT_NUMBER"), 14);
  c.Set(GS_VAR("ANGLE_LINE_DOT_MARGIN"), 8);
  c.Set(GS_VAR("FIREWORK_SPEED"), 0.5);
  c.Set(GS_VAR("ADD_SPEED_FIREWORKS"), 0.01);
  c.Set(GS_VAR("CORRECT_X_POS_FIREWORKS"), 0.05);
  gs::Value bounceDeg = c.Array({});
  for (int32_t i = 0; i < play::kBounceDegCount; ++i) bounceDeg.SetAt(i, play::kBounceDeg[i]);
  c.Set(GS_VAR("BOUNCE_DEG"), bounceDeg);
  c.Set(GS_VAR("UPDATE_SHOT_ANGLE_FRAME"), 10);
  c.Set(GS_VAR("DEFAULT_SPEED"), 7.4);
  c.Set(GS_VAR("PENETRATE_SPEED"), c.Get(GS_VAR("DEFAULT_SPEED")));
  c.Set(GS_VAR("FORCE_PENETRATE_MAX"), 5);

  c.Set(GS_VAR("_degree"), c.Get(GS_VAR("BOUNCE_DEG")).At(play::kBounceDegStart));
  c.Set(GS_VAR("_radian"), c.Call(GS_FN("degtorad"), c.Get(GS_VAR("_degree"))));
  c.Set(GS_VAR("_ballSpeed"), c.Get(GS_VAR("DEFAULT_SPEED")));
  c.Set(GS_VAR("_ballTempSpeed"), c.Get(GS_VAR("_ballSpeed")));
  c.Set(GS_VAR("_ballMode"), play::kModeNormal);
  c.Set(GS_VAR("_isBounce"), false);
  c.Set(GS_VAR("_isReverse"), false);
  c.Set(GS_VAR("_updateLaunchAngleFrame"), c.Get(GS_VAR("UPDATE_SHOT_ANGLE_FRAME")));
  c.Set(GS_VAR("_bounce_deg_index"), play::kBounceDegStart);
  c.Set(GS_VAR("_perfome_actor_object"), gs::Value());
  c.Set(GS_VAR("_forcePenetrateLimit"), c.Get(GS_VAR("FORCE_PENETRATE_MAX")));

  PLAY_BALL_METHODS(PLAY_BIND)
  c.CallMethod(GS_VAR("enable"));
}

PLAY_EVENT(o_ball, Step_0) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  const gs::Value mode = c.Get(GS_VAR("_ballMode"));
  if (mode == gs::Value(play::kModeWait)) {
    if (c.CallMethod(GS_VAR("_is_input_launch_ball")).Truth()) {
      c.CallMethod(GS_VAR("_launch_ball"));
    } else {
      c.CallMethod(GS_VAR("_update_launch_angle"));
      c.CallMethod(GS_VAR("_update_correct_position"));
    }
  } else if (mode == gs::Value(play::kModeNormal)) {
    c.CallMethod(GS_VAR("_default_bounce_state"));
    c.CallMethod(GS_VAR("_bounce_wall"));
    c.CallMethod(GS_VAR("_bounce_paddle"));
    c.CallMethod(GS_VAR("_bounce_block"));
    c.CallMethod(GS_VAR("_update_position"));
    c.CallMethod(GS_VAR("_miss_ball"));
  } else if (mode == gs::Value(play::kModePenetrate)) {
    c.CallMethod(GS_VAR("_default_bounce_state"));
    c.CallMethod(GS_VAR("_bounce_wall"));
    c.CallMethod(GS_VAR("_bounce_paddle"));
    c.CallMethod(GS_VAR("_penetrate_block"));
    c.CallMethod(GS_VAR("_update_position"));
    c.CallMethod(GS_VAR("_miss_ball"));
  } else if (mode == gs::Value(play::kModeFireworks)) {
    c.CallMethod(GS_VAR("_hit_block"));
    c.CallMethod(GS_VAR("_check_position"));
    c.CallMethod(GS_VAR("_update_position"));
  }
}

PLAY_EVENT(o_ball, Draw_0) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  if (c.Get(GS_VAR("_ballMode")) == gs::Value(play::kModeWait)) {
    c.CallMethod(GS_VAR("_draw_ball_line"));
    c.CallMethod(GS_VAR("_draw_ball"));
  } else {
    c.CallMethod(GS_VAR("_draw_ball"));
    c.CallMethod(GS_VAR("_draw_penetrate_counter"));
  }
}

// ---------------------------------------------------------------------------
// State setters

// set_perfome_actor(object): kept; nothing reads it.
PLAY_METHOD(o_ball, set_perfome_actor) {
  c.Set(GS_VAR("_perfome_actor_object"), a[0]);
  return gs::Value();
}

// The controller's speed for the stage; a fireworks ball keeps its own.
PLAY_METHOD(o_ball, set_speed) {
  if (c.Get(GS_VAR("_ballMode")) != gs::Value(play::kModeFireworks)) {
    c.Set(GS_VAR("_ballSpeed"), c.Get(GS_VAR("DEFAULT_SPEED")));
  }
  return gs::Value();
}

// Waiting on the paddle: the guide starts its sweep again from index 4.
PLAY_METHOD(o_ball, set_wait_launch) {
  c.Set(GS_VAR("_ballMode"), play::kModeWait);
  c.CallMethod(GS_VAR("_default_reverse_state"));
  c.CallMethod(GS_VAR("_default_bounce_degree_index"));
  c.Set(GS_VAR("_updateLaunchAngleFrame"), c.Get(GS_VAR("UPDATE_SHOT_ANGLE_FRAME")));
  c.Set(GS_VAR("sprite_index"), kSpr_ball);
  return gs::Value();
}

// Forced penetration, which the game never enters: the penetrating ball's
// sprite, and the count of paddle hits it lasts reloaded.
PLAY_METHOD(o_ball, set_force_penetration) {
  c.Set(GS_VAR("_ballMode"), play::kModeForcePenetrate);
  c.Set(GS_VAR("_forcePenetrateLimit"), c.Get(GS_VAR("FORCE_PENETRATE_MAX")));
  c.Set(GS_VAR("sprite_index"), kSpr_ball_penetrate);
  return gs::Value();
}

// Penetration adds its speed once: a penetrating ball is left as it is.
PLAY_METHOD(o_ball, set_penetration) {
  if (c.Get(GS_VAR("_ballMode")) == gs::Value(play::kModePenetrate)) return gs::Value();
  c.Set(GS_VAR("_ballMode"), play::kModePenetrate);
  c.Set(GS_VAR("_ballTempSpeed"), c.Get(GS_VAR("_ballSpeed")));
  c.Set(GS_VAR("_ballSpeed"), c.Get(GS_VAR("_ballSpeed")) + c.Get(GS_VAR("PENETRATE_SPEED")));
  c.Set(GS_VAR("sprite_index"), kSpr_ball_penetrate);
  return gs::Value();
}

// Always back to the speed captured at creation or by set_penetration: a
// second-stage ball at 10 drops to 7.4 at its first outer-part bounce.
PLAY_METHOD(o_ball, set_normal) {
  c.Set(GS_VAR("_ballMode"), play::kModeNormal);
  c.Set(GS_VAR("_ballSpeed"), c.Get(GS_VAR("_ballTempSpeed")));
  c.Set(GS_VAR("sprite_index"), kSpr_ball);
  return gs::Value();
}

PLAY_METHOD(o_ball, set_fireworks) {
  c.Set(GS_VAR("_ballMode"), play::kModeFireworks);
  c.Set(GS_VAR("_ballSpeed"), c.Get(GS_VAR("FIREWORK_SPEED")));
  play::PlaySe(c, kSnd_fireworks_start);
  c.Set(GS_VAR("sprite_index"), kSpr_ball_fireworks);
  return gs::Value();
}

PLAY_METHOD(o_ball, get_ball_state) { return c.Get(GS_VAR("_ballMode")); }

// ---------------------------------------------------------------------------
// Directions

// _set_angle(deg): in flight an order to fly straight up mirrors the
// current direction instead.
PLAY_METHOD(o_ball, _set_angle) {
  if (a[0] == gs::Value(270) && c.Get(GS_VAR("_ballMode")) != gs::Value(play::kModeWait)) {
    c.CallMethod(GS_VAR("_bounce_vertical"));
    return gs::Value();
  }
  SetDegree(c, a[0]);
  return gs::Value();
}

// Mirror at a horizontal surface: 360 - d, no wrap (0 becomes 360).
PLAY_METHOD(o_ball, _bounce_vertical) {
  SetDegree(c, gs::Value(360) - c.Get(GS_VAR("_degree")));
  return gs::Value();
}

// Mirror at a vertical surface: 540 - d, less 360 when above 360.
PLAY_METHOD(o_ball, _bounce_horizonal) {
  const gs::Value d = c.Get(GS_VAR("_degree"));
  if (gs::Value(540) - d > gs::Value(360)) {
    SetDegree(c, gs::Value(540) - d - 360);
  } else {
    SetDegree(c, gs::Value(540) - d);
  }
  return gs::Value();
}

PLAY_METHOD(o_ball, _default_bounce_degree_index) {
  c.Set(GS_VAR("_bounce_deg_index"), play::kBounceDegStart);
  return gs::Value();
}

PLAY_METHOD(o_ball, _default_reverse_state) {
  c.Set(GS_VAR("_isReverse"), false);
  return gs::Value();
}

PLAY_METHOD(o_ball, _default_bounce_state) {
  c.Set(GS_VAR("_isBounce"), false);
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Sounds

PLAY_METHOD(o_ball, _play_se_hit_block) {
  play::PlaySe(c, kSnd_block_hit);
  return gs::Value();
}
PLAY_METHOD(o_ball, _play_se_hit_wall) {
  play::PlaySe(c, kSnd_wall_hit);
  return gs::Value();
}
PLAY_METHOD(o_ball, _play_se_hit_paddle) {
  play::PlaySe(c, kSnd_paddle_hit);
  return gs::Value();
}
PLAY_METHOD(o_ball, _play_se_hit_penetrate) {
  play::PlaySe(c, kSnd_paddle_center_hit);
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Walls, paddle, move, miss

// The three walls, tested independently on the position rounded once: a
// ball beyond a side wall and the top is mirrored twice, with two sounds.
PLAY_METHOD(o_ball, _bounce_wall) {
  const gs::Value rx = Round(c, c.Get(GS_VAR("x"))), ry = Round(c, c.Get(GS_VAR("y")));
  if (rx < gs::Value(play::kFieldLeft)) {
    c.Set(GS_VAR("x"), play::kFieldLeft + 1);
    c.CallMethod(GS_VAR("_bounce_horizonal"));
    c.CallMethod(GS_VAR("_play_se_hit_wall"));
  }
  if (rx > gs::Value(play::kFieldRight)) {
    c.Set(GS_VAR("x"), play::kFieldRight - 1);
    c.CallMethod(GS_VAR("_bounce_horizonal"));
    c.CallMethod(GS_VAR("_play_se_hit_wall"));
  }
  if (ry < gs::Value(0)) {
    c.Set(GS_VAR("y"), 1);
    c.CallMethod(GS_VAR("_bounce_vertical"));
    c.CallMethod(GS_VAR("_play_se_hit_wall"));
  }
  return gs::Value();
}

// Only a ball moving down meets the paddle.
PLAY_METHOD(o_ball, _bounce_paddle) {
  const gs::Value degree = c.Get(GS_VAR("_degree"));
  if (degree > gs::Value(0) && degree < gs::Value(180)) c.CallMethod(GS_VAR("_detect_paddle_parts_position"));
  return gs::Value();
}

// Looks one pixel at a time along the coming move for a paddle part; the
// first part touched sends the ball off in its direction (the centre part's
// 270 mirrors it) and may start or end penetration.
PLAY_METHOD(o_ball, _detect_paddle_parts_position) {
  gs::Value px = c.Get(GS_VAR("x")), py = c.Get(GS_VAR("y"));
  gs::Value count = Round(c, c.Get(GS_VAR("_ballSpeed")));
  if (count < gs::Value(0)) count = 1;
  for (gs::Value i = 0; i < count; ++i) {
    const gs::Value inst =
        c.Call(GS_FN("collision_point"), Round(c, px), Round(c, py), kObj_o_paddle_parts, false, true);
    px += c.Call(GS_FN("cos"), c.Get(GS_VAR("_radian")));
    py += c.Call(GS_FN("sin"), c.Get(GS_VAR("_radian")));
    if (inst == gs::Value(play::kNoone)) continue;
    c.Set(GS_VAR("x"), px);
    c.Set(GS_VAR("y"), py);
    const gs::Value deg = inst.CallMethod(c, GS_VAR("get_bounce_angle"));
    const gs::Value mode = c.Get(GS_VAR("_ballMode"));
    if (mode == gs::Value(play::kModeNormal)) {
      if (deg != gs::Value(270)) {
        c.CallMethod(GS_VAR("set_normal"));
        c.CallMethod(GS_VAR("_play_se_hit_paddle"));
      } else {
        c.CallMethod(GS_VAR("_make_perfome_actor"));
        c.CallMethod(GS_VAR("set_penetration"));
        c.CallMethod(GS_VAR("_play_se_hit_penetrate"));
      }
    } else if (mode == gs::Value(play::kModePenetrate)) {
      if (deg != gs::Value(270)) {
        c.CallMethod(GS_VAR("set_normal"));
        c.CallMethod(GS_VAR("_play_se_hit_paddle"));
      } else {
        c.CallMethod(GS_VAR("_make_perfome_actor"));
        c.CallMethod(GS_VAR("_play_se_hit_penetrate"));
      }
    } else if (mode == gs::Value(play::kModeForcePenetrate)) {
      c.Set(GS_VAR("_forcePenetrateLimit"), c.Get(GS_VAR("_forcePenetrateLimit")) - 1);
      if (c.Get(GS_VAR("_forcePenetrateLimit")) <= gs::Value(0)) c.CallMethod(GS_VAR("set_normal"));
    }
    c.CallMethod(GS_VAR("_set_angle"), deg);
    break;
  }
  return gs::Value();
}

// A trail where the ball stands, then the move (the fireworks ball rises by
// its own rule).
PLAY_METHOD(o_ball, _update_position) {
  if (c.Get(GS_VAR("_ballMode")) == gs::Value(play::kModeFireworks)) {
    c.CallMethod(GS_VAR("__update_position_fireworks"));
    return gs::Value();
  }
  c.CallMethod(GS_VAR("__make_trails"));
  const gs::Value speed = c.Get(GS_VAR("_ballSpeed")), radian = c.Get(GS_VAR("_radian"));
  c.Set(GS_VAR("x"), c.Get(GS_VAR("x")) + speed * c.Call(GS_FN("cos"), radian));
  c.Set(GS_VAR("y"), c.Get(GS_VAR("y")) + speed * c.Call(GS_FN("sin"), radian));
  return gs::Value();
}

PLAY_METHOD(o_ball, _miss_ball) {
  if (Round(c, c.Get(GS_VAR("y"))) > gs::Value(play::kMissLine)) c.Destroy(c.Get(GS_VAR("id")));
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Launch

// The countdown 10, 9, ..., 0, -1: the guide turns on the 11th waiting step
// and every 11 steps after.
PLAY_METHOD(o_ball, _update_launch_angle) {
  c.Set(GS_VAR("_updateLaunchAngleFrame"), c.Get(GS_VAR("_updateLaunchAngleFrame")) - 1);
  if (c.Get(GS_VAR("_updateLaunchAngleFrame")) < gs::Value(0)) {
    c.CallMethod(GS_VAR("_update_bounce_deg_index"));
    c.CallMethod(GS_VAR("_set_angle"), c.Get(GS_VAR("BOUNCE_DEG")).At(c.Get(GS_VAR("_bounce_deg_index"))));
    c.Set(GS_VAR("_updateLaunchAngleFrame"), c.Get(GS_VAR("UPDATE_SHOT_ANGLE_FRAME")));
  }
  return gs::Value();
}

// One step of the sweep back and forth over BOUNCE_DEG; each end is held
// for two periods.
PLAY_METHOD(o_ball, _update_bounce_deg_index) {
  if (c.Get(GS_VAR("_isReverse")).Truth()) {
    c.Set(GS_VAR("_bounce_deg_index"), c.Get(GS_VAR("_bounce_deg_index")) - 1);
    if (c.Get(GS_VAR("_bounce_deg_index")) < gs::Value(0)) {
      c.Set(GS_VAR("_bounce_deg_index"), 0);
      c.Set(GS_VAR("_isReverse"), false);
    }
  } else {
    c.Set(GS_VAR("_bounce_deg_index"), c.Get(GS_VAR("_bounce_deg_index")) + 1);
    const gs::Value last = c.Call(GS_FN("array_length"), c.Get(GS_VAR("BOUNCE_DEG"))) - 1;
    if (c.Get(GS_VAR("_bounce_deg_index")) > last) {
      c.Set(GS_VAR("_bounce_deg_index"), last);
      c.Set(GS_VAR("_isReverse"), true);
    }
  }
  return gs::Value();
}

// A waiting ball rides on the paddle's x; its y stays.
PLAY_METHOD(o_ball, _update_correct_position) {
  c.Set(GS_VAR("x"), play::FindFirst(c, kObj_o_paddle).Get(GS_VAR("x")));
  return gs::Value();
}

PLAY_METHOD(o_ball, _is_input_launch_ball) { return c.Call(GS_FN("mouse_check_button_pressed"), 1); }

PLAY_METHOD(o_ball, _launch_ball) {
  c.Set(GS_VAR("_ballMode"), play::kModeNormal);
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Drawing

// The launch guide: 14 dots 8 pixels apart along the direction, mirrored at
// the side walls after the dot that crosses one (not at the top).
PLAY_METHOD(o_ball, _draw_ball_line) {
  gs::Value px = c.Get(GS_VAR("x")), py = c.Get(GS_VAR("y"));
  gs::Value radian = c.Get(GS_VAR("_radian"));
  const gs::Value count = c.Get(GS_VAR("ANGLE_LINE_DOT_NUMBER"));
  for (gs::Value i = 0; i < count; ++i) {
    px += c.Get(GS_VAR("ANGLE_LINE_DOT_MARGIN")) * c.Call(GS_FN("cos"), radian);
    py += c.Get(GS_VAR("ANGLE_LINE_DOT_MARGIN")) * c.Call(GS_FN("sin"), radian);
    const gs::Value rx = Round(c, px), ry = Round(c, py);
    if (rx < gs::Value(play::kFieldLeft)) radian = play::CallGlobal(c, GS_VAR("refrection_horizonal_rad"), radian);
    if (rx > gs::Value(play::kFieldRight)) radian = play::CallGlobal(c, GS_VAR("refrection_horizonal_rad"), radian);
    play::CallGlobal(c, GS_VAR("draw_circle_simple"), rx, ry, 2.5, 0xFFFFFF, 1, false);
    play::CallGlobal(c, GS_VAR("draw_circle_simple"), rx, ry, 2, 0x000000, 1, true);
  }
  return gs::Value();
}

PLAY_METHOD(o_ball, _draw_ball) {
  c.Call(GS_FN("draw_sprite"), c.Get(GS_VAR("sprite_index")), 0, Round(c, c.Get(GS_VAR("x"))),
         Round(c, c.Get(GS_VAR("y"))));
  return gs::Value();
}

// Draws nothing, in every mode.
PLAY_METHOD(o_ball, _draw_penetrate_counter) { return gs::Value(); }
