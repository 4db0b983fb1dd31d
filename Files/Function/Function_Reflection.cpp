// Variable and struct reflection built-ins (see Function_Reflection.h).
//
// Sections: targets and ids; globals; instance and struct variables; hashes
// and struct_foreach; static structs; variable_clone.
#include "Function/Function_Reflection.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Shared.h"
#include "Code/Code_ValueWalk.h"
#include "Code/Code_Variable.h"
#include "Code/Code_Builtin.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Script/Script_Main.h"
#include "Variable/Variable_BuiltIn.h"

// ---------------------------------------------------------------------------
// Targets and ids.

bool TGObjectBase_HasVariable(TGObjectBase* object, int32_t id) {
  if (!object || id < 0) return false;
  // An instance is asked through the general read, and a variable that is found but still unset
  // counts as missing. The value is tested before it is freed, since the read may have filled it
  // with something that needs releasing.
  if (object->m_kind == OBJECT_KIND_INSTANCE) {
    RValue value;
    value.flags = 0;
    RValue_InitUnset(&value);
    const bool found = Variable_GetFromObject(object, id, kArrayIndexNone, &value, false, false);
    const bool set = RValue_GetKind(&value) != VALUE_UNSET;
    RValue_Free(&value);
    return found && set;
  }
  // Other kinds are searched slot by slot up the prototype chain, so a variable held by a struct's
  // static struct counts as the struct's own. The value in the slot is not looked at.
  for (TGObjectBase* o = object; o; o = o->m_pPrototype) {
    if (o->FindOwnVar(id)) return true;
  }
  return false;
}

namespace {

// The id a name reads: a built-in variable's index, else the name's
// variable id (-1 for a name never registered).
int32_t ReadId(const char* name) {
  const int32_t builtin = Variable_BuiltIn_Find(name);
  return builtin >= 0 ? builtin : Variable_FindInstanceName(name);
}

// The id a name writes: a built-in's index, else its variable id, registering
// a new name.
int32_t WriteId(const char* name) {
  const int32_t builtin = Variable_BuiltIn_Find(name);
  return builtin >= 0 ? builtin : Variable_FindOrAddInstanceName(name);
}

// The object a target argument names: a struct value's object, else the first
// instance the target number gives; null when there is none.
TGObjectBase* TargetOf(const RValue* args, int32_t i, CInstance* self, CInstance* other) {
  if (RValue_GetKind(&args[i]) == VALUE_OBJECT) return args[i].pObj;
  // Only the iterator's first match is taken, so a get or set whose number fits several instances
  // touches one of them, while F_VariableExists goes on through the rest.
  InstanceIterator it;
  InstanceIterator_Init(&it, Arg_GetInt32(args, i), self, other, false);
  return AsObject(InstanceIterator_Current(&it));
}

// The unset result of a read becomes undefined.
void UnsetToUndefined(RValue* result) {
  if (RValue_GetKind(result) == VALUE_UNSET) RValue_InitUndefined(result);
}

void ReadInto(RValue* result, TGObjectBase* target, int32_t id) {
  // The old result is released and marked unset before the read. A null target, an id of -1 and a
  // read that finds nothing therefore all end the same way, as undefined.
  RValue_FreeChecked(result);
  RValue_InitUnset(result);
  if (target && id >= 0) Variable_GetFromObject(target, id, kArrayIndexNone, result, false, false);
  UnsetToUndefined(result);
}

// The name checks of the writes; false (after the error) for a refused name.
bool NameAllowed(const char* name, const char* emptyMessage) {
  // Two characters are compared, so "@" passes and "@@x" is refused. An empty name does not match
  // and falls through to the next test, which has its own message.
  if (std::strncmp(name, "@@", 2) == 0) {
    Runtime_Error("illegal to use internal names (names that start with @@)");
    return false;
  }
  if (!*name) {
    Runtime_Error("%s", emptyMessage);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Globals.

void F_VariableGlobalExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t id = ReadId(Arg_GetString(args, 0));
  bool exists = false;
  // ReadId does not register names, so asking about an unknown name gives -1, skips the read and
  // leaves the name table as it was.
  if (id >= 0) {
    RValue value;
    value.flags = 0;
    RValue_InitUnset(&value);
    exists = Variable_GetFromObject(g_GlobalObject, id, kArrayIndexNone, &value, false, false) &&
             RValue_GetKind(&value) != VALUE_UNSET;
    RValue_Free(&value);
  }
  RValue_SetBool(result, exists);
}

void F_VariableGlobalGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t id = ReadId(Arg_GetString(args, 0));
  // An instance field's name names nothing global.
  if (id >= 0 && id < g_BuiltinInstanceVariableCount) return;
  // An id of -1 passes the range test above and comes out of ReadInto as undefined.
  ReadInto(result, g_GlobalObject, id);
}

void F_VariableGlobalSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const char* name = Arg_GetString(args, 0);
  const int32_t builtin = Variable_BuiltIn_Find(name);
  // Three cases: a name that is no built-in is registered if new and set as a global; a built-in
  // at or above g_BuiltinInstanceVariableCount goes through the general write; a built-in below it
  // belongs to instances and is ignored without an error.
  if (builtin < 0) {
    const int32_t id = Variable_FindOrAddInstanceName(name);
    if (id >= 0) Variable_Global_Set(id, kArrayIndexNone, &args[1]);
  } else if (builtin >= g_BuiltinInstanceVariableCount) {
    Variable_SetOnObject(g_GlobalObject, builtin, kArrayIndexNone, &args[1]);
  }
}

