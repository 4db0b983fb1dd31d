// The layer the game's compiled scripts are written with: every value is a
// runtime value and every operation goes through the runtime, so kinds,
// comparisons and run-time errors are the ones a compiled script gets.
//
//   gs::Value     an owned runtime value (copy = runtime copy, freed when it goes).
//                 + - * / % and the compound forms call the runtime operators
//                 ("REAL argument incorrect type undefined" and the rest come from
//                 there); == != < <= > >= are the runtime comparison with the
//                 math epsilon (== with the report flag clear, the order ones
//                 with it set; undefined against a number is none of them);
//                 Truth() is the runtime's truth test (undefined is false).
//   GS_FN("name") a built-in (or script) called by name, its index found once
//                 per call site and kept until the next game load.
//   GS_VAR("name") a variable name, its id found once per call site.
//   gs::Ctx       self and other of the running code: variables, calls,
//                 methods, event_inherited, new, instance creation.
//   gs::With      `with (target)` over the instances the target addresses.
//   gs::Frame     the stack-trace frame with the script's name.
//
// An object event:
//
//   void csl_Object_o_button_Create_0(CInstance* self, CInstance* other) {
//     gs::Frame frame("csl_Object_o_button_Create_0");
//     gs::Ctx c(self, other);
//     c.Inherited();                                  // event_inherited()
//     c.Set(GS_VAR("clicks"), 0);                     // clicks = 0
//     c.Bind(GS_VAR("is_click"), csl_Script_anon_o_button_is_click);  // is_click = function() {...}
//     if (c.CallMethod(GS_VAR("is_click")).Truth()) { // if (is_click())
//       c.Set(GS_VAR("clicks"), c.Get(GS_VAR("clicks")) + 1);
//     }
//     gs::Value e = c.New(GS_VAR("Easing"), 0, 10, 4, 6);  // new Easing(0, 10, 4, 6)
//     e.CallMethod(c, GS_VAR("next"));                    // e.next()
//     for (gs::Ctx& w : gs::With(c, kObj_o_ball)) w.Set(GS_VAR("speed"), 0);  // with (o_ball) speed = 0
//   }
//
// A script-form function (a script, a method, a constructor):
//
//   RValue* csl_Script_angle_mirror(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {
//     gs::Frame frame("csl_Script_angle_mirror");
//     gs::Ctx c(self, other);
//     gs::Args a(argc, argv);
//     return gs::Return(result, gs::Value(360) - a[0]);
//   }
//
// Values that hold structs or arrays are kept alive by the collector only
// through instance variables, globals and other reachable values: a C++
// local lives for one call, never across frames.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_RValue.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/Code_Variable.h"

class CInstance;
class TGObjectBase;

namespace gs {

class Ctx;
struct VarSite;

// ---------------------------------------------------------------------------
// Values.

class Value {
 public:
  Value() { Init(); }  // undefined
  Value(double x) {
    Init();
    RValue_InitReal(&m_v, x);
  }
  Value(int x) : Value(static_cast<double>(x)) {}
  Value(uint32_t x) : Value(static_cast<double>(x)) {}  // colours and other unsigned constants, as numbers
  Value(bool b) {
    Init();
    RValue_InitBool(&m_v, b);
  }
  Value(const char* text);  // a string with its own copy of the text
  Value(const std::string& text) : Value(text.c_str()) {}
  Value(const Value& other) { CopyFrom(&other.m_v); }
  Value(Value&& other) noexcept : m_v(other.m_v) { other.Init(); }
  Value& operator=(const Value& other) {
    RValue_Assign(&m_v, &other.m_v);
    return *this;
  }
  Value& operator=(Value&& other) noexcept;
  [[gnu::always_inline]] ~Value() {
    if (HoldsReleasable()) Release();
  }

  static Value Int64(int64_t n);  // an enumeration member or other 64-bit integer
  static Value Object(TGObjectBase* object);  // a struct, method or instance as an object value
  static Value Copy(const RValue* v) {  // a runtime copy of v
    Value out(Uninitialised{});
    out.CopyFrom(v);
    return out;
  }
  // A method value for a compiled script-form function, bound to self (null:
  // unbound).
  static Value Method(PFUNC_Script fn, TGObjectBase* self);
  // Takes over what *v holds; *v is left undefined.
  static Value Take(RValue* v);

  RValue* Raw() { return &m_v; }
  const RValue* Raw() const { return &m_v; }
  uint32_t Kind() const { return RValue_GetKind(&m_v); }
  bool IsUndefined() const { return Kind() == VALUE_UNDEFINED || Kind() == VALUE_UNSET; }

