// Shared pieces of the built-in function bodies: the calling form, argument
// padding, result texts and the adaptor that makes a built-in of a C++
// function (F_Call). A family registers its built-ins from one table of
// BuiltinFunctionEntry with Function_AddTable (Code/Code_Function.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"

class CInstance;

// The registry's calling form, the parameter list of every built-in:
// void F_DrawSprite(BUILTIN_PARAMS) { ... }
#define BUILTIN_PARAMS                                                                                   \
  [[maybe_unused]] RValue *result, [[maybe_unused]] CInstance *self, [[maybe_unused]] CInstance *other, \
      [[maybe_unused]] int32_t argc, [[maybe_unused]] RValue *args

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

template <>
class BuiltinArgs<0> {
 public:
  BuiltinArgs(int32_t, RValue* args) : m_args(args) {}
  RValue* Get() const { return m_args; }

 private:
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
// F_Call<Op>: a built-in that calls one C++ function.
//
// The arguments are read by the function's parameter types, left to right
// (so that a bad argument is reported before the ones after it), through the
// argument convention Args, and the result is set from the return type:
//   int32_t, uint32_t, int64_t, double  a number
//   bool                                a bool
//   const char*                         a new string with a copy of the text
//   char*                               a new string from a memory-manager
//                                       block, which is freed
//   void                                nothing (the result stays undefined)
// With BuiltinResult::Ignore the return value is dropped and the result stays
// undefined.
// A member function R (C::*)(P...) takes its object from argument 0, read as
// C* (a convention gives that reader for the families that use it), and its
// parameters from the arguments after it; a null object makes no call and
// reads no further argument.
// A caller that passes fewer arguments than the function takes (a method
// value, script_execute) has the missing ones padded with undefined values;
// the convention decides what a missing argument reads as.

// The arguments as the Code_Convert getters read them: numbers from numbers,
// bools, digit-led texts and objects; texts from any value with a text form;
// a missing argument is refused as undefined.
struct BuiltinArgConvert {
  template <class T>
  static T Read(RValue* args, int32_t argc, int32_t i);
};
template <>
inline int32_t BuiltinArgConvert::Read<int32_t>(RValue* args, int32_t, int32_t i) { return Arg_GetInt32(args, i); }
template <>
inline uint32_t BuiltinArgConvert::Read<uint32_t>(RValue* args, int32_t, int32_t i) { return Arg_GetUInt32(args, i); }
// Text positions and counts: read as 32-bit numbers and widened.
template <>
inline int64_t BuiltinArgConvert::Read<int64_t>(RValue* args, int32_t, int32_t i) { return Arg_GetInt32(args, i); }
template <>
inline double BuiltinArgConvert::Read<double>(RValue* args, int32_t, int32_t i) { return Arg_GetReal(args, i); }
template <>
inline bool BuiltinArgConvert::Read<bool>(RValue* args, int32_t, int32_t i) { return Arg_GetBool(args, i); }
template <>
inline const char* BuiltinArgConvert::Read<const char*>(RValue* args, int32_t, int32_t i) {
  return Arg_GetString(args, i);
}
// The value itself, for operations that take any kind.
template <>
inline RValue* BuiltinArgConvert::Read<RValue*>(RValue* args, int32_t, int32_t i) { return &args[i]; }

// The arguments as the strict getters read them (Arg_GetStrict*): numbers
// only from number kinds, texts only from strings (null otherwise); a missing
// argument reads as 0, false or null without a report.
struct BuiltinArgStrict {
  template <class T>
  static T Read(RValue* args, int32_t argc, int32_t i);
};
template <>
inline int32_t BuiltinArgStrict::Read<int32_t>(RValue* args, int32_t argc, int32_t i) {
  return Arg_GetStrictInt32(args, argc, i);
}
template <>
inline uint32_t BuiltinArgStrict::Read<uint32_t>(RValue* args, int32_t argc, int32_t i) {
  return Arg_GetStrictUInt32(args, argc, i);
}
template <>
inline bool BuiltinArgStrict::Read<bool>(RValue* args, int32_t argc, int32_t i) {
  return Arg_GetStrictBool(args, argc, i);
}
template <>
inline const char* BuiltinArgStrict::Read<const char*>(RValue* args, int32_t argc, int32_t i) {
  return Arg_GetStrictText(args, argc, i);
}

enum class BuiltinResult { Set, Ignore };

namespace builtin_call {

inline void SetResult(RValue* result, int32_t n) { RValue_SetReal(result, double(n)); }
inline void SetResult(RValue* result, uint32_t n) { RValue_SetReal(result, double(n)); }
inline void SetResult(RValue* result, int64_t n) { RValue_SetReal(result, double(n)); }
inline void SetResult(RValue* result, double x) { RValue_SetReal(result, x); }
inline void SetResult(RValue* result, bool b) { RValue_SetBool(result, b); }
inline void SetResult(RValue* result, const char* text) { RValue_SetString(result, text); }
inline void SetResult(RValue* result, char* block) { Builtin_TakeText(result, block); }

// Number of arguments the built-in reads: the parameters, and the object of a
// member function.
template <class R, class... P>
constexpr int32_t Arity(R (*)(P...)) {
  return int32_t(sizeof...(P));
}
template <class R, class C, class... P>
constexpr int32_t Arity(R (C::*)(P...)) {
  return int32_t(sizeof...(P)) + 1;
}

template <BuiltinResult Result, class R, class Call, class... P>
void Finish(RValue* result, Call&& call, const std::tuple<P...>& values) {
  if constexpr (std::is_void_v<R> || Result == BuiltinResult::Ignore) {
    std::apply(call, values);
  } else {
    SetResult(result, std::apply(call, values));
  }
}

template <class Args, BuiltinResult Result, class R, class... P, size_t... I>
void Invoke(R (*fn)(P...), RValue* result, [[maybe_unused]] RValue* args, [[maybe_unused]] int32_t argc,
            std::index_sequence<I...>) {
  // Braced initialisation: the reads run left to right.
  const std::tuple<P...> values{Args::template Read<P>(args, argc, int32_t(I))...};
  Finish<Result, R>(result, fn, values);
}

template <class Args, BuiltinResult Result, class R, class C, class... P, size_t... I>
void Invoke(R (C::*method)(P...), RValue* result, RValue* args, [[maybe_unused]] int32_t argc,
            std::index_sequence<I...>) {
  C* object = Args::template Read<C*>(args, argc, 0);
  if (!object) return;
  const std::tuple<P...> values{Args::template Read<P>(args, argc, int32_t(I) + 1)...};
  Finish<Result, R>(result, [object, method](P... v) { return (object->*method)(v...); }, values);
}

template <class R, class... P>
constexpr size_t ParameterCount(R (*)(P...)) {
  return sizeof...(P);
}
template <class R, class C, class... P>
constexpr size_t ParameterCount(R (C::*)(P...)) {
  return sizeof...(P);
}

}  // namespace builtin_call

template <auto Op, class Args = BuiltinArgConvert, BuiltinResult Result = BuiltinResult::Set>
void F_Call(BUILTIN_PARAMS) {
  BUILTIN_ARGS(builtin_call::Arity(Op));
  builtin_call::Invoke<Args, Result>(Op, result, args, argc,
                                     std::make_index_sequence<builtin_call::ParameterCount(Op)>{});
}

// ---------------------------------------------------------------------------
// Start state of the core built-ins (Function_Method.cpp): the method cache
// starts as an empty table of 8 entries and its table is freed at exit. The
// deep copy's visited map and the sort comparators' work list belong to each
// call, so they have no start state.
void CoreBuiltins_StaticInit();
void CoreBuiltins_StaticRelease();
