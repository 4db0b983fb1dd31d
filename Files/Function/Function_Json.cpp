// The JSON built-ins: thin bodies over Support/Support_Json.
#include "Function/Function_Json.h"

#include <string>

#include "Asset/Asset_Main.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueWalk.h"
#include "Function/Function_Type.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_Json.h"

// Converts between script values and JSON text, leaving the conversion itself to Support_Json.
// Both encoders store their text in the result first and raise the depth or size error afterwards,
// so the result is already set when the error is raised. json_stringify and json_parse hold their
// optional settings in a JsonSettingsScope around the conversion call. Json_InstallReferenceHooks
// hands over the asset callbacks separately.
void F_JsonEncode(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t index = Arg_GetInt32(args, 0);
  const bool pretty = argc > 1 && Arg_GetBool(args, 1);
  std::string text;
  bool tooDeep = false, tooLarge = false;
  if (!DsMap_ToJsonText(index, &text, pretty, false, &tooDeep, &tooLarge)) text.clear();
  Builtin_SetText(result, text.data(), static_cast<int64_t>(text.size()));
  if (tooDeep) Runtime_Error("json_encode : maps and lists nested deeper than %d levels", kValueMaxDepth);
  if (tooLarge) Runtime_Error("json_encode : the map stands for more than %lld values", (long long)Json_MaxValues());
}

void F_JsonDecode(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const RValue* text = &args[0];
  // Stays -1 for an argument that is not a string or holds no text; the result is still made as a
  // map reference, around that -1.
  int32_t index = -1;
  if (RValue_GetKind(text) == VALUE_STRING && text->pRefString && text->pRefString->Text())
    index = DsMap_FromAnyJsonText(text->pRefString->Text());
  RValue_Free(result);
  Ds_MakeHandle(result, REFTYPE_DS_MAP, index);
}

void F_JsonStringify(BUILTIN_PARAMS) {
  if (argc < 1) {
    Runtime_Error("json_stringify expects a parameter");
    return;
  }
  const bool pretty = argc > 1 && Arg_GetBool(args, 1);
  // Must be alive before Json_Stringify runs and until it returns. This built-in fills the first
  // slot, json_parse the second.
  JsonSettingsScope settings(argc > 2 ? &args[2] : nullptr, nullptr, false);
  bool tooDeep = false, tooLarge = false;
  const std::string text = Json_Stringify(&args[0], pretty, &tooDeep, &tooLarge);
  Builtin_SetText(result, text.data(), static_cast<int64_t>(text.size()));
  if (tooDeep) Runtime_Error("json_stringify : value nested deeper than %d levels", kValueMaxDepth);
  if (tooLarge) Runtime_Error("json_stringify : value stands for more than %lld values", (long long)Json_MaxValues());
}

void F_JsonParse(BUILTIN_PARAMS) {
  if (argc < 1 || RValue_GetKind(&args[0]) != VALUE_STRING) {
    Runtime_Error("json_parse : expects a string argument");
    return;
  }
  const bool keepStrings = argc > 2 && Arg_GetBool(args, 2);
  JsonSettingsScope settings(nullptr, argc > 1 ? &args[1] : nullptr, keepStrings);
  RValue value;
  if (!Json_Parse(&value, Builtin_StringText(&args[0]))) {
    // Nothing takes over the local value on this path, so it is freed here; on success the result
    // takes its contents and no free may follow.
    RValue_Free(&value);
    Runtime_Error("JSON parse error : %s", Json_LastError());
    return;
  }
  RValue_Free(result);
  *result = value;
}

namespace {

// An asset of that name among the kind's own assets: a sprite and an object
// may share a name, and the text says which one it meant.
int32_t FindAssetOfKind(const char* name, int32_t kind) {
  const AssetTable* table = Asset_Table(kind);
  // A kind without a table and a null name both count as not found.
  return table && name ? table->find(name) : -1;
}

}  // namespace

void Json_InstallReferenceHooks() {
  JsonReferenceHooks hooks = {};
  hooks.assetName = Asset_GetName;
  hooks.isValid = RefType_IsValid;
  hooks.findAsset = FindAssetOfKind;
  Json_SetReferenceHooks(hooks);
}
