// Temporary minimal entity base for the play objects' tests (Play_TempBase.h).
#include "play/Play_TempBase.h"

#include "play/Play_Script.h"

// Gives an instance two independent switches, _isDraw and _isUpdate, with methods to set, clear
// and read them. The Create event turns both off and binds the methods, so an inheriting object
// must run it before it calls enable, and can rebind a name only afterwards. The switches stop
// nothing by themselves: an object's own Step or Draw has to ask is_update or is_draw and return
// early. The code list at the end hands the event and the methods to the runtime's table.
#define PLAY_TEMP_BASE_METHODS(X) \
  X(base_entity, disable_draw)    \
  X(base_entity, enable_draw)     \
  X(base_entity, is_draw)         \
  X(base_entity, disable_update)  \
  X(base_entity, enable_update)   \
  X(base_entity, is_update)       \
  X(base_entity, disable)         \
  X(base_entity, enable)          \
  X(base_entity, update)          \
  X(base_entity, draw)
// The list feeds the declarations here and the table entries below, but not the binding, which
// Create writes out by hand. A new method needs an entry in the list, a body and a Bind line.
PLAY_TEMP_BASE_METHODS(PLAY_DECLARE_METHOD)

PLAY_METHOD(base_entity, disable_draw) {
  c.Set(GS_VAR("_isDraw"), false);
  return gs::Value();
}
PLAY_METHOD(base_entity, enable_draw) {
  c.Set(GS_VAR("_isDraw"), true);
  return gs::Value();
}
// Returns the stored value as it is; callers test it with Truth().
PLAY_METHOD(base_entity, is_draw) { return c.Get(GS_VAR("_isDraw")); }
PLAY_METHOD(base_entity, disable_update) {
  c.Set(GS_VAR("_isUpdate"), false);
  return gs::Value();
}
PLAY_METHOD(base_entity, enable_update) {
  c.Set(GS_VAR("_isUpdate"), true);
  return gs::Value();
}
PLAY_METHOD(base_entity, is_update) { return c.Get(GS_VAR("_isUpdate")); }
PLAY_METHOD(base_entity, disable) {
  // Goes through the names bound on the instance, not straight to the functions above, so an
  // object that rebinds disable_draw or disable_update has its own version run here too.
  c.CallMethod(GS_VAR("disable_draw"));
  c.CallMethod(GS_VAR("disable_update"));
  return gs::Value();
}
PLAY_METHOD(base_entity, enable) {
  c.CallMethod(GS_VAR("enable_draw"));
  c.CallMethod(GS_VAR("enable_update"));
  return gs::Value();
}
// An empty body, so a call by name finds a method even on an object that binds no update of its
// own; draw below does the same.
PLAY_METHOD(base_entity, update) { return gs::Value(); }
PLAY_METHOD(base_entity, draw) { return gs::Value(); }

PLAY_DECLARE_EVENT(base_entity, Create_0)
PLAY_EVENT(base_entity, Create_0) {
  // Both switches start off, so an object that checks them stays idle and undrawn until enable is
  // called, usually as the last step of its own Create.
  c.Set(GS_VAR("_isDraw"), false);
  // Binding only stores the function under its name and runs nothing, so the switch values set
  // between these lines do not affect it.
  c.Bind(GS_VAR("disable_draw"), Play_base_entity_disable_draw);
  c.Bind(GS_VAR("enable_draw"), Play_base_entity_enable_draw);
  c.Bind(GS_VAR("is_draw"), Play_base_entity_is_draw);
  c.Set(GS_VAR("_isUpdate"), false);
  c.Bind(GS_VAR("disable_update"), Play_base_entity_disable_update);
  c.Bind(GS_VAR("enable_update"), Play_base_entity_enable_update);
  c.Bind(GS_VAR("is_update"), Play_base_entity_is_update);
  c.Bind(GS_VAR("disable"), Play_base_entity_disable);
  c.Bind(GS_VAR("enable"), Play_base_entity_enable);
  c.Bind(GS_VAR("update"), Play_base_entity_update);
  c.Bind(GS_VAR("draw"), Play_base_entity_draw);
}

GameCodeList PlayTemp_BaseCodeList() {
  // Static because the returned list refers to this array after the call has ended. The entry
  // macros end in their own commas; the event comes first, then the ten methods in list order,
  // eleven entries in all.
  static const NativeCodeEntry kEntries[] = {
      PLAY_EVENT_ENTRY(base_entity, Create_0)
      PLAY_TEMP_BASE_METHODS(PLAY_METHOD_ENTRY)
  };
  return GameCode_List(kEntries);
}
