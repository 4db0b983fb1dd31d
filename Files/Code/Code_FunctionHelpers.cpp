// The helper built-ins compiled code calls for language constructs: new,
// array and struct literals, self/other/global, exceptions, typeof and
// instanceof.
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_HelperServices.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_Shared.h"
#include "Code/Code_Variable.h"
#include "Script/Script_Main.h"

namespace {

// Replaces what result holds with a reference to object. The old value is released and the flags
// cleared before the new reference goes in, so a result that already holds something does not leak
// it.
void SetObject(RValue* result, TGObjectBase* object) {
  RValue_Free(result);
  result->flags = 0;
  RValue_InitObject(result, object);
}

// A new plain struct whose prototype is the shared "Object" prototype.
TGObjectBase* NewObjectStruct(RValue* out) {
  RValue_Free(out);
  out->flags = 0;
  TGObjectBase* object = RValue_InitStruct(out);
  Struct_InitObject(out);
  TGObjectBase* proto = JS_CreateObjectPrototype();
  object->m_pPrototype = proto;
  // The prototype is stored as a raw pointer, so the barrier has to be told. Without it a cycle
  // that has already marked the struct, or one that collects a younger generation than the
  // struct's, could miss the prototype.
  GC_WriteBarrier(object, proto);
  return object;
}

// The method value the `method` built-in makes for script id (no bound self).
void MakeScriptMethod(RValue* out, int32_t id) {
  // id is a full script id, while Script_Get takes the index inside it: kScriptIdBase + 7 looks up
  // script 7. The name and static lookups below take the full id. A script that is not found still
  // yields a method value, one without a function or the constructor flag.
  CScript* script = Script_Get(id - kScriptIdBase);
  auto* method = new CScriptRef(0, VALUE_UNSET);
  method->m_pScript = script;
  if (script && script->m_pEntry) method->m_function = script->m_pEntry->ScriptFn();
  method->m_pName = Script_GetName(id);
  method->m_pStatic = Script_GetStatic(id);
  if (method->m_pStatic) GC_WriteBarrier(method, method->m_pStatic);
  if (script && script->IsConstructor()) method->m_flags |= OBJFLAG_CONSTRUCTOR;
  RValue_Free(out);
  out->flags = 0;
  RValue_InitObject(out, method);
}

// ---------------------------------------------------------------------------

void F_NewCSLObject(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  // The new object is built in a local and moved into result at the very end. In between, args[0]
  // is turned into a method value, the object gets that method's static as prototype, and the
  // constructor runs with the object as self and args[1] onwards as its arguments.
  RValue made;
  made.flags = 0;
  RValue_InitUndefined(&made);
  TGObjectBase* object = NewObjectStruct(&made);
  ContainerScope keep(object);

  RValue constructor;
  constructor.flags = 0;
  RValue_InitUndefined(&constructor);
  if (argc > 0) {
    const RValue* arg = &args[0];
    if (RValue_GetKind(arg) == VALUE_OBJECT) {
      RValue_InitCopy(&constructor, arg);
    } else if (RValue_GetKind(arg) == VALUE_UNSET) {
      JS_ThrowReferenceError("Trying to find a constructor which does not exist");
      RValue_InitCopy(&constructor, arg);
    } else {
      const int32_t n = RValue_ToInt32(arg);
      // A number below kScriptIdBase names no script here, so it is kept as it is and ends in the
      // "isn't a function" error below.
      CScript* script = n >= kScriptIdBase ? Script_Get(n - kScriptIdBase) : nullptr;
      if (script && g_GlobalObject) {
        // The method value made for a script is kept in the global variable of the script's name,
        // so later `new` calls on that script find the same one. A value already in that variable
        // is used as the constructor instead of a fresh method.
        const int32_t var = Variable_FindOrAddInstanceName(Script_GetName(n));
        RValue* slot = g_GlobalObject->FindOwnVar(var);
        if (!slot || RValue_GetKind(slot) == VALUE_UNSET) {
          RValue method;
          method.flags = 0;
          RValue_InitUndefined(&method);
          MakeScriptMethod(&method, n);
          Variable_Global_Set(var, kArrayIndexNone, &method);
          RValue_Free(&method);
          // Looked up again because the slot found before may have been null; the store above is
          // what creates it.
          slot = g_GlobalObject->FindOwnVar(var);
        }
        if (slot) RValue_InitCopy(&constructor, slot);
      } else {
        RValue_InitCopy(&constructor, arg);
      }
    }
  }

  if (CScriptRef* method = AsMethod(&constructor)) {
    if (!(method->m_flags & OBJFLAG_CONSTRUCTOR)) Runtime_Error("target function for 'new' must be a constructor");
    // The script's static replaces the plain "Object" prototype set by NewObjectStruct, so lookups
    // on the new object reach the constructor's static members. A method without a static leaves
    // the plain prototype in place.
    if (method->m_pStatic) {
      object->m_pPrototype = method->m_pStatic;
      GC_WriteBarrier(object, method->m_pStatic);
    }
    // The method is rebound to the new object, and its earlier binding is released first. The
    // method can be older than the object it now refers to, hence the barrier.
    RValue_Free(&method->m_boundSelf);
    RValue_InitObject(&method->m_boundSelf, object);
    GC_WriteBarrier(method, object);
    RValue scratch;
    scratch.flags = 0;
    RValue_InitUndefined(&scratch);
    RValue* argv[32];
    int32_t n = 0;
    // Pointers to the caller's values are passed, not copies. args[0] is the constructor itself,
    // so with argc = 3 the constructor receives args[1] and args[2].
    for (int32_t i = 1; i < argc && n < 32; ++i) argv[n++] = &args[i];
    // Whatever the constructor returns lands in scratch and is dropped; the value of `new` is the
    // object.
    Method_CallDynamic(AsInstance(object), self, &scratch, n, &constructor, argv);
    RValue_Free(&scratch);
  } else {
    Runtime_Error("Trying to construct something that isn't a function");
  }
  RValue_Free(&constructor);
  // The struct moves into result bit for bit. No reference is added, so made must not be released
  // afterwards.
  RValue_Free(result);
  *result = made;
}

void F_NewCSLArray(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  RValue_Free(result);
  result->flags = 0;
  RValue_InitUndefined(result);
  RefArray* array = RValue_InitArray(result);
  // The instance running the literal is the current container while the elements are assigned, not
  // the array.
  ContainerScope keep(AsObject(self));
  // The array owner is 0 while the elements are copied and is put back afterwards, so the
  // statement that contains the literal continues under the owner it had.
  const int64_t owner = g_ArrayOwner;
  g_ArrayOwner = 0;
  // The array is sized once and then filled from the last element down, so it does not grow during
  // the copy. No arguments give an empty array, and a failed resize skips the copy.
  if (argc > 0 && array->Resize(argc)) {
    for (int32_t i = argc - 1; i >= 0; --i) RValue_Assign(array->ElementAt(i), &args[i]);
  }
  g_ArrayOwner = owner;
}

void F_This(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) { SetObject(result, AsObject(self)); }

void F_Other(RValue* result, CInstance*, CInstance* other, int32_t, RValue*) { SetObject(result, AsObject(other)); }

void F_Global(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetObject(result, g_GlobalObject); }

// Helpers such as this one that leave their result parameter unnamed rely on the caller:
// Function_CallByIndex has already set result to undefined. With fewer than two arguments no hook
// is set.
void F_TryHook(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc < 2) return;
  Exception_TryHook(RValue_ToInt32(&args[0]), RValue_ToInt32(&args[1]));
}

