// The game scripts' layer over the runtime (see GameScript.h).
#include "library/GameScript.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_HelperServices.h"
#include "Code/Code_Object.h"
#include "Code/Code_Operators.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Shared.h"
#include "Code/Code_Variable.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Iterator.h"
#include "Script/Script_Main.h"
#include "Variable/Variable_BuiltIn.h"

namespace gs {
namespace {

// Argument pointers for the runtime's call forms; the values stay owned by
// the caller's list.
class ArgPointers {
 public:
  explicit ArgPointers(std::initializer_list<Value> args) : m_count(static_cast<int32_t>(args.size())) {
    RValue** out = Room(args.size());
    int32_t i = 0;
    for (const Value& v : args) out[i++] = const_cast<RValue*>(v.Raw());
  }
  // The same behind one leading value.
  ArgPointers(const Value& first, std::initializer_list<Value> args)
      : m_count(static_cast<int32_t>(args.size()) + 1) {
    RValue** out = Room(args.size() + 1);
    out[0] = const_cast<RValue*>(first.Raw());
    int32_t i = 1;
    for (const Value& v : args) out[i++] = const_cast<RValue*>(v.Raw());
  }
  int32_t Count() const { return m_count; }
  RValue** Pointers() { return m_pointers; }

 private:
  RValue** Room(size_t n) {
    if (n > kInline) {
      m_heap.reset(new RValue*[n]);
      m_pointers = m_heap.get();
    }
    return m_pointers;
  }
  static constexpr size_t kInline = 16;
  int32_t m_count;
  RValue* m_inline[kInline];
  RValue** m_pointers = m_inline;
  std::unique_ptr<RValue*[]> m_heap;  // past kInline arguments only
};

// The target number of a value that names an instance or object (an id, a
// reference, an object index), as the variable layer reads it.
int32_t TargetNumber(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
      return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    default:
      return RValue_ToInt32(v);
  }
}

bool IsInstanceObject(const TGObjectBase* object) { return object && object->m_kind == OBJECT_KIND_INSTANCE; }

// The instance (or the global object) a target number names: an instance
// id, the first live instance of an object index, or -5; null with the
// runtime's error when there is none.
TGObjectBase* FindTarget(int32_t target) {
  TGObjectBase* object = nullptr;
  if (target == TARGET_GLOBAL || target >= 0) object = InstanceIterator_First(target, nullptr, nullptr);
  if (IsInstanceObject(object) && (reinterpret_cast<CInstance*>(object)->m_instFlags & INSTANCE_NOT_ALIVE)) {
    // The first instance may be dead: take the first live one.
    object = nullptr;
    InstanceIterator it;
    InstanceIterator_Init(&it, target, nullptr, nullptr, false);
    for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
      if (!(i->m_instFlags & INSTANCE_NOT_ALIVE)) {
        object = AsObject(i);
        break;
      }
    }
  }
  if (!object) {
    const char* name = target >= 0 && target < kFirstInstanceId ? Object_GetName(target) : nullptr;
    Runtime_Error("Unable to find any instance for object index '%d' name '%s'", target, name ? name : "<undefined>");
  }
  return object;
}

bool IsInstanceRef(const RValue* v) { return RValue_GetKind(v) == VALUE_REF && RValue_RefType(v) == REFTYPE_INSTANCE; }

// The same for a value: an instance reference names its instance by id
// whatever the number.
TGObjectBase* FindTarget(const RValue* v) {
  if (!IsInstanceRef(v)) return FindTarget(TargetNumber(v));
  CInstance* instance = Instance_FindById(RValue_RefIndex(v));
  if (instance && !(instance->m_instFlags & INSTANCE_NOT_ALIVE)) return AsObject(instance);
  Runtime_Error("Unable to find any instance for id %d", RValue_RefIndex(v));
  return nullptr;
}

