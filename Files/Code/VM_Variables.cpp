// The executor's variable access (see VM_Exec.h).
#include "Code/VM_ExecShared.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Base/Base_ProfilerScope.h"
#include "Code/Code_Operators.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/VM_Disassemble.h"
#include "Code/VM_FastHandlers.h"
#include "Code/Code_Breakpoints.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_Array.h"
#include "Code/Code_Exception.h"
#include "Code/Code_JS.h"
#include "Code/Code_GC.h"
#include "Code/Code_Shared.h"
#include "Code/Code_Variable.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_JS.h"
#include "Code/Code_Convert.h"
#include "Script/Script_Main.h"
#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_ErrorReport.h"
#include "Timing/Timing.h"

using namespace VM_Exec_cpp;

// ---------------------------------------------------------------------------
// Variables: the reference word, the scopes, and the push and pop handlers.

namespace VM_Exec_cpp {
namespace {

constexpr uint32_t kRefIdMask = 0x7FFFFFF;

// A decoded variable reference.
struct VarRef {
  int32_t scope = 0;
  int32_t id = -1;
  int32_t index = ARRAY_INDEX_NO_INDEX;
  bool forWrite = false;
  bool grow = false;
  bool keepFlag = false;  // a pop's bit 28: clear bit 1 of the stored value's flags
};

// Takes the index and scope items a reference word asks for off the stack
// (the index lies on top) and fills `ref`; the stack pointer past them.
uint8_t* DecodeRef(uint32_t word, const uint8_t* next, bool push, uint8_t* sp, VarRef* ref) {
  ref->scope = int16_t(word & 0xffff);
  if (!(word & 0x40000000u)) return sp;
  const uint32_t w = Load<uint32_t>(next);
  ref->id = int32_t(w & kRefIdMask);
  if (push) {
    ref->forWrite = (w & 0x10000000u) != 0;
    ref->grow = (w & 0x80000000u) && (w & 0x10000000u);
  } else {
    ref->keepFlag = (w & 0x10000000u) != 0;
  }
  if (!(w & 0x80000000u) || ref->grow) {
    ref->index = Load<int32_t>(sp);
    sp += 4;
  }
  if (!(w & 0x20000000u)) {
    ref->scope = Load<int32_t>(sp);
    sp += 4;
  }
  // An object index becomes an instance id; a scope from the stack near the
  // top of the range wraps (to a scope that names nothing).
  if (w & 0x40000000u) ref->scope = int32_t(uint32_t(ref->scope) + 100000u);
  return sp;
}

// Items of the value the verifier allowed for a stack-top or array-style
// scope: only a scope named in the instruction itself.
bool FixedScope(uint32_t word, const uint8_t* next) {
  return !(word & 0x40000000u) || (Load<uint32_t>(next) & 0x60000000u) == 0x20000000u;
}


const char* VarName(int32_t id) { return Variable_GetName(id); }

// The first global built-in variable's index (argument_relative's).
int32_t FirstGlobalBuiltin() { return g_BuiltinInstanceVariableCount; }

const char* TargetName(VMExec* exec, int32_t scope) {
  RValue target;
  target.flags = 0;
  target.v64 = 0;
  target.kind = VALUE_REAL;
  TGObjectBase* object = nullptr;
  if (scope == -1) object = AsObject(exec->pSelf);
  if (scope == -2) object = AsObject(exec->pOther);
  if (object) {
    RValue_InitObject(&target, object);
  } else {
    target.val = double(scope);
  }
  return Variable_GetTargetName(&target, exec->pSelf, exec->pOther);
}

// The last slot found for each local id (by its low 8 bits): a locals
// object's map slots stay put until a member goes or the object is renewed,
// and the cache checks both (VariableSlotCache).
RValue* FindLocal(TGObjectBase* locals, int32_t id) {
  return Variable_FindOwnSlotCached(locals, id, &g_VMLocalSlots[id & 255]);
}

// The locals slot for id, created when missing; null without a locals object.
RValue* LocalSlot(VMExec* exec, int32_t id) {
  if (!exec->pLocals || !exec->localsHasSlots) return nullptr;
  if (RValue* slot = FindLocal(exec->pLocals, id)) return slot;
  return exec->pLocals->FindOrAllocVar(id);
}

// Argument `number` of the frame `depth` calls out (0: the current one):
// depth n walks the enclosing links of the locals objects.
RValue* ArgumentSlot(VMExec* exec, int32_t number, int32_t depth) {
  if (depth == 0) return (g_VMArgs && number < g_VMArgCount) ? &g_VMArgs[number] : nullptr;
  TGObjectBase* scope = exec->pLocals;
  for (int32_t k = 0; k < depth && scope; ++k) scope = scope->m_pPrototype;
  if (!scope) return nullptr;
  RValue* first = Variable_FindOwnSlot(scope, 0);
  TGObjectBase* holder = first ? RValue_GetObject(first) : nullptr;
  RValue* second = holder ? Variable_FindOwnSlot(holder, 1) : nullptr;
  TGObjectBase* arguments = second ? RValue_GetObject(second) : nullptr;
  return arguments ? Variable_FindOwnSlot(arguments, number) : nullptr;
}

TGObjectBase* InstanceOfTarget(VMExec* exec, int32_t target) {
  return Runtime_Services().FirstInstanceOfTarget(target, exec->pSelf, exec->pOther);
}

bool IsTargetNumberKind(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_STRING || kind == VALUE_INT32 || kind == VALUE_INT64 ||
         kind == VALUE_BOOL || kind == VALUE_REF;
}

// Reads the variable `ref` names into *result (unset at the start); -9 and
// -10 read `target` (and `key`). False when the read failed; *handled when
// the handler already reported and must stop.
bool ReadVariable(VMExec* exec, const VarRef& ref, RValue* target, RValue* key, RValue* result, bool* handled) {
  const int32_t scope = ref.scope, id = ref.id, index = ref.index;
  switch (scope) {
    case -1:
    case -2: {
      TGObjectBase* object = AsObject(scope == -1 ? exec->pSelf : exec->pOther);
      return object && Variable_GetFromObject(object, id, index, result, ref.forWrite, ref.grow);
    }
    case -4:
      g_VariableNotFound = true;
      return false;
    case -5:
      return Variable_Global_Get(id, index, result, ref.forWrite, ref.grow);
    case -6:
      if (Variable_IsGlobalVar(id)) return Variable_Global_Get(id, index, result, ref.forWrite, ref.grow);
      if (id >= FirstGlobalBuiltin() && id <= kBuiltinVariableIdLimit) {
        return id < g_BuiltinVariableCount && g_BuiltinVariables[id].getter(exec->pSelf, index, result);
      }
      return exec->pSelf && Variable_GetFromObject(AsObject(exec->pSelf), id, index, result, ref.forWrite, ref.grow);
    case -7: {
      RValue* slot = LocalSlot(exec, id);
      if (!slot) return false;
      if (ref.forWrite && RValue_GetKind(slot) != VALUE_ARRAY) {
        RValue_Free(slot);
        RValue_InitArray(slot);
        GC_WriteBarrier(exec->pLocals, slot->pRefArray->m_pOwnerObject);
      }
      return Array_GetElement(result, slot, exec->pLocals, index, ref.forWrite, ref.grow);
    }
    case -8:
      if (id >= kVariableIdBase && exec->pLocals && exec->localsHasSlots) {
        RValue* slot = exec->pLocals->FindOwnVar(id);
        if (slot && Array_GetElement(result, slot, exec->pLocals, index, false, false)) return true;
      }
      return exec->pSelf && Variable_GetFromObject(AsObject(exec->pSelf), id, index, result, ref.forWrite, ref.grow);
    case -9: {
      const uint32_t kind = RValue_GetKind(target);
      if (kind == VALUE_PTR || kind == VALUE_OBJECT) {
        TGObjectBase* object = RValue_GetKind(target) == VALUE_OBJECT ? target->pObj : static_cast<TGObjectBase*>(target->ptr);
        return !object || Variable_GetFromObject(object, id, index, result, ref.forWrite, ref.grow);
      }
      if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) {
        if ((Runtime_DebugFlags.badRefMode != 0)) {
          *result = Undefined();
          return true;
        }
        char text[2048];
        std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", TargetName(exec, scope),
                      VarName(id), id, index);
        *handled = true;
        if (kind == VALUE_UNSET) {
          JS_ThrowReferenceError(text);
        } else {
          Runtime_Error("%s", text);
        }
        return false;
      }
      const int32_t targetId = RValue_ToInt32(target);
      TGObjectBase* instance = InstanceOfTarget(exec, targetId);
      if (!instance) {
        Runtime_Error(IsTargetNumberKind(kind) ? "Unable to find instance for object index %d"
                                               : "Unable to get object for index %d\n",
                      targetId);
        return false;
      }
      return Variable_GetFromObject(instance, id, index, result, ref.forWrite, ref.grow);
    }
    case -10: {
      const uint32_t kind = RValue_GetKind(target);
      if (kind == VALUE_ARRAY) {
        const bool ok = Array_GetElement(result, target, nullptr, Trunc32(RValue_ToReal(key)), false, false);
        if (RValue_GetKind(result) == VALUE_UNSET) *result = Undefined();
        return ok;
      }
      if (kind == VALUE_UNDEFINED || kind == VALUE_UNSET) {
        char text[2048];
        std::snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.", TargetName(exec, scope),
                      VarName(id), id, index);
        *handled = true;
        if (kind == VALUE_UNSET) {
          *result = Undefined();
          JS_ThrowReferenceError(text);
        } else {
          Runtime_Error("%s", text);
        }
        return false;
      }
      TGObjectBase* object = nullptr;
      if (kind == VALUE_OBJECT) {
        object = target->pObj;
      } else if (kind == VALUE_PTR) {
        object = static_cast<TGObjectBase*>(target->ptr);
      } else {
        const int32_t targetId = RValue_ToInt32(target);
        object = InstanceOfTarget(exec, targetId);
        if (!object) {
          Runtime_Error("Unable to get object for index %d\n", targetId);
          return false;
        }
      }
      RValue keyText;
      keyText.flags = 0;
      RValue_InitUndefined(&keyText);
      JS_ToString(&keyText, key);
      const char* name = RValue_GetKind(&keyText) == VALUE_STRING && keyText.pRefString ? keyText.pRefString->Text() : "";
      const int32_t member = Variable_FindInstanceName(name ? name : "");
      // A member the object lacks reads as undefined.
      const bool ok = true;
      if (object && member >= 0) Variable_GetFromObject(object, member, ARRAY_INDEX_NO_INDEX, result, false, false);
      RValue_Free(&keyText);
      if (RValue_GetKind(result) == VALUE_UNSET) *result = Undefined();
      return ok;
    }
    case -13: {
      RValue* slot = ArgumentSlot(exec, id & 0xff, (id >> 8) & 0xff);
      if (!slot) {
        // Past the frame's count: undefined, as the argument scope reads it.
        if (((id >> 8) & 0xff) == 0) {
          *result = Undefined();
          return true;
        }
        return false;
      }
      RValue_InitCopy(result, slot);
      return true;
    }
    case -14:
      return true;
    case -15: {
      const int32_t first = FirstGlobalBuiltin();
      if (id < first + 1) return false;
      int32_t number = id - first - 2;
      int32_t element = index;
      if (id == first + 1) {
        number = index;
        element = ARRAY_INDEX_NO_INDEX;
      }
      if (number < 0 || number >= g_VMArgCount || !g_VMArgs) {
        *result = Undefined();
        return true;
      }
      return Array_GetElement(result, &g_VMArgs[number], nullptr, element, ref.forWrite, ref.grow);
    }
    case -16:
      if (!exec->pCCode) return false;
      return Variable_GetFromObject(StaticStruct(exec->pCCode), id, index, result, ref.forWrite, ref.grow);
    default:  // object indices, instance ids and the scopes without a target
      if (Variable_GetOnId(scope, id, index, result, ref.forWrite, ref.grow)) return true;
      if (!g_ArrayRangeError.m_flag && g_VariableNotFound) {
        const char* name = Runtime_Services().ObjectName(scope);
        VM_FatalError(exec, "Unable to find any instance for object index '%d' name '%s'", scope, name ? name : "<undefined>");
        *handled = true;
      }
      return false;
  }
}

