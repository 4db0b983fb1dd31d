// The input recorder's built-ins: zqc_input_playback, zqc_record_input_playback
// and zqc_save_input_playback (IO/IO_Record.h).
#pragma once

void InputRecorder_RegisterFunctions();
