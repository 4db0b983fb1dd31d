// Runtime support for compiled scripts: errors, script exceptions, method
// values and calls, the call stack and string helpers.
#include "Code/Code_Runtime.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/Base_ProfilerScope.h"
#include "Base/Base_Console.h"
#include "Base/Base_ErrorReport.h"
#include "Base/Base_UTF8.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_JS.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/Code_Exception.h"
#include "Code/Code_Shared.h"
#include "Code/VM_Exec.h"
#include "Code/Code_Variable.h"
#include "Script/Script_Main.h"
#include "Script/Script_Static.h"

// Connects compiled scripts with the rest of the runtime: it raises errors, builds exception
// structs, makes method values and calls them. Method_CallDynamic turns a number, script reference
// or method value into a method, then either runs its native function directly or copies the
// arguments and goes through Method_Call, which chooses between bytecode, built-in and native
// function. An exception that no script caught goes to Exception_ReportUnhandled, which calls the
// installed handler or shows the text and then ends the run. Call-stack texts come from the linked
// list at g_pScriptFrameHead, innermost frame first.
bool g_RuntimeSuppressErrors = false;
int32_t g_RuntimeExitCode = 0;

namespace {

// -1 means no override; 0 and 1 force the answer of Runtime_IsGameLoaded.
int32_t g_gameLoadedOverride = -1;
RuntimeExitHook g_exitHook = nullptr;
// Undefined while no handler is installed, which makes Exception_ReportUnhandled fall back to
// showing the text.
RValue g_unhandledHandler{{0.0}, 0, VALUE_UNDEFINED};

// References are not included, so Method_CallDynamic has to treat a script reference separately.
bool IsNumberLike(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
}

void SetUndefined(RValue* v) {
  // The release must come before the flags are cleared, because a flag decides whether a ptr value
  // owns its object.
  RValue_Free(v);
  v->flags = 0;
  RValue_InitUndefined(v);
}

// The variable id of "length", looked up once it exists and kept until the
// collector shuts down.
int32_t g_lengthId = -1;

// The most arguments a method's "length" pads a call to: the largest count
// one call instruction passes.
constexpr int32_t kMaxPaddedArguments = 0xFFFF;

// A method's "length" property (its declared argument count) as a count of
// arguments, or -1 when it has none that is a number from 0 up.
int32_t MethodLength(CScriptRef* method) {
  if (g_lengthId < 0) g_lengthId = Variable_FindInstanceName("length");
  if (g_lengthId < 0) return -1;
  const RValue* slot = method->FindOwnVar(g_lengthId);
  if (!slot || !IsNumberLike(RValue_GetKind(slot))) return -1;
  const double length = RValue_ToReal(slot);
  // Written as a negated test so that NaN, for which each ordered comparison is false, is refused
  // along with negative lengths.
  if (!(length >= 0)) return -1;
  // The limit is applied before the cast, since converting a double that does not fit in int32_t
  // is undefined. A length of 2.9 counts as 2, and 70000 as 65535.
  return length > kMaxPaddedArguments ? kMaxPaddedArguments : int32_t(length);
}

}  // namespace

void Runtime_OnCollectorShutdown() { g_lengthId = -1; }

// ---------------------------------------------------------------------------
// Errors.

bool Runtime_IsGameLoaded() {
  if (g_gameLoadedOverride >= 0) return g_gameLoadedOverride != 0;
  return g_pNativeCodeLink != nullptr;
}

// Reduces the argument to three states: -5 becomes -1 (no override), 7 becomes 1.
void Runtime_SetGameLoadedOverride(int32_t loaded) { g_gameLoadedOverride = loaded < 0 ? -1 : (loaded ? 1 : 0); }

void Runtime_Error(const char* format, ...) {
  // While errors are suppressed nothing is formatted or shown; the flag is the only trace, and the
  // caller carries on.
  if (g_RuntimeSuppressErrors) {
    g_RuntimePendingError = true;
    return;
  }
  char text[1024];
  va_list ap;
  va_start(ap, format);
  // vsnprintf returns the length the whole message would have had, so a result of 1024 or more
  // means that it was cut.
  const int written = format ? std::vsnprintf(text, sizeof text, format, ap) : 0;
  if (!format) text[0] = '\0';
  va_end(ap);
  // A longer message is cut before the character the cut falls in, not
  // inside it (its broken bytes would show as a stray mark).
  if (written >= static_cast<int>(sizeof text)) text[UTF8_WholeCharactersLength(text, sizeof text - 1)] = '\0';
  Error_RaiseScriptError(text, true, false);
}

