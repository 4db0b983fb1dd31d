// What the value, object and collector layer needs from the rest of the
// runtime: the variable, function and script tables (their own headers), and
// the parts not built yet: calls of methods, the object protocol, value
// conversions and the game's running state.
//
// Code_RuntimeServices_Stubs.cpp gives each of these a small weak definition
// so that the layer links and runs on its own; the subsystems that own them
// replace those definitions with their real ones (a strong definition of the
// same function wins at link time).
#pragma once

#include <cstdint>

#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "Script/Script_Main.h"
#include "Script/Script_Static.h"
#include "Variable/Variable_BuiltIn.h"

// Calls: 1 without calling when the value is not a method, else 0 (2 when an
// exception of interpreted code is pending).
int32_t Method_CallValueSelf(TGObjectBase* self, RValue* result, RValue* method, int32_t argc, RValue* args);
// A method value for a compiled function bound to self.
void RValue_InitMethod(RValue* out, CompiledScriptFunction function, TGObjectBase* self);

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

// True while a game is running (dispose methods are called only then).
bool Run_IsGameRunning();
// The collector's shutdown: the runtime forgets its global-scope reference to
// the global object and its cached variable ids.
void Runtime_OnCollectorShutdown();
// An instance taken out of the root container destroys its physics object.
void PhysicsObject_DestroyForInstance(TGObjectBase* instance);
