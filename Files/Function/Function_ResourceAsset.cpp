// Asset lookup and asset tags: asset_get_index / _type / _ids and the tag
// built-ins over the tag store (Tags/TagManager.h).
#include <cstdint>
#include <vector>

#include "Asset/Asset_Main.h"
#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Resource.h"
#include "MemoryManager/MemoryManager.h"
#include "Tags/TagManager.h"

// Looks assets up by name or kind and reads and changes the tags attached to them. Each built-in
// turns its script arguments into an (index, kind) pair, a tag list or both, hands these to the
// asset tables or the tag store, and converts the answer to a number, a reference or an array. The
// tag built-ins share one shape: set a default result, check the argument count, read the
// arguments, then call the store, so an early return leaves that default in place. The table at
// the end ties script names to functions.
bool Asset_IsRef(const RValue* value) {
  return RValue_GetKind(value) == VALUE_REF && (RValue_RefType(value) & kAssetRefBase) != 0;
}

bool Asset_ReadTagList(const RValue* args, int32_t i, const char* builtinName, std::vector<const char*>* out) {
  // Cleared before anything is checked, so a failed read leaves an empty list and not the caller's
  // old entries.
  out->clear();
  const RValue* v = &args[i];
  switch (RValue_GetKind(v)) {
    case VALUE_STRING: out->push_back(Builtin_StringText(v)); return true;
    case VALUE_ARRAY: {
      RefArray* array = v->pRefArray;
      // An array without element storage is refused, while one that has storage but holds no
      // strings succeeds with an empty list. The message counts parameters from one, so i = 1
      // prints as parameter 2.
      if (!array || !array->m_pElements) {
        g_pDebugConsole->Output("%s: array parameter %d invalid\n", builtinName, i + 1);
        return false;
      }
      for (int32_t n = 0; n < array->Length(); ++n) {
        const RValue* e = array->ElementAt(n);
        if (RValue_GetKind(e) == VALUE_STRING) out->push_back(Builtin_StringText(e));
      }
      return true;
    }
    default:
      g_pDebugConsole->Output("%s: parameter %d should be string or array of strings\n", builtinName, i + 1);
      return false;
  }
}

