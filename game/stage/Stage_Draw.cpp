// The Draw event of o_stage_data: the cloth picture, the reveal mask written
// into the destination alpha from the circle lists, and the base picture
// drawn through it (base * a + frame * (1 - a), a the destination alpha).
//
// The circles are drawn with blending off, so the circle drawn last decides a
// pixel's alpha: overlapping damage circles do not deepen, and the reveal
// circles (drawn after them) always win. The draw alpha is held as a byte, so
// a damage circle's 0.33 lets 84/255 of the base picture through.
//
// After destroy_block_all (`_isDrawMask` false) the mask is not rewritten:
// the cloth, just drawn with normal blending, leaves alpha 1 wherever it is
// opaque, so the base picture shows there whole.
#include "library/GameScript.h"
#include "library/Library.h"
#include "stage/Stage_Functions.h"

using gs::Value;

GS_EVENT(csl_Object_o_stage_data_Draw_0, "csl_Object_o_stage_data_Draw_0") {
  if (c.Call(GS_FN("is_undefined"), c.Get(GS_VAR("_clothImage"))).Truth()) return;
  c.Call(GS_FN("draw_sprite"), c.Get(GS_VAR("_clothImage")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")));
  if (c.Get(GS_VAR("_isDrawMask")).Truth()) {
    c.Run(csl_Script_rmask_write, true);
    const Value damageCount = c.Call(GS_FN("array_length"), c.Get(GS_VAR("_xDamageMask")));
    for (Value i = 0; i < damageCount; ++i) {
      c.Call(GS_FN("draw_set_alpha"), c.Get(GS_VAR("_alphaDamageMask")).At(i));
      c.Call(GS_FN("draw_circle"), c.Get(GS_VAR("_xDamageMask")).At(i), c.Get(GS_VAR("_yDamageMask")).At(i),
             c.Get(GS_VAR("_radiusDamageMask")).At(i), false);
    }
    c.Call(GS_FN("draw_set_alpha"), 1);
    const Value revealCount = c.Call(GS_FN("array_length"), c.Get(GS_VAR("_xMask")));
    for (Value i = 0; i < revealCount; ++i) {
      c.Call(GS_FN("draw_circle"), c.Get(GS_VAR("_xMask")).At(i), c.Get(GS_VAR("_yMask")).At(i),
             c.Get(GS_VAR("_radiusMask")).At(i), false);
    }
    c.Run(csl_Script_rmask_write, false);
  }
  c.Run(csl_Script_rmask_enable, true);
  c.Call(GS_FN("draw_sprite"), c.Get(GS_VAR("_baseImage")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")));
  c.Run(csl_Script_rmask_enable, false);
}
