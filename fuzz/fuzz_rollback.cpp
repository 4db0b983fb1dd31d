// Fuzz target: rollback saved states as the diagnostics read them: the
// instance section read into instances outside every room, the state summary
// and the comparison of the state with itself and with its first half. The
// first byte is unused (the seeds share the selector form).
#include <cstdint>
#include <vector>

#include "Object/Object_Instance.h"
#include "Rollback/Rollback_SavedState.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Selected in;
  if (!fuzzsupport::Select(data, size, &in)) return 0;
  if (in.size > (1u << 20)) return 0;
  {
    fuzzsupport::RuntimeWorld world;
    const std::vector<uint8_t> state(in.data, in.data + in.size);
    const int32_t n = static_cast<int32_t>(state.size());
    Rollback_PrintStateSummary(state.data(), n);
    Rollback::StateDiff same;
    same.Compare(state.data(), n, state.data(), n);
    Rollback::StateDiff half;
    half.Compare(state.data(), n, state.data(), n / 2);
  }
  // The world freed the shared instance prototype with everything else.
  Instance_ForgetPrototype();
  return 0;
}