namespace {

// An array of n asset references into result.
void SetRefArray(RValue* result, const std::vector<int32_t>& indexes, const int32_t* kinds, int32_t kind) {
  // The result becomes an array first, so an empty list or a failed resize still gives the script
  // an array. When kinds is given it runs parallel to indexes; otherwise the single kind applies
  // to every element.
  RefArray* array = RValue_InitArray(result);
  if (indexes.empty() || !array->Resize(int32_t(indexes.size()))) return;
  for (size_t n = 0; n < indexes.size(); ++n)
    Asset_SetRef(array->ElementAt(int32_t(n)), indexes[n], kinds ? kinds[n] : kind);
}

void F_AssetGetIndex(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Asset_RefFromName(Arg_GetString(args, 0), result);
}

void F_AssetGetType(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (RValue_GetKind(&args[0]) == VALUE_REF) {
    // An asset reference answers with the low byte of its type code, and a reference to something
    // else gives -1. Neither needs a name lookup.
    RValue_SetReal(result, Asset_IsRef(&args[0]) ? double(RValue_RefType(&args[0]) & 0xFF) : -1.0);
    return;
  }
  int32_t kind = -1;
  Asset_FindByName(Arg_GetString(args, 0), &kind);
  RValue_SetReal(result, double(kind));
}

void F_AssetGetIds(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t kind = Arg_GetInt32(args, 0);
  std::vector<int32_t> ids;
  // A kind without a table leaves ids empty, so the script gets an empty array and no error.
  if (const AssetTable* table = Asset_Table(kind)) table->list(&ids);
  SetRefArray(result, ids, nullptr, kind);
}

// The tag built-ins' names: the one in messages and the count range.
// Both has-built-ins name themselves "asset_has_tag" in their tags lines.
struct TagBuiltin {
  const char* name;         // in "<name>() - ..." errors
  const char* consoleName;  // in the tags argument's console lines
  int32_t minArgs;
  int32_t maxArgs;
};
// Both limits are inclusive and count the asset argument. With 2 to 3 arguments the optional kind
// is argument 2, after the tags; with 1 to 2 it is argument 1. These objects are also template
// arguments by reference, so they must keep static storage.
constexpr TagBuiltin kAddTags{"asset_add_tags", "asset_add_tags", 2, 3};
constexpr TagBuiltin kRemoveTags{"asset_remove_tags", "asset_remove_tags", 2, 3};
constexpr TagBuiltin kHasTags{"asset_has_tag", "asset_has_tag", 2, 3};
constexpr TagBuiltin kHasAnyTag{"asset_has_any_tag", "asset_has_tag", 2, 3};
constexpr TagBuiltin kClearTags{"asset_clear_tags", "asset_clear_tags", 1, 2};
constexpr TagBuiltin kGetTags{"asset_get_tags", "asset_get_tags", 1, 2};

bool CountOk(const TagBuiltin& b, int32_t argc) {
  if (argc >= b.minArgs && argc <= b.maxArgs) return true;
  Runtime_Error("%s() - wrong number of arguments", b.name);
  return false;
}

// The (index, kind) of a tag built-in's asset argument 0; the kind argument,
// when passed, is argument kindArg. A name that matches nothing gives index
// -1 and kind 0xFF, which the store never holds. False (error raised) for a
// plain value without the kind: a number alone names no kind.
bool ReadTaggedAsset(const TagBuiltin& b, RValue* args, int32_t argc, int32_t kindArg, int32_t* index,
                     int32_t* kind) {
  // With kindArg 2, a call of three arguments has a kind and a call of two does not.
  const bool hasKind = argc > kindArg;
  const RValue* v = &args[0];
  if (RValue_GetKind(v) == VALUE_STRING) {
    *kind = 0xFF;
    *index = Asset_FindByName(Builtin_StringText(v), kind);
    // Set again after the lookup, so a miss gives 0xFF whatever the lookup wrote to kind. For a
    // name, a passed kind argument is not read.
    if (*index < 0) *kind = 0xFF;
    return true;
  }
  // A kind passed by the script takes precedence over the one stored in the reference.
  if (Asset_IsRef(v)) {
    *index = RValue_RefIndex(v);
    *kind = hasKind ? Arg_GetInt32(args, kindArg) : (RValue_RefType(v) & 0xFF);
    return true;
  }
  // References that are not asset references also arrive here and need an explicit kind, just as
  // numbers do.
  if (!hasKind) {
    Runtime_Error("%s() - asset type argument is required", b.name);
    return false;
  }
  *index = Arg_GetInt32(args, 0);
  *kind = Arg_GetInt32(args, kindArg);
  return true;
}

// The four built-ins that take (asset, tags, [kind]) and answer 1 or 0.
template <const TagBuiltin& B, bool (*Op)(int32_t, int32_t, const char**, int32_t)>
void F_TagOp(BUILTIN_PARAMS) {
  // Written first so that each early return below answers 0.
  RValue_SetReal(result, 0.0);
  if (!CountOk(B, argc)) return;
  int32_t index = -1, kind = 0;
  if (!ReadTaggedAsset(B, args, argc, 2, &index, &kind)) return;
  std::vector<const char*> tags;
  // A bad tags argument only prints a console line and answers 0, unlike a wrong count or a
  // missing kind, which raise an error.
  if (!Asset_ReadTagList(args, 1, B.consoleName, &tags)) return;
  // A tag array without strings still reaches Op, with a count of 0.
  RValue_SetReal(result, Op(index, kind, tags.data(), int32_t(tags.size())) ? 1.0 : 0.0);
}

// This wrapper and the next fix the last argument of Tags_AssetHas, which gives both the
// four-parameter signature F_TagOp expects of Op.
bool HasAll(int32_t index, int32_t kind, const char** texts, int32_t count) {
  return Tags_AssetHas(index, kind, texts, count, true);
}
bool HasAny(int32_t index, int32_t kind, const char** texts, int32_t count) {
  return Tags_AssetHas(index, kind, texts, count, false);
}

void F_AssetClearTags(BUILTIN_PARAMS) {
  RValue_SetReal(result, 0.0);
  if (!CountOk(kClearTags, argc)) return;
  int32_t index = -1, kind = 0;
  if (!ReadTaggedAsset(kClearTags, args, argc, 1, &index, &kind)) return;
  RValue_SetReal(result, Tags_ClearAsset(index, kind) ? 1.0 : 0.0);
}

void F_AssetGetTags(BUILTIN_PARAMS) {
  // Made before the checks, so a wrong count or an unreadable asset returns an empty array after
  // its error.
  RefArray* array = RValue_InitArray(result);
  if (!CountOk(kGetTags, argc)) return;
  int32_t index = -1, kind = 0;
  if (!ReadTaggedAsset(kGetTags, args, argc, 1, &index, &kind)) return;
  const TagList* list = Tags_GetAssetTags(index, kind);
  // An asset with no tag list and one with an empty list look the same to the script: an empty
  // array.
  if (!list || list->count <= 0 || !array->Resize(list->count)) return;
  for (int32_t n = 0; n < list->count; ++n) RValue_InitString(array->ElementAt(n), list->tags[n]);
}

void F_TagGetAssets(BUILTIN_PARAMS) {
  RefArray* array = RValue_InitArray(result);
  if (argc != 1) {
    Runtime_Error("tag_get_assets() - wrong number of arguments");
    return;
  }
  std::vector<const char*> tags;
  if (!Asset_ReadTagList(args, 0, "tag_get_assets", &tags)) return;
  int32_t length = 0;
  const char** names = Tags_GetAssets(tags.data(), int32_t(tags.size()), &length);
  if (length > 0 && array->Resize(length)) {
    for (int32_t n = 0; n < length; ++n) RValue_InitString(array->ElementAt(n), names[n]);
  }
  // The name array is this function's to release, also when length is 0 or the resize failed.
  MemoryManager_Free(names);
}

void F_TagGetAssetIds(BUILTIN_PARAMS) {
  RValue_InitArray(result);
  if (argc != 2) {
    Runtime_Error("tag_get_asset_ids() - wrong number of arguments");
    return;
  }
  std::vector<const char*> tags;
  if (!Asset_ReadTagList(args, 0, "tag_get_asset_ids", &tags)) return;
  const int32_t kind = Arg_GetInt32(args, 1);
  int32_t length = 0;
  int32_t* kinds = nullptr;
  int32_t* ids = Tags_GetAssetIds(tags.data(), kind, int32_t(tags.size()), &length, &kinds);
  // Each reference carries its asset's own kind, also when every kind was asked for.
  SetRefArray(result, std::vector<int32_t>(ids, ids + length), kinds, kind);
  // Freed only now because SetRefArray reads kinds while it builds the references; ids was already
  // copied into the vector.
  MemoryManager_Free(ids);
  MemoryManager_Free(kinds);
}

// Adding and removing pass the store's functions straight to F_TagOp, since their signatures
// already match Op. Entry order counts towards the built-ins' indexes.
const BuiltinFunctionEntry kAssetBuiltins[] = {
    {"asset_get_index", F_AssetGetIndex, 1},
    {"asset_get_type", F_AssetGetType, 1},
    {"asset_get_ids", F_AssetGetIds, 1},
    {"asset_add_tags", F_TagOp<kAddTags, Tags_AddToAsset>, 2},
    {"asset_remove_tags", F_TagOp<kRemoveTags, Tags_RemoveFromAsset>, 2},
    {"asset_has_tags", F_TagOp<kHasTags, HasAll>, 2},
    {"asset_has_any_tag", F_TagOp<kHasAnyTag, HasAny>, 2},
    {"asset_clear_tags", F_AssetClearTags, 1},
    {"asset_get_tags", F_AssetGetTags, 1},
    {"tag_get_assets", F_TagGetAssets, 1},
    {"tag_get_asset_ids", F_TagGetAssetIds, 2},
};

}  // namespace

void ResourceAsset_RegisterFunctions() { Function_AddTable(kAssetBuiltins); }