// ---------------------------------------------------------------------------
// Instance and struct variables.

void F_VariableExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const char* name = Arg_GetString(args, 1);
  const int32_t id = ReadId(name);
  bool exists = false;
  if (RValue_GetKind(&args[0]) == VALUE_OBJECT) {
    exists = TGObjectBase_HasVariable(args[0].pObj, id);
  } else if (id >= 0) {
    InstanceIterator it;
    InstanceIterator_Init(&it, Arg_GetInt32(args, 0), self, other, false);
    // The test of exists comes first in the condition, so the walk ends at the first instance that
    // has the variable, and the iterator is not asked for another.
    for (CInstance* i; !exists && (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
      TGObjectBase* object = AsObject(i);
      // The global object and structs met through self or other have no
      // instance flags.
      if (object->m_kind == OBJECT_KIND_INSTANCE && !i->IsAlive()) continue;
      exists = TGObjectBase_HasVariable(object, id);
    }
  }
  RValue_SetBool(result, exists);
}

void F_VariableGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  TGObjectBase* target = TargetOf(args, 0, self, other);
  const int32_t id = ReadId(Arg_GetString(args, 1));
  ReadInto(result, target, id);
}

void SetNamed(RValue* args, CInstance* self, CInstance* other, const char* emptyMessage) {
  TGObjectBase* target = TargetOf(args, 0, self, other);
  const char* name = Arg_GetString(args, 1);
  // The name is checked before the target, so a bad name is reported even when there is nothing to
  // write to. WriteId comes after both tests, which keeps a refused name or a missing target from
  // registering a new variable name.
  if (!NameAllowed(name, emptyMessage) || !target) return;
  Variable_SetOnObject(target, WriteId(name), kArrayIndexNone, &args[2]);
}

void F_VariableSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  SetNamed(args, self, other, "variable_struct_set: illegal to use empty names");
}

