// The game's scripts library: the compiled scripts other game code may call
// directly (as compiled code calls a script it knows), their registrars, the
// system singleton's and Object189's events and the rooms' creation code.
// Each script is also a global method value of its name once its file's
// registrar (csl_GlobalScript_<file>) has run.
#pragma once

#include <vector>

#include "library/GameScript.h"

// The library's registrars (csl_GlobalScript_*), in the order the game's
// global initialisation runs them: the data file's global-initialisation
// list names them, so they run on the global object before the first room.
const std::vector<PFUNC_Script>& Library_Registrars();

// Declares, without the closing semicolon, the same five-parameter signature that GS_SCRIPT gives
// its definitions. A declaration whose parameters differ would be a separate overload, so the
// mistake shows up when a call is linked, not when it is compiled. The caller must pass a result
// that is already an initialised RValue: the moving form of gs::Return first frees a string, array
// or pointer it finds there, and stray bytes in kind could make it free a garbage address.
#define LIBRARY_SCRIPT(fn) RValue* fn(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv)

// DataType_Easing ------------------------------------------------------------
LIBRARY_SCRIPT(csl_Script_Easing);  // constructor: new Easing(min, max, count, kind)
// The symbol is csl_Script_ followed by the script's own name, so a double underscore means that
// the name itself starts with one: _MakeEaseArray here, against Easing above.
LIBRARY_SCRIPT(csl_Script__MakeEaseArray);
LIBRARY_SCRIPT(csl_Script__EaseFunc);
// These share one signature, so the compiler cannot check the number or order of the script
// arguments; the body alone decides them. Ctx::Run turns its arguments into gs::Value first,
// integers becoming reals: Run(fn, 3, 0.5) gives a[0] as 3.0 and a[1] as 0.5, and a body that
// reads a[2] gets undefined, not an error at the call.
LIBRARY_SCRIPT(csl_Script__Ease_InSine);
LIBRARY_SCRIPT(csl_Script__Ease_OutSine);
LIBRARY_SCRIPT(csl_Script__Ease_InOutSine);
LIBRARY_SCRIPT(csl_Script__Ease_InCubic);
LIBRARY_SCRIPT(csl_Script__Ease_OutCubic);
LIBRARY_SCRIPT(csl_Script__Ease_InOutCubic);
LIBRARY_SCRIPT(csl_Script__Ease_InQuad);
LIBRARY_SCRIPT(csl_Script__Ease_OutQuad);
LIBRARY_SCRIPT(csl_Script__Ease_InOutQuad);
LIBRARY_SCRIPT(csl_Script__Ease_InQuart);
LIBRARY_SCRIPT(csl_Script__Ease_OutQuart);
LIBRARY_SCRIPT(csl_Script__Ease_InOutQuart);
LIBRARY_SCRIPT(csl_Script__Ease_InQuint);
LIBRARY_SCRIPT(csl_Script__Ease_OutQuint);
LIBRARY_SCRIPT(csl_Script__Ease_InOutQuint);
LIBRARY_SCRIPT(csl_Script__Ease_InExpo);
LIBRARY_SCRIPT(csl_Script__Ease_OutExpo);
LIBRARY_SCRIPT(csl_Script__Ease_InOutExpo);
LIBRARY_SCRIPT(csl_Script__Ease_InCirc);
LIBRARY_SCRIPT(csl_Script__Ease_OutCirc);
LIBRARY_SCRIPT(csl_Script__Ease_InOutCirc);
LIBRARY_SCRIPT(csl_Script__Ease_InBack);
LIBRARY_SCRIPT(csl_Script__Ease_OutBack);
LIBRARY_SCRIPT(csl_Script__Ease_InOutBack);
LIBRARY_SCRIPT(csl_Script__Ease_InElastic);
LIBRARY_SCRIPT(csl_Script__Ease_OutElastic);
LIBRARY_SCRIPT(csl_Script__Ease_InOutElastic);
LIBRARY_SCRIPT(csl_Script__Ease_InBounce);
LIBRARY_SCRIPT(csl_Script__Ease_OutBounce);
LIBRARY_SCRIPT(csl_Script__Ease_InOutBounce);
// Easing's methods (bound to each struct by the constructor).
LIBRARY_SCRIPT(csl_Script_anon_Easing_next);
// A method works on the struct it is bound to. Call it through Value::CallMethod on that struct;
// Ctx::Run passes the running code's own self instead, so the body would look for its variables on
// the wrong object.
LIBRARY_SCRIPT(csl_Script_anon_Easing_prev);
LIBRARY_SCRIPT(csl_Script_anon_Easing_reset);
LIBRARY_SCRIPT(csl_Script_anon_Easing_last);
LIBRARY_SCRIPT(csl_Script_anon_Easing_is_last);
LIBRARY_SCRIPT(csl_Script_anon_Easing_is_first);
LIBRARY_SCRIPT(csl_Script_anon_Easing_get_value);
LIBRARY_SCRIPT(csl_Script_anon_Easing_set_index);
LIBRARY_SCRIPT(csl_Script_anon_Easing__Init);
LIBRARY_SCRIPT(csl_Script_anon_Easing__SetupMin);
LIBRARY_SCRIPT(csl_Script_anon_Easing__SetupMax);
LIBRARY_SCRIPT(csl_Script_anon_Easing__SetupStart);
LIBRARY_SCRIPT(csl_Script_anon_Easing__SetupLast);
// A registrar has the script form too, which lets it sit in the PFUNC_Script list of
// Library_Registrars. Until it has run, Ctx::Global on a name it sets raises the not-set error and
// GlobalIfSet gives undefined. A direct C++ call is bound by the linker and does not look up that
// global.
LIBRARY_SCRIPT(csl_GlobalScript_DataType_Easing);