// Raises the interpreter's error for a read of a variable that was never set
// (while errors are suppressed it returns, and the read gives undefined).
void NotSetBeforeReading(RValue* target, CInstance* self, int32_t id) {
  Runtime_Error("Variable %s.%s(%d, %d) not set before reading it.", Variable_GetTargetName(target, self, self),
                Variable_GetName(id), id, -1);
}

// Kinds a slot hands over by a plain copy: nothing to stamp (arrays take
// their owner token on a read) and no accessor to run.
bool CopiesPlainly(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_UNDEFINED:
    case VALUE_STRING:
      return true;
    case VALUE_OBJECT:
      return !RValue_IsAccessorObject(v);
    default:
      return false;
  }
}

// Reads member id of a struct or instance object; a missing struct member is
// undefined, a missing instance variable is an error.
Value GetFromObject(TGObjectBase* object, VarSite& var) {
  const int32_t id = var.Id();
  // The common case, a member holding a plain value, copied from its slot as
  // the general read below would copy it.
  if (RValue* slot = Variable_FindReadSlotCached(object, id, &var.cache)) {
    if (CopiesPlainly(slot)) return Value::Copy(slot);
    if (RValue_GetKind(slot) == VALUE_ARRAY && slot->pRefArray) {
      // An array read takes the current owner token when it has none yet.
      if (g_ArrayTracking && slot->pRefArray->m_ownerToken == 0) slot->pRefArray->m_ownerToken = g_ArrayOwner;
      return Value::Copy(slot);
    }
  }
  Value out;
  RValue_InitUnset(out.Raw());
  Variable_GetFromObject(object, id, kArrayIndexNone, out.Raw(), false, false);
  if (RValue_GetKind(out.Raw()) != VALUE_UNSET) return out;
  RValue_InitUndefined(out.Raw());
  if (IsInstanceObject(object)) {
    Value target = Value::Object(object);
    NotSetBeforeReading(target.Raw(), AsInstance(object), id);
  }
  return out;
}

void SetOnObject(TGObjectBase* object, VarSite& var, int32_t arrayIndex, const Value& x) {
  const int32_t id = var.Id();
  // A number, bool or undefined written over a struct's own member that has
  // no accessor is a plain assignment (no write barrier, no setter).
  if (arrayIndex == kArrayIndexNone && !IsInstanceObject(object) && !RValue_IsManagedKind(x.Raw()->kind)) {
    RValue* slot = Variable_FindOwnSlotCached(object, id, &var.cache);
    if (slot && !RValue_IsAccessorObject(slot)) {
      RValue_Assign(slot, x.Raw());
      return;
    }
  }
  ContainerScope keep(object);
  Variable_SetOnObject(object, id, arrayIndex, const_cast<RValue*>(x.Raw()));
}

Value CallSite(CInstance* self, CInstance* other, FnSite& fn, ArgPointers& args) {
  const int32_t id = fn.Id();
  Value result;
  if (id < 0) return result;
  if (id >= kFunctionId_ScriptBase) {
    CScript* script = Script_Get(id - kFunctionId_ScriptBase);
    if (!script || !script->m_pEntry) {
      Runtime_Error("unable to find compiled code for script %s", fn.name);
      return result;
    }
    script->m_pEntry->ScriptFn()(self, other, result.Raw(), args.Count(), args.Pointers());
    return result;
  }
  Function_CallByIndex(self, other, result.Raw(), args.Count(), id, args.Pointers());
  return result;
}