// The text is passed as an argument and not as the format, so a percent sign in it is printed as
// it stands.
void Runtime_ErrorText(const char* text) { Runtime_Error("%s", text ? text : ""); }

// ---------------------------------------------------------------------------
// Script exceptions.

char** ScriptFrame_CollectTexts(int32_t* count) {
  // The first walk counts the frames and the second fills the array, so the list must not change
  // in between. Texts and array are separate blocks that the caller has to release;
  // TGCSLException_Create frees the texts but not the array.
  int32_t n = 0;
  for (ScriptFrame* f = g_pScriptFrameHead; f; f = f->previous) ++n;
  *count = n;
  if (n == 0) return nullptr;
  auto** texts = static_cast<char**>(Mem_Alloc(sizeof(char*) * static_cast<size_t>(n)));
  int32_t i = 0;
  for (ScriptFrame* f = g_pScriptFrameHead; f; f = f->previous, ++i) {
    const char* name = f->name ? f->name : "";
    char buffer[1024];
    // A negative line means that no line is known, and the name stands alone.
    if (f->line >= 0) {
      std::snprintf(buffer, sizeof buffer, "%s (line %d)", name, f->line);
    } else {
      std::snprintf(buffer, sizeof buffer, "%s", name);
    }
    texts[i] = String_Duplicate(buffer);
  }
  return texts;
}

// Builds the struct a script sees when it catches an error. Null texts become empty strings, and
// the entries of texts are used up.
void TGCSLException_Create(RValue* out, const char* message, const char* longMessage, const char* script,
                           int32_t line, char** texts, int32_t count) {
  // Each exception gets its own prototype, whose purpose is to hold toString so that it is not one
  // of the struct's own properties.
  TGObjectBase* prototype = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
  prototype->m_pPrototype = nullptr;
  prototype->m_pClassName = "[[TGCSLException]]";
  prototype->m_flags |= OBJFLAG_EXTENSIBLE;
  prototype->m_getOwnProperty = JS_DefaultGetOwnProperty;
  if (TGObjectBase* fn = JS_CreateBuiltinFunction(JS_StructToString, 0, false)) {
    prototype->SetPropObject("toString", fn, 6);
  }

  out->flags = 0;
  TGObjectBase* object = RValue_InitStruct(out);
  object->m_flags |= OBJFLAG_EXTENSIBLE;
  object->m_pClassName = "TGCSLException";
  object->m_getOwnProperty = JS_DefaultGetOwnProperty;
  object->m_deleteProperty = JS_DeleteProperty;
  object->m_defineOwnProperty = JS_DefineOwnProperty;
  object->m_pPrototype = prototype;
  // The prototype was stored by plain assignment, so the collector has to be told about the new
  // reference here.
  GC_WriteBarrier(object, prototype);

  object->SetPropString("message", message ? message : "", 7);
  object->SetPropString("longMessage", longMessage ? longMessage : "", 7);
  object->SetPropString("script", script ? script : "", 7);
  object->SetPropReal("line", line, 7);

  RValue trace;
  trace.flags = 0;
  RValue_InitUndefined(&trace);
  RValue_InitArray(&trace);
  // Starts at the highest index, so that the array grows to its full length on the first element
  // and not once per entry.
  for (int32_t i = count - 1; i >= 0; --i) {
    if (RValue* slot = Array_GetWritableElement(&trace, i)) {
      RValue_Free(slot);
      RValue_InitString(slot, texts[i] ? texts[i] : "");
    }
    Mem_Free(texts[i]);
    // Cleared so that a caller tidying up the array does not free the same text again.
    texts[i] = nullptr;
  }
  object->SetProp("stacktrace", &trace, 7);
  // Gives back the local reference to the array; the property is what keeps it from here on.
  RValue_Free(&trace);
}

const RValue* Exception_GetUnhandledHandler() { return &g_unhandledHandler; }

