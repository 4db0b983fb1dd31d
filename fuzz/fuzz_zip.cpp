// Fuzz target: zip archives as zip_unzip_async extracts them from memory,
// with the entry-name, link and size checks; the files it would write are
// checked to stay inside the target folder.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Function/Function_Zip.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  // Small enough that a bomb is refused quickly.
  Zip_SetExtractLimit(uint64_t(1) << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string folder = "/save/target";
  std::vector<ZipExtractedFile> files;
  int32_t taken = 0;
  Zip_ExtractFromMemory(data, size, folder, &files, &taken);
  for (const ZipExtractedFile& f : files) {
    // Every name below the folder and free of ".." components.
    if (f.path.compare(0, folder.size() + 1, folder + "/") != 0) std::abort();
    if (!Zip_IsSafeEntryName(f.path.c_str() + folder.size() + 1)) std::abort();
  }
  if (taken < int32_t(files.size())) std::abort();
  return 0;
}
