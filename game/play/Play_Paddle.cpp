// o_paddle and o_paddle_parts: the player's paddle follows the mouse inside
// the play area and carries a row of nine parts, each a collision piece with
// its own bounce direction for the balls. Three sizes (short, normal, long)
// differ in the parts' sprites; a timed shooter mode fires two shots at each
// press of the left button.
//
// Every size change destroys the nine parts and makes nine new ones at x 0;
// the paddle's next Step puts them in place. Only the parts that exist when
// the controller calls `enable_paddle` are ever enabled: parts made by a
// later size change stay undrawn, though the balls still collide with them.
#include "play/Play_Scripts.h"
#include "play/Play_Tables.h"

namespace {

// The size set-up shared by the three sizes: nine new parts with the row's
// angles and the size's sprites, their offsets, and the paddle's sprite.
void SetupParts(const gs::Ctx& c, int32_t size) {
  c.CallMethod(GS_VAR("_destroy_each_paddle_parts"));
  for (int32_t i = 0; i < play::kPaddlePartCount; ++i) {
    const gs::Value part = c.CreateDepth(0, c.Get(GS_VAR("y")), c.Get(GS_VAR("depth")) + play::kPartDepthOffset,
                                         kObj_o_paddle_parts);
    c.SetAt(GS_VAR("_paddle"), i, part);
    part.CallMethod(c, GS_VAR("initialize"), play::kPaddleParts[i].angle, play::kPaddleParts[i].sprite[size]);
  }
  c.CallMethod(GS_VAR("_setup_paddle_correct_position"));
  c.Set(GS_VAR("sprite_index"), play::kPaddleSprite[size]);
}

}  // namespace

// ---------------------------------------------------------------------------
// o_paddle events

PLAY_EVENT(o_paddle, Create_0) {
  c.Inherited();
  c.Set(GS_VAR("_paddle"), c.Array({}));
  c.Set(GS_VAR("_xDiff"), c.Array({}));
  c.Set(GS_VAR("_currentSize"), gs::Value());
  c.Set(GS_VAR("_paddleWidth"), gs::Value());
  c.Set(GS_VAR("_paddleHeight"), gs::Value());
  c.Set(GS_VAR("_paddleState"), gs::Value());
  c.Set(GS_VAR("_shooterTime"), gs::Value());
  PLAY_PADDLE_METHODS(PLAY_BIND)
  c.CallMethod(GS_VAR("set_default_size"));
}

// Follows the mouse inside [386 + h, 894 - h] (both tests read mouse_x, the
// second wins), moves the parts, and runs the shooter: its time runs down
// and a press fires two shots, also in the step whose count-down ends it.
PLAY_EVENT(o_paddle, Step_0) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.Set(GS_VAR("x"), c.BuiltinVar(GS_VAR("mouse_x")));
  const gs::Value h = c.Call(GS_FN("floor"), c.Get(GS_VAR("_paddleWidth")) / 2);
  if (c.BuiltinVar(GS_VAR("mouse_x")) < gs::Value(play::kFieldLeft) + h) c.Set(GS_VAR("x"), gs::Value(play::kFieldLeft) + h);
  if (c.BuiltinVar(GS_VAR("mouse_x")) > gs::Value(play::kFieldRight) - h) c.Set(GS_VAR("x"), gs::Value(play::kFieldRight) - h);
  const int32_t n = c.Call(GS_FN("array_length"), c.Get(GS_VAR("_xDiff"))).Int();
  for (int32_t i = 0; i < n; ++i) {
    c.Get(GS_VAR("_paddle")).At(i).Set(GS_VAR("x"), c.Get(GS_VAR("x")) + c.Get(GS_VAR("_xDiff")).At(i));
  }
  if (c.Get(GS_VAR("_paddleState")) == gs::Value(1)) {
    c.Set(GS_VAR("_shooterTime"), c.Get(GS_VAR("_shooterTime")) - 1);
    if (c.Get(GS_VAR("_shooterTime")) <= 0) c.Set(GS_VAR("_paddleState"), gs::Value::Int64(0));
    if (c.Call(GS_FN("mouse_check_button_pressed"), 1).Truth()) {
      play::PlaySe(c, kSnd_shot);
      const gs::Value x = c.Get(GS_VAR("x")), y = c.Get(GS_VAR("y"));
      const gs::Value depth = c.Get(GS_VAR("depth")) + play::kShotDepthOffset;
      c.CreateDepth(x - play::kShotOffset, y, depth, kObj_o_shot);
      c.CreateDepth(x + play::kShotOffset, y, depth, kObj_o_shot);
    }
  }
}

