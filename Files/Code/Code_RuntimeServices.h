// What the value, object and collector layer asks of the rest of the runtime,
// through one table of function pointers: instances, the variable targets,
// extensions, the game's running state, physics and the message box. The table starts with
// neutral entries (no instance, no extension, no game running), so the runtime
// links and runs alone; start-up installs the engine's own functions
// (Run_InstallRuntimeServices), and test programs do the same.
//
// The value, function and script tables, the object protocol and the
// conversions are this layer's own (their headers, included below).
#pragma once

#include <cstdint>

#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "Script/Script_Main.h"
#include "Script/Script_Static.h"

class CInstance;
class TGObjectBase;
struct RValue;

using VariableTargetVisit = void (*)(TGObjectBase* instance, void* context);

struct RuntimeServices {
  // The instance id of an instance object; -1 for any other object.
  int32_t (*InstanceId)(TGObjectBase* instance);

  // The variable targets (reads and writes by target number).
  // The instance with this id unless it is destroyed or pending destruction.
  TGObjectBase* (*FindInstance)(int32_t id);
  // The first live instance of the object or of one of its children.
  TGObjectBase* (*FirstOfObject)(int32_t objectIndex);
  // The first live instance of the current room's active list; *hasRoom is
  // false without a current room.
  TGObjectBase* (*FirstActive)(bool* hasRoom);
  // Calls visit for every live instance of the object; the number visited.
  int32_t (*ForEachOfObject)(int32_t objectIndex, bool pendingActivation, VariableTargetVisit visit, void* context);
  // Calls visit for every live active instance of the current room; -1
  // without a current room, else the number visited.
  int32_t (*ForEachActive)(VariableTargetVisit visit, void* context);
  // The object index of an instance (-1 for any other object) and its id.
  int32_t (*ObjectIndexOf)(TGObjectBase* object);
  int32_t (*IdOf)(TGObjectBase* object);
  // The object's name, or null when there is no such object.
  const char* (*ObjectName)(int32_t objectIndex);
  // True when a write to a managed object may go ahead.
  bool (*CheckManagedWrite)(TGObjectBase* object, int32_t id, const RValue* value);

  // The first instance a target addresses (-1 self, -2 other, -3 all, an
  // object index or an instance id), or null.
  TGObjectBase* (*FirstInstanceOfTarget)(int32_t target, CInstance* self, CInstance* other);

  // Extension functions: the id of a named one (-1 when none), and a call by id.
  int32_t (*FindExtensionFunction)(const char* name);
  bool (*CallExtension)(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args, RValue* result);

  // True while a game is running (dispose methods are called only then).
  bool (*IsGameRunning)();
  // True once the game has asked to end (the global-init scripts stop).
  bool (*GameEndRequested)();

  // An instance taken out of the root container destroys its physics object.
  void (*DestroyPhysicsObject)(TGObjectBase* instance);

  // A message box with the window's caption (neutral: the text on the output
  // console).
  void (*ShowMessage)(const char* text);
};

// The neutral table: no instances, no extensions, no game running.
RuntimeServices Runtime_NeutralServices();
// The table in force.
const RuntimeServices& Runtime_Services();
// Installs a copy of `services`; null puts the neutral table back.
void Runtime_SetServices(const RuntimeServices* services);

// Calls and method values: the script runtime's (Code_Runtime.h).
int32_t Method_CallValueSelf(TGObjectBase* self, RValue* result, RValue* method, int32_t argc, RValue* args);
void RValue_InitMethod(RValue* out, CompiledScriptFunction function, TGObjectBase* self);

// The collector's shutdown: the runtime forgets its global-scope reference to
// the global object and its cached variable ids.
void Runtime_OnCollectorShutdown();
