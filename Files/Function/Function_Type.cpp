// Type built-ins.
#include "Function/Function_Type.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "Asset/Asset_Main.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Convert.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Debug/Debug_VariableRef.h"
#include "Code/Code_Builtin.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_VertexBuffer.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Particle/Particle_Main.h"
#include "Script/Script_Main.h"
#include "Support/Support_Data_Structures.h"
#include "Time/Time_Source.h"

bool RefType_IsValid(int32_t typeCode, int64_t index) {
  const uint32_t code = uint32_t(typeCode);
  // These codes are asset types, and their low 24 bits are the type number that the asset lookup
  // wants: 0x1000003 with index 7 asks for the name of asset 7 of type 3. A code from 0x100000E up
  // falls through to the switch.
  if ((code >> 24) == 0x01 && code <= 0x100000D) {
    // Tested before the cast to 32 bits, since index 0x100000005 would otherwise be cut to 5 and
    // answer for another asset.
    if (index < 0 || index > INT32_MAX) return false;
    return Asset_GetName(int32_t(index), int32_t(code & 0xFFFFFF)) != nullptr;
  }
  // An index outside 0 to INT32_MAX becomes -1 instead of being truncated, so it cannot land on an
  // existing slot. The range tests below refuse -1 by their slot >= 0.
  const int32_t slot = index >= 0 && index <= INT32_MAX ? int32_t(index) : -1;
  switch (typeCode) {
    case REFTYPE_DS_LIST: return DsList_Get(slot) != nullptr;
    case REFTYPE_DS_MAP: return DsMap_Get(slot) != nullptr;
    case REFTYPE_DS_GRID: return DsGrid_Get(slot) != nullptr;
    case REFTYPE_DS_QUEUE: return DsQueue_Get(slot) != nullptr;
    case REFTYPE_DS_STACK: return DsStack_Get(slot) != nullptr;
    case REFTYPE_DS_PRIORITY: return DsPriority_Get(slot) != nullptr;
    // The newest instance's id is a valid handle too.
    case REFTYPE_INSTANCE: return slot >= 0 && slot <= g_LastInstanceID;
    case 0x8000001: return slot >= 0 && slot < BufferManager_GetTableLength();
    // A debug variable reference: a slot handed out so far.
    case 0x4000002: return slot >= 0 && slot < DebugView::VariableRef_Count();
    case 0x4000004: return ParticleSystem_Exists(slot);  // particle system instance
    case 0x4000010: return ParticleType_Exists(slot);    // particle type
    case kRefType_VertexBuffer: return VertexBuffer_Get(slot) != nullptr;
    // A format id is 0x1000000 + its creation number: valid when that number
    // was handed out.
    case kRefType_VertexFormat: return index >= 0 && index <= INT32_MAX && VertexFormat_IdWasIssued(int32_t(index));
    case 0x8000004: return Surface_Exists(slot);  // surface
    case REFTYPE_TIME_SOURCE: return TimeSource_Exists(slot);
    default: return true;
  }
}

namespace {

// Exact tests compare the whole kind word (flag bits in its top byte fail
// them); the others its low 24 bits.
template <uint32_t Kind>
void F_IsExactly(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetBool(result, args[0].kind == Kind);
}

// Nothing is converted, so a string of digits is not numeric, while a bool and a reference are.
void F_IsNumeric(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const uint32_t k = RValue_GetKind(&args[0]);
  RValue_SetBool(result, k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
                             k == VALUE_REF);
}

void F_IsHandle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetBool(result, RValue_GetKind(&args[0]) == VALUE_REF);
}

// Besides plain structs, the other object kinds pass too, such as methods and weak references;
// only instances and null objects are refused.
void F_IsStruct(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetBool(result, args[0].kind == VALUE_OBJECT && args[0].pObj &&
                             args[0].pObj->m_kind != OBJECT_KIND_INSTANCE);
}

void F_IsMethod(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The value must be an object before callability is asked, so a script given by its number is
  // not a method. F_IsCallable puts no such test in front of its question.
  RValue_SetBool(result, args[0].kind == VALUE_OBJECT && JS_IsCallable(&args[0]));
}

