// The path_* and timeline_* built-ins of the resource family: a thin script
// face over the path table and records (Path/Path_Main.h, Path_Class.h) and
// the timeline table (TimeLine/TimeLine_Main.h).
//
// The asset argument is read strictly (type and range reported) except by
// path_exists and timeline_exists (nothing reported, a wrong type is -1) and
// the _get_name forms (the type alone reported). A missing or deleted asset
// makes a built-in do nothing or answer the value its table gives.
#include <cstring>

#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Method.h"
#include "Function/Function_Resource.h"
#include "Path/Path_Class.h"
#include "Path/Path_Main.h"
#include "TimeLine/TimeLine_Class.h"
#include "TimeLine/TimeLine_Main.h"

namespace function_resource_path {

// Each built-in here turns argument 0 into a table index or a record pointer, lets the path or
// timeline code do the work, and writes the answer into result. The strict helpers below serve
// most of them, while the existence and name forms read the reference themselves. The helpers
// report a bad argument, but a caller must still expect a null record or a failed call. No state
// is kept here: changes go to the tables and their records. Each family has its own table of
// script names, and its register function must run before scripts can call those names.
constexpr int32_t kRefTypePath = 0x1000005;
// Used both to check timeline arguments and to tag the reference timeline_add returns, so a new
// timeline is accepted back by the other built-ins.
constexpr int32_t kRefTypeTimeline = 0x1000008;

// The count is fetched on each call, so the accepted range follows the table as paths are added.
// Being in range does not prove that a path exists at that index.
int32_t StrictPath(const RValue* args) {
  return Arg_GetRefInRange(args, 0, kRefTypePath, Path_Count(), nullptr, false, false);
}
// Null when no path is there. Callers must test for it, since a deleted path's index can still
// pass the range check.
CPath* PathArg(const RValue* args) { return Path_Get(StrictPath(args)); }

int32_t StrictTimeline(const RValue* args) {
  return Arg_GetRefInRange(args, 0, kRefTypeTimeline, TimeLine_Count(), nullptr, false, false);
}
CTimeLine* TimelineArg(const RValue* args) { return TimeLine_Get(StrictTimeline(args)); }

// The length comes from strlen, so name must not be null. The _get_name forms do not check the
// range, so the name lookups must return text for any index they are given.
void SetName(RValue* result, const char* name) { Builtin_SetText(result, name, static_cast<int64_t>(std::strlen(name))); }

}  // namespace function_resource_path

using namespace function_resource_path;

// ---------------------------------------------------------------------------
// Paths

namespace function_resource_path {

// Answers a plain number, where timeline_add answers a typed reference.
void F_PathAdd(BUILTIN_PARAMS) { RValue_SetReal(result, Path_Add()); }

void F_PathDuplicate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t index = StrictPath(args);
  // StrictPath has checked only type and range, so an index whose path is gone is caught here,
  // before anything is copied.
  if (!Path_Exists(index)) {
    Runtime_Error("Trying to duplicate non-existing path.");
    RValue_SetReal(result, 0);
    return;
  }
  RValue_SetReal(result, Path_Duplicate(index));
}

void F_PathDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Path_Delete itself tells whether there was a path to delete, so no separate existence check is
  // needed.
  if (!Path_Delete(StrictPath(args))) {
    Runtime_Error("Trying to delete non-existing path.");
    RValue_SetReal(result, 0);
    return;
  }
  RValue_SetReal(result, 1);
}

void F_PathAssign(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t target = StrictPath(args);
  const int32_t source = Arg_GetRefInRange(args, 1, kRefTypePath, Path_Count(), nullptr, false, false);
  // Works on indexes, not records: Path_Assign does the lookup and one message covers a failure on
  // either side.
  if (!Path_Assign(target, source)) Runtime_Error("Error assigning a path.");
}

void F_PathAppend(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CPath* target = PathArg(args);
  const CPath* source = Path_Get(Arg_GetRefInRange(args, 1, kRefTypePath, Path_Count(), nullptr, false, false));
  // The target is tested first, so when both paths are missing only the target's error is raised.
  // Giving the same path twice makes target and source the same record.
  if (!target) {
    Runtime_Error("Appending to non-existing path.");
  } else if (!source) {
    Runtime_Error("Appending a non-existing path.");
  } else {
    target->Append(source);
  }
}

void F_PathExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The last argument asks for the quiet reading. A strict one would raise an error for the very
  // values a script wants to test.
  RValue_SetReal(result, Path_Exists(Arg_GetRef(args, 0, kRefTypePath, true)) ? 1 : 0);
}

void F_PathGetName(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetName(result, Path_GetName(Arg_GetRef(args, 0, kRefTypePath, false)));
}

// A query of the path, or `missing` when it does not exist.
template <class Query>
void PathQuery(RValue* result, const RValue* args, double missing, Query query) {
  // The query runs only on an existing path, so the lambdas can use their reference without a
  // check. Each caller picks the value for a missing path.
  const CPath* path = PathArg(args);
  RValue_SetReal(result, path ? query(*path) : missing);
}

