// The lower layers report through handlers they declare; these are the
// runner's: script run-time errors with the texts the layers give, the script
// stack and exception for the error report, the script frames for the crash
// report, and the shell's message pump for the clock's precise sleep. The
// runtime's services table (instances, variable targets, extensions, the
// game's state, physics) and the engine's (the subsystems the shell calls)
// are filled here too.
#include "Run/Run_ReportHandlers.h"

#include "Run/Run_Services.h"

#include "Base/Base_Crash.h"
#include "Base/Base_ErrorReport.h"
#include "Base/IniFile.h"
#include "Code/Code_Breakpoints.h"
#include "Code/Code_Exception.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/VM_Exec.h"
#include "Debug/Debug_Main.h"
#include "Debug/Debug_Profiler.h"
#include "Extension/Extension_Main.h"
#include "Graphics/Graphics_Render.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "Object/Object_VariableTargets.h"
#include "JobManager/JobManager.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Physics/Physics_World.h"
#include "Graphics/Graphics_WindowMessages.h"
#include "Rollback/Core/Rollback_Core.h"
#include "Run/Run_ErrorDialog.h"
#include "Run/Run_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "TimeLine/TimeLine_Main.h"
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

// The code the interpreter runs, by name; read inside the crash handler.
const char* InterpretedFunction() {
  const VMExec* exec = g_pCurrentVMExec;
  return exec && exec->pName && *exec->pName ? exec->pName : nullptr;
}

}  // namespace

RuntimeServices Run_RuntimeServices() {
  RuntimeServices s{};
  s.InstanceId = Instance_GetId;
  s.FindInstance = VariableTarget_FindInstance;
  s.FirstOfObject = VariableTarget_FirstOfObject;
  s.FirstActive = VariableTarget_FirstActive;
  s.ForEachOfObject = VariableTarget_ForEachOfObject;
  s.ForEachActive = VariableTarget_ForEachActive;
  s.ObjectIndexOf = VariableTarget_ObjectIndexOf;
  s.IdOf = VariableTarget_IdOf;
  s.ObjectName = VariableTarget_ObjectName;
  s.CheckManagedWrite = VariableTarget_CheckManagedWrite;
  s.FirstInstanceOfTarget = InstanceIterator_First;
  s.FindExtensionFunction = Extension_FindFunctionId;
  s.CallExtension = Extension_CallById;
  s.IsGameRunning = Run_IsGameRunning;
  s.GameEndRequested = [] { return New_Room == kNewRoom_EndGame; };
  s.DestroyPhysicsObject = PhysicsObject_DestroyForInstance;
  s.ShowMessage = [](const char* text) { ShowMessageBox(text); };
  return s;
}

void Run_InstallRuntimeServices() {
  const RuntimeServices services = Run_RuntimeServices();
  Runtime_SetServices(&services);
  const VMDebugHooks debugHooks = Debug_InterpreterHooks();
  VM_SetDebugHooks(&debugHooks);
  // A stack overflow during a run is shown in a box without owner window.
  VM_SetStackOverflowHook([](const char* caption, const char* text) {
    if (IWindowBackend* window = Window_GetBackend()) window->ShowMessageBox(caption, text);
  });
}

void Run_InstallReportHandlers() {
  Run_InstallRuntimeServices();
  Run_InstallServices();
  Graphics_InstallRendererListeners();
  MemoryManager_SetFailureHandler(ReportAllocationFailure);
  JobManager_SetErrorHandler(RaiseRuntimeError);
  IniFile_SetErrorHandler(RaiseRuntimeError);
  Clock_SetMessagePump(ProcessMessages);
  // Long interpreted loops pump the window messages every 4,096 branches.
  VM_SetMessagePump(ProcessMessages);

  CrashStackWalker walker;
  walker.first = InnermostFrame;
  walker.read = ReadFrame;
  walker.failingFunction = InterpretedFunction;
  Crash_SetStackWalker(walker);

  ErrorReportHandlers report;
  report.suppressed = [] { return g_RuntimeSuppressErrors; };
  report.collectStack = CollectStack;
  report.canRaise = Runtime_IsGameLoaded;
  report.raise = RaiseException;
  report.eventName = Event_GetName;
  report.runningEvent = [](int32_t* type, int32_t* number, int32_t* object) {
    *type = Event_CurrentType;
    *number = Event_CurrentNumber;
    *object = Event_CurrentObject;
  };
  report.roomName = []() -> const char* { return Run_Room ? Run_Room->m_name.c_str() : nullptr; };
  // An error that ends the game ends the process with exit code 1, whatever
  // its box did (shown and answered, or not shown at all: no display, or
  // boxes held back) and however the run then ends (the report's own exit,
  // or the loop's end after the quit it posts).
  report.endGame = [] {
    New_Room = kNewRoom_EndAfterError;
    g_Runner.exitCode = 1;
  };
  report.clearInput = IO_Clear;
  report.recordLast = Error_SetLastText;
  report.quit = Window_PostQuit;
  report.dialog = ErrorDialog_Show;
  report.debuggerHold = Debug_HoldError;
  Error_SetReportHandlers(report);
  ErrorContext_SetObjectNameLookup(Object_GetName);
  ErrorContext_SetTimelineNameLookup(TimeLine_GetName);

  // The rollback core's failed assertions in a box of the window layer
  // (the core has written them to standard error already).
  Rollback_SetReportHandler([](const char* caption, const char* text) {
    if (IWindowBackend* window = Window_GetBackend()) window->ShowMessageBox(caption, text);
  });
}