void F_IsCallable(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetBool(result, RValue_IsMethod(&args[0]));
}

// The argument as a number with conversion errors only noted, and the
// error state left as it was.
double QuietRealArgument(const RValue* args) {
  // Saved because a failed conversion may raise the flag. Putting the old value back keeps an
  // earlier error pending and adds no new one.
  const bool pending = g_RuntimePendingError;
  double x = 0.0;
  {
    // The inner block ends the suppressor's life before the flag is restored, so its destructor
    // cannot disturb the restored value.
    RuntimeErrorSuppressor quiet;
    x = Arg_GetReal(args, 0);
  }
  g_RuntimePendingError = pending;
  return x;
}

void F_IsNan(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const RValue* v = &args[0];
  bool nan = false;
  // Three groups: strings are NaN unless their text parses as a number, kinds with no number in
  // them are NaN outright, and the rest are converted and tested.
  switch (v->kind) {
    case VALUE_STRING: {
      const char* text = v->pRefString ? v->pRefString->m_thing : nullptr;
      double ignored = 0.0;
      // A string without text counts as NaN, and testing it first keeps the parser from getting a
      // null pointer.
      nan = !text || !String_ParseNumber(text, &ignored);
      break;
    }
    case VALUE_ARRAY:
    case VALUE_UNDEFINED:
    case VALUE_OBJECT: nan = true; break;
    default: nan = std::isnan(QuietRealArgument(args)); break;
  }
  RValue_SetBool(result, nan);
}

void F_IsInfinity(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // True for both signs. There is no switch by kind here: whatever the quiet conversion returns is
  // tested.
  RValue_SetBool(result, std::isinf(QuietRealArgument(args)));
}

void F_Typeof(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (RValue_GetKind(&args[0]) == VALUE_UNSET) {
    Runtime_Error("typeof : argument is unset");
    return;
  }
  RValue_SetString(result, RValue_KindName(&args[0]));
}

// The fixed names of the object kinds that are not structs; null for others.
const char* FixedObjectKindName(int32_t kind) {
  // F_Instanceof returns these names and F_IsInstanceof compares against them, so both built-ins
  // change together when one is edited.
  switch (kind) {
    case OBJECT_KIND_INSTANCE: return "instance";
    case OBJECT_KIND_PROPERTY_PAIR:
    case OBJECT_KIND_ACCESSOR: return "accessor";
    case OBJECT_KIND_SCRIPTREF: return "function";
    case OBJECT_KIND_WEAKREF: return "weakref";
    default: return nullptr;
  }
}

void F_Instanceof(BUILTIN_PARAMS) {
  if (argc != 1) {
    Runtime_Error("too many arguments to instanceof");
    return;
  }
  // A value that is no object, or a null one, leaves the result untouched and reports nothing.
  if (RValue_GetKind(&args[0]) != VALUE_OBJECT || !args[0].pObj) return;
  TGObjectBase* object = args[0].pObj;
  if (object->m_kind != OBJECT_KIND_STRUCT) {
    // A kind without a fixed name also leaves the result as it was.
    if (const char* name = FixedObjectKindName(object->m_kind)) RValue_SetString(result, name);
    return;
  }
  // A struct made by a constructor is named through its prototype; its own class name counts only
  // when it has no prototype.
  const char* name = object->m_pPrototype ? object->m_pPrototype->m_pClassName : object->m_pClassName;
  if (!name) {
    RValue_SetString(result, object == g_GlobalObject ? "global" : "<unknown>");
    return;
  }
  // Cuts the 10-character prefix and the separator after it: "csl_Script_Foo" becomes "Foo". The
  // length test keeps the pointer inside the string when nothing follows; such a name becomes
  // empty.
  if (std::strncmp(name, "csl_Script", 10) == 0) name = std::strlen(name) > 11 ? name + 11 : "";
  // Runs after the cut above, so "csl_Script____struct___7" is first reduced to "___struct___7"
  // and then reported as "struct".
  if (std::strncmp(name, "___struct___", 12) == 0) name = "struct";
  RValue_SetString(result, name);
}