// variable_struct_set_post and _pre: the old value (post) or the new one
// (pre) as the result. A target's own variable is read and written in its
// own slot, so that a prototype's variable of that name is neither read nor
// changed.
void SetAndRead(RValue* result, RValue* args, CInstance* self, CInstance* other, bool readFirst,
                const char* emptyMessage) {
  TGObjectBase* target = TargetOf(args, 0, self, other);
  const char* name = Arg_GetString(args, 1);
  if (!NameAllowed(name, emptyMessage) || !target) return;
  const int32_t id = WriteId(name);
  RValue_FreeChecked(result);
  RValue_InitUndefined(result);
  // The direct slot is for ordinary variables of anything but the global object. Built-in instance
  // variables and globals take the general read and write in the other branch. With x holding 3
  // and 5 being set, post gives 3 and pre gives 5, and x holds 5 after both.
  if (target != g_GlobalObject && id > g_BuiltinInstanceVariableCount) {
    ContainerScope container(target);
    RValue* slot = target->FindOrAllocVar(id);
    if (!slot) return;
    // The old value has to be taken before the next line overwrites it. If the slot was still
    // unset, the call at the end of the function turns that into undefined.
    if (readFirst) RValue_Assign(result, slot);
    RValue_Assign(slot, &args[2]);
    if (!readFirst) RValue_Assign(result, slot);
  } else {
    if (readFirst) ReadInto(result, target, id);
    Variable_SetOnObject(target, id, kArrayIndexNone, &args[2]);
    if (!readFirst) ReadInto(result, target, id);
  }
  UnsetToUndefined(result);
}

void F_VariableStructSetPost(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  SetAndRead(result, args, self, other, true, "variable_struct_set: illegal to use empty names");
}

void F_VariableStructSetPre(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  SetAndRead(result, args, self, other, false, "illegal to use empty names");
}

void F_VariableGetNames(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  TGObjectBase* target = TargetOf(args, 0, self, other);
  // The array is made before the target is tested, so a missing target or a struct without
  // variables gives an empty array and not undefined.
  RefArray* array = RValue_InitArray(result);
  if (!target || !target->m_pPropertyMap || !array) return;
  // Names are gathered first because those starting with "<u" are left out, and the array can be
  // sized only when the number of remaining names is known.
  std::vector<const char*> names;
  target->m_pPropertyMap->ForEach([&names](PropertyMap::Entry& entry) {
    const char* name = Variable_GetName(entry.key);
    if (std::strncmp(name, "<u", 2) != 0) names.push_back(name);
  });
  if (names.empty() || !array->Resize(static_cast<int32_t>(names.size()))) return;
  for (size_t i = 0; i < names.size(); ++i) RValue_SetString(array->ElementAt(static_cast<int32_t>(i)), names[i]);
}

void F_VariableNamesCount(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  TGObjectBase* target = TargetOf(args, 0, self, other);
  // The result is -1 without a target and 0 for a target with no property map. Otherwise it is the
  // map's own count, with no filtering by name.
  int32_t count = -1;
  if (target) count = target->m_pPropertyMap ? target->m_pPropertyMap->Count() : 0;
  RValue_SetReal(result, count);
}

void F_StructRemove(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  TGObjectBase* target = TargetOf(args, 0, self, other);
  const char* name = Arg_GetString(args, 1);
  if (!target || !target->m_pPropertyMap) return;
  // The variable may be stored under a built-in's index or under its plain variable id, so both
  // are tried, the built-in first. Only the target's own map is searched: a variable of the
  // prototype stays. An unknown name is not registered.
  int32_t id = Variable_BuiltIn_Find(name);
  RValue* slot = id >= 0 ? target->m_pPropertyMap->Find(id) : nullptr;
  if (!slot) {
    id = Variable_FindInstanceName(name);
    slot = id >= 0 ? target->m_pPropertyMap->Find(id) : nullptr;
  }
  if (!slot) return;
  // The entry leaves the map and the object is renewed before the value is freed, so the object no
  // longer offers the variable by then. The steps below still use slot, so Remove must leave the
  // value itself in place; the slot is given back last.
  target->m_pPropertyMap->Remove(id);
  target->Renew();  // cached slots of the object are stale now
  RValue_Free(slot);
  RValue_InitUndefined(slot);
  RValueSlot_Release(slot, nullptr);
}

