// Fuzz target: the game's save file as the save library's safe_load reads
// it. The first byte picks the input's form: 0, the file's bytes as they
// are (the cipher and the digest check see them); 1, a payload text J that
// the target enciphers with its digest (RC4 of J and sha1hex(J) under the
// game's key), so that the input reaches json_decode and the device check.
#include <cstdint>
#include <fstream>
#include <string>

#include "Base/Base_SaveArea.h"
#include "Code/Code_Function.h"
#include "Code/Code_Shared.h"
#include "Run/Run_StartUp.h"
#include "Support/Support_Data_Structures.h"
#include "Variable/Variable_BuiltIn.h"
#include "fuzz/FuzzSupport.h"
#include "library/Library.h"

namespace {

std::string Rc4(const std::string& key, const std::string& data) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
  for (int i = 0, j = 0; i < 256; ++i) {
    j = (j + s[i] + uint8_t(key[size_t(i) % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  std::string out = data;
  for (size_t k = 0, i = 0, j = 0; k < out.size(); ++k) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    out[k] = char(uint8_t(out[k]) ^ s[(s[i] + s[j]) & 255]);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  LoadSave_SetSavePrePend(fuzzsupport::ScratchFolder().c_str());
  LoadSave_SetBundleFolder(fuzzsupport::ScratchFolder().c_str());
  if (g_BuiltinVariableCount == 0) Variable_BuiltIn_Init();
  if (Function_GetCount() == 0) InitCSLFunctions();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Selected in;
  if (!fuzzsupport::Select(data, size, &in)) return 0;
  std::string bytes(reinterpret_cast<const char*>(in.data), in.size);
  {
    fuzzsupport::RuntimeWorld world;
    const gs::Ctx c(AsInstance(g_GlobalObject), AsInstance(g_GlobalObject));
    const std::string key = GameLibrary_SaveKey();
    if (in.which % 2 == 1) {
      bytes = Rc4(key, bytes + c.Call(GS_FN("sha1_string_utf8"), gs::Value(bytes)).Text());
    }
    std::ofstream(fuzzsupport::ScratchFolder() + "/save", std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
    c.Run(csl_Script_safe_load, "save", key);
    Ds_FreeAll();
  }
  return 0;
}
