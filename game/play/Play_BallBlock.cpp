// o_ball against the blocks and its special modes: the path search and the
// face bounce of a normal ball, the damage handed to the stage object, the
// penetrating ball's hits, the fireworks ball's rise and bursts, the
// division, the trails a flying ball leaves and the reaction performance of
// a centre-part hit.
#include "play/Play_Scripts.h"
#include "play/Play_Tables.h"

namespace {

gs::Value RoundValue(const gs::Ctx& c, const gs::Value& v) { return c.Call(GS_FN("round"), v); }

// A new normal ball at this ball's place and depth, flying at `angle`.
void NewBall(const gs::Ctx& c, double angle) {
  const gs::Value ball = c.CreateDepth(c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("depth")), kObj_o_ball);
  ball.CallMethod(c, GS_VAR("set_normal"));
  ball.CallMethod(c, GS_VAR("_set_angle"), angle);
}

// The burst effect behind the ball.
void MakeBurst(const gs::Ctx& c) {
  c.CreateDepth(c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("depth")) + play::kTrailDepthOffset,
                kObj_perfome_game_fireworks);
}

// The current heroine's reaction actor: the second heroine's in areas 2 and
// 3, the first's otherwise.
int32_t ActorObject(const gs::Ctx& c) {
  const gs::Value area = c.Global(GS_VAR("AreaSelectedIndex"));
  if (area == gs::Value(2) || area == gs::Value(3)) return kObj_ui_game_perfome_actor_kotone;
  return kObj_ui_game_perfome_actor_ren;
}

bool IsNoone(const gs::Value& v) { return v == gs::Value(play::kNoone); }