// ---------------------------------------------------------------------------
// Hashes and struct_foreach.

void F_VariableGetHash(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* name = Arg_GetString(args, 0);
  // The hash is the variable id itself, and a new name is registered, so a script can fetch a hash
  // before any struct has the variable. The one name answered with -1 gives an id that the hash
  // read turns into undefined and the hash write ignores.
  RValue_SetReal(result, std::strcmp(name, "@@Dispose@@") == 0 ? -1 : Variable_FindOrAddInstanceName(name));
}

void F_StructGetFromHash(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  TGObjectBase* target = TargetOf(args, 0, self, other);
  ReadInto(result, target, Arg_GetInt32(args, 1));
}

void F_StructSetFromHash(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  TGObjectBase* target = TargetOf(args, 0, self, other);
  const int32_t id = Arg_GetInt32(args, 1);
  if (target && id >= 0) Variable_SetOnObject(target, id, kArrayIndexNone, &args[2]);
}

// The callable sees each variable of a snapshot of the struct's ids, in
// storage order, with the name and a copy of the value it holds when its
// turn comes; a variable removed meanwhile is skipped and one added meanwhile
// is not visited. The callable may change the struct freely: nothing of the
// walk points into the property map while it runs.
void F_StructForeach(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (RValue_GetKind(&args[0]) != VALUE_OBJECT || !args[0].pObj) {
    Runtime_Error("struct_foreach :: argument 0 should be of type struct");
    return;
  }
  // Held for the walk: the argument may be the callable's only reference.
  RValue held;
  RValue_InitCopy(&held, &args[0]);
  TGObjectBase* object = held.pObj;
  RValue* method = Arg_GetMethod(args, 1, Builtin_Object(self), Builtin_Object(other));
  RValue callable;
  callable.flags = 0;
  RValue_InitUndefined(&callable);
  // The method gets a value of its own that lasts for the whole walk, so the calls do not depend
  // on the storage that method points to.
  if (method) RValue_Assign(&callable, method);
  std::vector<int32_t> ids;
  // Without a method no ids are collected, the loop has nothing to do, and only the release below
  // takes place.
  if (method && object->m_pPropertyMap) {
    object->m_pPropertyMap->ForEach([&ids](PropertyMap::Entry& entry) { ids.push_back(entry.key); });
  }
  // Its destructor frees both values on every way out of the function, also when an exception
  // passes through the call of the method.
  struct Release {
    RValue* a;
    RValue* b;
    ~Release() {
      RValue_Free(a);
      RValue_Free(b);
    }
  } release{&held, &callable};
  for (int32_t id : ids) {
    RValue* slot = object->m_pPropertyMap ? object->m_pPropertyMap->Find(id) : nullptr;
    if (!slot) continue;
    RValue callArgs[2];
    callArgs[0].flags = 0;
    RValue_InitString(&callArgs[0], Variable_GetName(id));
    RValue_InitCopy(&callArgs[1], slot);
    RValue callResult;
    callResult.flags = 0;
    RValue_InitUndefined(&callResult);
    // Frees the arguments and the result of one call at the end of each turn, so values returned
    // by the method do not pile up during the walk.
    struct ReleaseCall {
      RValue* values;
      RValue* result;
      ~ReleaseCall() {
        RValue_Free(&values[0]);
        RValue_Free(&values[1]);
        RValue_Free(result);
      }
    } releaseCall{callArgs, &callResult};
    Method_CallValue(Builtin_Object(self), Builtin_Object(other), &callResult, &callable, 2, callArgs);
  }
}

// ---------------------------------------------------------------------------
// Static structs.

