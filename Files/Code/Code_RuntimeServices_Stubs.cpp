// Stand-ins for the runtime services of Code_RuntimeServices.h until their
// subsystems are built. Every definition is weak: the owning subsystem's
// definition replaces it at link time.
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"

#define CORVID_WEAK __attribute__((weak))

// Returns 1, leaving result untouched, when method holds no script reference; otherwise 0, even if
// the reference has neither function set. An object in m_boundSelf takes precedence over the
// caller's self, and the chosen object is passed as both self and other.
CORVID_WEAK int32_t Method_CallValueSelf(TGObjectBase* self, RValue* result, RValue* method, int32_t argc,
                                         RValue* args) {
  TGObjectBase* object = RValue_GetObject(method);
  if (!object || object->m_kind != OBJECT_KIND_SCRIPTREF) return 1;
  auto* ref = static_cast<CScriptRef*>(object);
  TGObjectBase* callSelf = RValue_GetKind(&ref->m_boundSelf) == VALUE_OBJECT ? ref->m_boundSelf.pObj : self;
  // The push must stay after the early return above, because only this path reaches the matching
  // pop.
  GC_PushContainer(callSelf);
  if (ref->m_builtin) {
    ref->m_builtin(result, reinterpret_cast<CInstance*>(callSelf), reinterpret_cast<CInstance*>(callSelf), argc,
                   args);
  } else if (ref->m_function) {
    // Compiled functions take pointers to their arguments, while built-ins take the array itself.
    // The count is capped at the size of this array, so an argc of 20 passes 16.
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
    // The bound self is a new reference from ref to self, so the collector has to be told of it.
    GC_WriteBarrier(ref, self);
  }
}

CORVID_WEAK bool Run_IsGameRunning() { return true; }

CORVID_WEAK void Runtime_OnCollectorShutdown() {}

CORVID_WEAK void PhysicsObject_DestroyForInstance(TGObjectBase*) {}

CORVID_WEAK int32_t Instance_GetId(TGObjectBase*) { return -1; }
