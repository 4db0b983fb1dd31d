// JSON conversion of script values over json-c: ds maps and lists (the
// json_encode/json_decode form, also the body of the secure map saves),
// structs and arrays (json_stringify/json_parse), and the device-bound
// secure form of a ds_map.
#pragma once

#include <cstdint>
#include <string>

struct RValue;

// The value of a JSON text (structs, arrays, strings, numbers, booleans);
// undefined when the text is not JSON. Uses the current reviver and
// keep-strings settings of json_parse. False on a syntax error, whose
// description Json_LastError then gives.
bool Json_Parse(RValue* out, const char* text);
const char* Json_LastError();

// The spaced JSON text of the map at index into *text; false (text left
// as it was) when no map lives there.
bool DsMap_ToJsonText(int32_t mapIndex, std::string* text);
// Parses text: with a negative mapIndex builds a new map and returns its
// index; otherwise adds the members to that map and returns -1. -1 for a
// text that is not a JSON object.
int32_t DsMap_FromJsonText(const char* text, int32_t mapIndex);

// Secure form: an 80-character device header (lower-case hex) followed by
// the base64 of the map's JSON text and its NUL.
constexpr int32_t kDsMapSecureHeaderSize = 80;
// The header for this device's machine id.
std::string DsMapSecure_BuildHeader();
// True when the first 80 characters of stored equal this device's header.
bool DsMapSecure_CheckHeader(const char* stored);
// The whole secure form of a map; empty when no map lives at mapIndex.
std::string DsMapSecure_Encode(int32_t mapIndex);
// The map index rebuilt from a secure form of size bytes: -2 when the
// header does not match or the form is too short or too long (callers
// answer -1), -1 when the body is not JSON, else the new map's index.
int32_t DsMapSecure_Decode(const char* form, int64_t size);
// Writes the secure form of the map into the save area under fileName,
// atomically (temporary file, then rename). False when the write failed;
// the old file is then unchanged.
bool DsMapSecure_SaveFile(int32_t mapIndex, const char* fileName);
// Reads a secure form from the save area; as DsMapSecure_Decode, and -2
// for a missing file.
int32_t DsMapSecure_LoadFile(const char* fileName);