void F_TryUnhook(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Exception_TryUnhook(); }

// A throw without an argument throws undefined.
void F_Throw(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RValue undefined;
  undefined.flags = 0;
  RValue_InitUndefined(&undefined);
  Exception_Throw(argc > 0 ? &args[0] : &undefined);
}

void F_FinishCatch(RValue*, CInstance*, CInstance*, int32_t, RValue*) { Exception_FinishCatch(); }

void F_FinishFinally(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { Exception_FinishFinally(result); }

void F_Print(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The text goes through "%s", so a percent sign in a script's string is printed and not read as
  // a format.
  if (argc > 0) g_pDebugConsole->Output("%s\n", RValue_ToText(&args[0]).c_str());
}

// Serves four registered names. Without an argument the error is raised with an empty message.
void F_Fail(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
  Runtime_Error("%s", argc > 0 ? RValue_ToText(&args[0]).c_str() : "");
}

// Integers, reals and references all count as "number", and an unset variable reads as "undefined"
// without an error. As in JavaScript, null answers "object", while an object that is a method
// answers "function". The strings are literals, so the caller has nothing to free.
const char* TypeOf(const RValue* v) {
  switch (RValue_GetKind(v)) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
      return "number";
    case VALUE_STRING:
      return "string";
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
      return "undefined";
    case VALUE_OBJECT:
      return AsMethod(v) ? "function" : "object";
    case VALUE_NULL:
      return "object";
    case VALUE_BOOL:
      return "boolean";
    default:
      return "[[unknown]]";
  }
}

