// The binary form of values in buffers (saved games write instances and
// globals this way):
//   kind word (u32) then, by kind:
//     number, bool        the payload (f64)
//     string              the text and its NUL (a missing text as 0x04)
//     array               the element count (s32), then every element's form
//     array written before  (kind word kValueBinary_ArrayWritten) the number
//                         of an array written earlier in the same value, in
//                         the order the arrays were first written (s32)
//     ptr, int64, ref     the 64-bit payload (u64)
//     int32               the value (s32)
//     anything else       nothing; read back, undefined, null and unset
//                         stay themselves and every other kind (struct,
//                         method, accessor ...) becomes undefined, since the
//                         object it named is not in the form
// An array is written whole at the first place a value holds it, and every
// later place refers back to it, so a value whose arrays share their parts
// (an array holding the next one twice, forty levels down) takes bytes and
// time linear in its distinct arrays, and reads back with the same sharing.
// Forms written before references existed read as they always did.
// Arrays nest to any depth both ways: the writer and the reader keep the
// arrays they are inside on a stack of their own, not the machine's, and take
// time linear in the form's size, so what one writes the other reads back.
// The reader refuses a form that ends early, names an unknown kind, claims
// more elements than the bytes left can hold or refers to an array not read
// before it (or to one that would then hold itself): it reports the fault, leaves the
// value undefined and reads nothing past the buffer's end.
#pragma once

#include <cstdint>
#include <string>

#include "Buffer/IBuffer.h"
#include "Code/Code_RValue.h"

// The kind word of a reference to an array written before (no value kind
// has it: a reader that does not know it refuses the form).
constexpr uint32_t kValueBinary_ArrayWritten = 0x40000002u;

// Writes the binary form at the buffer's position; false when the buffer took
// not all of it. An array met again inside itself is written as undefined,
// and the rest of the value as it is.
bool RValue_WriteToBuffer(const RValue* value, IBuffer* buffer);
// Reads one value in binary form at the buffer's position into out (a fresh
// value: its old content is not released). False, with out undefined, for a
// refused form.
bool RValue_ReadFromBuffer(RValue* out, IBuffer* buffer);
// The same, except that a refused form is no run-time error: the reason goes
// to *fault (when given). Saved-game loads use it, for which a damaged file
// is refused quietly.
bool RValue_ReadFromBufferQuiet(RValue* out, IBuffer* buffer, std::string* fault);
