// The object_* and script_* built-ins: a thin script face over the object
// table and the script table, and calls of a script or a built-in by index.
//
// Asset arguments are read three ways: strictly (a wrong type and an index
// outside the table are errors), range-free (only the type error; the index
// is then looked up safely) and leniently (nothing raised, a wrong type reads
// as -1).
#include <cstdint>
#include <vector>

#include "Asset/Asset_Main.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Method.h"
#include "Function/Function_Resource.h"
#include "Object/Object_Class.h"
#include "Script/Script_Main.h"

namespace {

constexpr int32_t kObjectRef = kAssetRefBase + kAsset_Object;
constexpr int32_t kScriptRef = kAssetRefBase + kAsset_Script;

// ---------------------------------------------------------------------------
// Objects

enum class Reading { Strict, RangeFree, Lenient };

CObject* ReadObject(RValue* args, int32_t i, Reading reading, int32_t* indexOut = nullptr) {
  int32_t index = -1;
  switch (reading) {
    case Reading::Strict: index = Arg_GetRefInRange(args, i, kObjectRef, g_ObjectCount, nullptr, false, false); break;
    case Reading::RangeFree: index = Arg_GetRef(args, i, kObjectRef, false); break;
    case Reading::Lenient: index = Arg_GetRef(args, i, kObjectRef, true); break;
  }
  if (indexOut) *indexOut = index;
  return Object_Get(index);
}

void F_ObjectExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_InitBool(result, ReadObject(args, 0, Reading::Lenient) != nullptr);
}

void F_ObjectGetName(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t index = -1;
  ReadObject(args, 0, Reading::RangeFree, &index);
  RValue_InitString(result, Object_GetName(index));
}

// A number field of the object; `missing` when there is no such object.
template <int32_t CObject::*Field>
void F_ObjectGetField(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CObject* o = ReadObject(args, 0, Reading::Strict);
  RValue_SetReal(result, o ? double(o->*Field) : -1.0);
}

template <uint32_t Flag>
void F_ObjectGetFlag(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CObject* o = ReadObject(args, 0, Reading::Strict);
  RValue_SetReal(result, o && (o->m_flags & Flag) ? 1.0 : 0.0);
}

void F_ObjectGetPhysics(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CObject* o = ReadObject(args, 0, Reading::Strict);
  RValue_SetReal(result, o && o->m_usesPhysics ? 1.0 : 0.0);
}

template <int32_t CObject::*Field>
void F_ObjectSetField(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CObject* o = ReadObject(args, 0, Reading::Strict);
  const int32_t value = Arg_GetInt32(args, 1);
  if (o) o->*Field = value;
}

template <uint32_t Flag>
void F_ObjectSetFlag(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CObject* o = ReadObject(args, 0, Reading::Strict);
  const bool on = Arg_GetBool(args, 1);
  if (!o) return;
  o->m_flags = on ? (o->m_flags | Flag) : (o->m_flags & ~Flag);
}

// 1 when par is obj's parent or an ancestor further up; obj itself is not
// its own ancestor. The walk is bounded by the object count, so a parent
// loop ends it.
void F_ObjectIsAncestor(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const CObject* o = ReadObject(args, 0, Reading::Strict);
  int32_t par = -1;
  ReadObject(args, 1, Reading::Strict, &par);
  RValue_SetReal(result, 0.0);
  for (int32_t steps = 0; o && steps <= g_ObjectCount; ++steps) {
    if (o->m_parentIndex == par) {
      RValue_SetReal(result, 1.0);
      return;
    }
    o = Object_Get(o->m_parentIndex);
  }
}

const BuiltinFunctionEntry kObjectBuiltins[] = {
    {"object_exists", F_ObjectExists, 1},
    {"object_get_name", F_ObjectGetName, 1},
    {"object_get_sprite", F_ObjectGetField<&CObject::m_sprite>, 1},
    {"object_get_mask", F_ObjectGetField<&CObject::m_mask>, 1},
    {"object_get_parent", F_ObjectGetField<&CObject::m_parentIndex>, 1},
    {"object_get_solid", F_ObjectGetFlag<OBJECT_SOLID>, 1},
    {"object_get_visible", F_ObjectGetFlag<OBJECT_VISIBLE>, 1},
    {"object_get_persistent", F_ObjectGetFlag<OBJECT_PERSISTENT>, 1},
    {"object_get_physics", F_ObjectGetPhysics, 1},
    {"object_is_ancestor", F_ObjectIsAncestor, 2},
    {"object_set_sprite", F_ObjectSetField<&CObject::m_sprite>, 2},
    {"object_set_mask", F_ObjectSetField<&CObject::m_mask>, 2},
    {"object_set_solid", F_ObjectSetFlag<OBJECT_SOLID>, 2},
    {"object_set_visible", F_ObjectSetFlag<OBJECT_VISIBLE>, 2},
    {"object_set_persistent", F_ObjectSetFlag<OBJECT_PERSISTENT>, 2},
};

// ---------------------------------------------------------------------------
// Scripts

