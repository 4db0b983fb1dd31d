// Method and weak-reference built-ins.
#include "Function/Function_Method.h"

#include <vector>

#include "Base/Base_StringOps.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Hash/Hash_RobinHood.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Script/Script_Main.h"
#include "Script/Script_Static.h"

namespace {

// ---------------------------------------------------------------------------
// The method cache

// A cached method and the collector slot it had when it was last checked.
// The collector may free everything (between games, in tests) or move
// objects between slots; the object table tells which cached methods are
// still alive without touching freed memory.
struct MethodCacheEntry {
  // May dangle once the collector has freed the method, so it is compared by address with the
  // object table and dereferenced only after CachedMethodIsLive has returned true.
  TGObjectBase* object;
  int32_t slot;
};
RobinHoodMap<IntKeyTraits<MethodCacheEntry>> g_MethodCache;  // 8 slots on first insert

// Works on addresses alone. The remembered slot is tried first as the cheap path; a miss there
// costs a scan of the whole table, and a hit in the scan stores the new slot so that the next
// check is quick again.
bool CachedMethodIsLive(MethodCacheEntry* entry) {
  const GCObjectTable& table = g_GCObjectTable;
  if (!table.m_pObjects || !entry->object) return false;
  if (entry->slot >= 0 && entry->slot < table.m_capacity && table.m_pObjects[entry->slot] == entry->object) {
    return true;
  }
  for (int32_t s = 0; s < table.m_capacity; ++s) {
    if (table.m_pObjects[s] == entry->object) {
      entry->slot = s;
      return true;
    }
  }
  return false;
}

// The built-in's function of an index below the built-in count, else null.
BuiltinFunction BuiltinFunctionOf(int32_t index, const char** name, int32_t* argc) {
  // Preset to null, like the name and count below, so the caller gets defined values even when the
  // lookup fills in nothing.
  TBuiltinFunction fn = nullptr;
  *name = nullptr;
  *argc = 0;
  Function_GetInfo(index, name, &fn, argc);
  return fn;
}

// The script a function index names (past the built-ins), else null.
CScript* ScriptOfIndex(int32_t index) {
  // With the base of 100000, index 100005 gives Script_Get(5), while a lower one such as 42 is
  // looked up as a code index.
  return index >= kScriptIdBase ? Script_Get(index - kScriptIdBase) : Script_FindByCodeIndex(index);
}

PFUNC_Script ScriptNativeOf(const CScript* script) {
  return script && script->m_pEntry ? script->m_pEntry->ScriptFn() : nullptr;
}

// Whether a live cached object still is the unbound method of the index (a
// new object may have taken a freed one's address).
bool CachedMethodStillNames(TGObjectBase* object, int32_t index) {
  // The kind has to be tested before the cast, because the object at this address may by now be of
  // another class.
  if (object->m_kind != OBJECT_KIND_SCRIPTREF) return false;
  auto* m = static_cast<CScriptRef*>(object);
  // A method with a bound self must not be handed out as the shared unbound one.
  if (RValue_GetObject(&m->m_boundSelf)) return false;
  if (index >= 0 && index < Function_GetCount()) {
    const char* name = nullptr;
    int32_t argc = 0;
    // The test for a non-null m_builtin keeps a method without a built-in from matching an index
    // whose lookup gave null.
    return m->m_builtin && m->m_builtin == BuiltinFunctionOf(index, &name, &argc);
  }
  return m->m_pScript && m->m_pScript == ScriptOfIndex(index);
}

// The order of the tests matters: liveness is settled before CachedMethodStillNames reads the
// object. A stale entry stays in the map and counts as a miss; MethodOfIndex then makes a new
// method, and MethodCache_Insert overwrites the entry.
TGObjectBase* MethodCacheFind(int32_t index) {
  MethodCacheEntry* entry = nullptr;
  if (auto* found = g_MethodCache.FindEntry(index)) entry = &found->value;
  if (!entry || !CachedMethodIsLive(entry) || !CachedMethodStillNames(entry->object, index)) return nullptr;
  return entry->object;
}

// ---------------------------------------------------------------------------
// Making methods

void BindMethodSelf(CScriptRef* method, TGObjectBase* self) {
  // Without a self the method keeps the bound value it was created with, which is how unbound
  // methods are made.
  if (!self) return;
  method->m_boundSelf.flags = 0;
  RValue_InitObject(&method->m_boundSelf, self);
  // The collector has to be told about each reference stored into an object it manages, here from
  // the method to its self.
  GC_WriteBarrier(method, self);
}

// A new method of a script, bound to self when given, in out (old content not
// released).
CScriptRef* NewScriptMethod(RValue* out, CScript* script, TGObjectBase* self) {
  CScriptRef* method = RValue_InitEmptyMethod(out);
  method->m_pClassName = "method";
  // The static struct is made on the first method of the script and kept in the script's record,
  // so later methods of the same script share it.
  if (!script->m_pStatic) script->m_pStatic = Script_NewStaticStruct(script->m_pName);
  method->m_pStatic = script->m_pStatic;
  if (method->m_pStatic) GC_WriteBarrier(method, method->m_pStatic);
  method->m_pName = script->m_pName;
  if (script->IsConstructor()) method->m_flags |= OBJFLAG_CONSTRUCTOR;
  method->m_pScript = script;
  // Null when the script has no native entry; m_pScript then is the sole link to the script.
  method->m_function = reinterpret_cast<CompiledScriptFunction>(ScriptNativeOf(script));
  BindMethodSelf(method, self);
  return method;
}

// The method of a function index in out (old content not released): cached
// when unbound. Out is left undefined for -1 and indexes with bit 24 set, and
// is an object value with a null object for a script index without a script.
void MethodOfIndex(RValue* out, int32_t index, TGObjectBase* self) {
  // Undefined is stored before anything else, so the early returns below leave a valid value
  // behind.
  out->flags = 0;
  RValue_InitUndefined(out);
  // Bound requests skip the cache in both directions. A cached method is shared by all users of
  // its index, so binding it would change self for every one of them.
  if (!self) {
    if (TGObjectBase* cached = MethodCacheFind(index)) {
      RValue_InitObject(out, cached);
      return;
    }
  }
  if (index == -1) return;
  // Built-ins take the low indexes, so they are ruled out before the bit test and the script
  // lookup.
  if (index >= 0 && index < Function_GetCount()) {
    const char* name = nullptr;
    int32_t argc = 0;
    BuiltinFunction fn = BuiltinFunctionOf(index, &name, &argc);
    TGObjectBase* function = JS_CreateBuiltinFunction(fn, argc, false);
    static_cast<CScriptRef*>(function)->m_pName = name;
    RValue_InitObject(out, function);
    if (self) {
      BindMethodSelf(static_cast<CScriptRef*>(function), self);
    } else {
      MethodCache_Insert(index, function);
    }
    return;
  }
  // Bit 24 is 16777216, so 16777221 (16777216 + 5) stops here with out still undefined, although
  // it lies above the script base.
  if (index & 0x1000000) return;
  CScript* script = ScriptOfIndex(index);
  if (!script) {
    RValue_InitObject(out, nullptr);
    return;
  }
  CScriptRef* method = NewScriptMethod(out, script, self);
  if (!self) MethodCache_Insert(index, method);
}

// ---------------------------------------------------------------------------
// Built-ins

CScriptRef* MethodObjectOf(const RValue* v) {
  // The kind is checked before the downcast; callers rely on null for values that are not objects
  // and for objects that are not methods.
  TGObjectBase* object = RValue_GetObject(v);
  return object && object->m_kind == OBJECT_KIND_SCRIPTREF ? static_cast<CScriptRef*>(object) : nullptr;
}

// Works in two steps. The first argument becomes the object to bind: an object is taken directly,
// undefined means none, and any other value is an instance id. The second then selects the script,
// either from an existing method, which is copied with the new self, or from a function index
// through MethodOfIndex.
void F_Method(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  TGObjectBase* bound = nullptr;
  const uint32_t selfKind = RValue_GetKind(&args[0]);
  if (selfKind == VALUE_OBJECT) {
    bound = args[0].pObj;
  } else if (selfKind != VALUE_UNDEFINED) {
    const int32_t id = Arg_GetInt32(args, 0);
    InstanceIterator it;
    InstanceIterator_Init(&it, id, self, other, false);
    // The first instance the iterator yields is bound; further matches are ignored.
    bound = Builtin_Object(InstanceIterator_Current(&it));
    // With id -16 a failed lookup is no error: bound stays null and the result is an unbound
    // method.
    if (!bound && id != -16) {
      Runtime_Error("Unable to find instance for id %d", id);
      return;
    }
  }
  if (RValue_GetKind(&args[1]) == VALUE_OBJECT) {
    CScriptRef* m = MethodObjectOf(&args[1]);
    if (!m) return;
    CScript* script = m->m_pScript;
    // A method may carry just a native function and no script record, so the record is searched by
    // that function.
    if (!script && m->m_function) script = Script_FindByFunction(reinterpret_cast<PFUNC_Code>(m->m_function));
    if (!script) {
      RValue_Assign(result, &args[1]);  // a built-in's method stays as it is
      return;
    }
    RValue made;
    NewScriptMethod(&made, script, bound);
    RValue_Assign(result, &made);
    return;
  }
  RValue made;
  // With no self this can return the shared cached method, so two calls with undefined and the
  // same index can give the same object. With a self the method is new each time.
  MethodOfIndex(&made, Arg_GetInt32(args, 1), bound);
  RValue_Assign(result, &made);
}

void F_MethodCall(BUILTIN_PARAMS) {
  if (argc < 2) return;
  if (args[1].kind != VALUE_ARRAY) {
    Runtime_Error("method_call : argument 1 must be an array");
    return;
  }
  RefArray* array = args[1].pRefArray;
  const int32_t length = array ? array->m_length : 0;
  const double offset = argc > 2 ? double(Arg_GetInt32(args, 2)) : 0.0;
  const double count = argc > 3 ? double(Arg_GetInt32(args, 3)) : double(length);
  // The walk turns offset and count into a first index, a number of steps and a direction. With
  // first 4, count 3 and backward set, the loop below visits elements 4, 3 and 2.
  const ArrayWalk walk = Array_RangeWalk(length, offset, count);
  // Held copies, not pointers into the array: the callee may edit the array
  // (resize it, replace its elements) while it still reads its arguments.
  std::vector<RValue> values;
  // Frees the copies on every way out of the function. It is declared after the vector, so its
  // destructor runs while the vector still exists.
  struct Release {
    std::vector<RValue>* values;
    ~Release() {
      for (RValue& v : *values) RValue_Free(&v);
    }
  } release{&values};
  // A negative count is taken as 0, since converting it to size_t would ask for a huge
  // reservation.
  values.reserve(size_t(walk.count > 0 ? walk.count : 0));
  for (int64_t k = 0; k < walk.count; ++k) {
    const int64_t at = walk.backward ? walk.first - k : walk.first + k;
    // Positions outside the array are skipped rather than filled, so the callee can receive fewer
    // arguments than the count asked for.
    if (at < 0 || at >= length) continue;
    values.emplace_back();
    values.back().flags = 0;
    RValue_InitCopy(&values.back(), &array->m_pElements[at]);
  }
  // Addresses are collected once the vector is complete; growing it afterwards could move the
  // values and leave the pointers dangling.
  std::vector<RValue*> pointers;
  pointers.reserve(values.size());
  for (RValue& v : values) pointers.push_back(&v);
  RValue callee = args[0];
  Method_CallDynamic(self, other, result, int32_t(pointers.size()), &callee, pointers.data());
}

void F_MethodGetIndex(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (!MethodObjectOf(&args[0])) return;
  RValue_FreeChecked(result);
  RValue_InitRef(result, REFTYPE_SCRIPT, Method_GetScriptIndex(&args[0]));
}

// An instance is returned as its numeric id and any other bound object as the object itself. For
// an unbound method or a value that is no method, result is left as it came in.
void F_MethodGetSelf(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  CScriptRef* m = MethodObjectOf(&args[0]);
  TGObjectBase* bound = m ? RValue_GetObject(&m->m_boundSelf) : nullptr;
  if (!bound) return;
  if (bound->m_kind == OBJECT_KIND_INSTANCE) {
    RValue_SetReal(result, double(static_cast<CInstance*>(bound)->id));
    return;
  }
  RValue value;
  value.flags = 0;
  RValue_InitObject(&value, bound);
  RValue_Assign(result, &value);
}

CWeakRef* WeakRefObjectOf(const RValue* v) {
  TGObjectBase* object = RValue_GetObject(v);
  return object && object->m_kind == OBJECT_KIND_WEAKREF ? static_cast<CWeakRef*>(object) : nullptr;
}

void F_WeakRefCreate(BUILTIN_PARAMS) {
  if (argc != 1) {
    Runtime_Error("incorrect number of arguments to weak_ref_create");
    return;
  }
  TGObjectBase* target = RValue_GetObject(&args[0]);
  if (!target) {
    Runtime_Error("invalid argument passed to weak_ref_create");
    return;
  }
  auto* weak = new CWeakRef();
  // The link is made on both sides: the weak reference points at the target, and the target
  // records the weak reference. weak_ref_alive then just tests m_pTarget.
  weak->SetTarget(target);
  target->AddWeakRef(weak);
  RValue value;
  value.flags = 0;
  RValue_InitObject(&value, weak);
  RValue_Assign(result, &value);
}

void F_WeakRefAlive(BUILTIN_PARAMS) {
  if (argc != 1) {
    Runtime_Error("incorrect number of arguments to weak_ref_alive");
    return;
  }
  // For a value that is no weak reference, result stays untouched instead of becoming false.
  if (CWeakRef* weak = WeakRefObjectOf(&args[0])) RValue_SetBool(result, weak->m_pTarget != nullptr);
}

void F_WeakRefAnyAlive(BUILTIN_PARAMS) {
  if (argc < 1 || argc > 3) {
    Runtime_Error("incorrect number of arguments to weak_ref_any_alive");
    return;
  }
  if (RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    Runtime_Error("first argument to weak_ref_any_alive is not an array");
    return;
  }
  RefArray* array = args[0].pRefArray;
  if (!array || !array->m_pElements) {
    Runtime_Error("array passed to weak_ref_any_alive is invalid");
    return;
  }
  // The bounds are held in 64 bits so that adding a 32-bit offset and count cannot overflow.
  const int64_t length = array->m_length;
  const int64_t offset = argc > 1 ? Arg_GetInt32(args, 1) : 0;
  const int64_t count = argc > 2 ? Arg_GetInt32(args, 2) : length;
  const int64_t start = offset > 0 ? offset : 0;
  if (start >= length) return;
  // A negative offset shortens the range by the part before the array: offset -2 with count 5
  // starts at 0 and covers 3 elements.
  const int64_t c = offset < 0 ? count + offset : count;
  // Cuts the range at the array's end: with length 5, offset 3 and count 10, 3 + 10 passes the end
  // and n becomes 2.
  const int64_t n = start + c < length ? c : length - start;
  if (n <= 0) return;
  bool allWeak = true;
  bool alive = false;
  for (int64_t i = start; i < start + n; ++i) {
    CWeakRef* weak = WeakRefObjectOf(&array->m_pElements[i]);
    if (!weak) {
      allWeak = false;
    } else if (weak->m_pTarget) {
      alive = true;
    }
  }
  // A single element that is no weak reference leaves result unset, even when another one in the
  // range is alive.
  if (allWeak) RValue_SetBool(result, alive);
}

}  // namespace

