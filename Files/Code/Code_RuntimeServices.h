// What the value, object and collector layer needs from the rest of the
// runtime: the variable, function and script tables, the object protocol and
// the conversions (their own headers), and the parts not built yet: calls of
// methods, the game's running state, the instance layer.
//
// Those not built yet have stand-ins in their owners' folders
// (Code/Code_Stubs.cpp, Object/Object_Stubs.cpp, Physics/Physics_Stubs.cpp),
// replaced there when the owner lands.
#pragma once

#include <cstdint>

#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "Script/Script_Main.h"
#include "Script/Script_Static.h"
#include "Variable/Variable_BuiltIn.h"

// The instance id of an instance object; -1 for any other object.
int32_t Instance_GetId(TGObjectBase* instance);

// Calls and method values: the script runtime's (Code_Runtime.h).
int32_t Method_CallValueSelf(TGObjectBase* self, RValue* result, RValue* method, int32_t argc, RValue* args);
void RValue_InitMethod(RValue* out, CompiledScriptFunction function, TGObjectBase* self);

// True while a game is running (dispose methods are called only then).
bool Run_IsGameRunning();
// The collector's shutdown: the runtime forgets its global-scope reference to
// the global object and its cached variable ids.
void Runtime_OnCollectorShutdown();
// An instance taken out of the root container destroys its physics object.
void PhysicsObject_DestroyForInstance(TGObjectBase* instance);
