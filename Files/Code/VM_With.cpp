// The executor's with statements (see VM_Exec.h).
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
// with statements: environment records of 8-byte items on the operand stack
// (from the top) single {0, saved other, saved self}, pair {second target,
// 1, saved other, saved self} and list {-1, cursor, list, saved other, saved
// self}: the third item from the deep end tells the size.

namespace VM_Exec_cpp {
namespace {

uint8_t* PushSingle(uint8_t* sp, VMExec* exec) {
  sp -= 24;
  Store<uint64_t>(sp, 0);
  Store<CInstance*>(sp + 8, exec->pOther);
  Store<CInstance*>(sp + 16, exec->pSelf);
  return sp;
}

void JumpPastBody(VMExec* exec, uint32_t word) { Jump(exec, word); }

struct Gathered {
  std::vector<TGObjectBase*> targets;
  std::unordered_set<TGObjectBase*> seen;
};

void Gather(TGObjectBase* instance, void* context) {
  auto* gathered = static_cast<Gathered*>(context);
  if (gathered->seen.insert(instance).second) gathered->targets.push_back(instance);
}

// The record saves self and other as they were; other becomes the old self
// and self the first target to visit, the record keeping the rest.
uint8_t* PushTargets(uint8_t* sp, VMExec* exec, uint32_t word, const std::vector<TGObjectBase*>& targets) {
  const size_t k = targets.size();
  sp = PushSingle(sp, exec);
  if (k == 0) {
    JumpPastBody(exec, word);
    return sp;
  }
  exec->pOther = exec->pSelf;
  if (k == 1) {
    exec->pSelf = reinterpret_cast<CInstance*>(targets[0]);
    return sp;
  }
  if (k == 2) {
    // The single record's 0 becomes 1 while the second target lies above it,
    // so that the pair's size shows from its deep end too.
    Store<int64_t>(sp, 1);
    sp -= 8;
    Store<TGObjectBase*>(sp, targets[1]);
    exec->pSelf = reinterpret_cast<CInstance*>(targets[0]);
    return sp;
  }
  // Element 0 stays null, elements 1 to k-1 hold the first k-1 targets; the
  // last one gathered goes first and the rest follow from the end.
  auto** list = static_cast<TGObjectBase**>(Mem_Alloc(k * sizeof(TGObjectBase*)));
  list[0] = nullptr;
  for (size_t n = 1; n < k; ++n) list[n] = targets[n - 1];
  // The single record becomes a list record: {-1, cursor, list} above it.
  sp += 8;  // over the single record's 0
  sp -= 24;
  Store<int64_t>(sp, -1);
  Store<TGObjectBase**>(sp + 8, list + k);
  Store<TGObjectBase**>(sp + 16, list);
  exec->pSelf = reinterpret_cast<CInstance*>(targets[k - 1]);
  return sp;
}

}  // namespace
}  // namespace VM_Exec_cpp