// target.member(args...): the member read now; a method of a compiled
// function found in its slot is called in place, as Method_CallDynamic
// calls it (bound self, else target; other = the caller's self), without
// copying the method value out first.
Value CallMember(const Ctx& c, TGObjectBase* target, VarSite& var, std::initializer_list<Value> args) {
  const int32_t id = var.Id();
  // One result object for both paths, so that it is built in the caller's
  // place and the callee's field stores are never read back as one wide load.
  Value result;
  const RValue* slot = Variable_FindReadSlotCached(target, id, &var.cache);
  CScriptRef* method = slot && RValue_GetKind(slot) == VALUE_OBJECT ? AsMethod(slot) : nullptr;
  if (method && method->m_function) {
    ArgPointers pointers(args);
    ContainerScope keep(method);  // the member may be replaced while it runs
    TGObjectBase* bound = RValue_GetObject(&method->m_boundSelf);
    method->m_function(AsInstance(bound ? bound : target), c.self, result.Raw(), pointers.Count(),
                       pointers.Pointers());
  } else {
    const Value callee = GetFromObject(target, var);
    result = c.CallValueOn(target, callee, args);
  }
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Values.

Value::Value(const char* text) {
  Init();
  RValue_InitString(&m_v, text);
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    RValue_Free(&m_v);
    m_v = other.m_v;
    other.Init();
  }
  return *this;
}

Value Value::Int64(int64_t n) {
  Value v;
  v.m_v.v64 = n;
  v.m_v.kind = VALUE_INT64;
  return v;
}

Value Value::Object(TGObjectBase* object) {
  Value v;
  RValue_InitObject(&v.m_v, object);
  return v;
}

Value Value::Method(PFUNC_Script fn, TGObjectBase* self) {
  Value v;
  RValue_InitMethod(&v.m_v, fn, self);
  return v;
}

void Value::Release() { RValue_Free(&m_v); }

void Value::CopyCounted(const RValue* src) {
  Init();
  RValue_InitCopy(&m_v, src);
}

Value Value::Take(RValue* src) {
  Value v;
  v.m_v = *src;
  src->v64 = 0;
  src->kind = VALUE_UNDEFINED;
  return v;
}

double Value::Real() const { return RValue_ToReal(&m_v); }
int32_t Value::Int() const { return RValue_ToInt32(&m_v); }
int64_t Value::Int64Value() const { return RValue_ToInt64(&m_v); }
bool Value::Truth() const { return RValue_ToBool(&m_v); }

std::string Value::Text() const {
  if (Kind() == VALUE_STRING) return RValue_GetCString(&m_v);
  return RValue_ToText(&m_v);
}

Value Value::At(int32_t i) const {
  RValue* self = const_cast<RValue*>(&m_v);
  RValue* element = RValue_IndexArray(self, i);
  if (!element || element == self) return Value();
  return Copy(element);
}

void Value::SetAt(int32_t i, const Value& x) {
  if (i < 0) {
    Runtime_Error("Negative array index %d", i);
    return;
  }
  RValue* slot = Array_GetWritableElementPush(&m_v, i);
  if (slot) RValue_Assign(slot, x.Raw());
  GC_PopContainers(1);
}

Value Value::Get(VarSite& var) const {
  if (Kind() == VALUE_OBJECT) return GetFromObject(m_v.pObj, var);
  TGObjectBase* object = FindTarget(&m_v);
  if (!object) return Value();
  return GetFromObject(object, var);
}

void Value::Set(VarSite& var, const Value& x) const { SetAt(var, kArrayIndexNone, x); }

void Value::SetAt(VarSite& var, int32_t i, const Value& x) const {
  if (Kind() == VALUE_OBJECT) {
    SetOnObject(m_v.pObj, var, i, x);
    return;
  }
  // An object index writes every instance of the object (and its children);
  // an instance reference the one instance just found.
  TGObjectBase* target = FindTarget(&m_v);
  if (!target) return;
  if (IsInstanceRef(&m_v)) {
    SetOnObject(target, var, i, x);
    return;
  }
  Ctx none(nullptr, nullptr);
  for (Ctx& w : With(none, *this)) SetOnObject(AsObject(w.self), var, i, x);
}

Value Value::CallMethodList(const Ctx& c, VarSite& var, std::initializer_list<Value> args) const {
  if (Kind() == VALUE_OBJECT) return CallMember(c, Object(), var, args);
  const Value callee = Get(var);
  TGObjectBase* target = Kind() == VALUE_OBJECT ? Object() : FindTarget(&m_v);
  return c.CallValueOn(target, callee, args);
}

