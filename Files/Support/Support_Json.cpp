// JSON conversion of script values over json-c, and the secure map form.
//
// Sections: settings and hooks; special strings; values to JSON; JSON to
// values (struct family, ds family); the secure form.
#include "Support/Support_Json.h"

#include <json-c/json.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_Hash.h"
#include "Base/Base_SaveArea.h"
#include "Base/Base_TextBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueText.h"
#include "Code/Code_ValueWalk.h"
#include "Code/Code_Variable.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Base64.h"
#include "Support/Support_Data_Structures.h"

namespace {

// ---------------------------------------------------------------------------
// Settings and hooks

RValue* s_filter = nullptr;
RValue* s_reviver = nullptr;
bool s_keepStrings = false;
JsonReferenceHooks s_hooks = {nullptr, nullptr, nullptr};
std::string s_lastError;
std::string (*s_machineIdSource)() = nullptr;

// Values being converted now, counted in every conversion (a filter or
// reviver may start another inside one). A value at depth d lies inside
// d - 1 containers; a container deeper than kValueMaxDepth is not converted
// and marks the conversion too deep, so a chain of nested containers cannot
// exhaust the stack (json-c's writer and its release recurse too).
int32_t s_depth = 0;
bool s_tooDeep = false;

class DepthScope {
 public:
  DepthScope() { ++s_depth; }
  ~DepthScope() { --s_depth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;
  // A container at this depth is one too many; a plain value one deeper.
  bool ContainerTooDeep() const { return TooDeep(s_depth > kValueMaxDepth); }
  bool ValueTooDeep() const { return TooDeep(s_depth > kValueMaxDepth + 1); }

 private:
  static bool TooDeep(bool deep) {
    if (deep) s_tooDeep = true;
    return deep;
  }
};

// The most values one conversion makes. Arrays and maps that hold the same
// container many times over are written out at every place they stand, so a
// value a few dozen levels deep can stand for more values than memory holds
// (json-c keeps each as an object of its own, about 230 bytes with its
// share of the text); past this many (a text of 10 to 20 MB) the conversion
// stops, with its text refused.
constexpr int64_t kJsonMaxValues = int64_t(1) << 20;

// One whole conversion: whether a container in it was too deep and how many
// values it has made, kept apart from any conversion around it.
class ConversionScope {
 public:
  ConversionScope() : m_outer(s_tooDeep), m_outerScope(s_current) {
    s_tooDeep = false;
    s_current = this;
  }
  ~ConversionScope() {
    s_tooDeep = m_outer;
    s_current = m_outerScope;
  }
  ConversionScope(const ConversionScope&) = delete;
  ConversionScope& operator=(const ConversionScope&) = delete;
  bool TooDeep() const { return s_tooDeep; }
  bool TooLarge() const { return m_values > kJsonMaxValues; }
  // Counts one more value of the conversion under way (if any): false once
  // it has made as many as it may.
  static bool TakeValue() { return !s_current || ++s_current->m_values <= kJsonMaxValues; }

 private:
  static inline ConversionScope* s_current = nullptr;
  bool m_outer;
  ConversionScope* m_outerScope;
  int64_t m_values = 0;
};

// Keeps a container in the visited set while it is converted.
class VisitScope {
 public:
  explicit VisitScope(const void* pointer) : m_pointer(pointer) { VisitedSet_Add(pointer); }
  ~VisitScope() { VisitedSet_Remove(m_pointer); }
  VisitScope(const VisitScope&) = delete;
  VisitScope& operator=(const VisitScope&) = delete;

