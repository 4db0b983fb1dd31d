// Scope guard for a timed profiler section, as every layer opens one.
//
// The section is opened when the scope starts while the frame profiler is on,
// and closed when the scope ends (also when an exception leaves it). A scope
// closes only a section it opened itself and only while the profiler is still
// on, so switching the profiler on or off in the middle of a scope never
// closes somebody else's section.
//
// The switch and the section calls live here, below the profiler
// (Debug/Debug_Profiler.h), which fills the calls in when it switches itself
// on: the renderer and the other lower layers time their sections without
// calling up into it. Until then no section opens.
#pragma once

// The frame profiler is on (set by the profiler for the frames it times).
extern bool g_ProfilerOn;

// The profiler's section calls.
struct ProfilerSectionCalls {
  void (*push)(int category, int id) = nullptr;
  void (*pop)() = nullptr;
};
void Profiler_SetSectionCalls(const ProfilerSectionCalls& calls);
const ProfilerSectionCalls& Profiler_GetSectionCalls();

struct ProfilerHooks {
  static bool IsOn() { return g_ProfilerOn && Profiler_GetSectionCalls().push; }
  static void Push(int category, int id) { Profiler_GetSectionCalls().push(category, id); }
  static void Pop() { Profiler_GetSectionCalls().pop(); }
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
