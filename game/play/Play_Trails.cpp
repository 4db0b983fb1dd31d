// o_ball_trails and o_ball_trails_fireworks: decorations that follow the
// balls and take part in no rule. A trail shrinks away in 20 steps where a
// flying ball stood; a spark of the fireworks ball drifts down, turns and
// goes after 30 steps. Both outlive the ball that left them.
#include "play/Play_Scripts.h"
#include "play/Play_Tables.h"

namespace {

constexpr double kTrailLife = 20;
constexpr double kSparkLife = 30;

}  // namespace

// ---------------------------------------------------------------------------
// o_ball_trails

PLAY_EVENT(o_ball_trails, Create_0) {
  c.Inherited();
  c.Set(GS_VAR("alpha"), 1);
  c.Set(GS_VAR("lifeFrame"), kTrailLife);
  c.Set(GS_VAR("scale"), 1);
  PLAY_BALL_TRAILS_METHODS(PLAY_BIND)
  c.CallMethod(GS_VAR("enable"));
}

// Gone in its 20th Step (the rest of that Step still runs); drawn at 1,
// 19/20, ..., 1/20 of its size.
PLAY_EVENT(o_ball_trails, Step_0) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.Set(GS_VAR("lifeFrame"), c.Get(GS_VAR("lifeFrame")) - 1);
  if (c.Get(GS_VAR("lifeFrame")) == gs::Value(0)) c.Destroy(c.Get(GS_VAR("id")));
  c.Set(GS_VAR("scale"), c.Get(GS_VAR("lifeFrame")) / kTrailLife);
}

// Drawn every frame, paused or not.
PLAY_EVENT(o_ball_trails, Draw_0) {
  const gs::Value scale = c.Get(GS_VAR("scale"));
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), scale,
         scale, 0, 0xFFFFFF, c.Get(GS_VAR("alpha")));
}

PLAY_METHOD(o_ball_trails, set_penetrate_sprite) {
  c.Set(GS_VAR("sprite_index"), kSpr_ball_penetrate_trail);
  return gs::Value();
}

// ---------------------------------------------------------------------------
// o_ball_trails_fireworks: no entity switches; each spark reseeds the
// engine's generator from the clock before it draws its motion.

PLAY_EVENT(o_ball_trails_fireworks, Create_0) {
  c.Inherited();
  c.Call(GS_FN("randomize"));
  c.Set(GS_VAR("_lifeFrame"), kSparkLife);
  c.Set(GS_VAR("_angle"), 0);
  c.Set(GS_VAR("_scale"), c.Call(GS_FN("random_range"), 0.5, 1.5));
  c.Set(GS_VAR("_angleSpeed"), c.Call(GS_FN("irandom_range"), -25, 25));
  c.Set(GS_VAR("_xSpeed"), c.Call(GS_FN("irandom_range"), -75, 75) * 0.01);
  c.Set(GS_VAR("_ySpeed"), c.Call(GS_FN("random_range"), 1, 2));
}

// Moves in 30 Steps and is destroyed in its 31st.
PLAY_EVENT(o_ball_trails_fireworks, Step_0) {
  c.Set(GS_VAR("_lifeFrame"), c.Get(GS_VAR("_lifeFrame")) - 1);
  if (c.Get(GS_VAR("_lifeFrame")) < gs::Value(0)) {
    c.Destroy(c.Get(GS_VAR("id")));
    return;
  }
  c.Set(GS_VAR("_angle"), c.Get(GS_VAR("_angle")) + c.Get(GS_VAR("_angleSpeed")));
  c.Set(GS_VAR("x"), c.Get(GS_VAR("x")) + c.Get(GS_VAR("_xSpeed")));
  c.Set(GS_VAR("y"), c.Get(GS_VAR("y")) + c.Get(GS_VAR("_ySpeed")));
}

PLAY_EVENT(o_ball_trails_fireworks, Draw_0) {
  const gs::Value scale = c.Get(GS_VAR("_scale"));
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), scale,
         scale, c.Get(GS_VAR("_angle")), 0xFFFFFF, 1);
}
