// The time built-ins: time sources (create, configure, control, query,
// destroy), call_later and call_cancel, and the tempo conversions. Each reads
// its arguments and calls one operation of Time/Time_Source.h.
#include <cstdint>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Time/Time_Source.h"

// Named apart: the folder's sources are compiled together.
namespace timebuiltins {
namespace {

// Turns argument i into the index that the TimeSource_ calls take. F_TimeSourceExists does not use
// it, because there a value of another type is an answer (false) and not an argument error.
int32_t ArgSource(const RValue* args, int32_t i) { return Arg_GetRef(args, i, REFTYPE_TIME_SOURCE, false); }

// The old value is freed first: the reference is written over it, and a string or array still held
// there would lose its release.
void SetSourceRef(RValue* result, int32_t id) {
  RValue_Free(result);
  RValue_InitRef(result, REFTYPE_TIME_SOURCE, id);
}

// The getters' -1 (an error, a built-in source, a forever source's
// remaining repetitions) is undefined.
void SetNumberOrUndefined(RValue* result, double x) {
  // The exact comparison works because the integer getters' -1 converts to precisely -1.0. A
  // remaining count of 3 comes out as the real 3, and a count of 0 stays the number 0.
  if (x == -1.0) {
    RValue_Free(result);
    result->flags = 0;
    RValue_InitUndefined(result);
  } else {
    RValue_SetReal(result, x);
  }
}

// The settings of time_source_create and time_source_reconfigure, from
// argument `first` on: period, units, callback [, args [, repetitions [,
// expiry type]]].
struct Settings {
  double period;
  int32_t units;
  // Points into the argument array of the running built-in, as does the field below, so a Settings
  // must not be kept past that call.
  const RValue* callback;
  // Null when the script passed no fifth argument.
  const RValue* arguments;
  int64_t repetitions;
  int32_t expiryType;
};

// Needs argc of at least 4, since args[3] is taken without a test; both callers check the count
// first. Argument 0 is skipped: it is the parent for create and the source itself for reconfigure.
// With argc 5, args[4] becomes the callback's arguments, repetitions is 1 and the expiry type is
// TIMESOURCE_EXPIRY_AFTER.
Settings ReadSettings(int32_t argc, RValue* args) {
  Settings s{};
  s.period = Arg_GetReal(args, 1);
  s.units = Arg_GetInt32(args, 2);
  s.callback = &args[3];
  s.arguments = argc > 4 ? &args[4] : nullptr;
  s.repetitions = argc > 5 ? Arg_GetInt64(args, 5) : 1;
  s.expiryType = argc > 6 ? Arg_GetInt32(args, 6) : TIMESOURCE_EXPIRY_AFTER;
  return s;
}

void F_TimeSourceCreate(BUILTIN_PARAMS) {
  // The table registers this name with -1, so the range of accepted counts is tested here, before
  // ReadSettings indexes the array.
  if (argc < 4 || argc > 7) {
    Runtime_Error("time_source_create: 4-7 arguments are required");
    RValue_SetReal(result, -1.0);
    return;
  }
  const Settings s = ReadSettings(argc, args);
  const int32_t id = TimeSource_Create(ArgSource(args, 0), s.period, s.units, s.callback, s.arguments,
                                       s.repetitions, s.expiryType);
  SetSourceRef(result, id);
}

void F_TimeSourceDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t id = ArgSource(args, 0);
  // The second argument is optional and is read only when it was passed; without it just the one
  // source is destroyed.
  if (argc > 1 && Arg_GetBool(args, 1)) {
    TimeSource_DestroyTree(id);
  } else {
    TimeSource_Destroy(id);
  }
}

// The operation is a template argument, so each table entry gets a function of the built-in
// signature bound to its call at compile time. The result is left as it was.
template <void (*Operation)(int32_t)>
void F_SourceOperation(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Operation(ArgSource(args, 0));
}

// Optional settings that are left out are not carried over from the source. They take the defaults
// of ReadSettings, so a call with four arguments sets repetitions to 1.
void F_TimeSourceReconfigure(BUILTIN_PARAMS) {
  if (argc < 4 || argc > 7) {
    Runtime_Error("time_source_reconfigure: 4-7 arguments are required");
    return;
  }
  const Settings s = ReadSettings(argc, args);
  TimeSource_Reconfigure(ArgSource(args, 0), s.period, s.units, s.callback, s.arguments, s.repetitions,
                         s.expiryType);
}

// T is the getter's own return type (double, int32_t or int64_t). Everything is widened to double,
// so an int64_t count is exact only up to 2^53.
template <class T, T (*Getter)(int32_t)>
void F_SourceGetter(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetNumberOrUndefined(result, static_cast<double>(Getter(ArgSource(args, 0))));
}

void F_TimeSourceGetChildren(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  std::vector<int32_t> ids;
  // On failure the result keeps what it held, and no array is made.
  if (!TimeSource_GetChildren(ArgSource(args, 0), &ids)) return;
  // The array maker takes doubles. The children therefore reach the script as plain numbers, not
  // references, and each int32_t id fits a double exactly.
  const std::vector<double> numbers(ids.begin(), ids.end());
  Array_CreateFromReals(result, static_cast<int32_t>(numbers.size()), numbers.data());
}

// Any value may be asked about: only a time-source reference or a number can
// name a registered source, and nothing else is converted (or reported).
void F_TimeSourceExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const uint32_t kind = RValue_GetKind(&args[0]);
  bool exists = false;
  if (kind == VALUE_REF) {
    // The type is compared before the index is used: a ds list reference with index 5 must not
    // answer for time source 5.
    exists = RValue_RefType(&args[0]) == REFTYPE_TIME_SOURCE && TimeSource_Exists(RValue_RefIndex(&args[0]));
  } else if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL) {
    exists = TimeSource_Exists(Arg_GetInt32(args, 0));
  }
  RValue_SetBool(result, exists);
}