void Exception_ClearUnhandledHandler() {
  // The root is removed while the value still names the object. With no handler installed
  // RValue_GetObject gives null and no root is touched.
  if (TGObjectBase* previous = RValue_GetObject(&g_unhandledHandler)) GC_RemoveFromRoot(previous);
  RValue_Free(&g_unhandledHandler);
  g_unhandledHandler.flags = 0;
  RValue_InitUndefined(&g_unhandledHandler);
}

void Exception_InstallUnhandledHandler(const RValue* v) { RValue_Assign(&g_unhandledHandler, v); }

void Runtime_SetExitHook(RuntimeExitHook hook) { g_exitHook = hook; }

namespace {

// The code is stored first so that the hook can read it. A hook may leave by throwing, which
// [[noreturn]] permits; if it returns, or there is none, the streams are flushed and the process
// exits.
[[noreturn]] void EndProcess(int32_t code) {
  g_RuntimeExitCode = code;
  if (g_exitHook) g_exitHook(code);
  std::fflush(nullptr);
  std::exit(code);
}

// The string property of a struct, or "".
std::string StringProperty(TGObjectBase* object, const char* name) {
  if (!object) return {};
  RValue v;
  v.flags = 0;
  RValue_InitUnset(&v);
  JS_GetProperty(object, &v, name);
  // A property of another kind, or a string record without text, comes back as the empty string.
  const char* text = RValue_GetKind(&v) == VALUE_STRING ? RValue_GetCString(&v) : nullptr;
  return text ? text : "";
}

}  // namespace

void Exception_ReportUnhandled(const RValue* value) {
  if (JS_IsCallable(&g_unhandledHandler)) {
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    RValue handler;
    // Handler and argument are copied so that they keep their references even if the handler
    // installs or clears a handler while it runs.
    RValue_InitCopy(&handler, &g_unhandledHandler);
    RValue argument;
    RValue_InitCopy(&argument, value);
    RValue* argv[1] = {&argument};
    CInstance* global = AsInstance(g_GlobalObject);
    int32_t code = 0;
    try {
      Method_CallDynamic(global, global, &result, 1, &handler, argv);
    } catch (const TGCSLException&) {
      // The handler failed in turn: nothing more can be done with it.
    }
    // Set before the conversion below: if converting the handler's result raises an error through
    // Runtime_Error, it is only marked as pending and cannot start another report.
    g_RuntimeSuppressErrors = true;
    const uint32_t kind = RValue_GetKind(&result);
    // A handler that returns 3 ends the process with code 3. Undefined, a struct or a failed
    // handler leaves the code at 0.
    if (IsNumberLike(kind) || kind == VALUE_STRING) code = RValue_ToInt32(&result);
    // Released by hand because EndProcess does not come back.
    RValue_Free(&result);
    RValue_Free(&argument);
    RValue_Free(&handler);
    EndProcess(code);
  }

  TErrStreamConsole text;
  static const char kRule[] =
      "############################################################################################";
  static_assert(sizeof kRule - 1 == 92, "the rule is 92 characters");
  // A thrown value that is not a struct gives null here; the report then consists of the two rules
  // with nothing between them.
  TGObjectBase* object = RValue_GetObject(value);
  text.Output("%s\n", kRule);
  text.Output("%s", StringProperty(object, "longMessage").c_str());
  text.Output("%s\n", kRule);
  if (object) {
    RValue trace;
    trace.flags = 0;
    RValue_InitUnset(&trace);
    JS_GetProperty(object, &trace, "stacktrace");
    if (RValue_GetKind(&trace) == VALUE_ARRAY && trace.pRefArray) {
      for (int32_t i = 0; i < trace.pRefArray->m_length; ++i) {
        const char* line = RValue_GetCString(&trace.pRefArray->m_pElements[i]);
        text.Output("%s\n", line ? line : "");
      }
    }
  }
  Error_Show(text.GetText(), true);
  EndProcess(1);
}

void Exception_ReportUnhandled(const TGCSLException& exception) { Exception_ReportUnhandled(&exception.value); }

