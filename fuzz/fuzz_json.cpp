// Fuzz target: JSON texts as json_parse reads them into structs and arrays
// (and back to text), as json_decode reads them into maps and lists (and
// back to text), and the secure map form as a load reads it. The first byte
// picks the reader. The reference hooks are the game's, so "@ref" texts are
// looked up and checked as in a run.
#include <cstdint>
#include <string>

#include "Code/Code_RValue.h"
#include "Function/Function_Json.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_Json.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string FixedMachineId() { return "fuzz-machine"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  System_SetMachineIdSource(FixedMachineId);
  Json_InstallReferenceHooks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Selected in;
  if (!fuzzsupport::Select(data, size, &in)) return 0;
  const std::string text(reinterpret_cast<const char*>(in.data), in.size);
  {
    fuzzsupport::RuntimeWorld world;
    switch (in.which % 3) {
      case 0: {
        RValue value;
        if (Json_Parse(&value, text.c_str())) Json_Stringify(&value, (in.which & 0x80) != 0);
        RValue_Free(&value);
        break;
      }
      case 1: {
        const int32_t map = DsMap_FromAnyJsonText(text.c_str());
        std::string written;
        DsMap_ToJsonText(map, &written, (in.which & 0x80) != 0, false);
        DsMap_FromJsonText(written.c_str(), map);
        break;
      }
      case 2: {
        // The header of this device, then the fuzzed body.
        const std::string form = DsMapSecure_BuildHeader() + text;
        DsMapSecure_Decode(form.data(), int64_t(form.size()));
        DsMapSecure_Decode(text.data(), int64_t(text.size()));
        break;
      }
    }
    Ds_FreeAll();
  }
  return 0;
}
