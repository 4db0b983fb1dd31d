// The binary form of values in buffers (saved games write instances and
// globals this way):
//   kind word (u32) then, by kind:
//     number, bool        the payload (f64)
//     string              the text and its NUL (a missing text as 0x04)
//     array               the element count (s32), then every element's form
//     ptr, int64, ref     the 64-bit payload (u64)
//     int32               the value (s32)
//     anything else       nothing; read back, undefined, null and unset
//                         stay themselves and every other kind (struct,
//                         method, accessor ...) becomes undefined, since the
//                         object it named is not in the form
// Arrays nest to any depth both ways: the writer and the reader keep the
// arrays they are inside on a stack of their own, not the machine's, and take
// time linear in the form's size, so what one writes the other reads back.
// The reader refuses a form that ends early, names an unknown kind or claims
// more elements than the bytes left can hold: it reports the fault, leaves the
// value undefined and reads nothing past the buffer's end.
#pragma once

#include <cstdint>
#include <string>

#include "Buffer/IBuffer.h"
#include "Code/Code_RValue.h"

// Writes the binary form at the buffer's position; false when the buffer took
// not all of it. An array met again inside itself is written as undefined
// (and reported): the form has no way to refer back to it.
bool RValue_WriteToBuffer(const RValue* value, IBuffer* buffer);
// Reads one value in binary form at the buffer's position into out (a fresh
// value: its old content is not released). False, with out undefined, for a
// refused form.
bool RValue_ReadFromBuffer(RValue* out, IBuffer* buffer);
// The same, except that a refused form is no run-time error: the reason goes
// to *fault (when given). Saved-game loads use it, for which a damaged file
// is refused quietly.
bool RValue_ReadFromBufferQuiet(RValue* out, IBuffer* buffer, std::string* fault);
