// Method and weak-reference built-ins: method, method_call, method_get_index,
// method_get_self, weak_ref_create, weak_ref_alive and weak_ref_any_alive,
// with the cache that gives every function index one shared unbound method.
//
// A function index names a built-in below the built-in count, script
// index - 100000 from 100000 on, and any other value below 100000 a script by
// its code index; a value with bit 24 set names nothing.
#pragma once

#include <cstdint>

#include "Code/Code_RValue.h"

class TGObjectBase;

// The function index of a method value: 100000 + the last script whose
// record or native function is the method's; for a method around a
// built-in, the last built-in with its function; -1 otherwise.
int32_t Method_GetScriptIndex(const RValue* method);

// The unbound method of a function index, made on first use and kept (in the
// collector's root) for the rest of the run; null for an index that names
// nothing. Arg_GetMethod turns function indexes into methods through this.
TGObjectBase* Method_ForFunctionIndex(int32_t index);
// Puts a method object in the cache under the index (replacing an older
// one) and keeps it in the collector's root.
void MethodCache_Insert(int32_t index, TGObjectBase* method);
// Number of cached methods (tests).
int32_t MethodCache_Count();

// Registers the method and weak-reference built-ins and makes Arg_GetMethod
// use the cache.
void Method_RegisterFunctions();