// The burst's shared start: a normal ball at the stage's speed on `heading`.
void BurstHeading(const gs::Ctx& c, double heading) {
  c.CallMethod(GS_VAR("set_normal"));
  c.Set(GS_VAR("_ballSpeed"), c.Get(GS_VAR("DEFAULT_SPEED")));
  c.CallMethod(GS_VAR("_set_angle"), heading);
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks

// The first block whose box holds one of the points 0, 1, ..., n - 1 pixels
// ahead (n = round(_ballSpeed)), or -4.
PLAY_METHOD(o_ball, _find_block_in_path) {
  gs::Value px = c.Get(GS_VAR("x")), py = c.Get(GS_VAR("y"));
  gs::Value count = RoundValue(c, c.Get(GS_VAR("_ballSpeed")));
  if (count < gs::Value(0)) count = 1;
  for (gs::Value i = 0; i < count; ++i) {
    const gs::Value inst =
        c.Call(GS_FN("collision_point"), RoundValue(c, px), RoundValue(c, py), kObj_o_mask_block, false, true);
    if (!IsNoone(inst)) return inst;
    px += c.Call(GS_FN("cos"), c.Get(GS_VAR("_radian")));
    py += c.Call(GS_FN("sin"), c.Get(GS_VAR("_radian")));
  }
  return play::kNoone;
}

// At most one block bounce per step: off the face the block names for the
// ball's rounded centre, then the damage.
PLAY_METHOD(o_ball, _bounce_block) {
  const gs::Value block = c.CallMethod(GS_VAR("_find_block_in_path"));
  if (IsNoone(block)) return gs::Value();
  if (c.Get(GS_VAR("_isBounce")).Truth()) return gs::Value();
  const gs::Value vertical = block.CallMethod(c, GS_VAR("is_bounce_vertical"), RoundValue(c, c.Get(GS_VAR("x"))),
                                              RoundValue(c, c.Get(GS_VAR("y"))));
  if (vertical.Truth()) {
    c.CallMethod(GS_VAR("_bounce_vertical"));
  } else {
    c.CallMethod(GS_VAR("_bounce_horizonal"));
  }
  c.CallMethod(GS_VAR("_damage_block"), block);
  c.Set(GS_VAR("_isBounce"), true);
  return gs::Value();
}

// _damage_block(block): the stage damages the 3 x 3 cells around the
// block's; the hit sound plays whether or not anything breaks.
PLAY_METHOD(o_ball, _damage_block) {
  const gs::Value block = a[0];
  const gs::Value column = block.Get(GS_VAR("xIndex")), row = block.Get(GS_VAR("yIndex"));
  const gs::Value stage = play::FindFirst(c, kObj_o_stage_data);
  stage.CallMethod(c, GS_VAR("damage_block"), column, row, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")));
  c.CallMethod(GS_VAR("_play_se_hit_block"));
  return gs::Value();
}

// A penetrating ball damages the first block on its path and flies on.
PLAY_METHOD(o_ball, _penetrate_block) {
  const gs::Value block = c.CallMethod(GS_VAR("_find_block_in_path"));
  if (IsNoone(block)) return gs::Value();
  if (c.Get(GS_VAR("_isBounce")).Truth()) return gs::Value();
  c.CallMethod(GS_VAR("_damage_block"), block);
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Fireworks

// A block on the rocket's path (searched along the heading it was made
// with) bursts it into four balls; the block is left undamaged. Any such
// burst stops the start sound, even while other rockets still rise.
PLAY_METHOD(o_ball, _hit_block) {
  const gs::Value block = c.CallMethod(GS_VAR("_find_block_in_path"));
  if (IsNoone(block)) return gs::Value();
  if (c.Get(GS_VAR("_isBounce")).Truth()) return gs::Value();
  BurstHeading(c, play::kBurstBlockHeading);
  c.CallMethod(GS_VAR("exexute_fireworks_hitblock"));
  MakeBurst(c);
  if (c.Call(GS_FN("audio_is_playing"), kSnd_fireworks_start).Truth()) {
    c.Call(GS_FN("audio_stop_sound"), kSnd_fireworks_start);
  }
  play::PlaySe(c, kSnd_fireworks_burst);
  return gs::Value();
}

// At a height of 80 or less the ball bursts into eight, whatever its mode
// (a rocket that met a block up there bursts twice in one step); the start
// sound stops once no rocket is left.
PLAY_METHOD(o_ball, _check_position) {
  if (c.Get(GS_VAR("y")) > gs::Value(play::kBurstTopHeight)) return gs::Value();
  BurstHeading(c, play::kBurstTopHeading);
  for (double angle : play::kBurstTopAngles) NewBall(c, angle);
  MakeBurst(c);
  play::PlaySe(c, kSnd_fireworks_burst);
  gs::Value rising = 0;
  const gs::Value n = c.Call(GS_FN("instance_number"), kObj_o_ball);
  for (gs::Value i = 0; i < n; ++i) {
    const gs::Value ball = c.Call(GS_FN("instance_find"), kObj_o_ball, i);
    if (ball.Get(GS_VAR("_ballMode")) == gs::Value(play::kModeFireworks)) ++rising;
  }
  if (rising == gs::Value(0) && c.Call(GS_FN("audio_is_playing"), kSnd_fireworks_start).Truth()) {
    c.Call(GS_FN("audio_stop_sound"), kSnd_fireworks_start);
  }
  return gs::Value();
}

PLAY_METHOD(o_ball, exexute_fireworks_hitblock) {
  for (double angle : play::kBurstBlockAngles) NewBall(c, angle);
  return gs::Value();
}

// The rocket rises straight up, speeds up, leaves two sparks and closes 5 %
// of its distance to the paddle's x.
PLAY_METHOD(o_ball, __update_position_fireworks) {
  c.Set(GS_VAR("y"), c.Get(GS_VAR("y")) - c.Get(GS_VAR("_ballSpeed")));
  c.Set(GS_VAR("_ballSpeed"), c.Get(GS_VAR("_ballSpeed")) + c.Get(GS_VAR("ADD_SPEED_FIREWORKS")));
  c.CallMethod(GS_VAR("__make_trails_fireworks"));
  const gs::Value paddle = play::FindFirst(c, kObj_o_paddle);
  c.Set(GS_VAR("x"), c.Call(GS_FN("lerp"), c.Get(GS_VAR("x")), paddle.Get(GS_VAR("x")),
                            c.Get(GS_VAR("CORRECT_X_POS_FIREWORKS"))));
  return gs::Value();
}

PLAY_METHOD(o_ball, __make_trails_fireworks) {
  for (int k = 0; k < 2; ++k) {
    c.CreateDepth(c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("depth")) + play::kTrailDepthOffset,
                  kObj_o_ball_trails_fireworks);
  }
  return gs::Value();
}

// One trail per step where the ball stands, the penetrating trail's sprite
// in mode 2.
PLAY_METHOD(o_ball, __make_trails) {
  const gs::Value trail = c.CreateDepth(c.Get(GS_VAR("x")), c.Get(GS_VAR("y")),
                                        c.Get(GS_VAR("depth")) + play::kTrailDepthOffset, kObj_o_ball_trails);
  if (c.Get(GS_VAR("_ballMode")) == gs::Value(play::kModePenetrate)) {
    trail.CallMethod(c, GS_VAR("set_penetrate_sprite"));
  }
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Division

// Counts the balls anew at each call: a lone ball gets three companions,
// otherwise one; none once 32 balls exist.
PLAY_METHOD(o_ball, execute_division_ball) {
  const gs::Value n = c.Call(GS_FN("instance_number"), kObj_o_ball);
  if (n >= gs::Value(play::kBallLimit)) return gs::Value();
  if (n == gs::Value(1)) {
    for (double angle : play::kDivisionLoneAngles) NewBall(c, angle);
  } else {
    NewBall(c, c.Get(GS_VAR("_degree")) == gs::Value(play::kDivisionAngle) ? play::kDivisionAltAngle
                                                                             : play::kDivisionAngle);
  }
  return gs::Value();
}

// ---------------------------------------------------------------------------
// Reaction performance

// The screen holds one set: a set made while another shows waits for that
// one's heroine, the last of it, to go (`_isWaiting`), and a set still
// waiting gives way to the newer hit's.
PLAY_METHOD(o_ball, _make_perfome_actor) {
  const int32_t actor = ActorObject(c);
  bool shows = false;
  for (const int32_t object : {kObj_perfome_cleanhit_left, kObj_perfome_cleanhit_right,
                               kObj_ui_game_perfome_actor_ren, kObj_ui_game_perfome_actor_kotone}) {
    for (gs::Ctx& w : gs::With(c, object)) {
      if (w.Get(GS_VAR("_isWaiting")).Truth()) {
        w.Destroy();
      } else if (object == kObj_ui_game_perfome_actor_ren || object == kObj_ui_game_perfome_actor_kotone) {
        shows = true;
      }
    }
  }
  const gs::Value made[] = {
      c.CreateDepth(play::kCleanHitLeftX, 0, play::kCleanHitDepth, kObj_perfome_cleanhit_left),
      c.CreateDepth(play::kCleanHitRightX, 0, play::kCleanHitDepth, kObj_perfome_cleanhit_right),
      c.CreateDepth(play::kActorX, play::kActorY, play::kActorDepth, actor)};
  if (shows) {
    for (const gs::Value& piece : made) {
      for (gs::Ctx& w : gs::With(c, piece)) w.Set(GS_VAR("_isWaiting"), true);
    }
  }
  return gs::Value();
}

// The actor made and destroyed once, so that its Create runs before play.
PLAY_METHOD(o_ball, initialize_make_perfome_actor) {
  const int32_t actor = ActorObject(c);
  const gs::Value made = c.CreateDepth(play::kActorX, play::kActorY, play::kCleanHitDepth, actor);
  c.Destroy(made);
  return gs::Value();
}