// The checks after a read, in their order.
void CheckRead(VMExec* exec, const VarRef& ref, const RValue& result, bool ok) {
  if (RValue_GetKind(&result) == VALUE_UNSET) {
    VM_FatalError(exec, "Variable %s.%s(%d, %d) not set before reading it.", TargetName(exec, ref.scope), VarName(ref.id),
                  ref.id, ref.index);
    return;
  }
  if (ok) return;
  if (g_ArrayRangeError.m_flag) {
    VM_FatalError(exec, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                  g_ArrayRangeError.m_index, g_ArrayRangeError.m_length, ref.scope, VarName(ref.id), ref.id, ref.index);
  } else if (g_VariableNotFound) {
    const char* name = Runtime_Services().ObjectName(ref.scope);
    VM_FatalError(exec, "Unable to find any instance for object index '%d' name '%s'", ref.scope,
                  name ? name : "<undefined>");
  } else {
    int32_t shown = ref.scope;
    if (shown == -1 && exec->pSelf) shown = Runtime_Services().IdOf(AsObject(exec->pSelf));
    VM_FatalError(exec, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", shown, VarName(ref.id), ref.id,
                  ref.index);
  }
}

}  // namespace
}  // namespace VM_Exec_cpp

// A variable read: the result slot, pushed or in place of the stack-top
// target or the array-style key.
uint8_t* PushVariable(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  ContainerScope noContainer(nullptr);
  VarRef ref;
  sp = DecodeRef(word, next, true, sp, &ref);
  RValue target = Unset(), key = Unset();
  uint8_t* slot;
  const bool stackScope = ref.scope == -9 || ref.scope == -10;
  if (stackScope && !FixedScope(word, next)) {
    // A stack-top or array-style scope read from the stack: its value items
    // were never laid out for it.
    VM_FatalError(exec, "Push :: Execution Error - Variable references invalid object (%d).%s", ref.scope,
                  VarName(ref.id));
    slot = sp - 16;
    PutValue(slot, Undefined());
    return slot;
  }
  if (ref.scope == -9) {
    target = ValueAt(sp);
    slot = sp;
  } else if (ref.scope == -10) {
    target = ValueAt(sp);
    key = ValueAt(sp + 16);
    slot = sp + 16;
  } else {
    slot = sp - 16;
  }
  RValue result = Unset();
  g_VariableNotFound = false;
  Array_ClearRangeError();
  bool handled = false;
  bool ok = false;
  // The target and key taken from the stack are this instruction's own: the
  // unwinder releases only what lies beneath it, so they go here on every
  // way out, and their stack items are left empty.
  auto releaseStackTargets = [&]() {
    if (ref.scope == -9) {
      RValue_Free(&target);
      PutValue(sp, Undefined());
    }
    if (ref.scope == -10) {
      RValue_Free(&target);
      RValue_Free(&key);
      PutValue(sp, Undefined());
      PutValue(sp + 16, Undefined());
    }
  };
  try {
    ok = ReadVariable(exec, ref, &target, &key, &result, &handled);
  } catch (...) {
    RValue_Free(&result);
    releaseStackTargets();
    throw;
  }
  releaseStackTargets();
  if (!handled) {
    try {
      CheckRead(exec, ref, result, ok);
    } catch (...) {
      RValue_Free(&result);
      throw;
    }
  }
  PutValue(slot, result);
  return slot;
}

