// Fuzz target: rollback saved states as the diagnostics read them: the
// instance section read into instances outside every room, the state summary,
// the state's log and the comparison of the state with itself, with its first
// half and with a copy one byte of which differs. What they write about the
// frame stays within the log's budget, however large the values the state
// holds. The first byte is unused (the seeds share the selector form).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Object/Object_Instance.h"
#include "Rollback/Rollback_SavedState.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  return 0;
}

namespace {

// Counts what the diagnostics write.
struct CountingConsole : tagIConsole {
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n > 0) bytes += size_t(n);
  }
  size_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Selected in;
  if (!fuzzsupport::Select(data, size, &in)) return 0;
  if (in.size > (1u << 20)) return 0;
  {
    fuzzsupport::RuntimeWorld world;
    const std::vector<uint8_t> state(in.data, in.data + in.size);
    std::vector<uint8_t> changed = state;
    if (!changed.empty()) changed[changed.size() / 2] ^= 0x01;
    const int32_t n = static_cast<int32_t>(state.size());
    CountingConsole counting;
    struct Swap {
      tagIConsole* kept;
      explicit Swap(tagIConsole* with) : kept(g_pDebugConsole) { g_pDebugConsole = with; }
      ~Swap() { g_pDebugConsole = kept; }
    } swap(&counting);
    Rollback_ResetStateLogBudget();
    Rollback_PrintStateSummary(state.data(), n);
    Rollback_LogState(state.data(), n);
    Rollback::StateDiff same;
    same.Compare(state.data(), n, state.data(), n);
    Rollback::StateDiff half;
    half.Compare(state.data(), n, state.data(), n / 2);
    Rollback::StateDiff one;
    one.Compare(state.data(), n, changed.data(), n);
    // The budget and the one line that says it was reached.
    if (counting.bytes > 64 * 1024 + 256) std::abort();
  }
  // The world freed the shared instance prototype with everything else.
  Instance_ForgetPrototype();
  return 0;
}
