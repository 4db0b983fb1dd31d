// JSON texts read into values (json_parse). Stands in (Support_Stubs.cpp)
// until the JSON built-ins land.
#pragma once

struct RValue;

// The value of a JSON text (structs, arrays, strings, numbers, booleans);
// undefined when the text is not JSON.
void Json_Parse(RValue* out, const char* text);