namespace VM_Exec_cpp {
namespace {

// Stores `value` (consumed) to the variable `ref` names; false when the store
// failed and the caller reports it.
bool WriteVariable(VMExec* exec, const VarRef& ref, RValue* target, RValue* key, RValue* value, bool* handled) {
  const int32_t scope = ref.scope, id = ref.id, index = ref.index;
  switch (scope) {
    case -1:
    case -2: {
      TGObjectBase* object = AsObject(scope == -1 ? exec->pSelf : exec->pOther);
      return object && Variable_SetOnObject(object, id, index, value);
    }
    case -5:
      Variable_Global_Set(id, index, value);
      return true;
    case -6:
      if (Variable_IsGlobalVar(id)) {
        Variable_Global_Set(id, index, value);
        return true;
      }
      if (id >= FirstGlobalBuiltin() && id <= kBuiltinVariableIdLimit) {
        if (id >= g_BuiltinVariableCount) return false;
        const BuiltinVariableEntry& entry = g_BuiltinVariables[id];
        if (entry.canSet && entry.setter) return entry.setter(exec->pSelf, index, value);
        Runtime_Error("unable to set built in variable %s\n", entry.name ? entry.name : "");
        *handled = true;
        return false;
      }
      return exec->pSelf && Variable_SetOnObject(AsObject(exec->pSelf), id, index, value);
    case -7: {
      RValue* slot = LocalSlot(exec, id);
      if (!slot) return true;  // no locals: the store is dropped
      ContainerScope container(exec->pLocals);
      Array_SetElement(slot, value, exec->pLocals, index);
      return true;
    }
    case -8:
      if (Variable_IsGlobalVar(id)) {
        Variable_Global_Set(id, index, value);
        return true;
      }
      return exec->pSelf && Variable_SetOnObject(AsObject(exec->pSelf), id, index, value);
    case -9: {
      const uint32_t kind = RValue_GetKind(target);
      if (kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF) {
        return Variable_SetOnId(RValue_ToInt32(target), id, index, value);
      }
      if (kind == VALUE_PTR || kind == VALUE_OBJECT) {
        TGObjectBase* object = kind == VALUE_OBJECT ? target->pObj : static_cast<TGObjectBase*>(target->ptr);
        return !object || Variable_SetOnObject(object, id, index, value);
      }
      *handled = true;
      if (!(Runtime_DebugFlags.badRefMode != 0)) {
        Runtime_Error("Variable %s.%s(%d, %d) cannot be resolved.", TargetName(exec, scope), VarName(id), id, index);
      }
      return true;
    }
    case -10: {
      const uint32_t kind = RValue_GetKind(target);
      if (kind == VALUE_ARRAY) {
        Array_SetElement(target, value, nullptr, Trunc32(RValue_ToReal(key)));
        return true;
      }
      if (kind == VALUE_OBJECT && target->pObj) {
        RValue keyText;
        keyText.flags = 0;
        RValue_InitUndefined(&keyText);
        JS_ToString(&keyText, key);
        const char* name =
            RValue_GetKind(&keyText) == VALUE_STRING && keyText.pRefString ? keyText.pRefString->Text() : nullptr;
        const int32_t member = name ? Variable_FindOrAddInstanceName(name) : -1;
        RValue_Free(&keyText);
        if (member < 0) {
          Runtime_Error("could not convert array-style access key to a string");
          *handled = true;
          return true;
        }
        return Variable_SetOnObject(target->pObj, member, ARRAY_INDEX_NO_INDEX, value);
      }
      *handled = true;
      if (!(Runtime_DebugFlags.badRefMode != 0)) {
        Runtime_Error("Variable %s[%s](%d, %d) cannot be resolved.", TargetName(exec, scope), VarName(id), id, index);
      }
      return true;
    }
    case -13: {
      RValue* slot = ArgumentSlot(exec, id & 0xff, (id >> 8) & 0xff);
      if (!slot) {
        if (((id >> 8) & 0xff) != 0) {
          VM_FatalError(exec, "Unable to find any instance for argument scope '%d / %d'", id & 0xff, (id >> 8) & 0xff);
          *handled = true;
        }
        return false;  // past the frame's count: a failed store
      }
      RValue_Assign(slot, value);
      return true;
    }
    case -15: {
      const int32_t first = FirstGlobalBuiltin();
      if (id < first + 1) return false;
      int32_t number = id - first - 2;
      int32_t element = index;
      if (id == first + 1) {
        number = index;
        element = ARRAY_INDEX_NO_INDEX;
      }
      if (number < 0 || number >= g_VMArgCount || !g_VMArgs) return false;
      Array_SetElement(&g_VMArgs[number], value, nullptr, element);
      return true;
    }
    case -16: {
      if (!exec->pCCode) return true;
      TGObjectBase* statics = StaticStruct(exec->pCCode);
      if (RValue* slot = statics->FindOwnVar(id)) {
        ContainerScope container(statics);
        Array_SetElement(slot, value, statics, index);
        return true;
      }
      return Variable_SetOnObject(statics, id, index, value);
    }
    case -3:
    case -4:
    case -11:
    case -12:
    case -14:
      break;
    default:
      if (scope >= 0) return Variable_SetOnId(scope, id, index, value);
      break;
  }
  VM_FatalError(exec, "Pop :: Execution Error - Variable references invalid object (%d).%s", scope, VarName(id));
  *handled = true;
  return true;
}

// The value of a pop, from `size` bytes of the second operand type at p.
RValue PopValue(uint32_t type, const uint8_t* p, bool valueLast, VMExec* exec, bool* deleteMarker) {
  RValue v = Unset();
  switch (type) {
    case eVMType_Double:
      v.kind = VALUE_REAL;
      v.val = Load<double>(p);
      break;
    case eVMType_Int32:
      v.kind = VALUE_REAL;
      v.val = double(Load<int32_t>(p));
      break;
    case eVMType_Int64:
      if (valueLast) {
        v.kind = VALUE_INT64;
        v.v64 = Load<int64_t>(p);
      } else {
        v.kind = VALUE_REAL;
        v.val = double(Load<int64_t>(p));
      }
      break;
    case eVMType_Bool:
      v.kind = VALUE_BOOL;
      v.val = Load<int32_t>(p) != 0 ? 1.0 : 0.0;
      break;
    case eVMType_Variable:
      v = ValueAt(p);
      break;
    case eVMType_String:
      v.kind = VALUE_STRING;
      v.pRefString = Load<RefString*>(p);
      if (!v.pRefString) v = Undefined();
      break;
    case eVMType_Delete:
      if (valueLast) {
        *deleteMarker = true;
        break;
      }
      VM_FatalError(exec, "Pop :: Execution Engine");
      break;
    case eVMType_Undefined:
      if (valueLast) break;
      VM_FatalError(exec, "Pop :: Execution Engine");
      break;
    default:
      VM_FatalError(exec, "Pop :: Execution Engine");
      break;
  }
  return v;
}

// Kinds that hold no reference and no pointer.
inline bool PlainKind(uint32_t kind) {
  kind &= KIND_MASK;
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
         kind == VALUE_UNDEFINED || kind == VALUE_UNSET;
}

uint8_t* PopSwap(uint32_t word, uint8_t* sp) {
  const int32_t s = StackItemSize((word >> 20) & 0xf);
  const int32_t d = int32_t(int8_t(word & 0xff)) * 4;
  uint8_t saved[16];
  std::memcpy(saved, sp, size_t(s));
  // The verifier lets through only moves that keep every value whole and
  // in one place (d = s: the two items exchange places).
  std::memmove(sp + d - s, sp + d, size_t(d));
  std::memcpy(sp + d, saved, size_t(s));
  return sp + int32_t(int8_t((word >> 8) & 0xff)) * 4;
}

}  // namespace
}  // namespace VM_Exec_cpp

