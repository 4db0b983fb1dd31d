// Shared pieces of the built-in function bodies: the calling form, argument
// padding and result texts.
#pragma once

#include <cstdint>

#include "Code/Code_RValue.h"

class CInstance;

// Declares or defines a built-in with the registry's calling form.
#define FUNCTION_BUILTIN(name)                                                                            \
  void name([[maybe_unused]] RValue* result, [[maybe_unused]] CInstance* self, [[maybe_unused]] CInstance* other,        \
            [[maybe_unused]] int32_t argc, [[maybe_unused]] RValue* args)

// A built-in reached through a method value or script_execute may get fewer
// arguments than it reads. This gives it at least N: the caller's values
// (copied bit for bit, no references taken) followed by undefined ones, which
// the argument getters then refuse with their usual messages.
template <int N>
class BuiltinArgs {
 public:
  BuiltinArgs(int32_t argc, RValue* args) : m_args(args) {
    if (argc >= N) return;
    for (int i = 0; i < N; ++i) {
      if (i < argc) {
        m_pad[i] = args[i];
      } else {
        m_pad[i].v64 = 0;
        m_pad[i].flags = 0;
        m_pad[i].kind = VALUE_UNDEFINED;
      }
    }
    m_args = m_pad;
  }
  RValue* Get() const { return m_args; }

 private:
  RValue m_pad[N];
  RValue* m_args;
};

// Makes args hold at least n readable values for the rest of the body.
#define BUILTIN_ARGS(n)                          \
  BuiltinArgs<n> builtinArgsPadded_(argc, args); \
  args = builtinArgsPadded_.Get()

// Calls a method value with self and other (nothing when the value is not a
// method). The script runtime's call (Code/Code_Runtime.cpp).
void Method_CallValue(TGObjectBase* self, TGObjectBase* other, RValue* result, RValue* method, int32_t argc,
                      RValue* args);

// A built-in's self or other as the object the value layer works with.
inline TGObjectBase* Builtin_Object(CInstance* instance) { return reinterpret_cast<TGObjectBase*>(instance); }

// Result setters: the old content of the result is released.
// The n bytes at text as a new string.
void Builtin_SetText(RValue* result, const char* text, int64_t n);
// A memory-manager block's text (freed here); a null block gives the empty text.
void Builtin_TakeText(RValue* result, char* block);
// The text of a value of kind string ("" for a missing record or text).
const char* Builtin_StringText(const RValue* value);

// ---------------------------------------------------------------------------
// Start state of the core built-ins (stand-ins in Function_Stubs.cpp).
void CoreBuiltins_StaticInit();    // method binding map, clone visited map, sort work list
void CoreBuiltins_StaticRelease();