void F_StaticGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  TGObjectBase* found = nullptr;
  TGObjectBase* object = RValue_GetObject(&args[0]);
  // A struct or method answers with its prototype, and an instance gives nothing. A value that
  // holds no object is read as a function number, and from kFunctionId_ScriptBase up the script's
  // static struct is asked for. When nothing is found, result is left untouched.
  if (object && object->m_kind != OBJECT_KIND_INSTANCE) {
    found = object->m_pPrototype;
  } else if (!object) {
    const int32_t id = Arg_GetInt32(args, 0);
    if (id >= kFunctionId_ScriptBase) found = Script_GetStatic(id);
  }
  if (!found) return;
  RValue_FreeChecked(result);
  RValue_InitObject(result, found);
}

void F_StaticSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  TGObjectBase* target = Arg_GetStruct(args, 0);
  if (!target) return;
  TGObjectBase* prototype = Arg_GetStruct(args, 1);
  if (!prototype) return;
  // Walks the new prototype's chain in search of target, because closing a loop would keep a walk
  // such as the one in TGObjectBase_HasVariable from ending. If A's prototype is B, then
  // static_set(B, A) visits A, then B, and is refused. Setting a struct as its own prototype is
  // caught at the first step.
  for (TGObjectBase* p = prototype; p; p = p->m_pPrototype) {
    if (p == target) {
      Runtime_Error("static_set :: infinite loop detected, unable to set");
      return;
    }
  }
  target->m_pPrototype = prototype;
  GC_WriteBarrier(target, prototype);
}

// ---------------------------------------------------------------------------
// variable_clone.

// One deep copy: the copies made so far by source container (a shared
// container is copied once), and the copied structs and methods by source
// object (methods bound to a copied struct are rebound to its copy).
class CloneWork {
 public:
  // depth is the number of container levels still to be copied and falls by one per level, while
  // nesting counts the levels already entered. With depth 1 an array is copied but the arrays
  // inside it are shared with the source; with depth 0 the outer array is shared too.
  void Copy(RValue* out, const RValue* source, int32_t depth, int32_t nesting);
  // Runs after Copy has finished, because a method can be bound to a struct that is copied later
  // than the method, and m_objects is complete only then.
  void FixBindings(const RValue* value, int32_t depth, int32_t nesting);

  ~CloneWork() {
    for (auto& [source, copy] : m_copies) RValue_Free(&copy);
  }

 private:
  bool TooDeep(int32_t nesting);
  void CopyArray(RValue* out, const RValue* source, int32_t depth, int32_t nesting);
  void CopyStruct(RValue* out, TGObjectBase* object, int32_t depth, int32_t nesting);
  // A method bound to an object gets a copy of its own (the same method
  // otherwise); the result is a new value.
  void CopyMethod(RValue* out, CScriptRef* method);
  // Has to be called before the contents are copied: a container that holds itself then finds its
  // own copy in m_copies, and the recursion ends there.
  void Remember(const void* source, const RValue* copy) {
    RValue& kept = m_copies[source];
    kept.flags = 0;
    RValue_InitCopy(&kept, copy);
  }

  std::unordered_map<const void*, RValue> m_copies;
  // Serves rebinding only. Besides structs and methods it holds the owner objects of copied
  // arrays.
  std::unordered_map<TGObjectBase*, TGObjectBase*> m_objects;
  // The containers already walked by FixBindings, so that shared or circular ones are handled
  // once; methods are entered as well.
  std::unordered_map<const void*, bool> m_fixed;
  bool m_failed = false;
};

// Reports the error once per clone, however many branches reach the limit. The callers then share
// the container with the source and go on, so the clone is still completed.
bool CloneWork::TooDeep(int32_t nesting) {
  if (nesting < kValueMaxDepth) return false;
  if (!m_failed) {
    m_failed = true;
    Runtime_Error("variable_clone(): value nested deeper than %d levels", kValueMaxDepth);
  }
  return true;
}