  // Conversions, as the runtime makes them (its errors included).
  double Real() const;
  int32_t Int() const;
  int64_t Int64Value() const;
  bool Truth() const;
  std::string Text() const;  // the printed form
  TGObjectBase* Object() const { return RValue_GetObject(&m_v); }
  // Strings, arrays and pointers hold something a release must give back
  // (objects belong to the collector): the inline test before RValue_Free.
  [[gnu::always_inline]] bool HoldsReleasable() const {
    const uint32_t kind = m_v.kind & KIND_MASK;
    return kind >= VALUE_STRING && kind <= VALUE_PTR;
  }

  // Arrays: a[i] as compiled code reads it ("index out of bounds request %d
  // maximum size is %d", "trying to index variable that is not an array"),
  // and a[i] = x (a value that is not an array becomes one; the array grows).
  Value At(int32_t i) const;
  Value At(const Value& i) const { return At(i.Int()); }
  void SetAt(int32_t i, const Value& x);

  // Members of the struct or instance this value holds (or names, for an
  // instance id or object index): a struct member that does not exist reads
  // as undefined; an instance variable that does not exist is the run-time
  // error "Variable <object>.<name>(<id>, -1) not set before reading it.".
  Value Get(VarSite& var) const;
  void Set(VarSite& var, const Value& x) const;
  // var[i] = x on the member's own array (not on a copy of it).
  void SetAt(VarSite& var, int32_t i, const Value& x) const;
  // Calls the method held in member `var` of this struct or instance, looked
  // up now: a method bound to something runs on it, an unbound one on this.
  template <class... A>
  Value CallMethod(const Ctx& c, VarSite& var, const A&... args) const {
    return CallMethodList(c, var, {Value(args)...});
  }
  Value CallMethodList(const Ctx& c, VarSite& var, std::initializer_list<Value> args) const;

 private:
  void Init() {
    m_v.v64 = 0;
    m_v.flags = 0;
    m_v.kind = VALUE_UNDEFINED;
  }
  [[gnu::noinline]] void Release();  // RValue_Free, out of the destructor's line
  struct Uninitialised {};
  explicit Value(Uninitialised) {}
  [[gnu::noinline]] void CopyCounted(const RValue* src);  // RValue_InitCopy of a counted kind
  // The runtime's copy into this value's fresh bytes, field by field for the
  // kinds that hold nothing to count (a wide copy of a value just written
  // field by field would wait for those stores).
  [[gnu::always_inline]] void CopyFrom(const RValue* src) {
    const uint32_t kind = src->kind;
    if (RValue_IsManagedKind(kind) || (kind & KIND_MASK) == VALUE_PTR) {
      CopyCounted(src);
      return;
    }
    m_v.v64 = src->v64;
    m_v.flags = src->flags;
    m_v.kind = kind;
  }
  RValue m_v;
};

Value operator+(const Value& a, const Value& b);
Value operator-(const Value& a, const Value& b);
Value operator*(const Value& a, const Value& b);
Value operator/(const Value& a, const Value& b);
Value operator%(const Value& a, const Value& b);
Value& operator+=(Value& a, const Value& b);
Value& operator-=(Value& a, const Value& b);
Value& operator*=(Value& a, const Value& b);
Value& operator/=(Value& a, const Value& b);
Value& operator++(Value& a);  // ++a
Value& operator--(Value& a);
Value operator-(const Value& a);  // -a: 0 - a for numbers
// The bitwise operators and `div`: both sides taken as 64-bit integers (the
// runtime's conversion and its errors), a 64-bit integer result; div
// truncates toward zero and reports "Divide by zero".
Value operator^(const Value& a, const Value& b);
Value operator&(const Value& a, const Value& b);
Value operator|(const Value& a, const Value& b);
Value Div(const Value& a, const Value& b);
// True when real() takes the value without an error: a number kind, or a
// text the runtime parses as a number.
bool IsNumberLike(const Value& v);

// The runtime comparison: -1, 0, 1, or -2 when exactly one side is undefined.
int32_t Compare(const Value& a, const Value& b, bool report);
inline bool operator==(const Value& a, const Value& b) { return Compare(a, b, false) == 0; }
inline bool operator!=(const Value& a, const Value& b) { return Compare(a, b, false) != 0; }
inline bool operator<(const Value& a, const Value& b) { return Compare(a, b, true) == -1; }
inline bool operator>(const Value& a, const Value& b) { return Compare(a, b, true) == 1; }
inline bool operator<=(const Value& a, const Value& b) {
  const int32_t c = Compare(a, b, true);
  return c == -1 || c == 0;
}
inline bool operator>=(const Value& a, const Value& b) {
  const int32_t c = Compare(a, b, true);
  return c == 1 || c == 0;
}

// ---------------------------------------------------------------------------
// Call sites: a name and what it resolves to, looked up on first use and
// again after each game load (the name tables are made anew then).

struct FnSite {
  const char* name;
  int32_t id = -1;  // built-in index, or 100000 + script index
  uint32_t epoch = 0;
  int32_t registered = 0;  // the registry's size when id was found
  // Raises "unable to find function <name>" when there is none.
  int32_t Id() {
    if (epoch == g_VariableNameEpoch && id >= 0 && registered == Function_GetCount()) return id;
    return Find();
  }
  int32_t Find();
};
struct VarSite {
  constexpr explicit VarSite(const char* literal) : name(literal) {}
  const char* name;
  int32_t id = -1;
  uint32_t epoch = 0;
  VariableSlotCache cache;  // the last member slot this site found
  int32_t Id() { return epoch == g_VariableNameEpoch && id >= 0 ? id : Find(); }
  int32_t Find();
};

// One static site per place of use.
#define GS_FN(literal) ([]() -> ::gs::FnSite& { static ::gs::FnSite s_site{literal}; return s_site; }())
#define GS_VAR(literal) ([]() -> ::gs::VarSite& { static ::gs::VarSite s_site{literal}; return s_site; }())

// ---------------------------------------------------------------------------
// The running code's self and other.

class Ctx {
 public:
  Ctx(CInstance* self, CInstance* other) : self(self), other(other) {}

