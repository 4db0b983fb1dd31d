// What the widget kit's compiled functions share: the method lists' helpers
// and each source file's list of compiled functions, which UI_Code.cpp joins
// in a fixed order.
//
// A method defined in an object's Create event is a script-form function
// named "csl_Script_anon@<source offset>@csl_Object_<object>_Create_0"; the
// Create event binds it to the instance under the method's own name, and
// every call reads that variable at the moment of the call.
#pragma once

#include <cstdint>

#include "GameCode.h"
#include "library/GameScript.h"

// A file lists its methods as X(function, source offset, variable name): the
// name constants, the bindings and the code list are made from the list.
#define UI_NAME_CONSTANT(fn, offset, var) constexpr char fn##_Name[] = UI_ANON(offset);
#define UI_BIND(fn, offset, var) c.Bind(GS_VAR(var), fn);
#define UI_CODE_ENTRY(fn, offset, var) NativeCode_Script(fn##_Name, fn),

// Each file's compiled functions, in code-index order.
GameCodeList UI_EntityCode();      // base_entity
GameCodeList UI_ImageCode();       // base_ui_image
GameCodeList UI_TextCode();        // base_ui_text
GameCodeList UI_FillScreenCode();  // ui_fill_screen
GameCodeList UI_ControlsCode();    // base_usercontrols, uc_button, uc_check_button
GameCodeList UI_RadioCode();       // uc_radio_button
GameCodeList UI_BarCode();         // uc_bar
GameCodeList UI_BackgroundCode();  // common_ui_bg, common_ui_bg_circle