// The save library ------------------------------------------------------
LIBRARY_SCRIPT(csl_Script_rc4);
// Ctx::Run hands the result back as an owned gs::Value, which releases a string or array when it
// goes. Code that calls one of these functions by hand owns the raw result and has to free it
// itself.
LIBRARY_SCRIPT(csl_Script_stringToList);
LIBRARY_SCRIPT(csl_Script_listToString);
LIBRARY_SCRIPT(csl_Script_strjoin);
LIBRARY_SCRIPT(csl_Script_string_split);
LIBRARY_SCRIPT(csl_Script_random_string);
LIBRARY_SCRIPT(csl_Script_file_text_read_all);
LIBRARY_SCRIPT(csl_Script_list_to_file);
LIBRARY_SCRIPT(csl_Script_file_to_list);
LIBRARY_SCRIPT(csl_Script_iter);
LIBRARY_SCRIPT(csl_Script_iterkey);
LIBRARY_SCRIPT(csl_Script_iterval);
LIBRARY_SCRIPT(csl_Script_safe_save);
LIBRARY_SCRIPT(csl_Script_safe_load);
LIBRARY_SCRIPT(csl_Script_safe_save_get_htmlmode);
LIBRARY_SCRIPT(csl_Script__safe_ini_init);
LIBRARY_SCRIPT(csl_Script__safe_ini_end);
LIBRARY_SCRIPT(csl_Script__safe_ini_is_loaded);
LIBRARY_SCRIPT(csl_Script__safe_ini_id);
LIBRARY_SCRIPT(csl_Script__safe_ini_get_section);
LIBRARY_SCRIPT(csl_Script__safe_ini_get_key);
LIBRARY_SCRIPT(csl_Script_safe_ini_open);
LIBRARY_SCRIPT(csl_Script_safe_ini_close);
LIBRARY_SCRIPT(csl_Script_safe_ini_read_real);
LIBRARY_SCRIPT(csl_Script_safe_ini_read_string);
LIBRARY_SCRIPT(csl_Script_safe_ini_write_real);
LIBRARY_SCRIPT(csl_Script_safe_ini_write_string);
LIBRARY_SCRIPT(csl_Script_safe_ini_key_exists);
LIBRARY_SCRIPT(csl_Script_safe_ini_key_delete);
LIBRARY_SCRIPT(csl_Script_safe_ini_section_exists);
LIBRARY_SCRIPT(csl_Script_safe_ini_section_delete);
// Declaring a registrar does not make it run, and the order of these lines has no effect: the
// order comes from Library_Registrars.
LIBRARY_SCRIPT(csl_GlobalScript_safe_save_scripts);
LIBRARY_SCRIPT(csl_GlobalScript_safe_save);
LIBRARY_SCRIPT(csl_GlobalScript_safe_ini);