 private:
  const void* m_pointer;
};

bool IsMethod(const RValue* value) { return value && RValue_IsMethod(value); }

// Calls a filter or reviver with (key, copy of value); its result replaces
// *value.
void CallHook(RValue* method, const char* key, RValue* value) {
  RValue args[2];
  RValue_InitString(&args[0], key ? key : "");
  RValue_InitCopy(&args[1], value);
  RValue result;
  RValue_InitUndefined(&result);
  result.flags = 0;
  struct Release {
    RValue* args;
    RValue* result;
    ~Release() {
      RValue_Free(&args[0]);
      RValue_Free(&args[1]);
      RValue_Free(result);
    }
  } release{args, &result};
  Method_CallValueSelf(g_GlobalObject, &result, method, 2, args);
  RValue_Assign(value, &result);
}

// ---------------------------------------------------------------------------
// Special strings

constexpr char kNanText[] = "@@nan$$";
constexpr char kInfinityText[] = "@@infinity$$";
constexpr char kMinusInfinityText[] = "@@-infinity$$";
constexpr char kInt64Prefix[] = "@i64@";
constexpr char kInt64Suffix[] = "$i64$";
constexpr char kRefPrefix[] = "@ref ";

constexpr int32_t kRefClassMask = static_cast<int32_t>(0xff000000u);
constexpr int32_t kRefClassAsset = 0x1000000;

json_object* NumberToObject(double x) {
  if (std::isnan(x)) return json_object_new_string(kNanText);
  if (std::isinf(x)) return json_object_new_string(x > 0 ? kInfinityText : kMinusInfinityText);
  return json_object_new_double(x);
}

json_object* Int64ToObject(int64_t v) {
  if (v >= -2147483647 && v <= 2147483646) return json_object_new_int(static_cast<int32_t>(v));
  const double d = static_cast<double>(v);
  // 2^63 itself is out of int64 range: the cast back is checked first.
  if (d > -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == v)
    return json_object_new_double(d);
  char text[32];
  std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
  return json_object_new_string(text);
}

json_object* RefToObject(const RValue* value) {
  const int32_t code = RValue_RefType(value);
  const int32_t index = RValue_RefIndex(value);
  std::string text = kRefPrefix;
  text += RefType_GetName(code);
  const int32_t cls = code & kRefClassMask;
  if (cls == kRefClassAsset) {
    const char* name = s_hooks.assetName ? s_hooks.assetName(index, code & 0xffffff) : nullptr;
    text += "(";
    text += name ? name : "";
    text += ")";
  } else if (cls == 0x2000000 || cls == 0x4000000 || cls == 0x8000000) {
    text += "(" + std::to_string(index) + ")";
  }
  return json_object_new_string(text.c_str());
}

// The int64 of an "@i64@<hex>$i64$" text; false for anything else, including
// more than 16 significant digits.
bool ParseInt64Text(const char* text, size_t length, int64_t* out) {
  const size_t prefix = sizeof kInt64Prefix - 1;
  const size_t suffix = sizeof kInt64Suffix - 1;
  if (length <= 10 || std::strncmp(text, kInt64Prefix, prefix) != 0 ||
      std::strcmp(text + length - suffix, kInt64Suffix) != 0)
    return false;
  uint64_t value = 0;
  int significant = 0;
  for (size_t i = prefix; i < length - suffix; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    if (value != 0 || digit != 0) ++significant;
    if (significant > 16) return false;
    value = (value << 4) | static_cast<uint64_t>(digit);
  }
  *out = static_cast<int64_t>(value);
  return true;
}

// The decimal index of a run-time handle's text: digits only, within int32.
bool ParseRefIndex(const std::string& text, int64_t* index) {
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return false;
  *index = value;
  return true;
}

// Step shared by both families: a JSON string to a value (result fresh).
void StringToValue(RValue* result, const char* text, size_t length, bool keepStrings) {
  if (keepStrings || !text || text[0] != '@') {
    RValue_InitString(result, text ? text : "");
    return;
  }
  int64_t big;
  if (std::strncmp(text, kRefPrefix, sizeof kRefPrefix - 1) == 0) {
    Json_ParseRefText(result, text);
  } else if (ParseInt64Text(text, length, &big)) {
    result->v64 = big;
    result->kind = VALUE_INT64;
  } else if (std::strcmp(text, kNanText) == 0) {
    RValue_InitReal(result, std::nan(""));
  } else if (std::strcmp(text, kInfinityText) == 0) {
    RValue_InitReal(result, HUGE_VAL);
  } else if (std::strcmp(text, kMinusInfinityText) == 0) {
    RValue_InitReal(result, -HUGE_VAL);
  } else {
    RValue_InitString(result, text);
  }
}

// ---------------------------------------------------------------------------
// Values to JSON

json_object* MapToObject(CDS_Map* map);
json_object* ListToObject(CDS_List* list);
json_object* ArrayToObject(RefArray* record);

json_object* ListToObject(CDS_List* list) {
  json_object* array = json_object_new_array();
  VisitScope visit(list);
  char key[16];
  for (int32_t i = 0; i < list->Size(); ++i) {
    std::snprintf(key, sizeof key, "%d", i);
    json_object_array_add(array, Json_ValueToObject(key, list->GetItem(i)));
  }
  return array;
}

// The text of a string value's record, null for any other value.
const char* StringText(const RValue* value) {
  return RValue_GetKind(value) == VALUE_STRING && value->pRefString ? value->pRefString->m_thing : nullptr;
}

// One member of a map's object: a non-empty string key names it with its own
// text, any other key with its text form.
void AddMember(json_object* object, const DsMapEntry* entry) {
  const char* name = StringText(&entry->m_key);
  std::string formed;
  if (!name || !name[0]) {
    TextBuffer text = {nullptr, 0, 0};
    TextBuffer_AppendValue(&text, &entry->m_key);
    formed = text.data ? text.data : "";
    TextBuffer_Free(&text);
    name = formed.c_str();
  }
  json_object_object_add(object, name, Json_ValueToObject(name, &entry->m_value));
}

// Start loading what converting an entry reads: its key's and value's string
// records (once the entry itself is in), then their texts (once the records
// are in).
void PrefetchStrings(const DsMapEntry* entry) {
  if (RValue_GetKind(&entry->m_key) == VALUE_STRING) __builtin_prefetch(entry->m_key.pRefString);
  if (RValue_GetKind(&entry->m_value) == VALUE_STRING) __builtin_prefetch(entry->m_value.pRefString);
}
void PrefetchTexts(const DsMapEntry* entry) {
  if (const char* text = StringText(&entry->m_key)) __builtin_prefetch(text);
  if (const char* text = StringText(&entry->m_value)) __builtin_prefetch(text);
}

json_object* MapToObject(CDS_Map* map) {
  json_object* object = json_object_new_object();
  VisitScope visit(map);
  if (IsMethod(s_filter)) {
    // The filter runs script code between members: the walk reads each
    // entry only when it comes to it.
    map->ForEach([object](DsMapEntry* entry) { AddMember(object, entry); });
    return object;
  }
  // Nothing runs between members (DsMutex is held), so the entries are
  // listed first and converted with those a few places ahead already on
  // their way in: a large map's entries, string records and texts lie all
  // over the heap, and reading them one after another waits on each in turn.
  std::vector<DsMapEntry*> entries;
  entries.reserve(size_t(map->Size()));
  map->ForEach([&entries](DsMapEntry* entry) { entries.push_back(entry); });
  constexpr size_t kAhead = 4;
  const size_t count = entries.size();
  for (size_t i = 0; i < count; ++i) {
    if (i + 3 * kAhead < count) __builtin_prefetch(entries[i + 3 * kAhead]);
    if (i + 2 * kAhead < count) PrefetchStrings(entries[i + 2 * kAhead]);
    if (i + kAhead < count) PrefetchTexts(entries[i + kAhead]);
    AddMember(object, entries[i]);
  }
  return object;
}

json_object* ArrayToObject(RefArray* record) {
  json_object* array = json_object_new_array();
  VisitScope visit(record);
  char key[16];
  for (int32_t i = 0; i < record->m_length; ++i) {
    std::snprintf(key, sizeof key, "%d", i);
    json_object_array_add(array, Json_ValueToObject(key, &record->m_pElements[i]));
  }
  return array;
}

// A method stored as a struct's member (a script reference object).
bool IsMethodObject(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF;
}

// A value (already filtered) to its json-c object.
json_object* PlainValueToObject(const RValue* v, const DepthScope& depth) {
  DsMutexGuard lock;
  const uint32_t kind = RValue_GetKind(v);
  const bool container = (v->kind & (DS_MARK_MAP | DS_MARK_LIST)) || kind == VALUE_ARRAY || kind == VALUE_OBJECT;
  if (container && depth.ContainerTooDeep()) return nullptr;
  if (v->kind & DS_MARK_MAP) {
    CDS_Map* map = DsMap_Get(RValue_ToInt32(v));
    return map && !VisitedSet_Contains(map) ? MapToObject(map) : nullptr;
  }
  if (v->kind & DS_MARK_LIST) {
    CDS_List* list = DsList_Get(RValue_ToInt32(v));
    return list && !VisitedSet_Contains(list) ? ListToObject(list) : nullptr;
  }
  switch (v->kind) {
    case VALUE_REAL: return NumberToObject(v->val);
    case VALUE_STRING: return json_object_new_string(RValue_GetCString(v));
    case VALUE_ARRAY:
      return v->pRefArray && !VisitedSet_Contains(v->pRefArray) ? ArrayToObject(v->pRefArray) : nullptr;
    case VALUE_PTR: {
      if (!v->ptr) return nullptr;
      char text[32];
      std::snprintf(text, sizeof text, "%p", v->ptr);
      return json_object_new_string(text);
    }
    case VALUE_OBJECT:
      if (!v->pObj || IsMethod(v) || VisitedSet_Contains(v->pObj)) return nullptr;
      return Json_StructToObject(v->pObj);
    case VALUE_INT32: return json_object_new_int(v->v32);
    case VALUE_INT64: return Int64ToObject(v->v64);
    case VALUE_BOOL: return json_object_new_boolean(v->val != 0.0);
    case VALUE_REF: return RefToObject(v);
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// JSON to values, struct family

void ObjectToValue(RValue* result, const char* key, json_object* json) {
  DepthScope depth;
  RValue_InitUndefined(result);
  result->flags = 0;
  // The reader refuses texts nested deeper already; this holds against a
  // reviver that parses again and again inside itself.
  const json_type type = json ? json_object_get_type(json) : json_type_null;
  if ((type == json_type_object || type == json_type_array) ? depth.ContainerTooDeep() : depth.ValueTooDeep()) return;
  switch (json ? json_object_get_type(json) : json_type_null) {
    case json_type_null: break;
    case json_type_boolean: RValue_InitBool(result, json_object_get_boolean(json)); break;
    case json_type_double: RValue_InitReal(result, json_object_get_double(json)); break;
    case json_type_int: {
      const int64_t v = json_object_get_int64(json);
      if (v > 2147483647 || v < -2147483647) {
        result->v64 = v;
        result->kind = VALUE_INT64;
      } else {
        RValue_InitReal(result, static_cast<double>(v));
      }
      break;
    }
    case json_type_object: {
      TGObjectBase* object = RValue_InitStruct(result);
      Struct_InitObject(result);
      object->m_pClassName = "___struct___";
      json_object_object_foreach(json, name, member) {
        RValue value;
        ObjectToValue(&value, name, member);
        object->SetProp(name, &value, 7);
        RValue_Free(&value);
      }
      break;
    }
    case json_type_array: {
      RValue_InitArray(result);
      char index[16];
      for (int32_t i = static_cast<int32_t>(json_object_array_length(json)) - 1; i >= 0; --i) {
        std::snprintf(index, sizeof index, "%d", i);
        RValue element;
        ObjectToValue(&element, index, json_object_array_get_idx(json, static_cast<size_t>(i)));
        Array_SetElement(result, &element, nullptr, i);
        RValue_Free(&element);
      }
      break;
    }
    case json_type_string:
      StringToValue(result, json_object_get_string(json), static_cast<size_t>(json_object_get_string_len(json)),
                    s_keepStrings);
      break;
  }
  if (IsMethod(s_reviver)) CallHook(s_reviver, key, result);
}

// json-c's reader with the nesting bound (its depth counts one more than the
// containers it lets nest); null (and *error set) when the text is not JSON
// or nests too deeply. Text after the first complete value is ignored, as
// json-c's own one-call readers do.
json_object* ParseText(const char* text, json_tokener_error* error) {
  json_tokener* tokener = json_tokener_new_ex(kValueMaxDepth + 1);
  if (!tokener) {
    *error = json_tokener_error_parse_unexpected;
    return nullptr;
  }
  json_object* json = json_tokener_parse_ex(tokener, text, -1);
  *error = json_tokener_get_error(tokener);
  if (*error != json_tokener_success) {
    if (json) json_object_put(json);
    json = nullptr;
  }
  json_tokener_free(tokener);
  return json;
}

// ---------------------------------------------------------------------------
// JSON to values, ds family

int32_t MapFromObject(json_object* json, int32_t depth);
void FillMap(json_object* json, CDS_Map* map, int32_t depth, bool fresh);

void ScalarToValue(RValue* result, json_object* json) {
  RValue_InitUndefined(result);
  result->flags = 0;
  switch (json ? json_object_get_type(json) : json_type_null) {
    case json_type_boolean: RValue_InitReal(result, json_object_get_boolean(json) ? 1.0 : 0.0); break;
    case json_type_double: RValue_InitReal(result, json_object_get_double(json)); break;
    case json_type_int: RValue_InitReal(result, json_object_get_int(json)); break;
    case json_type_string:
      StringToValue(result, json_object_get_string(json), static_cast<size_t>(json_object_get_string_len(json)),
                    false);
      break;
    default: break;
  }
}

// depth: the container's own (the outermost is 1). A new list or map is
// filled first and takes its slot last, so that a reference text inside it
// ("@ref ds_list(3)") can never name the container being built: a free slot
// it names is still free while the text is read.
int32_t ListFromArray(json_object* array, int32_t depth) {
  DsMutexGuard lock;
  auto* list = new CDS_List();
  const int32_t count = static_cast<int32_t>(json_object_array_length(array));
  for (int32_t i = 0; i < count; ++i) {
    json_object* element = json_object_array_get_idx(array, static_cast<size_t>(i));
    RValue value;
    RValue_InitUndefined(&value);
    value.flags = 0;
    const json_type type = element ? json_object_get_type(element) : json_type_null;
    if ((type == json_type_array || type == json_type_object) && depth < kValueMaxDepth) {
      const bool isArray = type == json_type_array;
      RValue_InitReal(&value, isArray ? ListFromArray(element, depth + 1) : MapFromObject(element, depth + 1));
      value.kind |= isArray ? DS_MARK_LIST : DS_MARK_MAP;
    } else if (type != json_type_array && type != json_type_object) {
      ScalarToValue(&value, element);
    }
    list->Add(&value);
    RValue_Free(&value);
  }
  const int32_t index = DsList_Store(list);
  if (index < 0) delete list;
  return index;
}

// A fresh map takes the members without the lookup for an existing key:
// json-c's objects never hold a name twice.
void FillMap(json_object* json, CDS_Map* map, int32_t depth, bool fresh) {
  json_object_object_foreach(json, name, member) {
    RValue key;
    RValue_InitString(&key, name);
    key.flags = 0;
    RValue value;
    RValue_InitUndefined(&value);
    value.flags = 0;
    const json_type type = member ? json_object_get_type(member) : json_type_null;
    if ((type == json_type_array || type == json_type_object) && depth < kValueMaxDepth) {
      const bool isArray = type == json_type_array;
      RValue_InitReal(&value, isArray ? ListFromArray(member, depth + 1) : MapFromObject(member, depth + 1));
      value.kind |= isArray ? DS_MARK_LIST : DS_MARK_MAP;
    } else if (type != json_type_array && type != json_type_object) {
      ScalarToValue(&value, member);
    }
    if (fresh) {
      map->AppendTaking(&key, &value);
    } else {
      map->Add(&key, &value);
    }
    RValue_Free(&key);
    RValue_Free(&value);
  }
}

int32_t MapFromObject(json_object* json, int32_t depth) {
  DsMutexGuard lock;
  auto* map = new CDS_Map(256);
  FillMap(json, map, depth, true);
  const int32_t index = DsMap_Store(map);
  if (index < 0) delete map;
  return index;
}

// ---------------------------------------------------------------------------
// The secure form

// Position and tag of the header's text A. Any fixed rule serves, as long as
// save and load agree: a position from the length and the first character,
// and the character there mixed with one of two constants.
constexpr unsigned char kTagEven = 0x5a;
constexpr unsigned char kTagOdd = 0xc3;

void DigestWords(const std::string& text, uint32_t words[5]) {
  SHA1Context ctx;
  SHA1_Init(&ctx);
  SHA1_Update(&ctx, text.c_str(), static_cast<int32_t>(text.size() + 1));  // with the NUL
  SHA1_Final(&ctx);
  for (int i = 0; i < 5; ++i) words[i] = ctx.H[i];
}

std::string DefaultMachineId() {
  // The app-specific form of the machine id: a keyed digest of the game's
  // name, so that two games on one machine do not share an id.
  std::ifstream file("/etc/machine-id");
  std::string id;
  if (!file || !std::getline(file, id) || id.empty()) return "NOT SUPPORTED";
  const char* game = LoadSave_GetProjectName();
  uint32_t words[5];
  DigestWords(id + "/" + (game ? game : ""), words);
  char text[41];
  for (int i = 0; i < 5; ++i) std::snprintf(text + 8 * i, 9, "%08x", words[i]);
  return std::string(text, 32);
}

}  // namespace

// ---------------------------------------------------------------------------
// Settings

JsonSettingsScope::JsonSettingsScope(RValue* filter, RValue* reviver, bool keepStrings)
    : m_filter(s_filter), m_reviver(s_reviver), m_keepStrings(s_keepStrings) {
  s_filter = filter;
  s_reviver = reviver;
  s_keepStrings = keepStrings;
}

JsonSettingsScope::~JsonSettingsScope() {
  s_filter = m_filter;
  s_reviver = m_reviver;
  s_keepStrings = m_keepStrings;
}

// "@ref <type>(<name or index>)": an asset is found by name among its own
// kind's assets; containers, instances and other handles are read as a
// decimal index. Either becomes a reference only while what it names exists
// (the reference check); anything else is undefined.
void Json_ParseRefText(RValue* result, const char* text) {
  RValue_InitUndefined(result);
  if (!text || std::strncmp(text, kRefPrefix, sizeof kRefPrefix - 1) != 0) return;
  const char* type = text + sizeof kRefPrefix - 1;
  const char* open = std::strchr(type, '(');
  if (!open) return;
  const int32_t code = RefType_FromName(std::string(type, open).c_str());
  if (code == -1) return;
  const char* close = std::strchr(open + 1, ')');
  const std::string name = close ? std::string(open + 1, close) : std::string(open + 1);
  const int32_t cls = code & kRefClassMask;
  int64_t index = -1;
  if (cls == kRefClassAsset) {
    if (!s_hooks.findAsset) return;
    index = s_hooks.findAsset(name.c_str(), code & 0xffffff);
  } else if (cls == 0x2000000 || cls == 0x4000000 || cls == 0x8000000) {
    if (!ParseRefIndex(name, &index)) return;
  } else {
    return;
  }
  if (index < 0 || !s_hooks.isValid || !s_hooks.isValid(code, index)) return;
  RValue_InitRef(result, code, static_cast<int32_t>(index));
}

void Json_SetReferenceHooks(const JsonReferenceHooks& hooks) { s_hooks = hooks; }

// ---------------------------------------------------------------------------
// Values to JSON

json_object* Json_StructToObject(TGObjectBase* object) {
  json_object* json = json_object_new_object();
  if (!object || VisitedSet_Contains(object)) return json;
  // The struct stays in the visited set while its members convert, also when
  // a stringify filter raises, so that a member naming it converts to null.
  struct Visit {
    TGObjectBase* object;
    ~Visit() { VisitedSet_Remove(object); }
  } visit{object};
  VisitedSet_Add(object);
  for (TGObjectBase* o = object; o; o = o->m_pPrototype) {
    if (!o->m_pPropertyMap) continue;
    o->m_pPropertyMap->ForEach([&](PropertyMap::Entry& entry) {
      const RValue* slot = entry.value;
      if (!slot || RValue_GetKind(slot) == VALUE_UNSET || IsMethodObject(slot) || entry.key == kJS_ReservedVariableId)
        return;
      const char* name = Variable_GetName(entry.key);
      if (json_object_object_get_ex(json, name, nullptr)) return;
      RValue value;
      RValue_InitUndefined(&value);
      JS_ResolvedValue(object, &value, slot);
      json_object_object_add(json, name, Json_ValueToObject(name, &value));
      RValue_Free(&value);
    });
  }
  return json;
}

json_object* Json_ValueToObject(const char* key, const RValue* value) {
  DepthScope depth;
  if (depth.ValueTooDeep() || !ConversionScope::TakeValue()) return nullptr;
  if (!IsMethod(s_filter)) return PlainValueToObject(value, depth);
  // The filter's result replaces a copy of the value.
  RValue filtered;
  RValue_InitCopy(&filtered, value);
  struct Release {
    RValue* v;
    ~Release() { RValue_Free(v); }
  } release{&filtered};
  CallHook(s_filter, key, &filtered);
  return PlainValueToObject(&filtered, depth);
}

int64_t Json_MaxValues() { return kJsonMaxValues; }

std::string Json_Stringify(const RValue* value, bool pretty, bool* tooDeep, bool* tooLarge) {
  ConversionScope conversion;
  json_object* json = Json_ValueToObject("", value);
  std::string text;
  if (!conversion.TooDeep() && !conversion.TooLarge())
    text = json_object_to_json_string_ext(json, pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN);
  json_object_put(json);
  if (tooDeep) *tooDeep = conversion.TooDeep();
  if (tooLarge) *tooLarge = conversion.TooLarge();
  return text;
}

bool DsMap_ToJsonText(int32_t mapIndex, std::string* text, bool pretty, bool spaced, bool* tooDeep,
                      bool* tooLarge) {
  if (tooDeep) *tooDeep = false;
  if (tooLarge) *tooLarge = false;
  DsMutexGuard lock;
  CDS_Map* map = DsMap_Get(mapIndex);
  if (!map || VisitedSet_Contains(map)) return false;
  ConversionScope conversion;
  json_object* json = nullptr;
  {
    DepthScope depth;  // the map is the outermost container
    json = MapToObject(map);
  }
  if (conversion.TooDeep() || conversion.TooLarge()) {
    json_object_put(json);
    if (tooDeep) *tooDeep = conversion.TooDeep();
    if (tooLarge) *tooLarge = conversion.TooLarge();
    return false;
  }
  const int flags = pretty ? JSON_C_TO_STRING_PRETTY : spaced ? JSON_C_TO_STRING_SPACED : JSON_C_TO_STRING_PLAIN;
  *text = json_object_to_json_string_ext(json, flags);
  json_object_put(json);
  return true;
}

// ---------------------------------------------------------------------------
// JSON to values

bool Json_Parse(RValue* out, const char* text) {
  RValue_InitUndefined(out);
  if (!text) return true;
  json_tokener_error error;
  json_object* json = ParseText(text, &error);
  if (!json) {
    if (error == json_tokener_success) return true;
    s_lastError = json_tokener_error_desc(error);
    return false;
  }
  struct Release {
    json_object* json;
    ~Release() { json_object_put(json); }
  } release{json};
  ConversionScope conversion;  // a reviver's depth stays this conversion's
  ObjectToValue(out, "", json);
  return true;
}

const char* Json_LastError() { return s_lastError.c_str(); }

int32_t DsMap_FromAnyJsonText(const char* text) {
  json_tokener_error error;
  json_object* json = ParseText(text ? text : "", &error);
  int32_t depth = 1;
  if (!json) {
    json = json_object_new_object();
    json_object_object_add(json, "default", json_object_new_string(text ? text : ""));
  } else if (json_object_get_type(json) != json_type_object) {
    json_object* holder = json_object_new_object();
    json_object_object_add(holder, "default", json);
    json = holder;
    depth = 0;  // the holder is not the text's: its value nests as deep as the text allows
  }
  const int32_t index = MapFromObject(json, depth);
  json_object_put(json);
  return index;
}

int32_t DsMap_FromJsonText(const char* text, int32_t mapIndex) {
  json_tokener_error error;
  json_object* json = ParseText(text ? text : "", &error);
  // Members can only be taken from an object: anything else is a failure.
  if (!json || json_object_get_type(json) != json_type_object) {
    if (json) json_object_put(json);
    return -1;
  }
  int32_t result = -1;
  {
    DsMutexGuard lock;
    if (mapIndex < 0) {
      result = MapFromObject(json, 1);
    } else if (CDS_Map* map = DsMap_Get(mapIndex)) {
      FillMap(json, map, 1, false);
    }
  }
  json_object_put(json);
  return result;
}

// ---------------------------------------------------------------------------
// The secure form

std::string System_GetMachineId() { return s_machineIdSource ? s_machineIdSource() : DefaultMachineId(); }

void System_SetMachineIdSource(std::string (*source)()) { s_machineIdSource = source; }

std::string DsMapSecure_BuildHeader() {
  const std::string id = System_GetMachineId();
  const size_t length = id.size();
  const size_t p = length == 0 ? 0 : (length * 7 + static_cast<unsigned char>(id[0])) % length;
  const unsigned char c = length == 0 ? 0 : static_cast<unsigned char>(id[p]);
  char tag[4];
  std::snprintf(tag, sizeof tag, "%03u", static_cast<unsigned>(c ^ ((p & 1) ? kTagOdd : kTagEven)));
  std::string textA = id;
  textA.insert(p, tag);
  uint32_t a[5];
  uint32_t b[5];
  DigestWords(textA, a);
  DigestWords(tag, b);
  char header[kDsMapSecureHeaderSize + 1];
  for (int m = 0; m < 5; ++m) std::snprintf(header + 16 * m, 17, "%08x%08x", a[m], b[m]);
  return std::string(header, kDsMapSecureHeaderSize);
}

bool DsMapSecure_CheckHeader(const char* stored) {
  if (!stored) return false;
  const std::string header = DsMapSecure_BuildHeader();
  return std::strncmp(stored, header.c_str(), kDsMapSecureHeaderSize) == 0;
}

std::string DsMapSecure_Encode(int32_t mapIndex) {
  std::string json;
  {
    DsMutexGuard lock;
    if (!DsMap_Get(mapIndex)) return std::string();
    bool tooDeep = false;
    if (!DsMap_ToJsonText(mapIndex, &json, false, true, &tooDeep) || json.empty()) json = "{ }";
    if (tooDeep) {
      // Never a form that reads back as something else.
      g_pDebugConsole->Output("ds_map_secure_save: maps and lists nested deeper than %d levels\n", kValueMaxDepth);
      return std::string();
    }
  }
  const int32_t count = static_cast<int32_t>(json.size() + 1);  // the NUL travels too
  std::vector<char> base64(static_cast<size_t>(4 * ((count + 2) / 3) + 1));
  base64_encode(json.c_str(), count, base64.data(), static_cast<int32_t>(base64.size()));
  return DsMapSecure_BuildHeader() + base64.data();
}

int32_t DsMapSecure_Decode(const char* form, int64_t size) {
  if (!form || size < kDsMapSecureHeaderSize || size > kDsMapSecureMaxSize) return -2;
  if (!DsMapSecure_CheckHeader(form)) return -2;
  const std::string body(form + kDsMapSecureHeaderSize, static_cast<size_t>(size - kDsMapSecureHeaderSize));
  // The body is NUL-terminated by std::string; decoding stops at the first
  // character outside the alphabet, so an embedded NUL ends it early.
  const int32_t room = static_cast<int32_t>(((size - 79) * 3) / 4 + 4);
  std::vector<char> json(static_cast<size_t>(room), '\0');
  base64_decode(body.c_str(), room, json.data(), true);
  return DsMap_FromJsonText(json.data(), -1);
}

bool DsMapSecure_SaveFile(int32_t mapIndex, const char* fileName) {
  const std::string form = DsMapSecure_Encode(mapIndex);
  if (form.empty() || !fileName ||
      !LoadSave_WriteSaveFile(fileName, form.data(), static_cast<int>(form.size()))) {
    g_pDebugConsole->Output("ds_map_secure_save: could not write '%s'; it keeps its old contents\n",
                            fileName ? fileName : "");
    return false;
  }
  return true;
}

int32_t DsMapSecure_LoadFile(const char* fileName) {
  if (!fileName) return -2;
  int size = 0;
  // LoadSave_ReadSaveFile refuses files of 2 GiB or more.
  void* data = LoadSave_ReadSaveFile(fileName, &size);
  if (!data) return -2;
  const int32_t result = DsMapSecure_Decode(static_cast<const char*>(data), size);
  MemoryManager_Free(data);
  return result;
}
