// What the value, object and collector layer needs from the rest of the
// runtime: variable names, calls of methods, the object protocol, value
// conversions, the function and script tables, and the game's running state.
//
// Code_RuntimeServices_Stubs.cpp gives each of these a small weak definition
// so that the layer links and runs on its own; the subsystems that own them
// replace those definitions with their real ones (a strong definition of the
// same function wins at link time).
#pragma once

#include <cstdint>

#include "Code/Code_Object.h"

// Variable names (the variable table): the id of a name, adding it when new
// (100000 + k for names that are not built-in variables); the id or -1; the
// index of a built-in variable or -1.
int32_t Variable_FindOrAddInstanceName(const char* name);
int32_t Variable_FindInstanceName(const char* name);
int32_t Variable_BuiltIn_Find(const char* name);
// The name of a variable id ("<unknown variable>" when it has none).
const char* Variable_GetName(int32_t id);
// The object of the last variable access, or null.
TGObjectBase* Variable_GetLastAccessObject();

// The instance id of an instance object (-1 until the instance layer exists).
int32_t Instance_GetId(TGObjectBase* instance);

// Calls: 1 without calling when the value is not a method, else 0 (2 when an
// exception of interpreted code is pending).
int32_t Method_CallValueSelf(TGObjectBase* self, RValue* result, RValue* method, int32_t argc, RValue* args);
// A method value for a compiled function bound to self.
void RValue_InitMethod(RValue* out, CompiledScriptFunction function, TGObjectBase* self);
// The shared method prototype (class "[[Method]]").
TGObjectBase* Method_GetPrototype();

// The object protocol.
uint32_t JS_GetProperty(TGObjectBase* object, RValue* out, const char* name);
bool JS_IsCallable(const RValue* value);
void JS_DefaultGetOwnProperty(TGObjectBase* object, RValue* out, const char* name);
void JS_DeleteProperty(TGObjectBase* object, RValue* out, const char* name, bool strict);
int32_t JS_DefineOwnProperty(TGObjectBase* object, const char* name, RValue* value, int32_t strict);
// A "Function" object around a built-in (null when none can be made).
TGObjectBase* JS_CreateBuiltinFunction(BuiltinFunction function, int32_t argc, bool constructor);
void JS_StructToString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Conversions.
int32_t RValue_ToInt32(const RValue* value);

// The function and script tables: the entry's fields (outputs untouched
// unless 0 <= index < count); the script at a 0-based index or null.
void Function_GetInfo(int32_t index, const char** name, BuiltinFunction* function, int32_t* argc);
CScript* Script_Get(int32_t index);

// True while a game is running (dispose methods are called only then).
bool Run_IsGameRunning();
// The collector's shutdown: the runtime forgets its global-scope reference to
// the global object and its cached variable ids.
void Runtime_OnCollectorShutdown();
// An instance taken out of the root container destroys its physics object.
void PhysicsObject_DestroyForInstance(TGObjectBase* instance);
