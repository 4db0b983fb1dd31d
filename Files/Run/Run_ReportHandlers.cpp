// The lower layers report through handlers they declare; these are the
// runner's: script run-time errors with the texts the layers give, the script
// stack and exception for the error report, the script frames for the crash
// report, and the shell's message pump for the clock's precise sleep.
#include "Run/Run_ReportHandlers.h"

#include "Base/Base_Crash.h"
#include "Base/Base_ErrorReport.h"
#include "Base/IniFile.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"
#include "Run/Run_ErrorDialog.h"
#include "Run/Run_Main.h"
#include "Run/Run_Room.h"
#include "Timing/Timing.h"

namespace {

void RaiseRuntimeError(const char* text) { Runtime_Error("%s", text); }

// An allocation failure is shown, not raised: the memory manager's callers
// expect null rather than an exception unwinding through them.
void ReportAllocationFailure(size_t, const char* text) {
  if (g_RuntimeSuppressErrors) {
    g_RuntimePendingError = true;
    return;
  }
  Error_RaiseScriptError(text, true, true);
}

char** CollectStack(int32_t* count, const char** script) {
  *script = g_pScriptFrameHead ? g_pScriptFrameHead->name : nullptr;
  return ScriptFrame_CollectTexts(count);
}

void RaiseException(const char* message, const char* longText, const char* script, int32_t line, char** texts,
                    int32_t count) {
  TGCSLException exception;
  TGCSLException_Create(&exception.value, message, longText, script, line, texts, count);
  Mem_Free(texts);
  throw exception;
}

const void* InnermostFrame() { return g_pScriptFrameHead; }

const void* ReadFrame(const void* frame, const char** name, int32_t* line) {
  const auto* f = static_cast<const ScriptFrame*>(frame);
  *name = f->name;
  *line = f->line;
  return f->previous;
}

}  // namespace

void Run_InstallReportHandlers() {
  MemoryManager_SetFailureHandler(ReportAllocationFailure);
  JobManager_SetErrorHandler(RaiseRuntimeError);
  IniFile_SetErrorHandler(RaiseRuntimeError);
  Clock_SetMessagePump(ProcessMessages);

  CrashStackWalker walker;
  walker.first = InnermostFrame;
  walker.read = ReadFrame;
  Crash_SetStackWalker(walker);

  ErrorReportHandlers report;
  report.suppressed = [] { return g_RuntimeSuppressErrors; };
  report.collectStack = CollectStack;
  report.canRaise = Runtime_IsGameLoaded;
  report.raise = RaiseException;
  report.eventName = Event_GetName;
  report.endGame = [] { New_Room = kNewRoom_EndAfterError; };
  report.quit = Window_PostQuit;
  report.dialog = ErrorDialog_Show;
  Error_SetReportHandlers(report);
}