void F_PathGetLength(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  PathQuery(result, args, -1, [](const CPath& p) { return double(p.GetLength()); });
}
void F_PathGetKind(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  PathQuery(result, args, -1, [](const CPath& p) { return double(p.GetKind()); });
}
void F_PathGetClosed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // A missing path answers 0 here, not -1, so it reads the same as an open one.
  PathQuery(result, args, 0, [](const CPath& p) { return p.GetClosed() ? 1.0 : 0.0; });
}
void F_PathGetPrecision(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  PathQuery(result, args, -1, [](const CPath& p) { return double(p.GetPrecision()); });
}
void F_PathGetNumber(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  PathQuery(result, args, -1, [](const CPath& p) { return double(p.GetCount()); });
}

// A control point's field; 0 for n outside the points.
template <float PathPoint::*Field>
void F_PathGetPoint(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t n = Arg_GetInt32(args, 1);
  PathQuery(result, args, -1, [n](const CPath& p) {
    // The bounds test must come before GetPoint. With 3 points, n = 2 reads the last one and n = 3
    // or -1 gives 0, while a missing path gives -1.
    return n >= 0 && n < p.GetCount() ? double(p.GetPoint(n).*Field) : 0.0;
  });
}

void F_PathGetX(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // Converted before PathQuery reads the path, so a bad position is reported even when the path
  // does not exist.
  const float t = Arg_GetFloat(args, 1);
  PathQuery(result, args, -1, [t](const CPath& p) { return double(p.GetX(t)); });
}
void F_PathGetY(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const float t = Arg_GetFloat(args, 1);
  PathQuery(result, args, -1, [t](const CPath& p) { return double(p.GetY(t)); });
}
void F_PathGetSpeed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const float t = Arg_GetFloat(args, 1);
  PathQuery(result, args, -1, [t](const CPath& p) { return double(p.GetSpeed(t)); });
}

void F_PathSetKind(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // In the setters the path is read first, and the other arguments are converted only if it
  // exists. The cast makes a negative kind large: -1 reaches SetKind as 4294967295.
  if (CPath* p = PathArg(args)) p->SetKind(static_cast<uint32_t>(Arg_GetInt32(args, 1)));
}
void F_PathSetClosed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CPath* p = PathArg(args)) p->SetClosed(Arg_GetBool(args, 1));
}
void F_PathSetPrecision(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CPath* p = PathArg(args)) p->SetPrecision(Arg_GetInt32(args, 1));
}

void F_PathAddPoint(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  // C++ does not fix the order in which these conversions run, so nothing may depend on which one
  // happens first.
  if (CPath* p = PathArg(args)) p->AddPoint(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3));
}
void F_PathInsertPoint(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  if (CPath* p = PathArg(args)) {
    // The index is passed on as given, negative or past the end, so its range is for InsertPoint
    // to handle. The same holds for changing and deleting a point.
    p->InsertPoint(Arg_GetInt32(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4));
  }
}
void F_PathChangePoint(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  if (CPath* p = PathArg(args)) {
    p->ChangePoint(Arg_GetInt32(args, 1), Arg_GetFloat(args, 2), Arg_GetFloat(args, 3), Arg_GetFloat(args, 4));
  }
}
void F_PathDeletePoint(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CPath* p = PathArg(args)) p->DeletePoint(Arg_GetInt32(args, 1));
}
void F_PathClearPoints(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CPath* p = PathArg(args)) p->ClearPoints();
}
void F_PathReverse(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CPath* p = PathArg(args)) p->Reverse();
}
void F_PathMirror(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CPath* p = PathArg(args)) p->Mirror();
}
void F_PathFlip(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CPath* p = PathArg(args)) p->Flip();
}
void F_PathRotate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CPath* p = PathArg(args)) p->Rotate(Arg_GetFloat(args, 1));
}
void F_PathRescale(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  if (CPath* p = PathArg(args)) p->Rescale(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}
void F_PathShift(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  if (CPath* p = PathArg(args)) p->Shift(Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

// The number in each row is the argument count and must agree with the BUILTIN_ARGS in its
// handler. The three path_get_point rows share one template and differ only in the PathPoint field
// they name.
const BuiltinFunctionEntry kPathBuiltins[] = {
    {"path_add", F_PathAdd, 0},
    {"path_duplicate", F_PathDuplicate, 1},
    {"path_delete", F_PathDelete, 1},
    {"path_assign", F_PathAssign, 2},
    {"path_append", F_PathAppend, 2},
    {"path_exists", F_PathExists, 1},
    {"path_get_name", F_PathGetName, 1},
    {"path_get_length", F_PathGetLength, 1},
    {"path_get_kind", F_PathGetKind, 1},
    {"path_get_closed", F_PathGetClosed, 1},
    {"path_get_precision", F_PathGetPrecision, 1},
    {"path_get_number", F_PathGetNumber, 1},
    {"path_get_point_x", F_PathGetPoint<&PathPoint::x>, 2},
    {"path_get_point_y", F_PathGetPoint<&PathPoint::y>, 2},
    {"path_get_point_speed", F_PathGetPoint<&PathPoint::speed>, 2},
    {"path_get_x", F_PathGetX, 2},
    {"path_get_y", F_PathGetY, 2},
    {"path_get_speed", F_PathGetSpeed, 2},
    {"path_set_kind", F_PathSetKind, 2},
    {"path_set_closed", F_PathSetClosed, 2},
    {"path_set_precision", F_PathSetPrecision, 2},
    {"path_add_point", F_PathAddPoint, 4},
    {"path_insert_point", F_PathInsertPoint, 5},
    {"path_change_point", F_PathChangePoint, 5},
    {"path_delete_point", F_PathDeletePoint, 2},
    {"path_clear_points", F_PathClearPoints, 1},
    {"path_reverse", F_PathReverse, 1},
    {"path_mirror", F_PathMirror, 1},
    {"path_flip", F_PathFlip, 1},
    {"path_rotate", F_PathRotate, 2},
    {"path_rescale", F_PathRescale, 3},
    {"path_shift", F_PathShift, 3},
};

}  // namespace function_resource_path

void ResourcePath_RegisterFunctions() { Function_AddTable(kPathBuiltins); }

// ---------------------------------------------------------------------------
// Timelines

namespace function_resource_path {

void F_TimelineAdd(BUILTIN_PARAMS) {
  // The old value has to be released before the reference is written; freeing afterwards would
  // drop the new one.
  RValue_Free(result);
  result->flags = 0;
  RValue_InitRef(result, kRefTypeTimeline, TimeLine_Add());
}

void F_TimelineDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // As with path_delete, the failed call is what reveals a missing timeline, and the script gets
  // both an error and 0.
  if (!TimeLine_Delete(StrictTimeline(args))) {
    Runtime_Error("Trying to delete non-existing timeline.");
    RValue_SetReal(result, 0);
    return;
  }
  RValue_SetReal(result, 1);
}

void F_TimelineExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, TimeLine_Exists(Arg_GetRef(args, 0, kRefTypeTimeline, true)) ? 1 : 0);
}

