// Value conversions, built-in argument getters, text parsers and value hashes.
//
// Two families read values:
//   - the conversions RValue_To* that engine code and compiled scripts use;
//     their messages do not name a built-in;
//   - the getters Arg_Get* with which a built-in reads argument i of its
//     argument array; their messages start with the running built-in's name
//     and the 1-based argument number.
// Every refused value raises a run-time error (Runtime_Error) and gives the
// stated fallback (0, false, null, the empty text). Nothing here changes the
// value it reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Code/Code_RValue.h"

class TGObjectBase;
struct RefArray;

// ---------------------------------------------------------------------------
// Conversions of one value.
bool RValue_ToBool(const RValue* v);
int32_t RValue_ToInt32(const RValue* v);
int64_t RValue_ToInt64(const RValue* v);
double RValue_ToReal(const RValue* v);
void* RValue_ToPointer(const RValue* v);
// The compiled scripts' entry to RValue_ToInt32.
int32_t RValue_AsInt32(const RValue* v);

// Numeric truncations with the processor's out-of-range answer made explicit:
// NaN and values outside the target range give the most negative integer.
int64_t Double_TruncToInt64(double x);
int32_t Double_TruncToInt32(double x);
// Numbers cut toward zero and held to the target range: NaN gives 0, values
// at or past an end of the range (the infinities too) give that end. For what
// a built-in does with a number it read as a real (a frame, a pixel, a cell),
// where a plain C++ cast is undefined for such values.
int32_t Double_SaturateToInt32(double x);
int64_t Double_SaturateToInt64(double x);
// A sum or product worked out in 64 bits (an id plus an offset, a side times
// a size), held to the 32-bit range.
int32_t Int64_SaturateToInt32(int64_t x);
// The frame of `frames` that an image index shows: the index cut toward zero
// and taken modulo the count, an index below 0 counting back from the last
// frame (-1 is the last). Exact for every finite index, so a huge one shows
// the frame its remainder names; NaN, the infinities and a count below 1
// give frame 0. Every index a script, a save or an animation leaves (a
// sprite's, a background's, a sequence's, a collision mask's) is drawn and
// tested through this one mapping.
int32_t Double_WrapToFrame(double index, int32_t frames);

// ---------------------------------------------------------------------------
// Built-in argument getters: args is the built-in's argument array, i the
// 0-based index of the argument to read.
bool Arg_GetBool(const RValue* args, int32_t i);
float Arg_GetFloat(const RValue* args, int32_t i);
double Arg_GetReal(const RValue* args, int32_t i);
int32_t Arg_GetInt32(const RValue* args, int32_t i);
uint32_t Arg_GetUInt32(const RValue* args, int32_t i);
int64_t Arg_GetInt64(const RValue* args, int32_t i);
void* Arg_GetPointer(const RValue* args, int32_t i);
int64_t Arg_GetPtrOrNumber(const RValue* args, int32_t i);
// The text of a string argument, or the text form of most other kinds copied
// into nursery memory (valid until the main loop's next pass). Never null.
const char* Arg_GetString(const RValue* args, int32_t i);

// The number the number getters (Arg_GetReal, Arg_GetInt32, ...) read from
// a value, without a report: real, bool, int32, int64 and ref kinds as they
// are; a text led by a digit (with minus, also "-" and a digit, as
// Arg_GetFloat takes it) or an object through the script conversion, into a
// real or an int64. False, *out untouched, for a value the getters refuse
// (they report it when they read it).
bool Arg_ConvertToNumber(const RValue* v, bool minus, RValue* out);

// Strict getters: argc is the caller's argument count. Only the kinds named
// are read (no text is parsed and no object converted); any other kind is
// reported as the getters above report it (its kind named as
// RValue_KindNameOf names it, "unset" for an unset value) and gives 0, false
// or null. An argument past argc reads as 0, false or null without a report.
// Numbers: real, bool, int32, int64, ref. Reals truncate to 64 bits and keep
// their low 32 bits; NaN and reals beyond +-9.2e18 give 0.
int32_t Arg_GetStrictInt32(const RValue* args, int32_t argc, int32_t i);
// As Arg_GetStrictInt32, except that a negative real or bool is truncated to
// 32 bits (the most negative integer below that range).
uint32_t Arg_GetStrictUInt32(const RValue* args, int32_t argc, int32_t i);
// Real: above 0.5; bool: not 0; ptr, struct: not null; int32: above 0;
// int64, ref: the 64-bit payload above 0; undefined: false.
bool Arg_GetStrictBool(const RValue* args, int32_t argc, int32_t i);
// The text of a string argument (null for a string without text).
const char* Arg_GetStrictText(const RValue* args, int32_t argc, int32_t i);

