/*
 * Serves the helper built-ins where no interpreter frame takes part in exceptions. The try and
 * finish calls do nothing, while a thrown value is turned into text by RValue_ToText and reported
 * through Runtime_Error. The unhandled-exception handler is stored and handed back, but nothing
 * here calls it. Method_CallDynamic does run methods, native or built-in.
 */
#include "Code/Code_HelperServices_Stub.h"

#include <cinttypes>
#include <cstdio>

#include "Code/Code_NumberText.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"

namespace {
RValue g_unhandledHandler{};
}

void Exception_TryHook(int32_t, int32_t) {}

void Exception_TryUnhook() {}

void Exception_Throw(const RValue* value) {
  Runtime_Error("Unhandled exception: %s", RValue_ToText(value).c_str());
}

void Exception_FinishCatch() {}

void Exception_FinishFinally(RValue*) {}

void Exception_SetUnhandledHandler(RValue* result, const RValue* handler) {
  // The zero-filled global becomes undefined on first use, so the first caller receives undefined
  // as the previous handler.
  if (g_unhandledHandler.kind == 0 && g_unhandledHandler.v64 == 0) RValue_InitUndefined(&g_unhandledHandler);
  RValue_Free(result);
  // The old handler is copied out before the new one replaces it.
  RValue_InitCopy(result, &g_unhandledHandler);
  RValue_Assign(&g_unhandledHandler, handler);
}

void JS_ThrowReferenceError(const char* message) { Runtime_Error("ReferenceError: %s", message); }

RValue* Method_CallDynamic(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* callee,
                           RValue** argv) {
  TGObjectBase* object = RValue_GetObject(callee);
  // A callee that is no script reference is not called, and result is returned as it came.
  if (!object || object->m_kind != OBJECT_KIND_SCRIPTREF) return result;
  auto* method = static_cast<CScriptRef*>(object);
  TGObjectBase* bound = RValue_GetObject(&method->m_boundSelf);
  CInstance* callSelf = bound ? reinterpret_cast<CInstance*>(bound) : self;
  if (method->m_function) {
    method->m_function(callSelf, other, result, argc, argv);
  } else if (method->m_builtin) {
    RValue args[32];
    const int32_t n = argc < 32 ? argc : 32;
    // A built-in takes its arguments as one contiguous array, so the pointed-to values are
    // gathered here, up to 32.
    for (int32_t i = 0; i < n; ++i) args[i] = *argv[i];
    method->m_builtin(result, callSelf, other, n, args);
  }
  return result;
}

HasInstanceHook Method_GetHasInstanceHook(TGObjectBase*) { return nullptr; }

std::string RValue_ToText(const RValue* value) {
  char buffer[64];
  switch (RValue_GetKind(value)) {
    case VALUE_STRING:
      return RValue_GetCString(value) ? RValue_GetCString(value) : "";
    case VALUE_REAL:
      return Number_ToString(value->val);
    case VALUE_INT32:
      std::snprintf(buffer, sizeof buffer, "%d", value->v32);
      return buffer;
    case VALUE_INT64:
      std::snprintf(buffer, sizeof buffer, "%" PRId64, value->v64);
      return buffer;
    case VALUE_BOOL:
      return value->val > 0.5 ? "true" : "false";
    case VALUE_UNDEFINED:
      return "undefined";
    case VALUE_NULL:
      return "null";
    default:
      return std::string("<") + RValue_KindName(value) + ">";
  }
}