template <double (*Convert)(double)>
void F_TempoConversion(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Convert(Arg_GetReal(args, 0)));
}

// Takes the period, the units, the callback and an optional loop flag that defaults to false.
void F_CallLater(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const bool loop = argc > 3 && Arg_GetBool(args, 3);
  const int32_t id = TimeSource_CallLater(Arg_GetReal(args, 0), Arg_GetInt32(args, 1), &args[2], loop);
  // Only a negative id means failure, so id 0 is a good handle. Failure gives the plain number -1
  // instead of a reference.
  if (id < 0) {
    RValue_SetReal(result, -1.0);
  } else {
    SetSourceRef(result, id);
  }
}

// The entries with -1 take optional arguments and look at argc themselves; the others state their
// count.
const BuiltinFunctionEntry kTimeBuiltins[] = {
    {"time_source_create", F_TimeSourceCreate, -1},
    {"time_source_destroy", F_TimeSourceDestroy, -1},
    {"time_source_start", F_SourceOperation<TimeSource_Start>, 1},
    {"time_source_stop", F_SourceOperation<TimeSource_Stop>, 1},
    {"time_source_pause", F_SourceOperation<TimeSource_Pause>, 1},
    {"time_source_resume", F_SourceOperation<TimeSource_Resume>, 1},
    {"time_source_reset", F_SourceOperation<TimeSource_Reset>, 1},
    {"time_source_reconfigure", F_TimeSourceReconfigure, -1},
    {"time_source_get_period", F_SourceGetter<double, TimeSource_GetPeriod>, 1},
    {"time_source_get_reps_completed", F_SourceGetter<int64_t, TimeSource_GetRepsCompleted>, 1},
    {"time_source_get_reps_remaining", F_SourceGetter<int64_t, TimeSource_GetRepsRemaining>, 1},
    {"time_source_get_units", F_SourceGetter<int32_t, TimeSource_GetUnits>, 1},
    {"time_source_get_time_remaining", F_SourceGetter<double, TimeSource_GetTimeRemaining>, 1},
    {"time_source_get_state", F_SourceGetter<int32_t, TimeSource_GetState>, 1},
    {"time_source_get_parent", F_SourceGetter<int32_t, TimeSource_GetParent>, 1},
    {"time_source_get_children", F_TimeSourceGetChildren, 1},
    {"time_source_exists", F_TimeSourceExists, 1},
    {"time_seconds_to_bpm", F_TempoConversion<Time_SecondsToBpm>, 1},
    {"time_bpm_to_seconds", F_TempoConversion<Time_BpmToSeconds>, 1},
    {"call_later", F_CallLater, -1},
    {"call_cancel", F_SourceOperation<TimeSource_CallCancel>, 1},
};

}  // namespace
}  // namespace timebuiltins

void Time_RegisterFunctions() { Function_AddTable(timebuiltins::kTimeBuiltins); }
