// The slice of the script runtime that code objects, scripts and built-in
// calls share: the stack-trace frame list, the current-arguments pair and the
// pending-error flag.
#pragma once

#include <cstdint>

struct RValue;

// One running compiled function, kept in its own stack frame.
struct ScriptFrame {
  ScriptFrame* previous;  // the caller's frame
  const char* name;       // the compiled function's name
  int32_t line;           // current source line; negative: none
};

// Innermost frame first; null while no compiled code runs. Its address is
// published in the native code link.
extern ScriptFrame* g_pScriptFrameHead;

// Inline: every compiled function's entry and exit pass here.
inline ScriptFrame* ScriptFrame_Push(ScriptFrame* frame, const char* name, int32_t line) {
  frame->name = name;
  frame->line = line;
  frame->previous = g_pScriptFrameHead;
  g_pScriptFrameHead = frame;
  return frame;
}
inline void ScriptFrame_Pop(ScriptFrame* frame) { g_pScriptFrameHead = frame->previous; }

// Argument values of the running script and their count (read by the
// argument built-in variables, set and restored around script runs).
extern RValue* g_pCurrentArgs;
extern int32_t g_CurrentArgCount;

// Set by a run-time error raised while errors are suppressed; cleared by
// every code execution.
extern bool g_RuntimePendingError;

// Saves the current-arguments pair, sets a new one and restores the old one
// when it goes out of scope.
class ScopedCurrentArgs {
 public:
  ScopedCurrentArgs(RValue* args, int32_t count) : m_args(g_pCurrentArgs), m_count(g_CurrentArgCount) {
    g_pCurrentArgs = args;
    g_CurrentArgCount = count;
  }
  ~ScopedCurrentArgs() {
    g_pCurrentArgs = m_args;
    g_CurrentArgCount = m_count;
  }
  ScopedCurrentArgs(const ScopedCurrentArgs&) = delete;
  ScopedCurrentArgs& operator=(const ScopedCurrentArgs&) = delete;

 private:
  RValue* m_args;
  int32_t m_count;
};