  CInstance* self;
  CInstance* other;

  Value Self() const;   // self as an object value
  Value Other() const;  // other as an object value

  // self's variables (instance variables, or members when self is a struct).
  Value Get(VarSite& var) const;
  void Set(VarSite& var, const Value& x) const;
  void SetAt(VarSite& var, int32_t i, const Value& x) const;  // var[i] = x
  // A built-in variable (room, instance_count, instance_id[i], os_device...)
  // read through its getter with self.
  Value BuiltinVar(VarSite& var, int32_t arrayIndex = ARRAY_INDEX_NO_INDEX) const;
  // Globals: an unset global is the run-time error "global variable name
  // '<name>' index (<id>) not set before reading it.".
  Value Global(VarSite& var) const;
  // The same without the error: undefined when the global was never set.
  Value GlobalIfSet(VarSite& var) const;
  void SetGlobal(VarSite& var, const Value& x) const;

  // A built-in or script called by name with self and other.
  template <class... A>
  Value Call(FnSite& fn, const A&... args) const {
    return CallList(fn, {Value(args)...});
  }
  Value CallList(FnSite& fn, std::initializer_list<Value> args) const;

  // The method held in self's variable `var`, looked up now.
  template <class... A>
  Value CallMethod(VarSite& var, const A&... args) const {
    return CallMethodList(var, {Value(args)...});
  }
  Value CallMethodList(VarSite& var, std::initializer_list<Value> args) const;
  // Calls a value (a method, a script reference or a function id).
  template <class... A>
  Value CallValue(const Value& callee, const A&... args) const {
    return CallValueList(callee, {Value(args)...});
  }
  Value CallValueList(const Value& callee, std::initializer_list<Value> args) const;
  // The same with the call's self given: how `target.var(...)` runs an
  // unbound method on target.
  Value CallValueOn(TGObjectBase* target, const Value& callee, std::initializer_list<Value> args) const;

  // event_inherited(), through the built-in.
  void Inherited() const;
  // var = function() {...}: a method for the compiled script-form function,
  // bound to self, stored in self's variable.
  void Bind(VarSite& var, PFUNC_Script fn) const;
  // A method for fn bound to self (not stored).
  Value Method(PFUNC_Script fn) const;

  // A script of this game called directly, as compiled code calls a script
  // it knows: fn(self, other, args...).
  template <class... A>
  Value Run(PFUNC_Script fn, const A&... args) const {
    return RunList(fn, {Value(args)...});
  }
  Value RunList(PFUNC_Script fn, std::initializer_list<Value> args) const;
  // A script file's registrar: the global `var` holds a method for fn bound
  // to the global object; a constructor's global holds an unbound method
  // that `new` accepts.
  void BindGlobal(VarSite& var, PFUNC_Script fn) const;
  void BindConstructor(VarSite& var, PFUNC_Script fn) const;

  // new Ctor(args...): the constructor script of that name.
  template <class... A>
  Value New(VarSite& ctor, const A&... args) const {
    return NewList(ctor, {Value(args)...});
  }
  Value NewList(VarSite& ctor, std::initializer_list<Value> args) const;
  // {} and [a, b, ...]
  Value Struct() const;
  Value Array(std::initializer_list<Value> elements) const;