Value operator+(const Value& a, const Value& b) {
  Value r;
  RValue_Add(r.Raw(), a.Raw(), b.Raw());
  return r;
}
Value operator-(const Value& a, const Value& b) {
  Value r;
  RValue_Sub(r.Raw(), a.Raw(), b.Raw());
  return r;
}
Value operator*(const Value& a, const Value& b) {
  Value r;
  RValue_Mul(r.Raw(), a.Raw(), b.Raw());
  return r;
}
Value operator/(const Value& a, const Value& b) {
  Value r(a);
  RValue_OpDivAssign(r.Raw(), b.Raw());
  return r;
}
Value operator%(const Value& a, const Value& b) {
  Value r(a);
  RValue_OpModAssign(r.Raw(), b.Raw());
  return r;
}
Value& operator+=(Value& a, const Value& b) {
  RValue_OpAddAssign(a.Raw(), b.Raw());
  return a;
}
Value& operator-=(Value& a, const Value& b) {
  RValue_OpSubAssign(a.Raw(), b.Raw());
  return a;
}
Value& operator*=(Value& a, const Value& b) {
  RValue_OpMulAssign(a.Raw(), b.Raw());
  return a;
}
Value& operator/=(Value& a, const Value& b) {
  RValue_OpDivAssign(a.Raw(), b.Raw());
  return a;
}
Value& operator++(Value& a) {
  RValue_OpIncrement(a.Raw());
  return a;
}
Value& operator--(Value& a) {
  RValue_OpDecrement(a.Raw());
  return a;
}

Value operator-(const Value& a) {
  switch (a.Kind()) {
    case VALUE_REAL:
    case VALUE_BOOL:
      return Value(-a.Raw()->val);
    case VALUE_INT32: {
      Value r(a);
      r.Raw()->v32 = static_cast<int32_t>(0u - static_cast<uint32_t>(a.Raw()->v32));
      return r;
    }
    case VALUE_INT64:
      return Value::Int64(static_cast<int64_t>(0ull - static_cast<uint64_t>(a.Raw()->v64)));
    default:
      return Value(0) - a;  // the runtime's error for the kind
  }
}

Value operator^(const Value& a, const Value& b) { return Value::Int64(a.Int64Value() ^ b.Int64Value()); }
Value operator&(const Value& a, const Value& b) { return Value::Int64(a.Int64Value() & b.Int64Value()); }
Value operator|(const Value& a, const Value& b) { return Value::Int64(a.Int64Value() | b.Int64Value()); }

Value Div(const Value& a, const Value& b) {
  const int64_t x = a.Int64Value();
  const int64_t y = b.Int64Value();
  if (y == 0) {
    Runtime_Error("Divide by zero");
    return Value::Int64(0);
  }
  if (x == INT64_MIN && y == -1) return Value::Int64(INT64_MIN);  // the one quotient past the range wraps
  return Value::Int64(x / y);
}

bool IsNumberLike(const Value& v) {
  switch (v.Kind()) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF:
      return true;
    case VALUE_STRING: {
      double x = 0;
      const char* text = RValue_GetCString(v.Raw());
      return text && String_ParseNumber(text, &x);
    }
    default:
      return false;
  }
}

int32_t Compare(const Value& a, const Value& b, bool report) {
  return RValue_Compare(a.Raw(), b.Raw(), g_MathEpsilon, report);
}

// ---------------------------------------------------------------------------
// Sites.

int32_t FnSite::Find() {
  int32_t found = Script_FindId(name);
  if (found < 0 && !Function_Find(name, &found)) found = -1;
  id = found;
  epoch = g_VariableNameEpoch;
  registered = Function_GetCount();
  if (id < 0) Runtime_Error("unable to find function %s", name);
  return id;
}

