#include "Script/Script_Static.h"

#include <string>

#include "Code/Code_Object.h"
#include "Code/Code_RuntimeServices.h"

namespace {

// "function", then a blank and the method's name when it has one.
void MethodToString(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
  auto* object = reinterpret_cast<TGObjectBase*>(self);
  std::string text = "function";
  if (object && object->m_kind == OBJECT_KIND_SCRIPTREF) {
    const char* name = static_cast<CScriptRef*>(object)->m_pName;
    if (name && *name) text = text + " " + name;
  }
  RValue_Free(result);
  RValue_InitString(result, text.c_str());
}

}  // namespace

TGObjectBase* Script_NewStaticStruct(const char* className) {
  TGObjectBase* object = Method_NewObject();
  (void)className;  // the static struct keeps the "[[Method]]" class of all statics
  return object;
}

// The prototype lives in the value layer's g_pFunctionPrototype (it is the
// prototype of Function objects too), which the collector forgets when it
// frees everything: a new collector gets a new prototype instead of a freed one.
void Script_CreateMethodPrototype() {
  if (g_pFunctionPrototype) return;
  TGObjectBase* proto = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE, false);
  proto->m_pPrototype = nullptr;
  proto->m_pClassName = "[[Method]]";
  proto->m_flags |= OBJFLAG_EXTENSIBLE;
  g_pFunctionPrototype = proto;
  if (TGObjectBase* fn = JS_CreateBuiltinFunction(MethodToString, 0, false)) {
    proto->SetPropObject("toString", fn, 6);
  }
  GC_AddToRoot(proto);
}

TGObjectBase* Method_GetPrototype() { return g_pFunctionPrototype; }
