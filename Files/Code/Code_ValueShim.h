// Stand-ins for the value model's basic operations (release, copy, string
// records, kind and reference-type names, nursery memory) that the value
// operations build on. The value model replaces this file: every name here is
// the value model's own, with the same behaviour for numbers and strings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Code/Code_RValue.h"

// Releases what the value owns: a string record drops one reference. Arrays
// and objects belong to the collector and are left alone.
void RValue_Free(RValue* v);
// The managed half of a copy: a string record gains a reference.
void RValue_CopyRefPart(RValue* dst, const RValue* src);
// dst = src with references taken; nothing happens when dst is src.
void RValue_Assign(RValue* dst, const RValue* src);
// Releases v and makes it a string value with a private copy of text (a null
// text gives a record with a null text).
void RValue_SetString(RValue* v, const char* text);
// The record's text (null when it has none); "" for other kinds or no record.
const char* RValue_GetCString(const RValue* v);
// The kind's name as error messages show it ("number", "string", ...).
const char* RValue_KindName(const RValue* v);
// The name of the first reference type with that code, else "unknown".
const char* RefType_GetName(int32_t code);
// Per-pass scratch memory that callers never free.
void* Nursery_Alloc(size_t n);
