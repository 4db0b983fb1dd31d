// ui_game_label: a HUD number or text drawn centred with a border, in the
// heroine's colour. The controller writes `context` directly.
#include "ingame/InGame_Script.h"
#include "GameResources.h"
#include "library/Library.h"

namespace ingame_label {
namespace {

// The offset is turned into text, so 212 gives
// csl_Script_anon@212@csl_Object_ui_game_label_Create_0. The macro must exist when the name
// constants expand below.
#define INGAME_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_ui_game_label_Create_0"
constexpr char kCreate[] = "csl_Object_ui_game_label_Create_0";
constexpr char kStep[] = "csl_Object_ui_game_label_Step_0";
constexpr char kDrawEvent[] = "csl_Object_ui_game_label_Draw_0";
// Expanded three times, for the name constants, the binding in Create and the code table, so a
// method added here reaches all three.
#define LABEL_METHODS(X)                  \
  X(SetRenColor, 212, "set_ren_color")    \
  X(SetKotoneColor, 300, "set_kotone_color")
LABEL_METHODS(INGAME_NAME_CONSTANT)
#undef INGAME_ANON

GS_SCRIPT(SetRenColor, SetRenColor_Name) {
  c.Set(GS_VAR("color"), c.Call(GS_FN("make_colour_rgb"), 224, 123, 139));
  return gs::Value();
}
GS_SCRIPT(SetKotoneColor, SetKotoneColor_Name) {
  c.Set(GS_VAR("color"), c.Call(GS_FN("make_colour_rgb"), 32, 117, 152));
  return gs::Value();
}

GS_EVENT(Create, kCreate) {
  // Runs first, so the values set below win over any the parent event gives.
  c.Inherited();
  c.Set(GS_VAR("context"), "");
  // White (0xFFFFFF) until one of the two colour methods replaces it; neither touches borderColor.
  c.Set(GS_VAR("color"), 16777215);
  c.Set(GS_VAR("borderColor"), c.Call(GS_FN("make_colour_rgb"), 242, 242, 242));
  LABEL_METHODS(INGAME_BIND)
  c.CallMethod(GS_VAR("setup_fadeout"), 1, 8, 16);
}

GS_EVENT(Step, kStep) { c.CallMethod(GS_VAR("_fadeout_update")); }

GS_EVENT(DrawEvent, kDrawEvent) {
  if (!c.CallMethod(GS_VAR("is_draw")).Truth()) return;
  // One alpha serves both text and border, so they fade together.
  const gs::Value alpha = c.Get(GS_VAR("_alpha"));
  c.Run(csl_Script_draw_text_with_border, kFnt_hud, c.Get(GS_VAR("x")), c.Get(GS_VAR("y")), c.Get(GS_VAR("context")),
        c.Get(GS_VAR("color")), alpha, 3, c.Get(GS_VAR("borderColor")), alpha, 1, 1);
}

}  // namespace
}  // namespace ingame_label

GameCodeList InGame_LabelCode() {
  using namespace ingame_label;
  // INGAME_CODE_ENTRY ends each entry with its own comma, so none follows the macro here.
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), NativeCode_Event(kStep, Step),
                                             NativeCode_Event(kDrawEvent, DrawEvent), LABEL_METHODS(INGAME_CODE_ENTRY)};
  return GameCode_List(kEntries);
}
