// The project scripts: the reveal mask (rmask_mode), the device id the save
// file carries (safe_device_id), the game's globals (project_function) and
// the authors' creation-code copier (make_instance_creation_code).
#include "library/Library.h"

namespace {

using gs::Value;

constexpr int32_t kBlendDestAlpha = 7;
constexpr int32_t kBlendInvDestAlpha = 8;
constexpr int32_t kBlendModeNormal = 0;

}  // namespace

// ---------------------------------------------------------------------------
// rmask_mode: the mask lives in the render target's alpha.

// enable: clear the alpha of the rectangle (the GUI area, or x1, y1, x2, y2
// when exactly those four follow) with blending off and only alpha written,
// and leave the draw alpha at 1 so that what is drawn next paints the mask.
// Otherwise blending and all four channels come back.
GS_SCRIPT(csl_Script_rmask_write, "csl_Script_rmask_write") {
  if (a[0].Truth()) {
    Value x1(0), y1(0);
    Value x2 = c.Call(GS_FN("display_get_gui_width"));
    Value y2 = c.Call(GS_FN("display_get_gui_height"));
    if (a.Count() == 5) {
      x1 = a[1];
      y1 = a[2];
      x2 = a[3];
      y2 = a[4];
    }
    c.Call(GS_FN("gpu_set_blendenable"), false);
    c.Call(GS_FN("gpu_set_colorwriteenable"), false, false, false, true);
    c.Call(GS_FN("draw_set_alpha"), 0);
    c.Call(GS_FN("draw_rectangle"), x1, y1, x2, y2, false);
    c.Call(GS_FN("draw_set_alpha"), 1);
  } else {
    c.Call(GS_FN("gpu_set_blendenable"), true);
    c.Call(GS_FN("gpu_set_colorwriteenable"), true, true, true, true);
  }
  return Value();
}

// enable: draw through the mask (destination alpha blending, alpha test on);
// otherwise the alpha test goes off and normal blending comes back.
GS_SCRIPT(csl_Script_rmask_enable, "csl_Script_rmask_enable") {
  if (a[0].Truth()) {
    c.Call(GS_FN("gpu_set_blendmode_ext"), kBlendDestAlpha, kBlendInvDestAlpha);
    c.Call(GS_FN("gpu_set_alphatestenable"), true);
  } else {
    c.Call(GS_FN("gpu_set_alphatestenable"), false);
    c.Call(GS_FN("gpu_set_blendmode"), kBlendModeNormal);
  }
  return Value();
}

// ---------------------------------------------------------------------------
// safe_device_id: -1, 0, os_device, language, region, os_version, display
// width and game id joined by strjoin with "_" (so "__" before the game id).

GS_SCRIPT(csl_Script_safe_device_id, "csl_Script_safe_device_id") {
  return c.Run(csl_Script_strjoin, "_", -1, 0, c.BuiltinVar(GS_VAR("os_device")), c.Call(GS_FN("os_get_language")),
               c.Call(GS_FN("os_get_region")), c.BuiltinVar(GS_VAR("os_version")),
               c.Call(GS_FN("display_get_width")), c.BuiltinVar(GS_VAR("game_id")));
}

// ---------------------------------------------------------------------------
// project_function

GS_SCRIPT(csl_Script_define_macro_project, "csl_Script_define_macro_project") { return Value(); }
GS_SCRIPT(csl_Script_define_enum_project, "csl_Script_define_enum_project") { return Value(); }

GS_SCRIPT(csl_Script_define_global_variable_project, "csl_Script_define_global_variable_project") {
  c.SetGlobal(GS_VAR("AreaSelectedIndex"), -1);
  c.SetGlobal(GS_VAR("IsForceDrawCollision"), false);
  c.SetGlobal(GS_VAR("IsDrawCollision"), false);
  c.SetGlobal(GS_VAR("System"), Value());
  return Value();
}

// ---------------------------------------------------------------------------
// make_instance_creation_code: one line per instance of the room,
// "_obj[i] = instance_create_depth(x,y,depth,name);", each ended by a line
// feed, onto the clipboard.

GS_SCRIPT(csl_Script_make_instance_creation_code, "csl_Script_make_instance_creation_code") {
  Value lines = c.Array({});
  for (Value i(0); i < c.BuiltinVar(GS_VAR("instance_count")); ++i) {
    const Value inst = c.BuiltinVar(GS_VAR("instance_id"), i.Int());
    const Value line = Value("_obj[") + c.Call(GS_FN("string"), i) + Value("] = instance_create_depth(") +
                       c.Call(GS_FN("string"), inst.Get(GS_VAR("x"))) + Value(",") +
                       c.Call(GS_FN("string"), inst.Get(GS_VAR("y"))) + Value(",") +
                       c.Call(GS_FN("string"), inst.Get(GS_VAR("depth"))) + Value(",") +
                       c.Call(GS_FN("object_get_name"), inst.Get(GS_VAR("object_index"))) + Value(");");
    lines.SetAt(i.Int(), line);
  }
  Value text("");
  const Value n = c.Call(GS_FN("array_length"), lines);
  for (Value k(0); k < n; ++k) text = text + lines.At(k) + Value("\n");
  c.Call(GS_FN("clipboard_set_text"), text);
  return Value();
}

// ---------------------------------------------------------------------------
// Registrars.

GS_SCRIPT(csl_GlobalScript_rmask_mode, "csl_GlobalScript_rmask_mode") {
  c.BindGlobal(GS_VAR("rmask_write"), csl_Script_rmask_write);
  c.BindGlobal(GS_VAR("rmask_enable"), csl_Script_rmask_enable);
  return Value();
}

GS_SCRIPT(csl_GlobalScript_safe_device_id, "csl_GlobalScript_safe_device_id") {
  c.BindGlobal(GS_VAR("safe_device_id"), csl_Script_safe_device_id);
  return Value();
}

GS_SCRIPT(csl_GlobalScript_project_function, "csl_GlobalScript_project_function") {
  c.BindGlobal(GS_VAR("define_macro_project"), csl_Script_define_macro_project);
  c.BindGlobal(GS_VAR("define_enum_project"), csl_Script_define_enum_project);
  c.BindGlobal(GS_VAR("define_global_variable_project"), csl_Script_define_global_variable_project);
  return Value();
}

GS_SCRIPT(csl_GlobalScript_make_instance_creation_code, "csl_GlobalScript_make_instance_creation_code") {
  c.BindGlobal(GS_VAR("make_instance_creation_code"), csl_Script_make_instance_creation_code);
  return Value();
}
