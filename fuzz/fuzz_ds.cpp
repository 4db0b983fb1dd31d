// Fuzz target: the text forms that ds_list_read, ds_map_read, ds_grid_read,
// ds_stack_read, ds_queue_read and ds_priority_read take (current, older and
// legacy forms, nested containers and values), and the written form of what
// was read read back. The first byte picks the container and the legacy flag.
#include <cstdint>
#include <string>

#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <typename C, typename... Legacy>
void ReadAndRoundTrip(C& container, C& again, const char* text, Legacy... legacy) {
  container.ReadText(text, legacy...);
  char* written = container.WriteText();
  if (written) again.ReadText(written, legacy...);
  MemFree(written);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Selected in;
  if (!fuzzsupport::Select(data, size, &in)) return 0;
  const std::string text(reinterpret_cast<const char*>(in.data), in.size);
  const bool legacy = (in.which & 0x80) != 0;
  {
    fuzzsupport::RuntimeWorld world;
    switch (in.which % 6) {
      case 0: {
        CDS_List a, b;
        ReadAndRoundTrip(a, b, text.c_str(), legacy);
        break;
      }
      case 1: {
        CDS_Map a, b;
        ReadAndRoundTrip(a, b, text.c_str());
        break;
      }
      case 2: {
        CDS_Grid a(0, 0), b(0, 0);
        ReadAndRoundTrip(a, b, text.c_str(), legacy);
        break;
      }
      case 3: {
        CDS_Stack a, b;
        ReadAndRoundTrip(a, b, text.c_str(), legacy);
        break;
      }
      case 4: {
        CDS_Queue a, b;
        ReadAndRoundTrip(a, b, text.c_str(), legacy);
        break;
      }
      case 5: {
        CDS_Priority a, b;
        ReadAndRoundTrip(a, b, text.c_str(), legacy);
        break;
      }
    }
    Ds_FreeAll();
  }
  return 0;
}