  // Instance creation through the built-ins; the new instance's id.
  Value CreateDepth(const Value& x, const Value& y, const Value& depth, const Value& object) const;
  Value CreateLayer(const Value& x, const Value& y, const Value& layer, const Value& object) const;
  bool Exists(const Value& target) const;
  void Destroy() const;  // instance_destroy()
  void Destroy(const Value& target) const;
};

// Arguments of a script-form function: a[i] is undefined past the count.
class Args {
 public:
  Args(int32_t argc, RValue** argv) : m_argc(argc), m_argv(argv) {}
  int32_t Count() const { return m_argc; }
  Value operator[](int32_t i) const;

 private:
  int32_t m_argc;
  RValue** m_argv;
};

// Stores a script-form function's return value and returns result.
RValue* Return(RValue* result, const Value& v);
// The same, taking v's content (a pointer value is copied: the copy does
// not own what it points at). Field by field: v was written that way just
// before, and one wide copy would wait for those stores.
[[gnu::always_inline]] inline RValue* Return(RValue* result, Value&& v) {
  if (v.Kind() == VALUE_PTR) return Return(result, static_cast<const Value&>(v));
  if (RValue_IsManagedKind(result->kind) || (result->kind & KIND_MASK) == VALUE_PTR) RValue_Free(result);
  RValue* from = v.Raw();
  result->v64 = from->v64;
  result->flags = from->flags;
  result->kind = from->kind;
  RValue_InitUndefined(from);
  from->flags = 0;
  return result;
}

// ---------------------------------------------------------------------------
// with (target): self becomes each instance the target addresses (an object
// with its descendants, an instance, all, or one struct), other the code's
// self. The instances are taken when the loop starts; one destroyed or
// deactivated on the way is skipped.
//
//   for (gs::Ctx& w : gs::With(c, kObj_o_ball)) ...
class With {
 public:
  With(const Ctx& c, const Value& target);

  class Iterator {
   public:
    Iterator(With* with, size_t at) : m_with(with), m_at(at) { Settle(); }
    Ctx& operator*() { return m_ctx; }
    Iterator& operator++() {
      ++m_at;
      Settle();
      return *this;
    }
    bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

   private:
    void Settle();
    With* m_with;
    size_t m_at;
    Ctx m_ctx{nullptr, nullptr};
  };
  Iterator begin() { return Iterator(this, 0); }
  Iterator end() { return Iterator(this, End()); }

 private:
  size_t End() const { return m_struct ? 1 : m_ids.size(); }
  CInstance* m_outer;
  TGObjectBase* m_struct = nullptr;  // a struct target
  std::vector<int32_t> m_ids;         // instance targets, by id
};

// ---------------------------------------------------------------------------
// Definitions with the frame, context and arguments set up: the body sees
// `c` (gs::Ctx) and, for the script form, `a` (gs::Args), and returns a
// gs::Value (the script's result).
//
//   GS_SCRIPT(csl_Script_inversion_deg, "csl_Script_inversion_deg") { return gs::Value(180) - a[0]; }
//   GS_EVENT(csl_Object_Object189_Create_0, "csl_Object_Object189_Create_0") { c.Inherited(); }
#define GS_SCRIPT(fn, traceName)                                                                          \
  static ::gs::Value fn##_Body(const ::gs::Ctx& c, const ::gs::Args& a);                                 \
  RValue* fn(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue** argv) {            \
    ::gs::Frame frame(traceName);                                                                         \
    return ::gs::Return(result, fn##_Body(::gs::Ctx(self, other), ::gs::Args(argc, argv)));              \
  }                                                                                                       \
  static ::gs::Value fn##_Body([[maybe_unused]] const ::gs::Ctx& c, [[maybe_unused]] const ::gs::Args& a)
#define GS_EVENT(fn, traceName)                                         \
  static void fn##_Body(const ::gs::Ctx& c);                            \
  void fn(CInstance* self, CInstance* other) {                          \
    ::gs::Frame frame(traceName);                                       \
    fn##_Body(::gs::Ctx(self, other));                                  \
  }                                                                     \
  static void fn##_Body([[maybe_unused]] const ::gs::Ctx& c)

// ---------------------------------------------------------------------------
// The stack-trace frame of one running compiled function.
class Frame {
 public:
  explicit Frame(const char* name, int32_t line = -1) { ScriptFrame_Push(&m_frame, name, line); }
  ~Frame() { ScriptFrame_Pop(&m_frame); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  void Line(int32_t line) { m_frame.line = line; }

 private:
  ScriptFrame m_frame;
};

}  // namespace gs
