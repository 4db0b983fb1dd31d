// o_shot, the projectile of the paddle's shooter mode: it climbs one pixel at
// a time, so it cannot pass a block cell between two Steps; the first block
// cell it touches goes to the stage object's damage_block_at_shot (which
// takes the cell's row neighbours too), and the shot ends. A shot more than
// its own height above the room's top edge ends as well.
#include "GameResources.h"
#include "library/GameScript.h"
#include "stage/Stage_Functions.h"

using gs::Value;

GS_EVENT(csl_Object_o_shot_Create_0, "csl_Object_o_shot_Create_0") {
  c.Inherited();
  c.Set(GS_VAR("_speed"), 6);
  c.Bind(GS_VAR("shot_check_collision"), csl_Script_anon_o_shot_shot_check_collision);
}

// No enable check: nothing switches a shot's Step off. A shot the method has
// destroyed goes through the height test too; destroying it again does nothing.
GS_EVENT(csl_Object_o_shot_Step_0, "csl_Object_o_shot_Step_0") {
  c.CallMethod(GS_VAR("shot_check_collision"));
  if (c.Get(GS_VAR("y")) + c.Get(GS_VAR("sprite_height")) < Value(0)) c.Destroy(c.Get(GS_VAR("id")));
}

// shot_check_collision: round(_speed) one-pixel moves up, each after a
// bounding-box point test at the rounded position; on a hit the stage object
// gets the cell with the shot's position after that pixel's move (one pixel
// above the tested point), and the shot is destroyed.
GS_SCRIPT(csl_Script_anon_o_shot_shot_check_collision, "csl_Script_anon@191@csl_Object_o_shot_Create_0") {
  const int32_t steps = c.Call(GS_FN("round"), c.Get(GS_VAR("_speed"))).Int();  // repeat (round(_speed))
  for (int32_t k = 0; k < steps; ++k) {
    const Value testX = c.Call(GS_FN("round"), c.Get(GS_VAR("x")));
    const Value testY = c.Call(GS_FN("round"), c.Get(GS_VAR("y")));
    const Value hit = c.Call(GS_FN("collision_point"), testX, testY, kObj_o_mask_block, false, true);
    c.Set(GS_VAR("y"), c.Get(GS_VAR("y")) - 1);
    if (hit == Value(-4)) continue;
    const Value col = hit.Get(GS_VAR("xIndex"));
    const Value row = hit.Get(GS_VAR("yIndex"));
    const Value stage = c.Call(GS_FN("instance_find"), kObj_o_stage_data, 0);
    stage.CallMethod(c, GS_VAR("damage_block_at_shot"), col, row, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")));
    c.Destroy(c.Get(GS_VAR("id")));
    break;
  }
  return Value();
}