// push.l and push.g: an own slot of the locals or the global object.
namespace VM_Exec_cpp {
namespace {

// Pushes a copy of the slot's value (unset when there is none). Values are
// moved in their 8- and 4-byte parts: the next handler reads them so, and a
// whole 16-byte copy of parts just written stalls the store buffer.
uint8_t* PushSlotCopy(const RValue* slot, uint8_t* sp) {
  sp -= 16;
  if (!slot || (slot->kind & KIND_MASK) == VALUE_UNSET) {
    Store<uint64_t>(sp, 0);
    Store<uint32_t>(sp + 8, 0);
    Store<uint32_t>(sp + 12, VALUE_UNSET);
    return sp;
  }
  if (PlainKind(slot->kind)) {
    Store<uint64_t>(sp, slot->v64);
    Store<int32_t>(sp + 8, slot->flags);
    Store<uint32_t>(sp + 12, slot->kind);
    return sp;
  }
  RValue copy;
  RValue_InitCopy(&copy, slot);
  Store<uint64_t>(sp, copy.v64);
  Store<int32_t>(sp + 8, copy.flags);
  Store<uint32_t>(sp + 12, copy.kind);
  return sp;
}

}  // namespace
}  // namespace VM_Exec_cpp

uint8_t* DoPushLocal(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const int32_t id = int32_t(Load<uint32_t>(next) & kRefIdMask);
  sp = PushSlotCopy(exec->pLocals ? FindLocal(exec->pLocals, id) : nullptr, sp);
  if ((Load<uint32_t>(sp + 12) & KIND_MASK) == VALUE_UNSET) {
    VM_FatalError(exec, "local variable %s(%d) not set before reading it.", VarName(id), id);
  }
  return sp;
}