// rmask_mode, safe_device_id, project_function, make_instance_creation_code ---
LIBRARY_SCRIPT(csl_Script_rmask_write);
LIBRARY_SCRIPT(csl_Script_rmask_enable);
LIBRARY_SCRIPT(csl_Script_safe_device_id);
LIBRARY_SCRIPT(csl_Script_define_macro_project);
LIBRARY_SCRIPT(csl_Script_define_enum_project);
LIBRARY_SCRIPT(csl_Script_define_global_variable_project);
LIBRARY_SCRIPT(csl_Script_make_instance_creation_code);
LIBRARY_SCRIPT(csl_GlobalScript_rmask_mode);
LIBRARY_SCRIPT(csl_GlobalScript_safe_device_id);
LIBRARY_SCRIPT(csl_GlobalScript_project_function);
LIBRARY_SCRIPT(csl_GlobalScript_make_instance_creation_code);

// Drawing, angle and grid index scripts ---------------------------------
LIBRARY_SCRIPT(csl_Script_draw_circle_simple);
LIBRARY_SCRIPT(csl_Script_draw_rectangle_simple);
LIBRARY_SCRIPT(csl_Script_draw_text_with_shadow);
LIBRARY_SCRIPT(csl_Script_draw_text_with_border);
LIBRARY_SCRIPT(csl_Script_draw_text_deco);
// With the body shown in the GS_SCRIPT example, an argument of 30 gives 180 - 30 = 150. Called
// with no argument, a[0] is undefined and the subtraction raises the runtime's type error.
LIBRARY_SCRIPT(csl_Script_inversion_deg);
LIBRARY_SCRIPT(csl_Script_inversion_rad);
// Lookups by name use the exact spelling, so a changed script name must change in its GS_FN
// literals as well, or the call ends in "unable to find function".
LIBRARY_SCRIPT(csl_Script_refrection_horizonal_rad);
LIBRARY_SCRIPT(csl_Script_refrection_vertical_rad);
LIBRARY_SCRIPT(csl_Script_convert_2d_to_1d);
LIBRARY_SCRIPT(csl_Script_convert_1d_to_2d);
LIBRARY_SCRIPT(csl_Script_define_macro_depth);
// In this group the registrars pair one to one with the scripts above, under the same names after
// the prefix.
LIBRARY_SCRIPT(csl_GlobalScript_draw_circle_simple);
LIBRARY_SCRIPT(csl_GlobalScript_draw_rectangle_simple);
LIBRARY_SCRIPT(csl_GlobalScript_draw_text_with_shadow);
LIBRARY_SCRIPT(csl_GlobalScript_draw_text_with_border);
LIBRARY_SCRIPT(csl_GlobalScript_draw_text_deco);
LIBRARY_SCRIPT(csl_GlobalScript_inversion_deg);
LIBRARY_SCRIPT(csl_GlobalScript_inversion_rad);
LIBRARY_SCRIPT(csl_GlobalScript_refrection_horizonal_rad);
LIBRARY_SCRIPT(csl_GlobalScript_refrection_vertical_rad);
LIBRARY_SCRIPT(csl_GlobalScript_convert_2d_to_1d);
LIBRARY_SCRIPT(csl_GlobalScript_convert_1d_to_2d);
LIBRARY_SCRIPT(csl_GlobalScript_define_macro_depth);

