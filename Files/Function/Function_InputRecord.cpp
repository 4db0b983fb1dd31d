// The input recorder's built-ins over IO/IO_Record.h. Each leaves its result
// undefined; refusals and failures are reported on the debug console.
#include "Function/Function_InputRecord.h"

#include "Base/Base_Console.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Builtin.h"
#include "IO/IO_Record.h"

namespace {

// Loads a recording and plays it from the next step. A playback that could
// not start loads nothing, and a recording that does not load starts
// nothing: the random generator and the last recording stay as they were.
void F_ZqcInputPlayback(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* name = Arg_GetString(args, 0);
  if (g_InputRecorder.playing) {
    g_pDebugConsole->Output("Input already playing back\n");
    return;
  }
  if (g_InputRecorder.recording) {
    g_pDebugConsole->Output("Input already recording, can't playback\n");
    return;
  }
  if (InputRecorder_Load(name)) InputRecorder_StartPlayback();
}

void F_ZqcRecordInputPlayback(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  InputRecorder_StartRecording(Arg_GetInt32(args, 0));
}

void F_ZqcSaveInputPlayback(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  InputRecorder_Save(Arg_GetString(args, 0));
}

const BuiltinFunctionEntry kInputRecordBuiltins[] = {
    {"zqc_input_playback", F_ZqcInputPlayback, 1},
    {"zqc_record_input_playback", F_ZqcRecordInputPlayback, 1},
    {"zqc_save_input_playback", F_ZqcSaveInputPlayback, 1},
};

}  // namespace

void InputRecorder_RegisterFunctions() { Function_AddTable(kInputRecordBuiltins); }