uint8_t* DoPushGlobal(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const int32_t id = int32_t(Load<uint32_t>(next) & kRefIdMask);
  sp = PushSlotCopy(g_GlobalObject ? g_GlobalObject->FindOwnVar(id) : nullptr, sp);
  if ((Load<uint32_t>(sp + 12) & KIND_MASK) == VALUE_UNSET) {
    VM_FatalError(exec, "global variable name '%s' index (%d) not set before reading it.", VarName(id), id);
  }
  return sp;
}

uint8_t* DoPushBuiltin(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const int32_t index = int32_t(Load<uint32_t>(next) & kRefIdMask);
  RValue value;
  value.v64 = 0;
  value.flags = 0;
  value.kind = VALUE_REAL;
  if (index < g_BuiltinVariableCount) {
    g_BuiltinVariables[index].getter(nullptr, ARRAY_INDEX_NO_INDEX, &value);
  } else {
    VM_FatalError(exec, "DoPushBuiltin :: variable index is out of range %d max is %d", index, g_BuiltinVariableCount);
  }
  sp -= 16;
  PutValue(sp, value);
  return sp;
}

uint8_t* DoPop(uint32_t word, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const uint32_t t1 = (word >> 16) & 0xf;
  const uint32_t t2 = (word >> 20) & 0xf;
  if (t1 == eVMType_Int16) return PopSwap(word, sp);
  if (t1 != eVMType_Int32 && t1 != eVMType_Variable) {
    VM_FatalError(exec, "Pop :: Execution Error - Instruction malformed");
    return sp;
  }
  const bool valueLast = t1 == eVMType_Variable;
  bool deleteMarker = false;
  RValue value = Unset();
  VarRef ref;
  if (!valueLast) {
    value = PopValue(t2, sp, false, exec, &deleteMarker);
    sp += StackItemSize(t2);
  }
  sp = DecodeRef(word, next, false, sp, &ref);
  RValue target = Unset(), key = Unset();
  if (ref.scope == -9 || ref.scope == -10) {
    if (!FixedScope(word, next)) {
      // The value first: the report may raise.
      RValue_Free(&value);
      VM_FatalError(exec, "Pop :: Execution Error - Variable references invalid object (%d).%s", ref.scope,
                    VarName(ref.id));
      return sp;
    }
    target = ValueAt(sp);
    sp += 16;
    if (ref.scope == -10) {
      key = ValueAt(sp);
      sp += 16;
    }
  }
  if (valueLast) {
    value = PopValue(t2, sp, true, exec, &deleteMarker);
    sp += StackItemSize(t2);
  }
  if (ref.keepFlag) value.flags &= ~2;
  auto releaseStackTargets = [&]() {
    if (ref.scope == -9 || ref.scope == -10) RValue_Free(&target);
    if (ref.scope == -10) RValue_Free(&key);
  };
  if (deleteMarker) {
    // Deleting: a local answers whether it was undefined; anything else false.
    bool answer = false;
    if (ref.scope == -7) {
      RValue* slot = LocalSlot(exec, ref.id);
      answer = slot && RValue_GetKind(slot) == VALUE_UNDEFINED;
    } else if ((ref.scope == -9 || ref.scope == -10) && RValue_GetKind(&target) == VALUE_UNSET) {
      releaseStackTargets();
      JS_ThrowReferenceError("Cannot find variable to delete");
    }
    releaseStackTargets();
    sp -= 16;
    RValue result;
    result.v64 = 0;
    result.flags = 0;
    result.kind = VALUE_BOOL;
    result.val = answer ? 1.0 : 0.0;
    PutValue(sp, result);
    return sp;
  }
  Array_ClearRangeError();
  bool handled = false;
  bool ok = false;
  try {
    ok = WriteVariable(exec, ref, &target, &key, &value, &handled);
  } catch (...) {
    RValue_Free(&value);
    releaseStackTargets();
    throw;
  }
  releaseStackTargets();
  // What the store did not take goes before a report, which may raise.
  RValue_Free(&value);
  if (!handled && (!ok || g_ArrayRangeError.m_flag)) {
    if (g_ArrayRangeError.m_flag) {
      VM_FatalError(exec, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                    g_ArrayRangeError.m_index, g_ArrayRangeError.m_length, ref.scope, VarName(ref.id), ref.id,
                    ref.index);
    } else {
      VM_FatalError(exec, "Pop :: Execution Error - Variable set failed %s - read only variable?", VarName(ref.id));
    }
  }
  return sp;
}