void F_TimelineGetName(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  SetName(result, TimeLine_GetName(Arg_GetRef(args, 0, kRefTypeTimeline, false)));
}

void F_TimelineClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CTimeLine* t = TimelineArg(args)) t->Clear();
}

// One script per moment: a step that has a moment gets the new script in
// place of its code.
void F_TimelineMomentAddScript(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  CTimeLine* t = TimelineArg(args);
  if (!t) return;
  const int32_t step = Arg_GetInt32(args, 1);
  // A method value is resolved to its script's index; anything else is read as a plain number,
  // with no check here that such a script exists.
  const int32_t script = RValue_IsMethod(&args[2]) ? Method_GetScriptIndex(&args[2]) : Arg_GetInt32(args, 2);
  // FindMoment gives -1 when the step has no moment. Adding at step 10 twice inserts once and then
  // replaces the script, so the moment count grows by one, not two.
  if (t->FindMoment(step) == -1) {
    t->InsertMoment(step, script);
  } else {
    t->SetMomentScript(step, script);
  }
}

void F_TimelineMomentClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (CTimeLine* t = TimelineArg(args)) t->ClearMoment(Arg_GetInt32(args, 1));
}

void F_TimelineSize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CTimeLine* t = TimelineArg(args);
  // An empty timeline answers 0, so -1 marks a missing one.
  RValue_SetReal(result, t ? t->GetMomentCount() : -1);
}

void F_TimelineMaxMoment(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CTimeLine* t = TimelineArg(args);
  // Takes the last moment as the latest, which relies on moments being kept in time order: with 3
  // moments it reads index 2. An empty timeline asks for index -1, so GetMomentTime must accept
  // that.
  RValue_SetReal(result, t ? t->GetMomentTime(t->GetMomentCount() - 1) : -1);
}

const BuiltinFunctionEntry kTimelineBuiltins[] = {
    {"timeline_add", F_TimelineAdd, 0},
    {"timeline_delete", F_TimelineDelete, 1},
    {"timeline_exists", F_TimelineExists, 1},
    {"timeline_get_name", F_TimelineGetName, 1},
    {"timeline_clear", F_TimelineClear, 1},
    {"timeline_moment_add_script", F_TimelineMomentAddScript, 3},
    {"timeline_moment_clear", F_TimelineMomentClear, 2},
    {"timeline_size", F_TimelineSize, 1},
    {"timeline_max_moment", F_TimelineMaxMoment, 1},
};

}  // namespace function_resource_path

// Separate from the path registration, so both must be called for scripts to have both families.
void ResourceTimeline_RegisterFunctions() { Function_AddTable(kTimelineBuiltins); }