// Call this only from inside a catch block: the bare throw re-raises the exception being handled,
// and without one it terminates the program. Sorting the types here lets each loop use a single
// catch-all.
void Exception_ReportUnhandledInPass() {
  try {
    throw;
  } catch (const TGCSLException& exception) {
    Exception_ReportUnhandled(exception);
  } catch (const RuntimeExitRequest&) {
    throw;  // an earlier report ended the run: on to the entry's shutdown
  } catch (...) {
    // Unlike a script exception this only shows a message and returns, so ending the loop is up to
    // the caller.
    Error_Show("Unhandled exception in the main loop; ending the game\n", true);
  }
}

// ---------------------------------------------------------------------------
// Method values.

CScriptRef* RValue_InitEmptyMethod(RValue* out) {
  auto* method = new CScriptRef(0, VALUE_UNSET);
  out->flags = 0;
  RValue_InitObject(out, method);
  return method;
}

void RValue_InitMethod(RValue* out, CompiledScriptFunction function, TGObjectBase* self) {
  CScriptRef* method = RValue_InitEmptyMethod(out);
  // Without a self the method stays unbound, and the calls below use the self of whoever calls it.
  if (self) {
    RValue_InitObject(&method->m_boundSelf, self);
    method->m_boundSelf.flags = 0;
    GC_WriteBarrier(method, self);
  }
  // Stored before the lookup, so a function that belongs to no registered script still gives a
  // method that can be called, only without name and static struct.
  method->m_function = function;
  CScript* script = Script_FindByFunction(reinterpret_cast<PFUNC_Code>(function));
  if (!script) return;
  method->m_pScript = script;
  method->m_pName = script->m_pName;
  if (script->IsConstructor()) method->m_flags |= OBJFLAG_CONSTRUCTOR;
  // The static struct is made on first need and kept in the script, so later methods of the same
  // script share it.
  if (!script->m_pStatic) script->m_pStatic = Script_NewStaticStruct(script->m_pName);
  method->m_pStatic = script->m_pStatic;
  if (method->m_pStatic) GC_WriteBarrier(method, method->m_pStatic);
}

// Two separate ranges are valid: built-ins from 0 up to the function count, and existing scripts
// from kScriptIdBase on.
bool Method_IsValidFunctionId(int32_t n) {
  if (n >= 0 && n < Function_GetCount()) return true;
  return n >= kScriptIdBase && Script_Exists(n);
}

bool Method_CreateForFunctionId(RValue* out, int32_t id) {
  // On failure out is left untouched.
  if (!Method_IsValidFunctionId(id)) return false;
  // After the check above, an id below the base can only be a built-in, since script ids start at
  // the base.
  if (id < kScriptIdBase) {
    const char* name = nullptr;
    TBuiltinFunction fn = nullptr;
    int32_t argc = 0;
    Function_GetInfo(id, &name, &fn, &argc);
    CScriptRef* method = RValue_InitEmptyMethod(out);
    method->m_builtin = fn;
    method->m_pName = name;
    return true;
  }
  CScript* script = Script_Get(id - kScriptIdBase);
  CScriptRef* method = RValue_InitEmptyMethod(out);
  method->m_pScript = script;
  method->m_pName = script->m_pName;
  // A script without a compiled entry keeps a null function; Method_Call can still run it through
  // the bytecode of its code.
  if (script->m_pEntry) method->m_function = script->m_pEntry->ScriptFn();
  if (script->IsConstructor()) method->m_flags |= OBJFLAG_CONSTRUCTOR;
  // Script_GetStatic takes the full id, whereas Script_Get above takes the index with the base
  // subtracted.
  method->m_pStatic = Script_GetStatic(id);
  if (method->m_pStatic) GC_WriteBarrier(method, method->m_pStatic);
  return true;
}

// ---------------------------------------------------------------------------
// Calls.