// pop of a local with the value beneath its reference (prepared form).
uint8_t* DoPopLocalFast(uint32_t, uint8_t* sp, const uint8_t* next, VMExec* exec) {
  const uint32_t w = Load<uint32_t>(next);
  int32_t index = ARRAY_INDEX_NO_INDEX;
  if (!(w & 0x80000000u)) {
    index = Load<int32_t>(sp);
    sp += 4;
  }
  if (!(w & 0x20000000u)) sp += 4;
  RValue* slot = LocalSlot(exec, int32_t(w & kRefIdMask));
  // A whole number over a slot that holds no reference (so no accessor
  // either): the element store comes down to a copy, part by part as the
  // value was written.
  const uint32_t kind = Load<uint32_t>(sp + 12);
  if (slot && index == ARRAY_INDEX_NO_INDEX && PlainKind(kind) && PlainKind(slot->kind)) {
    slot->v64 = Load<uint64_t>(sp);
    slot->flags = Load<int32_t>(sp + 8) & ((w & 0x10000000u) ? ~2 : ~0);
    slot->kind = kind;
    return sp + 16;
  }
  RValue value = ValueAt(sp);
  if (w & 0x10000000u) value.flags &= ~2;
  if (slot) {
    ContainerScope container(exec->pLocals);
    Array_ClearRangeError();
    Array_SetElement(slot, &value, exec->pLocals, index);
  }
  RValue_Free(&value);
  return sp + 16;
}