void CloneWork::CopyMethod(RValue* out, CScriptRef* method) {
  // A method bound to nothing has no binding to change, so source and copy can share it.
  if (!RValue_GetObject(&method->m_boundSelf)) {
    RValue_InitObject(out, method);
    return;
  }
  CScriptRef* copy = RValue_InitEmptyMethod(out);
  copy->CopyTargetFrom(method);
  copy->m_pClassName = method->m_pClassName;
  copy->m_pPrototype = method->m_pPrototype;
  copy->m_flags = method->m_flags;
  // The copy starts out bound to the source's object. FixBindings moves it later if that object
  // was copied too.
  RValue_InitObject(&copy->m_boundSelf, method->m_boundSelf.pObj);
  copy->m_boundSelf.flags = 0;
  GC_WriteBarrier(copy, method->m_boundSelf.pObj);
  if (copy->m_pPrototype) GC_WriteBarrier(copy, copy->m_pPrototype);
  // Methods are not entered in m_copies, so a bound method met twice gets two copies, and this
  // entry names the later one.
  m_objects[method] = copy;
}

void CloneWork::Copy(RValue* out, const RValue* source, int32_t depth, int32_t nesting) {
  out->flags = 0;
  // This is the value left behind by the cases below that report an error and return.
  RValue_InitUndefined(out);
  const uint32_t kind = RValue_GetKind(source);
  const void* key = kind == VALUE_ARRAY ? static_cast<const void*>(source->pRefArray)
                                        : kind == VALUE_OBJECT ? static_cast<const void*>(source->pObj) : nullptr;
  // A null array or object has no key and goes on to the switch. A container copied earlier is
  // answered with that copy even when depth has run out.
  if (key) {
    auto found = m_copies.find(key);
    if (found != m_copies.end()) {
      RValue_InitCopy(out, &found->second);
      return;
    }
  }
  switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_PTR:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
      RValue_InitCopy(out, source);
      return;
    case VALUE_UNSET:
      Runtime_Error("STRING argument is unset");
      return;
    case VALUE_ARRAY:
      // TooDeep is asked last, so its error appears only where a copy would really have been made.
      // In the other cases the array is shared.
      if (depth >= 1 && source->pRefArray && !TooDeep(nesting)) {
        CopyArray(out, source, depth, nesting);
      } else {
        RValue_InitCopy(out, source);
      }
      return;
    case VALUE_OBJECT: {
      TGObjectBase* object = source->pObj;
      if (!object) {
        Runtime_Error("variable_clone(): Trying to clone variable of object type but object pointer is null");
        return;
      }
      if (object->m_kind == OBJECT_KIND_PROTOTYPE) {
        Runtime_Error("variable_clone(): Unable to clone a static structure");
        return;
      }
      if (object->m_kind == OBJECT_KIND_SCRIPTREF) {
        if (depth >= 1) {
          CopyMethod(out, static_cast<CScriptRef*>(object));
        } else {
          RValue_InitCopy(out, source);
        }
        return;
      }
      if (object->m_kind != OBJECT_KIND_STRUCT) {
        g_pDebugConsole->Output(
            "variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
        RValue_InitCopy(out, source);
        return;
      }
      if (depth >= 1 && !TooDeep(nesting)) {
        CopyStruct(out, object, depth, nesting);
      } else {
        RValue_InitCopy(out, source);
      }
      return;
    }
    default:
      return;  // other kinds leave the result undefined
  }
}

