// o_item: a power-up falling from above the play field. It picks one of five
// kinds at random, falls at its kind's speed, and when its box overlaps the
// paddle's it applies its effect to the paddle or the balls and goes. An
// item the paddle misses falls on until the controller clears the items.
#include "play/Play_Scripts.h"
#include "play/Play_Tables.h"

namespace {

// The kind's sprite and fall speed.
void TakeKind(const gs::Ctx& c, int32_t kind) {
  c.Set(GS_VAR("_image"), play::kItemKinds[kind].sprite);
  c.Set(GS_VAR("_speed"), play::kItemKinds[kind].speed);
}

}  // namespace

PLAY_EVENT(o_item, Create_0) {
  c.Inherited();
  c.Set(GS_VAR("_speed"), 6);
  c.Set(GS_VAR("_image"), gs::Value());
  c.Set(GS_VAR("_itemIndex"), gs::Value());
  PLAY_ITEM_METHODS(PLAY_BIND)
  c.CallMethod(GS_VAR("enable"));
}

PLAY_EVENT(o_item, Step_0) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.Set(GS_VAR("y"), c.Get(GS_VAR("y")) + c.Get(GS_VAR("_speed")));
  if (c.CallMethod(GS_VAR("_is_paddle_hit")).Truth()) c.CallMethod(GS_VAR("_set_item"));
}

// Drawn whenever it holds a kind's sprite, paused or not.
PLAY_EVENT(o_item, Draw_0) {
  if (c.Call(GS_FN("is_undefined"), c.Get(GS_VAR("_image"))).Truth()) return;
  c.Call(GS_FN("draw_sprite"), c.Get(GS_VAR("_image")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")));
}

// make_item(kind): another value keeps the sprite and speed it had.
PLAY_METHOD(o_item, make_item) {
  c.Set(GS_VAR("_itemIndex"), a[0]);
  for (int32_t kind = 0; kind < play::kItemKindCount; ++kind) {
    if (a[0] == gs::Value(kind)) {
      TakeKind(c, kind);
      break;
    }
  }
  return gs::Value();
}

// A draw from 1 to 100 in five equal bands.
PLAY_METHOD(o_item, make_random_item) {
  const gs::Value r = c.Call(GS_FN("irandom_range"), 1, 100);
  for (int32_t kind = 0; kind < play::kItemKindCount; ++kind) {
    if (r >= gs::Value(play::kItemKinds[kind].low) && r <= gs::Value(play::kItemKinds[kind].high)) {
      c.Set(GS_VAR("_itemIndex"), gs::Value::Int64(kind));
      TakeKind(c, kind);
      break;
    }
  }
  return gs::Value();
}

// The item's box (top-left at its position, the kind's sprite's size)
// against the paddle's (centred on it); boxes that only touch do not meet.
PLAY_METHOD(o_item, _is_paddle_hit) {
  const gs::Value image = c.Get(GS_VAR("_image"));
  const gs::Value x1 = c.Get(GS_VAR("x")), y1 = c.Get(GS_VAR("y"));
  const gs::Value x2 = x1 + c.Call(GS_FN("sprite_get_width"), image);
  const gs::Value y2 = y1 + c.Call(GS_FN("sprite_get_height"), image);
  const gs::Value paddle = c.CallMethod(GS_VAR("__get_paddle_instance"));
  const gs::Value width = paddle.CallMethod(c, GS_VAR("get_paddle_width"));
  const gs::Value height = paddle.CallMethod(c, GS_VAR("get_paddle_height"));
  const gs::Value px1 = paddle.Get(GS_VAR("x")) - width / 2;
  const gs::Value px2 = px1 + width;
  const gs::Value py1 = paddle.Get(GS_VAR("y")) - height / 2;
  const gs::Value py2 = py1 + height;
  return x1 < px2 && px1 < x2 && y1 < py2 && py1 < y2;
}

// The kind's effect (none for a kind outside 0 to 4), then the item goes.
PLAY_METHOD(o_item, _set_item) {
  const gs::Value kind = c.Get(GS_VAR("_itemIndex"));
  if (kind == gs::Value(play::kItemShot)) {
    c.CallMethod(GS_VAR("set_shot"));
  } else if (kind == gs::Value(play::kItemFireworks)) {
    c.CallMethod(GS_VAR("set_fireworks"));
  } else if (kind == gs::Value(play::kItemDivision)) {
    c.CallMethod(GS_VAR("set_divball"));
  } else if (kind == gs::Value(play::kItemLong)) {
    c.CallMethod(GS_VAR("set_long"));
  } else if (kind == gs::Value(play::kItemShort)) {
    c.CallMethod(GS_VAR("set_short"));
  }
  c.Destroy(c.Get(GS_VAR("id")));
  return gs::Value();
}

PLAY_METHOD(o_item, __get_paddle_instance) { return play::FindFirst(c, kObj_o_paddle); }

PLAY_METHOD(o_item, set_shot) {
  play::PlaySe(c, kSnd_item_shot);
  c.CallMethod(GS_VAR("__get_paddle_instance")).CallMethod(c, GS_VAR("enable_shoot"));
  return gs::Value();
}

// A fireworks ball 10 pixels above the paddle, whatever else is in play.
PLAY_METHOD(o_item, set_fireworks) {
  const gs::Value paddle = play::FindFirst(c, kObj_o_paddle);
  const gs::Value ball =
      c.CreateDepth(paddle.Get(GS_VAR("x")), paddle.Get(GS_VAR("y")) - 10, -6000, kObj_o_ball);
  ball.CallMethod(c, GS_VAR("set_fireworks"));
  return gs::Value();
}

// The division once for each ball counted before it began; the loop stops
// early only when more than 32 balls are in play.
PLAY_METHOD(o_item, set_divball) {
  play::PlaySe(c, kSnd_divball);
  const gs::Value n = c.Call(GS_FN("instance_number"), kObj_o_ball);
  if (n == gs::Value(0)) return gs::Value();
  for (gs::Value i = 0; i < n; ++i) {
    c.Call(GS_FN("instance_find"), kObj_o_ball, i).CallMethod(c, GS_VAR("execute_division_ball"));
    if (c.Call(GS_FN("instance_number"), kObj_o_ball) > gs::Value(play::kBallLimit)) break;
  }
  return gs::Value();
}

PLAY_METHOD(o_item, set_long) {
  c.CallMethod(GS_VAR("__get_paddle_instance")).CallMethod(c, GS_VAR("to_long"));
  return gs::Value();
}

PLAY_METHOD(o_item, set_short) {
  c.CallMethod(GS_VAR("__get_paddle_instance")).CallMethod(c, GS_VAR("to_short"));
  return gs::Value();
}
