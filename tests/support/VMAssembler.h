// A small assembler for the bytecode interpreter's tests and benchmarks.
//
// One instruction per line; ';' starts a comment; "name:" defines a label.
//   push.d 2.5   push.i 7   push.l -3   push.b 1   push.f 0.5  (constant operands)
//   pushi.i -1                      (the 16-bit field form, no operand)
//   pusharg 2                       (argument 2 of the current frame, a variable)
//   add.i.d      (first type = the top item's, then the second type)
//   add.d.d mode=1                  (bits 8-11)
//   set.d.d lt|le|eq|ne|ge|gt|none  (or kind=N for the object-model kinds)
//   conv.i.v     (source, target)
//   dup.i 2      (count field: 3 items)   dup.v swap 1 2   (a = 1, b = 2)
//   b label   bt label   bf label
//   ret.v  ret.e  exit  popz.v
//   chkindex pushaf popaf pushac setowner isstaticok setstatic savearef
//   restorearef isnullish break (type 15 unless a suffix is given);
//   pushref KIND INDEX
//   call.i ID ARGC
//   callv ARGC   (a call through the function value on top, self below it)
//   pushvar SCOPE ID [stackindex] [stackscope] [write] [plus]   (a variable
//     read; SCOPE a number or self other all noone global builtin local
//     localorself stacktop array arg unset arguments static; without
//     stackindex no index is taken, without stackscope the scope is the field)
//   popvar.T SCOPE ID [...]   (a store, the value of type T beneath the
//     reference's items; T defaults to v)   popfirst.T SCOPE ID [...] (on top)
//   pushloc ID  pushglb ID  pushbltn ID   (push.l, push.g, push.b of a variable)
//   popswap.T D MOVE                       (the stack-swap form of pop)
//   pushaddr LABEL                         (push.i of the label's byte offset)
//   .word 0x12345678                (a raw word)
// Unknown names, bad numbers and undefined labels throw std::runtime_error
// naming the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::vector<uint8_t> VM_Assemble(const std::string& source);
