// The script object protocol (ECMAScript-style) and the script conversions of
// values to primitives, numbers, strings and booleans.
//
// Conversions answer JS_CONVERT_OK, JS_CONVERT_FAILED (the caller reports it
// in its own words) or JS_CONVERT_PENDING (an exception raised in interpreted
// code is pending).
#pragma once

#include <cstdint>

#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"


enum : int32_t {
  JS_CONVERT_OK = 0,
  JS_CONVERT_FAILED = 1,
  JS_CONVERT_PENDING = 2,
};

// ToPrimitive hints: 1 string; 0, 7 and 10 number; anything else default.
enum : int32_t {
  JS_HINT_NUMBER = 0,
  JS_HINT_STRING = 1,
  JS_HINT_DEFAULT = 2,
};

// Property attribute bits kept in a property slot's flags word.
enum : int32_t {
  JS_PROP_ENUMERABLE = 1,
  JS_PROP_CONFIGURABLE = 2,
  JS_PROP_WRITABLE = 4,
};

// Primitive kinds pass through; a struct goes through its valueOf / toString.
int32_t F_JS_ToPrimitive(RValue* out, const RValue* in, int32_t hint);
// out becomes a number (kind int64 for hexadecimal texts beyond the int32
// range, or for every hexadecimal text with forceInt64). Kinds without a
// number form (array, ptr, ...) leave out as the caller set it.
int32_t JS_ToNumber(RValue* out, const RValue* in, bool forceInt64);
// out becomes a new string value (released by the caller).
int32_t JS_ToString(RValue* out, const RValue* in);
// ECMAScript's ToInt32 / ToUint32 of JS_ToNumber's result, as a number.
int32_t JS_ToInt32(RValue* out, const RValue* in);
int32_t JS_ToUint32(RValue* out, const RValue* in);
bool JS_ToBoolean(const RValue* v);
bool JS_IsCallable(const RValue* v);
bool JS_SameValue(const RValue* a, const RValue* b);
// The interpreter's ==: *out = 1 or 0.
void JS_AbstractEquals(double* out, const RValue* a, const RValue* b);
// The interpreter's ===.
bool JS_StrictEquals(const RValue* a, const RValue* b);
// The interpreter's <: out becomes a bool, or undefined when a NaN is involved.
void JS_LessThan(RValue* out, const RValue* a, const RValue* b, bool leftFirst);

// ---------------------------------------------------------------------------
// The object protocol. The effective hook of an object is its own, else the
// first one along its prototype chain; it is always called with the object.

// out = a new plain struct with the "Object" prototype (old content not
// released).
void JS_NewObject(RValue* out);
// A "Function" object around a built-in: "length" = argc; with constructor
// set, it has a prototype object of its own (slot 0) and constructing it
// (JS_ConstructObject) yields an empty plain struct on that prototype.
TGObjectBase* JS_CreateBuiltinFunction(BuiltinFunction function, int32_t argc, bool constructor);
// out = a new plain struct whose prototype is the constructor's prototype
// object (the "Object" prototype when it has none).
void JS_ConstructObject(TGObjectBase* constructor, RValue* out);

// The standard hooks.
void JS_DefaultGetOwnProperty(TGObjectBase* object, RValue* out, const char* name);
void JS_DeleteProperty(TGObjectBase* object, RValue* out, const char* name, bool strict);
int32_t JS_DefineOwnProperty(TGObjectBase* object, const char* name, RValue* value, int32_t strict);

// Own property through the effective hook; out unset when there is none.
// Values are copied without taking a reference.
void JS_GetOwnProperty(TGObjectBase* object, RValue* out, const char* name);
// The first property found along the prototype chain; returns its kind
// (unset when none).
uint32_t JS_GetProperty(TGObjectBase* object, RValue* out, const char* name);
bool JS_HasProperty(TGObjectBase* object, const char* name);
// JS_GetProperty with an accessor property replaced by its getter's result.
void JS_GetValue(TGObjectBase* object, RValue* out, const char* name);
void JS_CallGetter(TGObjectBase* self, RValue* out, const RValue* accessor);
void JS_CallSetter(TGObjectBase* self, RValue* value, const RValue* accessor);
bool JS_CanPut(TGObjectBase* object, const char* name);
void JS_PutValue(TGObjectBase* object, RValue* value, const char* name, bool strict);
// 1 when the constructor's prototype object is on the value's chain, 0 when
// not (and for a function that is no constructor), 2 when a constructor has
// no prototype object.
int32_t JS_HasInstance(TGObjectBase* constructor, const RValue* value);
int32_t JS_OrdinaryToPrimitive(TGObjectBase* object, RValue* out, int32_t hint);

// The built-in behind the prototypes' "toString": "{ name : value, ... }".
void JS_StructToString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The variable id of a struct's reserved slot, which its text and JSON forms
// leave out.
constexpr int32_t kJS_ReservedVariableId = 99999;
// A property value read with accessors resolved against self: a getter and
// setter pair's getter is called, an accessor is read, any other value is
// copied into *out.
void JS_ResolvedValue(TGObjectBase* self, RValue* out, const RValue* slot);

// An "Error" struct with message, name and callstack.
void JS_CreateError(const char* name, TGObjectBase* prototype, RValue* out, int32_t argc, const RValue* message);
// JS_ThrowReferenceError (make a "ReferenceError" and raise it) is declared
// with the runtime's exception services (Code_Exception.h).
