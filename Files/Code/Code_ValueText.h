// The runtime's diagnostic text form of values: what the string argument
// getter, operator type errors, error reports and debug output show.
//
// Texts are built at a cursor in one growing memory block that the caller
// owns (start, cursor at the NUL, capacity in bytes); when the text and its NUL
// would not fit, the block is reallocated to the larger of twice its capacity
// and the needed size plus one. A null start makes a new block.
//
// Arrays and structs nest: while any is being written, strings are written
// between double quotes, and an array or struct met again on the current path
// is written as a quoted warning instead of recursing. The walk keeps its path
// on the heap, so any depth is written, in time linear in the text; a struct
// whose toString is the default one is listed by the walk itself. A struct's
// own toString and a property's getter are script calls: one made while
// kValueMaxDepth (Code_ValueWalk.h) of them are running is refused with the
// error "STRING argument nested deeper than 1000 levels".
//
// A text stops growing at ValueText_MaxBytes() (kValueTextMaxBytes, 16 MiB):
// arrays and structs that hold the same parts at many places (each level
// holding the next twice) stand for more text than memory holds, and the
// walk stops there, after work bounded by the text allowed, not by the paths
// through the value. The built-ins that show a whole text (string,
// show_debug_message) then raise their error and give no text; other callers
// (a built-in's text argument, error reports) take the text cut there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Base/Base_TextBuffer.h"
#include "Code/Code_RValue.h"

// The longest text the text form builds (16 MiB).
constexpr size_t kValueTextMaxBytes = size_t(1) << 24;
// The limit in force: kValueTextMaxBytes, or what a test set (0 puts the
// default back); tests under the sanitizers lower it to reach the same paths
// with less work.
size_t ValueText_MaxBytes();
void ValueText_SetMaxBytes(size_t bytes);

// Appends the text of value at the cursor; false when the text was cut (it
// passed ValueText_MaxBytes(), or no memory could be had).
bool RValue_AppendText(char** cursor, char** start, size_t* capacity, const RValue* value);
// The same, stopping once `most` bytes are written (those bytes are the
// text's first, cut anywhere, even inside a character): the work is bounded
// by `most`, however large the value. False when cut.
bool RValue_AppendTextUpTo(char** cursor, char** start, size_t* capacity, const RValue* value, size_t most);
// Appends the text of value to a TextBuffer.
void TextBuffer_AppendValue(TextBuffer* buffer, const RValue* value);
// The default "toString" of structs: result becomes "{ ", the members as
// "name : text" separated by ", ", then " }" (own members, then the
// prototypes' accessors).
void ValueText_StructToString(RValue* result, TGObjectBase* self);
// Appends a NUL-terminated text (null appends nothing).
void TextCursor_Append(char** cursor, char** start, size_t* capacity, const char* text);

// The set of arrays and structs whose text (or JSON) is being written; an
// address added twice is there until removed twice. Add answers false when
// no memory could be had.
bool VisitedSet_Add(const void* pointer);
bool VisitedSet_Contains(const void* pointer);
// A pointer that is not present prints "This should not happen\n" on the
// debug console.
void VisitedSet_Remove(const void* pointer);
// Number of entries (zero whenever no text is being written).
int32_t VisitedSet_Count();
// The "toString" of the method prototype: "function", or "function" and the
// method's name (self is the method).
void Method_ToString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Arrays and structs whose text is being written right now.
int32_t ValueText_NestingDepth();
