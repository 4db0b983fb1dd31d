// A thin C++ layer for hand-written compiled scripts: values that release
// what they hold when they go out of scope, and stack-trace frames that are
// popped however the function is left (a thrown TGCSLException included).
// Everything here is inline over the runtime's own value and frame calls; no
// extra allocation is made.
#pragma once

#include <cstdint>
#include <utility>

#include "Code/Code_RValue.h"
#include "Code/Code_ScriptRuntime.h"

// Owns one RValue. Destruction releases it (managed kinds only, as compiled
// code's locals do); a copy adds a reference like RValue_Assign; a move takes
// the value over and leaves the source undefined.
class ScriptValue {
 public:
  ScriptValue() noexcept {
    m_value.flags = 0;
    RValue_InitUndefined(&m_value);
  }
  explicit ScriptValue(double x) noexcept {
    m_value.flags = 0;
    RValue_InitReal(&m_value, x);
  }
  // Copies a value the caller keeps (a reference is added).
  explicit ScriptValue(const RValue& value) noexcept { RValue_InitCopy(&m_value, &value); }
  ScriptValue(const ScriptValue& other) noexcept { RValue_InitCopy(&m_value, &other.m_value); }
  ScriptValue(ScriptValue&& other) noexcept : m_value(other.m_value) { other.Forget(); }
  ~ScriptValue() { RValue_FreeChecked(&m_value); }

  ScriptValue& operator=(const ScriptValue& other) noexcept {
    RValue_Assign(&m_value, &other.m_value);
    return *this;
  }
  ScriptValue& operator=(ScriptValue&& other) noexcept {
    if (this != &other) {
      RValue_FreeChecked(&m_value);
      m_value = other.m_value;
      other.Forget();
    }
    return *this;
  }
  ScriptValue& operator=(const RValue& value) noexcept {
    RValue_Assign(&m_value, &value);
    return *this;
  }

  // Takes over a value the caller owned (no reference is added).
  static ScriptValue Adopt(const RValue& value) noexcept {
    ScriptValue v;
    v.m_value = value;
    return v;
  }
  // Hands the value to the caller, who then owns its reference.
  RValue Release() noexcept {
    const RValue v = m_value;
    Forget();
    return v;
  }

  RValue* Get() noexcept { return &m_value; }
  const RValue* Get() const noexcept { return &m_value; }
  RValue* operator->() noexcept { return &m_value; }
  const RValue* operator->() const noexcept { return &m_value; }
  uint32_t Kind() const noexcept { return RValue_GetKind(&m_value); }

 private:
  void Forget() noexcept {
    m_value.flags = 0;
    RValue_InitUndefined(&m_value);
  }

  RValue m_value;
};
static_assert(sizeof(ScriptValue) == sizeof(RValue), "ScriptValue adds nothing to the value");

// Pushes a stack-trace frame for a compiled function on construction and pops
// it on destruction. The frame lives inside the guard, on the caller's stack.
class ScriptFrameGuard {
 public:
  explicit ScriptFrameGuard(const char* name, int32_t line = -1) noexcept { ScriptFrame_Push(&m_frame, name, line); }
  ~ScriptFrameGuard() { ScriptFrame_Pop(&m_frame); }
  ScriptFrameGuard(const ScriptFrameGuard&) = delete;
  ScriptFrameGuard& operator=(const ScriptFrameGuard&) = delete;

  // The current source line, as compiled code updates it statement by statement.
  void SetLine(int32_t line) noexcept { m_frame.line = line; }
  int32_t Line() const noexcept { return m_frame.line; }
  const ScriptFrame* Frame() const noexcept { return &m_frame; }

 private:
  ScriptFrame m_frame;
};
