// gui_stageselect_chara: an area picture on the stage select, drawn tinted
// by `_color` (white under the pointer, grey otherwise) and, when its area
// is cleared completely, with the cleared mark above its bottom edge. It is
// drawn from its first frame on, whatever its switches say.
#include "GameResources.h"
#include "scenes/Scenes_Script.h"

namespace gui_stageselect_chara {
namespace {

constexpr char kCreate[] = "csl_Object_gui_stageselect_chara_Create_0";
constexpr char kStep[] = "csl_Object_gui_stageselect_chara_Step_0";
constexpr char kDraw[] = "csl_Object_gui_stageselect_chara_Draw_0";

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.Set(GS_VAR("_color"), 16777215);
  c.Set(GS_VAR("_isCleared"), false);
  c.Set(GS_VAR("_areaIndex"), gs::Value());
}

GS_EVENT(Step, kStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.Set(GS_VAR("_color"), c.CallMethod(GS_VAR("is_hover")).Truth() ? 16777215 : 12632256);
}

// The mark: its origin on the picture's vertical centre line, its own height
// plus 3 pixels above the picture's bottom (for a top-left origin).
GS_EVENT(Draw, kDraw) {
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), c.Get(GS_VAR("_animationIndex")),
         c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("image_xscale")), c.Get(GS_VAR("image_yscale")),
         c.Get(GS_VAR("image_angle")), c.Get(GS_VAR("_color")), c.Get(GS_VAR("image_alpha")));
  if (!c.Get(GS_VAR("_isCleared")).Truth()) return;
  const gs::Value h = c.Call(GS_FN("sprite_get_height"), kSpr_stage_cleared_mark);
  c.Call(GS_FN("draw_sprite"), kSpr_stage_cleared_mark, 0,
         c.Get(GS_VAR("x")) + c.Get(GS_VAR("sprite_width")) / gs::Value(2),
         c.Get(GS_VAR("y")) + c.Get(GS_VAR("sprite_height")) - h - gs::Value(3));
}

}  // namespace
}  // namespace gui_stageselect_chara

GameCodeList Scenes_StageSelectCharaCode() {
  using namespace gui_stageselect_chara;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDraw, Draw)};
  return GameCode_List(kEntries);
}