// A struct argument (an object value that is not an instance), else null.
TGObjectBase* Arg_GetStruct(const RValue* args, int32_t i);
// An array argument's record (null for an array value without one); with
// forWrite an immutable array is refused. The " :: " messages count
// arguments from 0.
RefArray* Arg_GetArray(const RValue* args, int32_t i, bool forWrite);
// A method argument: a method value as it is, or a number / script reference
// naming a built-in or a script turned into a method value (in nursery
// memory); null for anything else.
RValue* Arg_GetMethod(RValue* args, int32_t i, TGObjectBase* self, TGObjectBase* other);
// Where Arg_GetMethod gets the method of a function index: the method
// built-ins install their cache at start-up (one shared unbound method per
// index); until then each call makes a new method object.
using TMethodForIndexFn = TGObjectBase* (*)(int32_t index);
void Arg_SetMethodForIndexSource(TMethodForIndexFn source);
// Reports "<built-in>() must be called in an instance context" unless self is
// an instance.
void Function_RequireInstance(TGObjectBase* self);

// Typed references: the index of a ref of the wanted type, -1 for a ref of
// another type, undefined or an object (reported unless quiet); any other
// kind is read with Arg_GetInt32, so plain numbers pass as indexes.
int32_t Arg_GetRef(const RValue* args, int32_t i, int32_t typeCode, bool quiet);
// Arg_GetRef, then (unless allowInvalid) a report when the index is below 0,
// not below count, or names a null entry of table (when given). The index is
// returned in every case.
int32_t Arg_GetRefInRange(const RValue* args, int32_t i, int32_t typeCode, int32_t count, void* const* table,
                          bool allowInvalid, bool quiet);
using TRefValidator = bool (*)(int32_t index);
// Arg_GetRef, then (unless allowInvalid or no validator) a report when the
// validator refuses the index. The index is returned in every case.
int32_t Arg_GetRefValidated(const RValue* args, int32_t i, int32_t typeCode, TRefValidator validator,
                            bool allowInvalid, bool quiet);

// An entry's name, or "Unknown Function" for a null entry.
struct BuiltinFunctionEntry;
const char* Function_GetName(const BuiltinFunctionEntry* entry);
// Name of the running built-in as the getters print it: the registry's
// current built-in (Function_GetName), or what an installed source answers
// ("Unknown Function" for null).
using TCurrentFunctionNameFn = const char* (*)();
const char* Arg_CurrentFunctionName();
// Replaces the registry as the source of the running built-in's name (null
// goes back to the registry); for tools and tests.
void Arg_SetCurrentFunctionNameSource(TCurrentFunctionNameFn source);

// ---------------------------------------------------------------------------
// Text parsers: take a NUL-terminated text (null reads as ""), return success
// and write the result.
bool String_ParseNumber(const char* text, double* out);
bool String_ParseBool(const char* text, bool* out);
bool String_ParseInt32(const char* text, int32_t* out);
bool String_ParseInt64(const char* text, int64_t* out);
// The same parses returning the value (false / the number or integer read so
// far on failure) and setting *failed; with report set a failure is reported.
bool String_ToBool(const char* text, bool report, bool* failed);
double String_ToReal(const char* text, bool report, bool* failed);
int64_t String_ToInt64(const char* text, bool report, bool* failed);

// c is one of the first n characters of the digits-then-letters alphabet
// (either case).
bool Char_IsRadixDigit(uint32_t c, int32_t n);
// The script conversion's white space: 9 to 13, 32, 160, 0x2028, and above 160
// the code points of general category Mc, Zs, Zl, Zp, Cc, Cf, Cs or Co.
bool Char_IsWhiteSpace(uint32_t codePoint);
// All 11 exponent bits set.
bool Double_IsInfOrNaN(double x);

// ---------------------------------------------------------------------------
// Hashes.
int64_t RValue_Hash(const RValue* v);
int32_t RValue_Hash32(const RValue* v);
// MurmurHash3 (x86, 32-bit, seed 0) of the text's bytes: the name maps' hash.
uint32_t Hash_String(const char* text);
// Byte-wise equality of two NUL-terminated texts (null reads as "").
bool String_Equal(const char* a, const char* b);
