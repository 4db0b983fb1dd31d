// The value operations the registry, code objects and variable tables use,
// in one place so that they follow the value model's own operations.
#pragma once

#include "Code/Code_RValue.h"

// Releases what the value owns (string and array references).
void RValue_Release(RValue* v);
// Undefined, payload 0; the old content is not released.
inline void RValue_SetUndefined(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}
// Unset, payload 0; the old content is not released.
inline void RValue_SetUnset(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNSET;
}
// dst (uninitialised) becomes a copy of src, taking a reference.
void RValue_CopyInto(RValue* dst, const RValue* src);