// The name a constructor argument stands for, null when none.
const char* InstanceofConstructorName(RValue* args) {
  // The constructor comes either as a method value or as a number. The returned pointer belongs to
  // the script or to the function table and is not to be freed.
  const RValue* c = &args[1];
  if (RValue_GetKind(c) == VALUE_OBJECT) {
    if (!c->pObj || c->pObj->m_kind != OBJECT_KIND_SCRIPTREF) return nullptr;
    auto* method = static_cast<CScriptRef*>(c->pObj);
    CScript* script = method->m_pScript;
    // A method may carry just a compiled function; the script, and with it the name, is then found
    // from the function's address.
    if (!script && method->m_function) script = Script_FindByFunction(reinterpret_cast<PFUNC_Code>(method->m_function));
    return script ? script->m_pName : nullptr;
  }
  const int32_t n = Arg_GetInt32(args, 1);
  if (n == -1) return nullptr;
  // Built-ins are tried first, by the low 24 bits. With 2000 of them, both 150 and 0x1000096 name
  // built-in 150.
  if ((n & 0xFFFFFF) < Function_GetCount()) {
    const char* name = nullptr;
    TBuiltinFunction fn = nullptr;
    int32_t count = 0;
    Function_GetInfo(n & 0xFFFFFF, &name, &fn, &count);
    return name;
  }
  if (n & 0x1000000) return nullptr;
  // Two numberings meet here: below kScriptIdBase the number is a code index, from there on it is
  // a script id with the base added.
  CScript* script = n < kScriptIdBase ? Script_FindByCodeIndex(n) : Script_Get(n - kScriptIdBase);
  return script ? script->m_pName : nullptr;
}

// A null name matches nothing, not even another null, so unnamed classes are never taken for
// equal.
bool SameClassName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

void F_IsInstanceof(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // Set before any test, so that each early return below already answers false.
  RValue_SetBool(result, false);
  const char* name = InstanceofConstructorName(args);
  if (!name || RValue_GetKind(&args[0]) != VALUE_OBJECT || !args[0].pObj) return;
  TGObjectBase* object = args[0].pObj;
  bool match = false;
  switch (object->m_kind) {
    case OBJECT_KIND_STRUCT: {
      // A prototype chain that loops is walked once round.
      int32_t steps = 0;
      // Starts at the prototype, so a struct's own class name is not compared and a struct without
      // a prototype matches nothing. Classes are compared by name, not by identity.
      for (TGObjectBase* p = object->m_pPrototype; p && !match && steps < 100000; p = p->m_pPrototype, ++steps) {
        match = SameClassName(p->m_pClassName, name);
      }
      break;
    }
    case OBJECT_KIND_INSTANCE: {
      const CObject* owner = static_cast<CInstance*>(object)->m_pObject;
      match = owner && SameClassName(owner->GetName(), name);
      break;
    }
    case OBJECT_KIND_PROPERTY_PAIR:
    case OBJECT_KIND_ACCESSOR:
    case OBJECT_KIND_SCRIPTREF:
    case OBJECT_KIND_WEAKREF: match = SameClassName(FixedObjectKindName(object->m_kind), name); break;
    default: break;
  }
  RValue_SetBool(result, match);
}

void F_Real(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // A real is taken straight from the value; other kinds go through the conversion.
  const double x = RValue_GetKind(&args[0]) == VALUE_REAL ? args[0].val : RValue_ToReal(&args[0]);
  RValue_SetReal(result, x);
}

void F_Bool(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetBool(result, RValue_ToBool(&args[0]));
}

void F_Int64(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The argument is read before the result is released, which keeps the order right even if both
  // are the same value. F_Ptr does the same.
  const int64_t n = RValue_ToInt64(&args[0]);
  RValue_FreeChecked(result);
  result->v64 = n;
  result->kind = VALUE_INT64;
}

void F_Ptr(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  void* p = RValue_ToPointer(&args[0]);
  RValue_FreeChecked(result);
  result->ptr = p;
  result->flags = 0;
  result->kind = VALUE_PTR;
}

