// The widget kit's test children and their handlers, written as the game's
// own derived objects are.
#include "game/UIFixture.h"

#include "library/GameScript.h"

namespace uitest {
namespace {

GS_EVENT(EntityCreate, "csl_Object_test_entity_Create_0") {
  c.Inherited();
  c.Set(GS_VAR("steps"), 0);
  // `steps` is at least 1 when it is compared, so -1 never matches and the entity keeps running
  // unless a test sets another value.
  c.Set(GS_VAR("disableAtStep"), -1);
  c.Set(GS_VAR("stepEnds"), 0);
}
// Counts its updated steps; at `disableAtStep` it disables itself and still
// runs to the end of the event (`stepEnds`).
GS_EVENT(EntityStep, "csl_Object_test_entity_Step_0") {
  // A step refused by is_update leaves both counters alone, so `steps` counts updated steps and
  // not frames.
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.Set(GS_VAR("steps"), c.Get(GS_VAR("steps")) + 1);
  // The count is raised before this comparison, so a `disableAtStep` of 3 disables the entity
  // during its third updated step, and `stepEnds` still reaches 3 in that same event.
  if (c.Get(GS_VAR("steps")) == c.Get(GS_VAR("disableAtStep"))) c.CallMethod(GS_VAR("disable"));
  c.Set(GS_VAR("stepEnds"), c.Get(GS_VAR("stepEnds")) + 1);
}

// Sets `_isDraw` itself without calling an inherited version; `overridden` is how a test can tell
// that this method ran.
GS_SCRIPT(OverrideEnableDraw, "csl_Script_anon@93@csl_Object_test_override_Create_0") {
  c.Set(GS_VAR("_isDraw"), true);
  c.Set(GS_VAR("overridden"), true);
  return gs::Value();
}
GS_EVENT(OverrideCreate, "csl_Object_test_override_Create_0") {
  c.Inherited();
  c.Set(GS_VAR("overridden"), false);
  // Bound after c.Inherited(), so this method stands whatever the parent's Create put under the
  // same name. Binding first would let the parent replace it.
  c.Bind(GS_VAR("enable_draw"), OverrideEnableDraw);
}

// Every update runs in each enabled step, in a fixed order of slides, fades, then scale, so a test
// can start one effect or several together without telling the child which.
GS_EVENT(PictureStep, "csl_Object_test_picture_Step_0") {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_slidein_update"));
  c.CallMethod(GS_VAR("_slideout_update"));
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
  c.CallMethod(GS_VAR("_scale_change_update"));
}
GS_EVENT(PictureDraw, "csl_Object_test_picture_Draw_0") {
  // Drawing asks is_draw, while Step asks is_update, so the two can be switched separately in a
  // test.
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

// The same order as the picture's Step, but without a scale update.
GS_EVENT(TextStep, "csl_Object_test_text_Step_0") {
  if (!c.CallMethod(GS_VAR("is_update")).Truth()) return;
  c.CallMethod(GS_VAR("_slidein_update"));
  c.CallMethod(GS_VAR("_slideout_update"));
  c.CallMethod(GS_VAR("_fadein_update"));
  c.CallMethod(GS_VAR("_fadeout_update"));
}
GS_EVENT(TextDraw, "csl_Object_test_text_Draw_0") {
  if (c.CallMethod(GS_VAR("is_draw")).Truth()) c.CallMethod(GS_VAR("draw"));
}

GS_EVENT(BarStep, "csl_Object_test_bar_Step_0") {
  if (c.CallMethod(GS_VAR("is_update")).Truth()) c.CallMethod(GS_VAR("_change_value"));
}

// Plays nothing: it counts the call, which UITest::Sounds reads back, and keeps only the first
// argument, so a later sound replaces the earlier one in `lastSound`.
GS_SCRIPT(SystemPlaySe, "csl_Script_anon@61@csl_Object_test_system_Create_0") {
  c.Set(GS_VAR("sounds"), c.Get(GS_VAR("sounds")) + 1);
  c.Set(GS_VAR("lastSound"), a[0]);
  return gs::Value();
}
// There is no c.Inherited() here because test_system is set up without a parent object.
GS_EVENT(SystemCreate, "csl_Object_test_system_Create_0") {
  c.Set(GS_VAR("sounds"), 0);
  c.Set(GS_VAR("lastSound"), gs::Value());
  c.Bind(GS_VAR("play_se"), SystemPlaySe);
}

}  // namespace

gameharness::GameSetup KitSetup(bool recordDraws) {
  gameharness::GameSetup setup;
  setup.recordDraws = recordDraws;
  // The order must match the TestObject enum, because UITest::Make looks a child up by its enum
  // value; an entry inserted in only one of the two shifts all those after it.
  setup.testObjects = {
      {"test_entity", kObj_base_entity, kButtonSprite},
      {"test_override", kObj_base_entity},
      {"test_picture", kObj_base_ui_image, kButtonSprite},
      {"test_text", kObj_base_ui_text},
      {"test_button", kObj_uc_button, kButtonSprite},
      {"test_check", kObj_uc_check_button, kButtonSprite},
      {"test_bar", kObj_uc_bar, kBarSprite},
      {"test_system"},
  };
  // Each name here repeats the one given in its GS_EVENT or GS_SCRIPT, and methods bound in a
  // Create need an entry as well as the events. The button and the check button have no handlers
  // of their own, so they are absent.
  setup.testCode = {
      NativeCode_Event("csl_Object_test_entity_Create_0", EntityCreate),
      NativeCode_Event("csl_Object_test_entity_Step_0", EntityStep),
      NativeCode_Event("csl_Object_test_override_Create_0", OverrideCreate),
      NativeCode_Script("csl_Script_anon@93@csl_Object_test_override_Create_0", OverrideEnableDraw),
      NativeCode_Event("csl_Object_test_picture_Step_0", PictureStep),
      NativeCode_Event("csl_Object_test_picture_Draw_0", PictureDraw),
      NativeCode_Event("csl_Object_test_text_Step_0", TextStep),
      NativeCode_Event("csl_Object_test_text_Draw_0", TextDraw),
      NativeCode_Event("csl_Object_test_bar_Step_0", BarStep),
      NativeCode_Event("csl_Object_test_system_Create_0", SystemCreate),
      NativeCode_Script("csl_Script_anon@61@csl_Object_test_system_Create_0", SystemPlaySe),
  };
  return setup;
}

}  // namespace uitest