// Both searches run downwards, so the highest matching index wins when several entries share a
// function.
int32_t Method_GetScriptIndex(const RValue* value) {
  const CScriptRef* m = MethodObjectOf(value);
  if (!m) return -1;
  if (m->m_pScript || m->m_function) {
    for (int32_t i = Script_GetCount() - 1; i >= 0; --i) {
      const CScript* s = Script_Get(i);
      if (!s) continue;
      // A script with m_pCode matches by its record alone. One without it also matches by native
      // function, provided the method has one, so two null functions do not count as equal.
      const bool same = s->m_pCode ? s == m->m_pScript
                                   : (s == m->m_pScript ||
                                      (m->m_function && reinterpret_cast<CompiledScriptFunction>(ScriptNativeOf(s)) ==
                                                            m->m_function));
      if (same) return kScriptIdBase + i;
    }
    // A method tied to a script or native function ends here and is not looked up among the
    // built-ins.
    return -1;
  }
  if (m->m_builtin) {
    for (int32_t i = Function_GetCount() - 1; i >= 0; --i) {
      const char* name = nullptr;
      int32_t argc = 0;
      if (BuiltinFunctionOf(i, &name, &argc) == m->m_builtin) return i;
    }
  }
  return -1;
}

// The returned pointer stays valid because MethodOfIndex has put a newly made method in the cache,
// and with it in the collector's root.
TGObjectBase* Method_ForFunctionIndex(int32_t index) {
  RValue made;
  MethodOfIndex(&made, index, nullptr);
  return RValue_GetObject(&made);
}

