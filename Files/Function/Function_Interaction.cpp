// The interaction built-ins: the high-score table, then the keyboard and
// mouse built-ins (Function_Input.cpp), the dialogs (Function_Dialog.cpp) and
// the gesture settings (Function_Gesture.cpp).
#include "Function/Function_Interaction.h"

#include <cstdio>

#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Dialog.h"
#include "Function/Function_Input.h"
#include "Graphics/Graphics_Text.h"
#include "IO/Gesture_Touch.h"
#include "IO/IO_Score.h"

namespace {

void F_HighscoreAdd(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const char* name = Arg_GetString(args, 0);
  Highscore_Add(name, Arg_GetInt32(args, 1));
}

void F_HighscoreClear(BUILTIN_PARAMS) { Highscore_Clear(); }

// An entry without a name, or a position outside 1 to 10, gives the empty text.
void F_HighscoreName(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* name = Highscore_GetName(Arg_GetInt32(args, 0));
  RValue_SetString(result, name ? name : "");
}

// A position outside 1 to 10 gives 0.
void F_HighscoreValue(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Highscore_GetValue(Arg_GetInt32(args, 0)));
}

// Ten rows from y1 down, (y2 - y1) div 10 apart: the name at x1 and the score
// ending at x2, in the current font, colour and alignment.
void F_DrawHighscore(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t x1 = Arg_GetInt32(args, 0);
  const int32_t y1 = Arg_GetInt32(args, 1);
  const int32_t x2 = Arg_GetInt32(args, 2);
  const int32_t y2 = Arg_GetInt32(args, 3);
  const int64_t rowHeight = (int64_t(y2) - y1) / kHighscore_Count;
  for (int32_t position = 1; position <= kHighscore_Count; ++position) {
    const float y = float(y1 + rowHeight * (position - 1));
    const char* name = Highscore_GetName(position);
    GR_Text_Draw(float(x1), y, name ? name : "", -1, -1);
    char score[16];
    std::snprintf(score, sizeof score, "%d", static_cast<int>(Highscore_GetValue(position)));
    GR_Text_Draw(float(int64_t(x2) - GR_Text_Width(score, -1)), y, score, -1, -1);
  }
}

}  // namespace

static const BuiltinFunctionEntry kInteractionBuiltins[] = {
    {"highscore_add", F_HighscoreAdd, 2},
    {"highscore_clear", F_HighscoreClear, 0},
    {"highscore_name", F_HighscoreName, 1},
    {"highscore_value", F_HighscoreValue, 1},
    {"draw_highscore", F_DrawHighscore, 4},
};

void Interaction_RegisterFunctions() {
  Function_AddTable(kInteractionBuiltins);
  Input_RegisterKeyboardMouseFunctions();
  Dialog_RegisterFunctions();
  Gesture_RegisterFunctions();
}