RValue* Method_CallDynamic(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* callee,
                           RValue** argv) {
  RValue made;
  made.flags = 0;
  RValue_InitUndefined(&made);
  const uint32_t kind = RValue_GetKind(callee);
  bool numeric = IsNumberLike(kind);
  if (kind == VALUE_REF) {
    if (RValue_RefType(callee) != REFTYPE_SCRIPT) {
      Runtime_Error("argument is not a method, unable to call");
      return result;
    }
    numeric = true;
  }
  if (numeric) {
    int32_t n = RValue_ToInt32(callee);
    // A script reference holds the script's index; as a function id it is a script id.
    if (kind == VALUE_REF && n < kScriptIdBase) n += kScriptIdBase;
    if (!Method_CreateForFunctionId(&made, n)) {
      Runtime_Error("attempting to call invalid function with script index %d", n);
      return result;
    }
    callee = &made;
  }
  CScriptRef* method = AsMethod(callee);
  if (!method) {
    Runtime_Error("argument is not a method, unable to call");
    return result;
  }
  // The made method is otherwise unreferenced: keep it on the container stack
  // while it runs.
  ContainerScope keepMade(RValue_GetObject(&made) ? RValue_GetObject(&made) : method);
  // Done only after the method pointer has been taken from callee and put on the container stack,
  // because this release overwrites whatever result held.
  SetUndefined(result);
  if (method->m_function) {
    TGObjectBase* bound = RValue_GetObject(&method->m_boundSelf);
    // A bound self replaces the caller's self but not other. argv goes through as it is, so the
    // function works on the caller's own values.
    method->m_function(bound ? AsInstance(bound) : self, other, result, argc, argv);
    return result;
  }
  const int32_t n = argc > 0 ? argc : 0;
  RValue* copies = nullptr;
  if (n > 0) {
    // Method_Call expects the values side by side, while argv holds pointers to them, so they are
    // copied into one block.
    copies = static_cast<RValue*>(Mem_Alloc(sizeof(RValue) * static_cast<size_t>(n)));
    std::memset(static_cast<void*>(copies), 0, sizeof(RValue) * static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) RValue_InitCopy(&copies[i], argv[i]);
  }
  // A destructor does the release so that the copies are also dropped when the call throws.
  struct Release {
    RValue* values;
    int32_t count;
    ~Release() {
      for (int32_t i = 0; i < count; ++i) RValue_Free(&values[i]);
      if (values) Mem_Free(values);
    }
  } release{copies, n};
  Method_Call(self, other, result, method, n, copies);
  return result;
}