void MethodCache_Insert(int32_t index, TGObjectBase* method) {
  if (!method) return;
  // The slot is a snapshot taken now; CachedMethodIsLive corrects it if the object moves later.
  g_MethodCache.Insert(index, MethodCacheEntry{method, method->m_slot});
  GC_AddToRoot(method);
}

int32_t MethodCache_Count() { return g_MethodCache.Count(); }

void CoreBuiltins_StaticInit() {
  // Initialised only while empty, so a call after methods have been cached does not discard them.
  if (g_MethodCache.Count() == 0) g_MethodCache.Init(8);
}

void CoreBuiltins_StaticRelease() { g_MethodCache.Destroy(); }

// The last column is the argument count; -1 marks the built-ins with optional arguments, which
// test argc themselves.
static const BuiltinFunctionEntry kMethodBuiltins[] = {
    {"method", F_Method, 2},
    {"method_call", F_MethodCall, -1},
    {"method_get_index", F_MethodGetIndex, 1},
    {"method_get_self", F_MethodGetSelf, 1},
    {"weak_ref_create", F_WeakRefCreate, 1},
    {"weak_ref_alive", F_WeakRefAlive, 1},
    {"weak_ref_any_alive", F_WeakRefAnyAlive, -1},
};

void Method_RegisterFunctions() {
  Function_AddTable(kMethodBuiltins);
  Arg_SetMethodForIndexSource(Method_ForFunctionIndex);
}
