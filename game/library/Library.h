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

#define LIBRARY_SCRIPT(fn) RValue* fn(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv)

// DataType_Easing ------------------------------------------------------------
LIBRARY_SCRIPT(csl_Script_Easing);  // constructor: new Easing(min, max, count, kind)
LIBRARY_SCRIPT(csl_Script__MakeEaseArray);
LIBRARY_SCRIPT(csl_Script__EaseFunc);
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
LIBRARY_SCRIPT(csl_GlobalScript_DataType_Easing);