namespace VM_Exec_cpp {
namespace {

// The with statement over a struct: a single record, other = self, self = the
// struct.
uint8_t* EnterStruct(uint8_t* sp, VMExec* exec, TGObjectBase* object) {
  sp = PushSingle(sp, exec);
  exec->pOther = exec->pSelf;
  exec->pSelf = reinterpret_cast<CInstance*>(object);
  return sp;
}

// The with statement over a target number (or the number the stack-top form's
// value converts to, where -9 is one more negative number naming nothing).
uint8_t* EnterTarget(int32_t target, uint8_t* sp, VMExec* exec, uint32_t word) {
  const RuntimeServices& services = Runtime_Services();
  switch (target) {
    case -1:
    case -6:
      sp = PushSingle(sp, exec);
      exec->pOther = exec->pSelf;
      return sp;
    case -2: {
      sp = PushSingle(sp, exec);
      std::swap(exec->pSelf, exec->pOther);
      return sp;
    }
    case -3: {
      Gathered gathered;
      services.ForEachActive(Gather, &gathered);
      return PushTargets(sp, exec, word, gathered.targets);
    }
    case -5:
      VM_FatalError(exec, "Cannot use global in with statement");
      return sp;
    case -7:
      VM_FatalError(exec, "Cannot use local in with statement");
      return sp;
    default:
      break;
  }
  if (target >= 100000) {
    sp = PushSingle(sp, exec);
    TGObjectBase* instance = services.FindInstance(target);
    // (A destroyed or deactivated instance is not found.)
    if (!instance) {
      JumpPastBody(exec, word);
      return sp;
    }
    exec->pOther = exec->pSelf;
    exec->pSelf = reinterpret_cast<CInstance*>(instance);
    return sp;
  }
  if (target >= 0) {
    if (!services.ObjectName(target)) {
      sp = PushSingle(sp, exec);
      JumpPastBody(exec, word);
      return sp;
    }
    Gathered gathered;
    services.ForEachOfObject(target, true, Gather, &gathered);
    return PushTargets(sp, exec, word, gathered.targets);
  }
  // noone and the other negative targets: nothing to visit.
  sp = PushSingle(sp, exec);
  JumpPastBody(exec, word);
  return sp;
}

// The stack-top form (-9): the target is the value at sp, which is popped.
uint8_t* EnterValue(uint8_t* sp, VMExec* exec, uint32_t word) {
  RValue value = ValueAt(sp);
  sp += 16;
  switch (value.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
    case VALUE_REF: {
      int32_t target;
      try {
        target = RValue_ToInt32(&value);
      } catch (...) {
        RValue_Free(&value);
        throw;
      }
      RValue_Free(&value);
      return EnterTarget(target, sp, exec, word);
    }
    case VALUE_UNDEFINED:
      sp = PushSingle(sp, exec);
      JumpPastBody(exec, word);
      return sp;
    case VALUE_OBJECT: {
      TGObjectBase* object = value.pObj;
      RValue_Free(&value);
      if (object) return EnterStruct(sp, exec, object);
      sp = PushSingle(sp, exec);
      JumpPastBody(exec, word);
      return sp;
    }
    default:
      // Any other kind (an array, a pointer, null, unset) names no target:
      // reported, and the body is skipped rather than run with its payload
      // taken for a struct.
      RValue_Free(&value);
      sp = PushSingle(sp, exec);
      JumpPastBody(exec, word);
      Runtime_Error("invalid with reference");
      return sp;
  }
}

}  // namespace
}  // namespace VM_Exec_cpp

uint8_t* DoPushEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  if (word & 0x800000u) {
    // The struct form: the value on top is the target.
    const uint32_t kind = Load<uint32_t>(sp + 12) & KIND_MASK;
    TGObjectBase* object = Load<TGObjectBase*>(sp);
    ReleaseItem(5, sp);
    sp += 16;
    if (kind != VALUE_OBJECT || !object) {
      VM_FatalError(exec, "FOo");
      return sp;
    }
    return EnterStruct(sp, exec, object);
  }
  const int32_t target = Load<int32_t>(sp);
  sp += 4;
  // The stack-top form: verification let -9 through only as the constant
  // pushed right before this instruction, over the target value.
  if (target == -9) return EnterValue(sp, exec, word);
  return EnterTarget(target, sp, exec, word);
}

uint8_t* DoPopEnv(uint32_t word, uint8_t* sp, const uint8_t*, VMExec* exec) {
  const int64_t first = Load<int64_t>(sp);
  auto restore = [&](uint8_t* record) {
    exec->pOther = Load<CInstance*>(record);
    exec->pSelf = Load<CInstance*>(record + 8);
    return record + 16;
  };
  if (((word >> 16) & 0xff) == 0xF0) {
    // The drop form: leave the with loop at once.
    if (first == -1) {
      Mem_Release(Load<void*>(sp + 16));
      return restore(sp + 24);
    }
    return restore(sp + (first == 0 ? 8 : 16));
  }
  if (first == -1) {
    auto** cursor = Load<TGObjectBase**>(sp + 8) - 1;
    Store<TGObjectBase**>(sp + 8, cursor);
    if (*cursor) {
      exec->pSelf = reinterpret_cast<CInstance*>(*cursor);
      Jump(exec, word);
      return sp;
    }
    Mem_Release(Load<void*>(sp + 16));
    return restore(sp + 24);
  }
  if (first != 0) {
    exec->pSelf = reinterpret_cast<CInstance*>(first);
    Jump(exec, word);
    Store<int64_t>(sp + 8, 0);  // a single record again
    return sp + 8;
  }
  return restore(sp + 8);
}