void CloneWork::CopyArray(RValue* out, const RValue* source, int32_t depth, int32_t nesting) {
  RefArray* from = source->pRefArray;
  RefArray* to = RValue_InitArray(out);
  if (!to) return;
  to->m_ownerToken = g_ArrayOwner;
  Remember(from, out);
  // A method may be bound to the array's owner object, so that pair is recorded for FixBindings as
  // well.
  if (from->m_pOwnerObject && to->m_pOwnerObject) m_objects[from->m_pOwnerObject] = to->m_pOwnerObject;
  const int32_t n = from->Length();
  if (n <= 0 || !to->Resize(n)) return;
  for (int32_t i = n - 1; i >= 0; --i) {
    // Both lengths are asked again on each turn, so that an array that has become shorter
    // meanwhile is not read or written past its end.
    if (i >= from->Length() || i >= to->Length()) continue;
    RValue element;
    const RValue* src = from->ElementAt(i);
    // Methods go straight to CopyMethod because Copy would share them once depth - 1 is 0. At
    // depth 1 a bound method in the array still needs a copy of its own, or rebinding it would
    // change the source's method.
    if (CScriptRef* method = AsMethod(src)) {
      element.flags = 0;
      CopyMethod(&element, method);
    } else {
      Copy(&element, src, depth - 1, nesting + 1);
    }
    ContainerScope container(to->m_pOwnerObject);
    RValue_Assign(to->ElementAt(i), &element);
    RValue_Free(&element);
  }
}

void CloneWork::CopyStruct(RValue* out, TGObjectBase* object, int32_t depth, int32_t nesting) {
  TGObjectBase* copy = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  RValue_InitObject(out, copy);
  Struct_InitObject(out);
  copy->m_pClassName = object->m_pClassName;
  // The prototype is shared, not cloned, so the copy sees the same static variables as its source.
  copy->m_pPrototype = object->m_pPrototype;
  if (copy->m_pPrototype) GC_WriteBarrier(copy, copy->m_pPrototype);
  Remember(object, out);
  m_objects[object] = copy;
  if (!object->m_pPropertyMap) return;
  // The ids first: copying may run getters or the collector's barrier, and
  // the source's map is not walked while values are made.
  std::vector<int32_t> ids;
  object->m_pPropertyMap->ForEach([&ids](PropertyMap::Entry& entry) { ids.push_back(entry.key); });
  for (int32_t id : ids) {
    // Each id is looked up again when its turn comes, and one that has gone from the source by
    // then is skipped.
    RValue* slot = object->m_pPropertyMap ? object->m_pPropertyMap->Find(id) : nullptr;
    if (!slot) continue;
    RValue value;
    if (CScriptRef* method = AsMethod(slot)) {
      value.flags = 0;
      CopyMethod(&value, method);
    } else {
      Copy(&value, slot, depth - 1, nesting + 1);
    }
    Variable_SetOnObject(copy, id, kArrayIndexNone, &value);
    RValue_Free(&value);
  }
}

// Methods inside the copy that are bound to a copied container are bound to
// its copy; the rest keep their binding.
void CloneWork::FixBindings(const RValue* value, int32_t depth, int32_t nesting) {
  // These are the limits that Copy used. Containers below them are shared with the source, and
  // rebinding methods inside those would change the original.
  if (depth < 1 || nesting >= kValueMaxDepth) return;
  const uint32_t kind = RValue_GetKind(value);
  // Returns whether the element is a method, so that the loops below do not walk into it as a
  // container. A binding not found in m_objects stays as it is.
  auto rebind = [this](const RValue* element) {
    CScriptRef* method = AsMethod(element);
    if (!method) return false;
    m_fixed[method] = true;
    auto bound = m_objects.find(RValue_GetObject(&method->m_boundSelf));
    if (bound != m_objects.end()) {
      method->m_boundSelf.pObj = bound->second;
      GC_WriteBarrier(method, bound->second);
    }
    return true;
  };
  if (kind == VALUE_ARRAY) {
    RefArray* array = value->pRefArray;
    if (!array) {
      Runtime_Error("Fixup_Scriptrefs: NULL array pointer");
      return;
    }
    // emplace reports false for a container that is already entered, which ends the walk on
    // circular values.
    if (!m_fixed.emplace(array, true).second) return;
    for (int32_t i = array->Length() - 1; i >= 0; --i) {
      if (!rebind(array->ElementAt(i))) FixBindings(array->ElementAt(i), depth - 1, nesting + 1);
    }
  } else if (kind == VALUE_OBJECT) {
    TGObjectBase* object = value->pObj;
    if (!object) {
      Runtime_Error("Fixup_Scriptrefs: NULL object pointer");
      return;
    }
    if (!m_fixed.emplace(object, true).second || !object->m_pPropertyMap) return;
    std::vector<int32_t> ids;
    object->m_pPropertyMap->ForEach([&ids](PropertyMap::Entry& entry) { ids.push_back(entry.key); });
    for (int32_t id : ids) {
      RValue* slot = object->m_pPropertyMap ? object->m_pPropertyMap->Find(id) : nullptr;
      if (slot && !rebind(slot)) FixBindings(slot, depth - 1, nesting + 1);
    }
  }
}