void F_TypeOf(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RValue undefined;
  undefined.flags = 0;
  RValue_InitUndefined(&undefined);
  RValue_Free(result);
  result->flags = 0;
  RValue_InitString(result, TypeOf(argc > 0 ? &args[0] : &undefined));
}

// Constructs through the hook a method carries, where F_NewCSLObject runs a script constructor.
// The hook writes result; the error branches here do not touch it.
void F_New(RValue* result, CInstance*, CInstance* other, int32_t argc, RValue* args) {
  if (argc > 0 && RValue_GetKind(&args[0]) == VALUE_OBJECT) {
    if (CScriptRef* method = AsMethod(&args[0])) {
      if (method->m_constructHook) {
        ContainerScope keep(method);
        (void)other;
        method->m_constructHook(method, result);
      } else {
        Runtime_Error("Trying to construct something that does not have a constructor");
      }
    } else {
      Runtime_Error("Trying to construct something that isn't a function");
    }
    return;
  }
  if (argc > 0 && RValue_GetKind(&args[0]) == VALUE_UNSET) {
    JS_ThrowReferenceError("Trying to find a constructor which does not exist");
  } else {
    Runtime_Error("Trying to construct something which isn't an object");
  }
}

void F_Delete(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc > 0) {
    RValue_Free(&args[0]);
    RValue_InitUndefined(&args[0]);
  }
  RValue_Free(result);
  RValue_InitUndefined(result);
}

// A missing argument is passed on as undefined. The setter also fills result.
void F_UnhandledHandler(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  RValue undefined;
  undefined.flags = 0;
  RValue_InitUndefined(&undefined);
  Exception_SetUnhandledHandler(result, argc > 0 ? &args[0] : &undefined);
}

// The operands arrive reversed: args[1] is the value on the left of instanceof and args[0] the
// function on its right. For `a instanceof F`, args[0] is F. This is why an unset args[1] is
// reported as the left-hand side.
void F_InstanceOf(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  if (argc < 2) return;
  if (RValue_GetKind(&args[1]) == VALUE_UNSET) {
    JS_ThrowReferenceError("lhs of instanceof does not exist");
    return;
  }
  if (RValue_GetKind(&args[0]) == VALUE_UNSET) {
    JS_ThrowReferenceError("rhs of instanceof does not exist");
    return;
  }
  RValue_Free(result);
  result->flags = 0;
  // The answer is false from here on; an answer of 1 from the hook is what turns it to true. Error
  // exits below therefore also leave a valid bool.
  RValue_InitBool(result, false);
  if (RValue_GetKind(&args[0]) != VALUE_OBJECT) {
    Runtime_Error("Trying to look for instances of something which isn't an object");
    return;
  }
  TGObjectBase* object = args[0].pObj;
  // An object value with a null pointer has no instances, so the answer stays false without an
  // error.
  if (!object) return;
  if (object->m_kind != OBJECT_KIND_SCRIPTREF) {
    Runtime_Error("Trying to find instances of something which isn't a function (2)");
    return;
  }
  HasInstanceHook hook = Method_GetHasInstanceHook(object);
  if (!hook) {
    Runtime_Error("Trying to find instances of something which isn't a function (1)");
    return;
  }
  // The hook answers 1 for an instance and 2 when the left-hand value is not an object; any other
  // answer means no.
  switch (hook(object, &args[1])) {
    case 2:
      Runtime_Error("Left-hand side of instanceof is not an object");
      break;
    case 1:
      RValue_InitBool(result, true);
      break;
    default:
      break;
  }
}

// Yields the null kind itself, whereas F_NullObject stores a null pointer through SetObject.
void F_Null(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  RValue_Free(result);
  result->v64 = 0;
  result->kind = VALUE_NULL;
}