// The method object a value holds, or null (numbers naming functions are not
// method values here).
CScriptRef* MethodOf(const RValue* v) {
  TGObjectBase* object = RValue_GetKind(v) == VALUE_OBJECT ? v->pObj : nullptr;
  return object && object->m_kind == OBJECT_KIND_SCRIPTREF ? static_cast<CScriptRef*>(object) : nullptr;
}

void F_ScriptExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Script_Exists(Arg_GetRef(args, 0, kScriptRef, true)) ? 1.0 : 0.0);
}

void F_ScriptGetName(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CScriptRef* method = MethodOf(&args[0])) {
    if (!method->m_pName) {
      CScript* script = method->m_pScript;
      if (!script && method->m_function)
        script = Script_FindByFunction(reinterpret_cast<PFUNC_Code>(method->m_function));
      if (script) method->m_pName = script->m_pName;  // cached on the method
    }
    if (method->m_pName) RValue_InitString(result, method->m_pName);
    return;
  }
  const int32_t index = Arg_GetRef(args, 0, kScriptRef, false);
  if (index < 0) {
    RValue_InitString(result, "<undefined>");
  } else if (index < kFunctionId_ScriptBase) {
    const char* name = nullptr;
    Function_GetInfo(index, &name, nullptr, nullptr);
    RValue_InitString(result, name ? name : "<unknown>");
  } else {
    RValue_InitString(result, Script_GetName(index));
  }
}

// The function index argument 0 names: a method's, else a script reference
// or plain index (type-checked, any index passed on).
int32_t TargetIndex(RValue* args) {
  if (MethodOf(&args[0])) return Method_GetScriptIndex(&args[0]);
  return Arg_GetRef(args, 0, kScriptRef, false);
}

// Calls built-in or script `index` with the caller's self and other and the
// n values at `values`; the script's result starts as `scriptResult`. False
// when the index names neither.
bool CallByIndex(RValue* result, CInstance* self, CInstance* other, int32_t index, int32_t n, RValue* values,
                 const RValue& scriptResult) {
  if (index >= 0 && index < kFunctionId_ScriptBase && index < Function_GetCount()) {
    std::vector<RValue*> argv(size_t(n > 0 ? n : 0));
    for (int32_t i = 0; i < n; ++i) argv[size_t(i)] = &values[i];
    Function_CallByIndex(self, other, result, n, index, argv.data());
    return true;
  }
  if (index < kFunctionId_ScriptBase || !Script_Exists(index)) return false;
  RValue local = scriptResult;
  {
    ScopedCurrentArgs current(values, n);
    Script_Run(index, self, other, n, &local, ScriptArgList{n, values});
  }
  RValue_Assign(result, &local);
  RValue_Free(&local);
  return true;
}

void F_ScriptExecute(BUILTIN_PARAMS) {
  if (argc < 1) {
    Runtime_Error("Trying to execute non-existing script.");
    return;
  }
  RValue undefined;
  RValue_InitUndefined(&undefined);
  if (!CallByIndex(result, self, other, TargetIndex(args), argc - 1, args + 1, undefined))
    Runtime_Error("Trying to execute non-existing script.");
}

void F_ScriptExecuteExt(BUILTIN_PARAMS) {
  if (argc < 1) {
    Runtime_Error("Trying to execute non-existing script.");
    return;
  }
  RValue* elements = nullptr;
  int32_t available = 0;
  const bool isArray = argc >= 2 && RValue_GetKind(&args[1]) == VALUE_ARRAY;
  if (isArray && args[1].pRefArray && args[1].pRefArray->m_pElements) {
    elements = args[1].pRefArray->m_pElements;
    available = args[1].pRefArray->Length();
  }
  if (argc >= 3) {
    const int32_t offset = Arg_GetInt32(args, 2);
    if (offset < 0 || offset > available) {
      Runtime_Error("array base offset %d is out of range 0..%d", offset, available);
      return;
    }
    elements += offset;
    available -= offset;
  }
  int32_t count = available;
  if (argc >= 4) {
    const int32_t asked = Arg_GetInt32(args, 3);
    count = asked < 0 ? 0 : (asked < available ? asked : available);
  }
  if (argc >= 2 && !isArray) {
    Runtime_Error("script_execute_ext : argument 2 is not an array");
    return;
  }
  const int32_t index = TargetIndex(args);
  // Copies with references taken: the callee may change the array.
  std::vector<RValue> copies(size_t(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) RValue_InitCopy(&copies[size_t(i)], &elements[i]);
  RValue zero;
  RValue_InitReal(&zero, 0.0);
  const bool called = CallByIndex(result, self, other, index, count, copies.data(), zero);
  for (RValue& c : copies) RValue_Free(&c);
  if (!called) Runtime_Error("Trying to execute non-existing script.");
}

const BuiltinFunctionEntry kScriptBuiltins[] = {
    {"script_exists", F_ScriptExists, 1},
    {"script_get_name", F_ScriptGetName, 1},
    {"script_execute", F_ScriptExecute, -1},
    {"script_execute_ext", F_ScriptExecuteExt, -1},
};

}  // namespace

void ResourceObject_RegisterFunctions() { Function_AddTable(kObjectBuiltins); }
void ResourceScript_RegisterFunctions() { Function_AddTable(kScriptBuiltins); }
