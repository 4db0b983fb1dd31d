// ui_game_info: the heroine's info panel behind the HUD labels. It has no
// Draw event, so the engine's default drawing shows its sprite from
// creation on; its Step only runs the picture's fade-out.
#include "ingame/InGame_Script.h"

namespace ingame_info {
namespace {

#define INGAME_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_game_info_Create_0"
constexpr char kCreate[] = "csl_Object_ui_game_info_Create_0";
constexpr char kStep[] = "csl_Object_ui_game_info_Step_0";
#define INFO_METHODS(X) X(SetInfoSprite, 74, "set_info_sprite")
INFO_METHODS(INGAME_NAME_CONSTANT)
#undef INGAME_ANON

// The panel always goes to the room's corner, whatever its creation position.
GS_SCRIPT(SetInfoSprite, SetInfoSprite_Name) {
  c.Set(GS_VAR("sprite_index"), a[0]);
  c.Set(GS_VAR("x"), 0);
  c.Set(GS_VAR("y"), 0);
  return gs::Value();
}

GS_EVENT(Create, kCreate) {
  c.Inherited();
  c.CallMethod(GS_VAR("setup_fadeout"), 16, 16);
  INFO_METHODS(INGAME_BIND)
}

GS_EVENT(Step, kStep) { c.CallMethod(GS_VAR("_fadeout_update")); }

}  // namespace
}  // namespace ingame_info

GameCodeList InGame_InfoCode() {
  using namespace ingame_info;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             INFO_METHODS(INGAME_CODE_ENTRY)};
  return GameCode_List(kEntries);
}
