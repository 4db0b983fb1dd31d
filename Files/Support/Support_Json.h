// JSON conversion of script values over json-c: ds maps and lists (the
// json_encode/json_decode form, also the body of the secure map saves),
// structs and arrays (json_stringify/json_parse), and the device-bound
// secure form of a ds_map.
//
// Persisted format: numbers NaN and +-infinity travel as the strings
// "@@nan$$", "@@infinity$$", "@@-infinity$$"; an int64 that is neither a
// small int nor an exact double as "@i64@<hex>$i64$"; a typed reference as
// "@ref <type>(<asset name or index>)". Reading back, a reference text
// becomes a reference again while what it names exists (an asset of that
// name and kind, a live container, instance or handle); otherwise it reads
// as undefined. Nesting is bounded in both directions by the runtime's value
// depth (kValueMaxDepth, Code_ValueWalk.h): a value with containers nested
// deeper is not converted, and a text nesting deeper is not JSON to the
// reader.
#pragma once

#include <cstdint>
#include <string>

struct RValue;
struct json_object;
class TGObjectBase;

// ---------------------------------------------------------------------------
// Settings of json_stringify and json_parse: set for one conversion and
// restored when the scope ends (also when a filter or reviver raises).
class JsonSettingsScope {
 public:
  JsonSettingsScope(RValue* filter, RValue* reviver, bool keepStrings);
  ~JsonSettingsScope();
  JsonSettingsScope(const JsonSettingsScope&) = delete;
  JsonSettingsScope& operator=(const JsonSettingsScope&) = delete;

 private:
  RValue* m_filter;
  RValue* m_reviver;
  bool m_keepStrings;
};

// References in texts need the asset names and the reference check, which
// live above this layer; the built-ins set them at start-up. Without them
// asset references print no name and no reference reads back.
struct JsonReferenceHooks {
  const char* (*assetName)(int32_t index, int32_t kind);
  int32_t (*findAsset)(const char* name, int32_t kind);  // -1 none
  bool (*isValid)(int32_t typeCode, int64_t index);
};
void Json_SetReferenceHooks(const JsonReferenceHooks& hooks);

// ---------------------------------------------------------------------------
// Values to JSON.

// A new json-c object for the value (null for a value that has none);
// the filter of the current settings runs first. The caller releases it.
json_object* Json_ValueToObject(const char* key, const RValue* value);
// A new JSON object with a struct's properties, own ones hiding inherited
// ones; methods are left out; each value converts with Json_ValueToObject
// (a member naming a struct being converted becomes null). The caller
// releases it (json_object_put).
json_object* Json_StructToObject(TGObjectBase* object);
// The most values (containers and what they hold, a container shared by
// several places counted at each) one conversion to JSON makes.
int64_t Json_MaxValues();
// The JSON text of any value: plain, or json-c's pretty layout. Empty, with
// *tooDeep set (when given), for a value whose containers nest deeper than
// kValueMaxDepth, and with *tooLarge set for one that stands for more than
// Json_MaxValues() values.
std::string Json_Stringify(const RValue* value, bool pretty, bool* tooDeep = nullptr, bool* tooLarge = nullptr);
// The JSON text of the map at index into *text (plain, pretty or spaced);
// false (text left as it was) when no map lives there, when maps and lists
// nest in it deeper than kValueMaxDepth (*tooDeep set, when given) or stand
// for more than Json_MaxValues() values (*tooLarge set, when given).
bool DsMap_ToJsonText(int32_t mapIndex, std::string* text, bool pretty = false, bool spaced = true,
                      bool* tooDeep = nullptr, bool* tooLarge = nullptr);

// ---------------------------------------------------------------------------
// JSON to values.

// The value of a JSON text (structs, arrays, strings, numbers, booleans);
// undefined when the text is not JSON. Uses the current reviver and
// keep-strings settings. False on a syntax error, whose description
// Json_LastError then gives.
bool Json_Parse(RValue* out, const char* text);
// The value of an "@ref <type>(<name or index>)" text into *result (fresh):
// the reference when the type is known and what it names exists, else
// undefined.
void Json_ParseRefText(RValue* result, const char* text);
const char* Json_LastError();
// json_decode: a new map from any text (a text that is not a JSON object
// lands under "default"); its index.
int32_t DsMap_FromAnyJsonText(const char* text);
// Parses text: with a negative mapIndex builds a new map and returns its
// index; otherwise adds the members to that map and returns -1. -1 for a
// text that is not a JSON object.
int32_t DsMap_FromJsonText(const char* text, int32_t mapIndex);

// ---------------------------------------------------------------------------
// Secure form: an 80-character device header (lower-case hex) followed by
// the base64 of the map's JSON text and its NUL.

constexpr int32_t kDsMapSecureHeaderSize = 80;
// Forms above this size are refused before anything is allocated.
constexpr int64_t kDsMapSecureMaxSize = INT64_C(0x7fffffff);

// The device's machine id: an id derived from the machine's id and the
// game's name, "NOT SUPPORTED" where the machine has none. Tests replace the
// source.
std::string System_GetMachineId();
void System_SetMachineIdSource(std::string (*source)());
// The header for this device's machine id.
std::string DsMapSecure_BuildHeader();
// True when the first 80 characters of stored equal this device's header.
bool DsMapSecure_CheckHeader(const char* stored);
// The whole secure form of a map; empty when no map lives at mapIndex, or
// when maps and lists nest in it deeper than kValueMaxDepth.
std::string DsMapSecure_Encode(int32_t mapIndex);
// The map index rebuilt from a secure form of size bytes: -2 when the
// header does not match or the form is too short or too long (callers
// answer -1), -1 when the body is not JSON, else the new map's index.
int32_t DsMapSecure_Decode(const char* form, int64_t size);
// Writes the secure form of the map into the save area under fileName; the
// old file is replaced only once the new one is complete. False (with a
// line on the debug console) when nothing was written.
bool DsMapSecure_SaveFile(int32_t mapIndex, const char* fileName);
// Reads a secure form from the save area; as DsMapSecure_Decode, and -2
// for a missing file.
int32_t DsMapSecure_LoadFile(const char* fileName);
