// The next-stage dialog's area buttons: btn_game_next_stageselect, a push
// button that fades over 16 steps, turns white under the pointer (light grey
// otherwise) and can draw the cleared mark; and its four areas. The first
// areas' buttons (ren1: area 0, kotone1: area 2) show the mark when both
// stages of their area are cleared; the second areas' (ren2: 1, kotone2: 3)
// are dark grey and do not react to the pointer in their look.
#include "GameResources.h"
#include "dialogs/Dialogs.h"
#include "ui/UI_Kit.h"

namespace dialogs_area_button {
namespace {

constexpr int32_t kWhite = 16777215;
constexpr int32_t kLightGrey = 12632256;
constexpr int32_t kDarkGrey = 4210752;

constexpr char kBaseCreate[] = "csl_Object_btn_game_next_stageselect_Create_0";
constexpr char kBaseStep[] = "csl_Object_btn_game_next_stageselect_Step_0";
constexpr char kBaseDraw[] = "csl_Object_btn_game_next_stageselect_Draw_0";
constexpr char kRen1Create[] = "csl_Object_btn_game_next_ren1_Create_0";
constexpr char kRen2Create[] = "csl_Object_btn_game_next_ren2_Create_0";
constexpr char kRen2Step[] = "csl_Object_btn_game_next_ren2_Step_0";
constexpr char kRen2Draw[] = "csl_Object_btn_game_next_ren2_Draw_0";
constexpr char kKotone1Create[] = "csl_Object_btn_game_next_kotone1_Create_0";
constexpr char kKotone2Create[] = "csl_Object_btn_game_next_kotone2_Create_0";
constexpr char kKotone2Step[] = "csl_Object_btn_game_next_kotone2_Step_0";

GS_EVENT(BaseCreate, kBaseCreate) {
  c.Inherited();
  c.Set(GS_VAR("_color"), kWhite);
  c.Set(GS_VAR("_isCleared"), false);
  c.Set(GS_VAR("_areaIndex"), gs::Value());
  c.CallMethod(GS_VAR("setup_fadein"), 16, 8);
  c.CallMethod(GS_VAR("setup_fadeout"), 16, 8);
  c.CallMethod(GS_VAR("disable"));
}

// The hover colour is chosen here, not in Draw: a disabled button keeps its
// colour.
GS_EVENT(BaseStep, kBaseStep) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.Set(GS_VAR("_color"), c.CallMethod(GS_VAR("is_hover")).Truth() ? kWhite : kLightGrey);
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}

void DrawTinted(const gs::Ctx& c) {
  c.Call(GS_FN("draw_sprite_ext"), c.Get(GS_VAR("sprite_index")), c.Get(GS_VAR("_animationIndex")),
         c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("image_xscale")), c.Get(GS_VAR("image_yscale")),
         c.Get(GS_VAR("image_angle")), c.Get(GS_VAR("_color")), c.Get(GS_VAR("image_alpha")));
}

// The tinted button, then the cleared mark (untinted, at the button's alpha)
// centred on it and 3 pixels above its bottom edge for the mark's origin.
GS_EVENT(BaseDraw, kBaseDraw) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  DrawTinted(c);
  if (!c.Get(GS_VAR("_isCleared")).Truth()) return;
  const gs::Value h = c.Call(GS_FN("sprite_get_height"), kSpr_stage_cleared_mark);
  const gs::Value margin(3);
  const gs::Value markX = c.Get(GS_VAR("x")) + c.Get(GS_VAR("sprite_width")) / 2;
  const gs::Value markY = c.Get(GS_VAR("y")) + c.Get(GS_VAR("sprite_height")) - h - margin;
  c.Call(GS_FN("draw_set_alpha"), c.Get(GS_VAR("image_alpha")));
  c.Call(GS_FN("draw_sprite"), kSpr_stage_cleared_mark, 0, markX, markY);
  c.Call(GS_FN("draw_set_alpha"), 1);
}

void FirstAreaCreate(const gs::Ctx& c, int32_t area) {
  c.Inherited();
  c.Set(GS_VAR("_areaIndex"), area);
  c.Set(GS_VAR("_isCleared"),
        c.Global(GS_VAR("System")).CallMethod(c, GS_VAR("get_clear_state"), c.Get(GS_VAR("_areaIndex"))));
}
void SecondAreaCreate(const gs::Ctx& c, int32_t area) {
  c.Inherited();
  c.Set(GS_VAR("_areaIndex"), area);
  c.Set(GS_VAR("_color"), kDarkGrey);
}
// Only the fades: the colour stays dark grey.
void FadesOnlyStep(const gs::Ctx& c) {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}

GS_EVENT(Ren1Create, kRen1Create) { FirstAreaCreate(c, 0); }
GS_EVENT(Kotone1Create, kKotone1Create) { FirstAreaCreate(c, 2); }
GS_EVENT(Ren2Create, kRen2Create) { SecondAreaCreate(c, 1); }
GS_EVENT(Kotone2Create, kKotone2Create) { SecondAreaCreate(c, 3); }
GS_EVENT(Ren2Step, kRen2Step) { FadesOnlyStep(c); }
GS_EVENT(Kotone2Step, kKotone2Step) { FadesOnlyStep(c); }
GS_EVENT(Ren2Draw, kRen2Draw) {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) DrawTinted(c);
}

}  // namespace
}  // namespace dialogs_area_button

GameCodeList Dialogs_AreaButtonCode() {
  using namespace dialogs_area_button;
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Event(kBaseCreate, BaseCreate),   NativeCode_Event(kBaseStep, BaseStep),
      NativeCode_Event(kBaseDraw, BaseDraw),       NativeCode_Event(kRen1Create, Ren1Create),
      NativeCode_Event(kRen2Create, Ren2Create),   NativeCode_Event(kRen2Step, Ren2Step),
      NativeCode_Event(kRen2Draw, Ren2Draw),       NativeCode_Event(kKotone1Create, Kotone1Create),
      NativeCode_Event(kKotone2Create, Kotone2Create), NativeCode_Event(kKotone2Step, Kotone2Step),
  };
  return GameCode_List(kEntries);
}
