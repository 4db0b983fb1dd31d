// Small helpers that several Code sources use, defined once here so the
// sources can be compiled together in one batch (a unity build) without two
// file-local copies clashing.
#pragma once

#include "Code/Code_GC.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"

class CInstance;

// An instance and its struct view are the same object.
inline TGObjectBase* AsObject(CInstance* instance) { return reinterpret_cast<TGObjectBase*>(instance); }
inline CInstance* AsInstance(TGObjectBase* object) { return reinterpret_cast<CInstance*>(object); }

// The method a value holds; null when it holds none.
inline CScriptRef* AsMethod(const RValue* v) {
  TGObjectBase* object = RValue_GetObject(v);
  return object && object->m_kind == OBJECT_KIND_SCRIPTREF ? static_cast<CScriptRef*>(object) : nullptr;
}

// Pushes an object as the collector's current container for one scope; the
// pop also happens when a script error unwinds through the scope.
class ContainerScope {
 public:
  explicit ContainerScope(TGObjectBase* object) { GC_PushContainer(object); }
  ~ContainerScope() { GC_PopContainers(1); }
  ContainerScope(const ContainerScope&) = delete;
  ContainerScope& operator=(const ContainerScope&) = delete;
};

// The text of a string value; null when it has no string record.
inline const char* TextOf(const RValue* v) { return v->pRefString ? v->pRefString->m_thing : nullptr; }

// Releases what v held and makes it a real number.
inline void SetNumber(RValue* v, double x) {
  if (RValue_IsManagedKind(v->kind)) RValue_Free(v);
  v->val = x;
  v->kind = VALUE_REAL;
}

// A value with no owner yet (its old contents are not released) set to
// undefined, flags cleared.
inline void InitUndefined(RValue* v) {
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}

// The ordinary struct property hooks.
inline void SetStandardHooks(TGObjectBase* object) {
  object->m_getOwnProperty = JS_DefaultGetOwnProperty;
  object->m_deleteProperty = JS_DeleteProperty;
  object->m_defineOwnProperty = JS_DefineOwnProperty;
}
