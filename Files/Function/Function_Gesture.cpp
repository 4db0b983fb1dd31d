// The gesture built-ins: the settings of the touch gesture recognisers
// (IO/Gesture_Touch.h). Setters store their argument as given (no range
// check; times in seconds become whole microseconds) and leave the result
// undefined; getters give numbers.
#include "Code/Code_Convert.h"
#include "Code/Code_Builtin.h"
#include "IO/Gesture_Touch.h"

namespace {

// The member pointer is a template argument, so each setting gets its own plain function that fits
// a table entry. Only int64_t members are accepted here, so naming a float setting fails to
// compile.
template <int64_t GestureSettings::*Field>
void F_GestureSetTime(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The script's seconds are scaled before storing, so 0.25 is kept as 250000.
  g_GestureSettings.*Field = Gesture_SecondsToMicroseconds(Arg_GetReal(args, 0));
}

template <int64_t GestureSettings::*Field>
void F_GestureGetTime(BUILTIN_PARAMS) {
  // The cast to double comes before the division; dividing as integers would drop the fraction,
  // and 250000 would read back as 0 instead of 0.25.
  RValue_SetReal(result, double(g_GestureSettings.*Field) / 1000000.0);
}

template <float GestureSettings::*Field>
void F_GestureSetFloat(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  g_GestureSettings.*Field = Arg_GetFloat(args, 0);
}

// The value has been held as a float, so a script that set 0.1 reads back about 0.100000001 and
// should not compare for exact equality.
template <float GestureSettings::*Field>
void F_GestureGetFloat(BUILTIN_PARAMS) {
  RValue_SetReal(result, g_GestureSettings.*Field);
}

void F_GestureTapCount(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Despite the name, the argument is reduced to a truth value, so the getter can only answer 1 or
  // 0, not the number passed.
  g_GestureSettings.tap_count = Arg_GetBool(args, 0);
}

void F_GestureGetTapCount(BUILTIN_PARAMS) { RValue_SetReal(result, g_GestureSettings.tap_count ? 1.0 : 0.0); }

using S = GestureSettings;

}  // namespace

// A setting's setter and getter rows must name the same member: swapping two members of the same
// type still compiles. The last number matches the arguments the function reads.
static const BuiltinFunctionEntry kGestureBuiltins[] = {
    {"gesture_drag_time", F_GestureSetTime<&S::drag_time>, 1},
    {"gesture_drag_distance", F_GestureSetFloat<&S::drag_distance>, 1},
    {"gesture_flick_speed", F_GestureSetFloat<&S::flick_speed>, 1},
    {"gesture_double_tap_time", F_GestureSetTime<&S::double_tap_time>, 1},
    {"gesture_double_tap_distance", F_GestureSetFloat<&S::double_tap_distance>, 1},
    {"gesture_pinch_distance", F_GestureSetFloat<&S::pinch_distance>, 1},
    {"gesture_pinch_angle_towards", F_GestureSetFloat<&S::pinch_angle_towards>, 1},
    {"gesture_pinch_angle_away", F_GestureSetFloat<&S::pinch_angle_away>, 1},
    {"gesture_rotate_time", F_GestureSetTime<&S::rotate_time>, 1},
    {"gesture_rotate_angle", F_GestureSetFloat<&S::rotate_angle>, 1},
    {"gesture_tap_count", F_GestureTapCount, 1},
    {"gesture_get_drag_time", F_GestureGetTime<&S::drag_time>, 0},
    {"gesture_get_drag_distance", F_GestureGetFloat<&S::drag_distance>, 0},
    {"gesture_get_flick_speed", F_GestureGetFloat<&S::flick_speed>, 0},
    {"gesture_get_double_tap_time", F_GestureGetTime<&S::double_tap_time>, 0},
    {"gesture_get_double_tap_distance", F_GestureGetFloat<&S::double_tap_distance>, 0},
    {"gesture_get_pinch_distance", F_GestureGetFloat<&S::pinch_distance>, 0},
    {"gesture_get_pinch_angle_towards", F_GestureGetFloat<&S::pinch_angle_towards>, 0},
    {"gesture_get_pinch_angle_away", F_GestureGetFloat<&S::pinch_angle_away>, 0},
    {"gesture_get_rotate_time", F_GestureGetTime<&S::rotate_time>, 0},
    {"gesture_get_rotate_angle", F_GestureGetFloat<&S::rotate_angle>, 0},
    {"gesture_get_tap_count", F_GestureGetTapCount, 0},
};

// No defaults are written here; until a setter runs, getters report what g_GestureSettings already
// holds.
void Gesture_RegisterFunctions() { Function_AddTable(kGestureBuiltins); }
