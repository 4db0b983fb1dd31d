// ui_game_bg and ui_game_desc: the game room's still pictures. The
// background is drawn always (it has no enable switch); a hint panel is a
// base entity the controller shows, hides and gives another picture.
#include "ingame/InGame_Script.h"

namespace ingame_backdrop {
namespace {

// ui_game_bg ----------------------------------------------------------------

#define INGAME_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_game_bg_Create_0"
constexpr char kBgCreate[] = "csl_Object_ui_game_bg_Create_0";
constexpr char kBgDraw[] = "csl_Object_ui_game_bg_Draw_0";
#define BG_METHODS(X) X(SetBgSprite, 36, "set_bg_sprite")
BG_METHODS(INGAME_NAME_CONSTANT)
#undef INGAME_ANON

GS_SCRIPT(SetBgSprite, SetBgSprite_Name) {
  c.Set(GS_VAR("sprite_index"), a[0]);
  c.Set(GS_VAR("x"), 0);
  c.Set(GS_VAR("y"), 0);
  return gs::Value();
}

GS_EVENT(BgCreate, kBgCreate) { BG_METHODS(INGAME_BIND) }

GS_EVENT(BgDraw, kBgDraw) {
  c.Call(GS_FN("draw_sprite"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")));
}

// ui_game_desc --------------------------------------------------------------

#define INGAME_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_game_desc_Create_0"
constexpr char kDescCreate[] = "csl_Object_ui_game_desc_Create_0";
constexpr char kDescDraw[] = "csl_Object_ui_game_desc_Draw_0";
#define DESC_METHODS(X) X(SetDescSprite, 58, "set_desc_sprite")
DESC_METHODS(INGAME_NAME_CONSTANT)
#undef INGAME_ANON

GS_SCRIPT(SetDescSprite, SetDescSprite_Name) {
  c.Set(GS_VAR("sprite_index"), a[0]);
  return gs::Value();
}

// The parent leaves the panel disabled; a panel shows from its creation on.
GS_EVENT(DescCreate, kDescCreate) {
  c.Inherited();
  DESC_METHODS(INGAME_BIND)
  c.CallMethod(GS_VAR("enable"));
}

GS_EVENT(DescDraw, kDescDraw) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  c.Call(GS_FN("draw_sprite"), c.Get(GS_VAR("sprite_index")), 0, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")));
}

}  // namespace
}  // namespace ingame_backdrop

GameCodeList InGame_BackdropCode() {
  using namespace ingame_backdrop;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kBgCreate, BgCreate),
                                             NativeCode_Event(kBgDraw, BgDraw),
                                             BG_METHODS(INGAME_CODE_ENTRY)
                                             NativeCode_Event(kDescCreate, DescCreate),
                                             NativeCode_Event(kDescDraw, DescDraw),
                                             DESC_METHODS(INGAME_CODE_ENTRY)};
  return GameCode_List(kEntries);
}