// Returns 2 when an interpreted exception is pending after the call, otherwise 0, also for a null
// method, for which nothing runs. Bytecode comes first unless the method has a built-in, then the
// built-in, then the native function; a method with none of them leaves result as it was.
int32_t Method_Call(CInstance* self, CInstance* other, RValue* result, CScriptRef* method, int32_t argc,
                    RValue* args) {
  if (!method) return 0;
  TGObjectBase* bound = RValue_GetObject(&method->m_boundSelf);
  CInstance* callSelf = bound ? AsInstance(bound) : self;
  // Keeps the self of this call on the container stack until the function returns or throws.
  ContainerScope keep(AsObject(callSelf));
  CCode* code = method->m_pScript ? method->m_pScript->m_pCode : nullptr;
  if (code && code->m_pVMBuffer && !method->m_builtin) {
    // Bytecode: the interpreter runs it with the arguments padded to the
    // declared count, in a locals object of this call's own whose enclosing
    // scope is the method's stored struct.
    TGObjectBase* locals = Locals_Create(code->m_localCount);
    locals->m_pPrototype = RValue_GetKind(&method->m_storedValue) == VALUE_OBJECT ? method->m_storedValue.pObj : nullptr;
    struct ReleaseLocals {
      TGObjectBase* locals;
      ~ReleaseLocals() {
        // The collector has to drop its record of the object before the release, which may destroy
        // it. As a destructor this also runs when the bytecode throws.
        if (g_GCActive) GC_ForgetObject(locals);
        locals->Release();
      }
    } releaseLocals{locals};
    ProfilerScope profiler(1, code->m_index);
    // The run's top item is a value only when the code leaves one: plain
    // numbers never reach the caller as a value.
    code->m_pVMBuffer->PrepareCode();
    RValue numbers;
    numbers.flags = 0;
    RValue_InitUndefined(&numbers);
    RValue* const out = code->m_pVMBuffer->m_endsWithValue ? result : &numbers;
    const int32_t n = argc > 0 ? argc : 0;
    // A "length" above the argument count: the missing last arguments are
    // undefined, and the passed ones go back to the caller's array after the
    // run (however it ends), the padding released.
    const int32_t length = MethodLength(method);
    // A method without a usable length gives -1 and always takes this branch, as n is never below
    // 0. The caller's array is then passed without a copy.
    if (length <= n) {
      VM_ExecuteBuffer(code->m_pVMBuffer, code->m_pName, callSelf, other, out, locals, n, args, code->m_argCount,
                       code);
    } else {
      // With length 3 and one argument, slot 0 takes the argument and slots 1 and 2 are undefined.
      std::vector<RValue> padded(static_cast<size_t>(length));
      // Moves the bytes without adding references. Until they are copied back, padded is the
      // holder of these values and the caller's array must not be released.
      if (n > 0) std::memcpy(static_cast<void*>(padded.data()), args, size_t(n) * sizeof(RValue));
      for (int32_t k = n; k < length; ++k) {
        padded[size_t(k)].flags = 0;
        RValue_InitUndefined(&padded[size_t(k)]);
      }
      // Declared after padded, so it is destroyed first, while the vector's memory still exists.
      struct GiveBack {
        std::vector<RValue>& padded;
        RValue* args;
        int32_t n;
        ~GiveBack() {
          // Brings back what the code may have assigned to its arguments, so that the caller
          // releases the current values and not the old ones.
          if (n > 0) std::memcpy(static_cast<void*>(args), padded.data(), size_t(n) * sizeof(RValue));
          for (size_t k = size_t(n); k < padded.size(); ++k) RValue_Free(&padded[k]);
        }
      } giveBack{padded, args, n};
      VM_ExecuteBuffer(code->m_pVMBuffer, code->m_pName, callSelf, other, out, locals, length, padded.data(),
                       code->m_argCount, code);
    }
  } else if (method->m_builtin) {
    method->m_builtin(result, callSelf, other, argc, args);
  } else if (method->m_function) {
    const int32_t n = argc > 0 ? argc : 0;
    // Up to 16 arguments need no allocation; from 17 on the pointer list is a memory block, which
    // the destructor below frees.
    RValue* inline_[16];
    RValue** pointers = n <= 16 ? inline_ : static_cast<RValue**>(Mem_Alloc(sizeof(RValue*) * n));
    // The pointers refer to the caller's values themselves, so a change the function makes to an
    // argument is visible in args.
    for (int32_t i = 0; i < n; ++i) pointers[i] = &args[i];
    struct Release {
      RValue** pointers;
      RValue** inline_;
      ~Release() {
        if (pointers != inline_) Mem_Free(pointers);
      }
    } release{pointers, inline_};
    ProfilerScope profiler(1, method->m_pScript ? method->m_pScript->CodeIndex() : -1);  // category 1: a code run
    method->m_function(callSelf, other, result, n, pointers);
  }
  return Exception_IsInterpretedPending() ? 2 : 0;
}

// Returns 1 when the value is not a method, and otherwise the result of Method_Call (0 or 2).
// Numbers and references are not resolved here; that is done only by Method_CallDynamic.
int32_t Method_CallValue(CInstance* self, CInstance* other, RValue* result, RValue* method, int32_t argc,
                         RValue* args) {
  CScriptRef* ref = AsMethod(method);
  if (!ref) return 1;
  return Method_Call(self, other, result, ref, argc, args);
}

// The same call for plain objects; its status is dropped, so a value that is not a method passes
// unnoticed.
void Method_CallValue(TGObjectBase* self, TGObjectBase* other, RValue* result, RValue* method, int32_t argc,
                      RValue* args) {
  Method_CallValue(AsInstance(self), AsInstance(other), result, method, argc, args);
}

int32_t Method_CallValueSelf(TGObjectBase* self, RValue* result, RValue* method, int32_t argc, RValue* args) {
  return Method_CallValue(AsInstance(self), AsInstance(self), result, method, argc, args);
}

// ---------------------------------------------------------------------------
// Built-ins.

