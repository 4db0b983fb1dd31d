// The instance built-ins that make, copy, change and destroy instances:
// argument handling over the cores of Object/Object_Create.h.
//
// The create and copy built-ins give an instance reference; a failed
// creation gives the reference with id -1 (instance_create_depth) or -4
// (instance_create_layer), and instance_copy the number -1 without a room or
// from a struct.
#include "Function/Function_GameInstance.h"

#include "Code/Code_Convert.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Object/Object_Class.h"
#include "Object/Object_Create.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Rollback/Rollback_Main.h"

namespace {

constexpr int32_t kCreateDepthFailedId = -1;
constexpr int32_t kCreateLayerFailedId = TARGET_NOONE;

void CreateSetInstanceRef(RValue* result, int32_t id) {
  RValue_Free(result);
  result->flags = 0;
  RValue_InitRef(result, REFTYPE_INSTANCE, id);
}

void CreateSetInstanceResult(RValue* result, const CInstance* instance, int32_t failedId) {
  CreateSetInstanceRef(result, instance ? instance->id : failedId);
}

// The optional fifth argument of the create built-ins: a struct whose
// variables the new instance receives; anything else is reported and
// ignored.
TGObjectBase* CreateVariablesArg(int32_t argc, RValue* args) {
  if (argc < 5) return nullptr;
  if (RValue_GetKind(&args[4]) != VALUE_OBJECT || !args[4].pObj) {
    Runtime_Error("argument 5 needs to be a struct");
    return nullptr;
  }
  return args[4].pObj;
}

}  // namespace

void F_InstanceCreateDepth(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const float x = Arg_GetFloat(args, 0);
  const float y = Arg_GetFloat(args, 1);
  const int32_t depth = Arg_GetInt32(args, 2);
  const int32_t object = Arg_GetInt32(args, 3);
  TGObjectBase* variables = CreateVariablesArg(argc, args);
  CreateSetInstanceResult(result, Command_InstanceCreateDepth(object, x, y, depth, nullptr, variables), kCreateDepthFailedId);
}

// The layer is a layer id, or a layer name given as a string.
void F_InstanceCreateLayer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const float x = Arg_GetFloat(args, 0);
  const float y = Arg_GetFloat(args, 1);
  const bool byName = RValue_GetKind(&args[2]) == VALUE_STRING;
  const char* name = byName ? Arg_GetString(args, 2) : nullptr;
  const int32_t layerId = byName ? -1 : Arg_GetInt32(args, 2);
  const int32_t object = Arg_GetInt32(args, 3);
  TGObjectBase* variables = CreateVariablesArg(argc, args);
  CInstance* instance = byName ? Command_InstanceCreateLayerByName(object, x, y, name, nullptr, variables)
                               : Command_InstanceCreateLayer(object, x, y, layerId, nullptr, variables);
  CreateSetInstanceResult(result, instance, kCreateLayerFailedId);
}

void F_InstanceCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const bool performEvent = Arg_GetBool(args, 0);
  CInstance* copy = Command_InstanceCopy(self, performEvent);
  if (copy) {
    CreateSetInstanceRef(result, copy->id);
  } else {
    RValue_SetReal(result, -1);
  }
}

void F_InstanceChange(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t object = Arg_GetInt32(args, 0);
  const bool performEvents = Arg_GetBool(args, 1);
  if (self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE && self->m_pObject &&
      (self->m_pObject->m_flags & OBJECT_MANAGED) && g_RollbackGuard != 0) {
    Runtime_Error("Unable to change managed object: %s", g_RollbackRestrictionText);
  }
  Command_InstanceChange(self, object, performEvents);
}

// instance_destroy(), instance_destroy(target), instance_destroy(target, execute_event).
void F_InstanceDestroy(BUILTIN_PARAMS) {
  const int32_t target = argc >= 1 ? Arg_GetInt32(args, 0) : TARGET_SELF;
  const bool executeEvent = argc >= 2 ? Arg_GetBool(args, 1) : true;
  DestroyInstances(self, other, target, executeEvent, false);
}

void Instance_Destroy_Fast(CInstance* self, CInstance* other, int32_t argc, RValue** args) {
  const int32_t target = argc >= 1 && args && args[0] ? RValue_ToInt32(args[0]) : TARGET_SELF;
  const bool executeEvent = argc >= 2 && args && args[1] ? RValue_ToBool(args[1]) : true;
  DestroyInstances(self, other, target, executeEvent, false);
}

void F_PositionDestroy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const float x = Arg_GetFloat(args, 0);
  const float y = Arg_GetFloat(args, 1);
  Command_PositionDestroy(x, y);
}

void F_PositionChange(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const float x = Arg_GetFloat(args, 0);
  const float y = Arg_GetFloat(args, 1);
  const int32_t object = Arg_GetInt32(args, 2);
  const bool performEvents = Arg_GetBool(args, 3);
  Command_PositionChange(x, y, object, performEvents);
}
