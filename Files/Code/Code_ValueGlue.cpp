#include "Code/Code_ValueGlue.h"

#include <cstring>

void RValue_Release(RValue* v) {
  // Numbers and other unmanaged kinds own nothing.
  (void)v;
}

void RValue_CopyInto(RValue* dst, const RValue* src) { std::memcpy(dst, src, sizeof(RValue)); }
