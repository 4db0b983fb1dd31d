// o_mask_block: one block of the cloth over the stage's picture. It keeps its
// cell and hit points, tells a ball from which side it was struck and marks
// itself destroyed; the stage object creates, damages and removes it. It
// stands alone (no entity base): its Draw event runs every frame and shows
// the block only in the collision debug view.
#include "play/Play_Scripts.h"

PLAY_EVENT(o_mask_block, Create_0) {
  c.Set(GS_VAR("isDestroy"), false);
  c.Set(GS_VAR("xIndex"), -1);
  c.Set(GS_VAR("yIndex"), -1);
  c.Set(GS_VAR("hp"), 1);
  c.Set(GS_VAR("isDamaged"), false);
  PLAY_MASK_BLOCK_METHODS(PLAY_BIND)
}

// is_bounce_vertical(px, py): true below the block or above-left of it,
// false right of it or left, undefined on or inside its box. The tests run
// in this order, so a point beside a corner takes the first that holds.
PLAY_METHOD(o_mask_block, is_bounce_vertical) {
  const gs::Value px = a[0], py = a[1];
  const gs::Value x = c.Get(GS_VAR("x")), y = c.Get(GS_VAR("y"));
  if (y + c.Get(GS_VAR("sprite_height")) < py) return true;
  if (x + c.Get(GS_VAR("sprite_width")) < px) return false;
  if (y > py) return true;
  if (x > px) return false;
  return gs::Value();
}

// damage(): a ball's hit takes one point, at most once between two of the
// stage's recounts.
PLAY_METHOD(o_mask_block, damage) {
  if (c.Get(GS_VAR("isDamaged")).Truth()) return gs::Value();
  c.Set(GS_VAR("isDamaged"), true);
  c.Set(GS_VAR("hp"), c.Get(GS_VAR("hp")) - 1);
  if (c.Get(GS_VAR("hp")) <= 0) c.Set(GS_VAR("isDestroy"), true);
  return gs::Value();
}

// damage_at_shot(): a shot takes three points whatever isDamaged holds.
PLAY_METHOD(o_mask_block, damage_at_shot) {
  c.Set(GS_VAR("hp"), c.Get(GS_VAR("hp")) - 3);
  if (c.Get(GS_VAR("hp")) <= 0) c.Set(GS_VAR("isDestroy"), true);
  return gs::Value();
}

PLAY_METHOD(o_mask_block, is_destroy) {
  return c.Get(GS_VAR("isDestroy"));
}

PLAY_METHOD(o_mask_block, destroy) {
  c.Destroy(c.Get(GS_VAR("id")));
  return gs::Value();
}

// set_hit_point(value): without an argument hp becomes undefined.
PLAY_METHOD(o_mask_block, set_hit_point) {
  c.Set(GS_VAR("hp"), a[0]);
  return gs::Value();
}

// The collision debug view: a faint black rectangle over the block while
// either debug flag is on.
PLAY_EVENT(o_mask_block, Draw_0) {
  if (!c.Global(GS_VAR("IsForceDrawCollision")).Truth() && !c.Global(GS_VAR("IsDrawCollision")).Truth()) return;
  play::CallGlobal(c, GS_VAR("draw_rectangle_simple"), c.Get(GS_VAR("x")), c.Get(GS_VAR("y")),
                   c.Get(GS_VAR("sprite_width")), c.Get(GS_VAR("sprite_height")), 0, 0.15, false);
}