// The paddle's sprite, and in shooter mode the seconds left above it.
PLAY_EVENT(o_paddle, Draw_0) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  c.Call(GS_FN("draw_sprite"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")));
  if (c.Get(GS_VAR("_paddleState")) == gs::Value(1)) {
    const gs::Value text = c.Call(GS_FN("string"), c.Get(GS_VAR("_shooterTime")) / 60);
    play::CallGlobal(c, GS_VAR("draw_text_with_border"), kFnt_timer, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")) - 20, text,
                     0xFFFFFF, 1, 1, 0, 1, 1, 2);
  }
}

// ---------------------------------------------------------------------------
// o_paddle methods

PLAY_METHOD(o_paddle, disable_shoot) {
  c.Set(GS_VAR("_paddleState"), gs::Value::Int64(0));
  c.Set(GS_VAR("_shooterTime"), 0);
  return gs::Value();
}

// Shooter mode is additive: each call adds 180 frames to what is left.
PLAY_METHOD(o_paddle, enable_shoot) {
  c.Set(GS_VAR("_paddleState"), gs::Value::Int64(1));
  if (c.Call(GS_FN("is_undefined"), c.Get(GS_VAR("_shooterTime"))).Truth()) c.Set(GS_VAR("_shooterTime"), 0);
  c.Set(GS_VAR("_shooterTime"), c.Get(GS_VAR("_shooterTime")) + play::kShooterFrames);
  return gs::Value();
}

// Enables the parts that exist now.
PLAY_METHOD(o_paddle, enable_paddle) {
  const int32_t n = c.Call(GS_FN("array_length"), c.Get(GS_VAR("_paddle"))).Int();
  for (int32_t i = 0; i < n; ++i) c.Get(GS_VAR("_paddle")).At(i).CallMethod(c, GS_VAR("enable"));
  return gs::Value();
}

PLAY_METHOD(o_paddle, get_paddle_state) {
  return c.Get(GS_VAR("_paddleState"));
}

// One size up; at the top no sound, but the parts are made anew all the same.
PLAY_METHOD(o_paddle, to_long) {
  c.Set(GS_VAR("_currentSize"), c.Get(GS_VAR("_currentSize")) + 1);
  if (c.Get(GS_VAR("_currentSize")) > play::kSizeLong) {
    c.Set(GS_VAR("_currentSize"), play::kSizeLong);
  } else {
    play::PlaySe(c, kSnd_paddle_grow);
  }
  c.CallMethod(GS_VAR("_update_size"));
  return gs::Value();
}

PLAY_METHOD(o_paddle, to_short) {
  c.Set(GS_VAR("_currentSize"), c.Get(GS_VAR("_currentSize")) - 1);
  if (c.Get(GS_VAR("_currentSize")) < play::kSizeShort) {
    c.Set(GS_VAR("_currentSize"), play::kSizeShort);
  } else {
    play::PlaySe(c, kSnd_paddle_shrink);
  }
  c.CallMethod(GS_VAR("_update_size"));
  return gs::Value();
}

PLAY_METHOD(o_paddle, set_default_size) {
  c.Set(GS_VAR("_currentSize"), play::kSizeNormal);
  c.CallMethod(GS_VAR("_update_size"));
  return gs::Value();
}

PLAY_METHOD(o_paddle, get_paddle_width) {
  return c.Get(GS_VAR("_paddleWidth"));
}

PLAY_METHOD(o_paddle, get_paddle_height) {
  return c.Get(GS_VAR("_paddleHeight"));
}

PLAY_METHOD(o_paddle, get_paddle_size) {
  return c.Get(GS_VAR("_currentSize"));
}

// Rebuilds the parts for `_currentSize`; any other value leaves the old ones.
PLAY_METHOD(o_paddle, _update_size) {
  const gs::Value size = c.Get(GS_VAR("_currentSize"));
  if (size == gs::Value(play::kSizeShort)) {
    c.CallMethod(GS_VAR("_setup_short_paddle"));
  } else if (size == gs::Value(play::kSizeNormal)) {
    c.CallMethod(GS_VAR("_setup_nomral_paddle"));
  } else if (size == gs::Value(play::kSizeLong)) {
    c.CallMethod(GS_VAR("_setup_long_paddle"));
  }
  return gs::Value();
}

PLAY_METHOD(o_paddle, _setup_short_paddle) {
  SetupParts(c, play::kSizeShort);
  return gs::Value();
}

PLAY_METHOD(o_paddle, _setup_nomral_paddle) {
  SetupParts(c, play::kSizeNormal);
  return gs::Value();
}

PLAY_METHOD(o_paddle, _setup_long_paddle) {
  SetupParts(c, play::kSizeLong);
  return gs::Value();
}

// The parts' offsets from the paddle's x, from their widths read now: the
// middle part at 0, the others side by side outwards; then the paddle's
// width (the parts' widths summed) and height (part 0's). Nothing rounded.
PLAY_METHOD(o_paddle, _setup_paddle_correct_position) {
  const gs::Value parts = c.Get(GS_VAR("_paddle"));
  gs::Value w[play::kPaddlePartCount];
  for (int32_t i = 0; i < play::kPaddlePartCount; ++i) w[i] = parts.At(i).Get(GS_VAR("sprite_width"));
  const gs::Value m = w[4] / 2;
  const gs::Value offsets[play::kPaddlePartCount] = {
      m - (w[0] + w[1] + w[2] + w[3]),
      m - (w[1] + w[2] + w[3]),
      m - (w[2] + w[3]),
      m - w[3],
      0,
      w[5] - m,
      (w[5] + w[6]) - m,
      (w[5] + w[6] + w[7]) - m,
      (w[5] + w[6] + w[7] + w[8]) - m,
  };
  for (int32_t i = 0; i < play::kPaddlePartCount; ++i) c.SetAt(GS_VAR("_xDiff"), i, offsets[i]);
  c.Set(GS_VAR("_paddleWidth"), 0);
  const int32_t n = c.Call(GS_FN("array_length"), c.Get(GS_VAR("_paddle"))).Int();
  for (int32_t i = 0; i < n; ++i) {
    c.Set(GS_VAR("_paddleWidth"),
          c.Get(GS_VAR("_paddleWidth")) + c.Get(GS_VAR("_paddle")).At(i).Get(GS_VAR("sprite_width")));
  }
  c.Set(GS_VAR("_paddleHeight"), c.Get(GS_VAR("_paddle")).At(0).Get(GS_VAR("sprite_height")));
  return gs::Value();
}

PLAY_METHOD(o_paddle, _destroy_each_paddle_parts) {
  const int32_t n = c.Call(GS_FN("array_length"), c.Get(GS_VAR("_paddle"))).Int();
  for (int32_t i = 0; i < n; ++i) c.Destroy(c.Get(GS_VAR("_paddle")).At(i));
  c.Set(GS_VAR("_paddle"), c.Array({}));
  c.Set(GS_VAR("_xDiff"), c.Array({}));
  c.Set(GS_VAR("_paddleWidth"), 0);
  c.Set(GS_VAR("_paddleHeight"), 0);
  return gs::Value();
}

// ---------------------------------------------------------------------------
// o_paddle_parts

PLAY_EVENT(o_paddle_parts, Create_0) {
  c.Inherited();
  c.Set(GS_VAR("_deg"), gs::Value());
  PLAY_PADDLE_PARTS_METHODS(PLAY_BIND)
  c.Set(GS_VAR("_deg"), 0);
}

PLAY_EVENT(o_paddle_parts, Draw_0) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  c.Call(GS_FN("draw_sprite"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")));
}

// initialize(angle, sprite)
PLAY_METHOD(o_paddle_parts, initialize) {
  c.CallMethod(GS_VAR("_set_bounce_angle"), a[0]);
  c.CallMethod(GS_VAR("_set_sprite"), a[1]);
  return gs::Value();
}

PLAY_METHOD(o_paddle_parts, _set_bounce_angle) {
  c.Set(GS_VAR("_deg"), a[0]);
  return gs::Value();
}

PLAY_METHOD(o_paddle_parts, _set_sprite) {
  c.Set(GS_VAR("sprite_index"), a[0]);
  return gs::Value();
}

PLAY_METHOD(o_paddle_parts, get_bounce_angle) {
  return c.Get(GS_VAR("_deg"));
}
