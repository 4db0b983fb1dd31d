// Scope guard for a timed profiler section.
//
// The section is opened when the scope starts while the frame profiler is on,
// and closed when the scope ends (also when an exception leaves it). A scope
// closes only a section it opened itself and only while the profiler is still
// on, so switching the profiler on or off in the middle of a scope never
// closes somebody else's section.
#pragma once

// The frame profiler's switch and section calls.
#include "Debug/Debug_Profiler.h"

struct ProfilerHooks {
  static bool IsOn() { return g_ProfilerOn; }
  static void Push(int category, int id) { Profiler_Push(category, id); }
  static void Pop() { Profiler_Pop(); }
};

template <typename Hooks>
class BasicProfilerScope {
 public:
  BasicProfilerScope(int category, int id) : m_opened(Hooks::IsOn()) {
    if (m_opened) Hooks::Push(category, id);
  }
  ~BasicProfilerScope() {
    if (m_opened && Hooks::IsOn()) Hooks::Pop();
  }
  BasicProfilerScope(const BasicProfilerScope&) = delete;
  BasicProfilerScope& operator=(const BasicProfilerScope&) = delete;

 private:
  bool m_opened;
};

using ProfilerScope = BasicProfilerScope<ProfilerHooks>;
