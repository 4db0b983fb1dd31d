// Stand-ins for the runtime services of Code_RuntimeServices.h until their
// subsystems are built. Every definition is weak: the owning subsystem's
// definition replaces it at link time.
#include <string>
#include <unordered_map>

#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"

#define CORVID_WEAK __attribute__((weak))

namespace {

// A minimal variable name table: every name gets 100000 + its position.
std::unordered_map<std::string, int32_t>& NameTable() {
  static std::unordered_map<std::string, int32_t> table;
  return table;
}

}  // namespace

CORVID_WEAK int32_t Variable_FindOrAddInstanceName(const char* name) {
  if (!name) return -1;
  auto& table = NameTable();
  auto found = table.find(name);
  if (found != table.end()) return found->second;
  const int32_t id = 100000 + static_cast<int32_t>(table.size());
  table.emplace(name, id);
  return id;
}

CORVID_WEAK int32_t Variable_FindInstanceName(const char* name) {
  if (!name) return -1;
  auto& table = NameTable();
  auto found = table.find(name);
  return found != table.end() ? found->second : -1;
}

CORVID_WEAK int32_t Variable_BuiltIn_Find(const char*) { return -1; }

CORVID_WEAK const char* Variable_GetName(int32_t id) {
  for (const auto& [name, k] : NameTable())
    if (k == id) return name.c_str();
  return "<unknown variable>";
}

CORVID_WEAK TGObjectBase* Variable_GetLastAccessObject() { return nullptr; }

CORVID_WEAK int32_t Method_CallValueSelf(TGObjectBase* self, RValue* result, RValue* method, int32_t argc,
                                         RValue* args) {
  TGObjectBase* object = RValue_GetObject(method);
  if (!object || object->m_kind != OBJECT_KIND_SCRIPTREF) return 1;
  auto* ref = static_cast<CScriptRef*>(object);
  TGObjectBase* callSelf = RValue_GetKind(&ref->m_boundSelf) == VALUE_OBJECT ? ref->m_boundSelf.pObj : self;
  GC_PushContainer(callSelf);
  if (ref->m_builtin) {
    ref->m_builtin(result, reinterpret_cast<CInstance*>(callSelf), reinterpret_cast<CInstance*>(callSelf), argc,
                   args);
  } else if (ref->m_function) {
    RValue* pointers[16];
    const int32_t n = argc < 16 ? argc : 16;
    for (int32_t i = 0; i < n; ++i) pointers[i] = &args[i];
    ref->m_function(reinterpret_cast<CInstance*>(callSelf), reinterpret_cast<CInstance*>(callSelf), result, n,
                    pointers);
  }
  GC_PopContainers(1);
  return 0;
}

CORVID_WEAK void RValue_InitMethod(RValue* out, CompiledScriptFunction function, TGObjectBase* self) {
  auto* ref = new CScriptRef(0, VALUE_UNSET);
  ref->m_function = function;
  RValue_InitObject(out, ref);
  out->flags = 0;
  if (self) {
    RValue_InitObject(&ref->m_boundSelf, self);
    GC_WriteBarrier(ref, self);
  }
}

CORVID_WEAK TGObjectBase* Method_GetPrototype() { return nullptr; }

CORVID_WEAK uint32_t JS_GetProperty(TGObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  const int32_t id = Variable_FindInstanceName(name);
  if (id < 0) return VALUE_UNSET;
  for (TGObjectBase* o = object; o; o = o->m_pPrototype) {
    RValue* slot = o->FindOwnVar(id);
    if (slot && RValue_GetKind(slot) != VALUE_UNSET) {
      *out = *slot;
      return RValue_GetKind(out);
    }
  }
  return VALUE_UNSET;
}

CORVID_WEAK bool JS_IsCallable(const RValue* value) {
  switch (RValue_GetKind(value)) {
    case VALUE_REAL: case VALUE_STRING: case VALUE_UNDEFINED: case VALUE_INT32: case VALUE_INT64:
    case VALUE_NULL: case VALUE_BOOL: case VALUE_REF: case VALUE_UNSET:
      return false;
    case VALUE_OBJECT:
      return value->pObj && value->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
    default:
      Runtime_Error("unhandled type for JS_IsCallable %d", static_cast<int>(RValue_GetKind(value)));
      return false;
  }
}

CORVID_WEAK void JS_DefaultGetOwnProperty(TGObjectBase* object, RValue* out, const char* name) {
  RValue_InitUnset(out);
  if (!object->m_pPropertyMap) return;
  RValue* slot = object->FindOwnVar(Variable_FindOrAddInstanceName(name));
  if (slot) *out = *slot;
}

CORVID_WEAK void JS_DeleteProperty(TGObjectBase*, RValue* out, const char*, bool) { RValue_InitBool(out, false); }

CORVID_WEAK int32_t JS_DefineOwnProperty(TGObjectBase*, const char*, RValue*, int32_t) { return 0; }

CORVID_WEAK TGObjectBase* JS_CreateBuiltinFunction(BuiltinFunction, int32_t, bool) { return nullptr; }

CORVID_WEAK void JS_StructToString(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

CORVID_WEAK double RValue_ToReal(const RValue* value) {
  switch (RValue_GetKind(value)) {
    case VALUE_REAL: case VALUE_BOOL: return value->val;
    case VALUE_INT32: return value->v32;
    case VALUE_INT64: return static_cast<double>(value->v64);
    default: return 0.0;
  }
}

CORVID_WEAK int32_t RValue_ToInt32(const RValue* value) {
  switch (RValue_GetKind(value)) {
    case VALUE_REAL: case VALUE_BOOL: return static_cast<int32_t>(static_cast<int64_t>(value->val));
    case VALUE_INT32: return value->v32;
    case VALUE_INT64: case VALUE_REF: return static_cast<int32_t>(value->v64);
    default: return 0;
  }
}

CORVID_WEAK void Function_GetInfo(int32_t, const char**, BuiltinFunction*, int32_t*) {}

CORVID_WEAK CScript* Script_Get(int32_t) { return nullptr; }

CORVID_WEAK bool Run_IsGameRunning() { return true; }

CORVID_WEAK void Runtime_OnCollectorShutdown() {}

CORVID_WEAK void PhysicsObject_DestroyForInstance(TGObjectBase*) {}

CORVID_WEAK int32_t Instance_GetId(TGObjectBase*) { return -1; }
