// What the modal dialogs' compiled functions share: the naming of methods
// bound in a Create event, the phase steps every dialog runs over its parts,
// and each source file's list of compiled functions, which Dialogs_Code.cpp
// joins in a fixed order.
//
// A method defined in an object's Create event is a script-form function
// named "csl_Script_anon@<source offset>@csl_Object_<object>_Create_0"; the
// Create event binds it to the instance under the method's own name, and
// every call reads that variable at the moment of the call.
#pragma once

#include <vector>

#include "GameCode.h"
#include "library/GameScript.h"

// A file lists its methods as X(function, source offset, variable name): the
// name constants, the bindings and the code list are made from the list.
#define DLG_NAME_CONSTANT(fn, offset, var) constexpr char fn##_Name[] = DLG_ANON(offset);
#define DLG_BIND(fn, offset, var) c.Bind(GS_VAR(var), fn);
#define DLG_CODE_ENTRY(fn, offset, var) NativeCode_Script(fn##_Name, fn),

namespace dialogs {

// The parts a dialog fades together, in the order it addresses them.
using Parts = std::vector<gs::Value>;

// The dimmer, the window and every element of `_btn`, in this order.
Parts DimmerWindowButtons(const gs::Ctx& c);

// The phase steps, each over the parts in order:
// fadein_reset on all, fadein_start on all, enable on all;
void SetupFadein(const gs::Ctx& c, const Parts& parts);
// is_ended_fadein of each, stopping at the first that answers false;
bool FadeinEnded(const gs::Ctx& c, const Parts& parts);
// fadeout_reset on all, fadeout_start on all;
void SetupFadeout(const gs::Ctx& c, const Parts& parts);
// is_ended_fadeout of each, stopping at the first that answers false;
bool FadeoutEnded(const gs::Ctx& c, const Parts& parts);
// disable on all.
void DisableAll(const gs::Ctx& c, const Parts& parts);

// phase_func = the method self holds in `phase` (the method, not its result).
void MoveTo(const gs::Ctx& c, gs::VarSite& phase);
// A dialog's Step: while is_update, phase_func() when it is defined.
void RunPhase(const gs::Ctx& c);

// `is_click` of the part, as a bool.
gs::Value IsClick(const gs::Ctx& c, const gs::Value& part);

}  // namespace dialogs

// Each file's compiled functions, in code-index order.
GameCodeList Dialogs_FillScreenCode();    // o_pause_fill_screen, o_option_fill_screen
GameCodeList Dialogs_WindowCode();        // o_pause_main, ui_continue_main, ui_game_next_window, o_option_main
GameCodeList Dialogs_OptionBtnCode();     // o_option_btn (and the dialog buttons that take its events)
GameCodeList Dialogs_ConfirmCode();       // modal_continue, modal_pause
GameCodeList Dialogs_AreaButtonCode();    // btn_game_next_stageselect and its four areas
GameCodeList Dialogs_NextStageCode();     // modal_next_stage
GameCodeList Dialogs_OptionTextCode();    // ui_text_option and its sixteen texts
GameCodeList Dialogs_VolumeBarCode();     // bar_option_volume and its three leaves
GameCodeList Dialogs_OptionCode();        // modal_option
GameCodeList Dialogs_HelpFrameCode();     // ui_help_frame (the four help pages take its events)
GameCodeList Dialogs_HelpCode();          // modal_help