void F_VariableClone(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t depth = kCloneDefaultDepth;
  // The second argument is optional. A negative depth becomes 0, which shares containers and does
  // not copy them.
  if (argc >= 2) depth = std::max(0, Arg_GetInt32(args, 1));
  RValue copy;
  // The clone is built in a local value, and result is released only when it is complete. The
  // contents of copy are then handed over to result, so copy is not freed here.
  Variable_Clone(&copy, &args[0], depth);
  RValue_FreeChecked(result);
  *result = copy;
}

// The instance, struct and short struct names share the same bodies, so a change to one body shows
// under several names. The number is the argument count; variable_clone has -1 because its depth
// may be left out.
const BuiltinFunctionEntry kReflectionBuiltins[] = {
    {"variable_global_exists", F_VariableGlobalExists, 1},
    {"variable_global_get", F_VariableGlobalGet, 1},
    {"variable_global_set", F_VariableGlobalSet, 2},
    {"variable_instance_exists", F_VariableExists, 2},
    {"variable_instance_get", F_VariableGet, 2},
    {"variable_instance_set", F_VariableSet, 3},
    {"variable_instance_get_names", F_VariableGetNames, 1},
    {"variable_instance_names_count", F_VariableNamesCount, 1},
    {"variable_struct_exists", F_VariableExists, 2},
    {"variable_struct_get", F_VariableGet, 2},
    {"variable_struct_set", F_VariableSet, 3},
    {"variable_struct_set_pre", F_VariableStructSetPre, 3},
    {"variable_struct_set_post", F_VariableStructSetPost, 3},
    {"variable_struct_get_names", F_VariableGetNames, 1},
    {"variable_struct_names_count", F_VariableNamesCount, 1},
    {"variable_struct_remove", F_StructRemove, 2},
    {"variable_clone", F_VariableClone, -1},
    {"variable_get_hash", F_VariableGetHash, 1},
    {"struct_exists", F_VariableExists, 2},
    {"struct_get", F_VariableGet, 2},
    {"struct_get_from_hash", F_StructGetFromHash, 2},
    {"struct_set", F_VariableSet, 3},
    {"struct_set_from_hash", F_StructSetFromHash, 3},
    {"struct_get_names", F_VariableGetNames, 1},
    {"struct_names_count", F_VariableNamesCount, 1},
    {"struct_remove", F_StructRemove, 2},
    {"struct_foreach", F_StructForeach, 2},
    {"static_get", F_StaticGet, 1},
    {"static_set", F_StaticSet, 2},
};

}  // namespace

void Variable_Clone(RValue* out, const RValue* source, int32_t depth) {
  CloneWork work;
  // Copy has to come first and both calls need the same depth, so that the second walk covers the
  // levels that were copied. The references kept in work are dropped when it goes out of scope,
  // after the rebinding.
  work.Copy(out, source, depth, 0);
  work.FixBindings(out, depth, 0);
}

void Reflection_RegisterFunctions() { Function_AddTable(kReflectionBuiltins); }
