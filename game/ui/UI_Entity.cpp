// base_entity: the root of the game's widgets and play objects. Two switches,
// update and draw, both off at creation, the methods that set and read them,
// and two empty hooks. The object has a Create event only; derived objects
// test the switches in their own Step and Draw events.
#include "ui/UI_Script.h"

namespace ui_entity {
namespace {

#define UI_ANON(offset) "csl_Script_anon@" #offset "@csl_Object_base_entity_Create_0"

constexpr char kCreate[] = "csl_Object_base_entity_Create_0";

#define ENTITY_DRAW(X)                       \
  X(DisableDraw, 41, "disable_draw")         \
  X(EnableDraw, 96, "enable_draw")           \
  X(IsDraw, 150, "is_draw")
#define ENTITY_UPDATE(X)                     \
  X(DisableUpdate, 228, "disable_update")    \
  X(EnableUpdate, 287, "enable_update")      \
  X(IsUpdate, 345, "is_update")
#define ENTITY_REST(X)                       \
  X(Disable, 402, "disable")                 \
  X(Enable, 475, "enable")                   \
  X(Update, 545, "update")                   \
  X(Draw, 575, "draw")

ENTITY_DRAW(UI_NAME_CONSTANT)
ENTITY_UPDATE(UI_NAME_CONSTANT)
ENTITY_REST(UI_NAME_CONSTANT)

GS_SCRIPT(DisableDraw, DisableDraw_Name) {
  c.Set(GS_VAR("_isDraw"), false);
  return gs::Value();
}
GS_SCRIPT(EnableDraw, EnableDraw_Name) {
  c.Set(GS_VAR("_isDraw"), true);
  return gs::Value();
}
GS_SCRIPT(IsDraw, IsDraw_Name) { return c.Get(GS_VAR("_isDraw")); }

GS_SCRIPT(DisableUpdate, DisableUpdate_Name) {
  c.Set(GS_VAR("_isUpdate"), false);
  return gs::Value();
}
GS_SCRIPT(EnableUpdate, EnableUpdate_Name) {
  c.Set(GS_VAR("_isUpdate"), true);
  return gs::Value();
}
GS_SCRIPT(IsUpdate, IsUpdate_Name) { return c.Get(GS_VAR("_isUpdate")); }

// The composite switches call whatever the single switches hold now.
GS_SCRIPT(Disable, Disable_Name) {
  c.CallMethod(GS_VAR("disable_draw"));
  c.CallMethod(GS_VAR("disable_update"));
  return gs::Value();
}
GS_SCRIPT(Enable, Enable_Name) {
  c.CallMethod(GS_VAR("enable_draw"));
  c.CallMethod(GS_VAR("enable_update"));
  return gs::Value();
}

// The two hooks: empty.
GS_SCRIPT(Update, Update_Name) { return gs::Value(); }
GS_SCRIPT(Draw, Draw_Name) { return gs::Value(); }

GS_EVENT(Create, kCreate) {
  c.Set(GS_VAR("_isDraw"), false);
  ENTITY_DRAW(UI_BIND)
  c.Set(GS_VAR("_isUpdate"), false);
  ENTITY_UPDATE(UI_BIND)
  ENTITY_REST(UI_BIND)
}

}  // namespace
}  // namespace ui_entity

GameCodeList UI_EntityCode() {
  using namespace ui_entity;
  static const NativeCodeEntry kEntries[] = {NativeCode_Event(kCreate, Create), ENTITY_DRAW(UI_CODE_ENTRY)
                                                 ENTITY_UPDATE(UI_CODE_ENTRY) ENTITY_REST(UI_CODE_ENTRY)};
  return GameCode_List(kEntries);
}

#undef UI_ANON
