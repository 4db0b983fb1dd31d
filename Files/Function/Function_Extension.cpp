// Extension and external-call built-ins (see Function_Extension.h).
#include "Function/Function_Extension.h"

#include <cstring>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Code/Code_Array.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Extension/Extension_Main.h"
#include "Code/Code_Builtin.h"

namespace {

// ---------------------------------------------------------------------------
// extension_*.

// The package an extension built-in names, after its argument-count check;
// -1 when it is not loaded (the result stays undefined).
int32_t PackageOf(int32_t argc, int32_t wanted, const char* message, RValue* args) {
  // A wrong count raises the caller's message and gives -2, kept apart from the -1 of a package
  // that is not loaded: extension_exists answers 0 for -1 but sets no result after -2. The other
  // callers stop on either.
  if (argc != wanted) {
    Runtime_Error("%s", message);
    return -2;
  }
  return Extension_Find(Arg_GetString(args, 0));
}

void F_ExtensionExists(BUILTIN_PARAMS) {
  const int32_t index = PackageOf(argc, 1, "extension_exists() - requires one argument to be passed in", args);
  if (index == -2) return;
  RValue_SetReal(result, index >= 0 ? 1 : 0);
}

void F_ExtensionGetVersion(BUILTIN_PARAMS) {
  const int32_t index = PackageOf(argc, 1, "extension_get_version() - requires one argument to be passed in", args);
  if (index >= 0) Extension_GetVersion(index, result);
}

void F_ExtensionGetOptions(BUILTIN_PARAMS) {
  const int32_t index = PackageOf(argc, 1, "extension_get_options() - requires one argument to be passed in", args);
  if (index < 0) return;
  const int32_t count = Extension_GetOptionCount(index);
  if (count < 0) return;
  // Made only after both checks, so a failed query leaves the result as it was, while a package
  // with no options gives an empty struct.
  TGObjectBase* out = RValue_InitStruct(result);
  for (int32_t i = 0; i < count; ++i) {
    const char* name = Extension_GetOptionName(index, i);
    // An option without a name is skipped, so the struct can have fewer members than the count.
    if (!name) continue;
    RValue value;
    value.flags = 0;
    // Starts as undefined, so a lookup that writes nothing stores undefined under the name.
    RValue_InitUndefined(&value);
    Extension_GetOptionValue(index, name, &value);
    out->SetProp(name, &value, 0);
    RValue_Free(&value);
  }
}

void F_ExtensionGetOptionCount(BUILTIN_PARAMS) {
  const int32_t index =
      PackageOf(argc, 1, "extension_get_option_count() - requires one argument to be passed in", args);
  if (index < 0) return;
  const int32_t count = Extension_GetOptionCount(index);
  if (count >= 0) RValue_SetReal(result, count);
}

void F_ExtensionGetOptionNames(BUILTIN_PARAMS) {
  const int32_t index =
      PackageOf(argc, 1, "extension_get_option_names() - requires one argument to be passed in", args);
  if (index < 0) return;
  const int32_t count = Extension_GetOptionCount(index);
  if (count < 0) return;
  RefArray* array = RValue_InitArray(result);
  // With no options the new empty array is already the answer. Otherwise it is sized once, before
  // the loop, so each index below count has an element to write.
  if (!array || count == 0 || !array->Resize(count)) return;
  for (int32_t i = 0; i < count; ++i) {
    const char* name = Extension_GetOptionName(index, i);
    // A missing name becomes an empty text instead of being skipped, which keeps element i matched
    // to option i.
    RValue_SetString(array->ElementAt(i), name ? name : "");
  }
}

void F_ExtensionGetOptionValue(BUILTIN_PARAMS) {
  const int32_t index =
      PackageOf(argc, 2, "extension_get_option_value() - requires two arguments to be passed in", args);
  if (index < 0) return;
  Extension_GetOptionValue(index, Arg_GetString(args, 1), result);
}

// ---------------------------------------------------------------------------
// external_*.

// Native calls are refused in live-wallpaper mode.
bool RefusedInWallpaper(const char* name) {
  // True means the error has been raised and the caller must return at once.
  if (!g_CommandLine.wallpaper) return false;
  Runtime_Error("Error :: %s invalid in a Live Wallpaper\n", name);
  return true;
}

void F_ExternalDefine(BUILTIN_PARAMS) {
  // Set first, so each early return below leaves -1, the same value a failed definition gives.
  RValue_SetReal(result, -1);
  if (RefusedInWallpaper("external_define")) return;
  if (argc <= 4) {
    Runtime_Error("Wrong number of arguments to external_define()");
    return;
  }
  const int32_t n = Arg_GetInt32(args, 4);
  // Five fixed arguments come first, then one type for each declared argument: with argc 7, n must
  // be 2. The sum is taken in 64 bits so a huge n cannot overflow, and as argc is at least 5 here,
  // a negative n never passes.
  if (int64_t(argc) != int64_t(n) + 5) {
    Runtime_Error("Wrong number of arguments to external_define()");
    return;
  }
  // Has to come before the loop below, which writes n entries into an array of 16.
  if (n > kExternalMaxArguments) {
    Runtime_Error("DLL functions can have at most 16 arguments");
    return;
  }
  bool stringArgs[kExternalMaxArguments] = {};
  for (int32_t i = 0; i < n; ++i) stringArgs[i] = Arg_GetInt32(args, 5 + i) == 1;
  // Up to four arguments may mix types, and any type other than 1 counts as not a string. From
  // five on, each type must be exactly 0, so even a 2 is refused.
  if (n > kExternalMaxMixedArguments) {
    for (int32_t i = 0; i < n; ++i) {
      if (Arg_GetInt32(args, 5 + i) != 0) {
        Runtime_Error("DLL functions with more than 4 arguments cannot have string arguments");
        return;
      }
    }
  }
  const char* library = Arg_GetString(args, 0);
  const char* name = Arg_GetString(args, 1);
  const int32_t callType = Arg_GetInt32(args, 2);
  const bool stringResult = Arg_GetInt32(args, 3) == 1;
  const int32_t id = DLL_Define(library, name, callType, n, stringArgs, stringResult);
  RValue_SetReal(result, id);
  if (id == -1) Runtime_Error("Error defining an external function.");
}

void F_ExternalCall(BUILTIN_PARAMS) {
  if (RefusedInWallpaper("external_call")) return;
  BUILTIN_ARGS(1);
  const int32_t id = Arg_GetInt32(args, 0);
  // A negative id, such as the -1 of a failed external_define, answers -1 without reaching
  // DLL_Call.
  if (id < 0) {
    RValue_SetReal(result, -1);
    return;
  }
  // The id is dropped from what is passed on: a call with argc 3 hands over two arguments,
  // starting at args + 1.
  DLL_Call(self, other, id, argc > 0 ? argc - 1 : 0, args + 1, result);
}

void F_ExternalFree(BUILTIN_PARAMS) {
  if (RefusedInWallpaper("external_free")) return;
  BUILTIN_ARGS(1);
  // Takes the library's name, not an id from external_define.
  DLL_Free(Arg_GetString(args, 0));
}

// A count of -1 marks the built-ins whose number of arguments varies; external_define checks its
// own.
const BuiltinFunctionEntry kExternalBuiltins[] = {
    {"external_define", F_ExternalDefine, -1},
    {"external_call", F_ExternalCall, -1},
    {"external_free", F_ExternalFree, 1},
};

const BuiltinFunctionEntry kExtensionBuiltins[] = {
    {"extension_exists", F_ExtensionExists, 1},
    {"extension_get_version", F_ExtensionGetVersion, 1},
    {"extension_get_options", F_ExtensionGetOptions, 1},
    {"extension_get_option_count", F_ExtensionGetOptionCount, 1},
    {"extension_get_option_names", F_ExtensionGetOptionNames, 1},
    {"extension_get_option_value", F_ExtensionGetOptionValue, 2},
};

}  // namespace

void External_RegisterFunctions() { Function_AddTable(kExternalBuiltins); }
void Extension_RegisterFunctions() { Function_AddTable(kExtensionBuiltins); }