// The leading decimal integer of text[0 .. n) by the C library's rules
// (blanks, a sign, digits; no digit reads as 0). False when it does not fit
// 32 bits.
bool ParseHandleIndex(const char* text, size_t n, int32_t* out) {
  // Each step tests i against n before reading, because the text need not end at n. Characters
  // after the digits are ignored: "12abc" reads as 12.
  size_t i = 0;
  while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Lets the magnitude reach 2147483648, one past INT32_MAX, so that -2147483648 can still be
    // read. Stopping here also keeps a long row of digits from overflowing the 64-bit value.
    if (value > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) value = -value;
  // The sign is known now: 2147483648 is refused, and the same digits after a minus are accepted.
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *out = int32_t(value);
  return true;
}

// The type code of the name at the start of `type`, which a blank ends, and
// where that blank is. Names of several words ("time source", "vertex
// buffer") are the ones string() writes, so the longest table name followed
// by a blank is taken; any other word up to the next blank names no type.
int32_t HandleTypeAt(const char* type, const char** blank) {
  int32_t code = -1;
  size_t longest = 0;
  for (const RefTypeEntry& entry : g_RefTypes) {
    const size_t n = std::strlen(entry.m_name);
    // type[n] is read only after n characters matched, so at worst it is the terminator.
    if (n > longest && std::strncmp(type, entry.m_name, n) == 0 && type[n] == ' ') {
      code = entry.m_code;
      longest = n;
    }
  }
  *blank = longest > 0 ? type + longest : std::strchr(type, ' ');
  return code;
}

// Any failure leaves the result untouched. For "ref time source 12" the type is "time source", the
// blank after it ends the name, and "12" gives index 12.
void F_HandleParse(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* text = Arg_GetString(args, 0);
  if (std::strncmp(text, "ref ", 4) != 0) return;
  const char* blank = nullptr;
  const int32_t code = HandleTypeAt(text + 4, &blank);
  // Without a blank after the type there is no index to read.
  if (!blank) return;
  const char* indexText = blank + 1;
  // The index ends at the next blank or at the end of the text; later words are ignored.
  const char* indexEnd = std::strchr(indexText, ' ');
  const size_t indexLength = indexEnd ? size_t(indexEnd - indexText) : std::strlen(indexText);
  int32_t index = 0;
  if (!ParseHandleIndex(indexText, indexLength, &index)) return;
  // The -1 must be tested here, since RefType_IsValid answers true for codes it does not know. A
  // well-formed text still fails when its index names nothing at the moment.
  if (code == -1 || !RefType_IsValid(code, index)) return;
  RValue_FreeChecked(result);
  RValue_InitRef(result, code, index);
}

}  // namespace

// The exact kind tests share one template, so another such test needs only a line here.
static const BuiltinFunctionEntry kTypeBuiltins[] = {
    {"is_real", F_IsExactly<VALUE_REAL>, 1},
    {"is_string", F_IsExactly<VALUE_STRING>, 1},
    {"is_array", F_IsExactly<VALUE_ARRAY>, 1},
    {"is_ptr", F_IsExactly<VALUE_PTR>, 1},
    {"is_undefined", F_IsExactly<VALUE_UNDEFINED>, 1},
    {"is_int32", F_IsExactly<VALUE_INT32>, 1},
    {"is_int64", F_IsExactly<VALUE_INT64>, 1},
    {"is_bool", F_IsExactly<VALUE_BOOL>, 1},
    {"is_numeric", F_IsNumeric, 1},
    {"is_handle", F_IsHandle, 1},
    {"is_struct", F_IsStruct, 1},
    {"is_method", F_IsMethod, 1},
    {"is_callable", F_IsCallable, 1},
    {"is_nan", F_IsNan, 1},
    {"is_infinity", F_IsInfinity, 1},
    {"typeof", F_Typeof, 1},
    {"instanceof", F_Instanceof, 1},
    {"is_instanceof", F_IsInstanceof, 2},
    {"real", F_Real, 1},
    {"bool", F_Bool, 1},
    {"int64", F_Int64, 1},
    {"ptr", F_Ptr, 1},
    {"handle_parse", F_HandleParse, 1},
};

void Type_RegisterFunctions() { Function_AddTable(kTypeBuiltins); }