void F_DebugGetCallstack(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The argument is read before result is released and rebuilt further down.
  int32_t max = argc > 0 ? RValue_ToInt32(&args[0]) : 100;
  // A maximum below 0 lists no frames (the array still ends in its 0).
  if (max < 0) max = 0;
  int32_t count = 0;
  for (ScriptFrame* f = g_pScriptFrameHead; f; f = f->previous) ++count;
  const int32_t listed = count < max ? count : max;
  RValue_Free(result);
  result->flags = 0;
  RValue_InitUndefined(result);
  RValue_InitArray(result);
  // Runs from listed down to 0 inclusive, which makes listed + 1 elements. With five frames and a
  // maximum of 3, elements 0 to 2 are overwritten with texts below and element 3 stays 0 as the
  // end mark.
  for (int32_t i = listed; i >= 0; --i) {
    if (RValue* slot = Array_GetWritableElement(result, i)) {
      RValue_Free(slot);
      RValue_InitReal(slot, 0.0);
    }
  }
  ScriptFrame* f = g_pScriptFrameHead;
  for (int32_t i = 0; i < listed && f; ++i, f = f->previous) {
    char text[1024];
    if (f->line < 0) {
      std::snprintf(text, sizeof text, "%s", f->name ? f->name : "");
    } else {
      std::snprintf(text, sizeof text, "%s:%d", f->name ? f->name : "", f->line + 1);
    }
    if (RValue* slot = Array_GetWritableElement(result, i)) RValue_SetString(slot, text);
  }
}

static const BuiltinFunctionEntry kBuiltins[] = {
    {"debug_get_callstack", F_DebugGetCallstack, -1},
};

void Runtime_RegisterFunctions() { Function_AddTable(kBuiltins); }

void Extension_ConsolePrint(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  if (format)
    std::vsnprintf(text, sizeof text, format, ap);
  else
    text[0] = '\0';
  va_end(ap);
  // The finished text goes through "%s" so that percent signs in it are not taken for a second
  // format.
  g_pDebugConsole->Output("%s", text);
}

RuntimeDebugFlags Runtime_DebugFlags;

// A negative count is treated as 0. The caller has to release the object, as Method_Call does when
// the run ends.
TGObjectBase* Locals_Create(int32_t n) {
  TGObjectBase* object = TGObjectBase::Alloc(n > 0 ? n : 0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  object->m_pClassName = "Locals";
  return object;
}

bool Variable_GetOrReport(int32_t target, int32_t index, int32_t arrayIndex, RValue* out) {
  // Both marks are cleared first because they choose the message after a failure; one left over
  // from an earlier access would report the wrong cause.
  g_VariableNotFound = false;
  Array_ClearRangeError();
  if (Variable_GetOnId(target, index, arrayIndex, out, false, false)) return true;
  // The range error is tested first, then the missing instance; the last message covers failures
  // that set neither mark.
  if (g_ArrayRangeError.m_flag) {
    Runtime_Error("Variable Index [%d] out of range [%d] - %d.%d(%d,%d)", g_ArrayRangeError.m_index,
                  g_ArrayRangeError.m_length, target, index, index, arrayIndex);
  } else if (g_VariableNotFound) {
    Runtime_Error("Unable to find any instance for object index '%d' name '%s'", target, ErrorContext_ObjectName(target));
  } else {
    Runtime_Error("Variable Get %d (%d, %d)", target, index, arrayIndex);
  }
  return false;
}

// ---------------------------------------------------------------------------
// String helpers.

char* String_Duplicate(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(Mem_Alloc(n + 1));
  std::memcpy(copy, text, n + 1);
  return copy;
}

char* String_Concat(const char* a, const char* b) {
  // With one side null the result is a copy of the other; with both null it is null. Otherwise it
  // is a new block that the caller frees.
  if (!a) return String_Duplicate(b);
  if (!b) return String_Duplicate(a);
  const size_t na = std::strlen(a), nb = std::strlen(b);
  auto* text = static_cast<char*>(Mem_Alloc(na + nb + 1));
  std::memcpy(text, a, na);
  // Copying nb + 1 bytes brings the terminator along: "ab" and "cde" fill 2 + 3 + 1 = 6 bytes.
  std::memcpy(text + na, b, nb + 1);
  return text;
}

size_t String_BoundedLength(const char* text, size_t n) {
  if (!text) return 0;
  // Looks at no byte past the first n, so the text needs no terminator: "ab" gives 2 for n = 8 and
  // 1 for n = 1.
  const void* zero = std::memchr(text, 0, n);
  return zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : n;
}

void Mem_Free(void* block) {
  if (block) Mem_Release(block);
}