int32_t VarSite::Find() {
  id = Variable_FindOrAddInstanceName(name);
  epoch = g_VariableNameEpoch;
  return id;
}

// ---------------------------------------------------------------------------
// Ctx.

Value Ctx::Self() const { return Value::Object(AsObject(self)); }
Value Ctx::Other() const { return Value::Object(AsObject(other)); }

Value Ctx::Get(VarSite& var) const { return GetFromObject(AsObject(self), var); }

void Ctx::Set(VarSite& var, const Value& x) const { SetOnObject(AsObject(self), var, kArrayIndexNone, x); }

void Ctx::SetAt(VarSite& var, int32_t i, const Value& x) const { SetOnObject(AsObject(self), var, i, x); }

Value Ctx::BuiltinVar(VarSite& var, int32_t arrayIndex) const {
  Value out;
  if (!Variable_BuiltIn_Get(self, var.Id(), arrayIndex, out.Raw())) RValue_InitUndefined(out.Raw());
  if (out.Kind() == VALUE_UNSET) RValue_InitUndefined(out.Raw());
  return out;
}

Value Ctx::Global(VarSite& var) const {
  const int32_t id = var.Id();
  Value out;
  RValue_InitUnset(out.Raw());
  Variable_Global_Get(id, kArrayIndexNone, out.Raw(), false, false);
  if (RValue_GetKind(out.Raw()) == VALUE_UNSET) {
    RValue_InitUndefined(out.Raw());
    Runtime_Error("global variable name '%s' index (%d) not set before reading it.", var.name, id);
  }
  return out;
}

Value Ctx::GlobalIfSet(VarSite& var) const {
  Value out;
  RValue_InitUnset(out.Raw());
  Variable_Global_Get(var.Id(), kArrayIndexNone, out.Raw(), false, false);
  if (RValue_GetKind(out.Raw()) == VALUE_UNSET) RValue_InitUndefined(out.Raw());
  return out;
}

void Ctx::SetGlobal(VarSite& var, const Value& x) const {
  Variable_Global_Set(var.Id(), kArrayIndexNone, const_cast<RValue*>(x.Raw()));
}

Value Ctx::CallList(FnSite& fn, std::initializer_list<Value> args) const {
  ArgPointers pointers(args);
  return CallSite(self, other, fn, pointers);
}

Value Ctx::CallValueList(const Value& callee, std::initializer_list<Value> args) const {
  ArgPointers pointers(args);
  Value result;
  Method_CallDynamic(self, other, result.Raw(), pointers.Count(), const_cast<RValue*>(callee.Raw()),
                     pointers.Pointers());
  return result;
}

Value Ctx::CallValueOn(TGObjectBase* target, const Value& callee, std::initializer_list<Value> args) const {
  ArgPointers pointers(args);
  Value result;
  CInstance* callSelf = target ? AsInstance(target) : self;
  Method_CallDynamic(callSelf, self, result.Raw(), pointers.Count(), const_cast<RValue*>(callee.Raw()),
                     pointers.Pointers());
  return result;
}

Value Ctx::CallMethodList(VarSite& var, std::initializer_list<Value> args) const {
  return CallMember(*this, AsObject(self), var, args);
}

void Ctx::Inherited() const { Call(GS_FN("event_inherited")); }

Value Ctx::Method(PFUNC_Script fn) const { return Value::Method(fn, AsObject(self)); }

Value Ctx::RunList(PFUNC_Script fn, std::initializer_list<Value> args) const {
  ArgPointers pointers(args);
  Value result;
  fn(self, other, result.Raw(), pointers.Count(), pointers.Pointers());
  return result;
}

void Ctx::BindGlobal(VarSite& var, PFUNC_Script fn) const { SetGlobal(var, Value::Method(fn, g_GlobalObject)); }

void Ctx::BindConstructor(VarSite& var, PFUNC_Script fn) const {
  Value method = Value::Method(fn, nullptr);
  if (CScriptRef* ref = AsMethod(method.Raw())) ref->m_flags |= OBJFLAG_CONSTRUCTOR;
  SetGlobal(var, method);
}

