// The compiled-code table the data-file inputs are linked against: a few
// entries of each form (scripts, global initialisation, object events, room
// and instance creation code), variable and function references. The seed
// maker takes its code indices from the same table.
#pragma once

#include "Code/Code_Main.h"

namespace fuzzgame {

inline void Event(CInstance*, CInstance*) {}
inline RValue* Script(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

inline VariableRef g_score{"score", -1};
inline VariableRef g_lives{"lives", -1};
inline VariableRef* g_variables[] = {&g_score, &g_lives, nullptr};
inline FunctionRef g_showMessage{"room_goto", 0};
inline FunctionRef g_scriptRef{"csl_Script_scr_move", 0};
inline FunctionRef* g_functions[] = {&g_showMessage, &g_scriptRef, nullptr};

inline const NativeCodeTable& Table() {
  static const NativeCodeEntry kEntries[] = {
      NativeCode_Script("csl_Script_scr_move", Script, &g_scriptRef),
      NativeCode_Script("csl_GlobalScript_init", Script),
      NativeCode_Event("csl_Object_o_ball_Create_0", Event),
      NativeCode_Event("csl_Object_o_ball_Step_0", Event),
      NativeCode_Event("csl_Object_o_paddle_Other_3", Event),
      NativeCode_Event("csl_Room_rm_first_Create", Event),
      NativeCode_Event("csl_RoomCC_inst_Create", Event),
      NativeCode_Event("csl_RoomCC_inst_PreCreate", Event),
  };
  static const NativeCodeTable s_table{kEntries, static_cast<uint32_t>(sizeof kEntries / sizeof kEntries[0]),
                                       g_variables, g_functions, 2};
  return s_table;
}

}  // namespace fuzzgame
