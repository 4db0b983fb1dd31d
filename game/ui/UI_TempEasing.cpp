// Temporary minimal Easing (see UI_TempEasing.h).
#include "ui/UI_TempEasing.h"

#include "library/GameScript.h"

namespace ui_temp_easing {
namespace {

// Builds a table of eased values and walks a cursor along it. The constructor fills `_ease`, puts
// `_index` at 0 and binds the cursor methods, which share `_start`, `_last` and the end mark
// `_isLast`. The registrar has to run before anything creates an Easing by its global name.
#define UI_ANON(offset) "csl_Script_anon@" #offset "@Easing_TempEasing"

// The cursor's bounds, filled on first use.
void Init(const gs::Ctx& c) {
  // Filled once and then kept: a table of 4 entries gives bounds 0 and 3.
  if (c.Get(GS_VAR("_start")).IsUndefined()) c.Set(GS_VAR("_start"), 0);
  if (c.Get(GS_VAR("_last")).IsUndefined()) {
    c.Set(GS_VAR("_last"), c.Call(GS_FN("array_length"), c.Get(GS_VAR("_ease"))) - gs::Value(1));
  }
}

GS_SCRIPT(Next, UI_ANON(10)) {
  Init(c);
  if (c.Get(GS_VAR("_isLast")).Truth()) return gs::Value();
  c.Set(GS_VAR("_index"), c.Get(GS_VAR("_index")) + gs::Value(1));
  // The end mark is set by the step past the last entry, not by reaching it. With 3 entries the
  // cursor goes 1, 2, 2 and the third call sets the mark, so a curve takes as many steps as it has
  // entries.
  if (c.Get(GS_VAR("_index")) > c.Get(GS_VAR("_last"))) {
    c.Set(GS_VAR("_index"), c.Get(GS_VAR("_last")));
    c.Set(GS_VAR("_isLast"), true);
  }
  return gs::Value();
}
GS_SCRIPT(Prev, UI_ANON(20)) {
  Init(c);
  // The end mark is not cleared on the way back; reset does that.
  if (c.Get(GS_VAR("_index")) == gs::Value(0)) return gs::Value();
  c.Set(GS_VAR("_index"), c.Get(GS_VAR("_index")) - gs::Value(1));
  if (c.Get(GS_VAR("_index")) < c.Get(GS_VAR("_start"))) c.Set(GS_VAR("_index"), c.Get(GS_VAR("_start")));
  return gs::Value();
}
GS_SCRIPT(Reset, UI_ANON(30)) {
  Init(c);
  c.Set(GS_VAR("_index"), c.Get(GS_VAR("_start")));
  c.Set(GS_VAR("_isLast"), false);
  return gs::Value();
}
GS_SCRIPT(Last, UI_ANON(40)) {
  Init(c);
  if (c.Get(GS_VAR("_isLast")).Truth()) return gs::Value();
  c.Set(GS_VAR("_index"), c.Get(GS_VAR("_last")));
  c.Set(GS_VAR("_isLast"), true);
  return gs::Value();
}
GS_SCRIPT(IsLast, UI_ANON(50)) { return c.Get(GS_VAR("_isLast")); }
// Does not fill the bounds itself, so a cursor method such as prev has to run first.
GS_SCRIPT(IsFirst, UI_ANON(60)) { return gs::Value(c.Get(GS_VAR("_start")) == c.Get(GS_VAR("_index"))); }
GS_SCRIPT(GetValue, UI_ANON(70)) { return c.Get(GS_VAR("_ease")).At(c.Get(GS_VAR("_index"))); }
GS_SCRIPT(SetIndex, UI_ANON(80)) {
  Init(c);
  // Out-of-range indexes go through reset and last, which also update the end mark; an index in
  // range moves only the cursor.
  if (a[0] < gs::Value(0)) {
    c.CallMethod(GS_VAR("reset"));
  } else if (a[0] > c.Get(GS_VAR("_last"))) {
    c.CallMethod(GS_VAR("last"));
  } else {
    c.Set(GS_VAR("_index"), a[0]);
  }
  return gs::Value();
}

// new Easing(min, max, count, kind): count entries min + range * t * (2 - t),
// t = i / count, the last one max.
GS_SCRIPT(Easing, "csl_Script_Easing") {
  const gs::Value min = a[0], max = a[1];
  const int32_t count = a[2].Int();
  gs::Value table = c.Array({});
  for (int32_t i = 0; i < count; ++i) {
    const gs::Value t = gs::Value(i) / a[2];
    // From 0 to 100 with count 4, t is 0, 0.25, 0.5, 0.75 and the entries are 0, 43.75, 75, 93.75.
    table.SetAt(i, (max - min) * (t * (gs::Value(2) - t)) + min);
  }
  // t stops short of 1, so the last entry is overwritten to land exactly on max: 93.75 becomes
  // 100. A count of 1 leaves max alone, and a count of 0 leaves the table empty.
  if (count > 0) table.SetAt(count - 1, max);
  c.Set(GS_VAR("_ease"), table);
  c.Set(GS_VAR("_index"), 0);
  // Undefined bounds make the first cursor move measure this table.
  c.Set(GS_VAR("_start"), gs::Value());
  c.Set(GS_VAR("_last"), gs::Value());
  c.Set(GS_VAR("_isLast"), false);
  c.Bind(GS_VAR("next"), Next);
  c.Bind(GS_VAR("prev"), Prev);
  c.Bind(GS_VAR("reset"), Reset);
  c.Bind(GS_VAR("last"), Last);
  c.Bind(GS_VAR("is_last"), IsLast);
  c.Bind(GS_VAR("is_first"), IsFirst);
  c.Bind(GS_VAR("get_value"), GetValue);
  c.Bind(GS_VAR("set_index"), SetIndex);
  return gs::Value();
}

GS_SCRIPT(Registrar, "csl_GlobalScript_TempEasing") {
  c.BindConstructor(GS_VAR("Easing"), Easing);
  return gs::Value();
}

}  // namespace
}  // namespace ui_temp_easing

GameCodeList GameUI_TempEasingCodeList() {
  using namespace ui_temp_easing;
  // Each name has to equal the one its GS_SCRIPT was defined with.
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Script("csl_GlobalScript_TempEasing", Registrar), NativeCode_Script("csl_Script_Easing", Easing),
      NativeCode_Script(UI_ANON(10), Next),    NativeCode_Script(UI_ANON(20), Prev),
      NativeCode_Script(UI_ANON(30), Reset),   NativeCode_Script(UI_ANON(40), Last),
      NativeCode_Script(UI_ANON(50), IsLast),  NativeCode_Script(UI_ANON(60), IsFirst),
      NativeCode_Script(UI_ANON(70), GetValue), NativeCode_Script(UI_ANON(80), SetIndex),
  };
  return GameCode_List(kEntries);
}

#undef UI_ANON