void Ctx::Bind(VarSite& var, PFUNC_Script fn) const { Set(var, Method(fn)); }

Value Ctx::NewList(VarSite& ctor, std::initializer_list<Value> args) const {
  // As `new Name(...)` compiles: the script's function id when the data file
  // lists the script, else the constructor method the registrar stored in
  // the global of that name.
  Value constructor;
  const int32_t script = Script_FindId(ctor.name);
  if (script >= 0) {
    constructor = Value(static_cast<double>(script));
  } else {
    RValue_InitUnset(constructor.Raw());
    Variable_Global_Get(ctor.Id(), kArrayIndexNone, constructor.Raw(), false, false);
  }
  ArgPointers pointers(constructor, args);
  return CallSite(self, other, GS_FN("@@NewCSLObject@@"), pointers);
}

Value Ctx::Struct() const { return Call(GS_FN("@@NewObject@@")); }

Value Ctx::Array(std::initializer_list<Value> elements) const { return CallList(GS_FN("@@NewCSLArray@@"), elements); }

Value Ctx::CreateDepth(const Value& x, const Value& y, const Value& depth, const Value& object) const {
  return Call(GS_FN("instance_create_depth"), x, y, depth, object);
}

Value Ctx::CreateLayer(const Value& x, const Value& y, const Value& layer, const Value& object) const {
  return Call(GS_FN("instance_create_layer"), x, y, layer, object);
}

bool Ctx::Exists(const Value& target) const { return Call(GS_FN("instance_exists"), target).Truth(); }

void Ctx::Destroy() const { Call(GS_FN("instance_destroy")); }

void Ctx::Destroy(const Value& target) const { Call(GS_FN("instance_destroy"), target); }

Value Args::operator[](int32_t i) const {
  if (i < 0 || i >= m_argc || !m_argv || !m_argv[i]) return Value();
  return Value::Copy(m_argv[i]);
}

RValue* Return(RValue* result, const Value& v) {
  RValue_Assign(result, v.Raw());
  return result;
}

// ---------------------------------------------------------------------------
// With.

With::With(const Ctx& c, const Value& target) : m_outer(c.self) {
  if (TGObjectBase* object = target.Object()) {
    if (IsInstanceObject(object)) {
      m_ids.push_back(reinterpret_cast<CInstance*>(object)->id);
    } else {
      m_struct = object;
    }
    return;
  }
  if (IsInstanceRef(target.Raw())) {
    m_ids.push_back(RValue_RefIndex(target.Raw()));
    return;
  }
  const int32_t number = TargetNumber(target.Raw());
  if (number == TARGET_NOONE) return;
  InstanceIterator it;
  InstanceIterator_Init(&it, number, c.self, c.other, false);
  for (CInstance* i; (i = InstanceIterator_Current(&it)) != nullptr; InstanceIterator_Next(&it)) {
    TGObjectBase* object = AsObject(i);
    if (!IsInstanceObject(object)) {
      m_struct = object;  // self, other or global that is a struct
      m_ids.clear();
      return;
    }
    if (i->m_instFlags & INSTANCE_NOT_ALIVE) continue;
    if (std::find(m_ids.begin(), m_ids.end(), i->id) == m_ids.end()) m_ids.push_back(i->id);
  }
}

void With::Iterator::Settle() {
  const size_t end = m_with->End();
  for (; m_at < end; ++m_at) {
    if (m_with->m_struct) {
      m_ctx = Ctx(AsInstance(m_with->m_struct), m_with->m_outer);
      return;
    }
    CInstance* instance = Instance_FindById(m_with->m_ids[m_at]);
    if (instance && !(instance->m_instFlags & INSTANCE_NOT_ALIVE)) {
      m_ctx = Ctx(instance, m_with->m_outer);
      return;
    }
  }
}

}  // namespace gs