// The system singleton, Object189 and the rooms ------------------------------
LIBRARY_SCRIPT(csl_Script_anon_system_initialize);
// This group has no csl_GlobalScript_ line. Ctx::Bind is the way to store such a function in a
// variable of self as a method bound to self.
LIBRARY_SCRIPT(csl_Script_anon_system_load_data);
LIBRARY_SCRIPT(csl_Script_anon_system_save_data);
LIBRARY_SCRIPT(csl_Script_anon_system___get_option_key);
LIBRARY_SCRIPT(csl_Script_anon_system_reset_data);
LIBRARY_SCRIPT(csl_Script_anon_system_ended_first_run);
LIBRARY_SCRIPT(csl_Script_anon_system_is_first_run);
LIBRARY_SCRIPT(csl_Script_anon_system_get_clear_state);
LIBRARY_SCRIPT(csl_Script_anon_system_set_clear_state);
LIBRARY_SCRIPT(csl_Script_anon_system_is_area_cleared);
LIBRARY_SCRIPT(csl_Script_anon_system_set_unlock_ren_prof);
LIBRARY_SCRIPT(csl_Script_anon_system_set_unlock_ren_cg);
LIBRARY_SCRIPT(csl_Script_anon_system_set_unlock_kotone_prof);
LIBRARY_SCRIPT(csl_Script_anon_system_set_unlock_kotone_cg);
LIBRARY_SCRIPT(csl_Script_anon_system_set_unlock_comic);
LIBRARY_SCRIPT(csl_Script_anon_system_is_unlock_ren_prof);
LIBRARY_SCRIPT(csl_Script_anon_system_is_unlock_ren_cg);
LIBRARY_SCRIPT(csl_Script_anon_system_is_unlock_kotone_prof);
LIBRARY_SCRIPT(csl_Script_anon_system_is_unlock_kotone_cg);
LIBRARY_SCRIPT(csl_Script_anon_system_is_unlock_comic);
LIBRARY_SCRIPT(csl_Script_anon_system_get_volume_master);
LIBRARY_SCRIPT(csl_Script_anon_system_set_volume_master);
LIBRARY_SCRIPT(csl_Script_anon_system_get_volume_bgm);
LIBRARY_SCRIPT(csl_Script_anon_system_set_volume_bgm);
LIBRARY_SCRIPT(csl_Script_anon_system_get_volume_se);
LIBRARY_SCRIPT(csl_Script_anon_system_set_volume_se);
LIBRARY_SCRIPT(csl_Script_anon_system_get_screen_mode);
LIBRARY_SCRIPT(csl_Script_anon_system_set_screen_mode);
LIBRARY_SCRIPT(csl_Script_anon_system_get_screen_resolution);
LIBRARY_SCRIPT(csl_Script_anon_system_set_screen_resolution);
LIBRARY_SCRIPT(csl_Script_anon_system_play_bgm);
// A different function from system_play_bgm above: the two symbols differ only in the extra
// underscores, so take care which one a call or a binding names.
LIBRARY_SCRIPT(csl_Script_anon_system___play_bgm);
LIBRARY_SCRIPT(csl_Script_anon_system_play_se);
LIBRARY_SCRIPT(csl_Script_anon_system_stop_bgm);
LIBRARY_SCRIPT(csl_Script_anon_system_change_volume_bgm);
// Events take no arguments and return nothing, the shape GS_EVENT defines. They do not fit
// PFUNC_Script, so they cannot go to Ctx::Run, Ctx::Bind or the registrar list.
void csl_Object_singleton_system_Create_0(CInstance* self, CInstance* other);
void csl_Object_Object189_Create_0(CInstance* self, CInstance* other);
// Room creation code has the same two-parameter shape as an event, so GS_EVENT can define it, with
// a trace frame that is popped when the function returns.
void csl_Room_r_initialize_Create(CInstance* self, CInstance* other);
void csl_Room_r_intro_Create(CInstance* self, CInstance* other);
void csl_Room_r_title_Create(CInstance* self, CInstance* other);
void csl_Room_r_stageselect_Create(CInstance* self, CInstance* other);
void csl_Room_r_game_Create(CInstance* self, CInstance* other);
void csl_Room_r_nextstage_Create(CInstance* self, CInstance* other);

// The save file's cipher key (the build setting CORVID_SAVE_KEY).
const char* GameLibrary_SaveKey();