void F_NullObject(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { SetObject(result, nullptr); }

void F_GetInstance(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  // Without an argument the target is -1. Self and other are handed on so that the lookup can
  // resolve targets that depend on them.
  const int32_t target = argc > 0 ? RValue_ToInt32(&args[0]) : -1;
  SetObject(result, Runtime_Services().FirstInstanceOfTarget(target, self, other));
}

void F_NewObject(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // Arguments come as name and value pairs: with argc = 4 the names are args[0] and args[2] and
  // their values args[1] and args[3].
  RValue_Free(result);
  result->flags = 0;
  TGObjectBase* object = RValue_InitStruct(result);
  Struct_InitObject(result);
  ContainerScope keep(object);
  for (int32_t i = 0; i + 1 < argc; i += 2) {  // an odd last name has no value and is skipped
    const int32_t id = Variable_FindOrAddInstanceName(RValue_ToText(&args[i]).c_str());
    // A name that gets no variable id is skipped together with its value.
    if (id < 0) continue;
    RValue* slot = object->FindOrAllocVar(id);
    RValue_Assign(slot, &args[i + 1]);
    // Written after the assignment so that these flags stand whatever the assignment left in the
    // slot.
    slot->flags = 7;
  }
}

void F_NewProperty(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
  // The arguments and the slots run in opposite orders: args[0] is the setter and goes to slot 1,
  // args[1] is the getter and goes to slot 0. A single argument therefore gives a property with a
  // setter and a null getter.
  TGObjectBase* pair = TGObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_PROPERTY_PAIR, true);
  TGObjectBase* getter = argc > 1 ? RValue_GetObject(&args[1]) : nullptr;
  TGObjectBase* setter = argc > 0 ? RValue_GetObject(&args[0]) : nullptr;
  RValue* slots = pair->m_pFlatSlots;
  if (slots && pair->m_numFlatSlots >= 2) {
    slots[0].pObj = getter;
    // GC_MarkValue follows this kind like an object, which lets it reach the accessor functions
    // from these slots.
    slots[0].kind = VALUE_ACCESSOR;
    slots[1].pObj = setter;
    slots[1].kind = VALUE_ACCESSOR;
    if (getter) GC_WriteBarrier(pair, getter);
    if (setter) GC_WriteBarrier(pair, setter);
  }
  SetObject(result, pair);
}

void F_CopyStatic(RValue*, CInstance* self, CInstance*, int32_t argc, RValue* args) {
  if (argc < 1 || !self) return;
  const int32_t n = RValue_ToInt32(&args[0]);
  // Both forms are accepted: kScriptIdBase + 3 and plain 3 each mean script 3.
  CScript* script = Script_Get(n >= kScriptIdBase ? n - kScriptIdBase : n);
  TGObjectBase* object = AsObject(self);
  if (!script || !script->m_pStatic || !object->m_pPrototype) return;
  // Links a constructor to its parent. The object's prototype is its own static, and that static
  // now gets the parent's static as its prototype, so lookup runs from object to own static to
  // parent static. If any of the three is missing nothing changes.
  object->m_pPrototype->m_pPrototype = script->m_pStatic;
  GC_WriteBarrier(object->m_pPrototype, script->m_pStatic);
}

}  // namespace

void Function_RegisterRuntimeHelpers() {
  // Function_AddTable appends these in order, so an entry's place here decides its index relative
  // to its neighbours. Two names may share one function, as "@@Global@@" and "@@GlobalScope@@" do.
  static const BuiltinFunctionEntry kHelpers[] = {
      {"@@NewCSLObject@@", F_NewCSLObject, 0},
      {"@@NewCSLArray@@", F_NewCSLArray, 0},
      {"@@This@@", F_This, 0},
      {"@@Global@@", F_Global, 0},
      {"@@try_hook@@", F_TryHook, 2},
      {"@@try_unhook@@", F_TryUnhook, 0},
      {"@@throw@@", F_Throw, 1},
      {"@@finish_catch@@", F_FinishCatch, 0},
      {"@@finish_finally@@", F_FinishFinally, 0},
      {"$PRINT", F_Print, 1},
      {"$FAIL", F_Fail, 1},
      {"$ERROR", F_Fail, 1},
      {"ERROR", F_Fail, 1},
      {"testFailed", F_Fail, 1},
      {"@@typeof@@", F_TypeOf, 1},
      {"@@new@@", F_New, 1},
      {"@@delete@@", F_Delete, 1},
      {"exception_unhandled_handler", F_UnhandledHandler, 1},
      {"@@instanceof@@", F_InstanceOf, 2},
      {"@@Null@@", F_Null, 0},
      {"@@NullObject@@", F_NullObject, 0},
      {"@@Other@@", F_Other, 0},
      {"@@GetInstance@@", F_GetInstance, 1},
      {"@@GlobalScope@@", F_Global, 0},
      {"@@NewObject@@", F_NewObject, 0},
      {"@@NewProperty@@", F_NewProperty, 0},
      {"@@CopyStatic@@", F_CopyStatic, 1},
  };
  Function_AddTable(kHelpers);
}
