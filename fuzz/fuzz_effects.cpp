// Fuzz target: filter and effect descriptions. The first byte picks the
// input's form:
//   0: a data file whose "FEDS" chunk is read (each entry's name and info
//      JSON), every description read then walked as an effect instance
//      fills its host from it;
//   1: one info JSON text alone, parsed and walked the same way.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "DataFile/DataFile_GameFile.h"
#include "Graphics/Graphics_Effects.h"
#include "fuzz/FuzzSupport.h"

namespace {
bool s_verbose = false;

// An effect instance over a plain struct host, given the description's
// defaults, then every declared parameter read back and set again.
void Walk(const EffectInfo& info) {
  fuzzsupport::RuntimeWorld world;
  RValue host;
  host.flags = 0;
  RValue_InitUndefined(&host);
  TGObjectBase* object = RValue_InitStruct(&host);
  auto* instance = new EffectInstance(object, &info);
  EffectInstance::ApplyDefaults(instance);
  for (int32_t i = 0; i < info.paramCount; ++i) {
    const char* name = info.paramNames[i];
    if (RValue* value = EffectInstance::GetParameter(instance, name)) {
      RValue copy;
      copy.flags = 0;
      RValue_InitCopy(&copy, value);
      EffectInstance::SetParameter(instance, name, &copy);
      RValue_Free(&copy);
    }
    const EffectParameterInfo& p = info.parameters[static_cast<size_t>(i)];
    for (double v : p.min.numbers) Effects_TimeModulate(static_cast<float>(v), p.timeModulation, 1.5);
  }
  RValue_Free(&host);
}

void ReadChunk(const uint8_t* data, size_t size) {
  GameImage image;
  GameFileError error;
  if (!image.LoadBytes(data, size, "fuzz.win", &error)) return;
  GameChunkWalker walker(image);
  GameChunk chunk;
  while (walker.Next(&chunk)) {
    if (!chunk.Is("FEDS")) continue;
    std::vector<EffectDescriptionRead> read;
    const bool ok = Effects_ParseFEDS(image, chunk, &read, &error);
    if (s_verbose) std::fprintf(stderr, "%s %s (%zu)\n", ok ? "read" : "refused", error.Text().c_str(), read.size());
    for (const EffectDescriptionRead& d : read) Walk(*d.info);
    return;
  }
}

void ParseInfo(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  EffectInfo info;
  std::string error;
  const bool ok = EffectInfo_Parse(&info, text.c_str(), &error);
  if (s_verbose) std::fprintf(stderr, "%s %s (%d parameters)\n", ok ? "parsed" : "refused", error.c_str(), info.paramCount);
  if (ok) Walk(info);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_verbose = std::getenv("CORVID_FUZZ_VERBOSE") != nullptr;
  if (!s_verbose) fuzzsupport::QuietConsoles();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Selected in;
  if (!fuzzsupport::Select(data, size, &in)) return 0;
  if (in.which % 2 == 0) {
    ReadChunk(in.data, in.size);
  } else {
    ParseInfo(in.data, in.size);
  }
  return 0;
}
